// nscache_internal.h: the name-service cache's internal operations and state,
// for the cache's later pieces and for tests.
// OVX_INTERNAL_HEADER (C++ only, not part of the installed C surface).
#ifndef OVX_NSCACHE_INTERNAL_H
#define OVX_NSCACHE_INTERNAL_H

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

// UnifyOfficialName and GetHostAttrib are the cache's unifyOfficialName and
// getHostAttrib, which have internal linkage (the host-entry cache exports
// functions of those names).
char *UnifyOfficialName(const char *hname);
int GetHostAttrib(const char *hname, int updateIntvl);

// Log formats a line of the cache (cut to 1023 characters) and hands it to
// the log hook.
__attribute__((format(printf, 2, 3))) void Log(int level, const char *fmt, ...);


// ResetForTest releases the tables and returns every setting, mark and path
// to its start value, so one process can run several cases.
void ResetForTest();

}  // namespace ovx::nscache

extern "C" {
// setDaemonMode, getDaemonMode: the daemon-mode switch (see nscache.cpp).
void setDaemonMode(int mode);
int getDaemonMode(void);
// dumpAddrinfo writes an address list to the log hook (see nscache.cpp).
void dumpAddrinfo(struct addrinfo *ai, const char *caller, int debuglevel, const char *note);
}

#endif
