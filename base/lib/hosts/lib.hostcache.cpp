// The host-entry cache: 6000 slots of IPv4 host entries filled from the
// cluster hosts file and the name service, with lifetimes, DHCP clients
// without an address, replacement by last access, the own host name and the
// peer texts.
#include "lib.hostcache.h"

#include <arpa/inet.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "config/internal.h"
#include "hostname_fold.h"
#include "internal.h"
#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "nscache_internal.h"
#include "ovx_alloc.h"
#include "ovx_clock.h"
#include "hostname.h"
#include "resolverchild.h"
#include "tzkutil.h"

int (*getHostAttribFuncP)(const char *hname, int updateIntvl) = nullptr;
int daemonId = 0;
int virtualCluster = 0;
char *myVirtualHostname = nullptr;
int nPERF_FindHostInCacheByNameCnt = 0;

namespace ovx {
hostNSCacheT hostNSCache = {};
}  // namespace ovx

using ovx::hostNSCache;
using ovx::hostNSCacheEntT;

namespace {

constexpr int kSlots = 6000;
constexpr int kDay = 86400;
constexpr int kBadArgs = 3;
constexpr int kNoMem = 23;
constexpr int kBadHost = 46;
constexpr size_t kNameSize = 128;  // own name; Gethostbyname_ex_ takes up to 127 characters

// Options of the internal look-ups.
constexpr int kFileOnly = 0x1;
constexpr int kReloadExpired = 0x2;
constexpr int kReload = 0x4;
constexpr int kSlotOnly = 0x8;

// Attribute bits.
constexpr int kServer = 0x1 | 0x8;
constexpr int kDhcpNoAddr = 0x2;
constexpr int kNoAddrless = 0x8;

int dhcpMode = 0;
char myHostName[kNameSize] = "";

bool Trace() { return (logclass & LC_TRACE) != 0; }

const char *Dotted(const void *addr, char (&text)[INET_ADDRSTRLEN]) {
  if (addr == nullptr || inet_ntop(AF_INET, addr, text, sizeof text) == nullptr) std::snprintf(text, sizeof text, "NULL");
  return text;
}

void freeHp(struct hostent *hp) {
  if (hp->h_name == nullptr) return;
  for (char **a = hp->h_addr_list; a != nullptr && *a != nullptr; ++a) std::free(*a);
  std::free(hp->h_addr_list);
  for (char **a = hp->h_aliases; a != nullptr && *a != nullptr; ++a) std::free(*a);
  std::free(hp->h_aliases);
  std::free(hp->h_name);
  hp->h_name = nullptr;
  hp->h_aliases = nullptr;
  hp->h_addr_list = nullptr;
}

// CopyList deep-copies a null-terminated list whose elements are |size|
// bytes (0: strings). A null list stays null. False when memory runs out,
// with nothing left allocated.
bool CopyList(char **from, char ***to, int size) {
  *to = nullptr;
  if (from == nullptr) return true;
  int n = 0;
  while (from[n] != nullptr) ++n;
  auto **list = static_cast<char **>(ovx::Calloc(n + 1, sizeof(char *)));
  if (list == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    list[i] = size == 0 ? ovx::Strdup(from[i]) : static_cast<char *>(ovx::Malloc(size));
    if (list[i] == nullptr) {
      for (int j = 0; j < i; ++j) std::free(list[j]);
      std::free(list);
      return false;
    }
    if (size != 0) std::memcpy(list[i], from[i], size);
  }
  *to = list;
  return true;
}

// cpHostent deep-copies |from| into |to| (a null name becomes an empty
// one). False when memory runs out, |to| then empty.
bool cpHostent(struct hostent *to, const struct hostent *from) {
  *to = {};
  to->h_addrtype = from->h_addrtype;
  to->h_length = from->h_length;
  to->h_name = ovx::Strdup(from->h_name != nullptr ? from->h_name : "");
  if (to->h_name == nullptr) return false;
  if (CopyList(from->h_aliases, &to->h_aliases, 0) && CopyList(from->h_addr_list, &to->h_addr_list, from->h_length))
    return true;
  freeHp(to);
  return false;
}

// packHostEnt makes |out| the entry of |hp| under its unified name. The
// attributes come from the hook unless |prev| is already that host's entry.
// 0, or -1 (qrerrno 23) with |out| untouched.
int packHostEnt(const struct hostent *hp, const hostNSCacheEntT *prev, hostNSCacheEntT *out) {
  char *name = unifyOfficialName(hp->h_name != nullptr ? hp->h_name : "");
  if (name == nullptr) return -1;
  int attrib = prev != nullptr ? prev->hostAttrib : 0;
  if (prev == nullptr || prev->hp.h_name == nullptr || std::strcmp(prev->hp.h_name, name) != 0) {
    attrib = getHostAttrib(name, -1);
    if (attrib == -1) attrib = 0;
  }
  hostNSCacheEntT e = {};
  if (!cpHostent(&e.hp, hp)) {
    std::free(name);
    qrerrno = kNoMem;
    return -1;
  }
  std::free(e.hp.h_name);
  e.hp.h_name = name;
  e.hostAttrib = attrib;
  e.cacheTime = e.lastAccessTime = ovx::Now();
  *out = e;
  return 0;
}

// makeHostEntWithoutAddr: the entry of a DHCP host the name service does not
// know. False when memory runs out.
bool makeHostEntWithoutAddr(char *name, int attrib, hostNSCacheEntT *out) {
  auto **addrs = static_cast<char **>(ovx::Calloc(1, sizeof(char *)));
  if (addrs == nullptr) {
    qrerrno = kNoMem;
    return false;
  }
  *out = {};
  out->hp = {name, nullptr, AF_INET, 4, addrs};
  out->hostAttrib = attrib;
  out->cacheTime = out->lastAccessTime = ovx::Now();
  return true;
}

// Slot: a search's answer, the matching slot or the one to use.
struct Slot {
  int index;
  bool found;
};

// NameMatches: the slot's official name or one of its aliases is |name| by
// short name, or one of its aliases is a host range holding it.
bool NameMatches(const hostNSCacheEntT &e, const char *name) {
  if (equalHost_(e.hp.h_name, name) == 1) return true;
  for (char **a = e.hp.h_aliases; a != nullptr && *a != nullptr; ++a)
    if (equalHost_(*a, name) == 1 || (std::strchr(*a, '[') != nullptr && nodeInAlphaNumericRange(name, *a) == 1))
      return true;
  return false;
}

bool HasRangeAlias(const hostent &hp) {
  for (char **a = hp.h_aliases; a != nullptr && *a != nullptr; ++a)
    if (std::strchr(*a, '[') != nullptr) return true;
  return false;
}

// SlotIndex keeps the look-up by name from walking the slots: every name of
// a slot in use is filed under its folded keys, each key listing its slots
// in index order, so the first matching slot is a probe or two away. Slots
// with a range alias sit on a side list and are tested as a walk tests
// them. A candidate is always confirmed with NameMatches, so a hash that two
// texts share costs a comparison, never a wrong answer. It also counts the
// slots in use (a Fenwick tree), which gives the walk's slot count and the
// first free slot without a walk.
class SlotIndex {
 public:
  explicit SlotIndex(int slots)
      : slots_(slots), keysOf_(slots), filed_(slots, 0), counts_(slots + 1, 0), lower_(ovx::HostCaseTable()) {}

