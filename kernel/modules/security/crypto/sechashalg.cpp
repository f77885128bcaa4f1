// SHA-1 (FIPS 180-4): the context API, a portable block function and one
// built on the SHA extensions, chosen once for this CPU (utils_cpu.cpp).
#include "sechashalg.h"

#include <immintrin.h>
#include <string.h>

#include <utility>

#include "crypto_internal.h"

namespace ovx {
namespace {

constexpr uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The rounds are written out with rotating variable roles, so no step moves
// the five working words around.
#define OVX_SHA1_BLK(t) (w[(t)&15] = Rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define OVX_SHA1_R0(a, b, c, d, e, t) e += w[t] + 0x5A827999u + ((b & (c ^ d)) ^ d) + Rol(a, 5); b = Rol(b, 30);
#define OVX_SHA1_R1(a, b, c, d, e, t) e += OVX_SHA1_BLK(t) + 0x5A827999u + ((b & (c ^ d)) ^ d) + Rol(a, 5); b = Rol(b, 30);
#define OVX_SHA1_R2(a, b, c, d, e, t) e += OVX_SHA1_BLK(t) + 0x6ED9EBA1u + (b ^ c ^ d) + Rol(a, 5); b = Rol(b, 30);
// Maj as a sum of two disjoint terms lets the additions start earlier.
#define OVX_SHA1_R3(a, b, c, d, e, t) \
  e += OVX_SHA1_BLK(t) + 0x8F1BBCDCu + (c & d) + (b & (c ^ d)) + Rol(a, 5); b = Rol(b, 30);
#define OVX_SHA1_R4(a, b, c, d, e, t) e += OVX_SHA1_BLK(t) + 0xCA62C1D6u + (b ^ c ^ d) + Rol(a, 5); b = Rol(b, 30);
#define OVX_SHA1_R5(R, t) \
  R(a, b, c, d, e, t) R(e, a, b, c, d, t + 1) R(d, e, a, b, c, t + 2) R(c, d, e, a, b, t + 3) R(b, c, d, e, a, t + 4)

}  // namespace

void Sha1BlocksPortable(uint32_t h[5], const unsigned char* p, size_t nblocks) {
  for (; nblocks > 0; --nblocks, p += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(p + 4 * t);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    OVX_SHA1_R5(OVX_SHA1_R0, 0) OVX_SHA1_R5(OVX_SHA1_R0, 5) OVX_SHA1_R5(OVX_SHA1_R0, 10)
    OVX_SHA1_R0(a, b, c, d, e, 15) OVX_SHA1_R1(e, a, b, c, d, 16) OVX_SHA1_R1(d, e, a, b, c, 17)
    OVX_SHA1_R1(c, d, e, a, b, 18) OVX_SHA1_R1(b, c, d, e, a, 19)
    OVX_SHA1_R5(OVX_SHA1_R2, 20) OVX_SHA1_R5(OVX_SHA1_R2, 25) OVX_SHA1_R5(OVX_SHA1_R2, 30) OVX_SHA1_R5(OVX_SHA1_R2, 35)
    OVX_SHA1_R5(OVX_SHA1_R3, 40) OVX_SHA1_R5(OVX_SHA1_R3, 45) OVX_SHA1_R5(OVX_SHA1_R3, 50) OVX_SHA1_R5(OVX_SHA1_R3, 55)
    OVX_SHA1_R5(OVX_SHA1_R4, 60) OVX_SHA1_R5(OVX_SHA1_R4, 65) OVX_SHA1_R5(OVX_SHA1_R4, 70) OVX_SHA1_R5(OVX_SHA1_R4, 75)
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

#undef OVX_SHA1_BLK
#undef OVX_SHA1_R0
#undef OVX_SHA1_R1
#undef OVX_SHA1_R2
#undef OVX_SHA1_R3
#undef OVX_SHA1_R4
#undef OVX_SHA1_R5

namespace {

#define OVX_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// ShaNiGroup runs steps 4G to 4G+3. The four message registers rotate: group
// G consumes m[G % 4] and advances the schedule of the others; |e_in| is the
// E value for these steps and |e_next| receives A for the next group.
template <int G>
OVX_SHA_TARGET inline __attribute__((always_inline)) void ShaNiGroup(__m128i& abcd, __m128i& e_in, __m128i& e_next,
                                                                      __m128i* m) {
  __m128i& cur = m[G % 4];
  if constexpr (G == 0) {
    e_in = _mm_add_epi32(e_in, cur);
  } else {
    e_in = _mm_sha1nexte_epu32(e_in, cur);
  }
  e_next = abcd;
  if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], cur);
  abcd = _mm_sha1rnds4_epu32(abcd, e_in, G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], cur);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], cur);
}

