// GPU records: the first (hand-coded, framed) and second (self-describing)
// wire forms, and the helpers that copy, log and release them.
#include "lib.gpurec.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.misc.h"
#include "lib.ovxhdr.h"
#include "lib.vaqhost.h"
#include "lib.syslog.h"
#include "lib.xdr.h"
#include "ovx_alloc.h"
#include "xdr/internal.h"

// Encodes, decodes, sizes, copies, logs and releases GPU records. The entry codecs read a flag in
// the message header and take one of two paths: Gen1Reply and Gen1Host walk the fields by hand in
// a fixed word order, while ComplexCodec hands a description table to a generic engine and then
// checks the decoded graph. The hand-coded decoders compare a count with the bytes left in the
// stream before they allocate from it. Their failure paths lean on zeroed allocations: a
// half-filled record holds null where nothing was decoded yet, so the ordinary release helpers can
// take it.
static_assert(offsetof(hostGpuAttr_t, gBusId) + GPU_NAME_LEN == offsetof(hostGpuAttr_t, nvlinkMaskC));
static_assert(offsetof(hostGpuAttr_t, driverVersion) + GPU_NAME_LEN == offsetof(hostGpuAttr_t, gFlag));
// The table rows for character arrays carry an offset but no length. This and the neighbouring
// offset asserts pin the next field to the exact end of its array, so a new member or padding
// between the two stops the build. GPU_ERROR_LEN is 1032, a multiple of four, so gPstate follows
// gError without a gap.
static_assert(offsetof(hostGpuLoad_t, gError) + GPU_ERROR_LEN == offsetof(hostGpuLoad_t, gPstate));
static_assert(offsetof(hostGpuInfo_t, gDriver) + GPU_NAME_LEN == offsetof(hostGpuInfo_t, gpuC));
// The reply's array of host pointers is described as an array of hostGpuInfo_ref, and an xtree_t
// pointer as a pointer to my_xtree. Both views hold only while the wrapper has the size of a
// pointer and the tree sits at offset 0.
static_assert(sizeof(hostGpuInfo_ref) == sizeof(hostGpuInfo_t*) && offsetof(my_xtree, data) == 0);
// The status is coded through an int row in the load table and copied bytewise into an int by
// CheckHost, so the enumeration must have the size of an int.
static_assert(sizeof(hostGpuStatus_t) == sizeof(int));

extern "C" {
// Declared ahead of their definitions because Gen1Host passes these codecs and release helpers to
// GpuArray before the compiler reaches the bodies at the end.
bool_t xdr_gpuAttr(XDR* xdrs, hostGpuAttr_t* attr, QRTHeader* hdr);
bool_t xdr_gpuLoad(XDR* xdrs, hostGpuLoad_t* load, QRTHeader* hdr);
bool_t xdr_keyVal(XDR* xdrs, keyValue_t* kv, QRTHeader* hdr);
bool_t xdr_kvs(XDR* xdrs, int* count, keyValue_t** kvs, QRTHeader* hdr);
void freeHostGpuAttrFields(hostGpuAttr_t* attr);
void freeHostGpuLoadFields(hostGpuLoad_t* load);
}

namespace {

// The limits passed to XdrFixedString are one less than the arrays, 255 and 1031 characters, which
// leaves room for the terminating zero.
constexpr u_int kNameMax = GPU_NAME_LEN - 1;
constexpr u_int kErrorMax = GPU_ERROR_LEN - 1;

// The least bytes each item takes on the first form's wire, so that a count
// can be checked against the stream before anything is allocated from it.
constexpr uint64_t kMinHostBytes = 4 + 4 + 4 + 4;          // frame, two strings, gpuC
// With one word for each empty string this is 28 bytes, and a load takes at least 36. A claim of
// 10 GPUs therefore needs 640 bytes in the stream before Gen1Host allocates anything for them.
constexpr uint64_t kMinAttrBytes = 4 + 4 * 3 + 4 + 4 + 4;  // gID, 3 strings, mem, bus id, masks
constexpr uint64_t kMinLoadBytes = 4 * 4 + 4 * 5;          // 4 words with gError, 5 more
constexpr uint64_t kMinMaskBytes = 4 + 4;                  // frame, word
constexpr uint64_t kMinPairBytes = 4 + 4 + 4;              // frame, two strings

// Adapts a typed three-argument codec to the xdrproc_t that xdr_arrayElement and xdr_qrtfree take;
// the record type and codec are fixed at compile time.
template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
constexpr xdrproc_t Proc = ovx::RecordProc<R, F>;

bool Complex(const QRTHeader* hdr) { return (hdr->reserved0 & QRT_HDR_GPU_COMPLEX) != 0; }

// The sign test must come before the cast, since a negative count would turn into a huge unsigned
// one. The product is formed in 64 bits, where the largest int times the 64 bytes of an attribute
// and load pair is about 2 to the 37th and cannot wrap.
bool Room(XDR* xdrs, int n, uint64_t each) {
  return n >= 0 && ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(n) * each);
}

void LogFailed4(const char* fn, const char* call, const char* what) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_FAILN, 4, "%s: %s() failed, %s."), fn, call, what);
}

void LogCalloc(const char* fn) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_FAILN, 3, "%s: %s() failed. %M."), fn, "calloc");
}

// A negative count is treated as zero. Pointer and count are cleared together, so the pair stays
// consistent and a second call finds nothing to release.
void FreeKvs(int* count, keyValue_t** kvs) {
  freeObjectArray(*count > 0 ? *count : 0, reinterpret_cast<void**>(kvs), sizeof(keyValue_t), freeKeyValueFields);
  *kvs = nullptr;
  *count = 0;
}

// The GPU query releases its records the same way.
void FreeHostFields(hostGpuInfo_t* info) { qr_freeHostGpuInfoFields(info); }