  // Usable: the index can answer in the case table now in force; when the
  // locale changed since the keys were made, they are made again.
  bool Usable() {
    const int32_t *lower = ovx::HostCaseTable();
    if (lower == nullptr) return false;
    if (lower != lower_) Refile(lower);
    return true;
  }

  // File enters the names of |slot| as it is now (nothing for a free slot);
  // Unfile takes out what File entered, whatever the slot holds by then.
  void File(int slot) {
    const hostNSCacheEntT &e = hostNSCache.hostNSEntP[slot];
    if (filed_[slot] || e.hp.h_name == nullptr) return;
    filed_[slot] = 1;
    Count(slot, 1);
    if (HasRangeAlias(e.hp)) {
      ranged_.insert(std::upper_bound(ranged_.begin(), ranged_.end(), slot), slot);
      return;
    }
    AddName(slot, e.hp.h_name);
    for (char **a = e.hp.h_aliases; a != nullptr && *a != nullptr; ++a) AddName(slot, *a);
  }
  void Unfile(int slot) {
    if (!filed_[slot]) return;
    filed_[slot] = 0;
    Count(slot, -1);
    auto r = std::lower_bound(ranged_.begin(), ranged_.end(), slot);
    if (r != ranged_.end() && *r == slot) ranged_.erase(r);
    for (const Key &k : keysOf_[slot]) {
      auto it = keys_.find(k.hash);
      std::vector<int> &list = k.whole ? it->second.whole : it->second.start;
      list.erase(std::lower_bound(list.begin(), list.end(), slot));
      if (it->second.whole.empty() && it->second.start.empty()) keys_.erase(it);
    }
    keysOf_[slot].clear();
  }

