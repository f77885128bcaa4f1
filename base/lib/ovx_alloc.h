// ovx_alloc.h: the malloc family behind one seam (OVX_INTERNAL_HEADER).
//
// Blocks that cross the ABI come from the standard allocator, so callers can
// release them with free(). Going through these wrappers lets a test make the
// n-th allocation fail and so walk every out-of-memory path.
#ifndef OVX_ALLOC_H
#define OVX_ALLOC_H

#include <cstddef>

namespace ovx {

// Malloc, Calloc and Realloc behave as their standard namesakes (Realloc of
// null allocates), except that an armed failure makes them return null.
void* Malloc(size_t size);
void* Calloc(size_t count, size_t size);
void* Realloc(void* block, size_t size);

// FailAllocationAfter arms the seam: |n| more allocations succeed, the next
// one and every later one fail; a negative |n| disarms it.
void FailAllocationAfter(long n);

// AllocationCalls counts the calls made through the seam so far.
long AllocationCalls();

}  // namespace ovx

#endif
