// lib.vaq.cpp: the call pipeline to the cluster-information daemon: request
// and reply header, the choice of transport, repeated tries, reply codes,
// the daemon port and address family, the master information record, the
// direct TCP request and the configuration fetch from the master.
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ovx_clock.h"
#include "config/internal.h"
#include "internal.h"
#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.osal.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "ovx_alloc.h"
#include "xdr/internal.h"

extern "C" {
// Indexed by the slot names PRIMARY to TCP in step with vaqchans_: entry n holds the address for
// the channel in entry n. initVaqSock_ fills it and AdoptMaster later rewrites the MASTER and TCP
// entries.
AddrStorage_T sockIds_[4];
// -1 marks a slot without an open channel; CloseSlot tests for this before it closes, so
// descriptor 0 counts as open.
int vaqchans_[4] = {-1, -1, -1, -1};
// Stays -1 until a reply header has been decoded, then holds the version from the latest one,
// error replies included.
int qrt_vaq_version = -1;
masterInfo masterInfo_;
int masterknown_ = 0;
// When nonzero, Call sets bit 0x1 of reserved0 in the request header; qr_setgpuoption writes it.
int requestnogpu = 0;
int flagFloatClient = 0;
}

namespace ovx {

namespace {

int64_t MonotonicMs() { return SystemMonotonic() / 1000; }

void SleepMs(int ms) { millisleep_(ms); }

}  // namespace

// The retry loops in Call wait through this table, so replacing a function here changes the
// waiting without touching the loops.
VaqSeams vaqSeams = {
    .nowMs = MonotonicMs,
    .sleepMs = SleepMs,
};

// State that outlives a single call: the first-call flag, the time-outs in seconds, the address
// family, the nesting flag inCallVaq and the cached master names that cleanupMasterList releases.
VaqState vaq;

bool AllTcp() { return EqualNoCase(genParams_[GP_QRT_CALL_VAQ_WITH_TCP].paramValue, "y"); }

// The direction of the replacement follows ovxEnabled: either the QRT row is the target and the
// OVX row the source, or the reverse. Callers pair first and read the QRT row afterwards, so the
// pairing has to stay ahead of the read.
void PairParams(int qrtRow, int ovxRow) {
  if (ovxEnabled)
    replaceQrtByOvx(&genParams_[qrtRow].paramValue, &genParams_[ovxRow].paramValue);
  else
    replaceQrtByOvx(&genParams_[ovxRow].paramValue, &genParams_[qrtRow].paramValue);
}

// Replaces the address in *out but keeps its port, so *out must be initialised before the call: a
// zeroed or already filled structure will do. On failure *out is left as it was. With force the
// lookup goes through ns_refreshEntryByName_ instead of ns_getAddrinfoByName_.
bool ResolveHost(const char *name, bool force, AddrStorage_T *out) {
  if (name == nullptr || *name == '\0') return false;
  // After the library teardown the name-service cache waits for initenv_
  // to start it again; without it the cluster's hosts file is not asked.
  if (ns_init_called < 0 && initenv_(nullptr, nullptr) < 0) return false;
  struct addrinfo *ai = force ? ns_refreshEntryByName_(name) : ns_getAddrinfoByName_(name);
  // The length check keeps the memcpy below inside *out.
  if (ai == nullptr || ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(AddrStorage_T)) {
    ns_freeaddrinfo(ai);
    return false;
  }
  // The port is saved before the memset wipes it, and put back after the copy; a negative result,
  // meaning no port could be read, becomes 0.
  const int port = sockaddr_getport(out);
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, ai->ai_addr, ai->ai_addrlen);
  sockaddr_setport(out, port < 0 ? 0 : port);
  ns_freeaddrinfo(ai);
  return true;
}

// Reads the number after the first colon: "hosta:7000" gives 7000, while "hosta", "hosta:0" and
// "hosta:70000" give -1. Because strchr stops at the first colon, an address such as "::1" passes
// ":1" to isint_, not the last group.
int PortOfHostText(const char *host) {
  const char *colon = host != nullptr ? std::strchr(host, ':') : nullptr;
  if (colon == nullptr || !isint_(colon + 1)) return -1;
  const int port = std::atoi(colon + 1);
  return port > 0 && port < 65536 ? port : -1;
}

