// lib.vaqtcp.cpp: the TCP transport of the call pipeline: one request to the
// master (or, in all-TCP mode, a named host) over a TCP connection, master
// discovery by the UDP master-name query or by probing candidates, one
// re-resolution after a failed connect, and one redirection.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.err.h"
#include "lib.logmask.h"
#include "lib.masters.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "ovx_alloc.h"

namespace {

using ovx::vaq;

bool Differ(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) != 0; }

// The ANY address is the mark callVaqTcp_ tests to start discovery. The port is read before the
// address is overwritten and then put back, a negative one becoming 0.
void ForgetMasterAddress() {
  const int port = sockaddr_getport(&sockIds_[TCP]);
  sockaddr_setaddrspecial(&sockIds_[TCP], ADDR_SPECIAL_ANY);
  sockaddr_setport(&sockIds_[TCP], port < 0 ? 0 : port);
}

void ResetTcpSlot() {
  sockaddr_setaddrspecial(&sockIds_[TCP], ADDR_SPECIAL_ANY);
  sockaddr_setport(&sockIds_[TCP], 0);
}

// The copy is made before the old string is freed, so |text| may point into *slot. A null |text|
// leaves the slot null.
void Replace(char **slot, const char *text) {
  char *copy = text != nullptr ? ovx::Strdup(text) : nullptr;
  std::free(*slot);
  *slot = copy;
}

void MarkDownUnlessCandidate() {
  if (!getIsMasterCandidate_()) masterVaqDown = 1;
}

// Connect opens the TCP slot's channel when closed: 0, or -1 with *refused
// and *unreachable telling why.
int Connect(bool *refused, bool *unreachable) {
  *refused = *unreachable = false;
  // An open channel is reused whatever address the slot now holds, so the slot must be closed
  // before a retry can reach another peer.
  if (vaqchans_[TCP] >= 0) return 0;
  const int chan = chanClientSocketExt_(sockIds_[TCP].ss_family, SOCK_STREAM, 0, 0);
  // -2 means that no channel could be made; callers give up on it, while -1 lets them try again.
  if (chan < 0) return -2;
  // The channel is stored before connecting, so after a failed connect it still fills the slot and
  // the caller has to close it.
  vaqchans_[TCP] = chan;
  if (chanConnectExt_(chan, &sockIds_[TCP], vaq.conntimeout * 1000, 0) == 0) return 0;
  *refused = errno == ECONNREFUSED;
  *unreachable = errno == ENETUNREACH;
  return -1;
}

// Candidates builds the probe list of all-TCP discovery, or null (qrerrno 23
// when it cannot be allocated; *empty when there is nothing to walk).
char *Candidates(const char *host) {
  if (host != nullptr) return ovx::Strdup(host);
  const char *me = qr_getmyhostname2();
  if (me == nullptr) me = "";
  const char *servers = genParams_[GP_QRT_SERVER_HOSTS].paramValue;
  const char *masters = genParams_[GP_OVX_MASTER_LIST].paramValue;
  const size_t size = std::strlen(me) + (servers ? std::strlen(servers) : 0) + (masters ? std::strlen(masters) : 0) + 4;
  char *list = static_cast<char *>(ovx::Malloc(size));
  if (list == nullptr) return nullptr;
  // With neither parameter set the list stays an empty string, which yields no candidate, whereas
  // null tells the caller that the allocation failed.
  list[0] = '\0';
  if (servers != nullptr) {
    std::snprintf(list, size, "%s %s", me, servers);
  } else if (masters != nullptr) {
    const char *p = masters;
    while (*p == ' ') ++p;
    const char *end = p;
    while (*end != '\0' && *end != ' ') ++end;
    // The first master goes last: own host "h0" and masters "a b c" give "h0  b c a", whose double
    // blank strtok_r skips.
    std::snprintf(list, size, "%s %s %.*s", me, end, static_cast<int>(end - p), p);
  }
  return list;
}

