// standin.teardown.h: two releases that the library teardown calls, whose
// units (the host-level queries and the placement queries) are being built
// (OVX_INTERNAL_HEADER: C++ only). Stand-in: when those units' headers
// arrive, include them instead and delete this file and standin.teardown.cpp.
#ifndef OVX_STANDIN_TEARDOWN_H
#define OVX_STANDIN_TEARDOWN_H

extern "C" {

int free4hostinfo(void);
int cleanupPlacement(void);

}  // extern "C"

#endif
