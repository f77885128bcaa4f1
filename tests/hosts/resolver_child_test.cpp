// The time-limited resolver child, both copies, against the system resolver
// in a namespace of the case's own (resolver_ns.h): which look-ups reach the
// process's resolver, time-outs on the monotonic clock, the child's life
// cycle (killed, stopped, reaped, ended with its parent's pipe), SIGPIPE,
// descriptors above 1023, and the lines and timing each copy writes.
#include <netdb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "base.h"
#include "lib.osal.h"
#include "lib.profile.h"
#include "log/internal.h"
#include "nscache_fixture.h"
#include "resolver_ns.h"
#include "resolverchild.h"
#include "resolverchild_internal.h"

namespace {

using namespace nstest;
namespace rc = ovx::resolver;
using ovxtest::DnsName;
using ovxtest::DnsTable;
using ovxtest::ReverseName;

const DnsTable &Names() {
  static const DnsTable t = {
      {"nodea", DnsName{.a = {"10.0.0.1"}}},
      {"nxname", DnsName{.rcode = 3}},
      {"sfname", DnsName{.rcode = 2}},
      {"slow", DnsName{.a = {"10.0.0.3"}, .delayMs = 300}},
      {"silent", DnsName{.silent = true}},
      {ReverseName("10.0.0.1"), DnsName{.ptr = "nodea"}},
  };
  return t;
}

int Forward(const char *name) {
  addrinfo *res = nullptr;
  const int r = nb_my_getaddrinfo_(name, -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, &res);
  if (r == 0) freeaddrinfo(res);
  return r;
}

int Reverse(const char *addr) {
  AddrStorage_T ss = Addr(addr);
  char host[1025];
  return nb_getnameinfo(reinterpret_cast<sockaddr *>(&ss), sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                        NI_NAMEREQD);
}

in_addr V4(const char *addr) {
  in_addr a{};
  inet_pton(AF_INET, addr, &a);
  return a;
}

// Reaped: the process |pid| is no child of ours any more (collected).
bool Reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// WaitGone waits (generously bounded) until the child's reply pipe shows its
// end, which it does once the child has closed it by ending.
bool WaitGone(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 20000) == 1 && (p.revents & POLLHUP) != 0;
}

char *FakeHost() { return const_cast<char *>("rchost"); }

// LibLog points the library's main log at a file of the case's own, where
// the host-entry copy writes its lines.
class LibLog {
 public:
  LibLog() { _qr_openlog("rctest", dir_.path().c_str(), 0, "LOG_DEBUG"); }
  ~LibLog() { qr_closelog_ext(); }
  std::string Text() const { return ovxtest::ReadFile(dir_.Join("rctest.log.rchost")).value_or(""); }
  bool Has(const std::string &part) const { return Text().find(part) != std::string::npos; }

 private:
  ovxtest::ScopedLogSettings settings_;
  ovxtest::ScopedSeam<char *(*)()> host_{ovx::logSeams.hostName, FakeHost};
  ovxtest::TempDir dir_;
};

class Child : public Cache {
 protected:
  void TearDown() override {
    rc::ResetForTest();
    Cache::TearDown();
  }
  ovxtest::ScopedSeam<int> nsTimeout_{rc::nsHostLookupTimeout};
  ovxtest::ScopedSeam<int> heTimeout_{libHostLookupTimeout};
};

TEST_F(Child, NegativeTimeOutLooksUpDirectly) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  EXPECT_EQ(Forward("nodea"), 0);
  EXPECT_NE(nb_gethostbyname("nodea"), nullptr);
  EXPECT_EQ(rc::NameServiceChild().serverPid, -1);
  EXPECT_EQ(rc::HostEntryChild().serverPid, -1);
  EXPECT_EQ(ns.Queries("A", "nodea"), 2);  // the process's own, one each

  // A running child is stopped by the next look-up after the time-out went
  // negative, and collected.
  rc::nsHostLookupTimeout = 5000;
  ASSERT_EQ(Forward("nodea"), 0);
  const pid_t child = rc::NameServiceChild().serverPid;
  ASSERT_GT(child, 0);
  rc::nsHostLookupTimeout = -1;
  EXPECT_EQ(Forward("nodea"), 0);
  EXPECT_EQ(rc::NameServiceChild().serverPid, -1);
  EXPECT_EQ(rc::NameServiceChild().connected, 0);
  EXPECT_TRUE(Reaped(child));
}

