// ovx_ascii.h: character classes and hexadecimal digits, the same whatever
// locale the program set (OVX_INTERNAL_HEADER: C++ only, not installed).
// Each white-space class has its own name, so a caller says which one it
// means.
#ifndef OVX_ASCII_H
#define OVX_ASCII_H

#include <cstddef>
#include <string_view>

namespace ovx {

// IsCSpace is isspace() of the C locale: blank, tab, newline, vertical tab,
// form feed and carriage return.
constexpr bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// IsBlank is a blank or a tab (isblank() of the C locale).
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// IsBlankOrLineEnd is a blank, a tab, a carriage return or a newline: what
// surrounds a value in a KEY=VALUE line written on any system.
constexpr bool IsBlankOrLineEnd(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// HexDigitValue is the value of a hexadecimal digit of either case, -1 for
// any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

// DecodeHex turns exactly 2 * |len| hexadecimal digits, the high half of each
// byte first, into |len| bytes at |out|. False, |out| untouched, for any other
// text.
inline bool DecodeHex(std::string_view text, unsigned char* out, size_t len) {
  if (text.size() != 2 * len) return false;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  for (size_t i = 0; i < len; ++i) {
    out[i] = static_cast<unsigned char>(HexDigitValue(text[2 * i]) * 16 + HexDigitValue(text[2 * i + 1]));
  }
  return true;
}

}  // namespace ovx

#endif
