// client/internal.h: what the units of the cluster-information client
// share: the record codecs' count checks and adapters, the transports, the
// pipeline's file-scope state, the host-name helpers and the seams a test
// replaces (C++ only, not installed).
#ifndef OVX_CLIENT_INTERNAL_H
#define OVX_CLIENT_INTERNAL_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib.clusrec.h"
#include "lib.ovxhdr.h"
#include "lib.xdr.h"
#include "xdr/internal.h"

namespace ovx {

// PeerHas: the header's peer speaks version |v| or later.
inline bool PeerHas(const QRTHeader* hdr, int v) { return hdr->version >= v; }

// XdrCountFits checks a count |n| read from the wire: not negative, and
// |n| items of at least |minBytes| bytes each fit in the rest of the stream,
// so nothing is allocated for items the message cannot hold.
inline bool XdrCountFits(XDR* xdrs, int n, uint64_t minBytes) {
  return n >= 0 && XdrHasRoom(xdrs, static_cast<uint64_t>(n) * minBytes);
}

// XdrReadCount reads a count and checks it with XdrCountFits.
inline bool XdrReadCount(XDR* xdrs, int* n, uint64_t minBytes) {
  return xdr_int(xdrs, n) && XdrCountFits(xdrs, *n, minBytes);
}

// MulAdd stores a * b + c in *out; false when it overflows.
inline bool MulAdd(size_t a, size_t b, size_t c, size_t* out) {
  size_t p;
  return !__builtin_mul_overflow(a, b, &p) && !__builtin_add_overflow(p, c, out);
}

// FixedField codes a character field of |size| bytes: a string that does not
// fit with its terminator fails to decode.
inline bool FixedField(XDR* xdrs, char* buf, size_t size) {
  return XdrFixedString(xdrs, buf, static_cast<uint32_t>(size - 1));
}

// Word32 codes a 64-bit size as one word: outside the 32-bit range it goes
// out as 0; a decoded word is widened.
bool Word32(XDR* xdrs, int64_t* v);

// Words codes n 32-bit words; the array must exist when n is positive.
bool Words(XDR* xdrs, int* words, int n);

// TakeLongString replaces *s with the side table's entry of |id| (the last
// such entry wins; the old string is freed) and frees the other entries.
void TakeLongString(id_VarStringSet* set, int id, char** s);

// RecordArgProc is the codec F (stream, record, header, argument) in the
// variadic shape in which xdr_arrayElement passes its extra argument.
template <typename R, typename A, bool_t (*F)(XDR*, R*, QRTHeader*, A*)>
bool_t RecordArgProc(XDR* xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  R* r = va_arg(ap, R*);
  QRTHeader* hdr = va_arg(ap, QRTHeader*);
  A* a = va_arg(ap, A*);
  va_end(ap);
  return F(xdrs, r, hdr, a);
}

template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
constexpr xdrproc_t Proc = RecordProc<R, F>;

// Element codes one record framed by its offset word.
template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
bool Element(XDR* xdrs, R* r, QRTHeader* hdr) {
  return xdr_arrayElement(xdrs, r, hdr, Proc<R, F>, nullptr);
}

}  // namespace ovx

#include <netdb.h>

#include <cstdint>

#include "vaqout.h"

extern "C" {

// getRetryNum returns the number of tries of a call from QRT_VAQ_API_NTRIES
// (1 to 65535; anything else logs and gives 1), decided once.
int getRetryNum(void);

// callVaqUdp_ sends |len| bytes of |reqbuf| over UDP and brings back the
// datagram that answers |reqHdr| in |repbuf| (|rplyBufLen| bytes); its length
// goes to *replyLen (may be null). 0 when a reply is to be decoded (or, with
// option 1, the request went out); -1 with qrerrno set.
int callVaqUdp_(char *reqbuf, char *repbuf, int len, int rplyBufLen, QRTHeader *reqHdr, char *host, int options,
                int *replyLen);

// callVaqServerHosts asks the hosts of QRT_SERVER_HOSTS one by one; as
// callVaqUdp_.
int callVaqServerHosts(char *reqbuf, char *repbuf, int len, int rplyBufLen, QRTHeader *reqHdr, int options,
                       int *replyLen);

// callVaqTcp_ sends |req_size| bytes of |reqbuf| to the master (or, in
// all-TCP mode, to |host|) over TCP: 0 with *replyHdr and *rep_buf (the body,
// the caller frees it; null when none), or -1 with qrerrno set.
int callVaqTcp_(char *reqbuf, char **rep_buf, int req_size, QRTHeader *replyHdr, int options, char *host);
}