// Safe to repeat on a slot, since the entry becomes -1 after the close and a second call then
// skips chanClose_.
void CloseSlot(int slot) {
  if (vaqchans_[slot] >= 0) chanClose_(vaqchans_[slot]);
  vaqchans_[slot] = -1;
}

void VaqNoMemory(const char *func, const char *what) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 5, "%s: %s(%s) failed."), func, "malloc", what);
  // Mend: the caller learns why (the bare log line left qrerrno as it was).
  qrerrno = QRE_NO_MEM;
}

// Decodes straight into the global masterInfo_, and xdr_masterInfo empties the host name before
// reading. A failed decode can therefore leave the record changed, and the result has to be
// checked before the record is used.
bool DecodeMasterInfo(char *body, unsigned len, QRTHeader *hdr) {
  if (body == nullptr || len == 0) {
    qrerrno = QRE_XDR;
    return false;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, body, len, XDR_DECODE);
  const bool ok = xdr_masterInfo(&xdrs, &masterInfo_, hdr);
  xdr_destroy(&xdrs);
  if (!ok) qrerrno = QRE_XDR;
  return ok;
}

// Call this after masterInfo_ has been decoded, because the TCP port comes from its portno, kept
// in network byte order. The MASTER slot takes the new address but keeps the port it had, which
// initVaqSock_ set to the daemon port; the port inside addr itself is ignored in both slots.
void AdoptMaster(const AddrStorage_T &addr) {
  AddrStorage_T master = addr;
  sockaddr_setport(&master, sockaddr_getport(&sockIds_[MASTER]));
  sockIds_[MASTER] = master;
  AddrStorage_T tcp = addr;
  sockaddr_setport(&tcp, ntohs(masterInfo_.portno));
  sockIds_[TCP] = tcp;
}

