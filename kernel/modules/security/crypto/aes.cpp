// AES-128 (FIPS-197): the table-driven cipher whose schedules fill
// aes_context_t, an AES-NI path that gives the same bytes, the ECB/CBC/OFB
// block modes and the IV-prefixed CBC container.
#include "aes.h"

#include <immintrin.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "crypto_internal.h"
#include "rand.h"

namespace ovx {
namespace {

// ---- Tables, computed at compile time from the field arithmetic ----------

constexpr uint32_t Xtime(uint32_t x) { return ((x << 1) ^ ((x & 0x80) ? 0x1B : 0)) & 0xFF; }

constexpr uint32_t GfMul(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (; b != 0; b >>= 1, a = Xtime(a)) {
    if (b & 1) r ^= a;
  }
  return r;
}

constexpr uint32_t Rol8(uint32_t x, int n) { return ((x << n) | (x >> (8 - n))) & 0xFF; }

struct Sboxes {
  std::array<uint32_t, 256> fwd{};
  std::array<uint32_t, 256> inv{};
};

// Walks the multiplicative group with generator 3 and its inverse, applying
// the affine map to each inverse.
constexpr Sboxes MakeSboxes() {
  Sboxes s;
  uint32_t p = 1, q = 1;
  do {
    p = (p ^ Xtime(p)) & 0xFF;
    q ^= q << 1;
    q ^= q << 2;
    q ^= q << 4;
    q &= 0xFF;
    if (q & 0x80) q ^= 0x09;
    uint32_t x = q ^ Rol8(q, 1) ^ Rol8(q, 2) ^ Rol8(q, 3) ^ Rol8(q, 4);
    s.fwd[p] = (x ^ 0x63) & 0xFF;
  } while (p != 1);
  s.fwd[0] = 0x63;
  for (uint32_t k = 0; k < 256; ++k) s.inv[s.fwd[k]] = k;
  return s;
}

constexpr Sboxes kS = MakeSboxes();

constexpr uint32_t Ror32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

using Table = std::array<uint32_t, 256>;

constexpr Table MakeTe(int rot) {
  Table t{};
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t s = kS.fwd[k];
    t[k] = Ror32((GfMul(s, 2) << 24) | (s << 16) | (s << 8) | GfMul(s, 3), 8 * rot);
  }
  return t;
}

constexpr Table MakeTd(int rot) {
  Table t{};
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t s = kS.inv[k];
    t[k] = Ror32((GfMul(s, 14) << 24) | (GfMul(s, 9) << 16) | (GfMul(s, 13) << 8) | GfMul(s, 11), 8 * rot);
  }
  return t;
}

constexpr Table MakeSpread(const std::array<uint32_t, 256>& box) {
  Table t{};
  for (uint32_t k = 0; k < 256; ++k) t[k] = box[k] * 0x01010101u;
  return t;
}

constexpr Table kTe0 = MakeTe(0), kTe1 = MakeTe(1), kTe2 = MakeTe(2), kTe3 = MakeTe(3);
constexpr Table kTd0 = MakeTd(0), kTd1 = MakeTd(1), kTd2 = MakeTd(2), kTd3 = MakeTd(3);
constexpr Table kTe4 = MakeSpread(kS.fwd), kTd4 = MakeSpread(kS.inv);

constexpr uint32_t kRcon[10] = {0x01000000u, 0x02000000u, 0x04000000u, 0x08000000u, 0x10000000u,
                                0x20000000u, 0x40000000u, 0x80000000u, 0x1B000000u, 0x36000000u};

constexpr int kRounds = 10;  // AES-128 is the only key size accepted

inline uint32_t B(uint32_t x, int byte) { return (x >> (8 * byte)) & 0xFF; }

// ---- Portable cipher -------------------------------------------------------

void ExpandEncryptKey(const unsigned char* key, uint32_t* rk) {
  for (int k = 0; k < 4; ++k) rk[k] = LoadBe32(key + 4 * k);
  for (int r = 0; r < kRounds; ++r, rk += 4) {
    uint32_t t = rk[3];
    rk[4] = rk[0] ^ (kTe4[B(t, 2)] & 0xFF000000u) ^ (kTe4[B(t, 1)] & 0x00FF0000u) ^ (kTe4[B(t, 0)] & 0x0000FF00u) ^
            (kTe4[B(t, 3)] & 0x000000FFu) ^ kRcon[r];
    rk[5] = rk[1] ^ rk[4];
    rk[6] = rk[2] ^ rk[5];
    rk[7] = rk[3] ^ rk[6];
  }
}