namespace ovx {

// VaqSeams: the clock and the pause of the pipeline, replaceable by a test.
struct VaqSeams {
  // nowMs: a monotonic clock in milliseconds, which bounds every receive.
  int64_t (*nowMs)();
  // sleepMs: the pause between two tries of a call.
  void (*sleepMs)(int ms);
};
extern VaqSeams vaqSeams;

// VaqState: the pipeline's file-scope state shared by its units.
struct VaqState {
  int addrFamily = -1;   // -1 until initVaqSock_ succeeds
  int conntimeout = 5;   // seconds
  int recvtimeout = 20;  // seconds
  bool firstCall = true;
  int inCallVaq = 0;     // 1 while a TCP call is being repeated
  int udpOptimize = 0;
  int enforceMulticast = 0;
  int mode = 0;
  char *masterList = nullptr;  // the master list with its first name moved to the end
  char *cachehname = nullptr;  // the host of the last probe or all-TCP call
  char *mastername = nullptr;  // the master named by the last probe
};
extern VaqState vaq;

// kSendBufSize, kRecvBufSize: the pipeline's buffers.
constexpr int kSendBufSize = 262144;
constexpr int kRecvBufSize = 524288;

// AllTcp: QRT_CALL_VAQ_WITH_TCP is "y" in any case.
bool AllTcp();

// PairParams makes a QRT_/OVX_ pair of genParams_ rows equal, the OVX_ side
// winning while the orchestration layer is enabled.
void PairParams(int qrtRow, int ovxRow);

// ResolveHost copies the first address of |name| (forced refresh when
// |force|) into *out, keeping out's port: true, or false when it has none.
bool ResolveHost(const char *name, bool force, AddrStorage_T *out);

// PortOfHostText: the number after the first colon of |host|, or -1.
int PortOfHostText(const char *host);

// CloseSlot closes the channel of |slot| when open and marks it -1.
void CloseSlot(int slot);

// VaqNoMemory logs the failed allocation of |what| on behalf of |func| and sets
// qrerrno 23.
void VaqNoMemory(const char *func, const char *what);

// DecodeMasterInfo decodes a masterInfo from |len| bytes at |body| into
// masterInfo_ with the reply header |hdr|: true, or false with qrerrno 1
// (masterInfo_ may be emptied).
bool DecodeMasterInfo(char *body, unsigned len, QRTHeader *hdr);

// AdoptMaster re-points the MASTER slot (keeping its port) and the TCP slot
// (with the master's port) to |addr|.
void AdoptMaster(const AddrStorage_T &addr);

// ExpandMask is expandList_ over the |nkeys| names of |keys|, and
// ExpandBitmap expandList1_ over a bit map of |words| words (bits past them
// count as clear) and |nkeys| names: a set bit past the names fails with
// qrerrno 1 (a reply naming entries its tables lack), so nothing reads past
// a table.
int ExpandMask(char ***tolist, int mask, char **keys, int nkeys);
int ExpandBitmap(char ***tolist, int num, int *bitmap, int words, char **keys, int nkeys);

// ExpandClusterReply turns a decoded cluster reply into qr_clusterinfo's
// kept records (releasing the previous ones): the array, or null with
// qrerrno set. The records own copies of every name they list, so a later
// decode of any reply's tables leaves them intact. ReleaseClusterRecords
// releases the kept records.
clusterInfo *ExpandClusterReply(clusterInfoReply *reply);
void ReleaseClusterRecords();

// ReleaseClusterQueries releases every kept result of the cluster-level
// queries (definitions, index names, cluster records, shared resources,
// administrators); the next call of each asks afresh.
void ReleaseClusterQueries();

}  // namespace ovx

// The host queries (lib.vaqhost.cpp, lib.vaqgpu.cpp).
#include "lib.placerec.h"

namespace ovx {

// HostQuery: a host query's request, the expanded names it was built from,
// and where it goes (the daemon host, or null, and the call option).
struct HostQuery {
  decisionReq req;
  char **expanded;
  int nExpanded;
  char *host;
  int callOpt;
};

// BuildHostQuery fills *q for the hosts of hostlist (or any host when
// listsize is 0) and resReq, on behalf of the own host myName: true, or
// false with qrerrno set and nothing left allocated.
bool BuildHostQuery(HostQuery *q, char *resReq, char **hostlist, int listsize, int options, char *myName);

// ReleaseHostQuery releases the request's strings and the expanded names.
void ReleaseHostQuery(HostQuery *q);

}  // namespace ovx

#endif
