// The kernel library's hash table: prime sizes and growth, host keys,
// duplicates, walking while removing, popping, statistics, the node pool
// and misuse stopping the process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hash.h"
#include "kernel_internal.h"
#include "support.h"

namespace {

void* V(intptr_t n) { return reinterpret_cast<void*>(n); }
intptr_t N(void* v) { return reinterpret_cast<intptr_t>(v); }

std::string Key(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "key%06d", i);
  return buf;
}

TEST(KernelHash, PrimeSizes) {
  struct Case {
    int want, size;
  } cases[] = {{0, 13}, {-5, 13}, {13, 13}, {14, 31}, {99224, 111697}, {16000098, 1437356741},
               {2000000000, 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(ovx::HashPrimeSize(c.want), c.size) << c.want;
  hashTab* T = hashmake(0);
  EXPECT_EQ(T->size, 13);
  EXPECT_EQ(T->flags, 0);
  hashreffree(T);
  T = hashmake_host(14);
  EXPECT_EQ(T->size, 31);
  EXPECT_EQ(T->flags, 1);
  hashreffree(T);
}

TEST(KernelHash, GrowsThroughPrimesAtNineTenths) {
  hashTab* T = hashmake(0);
  // Each growth triples the size and takes the next prime of the list.
  const std::vector<int> sizes = {13, 53, 293, 941, 2953, 9049, 27739, 83227, 312371};
  size_t at = 0;
  for (int i = 0; i < 100000; ++i) {
    bool full = T->num * 10 >= T->size * 9;
    if (i == 11) {
      EXPECT_FALSE(full);  // 11 < 13 * 0.9
    }
    if (i == 12) {
      EXPECT_TRUE(full);  // 12 >= 11.7
    }
    hashinstall(T, Key(i).c_str(), V(i + 1));
    if (full) ++at;
    ASSERT_LT(at, sizes.size());
    ASSERT_EQ(T->size, sizes[at]) << "after install " << i;
  }
  EXPECT_EQ(at, sizes.size() - 1);
  EXPECT_EQ(T->resize, 8);
  EXPECT_EQ(T->num, 100000);
  for (int i = 0; i < 100000; i += 7) ASSERT_EQ(N(hashlookup(T, Key(i).c_str())), i + 1) << i;
  EXPECT_EQ(hashlookup(T, "absent"), nullptr);
  hashreffree(T);
}

TEST(KernelHash, HostKeysMatchShortAndQualifiedNames) {
  hashTab* T = hashmake_host(0);
  hashinstall(T, "HostA.Example.COM", V(1));
  hashinstall(T, "node7", V(2));
  hashinstall(T, "h1.dom:7000", V(3));
  for (const char* k : {"hosta", "HOSTA", "hosta.example", "hostA.example.com", "hosta.example.com.cn"})
    EXPECT_EQ(N(hashlookup(T, k)), 1) << k;
  for (const char* k : {"host", "hostab", "hosta.ex", "hostb.example.com"}) EXPECT_EQ(hashlookup(T, k), nullptr) << k;
  EXPECT_EQ(N(hashlookup(T, "NODE7.cluster.org")), 2);
  EXPECT_EQ(N(hashlookup(T, "H1.DOM:7000")), 3);
  EXPECT_EQ(hashlookup(T, "h1.dom:7001"), nullptr);
  hashreffree(T);

  struct Case {
    const char *a, *b;
    int equal;
  } cases[] = {{"a", "a.b", 1},   {"a.b", "a", 1},    {"A.B", "a.b.c", 1}, {"a", "ab", 0},
               {"a.b", "a.c", 0}, {"", "a", 0},       {"a", "", 0},        {"x.y", "x.y", 1}};
  for (const Case& c : cases) EXPECT_EQ(equalhost2(c.a, c.b), c.equal) << c.a << " " << c.b;
  // Names equal by the comparison land in one bucket.
  EXPECT_EQ(hashstringhost("HOST", 31), hashstringhost("host.dom.org", 31));
  EXPECT_EQ(hashstringhost("a.b:X", 31), hashstringhost("A.c:x", 31));
}

TEST(KernelHash, PjwHashOfKnownKeys) {
  // h = h * 16 + ch, folding the top nibble; worked by hand.
  EXPECT_EQ(hashstring("a", 13), 97 % 13);
  EXPECT_EQ(hashstring("ab", 1000), (97 * 16 + 98) % 1000);
  // Values from a separate implementation (Python): eight characters reach
  // the top nibble and fold; a byte above 127 counts as negative and folds.
  EXPECT_EQ(hashstring("aaaaaaaa", 2147483647), 0x7777101);
  EXPECT_EQ(hashstring("\xff", 1000), 215);
}

TEST(KernelHash, DuplicatesNewestFirstAcrossGrowth) {
  hashTab* T = hashmake(0);
  hashinstall(T, "dup", V(1));
  hashinstall(T, "dup", V(2));
  hashinstall(T, "dup", V(3));
  for (int i = 0; i < 200; ++i) hashinstall(T, Key(i).c_str(), V(100 + i));  // grows several times
  ASSERT_GT(T->resize, 0);

  list_* bucket = hashlookup2(T, "dup");
  ASSERT_NE(bucket, nullptr);
  std::vector<intptr_t> dups;
  for (hash_* e = reinterpret_cast<hash_*>(bucket->forw); e != reinterpret_cast<hash_*>(bucket); e = e->forw)
    if (std::strcmp(e->key, "dup") == 0) dups.push_back(N(e->e));
  EXPECT_EQ(dups, (std::vector<intptr_t>{3, 2, 1}));
  EXPECT_EQ(hashlookup2(T, "absent"), nullptr);

  for (intptr_t want : {3, 2, 1}) {
    EXPECT_EQ(N(hashlookup(T, "dup")), want);
    EXPECT_EQ(N(hashrm(T, "dup")), want);
  }
  EXPECT_EQ(hashlookup(T, "dup"), nullptr);
  EXPECT_EQ(hashrm(T, "dup"), nullptr);
  EXPECT_EQ(T->num, 200);
  EXPECT_EQ(hashlookup(nullptr, "dup"), nullptr);
  hashreffree(T);
}

TEST(KernelHash, WalkSurvivesRemovingWhatItReturned) {
  hashTab* T = hashmake(0);
  for (int i = 0; i < 1000; ++i) hashinstall(T, Key(i).c_str(), V(i + 1));
  hashwalk_ w;
  hashwalkstart(T, &w);
  std::vector<bool> seen(1000, false);
  char key[32];
  int visits = 0;
  for (void* v; (v = hashwalk2(&w, key, sizeof key)) != nullptr; ++visits) {
    ASSERT_EQ(Key(static_cast<int>(N(v) - 1)), key);
    ASSERT_FALSE(seen[N(v) - 1]);
    seen[N(v) - 1] = true;
    ASSERT_EQ(hashrm(T, key), v);
  }
  EXPECT_EQ(visits, 1000);
  EXPECT_EQ(T->num, 0);
  hashwalkend(&w);
  EXPECT_EQ(w.T, nullptr);
  hashreffree(T);
}

TEST(KernelHash, WalkOrderAndVerify) {
  hashTab* T = hashmake(0);  // 13 buckets: "b" in bucket 7, "a" in bucket 6
  hashinstall(T, "b", V(10));
  hashinstall(T, "a", V(1));
  hashinstall(T, "a", V(2));
  hashinstall(T, "a", V(3));
  hashwalk_ w;
  hashwalkstart(T, &w);
  std::vector<intptr_t> order;
  for (void* v; (v = hashwalk(&w)) != nullptr;) order.push_back(N(v));
  EXPECT_EQ(order, (std::vector<intptr_t>{1, 2, 3, 10}));  // bucket order, oldest first
  EXPECT_EQ(hashwalk(&w), nullptr);

  // With verify, a walk whose next entry was removed ends instead of
  // following a released node.
  hashwalkstart(T, &w);
  char key[2];
  EXPECT_EQ(N(hashwalk3(&w, key, sizeof key, 1)), 1);
  EXPECT_STREQ(key, "a");
  ASSERT_NE(w.h, nullptr);
  EXPECT_EQ(N(w.h->e), 2);
  hash_* next = w.h;
  list_* bucket = hashlookup2(T, "a");
  listrm(bucket, reinterpret_cast<list_*>(next));
  --T->num;
  std::free(next->key);
  hash_efree(next);
  EXPECT_EQ(hashwalk3(&w, nullptr, 0, 1), nullptr);
  EXPECT_EQ(hashwalk3(&w, nullptr, 0, 1), nullptr);
  hashreffree(T);
}

TEST(KernelHash, PopTakesOldestOfFirstBucket) {
  hashTab* T = hashmake(0);
  hashinstall(T, "b", V(10));
  hashinstall(T, "a", V(1));
  hashinstall(T, "a", V(2));
  char buf[8] = "zzzzzzz";
  EXPECT_EQ(N(hashpop2(T, buf, sizeof buf)), 1);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(N(hashpop2(T, buf, 1)), 2);  // room for the terminator only
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "keep");
  EXPECT_EQ(N(hashpop2(T, buf, 0)), 10);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(hashpop(T), nullptr);
  EXPECT_EQ(T->num, 0);
  EXPECT_EQ(hashpop(nullptr), nullptr);
  hashreffree(T);
}

TEST(KernelHash, StatisticsAndEmptying) {
  hashTab* T = hashmake(0);
  hashinstall(T, "a", V(1));
  hashinstall(T, "b", V(2));
  hashinstall(T, "a", V(3));
  for (int round = 0; round < 2; ++round) {  // counts are not carried over
    hashstat_* s = hashstats(T);
    EXPECT_EQ(s->size, 13);
    EXPECT_EQ(s->num, 3);
    EXPECT_EQ(s->uslots, 2);
    EXPECT_EQ(s->colls, 1);
    EXPECT_EQ(s->resize, 0);
  }
  hashempty(T);  // the heads stay
  hashstat_* s = hashstats(T);
  EXPECT_EQ(s->num, 0);
  EXPECT_EQ(s->uslots, 2);
  EXPECT_EQ(s->colls, 0);
  EXPECT_EQ(hashlookup(T, "a"), nullptr);
  hashinstall(T, "c", V(4));
  EXPECT_EQ(N(hashlookup(T, "c")), 4);
  hashreffree(T);
  EXPECT_EQ(hashstats(nullptr)->num, 0);
}

TEST(KernelHash, FreeHandsOverOrReleasesValues) {
  static int released;
  released = 0;
  hashTab* T = hashmake(0);
  for (int i = 0; i < 50; ++i) hashinstall(T, Key(i).c_str(), std::malloc(8));
  hashfree(T, [](void* v) {
    ++released;
    std::free(v);
  });
  EXPECT_EQ(released, 50);
  T = hashmake(0);
  for (int i = 0; i < 50; ++i) hashinstall(T, Key(i).c_str(), std::malloc(8));
  hashfree(T, nullptr);  // the leak checker of the sanitizer build sees the rest
  hashfree(nullptr, nullptr);
  hashreffree(nullptr);
}

TEST(KernelHash, NodePoolKeepsOrReturnsBatches) {
  constexpr long kBatch = ovx::kPoolBatch;
  ovx::PoolCounts before = ovx::PoolStatistics();
  hashTab* T = hashmake(0);
  for (int i = 0; i < 30000; ++i) hashinstall(T, Key(i).c_str(), nullptr);
  ovx::PoolCounts full = ovx::PoolStatistics();
  // Every entry and every bucket head is a node of the pool.
  EXPECT_EQ(full.free_nodes, before.free_nodes + (full.batches - before.batches) * kBatch - 30000 -
                                 hashstats(T)->uslots);
  hashreffree(T);
  ovx::PoolCounts kept = ovx::PoolStatistics();
  EXPECT_EQ(kept.batches, full.batches);  // kept for reuse by default
  EXPECT_EQ(kept.free_nodes, before.free_nodes + (kept.batches - before.batches) * kBatch);

  ovxtest::ScopedSeam release(enableHashEulerRelease, 1);
  T = hashmake(0);
  for (int i = 0; i < 30000; ++i) hashinstall(T, Key(i).c_str(), nullptr);
  hashreffree(T);
  ovx::PoolCounts released = ovx::PoolStatistics();
  EXPECT_EQ(released.batches, 1);  // one batch stays in the pool
  EXPECT_EQ(released.free_nodes, kBatch);
}

// Misuse and exhausted memory stop the process with the failed condition.
TEST(KernelHash, MisuseStopsTheProcess) {
  struct Case {
    const char* condition;
    int (*misuse)();
  } cases[] = {
      {"T", [] { return hashinstall(nullptr, "k", nullptr) == nullptr ? 0 : 1; }},
      {"key", [] { return hashinstall(hashmake(0), nullptr, nullptr) == nullptr ? 0 : 1; }},
      {"fromPool",
       [] {
         static hash_ stray;
         hashmake(0);  // the pool exists, but stray is not one of its nodes
         hash_efree(&stray);
         return 0;
       }},
      {"inUse",
       [] {
         hashTab* T = hashmake(0);
         hashinstall(T, "k", nullptr);
         hash_* e = reinterpret_cast<hash_*>(hashlookup2(T, "k")->forw);
         hashpop(T);     // gives the entry's node back to the pool
         hash_efree(e);  // and this would give it back a second time
         return 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ovxtest::ChildResult r = ovxtest::RunChild(c.misuse);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find(std::string("hash: Assertion `") + c.condition + "' failed."), std::string::npos) << r.err;
  }
}

TEST(KernelHash, ExhaustedMemoryStopsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports exhausted memory itself";
#else
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    hashTab* T = hashmake(0);
    hashinstall(T, "warm", nullptr);
    // Leave room for what runs now, but not for a bucket array of 1.4e9.
    struct rlimit lim = {512u << 20, 512u << 20};
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f != nullptr && std::fscanf(f, "%lu", &pages) == 1) lim.rlim_cur = lim.rlim_max = pages * 4096 + (64u << 20);
    if (f != nullptr) std::fclose(f);
    setrlimit(RLIMIT_AS, &lim);
    hashmake(1437356741);
    return 0;
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.err.find("hash: Assertion `T->h' failed."), std::string::npos) << r.err;
#endif
}

}  // namespace
