// The call pipeline's round trip against a raw request/reply of the same
// bytes, in the same run, to one minimal echo peer on loopback (a thread
// that answers each request header with the success code):
//  - pingVaq over UDP (the master slot, the loopback daemon) against sendto
//    and recv on a connected datagram socket;
//  - pingVaq over TCP (all-TCP mode, the peer named) against connect, write,
//    read and close of a fresh stream, as the transport opens one per call.
// The counter "ours/peer" is the median over rounds of our time over the
// peer's (below 1: we are faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "compare.h"
#include "loopback_peer.h"
#include "lib.err.h"
#include "lib.params.h"
#include "vaqout.h"

namespace {

constexpr int kPort = 36917;

// Answer turns a request header into the success reply: reply code 1, the
// header check sum (when the form has one) made again over the new first
// word; everything else as the request had it.
size_t Answer(unsigned char* b, size_t n) {
  if (n < 16) return 0;
  b[0] = 0;
  b[1] = 1;
  if (n >= 24) {
    uint32_t w[6];
    std::memcpy(w, b, sizeof w);
    for (uint32_t& x : w) x = ntohl(x);
    const uint32_t sum = (w[0] ^ w[2] ^ w[4]) | (w[1] ^ w[3]);
    const uint32_t net = htonl(sum);
    std::memcpy(b + 20, &net, 4);
  }
  return n;
}

sockaddr_in Loopback() { return benchutil::Loopback(kPort); }

// EchoPeer answers every request header over UDP and the first message of
// each TCP connection with the success reply.
class EchoPeer {
 public:
  EchoPeer()
      : peer_(
            kPort, [](unsigned char* b, size_t n) { return std::string(reinterpret_cast<char*>(b), Answer(b, n)); },
            [](int c) {
              unsigned char b[2048];
              const ssize_t n = read(c, b, sizeof b);
              if (n > 0) {
                const size_t m = Answer(b, static_cast<size_t>(n));
                if (write(c, b, m) < 0) {
                }
                while (read(c, b, sizeof b) > 0) {
                }
              }
            }) {}
  bool ok() const { return peer_.ok(); }

 private:
  benchutil::LoopbackPeer peer_;
};

// The request pingVaq sends, for the raw side: a header without a body.
std::string PingRequest() {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  initOVXHeader_(&h);
  h.opCode = VAQ_PING;
  h.refCode = 7;
  char b[QRT_HDR_LEN_MAX];
  xdr_packOVXHeader(b, &h);
  return std::string(b, static_cast<size_t>(getQrtHeaderLen()));
}

void Configure(bool tcp) {
  static char port[] = "36917";
  static char yes[] = "y";
  genParams_[GP_QRT_VAQ_PORT].paramValue = port;
  genParams_[GP_QRT_CALL_VAQ_WITH_TCP].paramValue = tcp ? yes : nullptr;
}

void BM_PingUdp(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ok()) return state.SkipWithError("the echo peer could not bind loopback");
  Configure(false);
  const std::string req = PingRequest();
  const int raw = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback();
  connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a);
  char reply[2048];
  bool ok = pingVaq(nullptr) == 0;
  ovxbench::Rounds rounds;
  constexpr int kCalls = 200;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < kCalls; ++i) ok = ok && pingVaq(nullptr) == 0;
        },
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            ok = ok && send(raw, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size());
            ok = ok && recv(raw, reply, sizeof reply, 0) > 0;
          }
        });
  }
  close(raw);
  if (!ok) state.SkipWithError(qr_sysmsg());
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["calls/s"] = benchmark::Counter(kCalls / rounds.Ours());
}
BENCHMARK(BM_PingUdp)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_PingTcp(benchmark::State& state) {
  EchoPeer peer;
  if (!peer.ok()) return state.SkipWithError("the echo peer could not bind loopback");
  Configure(true);
  const std::string req = PingRequest();
  char host[] = "127.0.0.1";
  char reply[2048];
  bool ok = pingVaq(host) == 0;
  ovxbench::Rounds rounds;
  constexpr int kCalls = 100;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < kCalls; ++i) ok = ok && pingVaq(host) == 0;
        },
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = Loopback();
            const int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ok = ok && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ok = ok && write(s, req.data(), req.size()) == static_cast<ssize_t>(req.size());
            ok = ok && read(s, reply, sizeof reply) > 0;
            close(s);
          }
        });
  }
  if (!ok) state.SkipWithError(qr_sysmsg());
  Configure(false);
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["calls/s"] = benchmark::Counter(kCalls / rounds.Ours());
}
BENCHMARK(BM_PingTcp)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
