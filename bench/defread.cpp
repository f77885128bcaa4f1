// Definition files against a getline(3) loop over the same file, in the same
// run:
// - qr_getconf and a full walk of a 100,000-line conditional configuration
//   file; the counter "ours/getline" is our throughput over getline's (1.0:
//   as fast); the argument is the walk's line mode (0 stored lines, 1
//   logical lines);
// - qr_readshared of a shared file with 1,000, 5,000 and 20,000 resources;
//   the counter "time ours/getline" is our time over getline's (goal at
//   5,000: 5 at most, which a name check that scans the table for every
//   resource would miss), "time rows/getline" that of reading the same rows
//   as every section reader must (section-body reader and mapValues), and
//   "us/resource" stays flat as the file grows unless something is
//   quadratic;
// - qr_readcluster_ex of a cluster file with 1,000, 10,000 and 50,000 hosts
//   (a third in explicit rows, the rest in condensed rows of ten, each host
//   with a shared-resource instance, and ten all-but map rows); the counter
//   "time ours/getline" is our time over getline's (goal: 10 at most at
//   every size), "us/host" stays flat unless something grows faster than
//   the file, "peak MB" is the process's peak resident size after the row.
//   Names are their own official names here: the name-service cache is
//   measured by bench_nscache.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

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

// RowFloor reads the file the way every section reader must: each body line
// through the section-body reader, each row spread over the Resource keys.
void RowFloor(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) std::abort();
  keymap keys[] = {{"RESOURCENAME", nullptr, -1}, {"TYPE", nullptr, -1},       {"INTERVAL", nullptr, -1},
                   {"INCREASING", nullptr, -1},   {"RELEASE", nullptr, -1},    {"CONSUMABLE", nullptr, -1},
                   {"DESCRIPTION", nullptr, -1},  {nullptr, nullptr, -1}};
  keyMatch(keys, "RESOURCENAME TYPE INTERVAL INCREASING RELEASE CONSUMABLE DESCRIPTION", 0);
  int line = 0, include = 0, error = 0;
  while (char *l = getNextLineFilterInclude(f, &line, 0, path.c_str(), &include, &error)) {
    benchmark::DoNotOptimize(mapValues(keys, l));
  }
  freeKeyList(keys);
  std::fclose(f);
}

void BM_ReadShared_vs_getline(benchmark::State &state) {
  const int resources = static_cast<int>(state.range(0));
  const std::string &path = SharedFile(resources);
  ovx::DefsMessage = Quiet;
  ovxbench::Rounds rounds, floor;
  char *buf = nullptr;
  size_t cap = 0;
  int nRes = 0;
  auto peer = [&] { GetlineLoop(path, buf, cap); };
  for (auto _ : state) {
    auto ours = [&] {
      sharedConf *s = qr_readshared(path.c_str());
      nRes = s != nullptr ? s->qrinfo->nRes : -1;
      benchmark::DoNotOptimize(s);
    };
    rounds.Run(ours, peer);
    floor.Run([&] { RowFloor(path); }, peer);
    if (nRes != 23 + resources + 3) {
      state.SkipWithError("qr_readshared did not read every resource");
      break;
    }
  }
  std::free(buf);
  state.counters["resources"] = static_cast<double>(resources);
  state.counters["us/resource"] = rounds.Ours() * 1e6 / resources;
  state.counters["time ours/getline"] = rounds.TimeRatio();
  state.counters["time rows/getline"] = floor.TimeRatio();
}
BENCHMARK(BM_ReadShared_vs_getline)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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

char *AsWritten(const char *hname, char *dst, int dstlen) {
  if (static_cast<int>(std::strlen(hname)) >= dstlen) return nullptr;
  return std::strcpy(dst, hname);
}

double PeakMegabytes() {
  struct rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_ReadCluster_vs_getline(benchmark::State &state) {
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
  ovxbench::Rounds rounds;
  char *buf = nullptr;
  size_t cap = 0;
  int read = 0;
  std::string name = path;
  for (auto _ : state) {
    auto ours = [&] {
      clusterConf *c = qr_readcluster_ex(name.data(), s->qrinfo, 0);
      read = c != nullptr ? c->numHosts : -1;
      benchmark::DoNotOptimize(c);
    };
    rounds.Run(ours, [&] { GetlineLoop(path, buf, cap); });
    if (read != hosts / 3 + (hosts - hosts / 3) / 10 * 10) {
      state.SkipWithError("qr_readcluster_ex did not read every host");
      break;
    }
  }
  std::free(buf);
  ovx::clusterSeams.officialName = ns_getHostNameByName_;
  state.counters["hosts"] = static_cast<double>(read);
  state.counters["us/host"] = rounds.Ours() * 1e6 / hosts;
  state.counters["time ours/getline"] = rounds.TimeRatio();
  state.counters["peak MB"] = PeakMegabytes();
}
BENCHMARK(BM_ReadCluster_vs_getline)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
