// standin.xtree.cpp: see standin.xtree.h.
#include "standin.xtree.h"

// Stand-in: the attribute trees' release. Nothing in the library builds a
// tree yet (the cluster-file reader leaves a host's topology null and the
// host queries are not built), so there is never a tree to release.
void xtree_destroy(xtree_t *) {}
