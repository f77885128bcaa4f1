// ovx_clock.h: the library's one clock, which tests replace
// (OVX_INTERNAL_HEADER: C++ only).
//
// The plug-in's credential times, the log writer's stamps and repeat window
// and the profiler's intervals all read this clock, so one scripted clock
// drives every unit a test exercises. It sits in the lowest layer, where
// every unit can reach it.
#ifndef OVX_CLOCK_H
#define OVX_CLOCK_H

#include <time.h>

#include <cstdint>

namespace ovx {

// ClockReading: the wall clock and the process's CPU times, in microseconds.
struct ClockReading {
  int64_t real;
  int64_t user;
  int64_t sys;
};

// ClockFn fills |out|: always the wall clock, the CPU times only when
// |cpuTimes| is true (reading them costs a system call; otherwise they are 0).
using ClockFn = void (*)(ClockReading *out, bool cpuTimes);

// SystemClock reads gettimeofday and times.
void SystemClock(ClockReading *out, bool cpuTimes);

// clockSource: the clock in force, SystemClock until a test installs another.
extern ClockFn clockSource;

// ReadClock: the wall clock and the CPU times.
inline ClockReading ReadClock() {
  ClockReading r;
  clockSource(&r, true);
  return r;
}

// MonotonicFn: microseconds on a clock that setting the system time cannot
// move, so a time-out neither stretches nor ends early when the wall clock
// is set.
using MonotonicFn = int64_t (*)();

// SystemMonotonic reads CLOCK_MONOTONIC.
int64_t SystemMonotonic();

// monotonicSource: the time-out clock in force, SystemMonotonic until a test
// installs another (one that stands still shows a time-out is not reached
// early; one that jumps ends a wait without the test waiting it out).
extern MonotonicFn monotonicSource;

// MonotonicMicros: the time-out clock.
inline int64_t MonotonicMicros() { return monotonicSource(); }

// Now: the wall clock in whole seconds since the epoch.
inline time_t Now() {
  ClockReading r;
  clockSource(&r, false);
  return static_cast<time_t>(r.real / 1000000);
}

}  // namespace ovx

#endif
