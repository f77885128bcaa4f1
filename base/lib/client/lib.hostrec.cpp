// lib.hostrec.cpp: codecs of the shared tables, the compact host record,
// the host-information reply and the decision request.
#include "lib.hostrec.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "lib.xdr.h"
#include "ovx_alloc.h"

// Turns host records, their shared tables and decision requests into XDR streams and back, with
// one routine per record serving encode, decode and free. A host-information reply runs in a fixed
// order: counts, tables, the host records through HostRecord, then one Trailer per host, which
// relies on the flags and bitmap length its record brought. Decoded tables and hosts sit in two
// file-level blocks that a later decode replaces, so pointers taken from an earlier reply go
// stale. Decision requests own their heap strings instead, and free mode releases them. The peer's
// version in the header picks which fields travel.
int sharedResConfigured_ = 0;

namespace {

using ovx::FixedField;
using ovx::PeerHas;
using ovx::Word32;
using ovx::Words;

// Names lie in the tables block at this fixed stride, and the same value goes to FixedField as the
// buffer size, so the two must stay equal.
constexpr int kNameSlot = QR_NAME_LEN;
// The least a host element and its trailer take on the wire with no load
// index: offset word, name, two compact words, resClass, five ints, the join
// time.
constexpr uint64_t kHostMinBytes = 44;

// A host block may take kBlockFree bytes, and beyond that kBlockPerByte
// bytes for each byte left in the message (a plain host record takes about
// 25 times its least wire size).
constexpr size_t kBlockFree = size_t{1} << 20;
// A block of 3 MiB, for example, is 2 MiB over the free part and needs at least 32768 unread bytes
// in the message.
constexpr size_t kBlockPerByte = 64;

// The blocks the codecs keep from their last decode.
void* tablesBlock = nullptr;
// Changes together with hostBlockCount, which tells ReleaseHosts how many trees to finalise.
shortHInfo* hostBlock = nullptr;
int hostBlockCount = 0;

void ReleaseTables() {
  std::free(tablesBlock);
  tablesBlock = nullptr;
}

// The pointers led into the block that is being released, so they go to null along with the
// counts. The two bitmap pointers stay as they are, because the codec does not carry them.
void ClearTables(shortQrInfo* info) {
  info->nRes = info->nTypes = info->nModels = 0;
  info->resName = info->hostTypes = info->hostModels = nullptr;
  info->cpuFactors = nullptr;
}

// The trees are finalised before the block is freed because the tree heads lie inside it. With no
// block kept this does nothing, so it may be called repeatedly.
void ReleaseHosts() {
  freeEachHostTop(hostBlockCount, hostBlock);
  std::free(hostBlock);
  hostBlock = nullptr;
  hostBlockCount = 0;
}

bool Names(XDR* xdrs, char** names, int n) {
  // A null table is accepted as long as its count is 0.
  if (n > 0 && names == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    if (!FixedField(xdrs, names[i], kNameSlot)) return false;
  }
  return true;
}


// ClampIndex sends an index the peer does not know (or a negative one) as
// the largest it knows.
uint32_t ClampIndex(int idx, int largest) { return static_cast<uint32_t>(idx < 0 || idx > largest ? largest : idx); }

// A tree with no type, id, attributes or children counts as absent, so the encoder sends flag 0
// for it and no tree body.
bool HasTree(const xtree_t* t) {
  return t != nullptr && (t->xtype != 0 || t->xid != 0 || t->attrs.count > 0 || t->children.count > 0);
}

// Codes one record field by field in wire order, with the same calls for both directions. ex
// selects the extended form, which changes how maxMem is packed and adds the topology. The caller
// supplies the arrays a decode fills, since nothing is allocated here for them.
bool HostRecord(XDR* xdrs, shortHInfo* h, QRTHeader* hdr, int* nIndex, bool ex) {
  if (xdrs == nullptr || h == nullptr || hdr == nullptr || nIndex == nullptr || *nIndex < 0) return false;
  if (xdrs->x_op == XDR_FREE) return true;
  const bool enc = xdrs->x_op == XDR_ENCODE;
  const int v = hdr->version;
  if (!FixedField(xdrs, h->hostName, sizeof h->hostName)) return false;

  uint32_t a = 0;
  if (enc) {
    const bool window = h->windows != nullptr && std::strcmp(h->windows, "-") != 0;
    // Type index 30 goes to a version 5 peer as 25. The mask keeps the type in 15 bits, because
    // the top bit of the half carries the windows flag.
    const uint32_t type = ClampIndex(h->hTypeIndx, v <= 5 ? 25 : QR_MAX_TYPES) & 0x7fff;
    const uint32_t model = ClampIndex(h->hModelIndx, v <= 5 ? 30 : v <= 17 ? 128 : QR_MAX_MODELS);
    // Type 3 and model 7 with run windows give 0x80030007; without windows the word is 0x00030007.
    a = ((type | (window ? 0x8000u : 0)) << 16) | model;
    if (logclass & LC_TRACE) {
      qr_syslog(LOG_DEBUG2, "xdr_shortHInfo: host <%s>  type = %d, model = %d", h->hostName, static_cast<int>(type),
                static_cast<int>(model));
    }
  }
  if (!xdr_u_int(xdrs, &a)) return false;
  // Taken from the coded word in both directions, so encoder and decoder agree on whether a
  // windows string follows.
  const bool window = (a & 0x80000000u) != 0;
  if (!enc) {
    h->hTypeIndx = static_cast<int>((a >> 16) & 0x7fff);
    h->hModelIndx = static_cast<int>(a & 0xffff);
  }

  uint32_t b = 0;
  if (enc) {
    // The extended record leaves a size the half cannot hold to the trailer.
    const uint32_t mem = ex && h->maxMem > 32767 ? 0 : static_cast<uint32_t>(h->maxMem) & 0xffff;
    // 2048 in maxMem and 8 in maxCpus give 0x08000008. Only the low 16 bits of each survive, and
    // the decoder reads both halves back as unsigned.
    b = (mem << 16) | (static_cast<uint32_t>(h->maxCpus) & 0xffff);
  }
  if (!xdr_u_int(xdrs, &b)) return false;
  if (!enc) {
    h->maxMem = b >> 16;
    h->maxCpus = static_cast<int>(b & 0xffff);
  }
  if (!xdr_int(xdrs, &h->resClass)) return false;

  // Both decode branches below write to windows, so the buffer has to exist even when the peer
  // sends no string.
  if (!enc && h->windows == nullptr) return false;
  if (window) {
    if (enc) {
      char* w = h->windows;
      if (!xdr_string(xdrs, &w, QR_WINDOW_LEN)) return false;
    } else if (!FixedField(xdrs, h->windows, QR_WINDOW_LEN)) {
      return false;
    }
  } else if (!enc) {
    std::strcpy(h->windows, "-");
  }

  if (*nIndex > 0 && h->busyThreshold == nullptr) return false;
  for (int i = 0; i < *nIndex; ++i) {
    if (!xdr_float(xdrs, &h->busyThreshold[i])) return false;
  }
  if (!xdr_int(xdrs, &h->flags) || !xdr_int(xdrs, &h->rexPriority) || !xdr_int(xdrs, &h->nDisks) ||
      !Word32(xdrs, &h->maxSwap) || !Word32(xdrs, &h->maxTmp)) {
    return false;
  }
  // Reached when encoding as well as decoding. The variable is only ever raised here, so it stays
  // 1 after later records without the bit.
  if (h->flags & SHINFO_SHARED_RES) sharedResConfigured_ = 1;

  if (PeerHas(hdr, 4)) {
    if (enc && h->nRInt < 0) return false;
    if (!xdr_int(xdrs, &h->nRInt)) return false;
    // The count comes from the peer while the bitmaps were sized beforehand. Checking it against
    // bitMapWords before Words runs keeps the decode inside them.
    if (!enc && (h->nRInt < 0 || h->nRInt > h->bitMapWords)) return false;
    if (!Words(xdrs, h->resBitMaps, h->nRInt) || !xdr_int(xdrs, &h->reserved1)) return false;
  } else if (!enc) {
    h->nRInt = 0;
  }
  // Has no count of its own and reuses nRInt, which therefore must be settled first; for a peer
  // older than version 4 a decoder has set it to 0.
  if (PeerHas(hdr, 24) && !Words(xdrs, h->DResBitMaps, h->nRInt)) return false;

  if (ex && PeerHas(hdr, 26)) {
    int tree = enc && HasTree(h->top) ? 1 : 0;
    if (!xdr_int(xdrs, &tree)) return false;
    // Only 0 and 1 are valid flags. A decoder given 1 without a tree to fill fails, since it could
    // not step over the tree body.
    if (tree != 0 && (tree != 1 || h->top == nullptr || !xtree_xdr(xdrs, h->top))) return false;
  }
  return true;
}

// The element codec for xdr_hostInfoReply; it takes the extended form, so topology travels in
// replies.
bool_t HostEx(XDR* xdrs, shortHInfo* h, QRTHeader* hdr, int* nIndex) { return xdr_shortHInfoEx(xdrs, h, hdr, nIndex); }

// Address codes the host's address as its numeric text without port.
bool Address(XDR* xdrs, shortHInfo* h) {
  char text[QR_ADDR_LEN + 1] = "";
  if (xdrs->x_op == XDR_ENCODE) {
    char buf[64];
    // An address that has no text form, or one too long for the field, is sent as empty text,
    // which the decoder turns into a zeroed hostAddr.
    if (sockaddr_ntop_address(&h->hostAddr, buf, sizeof buf, 0) != nullptr && std::strlen(buf) <= QR_ADDR_LEN) {
      std::strcpy(text, buf);
    }
  }
  if (!ovx::XdrFixedString(xdrs, text, QR_ADDR_LEN)) return false;
  if (xdrs->x_op == XDR_DECODE) {
    std::memset(&h->hostAddr, 0, sizeof h->hostAddr);
    if (text[0] != '\0' && sockaddr_pton(&h->hostAddr, text) != 0) return false;
  }
  return true;
}

// Fields an older peer does not send get a default on decode, so the caller finds no leftovers in
// them. The steps follow the wire order and must not be rearranged.
bool Trailer(XDR* xdrs, shortHInfo* h, QRTHeader* hdr) {
  const bool dec = xdrs->x_op == XDR_DECODE;
  // Replaces the 16-bit value from the compact word. A maxMem of 65536 travels as 0 in the
  // extended record and as 65536 here; before version 7 the compact value stands.
  if (PeerHas(hdr, 7) && !Word32(xdrs, &h->maxMem)) return false;
  if (PeerHas(hdr, 14)) {
    // From version 24 the record has already carried this bitmap, and it is coded again here. Both
    // copies use the record's nRInt as length.
    if (!Words(xdrs, h->DResBitMaps, h->nRInt)) return false;
  } else if (dec && h->DResBitMaps != nullptr) {
    std::memset(h->DResBitMaps, 0, sizeof(int) * static_cast<size_t>(h->nRInt));
  }
  if (PeerHas(hdr, 15)) {
    if (!xdr_int(xdrs, &h->reserved2) || !xdr_int(xdrs, &h->cores)) return false;
  } else if (dec) {
    h->cores = 1;
  }
  if (PeerHas(hdr, 16)) {
    if (!Address(xdrs, h)) return false;
  } else if (dec) {
    std::memset(&h->hostAddr, 0, sizeof h->hostAddr);
  }
  if (PeerHas(hdr, 18)) {
    if (!xdr_int(xdrs, &h->pprocs) || !xdr_int(xdrs, &h->cores_per_proc) || !xdr_int(xdrs, &h->threads_per_core)) {
      return false;
    }
  } else if (dec) {
    h->pprocs = -1;
    // Uses cores as settled by the version 15 step above, so that step has to come first.
    h->cores_per_proc = h->cores;
    h->threads_per_core = -1;
  }
  if (!xdr_time_t(xdrs, &h->jointime)) return false;
  // Both sides code the 64-bit sizes only for hosts that say they follow,
  // so what this encoder writes is what any decoder reads.
  if (h->flags & SHINFO_SIZES64) {
    int64_t* sizes[] = {&h->maxMem, &h->maxSwap, &h->maxTmp};
    for (int64_t* s : sizes) {
      uint64_t u = static_cast<uint64_t>(*s);
      if (!xdr_ulonglong(xdrs, &u)) return false;
      if (dec) *s = static_cast<int64_t>(u);
    }
  }
  return true;
}

// AllocHosts makes the zeroed block of n records with their arrays and
// initialised trees, or null (also for a block out of proportion to the
// rest of the message).
shortHInfo* AllocHosts(XDR* xdrs, int n, int nIndex, int nRes) {
  // With 40 resources and 11 load indices each bitmap gets 1 + 0 + 2 = 3 words. The result is
  // stored as bitMapWords, the limit for an incoming nRInt.
  const size_t words = static_cast<size_t>(nRes / 32) + static_cast<size_t>(nIndex / 32) + 2;
  size_t per = 0;
  size_t total = 0;
  // per adds up one host's share: record, tree head, windows text, two bitmaps and the thresholds.
  // An overflow in any step gives null instead of a block that is too small, and words must fit
  // the int field bitMapWords.
  if (!ovx::MulAdd(words, 2 * sizeof(int), sizeof(shortHInfo) + sizeof(xtree_t) + QR_WINDOW_LEN, &per) ||
      !ovx::MulAdd(static_cast<size_t>(nIndex), sizeof(float), per, &per) ||
      !ovx::MulAdd(static_cast<size_t>(n), per, 0, &total) || words > INT_MAX) {
    return nullptr;
  }
  // The bitmaps are sized by the tables, not by the hosts' own words, so a
  // long resource table would make a short message claim a huge block:
  // what the block may hold beyond 1 MiB is tied to what the message holds.
  if (total > kBlockFree && !ovx::XdrHasRoom(xdrs, (total - kBlockFree) / kBlockPerByte)) return nullptr;
  auto* hosts = static_cast<shortHInfo*>(ovx::Calloc(1, total));
  if (hosts == nullptr) return nullptr;
  // Records, trees, thresholds, bitmaps, windows: alignment falls from large to small.
  auto* trees = reinterpret_cast<xtree_t*>(hosts + n);
  auto* floats = reinterpret_cast<float*>(trees + n);
  auto* ints = reinterpret_cast<int*>(floats + static_cast<size_t>(n) * static_cast<size_t>(nIndex));
  auto* chars = reinterpret_cast<char*>(ints + static_cast<size_t>(n) * words * 2);
  for (int i = 0; i < n; ++i) {
    shortHInfo& h = hosts[i];
    h.top = &trees[i];
    // Done for every record before any is decoded, so a decode that fails halfway can still
    // finalise all the trees.
    xtree_init(h.top);
    h.busyThreshold = floats + static_cast<size_t>(i) * static_cast<size_t>(nIndex);
    h.resBitMaps = ints + static_cast<size_t>(i) * words * 2;
    h.DResBitMaps = h.resBitMaps + words;
    h.bitMapWords = static_cast<int>(words);
    h.windows = chars + static_cast<size_t>(i) * QR_WINDOW_LEN;
  }
  return hosts;
}

// Frees the strings before the array that points to them, then resets the fields, so a second call
// finds nothing to free.
void ReleaseDecision(decisionReq* req) {
  if (req->preferredHosts != nullptr) {
    for (int i = 0; i < req->numPrefs; ++i) std::free(req->preferredHosts[i]);
    std::free(req->preferredHosts);
  }
  req->preferredHosts = nullptr;
  req->numPrefs = 0;
  std::free(req->resReq);
  req->resReq = nullptr;
}

}  // namespace

