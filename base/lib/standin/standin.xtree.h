// standin.xtree.h: the attribute-tree release that host records call, until
// the attribute trees are built (OVX_INTERNAL_HEADER: C++ only).
// Stand-in: the attribute-tree unit declares and defines xtree_destroy; when
// it lands, include its header instead and delete this file and
// standin.xtree.cpp.
#ifndef OVX_STANDIN_XTREE_H
#define OVX_STANDIN_XTREE_H

#include "lib.records.h"

extern "C" {

// xtree_destroy: releases the node, its attributes and its whole subtree;
// null is ignored.
void xtree_destroy(xtree_t *node);

}  // extern "C"

#endif
