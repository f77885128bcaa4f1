// lib.vaqcluster.cpp: the queries about the cluster as a whole, the
// expansion of compact cluster records, the administrator list and the
// platform checks.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "lib.users.h"
#include "lib.vaqhost.h"
#include "lib.vaqquery.h"
#include "nscache.h"
#include "ovx_alloc.h"
#include "xdr/internal.h"

namespace {

qrInfo info;              // 186 KB: static, never on the stack
// The entries point at the names inside the queried table, so only this array is freed here; it is
// good for as long as that table is.
char **indexNames;        // qr_indexnames' array
// qr_getmodelfactor hands out the address of this one value, so a later call changes what an
// earlier caller still points at.
float modelFactor;

// The kept result of qr_clusterinfo: the records, their count, and one block
// with private copies of the reply's table names that the records' name
// lists point into (the reply's own tables are replaced by the next decode
// of any host or cluster reply).
clusterInfo *clInfo;
// Stays 0 until both the record array and the name block exist, and for the single zeroed record
// of an empty answer, so a release then frees the array without walking it.
int clCount;
char **clNames;
clusterInfoReply clReply;
shortQrInfo clTables;

// Owns its name array and the host copy; the resource names themselves are borrowed from the
// caller for the length of one call.
resourceInfoReq resReq;
resourceInfoReply resReply;
// Kept beside the reply because the next call, or ReleaseClusterQueries, frees the decoded reply
// with this same header.
QRTHeader resHdr;
// While this is set the header above has no version yet, so the reply must not be passed to the
// codec for freeing.
bool resFirst = true;

int nAdminList;
char **adminList;

// -1 means not yet determined. Only a completed comparison stores 0 or 1, so a failed lookup is
// tried again on the next call.
int crossPlatform = -1;

// Gives the codecs a zeroed header that carries just the protocol version, which is what the
// freeing passes here run with.
QRTHeader FreeHeader() {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = QRT_XDR_VERSION;
  return h;
}

// Adapts xdr_float to the three-argument form that RecordProc expects; a float needs nothing from
// the header.
bool_t FloatCodec(XDR *xdrs, float *f, QRTHeader *) { return xdr_float(xdrs, f); }

// CopyField copies |src| into a |size|-byte field, always terminated.
void CopyField(char *dst, const char *src, size_t size) {
  // The size must be at least 1, since size - 1 would wrap at 0. With size 8 and a 10-character
  // source, 7 characters are copied and the terminator goes to dst[7].
  const size_t len = strnlen(src, size - 1);
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// CopyTables copies the three name tables of |t| into one block, returned
// in *block, and points the three arrays at the copies: false with qrerrno 23.
bool CopyTables(const shortQrInfo &t, char ***block, char ***res, char ***types, char ***models) {
  const size_t n = static_cast<size_t>(t.nRes) + static_cast<size_t>(t.nTypes) + static_cast<size_t>(t.nModels);
  // One pointer slot more than there are names: it holds the closing null and keeps the block
  // non-empty when all three tables are.
  size_t bytes = (n + 1) * sizeof(char *);
  char **const lists[3] = {t.resName, t.hostTypes, t.hostModels};
  const int counts[3] = {t.nRes, t.nTypes, t.nModels};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < counts[k]; ++i) bytes += std::strlen(lists[k][i]) + 1;
  char **p = static_cast<char **>(std::malloc(bytes));
  if (p == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  // The text area starts right behind the n + 1 pointers, so one free of the block releases
  // pointers and strings together.
  char *text = reinterpret_cast<char *>(p + n + 1);
  char ***outs[3] = {res, types, models};
  size_t slot = 0;
  // The slot index runs on across the lists. With 3 resources, 2 types and 1 model, the arrays
  // start at p, p + 3 and p + 5, and p[6] is the closing null.
  for (int k = 0; k < 3; ++k) {
    *outs[k] = p + slot;
    for (int i = 0; i < counts[k]; ++i) {
      const size_t len = std::strlen(lists[k][i]) + 1;
      std::memcpy(text, lists[k][i], len);
      p[slot++] = text;
      text += len;
    }
  }
  p[n] = nullptr;
  *block = p;
  return true;
}

// Frees the list arrays but not the resource, type and model names in them, which live in clNames.
// The administrator names are separate heap copies and go one by one.
void FreeClusterRecord(clusterInfo *ci) {
  std::free(ci->resources);
  std::free(ci->hostTypes);
  std::free(ci->hostModels);
  // The count may be larger than the number of names copied when CopyAdmins stopped early; the
  // remaining slots are null from calloc, and freeing null does nothing.
  if (ci->nAdmins > 0 && ci->admins != nullptr) {
    for (int i = 0; i < ci->nAdmins; ++i) std::free(ci->admins[i]);
  }
  std::free(ci->admins);
  std::free(ci->adminIds);
}

// The records must go before the array that holds them. Everything is reset afterwards, so a
// second release, or one before the first query, has nothing to do.
void ReleaseClusterResult() {
  for (int i = 0; i < clCount; ++i) FreeClusterRecord(&clInfo[i]);
  std::free(clInfo);
  std::free(clNames);
  clInfo = nullptr;
  clNames = nullptr;
  clCount = 0;
}

// CopyAdmins copies the administrators of |sc|: false with qrerrno 23 (what
// was copied stays in |ci| for the caller's release).
bool CopyAdmins(clusterInfo *ci, const shortCInfo &sc) {
  // Without administrators both pointers stay null from the zeroed record, which FreeClusterRecord
  // accepts.
  if (sc.nAdmins <= 0) return true;
  ci->adminIds = static_cast<int *>(std::calloc(static_cast<size_t>(sc.nAdmins), sizeof(int)));
  ci->admins = static_cast<char **>(std::calloc(static_cast<size_t>(sc.nAdmins), sizeof(char *)));
  if (ci->adminIds == nullptr || ci->admins == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  for (int i = 0; i < sc.nAdmins; ++i) {
    ci->adminIds[i] = sc.adminIds[i];
    if ((ci->admins[i] = strdup(sc.admins[i])) == nullptr) {
      qrerrno = QRE_NO_MEM;
      return false;
    }
  }
  return true;
}

// Words: the bit-map words a compact record carries for n entries.
int Words(int n) { return n > 0 ? n / 32 + 1 : 0; }

// ExpandOne fills one name list of |ci|: the bit map when |n| is non-zero,
// else the 32-bit class mask, both checked against the |nkeys| names.
bool ExpandOne(char ***out, int *count, int nbits, int n, int *bitmap, int mask, char **keys, int nkeys) {
  // The count n decides the source: a bit map of Words(n) words, or the class mask when n is 0.
  // nbits is passed separately because resources walk more bits than their own map may hold.
  const int c = n != 0 ? ovx::ExpandBitmap(out, nbits, bitmap, Words(n), keys, nkeys)
                       : ovx::ExpandMask(out, mask, keys, nkeys);
  // The expander has already set qrerrno, and the count in the record stays as it was.
  if (c < 0) return false;
  *count = c;
  return true;
}

// expandSCinfo turns the decoded reply into the kept clusterInfo array.
clusterInfo *expandSCinfo(clusterInfoReply *reply) {
  // The kept result is dropped before the new one is built, so records handed out by an earlier
  // query become invalid even when this expansion fails.
  ReleaseClusterResult();
  if (reply->nClus <= 0) {
    // A reply without records is an empty answer, not a failure.
    clInfo = static_cast<clusterInfo *>(std::calloc(1, sizeof(clusterInfo)));
    if (clInfo == nullptr) qrerrno = QRE_NO_MEM;
    return clInfo;
  }
  // Only the counts are used once CopyTables has run; the expanded lists must point at the copies,
  // not into these shared tables.
  const shortQrInfo &t = *reply->shortQrInfo;
  char **res = nullptr, **types = nullptr, **models = nullptr;
  // Zeroed memory is required: the release after a partial failure walks records that were not
  // filled and relies on null pointers in them.
  clInfo = static_cast<clusterInfo *>(std::calloc(static_cast<size_t>(reply->nClus), sizeof(clusterInfo)));
  if (clInfo == nullptr || !CopyTables(t, &clNames, &res, &types, &models)) {
    qrerrno = QRE_NO_MEM;
    ReleaseClusterResult();
    return nullptr;
  }
  // Published before the records are filled, so that a failure at record i lets
  // ReleaseClusterResult free what records 0 to i already own.
  clCount = reply->nClus;
  for (int i = 0; i < reply->nClus; ++i) {
    const shortCInfo &sc = reply->clusterMatrix[i];
    clusterInfo *ci = &clInfo[i];
    CopyField(ci->clusterName, sc.clName, sizeof ci->clusterName);
    CopyField(ci->masterName, sc.masterName, sizeof ci->masterName);
    CopyField(ci->managerName, sc.managerName, sizeof ci->managerName);
    CopyField(ci->afterHoursWindow, sc.afterHoursWindow, sizeof ci->afterHoursWindow);
    CopyField(ci->preferAuthName, sc.preferAuthName, sizeof ci->preferAuthName);
    CopyField(ci->inUseAuthName, sc.inUseAuthName, sizeof ci->inUseAuthName);
    ci->managerId = sc.managerId;
    ci->status = sc.status;
    ci->numServers = sc.numServers;
    ci->numClients = sc.numClients;
    // A negative count becomes 0 and the stored count is set ahead of CopyAdmins, because the
    // release uses it to find partly copied names.
    ci->nAdmins = sc.nAdmins > 0 ? sc.nAdmins : 0;
    // Resources walk the table's bits (the record's map may be shorter);
    // types and models walk the record's own count, checked against the
    // table's.
    if (!CopyAdmins(ci, sc) ||
        !ExpandOne(&ci->resources, &ci->nRes, t.nRes, sc.nRes, sc.resBitMaps, sc.resClass, res, t.nRes) ||
        !ExpandOne(&ci->hostTypes, &ci->nTypes, sc.nTypes, sc.nTypes, sc.hostTypeBitMaps, sc.typeClass, types,
                   t.nTypes) ||
        !ExpandOne(&ci->hostModels, &ci->nModels, sc.nModels, sc.nModels, sc.hostModelBitMaps, sc.modelClass,
                   models, t.nModels)) {
      // One bad record discards the whole answer; callers get either all clusters or null.
      ReleaseClusterResult();
      return nullptr;
    }
  }
  return clInfo;
}

// Also used on a partly built list: nAdminList must then equal the number of names actually
// copied.
void ReleaseAdmins() {
  for (int i = 0; i < nAdminList; ++i) std::free(adminList[i]);
  std::free(adminList);
  adminList = nullptr;
  nAdminList = 0;
}

// Tests only the first two letters, ignoring case, so "NTX64" and "ntx86" both match.
bool BeginsNT(const char *type) { return strncasecmp(type, "NT", 2) == 0; }

}  // namespace

namespace ovx {

// Counts and checks the set bits first, then allocates exactly that many pointers and fills them
// in bit order. The entries are borrowed from keys, so the receiver frees only the array. Mask 5
// with 3 keys gives keys[0] and keys[2] and returns 2; mask 8 with 3 keys fails, as bit 3 has no
// name.
int ExpandMask(char ***tolist, int mask, char **keys, int nkeys) {
  const unsigned m = static_cast<unsigned>(mask);
  int n = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((m >> bit & 1u) == 0) continue;
    // A bit past the names would read past the table: the reply is bad.
    if (bit >= nkeys) {
      qrerrno = QRE_XDR;
      return -1;
    }
    ++n;
  }
  // No set bit is a valid answer: a null list and 0, with nothing for the caller to free.
  if (n == 0) {
    *tolist = nullptr;
    return 0;
  }
  char **list = static_cast<char **>(ovx::Calloc(static_cast<size_t>(n), sizeof(char *)));
  if (list == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  // The first pass proved that each set bit is below nkeys, so keys needs no further check here.
  int k = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (m >> bit & 1u) list[k++] = keys[bit];
  *tolist = list;
  return n;
}

// Bit j of the map sits in word j / 32 at position j % 32, so bit 33 is bit 1 of the second word.
// The result has the same ownership as that of ExpandMask: a new array of borrowed names.
int ExpandBitmap(char ***tolist, int num, int *bitmap, int words, char **keys, int nkeys) {
  // This return leaves *tolist untouched, so callers must start with a pointer that is already
  // null.
  if (num < 1 || bitmap == nullptr) return 0;
  // Bits past the map's words count as clear.
  const int walk = words < num / 32 + 1 ? words * 32 : num;
  // The walk is cut to the words that exist: 40 bits with only 1 word walk 32 bits, with 2 words
  // all 40. Bits are checked against the names before anything is allocated, so this failure has
  // nothing to undo.
  for (int j = 0; j < walk; ++j)
    if ((static_cast<unsigned>(bitmap[j / 32]) >> (j % 32) & 1u) && j >= nkeys) {
      qrerrno = QRE_XDR;
      return -1;
    }
  // Sized for num entries rather than for the set bits; the walk is at most num long, so the fill
  // below cannot run past it.
  char **list = static_cast<char **>(ovx::Calloc(static_cast<size_t>(num), sizeof(char *)));
  if (list == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  int n = 0;
  for (int j = 0; j < walk; ++j)
    if (static_cast<unsigned>(bitmap[j / 32]) >> (j % 32) & 1u) list[n++] = keys[j];
  if (n == 0) {
    std::free(list);
    *tolist = nullptr;
    return 0;
  }
  *tolist = list;
  return n;
}

clusterInfo *ExpandClusterReply(clusterInfoReply *reply) { return expandSCinfo(reply); }

void ReleaseClusterRecords() { ReleaseClusterResult(); }

// Drops what the cluster queries keep between calls. Results they returned earlier are invalid
// afterwards, while the queries themselves can be used again because each static is left in its
// empty state.
void ReleaseClusterQueries() {
  QRTHeader h = FreeHeader();
  xdr_qrtfree(RecordProc<qrInfo, xdr_qrInfo>, &info, &h);
  info.resTable = nullptr;
  info.nRes = 0;
  std::free(indexNames);
  indexNames = nullptr;
  ReleaseClusterResult();
  xdr_qrtfree(RecordProc<clusterInfoReply, xdr_clusterInfoReply>, &clReply, &h);
  std::memset(&clReply, 0, sizeof clReply);
  // The header gets its version in the first qr_sharedresourceinfo call; before that there is no
  // decoded reply to free.
  if (!resFirst) xdr_qrtfree(RecordProc<resourceInfoReply, xdr_resourceInfoReply>, &resReply, &resHdr);
  std::memset(&resReply, 0, sizeof resReply);
  ReleaseAdmins();
}

}  // namespace ovx

extern "C" {

// Claims 32 names without knowing the real number, so keys must have an entry for each bit set in
// the mask. Resources in lib.vaqhost.cpp trims the mask to its table before calling this.
int expandList_(char ***tolist, int mask, char **keys) { return ovx::ExpandMask(tolist, mask, keys, 32); }

// num serves as both bit count and name count, so keys must hold num names. With num 32 only
// bitmMaps[0] is read, although two words are stated.
int expandList1_(char ***tolist, int num, int *bitmMaps, char **keys) {
  return ovx::ExpandBitmap(tolist, num, bitmMaps, num / 32 + 1, keys, num);
}

// Returns the address of the one static record. Its old table is freed before the call goes out,
// so pointers into an earlier result end here, even if the query fails.
qrInfo *qr_info(void) {
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  QRTHeader h = FreeHeader();
  xdr_qrtfree(ovx::RecordProc<qrInfo, xdr_qrInfo>, &info, &h);
  info.resTable = nullptr;
  info.nRes = 0;
  if (callVaq_(VAQ_GET_INFO, nullptr, nullptr, &info, ovx::RecordProc<qrInfo, xdr_qrInfo>, nullptr, VAQ_OPT_TCP,
               nullptr) < 0) {
    // A decode that failed part-way may have left a table behind.
    xdr_qrtfree(ovx::RecordProc<qrInfo, xdr_qrInfo>, &info, &h);
    info.resTable = nullptr;
    info.nRes = 0;
    return nullptr;
  }
  return &info;
}

// Without a model name the answer is the factor of the local host, and it then lives in the buffer
// of qr_gethostfactor, not in modelFactor.
float *qr_getmodelfactor(char *modelname) {
  if (modelname == nullptr) return qr_gethostfactor(nullptr);
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  stringLen sl = {modelname, QR_NAME_LEN};
  if (callVaq_(VAQ_GET_CPUF, &sl, ovx::RecordProc<stringLen, xdr_stringLen>, &modelFactor,
               ovx::RecordProc<float, FloatCodec>, nullptr, 0, nullptr) < 0)
    return nullptr;
  return &modelFactor;
}

// An entry counts when bits 2 and 4 of its flags are both set: flags 7 passes, flags 4 does not.
// The first loop counts, the second fills, and both must use the same test or the array is
// missized.
char **qr_indexnames(qrInfo *in) {
  if (in == nullptr && (in = qr_info()) == nullptr) return nullptr;
  // The array from the previous call is released here, so a caller must not keep or free it.
  std::free(indexNames);
  indexNames = nullptr;
  size_t n = 0;
  for (int i = 0; i < in->nRes; ++i)
    if ((in->resTable[i].flags & 6) == 6) ++n;
  // The extra slot holds the closing null and makes the result non-null when no entry matches.
  indexNames = static_cast<char **>(std::malloc((n + 1) * sizeof(char *)));
  if (indexNames == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  size_t k = 0;
  for (int i = 0; i < in->nRes; ++i)
    if ((in->resTable[i].flags & 6) == 6) indexNames[k++] = in->resTable[i].name;
  indexNames[k] = nullptr;
  return indexNames;
}

// Checks the arguments and each cluster name, sends the request, then lets expandSCinfo turn the
// reply into the kept records. The caller does not own the result; it lasts until the next
// successful query or release.
clusterInfo *qr_clusterinfo(char *resReqArg, int *numclusters, char **clusterList, int listsize, int options) {
  if (listsize != 0 && clusterList == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  if (listsize < 0) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  if (initenv_(nullptr, nullptr) < 0) return nullptr;
  for (int i = 0; i < listsize; ++i) {
    // -1 means the list of names could not be fetched, and its error is passed on; 0 means the
    // list is there and lacks this name.
    const int known = qr_isclustername(clusterList[i]);
    if (known < 0) return nullptr;
    if (known == 0) {
      qrerrno = QRE_BAD_CLUSTER;
      return nullptr;
    }
  }
  char empty[] = "";
  clusterInfoReq req = {resReqArg != nullptr ? resReqArg : empty, listsize, clusterList, options};
  // Set before each call because ReleaseClusterQueries zeroes the reply, this pointer included.
  clReply.shortQrInfo = &clTables;
  // If the call fails here, the records of the previous query are still intact, since expandSCinfo
  // has not run.
  if (callVaq_(VAQ_GET_CLUSINFO, &req, ovx::RecordProc<clusterInfoReq, xdr_clusterInfoReq>, &clReply,
               ovx::RecordProc<clusterInfoReply, xdr_clusterInfoReply>, nullptr, VAQ_OPT_TCP, nullptr) < 0)
    return nullptr;
  clusterInfo *out = expandSCinfo(&clReply);
  // An empty reply yields a non-null pointer with a count of 0, so callers must look at the count
  // before reading the first record.
  if (out != nullptr && numclusters != nullptr) *numclusters = clReply.nClus > 0 ? clReply.nClus : 0;
  return out;
}

// *numResources is both input and output: the number of names asked for, then the number of
// records returned. The records belong to the static reply and are freed by the next call, even
// one that fails its argument checks.
qrSharedResourceInfo *qr_sharedresourceinfo(char **resources, int *numResources, char *hostName, int options) {
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG1, "%s: Entering this routine...", "qr_sharedresourceinfo");
  if (resFirst) {
    std::memset(&resReq, 0, sizeof resReq);
    std::memset(&resReply, 0, sizeof resReply);
    std::memset(&resHdr, 0, sizeof resHdr);
    resHdr.version = QRT_XDR_VERSION;
    resFirst = false;
  }
  if (resReply.numResources > 0 || resReply.resources != nullptr)
    xdr_qrtfree(ovx::RecordProc<resourceInfoReply, xdr_resourceInfoReply>, &resReply, &resHdr);
  std::memset(&resReply, 0, sizeof resReply);
  // Frees the array and the host copy but not the names, which belong to the caller or are the
  // static empty name. Nulling the pointers makes it harmless to run twice.
  auto releaseReq = [] {
    std::free(resReq.resourceNames);
    std::free(resReq.hostName);
    resReq.resourceNames = nullptr;
    resReq.hostName = nullptr;
    resReq.numResourceNames = 0;
  };
  releaseReq();
  if (numResources == nullptr || *numResources < 0 || (resources == nullptr && *numResources > 0)) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  static char emptyName[] = "";
  const int n = *numResources == 0 && resources == nullptr ? 1 : *numResources;
  resReq.resourceNames = static_cast<char **>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(char *)));
  if (resReq.resourceNames == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  resReq.numResourceNames = n;
  // A null list and a count of 0 both become a request with a single empty name. The array above
  // has at least one slot for this.
  if (resources == nullptr || *numResources == 0) {
    resReq.resourceNames[0] = emptyName;
    resReq.numResourceNames = 1;
  } else {
    for (int i = 0; i < n; ++i) {
      // Names of up to QR_NAME_LEN - 2 characters pass. On a bad one the caller gets its index in
      // *numResources: if the third name is too long, that is 2.
      if (resources[i] == nullptr || std::strlen(resources[i]) >= QR_NAME_LEN - 1) {
        releaseReq();
        *numResources = i;
        qrerrno = QRE_BAD_RESOURCE;
        return nullptr;
      }
      resReq.resourceNames[i] = resources[i];
    }
  }
  // A single blank is sent when the caller names no host.
  const char *host = " ";
  char official[1025];
  if (hostName != nullptr) {
    if (std::strlen(hostName) > 255 || ns_getHostNameByName_(hostName, official, sizeof official) == nullptr) {
      releaseReq();
      qrerrno = QRE_BAD_HOST;
      return nullptr;
    }
    host = official;
  }
  // Copied to the heap because releaseReq frees this field, while host points at a literal or at
  // the stack buffer.
  if ((resReq.hostName = strdup(host)) == nullptr) {
    releaseReq();
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  resReq.options = options;
  const int rc = callVaq_(VAQ_GET_RESOUINFO, &resReq, ovx::RecordProc<resourceInfoReq, xdr_resourceInfoReq>,
                          &resReply, ovx::RecordProc<resourceInfoReply, xdr_resourceInfoReply>, nullptr,
                          VAQ_OPT_TCP, &resHdr);
  // Released before the result is looked at, so that success and failure both drop the borrowed
  // names.
  releaseReq();
  if (rc < 0) {
    // A decode that stopped half-way may have allocated records, so the reply is freed and zeroed
    // before returning.
    xdr_qrtfree(ovx::RecordProc<resourceInfoReply, xdr_resourceInfoReply>, &resReply, &resHdr);
    std::memset(&resReply, 0, sizeof resReply);
    return nullptr;
  }
  *numResources = resReply.numResources;
  return resReply.resources;
}

int isMasterCrossPlatform(void) {
  if (crossPlatform != -1) return crossPlatform;
  const char *failed = nullptr;
  char *master = qr_getmastername();
  char *mtype = nullptr;
  char *own = nullptr;
  if (master == nullptr) {
    failed = "qr_getmastername";
  } else {
    // The master's type must be copied before the next host-type query.
    mtype = qr_gethosttype(master);
    char kept[QR_NAME_LEN] = "";
    if (mtype != nullptr) CopyField(kept, mtype, sizeof kept);
    // The own type is asked for only when the master's is known; a failure of either lookup leaves
    // own null and ends in the same branch.
    own = mtype != nullptr ? qr_gethosttype(nullptr) : nullptr;
    if (own == nullptr) {
      failed = "qr_gethosttype";
    } else {
      // Platforms differ when exactly one of the two types begins with NT: "NTX64" against "LINUX"
      // gives 1, while two different types without that prefix give 0.
      crossPlatform = BeginsNT(kept) != BeginsNT(own) ? 1 : 0;
      return crossPlatform;
    }
  }
  // Failure answers 0, the same as equal platforms, but is not stored, so the log entry is the
  // only way to tell them apart.
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 3, "%s: %s() failed. %M."), "isMasterCrossPlatform", failed);
  return 0;
}

// Only the word NO, in either case, turns this off. A null or any other value gives 1.
int isAllowCross(char *paramValue) { return paramValue != nullptr && strcasecmp(paramValue, "NO") == 0 ? 0 : 1; }

// Copies the administrators of the first cluster record. The query replaces the kept cluster
// result, so pointers from an earlier qr_clusterinfo do not survive this call. If the query fails,
// the old list stays in use.
void getQRTAdmins_(void) {
  clusterInfo *ci = qr_clusterinfo(nullptr, nullptr, nullptr, 0, 0);
  if (ci == nullptr) return;
  ReleaseAdmins();
  if (ci->nAdmins <= 0) return;
  adminList = static_cast<char **>(std::calloc(static_cast<size_t>(ci->nAdmins), sizeof(char *)));
  if (adminList == nullptr) return;
  for (int i = 0; i < ci->nAdmins; ++i) {
    if ((adminList[i] = strdup(ci->admins[i])) == nullptr) {
      // The count is set to the names copied so far, so that the release frees those and nothing
      // beyond.
      nAdminList = i;
      ReleaseAdmins();
      return;
    }
  }
  nAdminList = ci->nAdmins;
}

// Fetches the list only when it is empty, then copies its first name, cut to fit nameLength.
// Returns -1 when there is no administrator or no room for the result.
int getPrimaryAdmin(char *adminName, int nameLength) {
  if (nAdminList == 0) getQRTAdmins_();
  if (nAdminList == 0 || adminName == nullptr || nameLength < 1) return -1;
  CopyField(adminName, adminList[0], static_cast<size_t>(nameLength));
  return 0;
}

// Searches the list as it stands and does not fetch it, so an empty list gives 0. isQRTAdmin
// refreshes it first.
int isQRTAdmin_(char *name) {
  if (name == nullptr) return 0;
  // With a user domain configured, the domain is stripped from both sides before comparing. The
  // comparison itself is case-sensitive.
  const bool domains = genParams_[GP_QRT_USER_DOMAIN].paramValue != nullptr;
  const char *want = domains ? stripDomainFromUsrName(name) : name;
  for (int i = 0; i < nAdminList; ++i) {
    const char *have = domains ? stripDomainFromUsrName(adminList[i]) : adminList[i];
    if (std::strcmp(want, have) == 0) return 1;
  }
  return 0;
}

// User id 0 is accepted before anything is fetched; other ids cost a cluster query per call and
// are then matched by name.
int isQRTAdmin(qrtAuth *auth) {
  if (auth == nullptr) return 0;
  if (auth->uid == 0) return 1;
  getQRTAdmins_();
  return isQRTAdmin_(auth->qrtUserName);
}

}  // extern "C"
