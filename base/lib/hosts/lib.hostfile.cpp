// The host-entry cache's roads in: its own table and line-by-line searches of
// the cluster hosts file, and the name service's answers reduced by the host
// network filters.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/internal.h"
#include "hTab.h"
#include "hostname.h"
#include "internal.h"
#include "lib.addrrange.h"
#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.hostcache.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.readers.h"
#include "lib.syslog.h"
#include "ovx_alloc.h"
#include "resolverchild.h"
#include "tzkutil.h"

namespace ovx {
HostSeams hostSeams = {
    .initenv = ::initenv_,
    .gethostname = ::gethostname,
};
}  // namespace ovx

namespace {

constexpr int kNoMem = 23;
constexpr int kMaxFurtherNames = 511;
constexpr size_t kPiece = 1024;  // fgets pieces: at most 1023 characters
constexpr size_t kCut = 128;     // filtered names: at most 127 characters
constexpr int kMaxFilteredAliases = 35;

bool Trace() { return (logclass & LC_TRACE) != 0; }
bool Comm() { return (logclass & LC_COMM) != 0; }

const char *ConfDirKey() { return ovxEnabled ? "OVX_CONFDIR" : "QRT_CONFDIR"; }

// HostsPath writes <confdir>/hosts; false when the directory is unset or the
// path does not fit.
bool HostsPath(char (&path)[PATH_MAX]) {
  const char *dir = genParams_[ovxEnabled ? GP_OVX_CONFDIR : GP_QRT_CONFDIR].paramValue;
  return dir != nullptr && ovx::PathOf(path, sizeof path, dir, "hosts");
}

// ReadAddr reads a dotted IPv4 address. Anything else (an IPv6 address, a
// word like "bad") is no address, where inet_addr would give the broadcast
// address 255.255.255.255 for it.
bool ReadAddr(const char *word, struct in_addr *out) { return inet_pton(AF_INET, word, out) == 1; }

// Words splits |text| in place at blanks and tabs.
void Words(char *text, std::vector<char *> &out) {
  out.clear();
  for (char *p = text; *p != '\0';) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (*p == '\0') break;
    out.push_back(p);
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
}

// ReadPiece reads the next line of |fp| into |buf|, cut at its first newline
// or '#'. A line longer than the buffer keeps its first 1023 characters; the
// rest is read and dropped, so it never passes for a line of its own.
bool ReadPiece(FILE *fp, char (&buf)[kPiece]) {
  if (std::fgets(buf, sizeof buf, fp) == nullptr) return false;
  const size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] != '\n') {
    int c;
    while ((c = std::fgetc(fp)) != EOF && c != '\n') {
    }
  }
  buf[std::strcspn(buf, "\n#")] = '\0';
  return true;
}

// --- The table -----------------------------------------------------------

hTab hostTab = {};
struct hostent **hostTabHDataV = nullptr;
int hostTabHDataC = 0, hostTabHDataS = 0;
bool firstTime = true;

void FreeEntry(struct hostent *he) {
  if (he == nullptr) return;
  for (char **a = he->h_addr_list; a != nullptr && *a != nullptr; ++a) std::free(*a);
  std::free(he->h_addr_list);
  for (char **a = he->h_aliases; a != nullptr && *a != nullptr; ++a) std::free(*a);
  std::free(he->h_aliases);
  std::free(he->h_name);
  std::free(he);
}

void freeHostTabHData() {
  if (h_tabReady_(&hostTab)) h_freeRefTab_(&hostTab);
  for (int i = 0; i < hostTabHDataC; ++i) FreeEntry(hostTabHDataV[i]);
  std::free(hostTabHDataV);
  hostTabHDataV = nullptr;
  hostTabHDataC = hostTabHDataS = 0;
}

int Count(char **list) {
  int n = 0;
  while (list != nullptr && list[n] != nullptr) ++n;
  return n;
}

bool Lists(const struct hostent *he, struct in_addr a) {
  for (char **p = he->h_addr_list; p != nullptr && *p != nullptr; ++p)
    if (std::memcmp(*p, &a, sizeof a) == 0) return true;
  return false;
}

