// String-keyed hash table: slot counts, growth, order, removal, release rules,
// copying, and a random workload checked against an independent model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hTab.h"

namespace {

// Allocation functions that count, remember what is live and fail on request.
struct Counting {
  static inline long allocs = 0, frees = 0;
  // A value of 1 fails the next call and 2 the one after it. Zero means no failure is pending.
  static inline int failMalloc = 0, failStrdup = 0, failCalloc = 0;  // fail the n-th call from now
  static inline size_t lastMallocSize = 0;
  // Blocks handed out and not yet freed. The set is static and outlives a test, so tests that
  // check it for leaks clear it first.
  static inline std::set<void *> live;

  // Counts down and reports true exactly when the counter reaches zero. The short circuit keeps it
  // at zero afterwards, so one request causes one failure and needs no reset.
  static bool Fails(int &n) { return n > 0 && --n == 0; }
  // Null passes through uncounted, so a real allocation failure does not leave a false entry in
  // the live set.
  static void *Track(void *p) {
    if (p != nullptr) {
      ++allocs;
      live.insert(p);
    }
    return p;
  }
  static void *Malloc(size_t n) {
    // Recorded before the failure check, so the size of a refused request can still be read.
    lastMallocSize = n;
    return Fails(failMalloc) ? nullptr : Track(std::malloc(n));
  }
  static void *Calloc(size_t n, size_t s) { return Fails(failCalloc) ? nullptr : Track(std::calloc(n, s)); }
  static char *Strdup(const char *s) { return Fails(failStrdup) ? nullptr : static_cast<char *>(Track(strdup(s))); }
  static void Free(void *p) {
    if (p == nullptr) return;
    // erase returns 0 for a block that was not handed out here or was already freed, which exposes
    // both foreign frees and double frees.
    EXPECT_EQ(live.erase(p), 1u) << "freed a block the table does not own";
    ++frees;
    std::free(p);
  }
  static void Init(hTab *t, int slots) { h_initTab2_(t, slots, Calloc, Malloc, Free, Strdup); }
};

// Copies the key names out in iteration order, so two orders can be compared after the table has
// changed.
std::vector<std::string> Order(hTab *t) {
  std::vector<std::string> keys;
  sTab it;
  for (hEnt *e = h_firstEnt_(t, &it); e != nullptr; e = h_nextEnt_(&it)) keys.push_back(e->keyname);
  return keys;
}

// The slot of an entry, read from the chain it is linked into.
int SlotIndex(const hTab *t, const hEnt *e) {
  // A chain is a circle that includes its slot head, and the heads are the elements of the slotPtr
  // array. Following fwPtr until an address falls inside that array therefore gives the slot. A
  // full circle without such an address gives -1.
  const hLinks *l = &e->links;
  do {
    l = l->fwPtr;
    if (l >= t->slotPtr && l < t->slotPtr + t->size) return static_cast<int>(l - t->slotPtr);
  } while (l != &e->links);
  return -1;
}

TEST(HTab, SlotCountsForSizeHints) {
  // The granted count is the first one in the table's size list that is not below the request: 17
  // stays 17, while 18 moves up to 37. Zero and negative requests get the smallest count.
  struct Case {
    int requested, granted;
  } cases[] = {{0, 17},      {-5, 17},       {13, 17},      {17, 17},        {18, 37},
               {30, 37},     {100, 163},     {5120, 5471},  {10000, 10949},  {2729, 2729}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.requested);
    hTab t;
    h_initTab_(&t, c.requested);
    EXPECT_EQ(t.size, c.granted);
    EXPECT_EQ(t.numEnts, 0);
    EXPECT_TRUE(h_tabReady_(&t));
    EXPECT_TRUE(h_TabEmpty_(&t));
    h_delTab_(&t);
  }
  // The largest counts are checked by the size of the array asked for.
  for (int requested : {1437356742, 2147483647}) {
    SCOPED_TRACE(requested);
    hTab t;
    // The allocation is made to fail so that the huge array is requested but never obtained.
    Counting::failMalloc = 1;
    Counting::Init(&t, requested);
    // The unsigned long long factor keeps the product from overflowing int arithmetic. Both
    // requests end at the same count, 2147483647.
    EXPECT_EQ(Counting::lastMallocSize, 2147483647ull * sizeof(hLinks));
    // Without a slot array the table holds nothing and takes nothing.
    EXPECT_FALSE(h_tabReady_(&t));
    EXPECT_EQ(h_addEnt_(&t, "k", nullptr), nullptr);
    EXPECT_EQ(h_getEnt_(&t, "k"), nullptr);
    sTab it;
    EXPECT_EQ(h_firstEnt_(&t, &it), nullptr);
    h_freeTab_(&t, nullptr);
  }
  EXPECT_FALSE(h_tabReady_(nullptr));
}

