// Stand-in: the handshake's time strings are being built with the handshake;
// these weak copies let the credential code run until then.
#include <cstdio>
#include <ctime>

#include "sec_ovx_internal.h"

extern "C" {

__attribute__((weak)) int gettimestr(char* timestr, time_t t) {
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return -1;
  return std::snprintf(timestr, 25, "%d-%.2d-%.2dT%.2d:%.2d:%.2dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

__attribute__((weak)) time_t gettime(const char* timestr) {
  struct tm tm = {};
  char c = 0;
  int h = 0, m = 0;
  int n = std::sscanf(timestr, "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                      &tm.tm_min, &tm.tm_sec, &c, &h, &m);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  if (n == 7 && c == 'Z') return timegm(&tm);
  if (n == 9 && c == '-') return timegm(&tm) + h * 3600 + m * 60;
  if (n == 9 && c == '+') return timegm(&tm) - (h * 3600 + m * 60);
  return 0;
}

}  // extern "C"