  // Find answers as the walk of every slot in index order does, and adds
  // to |counted| the slots in use that the walk examines.
  Slot Find(const char *name, int *counted) {
    int best = INT_MAX;
    // The first slot of |list| below the best so far that matches.
    auto first = [&](const std::vector<int> &list) {
      for (int slot : list) {
        if (slot >= best) return;
        if (NameMatches(hostNSCache.hostNSEntP[slot], name)) {
          best = slot;
          return;
        }
      }
    };
    ovx::FoldedHostKeys(name, lower_, [&](uint64_t hash, bool whole) {
      auto it = keys_.find(hash);
      if (it == keys_.end()) return true;
      first(it->second.whole);
      // A stored name that goes on with a dot where the asked one ends.
      if (whole) first(it->second.start);
      return true;
    });
    first(ranged_);
    if (best != INT_MAX) {
      *counted = InUseUpTo(best);
      return {best, true};
    }
    *counted = InUseUpTo(slots_ - 1);
    if (*counted == 0) return {0, false};
    if (*counted < slots_) return {FirstFree(), false};
    return {LeastRecentlyReturned(), false};
  }

 private:
  struct Key {
    uint64_t hash;
    bool whole;
  };
  // The slots filed under a key: by a whole name, or by the part of a name
  // before a dot.
  struct Slots {
    std::vector<int> whole, start;
  };

  void AddName(int slot, const char *name) {
    ovx::FoldedHostKeys(name, lower_, [&](uint64_t hash, bool whole) {
      // find and emplace, not operator[]: that one's std::piecewise_construct
      // would be exported from an unoptimised build.
      auto it = keys_.find(hash);
      if (it == keys_.end()) it = keys_.emplace(hash, Slots{}).first;
      Slots &s = it->second;
      std::vector<int> &list = whole ? s.whole : s.start;
      list.insert(std::upper_bound(list.begin(), list.end(), slot), slot);
      keysOf_[slot].push_back({hash, whole});
      return true;
    });
  }

  void Refile(const int32_t *lower) {
    for (int i = 0; i < slots_; ++i) Unfile(i);
    lower_ = lower;
    for (int i = 0; i < slots_; ++i) File(i);
  }

  void Count(int slot, int by) {
    for (int i = slot + 1; i <= slots_; i += i & -i) counts_[i] += by;
  }
  // InUseUpTo: the slots in use from 0 to |slot|.
  int InUseUpTo(int slot) const {
    int n = 0;
    for (int i = slot + 1; i > 0; i -= i & -i) n += counts_[i];
    return n;
  }
  // FirstFree: the lowest free slot, found as the longest run of slots in
  // use from slot 0.
  int FirstFree() const {
    int pos = 0, step = 1;
    while (step * 2 <= slots_) step *= 2;
    for (; step > 0; step /= 2)
      if (pos + step <= slots_ && counts_[pos + step] == step) pos += step;
    return pos;
  }
  // LeastRecentlyReturned: the slot in use with the oldest lastAccessTime,
  // the lowest among equals.
  int LeastRecentlyReturned() const {
    const hostNSCacheEntT *s = hostNSCache.hostNSEntP;
    int lru = -1;
    for (int i = 0; i < slots_; ++i)
      if (s[i].hp.h_name != nullptr && (lru < 0 || s[i].lastAccessTime < s[lru].lastAccessTime)) lru = i;
    return lru;
  }

