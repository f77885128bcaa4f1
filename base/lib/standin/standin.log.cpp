// standin.log.cpp: weak stand-ins for functions the logger calls whose own
// units are being built on other branches. Each real definition, when it
// arrives, wins over the weak one here; then this file goes (see
// standin.log.h).
#include <unistd.h>

#include "standin.log.h"


// Stand-in: the cluster-file reader; until it exists no cluster file is read,
// so no cluster is found.
__attribute__((weak)) clusterConf *qr_readcluster(char *, qrInfo *) { return nullptr; }