template <int... G>
OVX_SHA_TARGET inline __attribute__((always_inline)) void ShaNiRounds(__m128i& abcd, __m128i& e0, __m128i& e1,
                                                                       __m128i* m, std::integer_sequence<int, G...>) {
  // Even groups take E from e0 and save A into e1; odd groups the reverse.
  ((G % 2 == 0 ? ShaNiGroup<G>(abcd, e0, e1, m) : ShaNiGroup<G>(abcd, e1, e0, m)), ...);
}

}  // namespace

OVX_SHA_TARGET void Sha1BlocksHardware(uint32_t h[5], const unsigned char* p, size_t nblocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; nblocks > 0; --nblocks, p += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i m[4];
    for (int k = 0; k < 4; ++k) {
      m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), byte_swap);
    }
    __m128i e1;
    ShaNiRounds(abcd, e0, e1, m, std::make_integer_sequence<int, 20>());
    e0 = _mm_sha1nexte_epu32(e0, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

namespace {

bool HostIsLittleEndian() {
  const uint32_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

}  // namespace ovx

extern "C" {

int sec_sha1Reset(sha1Context* context) {
  if (context == nullptr) return -1;
  memset(context, 0, sizeof *context);
  memcpy(context->H, ovx::kInit, sizeof context->H);
  context->littleEndian = ovx::HostIsLittleEndian() ? 1 : 0;
  return 0;
}

int sec_sha1Input(sha1Context* context, const unsigned char* data, unsigned int datalen) {
  if (context == nullptr || (data == nullptr && datalen > 0) || context->final) return -1;
  // The length field would wrap and give a wrong digest: refuse instead.
  if (datalen > UINT32_MAX - context->cnt) return -1;
  if (datalen == 0) return 0;
  context->cnt += datalen;
  if (context->datalen > 0) {
    unsigned int take = 64 - context->datalen;
    if (take > datalen) take = datalen;
    memcpy(context->data + context->datalen, data, take);
    context->datalen += take;
    data += take;
    datalen -= take;
    // A full block waits in data until more input or the result arrives.
    if (datalen == 0) return 0;
    ovx::Sha1Blocks(context->H, context->data, 1);
    context->i += 64;
    context->datalen = 0;
  }
  // Whole blocks go straight from the caller's buffer, keeping 1 to 64 bytes back.
  size_t direct = (datalen - 1) / 64;
  if (direct > 0) {
    ovx::Sha1Blocks(context->H, data, direct);
    context->i += static_cast<uint32_t>(direct * 64);
    data += direct * 64;
    datalen -= static_cast<unsigned int>(direct * 64);
  }
  memcpy(context->data, data, datalen);
  context->datalen = datalen;
  return 0;
}

int sec_sha1Result(sha1Context* context, unsigned char* digest) {
  if (context == nullptr || digest == nullptr) return -1;
  if (!context->final) {
    context->final = 1;
    if (context->datalen == 64) {
      ovx::Sha1Blocks(context->H, context->data, 1);
      context->datalen = 0;
    }
    unsigned char* block = context->data;
    block[context->datalen] = 0x80;
    memset(block + context->datalen + 1, 0, 63 - context->datalen);
    if (context->datalen > 55) {
      ovx::Sha1Blocks(context->H, block, 1);
      memset(block, 0, 64);
    }
    ovx::StoreBe32(block + 56, context->cnt >> 29);
    ovx::StoreBe32(block + 60, context->cnt << 3);
    ovx::Sha1Blocks(context->H, block, 1);
    memset(block, 0, 64);
    context->i = context->cnt;
    context->datalen = 0;
    static const char kHex[] = "0123456789abcdef";
    for (int k = 0; k < 5; ++k) ovx::StoreBe32(context->buffer + 4 * k, context->H[k]);
    for (int k = 0; k < 20; ++k) {
      context->asciiDigest[2 * k] = kHex[context->buffer[k] >> 4];
      context->asciiDigest[2 * k + 1] = kHex[context->buffer[k] & 15];
    }
    context->asciiDigest[40] = '\0';
  }
  memcpy(digest, context->buffer, 20);
  return 0;
}

}  // extern "C"
