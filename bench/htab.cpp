// hTab against std::unordered_map<std::string, void*>: adding n keys to an
// empty table (growth included) and looking every key up in shuffled order,
// with host-name keys and with keys of exactly 8, 16 and 32 characters. Both
// run in each round, the side that goes first alternating; the counter
// "ratio" is the median over the rounds of ours / peer time (below 1: we are
// faster). The look-up also times its floor: the table's fixed hash and slot
// choice alone over the same probes (floor/peer, ours/floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare.h"
#include "hTab.h"

namespace {


// Keys gives |n| distinct keys: host names when |len| is 0, else keys of
// exactly |len| characters (a number, filled out with a domain's letters).
std::vector<std::string> Keys(size_t n, size_t len) {
  std::vector<std::string> keys;
  keys.reserve(n);
  char buf[64];
  for (size_t i = 0; i < n; ++i) {
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "host%07zu.example", i * 7919 % (n * 4));
      keys.emplace_back(buf);
    } else {
      std::snprintf(buf, sizeof buf, "%07zu.rack.cluster.example.org.", i * 7919 % (n * 4));
      keys.emplace_back(std::string(buf).substr(0, len));
    }
  }
  return keys;
}

void Report(benchmark::State &state, const ovxbench::Rounds &rounds, size_t keys) {
  state.counters["ours_ns_per_op"] = rounds.Ours() * 1e9 / static_cast<double>(keys);
  state.counters["peer_ns_per_op"] = rounds.Peer() * 1e9 / static_cast<double>(keys);
  state.counters["ratio"] = rounds.TimeRatio();
}

// Arguments: the number of keys, and the key length (0: host names).
void BM_Add(benchmark::State &state) {
  const auto keys = Keys(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    hTab t;
    h_initTab_(&t, 0);
    std::unordered_map<std::string, void *> m;
    rounds.Run(
        [&] {
          for (const auto &k : keys) h_addEnt_(&t, k.c_str(), nullptr)->hData = &t;
        },
        [&] {
          for (const auto &k : keys) m.try_emplace(k, &m);
        });
    h_freeRefTab_(&t);
  }
  Report(state, rounds, keys.size());
}

// FixedSlot is the slot the table's fixed hash gives |key|: h = h * 33 + byte
// (as a signed byte) from 5381, modulo the slot count.
uint32_t FixedSlot(const char *key, int size) {
  uint32_t h = 5381;
  for (const char *p = key; *p != '\0'; ++p) h = h * 33u + static_cast<uint32_t>(static_cast<signed char>(*p));
  return h % static_cast<uint32_t>(size);
}

void BM_Lookup(benchmark::State &state) {
  const auto keys = Keys(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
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
  ovxbench::Rounds rounds, floors;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (const auto *k : order) benchmark::DoNotOptimize(h_getEnt_(&t, k->c_str())->hData);
        },
        [&] {
          for (const auto *k : order) benchmark::DoNotOptimize(m.find(*k)->second);
        });
    const double floor = ovxbench::Rounds::Time([&] {
      for (const auto *k : order) benchmark::DoNotOptimize(FixedSlot(k->c_str(), t.size));
    });
    floors.Add(floor, rounds.Peer());
  }
  Report(state, rounds, order.size());
  state.counters["floor/peer"] = floors.TimeRatio();
  state.counters["ours/floor"] = rounds.Ours() / floors.Ours();
  h_freeRefTab_(&t);
}

BENCHMARK(BM_Add)->Args({100000, 0})->Args({1000000, 0})->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Lookup)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({100000, 8})
    ->Args({100000, 16})
    ->Args({100000, 32})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11);

}  // namespace

BENCHMARK_MAIN();
