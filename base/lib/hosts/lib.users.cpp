// Product users and system users: the id library or the default mapping
// rules, the domain rules, passwd lookups with retries and the user cache.
#include "lib.users.h"

#include <fcntl.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hTab.h"
#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.osal.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "ovx_clock.h"
#include "ovx_fd.h"

// Translates between product users and system users and looks up passwd entries by product user
// name. Mapping calls go through Map, which on first use has LoadIdLib fill one table of function
// pointers, either from the site's library or from the def* functions here. Passwd lookups first
// turn the product name into a system name with OsName, then ask the system, and getpwqrtuserEnh
// keeps the answers in a hash table keyed by that system name. The table, the retry count, the
// domain switch and the cache are process-wide state without locking. ResetUsersForTest puts all
// four back to their starting values.
int nPERF_Getpwqrtuser = 0;

namespace ovx {
// Replaceable entry points for the name lookups and the sleep between retries. Only calls made
// through this struct can be substituted: getpwuid, getpwnam_r and the getpwent scan are called
// directly.
UserSeams userSeams = {
    .getpwnam = ::getpwnam,
    .getgrnam = ::getgrnam,
    .sleepMs = millisleep_,
};
}  // namespace ovx

namespace {

// These codes end up in qrerrno, where callers tell the failures apart. The def* functions return
// them as positive numbers, and Map turns any nonzero code into -1 plus qrerrno.
constexpr int kErrNoIdLib = 83;
constexpr int kErrNoUser = 29;
constexpr int kErrTooSmall = 3;
constexpr int kErrNoMem = 98;
// Size of the system name buffers, terminator included, so a name of 39 characters fits and one of
// 40 makes OsName fail.
constexpr unsigned kOsNameSize = 40;

using GetQRTUserFn = int (*)(char *, unsigned int);
using GetQRTUserByNameFn = int (*)(const char *, char *, unsigned int);
using GetQRTUserByUidFn = int (*)(uid_t, char *, unsigned int);
using GetOSUserNameFn = int (*)(const char *, char *, unsigned int);
using GetOSUidFn = int (*)(const char *, uid_t *);

// State of the mapping. With initialized set and initFailed clear, all five pointers are set. A
// null handle then means they are the default rules, otherwise they point into the loaded library,
// so the handle has to stay open as long as they are used.
struct IDLIB_INFO_T {
  int initialized;
  int initFailed;
  SO_HANDLE_T handle;
  GetQRTUserFn getQRTUser_;
  GetQRTUserByNameFn getQRTUserByName_;
  GetQRTUserByUidFn getQRTUserByUid_;
  GetOSUserNameFn getOSUserName_;
  GetOSUidFn getOSUid_;
};

IDLIB_INFO_T idlib = {};
// Set through setUseDomainName_ and read only by defGetQRTUserByUid, so it has no effect on the
// names a site library returns.
int keepDomain4BaseCmd = 0;
int retryCount = -1;  // -1: QRT_GETPWNAM_RETRY not read yet

// One cached answer. A null pw records that the account was not found, which is why the age test
// needs a separate, shorter limit for it.
struct userCacheEntry_t {
  time_t entryUpdateTime;
  struct passwd *pw;
};
hTab userCache = {};
bool userCacheReady = false;
// Lifetimes in seconds: a day for a found account, a minute for a missing one, so that a newly
// created account is noticed soon.
constexpr time_t userCachePttl = 86400;
constexpr time_t userCacheNttl = 60;

bool Trace() { return (logclass & LC_TRACE) != 0; }

const char *Param(int row) { return genParams_[row].paramValue; }

// The %m prints errno, so call this directly after the failing call, before anything else can
// change errno.
void LogFailed(const char *fn, const char *call) {
  qr_syslog(LOG_ERR, "%s: %s() failed, %m.", fn, call);
}

// Fits: copies |src| into |dst| of |size| bytes, terminated; false (and an
// empty result when there is room for one) when it does not fit.
bool Fits(const char *src, char *dst, unsigned int size) {
  // The terminator counts: "ann" needs a size of 4. On failure the result is emptied rather than
  // cut, because a shortened name could be another user's.
  const size_t n = strlen(src);
  if (n + 1 > size) {
    if (size > 0 && dst != nullptr) dst[0] = '\0';
    return false;
  }
  memcpy(dst, src, n + 1);
  return true;
}

// DomainListed: |domain| (|len| bytes) is a piece of QRT_USER_DOMAIN.
bool DomainListed(const char *domain, size_t len) {
  const char *list = Param(GP_QRT_USER_DOMAIN);
  if (list == nullptr || domain == nullptr) return false;
  // strtok_r writes terminators into the string it splits, so it works on a copy and the parameter
  // value stays whole for later calls.
  char *copy = strdup(list);
  if (copy == nullptr) {
    qr_syslog(LOG_ERR, "%s", _i18n_msg_get(qr_catd, 33, 50, "No enough memory.\n"));
    // Running out of memory reads as "not listed", so callers then treat the name as having no
    // known domain.
    return false;
  }
  bool found = false;
  char *save = nullptr;
  // Both length and text must agree, so with the list "CORP:LAB" the domain "corp" matches but
  // "COR" and "CORPX" do not. Empty pieces are skipped by strtok_r, so an empty domain is not
  // found.
  for (char *piece = strtok_r(copy, ": \t", &save); piece != nullptr && !found;
       piece = strtok_r(nullptr, ": \t", &save))
    found = strlen(piece) == len && strncasecmp(piece, domain, len) == 0;
  free(copy);
  return found;
}

// Default rules, used when there is no id library.
int defGetQRTUserByUid(uid_t uid, char *qrtUserName, unsigned int size) {
  const struct passwd *pw = getpwuid(uid);
  if (pw == nullptr) return kErrNoUser;
  const char *domain = getenv("QRT_EXECUTE_DOMAIN");
  if (Trace()) qr_syslog(LOG_DEBUG, "%s QRT_EXECUTE_DOMAIN=%s", "defGetQRTUser", domain ? domain : "not defined");
  int code = 0;
  // The domain is prefixed only when the switch is on and the environment value is itself listed.
  // In every other case the plain account name is returned.
  if (keepDomain4BaseCmd == 1 && domain != nullptr && domainInUsrDomain_(domain)) {
    const int n = snprintf(qrtUserName, size, "%s\\%s", domain, pw->pw_name);
    // snprintf returns the length without the terminator. CORP\ann gives 8 and needs a size of 9;
    // with 8 the result is cleared and code 3 returned.
    if (n < 0 || static_cast<unsigned>(n) + 1 > size) {
      if (size > 0) qrtUserName[0] = '\0';
      code = kErrTooSmall;
    }
  } else if (!Fits(pw->pw_name, qrtUserName, size)) {
    code = kErrTooSmall;
  }
  if (Trace()) qr_syslog(LOG_DEBUG, "%s (unix) qrtUserName is %s", "defGetQRTUser", size > 0 ? qrtUserName : "");
  return code;
}

int defGetQRTUser(char *qrtUserName, unsigned int size) { return defGetQRTUserByUid(getuid(), qrtUserName, size); }

int defGetQRTUserByName(const char *osUserName, char *qrtUserName, unsigned int size) {
  if (osUserName == nullptr) return kErrNoUser;
  return Fits(osUserName, qrtUserName, size) ? 0 : kErrTooSmall;
}

int defGetOSUserName(const char *qrtUserName, char *osUserName, unsigned int size) {
  if (qrtUserName == nullptr) return kErrNoUser;
  const char *result = qrtUserName;
  if (const char *bs = tzk_strchr(qrtUserName, '\\')) {
    // A name with a backslash cannot be judged without a domain list, so it is refused. With a
    // list, a listed domain is cut off and an unlisted one stays part of the name: with "CORP",
    // corp\ann becomes ann, while LAB\ann is passed on unchanged.
    if (Param(GP_QRT_USER_DOMAIN) == nullptr) return kErrNoUser;
    if (DomainListed(qrtUserName, static_cast<size_t>(bs - qrtUserName))) result = bs + 1;
  }
  return Fits(result, osUserName, size) ? 0 : kErrTooSmall;
}

int defGetOSUid(const char *qrtUserName, uid_t *uid) {
  // The const_cast is acceptable because stripDomainFromUsrName only returns a pointer into the
  // string; the domain test behind it works on its own copy.
  const struct passwd *pw =
      qrtUserName ? getpwnamEnforceRetry(stripDomainFromUsrName(const_cast<char *>(qrtUserName))) : nullptr;
  if (pw == nullptr) {
    if (uid != nullptr) *uid = static_cast<uid_t>(-1);
    return kErrNoUser;
  }
  if (uid != nullptr) *uid = pw->pw_uid;
  return 0;
}

// Leaves handle null and initFailed clear, so Map uses these functions just as it would those of a
// library.
void InstallDefaults() {
  idlib.getQRTUser_ = defGetQRTUser;
  idlib.getQRTUserByName_ = defGetQRTUserByName;
  idlib.getQRTUserByUid_ = defGetQRTUserByUid;
  idlib.getOSUserName_ = defGetOSUserName;
  idlib.getOSUid_ = defGetOSUid;
}

// Makes the failure permanent for the process: initialized stays set, so Map does not load again
// and answers each call with -1 and qrerrno 83. The pointers are cleared before the library they
// may point into is closed.
void FailLoad() {
  idlib.initFailed = 1;
  idlib.getQRTUser_ = nullptr;
  idlib.getQRTUserByName_ = nullptr;
  idlib.getQRTUserByUid_ = nullptr;
  idlib.getOSUserName_ = nullptr;
  idlib.getOSUid_ = nullptr;
  if (idlib.handle != nullptr) soClose_(idlib.handle);
  idlib.handle = nullptr;
}

// LoadIdLib: once per process. The library is opened without following a
// link and judged on that descriptor, then loaded through the descriptor,
// so the file judged is the file loaded.
void LoadIdLib() {
  static const char fn[] = "loadIdLib";
  // Set before any work, so that every way out of this function, failures included, counts as the
  // one attempt.
  idlib.initialized = 1;
  const char *dir = Param(GP_QRT_SERVERDIR);
  if (dir == nullptr) {
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: No id library found, using defaults", fn);
    InstallDefaults();
    return;
  }
  // sizeof of the literal includes its terminator, so "/opt" needs 4 + 13 = 17 bytes.
  const size_t len = strlen(dir) + sizeof "/libovxid.so";
  char *path = static_cast<char *>(malloc(len));
  if (path == nullptr) {
    LogFailed(fn, "malloc");
    FailLoad();
    return;
  }
  snprintf(path, len, "%s/libovxid.so", dir);

  ovx::OpenPolicy policy;
  policy.flags = O_RDONLY;
  const ovx::OpenResult opened = ovx::OpenChecked(path, policy);
  const char *refusal = nullptr;
  int number = 0;
  // Only these three findings refuse the library. Any other open failure, such as a missing file,
  // leaves refusal null and leads to the default rules further down.
  if (opened.status == ovx::OpenResult::Status::kOpenFailed && opened.error == ELOOP) {
    refusal = "%s: Library %s must not be a symbolic link";
    number = 6354;
  } else if (opened.status != ovx::OpenResult::Status::kOpenFailed && opened.st.st_uid != 0) {
    refusal = "%s: Library %s must be owned by root";
    number = 6352;
  } else if (opened.status != ovx::OpenResult::Status::kOpenFailed && (opened.st.st_mode & (S_IWGRP | S_IWOTH))) {
    refusal = "%s: Library %s must not be writable by group or other";
    number = 6353;
  }
  // A refused library does not fall back to the default rules: the site meant to replace the
  // mapping, and the defaults could name different users. All mapping calls fail instead.
  if (refusal != nullptr) {
    qr_syslog(LOG_WARNING, _i18n_msg_get(qr_catd, 23, number, refusal), fn, path);
    free(path);
    FailLoad();
    return;
  }
  if (opened.status == ovx::OpenResult::Status::kOpenFailed && (logclass & (LC_EXEC | LC_TRACE))) {
    // %m reads errno, so the error kept in the result is put back first.
    errno = opened.error;
    qr_syslog(LOG_DEBUG, "%s: %s() failed, %m.", fn, "open");
  }

  if (Trace()) qr_syslog(LOG_DEBUG, "%s: Loading library from path %s", fn, path);
  if (opened.status == ovx::OpenResult::Status::kOk) {
    char fdPath[40];
    // The path leads to the file already opened, so replacing the name on disk after the checks
    // does not change what is loaded. The descriptor must still be open when soOpen_ runs.
    snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", opened.fd.Get());
    idlib.handle = soOpen_(fdPath);
  }
  if (idlib.handle == nullptr) {
    // No library (a missing file included, or one that is not a regular
    // file): the site did not replace the mapping.
    if (Trace()) {
      const char *why = soError_();
      qr_syslog(LOG_DEBUG, "%s: No id library loaded (%s), using defaults", fn, why ? why : strerror(opened.error));
    }
    free(path);
    InstallDefaults();
    return;
  }

  // All five symbols are resolved before any pointer is installed, so the table never mixes
  // library functions with missing ones. The order of the names must match the indexes used in the
  // casts below.
  void *syms[5] = {};
  static const char *const names[5] = {"getQRTUser_", "getQRTUserByName_", "getQRTUserByUid_", "getOSUserName_",
                                       "getOSUid_"};
  for (int i = 0; i < 5; ++i) {
    syms[i] = soSym_(idlib.handle, names[i]);
    if (syms[i] == nullptr) {
      const char *why = soError_();
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 6351, "%s: Error loading symbol %s from library %s: %s"), fn,
                names[i], path, why ? why : "");
      free(path);
      FailLoad();
      return;
    }
  }
  free(path);
  // The casts cannot check anything: a site library has to export functions with exactly these
  // signatures.
  idlib.getQRTUser_ = reinterpret_cast<GetQRTUserFn>(syms[0]);
  idlib.getQRTUserByName_ = reinterpret_cast<GetQRTUserByNameFn>(syms[1]);
  idlib.getQRTUserByUid_ = reinterpret_cast<GetQRTUserByUidFn>(syms[2]);
  idlib.getOSUserName_ = reinterpret_cast<GetOSUserNameFn>(syms[3]);
  idlib.getOSUid_ = reinterpret_cast<GetOSUidFn>(syms[4]);
}

