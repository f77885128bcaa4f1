// hash.cpp: the kernel library's chained hash table.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "hash.h"
#include "kernel_internal.h"

namespace {

constexpr int kPrimes[] = {
    13, 31, 53, 101, 293, 691, 941, 1427, 2153, 2953, 3769, 4637, 5483, 6337, 7237, 8167, 9049, 9931,
    10891, 11897, 12791, 13729, 14737, 15647, 16649, 17609, 18553, 19609, 20627, 21599, 22613, 23599,
    24571, 25643, 26683, 27739, 28687, 29753, 30841, 31883, 32887, 33851, 34897, 36007, 37013, 38119,
    39181, 40231, 41333, 42331, 43399, 44501, 45587, 46687, 47779, 48859, 49921, 51043, 52067, 53171,
    54319, 55381, 56473, 57467, 58543, 59617, 60761, 61933, 63073, 64151, 65323, 66449, 67499, 68669,
    69857, 70949, 71983, 73061, 74231, 75353, 76493, 77587, 78779, 79873, 80989, 82039, 83227, 84391,
    85531, 86689, 87793, 89051, 90073, 91249, 92387, 93479, 94603, 95717, 96851, 98081, 99223, 111697,
    123377, 135193, 147011, 158909, 171077, 183119, 195197, 200003, 312371, 453659, 532159, 652261,
    773393, 868531, 978727, 1000003, 1556003, 2000003, 4000093, 8000099, 16000097, 1437356741,
    2147483647};
static_assert(sizeof kPrimes / sizeof kPrimes[0] == 125);

constexpr char kBucketName[] = "ulist";

// PjwStep adds one character to the PJW hash (ELF symbol tables), in 32-bit
// unsigned arithmetic with the character taken as a signed byte: h = h * 16 +
// ch, then a non-zero top nibble g is folded in (h ^= g >> 24) and cleared.
// Clearing can wait for PjwEnd: the next shift drops those bits anyway.
inline uint32_t PjwStep(uint32_t h, char ch) {
  h = (h << 4) + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(ch)));
  return h ^ ((h >> 24) & 0xF0u);
}

inline uint32_t PjwEnd(uint32_t h) { return h & 0x0FFFFFFFu; }

inline int PjwBucket(const char* p, int size) {
  uint32_t h = 0;
  // Four characters a round: this loop is most of a look-up's work.
  for (;; p += 4) {
    if (p[0] == '\0') break;
    h = PjwStep(h, p[0]);
    if (p[1] == '\0') break;
    h = PjwStep(h, p[1]);
    if (p[2] == '\0') break;
    h = PjwStep(h, p[2]);
    if (p[3] == '\0') break;
    h = PjwStep(h, p[3]);
  }
  return static_cast<int>(PjwEnd(h) % static_cast<uint32_t>(size));
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int CompareKeys(const char* stored, const char* looked_up) { return std::strcmp(stored, looked_up); }

list_* AsList(hash_* e) { return reinterpret_cast<list_*>(e); }
hash_* AsEntry(list_* l) { return reinterpret_cast<hash_*>(l); }
hash_* Front(list_* head) { return AsEntry(head->forw); }
hash_* End(list_* head) { return AsEntry(head); }

// NewBuckets returns a zeroed bucket array of |size|, or null. A large one is
// laid on huge pages where the system offers them: look-ups hit it at random,
// and with small pages most of them would also miss the address cache.
list_** NewBuckets(int size) {
  constexpr size_t kHuge = 2u << 20;
  size_t bytes = static_cast<size_t>(size) * sizeof(list_*);
  if (bytes < kHuge) return static_cast<list_**>(std::calloc(static_cast<size_t>(size), sizeof(list_*)));
  size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, rounded);
  if (p == nullptr) return nullptr;
  madvise(p, rounded, MADV_HUGEPAGE);  // a hint; small pages work too
  std::memset(p, 0, bytes);
  return static_cast<list_**>(p);
}

hashTab* MakeTable(int size, int flags, int (*cmp)(const char*, const char*), int (*hash)(const char*, int)) {
  auto* T = static_cast<hashTab*>(std::calloc(1, sizeof(hashTab)));
  OVX_KCHECK("hash", T);
  T->size = ovx::HashPrimeSize(size);
  T->h = NewBuckets(T->size);
  OVX_KCHECK("hash", T->h);
  T->flags = flags;
  T->cmp = cmp;
  T->hash = hash;
  return T;
}

// NewBucket makes bucket |head| with the node for its first entry beside the
// head, so that a look-up reads both at once; returns that entry node, or
// null (and no head) when memory runs out.
hash_* NewBucket(list_*& head) {
  void* L = nullptr;
  void* h2 = nullptr;
  if (!ovx::PoolTakePair(&L, &h2)) return nullptr;
  head = listmake4hash(kBucketName, static_cast<list_*>(L));
  return static_cast<hash_*>(h2);
}

