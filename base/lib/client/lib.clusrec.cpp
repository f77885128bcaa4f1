// lib.clusrec.cpp: codecs of the cluster-wide records, the cluster
// information request and reply, the cluster list and the shared-resource
// request and reply.
#include "lib.clusrec.h"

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

// The least a record takes on the wire, offset word included: a resource
// definition (two strings and four words), a compact cluster record (three
// strings and ten words), a shared resource (a string and a count), an
// instance (the same).
constexpr uint64_t kResItemMinBytes = 28;
// An empty string still costs its length word, so the sum is 4 for the offset, 3 * 4 for the
// strings and 10 * 4 for the words, 56 in all. Fields that later versions added are left out,
// since an older peer's record lacks them.
constexpr uint64_t kShortCInfoMinBytes = 56;
// The offset word, the length word of an empty string and the count: 4 + 4 + 4. Both levels of the
// shared-resource reply use it, for resources and for their instances.
constexpr uint64_t kSharedMinBytes = 12;

// One block for the whole process: a decoded reply's clusterMatrix points straight at it, so a
// second decode invalidates the matrix of the first reply.
shortCInfo* clusterKept = nullptr;  // xdr_clusterInfoReply's last records
// Has to change together with clusterKept, because freeUpMemp walks this many records.
int clusterKeptCount = 0;

// The spare word is part of the wire format: 31 entries take 1 word, 32 take 2, 64 take 3.
// Rounding up exactly instead would misplace whatever follows the bitmap in the stream.
int BitmapWords(int n) { return n > 0 ? n / 32 + 1 : 0; }

// Bitmap codes a table count and its bitmap; a decode allocates the bitmap
// and leaves the count 0 when it cannot.
bool Bitmap(XDR* xdrs, int* count, int** words) {
  // The word count is not sent; the peer derives it from the table count by the same formula.
  if (xdrs->x_op == XDR_ENCODE) {
    return *count >= 0 && xdr_int(xdrs, count) && ovx::Words(xdrs, *words, BitmapWords(*count));
  }
  // The count goes into a local first, so a bad value from the stream never reaches the record.
  int n = 0;
  if (!xdr_int(xdrs, &n) || n < 0) return false;
  const int w = BitmapWords(n);
  // Checks the bitmap's words, not its entries: a count of 100 gives 4 words and needs 16 bytes
  // left in the stream.
  if (!ovx::XdrCountFits(xdrs, w, 4)) return false;
  *count = 0;
  *words = nullptr;
  // A count of 0 has no words, so the pointer stays null and the decode still succeeds.
  if (w > 0) {
    *words = static_cast<int*>(ovx::Calloc(static_cast<size_t>(w), sizeof(int)));
    if (*words == nullptr) return false;
  }
  *count = n;
  // Should the words end early, count and array stay in the record, and its free mode releases
  // them.
  return ovx::Words(xdrs, *words, w);
}

// Admins codes the administrators as pairs of name and id.
template <typename C>
bool Admins(XDR* xdrs, C* ci) {
  // Both arrays are needed for a count above 0, as the loop below takes a name and an id from the
  // same index.
  if (xdrs->x_op == XDR_ENCODE) {
    if (ci->nAdmins < 0 || (ci->nAdmins > 0 && (ci->admins == nullptr || ci->adminIds == nullptr))) return false;
    if (!xdr_int(xdrs, &ci->nAdmins)) return false;
  } else {
    int n = 0;
    // A pair takes at least 8 bytes, the length word of an empty name and the id.
    if (!ovx::XdrReadCount(xdrs, &n, 8)) return false;
    // With no administrators nothing is stored, which relies on ClearForDecode having set the
    // count to 0 and both pointers to null.
    if (n > 0) {
      ci->adminIds = static_cast<int*>(ovx::Calloc(static_cast<size_t>(n), sizeof(int)));
      ci->admins = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
      // One of the two may have been allocated; std::free ignores the null one, so both can be
      // released without asking which failed.
      if (ci->adminIds == nullptr || ci->admins == nullptr) {
        std::free(ci->adminIds);
        std::free(ci->admins);
        ci->adminIds = nullptr;
        ci->admins = nullptr;
        return false;
      }
      // Set only once both arrays exist. If a later name fails to decode, FreeArrays walks all n
      // entries and frees null for those not reached.
      ci->nAdmins = n;
    }
  }
  // Names and ids alternate on the wire (name 0, id 0, name 1, id 1), although the record keeps
  // them in separate arrays.
  for (int i = 0; i < ci->nAdmins; ++i) {
    if (!xdr_var_string(xdrs, &ci->admins[i]) || !xdr_int(xdrs, &ci->adminIds[i])) return false;
  }
  return true;
}

