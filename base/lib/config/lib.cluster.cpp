// lib.cluster.cpp: the cluster definition file: the record every read fills,
// the frame that opens the file and dispatches its sections, the two
// administrator sections, and the search for the cluster that lists the own
// host. The Host section is in lib.hostsect.cpp, the resource map in
// lib.resmap.cpp; both append to the record kept here.
#include "lib.cluster.h"

#include <grp.h>
#include <strings.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.params.h"
#include "lib.readers.h"
#include "lib.users.h"
#include "lib.words.h"
#include "lib.hostlist.h"
#include "hostname.h"
#include "internal.h"
#include "ovx_alloc.h"

namespace {

// The record every read fills and returns. It lives in static storage, so
// the first read has nothing to allocate for it.
clusterInfo g_clinfo;
// The record starts out empty but already points at its static clusterInfo, so code that reads it
// before the first read finds null arrays with zero counts.
clusterConf g_conf = {&g_clinfo, 0, nullptr, 0, 0, nullptr};

}  // namespace

namespace ovx {

// Hands out the static record by reference. Nothing is copied, so a change made through it shows
// in the pointer that qr_readcluster_ex returns.
clusterConf &ClusterConf() { return g_conf; }

// ListsHost resolves names through this table instead of calling ns_getHostNameByName_ directly,
// so assigning another function here changes how the own host is recognised.
ClusterSeams clusterSeams = {ns_getHostNameByName_};

}  // namespace ovx

namespace {

using ovx::DefsLog;
using ovx::DefsLogText;
using ovx::PrematureEof;

constexpr char kReader[] = "qr_readcluster";

using ovx::NoMemory;
using ovx::Or;
using ovx::Stream;

// The administrator list of the last section, and the name of the last
// section that gave administrators ("clustermanager" or "clusteradmins").
admins g_admins;
// Room in the g_admins arrays, not the number of names in them. It starts as the word count of the
// line and goes to putInLists by address, because one group word can add several names.
int g_adminRoom = 0;
// Set by the first getAdmins call; from then on each call releases the previous list before it
// builds a new one.
bool g_adminsUsed = false;
// getClusAdmins compares this with the current section to choose the merge order. An empty string
// means that there is nothing to merge with, so the next section replaces the list.
char g_lastSection[QR_NAME_LEN];

// Also works on a half-built list: nAdmins is still 0 when one of the arrays could not be
// allocated, so the loop never touches a null adminNames, and free accepts null.
void ReleaseAdminList() {
  for (int i = 0; i < g_admins.nAdmins; ++i) std::free(g_admins.adminNames[i]);
  std::free(g_admins.adminNames);
  std::free(g_admins.adminIds);
  std::free(g_admins.adminGIds);
  // Clearing the pointers and the count together makes a second release harmless.
  g_admins = admins{};
  g_adminRoom = 0;
}

// EmptyConf releases what the last read left in the record.
void EmptyConf() {
  // Frees the hosts and the shared resources with their instances. The clusterInfo part is not
  // touched here; qr_readcluster_ex renews it with its own calls.
  clusterConf &c = g_conf;
  for (int i = 0; c.hosts != nullptr && i < c.numHosts; ++i) freeHostInfo(&c.hosts[i]);
  std::free(c.hosts);
  c.hosts = nullptr;
  c.numHosts = 0;
  for (int i = 0; c.shareRes != nullptr && i < c.numShareRes; ++i) {
    qrSharedResourceInfo &r = c.shareRes[i];
    std::free(r.resourceName);
    for (int j = 0; j < r.nInstances; ++j) {
      std::free(r.instances[j].value);
      freeSA_(r.instances[j].hostList, r.instances[j].nHosts);
    }
    std::free(r.instances);
  }
  std::free(c.shareRes);
  c.shareRes = nullptr;
  c.numShareRes = 0;
  // The host index is kept outside the record, so it is reset here to stay in step with the host
  // array that was just freed.
  ovx::ResetHostIndex();
}

// The private copy of the cluster-wide definitions: only the resource table
// is reordered (load indices first) and only it and the index counts are
// read by the Host section, so nothing else of the large record is copied.
qrInfo g_private;

// Builds the reordered table in two passes over info->resTable and leaves the caller's table as it
// was. Entries are copied by plain assignment, so any pointer inside one is shared with |info|,
// and ReleaseDefinitions must free the table alone.
bool CopyDefinitions(const qrInfo *info) {
  std::free(g_private.resTable);
  g_private.resTable = nullptr;
  g_private.nRes = 0;
  g_private.numIndx = info->numIndx;
  g_private.numUsrIndx = info->numUsrIndx;
  // An empty resource table is not an error: the private copy then has a null table and a count of
  // 0.
  if (info->nRes <= 0 || info->resTable == nullptr) return true;
  auto *t = static_cast<resItem *>(ovx::Malloc(static_cast<size_t>(info->nRes) * sizeof(resItem)));
  if (t == nullptr) return false;
  int n = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < info->nRes; ++i) {
      const bool dynamic = (info->resTable[i].flags & RESF_DYNAMIC) != 0;
      // Pass 0 takes the entries with RESF_DYNAMIC and pass 1 the others, each in their old order.
      // With static S1, S2 and dynamic D1, D2 given as S1 D1 S2 D2, the result is D1 D2 S1 S2.
      // Each entry is taken in exactly one pass, so n ends at nRes and the array is filled
      // exactly.
      if (dynamic == (pass == 0)) t[n++] = info->resTable[i];
    }
  }
  g_private.resTable = t;
  g_private.nRes = info->nRes;
  return true;
}

