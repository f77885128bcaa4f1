// lib.hostsect.cpp: the Host section of the cluster file: one hostInfo per
// host (a condensed row gives one per host it names), with thresholds, run
// windows and resources; the non-boolean resources of a row become shared
// resource instances on that host. Hosts are appended to the cluster-file
// record and found again through an index of their short names.
#include <strings.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib.cluster.h"
#include "lib.err.h"
#include "lib.hostlist.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.readers.h"
#include "lib.windows.h"
#include "lib.words.h"
#include "hostname.h"
#include "hostname_fold.h"
#include "internal.h"
#include "nscache.h"
#include "ovx_alloc.h"

namespace {

using ovx::DefsLog;
using ovx::DefsLogText;

constexpr char kFunc[] = "do_Hosts";
constexpr char kSect[] = "host";

const char *Or(const char *s) { return s != nullptr ? s : ""; }

void NoMemory(const char *call) { DefsLog(LOG_ERR, QR_NL_FAILN, 2, "%s: %s() failed, %m.", kFunc, call); }

// HostIndex finds a host of the record by its short name, folded as
// equalHost_ folds it (names equal under equalHost_ share it), so a file of
// many hosts costs no quadratic duplicate scan; equalHost_ still decides.
struct HostNames {
  static size_t Hash(const char *s) { return ovx::HostKeyHash(s); }
  static const char *Name(int pos) { return ovx::ClusterConf().hosts[pos].hostName; }
  static bool Equal(const char *stored, const char *name) { return equalHost_(stored, name) != 0; }
};
using HostIndex = ovx::PositionIndex<HostNames>;

HostIndex g_index;

// The room of the host array: kept from one read to the next.
int g_hostRoom = 32;

// The key list of the last section and, per load-index key, the position
// of its resource in the section's resource table.
keymap *g_keys = nullptr;
int *g_loc = nullptr;

constexpr float kNoThreshold = 2147483647.0f;         // 2147483648.0 as a float
constexpr float kNoFreeSpace = -9223372036854775807.0f;  // about -9.2234e18

enum Fixed { kHostname, kModel, kType, kNd, kResources, kRunwindow, kRexpri, kServer, kR, kS, kFixed };
const char *const kFixedKeys[kFixed] = {"HOSTNAME", "MODEL",  "TYPE",   "ND", "RESOURCES",
                                        "RUNWINDOW", "REXPRI", "SERVER", "R",  "S"};

// DeepCopy gives |to| its own copies of every block of |from|.
bool DeepCopy(hostInfo *to, const hostInfo &from) {
  *to = from;
  to->hostType = to->hostModel = to->windows = nullptr;
  to->resources = nullptr;
  to->busyThreshold = nullptr;
  to->top = nullptr;
  to->nRes = 0;
  if ((from.hostType != nullptr && (to->hostType = putstr_(from.hostType)) == nullptr) ||
      (from.hostModel != nullptr && (to->hostModel = putstr_(from.hostModel)) == nullptr) ||
      (from.windows != nullptr && (to->windows = putstr_(from.windows)) == nullptr)) {
    freeHostInfo(to);
    return false;
  }
  if (from.busyThreshold != nullptr && from.numIndx > 0) {
    to->busyThreshold = static_cast<float *>(ovx::Malloc(static_cast<size_t>(from.numIndx) * sizeof(float)));
    if (to->busyThreshold == nullptr) {
      freeHostInfo(to);
      return false;
    }
    std::memcpy(to->busyThreshold, from.busyThreshold, static_cast<size_t>(from.numIndx) * sizeof(float));
  }
  return true;
}

bool Given(const char *v) { return v != nullptr && v[0] != '\0'; }

int IntOf(const char *v) { return v != nullptr ? std::atoi(v) : 0; }

void LogTooLong(const char *fname, int lineNum) {
  DefsLog(LOG_ERR, QR_NL_SETN, 5140, "%s: %s(%d): too long host name, ignored.", kFunc, fname, lineNum);
}

// Official: the name under which |name| is stored (a vnode's as written),
// or false (logged, 5141) for an unknown one or one too long for the record
// (5140).
bool Official(const char *name, bool vnode, char (&out)[QR_HOSTNAME_LEN], const char *fname, int lineNum) {
  char official[1025];
  const char *stored = name;
  if (!vnode) {
    if (ovx::clusterSeams.officialName(name, official, sizeof official) == nullptr) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5141, "%s: %s(%d): Invalid hostname %s in section host. Ignoring host", kFunc,
              fname, lineNum, name);
      return false;
    }
    stored = official;
  }
  if (std::strlen(stored) >= sizeof out) {
    LogTooLong(fname, lineNum);
    return false;
  }
  std::strcpy(out, stored);
  return true;
}

