// pool.cpp: the process-wide node pool of the kernel containers, and the
// always-on check that stops the process.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hash.h"
#include "kernel_internal.h"
#include "lock.h"

static_assert(sizeof(list_) == sizeof(hash_), "list heads and entries share the pool");

extern "C" {
int enableHashEulerRelease = 0;
}

namespace {

union Node {
  list_ l;
  hash_ h;
  Node* next_free;
};

// Batch: kPoolBatch nodes from one allocation, with their own free list, so
// that a batch whose nodes are all free can go back to the system.
struct Batch {
  Node* nodes;
  Node* free;
  int nfree;
};

// The pool is plain data, ready before any constructor runs.
struct Pool {
  Batch* batches;  // sorted by address
  int count;
  int cap;
  int current;      // a batch that may have free nodes
  long free_nodes;
  int fully_free;   // batches whose nodes are all free
  char mutex;       // handed to the lock hooks
};
Pool pool;

// PoolLock takes the hooks' lock around every pool operation when they say
// the containers are shared between threads.
class PoolLock {
 public:
  PoolLock() : locked_(dux_threadsafe(0, &pool.mutex) != 0) {
    if (locked_) dux_mutex_lock(&pool.mutex);
  }
  ~PoolLock() {
    if (locked_) dux_mutex_unlock(&pool.mutex);
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  bool locked_;
};

// FindBatch returns the index of the batch that holds |n|, or -1.
int FindBatch(const Node* n) {
  int lo = 0, hi = pool.count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const Node* base = pool.batches[mid].nodes;
    if (n < base) {
      hi = mid - 1;
    } else if (n >= base + ovx::kPoolBatch) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

bool AddBatch() {
  if (pool.count == pool.cap) {
    int cap = pool.cap == 0 ? 16 : pool.cap * 2;
    auto* grown = static_cast<Batch*>(std::realloc(pool.batches, sizeof(Batch) * static_cast<size_t>(cap)));
    if (grown == nullptr) return false;
    pool.batches = grown;
    pool.cap = cap;
  }
  auto* nodes = static_cast<Node*>(std::calloc(ovx::kPoolBatch, sizeof(Node)));
  if (nodes == nullptr) return false;
  for (int i = 0; i < ovx::kPoolBatch - 1; ++i) nodes[i].next_free = &nodes[i + 1];
  nodes[ovx::kPoolBatch - 1].next_free = nullptr;
  int at = 0;
  while (at < pool.count && pool.batches[at].nodes < nodes) ++at;
  std::memmove(pool.batches + at + 1, pool.batches + at, sizeof(Batch) * static_cast<size_t>(pool.count - at));
  pool.batches[at] = Batch{nodes, nodes, ovx::kPoolBatch};
  ++pool.count;
  pool.current = at;
  pool.free_nodes += ovx::kPoolBatch;
  ++pool.fully_free;
  return true;
}

// ReleaseOneFreeBatch hands one batch whose nodes are all free back to the
// system.
void ReleaseOneFreeBatch() {
  for (int i = 0; i < pool.count; ++i) {
    if (pool.batches[i].nfree != ovx::kPoolBatch) continue;
    std::free(pool.batches[i].nodes);
    std::memmove(pool.batches + i, pool.batches + i + 1, sizeof(Batch) * static_cast<size_t>(pool.count - i - 1));
    --pool.count;
    --pool.fully_free;
    pool.free_nodes -= ovx::kPoolBatch;
    pool.current = 0;
    return;
  }
}

}  // namespace

namespace ovx {

void KernelCheckFailed(const char* source, const char* cond) {
  std::fprintf(stderr, "%s: %s: Assertion `%s' failed.\n", program_invocation_short_name, source, cond);
  std::fflush(stderr);
  std::abort();
}

void* PoolTake() {
  PoolLock lock;
  if (pool.current >= pool.count || pool.batches[pool.current].nfree == 0) {
    int found = -1;
    for (int i = 0; i < pool.count && found < 0; ++i)
      if (pool.batches[i].nfree > 0) found = i;
    if (found >= 0) {
      pool.current = found;
    } else if (!AddBatch()) {
      return nullptr;
    }
  }
  Batch& b = pool.batches[pool.current];
  Node* n = b.free;
  if (b.nfree == kPoolBatch) --pool.fully_free;
  b.free = n->next_free;
  --b.nfree;
  --pool.free_nodes;
  std::memset(n, 0, sizeof *n);
  return n;
}

void PoolRelease(void* node) {
  PoolLock lock;
  auto* n = static_cast<Node*>(node);
  int i = FindBatch(n);
  bool fromPool = i >= 0;
  OVX_KCHECK("hash", fromPool);
  Batch& b = pool.batches[i];
  n->next_free = b.free;
  b.free = n;
  ++b.nfree;
  ++pool.free_nodes;
  if (b.nfree == kPoolBatch) ++pool.fully_free;
  if (enableHashEulerRelease != 0 && pool.free_nodes > kPoolBatch && pool.fully_free > 0) ReleaseOneFreeBatch();
}

PoolCounts PoolStatistics() {
  PoolLock lock;
  return PoolCounts{pool.free_nodes, pool.count};
}

}  // namespace ovx