// Rehash moves every entry into a bucket array of |newSize|. Taking each
// bucket from the tail and linking at the front keeps entries of equal keys
// in their order, so the newest is still found first. An entry that starts a
// new bucket moves to the node beside its head; the others keep their nodes.
void Rehash(hashTab* T, int newSize) {
  list_** from = T->h;
  int fromSize = T->size;
  T->h = NewBuckets(newSize);
  OVX_KCHECK("hash", T->h);
  T->size = newSize;
  for (int i = 0; i < fromSize; ++i) {
    list_* head = from[i];
    if (head == nullptr) continue;
    for (list_* e; (e = listpop(head)) != nullptr;) {
      hash_* old = AsEntry(e);
      list_*& to = T->h[T->hash(old->key, newSize)];
      hash_* h2 = old;
      if (to == nullptr) {
        h2 = NewBucket(to);
        OVX_KCHECK("hash", h2);
        h2->key = old->key;
        h2->e = old->e;
        ovx::PoolRelease(old);
      }
      listenque(to, AsList(h2));
    }
    listfree4hash(head);
    ovx::PoolRelease(head);
  }
  std::free(from);
}

// Find returns the newest entry of |ukey|'s bucket whose key equals it, and
// that bucket through |bucket|.
hash_* Find(hashTab* T, const char* ukey, list_** bucket) {
  if (T == nullptr || ukey == nullptr) return nullptr;
  // The plain table, without calls through the pointers.
  bool plain = T->hash == hashstring && T->cmp == CompareKeys;
  list_* head = T->h[plain ? PjwBucket(ukey, T->size) : T->hash(ukey, T->size)];
  if (bucket != nullptr) *bucket = head;
  if (head == nullptr) return nullptr;
  if (plain) {
    for (hash_* e = Front(head); e != End(head); e = e->forw)
      if (std::strcmp(e->key, ukey) == 0) return e;
    return nullptr;
  }
  for (hash_* e = Front(head); e != End(head); e = e->forw)
    if (T->cmp(e->key, ukey) == 0) return e;
  return nullptr;
}

// Unlink removes entry |e| of bucket |head|, releases its key and node and
// returns its value.
void* Unlink(hashTab* T, list_* head, hash_* e) {
  listrm(head, AsList(e));
  --T->num;
  void* value = e->e;
  std::free(e->key);
  ovx::PoolRelease(e);
  return value;
}

void CopyKey(const char* key, char* buf, int len) {
  if (buf == nullptr || len <= 0) return;
  size_t n = std::strlen(key);
  if (n > static_cast<size_t>(len - 1)) n = static_cast<size_t>(len - 1);
  std::memcpy(buf, key, n);
  buf[n] = '\0';
}

// Release removes every entry, handing values to |f| when |f| is set and
// |own| says the table holds them; with |keepHeads| the bucket heads stay.
void Release(hashTab* T, bool own, void (*f)(void*), bool keepHeads) {
  for (int i = 0; i < T->size; ++i) {
    list_* head = T->h[i];
    if (head == nullptr) continue;
    while (head->back != head) {
      void* value = Unlink(T, head, AsEntry(head->back));
      if (own) {
        if (f != nullptr)
          f(value);
        else
          std::free(value);
      }
    }
    if (!keepHeads) {
      listfree4hash(head);
      ovx::PoolRelease(head);
      T->h[i] = nullptr;
    }
  }
}

hashstat_ stats;

}  // namespace

namespace ovx {

int HashPrimeSize(int64_t want) {
  for (int p : kPrimes)
    if (p >= want) return p;
  return kPrimes[std::size(kPrimes) - 1];
}

}  // namespace ovx

