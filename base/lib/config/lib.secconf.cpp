// lib.secconf.cpp: the security option mask, the secure-configuration mask,
// the securityInfo record and the configuration directory's qrt.sudoers.
#include "lib.secconf.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "hTab.h"
#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.masters.h"
#include "lib.params.h"
#include "lib.readers.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "ovx_alloc.h"
#include "ovx_clock.h"
#include "ovx_fd.h"

namespace {

// Reduces parameters already loaded in genParams_ and sudoParams_, plus a few facts from stat, to
// two process-wide bit masks, and copies these with an expiry date into a record the caller owns.
// Each mask is worked out once behind a plain static flag without locking, so calls must not
// overlap and later parameter changes do not reach a finished mask. The sudoers reader collects
// values in a private table, checks them and passes the accepted ones to sudoParams_; a key it
// supplies shows in the secure mask only if it ran before that mask was filled.
constexpr size_t kBigPath = 16384;  // paths of the administration programs
constexpr size_t kPathSize = 256;   // the sudoers file and the ezkar path

int securityMasks = 0;
bool securityDecoded = false;
bool secureMaskFilled = false;

// The one is widened to 64 bits before the shift, as the masks are 64 bits wide and a plain int
// could not hold the higher bits.
uint64_t Bit(int n) { return uint64_t{1} << n; }

// Unset and unknown values both fall back to the enhanced level, with a second bit telling them
// apart: unset gives 2 + 16 = 18, while "yes" is unknown and gives 1 + 16 = 17.
void DecodeSecurityOptions() {
  if (securityDecoded) return;
  securityDecoded = true;
  const char *v = genParams_[GP_QRT_STRICT_CHECKING].paramValue;
  if (v == nullptr)
    securityMasks = (1 << SECURITY_OPTION_EMPTY) | (1 << SECURITY_OPTION_ENHANCED);
  else if (strcasecmp(v, "enhanced") == 0)
    securityMasks = 1 << SECURITY_OPTION_ENHANCED;
  else if (strcasecmp(v, "y") == 0)
    securityMasks = 1 << SECURITY_OPTION_STRICT;
  else if (strcasecmp(v, "n") == 0)
    securityMasks = 1 << SECURITY_OPTION_NONE;
  else
    securityMasks = (1 << SECURITY_OPTION_ERR) | (1 << SECURITY_OPTION_ENHANCED);
}

// A failed stat counts as no setuid bit, and |owner| is then left unwritten. Symbolic links are
// followed, so the answer is about the target.
bool HasSetuid(const char *path, uid_t *owner = nullptr) {
  struct stat st;
  if (stat(path, &st) != 0 || (st.st_mode & S_ISUID) == 0) return false;
  if (owner != nullptr) *owner = st.st_uid;
  return true;
}

bool HasWord(const char *text) {
  if (text == nullptr) return false;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t') return true;
  }
  return false;
}

// |month| must already be 1 to 12, since it indexes the table. 2000 is a leap year through the 400
// rule; 1900 is not.
int DaysIn(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

// ScanInt reads one number as "%d" does (leading white space, a sign);
// false when there is none or it does not fit an int.
bool ScanInt(const char *&p, int *out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // Kept ahead of the sign so that strtol sees it too. The digit test below guarantees strtol has
  // something to convert, so |end| always moves past a number.
  const char *start = p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(start, &end, 10);
  // ERANGE catches what overflows a long; the two comparisons catch what fits a long but not an
  // int, where long is the wider type.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  p = end;
  *out = static_cast<int>(v);
  return true;
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets a null stream.
struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};

// The rows the configuration directory's sudoers file may set, in the order
// of the private list.
enum { kKey, kUsers, kOldKey, kExpiry, kRows };

// Passes up to five strings to the catalogue format, the first being the function name; arguments
// the format does not use are ignored. Messages with a line number need an int and so call
// qr_syslog directly.
void Warn(int level, int set, int number, const char *deflt, const char *fn, const char *a, const char *b = nullptr,
          const char *c = nullptr, const char *d = nullptr) {
  qr_syslog(level, _i18n_msg_get(qr_catd, set, number, deflt), fn, a, b, c, d);
}

// AllAdmins: every blank-separated word of |users| is one of the admins.
bool AllAdmins(const char *users, char **admins, int nAdmins) {
  if (admins == nullptr) return false;
  hTab table;
  h_initTab_(&table, 10);
  for (int i = 0; i < nAdmins; ++i) {
    int isNew = 0;
    if (admins[i] != nullptr && h_addEnt_(&table, admins[i], &isNew) == nullptr) {
      h_freeRefTab_(&table);
      return false;
    }
  }
  char *copy = putstr_(users);
  bool all = copy != nullptr;
  // getNextWord_ moves the cursor, so |copy| keeps the start of the block for free.
  char *cursor = copy;
  while (all) {
    const char *word = getNextWord_(&cursor);
    if (word == nullptr) break;
    all = h_getEnt_(&table, word) != nullptr;
  }
  std::free(copy);
  h_freeRefTab_(&table);
  return all;
}

}  // namespace

