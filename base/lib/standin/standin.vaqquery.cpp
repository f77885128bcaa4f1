// standin.vaqquery.cpp: weak stand-ins for the cluster queries (see
// standin.vaqquery.h); each real definition, when it arrives, wins over these.
#include "standin.vaqquery.h"

#include "lib.err.h"

// Stand-in: the cluster-information client; until it exists no daemon is
// asked, so no cluster name is known.
__attribute__((weak)) char *qr_getclustername(void) {
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}

// Stand-in: the cluster query; until it exists no record is known.
__attribute__((weak)) clusterInfo *qr_clusterinfo(char **, int *numclusters, char *, int) {
  if (numclusters != nullptr) *numclusters = 0;
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}
