// Base64 (RFC 4648 section 4) without line breaks, decoded group by group.
#include "base64.h"

#include <array>

namespace ovx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// kDecode covers "+" (43) to "z" (122); 255 marks characters outside the alphabet.
constexpr std::array<unsigned char, 80> kDecode = [] {
  std::array<unsigned char, 80> t{};
  for (auto& v : t) v = 255;
  for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kAlphabet[k]) - 43] = static_cast<unsigned char>(k);
  return t;
}();

// Sextet is the six bits of |c|; anything outside the alphabet gives zero,
// and the table is never read outside its 80 entries.
inline unsigned int Sextet(char c) {
  unsigned int i = static_cast<unsigned char>(c) - 43u;
  if (i >= kDecode.size()) return 0;
  unsigned int v = kDecode[i];
  return v == 255 ? 0 : v;
}

}  // namespace
}  // namespace ovx

extern "C" {

int encodeblock(const unsigned char* in, char* out, int len) {
  if (len < 1) len = 1;
  if (len > 3) len = 3;
  unsigned int b0 = in[0], b1 = len > 1 ? in[1] : 0, b2 = len > 2 ? in[2] : 0;
  out[0] = ovx::kAlphabet[b0 >> 2];
  out[1] = ovx::kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
  out[2] = len < 2 ? '=' : ovx::kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
  out[3] = len < 3 ? '=' : ovx::kAlphabet[b2 & 63];
  return 4;
}

int decodeblock(const char* in, unsigned char* out) {
  unsigned int s0 = ovx::Sextet(in[0]), s1 = ovx::Sextet(in[1]);
  out[0] = static_cast<unsigned char>((s0 << 2) | (s1 >> 4));
  if (in[2] == '=') return 1;
  unsigned int s2 = ovx::Sextet(in[2]);
  out[1] = static_cast<unsigned char>(((s1 & 15) << 4) | (s2 >> 2));
  if (in[3] == '=') return 2;
  out[2] = static_cast<unsigned char>(((s2 & 3) << 6) | ovx::Sextet(in[3]));
  return 3;
}

int s_b64_encode(char* outptr, const unsigned char* inptr, unsigned int inlen) {
  int written = 0;
  for (unsigned int pos = 0; pos < inlen; pos += 3) {
    unsigned int left = inlen - pos;
    written += encodeblock(inptr + pos, outptr + written, left >= 3 ? 3 : static_cast<int>(left));
  }
  return written;
}

int s_b64_decode(unsigned char* outptr, const char* inptr, unsigned int inlen) {
  int written = 0;
  for (unsigned int pos = 0; pos < inlen; pos += 4) {
    unsigned int left = inlen - pos;
    const char* group = inptr + pos;
    // A short last group counts as padded with "=".
    char padded[4] = {'=', '=', '=', '='};
    if (left < 4) {
      for (unsigned int k = 0; k < left; ++k) padded[k] = group[k];
      group = padded;
    }
    written += decodeblock(group, outptr + written);
  }
  return written;
}

}  // extern "C"
