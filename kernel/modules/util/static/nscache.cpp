// The name-service cache.
#include "nscache.h"

#include <unistd.h>

// Stand-in: the cache itself is not built yet; until it is there is no copy of
// the class word to update.
extern "C" void ns_setLogClass(int) {}

// Stand-in: the cache's unified own host name; until it exists, the system's.
extern "C" char* qr_getmyhostname2(void) {
  static char name[1025];
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return nullptr;
  name[sizeof name - 1] = '\0';
  return name;
}
