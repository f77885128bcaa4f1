// nsiface.cpp: the name-service cache's public calls: forward and reverse
// look-ups that check and unify their arguments before the look-ups of
// nslookup.cpp, the own host name, refresh, deletion and replacement of
// entries, the rebuild in a daemon, the dump of an address list and the
// cache's switches.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hTab.h"
#include "hostname.h"
#include "lib.logmask.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "ovx_clock.h"
#include "resolverchild.h"
#include "resolverchild_internal.h"
#include "sockaddr.h"

namespace ovx::nscache {
// While this is 0, ns_rebuildHostCache returns without touching the tables.
int daemonMode = 0;
}  // namespace ovx::nscache

using namespace ovx::nscache;

namespace {

// Must stay the same bit that getAi and getNi test in their options, where it is defined a second
// time.
constexpr int kRefresh = 1;

// While set, the calls that turn a name into a host name give the caller's own text back without a
// look-up, so an unknown host passes too.
int ignoreHostNameCheck = 0;
// Filled by the first successful look-up in qr_getmyhostname2 and kept from then on; empty means
// not yet known.
char myHostName[kNameMax + 1] = "";
int virtualClusterFlag = 0;
// A heap copy owned here. qr_getmyhostname2 hands out this very pointer, so a caller may use it
// only until the next ns_setVirtualCluster_.
char *virtualHostName = nullptr;

// Entering writes the debug line every look-up call starts with.
void Entering(const char *fn, const char *what) {
  if (Trace()) Log(LOG_DEBUG, "%s: entering...for %s", fn, what != nullptr ? what : "NULL");
}

// AddrWithPort is the address of ss in text form with its port, or
// "<unknown>".
const char *AddrWithPort(AddrStorage_T *ss, char (&buf)[INET6_ADDRSTRLEN + 8]) {
  const char *t = ss != nullptr ? sockaddr_ntop_address(ss, buf, sizeof buf, 1) : nullptr;
  return t != nullptr ? t : "<unknown>";
}

bool Inet(const AddrStorage_T *ss) { return ss != nullptr && (ss->ss_family == AF_INET || ss->ss_family == AF_INET6); }

// CopyCanon copies the first record's canonical name into dst; null when
// there is none. The list is released either way.
char *CopyCanon(addrinfo *ai, char *dst, int dstlen) {
  char *out = nullptr;
  if (ai != nullptr && ai->ai_canonname != nullptr) {
    // dstlen must be at least 1, or the subtraction wraps to a huge size; the callers check this.
    // With 64, at most 63 characters are copied and one byte is left for the terminator.
    CopyCut(dst, ai->ai_canonname, static_cast<size_t>(dstlen) - 1);
    out = dst;
  }
  // The name is part of the list, so the release has to follow the copy.
  ns_freeaddrinfo(ai);
  return out;
}

}  // namespace

namespace ovx::nscache {
void ResetIfaceForTest() {
  daemonMode = 0;
  ignoreHostNameCheck = 0;
  myHostName[0] = '\0';
  virtualClusterFlag = 0;
  std::free(virtualHostName);
  virtualHostName = nullptr;
}
}  // namespace ovx::nscache

