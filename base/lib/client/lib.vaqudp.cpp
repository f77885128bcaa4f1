// lib.vaqudp.cpp: the UDP transport of the call pipeline: where a request
// goes (local daemon, master, named host, or the own host then each server
// host), master redirection, the fall-back to the local daemon, one
// re-resolution of a named host, and the server-host walk.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hTab.h"
#include "internal.h"
#include "lib.err.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.rdwr.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "ovx_alloc.h"

namespace {

using ovx::vaq;

// Names whose failed send or receive has already caused a fresh lookup. Nothing here removes them,
// so a name earns that second try once in the life of the process.
hTab hasRefreshedTbl;
bool hasRefreshedMade = false;
hTab hostRefreshTbl;
bool hostRefreshMade = false;
char *host4GetAi = nullptr;

// The addresses this call sent to: a reply from anywhere else is dropped.
// Nested sends of a multicast add to the list of the call that made them.
constexpr int kMaxPeers = 256;
AddrStorage_T sentTo[kMaxPeers];
int numSentTo = 0;
int udpDepth = 0;

// An address already listed with the same port is not added twice. Once 256 are held a further one
// is not recorded, and SentTo then rejects its replies.
void RememberPeer(const AddrStorage_T &peer) {
  for (int i = 0; i < numSentTo; ++i)
    if (sockaddr_cmpaddr2(&sentTo[i], const_cast<AddrStorage_T *>(&peer)) == 0 &&
        sockaddr_getport(&sentTo[i]) == sockaddr_getport(const_cast<AddrStorage_T *>(&peer)))
      return;
  if (numSentTo < kMaxPeers) sentTo[numSentTo++] = peer;
}

bool SentTo(AddrStorage_T *from) {
  for (int i = 0; i < numSentTo; ++i)
    if (sockaddr_cmpaddr2(&sentTo[i], from) == 0 && sockaddr_getport(&sentTo[i]) == sockaddr_getport(from))
      return true;
  return false;
}

int RootOptions() { return geteuid() == 0 ? CHAN_OP_PPORT : 0; }

// Receive waits until |deadline| (vaqSeams.nowMs) for a datagram on |chan|
// from an address this call sent to; others are read and dropped without
// extending the wait. 0 with *got its length, or -1 with qrerrno 12
// (time-out), 71 (the wait failed), 5 (refused) or 2.
int Receive(int chan, char *buf, int len, int64_t deadline, int *got) {
  const int s = chanSock_(chan);
  if (s < 0) return -1;
  for (;;) {
    const int64_t left = deadline - ovx::vaqSeams.nowMs();
    if (left <= 0) {
      qrerrno = QRE_TIME_OUT;
      return -1;
    }
    struct pollfd pfd = {s, POLLIN, 0};
    // poll takes an int, so a longer wait is cut to the largest one and the loop waits again for
    // the rest.
    const int ready = poll(&pfd, 1, static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      qrerrno = QRE_SELECT_SYS;
      return -1;
    }
    if (ready == 0) continue;  // the clock decides
    AddrStorage_T from;
    socklen_t fromLen = sizeof from;
    std::memset(&from, 0, sizeof from);
    // poll can report a datagram that the system then discards; without MSG_DONTWAIT the read
    // could block past the deadline. EAGAIN leads back to the poll.
    const ssize_t n = recvfrom(s, buf, static_cast<size_t>(len), MSG_DONTWAIT,
                               reinterpret_cast<struct sockaddr *>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      qrerrno = errno == ECONNREFUSED ? QRE_VAQ_DOWN : QRE_MSGSYS;
      return -1;
    }
    // Mend: only the daemons asked may answer; a datagram from any other
    // address is dropped and the wait goes on within the same time-out.
    if (!SentTo(&from)) {
      if (logclass & LC_COMM)
        qr_syslog(LOG_DEBUG, "%s: dropped a datagram from <%s>", "callVaqUdp_()", getIpAddrString(&from));
      continue;
    }
    *got = static_cast<int>(n);
    return 0;
  }
}

// ReplyHeader decodes the header of a datagram of |n| bytes.
bool ReplyHeader(char *buf, int n, QRTHeader *hdr) {
  // The stream ends at |n|, so a datagram shorter than a header fails to decode instead of
  // yielding leftover bytes of the buffer.
  XDR xdrs;
  xdrmem_create(&xdrs, buf, static_cast<unsigned>(n), XDR_DECODE);
  const bool ok = xdr_OVXHeader(&xdrs, hdr);
  xdr_destroy(&xdrs);
  return ok;
}

// NextWord copies the next blank-separated word at *cursor into |word|
// (|size| bytes): false when none is left.
bool NextWord(const char **cursor, char *word, size_t size) {
  const char *p = *cursor;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  if (*p == '\0') {
    *cursor = p;
    return false;
  }
  const char *end = p;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n') ++end;
  // A longer word is cut to size - 1 characters, yet the cursor moves past all of it, so its tail
  // is not taken for another word.
  const size_t n = static_cast<size_t>(end - p) < size - 1 ? static_cast<size_t>(end - p) : size - 1;
  std::memcpy(word, p, n);
  word[n] = '\0';
  *cursor = end;
  return true;
}

bool VirtualCluster() { return std::getenv("VIRTUAL_HOSTNAME") != nullptr; }

bool Refreshed(const char *name) { return h_getEnt_(&hasRefreshedTbl, name) != nullptr; }

void MarkRefreshed(const char *name) {
  int isNew = 0;
  h_addEnt_(&hasRefreshedTbl, name, &isNew);
}

// MasterListOf builds the cached master list: the value with its first word
// moved to the end.
void BuildMasterList() {
  const char *value = genParams_[GP_OVX_MASTER_LIST].paramValue;
  // An existing list is kept as it is, so a parameter changed later has no effect here while
  // vaq.masterList is set.
  if (vaq.masterList != nullptr || value == nullptr) return;
  const char *p = value;
  while (*p == ' ') ++p;
  const char *end = p;
  while (*end != '\0' && *end != ' ') ++end;
  const size_t firstLen = static_cast<size_t>(end - p);
  const size_t restLen = std::strlen(end);
  // For "a b c" the rest is " b c" (4 bytes) and the first word takes 1, so 7 bytes hold " b c a"
  // and its terminator; NextWord skips the leading blank.
  char *list = static_cast<char *>(ovx::Malloc(restLen + 1 + firstLen + 1));
  if (list == nullptr) return;
  std::memcpy(list, end, restLen);
  list[restLen] = ' ';
  std::memcpy(list + restLen + 1, p, firstLen);
  list[restLen + 1 + firstLen] = '\0';
  vaq.masterList = list;
}

// Only the outermost call clears the list of peers, so nested sends add to it. The destructor
// lowers the depth whichever way the call returns; a missed one would leave old peers accepted in
// later calls.
struct DepthGuard {
  DepthGuard() {
    if (udpDepth++ == 0) numSentTo = 0;
  }
  ~DepthGuard() { --udpDepth; }
};

}  // namespace

