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

// The arrays indexed by p below follow this order: slot 0 holds the portable result, slot 1 the
// hardware result.
constexpr CryptoPath kBoth[] = {CryptoPath::kPortable, CryptoPath::kHardware};

// Gives the tests below the same pool bytes on each run. They switch the path and the random
// source for the whole process, so the two guard members undo that on destruction, which also
// happens after a failed ASSERT or a skip.
class CryptoPathsAgree : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can assert that
    // SetCryptoPath succeeds for both paths.
    if (!ovx::CryptoHardwareAvailable()) GTEST_SKIP() << "this CPU has neither SHA extensions nor AES-NI";
    std::mt19937 rng(5);
    for (auto& c : pool_) c = static_cast<unsigned char>(rng());
  }
  ScopedCryptoPath path_{ovx::ActiveCryptoPath, ovx::SetCryptoPath};
  RealRandomSource random_;

  // pool_ supplies message bytes at any offset from an aligned start.
  alignas(64) unsigned char pool_[8192 + 64];
};

TEST_F(CryptoPathsAgree, Sha1AtEveryLengthAndOffset) {
  // 1100 bytes is 17 blocks of 64 and 12 more, so all tail lengths from 0 to 63 occur behind runs
  // of up to 16 whole blocks.
  for (size_t len = 0; len <= 1100; ++len) {
    // As pool_ starts on a 64-byte boundary, these offsets give the sixteen possible positions
    // within a 16-byte vector.
    for (size_t off = 0; off < 16; ++off) {
      const unsigned char* msg = pool_ + off;
      unsigned char want[EVP_MAX_MD_SIZE];
      unsigned int want_len = 0;
      // Both paths are held against OpenSSL and not just against each other, so an error that they
      // share would show as well.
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

// Fills the whole request with g_iv_seed, g_iv_seed + 1 and so on, wrapping after 255. It does not
// advance the seed, so two calls under one seed give the same bytes, and returning len means that
// the caller sees no short read.
ssize_t CountingSource(void* buf, size_t len, unsigned int) {
  for (size_t k = 0; k < len; ++k) static_cast<unsigned char*>(buf)[k] = static_cast<unsigned char>(g_iv_seed + k);
  return static_cast<ssize_t>(len);
}

TEST_F(CryptoPathsAgree, ContainerAtEveryLengthAndOffset) {
  ovx::RandomSourceForTest src = {CountingSource, nullptr};
  // With the kernel's random bytes the two seals would carry different IVs, and their containers
  // could not be compared.
  ovx::SetRandomSourceForTest(&src);
  // The key lies behind the message area: the longest message at the largest offset ends at 15 +
  // 8000 = 8015, below 8192.
  const unsigned char* key = pool_ + 8192;
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 300; ++len) lengths.push_back(len);
  // 1023 is one byte short of 64 blocks and 1024 fills them; 4099 is 256 blocks and 3 bytes; 8000
  // is exactly 500 blocks, so its padding is a block of its own.
  for (size_t len : {1023u, 1024u, 4099u, 8000u}) lengths.push_back(len);
  for (size_t len : lengths) {
    for (size_t off = 0; off < 16; ++off) {
      SCOPED_TRACE("length " + std::to_string(len) + " offset " + std::to_string(off));
      // Set once before both seals, so that they get the same IV. The sum wraps at 256: length 300
      // at offset 15 gives 315 - 256 = 59.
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
      // One container serves for both paths, since the two were just found equal. The off bytes in
      // front of it shift its start away from the vector's own alignment.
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
  // Stepping by the type's own alignment keeps each start valid for aes_context_t while most of
  // them miss a 16-byte boundary. The 16 spare bytes in ctx_store leave room for the largest
  // offset.
  for (size_t ctx_off = 0; ctx_off < 16; ctx_off += alignof(aes_context_t)) {
    auto* ctx = reinterpret_cast<aes_context_t*>(ctx_store + ctx_off);
    // The key schedule is made once, under whatever path is in force, and both paths then work
    // from it. They must therefore agree on its layout in the context.
    ASSERT_EQ(aes_set_key(ctx, pool_ + ctx_off, AES_128), 0);
    for (size_t in_off = 0; in_off < 16; ++in_off) {
      for (size_t out_off = 0; out_off < 16; ++out_off) {
        SCOPED_TRACE(std::to_string(ctx_off) + "/" + std::to_string(in_off) + "/" + std::to_string(out_off));
        // 100 is 4 above a multiple of 16, so in_off from 0 to 15 still passes through all sixteen
        // alignments.
        const unsigned char* in = pool_ + 100 + in_off;
        // A row of 32 bytes holds a block at the largest offset: 15 + 16 = 31.
        alignas(16) unsigned char enc[2][32], dec[2][32];
        for (int p = 0; p < 2; ++p) {
          ASSERT_TRUE(ovx::SetCryptoPath(kBoth[p]));
          aes_encrypt(ctx, in, enc[p] + out_off);
          // Decrypts the plain input and not the block just encrypted. Any 16 bytes are a valid
          // AES block, so the two directions are compared independently.
          aes_decrypt(ctx, in, dec[p] + out_off);
        }
        ASSERT_EQ(Hex(enc[1] + out_off, 16), Hex(enc[0] + out_off, 16));
        ASSERT_EQ(Hex(dec[1] + out_off, 16), Hex(dec[0] + out_off, 16));
        unsigned char back[16];
        // The loop over p ended on the hardware path, so hardware code here opens what the
        // portable code sealed.
        aes_decrypt(ctx, enc[0] + out_off, back);
        ASSERT_EQ(Hex(back, 16), Hex(in, 16));
      }
    }
  }
}

TEST_F(CryptoPathsAgree, ModeCallsChainAlikeWithUnalignedBlocks) {
  constexpr int kBlocks = 37;
  for (block_mode_t mode : {MODE_ECB, MODE_CBC, MODE_OFB}) {
    // The offsets are 0, 5, 10 and 15.
    for (size_t off = 0; off < 16; off += 5) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " offset " + std::to_string(off));
      const unsigned char* plain = pool_ + off;
      Bytes sealed[2], opened[2];
      for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(ovx::SetCryptoPath(kBoth[p]));
        aes_mode_context_t enc, dec;
        // Key and IV come from parts of the pool that the plaintext does not reach: it ends at 15
        // + 592 = 607 at the latest.
        ASSERT_EQ(aes_mode_set_key(&enc, pool_ + 4000, AES_128, mode, pool_ + 5000), 0);
        // The copy has to be made before the first block is sealed. In CBC and OFB a call moves
        // the chaining state in the context on, and decryption has to start from the original IV.
        dec = enc;
        // The extra 16 bytes make room for the shifted starts, up to 15 in out and 1 in back.
        Bytes out(16 * kBlocks + 16, 0), back(16 * kBlocks + 16, 0);
        for (int b = 0; b < kBlocks; ++b) aes_mode_encrypt(&enc, plain + 16 * b, out.data() + off + 16 * b);
        // The output starts one byte in, so it is unaligned relative to out even when off is 0.
        for (int b = 0; b < kBlocks; ++b) aes_mode_decrypt(&dec, out.data() + off + 16 * b, back.data() + 1 + 16 * b);
        sealed[p].assign(out.begin() + off, out.begin() + off + 16 * kBlocks);
        opened[p].assign(back.begin() + 1, back.begin() + 1 + 16 * kBlocks);
      }
      EXPECT_EQ(Hex(sealed[1].data(), sealed[1].size()), Hex(sealed[0].data(), sealed[0].size()));
      EXPECT_EQ(opened[0], Bytes(plain, plain + 16 * kBlocks));
      EXPECT_EQ(opened[1], opened[0]);
    }
  }
}

// Each hardware feature is used whenever the CPU has it, whether or not it
// has the others; the bytes stay the same either way.
TEST(CryptoDispatch, EachFeatureIsChosenOnItsOwn) {
  // Read before a mask hides anything, because the expectations below combine the host's real
  // features with the ones shown.
  const ovx::CryptoCpu host = ovx::CryptoCpuFeatures();
  unsigned char key[16], fips_plain[16];
  for (int k = 0; k < 16; ++k) {
    key[k] = static_cast<unsigned char>(k);
    fips_plain[k] = static_cast<unsigned char>(0x11 * k);
  }
  // A container long enough for every lane width and its tail, sealed by
  // OpenSSL (IV first, PKCS#7) so that each choice must open the same bytes.
  Bytes message(16 * 57 + 5);
  // 16 * 57 + 5 is 917 bytes: 57 whole blocks and a partial one that padding fills up with 11
  // bytes.
  for (size_t k = 0; k < message.size(); ++k) message[k] = static_cast<unsigned char>(k * 7 + 3);
  Bytes container(16);
  for (int k = 0; k < 16; ++k) container[k] = static_cast<unsigned char>(200 - k);
  {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, container.data()), 1);
    Bytes sealed(message.size() + 16);
    int n = 0, m = 0;
    ASSERT_EQ(EVP_EncryptUpdate(c, sealed.data(), &n, message.data(), static_cast<int>(message.size())), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(c, sealed.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(c);
    // Only what OpenSSL wrote is appended: 912 bytes from the update and 16 from the final call,
    // so the container has 16 + 928 = 944 bytes.
    container.insert(container.end(), sealed.begin(), sealed.begin() + n + m);
  }
  // The three bits run through all eight combinations. Mask 5 shows AES and VAES and hides SHA, so
  // a host with all three should pair the wide AES kernel with portable SHA-1.
  for (int mask = 0; mask < 8; ++mask) {
    const ovx::CryptoCpu shown{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0};
    SCOPED_TRACE(std::string("aes ") + (shown.aes ? "shown" : "hidden") + ", sha " + (shown.sha ? "shown" : "hidden") +
                 ", vaes " + (shown.vaes ? "shown" : "hidden"));
    ovx::SetCryptoCpuForTest(&shown);
    // A feature counts only when it is both shown and present in the host, so a mask can hide a
    // feature but not invent one. VAES counts only together with AES: mask 4 leaves everything
    // portable.
    const bool aes = shown.aes && host.aes, sha = shown.sha && host.sha, vaes = aes && shown.vaes && host.vaes;
    // The request for the hardware path succeeds when at least one of the two kernels can be
    // hardware code. With neither it returns false and the portable path stays active, as the
    // check of ActiveCryptoPath expects.
    EXPECT_EQ(ovx::SetCryptoPath(CryptoPath::kHardware), aes || sha);
    EXPECT_EQ(ovx::Kernels().aes, vaes ? &ovx::kAesHardwareWide : aes ? &ovx::kAesHardware : &ovx::kAesPortable);
    EXPECT_EQ(ovx::Kernels().sha1_blocks, sha ? ovx::Sha1BlocksHardware : ovx::Sha1BlocksPortable);
    EXPECT_EQ(ovx::ActiveCryptoPath(), aes || sha ? CryptoPath::kHardware : CryptoPath::kPortable);
    // FIPS-197 appendix C.1 and FIPS 180 "abc".
    aes_context_t ctx;
    ASSERT_EQ(aes_set_key(&ctx, key, AES_128), 0);
    unsigned char out[16];
    aes_encrypt(&ctx, fips_plain, out);
    EXPECT_EQ(Hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    sha1Context sc;
    sec_sha1Reset(&sc);
    sec_sha1Input(&sc, reinterpret_cast<const unsigned char*>("abc"), 3);
    unsigned char digest[20];
    sec_sha1Result(&sc, digest);
    EXPECT_EQ(Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    unsigned char* opened = nullptr;
    unsigned int opened_len = 0;
    ASSERT_EQ(aes_cbc_decrypt(container.data(), static_cast<unsigned>(container.size()), &opened, &opened_len, key), 0);
    EXPECT_EQ(Bytes(opened, opened + opened_len), message);
    free(opened);
  }
  // The override has to go before the path is chosen again, since the choice depends on the
  // features shown at that moment. On a CPU with neither feature the second call leaves the
  // portable path in force.
  ovx::SetCryptoCpuForTest(nullptr);
  ovx::SetCryptoPath(CryptoPath::kHardware);
}

}  // namespace
}  // namespace ovxtest