// Map: loads the id library when due, then calls the slot |slot| of it.
template <typename Slot, typename... Args>
int Map(Slot IDLIB_INFO_T::*slot, Args... args) {
  // The load has to come before the slot is read, since the pointers are null until then. The slot
  // is passed as a member pointer for the same reason: it is looked up in the table only after
  // loading.
  if (!idlib.initialized) LoadIdLib();
  if (idlib.initFailed) {
    qrerrno = kErrNoIdLib;
    return -1;
  }
  const int code = (idlib.*slot)(args...);
  // The code of the mapping function, default or from the library, reaches the caller unchanged
  // through qrerrno.
  if (code != 0) {
    qrerrno = code;
    return -1;
  }
  return 0;
}

// OsName: the system user of |qrtUserName| in |buf|; false with qrerrno 83.
bool OsName(const char *qrtUserName, char (&buf)[kOsNameSize]) {
  // Goes through the public mapping call and so may trigger the library load. Whatever code the
  // mapping gave, such as 29 or 3, is replaced by 83 here.
  if (getOSUserName_(qrtUserName, buf, kOsNameSize) != 0) {
    qrerrno = kErrNoIdLib;
    return false;
  }
  return true;
}

// For cache copies, where name and home are the only strings allocated. Entries returned by
// getpwnam belong to the system and must not come here.
void FreeCopy(struct passwd *pw) {
  if (pw == nullptr) return;
  free(pw->pw_name);
  free(pw->pw_dir);
  free(pw);
}

