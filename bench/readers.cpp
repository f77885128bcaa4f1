// getNextLineC_ over a 10 MB configuration-like file against a getline(3)
// loop over the same file, in the same run. The counter "ours/getline" is our
// throughput over getline's (1.0: as fast; the target is at least 0.5).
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

// ConfigLikeFile writes about 10 MB of parameter lines, comments, blank
// lines, quoted values and continuations, once per process.
const std::string &ConfigLikeFile() {
  static const std::string path = benchutil::RunFile("readers", [](FILE *f) {
    size_t written = 0;
    // The size is tested only between records, so the file ends on a whole line and passes
    // 10,000,000 bytes by less than one record.
    for (int i = 0; written < 10u * 1000 * 1000; ++i) {
      char line[256];
      int n;
      switch (i % 8) {
        case 0: n = std::snprintf(line, sizeof line, "# section %d: settings of the daemons\n", i); break;
        case 1: n = std::snprintf(line, sizeof line, "\n"); break;
        case 2: n = std::snprintf(line, sizeof line, "QRT_SERVER_HOSTS=\"host%d host%d host%d\"\n", i, i + 1, i + 2); break;
        case 3: n = std::snprintf(line, sizeof line, "QRT_LOGDIR=/var/log/qrt/%d   # where logs go\n", i); break;
        case 4: n = std::snprintf(line, sizeof line, "QRT_LOG_MASK=LOG_WARNING\n"); break;
        case 5: n = std::snprintf(line, sizeof line, "OVX_MASTER_LIST=\"m%d \\\n   m%d\"\n", i, i + 1); break;
        // This one record is two physical lines: for i = 5 it is m5, a backslash and newline, then
        // m6 inside the same quotes. getline returns it in two pieces.
        case 6: n = std::snprintf(line, sizeof line, "\tQRT_TMPDIR=/tmp/qrt.%d\n", i); break;
        default: n = std::snprintf(line, sizeof line, "QRT_API_RECVTIMEOUT=%d\n", i % 60); break;
      }
      // Every format stays far below 256 bytes, so snprintf's result is also the number of bytes
      // in line; the terminating NUL is not written.
      std::fwrite(line, 1, static_cast<size_t>(n), f);
      written += static_cast<size_t>(n);
    }
  });
  return path;
}


size_t FileSize(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  std::fseek(f, 0, SEEK_END);
  size_t n = static_cast<size_t>(std::ftell(f));
  std::fclose(f);
  return n;
}

void BM_GetNextLineC_vs_getline(benchmark::State &state) {
  const std::string &path = ConfigLikeFile();
  const double bytes = static_cast<double>(FileSize(path));
  ovxbench::Rounds rounds;
  // getline allocates and grows this buffer itself. It is kept across all rounds, so after the
  // first pass the peer hardly pays for allocation, and it is freed once after the loop.
  char *buf = nullptr;
  size_t cap = 0;
  for (auto _ : state) {
    size_t lines = 0, peerLines = 0;
    auto ours = [&] {
      FILE *f = std::fopen(path.c_str(), "r");
      int count = 0;
      while (char *l = getNextLineC_(f, &count, 1)) {
        benchmark::DoNotOptimize(l);
        ++lines;
      }
      std::fclose(f);
    };
    auto peer = [&] {
      FILE *f = std::fopen(path.c_str(), "r");
      while (getline(&buf, &cap, f) != -1) {
        benchmark::DoNotOptimize(buf);
        ++peerLines;
      }
      std::fclose(f);
    };
    rounds.Run(ours, peer);
    // Using the counts keeps the compiler from dropping the loops' work. They are not compared,
    // because logical and physical lines differ in number.
    benchmark::DoNotOptimize(lines + peerLines);
  }
  std::free(buf);
  // Bytes over seconds, scaled to megabytes: 10,000,000 bytes in 0.02 s gives 500.
  state.counters["ours_MBps"] = bytes / rounds.Ours() / 1e6;
  state.counters["getline_MBps"] = bytes / rounds.Peer() / 1e6;
  state.counters["ours/getline"] = rounds.SpeedRatio();  // throughput ratio
}
BENCHMARK(BM_GetNextLineC_vs_getline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
