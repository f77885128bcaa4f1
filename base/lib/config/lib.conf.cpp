// lib.conf.cpp: the public records of clusters, hosts and resources (their
// pinned layout and the record functions of the cluster-file reader), and the
// reader of the shared definition file with its resource table.
#include "lib.conf.h"

#include <fcntl.h>
#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.params.h"
#include "lib.readers.h"
#include "lib.sections.h"
#include "lib.words.h"
#include "internal.h"
#include "lib.topology.h"
#include "ovx_alloc.h"
#include "ovx_ascii.h"
#include "ovx_fd.h"

// Programs compiled against the header and the library must agree on every
// byte (64-bit data model: long, time_t and pointers are 8 bytes).
static_assert(sizeof(long) == 8 && sizeof(time_t) == 8 && sizeof(void *) == 8);
static_assert(sizeof(valueType) == 4 && sizeof(orderType) == 4);
static_assert(QR_BOOLEAN == 0 && QR_NUMERIC == 1 && QR_STRING == 2 && QR_DYNAMIC == 3 && QR_EXTERNAL == 4);
static_assert(INCR == 0 && DECR == 1 && NA == 2);

static_assert(offsetof(resItem, name) == 0);
static_assert(offsetof(resItem, des) == 40);
static_assert(offsetof(resItem, valueType) == 296);
static_assert(offsetof(resItem, orderType) == 300);
static_assert(offsetof(resItem, flags) == 304);
static_assert(offsetof(resItem, interval) == 308);
static_assert(sizeof(resItem) == 312);

static_assert(offsetof(qrInfo, nRes) == 0);
static_assert(offsetof(qrInfo, resTable) == 8);
static_assert(offsetof(qrInfo, nTypes) == 16);
static_assert(offsetof(qrInfo, hostTypes) == 20);
static_assert(offsetof(qrInfo, nModels) == 20 + 128 * 40);
static_assert(offsetof(qrInfo, hostModels) == 5144);
static_assert(offsetof(qrInfo, hostArchs) == 5144 + 1026 * 40);
static_assert(offsetof(qrInfo, modelRefs) == 46184 + 1026 * 128);
static_assert(offsetof(qrInfo, cpuFactor) == 177512 + 1026 * 4);
static_assert(offsetof(qrInfo, numIndx) == 181616 + 1026 * 4);
static_assert(offsetof(qrInfo, numUsrIndx) == 185724);
static_assert(sizeof(qrInfo) == 185728);

static_assert(offsetof(hostInfo, hostName) == 0);
static_assert(offsetof(hostInfo, hostType) == 256);
static_assert(offsetof(hostInfo, hostModel) == 264);
static_assert(offsetof(hostInfo, cpuFactor) == 272);
static_assert(offsetof(hostInfo, maxCpus) == 276);
static_assert(offsetof(hostInfo, maxMem) == 280);
static_assert(offsetof(hostInfo, maxSwap) == 288);
static_assert(offsetof(hostInfo, maxTmp) == 296);
static_assert(offsetof(hostInfo, nDisks) == 304);
static_assert(offsetof(hostInfo, nRes) == 308);
static_assert(offsetof(hostInfo, resources) == 312);
static_assert(offsetof(hostInfo, nDRes) == 320);
static_assert(offsetof(hostInfo, DResources) == 328);
static_assert(offsetof(hostInfo, windows) == 336);
static_assert(offsetof(hostInfo, numIndx) == 344);
static_assert(offsetof(hostInfo, busyThreshold) == 352);
static_assert(offsetof(hostInfo, isServer) == 360 && sizeof(hostInfo::isServer) == 1);
static_assert(offsetof(hostInfo, reserved0) == 361 && sizeof(hostInfo::reserved0) == 1);
static_assert(offsetof(hostInfo, rexPriority) == 364);
static_assert(offsetof(hostInfo, reserved1) == 368);
static_assert(offsetof(hostInfo, reserved2) == 372);
static_assert(offsetof(hostInfo, cores) == 376);
static_assert(offsetof(hostInfo, hostAddr) == 380 && sizeof(hostInfo::hostAddr) == 46);
static_assert(offsetof(hostInfo, pprocs) == 428);
static_assert(offsetof(hostInfo, cores_per_proc) == 432);
static_assert(offsetof(hostInfo, threads_per_core) == 436);
static_assert(offsetof(hostInfo, top) == 440);
static_assert(offsetof(hostInfo, jointime) == 448);
static_assert(offsetof(hostInfo, isVNode) == 456);
static_assert(sizeof(hostInfo) == 464);

static_assert(offsetof(clusterInfo, clusterName) == 0);
static_assert(offsetof(clusterInfo, status) == 40);
static_assert(offsetof(clusterInfo, masterName) == 44);
static_assert(offsetof(clusterInfo, managerName) == 300);
static_assert(offsetof(clusterInfo, managerId) == 340);
static_assert(offsetof(clusterInfo, numServers) == 344);
static_assert(offsetof(clusterInfo, numClients) == 348);
static_assert(offsetof(clusterInfo, nRes) == 352);
static_assert(offsetof(clusterInfo, resources) == 360);
static_assert(offsetof(clusterInfo, nTypes) == 368);
static_assert(offsetof(clusterInfo, hostTypes) == 376);
static_assert(offsetof(clusterInfo, nModels) == 384);
static_assert(offsetof(clusterInfo, hostModels) == 392);
static_assert(offsetof(clusterInfo, nAdmins) == 400);
static_assert(offsetof(clusterInfo, adminIds) == 408);
static_assert(offsetof(clusterInfo, admins) == 416);
static_assert(offsetof(clusterInfo, reserved0) == 424);
static_assert(offsetof(clusterInfo, reserved1) == 428);
static_assert(offsetof(clusterInfo, afterHoursWindow) == 432);
static_assert(offsetof(clusterInfo, preferAuthName) == 944);
static_assert(offsetof(clusterInfo, inUseAuthName) == 984);
static_assert(sizeof(clusterInfo) == 1024);

static_assert(offsetof(sharedConf, qrinfo) == 0);
static_assert(offsetof(sharedConf, numCls) == 8);
static_assert(offsetof(sharedConf, clusterNames) == 16);
static_assert(offsetof(sharedConf, servers) == 24);
static_assert(sizeof(sharedConf) == 32);

static_assert(offsetof(clusterConf, clinfo) == 0);
static_assert(offsetof(clusterConf, numHosts) == 8);
static_assert(offsetof(clusterConf, hosts) == 16);
static_assert(offsetof(clusterConf, reserved0) == 24);
static_assert(offsetof(clusterConf, numShareRes) == 28);
static_assert(offsetof(clusterConf, shareRes) == 32);
static_assert(sizeof(clusterConf) == 40);

static_assert(offsetof(qrSharedResourceInstance, value) == 0);
static_assert(offsetof(qrSharedResourceInstance, nHosts) == 8);
static_assert(offsetof(qrSharedResourceInstance, hostList) == 16);
static_assert(sizeof(qrSharedResourceInstance) == 24);

static_assert(offsetof(qrSharedResourceInfo, resourceName) == 0);
static_assert(offsetof(qrSharedResourceInfo, nInstances) == 8);
static_assert(offsetof(qrSharedResourceInfo, instances) == 16);
static_assert(sizeof(qrSharedResourceInfo) == 24);