// Refresh: the entry takes the name, home, uid and gid of |pw|, or forgets
// its copy when there is no account; either way it is stamped now.
bool Refresh(userCacheEntry_t *u, const struct passwd *pw, const char *fn) {
  bool ok = true;
  if (pw != nullptr) {
    // calloc leaves the string pointers null, so the frees in the success branch work for a new
    // copy as well as for one being updated. An updated copy keeps its address, but its old
    // strings are released.
    if (u->pw == nullptr) u->pw = static_cast<struct passwd *>(calloc(1, sizeof(struct passwd)));
    char *name = strdup(pw->pw_name ? pw->pw_name : "");
    char *dir = strdup(pw->pw_dir ? pw->pw_dir : "");
    if (u->pw == nullptr || name == nullptr || dir == nullptr) {
      LogFailed(fn, "calloc");
      qrerrno = kErrNoMem;
      free(name);
      free(dir);
      FreeCopy(u->pw);
      u->pw = nullptr;
      ok = false;
    } else {
      free(u->pw->pw_name);
      free(u->pw->pw_dir);
      u->pw->pw_name = name;
      u->pw->pw_dir = dir;
      u->pw->pw_uid = pw->pw_uid;
      u->pw->pw_gid = pw->pw_gid;
    }
  } else {
    FreeCopy(u->pw);
    u->pw = nullptr;
  }
  // A miss is stamped too, as its one-minute lifetime runs from here.
  u->entryUpdateTime = ovx::Now();
  return ok;
}