// Accepts a reply that is only partly built: slots still null are skipped, and so is the loop when
// there is no array. The reply structure itself belongs to the caller and is only emptied.
void FreeReply(hostGpuInfoReply* reply) {
  for (int i = 0; i < reply->nHost && reply->gpuInfo != nullptr; ++i) {
    if (reply->gpuInfo[i] == nullptr) continue;
    FreeHostFields(reply->gpuInfo[i]);
    std::free(reply->gpuInfo[i]);
  }
  std::free(reply->gpuInfo);
  reply->gpuInfo = nullptr;
  reply->nHost = 0;
}

// Returns null when memory runs out; setting qrerrno is left to the callers.
xtree_t* NewTree() {
  auto* t = static_cast<xtree_t*>(ovx::Calloc(1, sizeof(xtree_t)));
  if (t != nullptr) xtree_init(t);
  return t;
}

// Records of the first form.

bool_t MaskElement(XDR* xdrs, int* mask, QRTHeader* hdr) { return xdr_nvlinkMask_int(xdrs, mask, hdr); }

// Only encoding and decoding arrive here, because xdr_gpuAttr handles free mode itself.
bool NvlinkMasks(XDR* xdrs, hostGpuAttr_t* attr, QRTHeader* hdr) {
  if (xdrs->x_op == XDR_ENCODE) {
    // Refused before a word is written, so a count that has no array behind it does not reach the
    // stream.
    if (attr->nvlinkMaskC < 0 || (attr->nvlinkMaskC > 0 && attr->nvlinkMasks == nullptr)) return false;
    if (!xdr_int(xdrs, &attr->nvlinkMaskC)) return false;
    for (int i = 0; i < attr->nvlinkMaskC; ++i) {
      if (!xdr_arrayElement(xdrs, &attr->nvlinkMasks[i], hdr, Proc<int, MaskElement>, nullptr)) return false;
    }
    return true;
  }
  int n = 0;
  // Each mask is a framed element of at least 8 bytes, so a count of 100 needs 800 bytes still in
  // the stream.
  if (!xdr_int(xdrs, &n) || !Room(xdrs, n, kMinMaskBytes)) return false;
  int* masks = nullptr;
  if (n > 0 && (masks = static_cast<int*>(ovx::Calloc(static_cast<size_t>(n), sizeof(int)))) == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  // Masks are collected in a local array and attached to attr only when all of them are read. On
  // failure the local array is freed here and attr keeps the pointer and count it came with, so
  // nothing is released twice.
  for (int i = 0; i < n; ++i) {
    if (!xdr_arrayElement(xdrs, &masks[i], hdr, Proc<int, MaskElement>, nullptr)) {
      std::free(masks);
      return false;
    }
  }
  attr->nvlinkMaskC = n;
  attr->nvlinkMasks = masks;
  return true;
}

bool_t Gen1Host(XDR* xdrs, hostGpuInfo_t* info, QRTHeader* hdr);

// GpuArray decodes |n| records of T with |codec| into a new array; a
// failure releases the array with what its records hold.
template <typename T>
T* GpuArray(XDR* xdrs, int n, QRTHeader* hdr, bool_t (*codec)(XDR*, T*, QRTHeader*), void (*release)(T*)) {
  auto* v = static_cast<T*>(ovx::Calloc(static_cast<size_t>(n), sizeof(T)));
  if (v == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    if (!codec(xdrs, &v[i], hdr)) {
      // The bound includes record i, whose codec may have stored something before it failed. The
      // zeroed allocation makes releasing such a partial record possible.
      for (int j = 0; j <= i; ++j) release(&v[j]);
      std::free(v);
      return nullptr;
    }
  }
  return v;
}

// The topology is one flag word, followed by the tree when the flag is 1. Encoding derives the
// flag from whether gpuTop is set.
bool Topology(XDR* xdrs, hostGpuInfo_t* info) {
  int present = info->gpuTop != nullptr ? 1 : 0;
  if (!xdr_int(xdrs, &present)) return false;
  if (xdrs->x_op == XDR_ENCODE) return present == 0 || xtree_xdr(xdrs, info->gpuTop);
  // Only the two flag values mean anything; a reader that took any other as
  // "no tree" would misread every word after it.
  if (present != 0 && present != 1) return false;
  // A tree already attached to the record stays there. Hosts decoded through Gen1Reply come with
  // an initialised tree, so their gpuTop is non-null even when the sender had none.
  if (present == 0) return true;
  // The tree is made only if the record has none; an existing one is decoded into, not replaced.
  if (info->gpuTop == nullptr && (info->gpuTop = NewTree()) == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  return xtree_xdr(xdrs, info->gpuTop);
}

// Codes one host in the first form: two names, gpuC, three averages, all attribute records, all
// load records, topology, then key/value pairs. Attributes and loads are two separate runs, not
// interleaved, and both directions must keep this order. A failed decode leaves what was stored so
// far in the record, and the caller releases it: xdr_hostGpuInfo for a single host, Gen1Reply
// through FreeReply.
bool_t Gen1Host(XDR* xdrs, hostGpuInfo_t* info, QRTHeader* hdr) {
  if (xdrs->x_op == XDR_FREE) {
    FreeHostFields(info);
    return TRUE;
  }
  const bool decode = xdrs->x_op == XDR_DECODE;
  // Since gpuC counts both arrays, encoding needs both of them present as soon as it is positive.
  if (!decode && (info->gpuC < 0 || (info->gpuC > 0 && (info->gpuAttrV == nullptr || info->gpuLoadV == nullptr)))) {
    return FALSE;
  }
  if (!ovx::XdrFixedString(xdrs, info->hostName, kNameMax) || !ovx::XdrFixedString(xdrs, info->gDriver, kNameMax)) {
    return FALSE;
  }
  // Encoding sends this copy of gpuC, while decoding overwrites it with the received count. The
  // record's own field is not changed until the count has been checked.
  int n = info->gpuC;
  if (!xdr_int(xdrs, &n)) return FALSE;
  // A host without GPUs ends here on the wire. Its averages, topology and key/value pairs are not
  // sent, and a reader that went on would take the next element's words for them.
  if (n == 0) {
    if (decode) info->gpuC = 0;
    return TRUE;
  }
  if (!xdr_float(xdrs, &info->gMaxFactor) || !xdr_float(xdrs, &info->gpu_shared_avg_ut) ||
      !xdr_float(xdrs, &info->gpu_shared_avg_mut)) {
    return FALSE;
  }
  if (decode) {
    // This also refuses a negative n, which passes the test for zero above.
    if (!Room(xdrs, n, kMinAttrBytes + kMinLoadBytes)) return FALSE;
    if ((info->gpuAttrV = GpuArray<hostGpuAttr_t>(xdrs, n, hdr, xdr_gpuAttr, freeHostGpuAttrFields)) == nullptr) {
      return FALSE;
    }
    // Stored once the attribute array exists and before the loads are read, so if the loads fail
    // the record already counts the attributes that have to be released.
    info->gpuC = n;
    if ((info->gpuLoadV = GpuArray<hostGpuLoad_t>(xdrs, n, hdr, xdr_gpuLoad, freeHostGpuLoadFields)) == nullptr) {
      return FALSE;
    }
  } else {
    // The two loops write all attributes first and then all loads, matching the two GpuArray calls
    // of the decoder.
    for (int i = 0; i < n; ++i) {
      if (!xdr_gpuAttr(xdrs, &info->gpuAttrV[i], hdr)) return FALSE;
    }
    for (int i = 0; i < n; ++i) {
      if (!xdr_gpuLoad(xdrs, &info->gpuLoadV[i], hdr)) return FALSE;
    }
  }
  if (!Topology(xdrs, info)) return FALSE;
  if (!xdr_kvs(xdrs, &info->gNumkvs, &info->gKvs, hdr)) {
    LogFailed4("xdr_hostGpuInfo", "xdr_kvs", "gpuInfo->gKvs");
    return FALSE;
  }
  return TRUE;
}

// Codes the whole reply in the first form: nHost, nIndex, then each host as a framed element.
bool Gen1Reply(XDR* xdrs, hostGpuInfoReply* reply, QRTHeader* hdr) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      FreeReply(reply);
      return true;
    case XDR_ENCODE:
      if (reply->nHost < 0 || (reply->nHost > 0 && reply->gpuInfo == nullptr)) return false;
      if (!xdr_int(xdrs, &reply->nHost) || !xdr_int(xdrs, &reply->nIndex)) return false;
      // A null host is found only when its turn comes, after the count and earlier hosts are
      // already in the stream, so a failed encode leaves a partial message behind.
      for (int i = 0; i < reply->nHost; ++i) {
        if (reply->gpuInfo[i] == nullptr ||
            !xdr_arrayElement(xdrs, reply->gpuInfo[i], hdr, Proc<hostGpuInfo_t, Gen1Host>, nullptr)) {
          return false;
        }
      }
      return true;
    case XDR_DECODE:
      break;
  }
  int n = 0;
  int nIndex = 0;
  if (!xdr_int(xdrs, &n) || !xdr_int(xdrs, &nIndex) || !Room(xdrs, n, kMinHostBytes)) return false;
  // Decoding builds the reply in this local and copies it to the caller only after the last host
  // succeeds. nHost stays 0 until the pointer array exists, which keeps FreeReply in bounds at
  // every exit.
  hostGpuInfoReply got{0, nIndex, nullptr};
  if (n > 0) {
    got.gpuInfo = static_cast<hostGpuInfo_t**>(ovx::Calloc(static_cast<size_t>(n), sizeof(hostGpuInfo_t*)));
    if (got.gpuInfo == nullptr) {
      qrerrno = QRE_NO_MEM;
      return false;
    }
    got.nHost = n;
  }
  // Every host record is allocated, with its tree, before the first one is decoded. If this loop
  // stops early, the remaining slots are still null and FreeReply passes over them.
  for (int i = 0; i < n; ++i) {
    auto* h = static_cast<hostGpuInfo_t*>(ovx::Calloc(1, sizeof(hostGpuInfo_t)));
    if (h == nullptr || (h->gpuTop = NewTree()) == nullptr) {
      // A plain free is enough, because a record that failed here is either null or still holds
      // nothing of its own.
      std::free(h);
      FreeReply(&got);
      qrerrno = QRE_NO_MEM;
      return false;
    }
    got.gpuInfo[i] = h;
  }
  for (int i = 0; i < n; ++i) {
    if (!xdr_arrayElement(xdrs, got.gpuInfo[i], hdr, Proc<hostGpuInfo_t, Gen1Host>, nullptr)) {
      // Releases the hosts already decoded, the one that failed halfway and the ones not yet
      // reached.
      FreeReply(&got);
      return false;
    }
  }
  *reply = got;
  return true;
}