  int slots_;
  std::unordered_map<uint64_t, Slots> keys_;
  std::vector<std::vector<Key>> keysOf_;  // per slot, what File entered
  std::vector<char> filed_;
  std::vector<int> ranged_;  // slots with a range alias, in index order
  std::vector<int> counts_;  // Fenwick tree of the slots in use, from 1
  const int32_t *lower_;
};

// slotIndex: made with the slots and released with them; null also where
// it cannot serve, and the slots are then walked.
SlotIndex *slotIndex = nullptr;

// moveHostEntToCache puts |e| into |slot|, releasing what the slot held.
hostNSCacheEntT *moveHostEntToCache(int slot, const hostNSCacheEntT &e) {
  hostNSCacheEntT *s = &hostNSCache.hostNSEntP[slot];
  if (slotIndex != nullptr) slotIndex->Unfile(slot);
  freeHp(&s->hp);
  *s = e;
  if (slotIndex != nullptr) slotIndex->File(slot);
  return s;
}

int initHostNSCache() {
  if (hostNSCache.hostNSEntP != nullptr) return 0;
  hostNSCache.svrCachePeriod = kDay;
  if (genParams_[GP_QRT_DHCP_ENV].paramValue != nullptr) {
    hostNSCache.cltCachePeriod = 0;
    dhcpMode = 1;
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: Enable DHCP support", "initHostNSCache");
  } else {
    hostNSCache.cltCachePeriod = kDay;
    dhcpMode = 0;
  }
  auto *slots = static_cast<hostNSCacheEntT *>(ovx::Calloc(kSlots, sizeof(hostNSCacheEntT)));
  if (slots == nullptr) {
    qrerrno = kNoMem;
    return -1;
  }
  hostNSCache.hostNSEntP = slots;
  hostNSCache.numHostNSEnt = kSlots;
  if (ovx::HostCaseTable() != nullptr) slotIndex = new (std::nothrow) SlotIndex(kSlots);
  return 0;
}

// FindSlot walks every slot in index order, stopping at the first that
// |match| accepts; otherwise the first free slot, or the least recently
// returned (the lower index among equals), or slot 0 when none is in use.
template <typename Match>
Slot FindSlot(Match match) {
  int lru = -1, firstFree = -1;
  hostNSCacheEntT *s = hostNSCache.hostNSEntP;
  for (int i = 0; i < hostNSCache.numHostNSEnt; ++i) {
    if (s[i].hp.h_name == nullptr) {
      if (firstFree < 0) firstFree = i;
      continue;
    }
    if (lru < 0 || s[i].lastAccessTime < s[lru].lastAccessTime) lru = i;
    if (match(s[i])) return {i, true};
  }
  if (lru < 0) return {0, false};
  return {firstFree >= 0 ? firstFree : lru, false};
}

Slot findHostInCacheByName(const char *name) {
  if (slotIndex != nullptr && slotIndex->Usable()) {
    int counted = 0;
    const Slot slot = slotIndex->Find(name, &counted);
    // Wraps as counting one by one would.
    nPERF_FindHostInCacheByNameCnt =
        static_cast<int>(static_cast<unsigned>(nPERF_FindHostInCacheByNameCnt) + static_cast<unsigned>(counted));
    return slot;
  }
  return FindSlot([name](const hostNSCacheEntT &e) {
    ++nPERF_FindHostInCacheByNameCnt;
    return NameMatches(e, name);
  });
}

Slot findHostInCacheByAddr(const void *addr) {
  return FindSlot([addr](const hostNSCacheEntT &e) {
    for (char **a = e.hp.h_addr_list; a != nullptr && *a != nullptr; ++a)
      if (std::memcmp(*a, addr, e.hp.h_length) == 0) return true;
    return false;
  });
}

bool MayAskNameService(int options) { return (options & kFileOnly) == 0 && std::getenv("DISABLE_HNAME_SERVER") == nullptr; }

int loadHostEntByName(const char *hostName, int options, const hostNSCacheEntT *prev, hostNSCacheEntT *out) {
  static const char fn[] = "loadHostEntByName";
  if (Trace()) qr_syslog(LOG_DEBUG3, "%s: Enter this routine, load hostent for host <%s>", fn, hostName);
  struct hostent *hp = my_gethostbyname(hostName);
  if (hp == nullptr && MayAskNameService(options)) {
    if (Trace()) qr_syslog(LOG_DEBUG1, "%s: Calling getHostByNamer_(%s) ...", fn, hostName);
    hp = filteredGetHostByName(hostName);
  }
  if (hp == nullptr) {
    qrerrno = kBadHost;
    return -1;
  }
  return packHostEnt(hp, prev, out);
}

bool ListsAddr(const struct hostent *hp, const void *addr) {
  for (char **a = hp->h_addr_list; a != nullptr && *a != nullptr; ++a)
    if (std::memcmp(*a, addr, 4) == 0) return true;
  return false;
}

// Every reverse answer is confirmed forward: the entry holds the forward
// addresses, and a forward answer that lacks the asked address refuses the
// name, since whoever controls a reverse zone must not make an address pass
// for a host of their choosing.
int loadHostEntByAddr(const void *hostAddr, int options, const hostNSCacheEntT *prev, hostNSCacheEntT *out) {
  static const char fn[] = "loadHostEntByAddr";
  char text[INET_ADDRSTRLEN];
  Dotted(hostAddr, text);
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: Enter this routine, load hostent for host <%s>", fn, text);
  struct hostent *hp = ovx::my_gethostbyaddr(hostAddr);
  if (hp == nullptr && MayAskNameService(options)) {
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: Calling gethostbyaddr(%s) ...", fn, text);
    hp = nb_gethostbyaddr(hostAddr);
    if (hp != nullptr) tzk_reorderaddrlistbymask2(hp, ovxPreferredIPMaskList);
  }
  if (hp == nullptr) {
    qrerrno = kBadHost;
    return -1;
  }
  hostNSCacheEntT reverse = {};
  if (packHostEnt(hp, prev, &reverse) < 0) return -1;
  struct hostent *fwd = my_gethostbyname(reverse.hp.h_name);
  if (fwd == nullptr && MayAskNameService(options)) {
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: Calling filteredGetHostByname(%s) ...", fn, reverse.hp.h_name);
    fwd = filteredGetHostByName(reverse.hp.h_name);
  }
  if (fwd == nullptr) {
    freeHp(&reverse.hp);
    qrerrno = kBadHost;
    return -1;
  }
  if (!ListsAddr(fwd, hostAddr)) {
    qr_syslog(LOG_WARNING, "%s: name <%s> of address <%s> does not resolve to that address, refused", fn,
              reverse.hp.h_name, text);
    freeHp(&reverse.hp);
    qrerrno = kBadHost;
    return -1;
  }
  const int rc = packHostEnt(fwd, &reverse, out);
  freeHp(&reverse.hp);
  return rc;
}

// Expired: the entry has outlived its lifetime.
bool Expired(const hostNSCacheEntT &e) {
  const int life = (e.hostAttrib & kServer) != 0 ? hostNSCache.svrCachePeriod : hostNSCache.cltCachePeriod;
  return ovx::Now() - e.cacheTime > life;
}

bool WantReload(const hostNSCacheEntT &e, int options) {
  if ((options & kReload) != 0) return true;
  if (!Expired(e)) return false;
  return dhcpMode ? (options & kReloadExpired) != 0 : true;
}

void ExitLine(int level, const char *fn, const hostNSCacheEntT *e) {
  if (!Trace()) return;
  if (e == nullptr) {
    qr_syslog(level, "%s: Exit this routine, hostNSCacheEntP = NULL", fn);
    return;
  }
  if (e->hp.h_addr_list != nullptr && e->hp.h_addr_list[0] != nullptr) {
    char text[INET_ADDRSTRLEN];
    qr_syslog(level, "%s: Exit this routine, official = %s, addr = %s", fn, e->hp.h_name, Dotted(e->hp.h_addr_list[0], text));
  } else {
    qr_syslog(level, "%s: Exit this routine, official = %s, addr = NULL", fn, e->hp.h_name);
  }
}

// Started starts the cache when it has not been; false, with the error line
// of |fn|, when it cannot be.
bool Started(const char *fn) {
  if (initHostNSCache() == 0) return true;
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 3, "%s: %s() failed. %M."), fn, "initHostNSCache");
  return false;
}