namespace ovx {

// Checks only the shape, three numbers joined by '-' with nothing after them, not the ranges.
// "2024-13-45" passes, and so does "2024--5-1", giving month -5 because ScanInt takes a sign.
// |out| is written only on success and may be null.
bool ScanDate(const char *text, int out[3]) {
  if (text == nullptr) return false;
  int v[3];
  const char *p = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *p++ != '-') return false;
    if (!ScanInt(p, &v[i])) return false;
  }
  if (*p != '\0') return false;
  if (out != nullptr) std::memcpy(out, v, sizeof v);
  return true;
}

}  // namespace ovx

extern "C" {

int getSecOptionMask(securityMask mask) {
  DecodeSecurityOptions();
  const int bit = static_cast<int>(mask);
  // A C caller can pass any int as the enum, and shifting by a negative or too large count is
  // undefined.
  if (bit < 0 || bit > SECURITY_OPTION_ENHANCED) return 0;
  return (securityMasks >> bit) & 1;
}

int checkSecurityOption(const char *prefix) {
  // ERR is set only when a non-null value was decoded, which is why the value can be printed
  // below. The warning is repeated on each call.
  if (getSecOptionMask(SECURITY_OPTION_ERR) == 0) return 0;
  // The decoded mask is what the message layer follows, so the line names
  // the enhanced level that is in force.
  qr_syslog(LOG_WARNING, "%s: QRT_STRICT_CHECKING=%s is not a valid value; the enhanced level is used",
            prefix != nullptr ? prefix : "checkSecurityOption", genParams_[GP_QRT_STRICT_CHECKING].paramValue);
  return -1;
}

int64_t keyExpiryTime(const char *ezkarKey, const char *oldEzkarKey, const char *oldKeyExpiry) {
  if (oldKeyExpiry == nullptr || (ezkarKey == nullptr && oldEzkarKey == nullptr)) return 0;
  int ymd[3];
  if (!ovx::ScanDate(oldKeyExpiry, ymd)) return 0;
  const int year = ymd[0], month = ymd[1], day = ymd[2];
  // The order matters: DaysIn indexes by month, so the month is tested first. Without the day test
  // mktime would quietly normalise the date, turning 2023-2-29 into 1 March; DaysIn gives 28 here
  // and the date is refused.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return 0;
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = 0;
  const time_t midnight = std::mktime(&tm);
  // The date stops counting once its own midnight is past, so the key's last full day is the one
  // before. A valid 2030-1-5 is returned as 20300000 + 100 + 5 = 20300105.
  if (midnight == static_cast<time_t>(-1) || midnight < ovx::Now()) return 0;
  return static_cast<int64_t>(year) * 10000 + month * 100 + day;
}

void initSecureCfgBitMap(const char *binDir, int (*check)(const char *path)) {
  // The first call wins: the |binDir| and |check| of later calls are ignored, even if the first
  // call passed null for them.
  if (secureMaskFilled) return;
  secureMaskFilled = true;
  uint64_t m = 0;
  config_param *g = genParams_;
  if (getAllowOverride() == 1) m |= Bit(CONFIG_ENV_OVERRIDE);
  if (ovx::EqualNoCase(g[GP_QRT_AUTH].paramValue, "ezkar")) m |= Bit(CONFIG_QRT_EZKAR);
  const char *key = sudoParams_[SP_QRT_EZKAR_KEY].paramValue;
  if (key != nullptr && key[0] != '\0') m |= Bit(CONFIG_EZKAR_KEY);
  if (ovx::EqualNoCase(g[GP_QRT_ROOT_USER].paramValue, "Y")) m |= Bit(CONFIG_ROOT_USER);
  if (ovx::EqualNoCase(g[GP_QRT_LD_SECURITY].paramValue, "Y")) m |= Bit(CONFIG_QRT_LD);
  if (ovx::EqualNoCase(g[GP_QRB_KRB_IMPERSONATE].paramValue, "Y")) m |= Bit(CONFIG_KRB_IMPESONATE);
  if (HasWord(sudoParams_[SP_QRT_STARTUP_USERS].paramValue)) m |= Bit(CONFIG_STARTUP_USERS);

  // Without this buffer only the facts that need a path are left out; the parameter bits are still
  // set.
  std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char *>(ovx::Malloc(kBigPath)), &std::free);
  struct stat st;
  if (buf != nullptr && binDir != nullptr && ovx::PathOf(buf.get(), kBigPath, binDir, "zctrld") &&
      stat(buf.get(), &st) == 0)
    m |= Bit(CONFIG_ZCTRLD);
  const char *ext = g[GP_QRT_EXT_SERVERDIR].paramValue;
  const char *dir = ext != nullptr ? ext : g[GP_QRT_SERVERDIR].paramValue;
  if (ext != nullptr && ext[0] != '\0') m |= Bit(CONFIG_QRT_EXT_SERVERDIR);
  if (buf != nullptr && dir != nullptr && check != nullptr && ovx::PathOf(buf.get(), kBigPath, dir, "ezkar")) {
    // A negative answer sets every high bit, as the int widens.
    m |= static_cast<uint64_t>(static_cast<int64_t>(check(buf.get())));
  }
  buf.reset();
  // Reversed from the "Y" tests above: a value other than N turns the bit on.
  if (!ovx::EqualNoCase(g[GP_QRT_AUTH_QUERY_COMMANDS].paramValue, "N")) m |= Bit(CONFIG_QUERY_AUTH);
  // Added rather than assigned, so bits already in the global mask are kept.
  secureConfigMasks |= m;
}

