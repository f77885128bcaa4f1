// standin.syntax.cpp: the requirement check (see standin.syntax.h). Not weak:
// the real definition must replace this one, and a link that meets both
// fails loudly instead of hiding the exported one.
#include "standin.syntax.h"

#include "lib.err.h"

// Stand-in: the daemon's syntax check of a resource requirement (callVaq_
// with VAQ_CHK_RESREQ); until the call exists no daemon can be asked, so
// every requirement is unchecked and refused as an unanswered call is.
int expSyntax_(char *) {
  qrerrno = QRE_MASTR_UNKNW;
  return -1;
}