// LookUp is the course both look-ups share: |slot| is the search's answer,
// |load|(prev, out) fills an entry (0, or -1 with nothing changed). A found
// entry is returned, reloaded when its lifetime or the options ask for it (a
// failed reload keeps it as it was, and with |keepWarning| says so); a new
// host gets the slot only once it is loaded. Null when it cannot be loaded.
template <typename Load>
hostNSCacheEntT *LookUp(Slot slot, int options, Load load, bool keepWarning) {
  if (slot.found) {
    hostNSCacheEntT *e = &hostNSCache.hostNSEntP[slot.index];
    if ((options & kSlotOnly) != 0 || !WantReload(*e, options)) {
      e->lastAccessTime = ovx::Now();
      return e;
    }
    hostNSCacheEntT fresh;
    if (load(e, &fresh) == 0)
      moveHostEntToCache(slot.index, fresh);
    else if (keepWarning)
      qr_syslog(LOG_WARNING,
                _i18n_msg_get(qr_catd, 23, 6156, "%s: failed to update expired cache for host <%s>.  Keeping old cache entry."),
                "getHostNSEntByAddr", e->hp.h_name);
    return e;
  }
  if ((options & kSlotOnly) != 0) return moveHostEntToCache(slot.index, hostNSCacheEntT{});
  hostNSCacheEntT fresh;
  return load(nullptr, &fresh) == 0 ? moveHostEntToCache(slot.index, fresh) : nullptr;
}

hostNSCacheEntT *getHostNSEntByName(const char *hostName, int options) {
  static const char fn[] = "getHostNSEntByName";
  if (Trace())
    qr_syslog(LOG_DEBUG3, "%s: Enter this routine, hostName = %s, options = %d", fn, hostName != nullptr ? hostName : "NULL",
              options);
  if (hostName == nullptr) {
    qrerrno = kBadArgs;
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 6151, "%s Exiting: hostName == NULL, %M"), fn);
    return nullptr;
  }
  if (!Started(fn)) return nullptr;
  const Slot slot = findHostInCacheByName(hostName);
  hostNSCacheEntT *result = LookUp(
      slot, options,
      [&](const hostNSCacheEntT *prev, hostNSCacheEntT *out) { return loadHostEntByName(hostName, options, prev, out); },
      false);
  if (result == nullptr && !slot.found && qrerrno == kBadHost && dhcpMode) {
    // A DHCP client that the name service does not know yet.
    char *name = unifyOfficialName(hostName);
    const int attrib = name != nullptr ? getHostAttrib(name, kDay) : -1;
    hostNSCacheEntT fresh;
    if (attrib != -1 && (attrib & kDhcpNoAddr) != 0 && (attrib & kNoAddrless) == 0 &&
        makeHostEntWithoutAddr(name, attrib, &fresh))
      result = moveHostEntToCache(slot.index, fresh);
    else
      std::free(name);
  }
  ExitLine(LOG_DEBUG3, fn, result);
  return result;
}

