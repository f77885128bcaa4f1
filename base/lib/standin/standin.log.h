// standin.log.h: declarations of functions that the logger uses whose own
// units are not on this branch yet (OVX_INTERNAL_HEADER: C++ only).
// Stand-in: when the shim, name-service and cluster-file reader
// headers arrive, include them instead and delete this file and
// standin.log.cpp (a weak hidden stand-in left beside an exported definition
// hides that definition from the dynamic symbol table).
#ifndef OVX_STANDIN_LOG_H
#define OVX_STANDIN_LOG_H

#include <pwd.h>
#include <time.h>

#include "lib.osal.h"
#include "lib.records.h"
#include "nscache.h"

extern "C" {

// qr_readcluster: the cluster-file reader's record of |fname|, valid until
// the next read, or null with qrerrno set (possibly still 0).
clusterConf *qr_readcluster(char *fname, qrInfo *info);

}  // extern "C"

#endif