// Discover walks the candidates in all-TCP mode: 0 with the TCP slot set, or
// -1 with qrerrno set.
int Discover(const char *host) {
  static const char kFn[] = "callVaqTcp_";
  const int hdrLen = getQrtHeaderLen();
  char *probe = static_cast<char *>(ovx::Calloc(1, static_cast<size_t>(hdrLen)));
  if (probe == nullptr) {
    ovx::VaqNoMemory("callVaq_", "sbuf");
    return -1;
  }
  QRTHeader ph;
  std::memset(&ph, 0, sizeof ph);
  initOVXHeader_(&ph);
  ph.opCode = VAQ_GET_MASTINFO;
  ph.refCode = static_cast<unsigned short>(getRefNum_());
  ph.version = QRT_XDR_VERSION;
  XDR xdrs;
  xdrmem_create(&xdrs, probe, static_cast<unsigned>(hdrLen), XDR_ENCODE);
  const bool encoded = xdr_encodeMsg_OVX(&xdrs, nullptr, &ph, nullptr, 0, nullptr);
  const unsigned probeLen = XDR_GETPOS(&xdrs);
  xdr_destroy(&xdrs);
  if (!encoded) {
    std::free(probe);
    qrerrno = QRE_XDR;
    return -1;
  }
  ovx::PairParams(GP_QRT_MASTER_LIST, GP_OVX_MASTER_LIST);
  char *list = Candidates(host);
  if (list == nullptr) {
    std::free(probe);
    ovx::VaqNoMemory(kFn, "list");
    return -1;
  }

  int result = -1;
  char *save = nullptr;
  // Each candidate points into |list|, so the list has to stay allocated until Replace has copied
  // the chosen name.
  for (char *cand = strtok_r(list, " ", &save); cand != nullptr; cand = strtok_r(nullptr, " ", &save)) {
    if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG2, "%s: Trying host (%s) use tcp", kFn, cand);
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
      char lookup[1024];
      std::snprintf(lookup, sizeof lookup, "%s", cand);
      // "hostA:7000" is looked up as "hostA"; the port is taken from the untouched |cand| below,
      // and a candidate without one gets the port of the PRIMARY slot.
      if (char *colon = std::strchr(lookup, ':')) *colon = '\0';
      AddrStorage_T addr = sockIds_[TCP];
      // hostNeedRefresh records the name it is asked about, so it is called only on the second
      // attempt, when the first connect has failed. A failed lookup ends the whole walk, not just
      // this candidate.
      if (!ovx::ResolveHost(lookup, attempt == 1 && hostNeedRefresh(cand) == 1, &addr)) {
        qrerrno = QRE_BAD_HOST;
        std::free(probe);
        std::free(list);
        return -1;
      }
      const int port = ovx::PortOfHostText(cand);
      sockaddr_setport(&addr, port > 0 ? port : sockaddr_getport(&sockIds_[PRIMARY]));
      sockIds_[TCP] = addr;
      bool refused = false, unreachable = false;
      const int rc = Connect(&refused, &unreachable);
      if (rc == -2) {
        std::free(probe);
        std::free(list);
        return -1;
      }
      if (rc == 0) {
        connected = true;
        break;
      }
      if (logclass & (LC_TRACE | LC_COMM))
        qr_syslog(LOG_DEBUG, "%s: == failed in connecting to vaqChans_[TCP]=<%d> <%s>", kFn, vaqchans_[TCP],
                  getIpAddrString(&sockIds_[TCP]));
      // Only the second failure sets the outcome: a refusal reports the daemon down, an
      // unreachable network keeps the address, and another error clears the slot.
      if (attempt == 1) {
        if (refused) {
          qrerrno = QRE_VAQ_DOWN;
          MarkDownUnlessCandidate();
        } else if (!unreachable) {
          ResetTcpSlot();
        }
      }
      ovx::CloseSlot(TCP);
    }
    if (!connected) continue;
    // A host named by the caller is taken as soon as it accepts the connection, without being
    // asked who the master is.
    if (host != nullptr) {
      Replace(&vaq.cachehname, host);
      result = 0;
      break;
    }
    Buffer in;
    std::memset(&in, 0, sizeof in);
    in.data = probe;
    in.len = probeLen;
    Buffer out;
    std::memset(&out, 0, sizeof out);
    QRTHeader rh;
    std::memset(&rh, 0, sizeof rh);
    if (chanRpc_(vaqchans_[TCP], &in, &out, &rh, vaq.recvtimeout * 1000) < 0) {
      std::free(out.data);
      ovx::CloseSlot(TCP);
      continue;
    }
    // This answer ends the search with later candidates unasked, while a failed exchange above
    // only moves on to the next one.
    if (rh.opCode == VAQE_MASTER_UNKNW) {
      std::free(out.data);
      qrerrno = QRE_MASTR_UNKNW;
      break;
    }
    // Mend: the record is read within the body that came; no body fails.
    const bool ok = ovx::DecodeMasterInfo(out.data, rh.length, &rh);
    std::free(out.data);
    if (!ok) break;
    AddrStorage_T maddr = sockIds_[MASTER];
    if (!ovx::ResolveHost(masterInfo_.hostName, false, &maddr)) {
      qrerrno = QRE_MASTR_UNKNW;
      break;
    }
    ovx::AdoptMaster(maddr);
    masterknown_ = 1;
    Replace(&vaq.cachehname, cand);
    Replace(&vaq.mastername, masterInfo_.hostName);
    result = 0;
    break;
  }
  std::free(probe);
  std::free(list);
  // The channel leads to the candidate that was probed, which need not be the master; the caller
  // connects afresh to the address left in the slot.
  ovx::CloseSlot(TCP);
  return result;
}

}  // namespace