namespace {

// FreeNames releases the first n names of a list (the list stays).
void FreeNames(char **names, int n) {
  for (int i = 0; names != nullptr && i < n; ++i) {
    std::free(names[i]);
    names[i] = nullptr;
  }
}

template <class T>
void Release(T *&p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

namespace ovx {

bool CopyRecordName(char *field, size_t size, const char *name, const char *what, const char *func,
                    const char *file, int line) {
  if (field == nullptr || name == nullptr || size == 0) return false;
  const size_t n = strnlen(name, size);
  if (n >= size) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5412, "%s: %s(%d): %s <%s> is longer than %d characters; ignored",
            func != nullptr ? func : "", file != nullptr ? file : "", line, what != nullptr ? what : "name",
            name, static_cast<int>(size - 1));
    return false;
  }
  std::memcpy(field, name, n + 1);
  return true;
}

}  // namespace ovx

extern "C" {

void initHostInfo(hostInfo *host) {
  if (host != nullptr) std::memset(host, 0, sizeof *host);
}

void freeHostInfo(hostInfo *host) {
  if (host == nullptr) return;
  Release(host->hostType);
  Release(host->hostModel);
  FreeNames(host->resources, host->nRes);
  Release(host->resources);
  Release(host->windows);
  Release(host->busyThreshold);
  if (host->top != nullptr) {
    xtree_destroy(host->top);
    host->top = nullptr;
  }
}

void initClusterInfo(clusterInfo *cls) {
  if (cls == nullptr) return;
  cls->clusterName[0] = '\0';
  cls->masterName[0] = '\0';
  cls->managerName[0] = '\0';
  cls->afterHoursWindow[0] = '\0';
  cls->status = cls->managerId = cls->numServers = cls->numClients = 0;
  cls->nRes = cls->nTypes = cls->nModels = cls->nAdmins = 0;
  cls->resources = cls->hostTypes = cls->hostModels = cls->admins = nullptr;
  cls->adminIds = nullptr;
}

void freeClusterInfo(clusterInfo *cls) {
  if (cls == nullptr) return;
  FreeNames(cls->resources, cls->nRes);
  FreeNames(cls->hostTypes, cls->nTypes);
  FreeNames(cls->hostModels, cls->nModels);
  FreeNames(cls->admins, cls->nAdmins);
  // The name lists go with their names: a list the reader filled is its own.
  Release(cls->resources);
  Release(cls->hostTypes);
  Release(cls->hostModels);
  Release(cls->admins);
  Release(cls->adminIds);
}

}  // extern "C"

// The shared definition file.