securityInfo *buildSecurityInfo(const char *binDir) {
  auto *info = static_cast<securityInfo *>(ovx::Calloc(1, sizeof(securityInfo)));
  if (info == nullptr) return nullptr;
  DecodeSecurityOptions();
  // If this is the first fill, no check function takes part, so a host program that has one must
  // call initSecureCfgBitMap before this.
  initSecureCfgBitMap(binDir, nullptr);
  // Bits added from here on go into the local copy only. The expiry and setuid facts are therefore
  // looked up afresh for each record, unlike the rest of the mask.
  uint64_t m = secureConfigMasks;
  const int64_t expiry = keyExpiryTime(sudoParams_[SP_QRT_EZKAR_KEY].paramValue,
                                       sudoParams_[SP_QRT_EZKAR_OLDKEY].paramValue,
                                       sudoParams_[SP_QRT_EZKAR_OLDKEY_EXPIRY].paramValue);
  if (expiry > 0) m |= Bit(CONFIG_EZKAR_COMPAT);
  std::unique_ptr<char, decltype(&std::free)> buf(static_cast<char *>(ovx::Malloc(kBigPath)), &std::free);
  if (buf != nullptr && binDir != nullptr) {
    const struct {
      const char *name;
      int bit;
    } kPrograms[] = {{"zctrld", CONFIG_UID_ZCTRLD}, {"qradmin", CONFIG_UID_QRADMIN}, {"zadmin", CONFIG_UID_ZADMIN}};
    for (const auto &p : kPrograms) {
      if (ovx::PathOf(buf.get(), kBigPath, binDir, p.name) && HasSetuid(buf.get())) m |= Bit(p.bit);
    }
  }
  const char *dir = (secureConfigMasks & Bit(CONFIG_QRT_EXT_SERVERDIR)) != 0
                        ? genParams_[GP_QRT_EXT_SERVERDIR].paramValue
                        : genParams_[GP_QRT_SERVERDIR].paramValue;
  if (buf != nullptr && dir != nullptr && ovx::PathOf(buf.get(), kBigPath, dir, "ezkar") && HasSetuid(buf.get()))
    m |= Bit(CONFIG_UID_EZKAR);
  info->secOption = securityMasks;
  info->cfgMasks = m;
  info->keyExpiry = expiry;
  return info;
}