// ExpandDecryptKey builds the equivalent inverse cipher's schedule: round
// keys reversed, InvMixColumns on all but the first and last.
void ExpandDecryptKey(const uint32_t* erk, uint32_t* drk) {
  for (int r = 0; r <= kRounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      uint32_t w = erk[4 * (kRounds - r) + k];
      if (r > 0 && r < kRounds) {
        w = kTd0[kTe4[B(w, 3)] & 0xFF] ^ kTd1[kTe4[B(w, 2)] & 0xFF] ^ kTd2[kTe4[B(w, 1)] & 0xFF] ^
            kTd3[kTe4[B(w, 0)] & 0xFF];
      }
      drk[4 * r + k] = w;
    }
  }
}

// PortableBlock runs the ten rounds of the cipher (T = Te, kStep 1) or of
// the equivalent inverse cipher (T = Td, kStep 3, which reads the columns in
// the opposite rotation); the fixed indices let the compiler keep the state
// in registers once the loops are unrolled.
template <const Table& T0, const Table& T1, const Table& T2, const Table& T3, const Table& T4, int kStep>
void PortableBlock(const uint32_t* rk, const unsigned char* in, unsigned char* out) {
  uint32_t s[4], t[4];
  for (int k = 0; k < 4; ++k) s[k] = LoadBe32(in + 4 * k) ^ rk[k];
#pragma GCC unroll 9
  for (int r = 1; r < kRounds; ++r) {
    rk += 4;
    for (int k = 0; k < 4; ++k) {
      t[k] = T0[B(s[k], 3)] ^ T1[B(s[(k + kStep) & 3], 2)] ^ T2[B(s[(k + 2) & 3], 1)] ^
             T3[B(s[(k + 3 * kStep) & 3], 0)] ^ rk[k];
    }
    for (int k = 0; k < 4; ++k) s[k] = t[k];
  }
  rk += 4;
  for (int k = 0; k < 4; ++k) {
    StoreBe32(out + 4 * k, (T4[B(s[k], 3)] & 0xFF000000u) ^ (T4[B(s[(k + kStep) & 3], 2)] & 0x00FF0000u) ^
                               (T4[B(s[(k + 2) & 3], 1)] & 0x0000FF00u) ^
                               (T4[B(s[(k + 3 * kStep) & 3], 0)] & 0x000000FFu) ^ rk[k]);
  }
}

constexpr auto PortableEncryptBlock = PortableBlock<kTe0, kTe1, kTe2, kTe3, kTe4, 1>;
constexpr auto PortableDecryptBlock = PortableBlock<kTd0, kTd1, kTd2, kTd3, kTd4, 3>;

inline void Xor16(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
  for (int k = 0; k < 16; ++k) dst[k] = static_cast<unsigned char>(a[k] ^ b[k]);
}

// ---- AES-NI ---------------------------------------------------------------

#define OVX_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

// A schedule word holds its four key bytes most significant first; AES-NI
// wants them in memory order.
OVX_AES_TARGET inline __m128i LoadRoundKey(const uint32_t* w) {
  const __m128i word_swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), word_swap);
}

OVX_AES_TARGET inline void LoadSchedule(const uint32_t* rk, __m128i* k) {
  for (int r = 0; r <= kRounds; ++r) k[r] = LoadRoundKey(rk + 4 * r);
}

OVX_AES_TARGET inline __m128i HwEncrypt(const __m128i* k, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
  return _mm_aesenclast_si128(x, k[kRounds]);
}

OVX_AES_TARGET inline __m128i HwDecrypt(const __m128i* k, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, k[r]);
  return _mm_aesdeclast_si128(x, k[kRounds]);
}

OVX_AES_TARGET inline __m128i Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OVX_AES_TARGET inline void Store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

OVX_AES_TARGET void HwBlock(const uint32_t* rk, bool decrypt, const unsigned char* in, unsigned char* out) {
  __m128i k[kRounds + 1];
  LoadSchedule(rk, k);
  Store(out, decrypt ? HwDecrypt(k, Load(in)) : HwEncrypt(k, Load(in)));
}

OVX_AES_TARGET inline __m128i ExpandStep(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xFF);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// HwExpandKey gives the same round keys as ExpandEncryptKey, in memory order.
OVX_AES_TARGET void HwExpandKey(const unsigned char* key, __m128i* k) {
  k[0] = Load(key);
#define OVX_AES_STEP(r, rcon) k[r] = ExpandStep(k[r - 1], _mm_aeskeygenassist_si128(k[r - 1], rcon));
  OVX_AES_STEP(1, 0x01) OVX_AES_STEP(2, 0x02) OVX_AES_STEP(3, 0x04) OVX_AES_STEP(4, 0x08) OVX_AES_STEP(5, 0x10)
  OVX_AES_STEP(6, 0x20) OVX_AES_STEP(7, 0x40) OVX_AES_STEP(8, 0x80) OVX_AES_STEP(9, 0x1B) OVX_AES_STEP(10, 0x36)
#undef OVX_AES_STEP
}

