// The name-service cache.
#include "nscache.h"

// Stand-in: the cache itself is not built yet; until it is there is no copy of
// the class word to update.
extern "C" void ns_setLogClass(int) {}
