// lib.alloc.h: the standard allocator as the base library's helpers use it,
// with a fault injector for tests (OVX_INTERNAL_HEADER: C++ only).
//
// Every helper whose allocation failure has a defined result allocates here,
// so a test can make the n-th allocation fail and walk each such path.
#ifndef OVX_LIB_ALLOC_H
#define OVX_LIB_ALLOC_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ovx {

// allocFailCountdown: 0 leaves allocation alone; n > 0 makes the n-th
// following allocation fail (once) and counts down to 0.
extern long allocFailCountdown;
// allocFailAfter: negative leaves allocation alone; n >= 0 lets n more
// allocations succeed and fails every one after them.
extern long allocFailAfter;
// allocCalls counts the allocations asked for so far.
extern long allocCalls;

inline bool AllocFails() {
  ++allocCalls;
  if (allocFailAfter == 0) return true;
  if (allocFailAfter > 0) --allocFailAfter;
  return allocFailCountdown > 0 && --allocFailCountdown == 0;
}

// FailAllocationAfter arms the lasting failure; a negative |n| disarms it.
inline void FailAllocationAfter(long n) { allocFailAfter = n < 0 ? -1 : n; }

// AllocationCalls counts the calls made through the seam so far.
inline long AllocationCalls() { return allocCalls; }

inline void *Malloc(size_t n) { return AllocFails() ? nullptr : std::malloc(n); }
inline void *Calloc(size_t n, size_t size) { return AllocFails() ? nullptr : std::calloc(n, size); }
inline void *Realloc(void *p, size_t n) { return AllocFails() ? nullptr : std::realloc(p, n); }
// Strdup: a heap copy of |s| that the caller frees, or null.
inline char *Strdup(const char *s) { return AllocFails() ? nullptr : strdup(s); }

}  // namespace ovx

#endif