// insertNewAddr adds |addr| to the list in filter order (appended without
// filters, dropped when no filter holds it). False when memory runs out; the
// list is then as it was.
bool insertNewAddr(struct hostent *he, struct in_addr addr) {
  int order = 0;
  if (qrtHostNetFilter.cnt > 0) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    order = ovx::matchAddrWithQrtHostNetFilter(text);
  }
  const int n = Count(he->h_addr_list);
  auto **list = static_cast<char **>(ovx::Realloc(he->h_addr_list, (n + 2) * sizeof(char *)));
  if (list == nullptr) return false;
  he->h_addr_list = list;
  if (n == 0) list[0] = nullptr;
  if (order < 0) return true;
  auto *copy = static_cast<char *>(ovx::Malloc(sizeof addr));
  if (copy == nullptr) return false;
  std::memcpy(copy, &addr, sizeof addr);
  int at = n;
  if (qrtHostNetFilter.cnt > 0) {
    // Before the first listed address of larger order.
    for (int i = 0; i < n; ++i) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, list[i], text, sizeof text);
      if (ovx::matchAddrWithQrtHostNetFilter(text) > order) {
        at = i;
        break;
      }
    }
  }
  std::memmove(list + at + 1, list + at, (n - at) * sizeof(char *));
  list[at] = copy;
  list[n + 1] = nullptr;
  return true;
}

// AddNames expands each further name into the host names it stands for and
// adds those the table does not hold yet as aliases and keys. False when
// memory runs out.
bool AddNames(struct hostent *he, const std::vector<char *> &names) {
  for (const char *token : names) {
    // A member of a range is never longer than the range, so a buffer the
    // token's size holds every member, whatever its length.
    std::vector<char> member(std::strlen(token) + 1, '\0');
    while (nextAlphaNumericRange(member.data(), token) != nullptr) {
      if (h_getEnt_(&hostTab, member.data()) != nullptr) {
        if (Trace()) qr_syslog(LOG_DEBUG, "%s: Host alias %s has duplicate definition", "mkHashCache", member.data());
        continue;
      }
      const int n = Count(he->h_aliases);
      auto **list = static_cast<char **>(ovx::Realloc(he->h_aliases, (n + 2) * sizeof(char *)));
      if (list == nullptr) return false;
      he->h_aliases = list;
      list[n] = ovx::Strdup(member.data());
      list[n + 1] = nullptr;
      if (list[n] == nullptr) return false;
      hEnt *e = h_addEnt_(&hostTab, member.data(), nullptr);
      if (e == nullptr) return false;
      e->hData = he;
    }
  }
  return true;
}

// NewEntry makes the entry of a line's official name; null when memory runs
// out.
struct hostent *NewEntry(const char *official) {
  auto *he = static_cast<struct hostent *>(ovx::Calloc(1, sizeof(struct hostent)));
  if (he == nullptr) return nullptr;
  he->h_addrtype = AF_INET;
  he->h_length = 4;
  he->h_name = ovx::Strdup(official);
  he->h_aliases = static_cast<char **>(ovx::Calloc(1, sizeof(char *)));
  if (he->h_name == nullptr || he->h_aliases == nullptr) {
    FreeEntry(he);
    return nullptr;
  }
  return he;
}

bool Store(struct hostent *he) {
  if (hostTabHDataC == hostTabHDataS) {
    auto **v = static_cast<struct hostent **>(ovx::Realloc(hostTabHDataV, (hostTabHDataS + 64) * sizeof(struct hostent *)));
    if (v == nullptr) return false;
    hostTabHDataV = v;
    hostTabHDataS += 64;
  }
  hostTabHDataV[hostTabHDataC++] = he;
  return true;
}

// AddLine adds one line's address and names; false when memory runs out.
bool AddLine(struct in_addr addr, const char *official, const std::vector<char *> &further) {
  if (hEnt *e = h_getEnt_(&hostTab, official)) {
    auto *he = static_cast<struct hostent *>(e->hData);
    if (!Lists(he, addr) && !insertNewAddr(he, addr)) return false;
    return AddNames(he, further);
  }
  struct hostent *he = NewEntry(official);
  if (he == nullptr) return false;
  if (!Store(he)) {
    FreeEntry(he);
    return false;
  }
  // Stored first, so a failure below is released with the table.
  if (!insertNewAddr(he, addr) || !AddNames(he, further)) return false;
  hEnt *e = h_addEnt_(&hostTab, official, nullptr);
  if (e == nullptr) return false;
  e->hData = he;
  if (Trace()) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    qr_syslog(LOG_DEBUG, "%s: host %s addr %s added to hashCache", "mkHashCache", official, text);
  }
  return true;
}

