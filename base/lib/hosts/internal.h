// hosts/internal.h: what the host and user units share, and their seams for
// tests and benchmarks (C++ only, not installed).
#ifndef OVX_HOSTS_INTERNAL_H
#define OVX_HOSTS_INTERNAL_H

#include <grp.h>
#include <pwd.h>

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

}  // namespace ovx

#endif