// Every guarded look-up is asked of the child first; only what it confirms
// reaches the process's resolver, so a refused name is asked exactly once.
TEST_F(Child, OnlyConfirmedLookUpsReachTheProcess) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  LibLog log;
  rc::nsHostLookupTimeout = 5000;
  libHostLookupTimeout = 5000;
  enum Kind { kNsName, kNsAddr, kHeName, kHeAddr };
  struct Case {
    Kind kind;
    const char *host;
    bool resolves;
  } cases[] = {
      {kNsName, "nodea", true},   {kNsName, "nxname", false}, {kNsName, "sfname", false},
      {kNsAddr, "10.0.0.1", true}, {kNsAddr, "10.0.0.7", false}, {kHeName, "nodea", true},
      {kHeName, "nxname", false}, {kHeAddr, "10.0.0.1", true}, {kHeAddr, "10.0.0.7", false},
  };
  pid_t nsPid = 0, hePid = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    const bool isName = c.kind == kNsName || c.kind == kHeName;
    const std::string qtype = isName ? "A" : "PTR", qname = isName ? c.host : ReverseName(c.host);
    const int before = ns.Queries(qtype, qname);
    const bool nameService = c.kind == kNsName || c.kind == kNsAddr;
    bool ok = false;
    if (nameService) {
      const int r = c.kind == kNsName ? Forward(c.host) : Reverse(c.host);
      ok = r == 0;
      EXPECT_EQ(r, ok ? 0 : EAI_NONAME);
    } else {
      const in_addr a = V4(c.host);
      ok = (c.kind == kHeName ? nb_gethostbyname(c.host) : nb_gethostbyaddr(&a)) != nullptr;
    }
    EXPECT_EQ(ok, c.resolves);
    EXPECT_EQ(ns.Queries(qtype, qname) - before, c.resolves ? 2 : 1);
    // Each copy keeps one child of its own for all its look-ups.
    pid_t &mine = nameService ? nsPid : hePid;
    const pid_t now = (nameService ? rc::NameServiceChild() : rc::HostEntryChild()).serverPid;
    if (mine == 0) mine = now;
    EXPECT_GT(now, 0);
    EXPECT_EQ(now, mine);
  }
  EXPECT_NE(nsPid, hePid);
  // The copies word their lines apart: the host-entry copy always reports
  // an in-time failure, the name-service copy only under LC_TRACE.
  EXPECT_TRUE(log.Has("resolveHostByDNS: host <nxname> resolution failed, in time"));
  EXPECT_FALSE(Logged("resolution failed, in time"));
  EXPECT_TRUE(Logged("resolveHostByDNS: new name resolution server <" + std::to_string(nsPid) + "> created"));
  EXPECT_TRUE(log.Has("resolveHostByDNS: new name resolution server <" + std::to_string(hePid) + "> created"));
}

class HangingLookUp : public Child, public ::testing::WithParamInterface<int> {};

// A look-up the resolver does not answer ends at the time-out: the child's
// time-out line is written, the process itself never asks the resolver, and
// the late child is stopped and collected. (The silent responder never
// answers, so only the library's own time-out can end the call.)
TEST_P(HangingLookUp, EndsAfterTheTimeOut) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  const int timeout = GetParam();
  rc::nsHostLookupTimeout = timeout;
  ASSERT_EQ(Forward("nodea"), 0);
  const pid_t child = rc::NameServiceChild().serverPid;
  EXPECT_EQ(Forward("silent"), EAI_NONAME);
  EXPECT_TRUE(Logged("resolveHostByDNS: failed to resolve host <silent>: communication  timeout"));
  EXPECT_EQ(ns.Queries("A", "silent"), 1);  // the child's; the process never asked
  EXPECT_EQ(rc::NameServiceChild().serverPid, -1);
  EXPECT_TRUE(Reaped(child));
  // The next look-up has a child of its own.
  EXPECT_EQ(Forward("nodea"), 0);
  EXPECT_GT(rc::NameServiceChild().serverPid, 0);
  EXPECT_NE(rc::NameServiceChild().serverPid, child);
}
INSTANTIATE_TEST_SUITE_P(Ms, HangingLookUp, ::testing::Values(400, 2500));

