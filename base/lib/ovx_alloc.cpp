// The allocation seam: the standard allocator with an optional forced failure.
#include "ovx_alloc.h"

#include <cstdlib>

namespace ovx {
namespace {

long g_left = -1;  // allocations still allowed; negative: unlimited
long g_calls = 0;

bool Allowed() {
  ++g_calls;
  if (g_left < 0) return true;
  if (g_left == 0) return false;
  --g_left;
  return true;
}

}  // namespace

void* Malloc(size_t size) { return Allowed() ? std::malloc(size) : nullptr; }

void* Calloc(size_t count, size_t size) { return Allowed() ? std::calloc(count, size) : nullptr; }

void* Realloc(void* block, size_t size) {
  if (!Allowed()) return nullptr;
  return block == nullptr ? std::malloc(size) : std::realloc(block, size);
}

void FailAllocationAfter(long n) { g_left = n < 0 ? -1 : n; }

long AllocationCalls() { return g_calls; }

}  // namespace ovx
