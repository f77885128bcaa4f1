// qr_getconf and a full walk of a 100,000-line conditional configuration
// file against a getline(3) loop over the same file, in the same run. The
// counter "ours/getline" is our throughput over getline's (1.0: as fast);
// the argument is the walk's line mode (0 stored lines, 1 logical lines).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base.h"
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
    auto peer = [&] {
      FILE *f = std::fopen(path.c_str(), "r");
      if (f == nullptr) std::abort();
      size_t n = 0;
      while (getline(&buf, &cap, f) != -1) ++n;
      benchmark::DoNotOptimize(n);
      std::fclose(f);
    };
    rounds.Run(ours, peer);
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

}  // namespace

BENCHMARK_MAIN();