TEST_F(Child, ZeroTimeOutRefusesEveryLookUp) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  LibLog log;
  rc::nsHostLookupTimeout = 0;
  libHostLookupTimeout = 0;
  std::vector<pid_t> seen;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // "slow" resolves, 300 ms late: a refusal shows the process never asked.
    EXPECT_EQ(Forward("slow"), EAI_NONAME);
    EXPECT_EQ(rc::NameServiceChild().serverPid, -1);
    EXPECT_EQ(nb_gethostbyname("slow"), nullptr);
    EXPECT_EQ(rc::HostEntryChild().serverPid, -1);
  }
  int started = 0;
  for (const auto &[level, text] : Lines()) {
    if (text.rfind("resolveHostByDNS: new name resolution server <", 0) != 0) continue;
    ++started;
    const pid_t pid = std::atoi(text.c_str() + text.find('<') + 1);
    for (pid_t p : seen) EXPECT_NE(p, pid);
    seen.push_back(pid);
    EXPECT_TRUE(Reaped(pid));
  }
  EXPECT_EQ(started, 3);  // a new child for every look-up
  EXPECT_TRUE(Logged("resolveHostByDNS: failed to resolve host <slow>: communication  timeout"));
  EXPECT_TRUE(log.Has("resolveHostByDNS: failed to resolve host <slow>: communication timeout"));
}

// The child starts with every signal at its default action and none
// blocked, whatever the process has set, so the SIGTERM of a time-out ends
// it even in a process that ignores and blocks SIGTERM.
TEST_F(Child, ChildResetsItsSignals) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  ovxtest::ScopedSignals signals({SIGTERM});
  signal(SIGTERM, SIG_IGN);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  rc::nsHostLookupTimeout = 300;
  ASSERT_EQ(Forward("nodea"), 0);
  const pid_t child = rc::NameServiceChild().serverPid;
  EXPECT_EQ(Forward("silent"), EAI_NONAME);
  EXPECT_TRUE(Reaped(child));
}

TEST_F(Child, KilledChildIsNoticedAndReplaced) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  rc::nsHostLookupTimeout = 5000;
  ASSERT_EQ(Forward("nodea"), 0);
  const pid_t first = rc::NameServiceChild().serverPid;
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  ASSERT_TRUE(WaitGone(rc::NameServiceChild().replyFd));
  EXPECT_EQ(Forward("nodea"), 0);
  EXPECT_TRUE(Logged("my_rd_select_: got exception"));
  const pid_t second = rc::NameServiceChild().serverPid;
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_TRUE(Reaped(first));
  EXPECT_EQ(ns.Queries("A", "nodea"), 4);  // each look-up: the child's, then the process's
}

// KillOnStart is a log hook that kills each new child as soon as the parent
// reports it and waits until it has gone, so the request that follows meets
// a pipe without reader.
void KillOnStart(int level, const char *text) {
  CaptureLog(level, text);
  const std::string t = text;
  if (t.rfind("resolveHostByDNS: new name resolution server <", 0) != 0) return;
  kill(std::atoi(t.c_str() + t.find('<') + 1), SIGKILL);
  // Gone once its end of the request pipe is closed too (not always the
  // same moment as the reply pipe's).
  struct pollfd p = {rc::NameServiceChild().requestFd, POLLOUT, 0};
  for (int i = 0; i < 20000 && (p.revents & POLLERR) == 0; ++i) {
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) break;
    usleep(1000);
  }
}

