// The hardware code gives the portable code's bytes for every length and for
// every alignment of the caller's buffers (the other suites use the aligned
// buffers that vectors and containers happen to get).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "aes.h"
#include "crypto_internal.h"
#include "crypto_testing.h"
#include "sechashalg.h"
#include "support.h"

namespace ovxtest {
namespace {

using Bytes = std::vector<unsigned char>;
using ovx::CryptoPath;

constexpr CryptoPath kBoth[] = {CryptoPath::kPortable, CryptoPath::kHardware};

class CryptoPathsAgree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ovx::CryptoHardwareAvailable()) GTEST_SKIP() << "this CPU has no SHA extensions or AES-NI";
    std::mt19937 rng(5);
    for (auto& c : pool_) c = static_cast<unsigned char>(rng());
  }
  ScopedCryptoPath path_{ovx::ActiveCryptoPath, ovx::SetCryptoPath};
  RealRandomSource random_;

  // pool_ supplies message bytes at any offset from an aligned start.
  alignas(64) unsigned char pool_[8192 + 64];
};

TEST_F(CryptoPathsAgree, Sha1AtEveryLengthAndOffset) {
  for (size_t len = 0; len <= 1100; ++len) {
    for (size_t off = 0; off < 16; ++off) {
      const unsigned char* msg = pool_ + off;
      unsigned char want[EVP_MAX_MD_SIZE];
      unsigned int want_len = 0;
      ASSERT_EQ(EVP_Digest(msg, len, want, &want_len, EVP_sha1(), nullptr), 1);
      for (CryptoPath path : kBoth) {
        ASSERT_TRUE(ovx::SetCryptoPath(path));
        // One call, so whole blocks go straight from the unaligned buffer.
        sha1Context ctx;
        sec_sha1Reset(&ctx);
        ASSERT_EQ(sec_sha1Input(&ctx, msg, static_cast<unsigned>(len)), 0);
        unsigned char got[20];
        sec_sha1Result(&ctx, got);
        ASSERT_EQ(Hex(got, 20), Hex(want, want_len))
            << "length " << len << " offset " << off << (path == CryptoPath::kHardware ? " hardware" : " portable");
      }
    }
  }
}

// The IV comes from this counter, so both paths seal with the same one.
unsigned char g_iv_seed = 0;

ssize_t CountingSource(void* buf, size_t len, unsigned int) {
  for (size_t k = 0; k < len; ++k) static_cast<unsigned char*>(buf)[k] = static_cast<unsigned char>(g_iv_seed + k);
  return static_cast<ssize_t>(len);
}

TEST_F(CryptoPathsAgree, ContainerAtEveryLengthAndOffset) {
  ovx::RandomSourceForTest src = {CountingSource, nullptr};
  ovx::SetRandomSourceForTest(&src);
  const unsigned char* key = pool_ + 8192;
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 300; ++len) lengths.push_back(len);
  for (size_t len : {1023u, 1024u, 4099u, 8000u}) lengths.push_back(len);
  for (size_t len : lengths) {
    for (size_t off = 0; off < 16; ++off) {
      SCOPED_TRACE("length " + std::to_string(len) + " offset " + std::to_string(off));
      g_iv_seed = static_cast<unsigned char>(len + off);
      Bytes sealed[2];
      for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(ovx::SetCryptoPath(kBoth[p]));
        unsigned char* out = nullptr;
        unsigned int outlen = 0;
        ASSERT_EQ(aes_cbc_encrypt(pool_ + off, static_cast<unsigned>(len), &out, &outlen, key), 0);
        sealed[p].assign(out, out + outlen);
        free(out);
      }
      ASSERT_EQ(Hex(sealed[1].data(), sealed[1].size()), Hex(sealed[0].data(), sealed[0].size()));

      // Open from an unaligned copy on both paths.
      Bytes shifted(off + sealed[0].size());
      memcpy(shifted.data() + off, sealed[0].data(), sealed[0].size());
      for (CryptoPath path : kBoth) {
        ASSERT_TRUE(ovx::SetCryptoPath(path));
        unsigned char* out = nullptr;
        unsigned int outlen = 0;
        ASSERT_EQ(aes_cbc_decrypt(shifted.data() + off, static_cast<unsigned>(sealed[0].size()), &out, &outlen, key),
                  0);
        ASSERT_EQ(Bytes(out, out + outlen), Bytes(pool_ + off, pool_ + off + len));
        free(out);
      }
    }
  }
}

TEST_F(CryptoPathsAgree, BlockCallsWithUnalignedContextAndBlocks) {
  // A context needs only its words' alignment; blocks need none.
  alignas(64) unsigned char ctx_store[sizeof(aes_context_t) + 16];
  for (size_t ctx_off = 0; ctx_off < 16; ctx_off += alignof(aes_context_t)) {
    auto* ctx = reinterpret_cast<aes_context_t*>(ctx_store + ctx_off);
    ASSERT_EQ(aes_set_key(ctx, pool_ + ctx_off, AES_128), 0);
    for (size_t in_off = 0; in_off < 16; ++in_off) {
      for (size_t out_off = 0; out_off < 16; ++out_off) {
        SCOPED_TRACE(std::to_string(ctx_off) + "/" + std::to_string(in_off) + "/" + std::to_string(out_off));
        const unsigned char* in = pool_ + 100 + in_off;
        alignas(16) unsigned char enc[2][32], dec[2][32];
        for (int p = 0; p < 2; ++p) {
          ASSERT_TRUE(ovx::SetCryptoPath(kBoth[p]));
          aes_encrypt(ctx, in, enc[p] + out_off);
          aes_decrypt(ctx, in, dec[p] + out_off);
        }
        ASSERT_EQ(Hex(enc[1] + out_off, 16), Hex(enc[0] + out_off, 16));
        ASSERT_EQ(Hex(dec[1] + out_off, 16), Hex(dec[0] + out_off, 16));
        unsigned char back[16];
        aes_decrypt(ctx, enc[0] + out_off, back);
        ASSERT_EQ(Hex(back, 16), Hex(in, 16));
      }
    }
  }
}

}  // namespace
}  // namespace ovxtest
