// Name-service look-ups against the system's resolver on its files backend,
// in the same run:
//   - a cached forward hit of getAi (answers of 1, 4 and 16 addresses, 5,000
//     names cached) against getaddrinfo of the same names;
//   - a cached reverse hit of getNi (5,000 addresses cached) against
//     getnameinfo of the same addresses;
//   the resolver reading an /etc/hosts that holds what the cache holds (a
//   line an address, in a private mount namespace);
//   - a look-up guarded by the resolver child (nb_my_getaddrinfo_ of
//     "localhost") against a pipe round trip to a forked echo child plus the
//     look-up itself (my_getaddrinfo_).
// The side that goes first alternates between rounds; ratios are medians
// over the rounds. Cached rows report "peer/ours" (how many times faster the
// hit is; goal at least 100) and, forward, "copy_us", the floor of a hit:
// copying and releasing the list it hands out. The guarded row reports
// "ours/peer" (goal within 3) and "added/peer", the guard's cost beyond the
// direct look-up over the same peer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "compare.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "resolverchild.h"
#include "resolverchild_internal.h"
#include "sockaddr.h"

namespace {

namespace ns = ovx::nscache;

constexpr int kNames = 5000;
constexpr int kBatch = 200;  // look-ups a side makes in one round
// The system resolver's look-ups in one round of a cached row: it reads its
// file line by line, up to 80,000 lines a look-up.
constexpr int kPeerBatch = 20;

AddrStorage_T V4(uint32_t host) {
  AddrStorage_T ss{};
  auto *in = reinterpret_cast<sockaddr_in *>(&ss);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(host);
  return ss;
}

// List makes |n| IPv4 records for a name, as the resolver's answers are.
addrinfo *List(const char *name, int first, int n) {
  addrinfo *head = nullptr, **tail = &head;
  for (int k = 0; k < n; ++k) {
    auto *ai = static_cast<addrinfo *>(std::calloc(1, sizeof(addrinfo)));
    AddrStorage_T ss = V4(0x0a000000u + static_cast<uint32_t>(first * 16 + k));
    ai->ai_family = AF_INET;
    ai->ai_socktype = SOCK_STREAM;
    ai->ai_addrlen = sizeof(sockaddr_in);
    ai->ai_addr = static_cast<sockaddr *>(std::malloc(sizeof(sockaddr_in)));
    std::memcpy(ai->ai_addr, &ss, sizeof(sockaddr_in));
    if (k == 0) ai->ai_canonname = strdup(name);
    *tail = ai;
    tail = &ai->ai_next;
  }
  return head;
}

std::string Name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "host%05d.site.test", i);
  return buf;
}

// PeerForward asks the system's resolver for |name| as my_getaddrinfo_ asks
// while IPv6 is off, and returns how many addresses it gave.
int PeerForward(const char *name) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) std::abort();  // every name is in the file
  int n = 0;
  for (const addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) ++n;
  freeaddrinfo(res);
  return n;
}

void BM_CachedForwardHit(benchmark::State &state) {
  const int addrs = static_cast<int>(state.range(0));
  ns::ResetForTest();
  initializeHostCache();
  for (int i = 0; i < kNames; ++i) {
    addrinfo *ai = List(Name(i).c_str(), i, addrs);
    putAiInNameCache(Name(i).c_str(), ai, nullptr, 0, FROM_HOST_DNS_CACHE);
    ns_freeaddrinfo(ai);
  }
  std::vector<std::string> names;
  std::vector<addrinfo *> lists;  // for the floor: the copy a hit hands out
  for (int i = 0; i < kNames; ++i) {
    const int j = (i * 7919) % kNames;  // spread over the table
    names.push_back(Name(j));
    lists.push_back(List(Name(j).c_str(), j, addrs));
  }
  // The peer's /etc/hosts holds what the cache holds: a line an address.
  std::string text;
  for (int i = 0; i < kNames; ++i)
    for (int k = 0; k < addrs; ++k) text += benchutil::HostsLine(0x0a000000u + static_cast<uint32_t>(i * 16 + k), Name(i));
  benchutil::PrivateHosts hosts(text);
  if (!hosts.error().empty()) return state.SkipWithError(hosts.error().c_str());
  if (PeerForward(names[0].c_str()) != addrs) return state.SkipWithError("the resolver does not give every address");
  ovxbench::Rounds rounds;
  size_t next = 0, peer_next = 0, copied = 0;
  double floor = 0;
  for (auto _ : state) {
    floor += ovxbench::Rounds::Time([&] {
      for (int k = 0; k < kBatch; ++k) {
        int err = 0;
        ns_freeaddrinfo(dupAddrinfo(lists[copied++ % lists.size()], &err));
      }
    });
    rounds.Run(
        [&] {
          for (int k = 0; k < kBatch; ++k) {
            addrinfo *ai = getAi(names[next++ % names.size()].c_str(), 0);
            if (ai == nullptr) std::abort();
            ns_freeaddrinfo(ai);
          }
        },
        [&] {
          for (int k = 0; k < kPeerBatch; ++k) PeerForward(names[peer_next++ % names.size()].c_str());
        });
  }
  state.counters["ours_us"] = rounds.Ours() * 1e6 / kBatch;
  state.counters["peer_us"] = rounds.Peer() * 1e6 / kPeerBatch;
  state.counters["peer/ours"] = rounds.SpeedRatio() * kBatch / kPeerBatch;
  state.counters["copy_us"] = floor * 1e6 / kBatch / static_cast<double>(state.iterations());
  for (addrinfo *ai : lists) ns_freeaddrinfo(ai);
  ns::ResetForTest();
}