OVX_AES_TARGET void HwInvertKey(const __m128i* enc, __m128i* dec) {
  dec[0] = enc[kRounds];
  for (int r = 1; r < kRounds; ++r) dec[r] = _mm_aesimc_si128(enc[kRounds - r]);
  dec[kRounds] = enc[0];
}

OVX_AES_TARGET void WipeKeys(__m128i* k) {
  for (int r = 0; r <= kRounds; ++r) k[r] = _mm_setzero_si128();
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

OVX_AES_TARGET void HwCbcSeal(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                              size_t nblocks, const unsigned char* last, unsigned char* out) {
  __m128i k[kRounds + 1];
  HwExpandKey(key, k);
  __m128i chain = Load(iv);
  for (size_t b = 0; b < nblocks; ++b) {
    chain = HwEncrypt(k, _mm_xor_si128(chain, Load(in + 16 * b)));
    Store(out + 16 * b, chain);
  }
  Store(out + 16 * nblocks, HwEncrypt(k, _mm_xor_si128(chain, Load(last))));
  WipeKeys(k);
}

// HwCbcOpen keeps eight blocks in flight: CBC decryption has no chain
// between the cipher calls.
OVX_AES_TARGET void HwCbcOpen(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                              size_t nblocks, unsigned char* out) {
  __m128i enc[kRounds + 1], k[kRounds + 1];
  HwExpandKey(key, enc);
  HwInvertKey(enc, k);
  WipeKeys(enc);
  __m128i prev = Load(iv);
  size_t b = 0;
  for (; b + 8 <= nblocks; b += 8) {
    __m128i c[8], x[8];
    for (int j = 0; j < 8; ++j) {
      c[j] = Load(in + 16 * (b + j));
      x[j] = _mm_xor_si128(c[j], k[0]);
    }
    for (int r = 1; r < kRounds; ++r) {
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesdec_si128(x[j], k[r]);
    }
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_aesdeclast_si128(x[j], k[kRounds]);
      Store(out + 16 * (b + j), _mm_xor_si128(x[j], j == 0 ? prev : c[j - 1]));
    }
    prev = c[7];
  }
  for (; b < nblocks; ++b) {
    __m128i c = Load(in + 16 * b);
    Store(out + 16 * b, _mm_xor_si128(HwDecrypt(k, c), prev));
    prev = c;
  }
  WipeKeys(k);
}

// ---- Portable container kernels -------------------------------------------

void PortableCbcSeal(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t nblocks,
                     const unsigned char* last, unsigned char* out) {
  uint32_t rk[4 * (kRounds + 1)];
  ExpandEncryptKey(key, rk);
  unsigned char x[16];
  const unsigned char* chain = iv;
  for (size_t b = 0; b <= nblocks; ++b) {
    Xor16(x, chain, b < nblocks ? in + 16 * b : last);
    PortableEncryptBlock(rk, x, out + 16 * b);
    chain = out + 16 * b;
  }
  explicit_bzero(rk, sizeof rk);
  explicit_bzero(x, sizeof x);
}

void PortableCbcOpen(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t nblocks,
                     unsigned char* out) {
  uint32_t erk[4 * (kRounds + 1)], drk[4 * (kRounds + 1)];
  ExpandEncryptKey(key, erk);
  ExpandDecryptKey(erk, drk);
  explicit_bzero(erk, sizeof erk);
  for (size_t b = 0; b < nblocks; ++b) {
    PortableDecryptBlock(drk, in + 16 * b, out + 16 * b);
    Xor16(out + 16 * b, out + 16 * b, b == 0 ? iv : in + 16 * (b - 1));
  }
  explicit_bzero(drk, sizeof drk);
}

inline bool Hardware() { return ActiveCryptoPath() == CryptoPath::kHardware; }

void EncryptBlock(const aes_context_t* ctx, const unsigned char* in, unsigned char* out) {
  if (Hardware()) {
    HwBlock(ctx->erk, false, in, out);
  } else {
    PortableEncryptBlock(ctx->erk, in, out);
  }
}

void DecryptBlock(const aes_context_t* ctx, const unsigned char* in, unsigned char* out) {
  if (Hardware()) {
    HwBlock(ctx->drk, true, in, out);
  } else {
    PortableDecryptBlock(ctx->drk, in, out);
  }
}

}  // namespace
}  // namespace ovx

