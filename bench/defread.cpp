// Definition files against their peers in the same run:
// - qr_getconf and a full walk of a 100,000-line conditional configuration
//   file; the counter "ours/getline" is our throughput over getline's (1.0:
//   as fast); the argument is the walk's line mode (0 stored lines, 1
//   logical lines);
// - qr_readshared of a shared file with 1,000, 5,000 and 20,000 resources,
//   and qr_readcluster_ex of a cluster file with 1,000, 10,000 and 50,000
//   hosts (a third in explicit rows, the rest in condensed rows of ten, each
//   host with a shared-resource instance, and ten all-but map rows), each
//   against a floor parser that splits the same lines and builds the same
//   records (below) and a getline loop; the counter "time ours/floor" is
//   the goal (1.5 at most), "time ours/getline" a reference, "us/resource"
//   and "us/host" stay flat unless something grows faster than the file,
//   "peak MB" is the process's peak resident size after the row. Names are
//   their own official names here: the name-service cache is measured by
//   bench_nscache.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <strings.h>

#include "base.h"
#include "config/internal.h"
#include "bench_util.h"
#include "compare.h"

namespace {

constexpr int kLines = 100000;

// CondFile writes kLines lines once per process: parameter lines, comments,
// blank lines and continuations, with an #if/#elif/#else block around every
// fortieth stretch and a few #define aliases.
const std::string &CondFile() {
  static const std::string path = benchutil::RunFile("defread", [](FILE *f) {
    std::fprintf(f, "#define LINUX linux_hosts\n#define BIG big_cluster\n");
    int written = 2;
    bool open = false;
    for (int i = 0; written < kLines; ++i) {
      open = i % 40 < 30;
      switch (i % 40) {
        case 0: std::fprintf(f, "#if LINUX\n"); break;
        case 10: std::fprintf(f, "#elif BIG\n"); break;
        case 20: std::fprintf(f, "#else\n"); break;
        case 30: std::fprintf(f, "#endif\n"); break;
        case 5: std::fprintf(f, "# settings of group %d\n", i); break;
        case 6: std::fprintf(f, "\n"); break;
        case 7: std::fprintf(f, "QRT_SERVER_HOSTS=\"host%d host%d \\\n", i, i + 1); break;
        case 8: std::fprintf(f, "   host%d\"\n", i + 2); break;
        default: std::fprintf(f, "QRT_PARAM_%d = value%d   # note\n", i, i); break;
      }
      ++written;
    }
    // Close a block left open by the cut.
    if (open) std::fprintf(f, "#endif\n");
  });
  return path;
}

// GetlineLoop is the peer: every line of the file through getline(3).
void GetlineLoop(const std::string &path, char *&buf, size_t &cap) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) std::abort();
  size_t n = 0;
  while (getline(&buf, &cap, f) != -1) ++n;
  benchmark::DoNotOptimize(n);
  std::fclose(f);
}


// Three times one round of |ours|, |floor| and |getline|, the order turning
// from round to round, into |toFloor| (ours/floor) and |toGetline|
// (ours/getline).
template <class Ours, class Floor, class Getline>
void ThreeWay(ovxbench::Rounds &toFloor, ovxbench::Rounds &toGetline, Ours &&ours, Floor &&floor, Getline &&getline) {
  double t[3] = {0, 0, 0};
  const size_t first = toFloor.count() % 3;
  for (size_t k = 0; k < 3; ++k) {
    switch ((first + k) % 3) {
      case 0: t[0] = ovxbench::Rounds::Time(ours); break;
      case 1: t[1] = ovxbench::Rounds::Time(floor); break;
      default: t[2] = ovxbench::Rounds::Time(getline); break;
    }
  }
  toFloor.Add(t[0], t[1]);
  toGetline.Add(t[0], t[2]);
}