void BM_CachedReverseHit(benchmark::State &state) {
  ns::ResetForTest();
  initializeHostCache();
  std::vector<AddrStorage_T> addrs;
  for (int i = 0; i < kNames; ++i) {
    AddrStorage_T ss = V4(0x0a000000u + static_cast<uint32_t>(i));
    putNameInAddrCache(&ss, Name(i).c_str(), FROM_HOST_DNS_CACHE);
  }
  for (int i = 0; i < kNames; ++i) addrs.push_back(V4(0x0a000000u + static_cast<uint32_t>((i * 7919) % kNames)));
  std::string text;
  for (int i = 0; i < kNames; ++i) text += benchutil::HostsLine(0x0a000000u + static_cast<uint32_t>(i), Name(i));
  benchutil::PrivateHosts hosts(text);
  if (!hosts.error().empty()) return state.SkipWithError(hosts.error().c_str());
  ovxbench::Rounds rounds;
  size_t next = 0, peer_next = 0;
  char name[1025];
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int k = 0; k < kBatch; ++k)
            if (getNi(&addrs[next++ % addrs.size()], name, sizeof name, 0) != 0) std::abort();
        },
        [&] {
          for (int k = 0; k < kPeerBatch; ++k)
            if (getnameinfo(reinterpret_cast<const sockaddr *>(&addrs[peer_next++ % addrs.size()]), sizeof(sockaddr_in),
                            name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
              std::abort();
        });
  }
  state.counters["ours_us"] = rounds.Ours() * 1e6 / kBatch;
  state.counters["peer_us"] = rounds.Peer() * 1e6 / kPeerBatch;
  state.counters["peer/ours"] = rounds.SpeedRatio() * kBatch / kPeerBatch;
  ns::ResetForTest();
}

// EchoChild answers every request frame (a 4-byte length and the text) with
// one byte, as the resolver child does, without looking anything up.
struct EchoChild {
  int request = -1, reply = -1;
  pid_t pid = -1;
  EchoChild() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      close(in[1]);
      close(out[0]);
      char buf[1024];
      int32_t len;
      while (read(in[0], &len, sizeof len) == sizeof len && len >= 0 && len < 1024 &&
             read(in[0], buf, static_cast<size_t>(len)) == len && write(out[1], "1", 1) == 1) {
      }
      _exit(0);
    }
    close(in[0]);
    close(out[1]);
    request = in[1];
    reply = out[0];
  }
  ~EchoChild() {
    close(request);
    close(reply);
    waitpid(pid, nullptr, 0);
  }
  void RoundTrip() {
    static const char text[] = "NAMElocalhost";
    const int32_t len = sizeof text - 1;
    char b;
    if (write(request, &len, sizeof len) != sizeof len || write(request, text, len) != len || read(reply, &b, 1) != 1)
      std::abort();
  }
};

void Direct() {
  addrinfo *res = nullptr;
  if (my_getaddrinfo_("localhost", -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, &res) != 0) std::abort();
  freeaddrinfo(res);
}

void BM_GuardedLookup(benchmark::State &state) {
  ovx::resolver::nsHostLookupTimeout = 5000;
  EchoChild echo;
  ovxbench::Rounds rounds, added;
  auto guarded = [] {
    for (int k = 0; k < kBatch; ++k) {
      addrinfo *res = nullptr;
      if (nb_my_getaddrinfo_("localhost", -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, &res) != 0) std::abort();
      freeaddrinfo(res);
    }
  };
  guarded();  // the child starts outside the timed rounds
  for (auto _ : state) {
    const double d = ovxbench::Rounds::Time([] {
      for (int k = 0; k < kBatch; ++k) Direct();
    });
    double g = 0, p = 0;
    auto peer = [&] {
      for (int k = 0; k < kBatch; ++k) {
        echo.RoundTrip();
        Direct();
      }
    };
    if (rounds.OursFirst()) {
      g = ovxbench::Rounds::Time(guarded);
      p = ovxbench::Rounds::Time(peer);
    } else {
      p = ovxbench::Rounds::Time(peer);
      g = ovxbench::Rounds::Time(guarded);
    }
    rounds.Add(g, p);
    added.Add(g - d, p);
  }
  state.counters["ours_us"] = rounds.Ours() * 1e6 / kBatch;
  state.counters["peer_us"] = rounds.Peer() * 1e6 / kBatch;
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["added/peer"] = added.TimeRatio();
  ovx::resolver::ResetForTest();
}

}  // namespace

BENCHMARK(BM_CachedForwardHit)->ArgName("addresses")->Arg(1)->Arg(4)->Arg(16)->MinTime(1.0);
BENCHMARK(BM_CachedReverseHit)->MinTime(1.0);
BENCHMARK(BM_GuardedLookup)->MinTime(1.0);
BENCHMARK_MAIN();