namespace ovx {

// Carries a 64-bit field as one XDR int. A value outside the int range is sent as 0 rather than
// cut to its low bits; a decoded value is sign-extended.
bool Word32(XDR* xdrs, int64_t* v) {
  int w = *v >= INT_MIN && *v <= INT_MAX ? static_cast<int>(*v) : 0;
  if (!xdr_int(xdrs, &w)) return false;
  if (xdrs->x_op == XDR_DECODE) *v = w;
  return true;
}

bool Words(XDR* xdrs, int* words, int n) {
  if (n > 0 && words == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    if (!xdr_int(xdrs, &words[i])) return false;
  }
  return true;
}

// Moves the string with this id out of the side table into *s, freeing what *s held. Without a
// match *s keeps the string sent inline. Should several entries match, the last one stays. The set
// is released in either case.
void TakeLongString(id_VarStringSet* set, int id, char** s) {
  for (int i = 0; i < set->setC && i < VARSTRING_SET_MAX; ++i) {
    id_VarString& e = set->idVarStringV[i];
    if (e.id == id && e.varString != nullptr) {
      std::free(*s);
      *s = e.varString;
      // Ownership has passed to *s, so the entry must not keep the pointer when the set is freed
      // below.
      e.varString = nullptr;
    }
  }
  freeId_VarStringSet(set);
}

}  // namespace ovx

bool_t xdr_shortQrInfo(XDR* xdrs, shortQrInfo* info, QRTHeader* hdr) {
  if (xdrs == nullptr || info == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // resName is the start of the block, so this comparison tells decoded tables from ones the
    // caller built, which are left alone.
    if (tablesBlock != nullptr && static_cast<void*>(info->resName) == tablesBlock) {
      ReleaseTables();
      ClearTables(info);
    }
    return TRUE;
  }
  if (xdrs->x_op == XDR_ENCODE) {
    if (info->nRes < 0 || info->nTypes < 0 || info->nTypes > QR_MAX_TYPES || info->nModels < 0 ||
        info->nModels > QR_MAX_MODELS || (info->nModels > 0 && info->cpuFactors == nullptr)) {
      return FALSE;
    }
    if (!xdr_int(xdrs, &info->nRes) || !xdr_int(xdrs, &info->nTypes) || !xdr_int(xdrs, &info->nModels) ||
        !Names(xdrs, info->resName, info->nRes) || !Names(xdrs, info->hostTypes, info->nTypes) ||
        !Names(xdrs, info->hostModels, info->nModels)) {
      return FALSE;
    }
    for (int i = 0; i < info->nModels; ++i) {
      if (!xdr_float(xdrs, &info->cpuFactors[i])) return FALSE;
    }
    return TRUE;
  }
  // Read into locals, so counts that fail the checks below leave both info and the kept block
  // untouched.
  int nRes = 0, nTypes = 0, nModels = 0;
  if (!xdr_int(xdrs, &nRes) || !xdr_int(xdrs, &nTypes) || !xdr_int(xdrs, &nModels)) return FALSE;
  if (nRes < 0 || nTypes < 0 || nTypes > QR_MAX_TYPES || nModels < 0 || nModels > QR_MAX_MODELS) return FALSE;
  // Every name takes a word at least, every factor one.
  const uint64_t names = static_cast<uint64_t>(nRes) + static_cast<uint64_t>(nTypes) + static_cast<uint64_t>(nModels);
  // Ten resources, two types and three models need at least 4 * (15 + 3) = 72 unread bytes.
  if (!ovx::XdrHasRoom(xdrs, 4 * (names + static_cast<uint64_t>(nModels)))) return FALSE;
  ReleaseTables();
  ClearTables(info);
  size_t bytes = 0;
  if (!ovx::MulAdd(names, sizeof(char*) + kNameSlot, sizeof(float) * static_cast<size_t>(nModels), &bytes)) {
    return FALSE;
  }
  tablesBlock = ovx::Calloc(1, bytes);
  if (tablesBlock == nullptr) return FALSE;
  auto** ptrs = static_cast<char**>(tablesBlock);
  // The block holds the pointers, then the factors, then the name slots, in falling order of
  // alignment, so no padding is needed between them.
  auto* factors = reinterpret_cast<float*>(ptrs + names);
  auto* slots = reinterpret_cast<char*>(factors + nModels);
  for (uint64_t i = 0; i < names; ++i) ptrs[i] = slots + i * kNameSlot;
  info->nRes = nRes;
  info->resName = ptrs;
  info->nTypes = nTypes;
  // The three tables share one pointer array. With 10 resources and 2 types, type names start at
  // entry 10 and model names at entry 12.
  info->hostTypes = ptrs + nRes;
  info->nModels = nModels;
  info->hostModels = ptrs + nRes + nTypes;
  info->cpuFactors = factors;
  bool ok = Names(xdrs, info->resName, nRes) && Names(xdrs, info->hostTypes, nTypes) &&
            Names(xdrs, info->hostModels, nModels);
  for (int i = 0; ok && i < nModels; ++i) ok = xdr_float(xdrs, &factors[i]);
  if (!ok) {
    ReleaseTables();
    ClearTables(info);
    return FALSE;
  }
  return TRUE;
}

bool_t xdr_shortHInfo(XDR* xdrs, shortHInfo* h, QRTHeader* hdr, int* nIndex) {
  return HostRecord(xdrs, h, hdr, nIndex, false);
}

bool_t xdr_shortHInfoEx(XDR* xdrs, shortHInfo* h, QRTHeader* hdr, int* nIndex) {
  return HostRecord(xdrs, h, hdr, nIndex, true);
}

// Finalises the trees only; the records and the tree heads remain the caller's to free.
void freeEachHostTop(int nHosts, shortHInfo* hostMatrix) {
  if (hostMatrix == nullptr) return;
  for (int i = 0; i < nHosts; ++i) {
    if (hostMatrix[i].top != nullptr) xtree_fini(hostMatrix[i].top);
  }
}

bool_t xdr_hostInfoReply(XDR* xdrs, hostInfoReply* reply, QRTHeader* hdr) {
  if (xdrs == nullptr || reply == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    // Only the block kept from the last decode is freed. A hostMatrix the caller built stays
    // untouched, trees included.
    if (hostBlock != nullptr && reply->hostMatrix == hostBlock) {
      ReleaseHosts();
      reply->hostMatrix = nullptr;
      reply->nHost = 0;
    }
    if (reply->shortQrInfo != nullptr) xdr_shortQrInfo(xdrs, reply->shortQrInfo, hdr);
    return TRUE;
  }
  const bool enc = xdrs->x_op == XDR_ENCODE;
  if (reply->shortQrInfo == nullptr) return FALSE;
  if (enc && (reply->nHost < 0 || reply->nIndex < 0 || (reply->nHost > 0 && reply->hostMatrix == nullptr))) {
    return FALSE;
  }
  int nHost = reply->nHost, nIndex = reply->nIndex;
  if (!xdr_int(xdrs, &nHost) || !xdr_int(xdrs, &nIndex)) return FALSE;
  if (!enc && (nHost < 0 || nIndex < 0)) return FALSE;
  // Has to precede the host allocation, because the decoded nRes sets the size of each host's
  // bitmaps.
  if (!xdr_shortQrInfo(xdrs, reply->shortQrInfo, hdr)) return FALSE;
  if (!enc) {
    uint64_t need = 0;
    // 100 hosts with 11 load indices need at least 100 * (44 + 44) = 8800 unread bytes.
    if (__builtin_mul_overflow(static_cast<uint64_t>(nHost), kHostMinBytes + 4 * static_cast<uint64_t>(nIndex), &need) ||
        !ovx::XdrHasRoom(xdrs, need)) {
      return FALSE;
    }
    ReleaseHosts();
    reply->hostMatrix = nullptr;
    reply->nHost = 0;
    reply->nIndex = nIndex;
    if (nHost > 0) {
      hostBlock = AllocHosts(xdrs, nHost, nIndex, reply->shortQrInfo->nRes);
      if (hostBlock == nullptr) return FALSE;
      // Set only once the block exists, so ReleaseHosts never walks records that were not
      // allocated.
      hostBlockCount = nHost;
    }
    reply->hostMatrix = hostBlock;
    reply->nHost = nHost;
  }
  bool ok = true;
  for (int i = 0; ok && i < nHost; ++i) {
    ok = xdr_arrayElement(xdrs, &reply->hostMatrix[i], hdr, ovx::RecordArgProc<shortHInfo, int, HostEx>,
                          &reply->nIndex) != 0;
  }
  // Trailers form a second run after the last record rather than following each host, so the two
  // loops cannot be merged.
  for (int i = 0; ok && i < nHost; ++i) ok = Trailer(xdrs, &reply->hostMatrix[i], hdr);
  if (!ok && !enc) {
    ReleaseHosts();
    reply->hostMatrix = nullptr;
    reply->nHost = 0;
  }
  return ok ? TRUE : FALSE;
}

bool_t xdr_decisionReq(XDR* xdrs, decisionReq* req, QRTHeader* hdr) {
  if (xdrs == nullptr || req == nullptr || hdr == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) {
    ReleaseDecision(req);
    return TRUE;
  }
  const bool enc = xdrs->x_op == XDR_ENCODE;
  if (enc && (req->numPrefs < 0 || (req->numPrefs > 0 && req->preferredHosts == nullptr))) return FALSE;
  // Goes through a local enum_t, so a decoded value is range-checked before it is stored in
  // ofWhat.
  enum_t of = enc ? static_cast<enum_t>(req->ofWhat) : OF_ANY;
  if (!xdr_enum(xdrs, &of)) return FALSE;
  // Hosts are chosen from any, the listed ones or a type: another value
  // asks for nothing this side knows.
  if (!enc && (of < OF_ANY || of > OF_TYPE)) return FALSE;
  if (!xdr_int(xdrs, &req->options) || !FixedField(xdrs, req->hostType, sizeof req->hostType) ||
      !xdr_int(xdrs, &req->numHosts)) {
    return FALSE;
  }
  if (!enc) req->ofWhat = static_cast<ofWhat_t>(of);
  id_VarStringSet set;
  std::memset(&set, 0, sizeof set);
  if (enc) {
    // A null requirement is sent as an empty string, so a decoder cannot tell the two apart.
    char empty[] = "";
    bool ok = xdr_longer_stringNew(xdrs, req->resReq != nullptr ? req->resReq : empty, &set, VARSTRING_ID_STRINGLEN3,
                                   QR_WINDOW_LEN) &&
              xdr_int(xdrs, &req->numPrefs) && xdr_array_string(xdrs, req->preferredHosts, QR_HOSTNAME_LEN, req->numPrefs);
    if (ok && PeerHas(hdr, 34) && !xdr_id_VarStringSet(xdrs, &set)) {
      qr_syslog(LOG_ERR, "xdr_decisionReq:version=%d", hdr->version);
      ok = false;
    }
    freeId_VarStringSet(&set);
    return ok ? TRUE : FALSE;
  }
  // Earlier pointers are overwritten, not freed, so a record that already owns strings goes
  // through free mode before it is decoded into again.
  req->resReq = nullptr;
  req->preferredHosts = nullptr;
  req->numPrefs = 0;
  int n = 0;
  // Each preferred host takes at least its 4-byte length word, which bounds the count before the
  // pointer array is allocated.
  bool ok = ovx::XdrHeapString(xdrs, &req->resReq, QR_WINDOW_LEN) && ovx::XdrReadCount(xdrs, &n, 4);
  if (ok && n > 0) {
    req->preferredHosts = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n), sizeof(char*)));
    ok = req->preferredHosts != nullptr && xdr_array_string(xdrs, req->preferredHosts, QR_HOSTNAME_LEN, n);
    if (ok) req->numPrefs = n;
  }
  if (ok && PeerHas(hdr, 34)) {
    if (xdr_id_VarStringSet(xdrs, &set)) {
      // A long requirement was sent inline as empty text; this swaps in the full string from the
      // side table.
      ovx::TakeLongString(&set, VARSTRING_ID_STRINGLEN3, &req->resReq);
    } else {
      qr_syslog(LOG_ERR, "xdr_decisionReq:version=%d", hdr->version);
      ok = false;
    }
  }
  if (!ok) ReleaseDecision(req);
  return ok ? TRUE : FALSE;
}

int xdrsize_decisionReq(decisionReq* req) {
  if (req == nullptr) return 0;
  // Summed in 64 bits and capped at INT_MAX on return, so a long host list cannot wrap to a
  // negative size.
  int64_t n = 56 + getXdrStrlen(req->resReq);
  if (req->preferredHosts != nullptr) {
    for (int i = 0; i < req->numPrefs; ++i) n += getXdrStrlen(req->preferredHosts[i]);
  }
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
