// standin.teardown.cpp: weak stand-ins for the releases of standin.teardown.h;
// the real definitions, when they arrive, win over them.
#include "standin.teardown.h"

// Stand-in: the release of the cached host records and cluster names of the
// host-level queries; until those queries exist nothing is cached.
__attribute__((weak)) int free4hostinfo(void) { return 0; }

// Stand-in: the release of the kept placement reply; until the placement
// queries exist nothing is kept.
__attribute__((weak)) int cleanupPlacement(void) { return 0; }
