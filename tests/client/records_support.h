// records_support.h: what the record-codec tests share: the generator's
// vectors, headers of a given version and the three stream passes.
#ifndef OVX_TEST_RECORDS_SUPPORT_H
#define OVX_TEST_RECORDS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib.hostrec.h"
#include "lib.ovxhdr.h"
#include "ovx_alloc.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace ovxtest {

// ClientVectors is client/records.txt (make_records.py's vectors), read once.
inline const Vectors& ClientVectors() {
  static const Vectors v("client/records.txt");
  return v;
}

inline QRTHeader Hdr(int version) {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = static_cast<unsigned char>(version);
  return h;
}

// Decode runs codec(stream, rec, hdr) over |bytes| and says whether it
// succeeded having read every byte.
template <typename R, typename F>
bool DecodeAll(F codec, const std::string& bytes, R* rec, QRTHeader* hdr) {
  Reader r(bytes);
  const bool ok = codec(r.x(), rec, hdr) != 0;
  if (ok) {
    EXPECT_EQ(r.pos(), bytes.size());
  }
  return ok;
}

// FreeRecord runs codec in free mode on rec.
template <typename R, typename F>
void FreeRecord(F codec, R* rec, QRTHeader* hdr) {
  Freed([&](XDR* x) { return codec(x, rec, hdr); });
}

// EncodeHex is what codec writes for rec, in hex, for readable failures.
template <typename R, typename F>
std::string EncodeHex(F codec, R* rec, QRTHeader* hdr, size_t cap = 65536) {
  const std::string b = Encoded([&](XDR* x) { return codec(x, rec, hdr); }, cap);
  return Hex(b.data(), b.size());
}

// Tables is the generator's TABLES (2 resources, 2 host types, 3 models),
// built by hand.
struct Tables {
  char names[7][QR_NAME_LEN] = {"mem", "gpu", "linux", "aix", "m1", "m2", "m3"};
  char* ptrs[7];
  float factors[3] = {1.0f, 2.5f, 0.75f};
  shortQrInfo info{};
  Tables() {
    for (int i = 0; i < 7; ++i) ptrs[i] = names[i];
    info = shortQrInfo{2, ptrs, 2, ptrs + 2, 3, ptrs + 4, factors, nullptr, nullptr};
  }
};

// CountAllocs counts the library's allocations while it lives (the
// injector armed, failing none).
class CountAllocs {
 public:
  CountAllocs() {
    ovx::allocFaults.calls = 0;
    ovx::allocFaults.failAfter = 1L << 40;
  }
  ~CountAllocs() {
    ovx::allocFaults.failAfter = -1;
    ovx::allocFaults.calls = 0;
  }
  long count() const { return ovx::allocFaults.calls; }
};

inline std::string HexOf(const std::string& b) { return Hex(b.data(), b.size()); }

}  // namespace ovxtest

#endif
