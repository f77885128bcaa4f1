// ovx_clock.cpp: the system clock behind ovx_clock.h.
#include "ovx_clock.h"

#include <sys/time.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

namespace ovx {

void SystemClock(ClockReading *out, bool cpuTimes) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  out->real = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  out->user = 0;
  out->sys = 0;
  if (!cpuTimes) return;
  // Asked once and kept for later calls; the fallback of 100 keeps the divisor below positive when
  // sysconf fails.
  static const long ticks = [] {
    const long t = sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100L;
  }();
  struct tms t;
  times(&t);
  // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 7 ticks give
  // 70000, while dividing first would give 0.
  out->user = static_cast<int64_t>(t.tms_utime) * 1000000 / ticks;
  out->sys = static_cast<int64_t>(t.tms_stime) * 1000000 / ticks;
}

ClockFn clockSource = SystemClock;

int64_t SystemMonotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncates to whole microseconds: 1999 ns adds 1.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

MonotonicFn monotonicSource = SystemMonotonic;

}  // namespace ovx
