// ovx_profile.h: the profiler's clock, replaceable by tests
// (OVX_INTERNAL_HEADER).
#ifndef OVX_PROFILE_H
#define OVX_PROFILE_H

#include <cstdint>

namespace ovx {

// ProfileSample: one reading of the wall clock and the process times, all in
// microseconds.
struct ProfileSample {
  int64_t real;
  int64_t user;
  int64_t sys;
};

// ProfileClock fills a sample; the profiler reads it for its own overhead and
// for the interval bounds (real / 1000000). The default reads gettimeofday and
// times; tests install a scripted one.
using ProfileClockFn = void (*)(ProfileSample *);
extern ProfileClockFn ProfileClock;

}  // namespace ovx

#endif
