// lib.base64.cpp: the base library's Base64 codec for text buffers.
#include <cstdint>

#include "lib.base64.h"
#include "lib.err.h"
#include "lib.misc.h"
#include "ovx_ascii.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// SextetOf gives the six bits of an alphabet character, -1 for any other.
int SextetOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decode runs the decoder over |src|. |forDest| applies the rules of a decode
// into a buffer of |szdest| bytes; it writes only when |dest| is given. The
// byte being assembled is kept aside until complete, so a buffer of exactly
// the decoded size is enough.
int Decode(const unsigned char* src, char* dest, int szdest, bool forDest) {
  int pos = 0;
  int out = 0;
  unsigned int acc = 0;  // bits of the byte being assembled
  const unsigned char* p = src;
  for (; *p != '\0'; ++p) {
    if (ovx::IsCSpace(*p)) continue;
    if (*p == '=') break;
    int s = SextetOf(*p);
    if (s < 0) return -1;
    auto v = static_cast<unsigned int>(s);
    unsigned int byte = 0;
    switch (pos) {
      case 0: acc = v << 2; break;
      case 1: byte = acc | (v >> 4); acc = (v & 0xF) << 4; break;
      case 2: byte = acc | (v >> 2); acc = (v & 0x3) << 6; break;
      default: byte = acc | v; acc = 0; break;
    }
    bool complete = pos != 0;
    pos = (pos + 1) % 4;
    if (!complete) continue;
    if (forDest && out >= szdest) return -1;
    if (dest != nullptr) dest[out] = static_cast<char>(byte);
    ++out;
  }
  if (*p == '\0') return pos == 0 ? out : -1;

  // Padding: one '=' after three characters of a group, two after two.
  if (pos < 2) return -1;
  ++p;
  if (pos == 2) {
    while (ovx::IsCSpace(*p)) ++p;
    if (*p != '=') return -1;
    ++p;
  }
  while (ovx::IsCSpace(*p)) ++p;
  if (*p != '\0') return -1;
  if (forDest && acc != 0) return -1;
  return out;
}

}  // namespace

extern "C" {

int encodeBase64(const char* src, int srcsz, char* dest, int szdest) {
  if ((src == nullptr && srcsz > 0) || srcsz < 0 || dest == nullptr || szdest < 1) return -1;
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  int out = 0;
  for (int i = 0; i < srcsz; i += 3) {
    // Six bytes, not five, must remain before each group.
    if (out + 6 > szdest) {
      dest[out] = '\0';
      return -1;
    }
    uint32_t n = static_cast<uint32_t>(in[i]) << 16;
    int left = srcsz - i;
    if (left > 1) n |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) n |= in[i + 2];
    dest[out++] = kAlphabet[(n >> 18) & 63];
    dest[out++] = kAlphabet[(n >> 12) & 63];
    dest[out++] = left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    dest[out++] = left > 2 ? kAlphabet[n & 63] : '=';
  }
  dest[out] = '\0';
  return out + 1;
}

int decodeBase64(const char* src, char* dest, int szdest) {
  if (src == nullptr || (dest != nullptr && szdest < 0)) return -1;
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  if (dest == nullptr) return Decode(in, nullptr, 0, false);
  // Check the whole text first, so that a failed decode leaves |dest| alone.
  int n = Decode(in, nullptr, szdest, true);
  return n < 0 ? n : Decode(in, dest, szdest, true);
}

}  // extern "C"
