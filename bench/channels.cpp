// Channels against the plain system calls they wrap, in the same run:
//  - buffered TCP on loopback: messages (a 72-byte header and a body of 64 B
//    or 64 KiB) queued, written and received through the channel layer, with
//    joining on (chanEnqueue2_) and off (chanEnqueue_), against a plain
//    non-blocking write/read loop of the same bytes;
//  - chanRpc_ against a raw write/read round trip to the same echoing peer;
//  - chanPoll_ and chanSelect_ over 10, 100 and 1000 buffered channels, one
//    message arriving per call, against raw poll over the same descriptors
//    and one read of the message.
// The counter "ours/peer" is the median over rounds of our time over the
// peer's (below 1: we are faster).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "lib.channel.h"
#include "lib.ovxhdr.h"

namespace {

// Message is one framed message: the default 72-byte header, then the body.
std::string Message(size_t body) {
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  initOVXHeader_(&hdr);
  hdr.opCode = 1;
  hdr.length = static_cast<unsigned>(body);
  char head[QRT_HDR_LEN_MAX];
  xdr_packOVXHeader(head, &hdr);
  std::string m(head, static_cast<size_t>(getQrtHeaderLen()));
  m.append(body, 'b');
  return m;
}

// TcpPair is a connected loopback stream: |a| connects, |b| is accepted.
struct TcpPair {
  TcpPair() {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(l, reinterpret_cast<sockaddr*>(&addr), len);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
    a = socket(AF_INET, SOCK_STREAM, 0);
    connect(a, reinterpret_cast<sockaddr*>(&addr), len);
    b = accept(l, nullptr, nullptr);
    close(l);
    const int on = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  int a = -1;
  int b = -1;
};

void RaiseFileLimit(rlim_t want) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want) {
    rl.rlim_cur = rl.rlim_max < want ? rl.rlim_max : want;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

void Table() {
  chanCleanup_();
  chanInit_();
}

Buffer* Queued(const std::string& bytes) {
  Buffer* b = nullptr;
  chanAllocBuf_(&b, static_cast<int>(bytes.size()));
  std::memcpy(b->data, bytes.data(), bytes.size());
  b->len = static_cast<unsigned>(bytes.size());
  return b;
}

int TakeAll(int k) {
  int n = 0;
  Buffer* m = nullptr;
  while (chanDequeue_(k, &m) == 0) {
    chanFreeBuf_(m);
    ++n;
  }
  return n;
}

// Arguments: body size, joining (1) or not (0).
void BM_BufferedTcp(benchmark::State& state) {
  const size_t body = static_cast<size_t>(state.range(0));
  const bool join = state.range(1) != 0;
  Table();
  TcpPair tcp;
  const int tx = chanOpenSock_(tcp.a, CHAN_OP_NONBLOCK);
  const int rx = chanOpenSock_(tcp.b, CHAN_OP_NONBLOCK);
  const std::string m = Message(body);
  // Rounds of about 4 MiB each way.
  const int count = static_cast<int>(std::max<size_t>(16, (4u << 20) / m.size()));
  std::string all;
  for (int i = 0; i < count; ++i) all += m;
  std::vector<char> sink(256 * 1024);
  ovxbench::Rounds rounds;
  bool ok = true;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < count; ++i) {
            Buffer* b = Queued(m);
            if ((join ? chanEnqueue2_(tx, b) : chanEnqueue_(tx, b)) != 0) ok = false;
          }
          int got = 0;
          while (got < count && ok) {
            if (chanWriteMore(tx, 1, nullptr) < 0) ok = false;
            chanReadMore(rx, count, nullptr, 0);
            got += TakeAll(rx);
          }
        },
        [&] {
          size_t sent = 0, received = 0;
          while (received < all.size()) {
            if (sent < all.size()) {
              const ssize_t n = write(tcp.a, all.data() + sent, all.size() - sent);
              if (n > 0) sent += static_cast<size_t>(n);
            }
            const ssize_t r = read(tcp.b, sink.data(), sink.size());
            if (r > 0) received += static_cast<size_t>(r);
          }
        });
  }
  if (!ok) state.SkipWithError("a channel operation failed");
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(count) / rounds.Ours());
  chanCleanup_();
}

