// standin.vaqhost.h: the host-level queries that the cluster-level queries
// call, whose unit is not built on this branch yet (OVX_INTERNAL_HEADER: C++
// only). Stand-in: when the host-level queries' header arrives, include it
// instead and delete this file and standin.vaqhost.cpp.
#ifndef OVX_STANDIN_VAQHOST_H
#define OVX_STANDIN_VAQHOST_H

extern "C" {

int qr_isclustername(char *name);
char *qr_gethosttype(char *hostname);
float *qr_gethostfactor(char *hostname);

}  // extern "C"

#endif
