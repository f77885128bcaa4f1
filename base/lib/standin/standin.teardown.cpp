// standin.teardown.cpp: a weak stand-in for the release of standin.teardown.h;
// the real definition, when it arrives, wins over it.
#include "standin.teardown.h"

// Stand-in: the release of the kept placement reply; until the placement
// queries exist nothing is kept.
__attribute__((weak)) int cleanupPlacement(void) { return 0; }
