// lib.resmap.cpp: the resource map of the cluster file: the ResourceMap
// section, the location strings that place shared resources on hosts, the
// all-but host groups "[all ~host ...]" and the default map of the built-in
// external resources. Resources are appended to the cluster-file record.
#include <syslog.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib.cluster.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.readers.h"
#include "lib.words.h"
#include "hostname.h"
#include "hostname_fold.h"
#include "internal.h"
#include "ovx_alloc.h"
#include "ovx_ascii.h"

namespace {

using ovx::DefsLog;
using ovx::DefsLogText;

constexpr char kMapFunc[] = "doResourceMap";
constexpr char kCheckFunc[] = "checkAndAddResourceMap()";
constexpr char kAddFunc[] = "addResourceMap";
constexpr size_t kValueMax = 255;  // characters of an instance's value

const char *Or(const char *s) { return s != nullptr ? s : ""; }

void NoMemory(const char *func, const char *call) {
  DefsLog(LOG_ERR, QR_NL_FAILN, 2, "%s: %s() failed, %m.", func, call);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Redefinable: a resource that a resource map may define.
bool Redefinable(const resItem &r) { return (r.flags & RESF_BUILTIN) == 0 || (r.flags & RESF_MAP_REDEFINABLE) != 0; }

// MarkShared: the resource has instances now, placed by the map.
void MarkShared(resItem *r) { r->flags = (r->flags & ~RESF_NO_INSTANCES) | RESF_SHARED; }

resItem *SharedResource(const char *name) {
  const int i = resNameDefined(name);
  return i >= 0 ? &ovx::SharedQrInfo().resTable[i] : nullptr;
}

// AllButGroup: the position of the next "[" at or after |from| whose first
// word is "all" followed by a blank, or npos. Only that form is an all-but
// group: "all" inside another word, or later in a list, names a host.
size_t AllButGroup(std::string_view s, size_t from) {
  for (size_t at = s.find('[', from); at != std::string::npos; at = s.find('[', at + 1)) {
    size_t p = at + 1;
    while (p < s.size() && IsBlank(s[p])) ++p;
    if (s.compare(p, 3, "all") == 0 && p + 3 < s.size() && IsBlank(s[p + 3])) return at;
  }
  return std::string::npos;
}

// ExcludedNames: the names an all-but group excludes, found by the hash of
// equalHost_'s folding, so each host costs one probe however many names a
// group excludes; equalHost_ still decides.
struct ExcludedNames {
  static char **names;
  static size_t Hash(const char *s) { return ovx::HostKeyHash(s); }
  static const char *Name(int pos) { return names[pos]; }
  static bool Equal(const char *stored, const char *host) { return equalHost_(host, stored) != 0; }
};
char **ExcludedNames::names = nullptr;
using Excluded = ovx::PositionIndex<ExcludedNames>;

// Kept: what one expanded group chose, for the caller that builds the
// instance's host array from the names themselves instead of parsing them
// back out of the text. |plain| says the text splits into exactly |names|
// (no name empty or holding white space).
struct Kept {
  size_t offset = 0, length = 0;  // of the group's hosts in the new text
  std::vector<const char *> names;
  std::vector<size_t> lengths;
  bool plain = true;
};

// ResolveGroup is resolveBaseNegHosts; with |release| false it leaves the
// excluded entries of |array| in place (only passing them over), so a caller
// whose array merely points at names it does not own needs no copy of them.
// |chosen|, given only for an |array| of the record's own names in record
// order, receives what the group chose.
int ResolveGroup(char *inHosts, char **outHosts, HostsArray *array, char ***negativeHostNamesAddr,
                 int *nNegativeHostNamesAddr, bool release, Kept *chosen = nullptr) {
  char *sp = inHosts;
  const char *first = getNextWord_(&sp);
  if (first == nullptr || std::strcmp(first, "all") != 0) return -1;
  int room = array->size > 0 ? array->size : 1, nNeg = 0;
  auto *neg = static_cast<char **>(ovx::Malloc(static_cast<size_t>(room) * sizeof(char *)));
  if (neg == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  auto fail = [&](bool memory) {
    if (memory) qrerrno = QRE_NO_MEM;
    freeSA_(neg, nNeg);
    if (nNeg == 0) std::free(neg);
    return -1;
  };
  while (char *w = getNextWord_(&sp)) {
    if (w[0] != '~') continue;
    if (!std::isalnum(static_cast<unsigned char>(w[1]))) return fail(false);
    if (nNeg == room) {
      const int step = array->size > 0 ? array->size : 1;
      void *p = ovx::Realloc(neg, static_cast<size_t>(room + step) * sizeof(char *));
      if (p == nullptr) return fail(true);
      neg = static_cast<char **>(p);
      room += step;
    }
    neg[nNeg] = putstr_(w + 1);
    if (neg[nNeg] == nullptr) return fail(true);
    ++nNeg;
  }
  // The kept names go straight into the heap string handed out (no second
  // copy of the whole text).
  size_t bytes = static_cast<size_t>(array->size) * 16 + 1, used = 0;
  char *copy = static_cast<char *>(ovx::Malloc(bytes));
  if (copy == nullptr) return fail(true);
  auto fit = [&](size_t n) {
    size_t want = bytes;
    while (used + n + 1 > want) want *= 2;
    if (want == bytes) return true;
    void *p = ovx::Realloc(copy, want);
    if (p == nullptr) return false;
    copy = static_cast<char *>(p);
    bytes = want;
    return true;
  };
  // Which hosts the group excludes: for the record's own names (|chosen|)
  // the record's index finds them, one probe per excluded name; any other
  // list is checked host by host against a set of the excluded names.
  static Excluded excludedSet;
  static std::vector<unsigned char> excluded;
  const bool byIndex = chosen != nullptr;
  if (chosen != nullptr) {
    chosen->names.reserve(static_cast<size_t>(array->size));
    chosen->lengths.reserve(static_cast<size_t>(array->size));
  }
  if (byIndex) {
    excluded.assign(static_cast<size_t>(array->size), 0);
    for (int j = 0; j < nNeg; ++j) ovx::MarkEqualHosts(neg[j], excluded.data());
  } else {
    ExcludedNames::names = neg;
    bool filed = excludedSet.Reset(static_cast<size_t>(nNeg));
    for (int j = 0; filed && j < nNeg; ++j) filed = excludedSet.Add(j);
    if (!filed) {
      std::free(copy);
      return fail(true);
    }
  }
  int kept = 0;
  bool ok = true;
  for (int i = 0; ok && i < array->size; ++i) {
    const char *host = array->hosts[i];
    if (host == nullptr) continue;
    if (byIndex ? excluded[static_cast<size_t>(i)] != 0 : excludedSet.Find(host) >= 0) {
      if (release) {
        std::free(array->hosts[i]);
        array->hosts[i] = nullptr;
      }
      continue;
    }
    size_t len = std::strcspn(host, " \t\n\v\f\r");
    if (host[len] != '\0') {
      len += std::strlen(host + len);
      if (chosen != nullptr) chosen->plain = false;
    }
    if (!(ok = fit(len + 1))) break;
    if (kept++ > 0) copy[used++] = ' ';
    std::memcpy(copy + used, host, len);
    used += len;
    if (chosen != nullptr) {
      if (len == 0) chosen->plain = false;
      chosen->names.push_back(host);
      chosen->lengths.push_back(len);
    }
  }
  if (!ok) {
    std::free(copy);
    return fail(true);
  }
  copy[used] = '\0';
  *outHosts = copy;
  if (negativeHostNamesAddr != nullptr) {
    *negativeHostNamesAddr = neg;
    if (nNegativeHostNamesAddr != nullptr) *nNegativeHostNamesAddr = nNeg;
  } else {
    freeSA_(neg, nNeg);
    if (nNeg == 0) std::free(neg);
  }
  return kept;
}

// ConvertGroups is convertNegNotation_; with |release| false |array| is only
// read: the hosts that the groups exclude stay in it (for a caller that
// discards the array and asks for no excluded names). |groups|, given only
// for an |array| of the record's own names in record order, receives what
// each group chose.
int ConvertGroups(char **value, HostsArray *array, char ***negativeHostNamesAddr, int *nNegativeHostNamesAddr,
                  bool release, std::vector<Kept> *groups = nullptr) {
  if (groups != nullptr) groups->clear();
  if (value == nullptr || *value == nullptr || array == nullptr) return -1;
  std::string s = *value;
  size_t at = AllButGroup(s, 0);
  if (at == std::string::npos) return -1;
  if (logclass & LC_EXEC) {
    DefsLogText(LOG_DEBUG, QR_NL_SETN, 0, "convertNegNotation_: the original string is '%s'", *value);
  }
  // Every group is expanded; the excluded names of all groups are handed
  // back together. A group that keeps no host makes the result 0.
  char **allNeg = nullptr;
  int nAllNeg = 0, total = 0;
  bool empty = false;
  auto failAll = [&](int rc) {
    freeSA_(allNeg, nAllNeg);
    if (nAllNeg == 0) std::free(allNeg);
    return rc;
  };
  for (; at != std::string::npos; at = AllButGroup(s, at + 1)) {
    const size_t close = s.find(']', at);
    if (close == std::string::npos) return failAll(-1);
    std::string inner = s.substr(at + 1, close - at - 1);
    char *hosts = nullptr, **neg = nullptr;
    int nNeg = 0;
    // Each group chooses from every host: the list is left as it is.
    Kept *chosen = nullptr;
    if (groups != nullptr) {
      groups->emplace_back();
      chosen = &groups->back();
    }
    const int kept = ResolveGroup(inner.data(), &hosts, array, &neg, &nNeg, false, chosen);
    if (kept < 0) {
      if (groups != nullptr) groups->clear();
      return failAll(-1);
    }
    if (nNeg > 0) {
      void *p = ovx::Realloc(allNeg, static_cast<size_t>(nAllNeg + nNeg) * sizeof(char *));
      if (p == nullptr) {
        std::free(hosts);
        freeSA_(neg, nNeg);
        qrerrno = QRE_NO_MEM;
        NoMemory("convertNegNotation_", "malloc");
        return failAll(-1);
      }
      allNeg = static_cast<char **>(p);
      for (int i = 0; i < nNeg; ++i) allNeg[nAllNeg++] = neg[i];
    }
    std::free(neg);
    s.replace(at + 1, close - at - 1, hosts);
    const size_t length = std::strlen(hosts);
    if (chosen != nullptr) {
      chosen->offset = at + 1;
      chosen->length = length;
    }
    at += length;
    std::free(hosts);
    if (kept == 0) empty = true;
    total += kept;
  }
  char *fresh = ovx::Strdup(s.c_str());
  if (fresh == nullptr) {
    qrerrno = QRE_NO_MEM;
    NoMemory("convertNegNotation_", "malloc");
    return failAll(-1);
  }
  std::free(*value);
  *value = fresh;
  // The caller's list keeps the hosts that no group excluded.
  for (int i = 0; release && i < array->size; ++i) {
    for (int j = 0; array->hosts[i] != nullptr && j < nAllNeg; ++j) {
      if (equalHost_(array->hosts[i], allNeg[j])) {
        std::free(array->hosts[i]);
        array->hosts[i] = nullptr;
      }
    }
  }
  if (negativeHostNamesAddr != nullptr) {
    *negativeHostNamesAddr = allNeg;
    if (nNegativeHostNamesAddr != nullptr) *nNegativeHostNamesAddr = nAllNeg;
  } else {
    failAll(0);
  }
  return empty ? 0 : total;
}

// AddInstance is addHostInstance; with |adopt| the instance takes the array
// |hostNames| and its names as they are (left to the caller on failure)
// instead of copies.
int AddInstance(qrSharedResourceInfo *sharedResource, int nHosts, char **hostNames, const char *value, bool adopt) {
  static constexpr char kFunc[] = "addHostInstance";
  if (sharedResource == nullptr || nHosts <= 0 || hostNames == nullptr) return -1;
  void *p = myrealloc(sharedResource->instances,
                      static_cast<size_t>(sharedResource->nInstances + 1) * sizeof(qrSharedResourceInstance));
  if (p == nullptr) {
    NoMemory(kFunc, "myrealloc");
    return -1;
  }
  sharedResource->instances = static_cast<qrSharedResourceInstance *>(p);
  char *v = putstr_(value);
  if (v == nullptr) {
    NoMemory(kFunc, "putstr_");
    return -1;
  }
  if (adopt) {
    qrSharedResourceInstance &inst = sharedResource->instances[sharedResource->nInstances++];
    inst.value = v;
    inst.nHosts = nHosts;
    inst.hostList = hostNames;
    return 0;
  }
  const size_t bytes = static_cast<size_t>(nHosts) * sizeof(char *);
  auto *list = static_cast<char **>(ovx::Malloc(bytes));
  if (list == nullptr) {
    DefsLog(LOG_ERR, QR_NL_FAILN, 9, "%s: %s(%d) failed, %m.", kFunc, "malloc", static_cast<int>(bytes));
    std::free(v);
    return -1;
  }
  for (int i = 0; i < nHosts; ++i) {
    list[i] = putstr_(hostNames[i]);
    if (list[i] == nullptr) {
      NoMemory(kFunc, "putstr_");
      freeSA_(list, i);
      if (i == 0) std::free(list);
      std::free(v);
      return -1;
    }
  }
  qrSharedResourceInstance &inst = sharedResource->instances[sharedResource->nInstances++];
  inst.value = v;
  inst.nHosts = nHosts;
  inst.hostList = list;
  return 0;
}

// The room of the record's resource array, for the array it was counted
// for: the array grows by doubling, not by one entry per resource.
const qrSharedResourceInfo *g_shareFor = nullptr;
int g_shareRoom = 0;

// NewResource is addResource; |adopt| as for AddInstance.
qrSharedResourceInfo *NewResource(const char *resName, int nHosts, char **hosts, const char *value, bool adopt) {
  static constexpr char kFunc[] = "addHostResource";
  if (resName == nullptr || hosts == nullptr) return nullptr;
  clusterConf &c = ovx::ClusterConf();
  if (c.shareRes == nullptr || c.shareRes != g_shareFor) g_shareRoom = c.shareRes == nullptr ? 0 : c.numShareRes;
  if (c.numShareRes + 1 > g_shareRoom) {
    const int room = g_shareRoom < 8 ? 8 : g_shareRoom * 2;
    void *p = myrealloc(c.shareRes, static_cast<size_t>(room) * sizeof(qrSharedResourceInfo));
    if (p == nullptr) {
      NoMemory(kFunc, "myrealloc");
      return nullptr;
    }
    c.shareRes = static_cast<qrSharedResourceInfo *>(p);
    g_shareFor = c.shareRes;
    g_shareRoom = room;
  }
  qrSharedResourceInfo &r = c.shareRes[c.numShareRes];
  r.resourceName = putstr_(resName);
  if (r.resourceName == nullptr) {
    NoMemory(kFunc, "malloc");
    return nullptr;
  }
  r.nInstances = 0;
  r.instances = nullptr;
  if (AddInstance(&r, nHosts, hosts, value, adopt) < 0) {
    std::free(r.resourceName);
    r.resourceName = nullptr;
    return nullptr;
  }
  ++c.numShareRes;
  return &r;
}

// CopyWords makes parseHostList's result from |n| words, |word|(i) giving
// the i-th as its text and length: a new array of heap copies, their
// number, or -1 (logged) when memory runs out.
template <class Word>
int CopyWords(int n, Word &&word, char ***hosts) {
  static constexpr char kFunc[] = "parseHostList";
  auto *list = static_cast<char **>(ovx::Malloc(static_cast<size_t>(n) * sizeof(char *)));
  if (list == nullptr) {
    NoMemory(kFunc, "malloc");
    return -1;
  }
  for (int i = 0; i < n; ++i) {
    const auto [text, len] = word(i);
    list[i] = static_cast<char *>(ovx::Malloc(len + 1));
    if (list[i] == nullptr) {
      NoMemory(kFunc, "malloc");
      freeSA_(list, i);
      if (i == 0) std::free(list);
      return -1;
    }
    std::memcpy(list[i], text, len);
    list[i][len] = '\0';
  }
  *hosts = list;
  return n;
}

}  // namespace

extern "C" {

int resolveBaseNegHosts(char *inHosts, char **outHosts, HostsArray *array, char ***negativeHostNamesAddr,
                        int *nNegativeHostNamesAddr) {
  return ResolveGroup(inHosts, outHosts, array, negativeHostNamesAddr, nNegativeHostNamesAddr, true);
}

int convertNegNotation_(char **value, HostsArray *array, char ***negativeHostNamesAddr, int *nNegativeHostNamesAddr) {
  return ConvertGroups(value, array, negativeHostNamesAddr, nNegativeHostNamesAddr, true);
}

int addHostInstance(qrSharedResourceInfo *sharedResource, int nHosts, char **hostNames, const char *value) {
  return AddInstance(sharedResource, nHosts, hostNames, value, false);
}

qrSharedResourceInfo *addResource(const char *resName, int nHosts, char **hosts, const char *value, const char *,
                                  int) {
  return NewResource(resName, nHosts, hosts, value, false);
}

int parseHostList(char *hostList, const char *, int, char ***hosts) {
  // The words are taken as getNextWord_ takes them (runs of at most
  // kWordCap characters between C-locale spaces), but straight from the
  // list: no copy through the word buffer and no strlen of each copy.
  constexpr size_t kWordCap = 4095;
  auto next = [](const char *&p, size_t &len) {
    while (*p != '\0' && ovx::IsCSpace(*p)) ++p;
    len = 0;
    while (p[len] != '\0' && len < kWordCap && !ovx::IsCSpace(p[len])) ++len;
    return len > 0;
  };
  int n = 0;
  size_t len = 0;
  for (const char *p = hostList; next(p, len); p += len) ++n;
  if (n == 0) return -1;
  const char *p = hostList;
  return CopyWords(
      n,
      [&](int) {
        next(p, len);
        const char *w = p;
        p += len;
        return std::pair<const char *, size_t>(w, len);
      },
      hosts);
}

}  // extern "C"

namespace {

// CopyNames gives |group|'s names as parseHostList gives the words of its
// text: a new array of heap copies, their number, or -1 (logged) when
// memory runs out.
int CopyNames(const Kept &group, char ***hosts) {
  return CopyWords(
      static_cast<int>(group.names.size()),
      [&group](int i) {
        const size_t at = static_cast<size_t>(i);
        return std::pair<const char *, size_t>(group.names[at], group.lengths[at]);
      },
      hosts);
}

// PlaceInstance gives the instance of |value| on the |nHosts| parsed hosts
// to |entry| (made first when null); the instance takes the list itself,
// which is released when the instance is ignored (logged). |list| is the
// text the hosts came from and |start| gives the instance's text, both for
// the messages only.
template <class Start>
void PlaceInstance(qrSharedResourceInfo *&entry, const char *resName, char **hosts, int nHosts, const char *value,
                   const char *list, const char *file, int LineNum, Start &&start) {
  if (nHosts <= 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5208, "%s: %s(%d): %s(%s) failed; ignoring the instance <%s%s>", kAddFunc, file,
            LineNum, "parseHostList", list, start(), "]");
    return;
  }
  if (entry == nullptr) {
    entry = NewResource(resName, nHosts, hosts, value, true);
    if (entry != nullptr) return;
    DefsLog(LOG_ERR, QR_NL_SETN, 5209, "%s: %s(%d): %s() failed; ignoring the instance <%s%s>", kAddFunc, file,
            LineNum, "addResource", start(), "]");
  } else if (AddInstance(entry, nHosts, hosts, value, true) == 0) {
    return;
  } else {
    DefsLog(LOG_ERR, QR_NL_SETN, 5210, "%s: %s(%d): %s() failed; ignoring the instance <%s%s>", kAddFunc, file,
            LineNum, "addHostInstance", start(), "]");
  }
  freeSA_(hosts, nHosts);
}

// AddMap is addResourceMap; |groups|, when given, are the all-but groups
// that made |location|, whose host lists are taken from the names they
// chose rather than parsed back out of the text.
int AddMap(char *resName, char *location, const char *qrfile, int LineNum, const std::vector<Kept> *groups,
           const resItem *known = nullptr) {
  const char *file = Or(qrfile);
  if (resName == nullptr || location == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5203, "%s: %s(%d): Resource name <%s> location <%s>", kAddFunc, file, LineNum,
            resName != nullptr ? resName : "NULL", location != nullptr ? location : "NULL");
    return -1;
  }
  if (std::strcmp(location, "!") == 0) {
    char bang[] = "!";
    char *list[] = {bang};
    if (addResource(resName, 1, list, "", qrfile, LineNum) == nullptr) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5209, "%s: %s(%d): %s() failed; ignoring the instance <%s>", kAddFunc, file,
              LineNum, "addResource", "!");
      return -1;
    }
    return 0;
  }
  const resItem *res = known != nullptr ? known : SharedResource(resName);
  if (res == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5199, "%s: %s(%d): Resource name <%s> is  not defined; ignoring line", kAddFunc,
            file, LineNum, resName);
    return -1;
  }
  const bool dynamic = (res->flags & RESF_DYNAMIC) != 0;
  // An all-but location lists every host: jump from bracket to bracket.
  int opens = 0, closes = 0;
  for (const char *p = std::strpbrk(location, "[]"); p != nullptr; p = std::strpbrk(p + 1, "[]")) {
    opens += *p == '[';
    closes += *p == ']';
  }
  if (opens != closes) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5204, "%s: %s(%d): number of '[' is not match that of ']' in <%s> for resource <%s>; ignoring",
            kAddFunc, file, LineNum, location, resName);
    return -1;
  }
  qrSharedResourceInfo *entry = nullptr;
  char *p = location;
  for (;;) {
    bool skipped = false;
    while (IsBlank(*p)) ++p, skipped = true;
    if (*p == '\0') return skipped ? -1 : 0;
    char *start = p;
    char *valueStart = p;
    while (*p != '\0' && !IsBlank(*p) && *p != '@' && *p != '[') ++p;
    std::string value(valueStart, p);
    bool bad = false;
    if (!value.empty()) {
      if (IsBlank(*p)) ++p;
      if (*p != '@') bad = true;
      if (*p != '\0') ++p;
    }
    if (IsBlank(*p)) ++p;
    if (*p != '[' && *p != '\0') {
      DefsLog(LOG_ERR, QR_NL_SETN, 5205, "%s: %s(%d): Bad character <%c> in instance; ignoring", kAddFunc, file,
              LineNum, *p);
      ++p;
    }
    if (IsBlank(*p)) ++p;
    if (*p != '[') {
      DefsLog(LOG_ERR, QR_NL_SETN, 5211, "%s: %s(%d): No <[>  for instance in <%s>; ignoring", kAddFunc, file,
              LineNum, location);
      char *close = std::strchr(p, ']');
      if (close == nullptr) return -1;
      p = close + 1;
      continue;
    }
    char *close = std::strchr(p, ']');
    if (close == nullptr) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5206, "%s: %s(%d): Bad format for instance <%s>; ignoring the instance", kAddFunc,
              file, LineNum, start);
      return -1;
    }
    if (value.size() > kValueMax) bad = true;
    if (bad) {
      *close = '\0';
      DefsLog(LOG_ERR, QR_NL_SETN, 5207, "%s: %s(%d): Bad format for instance <%s%s>; ignoringthe instance", kAddFunc,
              file, LineNum, start, "]");
      *close = ']';
      p = close + 1;
      continue;
    }
    *close = '\0';
    char *list = p + 1;
    p = close + 1;
    if (value.empty() && !dynamic) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5276,
              "%s: %s(%d): Value must be defined for static resource; ignoring resource <%s>, instance <%s%s>",
              kAddFunc, file, LineNum, resName, start, "]");
      continue;
    }
    if (!value.empty() && dynamic) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5277, "%s: %s(%d): Value <%s> ignored for dynamic resource <%s>, instance <%s%s>",
              kAddFunc, file, LineNum, value.c_str(), resName, start, "]");
      value.clear();
    }
    const Kept *group = nullptr;
    for (size_t g = 0; groups != nullptr && g < groups->size() && group == nullptr; ++g) {
      const Kept &k = (*groups)[g];
      if (k.plain && !k.names.empty() && k.offset == static_cast<size_t>(list - location) &&
          k.length == static_cast<size_t>(close - list)) {
        group = &k;
      }
    }
    char **hosts = nullptr;
    const int nHosts = group != nullptr ? CopyNames(*group, &hosts) : parseHostList(list, qrfile, LineNum, &hosts);
    PlaceInstance(entry, resName, hosts, nHosts, value.c_str(), list, file, LineNum, [start] { return start; });
  }
}

}  // namespace