void FreeEntry(void *data) {
  auto *u = static_cast<userCacheEntry_t *>(data);
  if (u == nullptr) return;
  FreeCopy(u->pw);
  free(u);
}

void InitCache(const char *fn) {
  if (Trace()) qr_syslog(LOG_DEBUG3, "%s: initFlag, h_initTab", fn);
  h_initTab_(&userCache, 10000);
  userCacheReady = true;
}

}  // namespace

void ovx::ResetUsersForTest() {
  // The handle is closed before the table is cleared, since clearing it loses the handle. The
  // lookup counter and userSeams keep their values.
  if (idlib.handle != nullptr) soClose_(idlib.handle);
  idlib = {};
  keepDomain4BaseCmd = 0;
  retryCount = -1;
  if (userCacheReady) h_freeTab_(&userCache, FreeEntry);
  userCache = {};
  userCacheReady = false;
}

int getQRTUser_(char *qrtUserName, unsigned int qrtUserNameSize) {
  return Map(&IDLIB_INFO_T::getQRTUser_, qrtUserName, qrtUserNameSize);
}

int getQRTUserByName_(const char *osUserName, char *qrtUserName, unsigned int qrtUserNameSize) {
  return Map(&IDLIB_INFO_T::getQRTUserByName_, osUserName, qrtUserName, qrtUserNameSize);
}

