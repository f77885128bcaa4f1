// Time strings of the handshake documents and the credential blob: writing
// a UTC time, and reading one back with its zone, by calendar arithmetic of
// our own (no time zone database, no process-wide state).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ovx_ascii.h"
#include "sec_ovx_internal.h"
#include "sec_ovx_token.h"

namespace ovx {
namespace {

// ScanInt reads what "%d" reads: blanks, an optional sign and digits. False
// when there are no digits or the value does not fit an int.
bool ScanInt(const char*& p, long long* value) {
  while (IsCSpace(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p)) return false;
  long long v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  v = negative ? -v : v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *value = v;
  return true;
}

long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// DaysFromCivil counts days from 1970-01-01 to the given proleptic Gregorian
// date (month 1 to 12).
long long DaysFromCivil(long long y, long long m, long long d) {
  y -= m <= 2;
  long long era = FloorDiv(y, 400);
  long long yoe = y - era * 400;
  long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace
}  // namespace ovx

extern "C" {

int gettimestr(char* timestr, time_t t) {
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return -1;
  char full[64];
  int n = std::snprintf(full, sizeof full, "%lld-%.2d-%.2dT%.2d:%.2d:%.2dZ", static_cast<long long>(tm.tm_year) + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Bounded to the caller's 25 characters, as far-off years could pass them.
  size_t len = std::min(static_cast<size_t>(n), ovx::kTimeStrSize - 1);
  std::memcpy(timestr, full, len);
  timestr[len] = '\0';
  return static_cast<int>(len);
}

int getnowstr(char* timestr, int offset) { return gettimestr(timestr, ovx::Now() + offset); }

time_t gettime(const char* timestr) {
  if (timestr == nullptr) return 0;
  const char* p = timestr;
  static const char kSeparators[] = "--T::";
  long long f[6];
  for (int i = 0; i < 6; ++i) {
    if (!ovx::ScanInt(p, &f[i])) return 0;
    if (i < 5 && *p++ != kSeparators[i]) return 0;
  }
  long long offset = 0;
  char zone = *p++;
  if (zone == '-' || zone == '+') {
    long long h = 0;
    long long m = 0;
    if (!ovx::ScanInt(p, &h) || *p++ != ':' || !ovx::ScanInt(p, &m)) return 0;
    offset = h * 3600 + m * 60;
    if (zone == '+') offset = -offset;
  } else if (zone != 'Z') {
    return 0;
  }
  // Out-of-range fields carry over as the calendar conversion does them
  // (30 February is 1 March); every field fits an int, so nothing overflows.
  long long months = f[0] * 12 + (f[1] - 1);
  long long year = ovx::FloorDiv(months, 12);
  long long month = months - year * 12 + 1;
  long long days = ovx::DaysFromCivil(year, month, 1) + (f[2] - 1);
  return static_cast<time_t>(days * 86400 + f[3] * 3600 + f[4] * 60 + f[5] + offset);
}

}  // extern "C"