// FreeArrays releases the heap arrays that both cluster records have in common. It nulls each
// pointer, so a second call does nothing; the bitmap counts nRes, nTypes and nModels keep their
// values. What only one record type has, such as loadIndxNames, is left to that record's codec.
template <typename C>
void FreeArrays(C* ci) {
  std::free(ci->resBitMaps);
  std::free(ci->hostTypeBitMaps);
  std::free(ci->hostModelBitMaps);
  ci->resBitMaps = ci->hostTypeBitMaps = ci->hostModelBitMaps = nullptr;
  if (ci->admins != nullptr) {
    for (int i = 0; i < ci->nAdmins; ++i) std::free(ci->admins[i]);
  }
  std::free(ci->adminIds);
  std::free(ci->admins);
  ci->adminIds = nullptr;
  ci->admins = nullptr;
  ci->nAdmins = 0;
}

// ClearForDecode empties the strings and nulls what the decode allocates, so
// that free mode after a failure releases only what this decode made.
template <typename C>
void ClearForDecode(C* ci) {
  // The pointers below are overwritten, not freed: a record that still owns arrays has to go
  // through free mode before it is decoded again.
  ci->clName[0] = ci->masterName[0] = ci->managerName[0] = '\0';
  ci->afterHoursWindow[0] = ci->preferAuthName[0] = '\0';
  ci->nAdmins = 0;
  ci->adminIds = nullptr;
  ci->admins = nullptr;
  ci->nRes = ci->nTypes = ci->nModels = 0;
  ci->reserved = 0;
  ci->resBitMaps = ci->hostTypeBitMaps = ci->hostModelBitMaps = nullptr;
}

// Head codes what both cluster records share: the names, the ten words,
// the administrators (from version 3) and the resource bitmap (from 4).
template <typename C>
bool Head(XDR* xdrs, C* ci, QRTHeader* hdr) {
  const bool enc = xdrs->x_op == XDR_ENCODE;
  // Comes before the first read, so that a failure at any later field leaves pointers that free
  // mode can take.
  if (!enc) ClearForDecode(ci);
  if (!FixedField(xdrs, ci->clName, sizeof ci->clName) || !FixedField(xdrs, ci->masterName, sizeof ci->masterName) ||
      !FixedField(xdrs, ci->managerName, sizeof ci->managerName)) {
    return false;
  }
  // This list is the wire order, which differs from the order in the structs (there managerId
  // precedes status). Reordering it changes the protocol.
  int* words[] = {&ci->status,   &ci->numServers, &ci->numClients, &ci->managerId,  &ci->resClass,
                  &ci->typeClass, &ci->modelClass, &ci->numIndx,    &ci->numUsrIndx, &ci->usrIndxClass};
  for (int* w : words) {
    if (!xdr_int(xdrs, w)) return false;
  }
  // When the peer is older than 3 nothing is read, and the empty list from ClearForDecode stands.
  if ((enc || PeerHas(hdr, 3)) && !Admins(xdrs, ci)) return false;
  // True when the bitmap is skipped, otherwise the result of Bitmap. A skipped bitmap leaves nRes
  // 0.
  return !(enc || PeerHas(hdr, 4)) || Bitmap(xdrs, &ci->nRes, &ci->resBitMaps);
}

// TypeModelMaps codes the host type bitmap and then the host model bitmap, from version 8. It is
// kept apart from Head because the reserved word, and in cInfo the index names too, lie between
// them on the wire.
template <typename C>
bool TypeModelMaps(XDR* xdrs, C* ci, QRTHeader* hdr) {
  if (!(xdrs->x_op == XDR_ENCODE || PeerHas(hdr, 8))) return true;
  return Bitmap(xdrs, &ci->nTypes, &ci->hostTypeBitMaps) && Bitmap(xdrs, &ci->nModels, &ci->hostModelBitMaps);
}

