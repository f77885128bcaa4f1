// nscache_internal.h: the name-service cache's internal operations and state,
// for the cache's later pieces and for tests.
// OVX_INTERNAL_HEADER (C++ only, not part of the installed C surface).
#ifndef OVX_NSCACHE_INTERNAL_H
#define OVX_NSCACHE_INTERNAL_H

#include <stddef.h>
#include <time.h>

#include "hTab.h"
#include "nscache.h"
#include "sockaddr.h"

extern "C" {

// initializeHostCache creates the two tables when they do not exist; 0.
int initializeHostCache(void);
// sockaddrKey returns the address key of addr ("_ADDR_=..."; empty for no
// address or another family) in a buffer overwritten by the next call.
char *sockaddrKey(AddrStorage_T *addr);
// dupAddrinfo returns a deep copy of ai (null for an empty list); *errflg is
// 1 when a copy failed (the result then null), else 0.
struct addrinfo *dupAddrinfo(struct addrinfo *ai, int *errflg);
// makeAiStructWithoutAddr returns one record without address carrying a copy
// of hname as its canonical name, or null.
struct addrinfo *makeAiStructWithoutAddr(const char *hname);
// putAiInNameCache stores a copy of ai (null: a negative answer) as the
// forward answer for the unified hname; entry is the name cache's entry of
// the short name when the caller has it (flag: it was just added).
void putAiInNameCache(const char *hname, struct addrinfo *ai, hEnt *entry, int flag, CacheEntryFrom from);
// putNameInAddrCache stores hname (empty or null: a negative answer) as the
// reverse answer for ss.
void putNameInAddrCache(AddrStorage_T *ss, const char *hname, CacheEntryFrom from);
// freeCacheArray releases a slot array with its slots; null is ignored.
void freeCacheArray(void *p1);
// mLock, mUnlock mark where a lock would be taken; they do nothing.
void mLock(void);
void mUnlock(void);

}  // extern "C"

namespace ovx::nscache {

// The cache's settings and state.
extern char *configDir;
extern int qrtHostCachePttl;
extern int qrtHostCacheNttl;
extern int qrtHostCacheDisable;
extern int qrtDhcpEnv;
extern int aiOptions;
extern char *preferIPMask;
extern void (*syslogFunctionPointer)(int, const char *);
extern int nonShared;
extern const char *qrtTmpDir;
extern char *sharedDir;
extern int lookupRegHostsCache;
extern int lookupRegHostsCache_float;
extern int disableDnsCacheFile;
extern const char *daemonlogmsg;
extern int (*hostAttribFunctionPointer)(const char *, int);
extern int initFlag;
extern int getaddrinfo_getnameinfo_err;
extern hTab nameCache;
extern hTab addrCache;
// Load marks of the two files and the time of the last flush.
extern int hostFileLoaded;
extern int dnsCacheFileLoaded;
// The registered-hosts table and its index from address text to the table
// entry that holds the address.
extern hTab regHostsCacheFileMap;
extern int regHostsTableReady;
extern char *clusterName;

// kNameMax: the longest host name the cache stores or looks up.
constexpr int kNameMax = 1024;

// cacheMasterNameFlag: 0 makes forward look-ups bypass the name cache; 1 at
// start.
extern int cacheMasterNameFlag;

// Helpers of the cache's units. NsCalloc and NsStrdup allocate through the
// library's seam, leaving errno at ENOMEM on failure; SysErr is the text of
// errno; Trace, Comm and TraceOrExec test the cache's class word for
// LC_TRACE, LC_COMM and LC_TRACE or LC_EXEC.
void *NsCalloc(size_t n, size_t size);
void *NsMalloc(size_t n);
void *NsRealloc(void *old, size_t n);
char *NsStrdup(const char *s);
const char *SysErr();
bool Trace();
bool Comm();
bool TraceOrExec();
// CopyCut copies at most max characters of src into dst (max + 1 bytes).
void CopyCut(char *dst, const char *src, size_t max);
// ShortName writes the name up to its first dot (at most kNameMax
// characters).
void ShortName(const char *hname, char (&out)[kNameMax + 1]);
// UnifyInPlace cuts the first strip domain that ends the name (with the dot
// before it) and lower-cases what is left.
void UnifyInPlace(char *name);
// The same with another encoded list (null: nothing is cut), for the
// host-entry cache, which reads the configuration's copy.
void UnifyInPlace(char *name, const char *stripList);
// RecordAddress copies the address of an address record into ss; false when
// the record has none.
bool RecordAddress(const struct addrinfo *ai, AddrStorage_T *ss);

// UnifyOfficialName and GetHostAttrib are the cache's unifyOfficialName and
// getHostAttrib, which are kept apart from the C functions of those names
// that the host-entry cache exports.
char *UnifyOfficialName(const char *hname);
int GetHostAttrib(const char *hname, int updateIntvl);

// Ordered puts a list in the preferred-mask and family order and unifies its
// first canonical name (kept as it is when no copy can be made).
struct addrinfo *Ordered(struct addrinfo *ai);

// ForEachSlot calls fn(slot) for every non-null slot of the name cache, key
// by key in table order.
template <typename Fn>
void ForEachSlot(Fn fn) {
  sTab it;
  for (hEnt *e = h_firstEnt_(&nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
    auto *arr = static_cast<cacheArray_t *>(e->hData);
    for (int i = 0; arr != nullptr && i < arr->len; ++i)
      if (arr->array[i] != nullptr) fn(arr->array[i]);
  }
}

// Log formats a line of the cache (cut to 1023 characters) and hands it to
// the log hook.
__attribute__((format(printf, 2, 3))) void Log(int level, const char *fmt, ...);


// daemonMode: the daemon-mode flag (setDaemonMode).
extern int daemonMode;
// ResetIfaceForTest returns the interface's switches, own name and virtual
// host name to their start values.
void ResetIfaceForTest();

// ResetForTest releases the tables and returns every setting, mark and path
// to its start value, so one process can run several cases.
void ResetForTest();

}  // namespace ovx::nscache

#endif