void mkHashCache() {
  static const char fn[] = "mkHashCache";
  if (!firstTime) return;
  firstTime = false;
  ovx::SyncPair(GP_QRT_HOST_CACHE_DISABLE, GP_OVX_HOST_CACHE_DISABLE);
  if (genParams_[GP_QRT_HOST_CACHE_DISABLE].paramValue != nullptr ||
      genParams_[GP_OVX_HOST_CACHE_DISABLE].paramValue != nullptr)
    return;
  char path[PATH_MAX];
  if (!HostsPath(path)) return;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno != ENOENT) qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), fn, "stat");
    return;
  }
  h_initTab_(&hostTab, static_cast<int>(st.st_size / 40 > INT_MAX ? INT_MAX : st.st_size / 40));
  FILE *fp = std::fopen(path, "re");
  if (fp == nullptr) return;
  std::vector<char *> words;
  std::vector<char> copy;
  for (;;) {
    const char *line = getNextLine_(fp, 1);
    if (line == nullptr) {
      // The reader's own memory ran out: a table missing the rest of the
      // file is no table.
      if (qrerrno == kNoMem) freeHostTabHData();
      break;
    }
    copy.assign(line, line + std::strlen(line) + 1);
    Words(copy.data(), words);
    struct in_addr addr;
    if (words.size() < 2 || !ReadAddr(words[0], &addr)) continue;
    std::vector<char *> further(words.begin() + 2, words.end());
    if (further.size() > kMaxFurtherNames) {
      further.resize(kMaxFurtherNames);
      if (Trace()) qr_syslog(LOG_DEBUG, "%s: some aliases have been ignore from reading $%s/hosts", fn, ConfDirKey());
    }
    if (!AddLine(addr, words[1], further)) {
      qrerrno = kNoMem;
      freeHostTabHData();
      break;
    }
  }
  std::fclose(fp);
}

// LineRecord: a static host entry made of one line of the file.
struct LineRecord {
  char line[kPiece];
  char *names[kPiece / 2 + 1];
  struct in_addr addr;
  char *addrs[2];
  struct hostent he;

  // Take copies |text| and makes its words, after the address word, the
  // record's names (the first official).
  struct hostent *Take(const char *text, struct in_addr a) {
    std::snprintf(line, sizeof line, "%s", text);
    std::vector<char *> w;
    Words(line, w);
    size_t n = 0;
    for (size_t i = 1; i < w.size() && n + 1 < sizeof names / sizeof names[0]; ++i) names[n++] = w[i];
    names[n] = nullptr;
    addr = a;
    addrs[0] = reinterpret_cast<char *>(&addr);
    addrs[1] = nullptr;
    he.h_name = names[0];
    he.h_aliases = names + 1;
    he.h_addrtype = AF_INET;
    he.h_length = 4;
    he.h_addr_list = addrs;
    return &he;
  }
};

}  // namespace

namespace ovx {

int matchAddrWithQrtHostNetFilter(const char *addr) {
  static const char fn[] = "matchAddrWithQrtHostNetFilter";
  if (hostSeams.initenv(nullptr, nullptr) < 0) return -1;
  if (qrtHostNetFilter.cnt <= 0) return 0;
  if (addr == nullptr || addr[0] == '\0') return -1;
  for (int i = 0; i < qrtHostNetFilter.cnt; ++i) {
    const char *f = qrtHostNetFilter.filters != nullptr ? qrtHostNetFilter.filters[i] : nullptr;
    if (f == nullptr) {
      if (Comm()) qr_syslog(LOG_DEBUG, "%s: QRT_HOST_NET_FILTER[%d] is NULL", fn, i);
      continue;
    }
    if (withinAddrRange(f, addr) == 1) {
      if (Comm()) qr_syslog(LOG_DEBUG, "%s: %s matched the filter %s, preferencial order is %d", fn, addr, f, i);
      return i;
    }
  }
  if (Comm()) qr_syslog(LOG_DEBUG, "%s: Cannot find a match of %s in QRT_HOST_NET_FILTER", fn, addr);
  return -1;
}

struct hostent *my_gethostbyaddr(const void *faddr) {
  if (faddr == nullptr || hostSeams.initenv(nullptr, nullptr) < 0) return nullptr;
  char path[PATH_MAX];
  if (!HostsPath(path)) return nullptr;
  FILE *fp = std::fopen(path, "re");
  if (fp == nullptr) return nullptr;
  static LineRecord rec;
  struct hostent *found = nullptr;
  char piece[kPiece];
  std::vector<char *> w;
  while (found == nullptr && ReadPiece(fp, piece)) {
    char work[kPiece];
    std::memcpy(work, piece, sizeof work);
    Words(work, w);
    struct in_addr a;
    if (w.size() < 2 || !ReadAddr(w[0], &a) || std::memcmp(&a, faddr, sizeof a) != 0) continue;
    found = rec.Take(piece, a);
  }
  std::fclose(fp);
  return found;
}

void ReleaseHostFileTable() {
  freeHostTabHData();
  firstTime = true;
}

void ResetHostFileForTest() { ReleaseHostFileTable(); }

}  // namespace ovx

