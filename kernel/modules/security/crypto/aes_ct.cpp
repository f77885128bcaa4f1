// The portable AES-128: bitsliced, so no memory address or branch depends on
// a key or data byte and a CPU without AES-NI leaks nothing through its
// caches. Eight 64-bit words hold bit i of every state byte of up to four
// blocks: block L in bits 16L to 16L+15, state byte p (memory order, four
// bytes to a column) at bit p of its lane. SubBytes is a Boyar-Peralta
// circuit of 113 gates on the eight words.
#include <string.h>

#include "crypto_internal.h"
#include "ovx_secret.h"

namespace ovx {
namespace {

constexpr int kRounds = 10;

using State = uint64_t[8];

// Sbox applies the S-box to every byte the eight words hold.
inline void Sbox(uint64_t* q) {
  const uint64_t x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];
  // Top linear layer.
  const uint64_t y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5, t0 = x1 ^ x2, y1 = t0 ^ x7;
  const uint64_t y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
  const uint64_t y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0, y11 = y20 ^ y9, y7 = x7 ^ y11;
  const uint64_t y17 = y10 ^ y11, y19 = y10 ^ y8, y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;
  // The inversion in GF(2^4) squared.
  const uint64_t t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2, t7 = y13 & y16;
  const uint64_t t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
  const uint64_t t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14, t18 = t6 ^ t16;
  const uint64_t t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21;
  const uint64_t t24 = t20 ^ y18, t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
  const uint64_t t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24;
  const uint64_t t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34, t38 = t27 ^ t36;
  const uint64_t t39 = t29 & t38, t40 = t25 ^ t39, t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40;
  const uint64_t t44 = t33 ^ t37, t45 = t42 ^ t41;
  const uint64_t z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1, z5 = t29 & y7;
  const uint64_t z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3;
  const uint64_t z11 = t33 & y4, z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
  const uint64_t z16 = t45 & y14, z17 = t41 & y8;
  // Bottom linear layer, with the affine constant 0x63 folded in.
  const uint64_t t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
  const uint64_t t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48;
  const uint64_t t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
  const uint64_t t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62, t66 = z1 ^ t63;
  const uint64_t s0 = t59 ^ t63, s6 = t56 ^ ~t62, s7 = t48 ^ ~t60, t67 = t64 ^ t65, s3 = t53 ^ t66;
  const uint64_t s4 = t51 ^ t66, s5 = t47 ^ t65, s1 = t64 ^ ~s3, s2 = t55 ^ ~t67;
  q[7] = s0;
  q[6] = s1;
  q[5] = s2;
  q[4] = s3;
  q[3] = s4;
  q[2] = s5;
  q[1] = s6;
  q[0] = s7;
}

// InverseAffine computes B(x XOR 0x63), B being the inverse of the S-box's
// linear map: bit i of the result is bits i+2, i+5 and i+7 of the input.
inline void InverseAffine(uint64_t* q) {
  const uint64_t q0 = ~q[0], q1 = ~q[1], q2 = q[2], q3 = q[3], q4 = q[4], q5 = ~q[5], q6 = ~q[6], q7 = q[7];
  q[7] = q1 ^ q4 ^ q6;
  q[6] = q0 ^ q3 ^ q5;
  q[5] = q7 ^ q2 ^ q4;
  q[4] = q6 ^ q1 ^ q3;
  q[3] = q5 ^ q0 ^ q2;
  q[2] = q4 ^ q7 ^ q1;
  q[1] = q3 ^ q6 ^ q0;
  q[0] = q2 ^ q5 ^ q7;
}

// InvSbox: inversion is its own inverse, so S^-1(x) = B(S(B(x ^ 63)) ^ 63).
inline void InvSbox(uint64_t* q) {
  InverseAffine(q);
  Sbox(q);
  InverseAffine(q);
}

constexpr uint64_t Lanes(uint64_t m) { return m * 0x0001000100010001ull; }

// ShiftRows moves row r (bit r of each nibble) r columns (nibbles) towards
// column 0, within each block's lane.
inline uint64_t ShiftRows(uint64_t x) {
  return (x & Lanes(0x1111)) | ((x >> 4) & Lanes(0x0222)) | ((x << 12) & Lanes(0x2000)) |
         ((x >> 8) & Lanes(0x0044)) | ((x << 8) & Lanes(0x4400)) | ((x >> 12) & Lanes(0x0008)) |
         ((x << 4) & Lanes(0x8880));
}

inline uint64_t InvShiftRows(uint64_t x) {
  return (x & Lanes(0x1111)) | ((x << 4) & Lanes(0x2220)) | ((x >> 12) & Lanes(0x0002)) |
         ((x >> 8) & Lanes(0x0044)) | ((x << 8) & Lanes(0x4400)) | ((x >> 4) & Lanes(0x0888)) |
         ((x << 12) & Lanes(0x8000));
}

// RowUp1 and RowUp2 give each byte the one 1 or 2 rows below it in its column.
inline uint64_t RowUp1(uint64_t x) { return ((x >> 1) & Lanes(0x7777)) | ((x << 3) & Lanes(0x8888)); }
inline uint64_t RowUp2(uint64_t x) { return ((x >> 2) & Lanes(0x3333)) | ((x << 2) & Lanes(0xCCCC)); }

// MixColumns: out = 2(a ^ a1) ^ a1 ^ a2 ^ a3, where ak is the byte k rows
// below; a2 ^ a3 is RowUp2 of (a ^ a1).
inline void MixColumns(uint64_t* q) {
  uint64_t a1[8], b[8];
  for (int i = 0; i < 8; ++i) {
    a1[i] = RowUp1(q[i]);
    b[i] = q[i] ^ a1[i];
  }
  // Doubling in GF(2^8): bit 7 feeds back into bits 0, 1, 3 and 4 (0x1B).
  const uint64_t top = b[7];
  const uint64_t twice[8] = {top, b[0] ^ top, b[1], b[2] ^ top, b[3] ^ top, b[4], b[5], b[6]};
  for (int i = 0; i < 8; ++i) q[i] = twice[i] ^ a1[i] ^ RowUp2(b[i]);
}

// InvMixColumns = MixColumns after a ^= 4(a ^ a2).
inline void InvMixColumns(uint64_t* q) {
  uint64_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = q[i] ^ RowUp2(q[i]);
  // Multiplying by 4 is two doublings.
  const uint64_t t6 = t[6], t7 = t[7];
  const uint64_t four[8] = {t6,      t7 ^ t6,      t[0] ^ t7, t[1] ^ t6, t[2] ^ t7 ^ t6,
                            t[3] ^ t7, t[4],         t[5]};
  for (int i = 0; i < 8; ++i) q[i] ^= four[i];
  MixColumns(q);
}

// Transpose8 swaps bit 8r+c with bit 8c+r: eight bytes become eight bit rows.
inline uint64_t Transpose8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

inline uint64_t LoadLe64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;  // x86-64 is little-endian
}

