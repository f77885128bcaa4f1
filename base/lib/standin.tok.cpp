// standin.tok.cpp: weak stand-ins for functions whose own units are being
// built on other branches. Each real definition, when it arrives, wins over
// the weak one here; then this file goes.
#include "standin.tok.h"

// Stand-in: the name-service cache keeps its own copy of the class word; until
// the cache exists there is nothing to update.
__attribute__((weak)) void ns_setLogClass(int) {}