namespace {

using ovx::DefsLog;
using ovx::DefsLogText;
using ovx::PrematureEof;

// Characters that no type, model, resource or index name may hold.
constexpr char kIllegal[] = ",.!-=+*/[]@:&|{}'`\"";

constexpr int kResStart = 1000;  // first capacity of the resource table
constexpr size_t kDesLen = QR_DESCRIPTION_LEN;

// The records qr_readshared returns, and what it keeps beside them.
qrInfo g_info;
sharedConf *g_shared = nullptr;
char g_includePath[4096];  // the file being included

// The resource table's room.
int g_capacity = 0;

// NameIndex finds a resource's position by its name: a site may define
// thousands of resources, each checked against all before it.
struct ResourceNames {
  static size_t Hash(const char *s) { return Hash(std::string_view(s)); }
  // Eight bytes at a time: a byte-wise hash costs a multiply per byte.
  static size_t Hash(std::string_view s) {
    uint64_t h = 14695981039346656037ull ^ s.size();
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0x9e3779b97f4a7c15ull;
      h ^= h >> 32;
    }
    // The last bytes, low byte first, read in fixed-size loads (a copy of a
    // variable length is a call): the varying end of a name must reach the
    // low bits, which pick the slot.
    const size_t rest = s.size() - i;
    const char *end = s.data() + s.size();
    uint64_t tail = 0;
    if (rest != 0 && s.size() >= 8) {
      std::memcpy(&tail, end - 8, 8);
      tail >>= 64 - 8 * rest;
    } else if (rest >= 4) {
      uint32_t first, last;
      std::memcpy(&first, s.data(), 4);
      std::memcpy(&last, end - 4, 4);
      tail = first | (static_cast<uint64_t>(last) >> (32 - 8 * (rest - 4))) << 32;
    } else {
      for (size_t k = 0; k < rest; ++k) tail |= static_cast<uint64_t>(static_cast<unsigned char>(s[k])) << (8 * k);
    }
    h = (h ^ tail) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  static const char *Name(int pos) { return g_info.resTable[pos].name; }
  static bool Equal(const char *stored, const char *name) { return std::strcmp(stored, name) == 0; }
};
using NameIndex = ovx::PositionIndex<ResourceNames>;

NameIndex g_names;

using ovx::NoMemory;
using ovx::Or;
using ovx::Stream;

// The entries of the last read, which sizes the next read's index.
size_t g_lastRes = 0;

void ReleaseResTable() {
  if (g_info.nRes > 0) g_lastRes = static_cast<size_t>(g_info.nRes);
  std::free(g_info.resTable);
  g_info.resTable = nullptr;
  g_info.nRes = 0;
  g_capacity = 0;
  g_names.Release();
}

// CopyCut copies |src| into the |size|-byte |dst|, cut to fit.
void CopyCut(char *dst, size_t size, const char *src) {
  const size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The bytes of kIllegal, looked up one byte of a name at a time.
constexpr std::array<bool, 256> kIllegalByte = [] {
  std::array<bool, 256> t{};
  for (const char *c = kIllegal; *c != '\0'; ++c) t[static_cast<unsigned char>(*c)] = true;
  return t;
}();

// Written: |v| holds |word| byte for byte, and so is that word without
// regard to case too (a case table keeps distinct letters distinct).
template <size_t N>
bool Written(const char *v, const char (&word)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (v[i] != word[i]) return false;
  }
  return true;
}

// SameWord: strcasecmp(v, word) == 0 for a |word| of ASCII letters, decided
// without the call while |v| holds ASCII letters that every locale folds
// alike (all but i and I).
template <size_t N>
bool SameWord(const char *v, const char (&word)[N]) {
  for (size_t i = 0;; ++i) {
    const char c = v[i];
    if (c == word[i]) {
      if (c == '\0') return true;
      continue;
    }
    const char lower = static_cast<char>(c | 0x20);
    if (lower < 'a' || lower > 'z' || lower == 'i') return strcasecmp(v, word) == 0;
    if (lower != static_cast<char>(word[i] | 0x20)) return false;
  }
}

// Zero clears |n| bytes through the C library: for a record of a few
// hundred bytes the compiler's inline string instruction is slower. The
// empty asm hides the size from the optimiser, so the call stays a call
// in every build (clang knows no noipa).
[[gnu::noinline]] void Zero(void *p, size_t n) {
  asm("" : "+r"(n));
  std::memset(p, 0, n);
}

bool HasIllegal(const char *name) {
  for (; *name != '\0'; ++name) {
    if (kIllegalByte[static_cast<unsigned char>(*name)]) return true;
  }
  return false;
}

// Given: a column with a value; "-" (stored as "") counts as none.
bool Given(const char *v) { return v != nullptr && v[0] != '\0'; }

// IntValue: leading blanks, an optional sign, then the leading digits; 0
// without digits, the int range at most.
int IntValue(const char *s) {
  while (ovx::IsCSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  for (; ovx::IsDigit(*s); ++s) {
    if (v <= INT_MAX) v = v * 10 + (*s - '0');
  }
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(negative ? -v : v);
}

// Room makes room for one more resource, doubling the table when it is full.
bool Room(const char *func) {
  if (g_info.nRes < g_capacity) return true;
  void *p = g_capacity > 0 && g_capacity <= INT_MAX / 2
                ? ovx::Realloc(g_info.resTable, static_cast<size_t>(g_capacity) * 2 * sizeof(resItem))
                : nullptr;
  if (p == nullptr) {
    NoMemory(func, "realloc");
    return false;
  }
  g_info.resTable = static_cast<resItem *>(p);
  g_capacity *= 2;
  return true;
}

// Commit makes the entry after the last part of the table; |hash|, when
// known, is its name's.
bool Commit(const char *func, size_t hash) {
  if (!g_names.Add(g_info.nRes, hash)) {
    NoMemory(func, "malloc");
    return false;
  }
  ++g_info.nRes;
  return true;
}
bool Commit(const char *func) { return Commit(func, ResourceNames::Hash(g_info.resTable[g_info.nRes].name)); }

// The columns of the Resource and NewIndex key lists, in list order.
enum { kResName, kResType, kResInterval, kResIncreasing, kResRelease, kResConsumable, kResDescription };
enum { kIdxInterval, kIdxIncreasing, kIdxDescription, kIdxName };

void FreeValues(keymap *keys) {
  for (keymap *k = keys; k->key != nullptr; ++k) {
    std::free(k->val);
    k->val = nullptr;
  }
}

// builtIn: one row of a built-in resource table.
struct builtIn {
  const char *name;
  const char *des;  // the default description
  enum valueType valueType;
  enum orderType orderType;
  int flags;
  int interval;  // seconds
};

// The built-in resources; a row's position is its place in the table, and
// its description is message 1300 plus the position.
constexpr builtIn builtInRes[] = {
    {"r15s", "15-second CPU run queue length", QR_NUMERIC, INCR, 0x47, 15},
    {"r1m", "1-minute CPU run queue length (alias: cpu)", QR_NUMERIC, INCR, 0x47, 15},
    {"r15m", "15-minute CPU run queue length", QR_NUMERIC, INCR, 0x47, 15},
    {"ut", "1-minute CPU utilization (0.0 to 1.0)", QR_NUMERIC, INCR, 0x7, 15},
    {"pg", "Paging rate (pages/second)", QR_NUMERIC, INCR, 0x7, 15},
    {"io", "Disk IO rate (Kbytes/second)", QR_NUMERIC, INCR, 0x7, 15},
    {"ls", "Number of login sessions (alias: login)", QR_NUMERIC, INCR, 0x7, 30},
    {"it", "Idle time (minutes) (alias: idle)", QR_NUMERIC, DECR, 0x7, 30},
    {"tmp", "Disk space in /tmp (Mbytes)", QR_NUMERIC, DECR, 0x7, 120},
    {"swp", "Available swap space (Mbytes) (alias: swap)", QR_NUMERIC, DECR, 0x7, 15},
    {"mem", "Available memory (Mbytes)", QR_NUMERIC, DECR, 0x7, 15},
    {"ncpus", "Number of CPUs", QR_NUMERIC, DECR, 0x105, 0},
    {"ndisks", "Number of local disks", QR_NUMERIC, DECR, 0x105, 0},
    {"maxmem", "Maximum memory (Mbytes)", QR_NUMERIC, DECR, 0x105, 0},
    {"maxswp", "Maximum swap space (Mbytes)", QR_NUMERIC, DECR, 0x105, 0},
    {"maxtmp", "Maximum /tmp space (Mbytes)", QR_NUMERIC, DECR, 0x105, 0},
    {"cpuf", "CPU factor", QR_NUMERIC, DECR, 0x105, 0},
    {"type", "Host type", QR_STRING, NA, 0x105, 0},
    {"model", "Host model", QR_STRING, NA, 0x105, 0},
    {"status", "Host status", QR_STRING, NA, 0x105, 0},
    {"rexpri", "Remote execution priority", QR_NUMERIC, NA, 0x105, 0},
    {"server", "QRT server host", QR_BOOLEAN, NA, 0x105, 0},
    {"hname", "Host name", QR_STRING, NA, 0x105, 0},
};

// The predefined external resources, in the order of builtInMap. Their flags
// are not copied (qr_addBuiltInExtRes gives its own).
constexpr builtIn builtInExtRes[] = {
    {"tlu", "Time span since last update (Seconds)", QR_NUMERIC, INCR, 0x106, 15},
    {"llu", "Last date and time of VAQ update (Seconds)", QR_NUMERIC, INCR, 0x106, 15},
    {"nprocs", "Number of physical processors", QR_NUMERIC, DECR, 0x105, 0},
    {"ncores", "Number of cores per physical processor", QR_NUMERIC, DECR, 0x105, 0},
    {"nthreads", "Number of threads per processor core", QR_NUMERIC, DECR, 0x105, 0},
};
constexpr int kExtRes = sizeof builtInExtRes / sizeof builtInExtRes[0];

bool g_predefinedRead = false;  // OVX_PREDEFINED_RESOURCES has been read

void ReadPredefinedOnce() {
  if (g_predefinedRead) return;
  g_predefinedRead = true;
  qr_initPredefinedExtRes();
}

// Stored: what became of a row.
enum class Stored { kYes, kRefused, kNoMemory };

}  // namespace

builtInResMap builtInMap[] = {
    {"tlu", "[default]", 0}, {"llu", "[default]", 0}, {"nprocs", nullptr, 1},
    {"ncores", nullptr, 1},  {"nthreads", nullptr, 1}, {nullptr, nullptr, 0},
};
static_assert(sizeof builtInMap / sizeof builtInMap[0] == kExtRes + 1);

namespace ovx {

FILE *OpenDefinitionFile(const char *path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  OpenPolicy policy;
  policy.flags = O_RDONLY;
  policy.follow_links = true;
  OpenResult opened = OpenChecked(path, policy);
  const int error = opened.error;
  FILE *f = StreamOf(std::move(opened.fd), "r");
  if (f == nullptr && error != 0) errno = error;
  return f;
}

qrInfo &SharedQrInfo() { return g_info; }

int ResTableCapacity() { return g_capacity; }

}  // namespace ovx

namespace {

// Body reads the lines of one section body.
struct Body {
  Body(FILE *f, int *counter, const char *name, int included)
      : fp(f), lineNum(counter != nullptr ? counter : &local), file(Or(name)), include(included) {}
  Body(const Body &) = delete;
  Body &operator=(const Body &) = delete;

  char *Next() { return getNextLineFilterInclude(fp, lineNum, 0, file, &include, &error); }
  int Line() const { return *lineNum; }