// A request written to a child that has gone fails with EPIPE, never with
// SIGPIPE in the process (whose default action would end it); the look-up is
// then made directly. A SIGPIPE the process already had pending stays.
TEST_F(Child, WriteToAGoneChildIsEpipe) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  ovxtest::ScopedSignals signals({SIGPIPE});
  signal(SIGPIPE, SIG_DFL);
  rc::nsHostLookupTimeout = 5000;
  ns_setSyslogFuncPointer(KillOnStart);
  for (bool hostPending : {false, true}) {
    SCOPED_TRACE(hostPending);
    Lines().clear();
    sigset_t pipe, before, after;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (hostPending) {
      sigprocmask(SIG_BLOCK, &pipe, nullptr);
      raise(SIGPIPE);
    }
    sigprocmask(SIG_BLOCK, nullptr, &before);
    const int asked = ns.Queries("A", "nodea");
    EXPECT_EQ(Forward("nodea"), 0);
    EXPECT_TRUE(Logged("resolveHostByDNS: my_b_write_fix <NAMEnodea> failed, cc=-1: Broken pipe"));
    EXPECT_EQ(ns.Queries("A", "nodea") - asked, 1);  // the process's own look-up only
    EXPECT_EQ(rc::NameServiceChild().connected, 0);
    sigprocmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    EXPECT_EQ(ovxtest::SigpipePending(), hostPending);
    if (hostPending) {
      const struct timespec now = {0, 0};
      sigtimedwait(&pipe, nullptr, &now);
      sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    }
    for (const auto &[level, text] : Lines()) {
      if (text.find("server <") != std::string::npos) {
        EXPECT_TRUE(Reaped(std::atoi(text.c_str() + text.find('<') + 1)));
      }
    }
  }
}

// A child holds no descriptor of its parent's but its two pipe ends, and no
// program the parent starts holds the parent's ends: when the parent closes
// them (here: it ends), the child ends too, through _exit, and a pipe the
// parent had open sees its end as soon as the parent closes it.
TEST_F(Child, EndsWithItsParentsPipe) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  // Orphaned children come to this process, which can then wait for them.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::fflush(nullptr);
  const pid_t parent = fork();
  if (parent == 0) {
    // The children keep the standard streams, so they go nowhere here.
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    close(report[0]);
    int peer[2];
    if (pipe(peer) != 0) _exit(10);
    rc::nsHostLookupTimeout = 5000;
    libHostLookupTimeout = 5000;
    if (Forward("nodea") != 0 || nb_gethostbyname("nodea") == nullptr) _exit(11);
    close(peer[1]);
    struct pollfd p = {peer[0], POLLIN, 0};
    if (poll(&p, 1, 10000) != 1 || (p.revents & POLLHUP) == 0) _exit(12);  // a child kept it open
    const pid_t sleeper = fork();
    if (sleeper == 0) {
      execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
      _exit(127);
    }
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%d %d %d\n", static_cast<int>(rc::NameServiceChild().serverPid),
                                static_cast<int>(rc::HostEntryChild().serverPid), static_cast<int>(sleeper));
    if (write(report[1], line, static_cast<size_t>(n)) != n) _exit(13);
    _exit(0);  // without a word to the children
  }
  close(report[1]);
  int status = 0;
  ASSERT_EQ(waitpid(parent, &status, 0), parent);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "10 pipe, 11 look-up, 12 a child kept the parent's pipe open";
  char line[64] = "";
  ASSERT_GT(read(report[0], line, sizeof line - 1), 0);
  close(report[0]);
  int a = 0, b = 0, sleeper = 0;
  ASSERT_EQ(std::sscanf(line, "%d %d %d", &a, &b, &sleeper), 3);
  for (pid_t pid : {a, b}) {
    SCOPED_TRACE(pid);
    pid_t got = 0;
    for (int i = 0; i < 2000 && got == 0; ++i) {
      got = waitpid(pid, &status, WNOHANG);
      if (got == 0) usleep(10000);
    }
    // The program the parent started holds no end of its pipes.
    EXPECT_EQ(got, pid) << "the child outlived its parent's pipe";
    if (got != pid) continue;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
  }
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  for (pid_t pid : {a, b}) waitpid(pid, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(Child, HostTextsThatDoNotFitAreRefused) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  EXPECT_EQ(rc::ResolveByName(nullptr, 5000), rc::NON_DNS_ERR);
  const std::string longest(1019, 'a'), tooLong(1020, 'a');
  EXPECT_EQ(rc::ResolveByName(tooLong.c_str(), 5000), rc::DNS_HOST_FAIL);
  EXPECT_EQ(rc::NameServiceChild().serverPid, -1);  // no child was needed
  // The longest text that fits goes to the child, which finds nothing.
  EXPECT_EQ(rc::ResolveByName(longest.c_str(), 5000), rc::DNS_HOST_FAIL);
  EXPECT_GT(rc::NameServiceChild().serverPid, 0);
  EXPECT_EQ(rc::ResolveByName("nodea", 5000), rc::DNS_HOST_OK);
  EXPECT_EQ(rc::ResolveByAddr("10.0.0.1", 5000), rc::DNS_HOST_OK);
  EXPECT_EQ(rc::ResolveByAddr("10.0.0.7", 5000), rc::DNS_HOST_FAIL);
  EXPECT_EQ(ns.Queries("A", std::string(1020, 'a')), 0);
}