TEST(HTab, KeysHashAsSignedBytes) {
  // Slots of h = h * 33 + (signed) byte from 5381, modulo the slot count.
  struct Case {
    // For "a" the hash is 5381 * 33 + 97 = 177670, which is 3 modulo 17. For byte 0xE9 it is
    // 177573 - 23 = 177550, slot 2; read as unsigned 233 it would land in slot 3. The empty key
    // keeps 5381, slot 9.
    const char *key;
    int slot17;
  } cases[] = {{"a", 3}, {"\xe9", 2}, {"", 9}, {"host01", 14}, {"\xff\xfe", 8}};
  hTab t;
  h_initTab_(&t, 17);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    hEnt *e = h_addEnt_(&t, c.key, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(SlotIndex(&t, e), c.slot17);
  }
  h_delTab_(&t);
}

TEST(HTab, GrowsWhenTheLoadReachesOneAndAHalf) {
  hTab t;
  h_initTab_(&t, 17);
  // The load is tested before an entry is added. The 26th addition sees 25 entries, below 1.5 x 17
  // = 25.5, and leaves the size alone; the 27th sees 26 and grows the table to 37, the first size
  // not below 34.
  for (int i = 0; i < 26; ++i) h_addEntByNumber(&t, i, nullptr);
  EXPECT_EQ(t.size, 17);
  EXPECT_EQ(t.numEnts, 26);
  int isNew = 0;
  ASSERT_NE(h_addEnt_(&t, "26", &isNew), nullptr);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(t.size, 37);
  EXPECT_EQ(t.numEnts, 27);
  for (int i = 0; i < 27; ++i) EXPECT_NE(h_getEntByNumber(&t, i), nullptr) << i;
  // 56 entries reach 1.5 x 37 = 55.5; finding an existing key does not grow.
  for (int i = 27; i < 56; ++i) h_addEntByNumber(&t, i, nullptr);
  EXPECT_EQ(t.size, 37);
  h_addEntByNumber(&t, 3, nullptr);
  EXPECT_EQ(t.size, 37);
  // This is the 57th entry. It finds 56 present, above 55.5, so the table goes to the first size
  // not below 74, which is 79.
  h_addEntByNumber(&t, 56, nullptr);
  EXPECT_EQ(t.size, 79);
  h_delTab_(&t);
}

TEST(HTab, AddingAnExistingKeyReturnsTheSameEntry) {
  hTab t;
  h_initTab_(&t, 0);
  // Starting from -1 shows that the call itself stores the flag, whichever value it reports.
  int isNew = -1;
  hEnt *e = h_addEnt_(&t, "k", &isNew);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(e->hData, nullptr);
  EXPECT_STREQ(e->keyname, "k");
  // The value has to come from the heap because h_delTab_ releases it together with the entry.
  e->hData = strdup("value");
  EXPECT_EQ(h_addEnt_(&t, "k", &isNew), e);
  EXPECT_EQ(isNew, 0);
  EXPECT_STREQ(static_cast<char *>(e->hData), "value");
  EXPECT_EQ(h_addEnt_(&t, "k", nullptr), e);
  // A null key is the empty key.
  hEnt *empty = h_addEnt_(&t, nullptr, &isNew);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(h_getEnt_(&t, ""), empty);
  EXPECT_EQ(h_getEnt_(&t, nullptr), empty);
  EXPECT_EQ(h_getEnt_(&t, "K"), nullptr);
  EXPECT_EQ(h_getEnt_(nullptr, "k"), nullptr);
  EXPECT_EQ(t.numEnts, 2);
  h_delTab_(&t);
  // A deleted table can still be searched and finds nothing.
  EXPECT_EQ(h_getEnt_(&t, "k"), nullptr);
}