namespace {

// ReadTimeout reads a time-out parameter once: unset keeps |initial|, a
// converted value below 1 gives |fallback|.
void ReadTimeout(int row, int *value, int fallback) {
  const char *text = genParams_[row].paramValue;
  if (text == nullptr) return;
  // atoi gives 0 for text that is not a number, so both "abc" and "0" end in the fallback, while
  // "30" is stored as 30.
  const int v = std::atoi(text);
  *value = v < 1 ? fallback : v;
}

// DaemonPort: the port of the daemon for |proto|, 0 with qrerrno 26 (or
// -1 when the configuration cannot be read).
int DaemonPort(const char *proto) {
  // Sources are tried in order: the configured port, the fixed port 36000 when the debug parameter
  // is set, then the "vaq" entry of the services database for proto.
  PairParams(GP_QRT_VAQ_PORT, GP_OVX_VAQ_PORT);
  PairParams(GP_QRT_VAQ_DEBUG, GP_OVX_VAQ_DEBUG);
  // The configuration is loaded just when the port is still unset after pairing; the next line
  // reads the parameter again because initenv_ may have filled it in.
  if (genParams_[GP_QRT_VAQ_PORT].paramValue == nullptr && initenv_(nullptr, nullptr) < 0) return -1;
  if (const char *text = genParams_[GP_QRT_VAQ_PORT].paramValue) {
    const int port = static_cast<unsigned short>(std::atoi(text));
    if (port == 0) qrerrno = QRE_VAQ_NOT_SERVICE;
    return port;
  }
  if (genParams_[GP_QRT_VAQ_DEBUG].paramValue != nullptr) return 36000;
  struct servent *se = getservbyname("vaq", proto);
  if (se == nullptr) {
    qrerrno = QRE_VAQ_NOT_SERVICE;
    return 0;
  }
  // getservbyname returns the port in network byte order, while the callers expect host order.
  return ntohs(static_cast<uint16_t>(se->s_port));
}

// 0 means the parameter has not been read yet; getRetryNum stores a value of at least 1.
int retryNum = 0;

// Call runs the pipeline on the two buffers; the caller owns and frees them.
int Call(int reqCode, void *dsend, xdrproc_t xdr_sfunc, void *drecv, xdrproc_t xdr_rfunc, char *host, int options,
         QRTHeader *hdr, char *sbuf, unsigned sbufSize, char *rbuf) {
  // Cleared at the start so that the flag speaks of this call and not of an earlier one.
  masterVaqDown = 0;
  // The flag is dropped after the set-up has succeeded, so a call that fails in initVaqSock_
  // leaves the set-up to be tried again by the next call.
  if (vaq.firstCall) {
    if (initVaqSock_() < 0) return -1;
    ReadTimeout(GP_QRT_API_CONNTIMEOUT, &vaq.conntimeout, 5);
    ReadTimeout(GP_QRT_API_RECVTIMEOUT, &vaq.recvtimeout, 20);
    vaq.firstCall = false;
  }

  QRTHeader reqHdr;
  std::memset(&reqHdr, 0, sizeof reqHdr);
  initOVXHeader_(&reqHdr);
  reqHdr.opCode = static_cast<short>(reqCode);
  reqHdr.refCode = static_cast<unsigned short>(getRefNum_());
  reqHdr.version = QRT_XDR_VERSION;
  if (requestnogpu) reqHdr.reserved0 |= 0x1;

  XDR xdrs;
  xdrmem_create(&xdrs, sbuf, sbufSize, XDR_ENCODE);
  // Without an encoder the data pointer is passed as null too, so a request such as the one from
  // pingVaq carries no record.
  if (!xdr_encodeMsg_OVX(&xdrs, xdr_sfunc != nullptr ? dsend : nullptr, &reqHdr, xdr_sfunc, 0, nullptr)) {
    xdr_destroy(&xdrs);
    qrerrno = QRE_XDR;
    return -1;
  }
  // The position is the number of bytes encoded, header included, and has to be read before
  // xdr_destroy. This length is what gets sent, not the size of the buffer.
  const int reqLen = static_cast<int>(XDR_GETPOS(&xdrs));
  xdr_destroy(&xdrs);

  const bool allTcp = AllTcp();
  if (allTcp) options |= VAQ_OPT_TCP;
  // This counts tries, not repeats: a value of 3 allows three calls with two one-second sleeps
  // between them.
  const int tries = getRetryNum();
  QRTHeader replyHdr;
  std::memset(&replyHdr, 0, sizeof replyHdr);
  char *body = nullptr;       // the TCP reply body
  unsigned bodyLen = 0;
  // Where the reply record is decoded: a TCP reply without a body reads
  // zeros, as from a cleared buffer.
  static char zeros[kRecvBufSize];
  char *decodeFrom = zeros;
  unsigned decodeLen = kRecvBufSize;
  bool headerDecoded = false;

  if (options & VAQ_OPT_TCP) {
    // Marks that a TCP call is under way. A datagram call made while it is set stops after one
    // try, so the tries of the inner call do not multiply with those of the loop here.
    vaq.inCallVaq = 1;
    int rc = -1;
    for (int t = 1;; ++t) {
      // The host argument reaches callVaqTcp_ when the parameter forces TCP for all calls; when
      // the caller chose TCP through the options, null is passed instead.
      rc = callVaqTcp_(sbuf, &body, reqLen, &replyHdr, options, allTcp ? host : nullptr);
      if (rc == 0 || t >= tries) break;
      if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG, "QRT daemon (VAQ) not responding ... still trying");
      vaqSeams.sleepMs(1000);
    }
    // Reset before the result is tested, because the failure return below would otherwise leave
    // the flag set and cut later datagram calls to one try.
    vaq.inCallVaq = 0;
    if (rc < 0) return -1;
    // The TCP path delivers the header already decoded in replyHdr and the body separately, so
    // decoding below starts at the record. A datagram holds both, and its header is decoded first
    // from the same stream.
    headerDecoded = true;
    bodyLen = replyHdr.length;
    if (body != nullptr && bodyLen > 0) {
      decodeFrom = body;
      decodeLen = bodyLen;
    }
  } else {
    int rc = -1;
    int got = 0;
    for (int t = 1;; ++t) {
      rc = callVaqUdp_(sbuf, rbuf, reqLen, kRecvBufSize, &reqHdr, host, options, &got);
      // The configured server hosts are asked when the master is unknown or the error is 101, the
      // value err_return_ gives for VAQE_CONF_NOTREADY. A load request, or a call that names its
      // own host, does not take this detour.
      if (rc < 0 && genParams_[GP_QRT_SERVER_HOSTS].paramValue != nullptr && reqCode != VAQ_LOAD_REQ &&
          host == nullptr && (qrerrno == QRE_MASTR_UNKNW || qrerrno == 101))
        rc = callVaqServerHosts(sbuf, rbuf, reqLen, kRecvBufSize, &reqHdr, options, &got);
      if (rc == 0 || t >= tries || vaq.inCallVaq) break;
      if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG, "QRT daemon (VAQ) not responding ... still trying");
      vaqSeams.sleepMs(1000);
    }
    if (rc < 0) return -1;
    // Nothing has been received in this mode, so the call ends before decoding; drecv, *hdr and
    // qrt_vaq_version keep their values.
    if (options & VAQ_OPT_NOWAIT) return 0;
    // Mend: the reply is read within the datagram that came, not the whole
    // buffer, so a short datagram cannot be completed by stale bytes.
    decodeFrom = rbuf;
    decodeLen = static_cast<unsigned>(got);
  }

  XDR rx;
  xdrmem_create(&rx, decodeFrom, decodeLen, XDR_DECODE);
  if (!headerDecoded && !xdr_OVXHeader(&rx, &replyHdr)) {
    xdr_destroy(&rx);
    qrerrno = QRE_XDR;
    return -1;
  }
  qrt_vaq_version = replyHdr.version;
  int result = 0;
  // The record is decoded on VAQE_NO_ERR alone; for other codes err_return_ turns the code into
  // qrerrno. *hdr is written just on full success, so after -1 the caller finds its header
  // unchanged.
  if (replyHdr.opCode == VAQE_NO_ERR) {
    if (drecv != nullptr && xdr_rfunc != nullptr && !xdr_rfunc(&rx, drecv, &replyHdr)) {
      qrerrno = QRE_XDR;
      result = -1;
    } else if (hdr != nullptr) {
      *hdr = replyHdr;
    }
  } else {
    err_return_(replyHdr.opCode);
    result = -1;
  }
  xdr_destroy(&rx);
  std::free(body);
  return result;
}

}  // namespace