// Since(v): an encoder writes the item, a decoder reads it from peers of v.
bool Since(XDR* xdrs, QRTHeader* hdr, int v) { return xdrs->x_op == XDR_ENCODE || PeerHas(hdr, v); }

// StringArray codes count strings of at most max characters into an array
// a decode allocates (zeroed); a failed decode releases it.
bool StringArray(XDR* xdrs, int* count, char*** array, int max) {
  if (xdrs->x_op == XDR_ENCODE) {
    // The checks run before xdr_int, so a record that cannot be encoded writes nothing here.
    return *count >= 0 && (*count == 0 || *array != nullptr) && xdr_int(xdrs, count) &&
           xdr_array_string(xdrs, *array, max, *count);
  }
  int n = 0;
  // Each string needs at least its 4-byte length word, which bounds the count before the array is
  // allocated.
  if (!ovx::XdrReadCount(xdrs, &n, 4)) return false;
  *count = 0;
  *array = nullptr;
  if (n == 0) return true;
  *array = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
  if (*array == nullptr) return false;
  if (!xdr_array_string(xdrs, *array, max, n)) {
    std::free(*array);
    *array = nullptr;
    return false;
  }
  *count = n;
  return true;
}

// FreeStrings releases the strings, then their array, and resets both through the pointers. A
// caller that must keep its count passes a copy, as xdr_cInfo does with numIndx.
void FreeStrings(int* count, char*** array) {
  if (*array != nullptr) {
    for (int i = 0; i < *count; ++i) std::free((*array)[i]);
  }
  std::free(*array);
  *array = nullptr;
  *count = 0;
}

// Records codes *count records as elements; a decode allocates the array
// (qrerrno QRE_NO_MEM when it cannot) and counts the records fully decoded,
// releasing the one that failed.
template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
bool Records(XDR* xdrs, int* count, R** items, QRTHeader* hdr, uint64_t minBytes) {
  // The count itself is not written here; the calling codec has already sent it, in some records
  // with other fields in between.
  if (xdrs->x_op == XDR_ENCODE) {
    if (*count < 0 || (*count > 0 && *items == nullptr)) return false;
    for (int i = 0; i < *count; ++i) {
      if (!ovx::Element<R, F>(xdrs, &(*items)[i], hdr)) return false;
    }
    return true;
  }
  // On a decode *count arrives holding the number the caller read from the stream. It is taken
  // over and reset to 0, so that from here on it counts only finished records.
  const int n = *count;
  *count = 0;
  *items = nullptr;
  if (!ovx::XdrCountFits(xdrs, n, minBytes)) return false;
  if (n == 0) return true;
  *items = static_cast<R*>(ovx::Calloc(static_cast<size_t>(n), sizeof(R)));
  if (*items == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (!ovx::Element<R, F>(xdrs, &(*items)[i], hdr)) {
      // The failed record is not in *count, so FreeRecords would miss it. If the third of five
      // fails, it is released here, *count is 2, and the first two stay in the array for the
      // caller's free mode.
      xdr_qrtfree(ovx::Proc<R, F>, &(*items)[i], hdr);
      return false;
    }
    *count = i + 1;
  }
  return true;
}

// FreeRecords runs each counted record's own codec in free mode before the array goes, since the
// records hold the only pointers to their nested memory.
template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
void FreeRecords(int* count, R** items, QRTHeader* hdr) {
  if (*items != nullptr) {
    for (int i = 0; i < *count; ++i) xdr_qrtfree(ovx::Proc<R, F>, &(*items)[i], hdr);
  }
  std::free(*items);
  *items = nullptr;
  *count = 0;
}

}  // namespace

// Safe on partly decoded records as long as the array was zeroed first, because FreeArrays skips
// null pointers.
void freeUpMemp(shortCInfo* records, int count) {
  if (records == nullptr) return;
  for (int i = 0; i < count; ++i) FreeArrays(&records[i]);
  std::free(records);
}