extern "C" {

// --- Forward look-ups ---

struct addrinfo *ns_getAddrinfoByNameEx_(const char *hname, int options) {
  static const char fn[] = "ns_getAddrinfoByNameEx_";
  // Cleared at the start so that an error left by an earlier look-up is not taken for the result
  // of this one.
  getaddrinfo_getnameinfo_err = 0;
  Entering(fn, hname);
  if (hname == nullptr || *hname == '\0') return nullptr;
  initializeHostCache();
  // Unified first, so that the cache is asked under the official spelling. The copy is on the heap
  // and can be freed only after the debug line below has used it.
  char *unified = UnifyOfficialName(hname);
  if (unified == nullptr) return nullptr;
  addrinfo *ai = getAi(unified, options);
  if (Comm()) {
    Log(LOG_DEBUG, "Address returned for host %s  official %s   strip domain %s", hname, unified,
        myStripDomain != nullptr ? myStripDomain : "NULL");
    dumpAddrinfo(ai, fn, LOG_DEBUG, nullptr);
  }
  std::free(unified);
  // The list belongs to the caller, who releases it with ns_freeaddrinfo.
  return ai;
}

struct addrinfo *ns_getAddrinfoByName_(const char *hname) {
  getaddrinfo_getnameinfo_err = 0;
  Entering("ns_getAddrinfoByName_", hname);
  return ns_getAddrinfoByNameEx_(hname, 0);
}

// A cached failure counts as well: until its lifetime ends the result can stay 0 even if the host
// has become known since.
int ns_isValidHost_(const char *hname) {
  getaddrinfo_getnameinfo_err = 0;
  if (hname == nullptr || *hname == '\0') return 0;
  addrinfo *ai = ns_getAddrinfoByName_(hname);
  ns_freeaddrinfo(ai);
  return ai != nullptr ? 1 : 0;
}

char *ns_getHostNameByName_(const char *hname, char *dst, int dstlen) {
  getaddrinfo_getnameinfo_err = 0;
  Entering("ns_getHostNameByName_", hname);
  if (hname == nullptr || *hname == '\0' || dst == nullptr || dstlen <= 0) return nullptr;
  if (ignoreHostNameCheck) {
    CopyCut(dst, hname, static_cast<size_t>(dstlen) - 1);
    return dst;
  }
  return CopyCanon(ns_getAddrinfoByName_(hname), dst, dstlen);
}

// Asks the cluster hosts file and then the resolver directly, without going through getAi and its
// cached answers.
char *ns_getHostNameByNameNoCache_(const char *hname, char *dst, int dstlen) {
  static const char fn[] = "ns_getHostNameByNameNoCache_";
  getaddrinfo_getnameinfo_err = 0;
  Entering(fn, hname);
  if (hname == nullptr || *hname == '\0' || dst == nullptr || dstlen <= 0) return nullptr;
  if (ignoreHostNameCheck) {
    CopyCut(dst, hname, static_cast<size_t>(dstlen) - 1);
    return dst;
  }
  addrinfo *ai = getAiFromQRTHostFileByName(hname);
  if (ai != nullptr) {
    // The file's list still has to be put in order, whereas _getAddrinfoByName_ returns its list
    // already ordered.
    ai = Ordered(ai);
  } else {
    ai = _getAddrinfoByName_(hname, fn);
    if (ai == nullptr && Comm())
      Log(LOG_DEBUG, "%s: failed to get address for host %s, %s", fn, hname, gai_strerror(getaddrinfo_getnameinfo_err));
  }
  return CopyCanon(ai, dst, dstlen);
}

struct addrinfo *ns_refreshEntryByName_(const char *hname) {
  getaddrinfo_getnameinfo_err = 0;
  if (Trace()) Log(LOG_DEBUG, "%s: entering...for host %s", "ns_refreshEntryByName_", hname != nullptr ? hname : "NULL");
  if (hname == nullptr || *hname == '\0') return nullptr;
  // A refresh drops the slot stored from the resolver and asks again, but a slot from the cluster
  // hosts file still answers as it is.
  return ns_getAddrinfoByNameEx_(hname, kRefresh);
}

void ns_addHostCacheEntrys(char **hlist, unsigned int count) {
  getaddrinfo_getnameinfo_err = 0;
  if (hlist == nullptr) return;
  for (unsigned int i = 0; i < count; ++i) {
    if (hlist[i] == nullptr) continue;
    addrinfo *ai = ns_refreshEntryByName_(hlist[i]);
    // One host that fails does not stop the others from being refreshed.
    if (ai == nullptr) continue;
    if (Trace()) Log(LOG_DEBUG, "%s: refresh host %s from DNS successfully.", "ns_addHostCacheEntrys", hlist[i]);
    ns_freeaddrinfo(ai);
  }
}

struct addrinfo *ns_setHostEntry_(struct addrinfo *ai) {
  getaddrinfo_getnameinfo_err = 0;
  Entering("ns_setHostEntry_", ai != nullptr ? ai->ai_canonname : nullptr);
  if (ai == nullptr || ai->ai_canonname == nullptr || ai->ai_canonname[0] == '\0') return nullptr;
  initializeHostCache();
  char *unified = UnifyOfficialName(ai->ai_canonname);
  if (unified == nullptr) return nullptr;
  // Stored as a resolver answer, which getAi trusts regardless of age until a refresh. The cache
  // does not take over ai, which stays with the caller.
  putAiInNameCache(unified, ai, nullptr, 0, FROM_HOST_DNS_CACHE);
  std::free(unified);
  // The result is a separate list from an ordinary look-up, so a registered-hosts file that is
  // asked before the tables can answer instead of the new entry.
  return ns_getAddrinfoByName_(ai->ai_canonname);
}

// Removes the whole key, so all full names sharing this short name go together; the address table
// is left as it is.
void ns_deleteEntryByName_(const char *hname) {
  static const char fn[] = "ns_deleteEntryByName_";
  if (Trace()) Log(LOG_DEBUG, "%s: entering...for host %s", fn, hname != nullptr ? hname : "NULL");
  if (hname == nullptr || *hname == '\0') return;
  char key[kNameMax + 1];
  ShortName(hname, key);
  hEnt *e = initFlag ? h_getEnt_(&nameCache, key) : nullptr;
  if (e == nullptr) {
    Log(LOG_DEBUG, "%s: entry for host %s doesn't exist in cache", fn, hname);
    return;
  }
  freeCacheArray(e->hData);
  h_rmEnt_(&nameCache, e);
}

// Returns 1 when the address was replaced, 0 when the slot's first address is already the given
// one, and -1 when there is no matching slot or memory runs out.
int ns_updateAddrInfoByName(const char *hostName, AddrStorage_T *addr) {
  static const char fn[] = "ns_updateAddrInfoByName";
  if (hostName == nullptr || addr == nullptr || !initFlag) return -1;
  char key[kNameMax + 1];
  ShortName(hostName, key);
  hEnt *e = h_getEnt_(&nameCache, key);
  auto *arr = e != nullptr ? static_cast<cacheArray_t *>(e->hData) : nullptr;
  if (arr == nullptr) return -1;
  nameCacheEntry_t *slot = nullptr;
  // One key can hold slots for several full names, so the name is compared again; slots that
  // record a failed look-up have no list and are passed over.
  for (int i = 0; i < arr->len && slot == nullptr; ++i) {
    nameCacheEntry_t *s = arr->array[i];
    if (s != nullptr && s->ai != nullptr && s->ai->ai_addr != nullptr && equalHost_(s->hname, hostName)) slot = s;
  }
  if (slot == nullptr) return -1;
  AddrStorage_T old;
  if (RecordAddress(slot->ai, &old) && sockaddr_cmpaddr2(&old, addr) == 0) return 0;
  // Both blocks are made before the old list goes, so a failure keeps the
  // old answer in place.
  auto *rec = static_cast<addrinfo *>(NsCalloc(1, sizeof(addrinfo)));
  if (rec == nullptr) {
    if (Trace()) Log(LOG_DEBUG, "%s: Fail to allocate memory and the location is %d", fn, 2);
    return -1;
  }
  const int len = sockaddr_size(addr);
  rec->ai_addr = static_cast<sockaddr *>(NsCalloc(1, static_cast<size_t>(len)));
  if (rec->ai_addr == nullptr) {
    std::free(rec);
    if (Trace()) Log(LOG_DEBUG, "%s: Fail to allocate memory and the location is %d", fn, 1);
    return -1;
  }
  std::memcpy(rec->ai_addr, addr, static_cast<size_t>(len));
  AddrStorage_T *copy = reinterpret_cast<AddrStorage_T *>(rec->ai_addr);
  // The port is cleared on the copy, so the caller's addr keeps its own.
  sockaddr_setport(copy, 0);
  rec->ai_family = addr->ss_family;
  rec->ai_addrlen = static_cast<socklen_t>(len);
  rec->ai_socktype = slot->ai->ai_socktype;
  rec->ai_protocol = slot->ai->ai_protocol;
  rec->ai_canonname = slot->ai->ai_canonname;
  // The name has moved to rec; without this the release below would free it and leave rec pointing
  // at freed memory.
  slot->ai->ai_canonname = nullptr;
  ns_freeaddrinfo(slot->ai);
  // The new list holds just this address, so any further old ones are gone. entryUpdateTime is not
  // renewed, so the slot's age still runs from the earlier answer.
  slot->ai = rec;
  return 1;
}

void ns_updateCache(void) {
  static const char fn[] = "ns_updateCache";
  getaddrinfo_getnameinfo_err = 0;
  if (Trace()) Log(LOG_DEBUG, "%s: entering...", fn);
  initializeHostCache();
  if (!qrtDhcpEnv || h_TabEmpty_(&nameCache) || hostAttribFunctionPointer == nullptr ||
      GetHostAttrib(nullptr, 86400) == -1)
    return;
  const time_t now = ovx::Now();
  ForEachSlot([now](nameCacheEntry_t *s) {
    if (s->ai == nullptr || s->ai->ai_canonname == nullptr) return;
    // With an attribute stored at 1000 and a lifetime of 600, the slot is skipped up to 1599 and
    // asked again from 1600.
    if (now < s->attribUpdateTime + static_cast<time_t>(qrtHostCachePttl)) return;
    s->attrib = GetHostAttrib(s->ai->ai_canonname, qrtHostCachePttl);
    s->attribUpdateTime = now;
  });
}

// --- Reverse look-ups ---

char *ns_getHostNameBySockaddrEx_(AddrStorage_T *ss, char *dst, int dstlen, int options) {
  getaddrinfo_getnameinfo_err = 0;
  char text[INET6_ADDRSTRLEN + 8];
  if (Trace()) Log(LOG_DEBUG, "%s: entering...for %s", "ns_getHostNameBySockaddrEx_", AddrWithPort(ss, text));
  if (!Inet(ss) || dst == nullptr || dstlen <= 0) return nullptr;
  initializeHostCache();
  // An address of this kind is answered with the own host name, without a reverse look-up.
  if (sockaddr_isaddrspecial(ss, 1)) {
    const char *own = qr_getmyhostname2();
    if (own == nullptr) return nullptr;
    CopyCut(dst, own, static_cast<size_t>(dstlen) - 1);
    return dst;
  }
  char name[kNameMax + 1];
  if (getNi(ss, name, sizeof name, options) != 0) return nullptr;
  // The reverse name is looked up forward to get the official one, so the result is null when that
  // fails even though getNi found a name. Passing the same options lets a refresh reach both
  // look-ups.
  return CopyCanon(ns_getAddrinfoByNameEx_(name, options), dst, dstlen);
}

char *ns_getHostNameBySockaddr_(AddrStorage_T *ss, char *dst, int dstlen) {
  return ns_getHostNameBySockaddrEx_(ss, dst, dstlen, 0);
}

struct addrinfo *ns_getAddrinfoBySockaddrEx_(AddrStorage_T *ss, int options) {
  getaddrinfo_getnameinfo_err = 0;
  char text[INET6_ADDRSTRLEN + 8];
  if (Trace()) Log(LOG_DEBUG, "%s: entering...for %s", "ns_getAddrinfoBySockaddrEx_", AddrWithPort(ss, text));
  if (!Inet(ss)) return nullptr;
  char name[kNameMax + 1];
  if (ns_getHostNameBySockaddrEx_(ss, name, sizeof name, options) == nullptr) return nullptr;
  // The list is that of the host's name, so it can hold more addresses than ss.
  return ns_getAddrinfoByNameEx_(name, options);
}

struct addrinfo *ns_getAddrinfoBySockaddr_(AddrStorage_T *ss) { return ns_getAddrinfoBySockaddrEx_(ss, 0); }

struct addrinfo *ns_refreshEntryBySockaddr_(AddrStorage_T *ss) {
  getaddrinfo_getnameinfo_err = 0;
  if (!Inet(ss)) return nullptr;
  return ns_getAddrinfoBySockaddrEx_(ss, kRefresh);
}

int ns_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, socklen_t hostlen, char *serv,
                   socklen_t servlen, int flags) {
  return nb_getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);
}

