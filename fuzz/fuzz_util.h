// fuzz_util.h: what the fuzz targets share.
#ifndef OVX_FUZZ_UTIL_H
#define OVX_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

// Check stops the run at once when a property of the target does not hold.
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// FuzzText is the input as text, up to its first zero byte.
inline std::string FuzzText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  return std::string(text.c_str());
}

#endif
