// Timed descriptor I/O over socketpairs and loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base.h"
#include "transport/internal.h"
#include "lib.params.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "support.h"

namespace {

double NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// WriteAll sends |data| with plain writes (the peer side of a test).
void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Listener is a loopback TCP listener on a port of the system's choice.
struct Listener {
  explicit Listener(int backlog = 16) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    addr = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(fd, backlog);
  }
  ~Listener() { close(fd); }
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
  int fd;
  sockaddr_in addr;
};

// Unanswered is a listener whose queue is full: a further connect is never
// answered (its handshake is dropped), which stands in for a silent host
// without leaving loopback.
struct Unanswered : Listener {
  Unanswered() : Listener(0) {
    filler = socket(AF_INET, SOCK_STREAM, 0);
    NonBlocking(filler);
    connect(filler, sa(), sizeof addr);
    struct pollfd p = {filler, POLLOUT, 0};
    poll(&p, 1, 5000);
  }
  ~Unanswered() { close(filler); }
  int filler;
};

// ClosedPort is a loopback port that nothing listens on.
uint16_t ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

enum class Kind { kSocketpair, kLoopback };

// Pair is two connected stream descriptors: ours and the peer's.
struct Pair {
  explicit Pair(Kind kind) {
    if (kind == Kind::kSocketpair) {
      int fds[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
      ours = fds[0];
      peer = fds[1];
      return;
    }
    Listener l;
    ours = socket(AF_INET, SOCK_STREAM, 0);
    connect(ours, l.sa(), sizeof l.addr);
    peer = accept(l.fd, nullptr, nullptr);
  }
  ~Pair() {
    if (ours >= 0) close(ours);
    ClosePeer();
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  int ours = -1;
  int peer = -1;
};

// The seam's call counter and its fake system calls.
long g_calls = 0;
ssize_t InterruptedRead(int, void*, size_t) {
  ++g_calls;
  errno = EINTR;
  return -1;
}
ssize_t OneByteRead(int, void* buf, size_t) {
  ++g_calls;
  *static_cast<char*>(buf) = 'x';
  return 1;
}
ssize_t CountedRead(int fd, void* buf, size_t len) {
  ++g_calls;
  return ::read(fd, buf, len);
}
ssize_t InterruptedWrite(int, const void*, size_t) {
  ++g_calls;
  errno = EINTR;
  return -1;
}
ssize_t ZeroWrite(int, const void*, size_t) {
  ++g_calls;
  return 0;
}
ssize_t OneByteWrite(int, const void*, size_t) {
  ++g_calls;
  return 1;
}
ssize_t BadWrite(int, const void*, size_t) {
  ++g_calls;
  errno = EBADF;
  return -1;
}

// PiecedRead hands the peer's next piece of g_pieces over just before each
// read, so the pieces come one a try whatever the machine's load.
int g_piecePeer = -1;
std::vector<std::string> g_pieces;
ssize_t PiecedRead(int fd, void* buf, size_t len) {
  if (!g_pieces.empty()) {
    WriteAll(g_piecePeer, g_pieces.front());
    g_pieces.erase(g_pieces.begin());
  }
  return ::read(fd, buf, len);
}

class Rdwr : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = 0; }
  ovxtest::ScopedSeam<ovx::RdwrCalls> calls_{ovx::g_rdwr};
};

