// nslookup.cpp: the name-service cache's look-ups: forward (getAi) and
// reverse (getNi) through the two tables, trusting each cached answer for as
// long as its source allows, and the resolver's forward path
// (_getAddrinfoByName_). Sources are asked in this order: the
// registered-hosts file when it comes first, the tables, the cluster hosts
// file, the registered-hosts file, the resolver.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hTab.h"
#include "hostname.h"
#include "lib.logmask.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "ovx_clock.h"
#include "resolverchild.h"
#include "sockaddr.h"
#include "tzkutil.h"

namespace ovx::nscache {
int cacheMasterNameFlag = 1;

// Ordered puts a list in the preferred-mask and family order and unifies its
// first canonical name (kept as it is when no copy can be made).
addrinfo *Ordered(addrinfo *ai) {
  tzk_reorderaddrinfobymask(&ai, preferIPMask);
  tzk_reorderByOptions(&ai, aiOptions);
  if (ai != nullptr && ai->ai_canonname != nullptr) {
    if (char *u = UnifyOfficialName(ai->ai_canonname)) {
      std::free(ai->ai_canonname);
      ai->ai_canonname = u;
    }
  }
  return ai;
}

}  // namespace ovx::nscache

using namespace ovx::nscache;

namespace {

constexpr int kRefresh = 1;  // the refresh option

bool Younger(time_t now, time_t stored, int life) { return now < stored + static_cast<time_t>(life); }

// Lifetimes P and N of a cached answer: in a DHCP environment an answer whose
// attribute leaves it without (|ageless|) is not trusted by age.
struct Lifetimes {
  int positive, negative;
};
Lifetimes LifetimesOf(bool ageless) {
  if (qrtDhcpEnv != 0 && ageless) return {0, 0};
  return {qrtHostCachePttl, qrtHostCacheNttl};
}
// Forward slots lose their age with 0x2 and without 0x8, reverse records
// without either 0x1 or 0x8.
bool ForwardAgeless(int attrib) { return (attrib & 0x2) != 0 && (attrib & 0x8) == 0; }
bool ReverseAgeless(int attrib) { return (attrib & 0x1) == 0 && (attrib & 0x8) == 0; }

// RegHostsByName looks the short name, then the full name, up in the
// registered-hosts file, merging the file first when it changed.
addrinfo *RegHostsByName(const char *fn, const char *key, const char *hname) {
  if (TraceOrExec()) Log(LOG_DEBUG2, "%s: Checking hostcache FILE for addr of: key=%s, hname=%s", fn, key, hname);
  setLastModifiedTime4RegHostsCache(getRegHostsCacheFilePath());
  addrinfo *ai = getAddrFromRegHostsCacheFilebyName(key);
  return ai != nullptr ? ai : getAddrFromRegHostsCacheFilebyName(hname);
}

bool RegHostsChanged() { return setLastModifiedTime4RegHostsCache(getRegHostsCacheFilePath()) != 0; }

// Compact fills each empty place of the slot array with its last slot until
// none is left; an array left without slots is released.
void Compact(hEnt *entry, bool dropped) {
  auto *arr = static_cast<cacheArray_t *>(entry->hData);
  int live = 0;
  for (int i = 0; i < arr->len; ++i) live += arr->array[i] != nullptr;
  if (live == 0) {
    freeCacheArray(arr);
    entry->hData = nullptr;
    return;
  }
  if (!dropped) return;
  for (int i = 0; i < arr->len;) {
    if (arr->array[i] != nullptr) {
      ++i;
      continue;
    }
    arr->array[i] = arr->array[arr->len - 1];
    --arr->len;
  }
}

bool HoldsAddress(const addrinfo *list, AddrStorage_T *ss) {
  for (const addrinfo *p = list; p != nullptr; p = p->ai_next) {
    AddrStorage_T a;
    if (RecordAddress(p, &a) && sockaddr_cmpaddr2(&a, ss) == 0) return true;
  }
  return false;
}

// ResolveName asks the resolver for the name of |ask| into name (1025
// bytes) and takes it only when a fresh forward look-up of that name holds
// |ss|: whoever controls an address's reverse record must not choose the
// name it is cached under. The forward answer goes to *forward (the caller
// releases it). Sets the last lookup error.
bool ResolveName(const char *fn, AddrStorage_T *ask, AddrStorage_T *ss, char *name, addrinfo **forward) {
  const int rc = nb_getnameinfo(reinterpret_cast<sockaddr *>(ask), static_cast<socklen_t>(sockaddr_size(ask)), name,
                                kNameMax + 1, nullptr, 0, NI_NAMEREQD);
  getaddrinfo_getnameinfo_err = rc;
  if (rc != 0) return false;
  addrinfo *fwd = _getAddrinfoByName_(name, fn);
  if (HoldsAddress(fwd, ss)) {
    getaddrinfo_getnameinfo_err = 0;
    *forward = fwd;
    return true;
  }
  ns_freeaddrinfo(fwd);
  char text[INET6_ADDRSTRLEN + 8];
  const char *at = sockaddr_ntop_address(ss, text, sizeof text, 0);
  Log(LOG_WARNING, "%s: name <%s> of address <%s> does not resolve to that address, refused", fn, name,
      at != nullptr ? at : "unknown");
  getaddrinfo_getnameinfo_err = EAI_NONAME;
  return false;
}

bool IsMapped(const AddrStorage_T *ss) {
  return ss->ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6 *>(ss)->sin6_addr);
}