bool_t xdr_resItem(XDR* xdrs, resItem* item, QRTHeader*) {
  if (xdrs == nullptr || item == nullptr) return FALSE;
  // Name and description are arrays inside the record, so there is no heap memory to release.
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // A decode reads nothing from the record, which may hold no valid value.
  const bool enc = xdrs->x_op == XDR_ENCODE;
  // The values pass through enum_t locals, which is the type xdr_enum codes; this also lets a
  // decode test the range before anything is stored in the record.
  enum_t vt = enc ? item->valueType : QR_BOOLEAN, ot = enc ? item->orderType : INCR;
  if (!FixedField(xdrs, item->name, sizeof item->name) || !FixedField(xdrs, item->des, sizeof item->des) ||
      !xdr_enum(xdrs, &vt) || !xdr_enum(xdrs, &ot) || !xdr_int(xdrs, &item->flags) || !xdr_int(xdrs, &item->interval)) {
    return FALSE;
  }
  if (!enc) {
    // A kind or order outside its enumeration is none this side can hold.
    if (vt < QR_BOOLEAN || vt > QR_EXTERNAL || ot < INCR || ot > NA) return FALSE;
    item->valueType = static_cast<enum valueType>(vt);
    item->orderType = static_cast<enum orderType>(ot);
  }
  return TRUE;
}

bool_t xdr_qrInfo(XDR* xdrs, qrInfo* info, QRTHeader* hdr) {
  if (xdrs == nullptr || info == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // No walk over the items is needed, as a resItem owns no memory of its own.
    std::free(info->resTable);
    info->resTable = nullptr;
    info->nRes = 0;
    return TRUE;
  }
  const bool enc = xdrs->x_op == XDR_ENCODE;
  int nRes = info->nRes;
  if (!xdr_int(xdrs, &nRes)) return FALSE;
  if (enc) {
    if (nRes < 0 || (nRes > 0 && info->resTable == nullptr)) return FALSE;
    for (int i = 0; i < nRes; ++i) {
      if (!ovx::Element<resItem, xdr_resItem>(xdrs, &info->resTable[i], hdr)) return FALSE;
    }
  } else {
    // Hands the count to Records, which takes it from info->nRes and leaves there the number of
    // items decoded.
    info->nRes = nRes;
    if (!Records<resItem, xdr_resItem>(xdrs, &info->nRes, &info->resTable, hdr, kResItemMinBytes)) return FALSE;
  }
  // The tables are fixed arrays in the record, so the count is tested before it serves as an
  // index; exactly QR_MAX_TYPES is still accepted.
  if (!xdr_int(xdrs, &info->nTypes) || info->nTypes < 0 || info->nTypes > QR_MAX_TYPES) return FALSE;
  for (int i = 0; i < info->nTypes; ++i) {
    if (!FixedField(xdrs, info->hostTypes[i], QR_NAME_LEN)) return FALSE;
  }
  if (!xdr_int(xdrs, &info->nModels) || info->nModels < 0 || info->nModels > QR_MAX_MODELS) return FALSE;
  for (int i = 0; i < info->nModels; ++i) {
    if (!FixedField(xdrs, info->hostModels[i], QR_NAME_LEN)) return FALSE;
  }
  if (!xdr_int(xdrs, &info->numUsrIndx) || !xdr_int(xdrs, &info->numIndx)) return FALSE;
  // Runs over nModels, already bounded above; the factors have no count of their own on the wire.
  for (int i = 0; i < info->nModels; ++i) {
    if (!xdr_float(xdrs, &info->cpuFactor[i])) return FALSE;
  }
  // Two separate runs, all architectures and then all model references, not pairs per model.
  if (Since(xdrs, hdr, 8)) {
    for (int i = 0; i < info->nModels; ++i) {
      if (!FixedField(xdrs, info->hostArchs[i], QR_ARCH_LEN)) return FALSE;
    }
    for (int i = 0; i < info->nModels; ++i) {
      if (!xdr_int(xdrs, &info->modelRefs[i])) return FALSE;
    }
  } else {
    for (int i = 0; i < info->nModels; ++i) {
      info->hostArchs[i][0] = '\0';
      info->modelRefs[i] = 1;
    }
  }
  return TRUE;
}