// FetchConfFromMaster: one VAQ_GET_CONF call with the qrtConfFile record as
// request and reply; the text is handed to the caller.
int FetchConfFromMaster(const char *fileName, int options, char **text) {
  // Cleared first, so the caller sees null on each failure path.
  if (text != nullptr) *text = nullptr;
  qrtConfFile conf;
  std::memset(&conf, 0, sizeof conf);
  // snprintf cuts a name that is too long and always terminates it, which satisfies the length
  // check in the encoder.
  std::snprintf(conf.fileName, sizeof conf.fileName, "%s", fileName != nullptr ? fileName : "");
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  xdrproc_t proc = RecordProc<qrtConfFile, xdr_qrtConfFile>;
  // One record can serve as request and reply because the request is fully encoded before the
  // reply is decoded, and xdr_qrtConfFile overwrites the record when decoding has succeeded as a
  // whole. After a failure there is thus nothing in it to release.
  if (callVaq_(VAQ_GET_CONF, &conf, proc, &conf, proc, nullptr, options, &hdr) < 0) return -1;
  if (text != nullptr) {
    *text = conf.buffer;
    // Detaches the text so that the release below frees the resource names but not the buffer now
    // owned by the caller. When text is null the buffer stays attached and is freed with the rest.
    conf.buffer = nullptr;
  }
  xdr_qrtfree(proc, &conf, &hdr);
  return 0;
}

}  // namespace ovx

using ovx::vaq;