TEST(HTab, IterationVisitsSlotsInOrderNewestFirstAndSurvivesRemoval) {
  hTab t;
  h_initTab_(&t, 17);
  // Slots 14, 3, 2 and 9.
  for (const char *k : {"host01", "a", "\xe9", ""}) h_addEnt_(&t, k, nullptr);
  EXPECT_EQ(Order(&t), (std::vector<std::string>{"\xe9", "a", "", "host01"}));

  // These additions also grow the table, so the removal loop below runs over chains that were
  // rebuilt.
  for (int i = 0; i < 200; ++i) h_addEntByNumber(&t, i, nullptr);
  size_t total = static_cast<size_t>(t.numEnts);
  std::set<std::string> seen;
  sTab it;
  int step = 0;
  // The entry just returned may be unlinked and freed in the loop body, so the iterator has to
  // hold its next position before it hands an entry out. The set catches an entry visited twice,
  // and its final size catches one that was skipped.
  for (hEnt *e = h_firstEnt_(&t, &it); e != nullptr; e = h_nextEnt_(&it), ++step) {
    EXPECT_TRUE(seen.insert(e->keyname).second) << e->keyname;
    // Each of the three removals is allowed on the entry just returned.
    if (step % 3 == 0) {
      h_delEnt_(&t, e);
    } else if (step % 3 == 1) {
      h_rmEnt_(&t, e);
    } else {
      h_delRef_(&t, e);
    }
  }
  EXPECT_EQ(seen.size(), total);
  EXPECT_EQ(t.numEnts, 0);
  EXPECT_TRUE(h_TabEmpty_(&t));
  EXPECT_EQ(Order(&t), std::vector<std::string>{});
  h_delEnt_(&t, nullptr);
  h_rmEnt_(&t, nullptr);
  h_delTab_(&t);
}

int released = 0;
void CountRelease(void *p) {
  ++released;
  std::free(p);
}

// Runs the four ways of ending a table: its own free for the values, values left alone, a caller's
// release function, and h_delTab_. Whatever the way, the slot array, entries and keys must all go
// back to the table's allocator.
TEST(HTab, ReleaseRulesForValues) {
  for (int rule = 0; rule < 4; ++rule) {
    SCOPED_TRACE(rule);
    Counting::live.clear();
    Counting::allocs = Counting::frees = 0;
    released = 0;
    hTab t;
    Counting::Init(&t, 0);
    std::vector<void *> values;
    for (int i = 0; i < 30; ++i) {
      hEnt *e = h_addEntByNumber(&t, i, nullptr);
      // Values for the table's own free must come from the table's allocator.
      e->hData = rule == 0 || rule == 3 ? Counting::Malloc(8) : std::malloc(8);
      values.push_back(e->hData);
    }
    h_addEntByNumber(&t, 99, nullptr);  // a null value is never released
    switch (rule) {
      case 0: h_freeTab_(&t, nullptr); break;
      // The address 1 is a marker and not a function to call: it tells h_freeTab_ to leave the
      // values to the caller.
      case 1: h_freeTab_(&t, reinterpret_cast<void (*)(void *)>(1)); break;
      case 2: h_freeTab_(&t, CountRelease); break;
      case 3: h_delTab_(&t); break;
    }
    EXPECT_EQ(t.slotPtr, nullptr);
    EXPECT_EQ(t.size, 0);
    EXPECT_EQ(t.numEnts, 0);
    EXPECT_TRUE(Counting::live.empty()) << Counting::live.size() << " blocks left";
    EXPECT_EQ(released, rule == 2 ? 30 : 0);
    if (rule == 1) {
      for (void *v : values) std::free(v);  // still the caller's, still valid
    }
    // Released twice: nothing happens. The functions stay for a new start.
    h_freeTab_(&t, nullptr);
    EXPECT_EQ(t.malloc, &Counting::Malloc);
    // The table's own stored functions are passed back in, which works because releasing it clears
    // the slots and counts but not these pointers.
    h_initTab2_(&t, 5, t.calloc, t.malloc, t.free, t.hstrdup);
    EXPECT_NE(h_addEnt_(&t, "again", nullptr), nullptr);
    h_freeRefTab_(&t);
    EXPECT_TRUE(Counting::live.empty());
  }
  h_freeTab_(nullptr, nullptr);
}

