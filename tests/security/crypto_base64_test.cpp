// The Base64 group rules, and the decoder fed every byte value in every
// position with exactly sized buffers (the asan build catches any stray
// read or write).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base64.h"
#include "support.h"

namespace ovxtest {
namespace {

std::string Decode(const std::string& in) {
  std::vector<unsigned char> out((in.size() + 3) / 4 * 3);
  int n = s_b64_decode(out.data(), in.data(), static_cast<unsigned>(in.size()));
  return std::string(out.begin(), out.begin() + n);
}

TEST(CryptoBase64, EncodeBlockPadsShortGroups) {
  const unsigned char in[3] = {'a', 'b', 'c'};
  char out[4];
  const char* want[] = {"YQ==", "YWI=", "YWJj"};
  for (int len = 1; len <= 3; ++len) {
    SCOPED_TRACE(len);
    // Only |len| bytes are read, so a short group needs no zero fill.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[len]);
    memcpy(exact.get(), in, static_cast<size_t>(len));
    EXPECT_EQ(encodeblock(exact.get(), out, len), 4);
    EXPECT_EQ(std::string(out, 4), want[len - 1]);
  }
}

TEST(CryptoBase64, DecodingGroupByGroup) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YQ==YWI=", "aab"},  // a padded group does not end the decoding
      {"YQ", "a"},          // unpadded last groups decode like padded ones
      {"YWI", "ab"},
      {"Zm9vYg", "foob"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Decode(c.in), c.want);
  }
  unsigned char out[3] = {0, 0xEE, 0xEE};
  EXPECT_EQ(decodeblock("YQ==", out), 1);
  EXPECT_EQ(out[1], 0xEE) << "a one-byte group writes one byte";
}

TEST(CryptoBase64, EveryByteValueStaysInBounds) {
  for (int v = 0; v < 256; ++v) {
    for (size_t len = 1; len <= 8; ++len) {
      for (size_t pos = 0; pos < len; ++pos) {
        std::unique_ptr<char[]> in(new char[len]);
        memset(in.get(), 'Q', len);
        in[pos] = static_cast<char>(v);
        size_t cap = (len + 3) / 4 * 3;
        std::unique_ptr<unsigned char[]> out(new unsigned char[cap]);
        int n = s_b64_decode(out.get(), in.get(), static_cast<unsigned>(len));
        ASSERT_GE(n, 1);
        ASSERT_LE(static_cast<size_t>(n), cap);
      }
    }
    // A character outside the alphabet yields zero bits.
    if (!isalnum(v) && v != '+' && v != '/' && v != '=') {
      const char group[4] = {static_cast<char>(v), 'A', 'A', 'A'};
      unsigned char out[3] = {1, 1, 1};
      EXPECT_EQ(decodeblock(group, out), 3);
      EXPECT_EQ(out[0] | out[1] | out[2], 0) << v;
    }
  }
}

}  // namespace
}  // namespace ovxtest