bool_t xdr_clusterInfoReq(XDR* xdrs, clusterInfoReq* req, QRTHeader*) {
  if (xdrs == nullptr || req == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(req->resReq);
      req->resReq = nullptr;
      FreeStrings(&req->listsize, &req->clusters);
      return TRUE;
    case XDR_ENCODE: {
      // xdr_string cannot encode a null pointer, so a missing requirement travels as an empty
      // string.
      char empty[] = "";
      char* r = req->resReq != nullptr ? req->resReq : empty;
      return req->listsize >= 0 && (req->listsize == 0 || req->clusters != nullptr) &&
             xdr_string(xdrs, &r, QR_WINDOW_LEN) && xdr_int(xdrs, &req->listsize) && xdr_int(xdrs, &req->options) &&
             xdr_array_string(xdrs, req->clusters, QR_NAME_LEN, req->listsize);
    }
    case XDR_DECODE:
      break;
  }
  req->resReq = nullptr;
  req->clusters = nullptr;
  int n = 0;
  if (!ovx::XdrHeapString(xdrs, &req->resReq, QR_WINDOW_LEN)) return FALSE;
  // The options lie between the count and the names, so the array is allocated only after they
  // have been read.
  bool ok = ovx::XdrReadCount(xdrs, &n, 4) && xdr_int(xdrs, &req->options);
  if (ok && n > 0) {
    req->clusters = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
    ok = req->clusters != nullptr && xdr_array_string(xdrs, req->clusters, QR_NAME_LEN, n);
  }
  if (!ok) {
    std::free(req->resReq);
    std::free(req->clusters);
    req->resReq = nullptr;
    req->clusters = nullptr;
    req->listsize = 0;
    return FALSE;
  }
  // Stored last, so listsize gets the new count only when the names are there to match it.
  req->listsize = n;
  return TRUE;
}

bool_t xdr_shortCInfo(XDR* xdrs, shortCInfo* ci, QRTHeader* hdr) {
  if (xdrs == nullptr || ci == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    FreeArrays(ci);
    return TRUE;
  }
  // The wire order from here on is fixed: reserved word (6), type and model bitmaps (8), window
  // (9), authentication names (11). From a peer of version 7, for example, a decode reads the
  // reserved word and leaves the rest as ClearForDecode set it.
  if (!Head(xdrs, ci, hdr)) return FALSE;
  if (Since(xdrs, hdr, 6) && !xdr_int(xdrs, &ci->reserved)) return FALSE;
  if (!TypeModelMaps(xdrs, ci, hdr)) return FALSE;
  if (Since(xdrs, hdr, 9) && !FixedField(xdrs, ci->afterHoursWindow, sizeof ci->afterHoursWindow)) return FALSE;
  // ClearForDecode cannot do this, since it also serves cInfo, which has no such field. Done ahead
  // of the version test so that an older peer leaves an empty name.
  if (xdrs->x_op == XDR_DECODE) ci->inUseAuthName[0] = '\0';
  return !Since(xdrs, hdr, 11) || (FixedField(xdrs, ci->preferAuthName, sizeof ci->preferAuthName) &&
                                   FixedField(xdrs, ci->inUseAuthName, sizeof ci->inUseAuthName));
}

bool_t xdr_cInfo(XDR* xdrs, cInfo* ci, QRTHeader* hdr) {
  if (xdrs == nullptr || ci == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    FreeArrays(ci);
    // A copy, because FreeStrings zeroes the count it is given and numIndx is a plain field of the
    // record, not only the length of this array.
    int n = ci->numIndx;
    FreeStrings(&n, &ci->loadIndxNames);
    return TRUE;
  }
  const bool enc = xdrs->x_op == XDR_ENCODE;
  // Has to precede Head: if Head fails, free mode would otherwise follow whatever pointer the
  // record held before.
  if (!enc) ci->loadIndxNames = nullptr;
  if (!Head(xdrs, ci, hdr)) return FALSE;
  if (Since(xdrs, hdr, 6) && !xdr_int(xdrs, &ci->reserved)) return FALSE;
  // The version 5 fields follow the version 6 word on the wire; the order here is that of the
  // stream, not of the versions.
  if (Since(xdrs, hdr, 5)) {
    if (!enc && ci->numIndx > 0) {
      // numIndx came from the stream in Head without a check, so it is tested here before it sizes
      // an allocation: 11 names need at least 44 bytes.
      if (!ovx::XdrCountFits(xdrs, ci->numIndx, 4)) return FALSE;
      ci->loadIndxNames = static_cast<char**>(ovx::Calloc(static_cast<size_t>(ci->numIndx), sizeof(char*)));
      if (ci->loadIndxNames == nullptr) return FALSE;
    }
    // Called directly, whereas xdr_clusterInfoReply codes the same tables as an element; the two
    // layouts are not interchangeable.
    if (!xdr_shortQrInfo(xdrs, &ci->shortInfo, hdr)) return FALSE;
    if (ci->numIndx > 0 && (ci->loadIndxNames == nullptr ||
                            !xdr_array_string(xdrs, ci->loadIndxNames, QR_NAME_LEN, ci->numIndx))) {
      // Only a decode allocated the array; when encoding it belongs to the caller and must be left
      // alone.
      if (!enc) {
        std::free(ci->loadIndxNames);
        ci->loadIndxNames = nullptr;
      }
      return FALSE;
    }
  } else if (!enc) {
    // An older peer sends no tables, so their counts become 0 and their pointers null.
    std::memset(&ci->shortInfo, 0, sizeof ci->shortInfo);
  }
  if (!TypeModelMaps(xdrs, ci, hdr)) return FALSE;
  // This record's window travels with the bound of a name.
  if (Since(xdrs, hdr, 9) && !ovx::XdrFixedString(xdrs, ci->afterHoursWindow, QR_NAME_LEN)) return FALSE;
  return !Since(xdrs, hdr, 11) || FixedField(xdrs, ci->preferAuthName, sizeof ci->preferAuthName);
}