void BM_GetconfWalk_vs_getline(benchmark::State &state) {
  const std::string &path = CondFile();
  const int mode = static_cast<int>(state.range(0));
  ovxbench::Rounds rounds;
  char *buf = nullptr;
  size_t cap = 0;
  size_t lines = 0;
  bool failed = false;
  for (auto _ : state) {
    auto ours = [&] {
      qrConf *conf = qr_getconf(path.c_str());
      if (conf == nullptr) {
        failed = true;
        return;
      }
      conf->values[0] = 1;  // the first condition holds
      lines = 0;
      while (char *l = getNextLine_conf(conf, mode)) {
        benchmark::DoNotOptimize(l);
        ++lines;
      }
      qr_freeconf(conf);
    };
    rounds.Run(ours, [&] { GetlineLoop(path, buf, cap); });
    if (failed) {
      state.SkipWithError("qr_getconf failed");
      break;
    }
  }
  std::free(buf);
  state.counters["lines_kept"] = static_cast<double>(lines);
  state.counters["ours/getline"] = rounds.SpeedRatio();  // throughput ratio
}
BENCHMARK(BM_GetconfWalk_vs_getline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// SharedFile writes, once per process and size, a shared file with a few
// types, models and clusters and |resources| resources of every kind in one
// Resource section.
const std::string &SharedFile(int resources) {
  static std::map<int, std::string> files;
  static int count = 0;
  std::string &path = files[resources];
  if (path.empty()) {
    count = resources;
    path = benchutil::RunFile("shared", [](FILE *f) {
      std::fprintf(f, "Begin HostType\nTYPENAME\nLINUX86\nLINUXPPC\nEnd HostType\n\n");
      std::fprintf(f, "Begin HostModel\nMODELNAME CPUFACTOR ARCHITECTURE\nPC 10.5 x86_64\nPPC 8.0 ppc64\n"
                      "End HostModel\n\n");
      std::fprintf(f, "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING RELEASE CONSUMABLE DESCRIPTION\n");
      static const char *const kinds[] = {"Boolean - - - -", "Numeric 60 Y - -", "Numeric - N N Y",
                                          "String - - - -"};
      for (int i = 0; i < count; ++i) {
        std::fprintf(f, "site_res%05d  %s  (Resource number %d of the site)\n", i, kinds[i % 4], i);
      }
      std::fprintf(f, "End Resource\n\nBegin Cluster\nCLUSTERNAME SERVERS\nalpha (h1 h2)\nEnd Cluster\n");
    });
  }
  return path;
}

void Quiet(int, int, int, const char *) {}

// The floor parsers: what any reader of these files must do, and nothing
// more. Each reads the file with getline(3), cuts comments, splits the
// lines into values (a word, or the inside of a parenthesised group) and
// builds the same records as the reader does, with the same allocations
// (each block on its own), releasing the last read's records first; it
// checks nothing, logs nothing and looks up no host.

// NextValue cuts the next value of |p| in place; null at the end.
char *NextValue(char *&p) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return nullptr;
  char *start = p;
  if (*p == '(') {
    start = ++p;
    while (*p != '\0' && *p != ')') ++p;
  } else {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  if (*p != '\0') *p++ = '\0';
  return start[0] == '-' && start[1] == '\0' ? start + 1 : start;
}

// Lines hands out the file's lines, newline and comment cut, blank ones
// passed over.
struct Lines {
  Lines(const std::string &path, char *&b, size_t &c) : f(std::fopen(path.c_str(), "r")), buf(b), cap(c) {
    if (f == nullptr) std::abort();
  }
  ~Lines() { std::fclose(f); }
  char *Next() {
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) != -1) {
      if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
      if (char *hash = static_cast<char *>(std::memchr(buf, '#', static_cast<size_t>(n)))) *hash = '\0';
      char *l = buf;
      while (*l == ' ' || *l == '\t') ++l;
      if (*l != '\0') return l;
    }
    return nullptr;
  }
  // Begun: the name after a "Begin", or null for a line that is no Begin.
  static char *Begun(char *l) {
    char *w = NextValue(l);
    return w != nullptr && strcasecmp(w, "Begin") == 0 ? NextValue(l) : nullptr;
  }
  static bool Ends(const char *l) { return strncasecmp(l, "End", 3) == 0 && (l[3] == ' ' || l[3] == '\0'); }
  FILE *f;
  char *&buf;
  size_t &cap;
};