// EnterForward enters a reverse answer in the name cache as well, unless the
// name already has a slot there: a reverse answer never replaces a host's
// addresses. A resolver name brings its checked forward answer; a name from
// a file, a list of the one address.
void EnterForward(const char *fn, const char *name, AddrStorage_T *ss, CacheEntryFrom from, addrinfo *forward) {
  char key[kNameMax + 1];
  ShortName(name, key);
  int added = 0;
  hEnt *e = h_addEnt_(&nameCache, key, &added);
  if (e == nullptr) {
    Log(LOG_ERR, "%s: h_addEnt_() failed", fn);
    return;
  }
  if (auto *arr = static_cast<cacheArray_t *>(e->hData)) {
    for (int i = 0; i < arr->len; ++i)
      if (arr->array[i] != nullptr && equalHost_(arr->array[i]->hname, name)) return;
  }
  addrinfo *own = nullptr;
  if (forward == nullptr) {
    own = static_cast<addrinfo *>(NsCalloc(1, sizeof(addrinfo)));
    const int len = sockaddr_size(ss);
    if (own != nullptr) {
      own->ai_family = ss->ss_family;
      own->ai_addrlen = static_cast<socklen_t>(len);
      own->ai_addr = static_cast<sockaddr *>(NsCalloc(1, static_cast<size_t>(len)));
      if (own->ai_addr != nullptr) std::memcpy(own->ai_addr, ss, static_cast<size_t>(len));
      own->ai_canonname = own->ai_addr != nullptr ? NsStrdup(name) : nullptr;
    }
    if (own == nullptr || own->ai_canonname == nullptr) {
      Log(LOG_ERR, "%s: %s() failed, %s", fn, own != nullptr && own->ai_addr != nullptr ? "strdup" : "calloc",
          SysErr());
      ns_freeaddrinfo(own);
      if (added != 0) h_rmEnt_(&nameCache, e);
      return;
    }
  }
  putAiInNameCache(name, forward != nullptr ? forward : own, e, added, from);
  ns_freeaddrinfo(own);
}

}  // namespace