hostNSCacheEntT *getHostNSEntByAddr(const void *hostAddr, int options) {
  static const char fn[] = "getHostNSEntByAddr";
  char text[INET_ADDRSTRLEN];
  if (Trace()) qr_syslog(LOG_DEBUG2, "%s: Enter this routine, hostAddr = %s, options = %d", fn, Dotted(hostAddr, text), options);
  if (hostAddr == nullptr) {
    qrerrno = kBadArgs;
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 6152, "Exiting %s: hostAddr == NULL, %M"), fn);
    return nullptr;
  }
  if (!Started(fn)) return nullptr;
  hostNSCacheEntT *result = LookUp(
      findHostInCacheByAddr(hostAddr), options,
      [&](const hostNSCacheEntT *prev, hostNSCacheEntT *out) { return loadHostEntByAddr(hostAddr, options, prev, out); },
      true);
  ExitLine(LOG_DEBUG2, fn, result);
  return result;
}

bool HasAddr(const hostNSCacheEntT *e) { return e->hp.h_addr_list != nullptr && e->hp.h_addr_list[0] != nullptr; }

void NameFailed(const char *format, const char *fn, const char *name) {
  if (Trace()) qr_syslog(LOG_DEBUG, format, fn, name);
}

void AddrFailed(const char *fn, const void *addr) {
  char text[INET_ADDRSTRLEN];
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: getHostNSEntByAddr() failed for host <%s>: %M", fn, Dotted(addr, text));
}

constexpr char kByNameFailed[] = "%s: getHostNSEntByName() failed for host <%s>: %M";
constexpr char kNoAddr[] = "%s: host <%s> is a DHCP client without addr";

// FirstAddrOf: the first address of the slot for |name| looked up with
// |options|, logged as |fn|.
char *FirstAddrOf(const char *fn, const char *name, int options) {
  hostNSCacheEntT *e = getHostNSEntByName(name, options);
  if (e == nullptr) {
    NameFailed(kByNameFailed, fn, name);
    return nullptr;
  }
  if (!HasAddr(e)) {
    NameFailed(kNoAddr, fn, name);
    return nullptr;
  }
  return e->hp.h_addr_list[0];
}

}  // namespace

namespace ovx {

void ResetHostCacheForTest() {
  cleanupHostCache();
  dhcpMode = 0;
  myHostName[0] = '\0';
  myVirtualHostname = nullptr;
}

}  // namespace ovx

extern "C" {

int getHostAttrib(const char *hname, int updateIntvl) {
  return getHostAttribFuncP != nullptr ? getHostAttribFuncP(hname, updateIntvl) : -1;
}

char *unifyOfficialName(const char *hname) {
  if (hname == nullptr) {
    qrerrno = kBadArgs;
    return nullptr;
  }
  char *copy = ovx::Strdup(hname);
  if (copy == nullptr) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 6153, "%s: strdup for hname failed"), "unifyOfficialName");
    qrerrno = kNoMem;
    return nullptr;
  }
  ovx::nscache::UnifyInPlace(copy, stripDomains_);
  return copy;
}

void stripDomain_(char *hname) {
  if (hname == nullptr) return;
  if (char *dot = std::strchr(hname, '.')) *dot = '\0';
}

int whichDaemonAmI(void) { return daemonId; }
int isInDHCPEnv(void) { return dhcpMode; }

struct hostent *Gethostbyname_ex_(const char *hname, int options) {
  static const char fn[] = "Gethostbyname_ex_";
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: Entering, for host :<%s>", fn, hname != nullptr ? hname : "NULL");
  char lower[kNameSize];
  const char *asked = nullptr;
  if (hname != nullptr) {
    const size_t len = std::strlen(hname);
    if (len >= kNameSize) {
      qrerrno = kBadHost;
      return nullptr;
    }
    for (size_t i = 0; i <= len; ++i)
      lower[i] = hname[i] >= 'A' && hname[i] <= 'Z' ? static_cast<char>(hname[i] - 'A' + 'a') : hname[i];
    asked = lower;
  }
  hostNSCacheEntT *e = getHostNSEntByName(asked, options | kReloadExpired);
  if (e != nullptr && HasAddr(e)) {
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: Exiting this routine, find a cached entry for host: <%s>", fn, hname);
    return &e->hp;
  }
  if (e != nullptr) {
    NameFailed(kNoAddr, fn, hname);
  } else if (qrerrno == kNoMem) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 6150, "%s: getHostNSEntByName() failed for host: <%s>, %M"), fn,
              hname != nullptr ? hname : "NULL");
  } else {
    NameFailed("%s: getHostNSEntByName() failed for host: <%s>, %M", fn, hname != nullptr ? hname : "NULL");
  }
  return nullptr;
}

