// standin.vaq.cpp: the configuration environment's request to the master
// daemon, whose call pipeline and record codec are not built yet.
#include "lib.err.h"

namespace ovx {

// Stand-in: one VAQ_GET_CONF call through the daemon call pipeline (callVaq_
// with the qrtConfFile record and xdr_qrtConfFile); until the pipeline exists
// no master can be reached, so every fetch fails as an unanswered one does.
int FetchConfFromMaster(const char *fileName, int options, char **text) {
  (void)fileName;
  (void)options;
  if (text != nullptr) *text = nullptr;
  qrerrno = QRE_MASTR_UNKNW;
  return -1;
}

}  // namespace ovx