// Echo answers every |request| bytes it reads with |reply|, until the
// connection closes.
void Echo(int fd, size_t request, const std::string& reply) {
  std::vector<char> buf(request);
  for (;;) {
    size_t got = 0;
    while (got < request) {
      const ssize_t n = read(fd, buf.data() + got, request - got);
      if (n <= 0) return;
      got += static_cast<size_t>(n);
    }
    if (write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
  }
}

void BM_RpcRoundTrip(benchmark::State& state) {
  Table();
  TcpPair tcp;
  const std::string request(64, 'q');
  const std::string reply = Message(64);
  std::thread peer(Echo, tcp.b, request.size(), reply);
  const int k = chanOpenSock_(tcp.a, CHAN_OP_NOXDR);
  std::vector<char> in(request.begin(), request.end());
  Buffer req{};
  req.data = in.data();
  req.len = static_cast<unsigned>(in.size());
  std::vector<char> back(reply.size());
  constexpr int kBatch = 500;
  ovxbench::Rounds rounds;
  bool ok = true;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            Buffer out{};
            QRTHeader hdr;
            if (chanRpc_(k, &req, &out, &hdr, 5000) != 0) ok = false;
            std::free(out.data);
          }
        },
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            if (write(tcp.a, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ok = false;
            size_t got = 0;
            while (got < back.size()) {
              const ssize_t n = read(tcp.a, back.data() + got, back.size() - got);
              if (n <= 0) {
                ok = false;
                break;
              }
              got += static_cast<size_t>(n);
            }
          }
        });
  }
  if (!ok) state.SkipWithError("a round trip failed");
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["us/rtt"] = rounds.Ours() / kBatch * 1e6;
  chanCleanup_();  // closes our end: the peer's read ends
  peer.join();
  close(tcp.b);
}

// Arguments: 0 chanPoll_, 1 chanSelect_; the number of channels.
void BM_Multiplex(benchmark::State& state) {
  const bool poll_form = state.range(0) == 0;
  const int n = static_cast<int>(state.range(1));
  RaiseFileLimit(static_cast<rlim_t>(2 * n + 64));
  Table();
  std::vector<int> chans, peers;
  std::vector<struct pollfd> raw;
  for (int i = 0; i < n; ++i) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("no descriptors left");
      return;
    }
    chans.push_back(chanOpenSock_(fds[0], CHAN_OP_NONBLOCK));
    peers.push_back(fds[1]);
    raw.push_back({fds[0], POLLIN, 0});
  }
  const std::string m = Message(64);
  std::vector<char> buf(m.size());
  auto sock = std::make_unique<Masks>();
  auto chanmask = std::make_unique<Masks>();
  constexpr int kBatch = 200;
  ovxbench::Rounds rounds;
  bool ok = true;
  int next = 0;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            const int c = next++ % n;
            if (write(peers[c], m.data(), m.size()) != static_cast<ssize_t>(m.size())) ok = false;
            struct timeval tv = {1, 0};
            chanData* slots = nullptr;
            if (poll_form) {
              if (chanPoll_(nullptr, 0, &slots, &tv) != 1) ok = false;
            } else {
              std::memset(sock->rmask, 0, sizeof sock->rmask);
              if (chanSelect_(sock.get(), chanmask.get(), &tv) < 1) ok = false;
            }
            if (TakeAll(chans[c]) != 1) ok = false;
          }
        },
        [&] {
          for (int i = 0; i < kBatch; ++i) {
            const int c = next++ % n;
            if (write(peers[c], m.data(), m.size()) != static_cast<ssize_t>(m.size())) ok = false;
            if (poll(raw.data(), static_cast<nfds_t>(n), 1000) != 1) ok = false;
            if (read(raw[c].fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) ok = false;
          }
        });
  }
  if (!ok) state.SkipWithError("a wait missed its message");
  state.counters["ours/peer"] = rounds.TimeRatio();
  chanCleanup_();
  for (int fd : peers) close(fd);
}

}  // namespace

BENCHMARK(BM_BufferedTcp)->ArgsProduct({{64, 65536}, {1, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpcRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Multiplex)->ArgsProduct({{0, 1}, {10, 100, 1000}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