int getQRTUserByUid_(uid_t uid, char *qrtUserName, unsigned int qrtUserNameSize) {
  return Map(&IDLIB_INFO_T::getQRTUserByUid_, uid, qrtUserName, qrtUserNameSize);
}

int getOSUserName_(const char *qrtUserName, char *osUserName, unsigned int osUserNameSize) {
  return Map(&IDLIB_INFO_T::getOSUserName_, qrtUserName, osUserName, osUserNameSize);
}

int getOSUid_(const char *qrtUserName, uid_t *uid) { return Map(&IDLIB_INFO_T::getOSUid_, qrtUserName, uid); }

struct passwd *getpwqrtuser_(const char *qrtUserName) {
  ++nPERF_Getpwqrtuser;
  char os[kOsNameSize];
  if (!OsName(qrtUserName, os)) return nullptr;
  // Cleared so that the %m logged by my_getpwnamRetry reflects this lookup and not an older error.
  errno = 0;
  struct passwd *pw = getpwnamEnforceRetry(os);
  if (pw == nullptr) qrerrno = kErrNoUser;
  return pw;
}

struct passwd *getpwqrtuser_r(const char *qrtUserName) {
  ++nPERF_Getpwqrtuser;
  char os[kOsNameSize];
  if (!OsName(qrtUserName, os)) return nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, so a fixed size is used then.
  if (size <= 0) size = 1024;
  char *work = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (work == nullptr) {
    qrerrno = kErrNoMem;
    return nullptr;
  }
  struct passwd entry, *found = nullptr;
  struct passwd *copy = nullptr;
  if (getpwnam_r(os, &entry, work, static_cast<size_t>(size), &found) != 0 || found == nullptr) {
    qrerrno = kErrNoUser;
  } else {
    copy = static_cast<struct passwd *>(calloc(1, sizeof(struct passwd)));
    // The strings of the found entry lie in the work buffer, which is freed below, so the name
    // needs a copy of its own. The home directory is not copied, and freepw relies on that.
    char *name = copy ? strdup(found->pw_name) : nullptr;
    if (name == nullptr) {
      LogFailed("getpwqrtuser_r", "calloc");
      qrerrno = kErrNoMem;
      free(copy);
      copy = nullptr;
    } else {
      copy->pw_name = name;
      copy->pw_uid = found->pw_uid;
      copy->pw_gid = found->pw_gid;
    }
  }
  free(work);
  return copy;
}