// The copy is needed only while sections are being read, so it is dropped when the file cannot be
// opened and again when the read ends.
void ReleaseDefinitions() {
  std::free(g_private.resTable);
  g_private.resTable = nullptr;
  g_private.nRes = 0;
}

}  // namespace

extern "C" {

// Frees the strings and then the array, so both must come from malloc. With a null list or a count
// below 1 it does nothing.
void freeSA_(char **list, int num) {
  if (list == nullptr || num <= 0) return;
  for (int i = 0; i < num; ++i) std::free(list[i]);
  std::free(list);
}

// getAdmins builds the static list from the words of |line|.
admins *getAdmins(char *line, const char *, int, const char *, int lookupAdmins) {
  // The list is static and is rebuilt by each call, so a caller must copy what it wants to keep,
  // as setAdmins does, before calling again.
  if (g_adminsUsed) ReleaseAdminList();
  g_adminsUsed = true;
  g_admins.nAdmins = 0;
  int words = 0;
  {
    char *sp = line;
    while (getNextWord_(&sp) != nullptr) ++words;
  }
  // An empty list is how failure reaches the caller: getClusAdmins tests nAdmins, not the pointer,
  // which is never null.
  if (words == 0) return &g_admins;
  const size_t n = static_cast<size_t>(words);
  g_admins.adminIds = static_cast<int *>(ovx::Malloc(n * sizeof(int)));
  g_admins.adminGIds = static_cast<int *>(ovx::Malloc(n * sizeof(int)));
  g_admins.adminNames = static_cast<char **>(ovx::Malloc(n * sizeof(char *)));
  if (g_admins.adminIds == nullptr || g_admins.adminGIds == nullptr || g_admins.adminNames == nullptr) {
    NoMemory("getAdmins", "malloc");
    ReleaseAdminList();
    qrerrno = QRE_NO_MEM;
    return &g_admins;
  }
  // The word count is only a first size. For "ann ops", where ops is a group of bob and cid, it is
  // 2, yet three names are added.
  g_adminRoom = words;
  constexpr char kFor[] = "for QRT administrator";
  char *sp = line;
  while (char *w = getNextWord_(&sp)) {
    const struct group *gr = nullptr;
    // A user name wins over a group of the same name, since the group is looked up only when no
    // such user exists. Without lookupAdmins neither is consulted and the word is taken as
    // written.
    if (lookupAdmins && getpwqrtuser_(w) == nullptr) gr = getgrnam(w);
    if (gr != nullptr) {
      for (char **m = gr->gr_mem; m != nullptr && *m != nullptr; ++m) {
        // A negative result ends the work at once, and the caller gets the names collected so far.
        if (putInLists(*m, &g_admins, &g_adminRoom, kFor) < 0) return &g_admins;
      }
    } else if (putInLists(w, &g_admins, &g_adminRoom, kFor) < 0) {
      return &g_admins;
    }
  }
  return &g_admins;
}

// setAdmins merges |list| into the cluster's list: mOrA 1 keeps the
// cluster's list first, 2 puts the new one first, 3 replaces it.
int setAdmins(admins *list, int mOrA) {
  static constexpr char kFunc[] = "setAdmins";
  clusterInfo &cl = g_clinfo;
  // Both lists together are the most the result can hold; duplicates dropped below only leave room
  // unused. The sum may be 0, and the allocations then ask for one element, because malloc(0) may
  // return null and would look like lack of memory.
  const int room = list->nAdmins + cl.nAdmins;
  auto *ids = static_cast<int *>(ovx::Malloc(static_cast<size_t>(room > 0 ? room : 1) * sizeof(int)));
  auto *names = static_cast<char **>(ovx::Malloc(static_cast<size_t>(room > 0 ? room : 1) * sizeof(char *)));
  int n = 0;
  // Undoes the new arrays only. The cluster's own list is not touched until the merge is complete,
  // so after a failure it is still whole.
  auto fail = [&] {
    for (int i = 0; i < n; ++i) std::free(names[i]);
    std::free(ids);
    std::free(names);
    return -1;
  };
  if (ids == nullptr || names == nullptr) {
    NoMemory(kFunc, "malloc");
    qrerrno = QRE_NO_MEM;
    return fail();
  }
  // The chosen first list is copied in full, then the second adds the names not yet present. With
  // the cluster holding a, b and |list| holding b, c, mode 1 gives a b c, mode 2 gives b c a and
  // mode 3 gives b c.
  const bool oldFirst = mOrA == 1;
  const int firstN = oldFirst ? cl.nAdmins : list->nAdmins;
  char **firstNames = oldFirst ? cl.admins : list->adminNames;
  const int *firstIds = oldFirst ? cl.adminIds : list->adminIds;
  for (int i = 0; i < firstN; ++i) {
    if (std::strcmp(firstNames[i], "root") == 0) {
      // The first entry of the merged list is the primary administrator, so root is refused at
      // that place, while further down this list it brings only a warning.
      if (i == 0) {
        DefsLogText(LOG_ERR, QR_NL_SETN, 0, "%s: root can not be the primary administrator", kFunc);
        return fail();
      }
      DefsLogText(LOG_WARNING, QR_NL_SETN, 0, "%s: root is defined as an administrator. This is not recommended.",
                  kFunc);
    }
    names[n] = putstr_(firstNames[i]);
    if (names[n] == nullptr) {
      NoMemory(kFunc, "malloc");
      qrerrno = QRE_NO_MEM;
      return fail();
    }
    ids[n++] = firstIds[i];
  }
  // For mode 3 the second list stays empty, which is what turns the merge into a replacement.
  int secondN = 0;
  char **secondNames = nullptr;
  const int *secondIds = nullptr;
  if (mOrA == 1) {
    secondN = list->nAdmins, secondNames = list->adminNames, secondIds = list->adminIds;
  } else if (mOrA == 2) {
    secondN = cl.nAdmins, secondNames = cl.admins, secondIds = cl.adminIds;
  }
  for (int i = 0; i < secondN; ++i) {
    // n is the number of names stored so far, so this also catches a name that occurs twice within
    // the second list.
    if (isInlist(names, secondNames[i], n)) continue;
    names[n] = putstr_(secondNames[i]);
    if (names[n] == nullptr) {
      NoMemory(kFunc, "malloc");
      qrerrno = QRE_NO_MEM;
      return fail();
    }
    ids[n++] = secondIds[i];
  }
  // Nothing can fail from here on, so the old list can be freed and the new arrays handed to the
  // cluster record, which now owns them.
  for (int i = 0; i < cl.nAdmins; ++i) std::free(cl.admins[i]);
  std::free(cl.admins);
  std::free(cl.adminIds);
  cl.nAdmins = n;
  cl.adminIds = ids;
  cl.admins = names;
  return 0;
}

// Turns the value of one administrator section into the cluster's list. Returns 0 on success and
// -1 when no name was found or the merge failed.
int getClusAdmins(char *line, const char *fname, int lineNum, const char *secName, int lookupAdmins) {
  // getAdmins cuts nothing, but the value is shown in the message as given.
  admins *list = getAdmins(line, fname, lineNum, secName, lookupAdmins);
  if (list->nAdmins == 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5118, "%s: %s(%d): No valid user for section %s: %s", "getClusAdmins", Or(fname),
            lineNum, secName, line);
    return -1;
  }
  int order = 3;
  // Whichever section comes first in the file, the manager's names end up in front. If
  // clusteradmins was read first, its names are already in the cluster's list, so the manager's
  // list goes before them (2); in the opposite case the list already there stays first (1).
  if (std::strcmp(secName, "clustermanager") == 0 && std::strcmp(g_lastSection, "clusteradmins") == 0) {
    order = 2;
    g_lastSection[0] = '\0';
  } else if (std::strcmp(secName, "clusteradmins") == 0 && std::strcmp(g_lastSection, "clustermanager") == 0) {
    order = 1;
    g_lastSection[0] = '\0';
  }
  if (setAdmins(list, order) < 0) return -1;
  // Recorded only after a successful merge, so a section that failed is never taken as a partner
  // for the next one.
  std::snprintf(g_lastSection, sizeof g_lastSection, "%s", secName);
  return 0;
}

