// Sockets, privileged ports and descriptor bookkeeping. Everything that binds
// or connects runs in a child inside a network namespace of its own (as
// root; skipped otherwise), and the unprivileged cases run this binary again
// under setpriv inside that namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostname.h"
#include "ovx_alloc.h"
#include "lib.conn.h"
#include "lib.err.h"
#include "lib.hostvars.h"
#include "lib.params.h"
#include "lib.sock.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "sockaddr.h"
#include "netns.h"
#include "support.h"
#include "transport/internal.h"

namespace {

using ovxtest::InNetns;

// Gives the local port in host order, or -1 when getsockname fails. Passing a failed socket (-1)
// therefore makes the port comparison fail instead of reading an unset address. A socket that was
// never bound gives 0.
int Port(int s) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  return sockaddr_getport(&ss);
}

// Both arguments are in host byte order and converted here, so callers pass 7200 or
// INADDR_LOOPBACK as they are.
sockaddr_in Inet(uint16_t port, uint32_t addr = INADDR_ANY) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  return a;
}

// Hold binds a plain socket to |port| (listening when asked) so nobody else
// gets it.
int Hold(uint16_t port, bool listening = false) {
  // A failed bind is recorded as a test failure, but the descriptor still comes back. The caller
  // owns it and must keep it open for as long as the port has to stay taken.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Inet(port);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
  if (listening) listen(s, 4);
  return s;
}

// ScopedParam sets one genParams_ row for the test and unsets it after.
class ScopedParam {
 public:
  // The string is duplicated because the destructor frees it. The row's earlier value is
  // overwritten and not put back, so use this only on a row that is unset.
  ScopedParam(int row, const char* value) : row_(row) { genParams_[row_].paramValue = strdup(value); }
  ~ScopedParam() {
    std::free(genParams_[row_].paramValue);
    genParams_[row_].paramValue = nullptr;
  }
  // A copy would free the same string a second time.
  ScopedParam(const ScopedParam&) = delete;
  ScopedParam& operator=(const ScopedParam&) = delete;

 private:
  int row_;
};

// Assigned to g_config.nonPrivilegedPorts to answer "no", which turns on privileged ports for the
// ezkar path.
int Privileged() { return 0; }
// Put in place of listen through ovx::g_sock, so that bind succeeds and only the listen step
// fails. It sets errno as the real call would.
int FailingListen(int, int) {
  errno = EADDRINUSE;
  return -1;
}

TEST(Descriptors, SocketsNeverTakeTheStandardDescriptors) {
  // Standard output and error are closed in the child, so it answers with
  // the number of the first check that failed.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    // The kernel hands out the lowest free number, so with 0 to 2 closed a plain socket() would
    // return 0. That forces the wrappers to move the socket up and close the low descriptor.
    close(0);
    close(1);
    close(2);
    const int a = Socket_(AF_INET, SOCK_DGRAM, 0);
    if (a < 3) return 10;
    for (int fd = 0; fd < 3; ++fd) {
      // The exit code names the descriptor left open: 12 means descriptor 1.
      if (fcntl(fd, F_GETFD) != -1) return 11 + fd;
    }
    const int b = nonStdSocket(AF_UNIX, SOCK_STREAM, 0);
    if (b < 3 || fcntl(0, F_GETFD) != -1) return 20;
    // Descriptor 0 is free again at this point, so open must return exactly 0. That provides a low
    // descriptor for get_nonstd_desc_ to move.
    if (open("/dev/null", O_RDONLY) != 0) return 30;
    const int c = get_nonstd_desc_(0);
    // The move must leave a usable copy at 3 or above and close the original.
    if (c < 3 || fcntl(0, F_GETFD) != -1 || fcntl(c, F_GETFD) == -1) return 31;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // A negative number and one already above 2 come back unchanged.
  EXPECT_EQ(get_nonstd_desc_(-1), -1);
  EXPECT_EQ(get_nonstd_desc_(5), 5);
}

