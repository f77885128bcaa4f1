// kernel_internal.h: the node pool and the always-on checks shared by the
// kernel library's list and hash table. OVX_INTERNAL_HEADER: C++ only.
#ifndef OVX_KERNEL_INTERNAL_H
#define OVX_KERNEL_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace ovx {

// KernelCheckFailed reports a failed condition of source |source| ("list"
// or "hash") on standard error the way an assertion does, and aborts.
[[noreturn]] void KernelCheckFailed(const char* source, const char* cond);

// kPoolBatch is how many nodes the pool allocates at once, and how many it
// returns to the system when enableHashEulerRelease is set.
inline constexpr int kPoolBatch = 10240;

// PoolTake returns a zeroed node of the size of list_ and hash_, or null
// when memory runs out. PoolRelease gives one back; a pointer the pool never
// gave out, or a node already back in the pool, stops the process.
void* PoolTake();
void PoolRelease(void* node);

// PoolTakePair takes two nodes that share one cache line (a bucket head and
// the entry that starts its bucket, read together by every look-up); false
// when memory runs out.
bool PoolTakePair(void** first, void** second);

// PoolCounts tells how many nodes are free and how many batches are held.
struct PoolCounts {
  long free_nodes;
  int batches;
};
PoolCounts PoolStatistics();

// HashPrimeSize is the first size of the table's prime list that is at least
// |want|, or the last one.
int HashPrimeSize(int64_t want);

}  // namespace ovx

// OVX_KCHECK stops the process when |cond| is false, in every build: these
// containers have no error results, and a null node would corrupt memory.
#define OVX_KCHECK(source, cond) \
  do {                           \
    if (!(cond)) ::ovx::KernelCheckFailed(source, #cond); \
  } while (0)

#endif
