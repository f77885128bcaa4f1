// lib.placerec.cpp: codecs of the placement, load and transfer records and
// the size estimates of host records.
#include "lib.placerec.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.err.h"
#include "lib.ovxhdr.h"
#include "lib.xdr.h"
#include "ovx_alloc.h"

namespace {

using ovx::FixedField;
using ovx::PeerHas;

// The least a placement element takes: offset word, name, task count.
constexpr uint64_t kPlaceMinBytes = 12;

// Each decoder replaces its own kept storage on a later decode, so an array handed out earlier
// becomes invalid then, even if another record still points at it.
placeInfo* placeKept = nullptr;  // xdr_placeReply's last array
placeInfo* xferKept = nullptr;   // xdr_jobXfer's last array
void* loadKept = nullptr;        // xdr_loadReply's last block
char** loadNames = nullptr;      // the indicies array xdr_loadReply allocated

// Gives 2 words for 11 load indices and 3 for 40. Sender and receiver both derive the count from
// nIndex, as it is not sent separately.
int StatusWords(int nIndex) { return nIndex / 32 + 2; }

// Placements codes n placements as elements into *kept's array on decode.
bool Placements(XDR* xdrs, int n, placeInfo* items, QRTHeader* hdr) {
  if (n > 0 && items == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    if (!ovx::Element<placeInfo, xdr_placeInfo>(xdrs, &items[i], hdr)) return false;
  }
  return true;
}

// NewPlacements replaces *kept with a zeroed array of n placements (none
// for 0); false when it cannot be allocated.
bool NewPlacements(placeInfo** kept, int n) {
  // The previous array goes first, so it is lost even when the new allocation fails.
  std::free(*kept);
  *kept = nullptr;
  if (n == 0) return true;
  *kept = static_cast<placeInfo*>(ovx::Calloc(static_cast<size_t>(n), sizeof(placeInfo)));
  return *kept != nullptr;
}

// Drops the kept block and the pointers into it. The indicies array itself survives for reuse, but
// its names lay in the block, so its entries are nulled. The loop includes entry nIndex, so the
// array needs nIndex + 1 slots.
void ReleaseLoad(loadReply* reply) {
  std::free(loadKept);
  loadKept = nullptr;
  reply->loadMatrix = nullptr;
  reply->nEntry = 0;
  if (reply->indicies != nullptr) {
    for (int i = 0; i <= reply->nIndex; ++i) reply->indicies[i] = nullptr;
  }
}

bool_t HostLoad(XDR* xdrs, hostLoad* hl, QRTHeader* hdr, int* nIndex) { return xdr_hostLoad(xdrs, hl, hdr, nIndex); }

// Size estimates are summed in 64 bits and capped here, so a large count yields INT_MAX rather
// than a negative size.
int Clamp(int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// StrSize is the size the host estimates count for a string.
int64_t StrSize(const char* s) { return s == nullptr ? 8 : 8 + ((static_cast<int64_t>(std::strlen(s)) + 1) & ~int64_t{3}); }

}  // namespace

bool_t xdr_placeInfo(XDR* xdrs, placeInfo* pi, QRTHeader*) {
  if (xdrs == nullptr || pi == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return FixedField(xdrs, pi->hostName, sizeof pi->hostName) && xdr_int(xdrs, &pi->numtask);
}

bool_t xdr_placeReply(XDR* xdrs, placeReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      // Frees only an array that the last decode produced; one the caller supplied for encoding is
      // left alone.
      if (placeKept != nullptr && reply->placeInfo == placeKept) {
        std::free(placeKept);
        placeKept = nullptr;
        reply->placeInfo = nullptr;
        reply->numHosts = 0;
      }
      return TRUE;
    case XDR_ENCODE:
      if (reply->numHosts < 0) return FALSE;
      return xdr_int(xdrs, &reply->numHosts) && Placements(xdrs, reply->numHosts, reply->placeInfo, hdr);
    case XDR_DECODE:
      break;
  }
  int n = 0;
  if (!ovx::XdrReadCount(xdrs, &n, kPlaceMinBytes)) return FALSE;
  // Emptied before the old array is released, so a failure below leaves no pointer to freed memory
  // in the reply.
  reply->numHosts = 0;
  reply->placeInfo = nullptr;
  if (!NewPlacements(&placeKept, n)) return FALSE;
  if (!Placements(xdrs, n, placeKept, hdr)) {
    std::free(placeKept);
    placeKept = nullptr;
    return FALSE;
  }
  reply->numHosts = n;
  reply->placeInfo = placeKept;
  return TRUE;
}

// Decodes into arrays the caller has attached: StatusWords(*nIndex) ints in status and *nIndex
// floats in li. status is required even with no load indices, since at least two words travel.
bool_t xdr_hostLoad(XDR* xdrs, hostLoad* hl, QRTHeader*, int* nIndex) {
  if (xdrs == nullptr || hl == nullptr || nIndex == nullptr || *nIndex < 0) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (hl->status == nullptr || (*nIndex > 0 && hl->li == nullptr)) return FALSE;
  if (!FixedField(xdrs, hl->hostName, sizeof hl->hostName) || !ovx::Words(xdrs, hl->status, StatusWords(*nIndex))) {
    return FALSE;
  }
  for (int i = 0; i < *nIndex; ++i) {
    if (!xdr_float(xdrs, &hl->li[i])) return FALSE;
  }
  return TRUE;
}

bool_t xdr_loadReply(XDR* xdrs, loadReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr || hdr == nullptr) return FALSE;
  const bool enc = xdrs->x_op == XDR_ENCODE;
  if (xdrs->x_op == XDR_FREE) {
    // ReleaseLoad writes to the indicies array, so it must run before that array is freed below.
    if (loadKept != nullptr && reply->loadMatrix == static_cast<hostLoad*>(loadKept)) ReleaseLoad(reply);
    if (loadNames != nullptr && reply->indicies == loadNames) {
      std::free(loadNames);
      loadNames = nullptr;
      reply->indicies = nullptr;
      reply->nIndex = 0;
    }
    return TRUE;
  }
  if (enc && (reply->nEntry < 0 || reply->nIndex < 0 || (reply->nIndex > 0 && reply->indicies == nullptr) ||
              (reply->nEntry > 0 && reply->loadMatrix == nullptr))) {
    return FALSE;
  }
  int nEntry = reply->nEntry, nIndex = reply->nIndex;
  if (!xdr_int(xdrs, &nEntry) || !xdr_int(xdrs, &nIndex)) return FALSE;
  if (!enc) {
    if (nEntry < 0 || nIndex < 0) return FALSE;
    // Each name takes a word; each host its offset word, name, status words
    // and load values.
    const uint64_t perHost = 8 + 4 * static_cast<uint64_t>(StatusWords(nIndex)) + 4 * static_cast<uint64_t>(nIndex);
    uint64_t need = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(nEntry), perHost, &need) ||
        !ovx::XdrHasRoom(xdrs, need + 4 * static_cast<uint64_t>(nIndex))) {
      return FALSE;
    }
    // Must run while reply->nIndex still holds the old count, which bounds the loop over the old
    // indicies array.
    ReleaseLoad(reply);
    // The array is kept when it is large enough and otherwise reallocated, so one that the caller
    // passes in has to come from the heap. After growing, loadNames records it as the codec's own
    // for free mode.
    if (reply->indicies == nullptr || reply->nIndex < nIndex) {
      auto** names = static_cast<char**>(
          ovx::Realloc(reply->indicies, (static_cast<size_t>(nIndex) + 1) * sizeof(char*)));
      if (names == nullptr) return FALSE;
      loadNames = names;
      reply->indicies = names;
    }
    reply->nIndex = nIndex;
    // One word more per host than StatusWords gives, so the status codec stays within each host's
    // share.
    const size_t words = static_cast<size_t>(nIndex) / 32 + 3;
    size_t bytes = 0;
    if (!ovx::MulAdd(static_cast<size_t>(nEntry), sizeof(hostLoad) + words * sizeof(int), 0, &bytes) ||
        !ovx::MulAdd(static_cast<size_t>(nEntry) + 1, static_cast<size_t>(nIndex) * sizeof(float), bytes, &bytes) ||
        !ovx::MulAdd(static_cast<size_t>(nIndex), QR_NAME_LEN, bytes, &bytes)) {
      return FALSE;
    }
    // The extra bytes keep the size above zero for an empty reply, so a null result can only mean
    // failure.
    loadKept = ovx::Calloc(1, bytes + 8);
    if (loadKept == nullptr) return FALSE;
    // Records, status words, load values, names: alignment falls from large to small.
    auto* hosts = static_cast<hostLoad*>(loadKept);
    auto* status = reinterpret_cast<int*>(hosts + nEntry);
    auto* li = reinterpret_cast<float*>(status + static_cast<size_t>(nEntry) * words);
    auto* names = reinterpret_cast<char*>(li + (static_cast<size_t>(nEntry) + 1) * static_cast<size_t>(nIndex));
    for (int i = 0; i < nEntry; ++i) {
      hosts[i].status = status + static_cast<size_t>(i) * words;
      hosts[i].li = li + static_cast<size_t>(i) * static_cast<size_t>(nIndex);
    }
    for (int i = 0; i < nIndex; ++i) reply->indicies[i] = names + static_cast<size_t>(i) * QR_NAME_LEN;
    // Ends the name list with a null, in the extra slot allocated above.
    reply->indicies[nIndex] = nullptr;
    reply->loadMatrix = hosts;
    reply->nEntry = nEntry;
  }
  bool ok = true;
  // All index names come before the first host, and each is read into the slot just assigned to
  // it.
  for (int i = 0; ok && i < nIndex; ++i) ok = FixedField(xdrs, reply->indicies[i], QR_NAME_LEN);
  for (int i = 0; ok && i < nEntry; ++i) {
    ok = xdr_arrayElement(xdrs, &reply->loadMatrix[i], hdr, ovx::RecordArgProc<hostLoad, int, HostLoad>,
                          &reply->nIndex) != 0;
  }
  if (ok) {
    if (PeerHas(hdr, 5)) {
      // Fields added by later versions follow the hosts in version order. For an older peer the
      // decoder stores 0 instead of leaving the previous reply's value.
      ok = xdr_int(xdrs, &reply->flags);
    } else if (!enc) {
      reply->flags = 0;
    }
  }
  if (ok) {
    if (PeerHas(hdr, 13)) {
      ok = xdr_u_int(xdrs, &reply->updHostInfoCnt);
    } else if (!enc) {
      reply->updHostInfoCnt = 0;
    }
  }
  if (!ok && !enc) ReleaseLoad(reply);
  return ok ? TRUE : FALSE;
}

