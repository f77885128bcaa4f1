// OpenSSL as the independent oracle on random inputs of every length from 0
// to 300 bytes, fed in random chunks, on the portable and the hardware code.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <string>
#include <vector>

#include "aes.h"
#include "base64.h"
#include "crypto_testing.h"
#include "hmac.h"
#include "sechashalg.h"
#include "support.h"

namespace ovxtest {
namespace {

using Bytes = std::vector<unsigned char>;

// The inputs come from a generator that each test seeds with its own fixed number, so a length
// that fails will fail again on the next run. A byte is the low eight bits of one draw. Adding or
// reordering draws therefore changes the later inputs of that test.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// Leaves OpenSSL's PKCS#7 padding on: sealing 16 bytes gives 32, and opening fails in the final
// call unless the padding is right. The IV goes in separately and is not part of the result.
Bytes OpensslCbc(bool encrypt, const Bytes& key, const unsigned char* iv, const unsigned char* in, size_t n) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
  // Update may write up to one block more than it is given, and Final one block, so 32 spare bytes
  // are enough.
  Bytes out(n + 32);
  int len1 = 0, len2 = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len1, in, static_cast<int>(n)), 1);
  // Final continues where Update stopped: for 20 bytes sealed, Update gives 16 and Final the
  // padded last 16.
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len1, &len2), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len1 + len2));
  return out;
}

using CryptoOracle = CryptoPathTest;

TEST_P(CryptoOracle, Sha1MatchesOpensslInRandomChunks) {
  std::mt19937 rng(1);
  for (size_t len = 0; len <= 300; ++len) {
    Bytes msg = RandomBytes(rng, len);
    unsigned char want[EVP_MAX_MD_SIZE];
    unsigned int want_len = 0;
    ASSERT_EQ(EVP_Digest(msg.data(), len, want, &want_len, EVP_sha1(), nullptr), 1);
    sha1Context ctx;
    sec_sha1Reset(&ctx);
    for (size_t pos = 0; pos < len;) {
      // Chunks of 0 to 79 bytes stay inside a 64-byte block, fill it or cross into the next. An
      // empty chunk leaves pos alone and the loop draws again.
      size_t n = std::min<size_t>(rng() % 80, len - pos);
      ASSERT_EQ(sec_sha1Input(&ctx, msg.data() + pos, static_cast<unsigned>(n)), 0);
      pos += n;
    }
    unsigned char got[20];
    sec_sha1Result(&ctx, got);
    ASSERT_EQ(Hex(got, 20), Hex(want, want_len)) << "length " << len;
  }
}

TEST_P(CryptoOracle, HmacSha1MatchesOpensslForKeysUpTo100Bytes) {
  std::mt19937 rng(2);
  // HMAC hashes a key longer than SHA-1's 64-byte block before using it, so keys of 65 to 100
  // bytes take that branch.
  for (size_t keylen = 0; keylen <= 100; ++keylen) {
    Bytes key = RandomBytes(rng, keylen);
    for (size_t len = 0; len <= 300; ++len) {
      Bytes msg = RandomBytes(rng, len);
      unsigned char want[EVP_MAX_MD_SIZE];
      unsigned int want_len = 0;
      // OpenSSL wants a non-null key pointer even for an empty key.
      static const unsigned char kNoKey = 0;
      const unsigned char* k = keylen > 0 ? key.data() : &kNoKey;
      ASSERT_NE(HMAC(EVP_sha1(), k, static_cast<int>(keylen), msg.data(), len, want, &want_len), nullptr);
      unsigned char got[20];
      // The message comes before the key here, the reverse of OpenSSL's HMAC.
      hmac_sha1(msg.data(), static_cast<unsigned>(len), key.data(), static_cast<unsigned>(keylen), got);
      ASSERT_EQ(Hex(got, 20), Hex(want, want_len)) << "key " << keylen << " message " << len;
    }
  }
}

TEST_P(CryptoOracle, ContainerInteroperatesWithOpensslCbc) {
  std::mt19937 rng(3);
  for (size_t len = 0; len <= 300; ++len) {
    SCOPED_TRACE(len);
    Bytes key = RandomBytes(rng, 16), iv = RandomBytes(rng, 16), msg = RandomBytes(rng, len);

    // Ours opens what OpenSSL seals, with the IV in front.
    Bytes theirs = iv;
    Bytes sealed = OpensslCbc(true, key, iv.data(), msg.data(), len);
    theirs.insert(theirs.end(), sealed.begin(), sealed.end());
    unsigned char* out = nullptr;
    unsigned int outlen = 0;
    ASSERT_EQ(aes_cbc_decrypt(theirs.data(), static_cast<unsigned>(theirs.size()), &out, &outlen, key.data()), 0);
    ASSERT_EQ(Bytes(out, out + outlen), msg);
    // The library allocated this buffer and the caller frees it; out is then reused for sealing.
    free(out);

    // OpenSSL opens what ours seals.
    ASSERT_EQ(aes_cbc_encrypt(msg.data(), static_cast<unsigned>(len), &out, &outlen, key.data()), 0);
    // The IV takes 16 bytes and padding adds at least one byte: lengths 0 and 15 give 32, length
    // 16 gives 48.
    ASSERT_EQ(outlen, 16 + 16 * (len / 16 + 1));
    EXPECT_EQ(OpensslCbc(false, key, out, out + 16, outlen - 16), msg);
    free(out);
  }
}

TEST(CryptoBase64, EncodingMatchesOpenssl) {
  std::mt19937 rng(4);
  for (size_t len = 0; len <= 300; ++len) {
    Bytes msg = RandomBytes(rng, len);
    // Four characters for each started group of three, plus the zero that EVP_EncodeBlock writes
    // but does not count: 4 bytes need 4 * 2 + 1 = 9.
    std::string want(4 * ((len + 2) / 3) + 1, '\0');
    int want_len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()), msg.data(), static_cast<int>(len));
    want.resize(static_cast<size_t>(want_len));
    std::string got(want.size(), '\0');
    ASSERT_EQ(s_b64_encode(got.data(), msg.data(), static_cast<unsigned>(len)), want_len);
    ASSERT_EQ(got, want) << "length " << len;
    // Three bytes a group is the upper bound. For 4 bytes the text has 8 characters, back starts
    // with 6, and the returned count trims it to 4.
    Bytes back(want.size() / 4 * 3);
    int n = s_b64_decode(back.data(), want.data(), static_cast<unsigned>(want.size()));
    back.resize(static_cast<size_t>(n));
    ASSERT_EQ(back, msg) << "length " << len;
  }
}

OVX_INSTANTIATE_CRYPTO_PATHS(CryptoOracle);

}  // namespace
}  // namespace ovxtest
