// loopback_peer.h: a minimal daemon stand-in for the benchmarks: UDP and TCP
// on 127.0.0.1:port, one thread each, until destroyed. The UDP handler turns
// each datagram into the reply sent back (empty: none); the TCP handler
// serves one accepted connection, which the peer then closes.
#ifndef OVX_BENCH_LOOPBACK_PEER_H
#define OVX_BENCH_LOOPBACK_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace benchutil {

// Runs an in-process server on loopback. The constructor binds both sockets and then starts the
// threads, which pass incoming data to the caller's handlers; the destructor sets a shared stop
// flag, wakes both threads and joins them.
inline sockaddr_in Loopback(int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The two handlers run on different threads, so state they share needs its own synchronization.
class LoopbackPeer {
 public:
  using UdpHandler = std::function<std::string(unsigned char* data, size_t n)>;
  using TcpHandler = std::function<void(int fd)>;

  LoopbackPeer(int port, UdpHandler udp, TcpHandler tcp) : port_(port), onUdp_(std::move(udp)), onTcp_(std::move(tcp)) {
    sockaddr_in a = Loopback(port_);
    const int on = 1;
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    tcp_ = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Done before the threads start, so clients may send once the constructor returns with ok()
    // true: the kernel queues what arrives early.
    ok_ = bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(tcp_, 64) == 0;
    udpThread_ = std::thread([this] {
      unsigned char b[65536];
      for (;;) {
        sockaddr_in from;
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(udp_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // An empty datagram gives n == 0 and ends this thread too, so clients must send at least
        // one byte.
        if (n <= 0 || stop_) return;
        const std::string r = onUdp_(b, static_cast<size_t>(n));
        if (!r.empty()) sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    });
    tcpThread_ = std::thread([this] {
      for (;;) {
        const int c = accept(tcp_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) close(c);
          return;
        }
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Connections are served in turn. The handler must leave c open, as it is closed below,
        // and the destructor waits for a handler still blocked on c.
        onTcp_(c);
        close(c);
      }
    });
  }
  ~LoopbackPeer() {
    // Set before the wake-ups, so the UDP thread returns instead of handing the "x" datagram to
    // its handler.
    stop_ = true;
    shutdown(udp_, SHUT_RDWR);
    shutdown(tcp_, SHUT_RDWR);
    sockaddr_in a = Loopback(port_);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
    udpThread_.join();
    tcpThread_.join();
    // Closed only after the joins, because the threads use these descriptors until they return.
    close(udp_);
    close(tcp_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  bool ok() const { return ok_; }

 private:
  int port_;
  UdpHandler onUdp_;
  TcpHandler onTcp_;
  int udp_ = -1, tcp_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread udpThread_, tcpThread_;
};

}  // namespace benchutil

#endif