struct hostent *Gethostbyname_(const char *hname) { return Gethostbyname_ex_(hname, 0); }

int isValidHost_(const char *hname) {
  if (getHostNSEntByName(hname, 0) != nullptr) return 1;
  NameFailed("%s failed for host <%s>: %M", "isValidHost_", hname != nullptr ? hname : "NULL");
  return 0;
}

char *getHostOfficialByName_(const char *hname) {
  hostNSCacheEntT *e = getHostNSEntByName(hname, 0);
  if (e != nullptr) return e->hp.h_name;
  if (Trace())
    qr_syslog(LOG_DEBUG,
              "%s:getHostNSEntByName() : Couldn't get the official name for <%s>. Maybe <%s> is not a host: %M",
              "getHostOfficialByName_", hname != nullptr ? hname : "NULL", hname != nullptr ? hname : "NULL");
  return nullptr;
}

char *getHostFirstAddr_(const char *hname) { return FirstAddrOf("getHostFirstAddr_", hname, kReloadExpired); }

struct hostent *getHostEntryByName_(const char *hname) {
  static const char fn[] = "getHostEntryByName_";
  hostNSCacheEntT *e = getHostNSEntByName(hname, kReloadExpired);
  if (e == nullptr) {
    NameFailed(kByNameFailed, fn, hname != nullptr ? hname : "NULL");
    return nullptr;
  }
  if (!HasAddr(e)) {
    NameFailed(kNoAddr, fn, hname);
    return nullptr;
  }
  return &e->hp;
}

char *refreshHostAddr_(const char *hname) { return FirstAddrOf("refreshHostAddr_", hname, kReload); }

char *getHostOfficialByAddr_(const void *hostAddr) {
  hostNSCacheEntT *e = getHostNSEntByAddr(hostAddr, kReloadExpired);
  if (e != nullptr) return e->hp.h_name;
  AddrFailed("getHostOfficialByAddr_", hostAddr);
  return nullptr;
}

struct hostent *getHostEntryByAddr_(const void *hostAddr) {
  hostNSCacheEntT *e = getHostNSEntByAddr(hostAddr, kReloadExpired);
  if (e != nullptr) return &e->hp;
  AddrFailed("getHostEntryByAddr_", hostAddr);
  return nullptr;
}

char *refreshHostName_(const void *hostAddr) {
  hostNSCacheEntT *e = getHostNSEntByAddr(hostAddr, kReload);
  if (e != nullptr) return e->hp.h_name;
  AddrFailed("refreshHostName_", hostAddr);
  return nullptr;
}

struct hostent *Gethostbyaddr_(const void *addr, int len, int type) {
  static const char fn[] = "Gethostbyaddr_";
  (void)type;
  if (Trace() && addr != nullptr) {
    const auto *b = static_cast<const unsigned char *>(addr);
    qr_syslog(LOG_DEBUG, "%s: %x %x %x %x len %d", fn, b[0], b[1], b[2], b[3], len);
  }
  hostNSCacheEntT *e = getHostNSEntByAddr(addr, kReloadExpired);
  char text[INET_ADDRSTRLEN];
  if (e == nullptr) {
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: getHostNSEntByAddr() failed for host: <%s>, %M", fn, Dotted(addr, text));
    return nullptr;
  }
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: Exiting this routine, cache for host: <%s>", fn, e->hp.h_name);
  return &e->hp;
}

struct hostent *setHostEntry_(struct hostent *hp) {
  static const char fn[] = "setHostEntry_";
  if (hp == nullptr) {
    qrerrno = kBadArgs;
    return nullptr;
  }
  hostNSCacheEntT *slot = getHostNSEntByName(hp->h_name, kSlotOnly);
  if (slot == nullptr) {
    NameFailed("%s: getHostNSEntByName() failed for host: <%s>, %M", fn, hp->h_name != nullptr ? hp->h_name : "NULL");
    return nullptr;
  }
  char *name = unifyOfficialName(hp->h_name);
  if (name == nullptr) return nullptr;
  const int attrib = slot->hp.h_name != nullptr && std::strcmp(slot->hp.h_name, name) == 0 ? slot->hostAttrib : 0;
  hostNSCacheEntT e = {};
  if (hp->h_addr_list != nullptr && hp->h_addr_list[0] != nullptr) {
    if (!cpHostent(&e.hp, hp)) {
      std::free(name);
      qrerrno = kNoMem;
      return nullptr;
    }
    std::free(e.hp.h_name);
    e.hp.h_name = name;
    e.hostAttrib = attrib;
    e.cacheTime = e.lastAccessTime = ovx::Now();
  } else if (!makeHostEntWithoutAddr(name, attrib, &e)) {
    std::free(name);
    return nullptr;
  }
  return &moveHostEntToCache(static_cast<int>(slot - hostNSCache.hostNSEntP), e)->hp;
}