TEST_F(Child, DescriptorsAbove1023) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit wide = old;
  if (wide.rlim_cur < 2048) wide.rlim_cur = wide.rlim_max < 2048 ? wide.rlim_max : 2048;
  if (wide.rlim_cur < 1100) GTEST_SKIP() << "descriptors above 1100 are not allowed here";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wide), 0);
  std::vector<int> filler;
  for (int fd = dup(0); fd >= 0 && fd < 1030; fd = dup(0)) filler.push_back(fd);
  rc::nsHostLookupTimeout = 5000;
  EXPECT_EQ(Forward("nodea"), 0);
  EXPECT_GT(rc::NameServiceChild().replyFd, 1023);
  EXPECT_EQ(Forward("nxname"), EAI_NONAME);
  rc::nsHostLookupTimeout = 300;
  EXPECT_EQ(Forward("silent"), EAI_NONAME);  // the wait, too, works up there
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
}

std::vector<std::string> profile;
void ProfileLine(int, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  profile.push_back(buf);
}

// The host-entry copy times the look-ups it makes itself: the timing line
// and the profiler; the direct call (no time-out) is not timed.
TEST_F(Child, HostEntryTimingLineAndProfile) {
  OVX_RESOLVER_NAMESPACE(ns, Names());
  LibLog log;
  ovxtest::ScopedSeam<int> ticks(clockticks, 100);
  ovxtest::ScopedSeam<int> level(timinglevel, 1);
  ovxtest::FakeClock clock(1700000000);
  clock.step = 1500;  // each reading of the clock costs 1.5 ms
  ovxtest::ScopedSeam<int> enabled(funcProfileEnabled);
  ovxtest::ScopedSeam<pid_t> pid(myPid);
  ovxtest::ScopedSeam<funcProfileLogFunc_t> logFunc(funcProfileLogFunc);
  funcProfileParams p{};
  p.flags = FUNC_PROFILE_ENABLE | FUNC_PROFILE_THRESHOLD | FUNC_PROFILE_LOGFUNC;
  p.threshold = 0.0f;
  p.logfunc = ProfileLine;
  ASSERT_EQ(funcProfile_init(&p), 0);

  EXPECT_NE(nb_gethostbyname("nodea"), nullptr);  // no time-out: not timed
  EXPECT_FALSE(log.Has("rtime"));
  libHostLookupTimeout = 5000;
  EXPECT_NE(nb_gethostbyname("nodea"), nullptr);
  const in_addr a = V4("10.0.0.1");
  EXPECT_NE(nb_gethostbyaddr(&a), nullptr);
  EXPECT_TRUE(log.Has(" 6 3.4.0 L0 gethostbyname rtime 1.50 ms, utime 0.00 ms, stime 0.00 ms\n"));
  EXPECT_TRUE(log.Has(" 6 3.4.0 L0 gethostbyaddr rtime 1.50 ms, utime 0.00 ms, stime 0.00 ms\n"));
  profile.clear();
  ASSERT_EQ(funcProfile_dump(), 0);
  int sites = 0;
  for (const std::string &l : profile)
    sites += l.rfind("PROFILE \"gethostbyname\": 1 ", 0) == 0 || l.rfind("PROFILE \"gethostbyaddr\": 1 ", 0) == 0;
  EXPECT_EQ(sites, 2) << ::testing::PrintToString(profile);
  funcProfile_clear();
}

}  // namespace