bool_t xdr_clusterInfoReply(XDR* xdrs, clusterInfoReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // Only the block kept here is released. A reply whose matrix the caller built, for encoding
    // say, keeps its records.
    if (clusterKept != nullptr && reply->clusterMatrix == clusterKept) {
      freeUpMemp(clusterKept, clusterKeptCount);
      clusterKept = nullptr;
      clusterKeptCount = 0;
      reply->clusterMatrix = nullptr;
      reply->nClus = 0;
    }
    // Releases what the tables hold, not the shortQrInfo record itself, which is the caller's.
    if (reply->shortQrInfo != nullptr) xdr_shortQrInfo(xdrs, reply->shortQrInfo, hdr);
    return TRUE;
  }
  const bool enc = xdrs->x_op == XDR_ENCODE;
  // A decode needs it as well: the caller supplies the record the tables are read into.
  if (reply->shortQrInfo == nullptr) return FALSE;
  if (enc && (reply->nClus < 0 || (reply->nClus > 0 && reply->clusterMatrix == nullptr))) return FALSE;
  int n = reply->nClus;
  if (!xdr_int(xdrs, &n) || (!enc && n < 0)) return FALSE;
  if (!ovx::Element<shortQrInfo, xdr_shortQrInfo>(xdrs, reply->shortQrInfo, hdr)) return FALSE;
  if (!enc) {
    // Ten clusters, for instance, need at least 560 bytes left in the stream.
    if (!ovx::XdrCountFits(xdrs, n, kShortCInfoMinBytes)) return FALSE;
    // The old block goes only after the new count has passed its check. Both statics are reset
    // before the allocation, so that a failed Calloc leaves no pointer to freed memory.
    freeUpMemp(clusterKept, clusterKeptCount);
    clusterKept = nullptr;
    clusterKeptCount = 0;
    reply->clusterMatrix = nullptr;
    reply->nClus = 0;
    if (n > 0) {
      clusterKept = static_cast<shortCInfo*>(ovx::Calloc(static_cast<size_t>(n), sizeof(shortCInfo)));
      if (clusterKept == nullptr) return FALSE;
      // The full count is set before any record is decoded; freeUpMemp can walk the zeroed ones
      // too.
      clusterKeptCount = n;
    }
    reply->clusterMatrix = clusterKept;
    reply->nClus = n;
  }
  for (int i = 0; i < n; ++i) {
    if (!ovx::Element<shortCInfo, xdr_shortCInfo>(xdrs, &reply->clusterMatrix[i], hdr)) {
      if (!enc) {
        // The records are zeroed ahead of the decode, so the array can be
        // released whole, the partly decoded record with it.
        freeUpMemp(clusterKept, clusterKeptCount);
        clusterKept = nullptr;
        clusterKeptCount = 0;
        // The reply pointed at the block just released, so its view is cleared along with the
        // statics.
        reply->clusterMatrix = nullptr;
        reply->nClus = 0;
      }
      return FALSE;
    }
  }
  return TRUE;
}

bool_t xdr_clusterList(XDR* xdrs, clusterList* list, QRTHeader*) {
  if (xdrs == nullptr || list == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    FreeStrings(&list->nClusters, &list->clNames);
    return TRUE;
  }
  return StringArray(xdrs, &list->nClusters, &list->clNames, QR_NAME_LEN);
}