// Reads one administrator section in either of two layouts: lines with '=', or a keyword line
// followed by a line of values. The caller takes 1 as success and 0 as failure.
int do_Manager(FILE *fp, const char *fname, int *lineNum, const char *secName, int lookupAdmins) {
  static constexpr char kFunc[] = "do_Manager";
  const bool manager = std::strcmp(secName, "clustermanager") == 0;
  // The section accepts a single key, whose name depends on the kind of section. The second entry
  // ends the list.
  keymap keys[] = {{manager ? "MANAGER" : "ADMINISTRATORS", nullptr, -1}, {nullptr, nullptr, -1}};
  auto release = [&] {
    std::free(keys[0].val);
    keys[0].val = nullptr;
  };
  char *l = getNextLineC_(fp, lineNum, 1);
  if (l == nullptr) {
    PrematureEof(kFunc, Or(fname), *lineNum, secName);
    return 0;
  }
  if (isSectionEnd(l, fname, lineNum, secName)) return 0;
  // The first line decides the layout for the whole section.
  if (std::strchr(l, '=') != nullptr) {
    if (readHvalues(keys, l, fp, fname, lineNum, 1, secName) < 0) {
      release();
      return 0;
    }
  } else {
    if (!keyMatch(keys, l, 1)) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5116, "%s: %s(%d): keyword line format error for section %s, ignoring section",
              kFunc, Or(fname), *lineNum, secName);
      doSkipSection(fp, lineNum, fname, secName);
      return 0;
    }
    l = getNextLineC_(fp, lineNum, 1);
    if (l == nullptr) return 1;
    if (isSectionEnd(l, fname, lineNum, secName)) return 0;
    if (mapValues(keys, l) < 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5117, "%s: %s(%d): values do not match keys for section %s, ignoring section",
              kFunc, Or(fname), *lineNum, secName);
      doSkipSection(fp, lineNum, fname, secName);
      return 0;
    }
  }
  // A section that gave its key no value counts as failed, just like one without a valid user.
  const int rc = keys[0].val != nullptr ? getClusAdmins(keys[0].val, fname, *lineNum, secName, lookupAdmins) : -1;
  release();
  return rc == 0 ? 1 : 0;
}