extern "C" {

// The call forgets a stale address, discovers the master if none is set, then connects, sends and
// reads in a loop. On success *rep_buf is handed to the caller to free; on failure it is null.
// Reply codes other than the two handled here return 0 with the code in *replyHdr.
int callVaqTcp_(char *reqbuf, char **rep_buf, int req_size, QRTHeader *replyHdr, int options, char *host) {
  static const char kFn[] = "callVaqTcp_";
  if (logclass & (LC_TRACE | LC_COMM))
    qr_syslog(LOG_DEBUG2, "%s: Entering...req_size=%d host %s", kFn, req_size, host != nullptr ? host : "NULL");
  *rep_buf = nullptr;
  if ((host != nullptr && Differ(vaq.cachehname, host)) || (host != nullptr && Differ(vaq.mastername, host)) ||
      Differ(vaq.cachehname, vaq.mastername))
    ForgetMasterAddress();
  if (sockaddr_isaddrspecial(&sockIds_[TCP], ADDR_SPECIAL_ANY)) {
    if (ovx::AllTcp()) {
      if (Discover(host) < 0) return -1;
    } else if (qr_getmastername() == nullptr) {
      return -1;
    }
  }
  if (vaq.addrFamily < 0) return -1;

  // Re-resolution and redirection share this one flag, so the loop runs at most twice.
  bool retry = false;
  for (;;) {
    bool refused = false, unreachable = false;
    const int rc = Connect(&refused, &unreachable);
    if (rc == -2) return -1;
    if (rc < 0) {
      if (logclass & (LC_TRACE | LC_COMM))
        qr_syslog(LOG_DEBUG, "%s: 000 failed in connecting to vaqChans_[TCP]=<%d> <%s> errno <%d>", kFn,
                  vaqchans_[TCP], getIpAddrString(&sockIds_[TCP]), errno);
      if (refused) {
        qrerrno = QRE_VAQ_DOWN;
        MarkDownUnlessCandidate();
      }
      // qr_getmastername may overwrite qrerrno, so the connect error is kept, to be reported if
      // the query finds no name.
      const int saved = qrerrno;
      // In all-TCP mode a refused or unreachable connect is final; outside it, any first failure
      // to connect earns a retry.
      if (!retry && ((!refused && !unreachable) || !ovx::AllTcp())) {
        ovx::CloseSlot(TCP);
        if (char *name = qr_getmastername()) {
          AddrStorage_T addr = sockIds_[TCP];
          if (ovx::ResolveHost(name, hostNeedRefresh(name) == 1, &addr)) sockIds_[TCP] = addr;
          retry = true;
          continue;
        }
        qrerrno = saved;
      }
      ResetTcpSlot();
      ovx::CloseSlot(TCP);
      return -1;
    }

    Buffer in;
    std::memset(&in, 0, sizeof in);
    in.data = reqbuf;
    in.len = static_cast<unsigned>(req_size);
    Buffer out;
    std::memset(&out, 0, sizeof out);
    if (chanRpc_(vaqchans_[TCP], &in, &out, replyHdr, vaq.recvtimeout * 1000) < 0) {
      std::free(out.data);
      ovx::CloseSlot(TCP);
      return -1;
    }
    if (replyHdr->opCode == VAQE_WRONG_MASTER) {
      // Mend: the record is read within the body's length; no body fails.
      const bool ok = ovx::DecodeMasterInfo(out.data, replyHdr->length, replyHdr);
      std::free(out.data);
      if (!ok) {
        ovx::CloseSlot(TCP);
        return -1;
      }
      AddrStorage_T addr = sockIds_[MASTER];
      if (!ovx::ResolveHost(masterInfo_.hostName, false, &addr)) {
        qrerrno = QRE_MASTR_UNKNW;
        ovx::CloseSlot(TCP);
        return -1;
      }
      // The daemon names the master already on record, so following it would lead nowhere new.
      // This test must come before AdoptMaster changes the slot.
      if (sockaddr_cmpaddr(&addr, &sockIds_[MASTER]) == 0) {
        qrerrno = QRE_TIME_OUT;
        ovx::CloseSlot(TCP);
        return -1;
      }
      masterknown_ = 1;
      ovx::AdoptMaster(addr);
      ovx::CloseSlot(TCP);
      ovx::CloseSlot(MASTER);
      if (!retry) {
        retry = true;
        continue;
      }
      // A second redirection fails the call, but the newly named master has been adopted, so the
      // next call can start there.
      qrerrno = QRE_VAQ_DOWN;
      MarkDownUnlessCandidate();
      return -1;
    }
    if (replyHdr->opCode == VAQE_MASTER_UNKNW) {
      std::free(out.data);
      qrerrno = QRE_MASTR_UNKNW;
      ovx::CloseSlot(TCP);
      return -1;
    }
    if (!(options & VAQ_OPT_KEEPOPEN)) ovx::CloseSlot(TCP);
    *rep_buf = out.data;
    return 0;
  }
}

}  // extern "C"
