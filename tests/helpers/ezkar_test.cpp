// External authentication against a stand-in ezkar of the test's own: a
// Python program that prints a credential for "-c" and, for "-s", answers
// each request line with the bytes its credential names, logging what it
// received as JSON so the test reads it back with Python's own parser.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "lib.err.h"
#include "lib.ezkar.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "ovx_clock.h"
#include "seams.h"
#include "support.h"

namespace {

using ovxtest::ChildResult;
using ovxtest::RunChild;
using ovxtest::ScopedEnv;
using ovxtest::ScopedParam;
using ovxtest::TempDir;

// The server loop: a request line, then its credential of the length the
// line's sixth field gives. The credential is the reply to write, then
// optionally "|exit" to end after replying, "|closein" to close its input
// first and stay until the library closes its output, or "|hang" to answer
// nothing and stay (two minutes at most). A request whose client field is
// "noread" has its credential left unread and hangs. Each request appends one JSON
// line to the log: pid, ids, the fields as Python splits them, the
// credential, the impersonation variable and whether fd 77 was inherited.
const char kEzkar[] = R"(#!/usr/bin/python3
import json, os, select, sys, time
log = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "ezkar.log")
if sys.argv[1] == "-c":
    sys.stdout.write(os.environ.get("OVX_TEST_CRED", "cred-for-" + sys.argv[2]))
    sys.exit(0)
inp, out = sys.stdin.buffer, sys.stdout.buffer
while True:
    line = inp.readline()
    if not line:
        break
    fields = line.decode("latin-1")[:-1].split(" ")
    cred = "|hang" if fields[6] == "noread" else inp.read(int(fields[5])).decode("latin-1")
    reply, _, then = cred.partition("|")
    if then == "closein":
        os.close(0)
    ids = [os.getuid(), os.getgid()] + sorted(os.getgroups())
    with open(log, "a") as f:
        f.write(json.dumps({"pid": os.getpid(), "ids": ids, "fields": fields, "line_ends": line.endswith(b"\n"),
                            "cred": cred, "imp": os.environ.get("QRB_KRB_IMPERSONATE"),
                            "fd77": os.path.exists("/proc/self/fd/77")}) + "\n")
    out.write(reply.encode("latin-1"))
    out.flush()
    if then == "hang":
        # Holds nothing of the test's but the library's pipes.
        os.close(2)
        time.sleep(120)
        break
    if then == "exit":
        break
    if then == "closein":
        # Stay alive, unable to read, until the library lets go of the output.
        p = select.poll()
        p.register(1, 0)
        p.poll()
        break
)";

// LogEntry is one request as the helper saw it, decoded by Python's json.
struct LogEntry {
  std::string pid, ids, fields, cred, imp, fd77;
};

std::vector<LogEntry> ReadLog(const std::string& path) {
  std::string cmd = "/usr/bin/python3 -c 'import json,sys\n"
                    "for l in open(sys.argv[1]):\n"
                    "  e=json.loads(l)\n"
                    "  print(e[\"pid\"]); print(\" \".join(map(str,e[\"ids\"]))); print(\"\\x1f\".join(e[\"fields\"]));"
                    " print(e[\"cred\"]); print(e[\"imp\"]); print(e[\"fd77\"])' " +
                    path + " 2>/dev/null";
  std::vector<LogEntry> entries;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return entries;
  char buf[4096];
  std::vector<std::string> lines;
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string l(buf);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  pclose(p);
  for (size_t i = 0; i + 6 <= lines.size(); i += 6)
    entries.push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3], lines[i + 4], lines[i + 5]});
  return entries;
}

std::string Joined(const std::vector<std::string>& f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "\x1f" : "") + f[i];
  return s;
}

// loggedPath: the log that StillUntilLogged watches.
std::string loggedPath;