TEST(Descriptors, BlockingAndNonBlockingFlags) {
  ovxtest::TempDir dir;
  const int fd = open(dir.Write("f", "x").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(io_nonblock_(fd), 0);
  // Masking both bits shows that io_nonblock_ replaces the status flags: O_APPEND, set at open, is
  // gone afterwards.
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK);
  // Both flags are set again because the call above dropped O_APPEND. io_block_ must then clear
  // O_NONBLOCK alone.
  fcntl(fd, F_SETFL, O_NONBLOCK | O_APPEND);
  ASSERT_GE(io_block_(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
  close(fd);
}

TEST(PrivilegedPorts, CountDownFrom1023AndWrap) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    _qr_openlog("sock_test", nullptr, 1, "LOG_WARNING");
    // The port counter lives on between calls in one process, so every expected number below
    // depends on the calls before it. Adding or removing a call shifts them all.
    const int a = CreateSock_(AF_INET, SOCK_STREAM);
    const int b = CreateSock_(AF_INET, SOCK_STREAM);
    EXPECT_EQ(Port(a), 1023);
    EXPECT_EQ(Port(b), 1022);
    EXPECT_NE(fcntl(a, F_GETFD) & FD_CLOEXEC, 0);
    // A port in use is passed over.
    const int held = Hold(1021);
    const int c = CreateSock_(AF_INET, SOCK_STREAM);
    EXPECT_EQ(Port(c), 1020);
    for (int fd : {a, b, c, held}) close(fd);
    // The last port given was 1020, so the search goes on at 1019 and reaches 512 after 508 binds.
    // Each socket is closed at once, which shows that a freed port is not reused before the
    // counter wraps.
    for (int want = 1019; want >= 512; --want) {
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in any = Inet(0);
      ASSERT_EQ(bindPrivPort(s, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
      EXPECT_EQ(Port(s), want);
      close(s);
    }
    // After 512 the counter starts over at 1023, which is free because the first socket was closed
    // above.
    const int wrapped = CreateSock_(AF_INET, SOCK_STREAM);
    EXPECT_EQ(Port(wrapped), 1023);
    close(wrapped);

    // Every privileged port taken: 512 attempts, then the warning. Holding
    // them takes 512 descriptors beside whatever this process has open.
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    // Only the soft limit is raised, up to 4096 or the hard limit if that is lower; a hard limit
    // of 2048 gives 2048.
    if (rl.rlim_cur < 4096 && rl.rlim_max > rl.rlim_cur) {
      rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
    std::vector<int> all;
    // Ports 512 to 1023 inclusive make 512 sockets. They stay open until the failing call has been
    // checked.
    for (int port = 512; port <= 1023; ++port) all.push_back(Hold(static_cast<uint16_t>(port)));
    qrerrno = 0;
    EXPECT_EQ(CreateSock_(AF_INET, SOCK_STREAM), -1);
    EXPECT_EQ(qrerrno, 7);
    for (int fd : all) close(fd);

    // An unsupported domain gives 3, unlike the 7 for a search that found no port. A bad
    // descriptor passed to bindPrivPort gives 3 as well.
    EXPECT_EQ(CreateSock_(AF_UNIX, SOCK_STREAM), -1);
    EXPECT_EQ(qrerrno, 3);
    sockaddr_in any = Inet(0);
    EXPECT_EQ(bindPrivPort(-1, reinterpret_cast<sockaddr*>(&any), sizeof any), -1);
    EXPECT_EQ(qrerrno, 3);
  });
  EXPECT_CHILD_OK(r);
  // 98 is EADDRINUSE on Linux. A count of one shows that the warning is given once for the whole
  // search and not for each port tried.
  EXPECT_EQ(ovxtest::CountOf(r.err, "bindPrivPort: privilege port between 512 and 1023 can not be used. errno=98"), 1u)
      << r.err;
}

TEST(PrivilegedPorts, AuthenticationSettingAndTheEzkarPath) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    {
      // With QRT_AUTH set only option 2 asks for a privileged port.
      ScopedParam auth(GP_QRT_AUTH, "ezkar");
      const int priv = CreateSock2(AF_INET, SOCK_STREAM, 2);
      const int any = CreateSock2(AF_INET, SOCK_STREAM, 0);
      EXPECT_EQ(Port(priv), 1023);
      EXPECT_GE(Port(any), 1024);
      const int ezkar = CreateSockEzkar_(AF_INET, SOCK_STREAM);
      EXPECT_GE(Port(ezkar), 1024);
      for (int fd : {priv, any, ezkar}) close(fd);
    }
    // Non-privileged ports configured (the answer of an unset setting).
    const int open = CreateSockEzkar_(AF_INET, SOCK_STREAM);
    EXPECT_GE(Port(open), 1024);
    close(open);

    // Privileged ports for the ezkar path: a counter of its own.
    const ovx::ConfigCalls saved = ovx::g_config;
    ovx::g_config.nonPrivilegedPorts = Privileged;
    const int first = CreateSock_(AF_INET, SOCK_STREAM);  // 1022: 1023 went above
    // This counter starts at 1023 although CreateSock_ has already moved on to 1022. The socket in
    // first must stay open until e2 is made, or e2 would get 1022 instead of 1021.
    const int e1 = CreateSockEzkar_(AF_INET, SOCK_STREAM);
    const int e2 = CreateSockEzkar_(AF_INET, SOCK_STREAM);
    EXPECT_EQ(Port(first), 1022);
    EXPECT_EQ(Port(e1), 1023);
    EXPECT_EQ(Port(e2), 1021);  // 1022 is taken
    EXPECT_NE(fcntl(e1, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(CreateSockEzkar_(AF_UNIX, SOCK_STREAM), -1);
    EXPECT_EQ(qrerrno, 3);
    ovx::g_config = saved;
    for (int fd : {first, e1, e2}) close(fd);
  });
  EXPECT_CHILD_OK(r);
}

std::string SelfPath() {
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // the result is empty.
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// RunScenario runs SockHelper's scenario under setpriv with |privs|.
ovxtest::ChildResult RunScenario(const std::string& scenario, std::vector<std::string> privs) {
  // The environment carries the scenario through setpriv to the new process, where SockHelper
  // reads it.
  setenv("OVX_SOCK_SCENARIO", scenario.c_str(), 1);
  // The sanitizers' leak check cannot stop the world for a changed user.
  const char* asan = getenv("ASAN_OPTIONS");
  // The option is appended, so whatever the caller had already set in ASAN_OPTIONS is kept.
  setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
  std::vector<std::string> argv = {"setpriv"};
  argv.insert(argv.end(), privs.begin(), privs.end());
  // The DISABLED_ prefix keeps the helper out of ordinary runs, so it needs both the exact filter
  // and the flag that runs disabled tests.
  argv.insert(argv.end(), {SelfPath(), "--gtest_filter=SockHelper.DISABLED_Scenario", "--gtest_also_run_disabled_tests"});
  return ovxtest::RunProgram(argv);
}

TEST(PrivilegedPorts, RefusedToOtherUsersAndToRootWithoutTheCapability) {
  SKIP_UNLESS_ROOT();
  // The first case gives up root altogether. The second stays root but loses net_bind_service from
  // the bounding set, so running the binary again cannot bring the capability back.
  struct Case {
    const char* scenario;
    std::vector<std::string> privs;
  } cases[] = {
      {"unprivileged", {"--reuid=65534", "--regid=65534", "--clear-groups"}},
      {"nocap", {"--inh-caps=-net_bind_service", "--bounding-set=-net_bind_service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    ovxtest::ChildResult r = InNetns([&] {
      const ovxtest::ChildResult helper = RunScenario(c.scenario, c.privs);
      EXPECT_EQ(helper.exit_code, 0) << helper.out;
      // The helper's log lines come back with this child's.
      std::fputs(helper.err.c_str(), stderr);
    });
    EXPECT_CHILD_OK(r);
    const std::string& report = r.err;
    // EACCES ends the search at the first port; no warning of ports used up.
    EXPECT_EQ(ovxtest::CountOf(report, "bindPrivPort: bind failed, errno=13"), 1u) << report;
    EXPECT_EQ(ovxtest::CountOf(report, "can not be used"), 0u) << report;
  }
}

TEST(SockHelper, DISABLED_Scenario) {
  const char* which = std::getenv("OVX_SOCK_SCENARIO");
  // The scenario must come from RunScenario; run by hand without the variable, the test stops
  // here.
  ASSERT_NE(which, nullptr);
  _qr_openlog("sock_test", nullptr, 1, "LOG_ERR");
  sockaddr_in any = Inet(0);
  if (std::strcmp(which, "unprivileged") == 0) {
    // Not root: a client socket takes any port, and an explicit privileged
    // bind is refused.
    const int s = CreateSock_(AF_INET, SOCK_STREAM);
    ASSERT_GE(s, 0);
    // An unbound socket would report 0, so this also proves that CreateSock_ did bind the socket
    // to a port.
    EXPECT_GE(Port(s), 1024);
    const int t = socket(AF_INET, SOCK_STREAM, 0);
    // The parent expects exactly one "bind failed" line for the whole scenario. Another refused
    // privileged bind in this branch would upset that count.
    EXPECT_EQ(bindPrivPort(t, reinterpret_cast<sockaddr*>(&any), sizeof any), -1);
    EXPECT_EQ(qrerrno, 7);
  } else {
    // Root without the bind capability: the privileged bind fails.
    EXPECT_EQ(CreateSock_(AF_INET, SOCK_STREAM), -1);
    EXPECT_EQ(qrerrno, 7);
  }
}

TEST(Listening, TcpCreateResults) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    qrerrno = 0;
    // Domain 0 is rejected when the second argument is 0, yet accepted in the loop below where
    // that argument is 1.
    EXPECT_EQ(TcpCreate_(0, 0, 7000), -1);
    EXPECT_EQ(qrerrno, 3);
    EXPECT_EQ(TcpCreate_(AF_UNIX, 1, 7000), -1);
    // With 0 as the second argument the port number is ignored: the socket comes back unbound and
    // reports port 0.
    const int unbound = TcpCreate_(AF_INET, 0, 7000);
    ASSERT_GE(unbound, 3);
    EXPECT_EQ(Port(unbound), 0);
    close(unbound);

    // Both rounds use port 7000, so the first socket has to be closed before the second is made.
    for (int domain : {AF_INET, 0}) {
      SCOPED_TRACE(domain);
      const int s = TcpCreate_(domain, 1, 7000);
      ASSERT_GE(s, 3);
      EXPECT_EQ(Port(s), 7000);
      int on = 0;
      socklen_t len = sizeof on;
      getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &on, &len);
      EXPECT_EQ(on, 1);
      getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, &len);
      EXPECT_EQ(on, 1);
      close(s);
    }

    // -2: the port has a listener; -3: listen itself fails.
    const int listener = Hold(7001, true);
    qrerrno = 0;
    EXPECT_EQ(TcpCreate_(AF_INET, 1, 7001), -2);
    EXPECT_EQ(qrerrno, 7);
    // Port 7001 is released first, so that bind succeeds and the next result can come only from
    // listen.
    close(listener);
    ovx::g_sock.listen = FailingListen;
    EXPECT_EQ(TcpCreate_(AF_INET, 1, 7001), -3);
    ovx::g_sock.listen = ::listen;

    // -1: no socket can be made at all.
    const int probe = open("/dev/null", O_RDONLY);
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe);
    setrlimit(RLIMIT_NOFILE, &tight);
    EXPECT_EQ(TcpCreate_(AF_INET, 1, 7002), -1);
    EXPECT_EQ(qrerrno, 7);
    setrlimit(RLIMIT_NOFILE, &saved);
    close(probe);
  });
  EXPECT_CHILD_OK(r);
}