extern "C" {

// Owns both message buffers, so the many returns inside Call need not free them. xdrsize_sfunc
// gives the encoded size of the record for requests that may outgrow the fixed send buffer;
// without it, or without a record, kSendBufSize is used.
int callVaqVarXdrSize_(int reqCode, void *dsend, xdrproc_t xdr_sfunc, vaqXdrSizeFunc xdrsize_sfunc, void *drecv,
                       xdrproc_t xdr_rfunc, char *host, int options, QRTHeader *hdr) {
  static const char kFn[] = "callVaq_";
  unsigned sbufSize = ovx::kSendBufSize;
  if (xdrsize_sfunc != nullptr && dsend != nullptr) {
    const int size = xdrsize_sfunc(dsend);
    // Refuses a negative size, which is how a size function reports a record it cannot encode, and
    // one where adding the 16384 bytes would exceed the int range.
    if (size < 0 || size > 0x7fffffff - 16384) {
      qrerrno = QRE_XDR;
      return -1;
    }
    // The extra 16384 bytes leave room for the header and whatever else the encoder puts around
    // the record: a size of 1000 gives a buffer of 17384.
    sbufSize = static_cast<unsigned>(size) + 16384;
  }
  // The buffers are not zero-filled: the encoder writes all that is sent,
  // a reply is read within what came, and a TCP reply without a body is
  // decoded from a block of zeros of the library's (zeroing 768 KB a call
  // cost more than the round trip itself).
  char *sbuf = static_cast<char *>(ovx::Malloc(sbufSize));
  if (sbuf == nullptr) {
    ovx::VaqNoMemory(kFn, "sbuf");
    return -1;
  }
  char *rbuf = static_cast<char *>(ovx::Malloc(ovx::kRecvBufSize));
  if (rbuf == nullptr) {
    std::free(sbuf);
    ovx::VaqNoMemory(kFn, "rbuf");
    return -1;
  }
  const int rc = ovx::Call(reqCode, dsend, xdr_sfunc, drecv, xdr_rfunc, host, options, hdr, sbuf, sbufSize, rbuf);
  std::free(sbuf);
  std::free(rbuf);
  return rc;
}

int callVaq_(int reqCode, void *dsend, xdrproc_t xdr_sfunc, void *drecv, xdrproc_t xdr_rfunc, char *host, int options,
             QRTHeader *hdr) {
  return callVaqVarXdrSize_(reqCode, dsend, xdr_sfunc, nullptr, drecv, xdr_rfunc, host, options, hdr);
}

// Adds the TCP option to those of the caller, so this call never takes the datagram path.
int daemonCallVaq_(int reqCode, void *dsend, xdrproc_t xdr_sfunc, void *drecv, xdrproc_t xdr_rfunc, char *host,
                   int options, QRTHeader *hdr) {
  return callVaq_(reqCode, dsend, xdr_sfunc, drecv, xdr_rfunc, host, options | VAQ_OPT_TCP, hdr);
}

// Sends a bare header and expects no record; 0 means that a reply with VAQE_NO_ERR came back.
int pingVaq(char *hostname) { return callVaq_(VAQ_PING, nullptr, nullptr, nullptr, nullptr, hostname, 0, nullptr); }

// The result is kept after the first call, so a later change of the parameter has no effect in
// this process.
int getRetryNum(void) {
  if (ovx::retryNum > 0) return ovx::retryNum;
  ovx::retryNum = 1;
  if (const char *text = genParams_[GP_QRT_VAQ_API_NTRIES].paramValue) {
    // Limiting the text to five digits keeps atoi from overflowing: "00003" gives 3, "70000"
    // passes here but fails the range test below, and "+3" or an empty text gives 0 and is
    // refused.
    bool digits = *text != '\0' && std::strlen(text) <= 5;
    for (const char *p = text; digits && *p; ++p) digits = *p >= '0' && *p <= '9';
    const int v = digits ? std::atoi(text) : 0;
    if (v >= 1 && v <= 65535) {
      ovx::retryNum = v;
    } else {
      qr_syslog(LOG_ERR,
                _i18n_msg_get(qr_catd, 23, 6449,
                              "%s: The value you set for QRT_VAQ_API_NTRIES <%s> is not valid. Valid values are "
                              "between 1 and 65535. The default value of 1 is being applied instead"),
                "getRetryNum", text);
    }
  }
  if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG, "QRT_VAQ_API_NTRIES is %d", ovx::retryNum);
  return ovx::retryNum;
}

// The preference parameter matters just when both families are enabled; IPv4 wins unless it is "y"
// in either case. With neither enabled the result is -1, which makes initVaqSock_ fail.
int getMyAddressFamily(void) {
  ovx::PairParams(GP_QRT_DUALSTACK_PREFER_IPV6, GP_OVX_DUALSTACK_PREFER_IPV6);
  const bool v4 = ipv4enabled() == 1;
  const bool v6 = ipv6enabled() == 1;
  if (v4 && v6) return ovx::EqualNoCase(genParams_[GP_QRT_DUALSTACK_PREFER_IPV6].paramValue, "y") ? AF_INET6 : AF_INET;
  if (v4) return AF_INET;
  if (v6) return AF_INET6;
  return -1;
}