TEST(HTab, RefTableKeepsValues) {
  hTab t;
  h_initTab_(&t, 0);
  int value = 7;
  // The value lives on the stack, so h_freeRefTab_ must drop the entry without freeing what hData
  // points to.
  h_addEnt_(&t, "v", nullptr)->hData = &value;
  h_freeRefTab_(&t);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(t.slotPtr, nullptr);
}

TEST(HTab, ListModeIsOneChainNewestFirst) {
  hTab t;
  h_initTab_(&t, 100);
  // The table was set up for 100 slots, but adding through lh_addEnt_ brings it down to a single
  // chain. h_getEnt_ still finds the entries.
  for (const char *k : {"a", "b", "c"}) lh_addEnt_(&t, k, nullptr);
  EXPECT_EQ(t.size, 1);
  EXPECT_EQ(Order(&t), (std::vector<std::string>{"c", "b", "a"}));
  int isNew = -1;
  EXPECT_EQ(lh_addEnt_(&t, "b", &isNew), h_getEnt_(&t, "b"));
  EXPECT_EQ(isNew, 0);
  for (int i = 0; i < 100; ++i) lh_addEnt_(&t, std::to_string(i).c_str(), nullptr);
  EXPECT_EQ(t.size, 1);  // never grows
  EXPECT_EQ(t.numEnts, 103);
  EXPECT_NE(h_getEnt_(&t, "a"), nullptr);
  h_delTab_(&t);
}

TEST(HTab, NumberedKeysAreDecimalText) {
  hTab t;
  h_initTab_(&t, 0);
  hEnt *e = h_addEnt_(&t, "42", nullptr);
  EXPECT_EQ(h_getEntByNumber(&t, 42), e);
  int isNew = -1;
  EXPECT_EQ(h_addEntByNumber(&t, 42, &isNew), e);
  EXPECT_EQ(isNew, 0);
  hEnt *big = h_addEntByNumber(&t, UINT64_MAX, &isNew);
  EXPECT_EQ(isNew, 1);
  // The largest 64-bit number takes 20 digits, the longest key text this conversion has to hold.
  EXPECT_STREQ(big->keyname, "18446744073709551615");
  EXPECT_EQ(h_getEntByNumber(&t, 0), nullptr);
  h_delTab_(&t);
}

void *CopyText(void *p) { return strdup(static_cast<char *>(p)); }