// Returns the static record or null. The next call empties that same record, so pointers into an
// earlier result do not survive it. |info| is only read.
clusterConf *qr_readcluster_ex(char *fname, qrInfo *info, int lookupAdmins) {
  qrerrno = 0;
  if (fname == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5050, "%s: filename is NULL", kReader);
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  if (info == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5100, "%s: QRT information is NULL", kReader);
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  // What the last read left is released before anything is parsed, since the section readers
  // append. A call that fails after this point has therefore already discarded the earlier result.
  EmptyConf();
  freeClusterInfo(&g_clinfo);
  initClusterInfo(&g_clinfo);
  // The administrator sections merge only within one file: a section kept
  // from the last file would let root head this file's list unchecked.
  g_lastSection[0] = '\0';
  g_conf.clinfo = &g_clinfo;
  if (!CopyDefinitions(info)) {
    NoMemory(kReader, "malloc");
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  Stream fp(ovx::OpenDefinitionFile(fname));
  if (!fp) {
    ReleaseDefinitions();
    if (logclass & LC_EXEC) DefsLog(LOG_DEBUG, QR_NL_FAILN, 5, "%s: %s(%s) failed.", kReader, "fopen", fname);
    qrerrno = QRE_NO_FILE;
    return nullptr;
  }
  int lineNum = 0, managers = 0, adminSections = 0;
  bool adminsFound = false, failed = false;
  // The code a failed section left: the line readers may clear qrerrno
  // before the read ends.
  int failCode = 0;
  while (char *rest = getBeginLine(fp.get(), &lineNum)) {
    char name[ovx::kWordSize];
    if (!ovx::FirstWord(rest, name)) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5105, "%s: %s(%d): Keyword expected after Begin. Ignoring section", kReader, fname,
              lineNum);
      doSkipSection(fp.get(), &lineNum, fname, "unknown");
      continue;
    }
    int manager = -1;  // the result of an administrator section
    if (strcasecmp(name, "clustermanager") == 0 || strcasecmp(name, "clusteradmins") == 0) {
      const bool isManager = strcasecmp(name, "clustermanager") == 0;
      int &count = isManager ? managers : adminSections;
      // The section is counted before it is read, so a first section with errors still uses up its
      // turn and a second of the same kind is skipped. The two kinds are counted separately.
      if (++count > 1) {
        DefsLog(LOG_ERR, QR_NL_SETN, isManager ? 5106 : 5107, "%s: %s(%d): More than one %s section defined; ignored.",
                kReader, fname, lineNum, name);
        doSkipSection(fp.get(), &lineNum, fname, name);
        continue;
      }
      manager = do_Manager(fp.get(), fname, &lineNum, isManager ? "clustermanager" : "clusteradmins", lookupAdmins);
    } else if (strcasecmp(name, "parameters") == 0) {
      // Accepted and passed over: its rows are read by no one here.
    } else if (strcasecmp(name, "remoteclusters") == 0) {
      doSkipSection(fp.get(), &lineNum, fname, name);
    } else if (strcasecmp(name, "host") == 0) {
      // The two section readers report failure differently: do_Hosts by 0, doResourceMap by a
      // negative value. Reading goes on after a failure, so errors in later sections are still
      // logged.
      if (do_Hosts(fp.get(), fname, &lineNum, &g_private) == 0) failed = true, failCode = qrerrno;
    } else if (strcasecmp(name, "resourceMap") == 0) {
      if (doResourceMap(fp.get(), fname, &lineNum) < 0) failed = true, failCode = qrerrno;
    } else {
      DefsLog(LOG_ERR, QR_NL_SETN, 5108, "%s %s(%d): Invalid section name %s, ignoring section", kReader, fname,
              lineNum, name);
      doSkipSection(fp.get(), &lineNum, fname, name);
    }
    if (manager == 1) adminsFound = true;
    // A failed administrator section spoils the read only if none succeeded before it. The initial
    // -1 keeps other kinds of section out of both tests.
    if (manager == 0 && !adminsFound) failed = true, failCode = qrerrno;
  }
  fp.reset();
  ReleaseDefinitions();
  // This counts sections seen, not sections accepted; a section that was present but bad is
  // covered by |failed|. Callers that pass lookupAdmins as 0 may read a file without
  // administrators.
  if (lookupAdmins && managers == 0 && adminSections == 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5300, "%s: %s(%d): ClusterAdmins section missing or not valid", kReader, fname,
            lineNum);
    return nullptr;
  }
  if (g_conf.numHosts != 0) {
    if (failed) {
      qrerrno = failCode;
      return nullptr;
    }
    qr_addBuiltInExtResourceMap();
    return &g_conf;
  }
  DefsLog(LOG_ERR, QR_NL_SETN, 5104, "%s: %s(%d): No hosts configured.", kReader, fname, lineNum);
  return &g_conf;
}