void freeSecInfoElements(securityInfo *info) { (void)info; }

void freeSecurityInfo(securityInfo **info) {
  if (info == nullptr) return;
  freeSecInfoElements(*info);
  std::free(*info);
  *info = nullptr;
}

int readConfDirSudoers(int byEzkar, int uid, char **admins, int nAdmins) {
  static const char kFn[] = "readConfDirSudoers";
  (void)byEzkar;
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "%s: Entering this routine ...", kFn);
  // Values already set take precedence over this file. This return leaves qrerrno as it was.
  if (sudoParams_[SP_QRT_EZKAR_KEY].paramValue != nullptr ||
      sudoParams_[SP_QRB_IMPERSONATION_USERS].paramValue != nullptr || uid <= 0 || isDaemonsRunAsAdmin() == 0)
    return 0;
  // Cleared so that the memory checks in and after the read loop see only errors from this run.
  qrerrno = QRE_NO_ERR;
  const char *confDir = genParams_[GP_QRT_CONFDIR].paramValue;
  if (confDir == nullptr) return 0;
  char path[kPathSize];
  if (!ovx::PathOf(path, sizeof path, confDir, "qrt.sudoers")) {
    qrerrno = QRE_SUDOERS_CONF;
    return -1;
  }
  // Opened first and judged on the descriptor: the file checked is the file
  // read, whatever is renamed over the path meanwhile.
  ovx::OpenPolicy policy;
  policy.flags = O_RDONLY;
  policy.follow_links = true;
  ovx::OpenResult opened = ovx::OpenChecked(path, policy);
  // Only a missing file is normal. Other open failures have no branch of their own and are left to
  // the null stream check below.
  if (opened.status == ovx::OpenResult::Status::kOpenFailed && opened.error == ENOENT) return 0;
  // The mask 077 covers the group and other bits: mode 0600 leaves 0 and passes, 0640 leaves 040
  // and is refused.
  if (opened.status == ovx::OpenResult::Status::kOk &&
      (opened.st.st_uid != static_cast<uid_t>(uid) || (opened.st.st_mode & 077) != 0)) {
    qrerrno = QRE_SUDOERS_CONF;
    Warn(LOG_WARNING, QR_NL_SETN, 5703, "%s: %s must only be readable by the QRT primary administrator", kFn, path);
    return -1;
  }
  std::unique_ptr<FILE, FileCloser> f(ovx::StreamOf(std::move(opened.fd), "r"));
  if (f == nullptr) {
    qrerrno = QRE_SUDOERS_CONF;
    Warn(LOG_ERR, 33, 1, "%s: %s() failed.", kFn, "open");
    return -1;
  }

  // The rows must keep the order of the enum above, which indexes them, and the null name ends the
  // list.
  config_param mine[kRows + 1] = {{const_cast<char *>("QRT_EZKAR_KEY"), nullptr},
                                  {const_cast<char *>("QRB_IMPERSONATION_USERS"), nullptr},
                                  {const_cast<char *>("QRT_EZKAR_OLDKEY"), nullptr},
                                  {const_cast<char *>("QRT_EZKAR_OLDKEY_EXPIRY"), nullptr},
                                  {nullptr, nullptr}};
  // Declared after |mine|, so it runs on every later return while the table still exists.
  struct Release {
    config_param *list;
    ~Release() { ovx::ReleaseValues(list); }
  } release{mine};

  int lineNum = 0;
  while (char *line = getNextLineC_(f.get(), &lineNum, 1)) {
    char *key;
    char *value;
    if (parseLine(line, &key, &value) != 0) {
      // parseLine fails both for bad syntax and for lack of memory; qrerrno tells which. Only the
      // second ends the read.
      if (qrerrno == QRE_NO_MEM || qrerrno == QRE_NO_MALLOC) {
        qrerrno = QRE_SUDOERS_CONF;
        return -1;
      }
      qr_syslog(LOG_WARNING,
                _i18n_msg_get(qr_catd, QR_NL_SETN, 5704, "%s: File %s at line %d: format error; Ignoring..."), kFn,
                path, lineNum);
      continue;
    }
    if (!matchEnv(key, mine)) {
      qrerrno = QRE_SUDOERS_CONF;
      qr_syslog(LOG_WARNING,
                _i18n_msg_get(qr_catd, QR_NL_SETN, 5705,
                              "%s: File %s at line %d: parameter <%s> is not valid; Ignoring..."),
                kFn, path, lineNum, key);
      continue;
    }
    // An empty value counts as not given, so a value from an earlier line stays.
    if (value[0] == '\0') continue;
    if (setConfEnv(key, value, mine) == 0) {
      qrerrno = QRE_SUDOERS_CONF;
      return -1;
    }
  }
  // A null line also ends the loop when memory ran out, so that case is separated from the end of
  // the file here.
  if (qrerrno == QRE_NO_MEM) {
    qrerrno = QRE_SUDOERS_CONF;
    return -1;
  }

  // The old key is taken as it stands; the other three stay refused until their checks below pass.
  // A refusal is logged and does not stop the remaining values.
  bool take[kRows] = {false, false, mine[kOldKey].paramValue != nullptr, false};
  if (mine[kKey].paramValue != nullptr) {
    char ezkar[kPathSize];
    const char *serverDir = genParams_[GP_QRT_SERVERDIR].paramValue;
    struct stat st;
    if (serverDir == nullptr || !ovx::PathOf(ezkar, sizeof ezkar, serverDir, "ezkar") || stat(ezkar, &st) != 0) {
      if (serverDir != nullptr) std::snprintf(ezkar, sizeof ezkar, "%s/ezkar", serverDir);
      Warn(LOG_ERR, 33, 6, "%s: %s(%s) failed, %m.", kFn, "stat", serverDir != nullptr ? ezkar : "ezkar");
    } else if (st.st_uid != static_cast<uid_t>(uid) || (st.st_mode & S_ISUID) == 0) {
      Warn(LOG_ERR, QR_NL_SETN, 5706,
           "%s: %s must be owned by the QRT primary administrator and have the setuid bit when %s is configured in "
           "%s; ignored",
           kFn, ezkar, "QRT_EZKAR_KEY", path);
    } else {
      take[kKey] = true;
    }
  }
  if (const char *users = mine[kUsers].paramValue) {
    if (AllAdmins(users, admins, nAdmins))
      take[kUsers] = true;
    else
      Warn(LOG_WARNING, QR_NL_SETN, 5707, "%s: Only valid QRT administrators can be specified for %s in %s; Ignoring...",
           kFn, "QRB_IMPERSONATION_USERS", path);
  }
  if (const char *expiry = mine[kExpiry].paramValue) {
    // Only the shape is tested here; keyExpiryTime applies the ranges later and gives 0 for a date
    // such as 2024-13-45.
    if (ovx::ScanDate(expiry, nullptr))
      take[kExpiry] = true;
    else
      Warn(LOG_WARNING, QR_NL_SETN, 5708, "%s: invalid value <%s> for %s in %s; Ignoring...", kFn, expiry,
           "QRT_EZKAR_OLDKEY_EXPIRY", path);
  }
  // sudoParams_ is touched only now, after all checks. If a row fails, the rows before it have
  // already been passed on.
  for (int i = 0; i < kRows; ++i) {
    if (take[i] && setConfEnv(mine[i].paramName, mine[i].paramValue, sudoParams_) == 0) {
      qrerrno = QRE_SUDOERS_CONF;
      return -1;
    }
  }
  // Skipped lines may have left QRE_SUDOERS_CONF behind, which must not accompany a successful
  // return.
  qrerrno = QRE_NO_ERR;
  return 0;
}

}  // extern "C"
