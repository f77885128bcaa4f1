// The kernel hash table against std::unordered_multimap<std::string, void*>
// at 100,000 keys: installing into a table that starts small and grows, and
// looking every key up in random order. Each run times both and reports
// ours/peer as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "hash.h"

namespace {

constexpr int kKeys = 100000;

using Clock = std::chrono::steady_clock;
using Peer = std::unordered_multimap<std::string, void*>;

// Keys shaped like the host and job names these tables hold.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    k.reserve(kKeys);
    char buf[64];
    for (int i = 0; i < kKeys; ++i) {
      std::snprintf(buf, sizeof buf, "node%05d.rack%02d.cluster", i, i % 97);
      k.emplace_back(buf);
    }
    return k;
  }();
  return keys;
}

// Shuffled: the look-ups do not walk the tables in the order they were filled.
const std::vector<std::string>& Probes() {
  static const std::vector<std::string> probes = [] {
    std::vector<std::string> p = Keys();
    std::shuffle(p.begin(), p.end(), std::mt19937(115));
    return p;
  }();
  return probes;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_Install(benchmark::State& state) {
  const auto& keys = Keys();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    hashTab* T = hashmake(0);
    for (size_t i = 0; i < keys.size(); ++i) hashinstall(T, keys[i].c_str(), reinterpret_cast<void*>(i + 1));
    auto t1 = Clock::now();
    Peer m;
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], reinterpret_cast<void*>(i + 1));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(T->num + m.size());
    hashreffree(T);
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  state.counters["ours/peer"] = ours / peer;
  state.counters["ours_ns_per_key"] = ours * 1e9 / (static_cast<double>(state.iterations()) * kKeys);
  state.counters["peer_ns_per_key"] = peer * 1e9 / (static_cast<double>(state.iterations()) * kKeys);
}

void BM_Lookup(benchmark::State& state) {
  const auto& keys = Keys();
  const auto& probes = Probes();
  hashTab* T = hashmake(0);
  Peer m;
  for (size_t i = 0; i < keys.size(); ++i) {
    hashinstall(T, keys[i].c_str(), reinterpret_cast<void*>(i + 1));
    m.emplace(keys[i], reinterpret_cast<void*>(i + 1));
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    uintptr_t sumOurs = 0, sumPeer = 0;
    auto t0 = Clock::now();
    for (const std::string& k : probes) sumOurs += reinterpret_cast<uintptr_t>(hashlookup(T, k.c_str()));
    auto t1 = Clock::now();
    for (const std::string& k : probes) sumPeer += reinterpret_cast<uintptr_t>(m.find(k)->second);
    auto t2 = Clock::now();
    if (sumOurs != sumPeer) state.SkipWithError("the two tables disagree");
    benchmark::DoNotOptimize(sumOurs + sumPeer);
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  hashreffree(T);
  state.counters["ours/peer"] = ours / peer;
  state.counters["ours_ns_per_key"] = ours * 1e9 / (static_cast<double>(state.iterations()) * kKeys);
  state.counters["peer_ns_per_key"] = peer * 1e9 / (static_cast<double>(state.iterations()) * kKeys);
}

BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