extern "C" {

struct addrinfo *_getAddrinfoByName_(const char *hname, const char *caller) {
  static const char fn[] = "_getAddrinfoByName_";
  (void)caller;
  if (Trace()) Log(LOG_DEBUG, "%s: entering...for %s", fn, hname != nullptr ? hname : "NULL");
  getaddrinfo_getnameinfo_err = 0;
  if (hname == nullptr || *hname == '\0') return nullptr;
  addrinfo *res = nullptr;
  const int rc = nb_my_getaddrinfo_(hname, -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, &res);
  if (rc != 0) {
    getaddrinfo_getnameinfo_err = rc;
    return nullptr;
  }
  int err = 0;
  addrinfo *copy = dupAddrinfo(res, &err);
  freeaddrinfo(res);
  if (copy == nullptr) {
    getaddrinfo_getnameinfo_err = EAI_MEMORY;
    return nullptr;
  }
  return Ordered(copy);
}

struct addrinfo *getAi(const char *hname, int options) {
  static const char fn[] = "getAi";
  static char key[kNameMax + 1];
  if (hname == nullptr || *hname == '\0') return nullptr;
  const bool refresh = (options & kRefresh) != 0;
  loadQRTDnsCacheFile();
  ShortName(hname, key);
  if (lookupRegHostsCache_float != 0) {
    if (addrinfo *ai = RegHostsByName(fn, key, hname)) return ai;
  }

  hEnt *entry = nullptr;
  int added = 0;
  if (initFlag != 0 && cacheMasterNameFlag != 0) {
    entry = h_addEnt_(&nameCache, key, &added);
    if (entry == nullptr) Log(LOG_ERR, "%s: h_addEnt_() failed", fn);
  }
  // An entry made for this look-up goes again when nothing is stored in it.
  auto forgetAdded = [&] {
    if (entry != nullptr && added != 0 && entry->hData == nullptr) h_rmEnt_(&nameCache, entry);
    entry = nullptr;
  };

  bool regHostsChanged = false;
  if (entry != nullptr && added == 0 && entry->hData != nullptr) {
    auto *arr = static_cast<cacheArray_t *>(entry->hData);
    // The clock is read only for an answer judged by its age: most hits come
    // from the resolver or the cluster hosts file, which have none.
    time_t clock = -1;
    auto now = [&clock] { return clock >= 0 ? clock : (clock = ovx::Now()); };
    bool dropped = false, walked = true;
    for (int i = 0; i < arr->len; ++i) {
      nameCacheEntry_t *s = arr->array[i];
      if (s == nullptr || !equalHost_(s->hname, hname)) continue;
      if (lookupRegHostsCache_float != 0 && s->from == FROM_REG_HOSTS_CACHE && RegHostsChanged()) {
        walked = false;
        regHostsChanged = true;
        break;
      }
      const Lifetimes life = LifetimesOf(ForwardAgeless(s->attrib));
      if (s->ai != nullptr) {
        if (s->from == FROM_HOST_FILE ||
            (!refresh && (s->from == FROM_HOST_DNS_CACHE || Younger(now(), s->entryUpdateTime, life.positive)))) {
          int err = 0;
          if (addrinfo *copy = dupAddrinfo(s->ai, &err)) {
            getaddrinfo_getnameinfo_err = s->eai;
            return copy;
          }
          Log(LOG_ERR, "%s: dupAddrinfo() failed", fn);
        } else if (refresh && s->from == FROM_HOST_DNS_CACHE) {
          ns_freeaddrinfo(s->ai);
          std::free(s);
          arr->array[i] = nullptr;
          dropped = true;
        }
        continue;
      }
      if (!refresh && Younger(now(), s->entryUpdateTime, life.negative)) {
        getaddrinfo_getnameinfo_err = s->eai;
        return nullptr;
      }
    }
    if (walked) Compact(entry, dropped);
  }

  if (!regHostsChanged && qrtHostCacheDisable != 0) {
    if (addrinfo *ai = getAiFromQRTHostFileByName(hname)) {
      forgetAdded();
      return Ordered(ai);
    }
  }
  addrinfo *found = nullptr;
  CacheEntryFrom from = FROM_HOST_DNS_CACHE;
  if (lookupRegHostsCache_float != 0 && (found = RegHostsByName(fn, key, hname)) != nullptr)
    from = FROM_REG_HOSTS_CACHE;
  if (found == nullptr) {
    found = _getAddrinfoByName_(hname, fn);
    if (found == nullptr && Comm())
      Log(LOG_DEBUG, "%s: failed to get address for host %s, %s", fn, hname, gai_strerror(getaddrinfo_getnameinfo_err));
  }

  if (entry == nullptr || (found != nullptr ? qrtHostCachePttl <= 0 : qrtHostCacheNttl <= 0)) {
    forgetAdded();
    return found;
  }
  putAiInNameCache(hname, found, entry, added, from);
  // The first address of a forward answer names the host in reverse too.
  AddrStorage_T first;
  if (found != nullptr && RecordAddress(found, &first)) putNameInAddrCache(&first, hname, from);
  return found;
}

int getNi(AddrStorage_T *ss, char *dst, int dstlen, int options) {
  static const char fn[] = "getNi";
  static char name[kNameMax + 1];      // as its source gives it
  static char unified[kNameMax + 1];
  static char fallback[kNameMax + 1];  // a DHCP environment's last answer
  if (ss == nullptr || dst == nullptr || dstlen <= 0) return -1;
  char key[512];
  CopyCut(key, sockaddrKey(ss), sizeof key - 1);
  if (key[0] == '\0') return -1;
  const bool refresh = (options & kRefresh) != 0;
  const size_t room = static_cast<size_t>(dstlen) - 1;

  if (lookupRegHostsCache_float != 0) {
    RegHostsChanged();
    if (getNiFromRegHostsCacheFileBySockaddr(ss, name, sizeof name) == 0) {
      CopyCut(unified, name, kNameMax);
      UnifyInPlace(unified);
      CopyCut(dst, unified, room);
      return 0;
    }
  }

  hEnt *e = nullptr;
  int added = 0;
  if (initFlag != 0) {
    e = h_addEnt_(&addrCache, key, &added);
    if (e == nullptr) Log(LOG_ERR, "%s: h_addEnt_() failed", fn);
  }
  bool skipHostsFile = false, haveFallback = false;
  if (e != nullptr && added == 0 && e->hData != nullptr && !refresh) {
    auto *rec = static_cast<addrCacheEntry_t *>(e->hData);
    if ((lookupRegHostsCache != 0 || lookupRegHostsCache_float != 0) &&
        (rec->from == FROM_REG_HOSTS_CACHE || rec->hname[0] == '\0') && RegHostsChanged()) {
      getaddrinfo_getnameinfo_err = -1;
      skipHostsFile = true;
    } else {
      const time_t now = ovx::Now();
      const bool ageless = ReverseAgeless(rec->attrib);
      const Lifetimes life = LifetimesOf(ageless);
      if (qrtDhcpEnv != 0 && ageless && rec->hname[0] != '\0') {
        CopyCut(fallback, rec->hname, kNameMax);
        haveFallback = true;
      }
      if (rec->hname[0] != '\0' && Younger(now, rec->entryUpdateTime, life.positive)) {
        CopyCut(dst, rec->hname, room);
        getaddrinfo_getnameinfo_err = rec->eai;
        return 0;
      }
      if (rec->hname[0] == '\0' && Younger(now, rec->entryUpdateTime, life.negative)) {
        getaddrinfo_getnameinfo_err = rec->eai;
        return -1;
      }
    }
  }

  bool named = false;
  CacheEntryFrom from = FROM_HOST_DNS_CACHE;
  addrinfo *forward = nullptr;
  if (!skipHostsFile) {
    const int r = getNiFromQRTHostFileBySockaddr(ss, name, sizeof name);
    getaddrinfo_getnameinfo_err = r;
    if (r == 0) {
      named = true;
      from = FROM_HOST_FILE;
    }
  }
  if (!named) {
    if (lookupRegHostsCache_float != 0) {
      RegHostsChanged();
      if (getNiFromRegHostsCacheFileBySockaddr(ss, name, sizeof name) == 0) {
        named = true;
        from = FROM_REG_HOSTS_CACHE;
      }
    }
    if (!named) named = ResolveName(fn, ss, ss, name, &forward);
    if (!named && IsMapped(ss)) {
      AddrStorage_T v4 = *convertFromIPv4MappedIPv6(ss);
      named = ResolveName(fn, &v4, ss, name, &forward);
    }
    if (!named && lookupRegHostsCache != 0 && getNiFromRegHostsCacheFileBySockaddr(ss, name, sizeof name) == 0) {
      named = true;
      from = FROM_REG_HOSTS_CACHE;
    }
    if (!named && haveFallback) {
      if (Comm()) {
        char text[INET6_ADDRSTRLEN + 8];
        const char *at = sockaddr_ntop_address(ss, text, sizeof text, 0);
        Log(LOG_DEBUG, "%s: getnameinfo() failed for address <%s>, using cached entry for DHCP enviroment", fn,
            at != nullptr ? at : "unknown");
      }
      CopyCut(dst, fallback, room);
      return 0;
    }
  }

  name[kNameMax] = '\0';
  int result = -1;
  unified[0] = '\0';
  if (named) {
    CopyCut(unified, name, kNameMax);
    UnifyInPlace(unified);
    CopyCut(dst, unified, room);
    result = 0;
  }
  // A name of the cluster hosts file while the host cache is disabled is
  // not stored; an answer whose lifetime is 0 removes the record it would
  // have renewed.
  const bool fileOnly = named && from == FROM_HOST_FILE && qrtHostCacheDisable != 0;
  if (fileOnly || (result == 0 ? qrtHostCachePttl <= 0 : qrtHostCacheNttl <= 0)) {
    if (e != nullptr && (!fileOnly || added != 0 || e->hData == nullptr)) h_delEnt_(&addrCache, e);
    ns_freeaddrinfo(forward);
    return result;
  }

  if (e != nullptr) {
    auto *rec = static_cast<addrCacheEntry_t *>(e->hData);
    if (added != 0 || rec == nullptr) {
      rec = static_cast<addrCacheEntry_t *>(NsCalloc(1, sizeof(addrCacheEntry_t)));
      if (rec == nullptr) {
        h_rmEnt_(&addrCache, e);
        Log(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", SysErr());
        ns_freeaddrinfo(forward);
        return result;
      }
      rec->from = from;
      e->hData = rec;
    } else {
      from = rec->from;  // an existing record keeps its source
    }
    CopyCut(rec->hname, unified, kNameMax);
    rec->eai = getaddrinfo_getnameinfo_err;
    rec->entryUpdateTime = ovx::Now();
    const int attrib = GetHostAttrib(named ? name : "", qrtHostCachePttl);
    rec->attrib = attrib == -1 ? 0 : attrib;
    rec->attribUpdateTime = attrib == -1 ? 0 : rec->entryUpdateTime;
    rec->from = from;
  }
  if (initFlag != 0 && named) EnterForward(fn, unified, ss, from, forward);
  ns_freeaddrinfo(forward);
  return result;
}

}  // extern "C"
