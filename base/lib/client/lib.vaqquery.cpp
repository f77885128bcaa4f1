// lib.vaqquery.cpp: the cluster and master name queries, which the
// configuration, the TCP transport and external authentication use.
#include <cstring>

#include "internal.h"
#include "lib.err.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "lib.vaqquery.h"
#include "xdr/internal.h"

namespace {

char clusterName[41];
char masterName[QRT_MASTERNAME_LEN];

// getname_ asks the daemon for the cluster name (into |name|, at most
// |namesize| characters) or the master's record, which re-points the MASTER
// and TCP slots when the master moved. 0, or -1 with qrerrno set.
int getname_(int reqCode, char *name, int namesize) {
  if (initenv_(nullptr, nullptr) < 0) return -1;
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "%s: Entering this routine...", "getname_");
  if (reqCode == VAQ_GET_CLUSNAME) {
    stringLen sl = {name, namesize};
    return callVaq_(reqCode, nullptr, nullptr, &sl, ovx::RecordProc<stringLen, xdr_stringLen>, nullptr,
                    VAQ_OPT_LOCAL, nullptr);
  }
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  if (callVaq_(reqCode, nullptr, nullptr, &masterInfo_, ovx::RecordProc<masterInfo, xdr_masterInfo>, nullptr,
               VAQ_OPT_LOCAL, &hdr) < 0)
    return -1;
  qr_setDockerImgXDRFlag(hdr.reserved0);
  AddrStorage_T addr = sockIds_[MASTER];
  if (!ovx::ResolveHost(masterInfo_.hostName, false, &addr)) return -1;
  if (sockaddr_cmpaddr(&addr, &sockIds_[MASTER]) != 0) {
    ovx::CloseSlot(MASTER);
    ovx::CloseSlot(TCP);
  }
  ovx::AdoptMaster(addr);
  masterknown_ = 1;
  std::strncpy(name, masterInfo_.hostName, static_cast<size_t>(namesize));
  name[namesize - 1] = '\0';
  return 0;
}

}  // namespace

extern "C" {

char *qr_getclustername(void) {
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "%s: Entering this routine...", "qr_getclustername");
  if (clusterName[0] == '\0' && getname_(VAQ_GET_CLUSNAME, clusterName, 40) < 0) return nullptr;
  return clusterName;
}

char *qr_getmastername(void) {
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "%s: Entering this routine...", "qr_getmastername");
  const bool multicast = qr_isCallVaqUdpOptimize() != 0;
  if (multicast) callVaqUdpEnforceMulticast_(1);
  const int rc = getname_(VAQ_GET_MASTINFO, masterName, sizeof masterName);
  if (multicast) callVaqUdpEnforceMulticast_(0);
  return rc < 0 ? nullptr : masterName;
}

}  // extern "C"
