// standin.readers.cpp: weak stand-ins for functions and globals whose own
// units are being built on other branches. Each real definition, when it
// arrives, wins over the weak one here; then this file goes.
#include <cstdarg>
#include <cstdio>

#include "standin.readers.h"

// Stand-in: the bounded formatter of the string helpers.
__attribute__((weak)) int ssnprintf(char *buf, int size, const char *format, ...) {
  if (buf == nullptr || size <= 0) return -1;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, static_cast<size_t>(size), format, ap);
  va_end(ap);
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return 0;
}

// Stand-in: the log writer; until it exists, lines are dropped.
__attribute__((weak)) void qr_syslog(int, const char *, ...) {}