// Columns places the words of a header among |keys|: col[i] is the key
// index of value i, or -1.
int Columns(char *header, const char *const *keys, int nKeys, int *col, int maxCols) {
  int n = 0;
  while (char *w = NextValue(header)) {
    if (n == maxCols) break;
    col[n] = -1;
    for (int k = 0; k < nKeys; ++k) {
      if (strcasecmp(w, keys[k]) == 0) col[n] = k;
    }
    ++n;
  }
  return n;
}

// RowValues cuts a row's values into |v| by the columns Columns placed.
void RowValues(char *&row, const int *col, int nCols, const char **v) {
  for (int i = 0; i < nCols; ++i) {
    char *w = NextValue(row);
    if (w == nullptr) break;
    if (col[i] >= 0) v[col[i]] = w;
  }
}

char *Copy(const char *s) {
  const size_t n = std::strlen(s) + 1;
  return static_cast<char *>(std::memcpy(std::malloc(n), s, n));
}

void CopyCut(char *dst, size_t size, const char *src) {
  const size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// SharedFloor builds the records of the shared file: the resource table
// (built-in entries first, doubling from 1,000 entries), the host types and
// models in their fixed arrays, and the cluster lists.
struct SharedFloor {
  ~SharedFloor() { Release(); }
  void Release() {
    std::free(table);
    table = nullptr;
    n = room = 0;
    for (int i = 0; i < numCls; ++i) {
      std::free(clusterNames[i]);
      std::free(servers[i]);
    }
    std::free(clusterNames);
    std::free(servers);
    clusterNames = servers = nullptr;
    numCls = nTypes = nModels = 0;
  }
  resItem *Add() {
    if (n == room) {
      room = room == 0 ? 1000 : room * 2;
      table = static_cast<resItem *>(std::realloc(table, static_cast<size_t>(room) * sizeof(resItem)));
    }
    resItem &r = table[n++];
    std::memset(&r, 0, sizeof r);
    return &r;
  }
  void Read(const std::string &path, char *&buf, size_t &cap) {
    Release();
    for (int i = 0; i < 23; ++i) {
      resItem *r = Add();
      std::snprintf(r->name, sizeof r->name, "builtin%d", i);
    }
    Lines lines(path, buf, cap);
    static const char *const kRes[] = {"RESOURCENAME", "TYPE",       "INTERVAL",   "INCREASING",
                                       "RELEASE",      "CONSUMABLE", "DESCRIPTION"};
    static const char *const kCls[] = {"CLUSTERNAME", "SERVERS"};
    static const char *const kModel[] = {"MODELNAME", "CPUFACTOR", "ARCHITECTURE"};
    static const char *const kType[] = {"TYPENAME"};
    while (char *l = lines.Next()) {
      const char *section = Lines::Begun(l);
      if (section == nullptr) continue;
      enum { kR, kC, kM, kT } kind;
      const char *const *keys;
      int nKeys;
      if (strcasecmp(section, "resource") == 0) kind = kR, keys = kRes, nKeys = 7;
      else if (strcasecmp(section, "cluster") == 0) kind = kC, keys = kCls, nKeys = 2;
      else if (strcasecmp(section, "hostmodel") == 0) kind = kM, keys = kModel, nKeys = 3;
      else if (strcasecmp(section, "hosttype") == 0) kind = kT, keys = kType, nKeys = 1;
      else continue;
      char *header = lines.Next();
      if (header == nullptr || Lines::Ends(header)) continue;
      int col[16];
      const int nCols = Columns(header, keys, nKeys, col, 16);
      while (char *row = lines.Next()) {
        if (Lines::Ends(row)) break;
        const char *v[8] = {};
        RowValues(row, col, nCols, v);
        switch (kind) {
          case kR: {
            resItem *r = Add();
            CopyCut(r->name, sizeof r->name, v[0] != nullptr ? v[0] : "");
            r->valueType = v[1] == nullptr || strcasecmp(v[1], "Boolean") == 0 ? QR_BOOLEAN
                           : strcasecmp(v[1], "Numeric") == 0             ? QR_NUMERIC
                                                                           : QR_STRING;
            r->interval = v[2] != nullptr ? std::atoi(v[2]) : 0;
            r->orderType = v[3] != nullptr && (v[3][0] == 'Y' || v[3][0] == 'y') ? INCR : DECR;
            r->flags = (r->interval > 0 ? 0x2 : 0) | (v[4] != nullptr && v[4][0] == 'Y' ? 0x40 : 0) |
                       (v[5] != nullptr && v[5][0] == 'N' ? 0x100 : 0) | 0x4;
            if (v[6] != nullptr) CopyCut(r->des, sizeof r->des, v[6]);
            break;
          }
          case kC: {
            const size_t k = static_cast<size_t>(numCls) + 1;
            clusterNames = static_cast<char **>(std::realloc(clusterNames, k * sizeof(char *)));
            servers = static_cast<char **>(std::realloc(servers, k * sizeof(char *)));
            clusterNames[numCls] = Copy(v[0] != nullptr ? v[0] : "");
            servers[numCls++] = Copy(v[1] != nullptr ? v[1] : "");
            break;
          }
          case kM:
            CopyCut(models[nModels], sizeof models[0], v[0] != nullptr ? v[0] : "");
            CopyCut(archs[nModels], sizeof archs[0], v[2] != nullptr ? v[2] : "");
            factors[nModels++] = v[1] != nullptr ? std::strtof(v[1], nullptr) : 0;
            break;
          case kT:
            CopyCut(types[nTypes++], sizeof types[0], v[0] != nullptr ? v[0] : "");
            break;
        }
      }
    }
  }
  resItem *table = nullptr;
  int n = 0, room = 0;
  char **clusterNames = nullptr, **servers = nullptr;
  int numCls = 0, nTypes = 0, nModels = 0;
  char types[128][QR_NAME_LEN], models[1026][QR_NAME_LEN], archs[1026][128];
  float factors[1026];
};

void BM_ReadShared_vs_floor(benchmark::State &state) {
  const int resources = static_cast<int>(state.range(0));
  const std::string &path = SharedFile(resources);
  ovx::DefsMessage = Quiet;
  ovxbench::Rounds toFloor, toGetline;
  char *buf = nullptr;
  size_t cap = 0;
  int nRes = 0;
  auto floor = std::make_unique<SharedFloor>();
  auto getline = [&] { GetlineLoop(path, buf, cap); };
  for (auto _ : state) {
    auto ours = [&] {
      sharedConf *s = qr_readshared(path.c_str());
      nRes = s != nullptr ? s->qrinfo->nRes : -1;
      benchmark::DoNotOptimize(s);
    };
    ThreeWay(toFloor, toGetline, ours, [&] { floor->Read(path, buf, cap); }, getline);
    if (nRes != 23 + resources + 3 || floor->n != 23 + resources) {
      state.SkipWithError("qr_readshared or the floor did not read every resource");
      break;
    }
  }
  std::free(buf);
  state.counters["resources"] = static_cast<double>(resources);
  state.counters["us/resource"] = toFloor.Ours() * 1e6 / resources;
  state.counters["time ours/floor"] = toFloor.TimeRatio();
  state.counters["time ours/getline"] = toGetline.TimeRatio();
}
BENCHMARK(BM_ReadShared_vs_floor)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ClusterFile writes, once per process and size, a cluster file of |hosts|
// hosts.
const std::string &ClusterFile(int hosts) {
  static std::map<int, std::string> files;
  static int count = 0;
  std::string &path = files[hosts];
  if (path.empty()) {
    count = hosts;
    path = benchutil::RunFile("cluster", [](FILE *f) {
      std::fprintf(f, "Begin ClusterManager\nMANAGER = mgr\nEnd ClusterManager\n\n");
      std::fprintf(f, "Begin Host\nHOSTNAME MODEL TYPE ND r1m ut RESOURCES\n");
      const int explicitHosts = count / 3;
      for (int i = 0; i < explicitHosts; ++i) {
        std::fprintf(f, "host%06d PC LINUX86 2 3.5 0.9 (site_res00000 site_res00002=%d)\n", i, i % 7);
      }
      for (int r = 0; r < (count - explicitHosts) / 10; ++r) {
        std::fprintf(f, "rack%05dn[0-9] PC LINUX86 - - - (site_res00000 site_res00002=4)\n", r);
      }
      std::fprintf(f, "End Host\n\nBegin ResourceMap\nRESOURCENAME LOCATION\n");
      for (int i = 0; i < 10; ++i) std::fprintf(f, "site_res00002 (%d@[all ~host%06d ~rack00000n1])\n", i, i);
      std::fprintf(f, "End ResourceMap\n");
    });
  }
  return path;
}


// ClusterFloor builds the records of the cluster file: one hostInfo per
// host in a doubling array, each with its own type, model and threshold
// blocks and, for its boolean resources, a list of copies; every other
// resource word a shared resource with one instance on that host (name,
// instance array, value, host array, host name); every ResourceMap row a
// shared resource whose instance lists, as copies, every host read so far
// but the ones its "~" words exclude; the manager's name.
struct ClusterFloor {
  explicit ClusterFloor(const qrInfo *info) {
    for (int i = 0; i < info->nRes; ++i) {
      const resItem &r = info->resTable[i];
      kinds[r.name] = r.valueType;
      if ((r.flags & 0x2) != 0 && r.valueType == QR_NUMERIC) indices.push_back(r.name);
    }
  }
  ~ClusterFloor() { Release(); }
  void Release() {
    for (int i = 0; i < numHosts; ++i) {
      hostInfo &h = hosts[i];
      std::free(h.hostType);
      std::free(h.hostModel);
      std::free(h.busyThreshold);
      for (int j = 0; j < h.nRes; ++j) std::free(h.resources[j]);
      std::free(h.resources);
    }
    std::free(hosts);
    hosts = nullptr;
    numHosts = hostRoom = 0;
    for (int i = 0; i < numShare; ++i) {
      qrSharedResourceInfo &r = share[i];
      std::free(r.resourceName);
      for (int j = 0; j < r.nInstances; ++j) {
        std::free(r.instances[j].value);
        for (int k = 0; k < r.instances[j].nHosts; ++k) std::free(r.instances[j].hostList[k]);
        std::free(r.instances[j].hostList);
      }
      std::free(r.instances);
    }
    std::free(share);
    share = nullptr;
    numShare = shareRoom = 0;
    std::free(manager);
    manager = nullptr;
  }
  // Share appends a shared resource with one instance of |nHosts| hosts.
  qrSharedResourceInstance &Share(const char *name, const char *value, int nHosts) {
    if (numShare == shareRoom) {
      shareRoom = shareRoom == 0 ? 8 : shareRoom * 2;
      share = static_cast<qrSharedResourceInfo *>(
          std::realloc(share, static_cast<size_t>(shareRoom) * sizeof(qrSharedResourceInfo)));
    }
    qrSharedResourceInfo &r = share[numShare++];
    r.resourceName = Copy(name);
    r.nInstances = 1;
    r.instances = static_cast<qrSharedResourceInstance *>(std::malloc(sizeof(qrSharedResourceInstance)));
    qrSharedResourceInstance &inst = r.instances[0];
    inst.value = Copy(value);
    inst.nHosts = nHosts;
    inst.hostList = static_cast<char **>(std::malloc(static_cast<size_t>(nHosts) * sizeof(char *)));
    return inst;
  }
  void Host(const char *name, const char *const *v, const int *thresholdCol, char **words, int nWords) {
    if (numHosts == hostRoom) {
      hostRoom = hostRoom == 0 ? 32 : hostRoom * 2;
      hosts = static_cast<hostInfo *>(std::realloc(hosts, static_cast<size_t>(hostRoom) * sizeof(hostInfo)));
    }
    hostInfo &h = hosts[numHosts++];
    std::memset(&h, 0, sizeof h);
    CopyCut(h.hostName, sizeof h.hostName, name);
    h.hostModel = Copy(v[1] != nullptr ? v[1] : "");
    h.hostType = Copy(v[2] != nullptr ? v[2] : "");
    h.nDisks = v[3] != nullptr ? std::atoi(v[3]) : 2147483647;
    h.isServer = 1;
    h.numIndx = static_cast<int>(indices.size());
    h.busyThreshold = static_cast<float *>(std::malloc(indices.size() * sizeof(float)));
    for (int i = 0; i < h.numIndx; ++i) {
      const char *t = thresholdCol[i] >= 0 ? v[thresholdCol[i]] : nullptr;
      h.busyThreshold[i] = t != nullptr && t[0] != '\0' ? std::strtof(t, nullptr) : 2147483647.0f;
    }
    for (int w = 0; w < nWords; ++w) {
      char *eq = std::strchr(words[w], '=');
      if (eq != nullptr) *eq = '\0';
      auto kind = kinds.find(words[w]);
      if (kind != kinds.end() && kind->second == QR_BOOLEAN) {
        if (h.resources == nullptr) h.resources = static_cast<char **>(std::calloc(static_cast<size_t>(nWords) + 1, sizeof(char *)));
        h.resources[h.nRes++] = Copy(words[w]);
      } else {
        Share(words[w], eq != nullptr ? eq + 1 : "", 1).hostList[0] = Copy(h.hostName);
      }
      if (eq != nullptr) *eq = '=';
    }
  }
  void Read(const std::string &path, char *&buf, size_t &cap) {
    Release();
    Lines lines(path, buf, cap);
    static const char *const kHost[] = {"HOSTNAME", "MODEL", "TYPE", "ND", "RESOURCES"};
    while (char *l = lines.Next()) {
      const char *section = Lines::Begun(l);
      if (section == nullptr) continue;
      if (strcasecmp(section, "clustermanager") == 0) {
        char *row = lines.Next();
        if (row == nullptr) break;
        if (char *eq = std::strchr(row, '=')) {
          char *rest = eq + 1;
          if (char *name = NextValue(rest)) {
            // The record holds the administrator's user id beside the name;
            // the reader asks the name service again when it finds none.
            const struct passwd *pw = getpwnam(name);
            if (pw == nullptr) pw = getpwnam(name);
            managerId = pw != nullptr ? static_cast<int>(pw->pw_uid) : -1;
            manager = Copy(name);
          }
        }
      } else if (strcasecmp(section, "host") == 0) {
        char *header = lines.Next();
        if (header == nullptr) break;
        // The keys: the fixed columns, then the load indices.
        std::vector<const char *> keys(std::begin(kHost), std::end(kHost));
        keys.insert(keys.end(), indices.begin(), indices.end());
        int col[64];
        const int nCols = Columns(header, keys.data(), static_cast<int>(keys.size()), col, 64);
        std::vector<int> thresholdCol(indices.size());
        for (size_t i = 0; i < indices.size(); ++i) thresholdCol[i] = 5 + static_cast<int>(i);
        while (char *row = lines.Next()) {
          if (Lines::Ends(row)) break;
          const char *v[64] = {};
          RowValues(row, col, nCols, v);
          char *words[64];
          int nWords = 0;
          char *res = const_cast<char *>(v[4] != nullptr ? v[4] : "");
          while (nWords < 64 && (words[nWords] = NextValue(res)) != nullptr) ++nWords;
          const char *name = v[0] != nullptr ? v[0] : "";
          const char *open = std::strchr(name, '[');
          if (open == nullptr) {
            Host(name, v, thresholdCol.data(), words, nWords);
            continue;
          }
          // prefix[a-b]suffix
          char *dash;
          const long from = std::strtol(open + 1, &dash, 10), to = std::strtol(dash + 1, &dash, 10);
          const std::string prefix(name, open), suffix(dash + 1);
          char expanded[QR_HOSTNAME_LEN];
          for (long k = from; k <= to; ++k) {
            std::snprintf(expanded, sizeof expanded, "%s%ld%s", prefix.c_str(), k, suffix.c_str());
            Host(expanded, v, thresholdCol.data(), words, nWords);
          }
        }
      } else if (strcasecmp(section, "resourcemap") == 0) {
        if (lines.Next() == nullptr) break;  // the header: RESOURCENAME LOCATION
        while (char *row = lines.Next()) {
          if (Lines::Ends(row)) break;
          const char *name = NextValue(row);
          char *location = NextValue(row);
          if (name == nullptr || location == nullptr) continue;
          char *at = std::strchr(location, '@');
          char *open = std::strchr(location, '['), *close = std::strchr(location, ']');
          if (at == nullptr || open == nullptr || close == nullptr) continue;
          *at = *close = '\0';
          // [all ~a ~b]: every host read so far but a and b.
          char *list = open + 1;
          const char *excluded[16];
          size_t excludedLen[16];
          int nExcluded = 0;
          NextValue(list);  // "all"
          while (char *w = NextValue(list)) {
            if (w[0] != '~' || nExcluded == 16) continue;
            excluded[nExcluded] = w + 1;
            excludedLen[nExcluded++] = std::strlen(w + 1);
          }
          // Each kept name's length serves both its comparisons and its copy.
          std::vector<std::pair<const char *, size_t>> kept;
          kept.reserve(static_cast<size_t>(numHosts));
          for (int i = 0; i < numHosts; ++i) {
            const size_t len = std::strlen(hosts[i].hostName);
            bool out = false;
            for (int e = 0; e < nExcluded && !out; ++e) {
              out = len == excludedLen[e] && strcasecmp(hosts[i].hostName, excluded[e]) == 0;
            }
            if (!out) kept.emplace_back(hosts[i].hostName, len);
          }
          qrSharedResourceInstance &inst = Share(name, location, static_cast<int>(kept.size()));
          for (size_t i = 0; i < kept.size(); ++i) {
            inst.hostList[i] = static_cast<char *>(std::memcpy(std::malloc(kept[i].second + 1), kept[i].first, kept[i].second + 1));
          }
        }
      }
    }
  }
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
  };
  std::unordered_map<std::string, int, Hash, std::equal_to<>> kinds;
  std::vector<const char *> indices;
  hostInfo *hosts = nullptr;
  int numHosts = 0, hostRoom = 0;
  qrSharedResourceInfo *share = nullptr;
  int numShare = 0, shareRoom = 0;
  char *manager = nullptr;
  int managerId = -1;
};

