// hosts/internal.h: what the host and user units share, and their seams for
// tests and benchmarks (C++ only, not installed).
#ifndef OVX_HOSTS_INTERNAL_H
#define OVX_HOSTS_INTERNAL_H

#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <time.h>

#include "lib.params.h"

namespace ovx {

// UserSeams: what the user mapping asks of the system, replaceable by a
// test. Each starts as the real thing.
struct UserSeams {
  struct passwd *(*getpwnam)(const char *name);
  struct group *(*getgrnam)(const char *name);
  // sleepMs: the pause between passwd retries (millisleep_).
  void (*sleepMs)(int msec);
};

// userSeams: the seams in force.
extern UserSeams userSeams;

// ResetUsersForTest forgets the once-per-process state of the user units:
// the id library (unloaded), the retry count, the domain setting and the user
// cache (released), so one process can run several cases.
void ResetUsersForTest();

// hostNSCacheEntT: one slot of the host-entry cache; free while hp.h_name
// is null.
struct hostNSCacheEntT {
  struct hostent hp;
  time_t cacheTime;
  time_t lastAccessTime;
  int hostAttrib;
};

// hostNSCacheT: the host-entry cache; hostNSEntP is null until the first
// look-up and after cleanupHostCache.
struct hostNSCacheT {
  hostNSCacheEntT *hostNSEntP;
  int numHostNSEnt;
  int svrCachePeriod;
  int cltCachePeriod;
  time_t attribUpdateTime;
};

// hostNSCache: the process's host-entry cache.
extern hostNSCacheT hostNSCache;

// HostSeams: what the host-entry cache and its hosts-file readers ask of the
// rest of the library, replaceable by a test. Each starts as the real thing.
struct HostSeams {
  // initenv: the configuration load run before every hosts-file read.
  int (*initenv)(config_param *userEnv, char *pathname);
  // gethostname: the system's host name, for the own name.
  int (*gethostname)(char *name, size_t len);
};
extern HostSeams hostSeams;

// my_gethostbyaddr: the hosts file's line for a 4-byte IPv4 address (first
// name official, the rest aliases, one address) in a static record, or null.
struct hostent *my_gethostbyaddr(const void *faddr);

// matchAddrWithQrtHostNetFilter: the preference of dotted IPv4 |addr| under
// qrtHostNetFilter: the index of the first filter holding it, 0 for every
// address when there are no filters, -1 when none holds it (or the
// configuration cannot be loaded, or addr is null or empty).
int matchAddrWithQrtHostNetFilter(const char *addr);

// ResetHostFileForTest releases the hosts-file table and lets the next
// my_gethostbyname build it again; ResetHostCacheForTest empties the
// host-entry cache and forgets the DHCP mode, the own name and the virtual
// host name.
void ResetHostFileForTest();
void ResetHostCacheForTest();

// ReleaseHostFileTable releases the hosts-file table and lets the next
// my_gethostbyname build it again (the library teardown calls it).
void ReleaseHostFileTable();

}  // namespace ovx

#endif