inline void StoreLe64(unsigned char* p, uint64_t v) { memcpy(p, &v, 8); }

// PackWords adds a block given as two little-endian 64-bit words (bytes 0
// to 7 and 8 to 15) as block |lane| (the state words start at zero).
inline void PackWords(uint64_t* q, uint64_t lo, uint64_t hi, int lane) {
  lo = Transpose8(lo);
  hi = Transpose8(hi);
  for (int i = 0; i < 8; ++i) {
    q[i] |= (((lo >> (8 * i)) & 0xFF) | (((hi >> (8 * i)) & 0xFF) << 8)) << (16 * lane);
  }
}

inline void Pack(uint64_t* q, const unsigned char* in, int lane) {
  PackWords(q, LoadLe64(in), LoadLe64(in + 8), lane);
}

inline void Unpack(const uint64_t* q, int lane, unsigned char* out) {
  uint64_t lo = 0, hi = 0;
  for (int i = 0; i < 8; ++i) {
    lo |= ((q[i] >> (16 * lane)) & 0xFF) << (8 * i);
    hi |= ((q[i] >> (16 * lane + 8)) & 0xFF) << (8 * i);
  }
  StoreLe64(out, Transpose8(lo));
  StoreLe64(out + 8, Transpose8(hi));
}

// RoundKeys holds a schedule in bitsliced form, each round key in all four
// lanes; it is wiped when dropped.
struct RoundKeys {
  uint64_t k[kRounds + 1][8];
  ~RoundKeys() { Wipe(k, sizeof k); }
};

