// standin.syntax.h: the daemon's check of a resource requirement, whose unit
// (placement, syntax check and container images) is not built yet
// (OVX_INTERNAL_HEADER: C++ only). Stand-in: when that unit's header arrives,
// include it instead and delete this file and standin.syntax.cpp.
#ifndef OVX_STANDIN_SYNTAX_H
#define OVX_STANDIN_SYNTAX_H

extern "C" {

int expSyntax_(char *resReq);

}  // extern "C"

#endif