// StillUntilLogged is a time-out clock that stands still until the helper
// has logged a request, then jumps far ahead: a wait for a helper that
// stopped answering or reading ends once it has the request, however slowly
// it started, and without waiting the time-out out.
int64_t StillUntilLogged() {
  struct stat st;
  bool logged = stat(loggedPath.c_str(), &st) == 0 && st.st_size > 0;
  return logged ? int64_t{1} << 50 : int64_t{1} << 40;
}

// ForkAs forks a child with pid |pid| (clone3 with set_tid: root, and the
// pid free in the caller's pid namespace); -1 when it cannot.
pid_t ForkAs(pid_t pid) {
  struct {
    uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size;
  } args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<uint64_t>(&pid);
  args.set_tid_size = 1;
  return static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
}

class EzkarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0777);
    dir_.Write("ezkar", kEzkar, 0755);
    log_ = dir_.Write("ezkar.log", "", 0666);
    chmod(log_.c_str(), 0666);
    memset(&from_, 0, sizeof from_);
    auto* sin = reinterpret_cast<sockaddr_in*>(&from_);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(1234);
    inet_pton(AF_INET, "127.0.0.1", &sin->sin_addr);
  }

  // TearDown stops the helper this case started: a '2' verdict disconnects,
  // so the next case starts its own.
  void TearDown() override {
    ScopedParam noImp(GP_QRB_KRB_IMPERSONATE, std::nullopt);
    Verify("2");
  }

  qrtAuth Auth(const std::string& cred, int uid = 1000, const char* user = "alice") {
    qrtAuth a{};
    a.uid = uid;
    a.gid = 100;
    snprintf(a.qrtUserName, sizeof a.qrtUserName, "%s", user);
    a.kind = CLIENT_EZKAR;
    creds_.push_back(cred);
    a.k.ezkar.len = static_cast<int>(creds_.back().size());
    a.k.ezkar.data = creds_.back().data();
    return a;
  }

  int Verify(const std::string& cred, ezkarparams* ep = nullptr) {
    qrtAuth a = Auth(cred);
    return verifyEzkar_(&a, &from_, ep);
  }

  // HelperOutput starts the helper if needed and returns its output pipe.
  int HelperOutput() {
    char noData[] = "EZKAR_NO_DATA";
    ezkarparams ep{};
    ep.startmode = noData;
    qrtAuth a = Auth("");
    EXPECT_EQ(verifyEzkar_(&a, &from_, &ep), 0);
    return a.gid;
  }

  std::string User() const { return geteuid() == 0 ? "nobody" : getpwuid(geteuid())->pw_name; }

  TempDir dir_;
  std::string log_;
  AddrStorage_T from_;
  std::vector<std::string> creds_;
  ScopedParam serverDir_{GP_QRT_SERVERDIR, dir_.path()};
  ScopedParam extDir_{GP_QRT_EXT_SERVERDIR, std::nullopt};
  ScopedParam auth_{GP_QRT_AUTH, std::string("ezkar")};
  ScopedParam imp_{GP_QRB_KRB_IMPERSONATE, std::nullopt};
  ScopedParam user_{sudoParams_[SP_QRT_EZKAR_USER], User()};
};

TEST_F(EzkarTest, ClientKinds) {
  struct {
    const char* setting;
    authKind kind;
  } cases[] = {{nullptr, CLIENT_SETUID}, {"ident", CLIENT_IDENT}, {"none", CLIENT_NONE},
               {"NoNe", CLIENT_NONE},    {"Ident", CLIENT_SETUID}, {"other", CLIENT_SETUID}};
  for (auto c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ScopedParam kind(GP_QRT_AUTH, c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    qrtAuth a{};
    ASSERT_EQ(getAuth_(&a, "hostA", nullptr), 0);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.uid, static_cast<int>(getuid()));
    EXPECT_EQ(a.gid, static_cast<int>(getgid()));
    EXPECT_STREQ(a.qrtUserName, getpwuid(getuid())->pw_name);
  }
}