// SliceSchedule converts the words of a schedule (most significant byte
// first) to bitsliced round keys.
void SliceSchedule(const uint32_t* rk, RoundKeys* out) {
  for (int r = 0; r <= kRounds; ++r) {
    const uint32_t* w = rk + 4 * r;
    // The words' bytes in memory order, without a copy on the stack.
    const uint64_t lo = __builtin_bswap32(w[0]) | uint64_t{__builtin_bswap32(w[1])} << 32;
    const uint64_t hi = __builtin_bswap32(w[2]) | uint64_t{__builtin_bswap32(w[3])} << 32;
    uint64_t q[8] = {};
    PackWords(q, lo, hi, 0);
    for (int i = 0; i < 8; ++i) out->k[r][i] = Lanes(q[i]);
  }
}

inline void AddRoundKey(uint64_t* q, const uint64_t* k) {
  for (int i = 0; i < 8; ++i) q[i] ^= k[i];
}

// Crypt runs the cipher, or with kDecrypt the equivalent inverse cipher
// under the decryption schedule (InvMixColumns already applied to the inner
// round keys).
template <bool kDecrypt>
void Crypt(const RoundKeys& rk, uint64_t* q) {
  AddRoundKey(q, rk.k[0]);
  for (int r = 1; r <= kRounds; ++r) {
    if constexpr (kDecrypt) {
      InvSbox(q);
      for (int i = 0; i < 8; ++i) q[i] = InvShiftRows(q[i]);
      if (r < kRounds) InvMixColumns(q);
    } else {
      Sbox(q);
      for (int i = 0; i < 8; ++i) q[i] = ShiftRows(q[i]);
      if (r < kRounds) MixColumns(q);
    }
    AddRoundKey(q, rk.k[r]);
  }
}

// OneBlock runs one block through the cipher (or its inverse) under |rk|.
template <bool kDecrypt>
void OneBlock(const uint32_t* rk, const unsigned char* in, unsigned char* out) {
  RoundKeys keys;
  SliceSchedule(rk, &keys);
  uint64_t q[8] = {};
  WipeOnExit wipe_q(q, sizeof q);
  Pack(q, in, 0);
  Crypt<kDecrypt>(keys, q);
  Unpack(q, 0, out);
}

// SubWord applies the S-box to the four bytes of a word.
uint32_t SubWord(uint32_t w) {
  const uint64_t t = Transpose8(w);
  uint64_t q[8];
  WipeOnExit wipe_q(q, sizeof q);
  for (int i = 0; i < 8; ++i) q[i] = (t >> (8 * i)) & 0xF;
  Sbox(q);
  uint64_t back = 0;
  for (int i = 0; i < 8; ++i) back |= (q[i] & 0xF) << (8 * i);
  return static_cast<uint32_t>(Transpose8(back));
}

// Twice doubles the four bytes of a word in GF(2^8), without a branch.
inline uint32_t Twice(uint32_t w) { return ((w & 0x7F7F7F7Fu) << 1) ^ (((w >> 7) & 0x01010101u) * 0x1Bu); }

inline uint32_t Rotl(uint32_t w, int n) { return (w << n) | (w >> (32 - n)); }

// InvMixColumn applies InvMixColumns to one column held most significant
// byte first: a ^= 4(a ^ a2), then MixColumns.
uint32_t InvMixColumn(uint32_t w) {
  w ^= Twice(Twice(w ^ Rotl(w, 16)));
  const uint32_t a1 = Rotl(w, 8);
  return Twice(w ^ a1) ^ a1 ^ Rotl(w, 16) ^ Rotl(w, 24);
}

// SliceKey expands |key| into the bitsliced schedule of one direction.
void SliceKey(const unsigned char* key, bool decrypt, RoundKeys* keys) {
  uint32_t erk[4 * (kRounds + 1)], drk[4 * (kRounds + 1)];
  WipeOnExit wipe_erk(erk, sizeof erk);
  WipeOnExit wipe_drk(drk, sizeof drk);
  AesExpandKey(key, erk, drk);
  SliceSchedule(decrypt ? drk : erk, keys);
}

