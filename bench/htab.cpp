// hTab against std::unordered_map<std::string, void*>: adding n keys to an
// empty table (growth included) and looking every key up in shuffled order.
// Both run in the same iteration; the counter "ratio" is ours / peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "hTab.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Keys(size_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  char buf[32];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "host%07zu.example", i * 7919 % (n * 4));
    keys.emplace_back(buf);
  }
  return keys;
}

template <typename F>
double Seconds(F &&f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(benchmark::State &state, double ours, double peer, size_t ops) {
  state.counters["ours_ns_per_op"] = ours * 1e9 / static_cast<double>(ops);
  state.counters["peer_ns_per_op"] = peer * 1e9 / static_cast<double>(ops);
  state.counters["ratio"] = ours / peer;
}

void BM_Add(benchmark::State &state) {
  const auto keys = Keys(static_cast<size_t>(state.range(0)));
  double ours = 0, peer = 0;
  size_t ops = 0;
  for (auto _ : state) {
    hTab t;
    h_initTab_(&t, 0);
    ours += Seconds([&] {
      for (const auto &k : keys) h_addEnt_(&t, k.c_str(), nullptr)->hData = &t;
    });
    h_freeRefTab_(&t);
    {
      std::unordered_map<std::string, void *> m;
      peer += Seconds([&] {
        for (const auto &k : keys) m.try_emplace(k, &m);
      });
    }
    ops += keys.size();
  }
  Report(state, ours, peer, ops);
}

void BM_Lookup(benchmark::State &state) {
  const auto keys = Keys(static_cast<size_t>(state.range(0)));
  std::vector<const std::string *> order;
  for (const auto &k : keys) order.push_back(&k);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  hTab t;
  h_initTab_(&t, 0);
  std::unordered_map<std::string, void *> m;
  for (const auto &k : keys) {
    h_addEnt_(&t, k.c_str(), nullptr)->hData = &t;
    m.emplace(k, &m);
  }
  double ours = 0, peer = 0;
  size_t ops = 0;
  for (auto _ : state) {
    ours += Seconds([&] {
      for (const auto *k : order) benchmark::DoNotOptimize(h_getEnt_(&t, k->c_str())->hData);
    });
    peer += Seconds([&] {
      for (const auto *k : order) benchmark::DoNotOptimize(m.find(*k)->second);
    });
    ops += order.size();
  }
  Report(state, ours, peer, ops);
  h_freeRefTab_(&t);
}

BENCHMARK(BM_Add)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Lookup)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