bool_t xdr_resourceInfoReq(XDR* xdrs, resourceInfoReq* req, QRTHeader*) {
  if (xdrs == nullptr || req == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    FreeStrings(&req->numResourceNames, &req->resourceNames);
    std::free(req->hostName);
    req->hostName = nullptr;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (req->numResourceNames < 0 || (req->numResourceNames > 0 && req->resourceNames == nullptr)) return FALSE;
    if (!xdr_int(xdrs, &req->numResourceNames) || !xdr_int(xdrs, &req->options)) return FALSE;
    for (int i = 0; i < req->numResourceNames; ++i) {
      if (!xdr_var_string(xdrs, &req->resourceNames[i])) return FALSE;
    }
    return xdr_var_string(xdrs, &req->hostName);
  }
  // Nulls the pointers without freeing them, so free mode has to come first when a request is
  // reused.
  std::memset(req, 0, sizeof *req);
  int n = 0;
  if (!ovx::XdrReadCount(xdrs, &n, 4) || !xdr_int(xdrs, &req->options)) return FALSE;
  if (n > 0) {
    req->resourceNames = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
    if (req->resourceNames == nullptr) {
      qrerrno = QRE_NO_MEM;
      return FALSE;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (!xdr_var_string(xdrs, &req->resourceNames[i])) return FALSE;
    // Raised after each name, so a failure leaves the count of the names decoded; if the third
    // fails it is 2. Nothing is released here: the caller runs free mode after a failed decode.
    req->numResourceNames = i + 1;
  }
  return xdr_var_string(xdrs, &req->hostName);
}

bool_t xdr_qrResourceInstance(XDR* xdrs, qrSharedResourceInstance* inst, QRTHeader*) {
  if (xdrs == nullptr || inst == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    std::free(inst->value);
    inst->value = nullptr;
    FreeStrings(&inst->nHosts, &inst->hostList);
    return TRUE;
  }
  // Decode only, since an encoder's fields are its input. It also leaves a null host list if the
  // value fails to decode.
  if (xdrs->x_op == XDR_DECODE) std::memset(inst, 0, sizeof *inst);
  if (!xdr_var_string(xdrs, &inst->value)) return FALSE;
  // A failed host list is released by StringArray, leaving nHosts 0.
  return StringArray(xdrs, &inst->nHosts, &inst->hostList, QR_HOSTNAME_LEN);
}

bool_t xdr_qrResourceInfo(XDR* xdrs, qrSharedResourceInfo* info, QRTHeader* hdr) {
  if (xdrs == nullptr || info == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    std::free(info->resourceName);
    info->resourceName = nullptr;
    // Instances are released through their own codec, which frees the value and the host names of
    // each.
    FreeRecords<qrSharedResourceInstance, xdr_qrResourceInstance>(&info->nInstances, &info->instances, hdr);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) std::memset(info, 0, sizeof *info);
  int n = info->nInstances;
  if (!xdr_var_string(xdrs, &info->resourceName) || !xdr_int(xdrs, &n)) return FALSE;
  // Records expects the wire count in nInstances and replaces it with the number decoded.
  if (xdrs->x_op == XDR_DECODE) info->nInstances = n;
  return Records<qrSharedResourceInstance, xdr_qrResourceInstance>(xdrs, &info->nInstances, &info->instances, hdr,
                                                                   kSharedMinBytes);
}

bool_t xdr_resourceInfoReply(XDR* xdrs, resourceInfoReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // The release cascades: each resource frees its name and instances, each instance its value
    // and hosts, and the array goes last.
    FreeRecords<qrSharedResourceInfo, xdr_qrResourceInfo>(&reply->numResources, &reply->resources, hdr);
    return TRUE;
  }
  if (xdrs->x_op == XDR_DECODE) std::memset(reply, 0, sizeof *reply);
  int n = reply->numResources;
  // badResource sits between the count and the resources, which is why the count is coded here and
  // not in Records.
  if (!xdr_int(xdrs, &n) || !xdr_int(xdrs, &reply->badResource)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) reply->numResources = n;
  return Records<qrSharedResourceInfo, xdr_qrResourceInfo>(xdrs, &reply->numResources, &reply->resources, hdr,
                                                           kSharedMinBytes);
}
