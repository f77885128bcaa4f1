// standin.vaqhost.cpp: the host-level queries (see standin.vaqhost.h). Not
// weak: the real definitions must replace these, and a link that meets both
// fails loudly instead of hiding the exported ones.
#include "standin.vaqhost.h"

#include "lib.err.h"

// Stand-in: the cluster-name check; until it exists every name passes here
// and the daemon judges the names of a cluster request itself.
int qr_isclustername(char *name) { return name != nullptr ? 1 : 0; }

// Stand-in: the host-type and CPU-factor queries; until they exist no host
// is known, which their callers already handle as a failed query.
char *qr_gethosttype(char *) {
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}

float *qr_gethostfactor(char *) {
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}