TEST_F(Rdwr, BlockingReadAttemptLimits) {
  struct Case {
    const char* name;
    unsigned len;
    ssize_t (*read)(int, void*, size_t);
    long calls;
    unsigned result;
  } cases[] = {
      {"interrupted", 100, InterruptedRead, 3000, 0},
      {"at the threshold", 3072000, InterruptedRead, 3000, 0},
      {"above the threshold", 3072001, InterruptedRead, 30000000, 0},
      {"byte by byte, enough", 3000, OneByteRead, 3000, 3000},
      {"byte by byte, too few", 3001, OneByteRead, 3000, 0},
      {"nothing asked", 0, InterruptedRead, 0, 0},
  };
  std::vector<char> buf(3072001);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls = 0;
    ovx::g_rdwr.read = c.read;
    EXPECT_EQ(b_read_fix(-1, buf.data(), c.len), c.result);
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST_F(Rdwr, BlockingWriteAttemptLimits) {
  struct Case {
    const char* name;
    unsigned len;
    ssize_t (*write)(int, const void*, size_t);
    long calls;
    unsigned result;
    int err;  // qrerrno afterwards
  } cases[] = {
      {"nothing taken", 10, ZeroWrite, 3000, 0, 7},
      {"interrupted", 10, InterruptedWrite, 3000, 0, 7},
      {"failing", 10, BadWrite, 1, 0, 7},
      {"byte by byte, enough", 3000, OneByteWrite, 3000, 3000, 0},
      {"byte by byte, too few", 3001, OneByteWrite, 3000, 0, 7},
  };
  const std::vector<char> buf(4000, 'w');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls = 0;
    qrerrno = 0;
    ovx::g_rdwr.write = c.write;
    EXPECT_EQ(b_write_fix(-1, buf.data(), c.len), c.result);
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(qrerrno, c.err);
  }
}