// Checking a self-describing graph. The engine already checks types and
// that an array holds the elements its count says; what it allows and the
// records' users cannot live with is a null array behind a positive count,
// a negative count, a null host, and one block reached twice (the release
// helpers would free it twice).

class PtrSet {
 public:
  ~PtrSet() { std::free(v_); }
  PtrSet() = default;
  PtrSet(const PtrSet&) = delete;
  PtrSet& operator=(const PtrSet&) = delete;
  // Null is accepted and not stored, since many optional pointers may be null at once. False means
  // only that memory ran out; the checks then refuse the graph. A repeated address is not noticed
  // here but in Unique.
  bool Add(const void* p) {
    if (p == nullptr) return true;
    if (n_ == cap_) {
      // Capacity starts at 64 entries and doubles, giving 64, 128, 256 and so on.
      const size_t cap = cap_ == 0 ? 64 : cap_ * 2;
      // The result goes to a separate variable so that v_ still points to the old block, for the
      // destructor to free, if growing fails.
      void* grown = ovx::Realloc(v_, cap * sizeof(const void*));
      if (grown == nullptr) return false;
      v_ = static_cast<const void**>(grown);
      cap_ = cap;
    }
    v_[n_++] = p;
    return true;
  }
  // Sorting brings equal addresses together, so comparing neighbours is enough: 0x10, 0x30, 0x10
  // becomes 0x10, 0x10, 0x30 and the pair is met at i = 1. The insertion order is lost.
  bool Unique() {
    if (n_ < 2) return true;
    std::qsort(v_, n_, sizeof(const void*), [](const void* a, const void* b) {
      // The addresses are compared as integers because ordering pointers to unrelated blocks is
      // not defined by the language. A subtraction would not fit the int result.
      const auto x = reinterpret_cast<uintptr_t>(*static_cast<const void* const*>(a));
      const auto y = reinterpret_cast<uintptr_t>(*static_cast<const void* const*>(b));
      return x < y ? -1 : x > y ? 1 : 0;
    });
    for (size_t i = 1; i < n_; ++i) {
      if (v_[i] == v_[i - 1]) return false;
    }
    return true;
  }

 private:
  const void** v_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// Zero elements pass with or without an array, but an array that is present is recorded even then,
// as it is still a block to release. Two elements behind a null pointer fail.
bool Counted(int n, const void* array, PtrSet* seen) { return n >= 0 && (n == 0 || array != nullptr) && seen->Add(array); }

// A null partition record is valid and means the GPU has none.
bool CheckMig(const MigInfo_t* m, PtrSet* seen) {
  return m == nullptr || (seen->Add(m) && Counted(m->nGiProfile, m->giProfile, seen) &&
                          Counted(m->nGpuInst, m->gpuInst, seen) && Counted(m->nComInst, m->comInst, seen));
}

// Checks the host's own counts and pointers first, since the loop below dereferences both arrays
// up to gpuC. It records addresses only; the caller runs Unique once everything has been added.
bool CheckHost(const hostGpuInfo_t* h, PtrSet* seen) {
  if (!Counted(h->gpuC, h->gpuAttrV, seen) || !seen->Add(h->gpuLoadV) || (h->gpuC > 0 && h->gpuLoadV == nullptr) ||
      !seen->Add(h->gpuTop) || !Counted(h->gNumkvs, h->gKvs, seen)) {
    return false;
  }
  for (int i = 0; i < h->gpuC; ++i) {
    const hostGpuAttr_t& a = h->gpuAttrV[i];
    const hostGpuLoad_t& l = h->gpuLoadV[i];
    // The status arrived as an int in the enumeration's place; one outside
    // it must not be read as the enumeration.
    int status = 0;
    std::memcpy(&status, &l.gStatus, sizeof status);
    if (!Counted(a.nvlinkMaskC, a.nvlinkMasks, seen) || !Counted(a.gNumkvs, a.gKvs, seen) ||
        !CheckMig(a.migInfo, seen) || !Counted(l.gNumkvs, l.gKvs, seen) || status < GPU_STATUS_OK ||
        status > GPU_STATUS_WARNING) {
      return false;
    }
  }
  return true;
}

bool CheckReply(const hostGpuInfoReply* r) {
  PtrSet seen;
  if (!Counted(r->nHost, r->gpuInfo, &seen)) return false;
  for (int i = 0; i < r->nHost; ++i) {
    if (r->gpuInfo[i] == nullptr || !seen.Add(r->gpuInfo[i]) || !CheckHost(r->gpuInfo[i], &seen)) return false;
  }
  // One set spans the whole reply, so a block shared by two different hosts is found as well as
  // one repeated within a host.
  return seen.Unique();
}

// The host record itself is not added to the set, because the caller supplied it and the decoder
// did not allocate it.
bool CheckOneHost(const hostGpuInfo_t* h) {
  PtrSet seen;
  return CheckHost(h, &seen) && seen.Unique();
}

template <typename R>
bool_t ComplexCodec(XDR* xdrs, R* rec, const xdr_structinfo_t* table, bool (*check)(const R*), const char* fn) {
  if (xdrs == nullptr || rec == nullptr) return FALSE;
  if (!xdr_complex(xdrs, rec, table)) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_FAILN, 6, "%s: %s(%s) failed, %m."), fn, "xdr_complex",
              xdrs->x_op == XDR_ENCODE ? "XDR_ENCODE" : "XDR_DECODE");
    return FALSE;
  }
  // Only decoded data goes through the check. A refused record is released with the same table
  // that built it, and the caller gets the same FALSE as for a failed filter, though without a log
  // line.
  if (xdrs->x_op == XDR_DECODE && !check(rec)) {
    xdrfree_complex(rec, table);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

// In these tables the fourth column is either a field kind or the index of the row that holds an
// array's count. Rows can therefore not be reordered or inserted without adjusting those indexes.
// The closing row has index -1 and carries the record's size in the offset column. As constinit
// data the tables are ready before any dynamic initialiser runs.
constinit const xdr_structinfo_t _structinfo_keyVal_[] = {
    {0, "key", offsetof(keyValue_t, key), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {1, "val", offsetof(keyValue_t, value), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {-1, nullptr, sizeof(keyValue_t), FIELDTYPE_END, nullptr, nullptr},
};
// sliceCount is unsigned in the record but coded as an int, which has the same width; the unsigned
// members of the next two tables are treated alike.
constinit const xdr_structinfo_t _structinfo_giProfileInfo[] = {
    {0, "id", offsetof(GiProfile_t, id), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "sliceCount", offsetof(GiProfile_t, sliceCount), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {2, "mem", offsetof(GiProfile_t, mem), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {3, "name", offsetof(GiProfile_t, name), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {-1, nullptr, sizeof(GiProfile_t), FIELDTYPE_END, nullptr, nullptr},
};
constinit const xdr_structinfo_t _structinfo_gpuInstance[] = {
    {0, "id", offsetof(GpuInstance_t, id), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "name", offsetof(GpuInstance_t, name), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {2, "profileId", offsetof(GpuInstance_t, profileId), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {3, "start", offsetof(GpuInstance_t, start), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {4, "size", offsetof(GpuInstance_t, size), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {5, "mem", offsetof(GpuInstance_t, mem), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {-1, nullptr, sizeof(GpuInstance_t), FIELDTYPE_END, nullptr, nullptr},
};
constinit const xdr_structinfo_t _structinfo_computeInstance[] = {
    {0, "index", offsetof(ComputeInstance_t, index), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "name", offsetof(ComputeInstance_t, name), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {2, "id", offsetof(ComputeInstance_t, id), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {3, "size", offsetof(ComputeInstance_t, size), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {4, "giId", offsetof(ComputeInstance_t, giId), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {-1, nullptr, sizeof(ComputeInstance_t), FIELDTYPE_END, nullptr, nullptr},
};
// The three arrays take their counts from rows 0, 2 and 4, each directly before its array.
constinit const xdr_structinfo_t _structinfo_migInfo[] = {
    {0, "nGiProfile", offsetof(MigInfo_t, nGiProfile), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "giProfile", offsetof(MigInfo_t, giProfile), 0, nullptr, _structinfo_giProfileInfo},
    {2, "nGpuInst", offsetof(MigInfo_t, nGpuInst), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {3, "gpuInst", offsetof(MigInfo_t, gpuInst), 2, nullptr, _structinfo_gpuInstance},
    {4, "nComInst", offsetof(MigInfo_t, nComInst), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {5, "comInst", offsetof(MigInfo_t, comInst), 4, nullptr, _structinfo_computeInstance},
    {-1, nullptr, sizeof(MigInfo_t), FIELDTYPE_END, nullptr, nullptr},
};
// nvlinkMasks is counted by row 6 and gKvs by row 9. nvlinkMasks names a primitive because its
// elements are bare ints, while gKvs names a nested table. migInfo is a single record behind a
// pointer and may be null.
constinit const xdr_structinfo_t _structinfo_hostGpuAttr[] = {
    {0, "gID", offsetof(hostGpuAttr_t, gID), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "gBrand", offsetof(hostGpuAttr_t, gBrand), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {2, "gModel", offsetof(hostGpuAttr_t, gModel), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {3, "gFactor", offsetof(hostGpuAttr_t, gFactor), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {4, "gTotalMem", offsetof(hostGpuAttr_t, gTotalMem), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {5, "gBusId", offsetof(hostGpuAttr_t, gBusId), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {6, "nvlinkMaskC", offsetof(hostGpuAttr_t, nvlinkMaskC), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {7, "nvlinkMasks", offsetof(hostGpuAttr_t, nvlinkMasks), 6, &xdr_prim_int, nullptr},
    {8, "gvendor", offsetof(hostGpuAttr_t, gvendor), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {9, "gNumkvs", offsetof(hostGpuAttr_t, gNumkvs), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {10, "gKvs", offsetof(hostGpuAttr_t, gKvs), 9, nullptr, _structinfo_keyVal_},
    {11, "driverVersion", offsetof(hostGpuAttr_t, driverVersion), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {12, "gFlag", offsetof(hostGpuAttr_t, gFlag), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {13, "migInfo", offsetof(hostGpuAttr_t, migInfo), FIELDTYPE_PTR, nullptr, _structinfo_migInfo},
    {-1, nullptr, sizeof(hostGpuAttr_t), FIELDTYPE_END, nullptr, nullptr},
};
// gStatus travels as a plain int, so this table accepts any value; CheckHost enforces the range
// from GPU_STATUS_OK to GPU_STATUS_WARNING afterwards.
constinit const xdr_structinfo_t _structinfo_hostGpuLoad[] = {
    {0, "gMode", offsetof(hostGpuLoad_t, gMode), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "gUsedMem", offsetof(hostGpuLoad_t, gUsedMem), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {2, "gStatus", offsetof(hostGpuLoad_t, gStatus), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {3, "gError", offsetof(hostGpuLoad_t, gError), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {4, "gPstate", offsetof(hostGpuLoad_t, gPstate), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {5, "gTemp", offsetof(hostGpuLoad_t, gTemp), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {6, "gEcc", offsetof(hostGpuLoad_t, gEcc), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {7, "gUt", offsetof(hostGpuLoad_t, gUt), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {8, "gMut", offsetof(hostGpuLoad_t, gMut), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {9, "gPower", offsetof(hostGpuLoad_t, gPower), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {10, "gNumkvs", offsetof(hostGpuLoad_t, gNumkvs), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {11, "gKvs", offsetof(hostGpuLoad_t, gKvs), 10, nullptr, _structinfo_keyVal_},
    {-1, nullptr, sizeof(hostGpuLoad_t), FIELDTYPE_END, nullptr, nullptr},
};
// Gives the tree a table of its own, so that gpuTop can be described as a pointer to a record
// whose one field is coded by xdr_prim_xtree.
constinit const xdr_structinfo_t _structinfo_my_xtree[] = {
    {0, "data", offsetof(my_xtree, data), FIELDTYPE_ELEM, &xdr_prim_xtree, nullptr},
    {-1, nullptr, sizeof(my_xtree), FIELDTYPE_END, nullptr, nullptr},
};
// gpuAttrV and gpuLoadV both name row 2, gpuC, as their count, so the two arrays have equal length
// in this form too.
constinit const xdr_structinfo_t _structinfo_hostGpuInfo[] = {
    {0, "hostName", offsetof(hostGpuInfo_t, hostName), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {1, "gDriver", offsetof(hostGpuInfo_t, gDriver), FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
    {2, "gpuC", offsetof(hostGpuInfo_t, gpuC), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {3, "gMaxFactor", offsetof(hostGpuInfo_t, gMaxFactor), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {4, "gpu_shared_avg_ut", offsetof(hostGpuInfo_t, gpu_shared_avg_ut), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
    {5, "gpu_shared_avg_mut", offsetof(hostGpuInfo_t, gpu_shared_avg_mut), FIELDTYPE_ELEM, &xdr_prim_float,
     nullptr},
    {6, "gpuAttrV", offsetof(hostGpuInfo_t, gpuAttrV), 2, nullptr, _structinfo_hostGpuAttr},
    {7, "gpuLoadV", offsetof(hostGpuInfo_t, gpuLoadV), 2, nullptr, _structinfo_hostGpuLoad},
    {8, "gpuTop", offsetof(hostGpuInfo_t, gpuTop), FIELDTYPE_PTR, nullptr, _structinfo_my_xtree},
    {9, "gNumkvs", offsetof(hostGpuInfo_t, gNumkvs), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {10, "gKvs", offsetof(hostGpuInfo_t, gKvs), 9, nullptr, _structinfo_keyVal_},
    {-1, nullptr, sizeof(hostGpuInfo_t), FIELDTYPE_END, nullptr, nullptr},
};
constinit const xdr_structinfo_t _structinfo_hostGpuInfo_ref[] = {
    {0, "gpuInfo", offsetof(hostGpuInfo_ref, gpuInfo), FIELDTYPE_PTR, nullptr, _structinfo_hostGpuInfo},
    {-1, nullptr, sizeof(hostGpuInfo_ref), FIELDTYPE_END, nullptr, nullptr},
};
// gpuInfo is an array of nHost one-pointer records, each leading through hostGpuInfo_ref to a
// host. This describes a pointer array using only the array and pointer kinds.
constinit const xdr_structinfo_t _structinfo_hostGpuInfoReply[] = {
    {0, "nHost", offsetof(hostGpuInfoReply, nHost), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "nIndex", offsetof(hostGpuInfoReply, nIndex), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {2, "gpuInfo", offsetof(hostGpuInfoReply, gpuInfo), 0, nullptr, _structinfo_hostGpuInfo_ref},
    {-1, nullptr, sizeof(hostGpuInfoReply), FIELDTYPE_END, nullptr, nullptr},
};

// The header is required in every mode, free mode included, because it selects the path.
bool_t xdr_hostGpuInfoReply(XDR* xdrs, hostGpuInfoReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr || hdr == nullptr) return FALSE;
  if (Complex(hdr)) return xdr_hostGpuInfoReply2(xdrs, reply, hdr);
  return Gen1Reply(xdrs, reply, hdr);
}

// For a first-form decode the record must come in with its pointers null or owning heap blocks:
// Topology reads gpuTop, and a failure releases whatever the fields hold.
bool_t xdr_hostGpuInfo(XDR* xdrs, hostGpuInfo_t* info, QRTHeader* hdr) {
  if (xdrs == nullptr || info == nullptr || hdr == nullptr) return FALSE;
  if (Complex(hdr)) return xdr_hostGpuInfo2(xdrs, info, hdr);
  if (xdrs->x_op != XDR_DECODE) return Gen1Host(xdrs, info, hdr);
  // A failed decode releases what it allocated and leaves the record empty.
  if (!Gen1Host(xdrs, info, hdr)) {
    FreeHostFields(info);
    info->hostName[0] = info->gDriver[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

bool_t xdr_hostGpuInfoReply2(XDR* xdrs, hostGpuInfoReply* reply, QRTHeader*) {
  return ComplexCodec(xdrs, reply, _structinfo_hostGpuInfoReply, CheckReply, "xdr_hostGpuInfoReply2");
}

bool_t xdr_hostGpuInfo2(XDR* xdrs, hostGpuInfo_t* info, QRTHeader*) {
  return ComplexCodec(xdrs, info, _structinfo_hostGpuInfo, CheckOneHost, "xdr_hostGpuInfo2");
}

int xdrsize_hostGpuInfoReply2(hostGpuInfoReply* reply) {
  return reply == nullptr ? 0 : xdrsize_complex(reply, _structinfo_hostGpuInfoReply);
}

int xdrsize_hostGpuInfo2(hostGpuInfo_t* info) {
  return info == nullptr ? 0 : xdrsize_complex(info, _structinfo_hostGpuInfo);
}

// Carries gID through gBusId and the masks. On decode the remaining fields are not touched and
// keep the zeros that GpuArray allocated.
bool_t xdr_gpuAttr(XDR* xdrs, hostGpuAttr_t* attr, QRTHeader* hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeHostGpuAttrFields(attr);
    return TRUE;
  }
  return xdr_int(xdrs, &attr->gID) && ovx::XdrFixedString(xdrs, attr->gBrand, kNameMax) &&
         ovx::XdrFixedString(xdrs, attr->gModel, kNameMax) && ovx::XdrFixedString(xdrs, attr->gFactor, kNameMax) &&
         xdr_float(xdrs, &attr->gTotalMem) && ovx::XdrFixedString(xdrs, attr->gBusId, kNameMax) &&
         NvlinkMasks(xdrs, attr, hdr);
}

bool_t xdr_gpuLoad(XDR* xdrs, hostGpuLoad_t* load, QRTHeader*) {
  if (xdrs->x_op == XDR_FREE) {
    freeHostGpuLoadFields(load);
    return TRUE;
  }
  // The status goes through a local enum_t, the type xdr_enum works on, so an out-of-range word
  // such as 3 is refused before it is stored in gStatus.
  enum_t status = load->gStatus;
  if (!xdr_int(xdrs, &load->gMode) || !xdr_float(xdrs, &load->gUsedMem) || !xdr_enum(xdrs, &status) ||
      !ovx::XdrFixedString(xdrs, load->gError, kErrorMax) || !xdr_int(xdrs, &load->gPstate) ||
      !xdr_int(xdrs, &load->gTemp) || !xdr_float(xdrs, &load->gEcc) || !xdr_float(xdrs, &load->gUt) ||
      !xdr_float(xdrs, &load->gMut)) {
    return FALSE;
  }
  // A status outside the enumeration is no status this side can hold.
  if (status < GPU_STATUS_OK || status > GPU_STATUS_WARNING) return FALSE;
  load->gStatus = static_cast<hostGpuStatus_t>(status);
  return TRUE;
}

bool_t xdr_nvlinkMask_int(XDR* xdrs, int* mask, QRTHeader*) {
  return xdrs != nullptr && mask != nullptr && xdr_int(xdrs, mask);
}

bool_t xdr_keyVal(XDR* xdrs, keyValue_t* kv, QRTHeader* hdr) {
  if (xdrs->x_op == XDR_FREE) {
    freeKeyValueFields(kv);
    return TRUE;
  }
  // Clearing both pointers first means that, if the second string fails, the release below sees
  // one decoded key and a null value rather than stale addresses.
  if (xdrs->x_op == XDR_DECODE) kv->key = kv->value = nullptr;
  if (xdr_var_string(xdrs, &kv->key) && xdr_var_string(xdrs, &kv->value)) return TRUE;
  // Runs this codec again in free mode, which frees the strings and nulls them. A later release of
  // the whole list by xdr_kvs then passes over this pair without harm.
  if (xdrs->x_op == XDR_DECODE) xdr_qrtfree(Proc<keyValue_t, xdr_keyVal>, kv, hdr);
  return FALSE;
}

// Codes a count followed by framed pairs. On decode the caller's count and pointer change only
// when all pairs have been read.
bool_t xdr_kvs(XDR* xdrs, int* count, keyValue_t** kvs, QRTHeader* hdr) {
  // The longest text, kvs[2147483647], takes 15 characters and the terminator.
  char what[32];
  switch (xdrs->x_op) {
    case XDR_FREE:
      // Nothing is released here; the owning record frees its list through its own release helper.
      return TRUE;
    case XDR_ENCODE:
      if (*count < 0 || (*count > 0 && *kvs == nullptr) || !xdr_int(xdrs, count)) return FALSE;
      for (int i = 0; i < *count; ++i) {
        if (!xdr_arrayElement(xdrs, &(*kvs)[i], hdr, Proc<keyValue_t, xdr_keyVal>, nullptr)) {
          std::snprintf(what, sizeof what, "kvs[%d]", i);
          LogFailed4("xdr_kvs", "xdr_arrayElement", what);
          return FALSE;
        }
      }
      return TRUE;
    case XDR_DECODE:
      break;
  }
  int n = 0;
  if (!xdr_int(xdrs, &n)) {
    LogFailed4("xdr_kvs", "xdr_int", "numkvs");
    return FALSE;
  }
  // A count of zero or less succeeds without touching the caller's count and pointer, so they
  // should be zero and null beforehand if the list is to read as empty.
  if (n < 1) return TRUE;
  if (!Room(xdrs, n, kMinPairBytes)) return FALSE;
  auto* v = static_cast<keyValue_t*>(ovx::Calloc(static_cast<size_t>(n), sizeof(keyValue_t)));
  if (v == nullptr) {
    LogFailed4("xdr_kvs", "calloc", "kvs");
    qrerrno = QRE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < n; ++i) {
    if (!xdr_arrayElement(xdrs, &v[i], hdr, Proc<keyValue_t, xdr_keyVal>, nullptr)) {
      std::snprintf(what, sizeof what, "kvs[%d]", i);
      LogFailed4("xdr_kvs", "xdr_arrayElement", what);
      // The full count is used although only i pairs were completed, since the entries after the
      // failed one are still zeroed and hold no strings.
      int all = n;
      FreeKvs(&all, &v);
      return FALSE;
    }
  }
  // An older list the caller held would be lost; the codec owns neither.
  *kvs = v;
  *count = n;
  return TRUE;
}

int xdrsize_keyValue(keyValue_t* kv) {
  if (kv == nullptr) return 0;
  // For the key abc, 3 + 1 is 4, stays 4 after rounding down and gives 12. For the value 12345, 5
  // + 1 is 6, rounds down to 4 and also gives 12, so the pair counts 24.
  auto one = [](const char* s) { return s == nullptr ? 8 : static_cast<int>(((std::strlen(s) + 1) & ~size_t{3}) + 8); };
  return one(kv->key) + one(kv->value);
}

int xdrsize_kvs(keyValue_t* kvs, int count) {
  if (count <= 0 || kvs == nullptr) return 0;
  // Starts with the count word and adds a frame word per pair. One pair of size 24 gives 4 + 24 +
  // 4 = 32.
  int n = 4;
  for (int i = 0; i < count; ++i) n += xdrsize_keyValue(&kvs[i]) + 4;
  return n;
}

// Frees the strings but not the pair, which is normally an element inside an array. Nulling the
// pointers makes a repeated call harmless.
void freeKeyValueFields(void* p) {
  auto* kv = static_cast<keyValue_t*>(p);
  if (kv == nullptr) return;
  std::free(kv->key);
  std::free(kv->value);
  kv->key = kv->value = nullptr;
}

void freeGpuInstanceProfileField(void* p) {
  auto* e = static_cast<GiProfile_t*>(p);
  if (e == nullptr) return;
  std::free(e->name);
  e->name = nullptr;
}

void freeGpuInstanceField(void* p) {
  auto* e = static_cast<GpuInstance_t*>(p);
  if (e == nullptr) return;
  std::free(e->name);
  e->name = nullptr;
}

void freeComputeInstanceField(void* p) {
  auto* e = static_cast<ComputeInstance_t*>(p);
  if (e == nullptr) return;
  std::free(e->name);
  e->name = nullptr;
}

// Negative counts are taken as zero. The final memset leaves counts and pointers agreeing on
// empty, so the record can be filled or released again.
void freeMigInfoField(MigInfo_t* mig) {
  if (mig == nullptr) return;
  freeObjectArray(mig->nGiProfile > 0 ? mig->nGiProfile : 0, reinterpret_cast<void**>(&mig->giProfile),
                  sizeof(GiProfile_t), freeGpuInstanceProfileField);
  freeObjectArray(mig->nGpuInst > 0 ? mig->nGpuInst : 0, reinterpret_cast<void**>(&mig->gpuInst),
                  sizeof(GpuInstance_t), freeGpuInstanceField);
  freeObjectArray(mig->nComInst > 0 ? mig->nComInst : 0, reinterpret_cast<void**>(&mig->comInst),
                  sizeof(ComputeInstance_t), freeComputeInstanceField);
  std::memset(mig, 0, sizeof *mig);
}

void freeMigInfo(MigInfo_t** migp) {
  if (migp == nullptr || *migp == nullptr) return;
  freeMigInfoField(*migp);
  std::free(*migp);
  *migp = nullptr;
}

// Releases what the attribute record owns, not the record itself, which is an element of gpuAttrV.
void freeHostGpuAttrFields(hostGpuAttr_t* attr) {
  if (attr == nullptr) return;
  std::free(attr->nvlinkMasks);
  attr->nvlinkMasks = nullptr;
  attr->nvlinkMaskC = 0;
  FreeKvs(&attr->gNumkvs, &attr->gKvs);
  freeMigInfo(&attr->migInfo);
}

void freeHostGpuLoadFields(hostGpuLoad_t* load) {
  if (load == nullptr) return;
  FreeKvs(&load->gNumkvs, &load->gKvs);
}

// dst must come in zeroed: its array pointers are overwritten without being freed, and the failure
// path releases whatever dst holds. A positive count in src without an array is skipped, so dst
// keeps a count of zero for it.
int copyMigInfo(MigInfo_t* dst, const MigInfo_t* src) {
  if (dst == nullptr || src == nullptr) return 0;
  auto fail = [dst] {
    LogCalloc("copyMigInfo()");
    freeMigInfoField(dst);
    return 0;
  };
  // Each array is counted as soon as it exists, so a release on the way
  // frees exactly what was copied.
  if (src->nGiProfile > 0 && src->giProfile != nullptr) {
    dst->giProfile = static_cast<GiProfile_t*>(ovx::Calloc(static_cast<size_t>(src->nGiProfile), sizeof(GiProfile_t)));
    if (dst->giProfile == nullptr) return fail();
    dst->nGiProfile = src->nGiProfile;
    for (int i = 0; i < src->nGiProfile; ++i) {
      // The structure copy briefly leaves src's name pointer in dst. The next statement replaces
      // it with the new string, or with null on failure, before fail can run, so src's string is
      // never freed through dst.
      dst->giProfile[i] = src->giProfile[i];
      if ((dst->giProfile[i].name = putstr_(src->giProfile[i].name)) == nullptr) return fail();
    }
  }
  if (src->nGpuInst > 0 && src->gpuInst != nullptr) {
    dst->gpuInst = static_cast<GpuInstance_t*>(ovx::Calloc(static_cast<size_t>(src->nGpuInst), sizeof(GpuInstance_t)));
    if (dst->gpuInst == nullptr) return fail();
    // The count is set before the names are copied; entries not reached yet are zeroed and release
    // as empty.
    dst->nGpuInst = src->nGpuInst;
    for (int i = 0; i < src->nGpuInst; ++i) {
      dst->gpuInst[i] = src->gpuInst[i];
      if ((dst->gpuInst[i].name = putstr_(src->gpuInst[i].name)) == nullptr) return fail();
    }
  }
  if (src->nComInst > 0 && src->comInst != nullptr) {
    dst->comInst =
        static_cast<ComputeInstance_t*>(ovx::Calloc(static_cast<size_t>(src->nComInst), sizeof(ComputeInstance_t)));
    if (dst->comInst == nullptr) return fail();
    dst->nComInst = src->nComInst;
    for (int i = 0; i < src->nComInst; ++i) {
      dst->comInst[i] = src->comInst[i];
      if ((dst->comInst[i].name = putstr_(src->comInst[i].name)) == nullptr) return fail();
    }
  }
  return 1;
}

// Each loop tests the array as well as the count, so a positive count with a null array prints an
// empty table instead of crashing.
void dumpMigInfo(const MigInfo_t* mig, int level, const char* prefix) {
  if (mig == nullptr) return;
  const char* p = prefix != nullptr ? prefix : "dumpMigInfo()";
  auto name = [](const char* s) { return s != nullptr ? s : ""; };
  qr_syslog(level, "%s: +----------------------------------------------+\n", p);
  qr_syslog(level, "%s: | GPU instance profiles:                       |\n", p);
  qr_syslog(level, "%s: |  name            profile_ID      size    mem |\n", p);
  for (int i = 0; i < mig->nGiProfile && mig->giProfile != nullptr; ++i) {
    const GiProfile_t& g = mig->giProfile[i];
    // The size column shows sliceCount, and mem is scaled from MB to GB: 10240 is printed as 10.0.
    qr_syslog(level, "%s: |  %-16s %9d %9d %6.1f |\n", p, name(g.name), g.id, static_cast<int>(g.sliceCount),
              static_cast<double>(g.mem) / 1024);
  }
  qr_syslog(level, "%s: +----------------------------------------------+\n", p);
  qr_syslog(level, "%s: +----------------------------------------------------+\n", p);
  qr_syslog(level, "%s: | GPU instances:                                     |\n", p);
  qr_syslog(level, "%s: |  name            profile_ID      GI_ID  start:size |\n", p);
  for (int i = 0; i < mig->nGpuInst && mig->gpuInst != nullptr; ++i) {
    const GpuInstance_t& g = mig->gpuInst[i];
    // Holds start and size as one text, such as 4:2, so that the column can be padded as a unit.
    // snprintf cuts a longer text at 14 characters.
    char span[15];
    std::snprintf(span, sizeof span, "%d:%d", static_cast<int>(g.start), static_cast<int>(g.size));
    qr_syslog(level, "%s: |  %-16s %9d %10d %11s |\n", p, name(g.name), static_cast<int>(g.profileId),
              static_cast<int>(g.id), span);
  }
  qr_syslog(level, "%s: +----------------------------------------------------+\n", p);
  qr_syslog(level, "%s: +----------------------------------------------+\n", p);
  qr_syslog(level, "%s: | Compute instances:                           |\n", p);
  qr_syslog(level, "%s: |  name                GI_ID    CI_ID    index |\n", p);
  for (int i = 0; i < mig->nComInst && mig->comInst != nullptr; ++i) {
    const ComputeInstance_t& c = mig->comInst[i];
    // The values follow the heading, not the member order: the owning GPU instance's id, then the
    // compute instance's own id, then its index.
    qr_syslog(level, "%s: |  %-16s %8d %8d %8d |\n", p, name(c.name), static_cast<int>(c.giId),
              static_cast<int>(c.id), static_cast<int>(c.index));
  }
  qr_syslog(level, "%s: +----------------------------------------------+\n", p);
}

}  // extern "C"
