// The user cache against the system: getpwqrtuserEnh of a cached user
// against getpwnam of the same user on the files backend, 1000 look-ups a
// round over the accounts of the passwd database. The host-entry cache full
// (6000 hosts): a cached hit of Gethostbyname_ex_, the names taken in turn,
// against gethostbyname of the same names on the files backend, from an
// /etc/hosts of the same 6000 hosts (in a private mount namespace), and a
// std::unordered_map of the same names. Both sides run in each round, the
// one that goes first alternating; the counter "ratio" is the median over
// the rounds of ours / peer time (below 1: we are faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <pwd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "compare.h"
#include "lib.hostcache.h"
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

// FullHostCache fills every slot with a host of its own ("host0.bench" to
// "host5999.bench", 10.0.x.y) and returns the names.
const std::vector<std::string> &FullHostCache() {
  static std::vector<std::string> names;
  if (!names.empty()) return names;
  for (int i = 0; i < 6000; ++i) {
    names.push_back("host" + std::to_string(i) + ".bench");
    in_addr a{htonl(0x0a000000u | static_cast<unsigned>(i))};
    char *addrs[] = {reinterpret_cast<char *>(&a), nullptr};
    hostent he{names.back().data(), nullptr, AF_INET, 4, addrs};
    setHostEntry_(&he);
  }
  return names;
}

constexpr int kHostLookups = 1000;

template <typename Peer>
void HostCacheHit(benchmark::State &state, Peer peer) {
  const auto &names = FullHostCache();
  size_t next = 0;
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    const size_t from = next;
    rounds.Run(
        [&] {
          for (int i = 0; i < kHostLookups; ++i)
            benchmark::DoNotOptimize(Gethostbyname_ex_(names[(from + i) % names.size()].c_str(), 0));
        },
        [&] {
          for (int i = 0; i < kHostLookups; ++i) benchmark::DoNotOptimize(peer(names[(from + i) % names.size()]));
        });
    next = (from + kHostLookups) % names.size();
  }
  if (Gethostbyname_ex_(names.back().c_str(), 0) == nullptr) state.SkipWithError("not cached");
  state.counters["ours_ns_per_op"] = rounds.Ours() * 1e9 / kHostLookups;
  state.counters["peer_ns_per_op"] = rounds.Peer() * 1e9 / kHostLookups;
  state.counters["ratio"] = rounds.TimeRatio();
}

// The system's resolver is asked for the same names, from an /etc/hosts that
// holds what the cache holds: a line a host, with the address it was cached
// with.
void BM_HostCacheHit_vs_gethostbyname(benchmark::State &state) {
  const auto &names = FullHostCache();
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += benchutil::HostsLine(0x0a000000u + static_cast<uint32_t>(i), names[i]);
  benchutil::PrivateHosts hosts(text);
  if (!hosts.error().empty()) return state.SkipWithError(hosts.error().c_str());
  HostCacheHit(state, [](const std::string &n) {
    hostent *h = gethostbyname(n.c_str());
    if (h == nullptr) std::abort();  // every name is in the file
    return h;
  });
}

void BM_HostCacheHit_vs_unordered_map(benchmark::State &state) {
  static std::unordered_map<std::string, hostent *> map;
  if (map.empty())
    for (const auto &n : FullHostCache()) map.emplace(n, Gethostbyname_ex_(n.c_str(), 0));
  HostCacheHit(state, [](const std::string &n) { return map.find(n)->second; });
}

BENCHMARK(BM_HostCacheHit_vs_gethostbyname)->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_HostCacheHit_vs_unordered_map)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