enum class Row { kDone, kFail };

// WordPlan: one word "name[=value]" of a row's RESOURCES, as it applies to
// each host of the row.
struct WordPlan {
  enum Kind { kRefused, kBoolean, kInstance };
  std::string name, value;
  bool hasValue = false;
  Kind kind = kInstance;
  resItem *res = nullptr;  // when the word places its hosts directly
};

}  // namespace

namespace ovx {

void ResetHostIndex() { g_index.Reset(); }

void MarkEqualHosts(const char *name, unsigned char *excluded) {
  g_index.ForEachEqual(name, [excluded](int pos) { excluded[pos] = 1; });
}

}  // namespace ovx

extern "C" {

void initkeylist(keymap *keyList, int *loc, int m, int n, qrInfo *info) {
  if (keyList == nullptr) return;
  for (int i = 0; i < m; ++i) keyList[i].key = "";
  for (int i = 0; i < n; ++i) {
    keyList[i].val = nullptr;
    keyList[i].position = 0;
  }
  int k = 0;
  if (info != nullptr) {
    for (int i = 0; i < info->nRes && k < info->numIndx && k < m; ++i) {
      const resItem &r = info->resTable[i];
      if ((r.flags & RESF_DYNAMIC) == 0 || r.valueType != QR_NUMERIC) continue;
      if (loc != nullptr) loc[k] = i;
      keyList[k++].key = r.name;
    }
    return;
  }
  const qrInfo &shared = ovx::SharedQrInfo();
  // The built-in rows come first in the shared table.
  for (int i = 0; i < shared.nRes && i < 23 && k < m; ++i) {
    if ((shared.resTable[i].flags & RESF_DYNAMIC) != 0) keyList[k++].key = shared.resTable[i].name;
  }
}

void freekeyval(keymap *keylist) {
  for (keymap *k = keylist; k != nullptr && k->key != nullptr; ++k) {
    std::free(k->val);
    k->val = nullptr;
  }
}

void putThreshold(int indx, hostInfo *host, int position, const char *val, float def) {
  if (host == nullptr) return;
  host->busyThreshold[indx] = position == -1 || val == nullptr || val[0] == '\0' ? def : std::strtof(val, nullptr);
}

int addHost(hostInfo *host, const char *fname, int lineNum) {
  clusterConf &c = ovx::ClusterConf();
  const size_t hash = HostNames::Hash(host->hostName);
  if (g_index.Find(host->hostName, hash) >= 0) {
    DefsLog(LOG_WARNING, QR_NL_SETN, 5163, "%s: %s(%d): host <%s> redefined, using previous definition", "addHost",
            Or(fname), lineNum, host->hostName);
    freeHostInfo(host);
    return 0;
  }
  if (c.hosts == nullptr || c.numHosts == 0) {
    std::free(c.hosts);
    const size_t bytes = static_cast<size_t>(g_hostRoom) * sizeof(hostInfo);
    // Every entry is written whole as it is appended, so zeroing the room
    // first would only cost time.
    c.hosts = static_cast<hostInfo *>(ovx::Malloc(bytes));
    if (c.hosts == nullptr) {
      c.numHosts = 0;
      DefsLog(LOG_ERR, QR_NL_FAILN, 9, "%s: %s(%d) failed, %m.", "addHost", "calloc", static_cast<int>(bytes));
      qrerrno = QRE_NO_MEM;
      return 0;
    }
    // The room kept from the last read is the best guess of the count, so
    // the index need not grow host by host; when memory is short it grows as
    // it fills.
    if (!g_index.Reset(static_cast<size_t>(g_hostRoom))) g_index.Reset();
  } else if (c.numHosts >= g_hostRoom) {
    const size_t bytes = static_cast<size_t>(g_hostRoom) * 2 * sizeof(hostInfo);
    void *p = ovx::Realloc(c.hosts, bytes);
    if (p == nullptr) {
      DefsLog(LOG_ERR, QR_NL_FAILN, 9, "%s: %s(%d) failed, %m.", "addHost", "realloc", static_cast<int>(bytes));
      qrerrno = QRE_NO_MEM;
      return 0;
    }
    c.hosts = static_cast<hostInfo *>(p);
    g_hostRoom *= 2;
  }
  c.hosts[c.numHosts] = *host;
  if (!g_index.Add(c.numHosts, hash)) {
    initHostInfo(&c.hosts[c.numHosts]);
    NoMemory("malloc");
    qrerrno = QRE_NO_MEM;
    return 0;
  }
  ++c.numHosts;
  return 1;
}

int do_Hosts(FILE *fp, const char *fname, int *lineNum, qrInfo *info) {
  const char *file = Or(fname);
  const int numIndx = info->numIndx > 0 ? info->numIndx : 0;
  const size_t nKeys = static_cast<size_t>(numIndx) + kFixed + 1;
  std::free(g_keys);
  std::free(g_loc);
  g_keys = static_cast<keymap *>(ovx::Calloc(nKeys, sizeof(keymap)));
  g_loc = static_cast<int *>(ovx::Calloc(nKeys, sizeof(int)));
  if (g_keys == nullptr || g_loc == nullptr) {
    NoMemory("calloc");
    qrerrno = QRE_NO_MEM;
    return 0;
  }
  keymap *keys = g_keys;
  initkeylist(keys, g_loc, numIndx, numIndx + kFixed, info);
  for (int i = 0; i < kFixed; ++i) keys[numIndx + i].key = kFixedKeys[i];
  keys[numIndx + kFixed] = keymap{nullptr, nullptr, -1};
  auto key = [&](int f) -> keymap & { return keys[numIndx + f]; };

  char *l = getNextLineC_(fp, lineNum, 1);
  if (l == nullptr) {
    ovx::PrematureEof(kFunc, file, *lineNum, kSect);
    return 0;
  }
  if (isSectionEnd(l, fname, lineNum, kSect)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5135, "%s: %s(%d): empty host section", kFunc, file, *lineNum);
    return 0;
  }
  if (std::strchr(l, '=') != nullptr) {
    DefsLog(LOG_ERR, QR_NL_FAILN, 40,
            "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical format; section ignored",
            kFunc, file, *lineNum, kSect);
    doSkipSection(fp, lineNum, fname, kSect);
    return 0;
  }
  if (!keyMatch(keys, l, 0)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5136, "%s: %s(%d): keyword line format error for section host, ignoring section",
            kFunc, file, *lineNum);
    doSkipSection(fp, lineNum, fname, kSect);
    return 0;
  }
  for (int f : {kHostname, kModel, kType, kResources}) {
    if (key(f).position < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5137, "%s: %s(%d): keyword line: key %s is missing in section host, ignoring section",
              kFunc, file, *lineNum, kFixedKeys[f]);
      doSkipSection(fp, lineNum, fname, kSect);
      return 0;
    }
  }
  bool useR = key(kR).position >= 0;
  if (useR && key(kServer).position >= 0) {
    DefsLog(LOG_WARNING, QR_NL_SETN, 5138,
            "%s: %s(%d): keyword line: conflicting keyword definition: you cannot define both 'R' and 'SERVER'. "
            "'R' ignored",
            kFunc, file, *lineNum);
    useR = false;
  }

  // failSection: memory ran out or a window was refused; the rest of the
  // section is skipped and the section fails.
  auto failSection = [&](hostInfo *row) {
    freeHostInfo(row);
    ovx::ClearValues(keys);
    // Skipping the section reads lines, which may clear the code.
    const int code = qrerrno;
    doSkipSection(fp, lineNum, fname, kSect);
    qrerrno = code;
    return 0;
  };
  const qrInfo &shared = ovx::SharedQrInfo();
  // Kept across rows and hosts so that each row does not allocate them anew.
  std::vector<std::string> words, names;
  std::vector<WordPlan> plans;
  std::string location, spare;
  ovx::Columns columns;
  ovx::PlaceColumns(keys, columns);
  for (;;) {
    ovx::ClearValues(keys);
    l = getNextLineC_(fp, lineNum, 1);
    if (l == nullptr) {
      ovx::PrematureEof(kFunc, file, *lineNum, kSect);
      return 1;
    }
    if (isSectionEnd(l, fname, lineNum, kSect)) return 1;
    // The row's values point into its line, which no later step reads anew.
    if (ovx::MapValuesInPlace(keys, l, spare, &columns) < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5139, "%s: %s(%d): values do not match keys for section host, ignoring line", kFunc,
              file, *lineNum);
      continue;
    }
    const char *hostValue = Or(key(kHostname).val);
    // Refused on its length alone: the name service is not asked a name
    // that no record could hold.
    if (std::strlen(hostValue) >= QR_HOSTNAME_LEN) {
      LogTooLong(file, *lineNum);
      continue;
    }
    // Words of RESOURCES, each once.
    words.clear();
    bool vnode = false;
    {
      char *sp = const_cast<char *>(Or(key(kResources).val));
      while (char *w = getNextWord_(&sp)) {
        bool dup = false;
        for (const std::string &t : words) dup = dup || t == w;
        if (dup) {
          DefsLog(LOG_ERR, QR_NL_SETN, 5146,
                  "%s: %s(%d): Resource <%s> multiply specified for host %s in section host. Ignored.", kFunc, file,
                  *lineNum, w, hostValue);
          continue;
        }
        if (std::strcmp(w, "vnode") == 0) vnode = true;
        words.emplace_back(w);
      }
    }
    const bool condensed = std::strchr(hostValue, '[') != nullptr;
    char firstName[QR_HOSTNAME_LEN] = "";
    if (!condensed && !Official(hostValue, vnode, firstName, file, *lineNum)) continue;

    hostInfo row;
    initHostInfo(&row);
    row.hostModel = putstr_(Or(key(kModel).val));
    row.hostType = putstr_(Or(key(kType).val));
    row.numIndx = numIndx;
    // Every threshold is set below.
    row.busyThreshold = static_cast<float *>(ovx::Malloc(static_cast<size_t>(numIndx > 0 ? numIndx : 1) * sizeof(float)));
    if (row.hostModel == nullptr || row.hostType == nullptr || row.busyThreshold == nullptr) {
      NoMemory("malloc");
      qrerrno = QRE_NO_MEM;
      return failSection(&row);
    }
    row.nDisks = key(kNd).position >= 0 ? IntOf(key(kNd).val) : QR_NDISKS_UNSET;
    for (int i = 0; i < numIndx && i < 11; ++i) {
      const float def = i == 7 ? -kNoThreshold : i >= 8 ? kNoFreeSpace : kNoThreshold;
      putThreshold(i, &row, keys[i].position, keys[i].val, def);
    }
    if (numIndx > 3) {
      const float ut = row.busyThreshold[3];
      if (ut > 1.0f && ut < kNoThreshold) {
        DefsLog(LOG_INFO, QR_NL_SETN, 5145,
                "%s: %s(%d): value for threshold ut <%2.2f> is greater than 1, assumming <%5.1f%%>", kFunc, file,
                *lineNum, static_cast<double>(ut), static_cast<double>(ut));
        row.busyThreshold[3] = ut / 100.0f;
      }
    }
    for (int i = 11; i < numIndx; ++i) {
      if (i < 11 + info->numUsrIndx) {
        const resItem &r = info->resTable[g_loc[i]];
        putThreshold(i, &row, keys[i].position, keys[i].val, r.orderType == INCR ? kNoThreshold : -kNoThreshold);
      } else {
        row.busyThreshold[i] = kNoThreshold;
      }
    }
    row.rexPriority = key(kRexpri).position >= 0 ? IntOf(key(kRexpri).val) : 0;
    row.isServer = 1;
    if (useR) row.isServer = static_cast<char>(IntOf(key(kR).val) & 0xff);
    if (key(kServer).position >= 0) row.isServer = static_cast<char>(IntOf(key(kServer).val) & 0xff);
    if (key(kRunwindow).position >= 0 && Given(key(kRunwindow).val)) {
      // qrerrno tells a refused window (68) from exhausted memory, so a
      // code left by an earlier row must not stand in for this one's.
      const int before = qrerrno;
      qrerrno = 0;
      errno = 0;
      row.windows = parsewindow(key(kRunwindow).val, file, lineNum, "Host");
      if (row.windows != nullptr && qrerrno == 0) qrerrno = before;
      if (row.windows == nullptr) {
        // parsewindow leaves qrerrno 68 for a refused window; only an
        // exhausted memory is reported as such.
        const int code = qrerrno == QRE_CONF_SYNTAX ? QRE_CONF_SYNTAX : QRE_NO_MEM;
        if (code == QRE_CONF_SYNTAX) {
          DefsLogText(LOG_ERR, QR_NL_FAILN, 3, "%s: %s() failed. %s.", kFunc, "validWindow", qr_errmsg[code]);
        } else {
          NoMemory("malloc");
        }
        qrerrno = code;
        return failSection(&row);
      }
    }
    row.isVNode = vnode ? 1 : 0;

    // The names of the row.
    names.clear();
    if (condensed) {
      int count = 0, result = 0;
      char **list = expandCondensedHosts_ext(hostValue, &count, 2147483647, &result);
      if (list == nullptr) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5141, "%s: %s(%d): Invalid hostname %s in section host. Ignoring host", kFunc,
                file, *lineNum, hostValue);
        if (logclass & LC_EXEC) DefsLogText(LOG_DEBUG, QR_NL_SETN, 0, "%s: hostList is NULL, result=%d", file, result);
        freeHostInfo(&row);
        continue;
      }
      for (int i = 0; i < count; ++i) names.emplace_back(list[i]);
      freeSA_(list, count);
    } else {
      names.emplace_back(firstName);
    }

    // What each word of RESOURCES makes of a host: the same for every host
    // of the row, so it is worked out once; its messages are still written
    // for each host.
    plans.clear();
    for (const std::string &w : words) {
      WordPlan &plan = plans.emplace_back();
      const size_t eq = w.find('=');
      plan.name.assign(w, 0, eq);
      if (eq != std::string::npos) {
        plan.value.assign(w, eq + 1);
        plan.hasValue = true;
        if (plan.value.find_first_of("@[]") != std::string::npos) {
          plan.kind = WordPlan::kRefused;
          continue;
        }
      }
      const int at = resNameDefined(plan.name.c_str() + (plan.name[0] == '!' ? 1 : 0));
      if (at >= 0 && shared.resTable[at].valueType == QR_BOOLEAN) {
        plan.kind = WordPlan::kBoolean;
      } else {
        plan.kind = WordPlan::kInstance;
        // The instance's resource, when the word names it as written and
        // can place its hosts directly.
        if (at >= 0 && plan.name[0] != '!' && ovx::DirectWord(plan.name.c_str(), &shared.resTable[at], plan.value)) {
          plan.res = &shared.resTable[at];
        }
      }
    }

    bool noMemory = false;
    for (size_t ni = 0; ni < names.size(); ++ni) {
      const std::string &n = names[ni];
      hostInfo h;
      char stored[QR_HOSTNAME_LEN];
      if (condensed && !Official(n.c_str(), vnode, stored, file, *lineNum)) continue;
      if (ni + 1 == names.size()) {
        // The row's last host takes the row's blocks themselves: no other
        // host is copied from them after it.
        h = row;
        initHostInfo(&row);
      } else if (!DeepCopy(&h, row)) {
        noMemory = true;
        break;
      }
      std::strcpy(h.hostName, condensed ? stored : n.c_str());
      // Boolean words go into the host's own list.
      size_t booleans = 0;
      for (const WordPlan &plan : plans) {
        if (plan.kind == WordPlan::kRefused) {
          DefsLog(LOG_ERR, QR_NL_SETN, 5216,
                  "%s: %s(%d): character \"@\", \"[\", and \"]\" are not allowed in <%s> of resource <%s>; ignoring "
                  "the resource",
                  kFunc, file, *lineNum, plan.value.c_str(), plan.name.c_str());
        } else if (plan.kind == WordPlan::kBoolean) {
          if (plan.hasValue) {
            DefsLog(LOG_ERR, QR_NL_SETN, 5217, "%s: %s(%d): boolean resource <%s> cannot have value <%s>; ignoring the value",
                    kFunc, file, *lineNum, plan.name.c_str(), plan.value.c_str());
          }
          ++booleans;
        }
      }
      if (booleans > 0) {
        h.resources = static_cast<char **>(ovx::Calloc(booleans + 1, sizeof(char *)));
        if (h.resources == nullptr) {
          freeHostInfo(&h);
          noMemory = true;
          break;
        }
        for (const WordPlan &plan : plans) {
          if (plan.kind != WordPlan::kBoolean) continue;
          if ((h.resources[h.nRes] = putstr_(plan.name.c_str())) == nullptr) {
            noMemory = true;
            break;
          }
          ++h.nRes;
        }
        if (noMemory) {
          freeHostInfo(&h);
          break;
        }
      }
      if (!addHost(&h, file, *lineNum)) {
        if (qrerrno == QRE_NO_MEM) {
          freeHostInfo(&h);
          noMemory = true;
          break;
        }
        if (condensed) continue;
        break;
      }
      // The record now holds the host; |h| still holds its name.
      for (const WordPlan &plan : plans) {
        if (plan.kind != WordPlan::kInstance) continue;
        if (ovx::AddHostInstance(plan.name.c_str(), plan.res, plan.value, h.hostName, fname, *lineNum, location) < 0) {
          noMemory = true;
          break;
        }
      }
      if (noMemory) break;
    }
    if (noMemory) {
      qrerrno = QRE_NO_MEM;
      return failSection(&row);
    }
    freeHostInfo(&row);
  }
}

}  // extern "C"