TEST(Listening, PortRanges) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    _qr_openlog("sock_test", nullptr, 1, "LOG_ERR");
    // A reversed range and 0 to 0 are not errors; each still yields a bound socket.
    for (auto range : {std::pair{7000, 6999}, std::pair{0, 0}}) {
      const int s = createSock2PortRange(AF_INET, range.first, range.second);
      ASSERT_GE(s, 3);
      EXPECT_GT(Port(s), 0);
      close(s);
    }
    const int a = Hold(7100, true);
    const int b = Hold(7101, true);
    EXPECT_EQ(createSock2PortRange(AF_INET, 7100, 7101), -1);
    // With 7100 and 7101 held, one more port in the range is enough: only 7102 can be the answer.
    const int third = createSock2PortRange(AF_INET, 7100, 7102);
    EXPECT_EQ(Port(third), 7102);
    for (int fd : {a, b, third}) close(fd);
    EXPECT_EQ(createSock2PortRange(AF_UNIX, 1, 2), -1);
    EXPECT_EQ(qrerrno, 3);
  });
  EXPECT_CHILD_OK(r);
  // Only the call with the full range may log this; the rejected domain and the successful calls
  // must not.
  EXPECT_EQ(ovxtest::CountOf(r.err, "createSock2PortRange: All ports in the range <7100-7101> are in use. Set a different "
                         "port range with QRT_ZEWS_PORT_RANGE in qrt.conf."),
            1u)
      << r.err;
}