TEST(HTab, DuplicateSharesOrCopiesValues) {
  hTab src;
  Counting::live.clear();
  Counting::Init(&src, 40);
  // Values are tracked copies because h_delTab_ on the source releases them through Counting::Free
  // at the end.
  for (const char *k : {"x", "y", "z"}) h_addEnt_(&src, k, nullptr)->hData = Counting::Strdup(k);
  h_addEnt_(&src, "nothing", nullptr);

  // Without cpFunc into a new table: the source's functions and size, shared values.
  hTab *shared = nullptr;
  h_dupTab_(&shared, &src, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(Counting::live.count(shared)) << "the record comes from the source's calloc";
  EXPECT_EQ(shared->size, src.size);
  EXPECT_EQ(shared->free, src.free);
  EXPECT_EQ(shared->numEnts, 4);
  EXPECT_EQ(h_getEnt_(shared, "y")->hData, h_getEnt_(&src, "y")->hData);
  EXPECT_EQ(h_getEnt_(shared, "nothing")->hData, nullptr);
  // Copying again keeps the shared values alive in the source.
  h_dupTab_(&shared, &src, nullptr);
  EXPECT_STREQ(static_cast<char *>(h_getEnt_(&src, "y")->hData), "y");

  // With cpFunc into an existing table: an old value under the key is released.
  hTab own;
  h_initTab_(&own, 0);
  // This value is replaced during the copy. It comes from strdup, as the CopyText results do, to
  // suit the table's default functions.
  h_addEnt_(&own, "x", nullptr)->hData = strdup("old");
  hTab *ownPtr = &own;
  h_dupTab_(&ownPtr, &src, CopyText);
  EXPECT_EQ(ownPtr, &own);
  EXPECT_EQ(own.numEnts, 4);
  EXPECT_STREQ(static_cast<char *>(h_getEnt_(&own, "x")->hData), "x");
  EXPECT_NE(h_getEnt_(&own, "x")->hData, h_getEnt_(&src, "x")->hData);
  EXPECT_EQ(h_getEnt_(&own, "nothing")->hData, nullptr);
  h_delTab_(&own);

  // Nothing for null arguments or a table copied into itself.
  hTab *self = &src;
  h_dupTab_(&self, &src, nullptr);
  h_dupTab_(nullptr, &src, nullptr);
  hTab *none = nullptr;
  h_dupTab_(&none, nullptr, nullptr);
  EXPECT_EQ(none, nullptr);
  // The failing calloc is the one for the new table record, so the caller's pointer has to stay
  // null.
  Counting::failCalloc = 1;
  h_dupTab_(&none, &src, nullptr);
  EXPECT_EQ(none, nullptr);

  // The shared table goes first and without its values, since the source still owns them. Its
  // record is a separate block and is freed by itself; deleting the source then releases each
  // value once.
  h_freeRefTab_(shared);
  Counting::Free(shared);
  h_delTab_(&src);
  EXPECT_TRUE(Counting::live.empty());
}

TEST(HTab, ExhaustedMemoryLeavesTheTableIntact) {
  Counting::live.clear();
  hTab t;
  Counting::Init(&t, 17);
  for (int i = 0; i < 3; ++i) h_addEntByNumber(&t, i, nullptr);
  // The next malloc is the one for the entry. In the following attempt that one succeeds and the
  // key copy fails, so the entry has to be given back, which the count of 7 live blocks confirms.
  Counting::failMalloc = 1;
  EXPECT_EQ(h_addEnt_(&t, "entry", nullptr), nullptr);
  Counting::failStrdup = 1;
  EXPECT_EQ(h_addEnt_(&t, "key", nullptr), nullptr);
  EXPECT_EQ(t.numEnts, 3);
  EXPECT_EQ(Counting::live.size(), 1u + 2 * 3) << "slot array and three entries with keys";
  EXPECT_EQ(h_getEnt_(&t, "key"), nullptr);
  // Growth without memory: the entry is still added, into the old slots.
  for (int i = 3; i < 26; ++i) h_addEntByNumber(&t, i, nullptr);
  // With 26 entries the next addition asks for a larger slot array first, and that request takes
  // the failure. The entry's own malloc comes later and succeeds.
  Counting::failMalloc = 1;
  int isNew = 0;
  ASSERT_NE(h_addEnt_(&t, "grow", &isNew), nullptr);
  EXPECT_EQ(isNew, 1);
  EXPECT_EQ(t.size, 17);
  EXPECT_EQ(t.numEnts, 27);
  // The next addition grows.
  h_addEnt_(&t, "grow2", nullptr);
  EXPECT_EQ(t.size, 37);
  for (int i = 0; i < 26; ++i) EXPECT_NE(h_getEntByNumber(&t, i), nullptr) << i;
  EXPECT_NE(h_getEnt_(&t, "grow"), nullptr);
  h_delTab_(&t);
  EXPECT_TRUE(Counting::live.empty());
}

TEST(HList, CircleOperationsIgnoreDegenerateArguments) {
  hLinks head, a, b;
  initList_(&head);
  initList_(nullptr);
  EXPECT_EQ(head.fwPtr, &head);
  // Inserting against the head places an element at the tail of the circle: a and then b gives
  // head, a, b.
  insList_(&a, &head);
  insList_(&b, &head);
  insList_(&a, &a);
  insList_(nullptr, &head);
  insList_(&a, nullptr);
  EXPECT_EQ(head.fwPtr, &a);
  EXPECT_EQ(a.fwPtr, &b);
  EXPECT_EQ(b.fwPtr, &head);
  EXPECT_EQ(head.bwPtr, &b);
  remList_(&a);
  EXPECT_EQ(head.fwPtr, &b);
  EXPECT_EQ(b.bwPtr, &head);
  EXPECT_EQ(a.fwPtr, &b);  // its own pointers stay
  EXPECT_EQ(a.bwPtr, &head);
  hLinks lone;
  initList_(&lone);
  remList_(&lone);
  remList_(nullptr);
  EXPECT_EQ(lone.fwPtr, &lone);
}

// An independent model of the table written from its rules: each slot a
// vector of keys, oldest first.
class Model {
 public:
  explicit Model(int requested) : slots_(Prime(requested)) {}

  // Searches before it looks at the load, so a key that is already present does not trigger
  // growth. Returns true when the key was new, to be compared with the table's isNew.
  bool Add(const std::string &key) {
    auto &chain = slots_[Slot(key, slots_.size())];
    for (const auto &k : chain) {
      if (k == key) return false;
    }
    if (count_ >= 1.5 * static_cast<double>(slots_.size())) Grow();
    // The slot is computed again because Grow changes the modulus and replaces the vectors, which
    // leaves the earlier chain reference unusable.
    slots_[Slot(key, slots_.size())].push_back(key);
    ++count_;
    return true;
  }
  // Removal lowers the count but leaves the number of slots alone, so the model does not shrink.
  bool Remove(const std::string &key) {
    auto &chain = slots_[Slot(key, slots_.size())];
    for (auto it = chain.begin(); it != chain.end(); ++it) {
      if (*it == key) {
        chain.erase(it);
        --count_;
        return true;
      }
    }
    return false;
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    // Keys are stored oldest first while the table iterates newest first, hence the reverse
    // iterators.
    for (const auto &chain : slots_) out.insert(out.end(), chain.rbegin(), chain.rend());
    return out;
  }
  size_t size() const { return slots_.size(); }

 private:
  static size_t Prime(long long n) {
    static const long long primes[] = {17, 37, 79, 163, 331, 673, 1361, 2729, 5471, 10949, 21911};
    if (n <= 0) n = 16;
    for (long long p : primes) {
      if (p >= n) return static_cast<size_t>(p);
    }
    return 21911;
  }
  static size_t Slot(const std::string &key, size_t n) {
    uint32_t h = 5381;
    // Bytes from 128 up count as negative: 0xE9 is 233 - 256 = -23. The cast to uint32_t makes the
    // addition wrap modulo 2^32.
    for (unsigned char c : key) h = h * 33 + static_cast<uint32_t>(c >= 128 ? static_cast<int>(c) - 256 : c);
    return h % n;
  }
  // Old slots in order, each emptied from its newest key, each key becoming
  // the newest of its new slot.
  void Grow() {
    // Twice the old count is rounded up to a listed size, so 17 becomes 37 by way of 34. Keys that
    // share both their old and new slot swap their relative order, because the newest is moved
    // first and ends up oldest.
    std::vector<std::vector<std::string>> next(Prime(2LL * static_cast<long long>(slots_.size())));
    for (const auto &chain : slots_) {
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) next[Slot(*it, next.size())].push_back(*it);
    }
    slots_.swap(next);
  }

  std::vector<std::vector<std::string>> slots_;
  size_t count_ = 0;
};

