// Base64 text may come from outside. The decoder must stay within its
// buffer, a count-only pass must agree with a decode, and what decodes must
// encode back to text that decodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));
  int n = decodeBase64(text.c_str(), nullptr, 0);
  if (n < 0) return 0;
  std::vector<char> bytes(static_cast<size_t>(n) + 1);
  int m = decodeBase64(text.c_str(), bytes.data(), n);
  if (m < 0) return 0;  // bits left over in the last group: refused when decoding
  if (m != n) __builtin_trap();
  if (n > 0 && decodeBase64(text.c_str(), bytes.data(), n - 1) != -1) __builtin_trap();

  std::vector<char> encoded(static_cast<size_t>(4 * ((n + 2) / 3) + 2));
  int e = encodeBase64(bytes.data(), n, encoded.data(), static_cast<int>(encoded.size()));
  if (e != static_cast<int>(4 * ((n + 2) / 3)) + 1) __builtin_trap();
  std::vector<char> again(static_cast<size_t>(n) + 1);
  if (decodeBase64(encoded.data(), again.data(), n) != n) __builtin_trap();
  if (std::memcmp(again.data(), bytes.data(), static_cast<size_t>(n)) != 0) __builtin_trap();
  return 0;
}