int initVaqSock_(void) {
  const int port = ovx::DaemonPort("udp");
  // Covers both failures of DaemonPort: 0 for no usable port and -1 for an unreadable
  // configuration.
  if (port <= 0) return -1;
  const int family = getMyAddressFamily();
  if (family < 0) return -1;
  vaq.addrFamily = family;
  // The loop relies on PRIMARY to TCP being consecutive with TCP last. Channels are set to -1
  // without being closed, so open ones must be closed before this runs again.
  for (int slot = PRIMARY; slot <= TCP; ++slot) {
    std::memset(&sockIds_[slot], 0, sizeof sockIds_[slot]);
    sockIds_[slot].ss_family = static_cast<sa_family_t>(family);
    vaqchans_[slot] = -1;
    // The TCP slot gets the family alone; its address and port are known once AdoptMaster has the
    // master's record.
    if (slot == TCP) continue;
    // Loopback is the starting address of the datagram slots, so the first request goes to the
    // local host until another address is stored.
    sockaddr_setaddrspecial(&sockIds_[slot], ADDR_SPECIAL_LOOPBACK);
    sockaddr_setport(&sockIds_[slot], port);
  }
  return 0;
}

// Maps both failures of DaemonPort to 65535, since the unsigned return type has no room for -1;
// qrerrno tells why when no service was found.
unsigned short get_vaq_port(void) {
  const int port = ovx::DaemonPort("tcp");
  return port <= 0 ? 65535 : static_cast<unsigned short>(port);
}

// Translates a daemon reply code into qrerrno and leaves the return value to the caller. Several
// codes may share one error: VAQE_WRONG_MASTER and VAQE_MASTER_UNKNW both become 4.
void err_return_(int code) {
  static const struct {
    short code;
    short err;
  } kMap[] = {
      {VAQE_WRONG_MASTER, 4}, {VAQE_BAD_RESREQ, 21},  {VAQE_NO_OKHOST, 10},       {VAQE_NO_ELHOST, 11},
      {VAQE_BAD_DATA, 3},     {VAQE_BAD_REQ_CODE, 6}, {VAQE_MASTER_UNKNW, 4},     {VAQE_DENIED, 14},
      {VAQE_IGNORED, 15},     {VAQE_UNKWN_HOST, 16},  {VAQE_UNKWN_MODEL, 19},     {VAQE_LOCKED_AL, 17},
      {VAQE_NOT_LOCKED, 18},  {VAQE_BAD_SERVID, 56},  {VAQE_NAUTH_HOST, 57},      {VAQE_UNKWN_RNAME, 58},
      {VAQE_UNKWN_RVAL, 59},  {VAQE_NO_MEM, 66},      {VAQE_BAD_FILTER, 64},      {VAQE_BAD_RESOURCE, 90},
      {VAQE_NO_RESOURCE, 89}, {VAQE_CONF_NOTREADY, 101}, {VAQE_NO_DYNAMIC_HOST, 111}, {VAQE_BAD_PASSWD, 118},
      {VAQE_UNKWN_USER, 119}, {VAQE_NOT_WINHOST, 120}, {VAQE_NOT_MASTERCAND, 121}, {VAQE_BAD_ENV, 25},
      {VAQE_NO_FILE, 80},     {VAQE_HOST_UNAUTH, 122}, {VAQE_UNRESOLVABLE_HOST, 123},
      {VAQE_RESOURCE_NOT_CONSUMABLE, 124}, {VAQE_SHUTDOWN, 125}, {VAQE_LIVE_PERSIST, 127},
      {VAQE_LIVE_FAIL, 128},  {VAQE_REMOVE_JOBVM, 135}, {VAQE_IP_RESOLVABLE_HOST, 137},
      {VAQE_FAILED_UPD_REGHOST_DATA, 138}, {VAQE_NO_SPACE, 149}, {VAQE_NO_GPUINFO, 150},
      {VAQE_NO_CPUBIND_INFO, 151},
  };
  for (const auto &m : kMap) {
    if (m.code == code) {
      qrerrno = m.err;
      return;
    }
  }
  // A code without an entry stays recognisable: code n is reported as 10000 + n, and subtracting
  // 10000 gives it back.
  qrerrno = 10000 + code;
}

// Forgets the channels without closing them, unlike CloseSlot; descriptors that are still open
// remain the caller's concern.
void resetVaqChans_(void) {
  for (int &chan : vaqchans_) chan = -1;
}