  FILE *fp;
  int local = 0;  // the counter when the caller keeps none
  int *lineNum;
  const char *file;
  int include;
  int error = 0;
};

// OpenVertical reads the first body line of a section that has only the
// vertical form and returns it as the header, or null when the section ends
// there: the end of the file (logged), an End line (an empty section), or a
// line with '=' (refused and skipped; |shown| names the section then).
char *OpenVertical(Body &b, const char *func, const char *section, const char *shown) {
  char *l = b.Next();
  if (l == nullptr) {
    PrematureEof(func, b.file, b.Line(), section);
    return nullptr;
  }
  if (isSectionEnd(l, b.file, b.lineNum, section)) return nullptr;
  if (std::strchr(l, '=') != nullptr) {
    DefsLog(LOG_ERR, QR_NL_FAILN, 40,
            "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical format; section ignored",
            func, b.file, b.Line(), shown);
    doSkipSection(b.fp, b.lineNum, b.file, section);
    return nullptr;
  }
  return l;
}

// OpenColumns reads the header of a section that has only the vertical form
// and places |keys| by it (exact: every key a required column); false when
// the section ends there or the header does not match (logged with
// |badHeader|, a format taking the function, file and line, then with the
// header itself when |showHeader| says so, and skipped).
bool OpenColumns(Body &b, keymap *keys, int exact, const char *func, const char *section, const char *shown,
                 int badHeader, const char *badHeaderFormat, bool showHeader = false) {
  const char *header = OpenVertical(b, func, section, shown);
  if (header == nullptr) return false;
  if (keyMatch(keys, header, exact)) return true;
  DefsLog(LOG_ERR, QR_NL_SETN, badHeader, badHeaderFormat, func, b.file, b.Line());
  if (showHeader) DefsLogText(LOG_ERR, QR_NL_SETN, 0, "%s: %s", func, header);
  doSkipSection(b.fp, b.lineNum, b.file, section);
  return false;
}

enum class RowsEnd { kEnd, kEof, kStop };

// Rows spreads each row of a vertical section over |keys| and hands it to
// |row|, up to the End line; a row that does not fit the header is logged
// with |badRow| (a format taking the function, file and line) and passed
// over. |row| returns false to stop at once. The values point into the
// row's line and are dropped after each row; |heap| gives heap copies
// instead, freed after each row, for a |row| that frees them itself.
template <class Row>
RowsEnd Rows(Body &b, keymap *keys, const char *func, const char *section, const char *eofName, int badRow,
             const char *badRowFormat, Row row, bool heap = false) {
  static std::string spare;
  ovx::Columns columns;
  ovx::PlaceColumns(keys, columns);
  // Values in the line are dropped by the next row's split, and at the end.
  auto finish = [&](RowsEnd end) {
    if (!heap) ovx::ClearValues(keys);
    return end;
  };
  for (;;) {
    char *l = b.Next();
    if (l == nullptr) {
      PrematureEof(func, b.file, b.Line(), eofName);
      return finish(RowsEnd::kEof);
    }
    if (isSectionEnd(l, b.file, b.lineNum, section)) return finish(RowsEnd::kEnd);
    if ((heap ? mapValues(keys, l) : ovx::MapValuesInPlace(keys, l, spare, &columns)) != 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, badRow, badRowFormat, func, b.file, b.Line());
      continue;
    }
    const bool go = row();
    if (heap) FreeValues(keys);
    if (!go) return finish(RowsEnd::kStop);
  }
}

// AddCluster appends one cluster; false when memory runs out (the lists
// then are as they were).
bool AddCluster(const char *name, const char *servers, const char *file, int line) {
  static constexpr char kFunc[] = "do_Clusters";
  for (int i = 0; i < g_shared->numCls; ++i) {
    if (std::strcmp(g_shared->clusterNames[i], name) == 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5174, "%s: %s around line %d: Ignoring duplicate cluster %s", kFunc, file, line,
              name);
      return true;
    }
  }
  char *nameCopy = putstr_(name), *serversCopy = putstr_(servers);
  if (nameCopy == nullptr || serversCopy == nullptr) {
    std::free(nameCopy);
    std::free(serversCopy);
    NoMemory(kFunc, "malloc");
    return false;
  }
  const size_t n = static_cast<size_t>(g_shared->numCls) + 1;
  void *names = myrealloc(g_shared->clusterNames, n * sizeof(char *));
  if (names != nullptr) g_shared->clusterNames = static_cast<char **>(names);
  void *list = names != nullptr ? myrealloc(g_shared->servers, n * sizeof(char *)) : nullptr;
  if (list == nullptr) {
    std::free(nameCopy);
    std::free(serversCopy);
    NoMemory(kFunc, "myrealloc");
    return false;
  }
  g_shared->servers = static_cast<char **>(list);
  g_shared->clusterNames[n - 1] = nameCopy;
  g_shared->servers[n - 1] = serversCopy;
  ++g_shared->numCls;
  return true;
}

void ReleaseClusters() {
  for (int i = 0; i < g_shared->numCls; ++i) {
    std::free(g_shared->clusterNames[i]);
    std::free(g_shared->servers[i]);
  }
  std::free(g_shared->clusterNames);
  std::free(g_shared->servers);
  g_shared->clusterNames = g_shared->servers = nullptr;
  g_shared->numCls = 0;
}

// EnsureShared makes the sharedConf record on first use.
bool EnsureShared(const char *func) {
  if (g_shared != nullptr) return true;
  g_shared = static_cast<sharedConf *>(ovx::Malloc(sizeof(sharedConf)));
  if (g_shared == nullptr) {
    NoMemory(func, "malloc");
    return false;
  }
  g_shared->numCls = 0;
  g_shared->clusterNames = g_shared->servers = nullptr;
  g_shared->qrinfo = &g_info;
  return true;
}

// Flags: the caller's record of the kinds of section read.
struct Flags {
  char *model, *res, *cls, *type;
};

// ReadSections dispatches every section of one file; |func| names the
// reader in messages. Sections of an included file report to the flags of
// the file that includes it.
void ReadSections(FILE *fp, const char *file, const char *func, int included, const Flags &ok) {
  int line = 0, begun = 0, include = included, error = 0;
  while (char *rest = getBeginLineFilterInclude(fp, &line, &begun, file, &include, &error)) {
    char name[ovx::kWordSize], *after;
    if (!ovx::FirstWord(rest, name, &after)) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5057, "%s: %s(%d): Section name expected after Begin; ignoring section", func,
              file, line);
      doSkipSection(fp, &line, file, "unknown");
      continue;
    }
    // An #include line comes back whole, and only before the first
    // section: once one has begun, "#include" can only be a section's name.
    if (begun == 0 && strcasecmp(name, "#include") == 0) {
      qr_doinclude(fp, &line, file, after, ok.model, ok.res, ok.cls, ok.type);
    } else if (strcasecmp(name, "host") == 0) {
      DefsLog(LOG_INFO, QR_NL_SETN, 5103, "%s: %s(%d): section %s no longer needed in this version, ignored", func,
              file, line, name);
    } else if (strcasecmp(name, "hosttype") == 0) {
      if (do_HostTypes(fp, &line, file, include) == 1) *ok.type = 1;
    } else if (strcasecmp(name, "hostmodel") == 0) {
      if (do_HostModels(fp, &line, file, include) == 1) *ok.model = 1;
    } else if (strcasecmp(name, "resource") == 0) {
      if (do_Resources(fp, &line, file, include) == 1) *ok.res = 1;
    } else if (strcasecmp(name, "cluster") == 0) {
      if (do_Clusters(fp, &line, file, include) == 1) *ok.cls = 1;
    } else if (strcasecmp(name, "newindex") == 0) {
      do_Index(fp, &line, file, include);
    } else {
      DefsLog(LOG_ERR, QR_NL_SETN, 5058, "%s: %s(%d): Invalid section name %s; ignoring section", func, file, line,
              name);
      doSkipSection(fp, &line, file, name);
    }
  }
}