namespace ovx {

int CheckAndAddRow(const char *name, char *location, const char *qrfile, int LineNum) {
  const char *file = Or(qrfile);
  // A location that an all-but group rewrites becomes a heap string of its
  // own, released here.
  char *rewritten = nullptr;
  auto done = [&](int rc) {
    std::free(rewritten);
    return rc;
  };
  if (name == nullptr) return done(1);
  if (qr_isBuiltInExtRes(name)) {
    DefsLogText(LOG_WARNING, QR_NL_SETN, 0,
                "%s: %s(%d): Resource <%s> is already specified as a predefined external resource in qrt.conf or "
                "ovx.conf with the parameter OVX_PREDEFINED_RESOURCES; ignoring resource <%s> as a shared resource",
                kCheckFunc, file, LineNum, name, name);
    return done(1);
  }
  resItem *res = SharedResource(name);
  if (res == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5199, "%s: %s(%d): Resource name <%s> is not defined; ignoring line", kCheckFunc,
            file, LineNum, name);
    return done(1);
  }
  if (!Redefinable(*res)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5296, "%s: %s(%d): Built-in resource %s can't be redefined as shared resource here. Ignoring line",
            kCheckFunc, file, LineNum, name);
    return done(1);
  }
  if (location == nullptr || location[0] == '\0') {
    DefsLog(LOG_ERR, QR_NL_SETN, 5201, "%s: %s(%d): No LOCATION specified for resource <%s>; ignoring the line",
            kCheckFunc, file, LineNum, name);
    return done(1);
  }
  static std::vector<Kept> groups;
  groups.clear();
  if (AllButGroup(location, 0) != std::string::npos && std::strchr(location, '~') != nullptr) {
    const clusterConf &c = ovx::ClusterConf();
    HostsArray array{0, nullptr};
    array.hosts = static_cast<char **>(ovx::Malloc(static_cast<size_t>(c.numHosts > 0 ? c.numHosts : 1) * sizeof(char *)));
    rewritten = array.hosts != nullptr ? putstr_(location) : nullptr;
    if (rewritten == nullptr) {
      std::free(array.hosts);
      NoMemory("doresourcemap", "malloc");
      qrerrno = QRE_NO_MEM;
      return done(-1);
    }
    // The array points at the record's names: the conversion only reads
    // them.
    for (int i = 0; i < c.numHosts; ++i) array.hosts[i] = const_cast<char *>(c.hosts[i].hostName);
    array.size = c.numHosts;
    const int rc = ConvertGroups(&rewritten, &array, nullptr, nullptr, false, &groups);
    if (rc < 0) groups.clear();
    location = rewritten;
    if (rc == 0) {
      DefsLog(LOG_WARNING, QR_NL_SETN, 5397, "%s: %s(%d): convertNegNotation_: all the hosts are to be excluded %s !",
              kCheckFunc, file, LineNum, location);
    } else if (rc < 0) {
      DefsLog(LOG_WARNING, QR_NL_SETN, 5398, "%s: %s(%d): convertNegNotation_: Wrong syntax '%s'", kCheckFunc, file,
              LineNum, location);
    }
    std::free(array.hosts);
  }
  // Adding instances leaves the resource table as it is: |res| still holds.
  if (AddMap(const_cast<char *>(name), location, qrfile, LineNum, &groups, res) != 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5200, "%s: %s(%d): addResourceMap() failed for resource <%s>; ignoring line",
            kCheckFunc, file, LineNum, name);
    return done(1);
  }
  MarkShared(res);
  if (std::strcmp(location, "all") == 0) res->flags |= RESF_MAPPED_ALL;
  return done(0);
}