TEST_F(EzkarTest, ClientCredentialFromTheHelper) {
  qrtAuth a{};
  ASSERT_EQ(getAuth_(&a, "hostA", nullptr), 0);
  EXPECT_EQ(a.kind, CLIENT_EZKAR);
  ASSERT_NE(a.k.ezkar.data, nullptr);
  EXPECT_EQ(std::string(a.k.ezkar.data, static_cast<size_t>(a.k.ezkar.len)), "cred-for-hostA");
  EXPECT_EQ(a.k.ezkar.data[a.k.ezkar.len], '\0');
  free(a.k.ezkar.data);

  // No output, or no helper: external authentication failed.
  ScopedEnv empty("OVX_TEST_CRED", "");
  qrerrno = 0;
  EXPECT_EQ(getAuth_(&a, "hostA", nullptr), -1);
  EXPECT_EQ(qrerrno, QRE_EAUTH);
  ScopedParam elsewhere(GP_QRT_EXT_SERVERDIR, std::string("/nonexistent-ovx"));
  qrerrno = 0;
  EXPECT_EQ(getAuth_(&a, "hostA", nullptr), -1);
  EXPECT_EQ(qrerrno, QRE_EAUTH);
}

TEST_F(EzkarTest, ServerKinds) {
  struct {
    const char* setting;
    int want;
  } cases[] = {{"none", 0}, {"ident", -1}, {nullptr, -1}, {"NONE", -1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ScopedParam kind(GP_QRT_AUTH, c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    EXPECT_EQ(Verify("1"), c.want);
  }
  EXPECT_TRUE(ReadLog(log_).empty()) << "no helper asked";
}

// Verdicts and restarts: the helper's pid shows which process answered.
TEST_F(EzkarTest, VerdictsAndRestarts) {
  struct {
    const char* cred;
    int want;
    bool sameHelperNext;  // the next request goes to the same process
  } steps[] = {
      {"1", 0, true},        {"0", -1, true},  {"2", -1, false},  {"1|exit", 0, false},
      {"1X", 0, false},      {"Z", -1, false}, {"1", 0, true},
  };
  for (auto s : steps) {
    SCOPED_TRACE(s.cred);
    bool exits = std::string(s.cred).ends_with("|exit");
    int fromHelper = exits ? HelperOutput() : -1;
    EXPECT_EQ(Verify(s.cred), s.want);
    // The helper ends after its reply; the next request must find it gone,
    // not race its exit.
    if (exits) {
      struct pollfd p = {fromHelper, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 30000), 1);
    }
  }
  EXPECT_EQ(Verify("1"), 0);
  auto log = ReadLog(log_);
  ASSERT_EQ(log.size(), std::size(steps) + 1);
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    SCOPED_TRACE(steps[i].cred);
    EXPECT_EQ(log[i].cred, steps[i].cred);
    EXPECT_EQ(log[i].pid == log[i + 1].pid, steps[i].sameHelperNext);
  }
}