TEST(ServerSocket, CreateAcceptDescribeDestroy) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    _qr_openlog("sock_test", nullptr, 1, "LOG_ERR");
    // Port 0 lets the system choose, and the chosen number must end up in the port field. A
    // backlog of 0 becomes 1024, while the 8 given further down is kept.
    qr_svrsock_t* s = svrsockCreate_(0, 0, nullptr, 5);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->port, 0);
    EXPECT_EQ(Port(s->sockfd), s->port);
    EXPECT_EQ(s->backlog, 1024);
    EXPECT_EQ(s->options, 5);
    EXPECT_EQ(sockaddr_getport(reinterpret_cast<AddrStorage_T*>(s->localAddr)), s->port);
    char* text = svrsockToString_(s);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(qr_getmyhostname2()) + ":" + std::to_string(s->port));
    // The caller owns the text and frees it.
    std::free(text);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Inet(static_cast<uint16_t>(s->port), INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // connect has already returned, so the connection is waiting in the queue and accept does not
    // block.
    const int accepted = svrsockAccept_(s, 0);
    EXPECT_GE(accepted, 0);
    close(accepted);
    close(client);
    svrsockDestroy_(s);

    // On a given address; then that port is taken.
    sockaddr_in at = Inet(7200, INADDR_LOOPBACK);
    qr_svrsock_t* fixed = svrsockCreate_(0, 8, reinterpret_cast<sockaddr*>(&at), 0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->port, 7200);
    EXPECT_EQ(fixed->backlog, 8);
    qrerrno = 0;
    EXPECT_EQ(svrsockCreate_(0, 8, reinterpret_cast<sockaddr*>(&at), 0), nullptr);
    EXPECT_EQ(qrerrno, 7);
    svrsockDestroy_(fixed);

    // Creation makes at least two allocations, and failing either must give a null result with 23.
    // The fault is switched off right after the call so that it cannot hit the checks.
    for (long nth : {1L, 2L}) {
      SCOPED_TRACE(nth);
      ovx::allocFaults.failNth = nth;
      EXPECT_EQ(svrsockCreate_(0, 0, nullptr, 0), nullptr);
      ovx::allocFaults.failNth = 0;
      EXPECT_EQ(qrerrno, 23);
    }

    // This socket never listens, so accept fails with EINVAL. The struct is on the stack and was
    // not made by svrsockCreate_, so only its descriptor is closed.
    qr_svrsock_t idle = {socket(AF_INET, SOCK_STREAM, 0), 0, nullptr, 0, 0};
    EXPECT_EQ(svrsockAccept_(&idle, 0), -1);
    EXPECT_EQ(qrerrno, 8);
    close(idle.sockfd);
    EXPECT_EQ(svrsockAccept_(nullptr, 0), -1);
    EXPECT_EQ(qrerrno, 3);
    EXPECT_EQ(svrsockToString_(nullptr), nullptr);
    // Destroying null must simply return; a crash would show in the child's result.
    svrsockDestroy_(nullptr);
  });
  EXPECT_CHILD_OK(r);
  EXPECT_EQ(ovxtest::CountOf(r.err, "svrsockAccept_: kzm accept() failed, "), 1u) << r.err;
  // 22 is EINVAL from the socket that does not listen. The single count also shows that the null
  // handle was turned away without these messages.
  EXPECT_EQ(ovxtest::CountOf(r.err, "svrsockAccept_ failed, errno=22"), 1u) << r.err;
}