bool DirectWord(const char *name, const resItem *res, const std::string &value) {
  return res != nullptr && value.find_first_of(" \t@[]") == std::string::npos && value.size() <= kValueMax &&
         value.empty() == ((res->flags & RESF_DYNAMIC) != 0) && !qr_isBuiltInExtRes(name) && Redefinable(*res);
}

int AddHostInstance(const char *name, resItem *res, const std::string &value, const char *host, const char *qrfile,
                    int LineNum, std::string &location) {
  // What the text "value@[host]" would make in CheckAndAddRow, without
  // writing it out and parsing it back, when nothing in it can change how
  // it parses and no check of the row can fail; any other row goes as
  // text.
  const bool plain = res != nullptr && std::strpbrk(host, "[] \t") == nullptr;
  location.clear();
  if (!value.empty()) location.append(value).append("@");
  location.append("[");
  if (!plain) {
    location.append(host).append("]");
    return CheckAndAddRow(name, location.data(), qrfile, LineNum);
  }
  char **hosts = nullptr;
  const int nHosts = parseHostList(const_cast<char *>(host), qrfile, LineNum, &hosts);
  qrSharedResourceInfo *entry = nullptr;
  PlaceInstance(entry, name, hosts, nHosts, value.c_str(), host, Or(qrfile), LineNum,
                [&] { return location.append(host).c_str(); });
  MarkShared(res);
  return 0;
}

}  // namespace ovx