// A helper that can no longer read makes the request fail with EPIPE, not
// end the host process with SIGPIPE; the next request starts a new helper.
TEST_F(EzkarTest, WriteToAHelperThatStoppedReadingRaisesNoSigpipe) {
  ChildResult r = RunChild([&] {
    signal(SIGPIPE, SIG_DFL);
    if (Verify("1|closein") != 0) return 1;
    if (Verify("1") != -1) return 2;
    if (Verify("1") != 0) return 3;
    return Verify("2") == -1 ? 0 : 4;
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto log = ReadLog(log_);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[0].pid, log[1].pid);
}

// Started with 0, 1 and 2 closed, the process gets pipe ends numbered 0 to
// 2; the verifier must still have the request on its standard input and its
// verdict read from its standard output, and so must a helper started with
// createPipes.
TEST_F(EzkarTest, VerifierWorksWithTheStandardDescriptorsClosed) {
  ChildResult r = RunChild([&] {
    for (int fd : {0, 1, 2}) close(fd);
    int failed = 0;
    if (Verify("1") != 0) failed |= 1;
    char cat[] = "/bin/cat";
    char* argv[] = {cat, nullptr};
    int in = -1, out = -1;
    char echoed = '\0';
    if (createPipes(argv, &in, &out, nullptr) != 0 || write(in, "e", 1) != 1 || read(out, &echoed, 1) != 1 ||
        echoed != 'e')
      failed |= 2;
    return failed;
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << "failed (verifyEzkar_ 1, createPipes 2)";
}

// A helper that ends (here killed) is reaped once the library finds it gone,
// so killed exchanges leave no zombies; a child the library did not start is
// left for its owner to wait for.
TEST_F(EzkarTest, EndedHelpersAreReapedAndNoOtherChild) {
  pid_t own = fork();
  ASSERT_GE(own, 0);
  if (own == 0) _exit(7);
  std::vector<pid_t> killed;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Verify("1"), 0);
    auto log = ReadLog(log_);
    ASSERT_EQ(log.size(), static_cast<size_t>(i + 1));
    pid_t pid = std::stoi(log.back().pid);
    killed.push_back(pid);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Waits until it has ended without reaping it: the library must.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  }
  ASSERT_EQ(Verify("1"), 0);
  for (pid_t pid : killed) {
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << pid << " left unreaped";
    EXPECT_EQ(errno, ECHILD);
  }
  int status = 0;
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

// A verifier that never answers, or never reads a credential larger than
// the pipe holds, fails the request once the receive time-out passes and is
// ended; the next request, on the real clock and the default time-out,
// starts a new one. While the clock stands still the waits go in slices of
// the one-second time-out.
TEST_F(EzkarTest, VerifierThatStopsIsEnded) {
  char noread[] = "noread";
  std::string big(1 << 20, 'x');
  struct {
    const char* what;
    std::string cred;
    char* client;
    const char* line;
  } cases[] = {
      {"never answers", "|hang", nullptr, "gave no verdict"},
      {"never reads", big, noread, "did not take"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("ezkar.log", "", 0666);
    ChildResult r = ovxtest::RunChildWithin(60, [&] {
      _qr_openlog("ovxtest", nullptr, 1, "LOG_INFO");
      ezkarparams ep{};
      ep.client = c.client;
      {
        ScopedParam timeout(GP_QRT_API_RECVTIMEOUT, std::string("1"));
        loggedPath = log_;
        ovxtest::ScopedSeam<ovx::MonotonicFn> clock(ovx::monotonicSource, StillUntilLogged);
        if (Verify(c.cred, &ep) != -1) return 1;
      }
      auto log = ReadLog(log_);
      if (log.size() != 1) return 2;
      pid_t hung = std::stoi(log[0].pid);
      // The library reaps the killed helper at once when it has already
      // ended; otherwise it must be a killed, unreaped child of ours.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(hung), &info, WEXITED | WNOWAIT) == 0) {
        if (info.si_code != CLD_KILLED) return 3;
      } else if (errno != ECHILD) {
        return 3;
      }
      if (Verify("1") != 0) return 4;
      log = ReadLog(log_);
      if (log.size() != 2 || log[1].pid == log[0].pid) return 5;
      // Starting the new one reaped the old.
      return waitpid(hung, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 6;
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ovxtest::CountOf(r.err, c.line), 1u) << r.err;
  }
}

// A host that reaps the helper itself (as a SIGCHLD handler waiting for any
// child does) may get its pid again for a child of its own; the library
// must then neither reap nor signal that child. In a pid namespace of its
// own the host can take the helper's pid for its child.
TEST_F(EzkarTest, HostThatReapsTheHelperKeepsItsOwnChildren) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace and chosen pids";
  ChildResult r = ovxtest::RunChildWithin(60, [&] {
    if (unshare(CLONE_NEWPID) != 0) return 10;
    pid_t init = fork();
    if (init < 0) return 11;
    if (init > 0) {
      int st = 0;
      while (waitpid(init, &st, 0) < 0 && errno == EINTR) {
      }
      return WIFEXITED(st) ? WEXITSTATUS(st) : 12;
    }
    alarm(60);
    if (Verify("1") != 0) _exit(1);
    auto log = ReadLog(log_);
    if (log.size() != 1) _exit(2);
    pid_t helper = std::stoi(log[0].pid);
    int st = 0;
    if (kill(helper, SIGKILL) != 0 || waitpid(helper, &st, 0) != helper) _exit(3);
    pid_t own = ForkAs(helper);
    if (own == 0) _exit(7);
    if (own != helper) _exit(4);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(own), &info, WEXITED | WNOWAIT) != 0) _exit(5);
    // Finds the helper gone, lets it go and starts another.
    if (Verify("1") != 0) _exit(6);
    if (waitpid(own, &st, 0) != own || !WIFEXITED(st) || WEXITSTATUS(st) != 7) _exit(8);
    _exit(Verify("2") == -1 ? 0 : 9);
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << "failed step (8: the host's own child was reaped by the library)\n" << r.err;
}

// Every field travels with its blanks escaped; absent ones as NULL.
TEST_F(EzkarTest, RequestLineFields) {
  char client[] = "c d", aux[] = "x  y";
  ezkarparams ep{};
  ep.client = client;
  ep.auxdata = aux;
  qrtAuth a = Auth("1", 1000, "a b");
  ASSERT_EQ(verifyEzkar_(&a, &from_, &ep), 0);
  auto log = ReadLog(log_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].fields, Joined({"1000", "100", "a|b", "127.0.0.1", "1234", "1", "c|d", "NULL", "x||y", "NULL"}));
}

// A control character in any field, or a line too long for its buffer, is
// refused before the helper hears of it.
TEST_F(EzkarTest, RefusesControlCharactersAndLongLines) {
  std::string longText(240, 'l');
  struct {
    const char* what;
    std::string user, client, server, status;
  } cases[] = {
      {"newline in user", "al\nice", "c", "s", "t"}, {"tab in client", "alice", "c\td", "s", "t"},
      {"newline in server", "alice", "c", "s\n1 2", "t"}, {"escape in status", "alice", "c", "s", "t\x1b"},
      {"too long", "alice", longText, "s", "t"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ezkarparams ep{};
    ep.client = c.client.data();
    ep.server = c.server.data();
    ep.auxstatus = c.status.data();
    qrtAuth a = Auth("1", 1000, c.user.c_str());
    EXPECT_EQ(verifyEzkar_(&a, &from_, &ep), -1);
  }
  EXPECT_TRUE(ReadLog(log_).empty());
}

struct ImpCase {
  const char* what;
  std::string reply;
  int requester;
  int want;
  const char* name;    // the record's name afterwards
  const char* marker;  // eparams' impersonate field afterwards
};

TEST_F(EzkarTest, ImpersonationReplies) {
  struct passwd* nobodyPw = getpwnam("nobody");
  ASSERT_NE(nobodyPw, nullptr);
  int nobodyUid = static_cast<int>(nobodyPw->pw_uid), nobodyGid = static_cast<int>(nobodyPw->pw_gid);
  ScopedParam imp(GP_QRB_KRB_IMPERSONATE, std::string("Y"));
  std::string forty(40, 'n');
  ImpCase cases[] = {
      {"rejected", "0", 1000, -1, "alice", "Y"},
      {"out of date", "1", 1000, -1, "alice", "Y"},
      {"a user", "2006nobody", 1000, 0, "nobody", "Y"},
      {"root for root", "2004root", 0, 0, "root", "Y"},
      {"root for a user", "2004root", 1000, -1, "alice", "Y"},
      {"VUQ_ from root", "2008VUQ_abcd", 0, 0, "alice", "vuq"},
      {"VUQ_ from a user", "2008VUQ_abcd", 1000, -1, "alice", "Y"},
      {"WVT_ stripped", "2010WVT_nobody", 1000, 0, "nobody", "wvt"},
      {"two characters", "2002no", 1000, -1, "alice", "Y"},
      {"no length", "2000", 1000, -1, "alice", "Y"},
      {"not a length", "2x05", 1000, -1, "alice", "Y"},
      {"too long", "2040" + forty, 1000, -1, "alice", "Y"},
      {"unexpected", "7", 1000, -1, "alice", "Y"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ezkarparams ep{};
    qrtAuth a = Auth(c.reply, c.requester);
    EXPECT_EQ(verifyEzkar_(&a, &from_, &ep), c.want);
    EXPECT_STREQ(a.qrtUserName, c.name);
    ASSERT_NE(ep.impersonate, nullptr);
    EXPECT_STREQ(ep.impersonate, c.marker);
    if (std::string(c.name) == "nobody") {
      EXPECT_EQ(a.uid, nobodyUid);
      EXPECT_EQ(a.gid, nobodyGid);
    }
  }
  auto log = ReadLog(log_);
  ASSERT_EQ(log.size(), std::size(cases));
  for (auto& e : log) EXPECT_EQ(e.imp, "Y");
  // A name too long is read whole and refused; the helper stays in step.
  EXPECT_EQ(log[11].pid, log[12].pid);
}

// Root starts the verifier as the helper user, with that user's groups and
// no inherited descriptor.
TEST_F(EzkarTest, VerifierRunsAsTheHelperUser) {
  struct passwd* pw = getpwnam(User().c_str());
  ASSERT_NE(pw, nullptr);
  std::vector<gid_t> groups(256);
  int n = static_cast<int>(groups.size());
  getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n);
  groups.resize(static_cast<size_t>(n));
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  std::string want = std::to_string(pw->pw_uid) + " " + std::to_string(pw->pw_gid);
  for (gid_t g : groups) want += " " + std::to_string(g);
  int fd = open("/dev/null", O_RDONLY);
  dup2(fd, 77);
  close(fd);
  EXPECT_EQ(Verify("1"), 0);
  close(77);
  auto log = ReadLog(log_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].ids, want);
  EXPECT_EQ(log[0].fd77, "False");
}

// EZKAR_NO_DATA only starts the helper and hands back its descriptors.
TEST_F(EzkarTest, NoDataStartsTheHelperOnly) {
  char noData[] = "EZKAR_NO_DATA";
  ezkarparams ep{};
  ep.startmode = noData;
  qrtAuth a = Auth("");
  ASSERT_EQ(verifyEzkar_(&a, &from_, &ep), 0);
  EXPECT_GE(a.uid, 0);
  EXPECT_GE(a.gid, 0);
  EXPECT_EQ(areValidPipes(a.uid, a.gid), 0);
  EXPECT_EQ(Verify("1"), 0);
  EXPECT_EQ(ReadLog(log_).size(), 1u);
}

// A helper user without a passwd entry fails the start and the process
// goes on; so does having no helper user at all (no cluster to ask).
TEST_F(EzkarTest, CreatePipesWithoutAUserReturns) {
  char path[] = "/bin/cat";
  char* argv[] = {path, nullptr};
  int in = -1, out = -1;
  for (std::optional<std::string> user : {std::optional<std::string>("no-such-user-ovx"), std::optional<std::string>()}) {
    ScopedParam helperUser(sudoParams_[SP_QRT_EZKAR_USER], user);
    ChildResult r = RunChild([&] { return createPipes(argv, &in, &out, nullptr) == -1 ? 0 : 1; });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_EQ(createPipes(nullptr, &in, &out, nullptr), -1);
  EXPECT_EQ(getQRTAdmin(), nullptr);
}

TEST(EzkarEscapeTest, BlanksAndBack) {
  char text[] = "a b  c|d";
  ChangeSpace2Escape(text);
  EXPECT_STREQ(text, "a|b||c|d");
  ChangeEscape2Space(text);
  EXPECT_STREQ(text, "a b  c d");
  ChangeSpace2Escape(nullptr);
  ChangeEscape2Space(nullptr);
}

}  // namespace