// The plain form looks names up as users and groups and so requires an administrator section.
clusterConf *qr_readcluster(char *fname, qrInfo *info) { return qr_readcluster_ex(fname, info, 1); }

}  // extern "C"

// getmyclustername.

namespace {

constexpr char kMine[] = "getmyclustername";

// The key list of the last search.
keymap *g_myKeys = nullptr;

// ClusterPath writes "<dir>/<prefix>.cluster.<name>" into |buf|; false when
// it does not fit, so a long path is never cut and opened as another file.
bool ClusterPath(char (&buf)[256], const char *dir, const char *prefix, const char *name) {
  char file[256];
  const int n = std::snprintf(file, sizeof file, "%s.cluster.%s", prefix, name);
  // snprintf returns the length it wanted to write, so a value equal to the buffer size already
  // means a cut name. For prefix "qrt" and name "c1" the file part is "qrt.cluster.c1".
  if (n < 0 || static_cast<size_t>(n) >= sizeof file) {
    buf[0] = '\0';
    return false;
  }
  return ovx::PathOf(buf, sizeof buf, dir, file);
}

bool IsVnode(const char *resources) {
  if (resources == nullptr) return false;
  // The words are taken from a private copy, and |sp| moves along it while |copy| keeps the start
  // for free. Whole words are compared, so "vnode2" does not count. If the copy fails, the row is
  // treated as an ordinary host.
  char *copy = putstr_(resources);
  if (copy == nullptr) return false;
  bool found = false;
  char *sp = copy;
  while (char *w = getNextWord_(&sp)) {
    if (std::strcmp(w, "vnode") == 0) found = true;
  }
  std::free(copy);
  return found;
}

// ListsHost: whether the HOSTNAME value |value| of a row names the own host
// |me|. A condensed value stands for each host it expands to; a virtual
// node's names are taken as written. |unknown| is set when a plain name does
// not resolve.
bool ListsHost(const char *value, bool vnode, const char *me, bool &unknown) {
  unknown = false;
  // same: whether one name is the own host; false for an unknown one.
  auto same = [&](const char *name, bool &missing) {
    if (vnode) return strcasecmp(name, me) == 0;
    char official[1025];
    missing = ovx::clusterSeams.officialName(name, official, sizeof official) == nullptr;
    return !missing && strcasecmp(official, me) == 0;
  };
  if (std::strchr(value, '[') == nullptr) return same(value, unknown);
  int count = 0, result = 0;
  // When the expansion fails the whole value is reported as unknown. A single expanded name that
  // does not resolve is just no match, because |missing| is not passed on.
  char **names = expandCondensedHosts_ext(value, &count, 2147483647, &result);
  if (names == nullptr) {
    unknown = true;
    return false;
  }
  bool found = false, missing = false;
  for (int i = 0; i < count && !found; ++i) found = same(names[i], missing);
  freeSA_(names, count);
  return found;
}

// Offsets into the fixed keys, which follow the numIndx load index keys. They must agree with the
// order of kFixed in getmyclustername: with numIndx 11, HOSTNAME is slot 11 and RESOURCES slot 15.
enum { kMyHostname = 0, kMyResources = 4 };  // after the load indices

// SearchFile reads the Host sections of one cluster file; true when one of
// them lists the own host.
bool SearchFile(FILE *fp, const char *path, const char *cluster, const char *me, int numIndx) {
  // Scanning goes on after a match, to report a further Host section that lists the own host too.
  // Most messages about bad sections are held back by then.
  keymap *keys = g_myKeys;
  keymap &hostKey = keys[numIndx + kMyHostname];
  keymap &resKey = keys[numIndx + kMyResources];
  int lineNum = 0;
  bool found = false;
  while (char *rest = getBeginLine(fp, &lineNum)) {
    char name[ovx::kWordSize];
    if (!ovx::FirstWord(rest, name)) {
      if (!found) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5184, "%s: %s(%d): Section name expected after Begin; section ignored.", kMine,
                path, lineNum);
      }
      continue;
    }
    // Sections of other kinds need no skipping here, as the next getBeginLine call looks for the
    // next Begin line.
    if (strcasecmp(name, "host") != 0) continue;
    char *l = getNextLineC_(fp, &lineNum, 1);
    if (l == nullptr) {
      if (!found) PrematureEof(kMine, path, lineNum, "host");
      break;
    }
    if (isSectionEnd(l, path, &lineNum, "host")) continue;
    if (std::strchr(l, '=') != nullptr) {
      if (!found) {
        DefsLog(LOG_ERR, QR_NL_FAILN, 40,
                "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical format; section "
                "ignored",
                kMine, path, lineNum, "Host");
      }
      continue;
    }
    // Values left from an earlier section are dropped before the keys are matched against this
    // section's keyword line.
    freekeyval(keys);
    if (!keyMatch(keys, l, 0)) {
      if (!found) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5187, "%s: %s(%d): keyword line format error for section Host, section ignored",
                kMine, path, lineNum);
      }
      continue;
    }
    // A negative position marks a key that the keyword line does not name. Without HOSTNAME no row
    // could be compared.
    if (hostKey.position < 0) {
      if (!found) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5188, "%s: %s(%d): key HOSTNAME is missing in section host, section ignored",
                kMine, path, lineNum);
      }
      continue;
    }
    while ((l = getNextLineC_(fp, &lineNum, 1)) != nullptr) {
      if (isSectionEnd(l, path, &lineNum, "host")) break;
      if (mapValues(keys, l) < 0) {
        if (!found) {
          DefsLog(LOG_ERR, QR_NL_SETN, 5189,
                  "%s: %s(%d): values do not match keys for section Host, section ignored", kMine, path, lineNum);
        }
        // One malformed row ends the search of this section; rows before it have already been
        // checked.
        break;
      }
      bool unknown = false;
      // The position is tested first, so resKey.val is looked at only when the section has a
      // RESOURCES column.
      const bool listed = ListsHost(Or(hostKey.val), resKey.position >= 0 && IsVnode(resKey.val), me, unknown);
      if (unknown && !found) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5190, "%s: %s(%d): Invalid hostname %s in section host, host ignored", kMine,
                path, lineNum, Or(hostKey.val));
      }
      // Each row's values are freed before the next mapValues call, but not before the message
      // above, which still prints hostKey.val.
      freekeyval(keys);
      if (!listed) continue;
      if (found) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5192,
                "%s: %s(%d): local host %s defined in more than one cluster file. Previous definition was in "
                "qrt.cluster.%s, ignoring current definition",
                kMine, path, lineNum, me, cluster);
        continue;
      }
      found = true;
      if (logclass & LC_EXEC) {
        DefsLog(LOG_DEBUG, QR_NL_SETN, 5191, "%s: local host %s belongs to cluster %s", kMine, me, cluster);
      }
      // The rest of this section is passed over.
      doSkipSection(fp, &lineNum, path, "host");
      break;
    }
    // Covers the ways out of the loop that skip the freeing inside it, such as a row where
    // mapValues failed.
    freekeyval(keys);
  }
  if (!found && (logclass & LC_EXEC)) {
    DefsLogText(LOG_DEBUG, QR_NL_SETN, 0, "getmyclustername: Local host %s not defined in cluster file %s", me, path);
  }
  return found;
}

}  // namespace