TEST(TcpConnect, ConnectsAndReportsRefusedConnects) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    const int listener = Hold(7300, true);
    // The returned socket is non-blocking with or without a time limit. Nobody accepts, because
    // the kernel completes the handshake for a listening socket by itself.
    for (bool limited : {true, false}) {
      struct timeval tv = {5, 0};
      const int s = TcpConnect_("127.0.0.1", 7300, limited ? &tv : nullptr);
      ASSERT_GE(s, 3);
      EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
      close(s);
    }
    struct Case {
      const char* name;
      const char* host;
      int port;
      long usec;
      int err;
    } cases[] = {
        {"refused", "127.0.0.1", 7301, 0, 70},
        {"no such name", "", 7300, 0, 46},
        {"no answer", "127.0.0.1", 7302, 200000, 12},
    };
    // 7302 listens with a full queue, so a further connect is never answered.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Inet(7302);
    bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(silent, 0);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Inet(7302, INADDR_LOOPBACK);
    // On Linux a backlog of 0 still admits one connection. The filler takes that place and must
    // stay open while the "no answer" case runs.
    connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A non-zero usec is the whole limit, so 200000 waits 0.2 seconds; the other cases get 5
      // seconds.
      struct timeval tv = {c.usec != 0 ? 0 : 5, c.usec};
      qrerrno = 0;
      errno = 0;
      EXPECT_EQ(TcpConnect_(c.host, c.port, &tv), -1);
      EXPECT_EQ(qrerrno, c.err);
      // Only the refused case promises the system's own errno to the caller; the others are judged
      // by qrerrno alone.
      if (c.err == 70) {
        EXPECT_EQ(errno, ECONNREFUSED);
      }
    }
    for (int fd : {listener, silent, filler}) close(fd);
  });
  EXPECT_CHILD_OK(r);
}

