// qr_gethostinfo of 1,000 hosts against the raw round trip plus decode of
// the same bytes, in the same run, from one minimal echo peer on loopback
// (a thread per transport): over UDP it answers the master-information
// probe, over TCP it answers each host-information request with one
// prepared reply of 1,000 hosts (12 load indices, 10 resources).
//  - ours: qr_gethostinfo by requirement, which sends over TCP to the
//    master, decodes the reply and expands it into hostInfo records;
//  - peer: connect, write the request bytes ours sent, read the reply and
//    decode it with xdr_hostInfoReply (no expansion), close;
//  - second row's peer: the bare round trip, the same without the decode.
// The counter "ours/peer" is the median over rounds of our time over the
// peer's (below 1: we are faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compare.h"
#include "loopback_peer.h"
#include "lib.err.h"
#include "lib.initenv.h"
#include "lib.vaqhost.h"
#include "vaqout.h"

namespace {

constexpr int kPort = 36918;
constexpr int kHosts = 1000;
constexpr int kIndex = 12;
constexpr int kRes = 10;

uint32_t Word(const unsigned char* b, int i) {
  uint32_t w;
  std::memcpy(&w, b + 4 * i, 4);
  return ntohl(w);
}

void SetWord(unsigned char* b, int i, uint32_t v) {
  const uint32_t n = htonl(v);
  std::memcpy(b + 4 * i, &n, 4);
}

// Reply turns a request header (hdrLen bytes) into a success reply carrying
// |body|: reply code 1, the body length, the header check sum made again.
std::string Reply(const unsigned char* req, size_t hdrLen, const std::string& body) {
  std::string out(reinterpret_cast<const char*>(req), hdrLen);
  auto* b = reinterpret_cast<unsigned char*>(out.data());
  b[0] = 0;
  b[1] = 1;
  if (hdrLen >= 16) SetWord(b, 2, static_cast<uint32_t>(body.size()));
  if (hdrLen >= 24) SetWord(b, 5, (Word(b, 0) ^ Word(b, 2) ^ Word(b, 4)) | (Word(b, 1) ^ Word(b, 3)));
  return out + body;
}

size_t HeaderLen(const unsigned char* b, size_t n) {
  if (n >= 16 && (Word(b, 3) & 0x80000000u)) return 72;
  return n >= 24 ? 24 : 16;
}

sockaddr_in Loopback() { return benchutil::Loopback(kPort); }

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// ReadMessage reads one framed message (header, then its body) from fd.
bool ReadMessage(int fd, std::string* msg) {
  msg->clear();
  char b[65536];
  size_t need = 24;
  while (msg->size() < need) {
    const ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) return false;
    msg->append(b, static_cast<size_t>(n));
    if (msg->size() >= 24) {
      const auto* u = reinterpret_cast<const unsigned char*>(msg->data());
      need = HeaderLen(u, msg->size()) + Word(u, 2);
    }
  }
  return true;
}

// EchoPeer serves UDP (the master probe) and TCP (host information).
class EchoPeer {
 public:
  EchoPeer(std::string master, std::string hosts)
      : master_(std::move(master)),
        hosts_(std::move(hosts)),
        peer_(
            kPort, [this](unsigned char* b, size_t n) { return Reply(b, HeaderLen(b, n), master_); },
            [this](int c) {
              std::string req;
              if (!ReadMessage(c, &req)) return;
              {
                std::lock_guard<std::mutex> g(mu_);
                lastRequest_ = req;
              }
              const auto* u = reinterpret_cast<const unsigned char*>(req.data());
              const std::string r = Reply(u, HeaderLen(u, req.size()), hosts_);
              if (WriteAll(c, r.data(), r.size())) {
                char b[256];
                while (read(c, b, sizeof b) > 0) {
                }
              }
            }) {}
  bool ok() const { return peer_.ok(); }
  std::string lastRequest() {
    std::lock_guard<std::mutex> g(mu_);
    return lastRequest_;
  }

 private:
  std::string master_, hosts_;
  std::mutex mu_;
  std::string lastRequest_;
  benchutil::LoopbackPeer peer_;  // last: its threads go before the replies they read
};

template <typename R, typename F>
std::string Encode(F codec, R* rec, size_t cap) {
  std::string buf(cap, '\0');
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(cap), XDR_ENCODE);
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = QRT_XDR_VERSION;
  const bool ok = codec(&x, rec, &h);
  buf.resize(ok ? xdr_getpos(&x) : 0);
  xdr_destroy(&x);
  return buf;
}

std::string MasterBody() {
  masterInfo m;
  std::memset(&m, 0, sizeof m);
  std::snprintf(m.hostName, sizeof m.hostName, "localhost");
  const in_addr_t addr = htonl(INADDR_LOOPBACK);
  std::memcpy(&m.addr, &addr, 4);
  const uint16_t port = htons(kPort);
  std::memcpy(&m.portno, &port, 2);
  return Encode(xdr_masterInfo, &m, 1024);
}

