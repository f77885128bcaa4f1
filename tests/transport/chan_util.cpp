/*
 * Gives the channel tests real sockets and a far end they control. A case makes a Table first,
 * then a Pair or PyPeer, takes the near descriptor and wraps it with Adopt; the peer's bytes go in
 * through Send or Do, and messages are looked at through Taken or Last. Whoever calls Take owns
 * that descriptor, while the helper closes what it still holds. Recv and Do wait through ReadyIn
 * before each read, so a silent peer ends in a test failure.
 */
#include "chan_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sockaddr.h"
#include "support.h"
#include "transport/internal.h"

namespace chantest {
namespace {

constexpr int kBoundMs = 10000;

// ReadyIn waits for |fd| to turn readable within the generous bound.
bool ReadyIn(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int n;
  do {
    // Each retry after a signal starts the bound anew. A hang-up also makes poll return above
    // zero, so the caller's read must tell an ended stream from data.
    n = poll(&p, 1, kBoundMs);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace

std::string Msg(const std::string& name) {
  static const ovxtest::Vectors v("transport/messages.txt");
  return v.Bytes(name);
}

Table::Table() {
  chanCleanup_();
  EXPECT_EQ(chanInit_(), 0);
}

Table::~Table() { chanCleanup_(); }

Pair Pair::Unix() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return Pair(fds[0], fds[1]);
}

Pair Pair::Tcp() {
  sockaddr_in addr;
  const int l = Listener(4, &addr);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  // Connecting before accepting works on one thread because the kernel completes the handshake
  // into the listener's backlog.
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int a = accept(l, nullptr, nullptr);
  close(l);
  const int on = 1;
  setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Pair(c, a);
}

Pair::Pair(Pair&& other) noexcept : ours_(other.ours_), peer_(other.peer_) {
  // The moved-from pair must forget both descriptors, or its destructor would close them under the
  // new owner.
  other.ours_ = -1;
  other.peer_ = -1;
}

Pair::~Pair() {
  if (ours_ >= 0) close(ours_);
  ClosePeer();
}

int Pair::Take() {
  const int fd = ours_;
  ours_ = -1;
  return fd;
}

void Pair::Send(const std::string& bytes) const {
  EXPECT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string Pair::Recv(size_t n) const {
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    if (!ReadyIn(peer_)) {
      ADD_FAILURE() << "the peer got " << got.size() << " of " << n << " bytes";
      break;
    }
    // Asking for no more than is missing leaves later bytes in the socket for the next Recv.
    const size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
    const ssize_t r = read(peer_, buf, want);
    if (r <= 0) {
      ADD_FAILURE() << "the peer's read ended after " << got.size() << " of " << n << " bytes";
      break;
    }
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

void Pair::ClosePeer() {
  if (peer_ >= 0) close(peer_);
  peer_ = -1;
}

int Bound(int type, sockaddr_in* addr) {
  const int s = socket(AF_INET, type, 0);
  // The zeroed port asks the system for a free one; getsockname then writes the chosen port back
  // into *addr.
  std::memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(addr), len), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(addr), &len), 0);
  return s;
}

int Listener(int backlog, sockaddr_in* addr) {
  const int l = Bound(SOCK_STREAM, addr);
  EXPECT_EQ(listen(l, backlog), 0);
  return l;
}

int Port(int s) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  return sockaddr_getport(&ss);
}

std::string Taken(int chfd) {
  Buffer* b = nullptr;
  if (chanDequeue_(chfd, &b) != 0) return "<none>";
  std::string s(b->data, b->len);
  chanFreeBuf_(b);
  return s;
}

int Adopt(int fd) {
  const int k = chanOpenSock_(fd, CHAN_OP_NONBLOCK);
  EXPECT_GE(k, 0);
  return k;
}

Buffer* Last(int chfd) {
  Buffer* q = ovx::g_chan.slots[chfd].recv;
  // The queue head is a sentinel, linked to itself when empty, and must not be returned as a node.
  return q == nullptr || q->back == q ? nullptr : q->back;
}

PyPeer::PyPeer() {
  sockaddr_in addr;
  const int l = Listener(4, &addr);
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const std::string script = std::string(OVX_FIXTURE_DIR) + "/transport/peer.py";
  const std::string port = std::to_string(ntohs(addr.sin_port));
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1], l}) close(fd);
    execlp("python3", "python3", script.c_str(), port.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit keeps the child from running on as a second copy of the
    // test program.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  EXPECT_TRUE(ReadyIn(l)) << "the peer did not connect";
  ours_ = accept(l, nullptr, nullptr);
  close(l);
}

PyPeer::~PyPeer() {
  if (ours_ >= 0) close(ours_);
  close(in_);
  close(out_);
  // After a failed fork pid_ is -1, and kill would then signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

int PyPeer::Take() {
  const int fd = ours_;
  ours_ = -1;
  return fd;
}

std::string PyPeer::Do(const std::string& command) {
  const std::string line = command + "\n";
  EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  for (;;) {
    // An answer may arrive over several reads, and bytes past its newline stay in pending_ for the
    // next call.
    const size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    if (!ReadyIn(out_)) {
      ADD_FAILURE() << "no answer from the peer to: " << command;
      return "";
    }
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
      ADD_FAILURE() << "the peer ended before answering: " << command;
      return "";
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace chantest
