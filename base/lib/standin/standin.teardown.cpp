// standin.teardown.cpp: a weak stand-in for the release of
// standin.teardown.h; the real definition, when it arrives, wins over it.
#include "standin.teardown.h"

// Stand-in: the release of the cached host records and cluster names of the
// host-level queries; until those queries exist nothing is cached.
__attribute__((weak)) int free4hostinfo(void) { return 0; }