struct passwd *getpwdirqrtuser_(const char *qrtUserName) {
  char os[kOsNameSize];
  if (!OsName(qrtUserName, os)) return nullptr;
  struct passwd *pw = ovx::userSeams.getpwnam(os);
  if (pw == nullptr) qrerrno = kErrNoUser;
  return pw;
}

struct passwd *my_getpwnamRetry(const char *name, const char *caller) {
  if (retryCount < 0) {
    const char *v = Param(GP_QRT_GETPWNAM_RETRY);
    // The setting is read once and kept; later changes to the parameter have no effect in this
    // process.
    retryCount = v != nullptr && isint_(v) ? atoi(v) : 3;
    if (retryCount < 0) retryCount = 3;
  }
  struct passwd *pw = getpwqrtuser_(name);
  // With the default of 3 there are at most four calls of getpwqrtuser_ and three one-second
  // sleeps. Each call can ask getpwnam twice, which makes up to eight questions. A count of 0
  // means a single call. A failed name mapping is retried like a missing account.
  for (int failed = 1; pw == nullptr && failed <= retryCount; ++failed) {
    if ((logclass & LC_EXEC) != 0)
      qr_syslog(LOG_DEBUG1, "%s: getpwqrtuser_(%s) failed %d times:%m", caller, name, failed);
    ovx::userSeams.sleepMs(1000);
    pw = getpwqrtuser_(name);
  }
  return pw;
}

struct passwd *getpwqrtuserEnh(const char *qrtUserName) {
  static const char fn[] = "getpwqrtuserEnh";
  // A call answered from the cache counts once; one that goes on to getpwqrtuser_ is counted there
  // again.
  ++nPERF_Getpwqrtuser;
  char os[kOsNameSize];
  if (!OsName(qrtUserName, os)) return nullptr;
  if (!userCacheReady) InitCache(fn);
  int added = 0;
  // The key is the system name, so CORP\ann and ann share one entry when CORP is a listed domain.
  hEnt *ent = h_addEnt_(&userCache, os, &added);
  if (ent != nullptr && !added && ent->hData != nullptr) {
    const auto *u = static_cast<userCacheEntry_t *>(ent->hData);
    const time_t age = ovx::Now() - u->entryUpdateTime;
    // A found account is served at an age of 86399 seconds and looked up again at 86400; a miss is
    // served at 59 and looked up again at 60.
    if (u->pw != nullptr && age < userCachePttl) return u->pw;
    if (u->pw == nullptr && age < userCacheNttl) return nullptr;
  }
  // An expired entry stays in the table and is refreshed in place below.
  struct passwd *pw = getpwqrtuser_(qrtUserName);
  // Without an entry the answer cannot be cached, but the lookup itself still counts.
  if (ent == nullptr) {
    qr_syslog(LOG_ERR, "%s: h_addEnt_() failed", fn);
    return pw;
  }
  auto *u = static_cast<userCacheEntry_t *>(ent->hData);
  if (u == nullptr) {
    u = static_cast<userCacheEntry_t *>(calloc(1, sizeof *u));
    if (u == nullptr) {
      LogFailed(fn, "calloc");
      qrerrno = kErrNoMem;
      return pw;
    }
    ent->hData = u;
  }
  Refresh(u, pw, fn);
  // This is the system's entry, overwritten by later lookups, whereas a hit returns the cache's
  // copy, in which only name, home, uid and gid are filled. Callers should rely on those four
  // fields alone.
  return pw;
}