void qr_callVaqUdpOptimize(int val) { vaq.udpOptimize = val; }
int qr_isCallVaqUdpOptimize(void) { return vaq.udpOptimize; }
void callVaqUdpEnforceMulticast_(int val) { vaq.enforceMulticast = val; }
int isCallVaqUdpEnforceMulticast_(void) { return vaq.enforceMulticast; }
void setVaqMode(int mode) { vaq.mode = mode; }
void qr_setgpuoption(int flag) { requestnogpu = flag; }

int cleanupMasterList(void) {
  std::free(vaq.masterList);
  std::free(vaq.cachehname);
  std::free(vaq.mastername);
  // Nulling the pointers makes a second call harmless, since free accepts null.
  vaq.masterList = vaq.cachehname = vaq.mastername = nullptr;
  return 0;
}

bool_t xdr_masterInfo(XDR *xdrs, masterInfo *mInfoPtr, QRTHeader *hdr) {
  (void)hdr;
  if (xdrs == nullptr || mInfoPtr == nullptr) return FALSE;
  // The record holds its name in place and owns no heap memory, so there is nothing to release.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) mInfoPtr->hostName[0] = '\0';
  char *name = mInfoPtr->hostName;
  if (xdrs->x_op == XDR_ENCODE) {
    // An array with no terminator inside its bounds is refused before xdr_string could read past
    // it.
    if (strnlen(name, sizeof mInfoPtr->hostName) == sizeof mInfoPtr->hostName) return FALSE;
    if (!xdr_string(xdrs, &name, QRT_MASTERNAME_LEN)) return FALSE;
  } else {
    // The name is read into a buffer one larger than the field, so a name of
    // the full bound is seen and refused instead of written past the field.
    char wide[QRT_MASTERNAME_LEN + 1];
    // A non-null pointer makes xdr_string decode into the local array instead of allocating a
    // string.
    char *p = wide;
    if (!xdr_string(xdrs, &p, QRT_MASTERNAME_LEN)) return FALSE;
    if (std::strlen(wide) >= sizeof mInfoPtr->hostName) return FALSE;
    std::memcpy(mInfoPtr->hostName, wide, std::strlen(wide) + 1);
  }
  return xdr_address(xdrs, &mInfoPtr->addr) && xdr_portno(xdrs, &mInfoPtr->portno) ? TRUE : FALSE;
}

// The resource list travels from header version 18 on, and also when no header is given; both ends
// must agree on this or the stream shifts. Decoding replaces the whole record without releasing
// what its pointers held, so a record that owns memory must be released or detached first.
bool_t xdr_qrtConfFile(XDR *xdrs, qrtConfFile *conf, QRTHeader *hdr) {
  if (xdrs == nullptr || conf == nullptr) return FALSE;
  const bool withResources = hdr == nullptr || hdr->version >= 18;
  if (xdrs->x_op == XDR_FREE) {
    std::free(conf->buffer);
    conf->buffer = nullptr;
    if (conf->res_names != nullptr) {
      // With num_resources at -1 or 0 the loop does not run, which suits a record decoded without
      // a list.
      for (int i = 0; i < conf->num_resources; ++i) std::free(conf->res_names[i]);
      std::free(conf->res_names);
    }
    conf->res_names = nullptr;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    char *name = conf->fileName;
    if (strnlen(name, sizeof conf->fileName) == sizeof conf->fileName) return FALSE;
    if (!xdr_string(xdrs, &name, sizeof conf->fileName) || !xdr_int(xdrs, &conf->size)) return FALSE;
    // The text follows just when size is positive, and the decoder applies the same test, so size
    // must be set together with buffer.
    if (conf->size > 0 && !xdr_var_string(xdrs, &conf->buffer)) return FALSE;
    if (!withResources) return TRUE;
    int n = conf->num_resources;
    if (!xdr_int(xdrs, &n)) return FALSE;
    for (int i = 0; i < n; ++i)
      if (!xdr_var_string(xdrs, &conf->res_names[i])) return FALSE;
    return TRUE;
  }

  // Decoding builds the record aside and moves it in only when whole.
  qrtConfFile out;
  std::memset(&out, 0, sizeof out);
  // -1 records that the peer sent no resource list, as opposed to 0 for a list that is empty.
  out.num_resources = -1;
  char wide[sizeof conf->fileName + 1];
  char *p = wide;
  bool ok = xdr_string(xdrs, &p, sizeof conf->fileName) && std::strlen(wide) < sizeof conf->fileName &&
            xdr_int(xdrs, &out.size);
  if (ok) std::memcpy(out.fileName, wide, std::strlen(wide) + 1);
  if (ok && out.size > 0) ok = xdr_var_string(xdrs, &out.buffer);
  if (ok && withResources) {
    ok = xdr_int(xdrs, &out.num_resources);
    if (ok && out.num_resources > 0) {
      // A peer's count is capped before anything is allocated from it.
      if (out.num_resources > (1 << 20)) {
        ok = false;
      } else {
        // Zeroed entries let the clean-up below free the whole array even when reading stopped
        // halfway, because the names not yet read are null. The cap of 1048576 entries limits this
        // block to 8 MiB with 8-byte pointers.
        out.res_names = static_cast<char **>(ovx::Calloc(static_cast<size_t>(out.num_resources), sizeof(char *)));
        ok = out.res_names != nullptr;
        for (int i = 0; ok && i < out.num_resources; ++i) ok = xdr_var_string(xdrs, &out.res_names[i]);
      }
    }
  }
  if (!ok) {
    std::free(out.buffer);
    if (out.res_names != nullptr) {
      for (int i = 0; i < out.num_resources; ++i) std::free(out.res_names[i]);
      std::free(out.res_names);
    }
    return FALSE;
  }
  if (out.num_resources <= 0 && out.res_names != nullptr) {
    std::free(out.res_names);
    out.res_names = nullptr;
  }
  *conf = out;
  return TRUE;
}