// --- The own host ---

char *qr_getmyhostname2(void) {
  getaddrinfo_getnameinfo_err = 0;
  if (Trace()) Log(LOG_DEBUG, "%s: entering...", "qr_getmyhostname2");
  // The virtual name wins over the environment, and both win over the remembered name. Neither is
  // copied to myHostName, so switching them off takes effect at the next call.
  if (virtualClusterFlag && virtualHostName != nullptr) return virtualHostName;
  // Read at every call: a test harness or wrapper may set it late.
  if (char *v = std::getenv("VIRTUAL_HOSTNAME")) return v;
  // Only a success is remembered; after a failure the next call tries again.
  if (myHostName[0] == '\0') {
    char sys[kNameMax + 1];
    if (gethostname(sys, kNameMax) != 0) return nullptr;
    // gethostname may leave a name that was cut short without a terminator.
    sys[kNameMax] = '\0';
    char official[kNameMax + 1];
    if (ns_getHostNameByName_(sys, official, sizeof official) == nullptr) return nullptr;
    CopyCut(myHostName, official, kNameMax);
  }
  return myHostName[0] != '\0' ? myHostName : nullptr;
}

void ns_setVirtualCluster_(int flag, const char *vhname) {
  virtualClusterFlag = flag;
  // vhname must not be the pointer held here, because that block is freed before the new copy is
  // made.
  std::free(virtualHostName);
  virtualHostName = vhname != nullptr ? NsStrdup(vhname) : nullptr;
}

