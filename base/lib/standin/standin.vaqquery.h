// standin.vaqquery.h: the cluster query that external authentication calls,
// whose unit (the cluster-information client) is not built yet
// (OVX_INTERNAL_HEADER: C++ only). Stand-in: when the client's header
// arrives, include it instead and delete this file and standin.vaqquery.cpp.
#ifndef OVX_STANDIN_VAQQUERY_H
#define OVX_STANDIN_VAQQUERY_H

#include "lib.records.h"

extern "C" {

clusterInfo *qr_clusterinfo(char **clusters, int *numclusters, char *resReq, int options);

}  // extern "C"

#endif