extern "C" {

int hashstring(const char* p, int size) { return PjwBucket(p, size); }

int hashstringhost(const char* p, int size) {
  uint32_t h = 0;
  const char* q = p;
  for (; *q != '\0' && *q != '.'; ++q) h = PjwStep(h, Lower(*q));
  // A port or instance suffix after the domain still tells keys apart. Its
  // letters fold too, as the comparison ignores case over the whole name.
  if (*q == '.') {
    const char* colon = std::strchr(q, ':');
    if (colon != nullptr)
      for (const char* s = colon + 1; *s != '\0'; ++s) h = PjwStep(h, Lower(*s));
  }
  return static_cast<int>(PjwEnd(h) % static_cast<uint32_t>(size));
}

int equalhost2(const char* host1, const char* host2) {
  if (host1 == nullptr || host2 == nullptr || *host1 == '\0' || *host2 == '\0') return 0;
  size_t i = 0;
  for (; host1[i] != '\0' && host2[i] != '\0'; ++i)
    if (Lower(host1[i]) != Lower(host2[i])) return 0;
  char next = host1[i] != '\0' ? host1[i] : host2[i];
  return next == '\0' || next == '.';
}

int compareHost(const char* host1, const char* host2) { return equalhost2(host1, host2) ? 0 : -1; }

hashTab* hashmake(int size) { return MakeTable(size, 0, CompareKeys, hashstring); }

hashTab* hashmake_host(int size) { return MakeTable(size, 1, compareHost, hashstringhost); }

void* hashinstall(hashTab* T, const char* key, void* e) {
  OVX_KCHECK("hash", T);
  OVX_KCHECK("hash", key);
  // Grow at a load of 0.9 (num >= size * 0.9, exactly, in integers).
  if (static_cast<int64_t>(T->num) * 10 >= static_cast<int64_t>(T->size) * 9) {
    int newSize = ovx::HashPrimeSize(static_cast<int64_t>(T->size) * 3);
    if (newSize != T->size) {
      Rehash(T, newSize);
      ++T->resize;
    }
  }
  list_*& head = T->h[T->hash(key, T->size)];
  hash_* h2 = head == nullptr ? NewBucket(head) : static_cast<hash_*>(ovx::PoolTake());
  OVX_KCHECK("hash", h2);
  h2->key = strdup(key);
  OVX_KCHECK("hash", h2->key);
  h2->e = e;
  listenque(head, AsList(h2));
  ++T->num;
  return e;
}

void* hashlookup(hashTab* T, const char* ukey) {
  hash_* e = Find(T, ukey, nullptr);
  return e == nullptr ? nullptr : e->e;
}

list_* hashlookup2(hashTab* T, const char* ukey) {
  list_* bucket = nullptr;
  return Find(T, ukey, &bucket) == nullptr ? nullptr : bucket;
}

void* hashrm(hashTab* T, const char* ukey) {
  list_* bucket = nullptr;
  hash_* e = Find(T, ukey, &bucket);
  return e == nullptr ? nullptr : Unlink(T, bucket, e);
}

void* hashpop2(hashTab* T, char* buf, int buflen) {
  if (T == nullptr) return nullptr;
  for (int i = 0; i < T->size; ++i) {
    list_* head = T->h[i];
    if (head == nullptr || head->back == head) continue;
    hash_* e = AsEntry(head->back);
    CopyKey(e->key, buf, buflen);
    return Unlink(T, head, e);
  }
  return nullptr;
}

void* hashpop(hashTab* T) { return hashpop2(T, nullptr, 0); }

void hashempty(hashTab* T) {
  if (T != nullptr) Release(T, false, nullptr, true);
}

void hashfree(hashTab* T, void (*f)(void*)) {
  if (T == nullptr) return;
  Release(T, true, f, false);
  std::free(T->h);
  std::free(T);
}

void hashreffree(hashTab* T) {
  if (T == nullptr) return;
  Release(T, false, nullptr, false);
  std::free(T->h);
  std::free(T);
}

void hashwalkstart(hashTab* T, hashwalk_* w) {
  if (w == nullptr) return;
  w->z = 0;
  w->h = nullptr;
  w->T = T;
}

void* hashwalk3(hashwalk_* w, char* buf, int len, int verify) {
  if (w == nullptr || w->T == nullptr) return nullptr;
  hashTab* T = w->T;
  hash_* e = w->h;
  if (e != nullptr && verify) {
    list_* head = w->z < T->size ? T->h[w->z] : nullptr;
    bool present = false;
    if (head != nullptr)
      for (hash_* q = Front(head); q != End(head) && !present; q = q->forw) present = q == e;
    if (!present) {
      w->z = T->size;
      w->h = nullptr;
      return nullptr;
    }
  }
  if (e == nullptr) {
    for (; w->z < T->size; ++w->z) {
      list_* head = T->h[w->z];
      if (head != nullptr && head->back != head) {
        e = AsEntry(head->back);
        break;
      }
    }
    if (e == nullptr) return nullptr;
  }
  // Keep the entry after this one, so the caller may remove this one.
  list_* head = T->h[w->z];
  if (e->back == End(head)) {
    w->h = nullptr;
    ++w->z;
  } else {
    w->h = e->back;
  }
  CopyKey(e->key, buf, len);
  return e->e;
}

void* hashwalk2(hashwalk_* w, char* buf, int len) { return hashwalk3(w, buf, len, 0); }

void* hashwalk(hashwalk_* w) { return hashwalk3(w, nullptr, 0, 0); }

void hashwalkend(hashwalk_* w) {
  if (w != nullptr) std::memset(w, 0, sizeof *w);
}

hashstat_* hashstats(hashTab* T) {
  stats = hashstat_{};
  if (T == nullptr) return &stats;
  for (int i = 0; i < T->size; ++i) {
    list_* head = T->h[i];
    if (head == nullptr) continue;
    ++stats.uslots;
    if (head->num > 1) stats.colls += head->num - 1;
  }
  stats.size = T->size;
  stats.num = T->num;
  stats.resize = T->resize;
  return &stats;
}

void hash_efree(void* e) {
  if (e != nullptr) ovx::PoolRelease(e);
}

}  // extern "C"
