// standin.teardown.h: a release that the library teardown calls, whose unit
// (the host-level queries) is being built (OVX_INTERNAL_HEADER: C++ only).
// Stand-in: when that unit's header arrives, include it instead and delete
// this file and standin.teardown.cpp.
#ifndef OVX_STANDIN_TEARDOWN_H
#define OVX_STANDIN_TEARDOWN_H

extern "C" {

int free4hostinfo(void);

}  // extern "C"

#endif
