// pool.cpp: the process-wide node pool of the kernel containers, and the
// always-on check that stops the process.
#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hash.h"
#include "kernel_internal.h"
#include "lock.h"

static_assert(sizeof(list_) == sizeof(hash_), "list heads and entries share the pool");
static_assert(sizeof(list_) == 32, "two nodes fill one cache line");

extern "C" {
int enableHashEulerRelease = 0;
}

namespace {

union Node {
  list_ l;
  hash_ h;
};

constexpr int kWords = ovx::kPoolBatch / 64;
static_assert(ovx::kPoolBatch % 64 == 0);
constexpr uint64_t kEvenBits = 0x5555555555555555ULL;

// Batch: kPoolBatch nodes from one allocation and a bit per node, set while
// the node is free. Nodes are handed out lowest address first, so that what
// is filled together lies together even after much releasing, and a batch
// whose nodes are all free can go back to the system.
struct Batch {
  Node* nodes;
  uint64_t* free_bits;
  int nfree;
  int cursor;       // no free node in the words before it
  int pair_cursor;  // no free aligned pair in the words before it
};

// The pool is plain data, ready before any constructor runs.
struct Pool {
  Batch* batches;  // sorted by address
  int count;
  int cap;
  int current;     // no free node in the batches before it
  long free_nodes;
  int fully_free;  // batches whose nodes are all free
  char mutex;      // handed to the lock hooks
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
int FindBatch(const void* n) {
  auto addr = reinterpret_cast<uintptr_t>(n);
  int lo = 0, hi = pool.count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    auto base = reinterpret_cast<uintptr_t>(pool.batches[mid].nodes);
    if (addr < base) {
      hi = mid - 1;
    } else if (addr >= base + sizeof(Node) * ovx::kPoolBatch) {
      lo = mid + 1;
    } else {
      return (addr - base) % sizeof(Node) == 0 ? mid : -1;
    }
  }
  return -1;
}

// AddBatch allocates a batch and returns its index, or -1.
int AddBatch() {
  if (pool.count == pool.cap) {
    int cap = pool.cap == 0 ? 16 : pool.cap * 2;
    auto* grown = static_cast<Batch*>(std::realloc(pool.batches, sizeof(Batch) * static_cast<size_t>(cap)));
    if (grown == nullptr) return -1;
    pool.batches = grown;
    pool.cap = cap;
  }
  // Aligned, so that a node pair is one cache line.
  auto* nodes = static_cast<Node*>(std::aligned_alloc(64, sizeof(Node) * ovx::kPoolBatch));
  auto* bits = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * kWords));
  if (nodes == nullptr || bits == nullptr) {
    std::free(nodes);
    std::free(bits);
    return -1;
  }
  std::memset(bits, 0xFF, sizeof(uint64_t) * kWords);
  int at = 0;
  while (at < pool.count && pool.batches[at].nodes < nodes) ++at;
  std::memmove(pool.batches + at + 1, pool.batches + at, sizeof(Batch) * static_cast<size_t>(pool.count - at));
  pool.batches[at] = Batch{nodes, bits, ovx::kPoolBatch, 0, 0};
  ++pool.count;
  if (at < pool.current) pool.current = at;
  pool.free_nodes += ovx::kPoolBatch;
  ++pool.fully_free;
  return at;
}

// Claim marks node |i| of batch |b| in use and returns it zeroed.
Node* Claim(Batch& b, int i) {
  if (b.nfree == ovx::kPoolBatch) --pool.fully_free;
  b.free_bits[i / 64] &= ~(1ULL << (i % 64));
  --b.nfree;
  --pool.free_nodes;
  Node* n = &b.nodes[i];
  std::memset(n, 0, sizeof *n);
  return n;
}

// FreeIndex gives the lowest free node of |b| (which has one).
int FreeIndex(Batch& b) {
  while (b.free_bits[b.cursor] == 0) ++b.cursor;
  return b.cursor * 64 + __builtin_ctzll(b.free_bits[b.cursor]);
}

// PairIndex gives the lowest free aligned pair of |b|, or -1.
int PairIndex(Batch& b) {
  for (; b.pair_cursor < kWords; ++b.pair_cursor) {
    uint64_t w = b.free_bits[b.pair_cursor];
    uint64_t pairs = w & (w >> 1) & kEvenBits;
    if (pairs != 0) return b.pair_cursor * 64 + __builtin_ctzll(pairs);
  }
  return -1;
}

// ReleaseOneFreeBatch hands one batch whose nodes are all free back to the
// system.
void ReleaseOneFreeBatch() {
  for (int i = 0; i < pool.count; ++i) {
    if (pool.batches[i].nfree != ovx::kPoolBatch) continue;
    std::free(pool.batches[i].nodes);
    std::free(pool.batches[i].free_bits);
    std::memmove(pool.batches + i, pool.batches + i + 1, sizeof(Batch) * static_cast<size_t>(pool.count - i - 1));
    --pool.count;
    --pool.fully_free;
    pool.free_nodes -= ovx::kPoolBatch;
    if (pool.current > i) --pool.current;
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
  while (pool.current < pool.count && pool.batches[pool.current].nfree == 0) ++pool.current;
  int at = pool.current < pool.count ? pool.current : AddBatch();
  if (at < 0) return nullptr;
  Batch& b = pool.batches[at];
  return Claim(b, FreeIndex(b));
}

bool PoolTakePair(void** first, void** second) {
  PoolLock lock;
  int at = -1, i = -1;
  for (int k = pool.current; k < pool.count && i < 0; ++k) {
    if (pool.batches[k].nfree >= 2 && (i = PairIndex(pool.batches[k])) >= 0) at = k;
  }
  if (i < 0) {
    if ((at = AddBatch()) < 0) return false;
    i = 0;
  }
  Batch& b = pool.batches[at];
  *first = Claim(b, i);
  *second = Claim(b, i + 1);
  return true;
}

void PoolRelease(void* node) {
  PoolLock lock;
  int at = FindBatch(node);
  bool fromPool = at >= 0;
  OVX_KCHECK("hash", fromPool);
  Batch& b = pool.batches[at];
  int i = static_cast<int>(static_cast<Node*>(node) - b.nodes);
  int w = i / 64;
  // A node released twice would be counted free twice: the batch could then
  // look empty while in use, or be searched past its end for a free node.
  bool inUse = (b.free_bits[w] & (1ULL << (i % 64))) == 0;
  OVX_KCHECK("hash", inUse);
  b.free_bits[w] |= 1ULL << (i % 64);
  ++b.nfree;
  ++pool.free_nodes;
  if (w < b.cursor) b.cursor = w;
  if (w < b.pair_cursor) b.pair_cursor = w;
  if (at < pool.current) pool.current = at;
  if (b.nfree == kPoolBatch) ++pool.fully_free;
  if (enableHashEulerRelease != 0 && pool.free_nodes > kPoolBatch && pool.fully_free > 0) ReleaseOneFreeBatch();
}

PoolCounts PoolStatistics() {
  PoolLock lock;
  return PoolCounts{pool.free_nodes, pool.count};
}

}  // namespace ovx