// --- Switches and maintenance ---

void ns_logIPv6Options(void) {
  if (Trace())
    Log(LOG_DEBUG,
        "%s: preferDualStack = <%d> hostCacheDisable = <%d> dhcpEnv =<%d> hostCachePttl = <%d> hostCacheNttl = <%d>",
        "ns_logIPv6Options", aiOptions & 1, qrtHostCacheDisable, qrtDhcpEnv, qrtHostCachePttl, qrtHostCacheNttl);
}

void ns_setNSLookupTimeout(int val) { ovx::resolver::nsHostLookupTimeout = val; }

// With 0, getAi neither reads nor adds entries in the name table, and each call goes on to the
// other sources.
void setCacheMasterNameFlag(int cached) { cacheMasterNameFlag = cached; }
int getCacheMasterNameFlag(void) { return cacheMasterNameFlag; }

void setDaemonMode(int mode) { daemonMode = mode; }
int getDaemonMode(void) { return daemonMode; }

// There is no call to switch this off again; only ResetIfaceForTest clears it.
void ns_setIgnoreHostNameCheck(void) { ignoreHostNameCheck = 1; }
int ns_getIgnoreHostNameCheck(void) { return ignoreHostNameCheck; }

const char *getLasLogMsg(void) { return daemonlogmsg; }

