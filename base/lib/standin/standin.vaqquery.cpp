// standin.vaqquery.cpp: a weak stand-in for the cluster query (see
// standin.vaqquery.h); the real definition, when it arrives, wins over it.
#include "standin.vaqquery.h"

#include "lib.err.h"

// Stand-in: the cluster query; until it exists no record is known.
__attribute__((weak)) clusterInfo *qr_clusterinfo(char **, int *numclusters, char *, int) {
  if (numclusters != nullptr) *numclusters = 0;
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}