TEST(HTab, RandomWorkloadMatchesTheModel) {
  // The fixed seed makes each run perform the same steps, so a failure can be repeated.
  std::mt19937 rng(20240601);
  hTab t;
  h_initTab_(&t, 5);
  Model model(5);
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    std::string k;
    int len = static_cast<int>(rng() % 6);
    // The alphabet includes two bytes above 127 to exercise signed hashing. Short prefixes and
    // small numbers make repeated keys likely.
    for (int j = 0; j < len; ++j) k.push_back(static_cast<char>("ab\xe9\x81z0"[rng() % 6]));
    keys.push_back(k + std::to_string(rng() % 400));
  }
  keys.push_back("");
  for (int step = 0; step < 4000; ++step) {
    const std::string &k = keys[rng() % keys.size()];
    // About three steps in four add a key and the rest remove one, so the table grows while its
    // chains keep changing.
    if (rng() % 4 != 0) {
      int isNew = -1;
      hEnt *e = h_addEnt_(&t, k.c_str(), &isNew);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(isNew == 1, model.Add(k)) << k;
      ASSERT_EQ(e->keyname, k);
    } else {
      hEnt *e = h_getEnt_(&t, k.c_str());
      ASSERT_EQ(e != nullptr, model.Remove(k)) << k;
      // For an absent key this passes null, which h_rmEnt_ accepts.
      h_rmEnt_(&t, e);
    }
    ASSERT_EQ(static_cast<size_t>(t.size), model.size());
    // Walking the whole table is slow, so the full order is compared on every 97th step, while the
    // size is compared on each one.
    if (step % 97 == 0) {
      ASSERT_EQ(Order(&t), model.Order()) << step;
    }
  }
  EXPECT_EQ(Order(&t), model.Order());
  // Makes sure the workload really passed through several growths, from 17 slots to beyond 163.
  EXPECT_GT(t.size, 163);
  h_delTab_(&t);
}

}  // namespace