// ValueType is validType for the row checks, inlined there (an exported
// function may be interposed, so calls to it are not).
inline int ValueType(const char *type) {
  if (type == nullptr) return -1;
  if (Written(type, "Boolean")) return QR_BOOLEAN;
  if (Written(type, "String")) return QR_STRING;
  if (Written(type, "Numeric")) return QR_NUMERIC;
  if (strcasecmp(type, "Boolean") == 0) return QR_BOOLEAN;
  if (strcasecmp(type, "String") == 0) return QR_STRING;
  if (strcasecmp(type, "Numeric") == 0) return QR_NUMERIC;
  if (std::strcmp(type, "!") == 0) return QR_EXTERNAL;
  return -1;
}

// AddResource checks and stores one row of a Resource section.
Stored AddResource(keymap *keys, const char *file, int line) {
  static constexpr char kFunc[] = "do_Resources";
  const char *name = keys[kResName].val, *type = keys[kResType].val, *interval = keys[kResInterval].val,
             *increasing = keys[kResIncreasing].val, *release = keys[kResRelease].val,
             *consumable = keys[kResConsumable].val, *description = keys[kResDescription].val;
  if (!Given(name)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5098, "%s: %s(%d): No resource name in section resource, ignoring line", kFunc,
            file, line);
    return Stored::kRefused;
  }
  const std::string_view named(name);
  // The name is hashed once, for the look-up and for filing the entry; its
  // slot is on its way while the other checks run.
  const size_t hash = ResourceNames::Hash(named);
  g_names.Prefetch(hash);
  if (named.size() >= 39) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5088,
            "%s: %s(%d): Resource name %s too long in section resource. Should be less than %d characters,  "
            "ignoring line",
            kFunc, file, line, name, 39);
    return Stored::kRefused;
  }
  if (qr_isBuiltInExtRes(name)) {
    DefsLogText(LOG_WARNING, QR_NL_SETN, 0,
                "%s: %s(%d): Predefined external resource <%s> cannot be overridden. Ignoring line", "do_Resource",
                file, line, name);
    return Stored::kRefused;
  }
  if (named == "slots" || named == "maxslots") {
    DefsLogText(LOG_WARNING, QR_NL_SETN, 0, "%s: %s(%d): Batch built-in resource <%s> cannot be defined. Ignoring line",
                "do_Resource", file, line, name);
    return Stored::kRefused;
  }
  static constexpr std::string_view kAliases[] = {"login", "swap", "idle", "cpu"};
  for (const std::string_view alias : kAliases) {
    if (named != alias) continue;
    DefsLog(LOG_ERR, QR_NL_SETN, 5254, "%s: %s(%d): Resource name %s reserved or previously defined. Ignoring line",
            kFunc, file, line, name);
    return Stored::kRefused;
  }
  // The entry after the last is filled in place (a refused row leaves nRes
  // alone, and the next row overwrites it), here already when the table has
  // room: the copies go on while the name's slot is still on its way.
  resItem *entry = nullptr;
  auto fill = [&] {
    entry = &g_info.resTable[g_info.nRes];
    Zero(entry, sizeof *entry);
    std::memcpy(entry->name, name, named.size() + 1);
    if (description != nullptr) CopyCut(entry->des, kDesLen, description);
  };
  if (g_info.nRes < g_capacity) fill();
  if (g_names.Find(name, hash) >= 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5089, "%s: %s(%d): Resource name %s reserved or previously defined. Ignoring line",
            kFunc, file, line, name);
    return Stored::kRefused;
  }
  if (HasIllegal(name)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5090,
            "%s: %s(%d): illegal character (one of %s): in resource name:%s, section resource, ignoring line", kFunc,
            file, line, kIllegal, name);
    return Stored::kRefused;
  }
  if (ovx::IsDigit(name[0])) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5091, "%s: %s(%d): Resource name <%s> begun with a digit is illegal; ignored",
            kFunc, file, line, name);
    return Stored::kRefused;
  }
  if (entry == nullptr) {
    if (!Room(kFunc)) return Stored::kNoMemory;
    fill();
  }
  resItem &r = *entry;
  r.valueType = QR_BOOLEAN;
  r.orderType = NA;
  r.flags = RESF_NO_INSTANCES;
  if (Given(type)) {
    const int kind = ValueType(type);
    if (kind < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5092,
              "%s: %s(%d): resource type <%s> for resource <%s> is not valid; ignoring resource <%s> in section "
              "resource",
              kFunc, file, line, type, name, name);
      return Stored::kRefused;
    }
    r.valueType = static_cast<valueType>(kind);
  }
  if (Given(interval)) {
    const int seconds = IntValue(interval);
    if (seconds < 1) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5093,
              "%s: %s(%d): INTERVAL <%s> for resource <%s> should be a integer greater than 0; ignoring resource "
              "<%s> in section resource",
              kFunc, file, line, interval, name, name);
      return Stored::kRefused;
    }
    r.interval = seconds;
    r.flags |= RESF_DYNAMIC;
  }
  const bool numeric = r.valueType == QR_NUMERIC;
  if (numeric) {
    if (!Given(increasing)) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5096,
              "%s: %s(%d): No INCREASING specified for a numeric resource <%s>; ignoring resource <%s> in section "
              "resource",
              kFunc, file, line, name, name);
      return Stored::kRefused;
    }
    if (SameWord(increasing, "Y")) {
      r.orderType = INCR;
    } else if (SameWord(increasing, "N")) {
      r.orderType = DECR;
    } else {
      DefsLog(LOG_ERR, QR_NL_SETN, 5094,
              "%s: %s(%d): INCREASING <%s> for resource <%s> is not valid; ignoring resource <%s> in section "
              "resource",
              kFunc, file, line, increasing, name, name);
      return Stored::kRefused;
    }
  } else if (Given(increasing)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5095,
            "%s: %s(%d): INCREASING <%s> is not used by the resource <%s> with type <%s>; ignoring INCREASING", kFunc,
            file, line, increasing, name, r.valueType == QR_BOOLEAN ? "BOOLEAN" : "STRING");
  }
  if (Given(release)) {
    if (!numeric) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5213,
              "doresources:%s(%d): RELEASE cannot be defined for resource <%s> which isn't a numeric resource; "
              "ignoring resource <%s> in section resource",
              file, line, name, name);
      return Stored::kRefused;
    }
    if (SameWord(release, "Y")) {
      r.flags |= RESF_RELEASE;
    } else if (!SameWord(release, "N")) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5212,
              "doresources:%s(%d): RELEASE defined for resource <%s> should be 'Y', 'y', 'N' or 'n' not <%s>; "
              "ignoring resource <%s> in section resource",
              file, line, name, release, name);
      return Stored::kRefused;
    }
  } else if (numeric) {
    r.flags |= RESF_RELEASE;
  }
  if (Given(consumable)) {
    if (!numeric) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5215,
              "%s: %s(%d): CONSUMABLE cannot be defined for resource <%s>. CONSUMABLE must be a numeric resource; "
              "ignoring resource <%s> in section Resource",
              "doresources", file, line, name, name);
      return Stored::kRefused;
    }
    if (SameWord(consumable, "N")) {
      r.flags |= RESF_NOT_CONSUMABLE;
    } else if (!SameWord(consumable, "Y")) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5214,
              "%s: %s(%d): CONSUMABLE defined for resource <%s> should be 'Y', 'y', 'N' or 'n' not <%s>; ignoring "
              "resource <%s> in section Resource",
              "doresources", file, line, name, consumable, name);
      return Stored::kRefused;
    }
  } else if (!numeric) {
    r.flags |= RESF_NOT_CONSUMABLE;
  }
  const bool loadIndex = r.interval > 0 && numeric;
  if (!Commit(kFunc, hash)) return Stored::kNoMemory;
  if (loadIndex) {
    ++g_info.numIndx;
    ++g_info.numUsrIndx;
  }
  return Stored::kYes;
}