char *AsWritten(const char *hname, char *dst, int dstlen) {
  if (static_cast<int>(std::strlen(hname)) >= dstlen) return nullptr;
  return std::strcpy(dst, hname);
}

double PeakMegabytes() {
  struct rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_ReadCluster_vs_floor(benchmark::State &state) {
  const int hosts = static_cast<int>(state.range(0));
  const std::string &path = ClusterFile(hosts);
  ovx::DefsMessage = Quiet;
  ovx::clusterSeams.officialName = AsWritten;
  // A site of four resources, one of them a load index.
  sharedConf *s = qr_readshared(SharedFile(4).c_str());
  if (s == nullptr) {
    state.SkipWithError("qr_readshared failed");
    return;
  }
  ovxbench::Rounds toFloor, toGetline;
  char *buf = nullptr;
  size_t cap = 0;
  int read = 0;
  std::string name = path;
  ClusterFloor floor(s->qrinfo);
  const int expected = hosts / 3 + (hosts - hosts / 3) / 10 * 10;
  for (auto _ : state) {
    auto ours = [&] {
      clusterConf *c = qr_readcluster_ex(name.data(), s->qrinfo, 0);
      read = c != nullptr ? c->numHosts : -1;
      benchmark::DoNotOptimize(c);
    };
    ThreeWay(toFloor, toGetline, ours, [&] { floor.Read(path, buf, cap); }, [&] { GetlineLoop(path, buf, cap); });
    if (read != expected || floor.numHosts != expected || floor.numShare != ovx::ClusterConf().numShareRes) {
      state.SkipWithError("qr_readcluster_ex or the floor did not read every host");
      break;
    }
  }
  std::free(buf);
  ovx::clusterSeams.officialName = ns_getHostNameByName_;
  state.counters["hosts"] = static_cast<double>(read);
  state.counters["us/host"] = toFloor.Ours() * 1e6 / hosts;
  state.counters["floor us/host"] = toFloor.Peer() * 1e6 / hosts;
  state.counters["time ours/floor"] = toFloor.TimeRatio();
  state.counters["time ours/getline"] = toGetline.TimeRatio();
  state.counters["peak MB"] = PeakMegabytes();
}
BENCHMARK(BM_ReadCluster_vs_floor)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