// The time-out is read once per process: the children below must start from
// a process that has not read it.
TEST(IoTimeout, ReadOnceFromTheSetting) {
  OVX_FRESH_PROCESS();
  struct Case {
    const char* value;  // null: unset
    int ms;
  } cases[] = {{nullptr, 2000}, {"5", 5000}, {"0", 2000}, {"-3", 2000},
               {"abc", 2000},   {"7x", 7000}, {"99999999", 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    // The value is cached for the process, so each row gets its own.
    auto r = ovxtest::RunChild([&] {
      ovxtest::ScopedParam timeout(GP_QRT_IO_TIMEOUT, c.value != nullptr ? std::optional<std::string>(c.value)
                                                                           : std::nullopt);
      if (getIOTimeOut() != c.ms) return 1;
      ovxtest::ScopedParam unset(GP_QRT_IO_TIMEOUT, std::nullopt);
      return getIOTimeOut() == c.ms ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0);
  }
}

// ExpectResetHalfWay: the peer sends part of a message and closes; |read|
// gives 0 with ECONNRESET.
void ExpectResetHalfWay(Pair& p, const std::function<unsigned(int, void*, unsigned)>& read) {
  WriteAll(p.peer, "half");
  p.ClosePeer();
  char buf[10];
  errno = 0;
  EXPECT_EQ(read(p.ours, buf, sizeof buf), 0u);
  EXPECT_EQ(errno, ECONNRESET);
}

class RdwrOver : public Rdwr, public ::testing::WithParamInterface<Kind> {};

INSTANTIATE_TEST_SUITE_P(Transports, RdwrOver,
                         ::testing::Values(Kind::kSocketpair, Kind::kLoopback),
                         [](const auto& info) {
                           return info.param == Kind::kSocketpair ? "socketpair" : "loopback";
                         });

TEST_P(RdwrOver, BlockingTransfersWholeAndBroken) {
  Pair p(GetParam());
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got(data.size(), '\0');
  std::thread reader([&] { EXPECT_EQ(b_read_fix(p.peer, got.data(), got.size()), got.size()); });
  EXPECT_EQ(b_write_fix(p.ours, data.data(), data.size()), data.size());
  reader.join();
  EXPECT_EQ(got, data);

  ExpectResetHalfWay(p, b_read_fix);
}

TEST_P(RdwrOver, NonBlockingReadCollectsPiecesUntilThePeerCloses) {
  Pair p(GetParam());
  NonBlocking(p.ours);
  g_piecePeer = p.peer;
  g_pieces = {"abc", "defghij"};
  char buf[10];
  {
    // Two tries with one nap between them: the clock is checked only after
    // the first try, long before the time-out, so no machine load can make
    // the read give up.
    ovxtest::ScopedSeam<ovx::RdwrCalls> calls(ovx::g_rdwr, {PiecedRead, ::write});
    EXPECT_EQ(nb_read_fix2(p.ours, buf, sizeof buf, 2000), 10u);
  }
  EXPECT_TRUE(g_pieces.empty());
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");

  ExpectResetHalfWay(p, nb_read_fix);
}

TEST_P(RdwrOver, NonBlockingWriteEndsOnTime) {
  Pair p(GetParam());
  NonBlocking(p.ours);
  // The peer never reads, so the socket fills up and the clock runs out.
  std::vector<char> big(64 << 20, 'b');
  const double t0 = NowMs();
  errno = 0;
  EXPECT_EQ(nb_write_fix2(p.ours, big.data(), static_cast<unsigned>(big.size()), 300), 0u);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(NowMs() - t0, 300.0);
}

TEST_P(RdwrOver, ReadWithTimeOut) {
  Pair p(GetParam());
  std::thread writer([&] {
    SleepMs(50);
    WriteAll(p.peer, "01234");
    SleepMs(50);
    WriteAll(p.peer, "56789");
  });
  char buf[10];
  EXPECT_EQ(nb_read_timeout(p.ours, buf, sizeof buf, 5), 10u);
  writer.join();
  EXPECT_EQ(std::string(buf, 10), "0123456789");

  qrerrno = 0;
  EXPECT_EQ(nb_read_timeout(p.ours, buf, sizeof buf, 1), 0u);
  EXPECT_EQ(qrerrno, 12);

  ExpectResetHalfWay(p, [](int s, void* b, unsigned n) { return nb_read_timeout(s, b, n, 5); });

  qrerrno = 0;
  EXPECT_EQ(nb_read_timeout(-1, buf, sizeof buf, 1), 0u);
  EXPECT_EQ(qrerrno, 71);
}

// The time-out of one second must be the first the process reads.
TEST_F(Rdwr, NonBlockingReadGivesUpAfterTheIoTimeout) {
  OVX_FRESH_PROCESS();
  ovxtest::ScopedParam timeout(GP_QRT_IO_TIMEOUT, "1");
  Pair p(Kind::kSocketpair);
  NonBlocking(p.ours);
  ovx::g_rdwr.read = CountedRead;
  char buf[4];
  const double t0 = NowMs();
  errno = 0;
  EXPECT_EQ(nb_read_fix(p.ours, buf, sizeof buf), 0u);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(NowMs() - t0, 1000.0);
  // Tries are 50 ms (a twentieth of the time-out) apart, so at most 22 fit.
  EXPECT_GE(g_calls, 2);
  EXPECT_LE(g_calls, 22);

  g_calls = 0;
  EXPECT_EQ(nb_read_fix2(p.ours, buf, sizeof buf, 300), 0u);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LE(g_calls, 4);
}

TEST_F(Rdwr, NonBlockingWriteToAGonePeer) {
  ovxtest::ScopedSignals restore({SIGPIPE});
  ASSERT_NE(Signal_(SIGPIPE, SIG_IGN), SIG_ERR);
  Pair p(Kind::kSocketpair);
  NonBlocking(p.ours);
  p.ClosePeer();
  qrerrno = 0;
  errno = 0;
  EXPECT_EQ(nb_write_fix(p.ours, "data", 4), 0u);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(qrerrno, 42);
}

// The descriptor under test sits below 1024 (select) or above it (poll).
enum class Place { kLow, kHigh };

class Select : public ::testing::TestWithParam<Place> {
 protected:
  void SetUp() override {
    getrlimit(RLIMIT_NOFILE, &saved_);
    if (GetParam() == Place::kHigh) {
      struct rlimit rl = saved_;
      if (rl.rlim_max < 2048) GTEST_SKIP() << "the descriptor limit stays below 2048";
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  }
  void TearDown() override { setrlimit(RLIMIT_NOFILE, &saved_); }
  // Place moves |fd| to its place and returns the new number.
  int Put(int fd) {
    if (GetParam() == Place::kLow) return fd;
    const int high = 1500 + next_++;
    dup2(fd, high);
    close(fd);
    return high;
  }
  bool high() const { return GetParam() == Place::kHigh; }
  int next_ = 0;
  struct rlimit saved_ = {};
};

INSTANTIATE_TEST_SUITE_P(Descriptors, Select, ::testing::Values(Place::kLow, Place::kHigh),
                         [](const auto& info) { return info.param == Place::kLow ? "select" : "poll"; });

volatile sig_atomic_t g_alarms = 0;
void OnAlarm(int) { g_alarms = g_alarms + 1; }

TEST_P(Select, EventsTimeOutsAndErrors) {
  Pair p(Kind::kSocketpair);
  p.ours = Put(p.ours);

  int ev = 1;
  struct timeval zero = {0, 0};
  EXPECT_EQ(fd_select(p.ours, &ev, &zero), 0);

  WriteAll(p.peer, "x");
  // select counts each set that holds the descriptor; poll counts it once.
  ev = 1 | 2 | 4;
  EXPECT_EQ(fd_select(p.ours, &ev, nullptr), high() ? 1 : 2);
  EXPECT_EQ(ev, 1 | 2);
  EXPECT_EQ(rd_select_(p.ours, nullptr), 1);

  // A closed peer: readable (end of file); poll also reports the hang-up.
  p.ClosePeer();
  ev = 1;
  EXPECT_EQ(fd_select(p.ours, &ev, nullptr), 1);
  EXPECT_EQ(ev, high() ? (1 | 4) : 1);

  qrerrno = 0;
  EXPECT_EQ(fd_select(p.ours, nullptr, nullptr), -1);
  EXPECT_EQ(qrerrno, 3);
  qrerrno = 0;
  ev = 1;
  EXPECT_EQ(fd_select(-1, &ev, nullptr), -1);
  EXPECT_EQ(qrerrno, 3);
  qrerrno = 0;
  EXPECT_EQ(rd_select_(-2, nullptr), -1);
  EXPECT_EQ(qrerrno, 3);

  // A descriptor that is not open fails in both branches.
  const int gone = Put(dup(p.ours));
  close(gone);
  ev = 1;
  errno = 0;
  EXPECT_EQ(fd_select(gone, &ev, &zero), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_P(Select, SignalRestartsTheWait) {
  Pair p(Kind::kSocketpair);
  p.ours = Put(p.ours);
  ovxtest::ScopedSignals restore({SIGALRM});
  g_alarms = 0;
  ASSERT_NE(Signal_(SIGALRM, OnAlarm), SIG_ERR);
  struct itimerval it = {};
  it.it_value.tv_usec = 100000;
  setitimer(ITIMER_REAL, &it, nullptr);
  int ev = 1;
  struct timeval one = {1, 0};
  EXPECT_EQ(fd_select(p.ours, &ev, &one), 0);
  EXPECT_EQ(g_alarms, 1);
}

TEST_P(Select, MicrosecondsCountOnlyForSelect) {
  Pair p(Kind::kSocketpair);
  p.ours = Put(p.ours);
  int ev = 1;
  struct timeval half = {0, 500000};
  const double t0 = NowMs();
  EXPECT_EQ(fd_select(p.ours, &ev, &half), 0);
  if (high()) {
    // poll takes the seconds alone: no wait, and the time-out is untouched.
    EXPECT_EQ(half.tv_usec, 500000);
  } else {
    EXPECT_GE(NowMs() - t0, 490.0);
    EXPECT_EQ(half.tv_sec, 0);
    EXPECT_EQ(half.tv_usec, 0);
  }
}

TEST_P(Select, ConnectWithoutBlocking) {
  Listener l;
  int s = Put(socket(AF_INET, SOCK_STREAM, 0));
  NonBlocking(s);
  EXPECT_EQ(nb_connect(s, l.sa(), sizeof l.addr, 5), 0);
  close(s);

  // A refused connect fails with the connect error; qrerrno is left alone.
  sockaddr_in closed = Loopback(ClosedPort());
  s = Put(socket(AF_INET, SOCK_STREAM, 0));
  NonBlocking(s);
  qrerrno = 0;
  errno = 0;
  EXPECT_EQ(nb_connect(s, reinterpret_cast<sockaddr*>(&closed), sizeof closed, 5), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(qrerrno, 0);
  close(s);

  Unanswered silent;
  s = Put(socket(AF_INET, SOCK_STREAM, 0));
  NonBlocking(s);
  qrerrno = 0;
  EXPECT_EQ(nb_connect(s, silent.sa(), sizeof silent.addr, 1), -1);
  EXPECT_EQ(qrerrno, 12);
  close(s);
}

TEST(NbConnect, BadArgumentsAndBlockingSockets) {
  Listener l;
  qrerrno = 0;
  EXPECT_EQ(nb_connect(-1, l.sa(), sizeof l.addr, 1), -1);
  EXPECT_EQ(qrerrno, 3);
  qrerrno = 0;
  EXPECT_EQ(nb_connect(0, nullptr, sizeof l.addr, 1), -1);
  EXPECT_EQ(qrerrno, 3);
  qrerrno = 0;
  EXPECT_EQ(nb_connect(0, l.sa(), 0, 1), -1);
  EXPECT_EQ(qrerrno, 3);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(nb_connect(s, l.sa(), sizeof l.addr, -1), 0);
  close(s);
}

TEST(DetectTimeout, WaitsForData) {
  Pair p(Kind::kSocketpair);
  std::thread writer([&] {
    SleepMs(200);
    WriteAll(p.peer, "x");
  });
  EXPECT_EQ(detectTimeout_(p.ours, 0), 0);
  writer.join();
  char c;
  ASSERT_EQ(::read(p.ours, &c, 1), 1);
  qrerrno = 0;
  EXPECT_EQ(detectTimeout_(p.ours, 1), -1);
  EXPECT_EQ(qrerrno, 12);
  qrerrno = 0;
  EXPECT_EQ(detectTimeout_(-1, 1), -1);
  EXPECT_EQ(qrerrno, 71);
}

volatile sig_atomic_t g_prev_calls = 0;
void PrevHandler(int) { g_prev_calls = g_prev_calls + 1; }

bool Blocked(int sig) {
  sigset_t cur;
  sigprocmask(SIG_BLOCK, nullptr, &cur);
  return sigismember(&cur, sig) == 1;
}

// The caller's SIGALRM action, alarm and mask before a b_connect_ call; the
// test's own are back afterwards.
struct CallerAlarmState {
  explicit CallerAlarmState(bool block_alarm) {
    struct sigaction act = {};
    act.sa_handler = PrevHandler;
    act.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &act, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    if (block_alarm) sigaddset(&mask, SIGALRM);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    alarm(100);
  }
  ovxtest::ScopedSignals restore_{SIGALRM};
  // ExpectRestored checks that the action, the alarm (still counting from
  // 100 s) and the mask came back, SIGALRM ends up unblocked, and the
  // connect's own alarm never reached the caller's handler.
  static void ExpectRestored() {
    EXPECT_EQ(g_prev_calls, 0);
    struct sigaction cur;
    sigaction(SIGALRM, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, PrevHandler);
    EXPECT_NE(cur.sa_flags & SA_RESTART, 0);
    struct itimerval it;
    getitimer(ITIMER_REAL, &it);
    EXPECT_GT(it.it_value.tv_sec, 80);
    EXPECT_LE(it.it_value.tv_sec, 100);
    EXPECT_TRUE(Blocked(SIGUSR2));
    EXPECT_FALSE(Blocked(SIGUSR1));
    EXPECT_FALSE(Blocked(SIGALRM));
  }
};

TEST(BConnect, ConnectsAndRestoresTheCallersAlarm) {
  Listener l;
  CallerAlarmState state(false);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(b_connect_(s, l.sa(), sizeof l.addr, 5), 0);
  CallerAlarmState::ExpectRestored();
  close(s);

  sockaddr_in closed = Loopback(ClosedPort());
  s = socket(AF_INET, SOCK_STREAM, 0);
  errno = 0;
  EXPECT_EQ(b_connect_(s, reinterpret_cast<sockaddr*>(&closed), sizeof closed, 5), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  CallerAlarmState::ExpectRestored();
  close(s);
}

TEST(BConnect, TimesOutOnTheAlarm) {
  Unanswered silent;
  CallerAlarmState state(true);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  const double t0 = NowMs();
  errno = 0;
  EXPECT_EQ(b_connect_(s, silent.sa(), sizeof silent.addr, 1), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(NowMs() - t0, 900.0);
  CallerAlarmState::ExpectRestored();
  close(s);
}

TEST(BConnect, NoCallerAlarmStaysNone) {
  ovxtest::ScopedSignals restore({SIGALRM});
  Listener l;
  ASSERT_NE(Signal_(SIGALRM, SIG_DFL), SIG_ERR);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(b_connect_(s, l.sa(), sizeof l.addr, 5), 0);
  struct itimerval it;
  getitimer(ITIMER_REAL, &it);
  EXPECT_EQ(it.it_value.tv_sec, 0);
  EXPECT_EQ(it.it_value.tv_usec, 0);
  struct sigaction cur;
  sigaction(SIGALRM, nullptr, &cur);
  EXPECT_EQ(cur.sa_handler, SIG_DFL);
  close(s);
}

volatile sig_atomic_t g_usr1 = 0;
void OnUsr1(int) { g_usr1 = g_usr1 + 1; }

TEST(BAccept, SignalsWaitUntilTheAcceptIsDone) {
  ovxtest::ScopedSignals restore({SIGUSR1});
  Listener l;
  ASSERT_NE(Signal_(SIGUSR1, OnUsr1), SIG_ERR);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    SleepMs(200);
    kill(parent, SIGUSR1);
    SleepMs(200);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    connect(s, l.sa(), sizeof l.addr);
    SleepMs(100);
    _exit(0);
  }
  sockaddr_in from = {};
  socklen_t len = sizeof from;
  // Without the mask the signal would end accept() with EINTR.
  const int fd = b_accept_(l.fd, reinterpret_cast<sockaddr*>(&from), &len);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(g_usr1, 1);
  EXPECT_FALSE(Blocked(SIGUSR1));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  close(fd);
  int status;
  waitpid(child, &status, 0);
}

TEST(BlockSigs, KeepsTheTenAndTheGivenSignal) {
  ovxtest::ScopedSignals restore({});
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  sigset_t mask;
  sigset_t old;
  ASSERT_EQ(blockSigs_(SIGUSR1, &mask, &old), 0);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGPIPE, SIGTERM,
                  SIGUSR1}) {
    EXPECT_FALSE(Blocked(sig)) << sig;
    EXPECT_EQ(sigismember(&mask, sig), 0) << sig;
  }
  for (int sig : {SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH}) EXPECT_TRUE(Blocked(sig)) << sig;
  EXPECT_EQ(sigismember(&old, SIGUSR2), 0);
  unblocksig(SIGUSR2);
  EXPECT_FALSE(Blocked(SIGUSR2));
  EXPECT_TRUE(Blocked(SIGALRM));
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace
