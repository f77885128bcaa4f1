// lib.vaqplace.cpp: the placement queries, the daemon's check of a resource
// requirement, and the container-image query with its records' release and
// the process-wide image settings.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.conn.h"
#include "lib.err.h"
#include "lib.hostcache.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.syslog.h"
#include "lib.vaqhost.h"
#include "lib.vaqquery.h"
#include "nscache.h"
#include "xdr/internal.h"

namespace {

placeReply kept;        // the last reply; the codec keeps its array
char **placed;          // one pointer per task into kept's entries
// Holds 0 or 1, because qr_setDockerImgXDRFlag keeps just the lowest bit.
int reportDockerImg;
int dockerImgUpdInterval;

// FreePrefs releases the first |n| preferred hosts and the array.
void FreePrefs(decisionReq *req, int n) {
  // A count may cover slots never filled: they are null from calloc, and free ignores null. The
  // test matters when the array itself is missing while the count is not zero.
  if (req->preferredHosts != nullptr)
    for (int i = 0; i < n; ++i) std::free(req->preferredHosts[i]);
  std::free(req->preferredHosts);
  req->preferredHosts = nullptr;
}

// StartPrefs makes room for |n| preferred hosts after slot 0, which
// placement_ fills with the requesting host: false with qrerrno 23.
bool StartPrefs(decisionReq *req, int n) {
  // Zeroed memory lets FreePrefs release a partly filled array using the full count.
  req->preferredHosts = static_cast<char **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
  if (req->preferredHosts == nullptr) {
    qrerrno = QRE_NO_MEM;
    return false;
  }
  // Slot 0 is counted already although it stays null until placement_ fills it: 3 names give
  // numPrefs 4.
  req->numPrefs = n + 1;
  return true;
}

// SetPref copies |name| into preferred slot |i| + 1; a failed copy releases
// every slot and gives qrerrno 23.
bool SetPref(decisionReq *req, int i, const char *name) {
  if ((req->preferredHosts[i + 1] = strdup(name)) != nullptr) return true;
  FreePrefs(req, req->numPrefs);
  qrerrno = QRE_NO_MEM;
  return false;
}

// Zeroing first leaves resReq and preferredHosts null, so a release before they are set frees
// nothing.
void ClearRequest(decisionReq *req, ofWhat_t what, int options, int wanted) {
  std::memset(req, 0, sizeof *req);
  req->ofWhat = what;
  req->options = options;
  std::strcpy(req->hostType, " ");
  req->numHosts = wanted;
}

// Adapts the sizing function to the void pointer that callVaqVarXdrSize_ passes.
int SizeDecision(void *req) { return xdrsize_decisionReq(static_cast<decisionReq *>(req)); }

QRTHeader FreeHeader() {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = QRT_XDR_VERSION;
  return h;
}

// Releases what the record owns but not the record, which may be an element of a versions array.
// Nulling the fields makes a repeated call harmless.
void FreeVerFields(DockerImgVer *v) {
  std::free(v->version);
  std::free(v->hostBitMap);
  v->version = nullptr;
  v->hostBitMap = nullptr;
  v->bitMapLen = 0;
}

// The versions form one block of records, so each element's fields go first and the block is freed
// once.
void FreeInfoFields(DockerImgInfo *info) {
  std::free(info->imageName);
  info->imageName = nullptr;
  if (info->versions != nullptr)
    for (int i = 0; i < info->versionNum; ++i) FreeVerFields(&info->versions[i]);
  std::free(info->versions);
  info->versions = nullptr;
  info->versionNum = 0;
}

void FreeInfoVoid(void *p) { FreeInfoFields(static_cast<DockerImgInfo *>(p)); }

void FreeImages(int num, DockerImgInfo **images) {
  freeObjectArray(num, reinterpret_cast<void **>(images), sizeof(DockerImgInfo), FreeInfoVoid);
}

}  // namespace

namespace {

// Place sends the filled request; a null count means one task.
char **Place(char *resreq, decisionReq *req, char *fromhost, int *numhosts) {
  // placement_ writes the task count through its pointer without a null test, so a caller that
  // passed null gets this local instead and the count is dropped.
  int one = 1;
  return placement_(resreq, req, fromhost, numhosts != nullptr ? numhosts : &one);
}

}  // namespace

extern "C" {

// Takes over req's preferredHosts and resReq and releases them on every path; req itself stays the
// caller's. Slot 0 must be empty and numHosts set on entry, and numhosts must not be null. On
// failure *numhosts is not written.
char **placement_(char *resReq, decisionReq *req, char *fromhost, int *numhosts) {
  auto release = [req] {
    FreePrefs(req, req->numPrefs);
    std::free(req->resReq);
    req->resReq = nullptr;
  };
  // The count is tested again inside so that a bad count gives QRE_BAD_ARGS, while a failed
  // initenv_ alone keeps the qrerrno it left.
  if (initenv_(nullptr, nullptr) < 0 || req->numHosts <= 0) {
    if (req->numHosts <= 0) qrerrno = QRE_BAD_ARGS;
    release();
    return nullptr;
  }
  const char *from = fromhost != nullptr ? fromhost : qr_getmyhostname();
  if (from == nullptr) {
    release();
    return nullptr;
  }
  req->preferredHosts[0] = strdup(from);
  req->resReq = strdup(resReq != nullptr ? resReq : " ");
  // Both copies are checked together; release copes with either being null.
  if (req->preferredHosts[0] == nullptr || req->resReq == nullptr) {
    qrerrno = QRE_NO_MEM;
    release();
    return nullptr;
  }
  const int asked = req->numHosts;
  const int rc = callVaqVarXdrSize_(VAQ_PLACEMENT, req, ovx::RecordProc<decisionReq, xdr_decisionReq>,
                                    SizeDecision, &kept,
                                    ovx::RecordProc<placeReply, xdr_placeReply>, nullptr, VAQ_OPT_TCP, nullptr);
  release();
  // The last result pointed into the reply this call replaced.
  std::free(placed);
  // Cleared before the early returns below, so that a failure leaves no dangling pointer for the
  // next call or cleanupPlacement to free again. A failed call therefore also ends the previous
  // result.
  placed = nullptr;
  if (rc < 0) return nullptr;
  // The daemon's counts size the array: a negative one, a sum past the int
  // range or more tasks than were asked for is a bad reply, refused before
  // anything is allocated from it.
  int total = 0;
  // With 4 tasks asked for, entries of 3 and 2 tasks bring total to 5 and the reply is refused; 3
  // and 1 pass. The overflow test comes before the comparison, so a wrapped sum is never compared.
  for (int i = 0; i < kept.numHosts; ++i) {
    const int t = kept.placeInfo[i].numtask;
    if (t < 0 || __builtin_add_overflow(total, t, &total) || total > asked) {
      qrerrno = QRE_XDR;
      return nullptr;
    }
  }
  // At least one slot is allocated, since malloc(0) may return null and would look like lack of
  // memory. A reply without tasks thus gives a non-null array and a count of 0.
  placed = static_cast<char **>(std::malloc(static_cast<size_t>(total > 0 ? total : 1) * sizeof(char *)));
  if (placed == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  int k = 0;
  // A host is repeated once per task: entries with 2 and 1 tasks give first, first, second. The
  // names are shared with kept, not copied, so the result lasts until the next placement or
  // cleanupPlacement.
  for (int i = 0; i < kept.numHosts; ++i)
    for (int j = 0; j < kept.placeInfo[i].numtask; ++j) placed[k++] = kept.placeInfo[i].hostName;
  *numhosts = total;
  return placed;
}

char **qr_placereq(char *resreq, int *numhosts, int options, char *fromhost) {
  decisionReq req;
  int wanted = numhosts != nullptr ? *numhosts : 1;
  // A count of 0 asks for as many tasks as can be had, up to 99999, and drops option bit 0x1.
  if (wanted == 0) {
    wanted = 99999;
    options &= ~0x1;
  }
  ClearRequest(&req, OF_ANY, options, wanted);
  char **conns = qr_findmyconnections();
  int n = 0;
  while (conns != nullptr && conns[n] != nullptr) ++n;
  // Without connections n is 0 and the requesting host is the sole preference.
  if (!StartPrefs(&req, n)) return nullptr;
  for (int i = 0; i < n; ++i)
    if (!SetPref(&req, i, conns[i])) return nullptr;
  return Place(resreq, &req, fromhost, numhosts);
}

char **qr_placeofhosts(char *resreq, int *numhosts, int options, char *fromhost, char **hostlist, int listsize) {
  if (listsize <= 0 || hostlist == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  decisionReq req;
  int wanted = numhosts != nullptr ? *numhosts : 1;
  // Here 0 means one task per listed name, again without option bit 0x1.
  if (wanted == 0) {
    wanted = listsize;
    options &= ~0x1;
  }
  ClearRequest(&req, OF_HOSTS, options, wanted);
  if (!StartPrefs(&req, listsize)) return nullptr;
  for (int i = 0; i < listsize; ++i) {
    // A cluster name goes as it is, a host as its official name.
    char official[1025];
    const char *name = hostlist[i];
    // The null test must come first. A result of -1 from qr_isclustername, when the cluster list
    // cannot be fetched, counts as no cluster, so the name is still tried as a host.
    if (name == nullptr ||
        (qr_isclustername(hostlist[i]) != 1 &&
         (name = ns_getHostNameByName_(hostlist[i], official, sizeof official)) == nullptr)) {
      FreePrefs(&req, req.numPrefs);
      qrerrno = QRE_BAD_ARGS;
      return nullptr;
    }
    // The copy is needed because official is overwritten for the next name. SetPref has already
    // released the slots when it fails.
    if (!SetPref(&req, i, name)) return nullptr;
  }
  return Place(resreq, &req, fromhost, numhosts);
}

// Frees the pointer array and the reply it points into, so names from an earlier placement become
// invalid. Zeroing kept lets a later placement decode into an empty record.
int cleanupPlacement(void) {
  std::free(placed);
  placed = nullptr;
  QRTHeader h = FreeHeader();
  xdr_qrtfree(ovx::RecordProc<placeReply, xdr_placeReply>, &kept, &h);
  std::memset(&kept, 0, sizeof kept);
  return 0;
}

// Returns 0 when the daemon accepts the requirement and -1 otherwise; null is sent as an empty
// string.
int expSyntax_(char *resReq) {
  if (initenv_(nullptr, nullptr) < 0) return -1;
  char empty[] = "";
  char *text = resReq != nullptr ? resReq : empty;
  stringLen sl = {text, static_cast<int>(std::strlen(text))};
  return callVaq_(VAQ_CHK_RESREQ, &sl, ovx::RecordProc<stringLen, xdr_stringLen3>, nullptr, nullptr, nullptr, 0,
                  nullptr) < 0
             ? -1
             : 0;
}

// The caller owns the returned record and releases it with freeClsDockerImgs.
clsDockerImgs *qr_getDockerImgs(char *master) {
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG3, "%s: Entering this routine...", "qr_getDockerImgs");
  clsDockerImgs *img = static_cast<clsDockerImgs *>(std::calloc(1, sizeof(clsDockerImgs)));
  if (img == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  if (callVaqVarXdrSize_(VAQ_IMAGE_REQ, nullptr, nullptr, nullptr, img,
                         ovx::RecordProc<clsDockerImgs, xdr_clsDockerImgs>, master, VAQ_OPT_TCP, nullptr) < 0) {
    // The record started zeroed, so whatever a failed decode left in it can be released the usual
    // way.
    freeClsDockerImgs(&img);
    return nullptr;
  }
  return img;
}

void freeDockerImgVer(DockerImgVer **v) {
  if (v == nullptr || *v == nullptr) return;
  FreeVerFields(*v);
  std::free(*v);
  *v = nullptr;
}

void freeDockerImgInfo(DockerImgInfo **info) {
  if (info == nullptr || *info == nullptr) return;
  FreeInfoFields(*info);
  std::free(*info);
  *info = nullptr;
}

void freeClsDockerImgs(clsDockerImgs **img) {
  if (img == nullptr || *img == nullptr) return;
  clsDockerImgs *c = *img;
  if (c->hosts != nullptr)
    for (int i = 0; i < c->hostNum; ++i) std::free(c->hosts[i]);
  std::free(c->hosts);
  FreeImages(c->imageNum, &c->images);
  std::free(c);
  *img = nullptr;
}

void freeHostDockerImgs(hostDockerImgs **img) {
  if (img == nullptr || *img == nullptr) return;
  FreeImages((*img)->imageNum, &(*img)->images);
  (*img)->imageNum = 0;
  std::free(*img);
  *img = nullptr;
}

// Even values switch the flag off: 2 stores 0, 3 stores 1.
void qr_setDockerImgXDRFlag(int val) { reportDockerImg = val & 0x1; }
int qr_vaqReportDockerImg(void) { return reportDockerImg; }
void qr_setDockerImgUpdInterval(int val) { dockerImgUpdInterval = val; }
int qr_getDockerImgUpdInterval(void) { return dockerImgUpdInterval; }

int isDockerEnv(hTab *resTbl) { return resTbl != nullptr && h_getEnt_(resTbl, "docker") != nullptr ? 1 : 0; }

}  // extern "C"