void updateHostCacheAttrib_(void) {
  if (!dhcpMode || hostNSCache.hostNSEntP == nullptr) return;
  const time_t now = ovx::Now();
  if (now - hostNSCache.attribUpdateTime < kDay || getHostAttrib(nullptr, kDay) == -1) return;
  for (int i = 0; i < hostNSCache.numHostNSEnt; ++i) {
    hostNSCacheEntT &e = hostNSCache.hostNSEntP[i];
    if (e.hp.h_name != nullptr) e.hostAttrib = getHostAttrib(e.hp.h_name, kDay);
  }
  hostNSCache.attribUpdateTime = now;
}

char *qr_getmyhostname(void) {
  static const char fn[] = "qr_getmyhostname";
  if (virtualCluster != 0 && myVirtualHostname != nullptr) return myVirtualHostname;
  myVirtualHostname = std::getenv("VIRTUAL_HOSTNAME");
  if (myVirtualHostname != nullptr) return myVirtualHostname;
  if (myHostName[0] != '\0') return myHostName;
  // One byte more than a name may take, so a longer one shows as unended.
  char sys[kNameSize + 1] = "";
  if (ovx::hostSeams.gethostname(sys, kNameSize) != 0) return nullptr;
  sys[kNameSize] = '\0';
  const char *official = getHostOfficialByName_(sys);
  if (official == nullptr) {
    myHostName[0] = '\0';
    return nullptr;
  }
  // The buffer keeps 127 characters; a longer official name is refused
  // rather than kept cut.
  if (std::strlen(official) >= sizeof myHostName) {
    qrerrno = kBadHost;
    qr_syslog(LOG_ERR, "%s: official name of host <%s> is too long", fn, sys);
    return nullptr;
  }
  std::memcpy(myHostName, official, std::strlen(official) + 1);
  return myHostName;
}

char *sockAdd2Str_(struct sockaddr_in *from) {
  // "255.255.255.255:65535" and its end fit.
  static char text[24];
  char addr[INET_ADDRSTRLEN] = "";
  if (from != nullptr) inet_ntop(AF_INET, &from->sin_addr, addr, sizeof addr);
  std::snprintf(text, sizeof text, "%s:%d", addr, from != nullptr ? ntohs(from->sin_port) : 0);
  return text;
}

struct hostent *Gethostbyport_(struct sockaddr_in *from, struct QRTHeader *hdr, unsigned short confPort) {
  if (from == nullptr) {
    qrerrno = kBadArgs;
    return nullptr;
  }
  struct hostent *hp = Gethostbyaddr_(&from->sin_addr, sizeof from->sin_addr, from->sin_family);
  if (hp == nullptr) return nullptr;
  // The host part, without the port an earlier call may have appended; the
  // new name is sized to fit, whatever the name's length.
  const size_t hostLen = std::strcspn(hp->h_name, ":");
  const unsigned port = hdr != nullptr ? static_cast<unsigned short>(hdr->reserved0) : ntohs(from->sin_port);
  const size_t size = hostLen + sizeof ":65535";
  auto *name = static_cast<char *>(ovx::Malloc(size));
  if (name == nullptr) {
    qrerrno = kNoMem;
    return nullptr;
  }
  if (port == confPort)
    std::snprintf(name, size, "%.*s", static_cast<int>(hostLen), hp->h_name);
  else
    std::snprintf(name, size, "%.*s%s%u", static_cast<int>(hostLen), hp->h_name, ":", port);
  // The entry comes back under its new name.
  const int slot = static_cast<int>(reinterpret_cast<hostNSCacheEntT *>(hp) - hostNSCache.hostNSEntP);
  if (slotIndex != nullptr) slotIndex->Unfile(slot);
  std::free(hp->h_name);
  hp->h_name = name;
  if (slotIndex != nullptr) slotIndex->File(slot);
  return hp;
}

int Getportbyhost_(const char *hostName, int servId) {
  const char *colon = hostName != nullptr ? std::strchr(hostName, ':') : nullptr;
  if (colon == nullptr) return -1;
  const int port = std::atoi(colon + 1);
  if (servId >= 0 && servId <= 3) return port + servId;
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 6154, "%s: Invalid service ID %d"), "Getportbyhost_", servId);
  return port;
}

int cleanupHostCache(void) {
  for (int i = 0; hostNSCache.hostNSEntP != nullptr && i < hostNSCache.numHostNSEnt; ++i)
    freeHp(&hostNSCache.hostNSEntP[i].hp);
  std::free(hostNSCache.hostNSEntP);
  hostNSCache = {};
  delete slotIndex;
  slotIndex = nullptr;
  return 0;
}

}  // extern "C"
