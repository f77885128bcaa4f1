// nscache.cpp: the name-service cache: its settings and tables, the storing of
// forward and reverse answers, the cluster hosts file and the DNS caching file,
// and the registered-hosts cache file.
#include "nscache.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "hTab.h"
#include "hostname.h"
#include "ovx_alloc.h"
#include "ovx_clock.h"
#include "ovx_fd.h"
#include "lib.logmask.h"
#include "nscache_internal.h"
#include "sockaddr.h"
#include "tzk_addr_internal.h"
#include "tzkutil.h"

// ---------------------------------------------------------------------------
// State

int my_logclass = 0;
time_t modifiedTime4RegHostsCache = 0;

namespace ovx::nscache {

char *configDir = nullptr;
int qrtHostCachePttl = 86400;
int qrtHostCacheNttl = 60;
int qrtHostCacheDisable = 0;
int qrtDhcpEnv = 0;
int aiOptions = 0;
char *preferIPMask = nullptr;
void (*syslogFunctionPointer)(int, const char *) = nullptr;
int nonShared = 0;
const char *qrtTmpDir = nullptr;
char *sharedDir = nullptr;
int lookupRegHostsCache = 0;
int lookupRegHostsCache_float = 0;
int disableDnsCacheFile = 1;
const char *daemonlogmsg = nullptr;
int (*hostAttribFunctionPointer)(const char *, int) = nullptr;
int initFlag = 0;
int getaddrinfo_getnameinfo_err = 0;
hTab nameCache;
hTab addrCache;
int hostFileLoaded = 0;
int dnsCacheFileLoaded = 0;
hTab regHostsCacheFileMap;
int regHostsTableReady = 0;
char *clusterName = nullptr;


namespace {

int threadInfoMark = 0;
time_t dnsCacheFlushTime = 0;
// Address text (up to the first tab of a value) -> the regHostsCacheFileMap
// entry that holds it. The update rules keep an address on one name at most,
// so this answers what a walk over every record would.
hTab regAddrIndex;
char regHostsPath[4096] = "";

}  // namespace

constexpr int kTableSlots = 5120;

// Allocation goes through the library's seam so tests can fail any of it;
// each failure leaves errno at ENOMEM for the log lines.
void *NsCalloc(size_t n, size_t size) {
  void *p = ovx::Calloc(n, size);
  if (p == nullptr) errno = ENOMEM;
  return p;
}
void *NsMalloc(size_t n) {
  void *p = ovx::Malloc(n);
  if (p == nullptr) errno = ENOMEM;
  return p;
}
void *NsRealloc(void *old, size_t n) {
  void *p = ovx::Realloc(old, n);
  if (p == nullptr) errno = ENOMEM;
  return p;
}
char *NsStrdup(const char *s) {
  char *p = ovx::Strdup(s);
  if (p == nullptr) errno = ENOMEM;
  return p;
}

void InitTab(hTab *tab, int slots) { h_initTab2_(tab, slots, NsCalloc, NsMalloc, std::free, NsStrdup); }

const char *SysErr() { return std::strerror(errno); }

bool Trace() { return (my_logclass & LC_TRACE) != 0; }
bool Comm() { return (my_logclass & LC_COMM) != 0; }
bool TraceOrExec() { return (my_logclass & (LC_TRACE | LC_EXEC)) != 0; }

// YFlag: the text begins with y or Y.
int YFlag(const char *text) { return text != nullptr && (text[0] == 'y' || text[0] == 'Y') ? 1 : 0; }

// CopyCut copies at most max characters of src into dst (max + 1 bytes).
void CopyCut(char *dst, const char *src, size_t max) {
  size_t n = strnlen(src, max);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// ShortName writes the name up to its first dot (at most 1024 characters).
void ShortName(const char *hname, char (&out)[kNameMax + 1]) {
  size_t n = std::strcspn(hname, ".");
  if (n > kNameMax) n = kNameMax;
  std::memcpy(out, hname, n);
  out[n] = '\0';
}

// ReplaceCopy makes *slot a copy of text (none for null), releasing the old.
void ReplaceCopy(char **slot, const char *text, const char *fn) {
  std::free(*slot);
  *slot = nullptr;
  if (text == nullptr) return;
  *slot = NsStrdup(text);
  if (*slot == nullptr) Log(LOG_ERR, "%s: %s() failed, %s", fn, "strdup", SysErr());
}

// ParseLifetime reads text as strtol does; a value below 0, or text without
// digits, keeps *out. Values beyond an int are held at INT_MAX.
void ParseLifetime(const char *text, int *out, int unset) {
  if (text == nullptr) {
    *out = unset;
    return;
  }
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || v < 0) return;
  *out = v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// UnifyInPlace cuts the first strip domain that ends the name (with the dot
// before it) and lower-cases what is left.
void UnifyInPlace(char *name) { UnifyInPlace(name, myStripDomain); }

void UnifyInPlace(char *name, const char *stripList) {
  size_t len = std::strlen(name);
  if (stripList != nullptr) {
    for (const auto *d = reinterpret_cast<const unsigned char *>(stripList); *d != 0; d += 1 + *d) {
      size_t n = *d;
      if (n >= len || strncasecmp(name + len - n, reinterpret_cast<const char *>(d + 1), n) != 0) continue;
      size_t cut = len - n;
      if (name[cut - 1] == '.') --cut;
      name[cut] = '\0';
      break;
    }
  }
  for (char *p = name; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

char *unifyOfficialName(const char *hname) {
  char *copy = hname != nullptr ? NsStrdup(hname) : nullptr;
  if (copy == nullptr) {
    if (hname == nullptr) errno = EINVAL;
    Log(LOG_ERR, "%s: strdup(%s) failed, %s", "unifyOfficialName", hname != nullptr ? hname : "NULL", SysErr());
    return nullptr;
  }
  UnifyInPlace(copy);
  return copy;
}

int getHostAttrib(const char *hname, int updateIntvl) {
  return hostAttribFunctionPointer != nullptr ? hostAttribFunctionPointer(hname, updateIntvl) : -1;
}

// SetAttrib stores a hook answer: -1 (unknown) is kept as 0 and no time.
template <typename Entry>
void SetAttrib(Entry *e, int answer, time_t now) {
  e->attrib = answer == -1 ? 0 : answer;
  e->attribUpdateTime = answer == -1 ? 0 : now;
}

// RecordAddress copies the address of an address record into ss; false when
// the record has none.
bool RecordAddress(const addrinfo *ai, AddrStorage_T *ss) {
  std::memset(ss, 0, sizeof *ss);
  if (ai->ai_addr == nullptr || ai->ai_addrlen == 0) return false;
  std::memcpy(ss, ai->ai_addr, ai->ai_addrlen < sizeof *ss ? ai->ai_addrlen : sizeof *ss);
  return true;
}

namespace {

// NewSlot makes a zeroed forward slot whose name, at most 1024 characters of
// hname, sits in the same block: a cluster's file makes a slot per name, and
// a fixed 1025-byte name each would make loading it a matter of touching
// memory.
nameCacheEntry_t *NewSlot(const char *hname) {
  size_t n = strnlen(hname, kNameMax);
  auto *slot = static_cast<nameCacheEntry_t *>(NsMalloc(sizeof(nameCacheEntry_t) + n + 1));
  if (slot == nullptr) return nullptr;
  std::memset(slot, 0, sizeof *slot);
  char *name = reinterpret_cast<char *>(slot + 1);
  std::memcpy(name, hname, n);
  name[n] = '\0';
  slot->hname = name;
  return slot;
}

// NewAddressRecord makes one record with a heap copy of ss as its address.
addrinfo *NewAddressRecord(const AddrStorage_T &ss, const char *fn) {
  auto *ai = static_cast<addrinfo *>(NsCalloc(1, sizeof(addrinfo)));
  auto *addr = ai != nullptr ? static_cast<AddrStorage_T *>(NsCalloc(1, sizeof(AddrStorage_T))) : nullptr;
  if (addr == nullptr) {
    Log(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", SysErr());
    std::free(ai);
    return nullptr;
  }
  *addr = ss;
  ai->ai_family = ss.ss_family;
  ai->ai_addrlen = static_cast<socklen_t>(sockaddr_size(addr));
  ai->ai_addr = reinterpret_cast<sockaddr *>(addr);
  return ai;
}

// ---------------------------------------------------------------------------
// Files. Every file of this unit is read through the checked open and
// written as a replacement beside the old one (ovx_fd.h).

// OpenHostsFile opens a hosts-format file for reading as a stream: a regular
// file, reached through a link or not, opened without waiting. Null when it
// cannot be opened or is no regular file.
FILE *OpenHostsFile(const char *path) {
  return ovx::StreamOf(ovx::OpenChecked(path, ovx::ReadOnlyFilePolicy()).fd, "r");
}

// OpenTrusted opens path for reading only when it is a regular file (not
// through a link) owned by the effective user or root and not writable by
// group or others; the checks are made on the descriptor. A refusal is
// logged under |fn|.
FILE *OpenTrusted(const char *path, const char *fn) {
  ovx::OpenResult f = ovx::OpenChecked(path, ovx::TrustedFilePolicy());
  if (f.status == ovx::OpenResult::Status::kRefused) {
    Log(LOG_WARNING, "%s: %s is not a regular file of this user or root closed to group and others, ignored", fn,
        path);
    errno = EPERM;
  }
  return ovx::StreamOf(std::move(f.fd), "r");
}

// HostsOut writes the content of a hosts-format file to the new file that
// ReplacementFile::Replace hands it, through a buffer: the first failed
// write makes the rest no-ops, and Finish reports it.
class HostsOut {
 public:
  explicit HostsOut(ovx::ReplacementFile &file) : file_(file) {}

  void Put(const char *s, size_t n) {
    if (!ok_) return;
    if (used_ + n > sizeof buf_) {
      if (!Drain()) return;
      if (n > sizeof buf_) {
        if (!file_.Write(s, n)) Fail();
        return;
      }
    }
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
  }
  void Put(const char *s) { Put(s, std::strlen(s)); }

  // Finish writes what is buffered: false, with errno set, when any write
  // failed.
  bool Finish() {
    if (ok_ && Drain()) return true;
    errno = err_;
    return false;
  }

 private:
  bool Drain() {
    if (used_ > 0 && !file_.Write(buf_, used_)) return Fail();
    used_ = 0;
    return true;
  }
  bool Fail() {
    err_ = errno;
    ok_ = false;
    return false;
  }

  ovx::ReplacementFile &file_;
  char buf_[16384];
  size_t used_ = 0;
  int err_ = 0;
  bool ok_ = true;
};

constexpr char kBlanks[] = " \t";

// HostsLines reads a hosts-format file (the cluster hosts file, the DNS
// caching file, the registered-hosts file) in pieces of at most 1023
// characters, each cut at its newline or '#', and hands out the words of
// each piece, separated by blanks and tabs. It closes the file.
class HostsLines {
 public:
  explicit HostsLines(FILE *fp) : fp_(fp) {}
  ~HostsLines() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  HostsLines(const HostsLines &) = delete;
  HostsLines &operator=(const HostsLines &) = delete;
  // Next moves to the next line that has a word and returns its first word.
  char *Next() {
    while (std::fgets(line_, sizeof line_, fp_) != nullptr) {
      line_[std::strcspn(line_, "\n#")] = '\0';
      if (char *w = strtok_r(line_, kBlanks, &save_)) return w;
    }
    return nullptr;
  }
  // Word returns the line's next word, or null.
  char *Word() { return strtok_r(nullptr, kBlanks, &save_); }

 private:
  FILE *fp_;
  char line_[1024];
  char *save_ = nullptr;
};

// OpenLogged opens a file for reading; null, with the debug line of |fn|,
// when it cannot be opened.
FILE *OpenLogged(const char *path, const char *fn) {
  FILE *fp = OpenHostsFile(path);
  if (fp == nullptr && Trace()) Log(LOG_DEBUG, "%s: failed to open %s", fn, path);
  return fp;
}

// Members steps through the members of one name token: a token without '['
// is its own only member, so the range machinery runs only for ranges.
class Members {
 public:
  explicit Members(const char *token) : token_(token), plain_(std::strchr(token, '[') == nullptr) {
    buf_[0] = '\0';
  }
  const char *Next() {
    if (plain_) {
      if (done_) return nullptr;
      done_ = true;
      return token_;
    }
    return nextAlphaNumericRange(buf_, token_);
  }

 private:
  const char *token_;
  bool plain_;
  bool done_ = false;
  char buf_[1024];  // members never outgrow their token, which fits a line
};

}  // namespace

char *UnifyOfficialName(const char *hname) { return unifyOfficialName(hname); }
int GetHostAttrib(const char *hname, int updateIntvl) { return getHostAttrib(hname, updateIntvl); }

void Log(int level, const char *fmt, ...) {
  if (syslogFunctionPointer == nullptr) return;  // nothing would see the line
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  my_syslog(level, line);
}

}  // namespace ovx::nscache

using namespace ovx::nscache;

// ---------------------------------------------------------------------------
// Hooks and life cycle

extern "C" {

void my_syslog(int level, const char *msg) {
  if (syslogFunctionPointer != nullptr && msg != nullptr && *msg != '\0') syslogFunctionPointer(level, msg);
}

void ns_setSyslogFuncPointer(void (*syslogFuncP)(int, const char *)) { syslogFunctionPointer = syslogFuncP; }

void ns_setGetHostAttribFuncPointer_(int (*hostAttribFuncP)(const char *, int)) {
  hostAttribFunctionPointer = hostAttribFuncP;
}

void ns_setLogClass(int logclass) { my_logclass = logclass; }

int ns_getLastEAI_(void) { return getaddrinfo_getnameinfo_err; }

void ns_initThreadInfo(void) { threadInfoMark = 1; }

void mLock(void) {}
void mUnlock(void) {}

int initializeHostCache(void) {
  if (initFlag == 0) {
    if (Trace())
      Log(LOG_DEBUG, "%s: hostCacheDisable = <%d> dhcpEnv =<%d> hostCachePttl = <%d> hostCacheNttl = <%d>",
          "initializeHostCache", qrtHostCacheDisable, qrtDhcpEnv, qrtHostCachePttl, qrtHostCacheNttl);
    InitTab(&nameCache, kTableSlots);
    InitTab(&addrCache, kTableSlots);
    initFlag = 1;
  }
  return 0;
}

int isInDHCPEnv2(void) {
  initializeHostCache();
  return qrtDhcpEnv;
}

void ns_init_(ns_initarg_t *arg) {
  static const char fn[] = "ns_init_";
  if (arg == nullptr) return;
  ReplaceCopy(&configDir, arg->confDir, fn);
  ParseLifetime(arg->pttl, &qrtHostCachePttl, 86400);
  ParseLifetime(arg->nttl, &qrtHostCacheNttl, 60);
  qrtHostCacheDisable = YFlag(arg->hostCacheDisable);
  qrtDhcpEnv = YFlag(arg->dhcpEnv);
  setStripDomain_(arg->stripDomain);
  aiOptions = YFlag(arg->dualstackPreferIPv6) ? (aiOptions | 1) : (aiOptions & ~1);
  ReplaceCopy(&preferIPMask, arg->preferredIPMask, fn);
  syslogFunctionPointer = arg->syslogFunctionP;
  my_logclass = arg->logclass;
  nonShared = arg->nonShared;
  qrtTmpDir = arg->qrtTmpDir;
  if (preferIPMask != nullptr && tzk_validatemask(preferIPMask) < 0) {
    daemonlogmsg = "OVX_PREFERRED_IP_MASK is malformed/not valid";
    std::free(preferIPMask);
    preferIPMask = nullptr;
  }
  ReplaceCopy(&sharedDir, arg->sharedDir, fn);
  lookupRegHostsCache = YFlag(arg->lookupRegHostsCache);
  initRegHostHashTable();
  lookupRegHostsCache_float = YFlag(arg->lookupRegHostsCache_float);
  if (arg->qrtDnsCache != 0) disableDnsCacheFile = 0;
  makeNameCacheFromQRTHostFile();
  loadQRTDnsCacheFile();
  ns_initThreadInfo();
}

void freeCacheArray(void *p1) {
  auto *arr = static_cast<cacheArray_t *>(p1);
  if (arr == nullptr) return;
  for (int i = 0; i < arr->len; ++i) {
    if (arr->array[i] == nullptr) continue;
    ns_freeaddrinfo(arr->array[i]->ai);
    std::free(arr->array[i]);
  }
  std::free(arr->array);
  std::free(arr);
}

int destroyDnsCache(void) {
  h_freeTab_(&nameCache, freeCacheArray);
  h_freeTab_(&addrCache, nullptr);
  h_freeTab_(&regHostsCacheFileMap, nullptr);
  h_freeRefTab_(&regAddrIndex);  // its values point into the table just released
  regHostsTableReady = 0;
  initFlag = 0;
  // The files' answers went with the tables: the next start reads them again.
  hostFileLoaded = dnsCacheFileLoaded = 0;
  return 0;
}

int cleanupInit(void) {
  std::free(configDir);
  configDir = nullptr;
  std::free(sharedDir);
  sharedDir = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Keys and address lists

char *sockaddrKey(AddrStorage_T *addr) {
  static char key[512];
  key[0] = '\0';
  if (addr == nullptr) return key;
  if (addr->ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
    std::snprintf(key, sizeof key, "_ADDR_=%u", ntohl(in->sin_addr.s_addr));
  } else if (addr->ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(addr);
    uint32_t w[4];
    std::memcpy(w, in6->sin6_addr.s6_addr, sizeof w);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The mapped form shares its IPv4 address's key, so both meet one record.
    if (std::memcmp(in6->sin6_addr.s6_addr, kMapped, sizeof kMapped) == 0)
      std::snprintf(key, sizeof key, "_ADDR_=%u", ntohl(w[3]));
    else
      std::snprintf(key, sizeof key, "_ADDR_=%u %u %u %u", ntohl(w[0]), ntohl(w[1]), ntohl(w[2]), ntohl(w[3]));
  }
  return key;
}

void ns_freeaddrinfo(struct addrinfo *ai) {
  while (ai != nullptr) {
    addrinfo *next = ai->ai_next;
    std::free(ai->ai_addr);
    std::free(ai->ai_canonname);
    std::free(ai);
    ai = next;
  }
}

struct addrinfo *dupAddrinfo(struct addrinfo *ai, int *errflg) {
  static const char fn[] = "dupAddrinfo";
  addrinfo *head = nullptr;
  addrinfo **tail = &head;
  bool failed = false;
  for (const addrinfo *p = ai; p != nullptr && !failed; p = p->ai_next) {
    auto *c = static_cast<addrinfo *>(NsCalloc(1, sizeof(addrinfo)));
    if (c == nullptr) {
      Log(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", SysErr());
      failed = true;
      break;
    }
    *c = *p;
    c->ai_canonname = nullptr;
    c->ai_addr = nullptr;
    c->ai_next = nullptr;
    *tail = c;  // linked at once, so a failure below releases it with the rest
    tail = &c->ai_next;
    if (p->ai_canonname != nullptr && (c->ai_canonname = NsStrdup(p->ai_canonname)) == nullptr) {
      Log(LOG_ERR, "%s: strdup() failed, %s", fn, SysErr());
      failed = true;
    } else if (p->ai_addr != nullptr && p->ai_addrlen != 0) {
      c->ai_addr = static_cast<sockaddr *>(NsMalloc(p->ai_addrlen));
      if (c->ai_addr == nullptr) {
        Log(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", SysErr());
        failed = true;
      } else {
        std::memcpy(c->ai_addr, p->ai_addr, p->ai_addrlen);
      }
    }
  }
  if (failed) {
    ns_freeaddrinfo(head);
    head = nullptr;
  }
  if (errflg != nullptr) *errflg = failed ? 1 : 0;
  return head;
}

struct addrinfo *makeAiStructWithoutAddr(const char *hname) {
  static const char fn[] = "makeAiStructWithoutAddr";
  auto *ai = static_cast<addrinfo *>(NsCalloc(1, sizeof(addrinfo)));
  if (ai == nullptr) {
    Log(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", SysErr());
    return nullptr;
  }
  ai->ai_canonname = hname != nullptr ? NsStrdup(hname) : nullptr;
  if (ai->ai_canonname == nullptr) {
    Log(LOG_ERR, "%s: %s() failed, %s", fn, "strdup", SysErr());
    std::free(ai);
    return nullptr;
  }
  return ai;
}

// ---------------------------------------------------------------------------
// Storing answers

void putAiInNameCache(const char *hname, struct addrinfo *ai, hEnt *entry, int flag, CacheEntryFrom from) {
  static const char fn[] = "putAiInNameCache";
  if (hname == nullptr || initFlag == 0) return;
  if (ai != nullptr ? qrtHostCachePttl < 1 : qrtHostCacheNttl < 1) return;
  if (entry == nullptr) {
    char key[kNameMax + 1];
    ShortName(hname, key);
    entry = h_addEnt_(&nameCache, key, &flag);
    if (entry == nullptr) {
      Log(LOG_ERR, "%s: h_addEnt_() failed", fn);
      return;
    }
  }
  // An entry made for this store alone goes again when the store fails, so
  // a failure leaves the cache as it was.
  const bool fresh = flag != 0 || entry->hData == nullptr;
  auto undo = [&](addrinfo *copy) {
    ns_freeaddrinfo(copy);
    if (!fresh) return;
    freeCacheArray(entry->hData);
    entry->hData = nullptr;
    h_rmEnt_(&nameCache, entry);
  };

  int err = 0;
  addrinfo *copy = dupAddrinfo(ai, &err);
  if (err != 0) {
    undo(nullptr);
    Log(LOG_ERR, "%s: dupAddrinfo() failed", fn);
    return;
  }
  if (fresh) {
    entry->hData = NsCalloc(1, sizeof(cacheArray_t));
    if (entry->hData == nullptr) {
      undo(copy);
      Log(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", SysErr());
      return;
    }
  }
  auto *arr = static_cast<cacheArray_t *>(entry->hData);

  nameCacheEntry_t *slot = nullptr;
  for (int i = 0; i < arr->len && slot == nullptr; ++i) {
    if (arr->array[i] == nullptr) {
      if (Comm()) Log(LOG_DEBUG, "%s: hname = <%s>, data->array[%d] is NULL", fn, hname, i);
      continue;
    }
    if (equalHost_(arr->array[i]->hname, hname)) slot = arr->array[i];
  }
  const CacheEntryFrom origin = slot != nullptr ? slot->from : from;

  // Everything that can fail is done before the slot changes.
  nameCacheEntry_t *added = nullptr;
  if (slot == nullptr) {
    added = NewSlot(hname);
    if (added == nullptr) {
      undo(copy);
      Log(LOG_ERR, "%s: %s() failed, %s", fn, "calloc", SysErr());
      return;
    }
    auto **grown = static_cast<nameCacheEntry_t **>(
        NsRealloc(arr->array, sizeof(nameCacheEntry_t *) * static_cast<size_t>(arr->len + 1)));
    if (grown == nullptr) {
      std::free(added);
      undo(copy);
      Log(LOG_ERR, "%s: %s() failed, %s.", fn, "realloc", SysErr());
      return;
    }
    arr->array = grown;
  } else if (slot->from == FROM_HOST_DNS_CACHE) {
    // The host keeps the official names it had when its addresses change.
    addrinfo *n = copy;
    for (const addrinfo *o = slot->ai; o != nullptr && n != nullptr; o = o->ai_next, n = n->ai_next) {
      if (o->ai_canonname == nullptr) continue;
      char *name = NsStrdup(o->ai_canonname);
      if (name == nullptr) {
        undo(copy);
        Log(LOG_ERR, "%s: %s() failed, %s", fn, "strdup", SysErr());
        return;
      }
      std::free(n->ai_canonname);
      n->ai_canonname = name;
    }
  }
  const int answer = getHostAttrib(hname, qrtHostCachePttl);
  const int attrib = answer == -1 ? 0 : answer;
  const bool keepsFileList = slot != nullptr && slot->from != FROM_HOST_DNS_CACHE;
  addrinfo *list = keepsFileList ? slot->ai : copy;
  addrinfo *nameOnly = nullptr;
  if (list == nullptr && (attrib & 0x2) != 0 && (attrib & 0x8) == 0) {
    nameOnly = makeAiStructWithoutAddr(hname);
    if (nameOnly == nullptr) {
      std::free(added);
      undo(copy);
      return;
    }
  }

  if (added != nullptr) {
    slot = added;
    arr->array[arr->len++] = slot;
    if (Comm()) Log(LOG_DEBUG, "%s: host %s is added to namecache", fn, hname);
    slot->ai = copy;
  } else if (keepsFileList) {
    // A slot from one of the files keeps its addresses whatever comes later.
    ns_freeaddrinfo(copy);
  } else {
    ns_freeaddrinfo(slot->ai);
    slot->ai = copy;
  }
  slot->eai = getaddrinfo_getnameinfo_err;
  slot->entryUpdateTime = ovx::Now();
  SetAttrib(slot, answer, slot->entryUpdateTime);
  if (nameOnly != nullptr) {
    slot->ai = nameOnly;
    slot->entryUpdateTime = 0;
  }
  slot->from = origin;
  if (Comm()) {
    Log(LOG_DEBUG, "Address added to namecache for host %s:  from %d", hname, static_cast<int>(origin));
    dumpAddrinfo(slot->ai, fn, LOG_DEBUG, nullptr);
  }
}

void putNameInAddrCache(AddrStorage_T *ss, const char *hname, CacheEntryFrom from) {
  static const char fn[] = "putNameInAddrCache";
  if (ss == nullptr) return;
  const char *key = sockaddrKey(ss);
  if (*key == '\0') return;
  const bool named = hname != nullptr && *hname != '\0';
  if (named ? qrtHostCachePttl < 1 : qrtHostCacheNttl < 1) return;
  if (initFlag == 0) return;
  int isNew = 0;
  hEnt *e = h_addEnt_(&addrCache, key, &isNew);
  if (e == nullptr) {
    Log(LOG_ERR, "%s: h_addEnt_() failed", fn);
    return;
  }
  if (isNew || e->hData == nullptr) {
    auto *rec = static_cast<addrCacheEntry_t *>(NsCalloc(1, sizeof(addrCacheEntry_t)));
    if (rec == nullptr) {
      h_rmEnt_(&addrCache, e);
      Log(LOG_ERR, "%s: calloc failed", fn);
      return;
    }
    rec->from = from;
    e->hData = rec;
  }
  auto *rec = static_cast<addrCacheEntry_t *>(e->hData);
  if (named) CopyCut(rec->hname, hname, kNameMax);
  rec->eai = getaddrinfo_getnameinfo_err;
  rec->entryUpdateTime = ovx::Now();
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The cluster hosts file and the DNS caching file

namespace {

// LoadIndex serves one load of a hosts-format file: for slots whose address
// list grows long (a name on many lines) it remembers the list's tail and
// which addresses it holds, so each line costs the same however many lines
// came before. Short lists are simply walked. It also notes the slots whose
// list got a second record, the only lists a load may have to reorder.
// Without memory for it a slot is walked like a short one, and every list
// is reordered: the index only speeds the load up.
class LoadIndex {
 public:
  LoadIndex() { std::memset(&tab_, 0, sizeof tab_); }
  ~LoadIndex() {
    h_freeRefTab_(&tab_);
    std::free(longer_);
  }
  LoadIndex(const LoadIndex &) = delete;
  LoadIndex &operator=(const LoadIndex &) = delete;

  // Holds says whether slot's list has an address equal to ss.
  bool Holds(nameCacheEntry_t *slot, AddrStorage_T *ss) {
    int n = 0;
    const addrinfo *p = slot->ai;
    for (; p != nullptr && n < kShort; p = p->ai_next, ++n)
      if (Equal(p, ss)) return true;
    if (p == nullptr) return false;
    if (Indexed(slot) || IndexAll(slot)) return h_getEnt_(&tab_, AddrKey(slot, ss)) != nullptr;
    for (; p != nullptr; p = p->ai_next)
      if (Equal(p, ss)) return true;
    return false;
  }

  // TailOf gives the last record of slot's list when the index knows it.
  addrinfo *TailOf(nameCacheEntry_t *slot) {
    hEnt *e = Indexed(slot);
    return e != nullptr ? static_cast<addrinfo *>(e->hData) : nullptr;
  }

  // Longer notes that slot's list is about to get its second record. The
  // notes are lost when memory for them runs out.
  void Longer(nameCacheEntry_t *slot) {
    if (lost_) return;
    if (count_ == cap_) {
      size_t cap = cap_ == 0 ? 64 : 2 * cap_;
      auto *grown = static_cast<nameCacheEntry_t **>(NsRealloc(longer_, cap * sizeof *longer_));
      if (grown == nullptr) {
        lost_ = true;
        return;
      }
      longer_ = grown;
      cap_ = cap;
    }
    longer_[count_++] = slot;
  }
  // ForEachLonger calls fn(slot) for every slot noted by Longer, in the
  // order noted; false (and no call) when notes were lost.
  template <typename Fn>
  bool ForEachLonger(Fn fn) const {
    if (lost_) return false;
    for (size_t i = 0; i < count_; ++i) fn(longer_[i]);
    return true;
  }

  // Appended notes that rec now ends slot's list.
  void Appended(nameCacheEntry_t *slot, addrinfo *rec) {
    hEnt *e = Indexed(slot);
    if (e == nullptr) return;
    AddrStorage_T ss;
    if (RecordAddress(rec, &ss) && h_addEnt_(&tab_, AddrKey(slot, &ss), nullptr) == nullptr) {
      h_rmEnt_(&tab_, e);  // incomplete now: walk this slot again
      return;
    }
    e->hData = rec;
  }

 private:
  static constexpr int kShort = 8;

  static bool Equal(const addrinfo *p, AddrStorage_T *ss) {
    AddrStorage_T a;
    return RecordAddress(p, &a) && sockaddr_cmpaddr(&a, ss) == 0;
  }

  hEnt *Indexed(nameCacheEntry_t *slot) {
    if (tab_.slotPtr == nullptr) return nullptr;
    std::snprintf(key_, sizeof key_, "T%p", static_cast<void *>(slot));
    return h_getEnt_(&tab_, key_);
  }

  const char *AddrKey(nameCacheEntry_t *slot, AddrStorage_T *ss) {
    int n = std::snprintf(key_, sizeof key_, "A%p:%d:", static_cast<void *>(slot), ss->ss_family);
    size_t len = 0;
    const unsigned char *b = nullptr;
    if (ss->ss_family == AF_INET) {
      b = reinterpret_cast<const unsigned char *>(&reinterpret_cast<sockaddr_in *>(ss)->sin_addr);
      len = 4;
    } else if (ss->ss_family == AF_INET6) {
      b = reinterpret_cast<const unsigned char *>(&reinterpret_cast<sockaddr_in6 *>(ss)->sin6_addr);
      len = 16;
    }
    static const char kHex[] = "0123456789abcdef";
    char *out = key_ + n;
    for (size_t i = 0; i < len; ++i) {
      *out++ = kHex[b[i] >> 4];
      *out++ = kHex[b[i] & 15];
    }
    *out = '\0';
    return key_;
  }

  // IndexAll enters every address of slot's list and its tail; false when
  // memory ran out (the slot is then walked).
  bool IndexAll(nameCacheEntry_t *slot) {
    if (tab_.slotPtr == nullptr) InitTab(&tab_, 1024);
    addrinfo *last = nullptr;
    for (addrinfo *p = slot->ai; p != nullptr; p = p->ai_next) {
      AddrStorage_T ss;
      if (RecordAddress(p, &ss) && h_addEnt_(&tab_, AddrKey(slot, &ss), nullptr) == nullptr) return false;
      last = p;
    }
    std::snprintf(key_, sizeof key_, "T%p", static_cast<void *>(slot));
    hEnt *e = h_addEnt_(&tab_, key_, nullptr);
    if (e == nullptr) return false;
    e->hData = last;
    return true;
  }

  hTab tab_;
  char key_[96];
  nameCacheEntry_t **longer_ = nullptr;
  size_t count_ = 0;
  size_t cap_ = 0;
  bool lost_ = false;
};

// AppendRecord is insertCacheEntry with an optional index that knows the
// list's tail.
void AppendRecord(nameCacheEntry_t *entry, addrinfo *ai, const char *canonname, LoadIndex *index) {
  static const char fn[] = "insertCacheEntry";
  if (entry == nullptr || ai == nullptr || canonname == nullptr) return;
  std::free(ai->ai_canonname);
  ai->ai_canonname = nullptr;
  ai->ai_next = nullptr;
  if (entry->ai == nullptr) {
    entry->ai = ai;
    ai->ai_canonname = unifyOfficialName(canonname);
  } else {
    addrinfo *tail = index != nullptr ? index->TailOf(entry) : nullptr;
    if (tail == nullptr)
      for (tail = entry->ai; tail->ai_next != nullptr; tail = tail->ai_next) {
      }
    if (index != nullptr && tail == entry->ai) index->Longer(entry);
    tail->ai_next = ai;
  }
  if (index != nullptr) index->Appended(entry, ai);
  entry->eai = 0;
  // The hook is asked for this host's official name also when a further
  // address is added, so the attribute kept is this host's.
  int answer = getHostAttrib(entry->ai->ai_canonname, qrtHostCachePttl);
  // An unknown attribute keeps no time, so the clock is read only for a kept
  // answer.
  SetAttrib(entry, answer, answer == -1 ? 0 : ovx::Now());
  if (Trace()) {
    AddrStorage_T ss;
    char text[INET6_ADDRSTRLEN + 8];
    const char *at = RecordAddress(ai, &ss) ? sockaddr_ntop_address(&ss, text, sizeof text, 0) : nullptr;
    Log(LOG_DEBUG, "%s: addrss %s is inserted into namecache  for host %s   ai_canonname %s  strip domain %s", fn,
        at != nullptr ? at : "<unknown>", entry->hname, ai->ai_canonname != nullptr ? ai->ai_canonname : "NULL",
        myStripDomain != nullptr ? myStripDomain : "NULL");
  }
}

// AddMember enters one name of a line with its address; false when the rest
// of the token's members are to be skipped.
bool AddMember(const char *key, const char *member, const char *canon, addrinfo *tmpl, AddrStorage_T *ss,
               CacheEntryFrom from, time_t now, LoadIndex *index) {
  static const char fn[] = "makeNameCacheFromFile";
  int isNew = 0;
  hEnt *e = h_addEnt_(&nameCache, key, &isNew);
  if (e == nullptr) {
    Log(LOG_ERR, "%s: %s() failed.", fn, "h_addEnt_");
    return false;
  }
  const bool fresh = isNew || e->hData == nullptr;
  if (fresh) {
    e->hData = NsCalloc(1, sizeof(cacheArray_t));
    if (e->hData == nullptr) {
      h_rmEnt_(&nameCache, e);
      Log(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", SysErr());
      return true;
    }
  }
  auto *arr = static_cast<cacheArray_t *>(e->hData);
  bool exact = false;
  for (int i = 0; i < arr->len; ++i) {
    nameCacheEntry_t *s = arr->array[i];
    if (s == nullptr) continue;
    if (std::strcmp(s->hname, member) == 0) exact = true;
    if (!equalHost_(s->hname, member) || index->Holds(s, ss)) continue;
    if (addrinfo *copy = dupAddrinfo(tmpl, nullptr)) AppendRecord(s, copy, canon, index);
  }
  if (exact) return true;

  // A key made for a member that could not be entered goes again.
  auto drop = [&] {
    if (!fresh) return;
    freeCacheArray(arr);
    e->hData = nullptr;
    h_rmEnt_(&nameCache, e);
  };
  nameCacheEntry_t *slot = NewSlot(member);
  if (slot == nullptr) {
    Log(LOG_ERR, "%s: %s() failed, %s.", fn, "calloc", SysErr());
    drop();
    return true;
  }
  auto **grown = static_cast<nameCacheEntry_t **>(
      NsRealloc(arr->array, sizeof(nameCacheEntry_t *) * static_cast<size_t>(arr->len + 1)));
  if (grown == nullptr) {
    Log(LOG_ERR, "%s: %s() failed, %s.", fn, "realloc", SysErr());
    std::free(slot);
    drop();
    return true;
  }
  arr->array = grown;
  addrinfo *copy = dupAddrinfo(tmpl, nullptr);
  if (copy == nullptr) {
    std::free(slot);
    drop();
    return true;
  }
  arr->array[arr->len++] = slot;
  slot->from = from;
  slot->entryUpdateTime = now;
  AppendRecord(slot, copy, canon, index);
  return true;
}

// ReorderAll orders every list of the name cache by the preferred masks and
// then by family. A list of one record is in order whatever the settings, so
// when the load began on an empty cache only the lists that |index| saw grow
// past one record are visited: walking every entry of a big table costs a
// cache miss or more per entry.
void ReorderAll(bool startedEmpty, const LoadIndex &index) {
  // The mask text passed tzk_validatemask when it was set, so it holds IPv4
  // masks only, and the parsed list orders exactly as the text does without
  // parsing every mask again for every host.
  TZK_IP_MASK_LIST masks = nullptr;
  bool parsed = preferIPMask != nullptr && tzk_init_ip_mask_list(preferIPMask, &masks) == 0 && masks != nullptr;
  // The family probes answer once per pass rather than once per host.
  const int first = ovx::FirstFamily(ipv4enabled(), ipv6enabled(), aiOptions);
  auto reorder = [&](nameCacheEntry_t *s) {
    if (s->ai == nullptr) return;
    if (parsed)
      tzk_reorderaddrinfobymask2(&s->ai, masks);
    else if (preferIPMask != nullptr)
      tzk_reorderaddrinfobymask(&s->ai, preferIPMask);
    ovx::ReorderByFamily(&s->ai, first);
  };
  if (!startedEmpty || !index.ForEachLonger(reorder)) ForEachSlot(reorder);
  if (masks != nullptr) tzk_free_ip_mask_list(masks);
}

// FirstMember is the first member of a line's official-name token, or null,
// with the line of |fn|, for a range without members.
const char *FirstMember(Members &members, const char *fn) {
  const char *first = members.Next();
  if (first == nullptr) Log(LOG_ERR, "%s: nextAlphaNumericRange() failed", fn);
  return first;
}

void HostsFilePath(char (&path)[1024]) {
  path[0] = '\0';
  my_qr_strcat(path, sizeof path, configDir);
  my_qr_strcat(path, sizeof path, "/");
  my_qr_strcat(path, sizeof path, "hosts");
}

}  // namespace

extern "C" {

void insertCacheEntry(nameCacheEntry_t *cacheEntry, struct addrinfo *ai, const char *canonname) {
  AppendRecord(cacheEntry, ai, canonname, nullptr);
}

int makeNameCacheFromFile(const char *filename, CacheEntryFrom from) {
  static const char fn[] = "makeNameCacheFromFile";
  if (filename == nullptr) return -1;
  if (Trace()) Log(LOG_DEBUG, "%s: Entering with filename %s mode %d", fn, filename, static_cast<int>(from));
  initializeHostCache();
  // Answers of the DNS caching file are trusted forever: only a file that no
  // one else could have written is read.
  FILE *fp = from == FROM_HOST_DNS_CACHE ? OpenTrusted(filename, "makeNameCacheFromFile") : OpenHostsFile(filename);
  if (fp == nullptr) {
    if (Trace()) Log(LOG_DEBUG, "%s: failed to open %s", fn, filename);
    return -1;
  }
  HostsLines lines(fp);
  LoadIndex index;
  const bool startedEmpty = nameCache.numEnts == 0;
  const time_t now = ovx::Now();
  while (char *addrText = lines.Next()) {
    AddrStorage_T ss;
    std::memset(&ss, 0, sizeof ss);
    if (sockaddr_pton(&ss, addrText) != 0) {
      if (Trace()) Log(LOG_INFO, "%s: %s() failed.", fn, "sockaddr_pton");
      continue;
    }
    addrinfo tmpl;
    std::memset(&tmpl, 0, sizeof tmpl);
    tmpl.ai_family = ss.ss_family;
    tmpl.ai_addrlen = static_cast<socklen_t>(sockaddr_size(&ss));
    tmpl.ai_addr = reinterpret_cast<sockaddr *>(&ss);
    char canon[kNameMax + 1] = "";
    bool firstMember = true;
    bool official = true;
    for (char *tok = lines.Word(); tok != nullptr; tok = lines.Word(), official = false) {
      Members members(tok);
      int count = 0;
      for (const char *m = members.Next(); m != nullptr; m = members.Next()) {
        ++count;
        // Each member of the official token is its own canonical name; the
        // aliases take its last one.
        if (official) CopyCut(canon, m, kNameMax);
        char key[kNameMax + 1];
        ShortName(m, key);
        UnifyInPlace(key);
        if (firstMember && from == FROM_HOST_DNS_CACHE) putNameInAddrCache(&ss, key, from);
        firstMember = false;
        if (!AddMember(key, m, canon, &tmpl, &ss, from, now, &index)) break;
      }
      if (official && count == 0) break;  // no official name: the aliases are not read
    }
  }
  ReorderAll(startedEmpty, index);
  return 0;
}

void makeNameCacheFromQRTHostFile(void) {
  if (Trace()) Log(LOG_DEBUG, "%s: Entering...", "makeNameCacheFromQRTHostFile");
  if (qrtHostCacheDisable || hostFileLoaded || configDir == nullptr || *configDir == '\0') return;
  initializeHostCache();
  char path[1024];
  HostsFilePath(path);
  if (makeNameCacheFromFile(path, FROM_HOST_FILE) == 0) hostFileLoaded = 1;
}

void getDNSCachingFilePath(char *path, int size) {
  if (path == nullptr || size <= 0) return;
  std::memset(path, 0, static_cast<size_t>(size));
  const char *dir = nonShared ? qrtTmpDir : configDir;
  if (dir != nullptr) my_qr_strcat(path, size, dir);
  my_qr_strcat(path, size, "/");
  my_qr_strcat(path, size, ".hosts.dnscache");
}

void loadQRTDnsCacheFile(void) {
  static const char fn[] = "loadQRTDnsCacheFile";
  if (Trace()) Log(LOG_DEBUG2, "%s: Entering...", fn);
  if (disableDnsCacheFile || dnsCacheFileLoaded || !getDaemonMode() || configDir == nullptr || *configDir == '\0')
    return;
  initializeHostCache();
  char path[1024];
  getDNSCachingFilePath(path, sizeof path);
  if (makeNameCacheFromFile(path, FROM_HOST_DNS_CACHE) == 0) {
    Log(LOG_DEBUG3, "%s: DNS Caching Loading file content successfully.", fn);
    dnsCacheFileLoaded = 1;
  }
}

struct addrinfo *getAiFromQRTHostFileByName(const char *name) {
  static const char fn[] = "getAiFromQRTHostFileByName";
  if (Trace()) Log(LOG_DEBUG, "%s: entering... for <%s>", fn, name != nullptr ? name : "NULL");
  if (name == nullptr || *name == '\0' || configDir == nullptr || *configDir == '\0') return nullptr;
  char path[1024];
  HostsFilePath(path);
  FILE *fp = OpenLogged(path, fn);
  if (fp == nullptr) return nullptr;
  HostsLines lines(fp);
  addrinfo *head = nullptr;
  addrinfo **tail = &head;
  addrinfo **officialAt = nullptr;  // the link that points at the record to put first
  while (char *addrText = lines.Next()) {
    char *officialTok = nullptr;
    bool match = false;
    for (char *tok = lines.Word(); tok != nullptr; tok = lines.Word()) {
      if (officialTok == nullptr) officialTok = tok;
      if (equalHost_(tok, name) || (std::strchr(tok, '[') != nullptr && nodeInAlphaNumericRange(name, tok))) {
        match = true;
        break;
      }
    }
    if (!match) continue;
    AddrStorage_T ss;
    std::memset(&ss, 0, sizeof ss);
    if (sockaddr_pton(&ss, addrText) != 0) {
      if (Comm()) Log(LOG_ERR, "%s: sockaddr_pton() failed for <%s>", fn, addrText);
      continue;
    }
    Members members(officialTok);
    const char *first = FirstMember(members, fn);
    if (first == nullptr) continue;
    addrinfo *rec = NewAddressRecord(ss, fn);
    if (rec == nullptr) continue;
    rec->ai_canonname = NsStrdup(first);
    if (rec->ai_canonname == nullptr) {
      Log(LOG_ERR, "%s: %s() failed, %s", fn, "strdup", SysErr());
      ns_freeaddrinfo(rec);
      continue;
    }
    if (officialAt == nullptr && equalHost_(rec->ai_canonname, name)) officialAt = tail;
    *tail = rec;
    tail = &rec->ai_next;
  }
  if (officialAt != nullptr && *officialAt != head) {
    addrinfo *rec = *officialAt;
    *officialAt = rec->ai_next;
    rec->ai_next = head;
    head = rec;
  }
  return head;
}

int getNiFromQRTHostFileBySockaddr(AddrStorage_T *ss, char *dst, int dstlen) {
  static const char fn[] = "getNiFromQRTHostFileBySockaddr";
  if (Trace()) {
    char text[INET6_ADDRSTRLEN + 8];
    const char *at = sockaddr_ntop_address(ss, text, sizeof text, 0);
    Log(LOG_DEBUG, "%s: entering... for <%s>", fn, at != nullptr ? at : "unknown");
  }
  if (ss == nullptr || (ss->ss_family != AF_INET && ss->ss_family != AF_INET6) || dst == nullptr || dstlen <= 0 ||
      configDir == nullptr)
    return -1;
  char path[1024];
  HostsFilePath(path);
  FILE *fp = OpenLogged(path, fn);
  if (fp == nullptr) return -1;
  HostsLines lines(fp);
  int rc = -1;
  char *addrText = nullptr;
  while (rc != 0 && (addrText = lines.Next()) != nullptr) {
    AddrStorage_T a;
    std::memset(&a, 0, sizeof a);
    if (sockaddr_pton(&a, addrText) != 0) {
      Log(LOG_INFO, "%s: sockaddr_pton() failed", fn);
      continue;
    }
    if (sockaddr_cmpaddr2(&a, ss) != 0) continue;
    char *officialTok = lines.Word();
    if (officialTok == nullptr) {
      Log(LOG_ERR, "%s: %s() failed, %s", fn, "strtok", SysErr());
      continue;
    }
    Members members(officialTok);
    const char *first = FirstMember(members, fn);
    if (first == nullptr) continue;
    CopyCut(dst, first, static_cast<size_t>(dstlen) - 1);
    rc = 0;
  }
  return rc;
}

void freeAliasNameTbl(void *data) {
  auto *tab = static_cast<hTab *>(data);
  if (tab == nullptr) return;
  h_freeTab_(tab, nullptr);
  std::free(tab);
}

int flushHostDNSNameCacheToFile(void) {
  static const char fn[] = "flushHostDNSNameCacheToFile";
  if (disableDnsCacheFile || initFlag == 0 || !getDaemonMode()) {
    delDnsCacheFile();
    return 0;
  }
  char path[4096];
  getDNSCachingFilePath(path, sizeof path);
  if (h_TabEmpty_(&nameCache)) {
    Log(LOG_DEBUG3, "%s: name cache has no entry.", fn);
    return 0;
  }
  // "address<TAB>official name" -> table of the further names of that pair.
  hTab pairs;
  InitTab(&pairs, kTableSlots);
  struct Release {
    hTab *t;
    ~Release() { h_freeTab_(t, freeAliasNameTbl); }
  } release{&pairs};

  bool complete = pairs.slotPtr != nullptr;
  mLock();
  sTab it;
  for (hEnt *e = h_firstEnt_(&nameCache, &it); e != nullptr && complete; e = h_nextEnt_(&it)) {
    auto *arr = static_cast<cacheArray_t *>(e->hData);
    if (arr == nullptr) continue;
    for (int i = 0; i < arr->len && complete; ++i) {
      nameCacheEntry_t *s = arr->array[i];
      if (s == nullptr || s->ai == nullptr || s->from != FROM_HOST_DNS_CACHE) continue;
      if (s->attrib != -1 && (s->attrib & 0x30) != 0) continue;
      for (const addrinfo *p = s->ai; p != nullptr && complete; p = p->ai_next) {
        AddrStorage_T ss;
        char text[INET6_ADDRSTRLEN + 8];
        if (!RecordAddress(p, &ss) || sockaddr_ntop_address(&ss, text, sizeof text, 0) == nullptr) continue;
        if (std::strcmp(text, "127.0.0.1") == 0 || p->ai_canonname == nullptr) continue;
        char key[2050];
        std::snprintf(key, sizeof key, "%s\t%s", text, p->ai_canonname);
        hEnt *pe = h_addEnt_(&pairs, key, nullptr);
        // Out of memory: writing part of the cache would lose the rest on
        // the next start, so the old file stays instead.
        complete = pe != nullptr;
        if (!complete || std::strcmp(s->hname, p->ai_canonname) == 0) continue;
        if (pe->hData == nullptr) {
          auto *aliases = static_cast<hTab *>(NsCalloc(1, sizeof(hTab)));
          if (aliases != nullptr) InitTab(aliases, 30);
          if (aliases == nullptr || aliases->slotPtr == nullptr) {
            std::free(aliases);
            complete = false;
            continue;
          }
          pe->hData = aliases;
        }
        complete = h_addEnt_(static_cast<hTab *>(pe->hData), s->hname, nullptr) != nullptr;
      }
    }
  }
  mUnlock();
  if (!complete) {
    Log(LOG_ERR, "%s: %s() failed, %s", fn, "h_addEnt_", SysErr());
    return -1;
  }
  if (pairs.numEnts == 0) return 0;

  using Committed = ovx::ReplacementFile::Committed;
  ovx::ReplacementFile file;
  const Committed c = file.Replace(path, 0644, [&](ovx::ReplacementFile &f) {
    HostsOut out(f);
    for (hEnt *pe = h_firstEnt_(&pairs, &it); pe != nullptr; pe = h_nextEnt_(&it)) {
      out.Put(pe->keyname);
      sTab ait;
      for (hEnt *a = h_firstEnt_(static_cast<hTab *>(pe->hData), &ait); a != nullptr; a = h_nextEnt_(&ait)) {
        out.Put("\t", 1);
        out.Put(a->keyname);
      }
      out.Put("\n", 1);
    }
    return out.Finish();
  });
  if (c == Committed::kCreateFailed) {
    Log(LOG_DEBUG3, "%s: can not create temporary name cache file %s", fn, file.TempPath());
    return -1;
  }
  if (c == Committed::kRenameFailed) {
    if (Trace()) Log(LOG_DEBUG, "%s: Fail to rename <%s> as <%s> and error is <%s>", fn, file.TempPath(), path, SysErr());
    return -1;
  }
  if (c != Committed::kOk) {
    Log(LOG_ERR, "%s: failed to write %s: %s", fn, path, SysErr());
    return -1;
  }
  return 0;
}

void delDnsCacheFile(void) {
  if (!getDaemonMode() || !disableDnsCacheFile) return;
  char path[4096];
  getDNSCachingFilePath(path, sizeof path);
  if (path[0] != '\0') ::unlink(path);
}

void checkDNSCacheFlush(const char *interval_ptr) {
  const time_t now = ovx::Now();
  if (disableDnsCacheFile || !getDaemonMode()) {
    delDnsCacheFile();
    return;
  }
  const int interval = interval_ptr != nullptr ? std::atoi(interval_ptr) : 86400;
  if (interval <= 0) return;
  if (now - dnsCacheFlushTime > interval) {
    flushHostDNSNameCacheToFile();
    dnsCacheFlushTime = now;
    if (Trace()) Log(LOG_DEBUG, "%s: DNS Caching file is flushed with interval %d", "checkDNSCacheFlush", interval);
  }
}

void setDNSCacheFlushTime(time_t t) { dnsCacheFlushTime = t; }
time_t getDNSCacheFlushTime(void) { return dnsCacheFlushTime; }

// ---------------------------------------------------------------------------
// The registered-hosts cache file

void initRegHostHashTable(void) {
  if (regHostsTableReady) return;
  InitTab(&regHostsCacheFileMap, kTableSlots);
  InitTab(&regAddrIndex, kTableSlots);
  regHostsTableReady = 1;
}

}  // extern "C"

namespace {

// AddrLen: the length of a record's address, the value up to its first tab.
size_t AddrLen(const char *value) { return std::strcspn(value, "\t"); }

// AddrIndexEnt finds the index entry of the address text at |addr|, n bytes.
hEnt *AddrIndexEnt(const char *addr, size_t n) {
  char key[1024];
  if (n >= sizeof key) return nullptr;  // no file line holds such an address
  std::memcpy(key, addr, n);
  key[n] = '\0';
  return h_getEnt_(&regAddrIndex, key);
}

}  // namespace

extern "C" {

char *getRegHostsCacheFilePath(void) {
  if (!lookupRegHostsCache_float && !lookupRegHostsCache) {
    if (TraceOrExec())
      Log(LOG_DEBUG2, "%s: Don't access hostcache file - flag is <%d>", "getRegHostsCacheFilePath()",
          lookupRegHostsCache_float | lookupRegHostsCache);
    return nullptr;
  }
  if (regHostsPath[0] != '\0') return regHostsPath;
  struct stat st;
  const bool shared = sharedDir != nullptr && ::stat(sharedDir, &st) == 0;
  if (lookupRegHostsCache_float && shared)
    std::snprintf(regHostsPath, sizeof regHostsPath, "%s%s%s", sharedDir, "/", "reghostscache");
  else if (lookupRegHostsCache && shared && clusterName != nullptr)
    std::snprintf(regHostsPath, sizeof regHostsPath, "%s%s%s%sovx%s%s", sharedDir, "/", clusterName, "/", "/",
                  "reghostscache");
  else if (configDir != nullptr)
    std::snprintf(regHostsPath, sizeof regHostsPath, "%s%s..%s%s", configDir, "/", "/", "reghostscache");
  else
    return nullptr;
  return regHostsPath;
}

int setLastModifiedTime4RegHostsCache(const char *regHostsCacheFile) {
  static const char fn[] = "setLastModifiedTime4RegHostsCache";
  if (regHostsCacheFile == nullptr) return 0;
  struct stat st;
  if (::stat(regHostsCacheFile, &st) != 0) {
    if (TraceOrExec()) Log(LOG_DEBUG2, "%s: stat failed on file: %s", fn, regHostsCacheFile);
    return 0;
  }
  if (modifiedTime4RegHostsCache >= st.st_mtime) return 0;
  modifiedTime4RegHostsCache = st.st_mtime;
  loadRegHostsCacheFile(regHostsCacheFile);
  if (Trace()) {
    char when[64] = "";
    ctime_r(&modifiedTime4RegHostsCache, when);
    Log(LOG_DEBUG, "%s: File <%s> is updated at <%s>", fn, regHostsCacheFile, when);
  }
  return 1;
}

void loadRegHostsCacheFile(const char *regHostsCacheFile) {
  static const char fn[] = "loadRegHostsCacheFile";
  initRegHostHashTable();
  // Its lines map names to addresses: a file others can change is not read.
  FILE *fp = regHostsCacheFile != nullptr ? OpenTrusted(regHostsCacheFile, fn) : nullptr;
  if (fp == nullptr) {
    if (Trace())
      Log(LOG_DEBUG, "%s: %s(%s) failed, %s.", fn, "fopen", regHostsCacheFile != nullptr ? regHostsCacheFile : "NULL",
          SysErr());
    return;
  }
  HostsLines lines(fp);
  while (char *name = lines.Next()) {
    char *ip = lines.Word();
    if (ip == nullptr) {
      if (Trace()) Log(LOG_DEBUG, "%s: Bad record at line for host <%s>, ignored", fn, name);
      continue;
    }
    updateRegHostsCacheFileMapItem(name, ip, lines.Word());
  }
}

int updateRegHostsCacheFileMapItem(const char *hName, const char *ip, const char *SID) {
  // A record's address ends at its first tab, so an address holding one
  // could never be found again.
  if (hName == nullptr || ip == nullptr || std::strchr(ip, '\t') != nullptr) return -1;
  initRegHostHashTable();
  char *key = unifyOfficialName(hName);
  if (key == nullptr) return -1;
  struct FreeKey {
    char *k;
    ~FreeKey() { std::free(k); }
  } freeKey{key};

  hEnt *holder = h_getEnt_(&regAddrIndex, ip);
  auto *holderEnt = holder != nullptr ? static_cast<hEnt *>(holder->hData) : nullptr;
  if (holderEnt != nullptr && std::strcmp(holderEnt->keyname, key) == 0) return 1;

  // The guard comes first: a refused update removes nothing.
  hEnt *mine = h_getEnt_(&regHostsCacheFileMap, key);
  const char *old = mine != nullptr ? static_cast<const char *>(mine->hData) : nullptr;
  if (old != nullptr && old[AddrLen(old)] == '\t') {
    const char *oldSid = old + AddrLen(old) + 1;
    if (SID == nullptr || std::strcmp(SID, oldSid) != 0) return -1;
  }

  // Everything that can fail comes before the first change.
  size_t ipLen = std::strlen(ip);
  size_t sidLen = SID != nullptr ? std::strlen(SID) : 0;
  auto *value = static_cast<char *>(NsMalloc(ipLen + (SID != nullptr ? sidLen + 1 : 0) + 1));
  if (value == nullptr) return -1;
  std::memcpy(value, ip, ipLen);
  if (SID != nullptr) {
    value[ipLen] = '\t';
    std::memcpy(value + ipLen + 1, SID, sidLen);
  }
  value[ipLen + (SID != nullptr ? sidLen + 1 : 0)] = '\0';
  int added = 0;
  if (mine == nullptr) mine = h_addEnt_(&regHostsCacheFileMap, key, &added);
  int indexAdded = 0;
  if (mine != nullptr && holder == nullptr) holder = h_addEnt_(&regAddrIndex, ip, &indexAdded);
  if (mine == nullptr || holder == nullptr) {
    std::free(value);
    if (added) h_rmEnt_(&regHostsCacheFileMap, mine);
    return -1;
  }

  // The address belongs to the name that claimed it last.
  if (holderEnt != nullptr) h_delEnt_(&regHostsCacheFileMap, holderEnt);
  if (old != nullptr) {
    hEnt *oldIdx = AddrIndexEnt(old, AddrLen(old));
    if (oldIdx != nullptr && oldIdx->hData == mine) h_rmEnt_(&regAddrIndex, oldIdx);
    std::free(mine->hData);
  }
  mine->hData = value;
  holder->hData = mine;
  return 0;
}

int dumpRegHostsCacheFile(void) {
  static const char fn[] = "dumpRegHostsCacheFile";
  const char *path = getRegHostsCacheFilePath();
  if (path == nullptr) return -1;
  initRegHostHashTable();
  // Written beside the file and renamed over it, so a reader never sees half
  // a file, and a full disk leaves the old one.
  using Committed = ovx::ReplacementFile::Committed;
  ovx::ReplacementFile file;
  const Committed c = file.Replace(path, 0644, [](ovx::ReplacementFile &f) {
    HostsOut out(f);
    sTab it;
    for (hEnt *e = h_firstEnt_(&regHostsCacheFileMap, &it); e != nullptr; e = h_nextEnt_(&it)) {
      if (e->hData == nullptr) continue;
      out.Put(e->keyname);
      out.Put("\t", 1);
      out.Put(static_cast<const char *>(e->hData));
      out.Put("\n", 1);
    }
    return out.Finish();
  });
  if (c == Committed::kCreateFailed) {
    if (Trace()) Log(LOG_DEBUG, "%s: %s(%s) failed, %s.", fn, "fopen", path, SysErr());
    return -1;
  }
  if (c != Committed::kOk) {
    Log(LOG_ERR, "%s: failed to write %s: %s", fn, path, SysErr());
    return -1;
  }
  return 0;
}

int existInRegHostsCahe(const char *hostName) {
  if (hostName == nullptr) return 0;
  initRegHostHashTable();
  char *key = unifyOfficialName(hostName);
  if (key == nullptr) return 0;
  hEnt *e = h_getEnt_(&regHostsCacheFileMap, key);
  std::free(key);
  if (e == nullptr || e->hData == nullptr) return 0;
  if (Trace()) Log(LOG_DEBUG, "%s: Found host <%s> in reghostscache.", "existInRegHostsCahe()", hostName);
  return 1;
}

struct addrinfo *getAddrFromRegHostsCacheFilebyName(const char *hname) {
  static const char fn[] = "getAddrFromRegHostsCacheFilebyName";
  if (Trace()) Log(LOG_DEBUG, "%s: entering... for <%s>", fn, hname != nullptr ? hname : "NULL");
  if (hname == nullptr || *hname == '\0') return nullptr;
  hEnt *e = h_getEnt_(&regHostsCacheFileMap, hname);
  if (e == nullptr || e->hData == nullptr) {
    if (TraceOrExec()) Log(LOG_DEBUG2, "%s: Could not get addr in hostcache FILE for %s", fn, hname);
    return nullptr;
  }
  const char *value = static_cast<const char *>(e->hData);
  char addr[1024];
  size_t n = AddrLen(value);
  CopyCut(addr, value, n < sizeof addr ? n : sizeof addr - 1);
  AddrStorage_T ss;
  std::memset(&ss, 0, sizeof ss);
  if (sockaddr_pton(&ss, addr) != 0) {
    if (Trace()) Log(LOG_ERR, "%s: sockaddr_pton() failed for <%s>", fn, addr);
    return nullptr;
  }
  addrinfo *rec = NewAddressRecord(ss, fn);
  if (rec == nullptr) return nullptr;
  rec->ai_canonname = unifyOfficialName(hname);
  if (rec->ai_canonname == nullptr) {
    Log(LOG_ERR, "%s: %s() failed, %s", fn, "strdup", SysErr());
    ns_freeaddrinfo(rec);
    return nullptr;
  }
  return rec;
}

int getNiFromRegHostsCacheFileBySockaddr(AddrStorage_T *ss, char *dst, int dstlen) {
  static const char fn[] = "getNiFromRegHostsCacheFileBySockaddr";
  char text[INET6_ADDRSTRLEN + 8];
  if (Trace()) {
    const char *at = sockaddr_ntop_address(ss, text, sizeof text, 0);
    Log(LOG_DEBUG, "%s: entering... for <%s>", fn, at != nullptr ? at : "unknown");
  }
  if (ss == nullptr || (ss->ss_family != AF_INET && ss->ss_family != AF_INET6) || dst == nullptr || dstlen <= 0)
    return -1;
  if (sockaddr_ntop_address(ss, text, sizeof text, 0) == nullptr) {
    Log(LOG_INFO, "%s: sockaddr_pton() failed", fn);
    return -1;
  }
  hEnt *idx = h_getEnt_(&regAddrIndex, text);
  if (idx == nullptr || idx->hData == nullptr) return -1;
  CopyCut(dst, static_cast<hEnt *>(idx->hData)->keyname, static_cast<size_t>(dstlen) - 1);
  return 0;
}

void ns_setQVRegHostsCache(const char *myClusterName) {
  ReplaceCopy(&clusterName, myClusterName, "ns_setQVRegHostsCache");
  setLastModifiedTime4RegHostsCache(getRegHostsCacheFilePath());
}

}  // extern "C"

namespace ovx::nscache {

void ResetForTest() {
  destroyDnsCache();
  cleanupInit();
  std::free(preferIPMask);
  preferIPMask = nullptr;
  std::free(clusterName);
  clusterName = nullptr;
  setStripDomain_(nullptr);
  qrtHostCachePttl = 86400;
  qrtHostCacheNttl = 60;
  qrtHostCacheDisable = qrtDhcpEnv = aiOptions = nonShared = 0;
  lookupRegHostsCache = lookupRegHostsCache_float = 0;
  disableDnsCacheFile = 1;
  qrtTmpDir = nullptr;
  daemonlogmsg = nullptr;
  syslogFunctionPointer = nullptr;
  hostAttribFunctionPointer = nullptr;
  getaddrinfo_getnameinfo_err = 0;
  hostFileLoaded = dnsCacheFileLoaded = 0;
  dnsCacheFlushTime = 0;
  modifiedTime4RegHostsCache = 0;
  regHostsPath[0] = '\0';
  my_logclass = 0;
  ResetIfaceForTest();
  threadInfoMark = 0;
  cacheMasterNameFlag = 1;
}

}  // namespace ovx::nscache
