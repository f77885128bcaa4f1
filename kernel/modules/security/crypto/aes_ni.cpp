// AES-128 with AES-NI, giving the portable code's bytes, and with VAES for
// the one place where blocks are independent and many (CBC decryption). The
// rounds and the eight-register lanes are written out, so that the default
// -O2 build keeps the state in registers as a -O3 build would.
#include <immintrin.h>
#include <string.h>

#include "crypto_internal.h"

namespace ovx {
namespace {

#define OVX_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))
#define OVX_AES_INLINE OVX_AES_TARGET inline __attribute__((always_inline))

constexpr int kRounds = 10;

OVX_AES_INLINE __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
OVX_AES_INLINE void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Key(rk, r) is round key r of a schedule of aes_context_t. Its words hold
// their bytes most significant first, AES-NI wants them in memory order:
// one byte shuffle per round key, which the CPU runs beside the rounds.
OVX_AES_INLINE __m128i Key(const uint32_t* rk, int r) {
  const __m128i word_swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(Load(rk + 4 * r), word_swap);
}

// Forward and Inverse name the round instructions of the two directions.
struct Forward {
  static OVX_AES_INLINE __m128i Round(__m128i x, __m128i k) { return _mm_aesenc_si128(x, k); }
  static OVX_AES_INLINE __m128i Last(__m128i x, __m128i k) { return _mm_aesenclast_si128(x, k); }
};
struct Inverse {
  static OVX_AES_INLINE __m128i Round(__m128i x, __m128i k) { return _mm_aesdec_si128(x, k); }
  static OVX_AES_INLINE __m128i Last(__m128i x, __m128i k) { return _mm_aesdeclast_si128(x, k); }
};

// Rounds runs block |x| through a schedule of aes_context_t.
template <typename Dir>
OVX_AES_INLINE __m128i Rounds(const uint32_t* rk, __m128i x) {
  x = _mm_xor_si128(x, Key(rk, 0));
  x = Dir::Round(x, Key(rk, 1));
  x = Dir::Round(x, Key(rk, 2));
  x = Dir::Round(x, Key(rk, 3));
  x = Dir::Round(x, Key(rk, 4));
  x = Dir::Round(x, Key(rk, 5));
  x = Dir::Round(x, Key(rk, 6));
  x = Dir::Round(x, Key(rk, 7));
  x = Dir::Round(x, Key(rk, 8));
  x = Dir::Round(x, Key(rk, 9));
  return Dir::Last(x, Key(rk, 10));
}

OVX_AES_INLINE __m128i EncryptWords(const uint32_t* rk, __m128i x) { return Rounds<Forward>(rk, x); }
OVX_AES_INLINE __m128i DecryptWords(const uint32_t* rk, __m128i x) { return Rounds<Inverse>(rk, x); }

OVX_AES_TARGET void EncryptBlock(const uint32_t* erk, const unsigned char* in, unsigned char* out) {
  Store(out, EncryptWords(erk, Load(in)));
}

OVX_AES_TARGET void DecryptBlock(const uint32_t* drk, const unsigned char* in, unsigned char* out) {
  Store(out, DecryptWords(drk, Load(in)));
}

OVX_AES_TARGET void EncryptEcb(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  Store(out, EncryptWords(ctx->aes_ctx.erk, Load(in)));
}

OVX_AES_TARGET void DecryptEcb(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  Store(out, DecryptWords(ctx->aes_ctx.drk, Load(in)));
}

OVX_AES_TARGET void EncryptCbc(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  const __m128i c = EncryptWords(ctx->aes_ctx.erk, _mm_xor_si128(Load(ctx->buf), Load(in)));
  Store(ctx->buf, c);
  Store(out, c);
}

OVX_AES_TARGET void DecryptCbc(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  const __m128i c = Load(in);
  const __m128i p = _mm_xor_si128(DecryptWords(ctx->aes_ctx.drk, c), Load(ctx->buf));
  Store(ctx->buf, c);
  Store(out, p);
}

OVX_AES_TARGET void CryptOfb(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  const __m128i ks = EncryptWords(ctx->aes_ctx.erk, Load(ctx->buf));
  Store(ctx->buf, ks);
  Store(out, _mm_xor_si128(ks, Load(in)));
}

// ---- The container: the key expanded in registers, never in memory --------

OVX_AES_INLINE __m128i ExpandStep(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xFF);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

// RoundKeys is an expanded key in memory order, wiped when dropped.
struct RoundKeys {
  __m128i k[kRounds + 1];
  OVX_AES_TARGET ~RoundKeys() {
    for (__m128i& v : k) v = _mm_setzero_si128();
    __asm__ __volatile__("" : : "r"(k) : "memory");
  }
};

// Expand gives the same round keys as AesExpandKey's encryption schedule.
OVX_AES_INLINE void Expand(const unsigned char* key, RoundKeys* rk) {
  __m128i* k = rk->k;
  k[0] = Load(key);
#define OVX_AES_STEP(r, rcon) k[r] = ExpandStep(k[r - 1], _mm_aeskeygenassist_si128(k[r - 1], rcon));
  OVX_AES_STEP(1, 0x01) OVX_AES_STEP(2, 0x02) OVX_AES_STEP(3, 0x04) OVX_AES_STEP(4, 0x08) OVX_AES_STEP(5, 0x10)
  OVX_AES_STEP(6, 0x20) OVX_AES_STEP(7, 0x40) OVX_AES_STEP(8, 0x80) OVX_AES_STEP(9, 0x1B) OVX_AES_STEP(10, 0x36)
#undef OVX_AES_STEP
}

// Invert turns an encryption schedule into the equivalent inverse cipher's.
OVX_AES_INLINE void Invert(RoundKeys* rk) {
  __m128i* k = rk->k;
  for (int r = 0; r < kRounds / 2; ++r) {
    const __m128i t = k[r];
    k[r] = k[kRounds - r];
    k[kRounds - r] = t;
  }
  for (int r = 1; r < kRounds; ++r) k[r] = _mm_aesimc_si128(k[r]);
}

OVX_AES_TARGET void Seal(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                         size_t nblocks, const unsigned char* last, unsigned char* out) {
  RoundKeys rk;
  Expand(key, &rk);
  const __m128i k0 = rk.k[0], k1 = rk.k[1], k2 = rk.k[2], k3 = rk.k[3], k4 = rk.k[4], k5 = rk.k[5];
  const __m128i k6 = rk.k[6], k7 = rk.k[7], k8 = rk.k[8], k9 = rk.k[9], k10 = rk.k[10];
  __m128i chain = Load(iv);
  for (size_t b = 0; b <= nblocks; ++b) {
    __m128i x = _mm_xor_si128(chain, Load(b < nblocks ? in + 16 * b : last));
    x = _mm_xor_si128(x, k0);
    x = _mm_aesenc_si128(x, k1);
    x = _mm_aesenc_si128(x, k2);
    x = _mm_aesenc_si128(x, k3);
    x = _mm_aesenc_si128(x, k4);
    x = _mm_aesenc_si128(x, k5);
    x = _mm_aesenc_si128(x, k6);
    x = _mm_aesenc_si128(x, k7);
    x = _mm_aesenc_si128(x, k8);
    x = _mm_aesenc_si128(x, k9);
    chain = _mm_aesenclast_si128(x, k10);
    Store(out + 16 * b, chain);
  }
}

// OpenBlocks keeps eight blocks in flight: CBC decryption has no chain
// between the cipher calls, and eight cover the instruction's latency.
// |prev| is the ciphertext block before |in|.
OVX_AES_INLINE void OpenBlocks(const RoundKeys& rk, __m128i prev, const unsigned char* in, size_t nblocks,
                               unsigned char* out) {
  const __m128i* k = rk.k;
  size_t b = 0;
  for (; b + 8 <= nblocks; b += 8) {
    const unsigned char* c = in + 16 * b;
    __m128i x0 = _mm_xor_si128(Load(c), k[0]), x1 = _mm_xor_si128(Load(c + 16), k[0]);
    __m128i x2 = _mm_xor_si128(Load(c + 32), k[0]), x3 = _mm_xor_si128(Load(c + 48), k[0]);
    __m128i x4 = _mm_xor_si128(Load(c + 64), k[0]), x5 = _mm_xor_si128(Load(c + 80), k[0]);
    __m128i x6 = _mm_xor_si128(Load(c + 96), k[0]), x7 = _mm_xor_si128(Load(c + 112), k[0]);
#define OVX_AES_DEC8(op, key)     \
  {                               \
    const auto rkey = (key);      \
    x0 = op(x0, rkey);            \
    x1 = op(x1, rkey);            \
    x2 = op(x2, rkey);            \
    x3 = op(x3, rkey);            \
    x4 = op(x4, rkey);            \
    x5 = op(x5, rkey);            \
    x6 = op(x6, rkey);            \
    x7 = op(x7, rkey);            \
  }
#define OVX_AES_DEC_ROUNDS(round, last, k) \
  OVX_AES_DEC8(round, k[1])                \
  OVX_AES_DEC8(round, k[2])                \
  OVX_AES_DEC8(round, k[3])                \
  OVX_AES_DEC8(round, k[4])                \
  OVX_AES_DEC8(round, k[5])                \
  OVX_AES_DEC8(round, k[6])                \
  OVX_AES_DEC8(round, k[7])                \
  OVX_AES_DEC8(round, k[8])                \
  OVX_AES_DEC8(round, k[9])                \
  OVX_AES_DEC8(last, k[10])
    OVX_AES_DEC_ROUNDS(_mm_aesdec_si128, _mm_aesdeclast_si128, k)
    unsigned char* o = out + 16 * b;
    Store(o, _mm_xor_si128(x0, prev));
    Store(o + 16, _mm_xor_si128(x1, Load(c)));
    Store(o + 32, _mm_xor_si128(x2, Load(c + 16)));
    Store(o + 48, _mm_xor_si128(x3, Load(c + 32)));
    Store(o + 64, _mm_xor_si128(x4, Load(c + 48)));
    Store(o + 80, _mm_xor_si128(x5, Load(c + 64)));
    Store(o + 96, _mm_xor_si128(x6, Load(c + 80)));
    Store(o + 112, _mm_xor_si128(x7, Load(c + 96)));
    prev = Load(c + 112);
  }
  for (; b < nblocks; ++b) {
    const __m128i c = Load(in + 16 * b);
    __m128i x = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < kRounds; ++r) x = _mm_aesdec_si128(x, k[r]);
    Store(out + 16 * b, _mm_xor_si128(_mm_aesdeclast_si128(x, k[kRounds]), prev));
    prev = c;
  }
}

OVX_AES_TARGET void Open(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                         size_t nblocks, unsigned char* out) {
  RoundKeys rk;
  Expand(key, &rk);
  Invert(&rk);
  OpenBlocks(rk, Load(iv), in, nblocks, out);
}

// ---- VAES: two blocks per instruction ---------------------------------------

#define OVX_VAES_TARGET __attribute__((target("vaes,avx2,aes,sse4.1,ssse3")))

OVX_VAES_TARGET inline __m256i Load2(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
OVX_VAES_TARGET inline void Store2(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// WideRoundKeys holds each round key twice, one for each lane of a 256-bit
// register; wiped when dropped.
struct WideRoundKeys {
  __m256i k[kRounds + 1];
  OVX_VAES_TARGET explicit WideRoundKeys(const RoundKeys& rk) {
    for (int r = 0; r <= kRounds; ++r) k[r] = _mm256_broadcastsi128_si256(rk.k[r]);
  }
  OVX_VAES_TARGET ~WideRoundKeys() {
    for (__m256i& v : k) v = _mm256_setzero_si256();
    __asm__ __volatile__("" : : "r"(k) : "memory");
  }
};

// OpenWide decrypts sixteen blocks per pass in eight 256-bit registers, each
// round instruction working on two blocks; the rest goes as in Open.
OVX_VAES_TARGET void OpenWide(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                              size_t nblocks, unsigned char* out) {
  RoundKeys rk;
  Expand(key, &rk);
  Invert(&rk);
  __m128i prev = Load(iv);
  size_t b = 0;
  if (nblocks >= 16) {
    const WideRoundKeys wide(rk);
    const __m256i* k = wide.k;
    for (; b + 16 <= nblocks; b += 16) {
      const unsigned char* c = in + 16 * b;
      __m256i x0 = _mm256_xor_si256(Load2(c), k[0]), x1 = _mm256_xor_si256(Load2(c + 32), k[0]);
      __m256i x2 = _mm256_xor_si256(Load2(c + 64), k[0]), x3 = _mm256_xor_si256(Load2(c + 96), k[0]);
      __m256i x4 = _mm256_xor_si256(Load2(c + 128), k[0]), x5 = _mm256_xor_si256(Load2(c + 160), k[0]);
      __m256i x6 = _mm256_xor_si256(Load2(c + 192), k[0]), x7 = _mm256_xor_si256(Load2(c + 224), k[0]);
      OVX_AES_DEC_ROUNDS(_mm256_aesdec_epi128, _mm256_aesdeclast_epi128, k)
      // Each pair chains to the pair of blocks one block earlier.
      unsigned char* o = out + 16 * b;
      Store2(o, _mm256_xor_si256(x0, _mm256_set_m128i(Load(c), prev)));
      Store2(o + 32, _mm256_xor_si256(x1, Load2(c + 16)));
      Store2(o + 64, _mm256_xor_si256(x2, Load2(c + 48)));
      Store2(o + 96, _mm256_xor_si256(x3, Load2(c + 80)));
      Store2(o + 128, _mm256_xor_si256(x4, Load2(c + 112)));
      Store2(o + 160, _mm256_xor_si256(x5, Load2(c + 144)));
      Store2(o + 192, _mm256_xor_si256(x6, Load2(c + 176)));
      Store2(o + 224, _mm256_xor_si256(x7, Load2(c + 208)));
      prev = Load(c + 240);
    }
  }
  OpenBlocks(rk, prev, in + 16 * b, nblocks - b, out + 16 * b);
}

#undef OVX_AES_DEC_ROUNDS
#undef OVX_AES_DEC8

}  // namespace

const AesKernels kAesHardware = {
    .encrypt = EncryptBlock,
    .decrypt = DecryptBlock,
    .mode_encrypt = {EncryptEcb, EncryptCbc, CryptOfb},
    .mode_decrypt = {DecryptEcb, DecryptCbc, CryptOfb},
    .cbc_seal = Seal,
    .cbc_open = Open,
};

const AesKernels kAesHardwareWide = {
    .encrypt = EncryptBlock,
    .decrypt = DecryptBlock,
    .mode_encrypt = {EncryptEcb, EncryptCbc, CryptOfb},
    .mode_decrypt = {DecryptEcb, DecryptCbc, CryptOfb},
    .cbc_seal = Seal,
    .cbc_open = OpenWide,
};

}  // namespace ovx
