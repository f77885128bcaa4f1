// fuzz_util.h: what the fuzz targets share.
#ifndef OVX_FUZZ_UTIL_H
#define OVX_FUZZ_UTIL_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// WriteAllOrAbort writes |text| to fd; the process stops when it cannot.
inline void WriteAllOrAbort(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
}

#endif