extern "C" {

struct hostent *getHashCacheEnt(const char *name) {
  if (name == nullptr || !h_tabReady_(&hostTab) || h_TabEmpty_(&hostTab)) return nullptr;
  hEnt *e = h_getEnt_(&hostTab, name);
  if (e == nullptr) return nullptr;
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: host %s is in hashCache", "getHashCacheEnt", name);
  return static_cast<struct hostent *>(e->hData);
}

struct hostent *my_gethostbyname(const char *name) {
  static const char fn[] = "my_gethostbyname";
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: Entering...for %s", fn, name != nullptr ? name : "NULL");
  if (name == nullptr || ovx::hostSeams.initenv(nullptr, nullptr) < 0) return nullptr;
  mkHashCache();
  if (struct hostent *he = getHashCacheEnt(name)) return he;
  char path[PATH_MAX] = "";
  FILE *fp = HostsPath(path) ? std::fopen(path, "re") : nullptr;
  if (fp == nullptr) {
    if (Trace()) qr_syslog(LOG_DEBUG, "%s: failed to open %s", fn, path);
    return nullptr;
  }
  static LineRecord rec;
  struct hostent *chosen = nullptr;
  int best = INT_MAX;
  char piece[kPiece];
  std::vector<char *> w;
  while (ReadPiece(fp, piece)) {
    char work[kPiece];
    std::memcpy(work, piece, sizeof work);
    Words(work, w);
    struct in_addr a;
    if (w.empty() || !ReadAddr(w[0], &a)) continue;
    bool match = false;
    for (size_t i = 1; i < w.size() && !match; ++i)
      match = equalHost_(w[i], name) == 1 || nodeInAlphaNumericRange(name, w[i]) == 1;
    if (!match) continue;
    const int order = ovx::matchAddrWithQrtHostNetFilter(w[0]);
    if (order < 0 || order >= best) continue;
    best = order;
    chosen = rec.Take(piece, a);
    if (order == 0) break;
  }
  std::fclose(fp);
  if (chosen != nullptr) {
    if (Trace() || Comm()) {
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, chosen->h_addr_list[0], text, sizeof text);
      qr_syslog(LOG_DEBUG, "%s: set IP address %s for host %s to match QRT_HOST_NET_FILTER", fn, text, name);
    }
    return chosen;
  }
  if (Trace()) qr_syslog(LOG_DEBUG, "%s: host <%s> not in hostfile", fn, name);
  return nullptr;
}

struct hostent *filteredGetHostByName(const char *name) {
  static const char fn[] = "filteredGetHostByName";
  if ((logclass & (LC_EXEC | LC_TRACE)) != 0) qr_syslog(LOG_DEBUG, "%s: Entering ... ", fn);
  struct hostent *hp = nb_gethostbyname(name);
  if (hp == nullptr) return nullptr;
  if (qrtHostNetFilter.cnt <= 0) {
    tzk_reorderaddrlistbymask2(hp, ovxPreferredIPMaskList);
    return hp;
  }
  int best = INT_MAX;
  const char *chosen = nullptr;
  for (char **p = hp->h_addr_list; p != nullptr && *p != nullptr; ++p) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, *p, text, sizeof text) == nullptr) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 1, "%s: %s() failed."), fn, "inet_ntoa");
      return nullptr;
    }
    const int order = ovx::matchAddrWithQrtHostNetFilter(text);
    if (order < 0 || order >= best) continue;
    best = order;
    chosen = *p;
    if (order == 0) break;
  }
  if (chosen == nullptr) {
    if (Comm()) qr_syslog(LOG_DEBUG, "%s: host %s does not contain an IP to match QRT_HOST_NET_FILTER", fn, hp->h_name);
    return nullptr;
  }
  static char official[kCut];
  static char aliases[kMaxFilteredAliases][kCut];
  static char *aliasList[kMaxFilteredAliases + 1];
  static struct in_addr addr;
  static char *addrList[2];
  static struct hostent rec;
  std::snprintf(official, sizeof official, "%s", hp->h_name != nullptr ? hp->h_name : "");
  int n = 0;
  for (char **a = hp->h_aliases; a != nullptr && *a != nullptr && n < kMaxFilteredAliases; ++a, ++n) {
    std::snprintf(aliases[n], sizeof aliases[n], "%s", *a);
    aliasList[n] = aliases[n];
  }
  aliasList[n] = nullptr;
  std::memcpy(&addr, chosen, sizeof addr);
  addrList[0] = reinterpret_cast<char *>(&addr);
  addrList[1] = nullptr;
  rec = {official, aliasList, AF_INET, 4, addrList};
  if (Comm()) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addr, text, sizeof text);
    qr_syslog(LOG_DEBUG, "%s: set IP address %s for host %s to match QRT_HOST_NET_FILTER", fn, text, official);
  }
  return &rec;
}

}  // extern "C"