extern "C" {

int aes_set_key(aes_context_t* ctx, const unsigned char* key, aes_key_bits_t keybits) {
  if (keybits != AES_128) return -1;
  ovx::ExpandEncryptKey(key, ctx->erk);
  ovx::ExpandDecryptKey(ctx->erk, ctx->drk);
  ctx->nr = ovx::kRounds;
  return 0;
}

void aes_encrypt(const aes_context_t* ctx, const unsigned char* plain, unsigned char* cipher) {
  ovx::EncryptBlock(ctx, plain, cipher);
}

void aes_decrypt(const aes_context_t* ctx, const unsigned char* cipher, unsigned char* plain) {
  ovx::DecryptBlock(ctx, cipher, plain);
}

int aes_mode_set_key(aes_mode_context_t* ctx, const unsigned char* key, aes_key_bits_t keybits, block_mode_t mode,
                     const unsigned char* init) {
  ctx->mode = static_cast<unsigned char>(mode);
  memcpy(ctx->buf, init, 16);
  return aes_set_key(&ctx->aes_ctx, key, keybits);
}

void aes_mode_encrypt(aes_mode_context_t* ctx, const unsigned char* plain, unsigned char* cipher) {
  switch (ctx->mode) {
    case MODE_ECB:
      ovx::EncryptBlock(&ctx->aes_ctx, plain, cipher);
      break;
    case MODE_CBC: {
      unsigned char x[16];
      ovx::Xor16(x, ctx->buf, plain);
      ovx::EncryptBlock(&ctx->aes_ctx, x, cipher);
      memcpy(ctx->buf, cipher, 16);
      break;
    }
    case MODE_OFB: {
      unsigned char ks[16];
      ovx::EncryptBlock(&ctx->aes_ctx, ctx->buf, ks);
      memcpy(ctx->buf, ks, 16);
      ovx::Xor16(cipher, ks, plain);
      break;
    }
    default:
      break;
  }
}

void aes_mode_decrypt(aes_mode_context_t* ctx, const unsigned char* cipher, unsigned char* plain) {
  switch (ctx->mode) {
    case MODE_ECB:
      ovx::DecryptBlock(&ctx->aes_ctx, cipher, plain);
      break;
    case MODE_CBC: {
      unsigned char x[16];
      ovx::DecryptBlock(&ctx->aes_ctx, cipher, x);
      ovx::Xor16(plain, x, ctx->buf);
      memcpy(ctx->buf, cipher, 16);
      break;
    }
    case MODE_OFB:
      // OFB decryption is the same keystream operation as encryption.
      aes_mode_encrypt(ctx, cipher, plain);
      break;
    default:
      break;
  }
}

int aes_cbc_encrypt(const unsigned char* in, unsigned int inlen, unsigned char** out, unsigned int* outlen,
                    const unsigned char* key) {
  size_t nblocks = inlen / 16;
  size_t total = 16 + 16 * (nblocks + 1);
  // The length would not fit the caller's unsigned result.
  if (total > UINT_MAX) return -1;
  auto* buf = static_cast<unsigned char*>(ovx::CryptoMalloc(total));
  if (buf == nullptr) return -1;
  randbytes(buf, 16);
  unsigned int rest = inlen % 16;
  unsigned char last[16];
  if (rest > 0) memcpy(last, in + 16 * nblocks, rest);
  memset(last + rest, static_cast<int>(16 - rest), 16 - rest);
  if (ovx::Hardware()) {
    ovx::HwCbcSeal(key, buf, in, nblocks, last, buf + 16);
  } else {
    ovx::PortableCbcSeal(key, buf, in, nblocks, last, buf + 16);
  }
  explicit_bzero(last, sizeof last);
  *out = buf;
  *outlen = static_cast<unsigned int>(total);
  return 0;
}

int aes_cbc_decrypt(const unsigned char* in, unsigned int inlen, unsigned char** out, unsigned int* outlen,
                    const unsigned char* key) {
  if (inlen == 0 || inlen % 16 != 0) return -2;
  auto* buf = static_cast<unsigned char*>(ovx::CryptoMalloc(inlen - 15));
  if (buf == nullptr) return -1;
  size_t nblocks = inlen / 16 - 1;
  buf[inlen - 16] = 0;  // the zero byte after the padding
  if (nblocks == 0) {
    *out = buf;
    *outlen = 0;
    return 0;
  }
  if (ovx::Hardware()) {
    ovx::HwCbcOpen(key, in, in + 16, nblocks, buf);
  } else {
    ovx::PortableCbcOpen(key, in, in + 16, nblocks, buf);
  }
  unsigned int pad = buf[inlen - 17];
  if (pad == 0 || pad > 16) {
    explicit_bzero(buf, inlen - 15);
    free(buf);
    return -2;
  }
  *out = buf;
  *outlen = inlen - 16 - pad;
  return 0;
}

}  // extern "C"
