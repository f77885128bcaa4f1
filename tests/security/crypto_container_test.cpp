// The IV-prefixed CBC container: sizes, refusals, memory failure, and the
// block modes' chaining rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "aes.h"
#include "crypto_testing.h"
#include "support.h"

namespace ovxtest {
namespace {

// Sixteen bytes, the AES-128 size. The library calls and OpenSSL share this key, so containers
// made by either can be opened by aes_cbc_decrypt.
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

using Bytes = std::vector<unsigned char>;

// The call allocates the output and the caller frees it. EXPECT is used since ASSERT cannot return
// from a function with a value; after a failure out is still null and the result is empty.
Bytes Seal(const Bytes& plain) {
  unsigned char* out = nullptr;
  unsigned int outlen = 0;
  EXPECT_EQ(aes_cbc_encrypt(plain.data(), static_cast<unsigned>(plain.size()), &out, &outlen, kKey), 0);
  Bytes c(out, out + outlen);
  free(out);
  return c;
}

// RawCbc encrypts whole blocks under kKey with OpenSSL, no padding added, so
// a test can choose the last plaintext byte of a container.
Bytes RawContainer(const Bytes& iv, const Bytes& blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, iv.data());
  // With padding off, blocks must be a multiple of 16 bytes. The update call then emits all of
  // them, so no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(blocks.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, blocks.data(), static_cast<int>(blocks.size()));
  EVP_CIPHER_CTX_free(ctx);
  // The container is the initial block in the clear, followed by the encrypted blocks.
  Bytes c = iv;
  c.insert(c.end(), out.begin(), out.end());
  return c;
}

using CryptoContainer = CryptoPathTest;

TEST_P(CryptoContainer, SizesAndRoundTrips) {
  // The size is 16 bytes for the initial block plus the text padded to the next full block, where
  // a text that already fills its blocks gains another: 15 gives 16 + 16 = 32, but 16 gives 16 +
  // 32 = 48.
  const std::pair<unsigned, unsigned> sizes[] = {{0, 32}, {1, 32}, {15, 32}, {16, 48}, {17, 48},
                                                 {31, 48}, {32, 64}, {33, 64}, {1000, 1024}};
  for (auto [len, want] : sizes) {
    SCOPED_TRACE(len);
    Bytes plain(len);
    for (unsigned k = 0; k < len; ++k) plain[k] = static_cast<unsigned char>(k * 7);
    Bytes c = Seal(plain);
    ASSERT_EQ(c.size(), want);
    unsigned char* out = nullptr;
    unsigned int outlen = 0;
    ASSERT_EQ(aes_cbc_decrypt(c.data(), want, &out, &outlen, kKey), 0);
    EXPECT_EQ(Bytes(out, out + outlen), plain);
    // The block holds plaintext, padding bytes of value 16 - len % 16, then a zero.
    for (unsigned k = len; k < want - 16; ++k) EXPECT_EQ(out[k], 16 - len % 16);
    // The buffer is one byte longer than the decrypted blocks. For length 17 the text is followed
    // by 15 bytes of value 15, at 17 to 31, and the zero is at 32, while outlen stays 17.
    EXPECT_EQ(out[want - 16], 0);
    free(out);
  }
}

TEST_P(CryptoContainer, FreshIvEachTime) {
  Bytes plain(20, 'x');
  Bytes a = Seal(plain), b = Seal(plain);
  // The first 16 bytes are the initial block, which must differ between two calls even for the
  // same text and key.
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  EXPECT_NE(a, b);
}

TEST_P(CryptoContainer, BadLengthsAndPaddingGiveMinusTwoAndSetNothing) {
  Bytes iv(16, 0x42);
  // Two blocks of 0x55 whose very last byte is |p|.
  auto last_byte = [&](unsigned char p) {
    Bytes blocks(32, 0x55);
    // The last byte tells how many bytes to drop, from 1 to 16: of the 32 bytes, 16 leaves 16 and
    // 1 leaves 31.
    blocks.back() = p;
    return RawContainer(iv, blocks);
  };
  struct Case {
    const char* what;
    Bytes container;
    int want;
    unsigned want_len;
  } cases[] = {
      {"length 0", Bytes(), -2, 0},
      {"length 15", Bytes(15, 1), -2, 0},
      {"length 17", Bytes(17, 1), -2, 0},
      {"length 33", Bytes(33, 1), -2, 0},
      {"last byte 0", last_byte(0), -2, 0},
      {"last byte 17", last_byte(17), -2, 0},
      {"last byte 255", last_byte(255), -2, 0},
      // Only the last padding byte counts; the others (0x55) are not examined.
      {"last byte 16", last_byte(16), 0, 16},
      {"last byte 1", last_byte(1), 0, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char sentinel = 0;
    // out starts at a local variable, so a refused container that still sets the pointer or the
    // length is noticed.
    unsigned char* out = &sentinel;
    unsigned int outlen = 12345;
    int rc = aes_cbc_decrypt(c.container.data(), static_cast<unsigned>(c.container.size()), &out, &outlen, kKey);
    ASSERT_EQ(rc, c.want);
    if (rc != 0) {
      EXPECT_EQ(out, &sentinel);
      EXPECT_EQ(outlen, 12345u);
      continue;
    }
    EXPECT_EQ(outlen, c.want_len);
    EXPECT_EQ(Bytes(out, out + outlen), Bytes(c.want_len, 0x55));
    free(out);
  }
}

// An initial block with nothing after it is accepted, although encryption makes no container below
// 32 bytes. The result is a real buffer holding just the zero byte, and the caller still frees it.
TEST_P(CryptoContainer, SixteenBytesOpenToAnEmptyPlaintext) {
  Bytes iv(16, 9);
  unsigned char* out = nullptr;
  unsigned int outlen = 99;
  ASSERT_EQ(aes_cbc_decrypt(iv.data(), 16, &out, &outlen, kKey), 0);
  EXPECT_EQ(outlen, 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 0);
  free(out);
}

TEST_P(CryptoContainer, AllocationFailureGivesMinusOneAndSetsNothing) {
  auto fail = ovxtest::FailAllocation::After(0);
  Bytes plain(40, 1), c(48, 0);
  unsigned char sentinel = 0;
  unsigned char* out = &sentinel;
  unsigned int outlen = 777;
  EXPECT_EQ(aes_cbc_encrypt(plain.data(), 40, &out, &outlen, kKey), -1);
  // The zero bytes are no container made by encryption, yet the answer is -1 and not the -2 for
  // bad padding: running out of memory is reported before the contents are judged.
  EXPECT_EQ(aes_cbc_decrypt(c.data(), 48, &out, &outlen, kKey), -1);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(outlen, 777u);
}

TEST_P(CryptoContainer, ModeChainingRules) {
  const unsigned char iv1[16] = {7}, iv2[16] = {8};
  Bytes plain(64);
  for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<unsigned char>(k);
  for (block_mode_t mode : {MODE_ECB, MODE_CBC, MODE_OFB}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A context carries the chaining state from block to block, so each direction and each initial
    // block needs its own, freshly set.
    aes_mode_context_t enc, same, other;
    aes_mode_set_key(&enc, kKey, AES_128, mode, iv1);
    aes_mode_set_key(&same, kKey, AES_128, mode, iv1);
    aes_mode_set_key(&other, kKey, AES_128, mode, iv2);
    Bytes cipher(64), back(64), wrong(64), ofb_again(64);
    for (size_t b = 0; b < 64; b += 16) aes_mode_encrypt(&enc, plain.data() + b, cipher.data() + b);
    for (size_t b = 0; b < 64; b += 16) {
      aes_mode_decrypt(&same, cipher.data() + b, back.data() + b);
      // In CBC a wrong initial block spoils only the first block: byte 0 becomes 0 ^ 7 ^ 8 = 15.
      // In OFB the whole key stream differs.
      aes_mode_decrypt(&other, cipher.data() + b, wrong.data() + b);
    }
    EXPECT_EQ(back, plain);
    // ECB ignores the initial block; CBC and OFB need the same one.
    EXPECT_EQ(wrong == plain, mode == MODE_ECB);
    if (mode == MODE_OFB) {
      // OFB encryption and decryption are one operation.
      aes_mode_context_t again;
      aes_mode_set_key(&again, kKey, AES_128, mode, iv1);
      // Encrypting the ciphertext from the same initial block yields the same key stream again,
      // which cancels the first one.
      for (size_t b = 0; b < 64; b += 16) aes_mode_encrypt(&again, cipher.data() + b, ofb_again.data() + b);
      EXPECT_EQ(ofb_again, plain);
    }
  }
}

// The TEST_P bodies above run only through this instantiation, once for each parameter; the plain
// tests below run once.
OVX_INSTANTIATE_CRYPTO_PATHS(CryptoContainer);

TEST(CryptoAes, OnlyAes128KeysAreAccepted) {
  aes_context_t ctx;
  // The fill pattern shows whether a refused key size touched the context: nr must still read
  // 0xA5A5A5A5 after both calls.
  memset(&ctx, 0xA5, sizeof ctx);
  unsigned char key[32] = {0};
  EXPECT_EQ(aes_set_key(&ctx, key, AES_192), -1);
  EXPECT_EQ(aes_set_key(&ctx, key, AES_256), -1);
  EXPECT_EQ(ctx.nr, static_cast<int>(0xA5A5A5A5));
  aes_mode_context_t mctx;
  // The mode layer must pass the refusal on to its caller.
  EXPECT_EQ(aes_mode_set_key(&mctx, key, AES_256, MODE_CBC, key), -1);
  EXPECT_EQ(aes_set_key(&ctx, key, AES_128), 0);
}

TEST(CryptoAes, UnknownModeLeavesOutputUnwritten) {
  aes_mode_context_t ctx;
  unsigned char iv[16] = {0}, in[16] = {1}, out[16];
  // The value 3 is none of the three modes exercised above. Both directions must then leave the
  // output alone, which the 0xEE fill makes visible.
  aes_mode_set_key(&ctx, kKey, AES_128, static_cast<block_mode_t>(3), iv);
  memset(out, 0xEE, 16);
  aes_mode_encrypt(&ctx, in, out);
  aes_mode_decrypt(&ctx, in, out);
  for (unsigned char b : out) EXPECT_EQ(b, 0xEE);
}

}  // namespace
}  // namespace ovxtest