TEST(ReservedSockets, ParkedFromDescriptor20) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    EXPECT_EQ(opensocks_(3), 3);
    EXPECT_EQ(currentsocket_, 20);
    for (int fd = 20; fd < 23; ++fd) {
      SCOPED_TRACE(fd);
      int type = 0;
      socklen_t len = sizeof type;
      EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
      EXPECT_EQ(type, SOCK_STREAM);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      // The sockets are parked in the order they are made: descriptor 20 has port 1023 and 22 has
      // 1021.
      EXPECT_EQ(Port(fd), 1023 - (fd - 20));  // made as root: privileged
    }
    // Descriptors 20 to 22 count as busy only while rootuid_ is set. The rows for 19 and 23 test
    // the numbers just outside the parked range.
    struct Busy {
      char root;
      int fd;
      int busy;
    } busy[] = {{1, 20, 1}, {1, 22, 1}, {1, 23, 0}, {1, 19, 0}, {0, 20, 0}, {1, -1, 0}};
    for (const auto& b : busy) {
      SCOPED_TRACE(testing::Message() << "root " << int{b.root} << " fd " << b.fd);
      rootuid_ = b.root;
      EXPECT_EQ(qr_fdbusy(b.fd), b.busy);
    }
    rootuid_ = 0;
    for (int num : {0, 300}) {
      SCOPED_TRACE(num);
      // Counts of 0 and 300 both fall back to 15, which fills 20 to 34; hence the look at 34, the
      // last one.
      EXPECT_EQ(opensocks_(num), 15);
      EXPECT_EQ(fcntl(34, F_GETFD) != -1, true);
    }
    // Room for only three descriptors from 20: three are parked.
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit tight = saved;
    // A limit of 23 makes 22 the highest number allowed, which leaves 20, 21 and 22.
    tight.rlim_cur = 23;
    // Lowering the limit does not close descriptors already open, so the sockets parked earlier
    // have to go first.
    for (int fd = 20; fd < 40; ++fd) close(fd);
    setrlimit(RLIMIT_NOFILE, &tight);
    qrerrno = 0;
    EXPECT_EQ(opensocks_(5), 3);
    // The shortfall shows in two ways: the smaller count returned and the error number.
    EXPECT_EQ(qrerrno, 7);
    setrlimit(RLIMIT_NOFILE, &saved);
  });
  EXPECT_CHILD_OK(r);
}