// Returns the first entry of |cls| whose cluster file lists the own host, or null. The result is
// the caller's own pointer, not a copy, so it must not be freed separately.
extern "C" char *getmyclustername(char **cls, int numCls, qrInfo *info) {
  if (info == nullptr) return nullptr;
  const int numIndx = info->numIndx > 0 ? info->numIndx : 0;
  // The key list outlives the call and is replaced by the next one, so its size follows the
  // current numIndx.
  if (g_myKeys != nullptr) {
    freekeyval(g_myKeys);
    std::free(g_myKeys);
  }
  // Ten fixed keys and one terminator follow the load indices. With numIndx 11 that makes 22
  // slots: 0 to 10 for indices, 11 to 20 for kFixed and 21 for the terminator.
  g_myKeys = static_cast<keymap *>(ovx::Calloc(static_cast<size_t>(numIndx) + 11, sizeof(keymap)));
  if (g_myKeys == nullptr) return nullptr;
  initkeylist(g_myKeys, nullptr, numIndx, numIndx + 10, info);
  static const char *const kFixed[] = {"HOSTNAME", "MODEL",  "TYPE",   "ND", "RESOURCES",
                                       "RUNWINDOW", "REXPRI", "SERVER", "R",  "S"};
  for (int i = 0; i < 10; ++i) g_myKeys[numIndx + i].key = kFixed[i];
  g_myKeys[numIndx + 10] = keymap{nullptr, nullptr, -1};

  config_param mine[] = {{const_cast<char *>("OVX_CONFDIR"), nullptr}, {nullptr, nullptr}};
  char *envDir = nullptr;
  // OVX_ENVDIR comes first, then OVX_CONFDIR, then /etc. When ovxEnabled is not set, initenv_ gets
  // a null directory.
  if (ovxEnabled) {
    envDir = std::getenv("OVX_ENVDIR");
    if (envDir == nullptr) envDir = std::getenv("OVX_CONFDIR");
    if (envDir == nullptr) envDir = const_cast<char *>("/etc");
  }
  if (initenv_(mine, envDir) < 0) return nullptr;
  if (!ovxEnabled) replaceQrtByOvx(&mine[0].paramValue, &genParams_[GP_QRT_OVX_ENVDIR].paramValue);
  // The directory string belongs to this function, so each return below this point has to run this
  // first.
  auto releaseMine = [&] {
    std::free(mine[0].paramValue);
    mine[0].paramValue = nullptr;
  };
  const char *me = qr_getmyhostname2();
  if (me == nullptr) {
    releaseMine();
    return nullptr;
  }
  char *found = nullptr;
  for (int i = 0; i < numCls && found == nullptr; ++i) {
    const char *name = cls[i];
    if (name == nullptr) continue;
    if (logclass & LC_EXEC) DefsLogText(LOG_DEBUG, QR_NL_SETN, 0, "getmyclustername: searching cluster files ...");
    // A name is one path component: anything else would open a file
    // outside the configuration directories.
    if (std::strchr(name, '/') != nullptr || name[0] == '\0') {
      DefsLogText(LOG_ERR, QR_NL_SETN, 0, "%s: cluster name <%s> cannot name a cluster file, ignored.", kMine, name);
      qrerrno = QRE_NO_FILE;
      continue;
    }
    char path[256];
    Stream fp;
    // The "ovx" file is tried first. The "qrt" file in GP_QRT_CONFDIR is opened only when the
    // first has no directory, does not fit or cannot be opened.
    if (mine[0].paramValue != nullptr && ClusterPath(path, mine[0].paramValue, "ovx", name)) {
      fp.reset(ovx::OpenDefinitionFile(path));
    }
    if (!fp) {
      const char *confDir = genParams_[GP_QRT_CONFDIR].paramValue;
      const bool fits = confDir != nullptr && ClusterPath(path, confDir, "qrt", name);
      if (fits) fp.reset(ovx::OpenDefinitionFile(path));
      if (!fp) {
        // |path| is printed only if ClusterPath filled it for this attempt; otherwise it holds no
        // usable name.
        DefsLog(LOG_ERR, QR_NL_SETN, 5182, "%s: Can't open file <%s>, ignored.", kMine,
                fits ? path : "(path too long)");
        qrerrno = QRE_NO_FILE;
        continue;
      }
    }
    // A match ends the loop, so the files of later clusters are not opened and a second cluster
    // listing this host goes unnoticed.
    if (SearchFile(fp.get(), path, name, me, numIndx)) found = cls[i];
  }
  releaseMine();
  if (found == nullptr) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5193, "%s: unable to find the cluster file containing local host %s", kMine, me);
  }
  return found;
}
