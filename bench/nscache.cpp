// The name-service cache's file loaders against the least work on the same
// file, in the same run:
//   - loading a cluster hosts file of 10,000 and 100,000 lines into the name
//     cache (with no and with 4 preferred-address masks), and one of 10,000
//     lines that all name the same host, against a getline(3) loop over it;
//   - merging a registered-hosts file of 20,000 lines into its table against
//     a getline loop that makes one hTab insert per line.
// The counter "ours/peer" is our time over the peer's (the goal for the hosts
// file: within 5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "hTab.h"
#include "nscache.h"
#include "nscache_internal.h"

namespace {

namespace ns = ovx::nscache;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// TempFile writes |text| to a new file removed at exit; its path.
std::string TempFile(const std::string &text) {
  char tmpl[] = "/tmp/ovxbench.nscache.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  close(fd);
  static std::vector<std::string> made;
  if (made.empty()) std::atexit([] {
      for (const auto &p : made) unlink(p.c_str());
    });
  made.push_back(tmpl);
  return tmpl;
}

std::string Addr(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
  return buf;
}

// HostsFile: lines of an address, a name, its full form and an alias, as a
// cluster's file has them; |same| names one host on every line.
const std::string &HostsFile(int lines, bool same) {
  static std::map<std::pair<int, bool>, std::string> files;
  auto &path = files[{lines, same}];
  if (path.empty()) {
    std::string text = "# cluster hosts\n";
    char buf[160];
    for (int i = 0; i < lines; ++i) {
      if (same)
        std::snprintf(buf, sizeof buf, "%s samehost\n", Addr(i).c_str());
      else
        std::snprintf(buf, sizeof buf, "%s node%06d node%06d.site.test n%06d-ib\n", Addr(i).c_str(), i, i, i);
      text += buf;
    }
    path = TempFile(text);
  }
  return path;
}

double GetlineLoop(const std::string &path, void (*perLine)(char *, hTab *) = nullptr, hTab *tab = nullptr) {
  FILE *f = std::fopen(path.c_str(), "r");
  char *buf = nullptr;
  size_t cap = 0;
  auto t0 = Clock::now();
  size_t n = 0;
  while (getline(&buf, &cap, f) != -1) {
    if (perLine != nullptr) perLine(buf, tab);
    benchmark::DoNotOptimize(buf);
    ++n;
  }
  double t = Since(t0);
  benchmark::DoNotOptimize(n);
  std::fclose(f);
  std::free(buf);
  return t;
}

void Report(benchmark::State &state, double ours, double peer) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n;
  state.counters["peer_ms"] = peer * 1e3 / n;
  state.counters["ours/peer"] = ours / peer;
}

void BM_LoadHostsFile(benchmark::State &state) {
  const int lines = static_cast<int>(state.range(0));
  const bool masks = state.range(1) != 0;
  const bool same = state.range(2) != 0;
  const std::string &path = HostsFile(lines, same);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ns::ResetForTest();
    if (masks) ns::preferIPMask = strdup("10.0.0.0/16 10.1.0.0/16 192.168.0.0/16 172.16.0.0/12");
    initializeHostCache();
    auto t0 = Clock::now();
    if (makeNameCacheFromFile(path.c_str(), FROM_HOST_FILE) != 0) std::abort();
    double t = Since(t0);
    ours += t;
    state.SetIterationTime(t);
    peer += GetlineLoop(path);
  }
  ns::ResetForTest();
  Report(state, ours, peer);
}

// PeerInsert makes the one table entry a line would need: the name as key,
// a copy of the address as value.
void PeerInsert(char *line, hTab *tab) {
  char *save = nullptr;
  char *name = strtok_r(line, " \t\n", &save);
  char *addr = name != nullptr ? strtok_r(nullptr, " \t\n", &save) : nullptr;
  if (addr == nullptr) return;
  hEnt *e = h_addEnt_(tab, name, nullptr);
  std::free(e->hData);
  e->hData = strdup(addr);
}

void BM_MergeRegHostsFile(benchmark::State &state) {
  const int lines = static_cast<int>(state.range(0));
  static std::string path;
  if (path.empty()) {
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += "reghost" + std::to_string(i) + " " + Addr(i) + (i % 4 == 0 ? " SID" + std::to_string(i) : "") + "\n";
    path = TempFile(text);
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ns::ResetForTest();
    auto t0 = Clock::now();
    loadRegHostsCacheFile(path.c_str());
    double t = Since(t0);
    if (ns::regHostsCacheFileMap.numEnts != lines) std::abort();
    ours += t;
    state.SetIterationTime(t);
    hTab tab;
    h_initTab_(&tab, 5120);
    peer += GetlineLoop(path, PeerInsert, &tab);
    h_delTab_(&tab);
  }
  ns::ResetForTest();
  Report(state, ours, peer);
}

BENCHMARK(BM_LoadHostsFile)
    ->ArgNames({"lines", "masks", "same"})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({10000, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_MergeRegHostsFile)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