extern "C" {

int addResourceMap(char *resName, char *location, const char *qrfile, int LineNum) {
  return AddMap(resName, location, qrfile, LineNum, nullptr);
}

int checkAndAddResourceMap(keymap *keyList, const char *qrfile, int LineNum) {
  const int rc = keyList[0].val != nullptr ? ovx::CheckAndAddRow(keyList[0].val, keyList[1].val, qrfile, LineNum) : 1;
  std::free(keyList[0].val);
  std::free(keyList[1].val);
  keyList[0].val = keyList[1].val = nullptr;
  return rc;
}

int doResourceMap(FILE *fp, const char *qrfile, int *LineNum) {
  const char *file = Or(qrfile);
  keymap keys[] = {{"RESOURCENAME", nullptr, -1}, {"LOCATION", nullptr, -1}, {nullptr, nullptr, -1}};
  char *l = getNextLineC_(fp, LineNum, 1);
  if (l == nullptr) {
    ovx::PrematureEof(kMapFunc, file, *LineNum, "resourceMap");
    return -1;
  }
  if (isSectionEnd(l, qrfile, LineNum, "resourceMap")) {
    DefsLog(LOG_WARNING, QR_NL_SETN, 5109, "%s: %s(%d): Empty resourceMap, no keywords or resources defined.",
            kMapFunc, file, *LineNum);
    return -1;
  }
  if (std::strchr(l, '=') != nullptr) {
    DefsLog(LOG_ERR, QR_NL_FAILN, 40,
            "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical format; section ignored",
            kMapFunc, file, *LineNum, "resource");
    doSkipSection(fp, LineNum, qrfile, "resourceMap");
    return -1;
  }
  if (!keyMatch(keys, l, 1)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5197, "%s: %s(%d): keyword line format error for section resource, ignoring section",
            kMapFunc, file, *LineNum);
    doSkipSection(fp, LineNum, qrfile, "resourceMap");
    return -1;
  }
  for (;;) {
    l = getNextLineC_(fp, LineNum, 1);
    if (l == nullptr) {
      ovx::PrematureEof(kMapFunc, file, *LineNum, "resourceMap");
      return 0;
    }
    if (isSectionEnd(l, qrfile, LineNum, "resourceMap")) return 0;
    if (mapValues(keys, l) < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5198, "%s: %s(%d): values do not match keys for resourceMap section, ignoring line",
              kMapFunc, file, *LineNum);
      continue;
    }
    if (checkAndAddResourceMap(keys, qrfile, *LineNum) < 0) return -1;
  }
}

void qr_addBuiltInExtResourceMap(void) {
  static constexpr char kFunc[] = "qr_addBuiltInExtResourceMap";
  for (builtInResMap *row = builtInMap; row->resName != nullptr; ++row) {
    if (!row->isConfigured || row->LocationStr == nullptr) continue;
    resItem *res = SharedResource(row->resName);
    if (res == nullptr) {
      DefsLogText(LOG_WARNING, QR_NL_SETN, 0, "%s: no built-in resource <%s> defined in resource list", kFunc,
                  row->resName);
      continue;
    }
    char *location = putstr_(row->LocationStr);
    if (location == nullptr) {
      NoMemory(kFunc, "malloc");
      return;
    }
    const int rc = addResourceMap(const_cast<char *>(row->resName), location, "built-in", 0);
    std::free(location);
    if (rc != 0) {
      DefsLogText(LOG_WARNING, QR_NL_SETN, 0, "%s: addResourceMap() failed for built-in resource <%s>", kFunc,
                  row->resName);
      return;
    }
    res = SharedResource(row->resName);
    if (res != nullptr) res->flags = (res->flags & ~RESF_NO_INSTANCES) | RESF_SHARED;
  }
}

}  // extern "C"
