// ovx_alloc.h: the standard allocator as the library's units use it, with a
// fault injector for tests (OVX_INTERNAL_HEADER: C++ only).
//
// Every unit whose allocation failure has a defined result allocates here,
// so a test can make the n-th allocation fail and walk each such path. It sits
// in the lowest layer so that crypto, the runtime and the base library share
// one injector.
#ifndef OVX_ALLOC_H
#define OVX_ALLOC_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ovx {

// AllocFaults: what a test arms. Unarmed, an allocation reads these two
// fields and writes nothing, so threads allocating at once do not share a
// written word.
struct AllocFaults {
  // failNth: 0 leaves allocation alone; n > 0 makes the n-th following
  // allocation fail (once) and counts down to 0.
  long failNth = 0;
  // failAfter: negative leaves allocation alone; n >= 0 lets n more
  // allocations succeed and fails every one after them.
  long failAfter = -1;
  // calls counts the allocations asked for while the injector is armed.
  long calls = 0;
};

// allocFaults: the injector in force.
extern AllocFaults allocFaults;

inline bool AllocFails() {
  AllocFaults &f = allocFaults;
  if (f.failNth == 0 && f.failAfter < 0) return false;
  ++f.calls;
  if (f.failAfter == 0) return true;
  if (f.failAfter > 0) --f.failAfter;
  return f.failNth > 0 && --f.failNth == 0;
}

inline void *Malloc(size_t n) { return AllocFails() ? nullptr : std::malloc(n); }
inline void *Calloc(size_t n, size_t size) { return AllocFails() ? nullptr : std::calloc(n, size); }
inline void *Realloc(void *p, size_t n) { return AllocFails() ? nullptr : std::realloc(p, n); }
// Strdup: a heap copy of |s| that the caller frees, or null.
inline char *Strdup(const char *s) { return AllocFails() ? nullptr : strdup(s); }

}  // namespace ovx

#endif
