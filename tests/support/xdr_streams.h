// Memory streams for codec tests: what an encoder writes, a decoder over
// given bytes, a free-mode pass, and big-endian words.
#ifndef OVX_TEST_XDR_STREAMS_H
#define OVX_TEST_XDR_STREAMS_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ovxtest {

// Word is |w| as four big-endian bytes.
inline std::string Word(uint32_t w) {
  const uint32_t n = htonl(w);
  return std::string(reinterpret_cast<const char*>(&n), 4);
}

// WordAt reads the big-endian word at |off|.
inline uint32_t WordAt(const std::string& b, size_t off) {
  uint32_t n;
  std::memcpy(&n, b.data() + off, 4);
  return ntohl(n);
}

// Encoded runs |codec| on an encoding stream of |cap| bytes and returns what
// it wrote; a failing codec fails the test.
template <typename F>
std::string Encoded(F codec, size_t cap = 8192) {
  std::vector<char> buf(cap);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(cap), XDR_ENCODE);
  EXPECT_TRUE(codec(&x));
  const u_int n = xdr_getpos(&x);
  xdr_destroy(&x);
  return std::string(buf.data(), n);
}

// Reader is a decoding stream over its own copy of some bytes.
class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {
    xdrmem_create(&x_, bytes_.data(), static_cast<u_int>(bytes_.size()), XDR_DECODE);
  }
  ~Reader() { xdr_destroy(&x_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  XDR* x() { return &x_; }
  u_int pos() { return xdr_getpos(&x_); }

 private:
  std::string bytes_;
  XDR x_;
};

// Freed runs |codec| on a stream in free mode.
template <typename F>
void Freed(F codec) {
  XDR x;
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  codec(&x);
  xdr_destroy(&x);
}

}  // namespace ovxtest

#endif