// Sends a request the caller has already encoded over a connection of its own, leaving the shared
// slots alone and making one try. Returns the length of the reply body, which may be 0, or -1. The
// caller frees *reply_buf, which is null after a failure.
int cmdCallVAQ_(char *vaq_host, char *request_buf, int request_len, char **reply_buf, QRTHeader *replyHdr) {
  static const char kFn[] = "cmdCallVAQ_";
  if (reply_buf != nullptr) *reply_buf = nullptr;
  qrerrno = 0;
  if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: Entering this routine ... host=<%s>", kFn, vaq_host);
  const unsigned short port = get_vaq_port();
  if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: vaq_port = %d", kFn, port);
  AddrStorage_T peer;
  std::memset(&peer, 0, sizeof peer);
  if (!ovx::ResolveHost(vaq_host, false, &peer)) {
    qrerrno = QRE_BAD_HOST;
    if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "cmdCallVAQ: ns_getAddrinfoByName_(%s) failed:%m", vaq_host);
    return -1;
  }
  // ResolveHost keeps the port of the zeroed structure, so the daemon port has to be set after it.
  sockaddr_setport(&peer, port);
  if (logclass & LC_TRACE) {
    char text[128];
    const char *shown = sockaddr_ntop_address(&peer, text, sizeof text, 0);
    qr_syslog(LOG_DEBUG1, "serv_connect: Server host address is <%s>, port number is <%d>",
              shown != nullptr ? shown : "<unknown>", port);
  }
  const int chan = chanClientSocketExt_(peer.ss_family, SOCK_STREAM, 0, 0);
  if (chan < 0) return -1;
  if (chanConnectExt_(chan, &peer, vaq.conntimeout * 1000, 0) < 0) {
    // errno is examined before chanClose_, which may overwrite it.
    if (errno == ECONNREFUSED) qrerrno = QRE_VAQ_DOWN;
    chanClose_(chan);
    return -1;
  }
  Buffer in;
  std::memset(&in, 0, sizeof in);
  in.data = request_buf;
  in.len = static_cast<unsigned>(request_len);
  Buffer out;
  std::memset(&out, 0, sizeof out);
  QRTHeader local;
  // The header always needs somewhere to go, so a local one is used when the caller did not ask
  // for it. The time-out is converted from seconds to milliseconds.
  const int rc = chanRpc_(chan, &in, &out, replyHdr != nullptr ? replyHdr : &local, vaq.recvtimeout * 1000);
  chanClose_(chan);
  if (rc < 0) {
    // A partial reply may already have been stored when the exchange fails; out was zeroed, so the
    // pointer is null when nothing came.
    std::free(out.data);
    return -1;
  }
  if (reply_buf != nullptr)
    *reply_buf = out.data;
  else
    std::free(out.data);
  return static_cast<int>(out.len);
}

}  // extern "C"