extern "C" {

// Returns 1 the first time a name is asked about and 0 from then on, so merely asking uses up the
// name's one refresh. Null is not recorded and always gives 1.
int hostNeedRefresh(char *host) {
  if (host == nullptr) return 1;
  if (!hostRefreshMade) {
    h_initTab_(&hostRefreshTbl, 30);
    hostRefreshMade = true;
  }
  int isNew = 0;
  h_addEnt_(&hostRefreshTbl, host, &isNew);
  return isNew ? 1 : 0;
}

// The text lives in one static buffer that the next call overwrites, so a single log call cannot
// show two addresses. A null or unprintable address gives an empty string.
char *getIpAddrString(AddrStorage_T *ss) {
  static char text[256];
  text[0] = '\0';
  if (ss == nullptr || sockaddr_ntop_address(ss, text, sizeof text, 1) == nullptr) text[0] = '\0';
  return text;
}

int createVaqSock_(void) {
  if (vaq.addrFamily < 0) return -1;
  const int chan = chanClientSocketExt_(vaq.addrFamily, SOCK_DGRAM, 0, RootOptions());
  if (chan < 0) return -1;
  vaqchans_[UNBOUND] = chan;
  return chan;
}

// The time-out is kept in seconds and the channel call takes milliseconds: 10 becomes 10000.
int rcvreply_(int chan, char *buf, int len) {
  return chanRcvDgramExt_(chan, buf, len, nullptr, vaq.recvtimeout * 1000);
}

// The first part picks a slot and its address; the loop then moves between sending, walking the
// server hosts and receiving. A return of 0 without VAQ_OPT_NOWAIT means that a reply with the
// request's refCode is in |repbuf|, its length in *replyLen; codes other than the three errors
// handled below are left for the caller to read from its header.
int callVaqUdp_(char *reqbuf, char *repbuf, int len, int rplyBufLen, QRTHeader *reqHdr, char *host, int options,
                int *replyLen) {
  static const char kFn[] = "callVaqUdp_()";
  DepthGuard depth;
  std::free(host4GetAi);
  host4GetAi = nullptr;
  if (!hasRefreshedMade) {
    h_initTab_(&hasRefreshedTbl, 30);
    hasRefreshedMade = true;
  }
  ovx::PairParams(GP_QRT_MASTER_LIST, GP_OVX_MASTER_LIST);
  BuildMasterList();
  const char *serverList = genParams_[GP_QRT_SERVER_HOSTS].paramValue;
  if (serverList == nullptr)
    serverList = vaq.masterList != nullptr ? vaq.masterList : genParams_[GP_OVX_MASTER_LIST].paramValue;

  int slot = MASTER;
  // fallback, reresolve, retried and redirected only ever go from false to true, which is what
  // limits the number of sends and keeps the loop from going round for ever.
  bool fallback = false, multicasting = false, reresolve = false, retried = false, redirected = false;
  const char *name = nullptr;  // the host name of the call, for re-resolution
  const char *cursor = serverList;
  int64_t deadline = 0;

  if ((options & VAQ_OPT_LOCAL) && serverList == nullptr) {
    slot = PRIMARY;
    if (logclass & LC_COMM)
      qr_syslog(LOG_DEBUG1, "%s: Calling vaq using PRIMARY socket, reqCode <%d>", kFn, reqHdr->opCode);
    if (host != nullptr && VirtualCluster()) {
      const int port = ovx::PortOfHostText(host);
      if (port > 0) sockaddr_setport(&sockIds_[PRIMARY], port);
    }
  } else if (host != nullptr) {
    char hostOnly[1024];
    const char *lookup = host;
    if (VirtualCluster()) {
      std::strncpy(hostOnly, host, sizeof hostOnly - 1);
      hostOnly[sizeof hostOnly - 1] = '\0';
      if (char *colon = std::strchr(hostOnly, ':')) *colon = '\0';
      lookup = hostOnly;
    } else {
      host4GetAi = ovx::Strdup(host);
    }
    slot = (options & VAQ_OPT_PRIMARY) ? PRIMARY : UNBOUND;
    AddrStorage_T addr = sockIds_[slot];
    if (!ovx::ResolveHost(lookup, false, &addr)) {
      qrerrno = QRE_BAD_HOST;
      return -1;
    }
    if (slot == PRIMARY) {
      if (logclass & LC_XDR)
        qr_syslog(LOG_DEBUG1, " %s: Calling vaq on host <%s> using PRIMARY socket, reqCode <%d>", kFn, host,
                  reqHdr->opCode);
      // An open PRIMARY channel is closed when the address changes, so the send below opens a
      // fresh one for the new host.
      if (sockaddr_cmpaddr(&addr, &sockIds_[PRIMARY]) != 0) ovx::CloseSlot(PRIMARY);
    } else if (logclass & LC_COMM) {
      qr_syslog(LOG_DEBUG1, "%s: Calling vaq on host <%s> using UNBOUND socket, reqCode <%d>", kFn, host,
                reqHdr->opCode);
    }
    sockIds_[slot] = addr;
    const int port = ovx::PortOfHostText(host);
    if (port > 0) sockaddr_setport(&sockIds_[slot], port);
    name = host4GetAi != nullptr ? host4GetAi : host;
  } else if ((vaqchans_[MASTER] >= 0 && !vaq.enforceMulticast) || serverList == nullptr) {
    slot = MASTER;
    if (logclass & LC_COMM) qr_syslog(LOG_DEBUG1, "%s: Calling master vaq, reqCode <%d>", kFn, reqHdr->opCode);
  } else {
    if (logclass & LC_COMM)
      qr_syslog(LOG_DEBUG1, "%s: Multicasting, calling vaq on localhost, reqCode <%d>", kFn, reqHdr->opCode);
    char *me = qr_getmyhostname2();
    if (me == nullptr || *me == '\0') return -1;
    // The request goes to the own host without waiting, the nested call taking the named-host
    // branch; the reply, if any, is read by the loop below.
    if (callVaqUdp_(reqbuf, repbuf, len, rplyBufLen, reqHdr, me, options | VAQ_OPT_NOWAIT, nullptr) < 0) return -1;
    multicasting = true;
    slot = UNBOUND;
    fallback = true;
  }

  enum class Step { kSend, kWalk, kReceive } step = multicasting ? Step::kWalk : Step::kSend;
  for (;;) {
    if (step == Step::kSend) {
      if (reresolve && name != nullptr) {
        AddrStorage_T addr = sockIds_[slot];
        const bool ok = ovx::ResolveHost(name, hostNeedRefresh(const_cast<char *>(name)) == 1, &addr);
        if (ok) sockIds_[slot] = addr;
        // |name| may point at the copy about to be freed, so it moves to the caller's string
        // first.
        if (name == host4GetAi) name = host;
        std::free(host4GetAi);
        host4GetAi = nullptr;
      }
      if (vaqchans_[slot] < 0) {
        const int chan = chanClientSocketExt_(sockIds_[slot].ss_family, SOCK_DGRAM, 0, RootOptions());
        if (chan < 0) return -1;
        vaqchans_[slot] = chan;
        if (slot == MASTER && (logclass & (LC_TRACE | LC_COMM)))
          qr_syslog(LOG_DEBUG1, "%s: vaqchans_[MASTER] created", kFn);
      }
      // The address is recorded on each pass, since re-resolution or redirection may have changed
      // it and Receive drops replies from unlisted peers.
      RememberPeer(sockIds_[slot]);
      if (chanSendDgramExt_(vaqchans_[slot], reqbuf, len, &sockIds_[slot]) < 0) {
        // A named host is looked up again and the request resent, once per call and once per name;
        // the channel is closed so that the resend opens a new one.
        if (!fallback && !reresolve && name != nullptr && !Refreshed(name)) {
          reresolve = true;
          ovx::CloseSlot(slot);
          MarkRefreshed(name);
          continue;
        }
        if (qrerrno == QRE_MSGSYS && !retried) {
          retried = true;
          ovx::CloseSlot(slot);
          continue;
        }
        return -1;
      }
      if (options & VAQ_OPT_NOWAIT) return 0;
      // Zero means that the wait has not begun; each new send thus gets the full time-out.
      deadline = 0;
      step = Step::kReceive;
      continue;
    }

    if (step == Step::kWalk) {
      // Before each further host there are 5 ms in which a reply can end the walk early, leaving
      // later servers unasked. The timeval is set anew on each pass, as a select call may change
      // it.
      struct timeval tv = {0, 5000};
      if (rd_select_(chanSock_(vaqchans_[UNBOUND]), &tv) > 0) {
        step = Step::kReceive;
        continue;
      }
      flagFloatClient = 1;
      char word[1024];
      if (cursor == nullptr || !NextWord(&cursor, word, sizeof word)) {
        step = Step::kReceive;
        continue;
      }
      if (logclass & LC_COMM)
        qr_syslog(LOG_DEBUG1, "%s: Multicasting, calling vaq on host <%s>, reqCode <%d>", kFn, word, reqHdr->opCode);
      if (callVaqUdp_(reqbuf, repbuf, len, rplyBufLen, reqHdr, word, options | VAQ_OPT_NOWAIT, nullptr) < 0 &&
          (logclass & LC_COMM))
        qr_syslog(LOG_DEBUG, "%s: callVaqUdp_(%s) failed, %M", kFn, word);
      continue;
    }

    // Receiving: the time-out runs from the first wait after a send, and a
    // dropped reply does not start it again.
    if (deadline == 0) deadline = ovx::vaqSeams.nowMs() + static_cast<int64_t>(vaq.recvtimeout) * 1000;
    int got = 0;
    if (Receive(vaqchans_[slot], repbuf, rplyBufLen, deadline, &got) < 0) {
      if (!fallback && !reresolve && name != nullptr && !Refreshed(name)) {
        reresolve = true;
        ovx::CloseSlot(slot);
        MarkRefreshed(name);
        step = Step::kSend;
        continue;
      }
      // Only a time-out of a call without a named host falls back to the local daemon; other
      // failures end the call.
      if (qrerrno != QRE_TIME_OUT || host != nullptr) return -1;
      // A local call starts on PRIMARY with fallback false, so its first time-out sends the
      // request there once more: with a time-out of 10 seconds it reports QRE_VAQ_DOWN after about
      // 20.
      if (slot == PRIMARY && fallback) {
        qrerrno = QRE_VAQ_DOWN;
        return -1;
      }
      slot = PRIMARY;
      fallback = true;
      multicasting = false;
      step = Step::kSend;
      continue;
    }
    QRTHeader rh;
    std::memset(&rh, 0, sizeof rh);
    if (!ReplyHeader(repbuf, got, &rh)) {
      qrerrno = QRE_XDR;
      return -1;
    }
    // A different refCode marks a reply to some other request, such as a late one to an earlier
    // call. It is dropped and the deadline stays.
    if (rh.refCode != reqHdr->refCode) {
      step = multicasting ? Step::kWalk : Step::kReceive;
      continue;
    }
    if (replyLen != nullptr) *replyLen = got;
    switch (rh.opCode) {
      case VAQE_NO_ERR:
        return 0;
      case VAQE_WRONG_MASTER: {
        XDR xdrs;
        xdrmem_create(&xdrs, repbuf, static_cast<unsigned>(got), XDR_DECODE);
        QRTHeader again;
        const bool ok = xdr_OVXHeader(&xdrs, &again) && xdr_masterInfo(&xdrs, &masterInfo_, &again);
        xdr_destroy(&xdrs);
        if (!ok) {
          qrerrno = QRE_XDR;
          return -1;
        }
        AddrStorage_T addr = sockIds_[MASTER];
        if (!ovx::ResolveHost(masterInfo_.hostName, false, &addr)) {
          qrerrno = QRE_MASTR_UNKNW;
          return -1;
        }
        // Mend: one redirection per call, so two daemons naming each other
        // cannot keep the call going round.
        if (redirected || (sockaddr_cmpaddr(&addr, &sockIds_[MASTER]) == 0 && vaqchans_[MASTER] >= 0)) {
          qrerrno = QRE_TIME_OUT;
          return -1;
        }
        if (logclass & (LC_TRACE | LC_COMM))
          qr_syslog(LOG_DEBUG, "%s: got reply VAQE_WRONG_MASTER and tried to contact to new master <%s>", kFn,
                    masterInfo_.hostName);
        ovx::AdoptMaster(addr);
        ovx::CloseSlot(MASTER);
        ovx::CloseSlot(TCP);
        redirected = true;
        slot = MASTER;
        multicasting = false;
        // The named host is not the master: a later failure must not
        // re-point the master's slot at it.
        name = nullptr;
        step = Step::kSend;
        continue;
      }
      case VAQE_MASTER_UNKNW:
        qrerrno = QRE_MASTR_UNKNW;
        return -1;
      case VAQE_CONF_NOTREADY:
        qrerrno = 101;
        return -1;
      default:
        return 0;
    }
  }
}

// Server hosts are asked one after the other, each with a short wait of its own, and the first
// usable reply ends the walk. Without a server list the result is -1.
int callVaqServerHosts(char *reqbuf, char *repbuf, int len, int rplyBufLen, QRTHeader *reqHdr, int options,
                       int *replyLen) {
  static const char kFn[] = "callVaqServerHosts";
  if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG, "%s: Entering ...", kFn);
  const char *list = genParams_[GP_QRT_SERVER_HOSTS].paramValue;
  if (list == nullptr) return -1;
  if (vaqchans_[UNBOUND] < 0 && createVaqSock_() < 0) return -1;
  const char *cursor = list;
  char word[1024];
  while (NextWord(&cursor, word, sizeof word)) {
    // In an outermost call the guard empties the peer list for each host, so a late answer from
    // the host before is dropped. Being held across the nested send, it also keeps that send's
    // peer listed while replies are read.
    DepthGuard depth;  // this host's address alone may answer
    if (callVaqUdp_(reqbuf, repbuf, len, rplyBufLen, reqHdr, word, options | VAQ_OPT_NOWAIT, nullptr) < 0) {
      if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: callVaqUdp_(%s) failed, %M", kFn, word);
      continue;
    }
    for (;;) {
      struct timeval tv = {0, 20000};
      if (rd_select_(chanSock_(vaqchans_[UNBOUND]), &tv) <= 0) {
        if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG, "%s: timeout ...", kFn);
        break;
      }
      int got = 0;
      // The socket is readable: whatever is waiting is taken at once.
      if (Receive(vaqchans_[UNBOUND], repbuf, rplyBufLen, ovx::vaqSeams.nowMs() + 20, &got) < 0) {
        // The waiting datagram came from another address and was dropped, so the socket is checked
        // again.
        if (qrerrno == QRE_TIME_OUT) continue;
        return -1;
      }
      QRTHeader rh;
      std::memset(&rh, 0, sizeof rh);
      if (!ReplyHeader(repbuf, got, &rh)) {
        qrerrno = QRE_XDR;
        return -1;
      }
      if (rh.refCode != reqHdr->refCode) continue;
      // A redirection is not followed here and ends the whole walk, while the two codes below only
      // move on to the next host.
      if (rh.opCode == VAQE_WRONG_MASTER) {
        qrerrno = QRE_MASTR_UNKNW;
        return -1;
      }
      if (rh.opCode == VAQE_MASTER_UNKNW) {
        qrerrno = QRE_MASTR_UNKNW;
        break;
      }
      if (rh.opCode == VAQE_CONF_NOTREADY) {
        qrerrno = 101;
        break;
      }
      if (replyLen != nullptr) *replyLen = got;
      return 0;
    }
  }
  if (logclass & (LC_TRACE | LC_COMM))
    qr_syslog(LOG_DEBUG, "%s: Communication with all servers defined in QRT_SERVER_HOSTS (%s) timed out", kFn, list);
  return -1;
}

}  // extern "C"