bool_t xdr_jobXfer(XDR* xdrs, jobXfer* xfer, QRTHeader* hdr) {
  if (xdrs == nullptr || xfer == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // The requirement belongs to the record and is always freed, unlike the placements, which are
    // freed only when they are the kept array.
    std::free(xfer->resReq);
    xfer->resReq = nullptr;
    if (xferKept != nullptr && xfer->placeInfo == xferKept) {
      std::free(xferKept);
      xferKept = nullptr;
      xfer->placeInfo = nullptr;
      xfer->numHosts = 0;
    }
    return TRUE;
  }
  id_VarStringSet set;
  std::memset(&set, 0, sizeof set);
  if (xdrs->x_op == XDR_ENCODE) {
    if (xfer->numHosts < 0) return FALSE;
    char empty[] = "";
    // The wire order is count, requirement, placements, then the side table for peers from version
    // 34. The set filled while coding the requirement must live until that last step.
    bool ok = xdr_int(xdrs, &xfer->numHosts) &&
              xdr_longer_stringNew(xdrs, xfer->resReq != nullptr ? xfer->resReq : empty, &set,
                                   VARSTRING_ID_STRINGLEN3, QR_WINDOW_LEN) &&
              Placements(xdrs, xfer->numHosts, xfer->placeInfo, hdr) && (!PeerHas(hdr, 34) || xdr_id_VarStringSet(xdrs, &set));
    freeId_VarStringSet(&set);
    return ok ? TRUE : FALSE;
  }
  int n = 0;
  // Cleared without freeing, so a record that still owns a requirement goes through free mode
  // first.
  xfer->resReq = nullptr;
  xfer->numHosts = 0;
  xfer->placeInfo = nullptr;
  if (!ovx::XdrReadCount(xdrs, &n, kPlaceMinBytes) || !ovx::XdrHeapString(xdrs, &xfer->resReq, QR_WINDOW_LEN)) {
    return FALSE;
  }
  bool ok = NewPlacements(&xferKept, n);
  // Only a failed allocation sets qrerrno here; the other failure branches return FALSE without
  // touching it.
  if (!ok) qrerrno = QRE_NO_MEM;
  ok = ok && Placements(xdrs, n, xferKept, hdr);
  if (ok && PeerHas(hdr, 34)) {
    ok = xdr_id_VarStringSet(xdrs, &set);
    if (ok) ovx::TakeLongString(&set, VARSTRING_ID_STRINGLEN3, &xfer->resReq);
  }
  // The record's count and array were cleared at the start and are filled only on success, so
  // releasing the array here leaves no pointer to it.
  if (!ok) {
    std::free(xferKept);
    xferKept = nullptr;
    std::free(xfer->resReq);
    xfer->resReq = nullptr;
    return FALSE;
  }
  xfer->numHosts = n;
  xfer->placeInfo = xferKept;
  return TRUE;
}

int xdrsize_jobXfer(jobXfer* xfer) {
  if (xfer == nullptr) return 0;
  // A negative count adds nothing. Three hosts add 780 to the size of the requirement and the 4
  // bytes in front.
  const int64_t hosts = xfer->numHosts > 0 ? xfer->numHosts : 0;
  return Clamp(4 + getXdrStrlen(xfer->resReq) + 260 * hosts);
}

// Each string counts as 8 plus its length + 1 rounded down to a multiple of 4, and null as 8. With
// 11 and 2 as counts, a five-letter host name and null windows, the sum is 322 + 44 + 16 + 12 + 8
// = 402.
int xdrsize_encodeHost_4HINFO(const char* hostName, const char* windows, int resNumIndx, int intResouceNum) {
  return Clamp(322 + 4 * static_cast<int64_t>(resNumIndx) + 8 * static_cast<int64_t>(intResouceNum) +
               StrSize(hostName) + StrSize(windows));
}

// An argument of 11 gives 288 + 88 = 376.
int xdrsize_encodeHost_4LINFO(int resNumIndx) { return Clamp(288 + 8 * static_cast<int64_t>(resNumIndx)); }
