// lib.initenv.cpp: finding qrt.conf and ovx.conf, reading them and the
// sudoers files into the parameter tables, the first load of a process with
// its derived settings, the process mode flags and the temporary directory.
#include "lib.initenv.h"

#include <sys/auxv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostname.h"
#include "internal.h"
#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.masters.h"
#include "lib.osal.h"
#include "lib.params.h"
#include "lib.proc.h"
#include "lib.secconf.h"
#include "lib.syslog.h"
#include "lib.units.h"
#include "nscache.h"

#ifndef OVX_VERSION_BANNER
#define OVX_VERSION_BANNER "libovxdefault"
#endif
#ifndef OVX_VERSION_BANNER_COMPAT
#define OVX_VERSION_BANNER_COMPAT OVX_VERSION_BANNER
#endif

extern "C" {
int ovxEnabled = 1;
char *qrTmpDir_ = nullptr;
char confFullPath[256];
int errOfOpenQrtConf = 0;
uint64_t secureConfigMasks = 0;
TZK_IP_MASK_LIST ovxPreferredIPMaskList = nullptr;
}

namespace {

// Paths of configuration files are built in buffers of this size; one that
// does not fit is no path at all.
constexpr size_t kPathSize = 256;

constexpr uint64_t kSecureConf = uint64_t{1} << CONFIG_SECURE_CONF;
constexpr uint64_t kSudoers = uint64_t{1} << CONFIG_SUDOERS;

int ovxmode = 0;
int ovxOperationMode = 0;
int allowOverride = -1;
bool overrideRead = false;  // getOverride_ has looked at the /etc copy
int qrtenvset = 0;
int calledFromInitenv = 0;
int calledByqr_readconfenv = 0;
int disableDNSCacheFlag = 0;

// The first load's failure: every later initenv_ reports it instead of
// answering from a half-loaded environment.
bool loadFailed = false;
int loadError = 0;

// The cached paths of qrt.conf and ovx.conf.
char *sp = nullptr;
int etcConf = 0;
char *spOvx = nullptr;

// A directory name longer than this cannot be opened anyway, so it is never
// chosen and the copy below never needs the heap.
char g_tempDir[4096];
bool g_tempDirChosen = false;

bool IsUsableDir(const char *path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && std::strlen(path) < sizeof g_tempDir &&
         stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// FirstExisting writes into buf the first of dirs[0..n) (null and empty
// entries skipped) whose copy of |name| exists and whose path fits.
bool FirstExisting(char (&buf)[kPathSize], const char *const *dirs, int n, const char *name) {
  for (int i = 0; i < n; ++i) {
    if (dirs[i] == nullptr || dirs[i][0] == '\0') continue;
    if (ovx::PathOf(buf, sizeof buf, dirs[i], name) && Exists(buf)) return true;
  }
  return false;
}

// CachePath keeps a heap copy of |path| in |slot|; false with qrerrno 23
// when it cannot be made.
bool CachePath(char *&slot, const char *path) {
  slot = putstr_(path);
  if (slot != nullptr) return true;
  qrerrno = QRE_NO_MEM;
  return false;
}

void SetConfFullPath(const char *path) {
  // A report only: a path too long for it is shown cut.
  std::snprintf(confFullPath, sizeof confFullPath, "%s", path);
}

bool StartsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// DropForeignOvxKeys unsets the OVX_ rows that qrt.conf may not set.
void DropForeignOvxKeys(config_param *list) {
  if (list == nullptr) return;
  for (config_param *r = list; r->paramName != nullptr; ++r) {
    if (r->paramValue != nullptr && StartsWith(r->paramName, "OVX_") && !matchOVXInQRTPara(r->paramName)) {
      std::free(r->paramValue);
      r->paramValue = nullptr;
    }
  }
}

// ReadSudoers is readconfenv_'s branch for the /etc sudoers files. The bit
// says a sudoers file was read without error, so it is set only by a read
// that succeeded.
void ReadSudoers(config_param *list1, config_param *list2, const char *confPath) {
  if (std::strcmp(confPath, "/etc/ovx.sudoers") == 0) {
    bool ok = false;
    if (ovxEnabled == 1) ok = readfileconfenv(list1, list2, "/etc/ovx.sudoers", "QRT_") == 0;
    if (readfileconfenv(list1, list2, "/etc/qrt.sudoers", "OVX_") == 0) ok = true;
    if (ok) secureConfigMasks |= kSudoers;
  } else if (readfileconfenv(list1, list2, "/etc/qrt.sudoers", "OVX_") == 0) {
    secureConfigMasks |= kSudoers;
  }
}

// FetchFromMaster is readconfenv_'s hand-over to the master daemon: the log
// is opened under the identity "vaq" first, so the fetch's retries show.
int FetchFromMaster(config_param *list1, config_param *list2) {
  const bool mode = isOvxMode() == 1;
  const char *envLogDir = ovx::TrustedEnv(mode ? "OVX_LOGDIR" : "QRT_LOGDIR");
  int debugLevel = 0;
  int useStderr = 1;
  config_param *g = genParams_;
  ovx::SyncPair(GP_QRT_DEBUG_VAQ, GP_OVX_DEBUG_VAQ);
  ovx::SyncPair(GP_QRT_TIME_VAQ, GP_OVX_TIME_VAQ);
  ovx::SyncPair(GP_QRT_VAQ_DEBUG, GP_OVX_VAQ_DEBUG);
  getLogClass_(g[GP_OVX_DEBUG_VAQ].paramValue, g[GP_OVX_TIME_VAQ].paramValue);
  const int logDirRow = mode ? GP_OVX_LOGDIR : GP_QRT_LOGDIR;
  if (envLogDir != nullptr) {
    if (g[GP_OVX_VAQ_DEBUG].paramValue != nullptr) debugLevel = std::atoi(g[GP_OVX_VAQ_DEBUG].paramValue);
    if (setConfEnv(g[logDirRow].paramName, envLogDir, genParams_) == 0) return -1;
    useStderr = debugLevel == 2 ? 1 : 0;
  }
  ns_init_wrapper();
  _qr_openlog("vaq", g[logDirRow].paramValue, useStderr,
              g[mode ? GP_OVX_LOG_MASK : GP_QRT_LOG_MASK].paramValue);
  return readvaqconfenv(list1, list2);
}

// Fail records the first load's failure and reports it.
int Fail() {
  loadFailed = true;
  loadError = qrerrno != 0 ? qrerrno : QRE_BAD_ENV;
  qrerrno = loadError;
  return -1;
}

// FirstLoad is initenv_'s first run, after the OS layer has started.
int FirstLoad(config_param *userEnv, char *pathname) {
  config_param *g = genParams_;
  calledFromInitenv = 1;
  if (readconfenv_(genParams_, userEnv, pathname) < 0) return Fail();
  if (allowOverride == 1) {
    if (doEnvParams_(genParams_) < 0) return Fail();
  } else if ((secureConfigMasks & kSecureConf) == 0) {
    // Without a readable /etc copy the server directory comes from whoever
    // started the program, never from a file it may have chosen itself.
    const bool mode = isOvxMode() == 1;
    const char *env = ovx::TrustedEnv(mode ? "OVX_SERVERDIR" : "QRT_SERVERDIR");
    const int row = mode ? GP_OVX_SERVERDIR : GP_QRT_SERVERDIR;
    if (setConfEnv(g[row].paramName, env != nullptr ? env : "", genParams_) == 0) return Fail();
  }
  qrtenvset = 1;
  // The caller's own list: a failure is reported at the end, the load goes on.
  int userError = doEnvParams_(userEnv) < 0 ? qrerrno : 0;

  if (isOvxMode() == 1) {
    if (g[GP_OVX_CONFDIR].paramValue == nullptr || g[GP_OVX_SERVERDIR].paramValue == nullptr) {
      qrerrno = QRE_BAD_OVX_ENV;
      return Fail();
    }
  } else if (g[GP_QRT_CONFDIR].paramValue == nullptr || g[GP_QRT_SERVERDIR].paramValue == nullptr) {
    qrerrno = QRE_BAD_ENV;
    return Fail();
  }

  char ovxSudoers[] = "/etc/ovx.sudoers";
  char qrtSudoers[] = "/etc/qrt.sudoers";
  (void)readconfenv_(sudoParams_, nullptr, ovxEnabled == 1 ? ovxSudoers : qrtSudoers);

  if (ovxEnabled == 1)
    convertToOvxParams();
  else
    convertAllToQrtParams();

  char *&expiry = sudoParams_[SP_QRT_EZKAR_OLDKEY_EXPIRY].paramValue;
  if (expiry != nullptr && !ovx::ScanDate(expiry, nullptr)) {
    std::free(expiry);
    expiry = nullptr;
  }
  if (g[GP_QRT_KRB_SERVICE].paramValue == nullptr && setConfEnv("QRT_KRB_SERVICE", "qrtd", genParams_) == 0)
    return Fail();
  if (g[GP_QRT_KRB_SRVTAB_FILE].paramValue == nullptr &&
      setConfEnv("QRT_KRB_SRVTAB_FILE", "/etc/krb-srvtab", genParams_) == 0)
    return Fail();
  ovx::QuotesToBlanks(g[GP_QRT_SERVER_HOSTS].paramValue);
  ovx::QuotesToBlanks(g[GP_QRT_MASTER_LIST].paramValue);

  if (ovxPreferredIPMaskList == nullptr &&
      tzk_init_ip_mask_list(g[GP_OVX_PREFERRED_IP_MASK].paramValue, &ovxPreferredIPMaskList) != 0) {
    qrerrno = QRE_NO_MEM;
    return Fail();
  }
  qrTmpDir_ = getTempDir_();
  if (ovx::EqualNoCase(g[GP_QRT_SHIFT_JIS_INPUT].paramValue, "y")) tzk_set_shift_jis(1);
  setEnableSupport4IPv6();
  ovx::StartNameService("initenv_", false);
  // A value no unit reads is refused where it is parsed; the load goes on
  // with no unit for limits, as without the setting.
  (void)getUnifiedUnit(g[GP_QRT_UNIT_FOR_LIMITS].paramValue);

  if (userError != 0) {
    qrerrno = userError;
    return -1;
  }
  qrerrno = QRE_NO_ERR;
  return 0;
}

}  // namespace

namespace ovx {

namespace {
void SleepSeconds(unsigned seconds) { millisleep_(static_cast<int>(seconds * 1000)); }
}  // namespace

ConfigSeams configSeams = {
    .nsInit = ns_init_,
    .addrinfoByName = ns_getAddrinfoByName_,
    .freeAddrinfo = ns_freeaddrinfo,
    .myHostName = qr_getmyhostname2,
    .fetchConf = FetchConfFromMaster,
    .sleepSeconds = SleepSeconds,
};

const char *TrustedEnv(const char *name) { return secure_getenv(name); }

bool PathOf(char *buf, size_t size, const char *dir, const char *name) {
  int n = std::snprintf(buf, size, "%s/%s", dir, name);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) buf[0] = '\0';
    return false;
  }
  return true;
}

