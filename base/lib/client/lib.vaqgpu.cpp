// lib.vaqgpu.cpp: the GPU information query and the release of the records
// it returns.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "lib.vaqhost.h"
#include "nscache.h"
#include "ovx_alloc.h"

extern "C" {
// The per-GPU release helpers of the GPU record codecs.
void freeHostGpuAttrFields(hostGpuAttr_t* attr);
void freeHostGpuLoadFields(hostGpuLoad_t* load);
}

namespace {

// Option the GPU query adds to what the caller asks.
constexpr int kGpuQueryOption = 0x800000;

// The last decoded reply, and the array of the last successful query.
hostGpuInfoReply gpuInfoReply = {0, 0, nullptr};
// Owned here and handed to callers as the query result, so it must not be freed by them; the next
// successful expansion replaces it.
hostGpuInfo_t* gpuInfoPtr = nullptr;
// Must match the array above, as ReleaseArray uses it to free the fields of each record.
int nGpuHost = 0;

void LogCalloc() {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_FAILN, 3, "%s: %s() failed. %M."), "expandHostGpuInfo()",
            "calloc");
}

// CopyKvs gives *dst a new array of heap copies of the n pairs of src:
// true, or false with nothing left allocated.
bool CopyKvs(keyValue_t** dst, int* count, const keyValue_t* src, int n) {
  *dst = nullptr;
  *count = 0;
  // No pairs is a success with a null array and count 0, so false always means a failed
  // allocation.
  if (n <= 0 || src == nullptr) return true;
  auto* kv = static_cast<keyValue_t*>(ovx::Calloc(static_cast<size_t>(n), sizeof(keyValue_t)));
  if (kv == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    // A null key or value is copied as an empty string, so the copied pairs hold no null strings.
    kv[i].key = ovx::Strdup(src[i].key != nullptr ? src[i].key : "");
    kv[i].value = ovx::Strdup(src[i].value != nullptr ? src[i].value : "");
    if (kv[i].key == nullptr || kv[i].value == nullptr) {
      // i + 1 takes in the current pair, of which one half may have been allocated. The zeroed
      // array makes the other half null.
      freeObjectArray(i + 1, reinterpret_cast<void**>(&kv), sizeof(keyValue_t), freeKeyValueFields);
      return false;
    }
  }
  *dst = kv;
  *count = n;
  return true;
}

// CopyAttr copies one GPU's attributes; false when an allocation failed
// (the rest of the record then stays zero).
bool CopyAttr(hostGpuAttr_t* d, const hostGpuAttr_t& s) {
  d->gID = s.gID;
  std::memcpy(d->gBrand, s.gBrand, sizeof d->gBrand);
  std::memcpy(d->gModel, s.gModel, sizeof d->gModel);
  std::memcpy(d->gFactor, s.gFactor, sizeof d->gFactor);
  d->gTotalMem = s.gTotalMem;
  std::memcpy(d->gBusId, s.gBusId, sizeof d->gBusId);
  d->gvendor = s.gvendor;
  std::memcpy(d->driverVersion, s.driverVersion, sizeof d->driverVersion);
  // The count is stored only after the masks are in place, so a failed allocation leaves a null
  // pointer with count 0.
  if (s.nvlinkMaskC > 0 && s.nvlinkMasks != nullptr) {
    d->nvlinkMasks = static_cast<int*>(ovx::Calloc(static_cast<size_t>(s.nvlinkMaskC), sizeof(int)));
    if (d->nvlinkMasks == nullptr) return false;
    std::memcpy(d->nvlinkMasks, s.nvlinkMasks, sizeof(int) * static_cast<size_t>(s.nvlinkMaskC));
    d->nvlinkMaskC = s.nvlinkMaskC;
  }
  d->gFlag = s.gFlag;
  if (!CopyKvs(&d->gKvs, &d->gNumkvs, s.gKvs, s.gNumkvs)) return false;
  if (s.migInfo != nullptr) {
    d->migInfo = static_cast<MigInfo_t*>(ovx::Calloc(1, sizeof(MigInfo_t)));
    if (d->migInfo == nullptr) return false;
    if (!copyMigInfo(d->migInfo, s.migInfo)) {
      // The pointer is cleared along with the free, because the caller next runs
      // freeHostGpuAttrFields over this same record.
      std::free(d->migInfo);
      d->migInfo = nullptr;
      return false;
    }
  }
  return true;
}

// Only the key-value pairs need heap memory here, so their copy comes last and its result is the
// result of the whole function.
bool CopyLoad(hostGpuLoad_t* d, const hostGpuLoad_t& s) {
  d->gMode = s.gMode;
  d->gUsedMem = s.gUsedMem;
  d->gStatus = s.gStatus;
  std::memcpy(d->gError, s.gError, sizeof d->gError);
  d->gPstate = s.gPstate;
  d->gTemp = s.gTemp;
  d->gEcc = s.gEcc;
  d->gUt = s.gUt;
  d->gMut = s.gMut;
  d->gPower = s.gPower;
  return CopyKvs(&d->gKvs, &d->gNumkvs, s.gKvs, s.gNumkvs);
}

// For arrays held in one block: the fields are freed per record, then the block once. A null array
// is accepted with any count.
void ReleaseArray(hostGpuInfo_t* v, int n) {
  for (int i = 0; v != nullptr && i < n; ++i) qr_freeHostGpuInfoFields(&v[i]);
  std::free(v);
}

// The decoded reply holds an array of pointers to separately allocated records, unlike the flat
// array given to callers, so each record is freed on its own.
void ReleaseReply() {
  for (int i = 0; i < gpuInfoReply.nHost && gpuInfoReply.gpuInfo != nullptr; ++i) {
    qr_freeHostGpuInfo(&gpuInfoReply.gpuInfo[i]);
  }
  std::free(gpuInfoReply.gpuInfo);
  gpuInfoReply.gpuInfo = nullptr;
  gpuInfoReply.nHost = 0;
}

}  // namespace

extern "C" {

// Empties a record without freeing the record itself, which makes it usable on elements of an
// array. Pointers and counts are reset, so a second call finds nothing to free.
void qr_freeHostGpuInfoFields(hostGpuInfo_t* info) {
  if (info == nullptr) return;
  // One count governs both arrays, so gpuC may be raised only when each of them is either null or
  // that long.
  for (int j = 0; j < info->gpuC; ++j) {
    if (info->gpuAttrV != nullptr) freeHostGpuAttrFields(&info->gpuAttrV[j]);
    if (info->gpuLoadV != nullptr) freeHostGpuLoadFields(&info->gpuLoadV[j]);
  }
  std::free(info->gpuAttrV);
  std::free(info->gpuLoadV);
  info->gpuAttrV = nullptr;
  info->gpuLoadV = nullptr;
  info->gpuC = 0;
  xtree_destroy(info->gpuTop);
  info->gpuTop = nullptr;
  if (info->gNumkvs > 0) {
    freeObjectArray(info->gNumkvs, reinterpret_cast<void**>(&info->gKvs), sizeof(keyValue_t), freeKeyValueFields);
  }
  std::free(info->gKvs);
  info->gKvs = nullptr;
  info->gNumkvs = 0;
}

// For a record with its own allocation; the caller's pointer is cleared so that it cannot be used
// afterwards.
void qr_freeHostGpuInfo(hostGpuInfo_t** info) {
  if (info == nullptr || *info == nullptr) return;
  qr_freeHostGpuInfoFields(*info);
  std::free(*info);
  *info = nullptr;
}

// Builds a complete new array from the decoded reply and swaps it in at the end. When it fails,
// the result of the previous query is still valid.
hostGpuInfo_t* expandHostGpuInfo(hostGpuInfoReply* reply) {
  if (reply == nullptr || reply->nHost < 0 || (reply->nHost > 0 && reply->gpuInfo == nullptr)) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  const int n = reply->nHost;
  // At least one record is allocated, so a reply with no hosts gives a non-null result that
  // differs from a failure.
  auto* v = static_cast<hostGpuInfo_t*>(ovx::Calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(hostGpuInfo_t)));
  if (v == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    hostGpuInfo_t* s = reply->gpuInfo[i];
    hostGpuInfo_t& d = v[i];
    // A missing record leaves a zeroed one in its place, which keeps positions in the result equal
    // to those in the reply.
    if (s == nullptr) continue;
    std::memcpy(d.hostName, s->hostName, sizeof d.hostName);
    // A host without GPUs keeps only its name; driver, averages and topology stay zero.
    if (s->gpuC <= 0) continue;
    std::memcpy(d.gDriver, s->gDriver, sizeof d.gDriver);
    d.gMaxFactor = s->gMaxFactor;
    d.gpu_shared_avg_ut = s->gpu_shared_avg_ut;
    d.gpu_shared_avg_mut = s->gpu_shared_avg_mut;
    d.gpuAttrV = static_cast<hostGpuAttr_t*>(ovx::Calloc(static_cast<size_t>(s->gpuC), sizeof(hostGpuAttr_t)));
    d.gpuLoadV = static_cast<hostGpuLoad_t*>(ovx::Calloc(static_cast<size_t>(s->gpuC), sizeof(hostGpuLoad_t)));
    if (d.gpuAttrV == nullptr || d.gpuLoadV == nullptr) {
      // i + 1 includes this record, where one array may exist. Its gpuC is still 0, so the arrays
      // are freed without being walked.
      ReleaseArray(v, i + 1);
      qrerrno = QRE_NO_MEM;
      return nullptr;
    }
    d.gpuC = s->gpuC;
    for (int j = 0; j < s->gpuC; ++j) {
      // If the reply lacks either array, the GPUs are still counted but stay zero. The load is
      // copied only after the attributes succeeded.
      const bool ok = s->gpuAttrV == nullptr || s->gpuLoadV == nullptr ||
                      (CopyAttr(&d.gpuAttrV[j], s->gpuAttrV[j]) && CopyLoad(&d.gpuLoadV[j], s->gpuLoadV[j]));
      if (!ok) {
        // What the GPU got before the failure goes; the record stays zero.
        freeHostGpuAttrFields(&d.gpuAttrV[j]);
        // A failed copy costs just this GPU: its slot stays in the array, zeroed, and the
        // remaining GPUs and hosts are still copied.
        freeHostGpuLoadFields(&d.gpuLoadV[j]);
        std::memset(&d.gpuAttrV[j], 0, sizeof d.gpuAttrV[j]);
        std::memset(&d.gpuLoadV[j], 0, sizeof d.gpuLoadV[j]);
        LogCalloc();
      }
    }
    if (s->gpuTop != nullptr) {
      // A tree of type 0 counts as no topology and leaves gpuTop null. The source tree is finished
      // in both cases, so the reply is changed by this function and not merely read.
      if (s->gpuTop->xtype != 0) d.gpuTop = xtree_duplicate(s->gpuTop);
      xtree_fini(s->gpuTop);
    }
  }
  // Released only now that the new array is complete. From here on pointers from the previous
  // query are invalid.
  ReleaseArray(gpuInfoPtr, nGpuHost);
  gpuInfoPtr = v;
  nGpuHost = n;
  return v;
}

// Drops the old reply, builds the host request, sends it and expands the answer. On failure
// *numhosts is left alone and the array of the last successful query is kept.
hostGpuInfo_t* qr_gethostgpuinfo(char* resReq, int* numhosts, char** hostlist, int listsize, int options) {
  options |= kGpuQueryOption;
  ReleaseReply();
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG3, "%s: Entering this routine...", "qr_gethostgpuinfo");
  char* me = qr_getmyhostname2();
  if (me == nullptr) {
    qrerrno = QRE_BAD_HOST;
    return nullptr;
  }
  ovx::HostQuery q;
  // BuildHostQuery cleans up after itself and sets qrerrno when it fails, so there is nothing to
  // release on this path.
  if (!ovx::BuildHostQuery(&q, resReq, hostlist, listsize, options, me)) return nullptr;
  const int rc = callVaqVarXdrSize_(
      VAQ_GET_HOSTGPUINFO, &q.req, ovx::RecordProc<decisionReq, xdr_decisionReq>,
      [](void* req) { return xdrsize_decisionReq(static_cast<decisionReq*>(req)); }, &gpuInfoReply,
      ovx::RecordProc<hostGpuInfoReply, xdr_hostGpuInfoReply>, q.host, q.callOpt, nullptr);
  // The request is no longer needed once the call returns, so it is released ahead of the check
  // and both outcomes are covered.
  ovx::ReleaseHostQuery(&q);
  if (rc < 0) return nullptr;
  hostGpuInfo_t* v = expandHostGpuInfo(&gpuInfoReply);
  if (v != nullptr && numhosts != nullptr) *numhosts = gpuInfoReply.nHost;
  return v;
}

}  // extern "C"
