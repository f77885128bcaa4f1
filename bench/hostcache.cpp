// The user cache against the system: getpwqrtuserEnh of a cached user
// against getpwnam of the same user on the files backend, 1000 look-ups a
// round over the accounts of the passwd database. Both run in each round,
// the side that goes first alternating; the counter "ratio" is the median
// over the rounds of ours / peer time (below 1: we are faster).
#include <benchmark/benchmark.h>
#include <pwd.h>

#include <string>
#include <vector>

#include "compare.h"
#include "lib.users.h"

namespace {

std::vector<std::string> Accounts() {
  std::vector<std::string> names;
  setpwent();
  while (const struct passwd *pw = getpwent()) names.emplace_back(pw->pw_name);
  endpwent();
  return names;
}

void BM_UserCacheHit(benchmark::State &state) {
  const auto names = Accounts();
  if (names.empty()) {
    state.SkipWithError("no accounts");
    return;
  }
  for (const auto &n : names) getpwqrtuserEnh(n.c_str());  // fill the cache
  constexpr int kLookups = 1000;
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(getpwqrtuserEnh(names[i % names.size()].c_str()));
        },
        [&] {
          for (int i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(getpwnam(names[i % names.size()].c_str()));
        });
  }
  state.counters["ours_ns_per_op"] = rounds.Ours() * 1e9 / kLookups;
  state.counters["peer_ns_per_op"] = rounds.Peer() * 1e9 / kLookups;
  state.counters["ratio"] = rounds.TimeRatio();
}

BENCHMARK(BM_UserCacheHit)->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace

BENCHMARK_MAIN();