void ns_rebuildHostCache(void) {
  if (disableDnsCacheFile || !initFlag || !dnsCacheFileLoaded || !daemonMode) return;
  h_freeTab_(&nameCache, freeCacheArray);
  h_freeTab_(&addrCache, nullptr);
  // Marks the freed tables as not set up before they are built again.
  initFlag = 0;
  if (hostFileLoaded) {
    // Cleared before the call, so the file counts as not yet loaded when its entries are made
    // anew.
    hostFileLoaded = 0;
    makeNameCacheFromQRTHostFile();
  }
  initializeHostCache();
  // The rebuilt cache keeps only the cluster hosts file: the caching file's
  // answers are the resolver answers being forgotten.
  dnsCacheFileLoaded = 1;
}

void dumpAddrinfo(struct addrinfo *ai, const char *caller, int debuglevel, const char *note) {
  const char *who = caller != nullptr ? caller : "dumpAddrinfo";
  // The note comes first and is written even when the list is null.
  if (note != nullptr) Log(debuglevel, "%s: %s", who, note);
  if (ai == nullptr) {
    Log(debuglevel, "%s: struct addrinfo pointer is NULL", who);
    return;
  }
  for (; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN + 8] = "";
    AddrStorage_T ss;
    // A record whose address cannot be read or written still gets its line, with nothing between
    // the brackets of ai_addr.
    if (!RecordAddress(ai, &ss) || sockaddr_ntop_address(&ss, text, sizeof text, 1) == nullptr) text[0] = '\0';
    Log(debuglevel,
        "%s: ai_flags=<%d> ai_family=<%d> ai_socktype=<%d> ai_protocol=<%d> ai_addrlen=<%d> ai_addr=<%s> "
        "ai_canonname=<%s>",
        who, ai->ai_flags, ai->ai_family, ai->ai_socktype, ai->ai_protocol, static_cast<int>(ai->ai_addrlen), text,
        ai->ai_canonname != nullptr ? ai->ai_canonname : "");
  }
}

}  // extern "C"
