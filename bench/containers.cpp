// The kernel hash table against std::unordered_multimap<std::string, void*>
// at 100,000 keys: installing into a table that starts small and grows, and
// looking every key up in random order. Each round times both, the side that
// goes first alternating, and the counters are medians over the rounds of
// ours/peer time. The look-up also times its floor: the table's own hash
// function alone over the same probes, a cost the fixed function and bucket
// order leave to every implementation (floor/peer, ours/floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare.h"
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

// Report sets the ratio and the time per key of each side.
void Report(benchmark::State& state, const ovxbench::Rounds& rounds) {
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["ours_ns_per_key"] = rounds.Ours() * 1e9 / kKeys;
  state.counters["peer_ns_per_key"] = rounds.Peer() * 1e9 / kKeys;
}

void BM_Install(benchmark::State& state) {
  const auto& keys = Keys();
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    hashTab* T = nullptr;
    Peer m;
    rounds.Run(
        [&] {
          T = hashmake(0);
          for (size_t i = 0; i < keys.size(); ++i) hashinstall(T, keys[i].c_str(), reinterpret_cast<void*>(i + 1));
        },
        [&] {
          for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], reinterpret_cast<void*>(i + 1));
        });
    benchmark::DoNotOptimize(T->num + m.size());
    hashreffree(T);
  }
  Report(state, rounds);
}

void BM_Lookup(benchmark::State& state) {
  const auto& keys = Keys();
  // Each side reads its own copy of the probe texts, so that neither finds
  // them in the cache because the other has just read them; and the side that
  // goes first changes from slice to slice.
  const std::vector<std::string> probesOurs = Probes();
  const std::vector<std::string> probesPeer = Probes();
  hashTab* T = hashmake(0);
  Peer m;
  for (size_t i = 0; i < keys.size(); ++i) {
    hashinstall(T, keys[i].c_str(), reinterpret_cast<void*>(i + 1));
    m.emplace(keys[i], reinterpret_cast<void*>(i + 1));
  }
  constexpr size_t kSlice = 1000;
  ovxbench::Rounds rounds, floors;
  for (auto _ : state) {
    uintptr_t sumOurs = 0, sumPeer = 0, sumFloor = 0;
    double ours = 0, peer = 0, floor = 0;
    for (size_t at = 0; at < probesOurs.size(); at += kSlice) {
      size_t end = std::min(probesOurs.size(), at + kSlice);
      auto runOurs = [&] {
        auto t0 = Clock::now();
        for (size_t i = at; i < end; ++i) sumOurs += reinterpret_cast<uintptr_t>(hashlookup(T, probesOurs[i].c_str()));
        ours += Seconds(t0, Clock::now());
      };
      auto runPeer = [&] {
        auto t0 = Clock::now();
        for (size_t i = at; i < end; ++i) sumPeer += reinterpret_cast<uintptr_t>(m.find(probesPeer[i])->second);
        peer += Seconds(t0, Clock::now());
      };
      if ((at / kSlice) % 2 == 0) {
        runOurs();
        runPeer();
      } else {
        runPeer();
        runOurs();
      }
      auto t0 = Clock::now();
      for (size_t i = at; i < end; ++i) sumFloor += static_cast<uintptr_t>(T->hash(probesOurs[i].c_str(), T->size));
      floor += Seconds(t0, Clock::now());
    }
    if (sumOurs != sumPeer) state.SkipWithError("the two tables disagree");
    benchmark::DoNotOptimize(sumOurs + sumPeer + sumFloor);
    rounds.Add(ours, peer);
    floors.Add(floor, peer);
  }
  hashreffree(T);
  Report(state, rounds);
  state.counters["floor/peer"] = floors.TimeRatio();
  state.counters["ours/floor"] = rounds.Ours() / floors.Ours();
}

BENCHMARK(BM_Install)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
