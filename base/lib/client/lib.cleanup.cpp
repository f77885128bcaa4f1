// lib.cleanup.cpp: the library teardown (see lib.cleanup.h).
#include "lib.cleanup.h"

#include "config/internal.h"
#include "hosts/internal.h"
#include "internal.h"
#include "lib.channel.h"
#include "lib.hostcache.h"
#include "lib.initenv.h"
#include "lib.readers.h"
#include "lib.tasklist.h"
#include "lib.vaqhost.h"
#include "lib.vaqquery.h"
#include "nscache.h"
#include "vaqout.h"

extern "C" {

int cleanup4Base(void) {
  cleanupHostCache();
  // The hosts-file table is built once per process otherwise; dropping it
  // too leaves nothing of the file behind, and the next look-up reads it.
  ovx::ReleaseHostFileTable();
  chanCleanup_();
  destroyDnsCache();
  free4hostinfo();
  free4words();
  free4initVar();
  cleanupTaskTabs();
  cleanupInit();
  // Without its directory names the name-service cache no longer finds its
  // files: mark it stopped, so the next initenv_ (or the call pipeline's
  // next host look-up) starts it again. A cache never started stays so.
  if (ns_init_called != 0) ns_init_called = -1;
  cleanupMasterList();
  cleanupPlacement();
  ovx::ReleaseClusterQueries();
  return 0;
}

}  // extern "C"
