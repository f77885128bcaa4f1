// Shared pieces of the crypto suites: the vector-file reader and the fixture
// that runs a case once on the portable and once on the hardware path.
#ifndef OVX_TESTS_CRYPTO_TESTING_H
#define OVX_TESTS_CRYPTO_TESTING_H

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "crypto_internal.h"
#include "support.h"

namespace ovx {
inline void PrintTo(CryptoPath path, std::ostream* os) {
  *os << (path == CryptoPath::kHardware ? "hardware" : "portable");
}
}  // namespace ovx

namespace ovxtest {

// VectorRecord is one blank-line-separated group of "Name = value" lines.
using VectorRecord = std::map<std::string, std::string>;

// ReadVectors reads tests/fixtures/crypto/|name|; "#" lines are comments.
std::vector<VectorRecord> ReadVectors(const std::string& name);

// ScopedCryptoPath puts back the path in force (the CPU's choice unless a
// test forced one) at the end of the scope.
using ScopedCryptoPath = ScopedSetting<ovx::CryptoPath (*)()>;

// RealRandomSource puts the kernel call and the device file back behind
// randbytes at the end of the scope.
struct RealRandomSource {
  ~RealRandomSource() { ovx::SetRandomSourceForTest(nullptr); }
};

// CryptoPathTest forces GetParam()'s path in SetUp, skipping the hardware
// case on a CPU without SHA-NI and AES-NI, and puts the earlier one back.
class CryptoPathTest : public ::testing::TestWithParam<ovx::CryptoPath> {
 protected:
  void SetUp() override {
    if (!ovx::SetCryptoPath(GetParam())) GTEST_SKIP() << "this CPU has no SHA extensions or AES-NI";
  }
  ScopedCryptoPath path_{ovx::ActiveCryptoPath, ovx::SetCryptoPath};
};

std::string CryptoPathName(const ::testing::TestParamInfo<ovx::CryptoPath>& info);

// The chunk sizes that incremental feeding cycles through.
inline const std::vector<size_t> kChunkSizes = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 512};

}  // namespace ovxtest

#define OVX_INSTANTIATE_CRYPTO_PATHS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::Values(ovx::CryptoPath::kPortable, ovx::CryptoPath::kHardware), \
                           ovxtest::CryptoPathName)

#endif