TEST(ConnectionTable, RecordFindAndRemove) {
  char official[1025];
  // Entries are recorded under the resolved name, while the lookups below pass "localhost" and
  // must reach the same entry.
  ASSERT_NE(ns_getHostNameByName_("localhost", official, sizeof official), nullptr);
  // This test runs in the test process itself, so both tables are set up here before use. The
  // numbers 7 and 9 are only recorded; the test opens no such sockets.
  initconntbl_();
  inithostsock_();
  EXPECT_EQ(delhostbysock_(7), -1);
  EXPECT_EQ(connected_(official, 7, -1, 3), 0);
  char host[] = "localhost";
  EXPECT_EQ(_getcurseqno_(host), 3);
  _setcurseqno_(host, 4);
  EXPECT_EQ(_getcurseqno_(host), 4);
  char buf[1025];
  EXPECT_EQ(gethostbysock_(7, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, official);
  char tiny[2];
  // A buffer too small for the name gives an empty string, not a shortened one.
  EXPECT_EQ(gethostbysock_(7, tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(gethostbysock_(7, nullptr, 10), -1);
  // Starting from zeros proves that the -1 for the missing second socket was written by the call.
  int socks[2] = {0, 0};
  EXPECT_EQ(_isconnected_(host, socks), 1);
  EXPECT_EQ(socks[0], 7);
  EXPECT_EQ(socks[1], -1);
  // A -1 leaves a value as it was: this call adds 9 in the second slot, and 7 is still in the
  // first when the list is read below.
  EXPECT_EQ(connected_(official, -1, 9, -1), 0);
  EXPECT_EQ(_gethostdata_(host)[1], 9);
  EXPECT_EQ(qr_fdbusy(7), 1);
  EXPECT_EQ(qr_fdbusy(9), 1);

  connectEnt* list = nullptr;
  // The result counts hosts, not sockets: two sockets to one host make one entry.
  ASSERT_EQ(_findmyconnections_(&list), 1);
  EXPECT_STREQ(list[0].hostname, official);
  EXPECT_EQ(list[0].csock[0], 7);
  EXPECT_EQ(list[0].csock[1], 9);
  char** names = qr_findmyconnections();
  EXPECT_STREQ(names[0], official);
  EXPECT_EQ(names[1], nullptr);

  // This lookup also removes: afterwards the host is not connected, 7 is no longer busy and a
  // second call gives -1. Checks that need the entry must come before it.
  EXPECT_EQ(getConnectionNum_(host), 7);
  EXPECT_EQ(qr_isconnected(host), 0);
  EXPECT_EQ(gethostbysock_(7, buf, sizeof buf), -1);
  // An unknown socket leaves this marker in the buffer, unlike the empty string for a buffer that
  // is too small.
  EXPECT_STREQ(buf, "QRT_HOST_NULL");
  EXPECT_EQ(qr_fdbusy(7), 0);
  EXPECT_EQ(getConnectionNum_(host), -1);
  // With no connections the count is 0 and the caller's pointer is not written.
  connectEnt* untouched = nullptr;
  EXPECT_EQ(_findmyconnections_(&untouched), 0);
  EXPECT_EQ(untouched, nullptr);
  char empty[] = "";
  EXPECT_EQ(qr_isconnected(empty), 0);
}

TEST(ConnectionTable, RunningOutOfMemoryIsReportedNotFatal) {
  // The child keeps the forced failures and the table contents away from other tests. Its exit
  // code tells which check failed.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("sock_test", nullptr, 1, "LOG_ERR");
    char host[] = "somehost";
    // The fault is armed for one call only, so that the checks and the name lookup after it can
    // allocate.
    ovx::allocFaults.failNth = 1;
    const int rc = hostIndex_(host, 5);
    ovx::allocFaults.failNth = 0;
    if (rc != -1 || qrerrno != 23) return 1;
    char official[1025];
    if (ns_getHostNameByName_("localhost", official, sizeof official) == nullptr) return 2;
    // The value block, then the reverse entry: neither failure leaves an entry.
    for (long nth : {1L, 2L}) {
      ovx::allocFaults.failNth = nth;
      const int c = connected_(official, 5, -1, -1);
      ovx::allocFaults.failNth = 0;
      // Both parts matter: the call must report failure, and a half-recorded host must not be
      // found afterwards.
      if (c != -1 || qr_isconnected(official) != 0) return 3;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("hostIndex_ : malloc HostSock failed"), std::string::npos) << r.err;
}

}  // namespace