// SetIndex stores one NewIndex key list and frees its values.
Stored SetIndex(keymap *keys, const char *fname, int linenum) {
  static constexpr char kFunc[] = "setIndex";
  struct Release {
    keymap *k;
    ~Release() { FreeValues(k); }
  } release{keys};
  const char *file = Or(fname);
  const char *name = keys[kIdxName].val, *interval = keys[kIdxInterval].val,
             *increasing = keys[kIdxIncreasing].val, *description = keys[kIdxDescription].val;
  if (!Given(name)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5098, "%s: %s(%d): No resource name in section resource, ignoring line", kFunc,
            file, linenum);
    return Stored::kRefused;
  }
  if (std::strlen(name) >= QR_NAME_LEN) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5065, "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring index", kFunc,
            file, linenum, name, QR_NAME_LEN - 1);
    return Stored::kRefused;
  }
  if (HasIllegal(name)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5066, "%s: %s(%d): illegal character (one of %s), ignoring index %s", kFunc, file,
            linenum, kIllegal, name);
    return Stored::kRefused;
  }
  int pos = resNameDefined(name);
  const bool fresh = pos < 0;
  if (!fresh) {
    if ((g_info.resTable[pos].flags & RESF_DYNAMIC) == 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5067, "%s: %s(%d): Name %s is not a dynamic resource; ignored", kFunc, file,
              linenum, name);
      return Stored::kRefused;
    }
    DefsLog(LOG_ERR, QR_NL_SETN, 5068,
            "%s: %s(%d): Name %s reserved or previously defined; overriding previous index definition", kFunc, file,
            linenum, name);
  } else {
    if (!Room(kFunc)) return Stored::kNoMemory;
    pos = g_info.nRes;
  }
  resItem &r = g_info.resTable[pos];
  r.interval = interval != nullptr ? IntValue(interval) : 0;
  r.orderType = increasing != nullptr && strcasecmp(increasing, "y") == 0 ? INCR : DECR;
  CopyCut(r.des, kDesLen, Or(description));
  std::memcpy(r.name, name, std::strlen(name) + 1);
  r.valueType = QR_NUMERIC;
  // Exactly these bits: a rewritten built-in index is no longer built in.
  r.flags = RESF_DYNAMIC | RESF_NO_INSTANCES;
  if (fresh) {
    if (!Commit(kFunc)) return Stored::kNoMemory;
    ++g_info.numUsrIndx;
    ++g_info.numIndx;
  }
  return Stored::kYes;
}

}  // namespace

extern "C" {

int initResTable(void) {
  static constexpr char kFunc[] = "initResTable";
  ReleaseResTable();
  g_info.numIndx = g_info.numUsrIndx = 0;
  // The index comes first and is sized for a read like the last one, so
  // that nothing is allocated behind the table while it grows: a block
  // there stops it growing in place and turns a doubling into a copy of the
  // whole table. Reset(n) leaves room for 2n entries (the index is at most
  // half full and starts at four slots an entry): half the last count is
  // room for as many entries as the last read filed.
  const size_t room = std::max<size_t>(kResStart, g_lastRes / 2 + 1);
  auto *table = g_names.Reset(room) ? static_cast<resItem *>(ovx::Malloc(kResStart * sizeof(resItem))) : nullptr;
  if (table == nullptr) {
    g_names.Release();
    NoMemory(kFunc, "malloc");
    return -1;
  }
  g_info.resTable = table;
  g_capacity = kResStart;
  int pos = 0;
  for (const builtIn &b : builtInRes) {
    resItem &r = table[pos];
    std::memset(&r, 0, sizeof r);
    CopyCut(r.name, sizeof r.name, b.name);
    CopyCut(r.des, sizeof r.des, _i18n_msg_get(nullptr, QR_NL_SETN, 1300 + pos, b.des));
    r.valueType = b.valueType;
    r.orderType = b.orderType;
    r.flags = b.flags;
    r.interval = b.interval;
    if (!Commit(kFunc)) {
      ReleaseResTable();
      return -1;
    }
    if (b.flags & RESF_DYNAMIC) ++g_info.numIndx;
    ++pos;
  }
  return 0;
}

int resNameDefined(const char *name) { return name != nullptr ? g_names.Find(name) : -1; }

int validType(const char *type) { return ValueType(type); }

int _split(char *str, int *argc, char **argv, int max) {
  int n = 0;
  char *p = str != nullptr ? str : const_cast<char *>("");
  while (n < max) {
    while (ovx::IsCSpace(*p)) ++p;
    if (*p == '\0') break;
    argv[n++] = p;
    while (*p != '\0' && !ovx::IsCSpace(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
  }
  if (n == 0 && max > 0) argv[n++] = p;
  if (argc != nullptr) *argc = n;
  return n;
}

void qr_initPredefinedExtRes(void) {
  const char *setting = genParams_[GP_OVX_PREDEFINED_RESOURCES].paramValue;
  if (setting == nullptr) return;
  char work[1024];
  CopyCut(work, sizeof work, setting);
  char *words[256];
  int n = 0;
  _split(work, &n, words, 256);
  bool matched = false;
  for (int i = 0; i < n; ++i) {
    for (builtInResMap *m = builtInMap; m->resName != nullptr; ++m) {
      if (strcasecmp(words[i], m->resName) != 0) continue;
      m->isConfigured = 1;
      matched = true;
    }
  }
  if (!matched && (logclass & LC_EXEC)) {
    DefsLogText(LOG_DEBUG, QR_NL_SETN, 0, "There is no valid predefined resource in OVX_PREDEFINED_RESOURCES");
  }
}

int qr_isBuiltInExtRes(const char *resName) {
  ReadPredefinedOnce();
  if (resName == nullptr) return 0;
  for (const builtInResMap *m = builtInMap; m->resName != nullptr; ++m) {
    if (m->isConfigured && m->resName[0] == resName[0] && std::strcmp(m->resName, resName) == 0) return 1;
  }
  return 0;
}

int qr_addBuiltInExtRes(void) {
  static constexpr char kFunc[] = "qr_addBuiltInExtRes";
  ReadPredefinedOnce();
  for (int i = 0; i < kExtRes; ++i) {
    if (!builtInMap[i].isConfigured) continue;
    const builtIn &b = builtInExtRes[i];
    if (resNameDefined(b.name) >= 0) {
      DefsLogText(LOG_WARNING, QR_NL_SETN, 0,
                  "%s: resource %s has defined in external resource, evaq will override predefined external "
                  "resource",
                  kFunc, b.name);
      continue;
    }
    if (!Room(kFunc)) break;
    resItem &r = g_info.resTable[g_info.nRes];
    std::memset(&r, 0, sizeof r);
    CopyCut(r.name, sizeof r.name, b.name);
    CopyCut(r.des, sizeof r.des, b.des);
    r.valueType = b.valueType;
    r.orderType = b.orderType;
    r.interval = b.interval;
    r.flags = RESF_NO_INSTANCES;
    const bool loadIndex = b.interval > 0 && b.valueType == QR_NUMERIC;
    if (loadIndex) r.flags |= RESF_DYNAMIC;
    if (!Commit(kFunc)) break;
    if (loadIndex) {
      ++g_info.numIndx;
      ++g_info.numUsrIndx;
    }
  }
  return 1;
}

int setIndex(keymap *keyList, const char *fname, int linenum) {
  return keyList != nullptr && SetIndex(keyList, fname, linenum) == Stored::kYes ? 1 : 0;
}

int addHostType(const char *type, const char *file, int line) {
  static constexpr char kFunc[] = "addHostType";
  if (type == nullptr) return 0;
  const char *f = Or(file);
  if (g_info.nTypes >= QR_MAX_TYPES) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5075,
            "%s: %s around line %d: Too many host types defined in section HostType. You can only define up to %d "
            "host types; host type %s ignored",
            kFunc, f, line, QR_MAX_TYPES, type);
    return 0;
  }
  for (int i = 0; i < g_info.nTypes; ++i) {
    if (std::strcmp(g_info.hostTypes[i], type) != 0) continue;
    DefsLog(LOG_ERR, QR_NL_SETN, 5076, "%s: %s around line %d: host type %s multiply defined", kFunc, f, line, type);
    return 0;
  }
  if (!ovx::CopyRecordName(g_info.hostTypes[g_info.nTypes], QR_NAME_LEN, type, "host type", kFunc, f, line)) return 0;
  ++g_info.nTypes;
  return 1;
}

int addHostModel(const char *model, const char *arch, float factor, const char *file, int line) {
  static constexpr char kFunc[] = "addHostModel";
  if (model == nullptr) return 0;
  const char *f = Or(file);
  if (g_info.nModels >= QR_MAX_MODELS) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5084,
            "%s: %s around line %d: Too many host models defined in section HostModel. You can only define up to "
            "%d host models; host model %s ignored",
            kFunc, f, line, QR_MAX_MODELS, model);
    return 0;
  }
  if (arch != nullptr) {
    for (int i = 0; i < g_info.nModels; ++i) {
      if (std::strcmp(g_info.hostArchs[i], arch) != 0) continue;
      DefsLog(LOG_ERR, QR_NL_SETN, 5085,
              "%s: %s around line %d: Duplicate host architecture type found in section HostModel. Architecture "
              "type must be unique; host model %s ignored",
              kFunc, f, line, model);
      return 0;
    }
  }
  // The slot after the last is only counted once both names fit.
  const int i = g_info.nModels;
  if (!ovx::CopyRecordName(g_info.hostModels[i], QR_NAME_LEN, model, "host model", kFunc, f, line) ||
      !ovx::CopyRecordName(g_info.hostArchs[i], QR_ARCH_LEN, arch != nullptr ? arch : "", "architecture", kFunc, f,
                           line)) {
    return 0;
  }
  g_info.cpuFactor[i] = factor;
  ++g_info.nModels;
  return 1;
}

int do_HostTypes(FILE *fp, int *lineNum, const char *fname, int includeFlag) {
  static constexpr char kFunc[] = "do_HostTypes", kSect[] = "HostType";
  Body b(fp, lineNum, fname, includeFlag);
  keymap keys[] = {{"TYPENAME", nullptr, -1}, {nullptr, nullptr, -1}};
  if (!OpenColumns(b, keys, 1, kFunc, kSect, kSect, 5070,
                   "%s: %s(%d): keyword line format error for section HostType, ignoring section")) {
    return 0;
  }
  Rows(b, keys, kFunc, kSect, kSect, 5071, "%s: %s(%d): values do not match keys for section HostType, ignoring line",
       [&] {
         const char *type = keys[0].val;
         if (type != nullptr && HasIllegal(type)) {
           DefsLog(LOG_ERR, QR_NL_SETN, 5072, "%s: %s(%d): illegal character (one of %s), ignoring type %s", kFunc,
                   b.file, b.Line(), kIllegal, type);
         } else {
           addHostType(type, b.file, b.Line());
         }
         return true;
       });
  return 1;
}

int do_HostModels(FILE *fp, int *lineNum, const char *fname, int includeFlag) {
  static constexpr char kFunc[] = "do_HostModels", kSect[] = "hostmodel";
  Body b(fp, lineNum, fname, includeFlag);
  keymap keys[] = {{"MODELNAME", nullptr, -1}, {"CPUFACTOR", nullptr, -1}, {"ARCHITECTURE", nullptr, -1},
                   {nullptr, nullptr, -1}};
  if (!OpenColumns(b, keys, 0, kFunc, kSect, "HostModel", 5078,
                   "%s: %s(%d): keyword line format error for section hostmodel, ignoring section")) {
    return 0;
  }
  Rows(b, keys, kFunc, kSect, kSect, 5079, "%s: %s(%d): values do not match keys for section hostmodel, ignoring line",
       [&] {
         const char *model = keys[0].val, *factor = keys[1].val, *arch = keys[2].val;
         const float value = factor != nullptr && isanumber_(factor) ? std::strtof(factor, nullptr) : 0.0f;
         if (!(value > 0.0f)) {
           DefsLog(LOG_ERR, QR_NL_SETN, 5080, "%s: %s(%d): Bad cpuFactor for host model %s, ignoring line", kFunc,
                   b.file, b.Line(), Or(model));
           return true;
         }
         if (model != nullptr && HasIllegal(model)) {
           DefsLog(LOG_ERR, QR_NL_SETN, 5081, "%s: %s(%d): illegal character (one of %s), ignoring model %s", kFunc,
                   b.file, b.Line(), kIllegal, model);
           return true;
         }
         if (!Given(arch)) {
           addHostModel(model, nullptr, value, b.file, b.Line());
           return true;
         }
         char *cursor = const_cast<char *>(arch);
         while (char *word = getNextWord_(&cursor)) addHostModel(model, word, value, b.file, b.Line());
         return true;
       });
  return 1;
}

int do_Clusters(FILE *fp, int *lineNum, const char *fname, int includeFlag) {
  static constexpr char kFunc[] = "do_Clusters", kSect[] = "cluster";
  Body b(fp, lineNum, fname, includeFlag);
  keymap keys[] = {{"CLUSTERNAME", nullptr, -1}, {"SERVERS", nullptr, -1}, {nullptr, nullptr, -1}};
  if (!OpenColumns(b, keys, 0, kFunc, kSect, kSect, 5171,
                   "%s: %s(%d): keyword line format error for section cluster; ignoring section")) {
    return 0;
  }
  if (keys[0].position < 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5172,
            "%s: %s(%d): keyword line: key %s is missing in section cluster; ignoring section", kFunc, b.file,
            b.Line(), "CLUSTERNAME");
    doSkipSection(fp, b.lineNum, b.file, kSect);
    return 0;
  }
  if (!EnsureShared(kFunc)) return 0;
  const RowsEnd end =
      Rows(b, keys, kFunc, kSect, kSect, 5173, "%s: %s(%d): values do not match keys for section cluster, ignoring line",
           [&] { return AddCluster(keys[0].val, Or(keys[1].val), b.file, b.Line()); });
  return end == RowsEnd::kEnd ? 1 : 0;
}

int do_Resources(FILE *fp, int *lineNum, const char *fname, int includeFlag) {
  static constexpr char kFunc[] = "do_Resources", kSect[] = "resource";
  Body b(fp, lineNum, fname, includeFlag);
  keymap keys[] = {{"RESOURCENAME", nullptr, -1}, {"TYPE", nullptr, -1},       {"INTERVAL", nullptr, -1},
                   {"INCREASING", nullptr, -1},   {"RELEASE", nullptr, -1},    {"CONSUMABLE", nullptr, -1},
                   {"DESCRIPTION", nullptr, -1},  {nullptr, nullptr, -1}};
  if (!OpenColumns(b, keys, 0, kFunc, kSect, kSect, 5086,
                   "%s: %s(%d): keyword line format error for section resource, ignoring section", true)) {
    return 0;
  }
  // Rows without a name could only be refused one by one.
  if (keys[0].position < 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5097,
            "%s: %s(%d): keyword line: key %s is missing in section resource; ignoring section", kFunc, b.file,
            b.Line(), "RESOURCENAME");
    doSkipSection(fp, b.lineNum, b.file, kSect);
    return 0;
  }
  bool noMemory = false;
  Rows(b, keys, kFunc, kSect, kSect, 5087, "%s: %s(%d): values do not match keys for section resource, ignoring line",
       [&] {
         noMemory = AddResource(keys, b.file, b.Line()) == Stored::kNoMemory;
         return !noMemory;
       });
  return noMemory ? 0 : 1;
}

int do_Index(FILE *fp, int *lineNum, const char *fname, int includeFlag) {
  static constexpr char kFunc[] = "do_Index", kSect[] = "newindex", kEofName[] = "index";
  Body b(fp, lineNum, fname, includeFlag);
  keymap keys[] = {{"INTERVAL", nullptr, -1}, {"INCREASING", nullptr, -1}, {"DESCRIPTION", nullptr, -1},
                   {"NAME", nullptr, -1},     {nullptr, nullptr, -1}};
  const char *first = b.Next();
  if (first == nullptr) {
    PrematureEof(kFunc, b.file, b.Line(), kEofName);
    return 0;
  }
  if (isSectionEnd(first, b.file, b.lineNum, kSect)) {
    DefsLog(LOG_WARNING, QR_NL_SETN, 5061, "%s: %s(%d): empty section", kFunc, b.file, b.Line());
    return 0;
  }
  if (std::strchr(first, '=') != nullptr) {
    if (readHvalues(keys, first, fp, b.file, b.lineNum, 1, kSect) != 0) {
      FreeValues(keys);
      return 0;
    }
    return SetIndex(keys, b.file, b.Line()) == Stored::kNoMemory ? 0 : 1;
  }
  if (!keyMatch(keys, first, 1)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5062, "%s: %s(%d): keyword line format error for section newindex; ignoring section",
            kFunc, b.file, b.Line());
    doSkipSection(fp, b.lineNum, b.file, kSect);
    return 0;
  }
  bool noMemory = false;
  Rows(b, keys, kFunc, kSect, kEofName, 5063,
       "%s: %s(%d): values do not match keys for section newindex; ignoring line", [&] {
         noMemory = SetIndex(keys, b.file, b.Line()) == Stored::kNoMemory;
         return !noMemory;
       },
       true);
  return noMemory ? 0 : 1;
}

int qr_doinclude(FILE *, int *LineNum, const char *qrfile, char *cp, char *modelok, char *resok, char *clsok,
                 char *typeok) {
  const int line = LineNum != nullptr ? *LineNum : 0;
  const char *file = Or(qrfile);
  std::memset(g_includePath, 0, sizeof g_includePath);
  char empty[] = "";
  char *cursor = cp != nullptr ? cp : empty;
  if (getIncludeFileName(&cursor, g_includePath, file, line) == 0) return 0;
  if (checkFilePathAndPermission(file, g_includePath, line) != 0) return 0;
  qr_readIncludeshared(file, line, g_includePath, modelok, resok, clsok, typeok);
  return 1;
}

sharedConf *qr_readIncludeshared(const char *qrfile, int qrtLineNum, const char *qrtIncFile, char *modelok,
                                 char *resok, char *clsok, char *typeok) {
  static constexpr char kFunc[] = "qr_readIncludeshared()";
  const char *inc = Or(qrtIncFile);
  Stream f(ovx::OpenDefinitionFile(qrtIncFile));
  if (f == nullptr) {
    // The main file's open failure has number 5052 with other arguments;
    // this one has a number of its own so a translation fits both.
    DefsLog(LOG_ERR, QR_NL_SETN, 5051,
            "%s: %s around line %d: Cannot open included configuration file <%s> due to the following error: %m. "
            "#include line ignored.",
            kFunc, Or(qrfile), qrtLineNum, inc);
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  // A file with a section left open would be read into the next section:
  // nothing of it is taken.
  int line = 0;
  char *open = nullptr;
  if (checkSectionIntegrity(f.get(), &line, &open) == 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 7511, "%s: %s around line %d: Section %s incomplete in include file.", kFunc, inc,
            line, Or(open));
    std::free(open);
    return nullptr;
  }
  std::rewind(f.get());
  char unused[4] = {0, 0, 0, 0};
  const Flags ok{modelok != nullptr ? modelok : &unused[0], resok != nullptr ? resok : &unused[1],
                 clsok != nullptr ? clsok : &unused[2], typeok != nullptr ? typeok : &unused[3]};
  ReadSections(f.get(), inc, kFunc, 1, ok);
  return nullptr;
}

sharedConf *qr_readshared(const char *fname) {
  static constexpr char kFunc[] = "qr_readshared";
  qrerrno = 0;
  if (fname == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5050, "%s: filename is NULL", kFunc);
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  // Nothing of the last read survives: stale names beyond the counts would
  // show through a caller that looks past them.
  ReleaseResTable();
  std::memset(&g_info, 0, sizeof g_info);
  if (g_shared != nullptr) ReleaseClusters();
  if (!EnsureShared(kFunc)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  g_shared->qrinfo = &g_info;
  char modelok = 0, resok = 0, clsok = 0, typeok = 0;
  if (initResTable() != 0) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  Stream f(ovx::OpenDefinitionFile(fname));
  if (f == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5052, "%s: Can't open configuration file <%s>.", kFunc, fname);
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  ReadSections(f.get(), fname, kFunc, 0, Flags{&modelok, &resok, &clsok, &typeok});
  f.reset();
  if (!modelok) DefsLog(LOG_ERR, QR_NL_SETN, 5053, "%s: HostModel section missing or invalid", fname);
  if (!resok) DefsLog(LOG_ERR, QR_NL_SETN, 5054, "%s: Resource section missing or invalid", fname);
  if (!typeok) DefsLog(LOG_ERR, QR_NL_SETN, 5055, "%s: HostType section missing or invalid", fname);
  if (!clsok) DefsLog(LOG_ERR, QR_NL_SETN, 5056, "%s: Cluster section missing or invalid", fname);
  qr_addBuiltInExtRes();
  return g_shared;
}

}  // extern "C"
