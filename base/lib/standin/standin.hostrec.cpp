// standin.hostrec.cpp: the host-information answer of a live host reply (see
// standin.hostrec.h).
#include "standin.hostrec.h"

namespace ovx {

// Stand-in: the host-information reply codec with its tables; until the host
// records exist no answer can be coded, so encoding and decoding fail and
// free mode has nothing to release.
bool HostInfoAnswer(XDR* xdrs, hostInfoReply** answer, QRTHeader*) {
  if (xdrs->x_op != XDR_FREE) return false;
  *answer = nullptr;
  return true;
}

}  // namespace ovx
