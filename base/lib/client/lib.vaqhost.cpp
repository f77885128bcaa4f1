// lib.vaqhost.cpp: the host-level queries (host information and its
// shorthands, known cluster names), the own host's GPU topology and the CPU
// bindings with their codecs and export to the environment.
#include "lib.vaqhost.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.clusrec.h"
#include "lib.err.h"
#include "lib.hostcache.h"
#include "lib.hostlist.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.proc.h"
#include "lib.syslog.h"
#include "lib.vaqquery.h"
#include "nscache.h"
#include "ovx_alloc.h"

namespace {

// Catalogue set of the query functions' own messages.
constexpr int kQueryMsgSet = 27;
// The buffer an official host name is resolved into.
constexpr int kOfficialLen = 1025;
// Attribute a flagged host's copied topology carries.
constexpr xkey_t kTopologyMarkKey = 14;

// Shared by all records whose type or model index has no table entry. It lies outside the block of
// copies and must not be freed or written to.
char unknownName[] = "unknown";

// The result of qr_gethostinfo: the records, and one block holding copies
// of the reply's names, the thresholds and the windows they point to, so
// that a later decode of shared tables by another query leaves them valid.
hostInfo* hostCache = nullptr;
// The number of records whose lists and trees ReleaseHostCache has to free.
int hostCacheCount = 0;
void* hostCacheBlock = nullptr;

// The reply the host query decodes into, with its tables.
shortQrInfo replyTables;
// The pointer to the tables is part of the reply: the decoder needs somewhere to put the shared
// names that the compact records index.
hostInfoReply reply = {0, 0, &replyTables, nullptr};

// The cluster names of qr_isclustername, fetched while clusterFirst is set.
clusterList clusterNames = {0, nullptr};
// Cleared only after a successful fetch, so a failed one is repeated by the next lookup.
bool clusterFirst = true;

// The type and model shorthands each have a buffer of their own, so one result of each can be held
// together. Two types cannot: the second call overwrites the first.
char typeBuf[QR_NAME_LEN];
char modelBuf[QR_NAME_LEN];
float factorBuf;

// These adapters give plain codecs the three-argument form that RecordProc wants, or the untyped
// argument of the size callback.
bool_t IntRecord(XDR* xdrs, int* v, QRTHeader*) { return xdr_int(xdrs, v); }
bool_t TreeRecord(XDR* xdrs, xtree_t* t, QRTHeader*) { return xtree_xdr(xdrs, t); }
int DecisionSize(void* req) { return xdrsize_decisionReq(static_cast<decisionReq*>(req)); }

// The lists and the tree belong to each record. Names, windows and thresholds lie in the block of
// copies and must not be freed here.
void ReleaseRecords(hostInfo* hosts, int n) {
  for (int i = 0; i < n; ++i) {
    std::free(hosts[i].resources);
    std::free(hosts[i].DResources);
    xtree_destroy(hosts[i].top);
  }
  std::free(hosts);
}

void ReleaseHostCache() {
  ReleaseRecords(hostCache, hostCacheCount);
  std::free(hostCacheBlock);
  hostCache = nullptr;
  hostCacheCount = 0;
  hostCacheBlock = nullptr;
}

// Bits of a 32-bit class mask that name entries of a table of n keys.
int MaskWithin(int mask, int n) {
  // Handled apart because shifting a 32-bit value by 32 is undefined.
  if (n >= 32) return mask;
  if (n <= 0) return 0;
  // With 3 names the allowed bits are 7, so a mask of 13 is cut to 5 and bit 3 is dropped.
  return static_cast<int>(static_cast<unsigned>(mask) & ((1u << n) - 1));
}

// Copies one name of at most QR_NAME_LEN - 1 characters into a slot.
void CopyName(char* slot, const char* name) {
  // The slot must be QR_NAME_LEN bytes long; longer names are cut and a null name becomes empty.
  std::snprintf(slot, QR_NAME_LEN, "%s", name != nullptr ? name : "");
}

// Resources fills the record's resource lists from the compact record's
// bitmaps (or its class mask), whose bits past the table are ignored.
bool Resources(hostInfo* out, const shortHInfo& h, int nRes, char** names) {
  if (h.nRInt != 0) {
    // The bitmaps hold nRInt words; bits beyond them or the table are not read.
    const int64_t bits = static_cast<int64_t>(h.nRInt) * 32;
    // With 2 words and 40 names 40 bits are walked, with 1 word 32. The product is made in 64 bits
    // so that a large nRInt cannot overflow, and a negative one leads to an empty list.
    const int num = static_cast<int>(bits < nRes ? bits : nRes);
    const int a = expandList1_(&out->resources, num, h.resBitMaps, names);
    // A list already stored in the record stays there; the caller frees it together with the
    // record.
    if (a < 0) return false;
    out->nRes = a;
    const int b = expandList1_(&out->DResources, num, h.DResBitMaps, names);
    if (b < 0) return false;
    out->nDRes = b;
    return true;
  }
  // expandList_ assumes 32 names, so the mask is trimmed to the table first. With an empty table
  // the mask becomes 0 and the null name array is not read.
  const int a = expandList_(&out->resources, MaskWithin(h.resClass, nRes), names);
  if (a < 0) return false;
  out->nRes = a;
  out->DResources = nullptr;
  out->nDRes = 0;
  return true;
}

// Moves the topology from the compact record to the result as a duplicate. A tree of type 0 means
// none and leaves the result's pointer null, which is not a failure.
bool Topology(hostInfo* out, shortHInfo* h) {
  if (h->top == nullptr) return true;
  bool ok = true;
  if (h->top->xtype != 0) {
    out->top = xtree_duplicate(h->top);
    ok = out->top != nullptr;
    // Only the copy is marked, and a mark that cannot be attached fails the whole record; the tree
    // is then freed by ReleaseRecords.
    if (ok && (h->flags & HOSTINFO_TOPOLOGY_FLAG) != 0) ok = xtree_new_attr(out->top, kTopologyMarkKey, XTYPE_INT, 1) == 0;
  }
  // Done even when the duplicate failed, so the compact record's tree is used up by this call.
  xtree_fini(h->top);
  return ok;
}

// Preferred resolves one expanded name into *out (a heap copy): 1, 0 when
// the name was skipped, -1 with qrerrno set.
int Preferred(char* name, int options, char** out) {
  // Cluster names go through unchanged. Other names are resolved to the official host name; in
  // "hostA@east" only hostA is resolved and "east" must be a known cluster, giving the official
  // name followed by "@east".
  const int cl = qr_isclustername(name);
  if (cl < 0) return -1;
  char official[kOfficialLen];
  // May end up pointing at the name itself or at one of the two stack buffers, hence the heap copy
  // before returning.
  const char* entry = name;
  char joined[kOfficialLen + QR_NAME_LEN + 1];
  if (cl == 0) {
    char* at = tzk_strchr(name, '@');
    if (at != nullptr) {
      *at = '\0';
      // The name is cut at the '@' just for this lookup. The sign is put back straight after, so
      // later messages and the caller see the full text.
      const char* resolved = ns_getHostNameByName_(name, official, sizeof official);
      *at = '@';
      if (resolved != nullptr) {
        // An unknown cluster and a failed fetch of the cluster names are both reported as a bad
        // cluster.
        if (qr_isclustername(at + 1) <= 0) {
          qrerrno = QRE_BAD_CLUSTER;
          return -1;
        }
        std::snprintf(joined, sizeof joined, "%s@%s", official, at + 1);
        entry = joined;
      } else {
        entry = nullptr;
      }
    } else {
      entry = ns_getHostNameByName_(name, official, sizeof official);
    }
    if (entry == nullptr) {
      // The option turns an unknown host from an error into a notice on stderr and a return of 0,
      // which tells the caller to leave it out.
      if ((options & HOSTINFO_SKIP_UNKNOWN) == 0) {
        qrerrno = QRE_BAD_HOST;
        return -1;
      }
      std::fprintf(stderr, "%s: %s.\n", name, _i18n_msg_get(qr_catd, kQueryMsgSet, 1627, "unknown host name"));
      return 0;
    }
  }
  *out = ovx::Strdup(entry);
  if (*out == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  return 1;
}


}  // namespace

namespace ovx {

// The request's strings are freed by its own codec in XDR_FREE mode, which needs no buffer. The
// expanded names are not part of the request and are freed separately.
void ReleaseHostQuery(HostQuery* q) {
  XDR x;
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  xdr_decisionReq(&x, &q->req, &h);
  xdr_destroy(&x);
  for (int i = 0; i < q->nExpanded; ++i) std::free(q->expanded[i]);
  std::free(q->expanded);
  q->expanded = nullptr;
  q->nExpanded = 0;
}

// Fills q with a request whose first preferred host is the asking host itself, followed by the
// resolved names. On success the caller must pass q to ReleaseHostQuery; on failure nothing is
// left to free.
bool BuildHostQuery(HostQuery* q, char* resReq, char** hostlist, int listsize, int options, char* myName) {
  // The failure paths run the freeing codec over a partly filled request, which works only if
  // untouched pointers are null.
  std::memset(q, 0, sizeof *q);
  int resolved = 0;
  char** prefs = nullptr;
  if (listsize == 0) {
    q->req.ofWhat = OF_ANY;
    // Without a list, just the slot for the own name is needed.
    prefs = static_cast<char**>(Calloc(1, sizeof(char*)));
    if (prefs == nullptr) {
      qrerrno = QRE_NO_MEM;
      return false;
    }
  } else {
    if (hostlist == nullptr || listsize < 0) {
      qrerrno = QRE_BAD_ARGS;
      return false;
    }
    int badidx = 0, result = 0;
    const int n = expandHostlist(hostlist, listsize, &q->expanded, &badidx, &result);
    if (n < 0) {
      q->expanded = nullptr;
      // These error codes concern an entry of the list, so that entry is printed with the message.
      // The index is checked before it is used on the caller's array.
      if (qrerrno >= QRE_CONDHOST_OPEN_BRACKET && qrerrno <= QRE_ASKED_HOSTS && badidx >= 0 && badidx < listsize) {
        qr_perror(hostlist[badidx]);
      }
      return false;
    }
    q->nExpanded = n;
    // One slot more than there are names, since slot 0 is kept for the own host.
    prefs = static_cast<char**>(Calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (prefs == nullptr) {
      qrerrno = QRE_NO_MEM;
      ReleaseHostQuery(q);
      return false;
    }
    // A list that expands to nothing is an argument error and must not turn into a query about all
    // hosts.
    bool stopped = n == 0;
    if (stopped) qrerrno = QRE_BAD_ARGS;
    for (int i = 0; i < n && !stopped; ++i) {
      if (q->expanded[i] == nullptr) {
        qrerrno = QRE_BAD_ARGS;
        stopped = true;
        break;
      }
      char* copy = nullptr;
      const int rc = Preferred(q->expanded[i], options, &copy);
      if (rc < 0) stopped = true;
      // A skipped name does not advance the index, so the array has no gaps: of three names with
      // the second skipped, the others land in slots 1 and 2 and numPrefs becomes 3.
      if (rc > 0) prefs[++resolved] = copy;
    }
    // Every name was skipped as unknown, so no host is left to ask about.
    if (!stopped && resolved == 0) {
      qrerrno = QRE_BAD_HOST;
      stopped = true;
    }
    if (stopped) {
      // The request does not know this array yet, so it is freed by hand. Slot 0 is still null at
      // this point, hence the start at 1.
      for (int i = 1; i <= resolved; ++i) std::free(prefs[i]);
      std::free(prefs);
      ReleaseHostQuery(q);
      return false;
    }
    q->req.ofWhat = OF_HOSTS;
  }
  // From here the request owns the array and its names, and ReleaseHostQuery frees them on the
  // failures below.
  q->req.preferredHosts = prefs;
  q->req.numPrefs = resolved + 1;
  q->req.options = options;
  std::strcpy(q->req.hostType, " ");
  q->req.numHosts = 0;
  prefs[0] = Strdup(myName);
  q->req.resReq = Strdup(resReq != nullptr ? resReq : " ");
  if (prefs[0] == nullptr || q->req.resReq == nullptr) {
    qrerrno = QRE_NO_MEM;
    ReleaseHostQuery(q);
    return false;
  }
  if (options & HOSTINFO_LOCAL_ONLY) {
    // A local query is valid only for a list with one host that is this one: numPrefs must be 2,
    // the own name and one entry, and the two must be equal.
    if (q->req.ofWhat != OF_HOSTS || q->req.numPrefs != 2 || std::strcmp(prefs[1], prefs[0]) != 0) {
      qrerrno = QRE_BAD_ARGS;
      ReleaseHostQuery(q);
      return false;
    }
    // The flag only steers how the call is made, so it is taken out of the options that are sent.
    q->req.options &= ~HOSTINFO_LOCAL_ONLY;
    // Borrowed, not copied: the name must stay valid until the call has been made.
    q->host = myName;
    q->callOpt = VAQ_OPT_LOCAL;
  } else {
    q->host = nullptr;
    q->callOpt = VAQ_OPT_TCP;
  }
  return true;
}

}  // namespace ovx

extern "C" {

// Turns compact records into full ones that no longer depend on the reply's tables. Everything is
// built aside and replaces the kept result at the end, so after a failure the previous records are
// still valid.
hostInfo* expandSHinfo(hostInfoReply* r) {
  if (r == nullptr || r->shortQrInfo == nullptr || r->nHost < 0 || r->nIndex < 0 ||
      (r->nHost > 0 && r->hostMatrix == nullptr)) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  const shortQrInfo& t = *r->shortQrInfo;
  const int nRes = t.nRes > 0 && t.resName != nullptr ? t.nRes : 0;
  // A table counts as empty when its array is missing, and its count is capped at the fixed
  // capacity. Later index checks use these adjusted counts.
  const int nTypes = t.nTypes > 0 && t.hostTypes != nullptr ? (t.nTypes < QR_MAX_TYPES ? t.nTypes : QR_MAX_TYPES) : 0;
  const int nModels =
      t.nModels > 0 && t.hostModels != nullptr ? (t.nModels < QR_MAX_MODELS ? t.nModels : QR_MAX_MODELS) : 0;
  const bool factors = t.cpuFactors != nullptr;

  // One block for the copies: the names, the thresholds, the windows.
  const size_t nNames = static_cast<size_t>(nRes) + static_cast<size_t>(nTypes) + static_cast<size_t>(nModels);
  // Adds up the text lengths with one terminator each, under the same length limit as the copy
  // further down. Changing one limit without the other would break the layout.
  size_t windows = 0;
  for (int i = 0; i < r->nHost; ++i) {
    const char* w = r->hostMatrix[i].windows;
    windows += (w != nullptr ? strnlen(w, QR_WINDOW_LEN - 1) : 0) + 1;
  }
  size_t bytes = 0;
  if (!ovx::MulAdd(static_cast<size_t>(r->nHost) * static_cast<size_t>(r->nIndex), sizeof(float), windows, &bytes) ||
      !ovx::MulAdd(nNames, QR_NAME_LEN, bytes, &bytes)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  // At least one byte and one record are allocated, so an answer without hosts is still a non-null
  // result.
  auto* block = static_cast<char*>(ovx::Malloc(bytes > 0 ? bytes : 1));
  auto* hosts = static_cast<hostInfo*>(ovx::Calloc(r->nHost > 0 ? static_cast<size_t>(r->nHost) : 1, sizeof(hostInfo)));
  if (block == nullptr || hosts == nullptr) {
    std::free(block);
    std::free(hosts);
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  // The thresholds come first because floats need alignment, then the fixed-size name slots, then
  // the window texts. For 2 hosts with 3 indexes and 4-byte floats, the names start at byte 24.
  auto* floats = reinterpret_cast<float*>(block);
  char* names = block + static_cast<size_t>(r->nHost) * static_cast<size_t>(r->nIndex) * sizeof(float);
  char* text = names + nNames * QR_NAME_LEN;
  // Name pointer tables into the copies, resources first, types, models.
  char** resNames = nullptr;
  // Only resources need a pointer table, because the list expanders take an array of names. Types
  // and models are found by offset.
  if (nRes > 0) {
    resNames = static_cast<char**>(ovx::Calloc(static_cast<size_t>(nRes), sizeof(char*)));
    if (resNames == nullptr) {
      std::free(block);
      std::free(hosts);
      qrerrno = QRE_NO_MEM;
      return nullptr;
    }
  }
  for (size_t k = 0; k < nNames; ++k) {
    // k runs through the three tables in turn: with 3 resources and 2 types, k = 4 is hostTypes[1]
    // and k = 5 is hostModels[0].
    const char* src = k < static_cast<size_t>(nRes)            ? t.resName[k]
                      : k < static_cast<size_t>(nRes + nTypes) ? t.hostTypes[k - static_cast<size_t>(nRes)]
                                                               : t.hostModels[k - static_cast<size_t>(nRes + nTypes)];
    CopyName(names + k * QR_NAME_LEN, src);
    if (k < static_cast<size_t>(nRes)) resNames[k] = names + k * QR_NAME_LEN;
  }
  char* typeNames = names + static_cast<size_t>(nRes) * QR_NAME_LEN;
  char* modelNames = typeNames + static_cast<size_t>(nTypes) * QR_NAME_LEN;

  bool ok = true;
  int built = 0;
  for (int i = 0; ok && i < r->nHost; ++i) {
    shortHInfo& h = r->hostMatrix[i];
    hostInfo& o = hosts[i];
    // Raised before the record owns anything, so a record that fails half-way is released with the
    // others.
    built = i + 1;
    std::snprintf(o.hostName, sizeof o.hostName, "%s", h.hostName);
    // Family 0 means the reply has no address; the field then stays empty from the zeroed array.
    if (h.hostAddr.ss_family != 0) {
      char addr[64] = "";
      // Any address text fits in 45 characters; a longer one is not an address.
      if (sockaddr_ntop_address(&h.hostAddr, addr, sizeof addr, 0) != nullptr && std::strlen(addr) < sizeof o.hostAddr) {
        std::memcpy(o.hostAddr, addr, std::strlen(addr) + 1);
      }
    }
    if (h.windows != nullptr) {
      const size_t len = strnlen(h.windows, QR_WINDOW_LEN - 1);
      std::memcpy(text, h.windows, len);
      text[len] = '\0';
      o.windows = text;
      text += len + 1;
    }
    o.numIndx = r->nIndex;
    if (r->nIndex > 0) {
      // Each host gets its own stretch of nIndex floats: with 3 indexes, host 2 starts at float 6.
      o.busyThreshold = floats + static_cast<size_t>(i) * static_cast<size_t>(r->nIndex);
      if (h.busyThreshold != nullptr) {
        std::memcpy(o.busyThreshold, h.busyThreshold, sizeof(float) * static_cast<size_t>(r->nIndex));
      } else {
        // The block comes from malloc, so missing thresholds have to be zeroed explicitly.
        std::memset(o.busyThreshold, 0, sizeof(float) * static_cast<size_t>(r->nIndex));
      }
    }
    o.maxCpus = h.maxCpus;
    o.maxMem = static_cast<long>(h.maxMem);
    o.maxSwap = static_cast<long>(h.maxSwap);
    o.maxTmp = static_cast<long>(h.maxTmp);
    o.nDisks = h.nDisks;
    o.rexPriority = h.rexPriority;
    o.cores = h.cores;
    o.pprocs = h.pprocs;
    o.cores_per_proc = h.cores_per_proc;
    o.threads_per_core = h.threads_per_core;
    o.jointime = h.jointime;
    // Bit 0x8 wins over bit 0x1: flags 9 gives 2, flags 1 gives 1, and neither bit gives 0.
    o.isServer = (h.flags & 0x8) ? 2 : (h.flags & 0x1) ? 1 : 0;
    o.isVNode = (h.flags & 0x10) ? 1 : 0;
    // Indexes are checked against the tables that came, not only their
    // fixed capacity: a shorter table must not be read past its end.
    o.hostType = h.hTypeIndx >= 0 && h.hTypeIndx < nTypes ? typeNames + h.hTypeIndx * QR_NAME_LEN : unknownName;
    if (h.hModelIndx >= 0 && h.hModelIndx < nModels) {
      o.hostModel = modelNames + h.hModelIndx * QR_NAME_LEN;
      // A model without a factor table, like an unknown model, counts with the neutral factor 1.
      o.cpuFactor = factors ? t.cpuFactors[h.hModelIndx] : 1.0f;
    } else {
      o.hostModel = unknownName;
      o.cpuFactor = 1.0f;
    }
    ok = Resources(&o, h, nRes, resNames) && Topology(&o, &h);
  }
  // The expanded lists hold the name pointers themselves, which lead into the block, so this table
  // is no longer needed.
  std::free(resNames);
  if (!ok) {
    ReleaseRecords(hosts, built);
    std::free(block);
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  // The old records go only now that nothing can fail any more; pointers from the previous query
  // are invalid from here on.
  ReleaseHostCache();
  hostCache = hosts;
  hostCacheCount = r->nHost;
  hostCacheBlock = block;
  return hosts;
}

// Builds the request, decodes the answer into the static reply and expands it. The records belong
// to this module and last until the next successful host query or free4hostinfo.
hostInfo* qr_gethostinfo(char* resReq, int* numhosts, char** hostlist, int listsize, int options) {
  static const char kFn[] = "qr_gethostinfo";
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG1, "%s: Entering this routine...", kFn);
  char* me = qr_getmyhostname();
  if (me == nullptr) {
    // An error already set by the name lookup is more precise and is kept.
    if (qrerrno == QRE_NO_ERR) qrerrno = QRE_BAD_HOST;
    return nullptr;
  }
  ovx::HostQuery q;
  if (!ovx::BuildHostQuery(&q, resReq, hostlist, listsize, options, me)) return nullptr;
  reply.shortQrInfo = &replyTables;
  const int rc = callVaqVarXdrSize_(VAQ_GET_HOSTINFO, &q.req, ovx::RecordProc<decisionReq, xdr_decisionReq>,
                                    DecisionSize,
                                    &reply, ovx::RecordProc<hostInfoReply, xdr_hostInfoReply>, q.host, q.callOpt,
                                    nullptr);
  ovx::ReleaseHostQuery(&q);
  if (rc < 0) return nullptr;
  hostInfo* hosts = expandSHinfo(&reply);
  if (hosts != nullptr && numhosts != nullptr) *numhosts = reply.nHost;
  return hosts;
}

}  // extern "C"

namespace {

// FirstHost runs the single-host query a shorthand stands on: the first
// record, with the number of records in *n; null on failure.
hostInfo* FirstHost(char* hostname, int* n) {
  *n = 0;
  // A null name stands for the local host. The name's address then serves as a list with one
  // entry.
  char* name = hostname != nullptr ? hostname : qr_getmyhostname();
  if (name == nullptr) return nullptr;
  char req[] = "-";
  // This is a full qr_gethostinfo call, so each shorthand based on it replaces the records a
  // caller may still hold from an earlier host query.
  hostInfo* hosts = qr_gethostinfo(req, n, &name, 1, 0);
  if (hosts == nullptr || *n < 1) return nullptr;
  return hosts;
}

}  // namespace

extern "C" {

char* qr_gethosttype(char* hostname) {
  int n = 0;
  hostInfo* h = FirstHost(hostname, &n);
  if (h == nullptr) return nullptr;
  // Copied out because the record's string goes away with the next host query.
  CopyName(typeBuf, h->hostType);
  return typeBuf;
}

char* qr_gethostmodel(char* hostname) {
  int n = 0;
  hostInfo* h = FirstHost(hostname, &n);
  if (h == nullptr) return nullptr;
  CopyName(modelBuf, h->hostModel);
  return modelBuf;
}

float* qr_gethostfactor(char* hostname) {
  int n = 0;
  hostInfo* h = FirstHost(hostname, &n);
  if (h == nullptr) return nullptr;
  factorBuf = h->cpuFactor;
  return &factorBuf;
}

int qr_gethostfactor4Varnhold(char* hostname, float* cpufactor) {
  if (cpufactor == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  *cpufactor = 0.0f;
  int n = 0;
  hostInfo* h = FirstHost(hostname, &n);
  if (h == nullptr) return -1;
  // The name stood for two or more hosts, so there is no single factor; -2 tells this from a
  // failed query, and *cpufactor stays 0.
  if (n >= 2) return -2;
  *cpufactor = h->cpuFactor;
  return 0;
}

// Frees the kept host records and the cluster names; the next query or lookup fetches them anew.
int free4hostinfo(void) {
  ReleaseHostCache();
  XDR x;
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  xdr_clusterList(&x, &clusterNames, nullptr);
  xdr_destroy(&x);
  clusterNames.nClusters = 0;
  clusterNames.clNames = nullptr;
  // Mend: the list is asked for again; left cleared, every later name
  // would be unknown for the rest of the process.
  clusterFirst = true;
  return 0;
}

// Returns 1 for a known cluster, 0 for an unknown or null name, and -1 when the list cannot be
// fetched. The names are fetched once and then searched locally, with case taken into account.
int qr_isclustername(char* name) {
  if (name == nullptr) return 0;
  if (clusterFirst) {
    // Decoded into a local list, so a failed call leaves the kept one alone.
    clusterList fresh = {0, nullptr};
    if (callVaq_(VAQ_GET_CLUSNAMES, nullptr, nullptr, &fresh, ovx::RecordProc<clusterList, xdr_clusterList>, nullptr,
                 0, nullptr) < 0) {
      return -1;
    }
    XDR x;
    xdrmem_create(&x, nullptr, 0, XDR_FREE);
    xdr_clusterList(&x, &clusterNames, nullptr);
    xdr_destroy(&x);
    // The assignment hands over the arrays; fresh must not be freed after it.
    clusterNames = fresh;
    clusterFirst = false;
  }
  for (int i = 0; i < clusterNames.nClusters; ++i) {
    if (clusterNames.clNames[i] != nullptr && std::strcmp(clusterNames.clNames[i], name) == 0) return 1;
  }
  return 0;
}

// On success with a tree the caller owns *gpuTopo. A return of 0 may also mean there is no
// topology, and *gpuTopo is then not written, so it should be null beforehand.
int qr_getGpuTopo(xtree_t** gpuTopo) {
  if (initenv_(nullptr, nullptr) < 0 || gpuTopo == nullptr) return -1;
  char* me = qr_getmyhostname();
  if (me == nullptr) return -1;
  auto* tree = static_cast<xtree_t*>(ovx::Calloc(1, sizeof(xtree_t)));
  if (tree == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  xtree_init(tree);
  if (callVaq_(VAQ_GPUTOPO_REQ, nullptr, nullptr, tree,
               ovx::RecordProc<xtree_t, TreeRecord>, me,
               VAQ_OPT_LOCAL, nullptr) < 0) {
    xtree_destroy(tree);
    // A host without GPUs, or a daemon that does not know the request, is
    // an empty answer.
    return qrerrno == QRE_NO_GPU_TOPOLOGY || qrerrno == QRE_VAQ_PROTOCOL ? 0 : -1;
  }
  *gpuTopo = tree;
  return 0;
}

// Returns the number of bindings, or -1. The decoded arrays inside the list belong to the caller.
int qr_bindinfo(int option, cpuBindInfoList_t* bindingInfoList) {
  if (bindingInfoList == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  char* me = qr_getmyhostname();
  if (me == nullptr) return -1;
  if (callVaq_(VAQ_CPUBIND_INFO_REQ, &option, ovx::RecordProc<int, IntRecord>, bindingInfoList,
               ovx::RecordProc<cpuBindInfoList_t, xdr_cpuBindInfoList>, me, 0, nullptr) < 0) {
    return -1;
  }
  return bindingInfoList->num;
}

// One routine for all three directions. Encoding and decoding must keep the same order: daemon,
// tag, count, then the ids.
bool_t xdr_cpuBindInfo(XDR* xdrs, cpuBindInfo_t* info, QRTHeader*) {
  if (xdrs == nullptr || info == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    std::free(info->cpus);
    info->cpus = nullptr;
    info->ncpus = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    // A count without an array is refused before anything is written, so no half record goes out
    // for it.
    if (info->ncpus < 0 || (info->ncpus > 0 && info->cpus == nullptr)) return FALSE;
    if (!xdr_int(xdrs, &info->daemon) || !xdr_int(xdrs, &info->tagId) || !xdr_int(xdrs, &info->ncpus)) return FALSE;
    return ovx::Words(xdrs, info->cpus, info->ncpus) ? TRUE : FALSE;
  }
  // Cleared before the first read, so a failed decode leaves a record that can be freed.
  info->cpus = nullptr;
  info->ncpus = 0;
  int n = 0;
  // The 4 is the encoded size of one id, matching the 12 bytes given for a whole record in the
  // list codec.
  if (!xdr_int(xdrs, &info->daemon) || !xdr_int(xdrs, &info->tagId) || !ovx::XdrReadCount(xdrs, &n, 4)) return FALSE;
  if (n > 0) {
    info->cpus = static_cast<int*>(ovx::Calloc(static_cast<size_t>(n), sizeof(int)));
    if (info->cpus == nullptr) {
      qrerrno = QRE_NO_MEM;
      return FALSE;
    }
    if (!ovx::Words(xdrs, info->cpus, n)) {
      std::free(info->cpus);
      info->cpus = nullptr;
      return FALSE;
    }
  }
  // Set only once the ids are read; a failure before this leaves the count at 0.
  info->ncpus = n;
  return TRUE;
}

bool_t xdr_cpuBindInfoList(XDR* xdrs, cpuBindInfoList_t* list, QRTHeader* hdr) {
  if (xdrs == nullptr || list == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // The stream is in XDR_FREE mode here, so the record codec frees the ids instead of
    // transferring them.
    for (int i = 0; i < list->num && list->cpubindinfos != nullptr; ++i) xdr_cpuBindInfo(xdrs, &list->cpubindinfos[i], hdr);
    std::free(list->cpubindinfos);
    list->cpubindinfos = nullptr;
    list->num = 0;
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (list->num < 0 || (list->num > 0 && list->cpubindinfos == nullptr)) return FALSE;
    if (!xdr_int(xdrs, &list->num)) return FALSE;
    for (int i = 0; i < list->num; ++i) {
      if (!xdr_cpuBindInfo(xdrs, &list->cpubindinfos[i], hdr)) return FALSE;
    }
    return TRUE;
  }
  list->num = 0;
  list->cpubindinfos = nullptr;
  int n = 0;
  // A record takes three words at least.
  if (!ovx::XdrReadCount(xdrs, &n, 12)) return FALSE;
  if (n == 0) return TRUE;
  auto* v = static_cast<cpuBindInfo_t*>(ovx::Calloc(static_cast<size_t>(n), sizeof(cpuBindInfo_t)));
  if (v == nullptr) {
    qrerrno = QRE_NO_MEM;
    return FALSE;
  }
  for (int i = 0; i < n; ++i) {
    if (!xdr_cpuBindInfo(xdrs, &v[i], hdr)) {
      // The failed record has already released its own ids, so only those before it are freed. The
      // list itself still shows 0 entries.
      for (int k = 0; k < i; ++k) std::free(v[k].cpus);
      std::free(v);
      return FALSE;
    }
  }
  list->num = n;
  list->cpubindinfos = v;
  return TRUE;
}

// Frees the list structure too, so it must come from the heap; for a list on the stack use the
// codec in XDR_FREE mode.
void destroyCpuBindInfoList(cpuBindInfoList_t* list) {
  if (list == nullptr) return;
  for (int i = 0; i < list->num && list->cpubindinfos != nullptr; ++i) {
    if (list->cpubindinfos[i].ncpus > 0) std::free(list->cpubindinfos[i].cpus);
  }
  std::free(list->cpubindinfos);
  std::free(list);
}

// Writes each binding to an environment variable chosen by daemon and tag, with the ids separated
// by blanks: daemon 1, tag 2 and ids 0, 2, 5 give MQZD_CONN the value "0 2 5".
void cpuBindInfo2Env(cpuBindInfoList_t* list) {
  static const char kFn[] = "cpuBindInfo2Env";
  struct Var {
    int daemon, tag;
    const char* name;
  };
  static const Var kVars[] = {{1, 0, "MQZD_MAIN"},  {1, 1, "MQZD_ESTDRV"},    {1, 2, "MQZD_CONN"},
                              {1, 3, "MQZD_LOG"},   {1, 6, "MQZD_OTHER"},     {2, 0, "MQZSD_MAIN"},
                              {2, 4, "MQZSD_ESTIMATOR"}, {2, 6, "MQZSD_OTHER"}, {3, 0, "VAQ_MAIN"},
                              {3, 5, "VAQ_UDP"},    {3, 6, "VAQ_OTHER"}};
  for (int i = 0; list != nullptr && i < list->num && list->cpubindinfos != nullptr; ++i) {
    const cpuBindInfo_t& b = list->cpubindinfos[i];
    // Other daemon numbers are passed over silently, whereas an unknown tag of a known daemon is
    // logged below.
    if (b.daemon < 1 || b.daemon > 3) continue;
    const char* var = nullptr;
    for (const Var& v : kVars) {
      if (v.daemon == b.daemon && v.tag == b.tagId) var = v.name;
    }
    if (var == nullptr) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, kQueryMsgSet, 5013, "%s: Unknown thread/process tag <%d>"), kFn,
                b.tagId);
      continue;
    }
    // Mend: the value stays within its 512 bytes; ids that do not fit are
    // left out, and said so.
    char value[512];
    size_t len = 0;
    value[0] = '\0';
    for (int c = 0; c < b.ncpus && b.cpus != nullptr; ++c) {
      char id[16];
      const int w = std::snprintf(id, sizeof id, "%s%d", len > 0 ? " " : "", b.cpus[c]);
      // w leaves out the terminator, hence >=. At length 509 the piece " 12" would need 513 bytes
      // and is refused; at 508 it fills the buffer exactly.
      if (len + static_cast<size_t>(w) >= sizeof value) {
        qr_syslog(LOG_ERR, "%s: the CPU list of %s is cut after %d of %d ids", kFn, var, c, b.ncpus);
        break;
      }
      std::memcpy(value + len, id, static_cast<size_t>(w) + 1);
      len += static_cast<size_t>(w);
    }
    // Also reached without ids, in which case the variable is set to an empty text.
    putEnv(var, value);
  }
  // Set in all cases, even for a null or empty list.
  putEnv("QRT_INTELLIGENT_CPU_BIND_ENABLED", "Y");
}

}  // extern "C"