bool HasValues(const config_param *list) {
  if (list == nullptr) return false;
  for (const config_param *r = list; r->paramName != nullptr; ++r) {
    if (r->paramValue != nullptr) return true;
  }
  return false;
}

void ReleaseValues(config_param *list) {
  if (list == nullptr) return;
  for (config_param *r = list; r->paramName != nullptr; ++r) {
    std::free(r->paramValue);
    r->paramValue = nullptr;
  }
}

void QuotesToBlanks(char *text) {
  if (text == nullptr) return;
  for (char *p = text; *p != '\0'; ++p) {
    if (*p == '"') *p = ' ';
  }
}

bool EqualNoCase(const char *text, const char *word) { return text != nullptr && strcasecmp(text, word) == 0; }

}  // namespace ovx

extern "C" {

int getOverride_(void) {
  // Decided once per process: a copy that appears later changes neither the
  // override nor the secure-configuration bit of a loaded process.
  static int result = -1;
  if (overrideRead) return result;
  overrideRead = true;
  allowOverride = 0;
  const int savedInitenv = calledFromInitenv;
  const int savedOvx = ovxEnabled;
  calledFromInitenv = 0;
  ovxEnabled = 0;  // only qrt.conf of /etc: no search, no ovx.conf
  config_param mine[] = {{const_cast<char *>("QRT_ENV_OVERRIDE"), nullptr}, {nullptr, nullptr}};
  char etc[] = "/etc";
  const int rc = readconfenv_(mine, nullptr, etc);
  ovxEnabled = savedOvx;
  calledFromInitenv = savedInitenv;
  if (rc < 0 && qrerrno == QRE_NO_QRT_CONF) {
    ovx::ReleaseValues(mine);
    return -1;
  }
  allowOverride = ovx::EqualNoCase(mine[0].paramValue, "Y") ? 1 : 0;
  ovx::ReleaseValues(mine);
  secureConfigMasks |= kSecureConf;
  result = 1;
  return 1;
}

int getAllowOverride(void) {
  if (!overrideRead) (void)getOverride_();
  return allowOverride == 1 ? 1 : 0;
}

int isInitenvMode(void) { return calledFromInitenv; }
void setInitenvMode(int mode) { calledFromInitenv = mode; }
int isCalledByqr_readconfenv(void) { return calledByqr_readconfenv; }
void setCallByqr_readconfenv(int mode) { calledByqr_readconfenv = mode; }

int getQrtConfPathExt_(char *dirname, char **filename, int *secureFile) {
  if (sp == nullptr) {
    (void)getOverride_();
    char path[kPathSize];
    const char *found = "/etc/qrt.conf";
    int etc = 0;
    if (allowOverride == 0 && Exists(found)) {
      etc = 1;
    } else {
      const char *dirs[] = {ovx::TrustedEnv("QRT_ENVDIR"), dirname};
      if (FirstExisting(path, dirs, 2, "qrt.conf"))
        found = path;
      else
        etc = Exists(found) ? 1 : 0;
    }
    if (!CachePath(sp, found)) return -1;
    etcConf = etc;
  }
  if (filename != nullptr) *filename = sp;
  if (secureFile != nullptr) *secureFile = etcConf;
  return 0;
}

int getQrtConfPath_(char *dirname, char **filename) { return getQrtConfPathExt_(dirname, filename, nullptr); }

int getOvxConfPath_(char *dirname, char **filename) {
  if (spOvx == nullptr) {
    char path[kPathSize];
    const char *dirs[] = {ovx::TrustedEnv("OVX_ENVDIR"), ovx::TrustedEnv("OVX_CONFDIR"),
                          genParams_[GP_QRT_OVX_ENVDIR].paramValue, dirname};
    const char *found = FirstExisting(path, dirs, 4, "ovx.conf") ? path : "/etc/ovx.conf";
    if (!CachePath(spOvx, found)) return -1;
  }
  if (filename != nullptr) *filename = spOvx;
  return 0;
}

int free4initVar(void) {
  std::free(sp);
  sp = nullptr;
  std::free(spOvx);
  spOvx = nullptr;
  return 0;
}

int readconfenv_(config_param *pList1, config_param *pList2, char *confPath) {
  const int fromInitenv = calledFromInitenv;
  calledFromInitenv = 0;
  if (ovx::HasValues(pList1) || ovx::HasValues(pList2)) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  if (confPath != nullptr &&
      (std::strcmp(confPath, "/etc/ovx.sudoers") == 0 || std::strcmp(confPath, "/etc/qrt.sudoers") == 0)) {
    ReadSudoers(pList1, pList2, confPath);
    setEnableSupport4IPv6();
    return 0;
  }

  char path[kPathSize];
  bool named = true;
  if (fromInitenv != 0 || confPath == nullptr) {
    char *found = nullptr;
    int secure = 0;
    if (getQrtConfPathExt_(confPath, &found, &secure) < 0) return -1;
    std::snprintf(path, sizeof path, "%s", found);  // found fits: it was built here
    if (fromInitenv != 0 && secure != 0) secureConfigMasks |= kSecureConf;
  } else {
    named = ovx::PathOf(path, sizeof path, confPath, "qrt.conf");
  }

  int rc;
  if (named) {
    rc = readfileconfenv(pList1, pList2, path, nullptr);
    if (rc < 0 && qrerrno == QRE_NO_QRT_CONF) errOfOpenQrtConf = errno;
  } else {
    // Too long for its buffer: not found, and never a shorter name opened.
    rc = -1;
    qrerrno = QRE_NO_QRT_CONF;
    errOfOpenQrtConf = ENAMETOOLONG;
    std::snprintf(path, sizeof path, "%s/qrt.conf", confPath);  // for the report only
  }

  const char *layer = calledByqr_readconfenv != 0 ? (pList1 != nullptr ? pList1[0].paramValue : nullptr)
                                                  : genParams_[GP_QRT_ENABLE_OVX].paramValue;
  if (ovx::EqualNoCase(layer, "n")) ovxEnabled = 0;
  DropForeignOvxKeys(pList1);
  DropForeignOvxKeys(pList2);

  if (rc < 0 && !(isOvxMode() == 1 && qrerrno == QRE_NO_QRT_CONF)) {
    if (qrerrno == QRE_NO_QRT_CONF) SetConfFullPath(path);
    return -1;
  }

  if (ovxEnabled == 1) {
    char ovxPath[kPathSize];
    bool ovxNamed = true;
    if (fromInitenv == 0 && confPath != nullptr && isOvxMode() == 1) {
      ovxNamed = ovx::PathOf(ovxPath, sizeof ovxPath, confPath, "ovx.conf");
    } else {
      char *found = nullptr;
      if (getOvxConfPath_(confPath, &found) < 0) return -1;
      std::snprintf(ovxPath, sizeof ovxPath, "%s", found);
    }
    int rc2 = -1;
    if (ovxNamed) {
      rc2 = readfileconfenv(pList1, pList2, ovxPath, "QRT_");
    } else {
      qrerrno = QRE_NO_QRT_CONF;
      std::snprintf(ovxPath, sizeof ovxPath, "%s/ovx.conf", confPath);
    }
    if (rc2 == 0) {
      errOfOpenQrtConf = 0;
    } else {
      switch (qrerrno) {
        case QRE_NO_QRT_CONF:
          qrerrno = QRE_NO_OVX_CONF;
          SetConfFullPath(ovxPath);
          break;
        case QRE_BAD_ENV:
          qrerrno = QRE_BAD_OVX_ENV;
          break;
        case QRE_CONF_SYNTAX:
          qrerrno = QRE_OVX_CONF_SYNTAX;
          break;
        default:
          break;
      }
      return -1;
    }
  }

  setEnableSupport4IPv6();
  if (getConfFromVaq() == 1 && genParams_[GP_QRT_SERVER_HOSTS].paramValue != nullptr)
    return FetchFromMaster(pList1, pList2);
  return 0;
}

int initenv_(config_param *userEnv, char *pathname) {
  if (osInit_() < 0) return -1;
  ns_initThreadInfo();
  (void)getOverride_();
  if (loadFailed) {
    qrerrno = loadError;
    return -1;
  }
  if (qrtenvset == 1) {
    // The library teardown stops the name-service cache; the loaded tables
    // start it again.
    if (ns_init_called < 0) ovx::StartNameService("initenv_", false);
    if (userEnv == nullptr) return 0;
    calledFromInitenv = 1;
    if (readconfenv_(nullptr, userEnv, pathname) < 0) return -1;
    if (doEnvParams_(userEnv) < 0) return -1;
    return 0;
  }
  return FirstLoad(userEnv, pathname);
}

int qr_readconfenv(config_param *paramList, char *confPath) {
  config_param mine[] = {{const_cast<char *>("QRT_ENABLE_OVX"), nullptr}, {nullptr, nullptr}};
  calledByqr_readconfenv = 1;
  (void)getOverride_();
  // Values of a failed first attempt are cleared before the /etc attempt,
  // unless the caller's list held values to begin with (then both refuse it
  // and nothing of the caller's may be freed).
  const bool callerClean = !ovx::HasValues(paramList);
  int rc = -1;
  bool tried = false;
  if (allowOverride == 1 || (secureConfigMasks & kSecureConf) == 0) {
    rc = readconfenv_(mine, paramList, confPath);
    tried = true;
  }
  if (rc < 0) {
    if (tried && callerClean) ovx::ReleaseValues(paramList);
    ovx::ReleaseValues(mine);
    char etc[] = "/etc";
    rc = readconfenv_(mine, paramList, etc);
  }
  calledByqr_readconfenv = 0;
  ovx::ReleaseValues(mine);
  return rc;
}

char *getTempDir_(void) {
  if (!g_tempDirChosen) {
    const char *dir = genParams_[GP_QRT_TMPDIR].paramValue;
    if (!IsUsableDir(dir)) {
      // A privileged process does not take its temporary directory from
      // whoever started it.
      dir = ovx::TrustedEnv("TMPDIR");
      if (!IsUsableDir(dir)) dir = "/tmp";
    }
    std::strcpy(g_tempDir, dir);
    g_tempDirChosen = true;
  }
  return g_tempDir;
}

int isOvxMode(void) { return ovxEnabled == 1 ? ovxmode : 0; }
void setOvxMode(void) { ovxmode = 1; }
void unsetOvxMode(void) { ovxmode = 0; }
void setOvxOperationMode(int mode) { ovxOperationMode = mode; }
int getOvxOperationMode(void) { return ovxOperationMode; }

int setDisableDNSCache(int flag) {
  if (flag == 0 || flag == 1) disableDNSCacheFlag = flag;
  return flag;
}

int isDNSCacheDisabled(void) { return disableDNSCacheFlag; }

void qr_checkOptionV(int argc, char **argv) {
  if (argv != nullptr && argv[0] != nullptr) {
    const char *slash = std::strrchr(argv[0], '/');
    (void)putEnv("QRT_INVOKE_CMD", slash != nullptr ? slash + 1 : argv[0]);
  }
  if (argc >= 2 && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], "-V") == 0) {
    std::fprintf(stderr, "%s\n", isQRTVostrandCompatible() == 1 ? OVX_VERSION_BANNER_COMPAT : OVX_VERSION_BANNER);
    std::exit(0);
  }
}

int isQRTVostrandCompatible(void) {
  config_param mine[] = {{const_cast<char *>("QRT_VOSTRAND_COMPATIBILITY"), nullptr}, {nullptr, nullptr}};
  const char *env = ovx::TrustedEnv("QRT_ENVDIR");
  char *dir = putstr_(env != nullptr ? env : "/etc");
  if (dir == nullptr) return 0;
  (void)qr_readconfenv(mine, dir);
  std::free(dir);
  const int yes = ovx::EqualNoCase(mine[0].paramValue, "y") ? 1 : 0;
  ovx::ReleaseValues(mine);
  return yes;
}

}  // extern "C"