void SealPortable(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t nblocks,
                  const unsigned char* last, unsigned char* out) {
  RoundKeys keys;
  SliceKey(key, false, &keys);
  Secret<16> x;
  const unsigned char* chain = iv;
  for (size_t b = 0; b <= nblocks; ++b) {
    Xor16(x.data(), chain, b < nblocks ? in + 16 * b : last);
    uint64_t q[8] = {};
    Pack(q, x.data(), 0);
    Crypt<false>(keys, q);
    Unpack(q, 0, out + 16 * b);
    chain = out + 16 * b;
  }
}

// OpenPortable decrypts four blocks per pass: CBC decryption has no chain
// between the cipher calls.
void OpenPortable(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t nblocks,
                  unsigned char* out) {
  RoundKeys keys;
  SliceKey(key, true, &keys);
  // The state holds plaintext after each pass: the next pass clears it, the
  // way out wipes it.
  uint64_t q[8];
  WipeOnExit wipe_q(q, sizeof q);
  for (size_t b = 0; b < nblocks; b += 4) {
    const int n = nblocks - b < 4 ? static_cast<int>(nblocks - b) : 4;
    for (uint64_t& w : q) w = 0;
    for (int j = 0; j < n; ++j) Pack(q, in + 16 * (b + j), j);
    Crypt<true>(keys, q);
    for (int j = 0; j < n; ++j) {
      unsigned char* o = out + 16 * (b + j);
      Unpack(q, j, o);
      Xor16(o, o, b + j == 0 ? iv : in + 16 * (b + j - 1));
    }
  }
}

void EncryptEcb(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  OneBlock<false>(ctx->aes_ctx.erk, in, out);
}

void DecryptEcb(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  OneBlock<true>(ctx->aes_ctx.drk, in, out);
}

// The block between the chaining and the cipher reveals the plaintext. It is
// written whole before it is read, so it is wiped but not cleared first.
void EncryptCbc(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  unsigned char x[16];
  WipeOnExit wipe_x(x, sizeof x);
  Xor16(x, ctx->buf, in);
  OneBlock<false>(ctx->aes_ctx.erk, x, out);
  memcpy(ctx->buf, out, 16);
}

void DecryptCbc(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  unsigned char x[16];
  WipeOnExit wipe_x(x, sizeof x);
  OneBlock<true>(ctx->aes_ctx.drk, in, x);
  Xor16(out, x, ctx->buf);
  memcpy(ctx->buf, in, 16);
}

void CryptOfb(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out) {
  OneBlock<false>(ctx->aes_ctx.erk, ctx->buf, ctx->buf);
  Xor16(out, ctx->buf, in);
}

}  // namespace

void AesExpandKey(const unsigned char* key, uint32_t* erk, uint32_t* drk) {
  static constexpr uint32_t kRcon[kRounds] = {0x01000000u, 0x02000000u, 0x04000000u, 0x08000000u, 0x10000000u,
                                              0x20000000u, 0x40000000u, 0x80000000u, 0x1B000000u, 0x36000000u};
  for (int k = 0; k < 4; ++k) erk[k] = LoadBe32(key + 4 * k);
  for (int r = 0; r < kRounds; ++r) {
    const uint32_t* w = erk + 4 * r;
    uint32_t* next = erk + 4 * r + 4;
    next[0] = w[0] ^ SubWord(Rotl(w[3], 8)) ^ kRcon[r];
    next[1] = w[1] ^ next[0];
    next[2] = w[2] ^ next[1];
    next[3] = w[3] ^ next[2];
  }
  // The equivalent inverse cipher: round keys reversed, InvMixColumns on all
  // but the first and the last.
  for (int r = 0; r <= kRounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t w = erk[4 * (kRounds - r) + k];
      drk[4 * r + k] = r > 0 && r < kRounds ? InvMixColumn(w) : w;
    }
  }
}

const AesKernels kAesPortable = {
    .encrypt = OneBlock<false>,
    .decrypt = OneBlock<true>,
    .mode_encrypt = {EncryptEcb, EncryptCbc, CryptOfb},
    .mode_decrypt = {DecryptEcb, DecryptCbc, CryptOfb},
    .cbc_seal = SealPortable,
    .cbc_open = OpenPortable,
};

}  // namespace ovx