int initUserTable(void) {
  static const char fn[] = "initUserTable";
  if (userCacheReady) {
    if (Trace()) qr_syslog(LOG_DEBUG3, "%s: rebuild userCache", fn);
    // Releases every copy getpwqrtuserEnh has handed out, so pointers kept from earlier calls are
    // invalid after a rebuild.
    h_freeTab_(&userCache, FreeEntry);
    h_initTab_(&userCache, 10000);
  } else {
    InitCache(fn);
  }
  int result = 0;
  // Rewinds the database, so the scan starts at the first account even if something read part of
  // it before.
  setpwent();
  if (Trace()) qr_syslog(LOG_DEBUG3, "%s: getpwent(), all table start", fn);
  while (const struct passwd *pw = getpwent()) {
    if (Trace()) qr_syslog(LOG_DEBUG3, "%s: getpwent() ent=%s", fn, pw->pw_name);
    int added = 0;
    hEnt *ent = h_addEnt_(&userCache, pw->pw_name, &added);
    if (ent == nullptr) {
      LogFailed(fn, "calloc");
      result = -1;
      break;
    }
    if (!added) continue;  // the first account of a name wins
    auto *u = static_cast<userCacheEntry_t *>(calloc(1, sizeof(userCacheEntry_t)));
    // The new entry then stays without data, which getpwqrtuserEnh treats as not cached. Leaving
    // by break still reaches endpwent, and the accounts read so far stay usable.
    if (u == nullptr) {
      LogFailed(fn, "calloc");
      result = -1;
      break;
    }
    ent->hData = u;
    if (!Refresh(u, pw, fn)) {
      result = -1;
      break;
    }
  }
  if (Trace()) qr_syslog(LOG_DEBUG3, "%s: getpwent(), all table over", fn);
  endpwent();
  return result;
}

// Pairs with getpwqrtuser_r and releases the name and the struct only. Pointers from
// getpwqrtuserEnh belong to the cache or the system and must not be passed here.
void freepw(struct passwd *pw) {
  if (pw == nullptr) return;
  free(pw->pw_name);
  free(pw);
}

struct passwd *getpwnamEnforceRetry(const char *name) {
  struct passwd *pw = ovx::userSeams.getpwnam(name);
  return pw != nullptr ? pw : ovx::userSeams.getpwnam(name);
}

struct group *getgrnamEnforceRetry(const char *name) {
  struct group *gr = ovx::userSeams.getgrnam(name);
  return gr != nullptr ? gr : ovx::userSeams.getgrnam(name);
}

int setUseDomainName_(int flag) {
  // The previous setting is 0 or 1, so 3 is unmistakable as the answer to a bad flag.
  if (flag != 0 && flag != 1) return 3;
  const int previous = keepDomain4BaseCmd;
  keepDomain4BaseCmd = flag;
  return previous;
}

int domainInUsrDomain_(const char *domainName) {
  return domainName != nullptr && DomainListed(domainName, strlen(domainName)) ? 1 : 0;
}

int isUsrInUsrDomain_(const char *Usr) {
  if (Usr == nullptr) return 0;
  // A local copy, because the domain is cut off by writing a terminator over the backslash and the
  // caller's string must stay as it is.
  char buf[80];
  snprintf(buf, sizeof buf, "%s", Usr);
  char *domain = buf;
  while (*domain == '\\') ++domain;
  // Without a backslash the whole string is tested as a domain, so "CORP" alone gives 1 when CORP
  // is listed.
  if (char *bs = tzk_strchr(domain, '\\')) *bs = '\0';
  return domainInUsrDomain_(domain);
}

char *stripDomainFromUsrName(char *Usr) {
  if (Usr == nullptr) return nullptr;
  char *bs = tzk_strchr(Usr, '\\');
  // The backslash test comes first, so a plain user name that happens to equal a listed domain is
  // returned whole. The result shares the caller's storage and must not be freed separately.
  return bs != nullptr && isUsrInUsrDomain_(Usr) ? bs + 1 : Usr;
}