// HostsBody: 1,000 hosts over 10 resources, 5 types and 5 models.
std::string HostsBody() {
  static char names[kRes + 10][QR_NAME_LEN];
  static char* ptrs[kRes + 10];
  static float factors[5] = {1, 2, 3, 4, 5};
  for (int i = 0; i < kRes + 10; ++i) {
    std::snprintf(names[i], QR_NAME_LEN, i < kRes ? "res%d" : i < kRes + 5 ? "type%d" : "model%d", i);
    ptrs[i] = names[i];
  }
  shortQrInfo t{kRes, ptrs, 5, ptrs + kRes, 5, ptrs + kRes + 5, factors, nullptr, nullptr};
  std::vector<shortHInfo> h(kHosts);
  std::vector<float> thresholds(kIndex, 2.5f);
  std::vector<int> maps(2 * kHosts);
  static char dash[] = "-";
  for (int i = 0; i < kHosts; ++i) {
    shortHInfo& s = h[i];
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.hostName, sizeof s.hostName, "host%04d.cluster.example", i);
    s.hTypeIndx = i % 5;
    s.hModelIndx = i % 5;
    s.maxCpus = 16;
    s.maxMem = 65536;
    s.windows = dash;
    s.busyThreshold = thresholds.data();
    s.flags = 0x1;
    s.nRInt = 1;
    s.bitMapWords = 1;
    maps[2 * i] = 0x5 << (i % 4);
    s.resBitMaps = &maps[2 * i];
    s.DResBitMaps = &maps[2 * i + 1];
    s.cores = 8;
    s.pprocs = 2;
    s.cores_per_proc = 4;
    s.threads_per_core = 2;
  }
  hostInfoReply r{kHosts, kIndex, &t, h.data()};
  return Encode(xdr_hostInfoReply, &r, 4 << 20);
}

// Setup is the run's configuration and echo peer, made once for both rows:
// the library reads its environment once per process.
struct Setup {
  std::string dir, hosts, request, error;
  std::unique_ptr<EchoPeer> peer;
  ~Setup() {
    if (dir.empty()) return;
    std::remove((dir + "/qrt.conf").c_str());
    rmdir(dir.c_str());
  }
};

const Setup& TheSetup() {
  static Setup s;
  if (!s.dir.empty()) return s;
  char tmpl[] = "/tmp/ovxbench_queries.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) {
    s.error = "no temporary directory";
    return s;
  }
  s.dir = dir;
  FILE* f = std::fopen((s.dir + "/qrt.conf").c_str(), "w");
  if (f == nullptr) {
    s.error = "cannot write qrt.conf";
    return s;
  }
  std::fprintf(f, "QRT_CONFDIR=%s\nQRT_SERVERDIR=%s\nQRT_TMPDIR=%s\nQRT_ENABLE_OVX=n\nQRT_VAQ_PORT=%d\n", dir, dir, dir,
               kPort);
  std::fclose(f);
  setenv("QRT_ENVDIR", dir, 1);
  s.hosts = HostsBody();
  s.peer = std::make_unique<EchoPeer>(MasterBody(), s.hosts);
  if (!s.peer->ok()) {
    s.error = "the echo peer could not bind loopback";
  } else if (initenv_(nullptr, nullptr) < 0) {
    s.error = qr_sysmsg();
  } else {
    // The first call's request is the bytes the peer sends.
    char resReq[] = "select[res1]";
    int n = 0;
    if (qr_gethostinfo(resReq, &n, nullptr, 0, 0) == nullptr || n != kHosts) s.error = qr_sysmsg();
    s.request = s.peer->lastRequest();
  }
  return s;
}

// RoundTrip connects, writes |req|, reads the reply into |reply| and closes;
// with |decoded| it then decodes the reply's body into it.
bool RoundTrip(const std::string& req, std::string* reply, hostInfoReply* decoded) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback();
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && WriteAll(s, req.data(), req.size()) &&
            ReadMessage(s, reply);
  close(s);
  if (!ok || decoded == nullptr) return ok;
  const auto* u = reinterpret_cast<const unsigned char*>(reply->data());
  const size_t hl = HeaderLen(u, reply->size());
  XDR x;
  xdrmem_create(&x, reply->data() + hl, static_cast<u_int>(reply->size() - hl), XDR_DECODE);
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = QRT_XDR_VERSION;
  ok = xdr_hostInfoReply(&x, decoded, &h) && decoded->nHost == kHosts;
  xdr_destroy(&x);
  return ok;
}

// HostInfo1000 times qr_gethostinfo against the round trip of the same
// bytes, the reply decoded with xdr_hostInfoReply when |decode|.
void HostInfo1000(benchmark::State& state, bool decode) {
  const Setup& setup = TheSetup();
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  char resReq[] = "select[res1]";
  int n = 0;
  bool ok = true;
  std::string reply;
  shortQrInfo tables{};
  hostInfoReply decoded{0, 0, &tables, nullptr};
  ovxbench::Rounds rounds;
  constexpr int kCalls = 10;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < kCalls; ++i) ok = ok && qr_gethostinfo(resReq, &n, nullptr, 0, 0) != nullptr;
        },
        [&] {
          for (int i = 0; i < kCalls; ++i) ok = ok && RoundTrip(setup.request, &reply, decode ? &decoded : nullptr);
        });
  }
  if (!ok) state.SkipWithError(qr_sysmsg());
  free4hostinfo();
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["calls/s"] = benchmark::Counter(kCalls / rounds.Ours());
  state.counters["reply_bytes"] = static_cast<double>(setup.hosts.size());
}

void BM_HostInfo1000(benchmark::State& state) { HostInfo1000(state, true); }
// The bare round trip: the same bytes over the same connection pattern, the
// reply not decoded.
void BM_HostInfo1000_vs_RoundTrip(benchmark::State& state) { HostInfo1000(state, false); }
BENCHMARK(BM_HostInfo1000)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostInfo1000_vs_RoundTrip)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
