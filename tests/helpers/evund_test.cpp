// The helper-program runners against stand-in hooks of the test's own (shell
// scripts that report their arguments, identity, descriptors and
// environment), in a temporary server directory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "helpers/internal.h"
#include "lib.err.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "seams.h"
#include "support.h"

namespace {

using ovxtest::ChildResult;
using ovxtest::RunChild;
using ovxtest::ScopedEnv;
using ovxtest::ScopedParam;
using ovxtest::TempDir;

// kReport: what every stand-in hook prints about itself. fd 77 is a
// descriptor the test leaves open without close-on-exec.
const char kReport[] =
    "echo \"argv=$0 $*\"\n"
    "echo \"ids=$(id -u) $(id -g) $(id -G)\"\n"
    "if [ -e /proc/$$/fd/77 ]; then echo fd77=open; else echo fd77=closed; fi\n"
    "for v in QRT_EZKAR_CLIENT QRT_EZKAR_SERVER QRT_EZKAR_AUX_DATA QRT_EZKAR_AUX_STATUS QRT_EZKAR_AUX_PASS \\\n"
    "    QRT_EZKAR_CHUNK QRT_EZKAR_CLUSTERNAME QRB_KRB_IMPERSONATE QRB_JOB_EXECUSER; do\n"
    "  eval \"echo $v=\\${$v-unset}\"\n"
    "done\n";

std::string Script(const std::string& body) { return "#!/bin/sh\n" + body; }

// Report parses the hook's "key=value" lines.
std::map<std::string, std::string> Report(const std::string& text) {
  std::map<std::string, std::string> r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

// ExpectedIds is what `id -u`, `id -g` and `id -G` print for |pw|.
std::string ExpectedIds(const struct passwd* pw) {
  std::vector<gid_t> groups(256);
  int n = static_cast<int>(groups.size());
  getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n);
  std::string ids = std::to_string(pw->pw_uid) + " " + std::to_string(pw->pw_gid);
  // id -G prints the primary group first, then the others once each.
  ids += " " + std::to_string(pw->pw_gid);
  for (int i = 0; i < n; ++i)
    if (groups[i] != pw->pw_gid) ids += " " + std::to_string(groups[i]);
  return ids;
}

// OutputOf returns a collected block as text, checking its terminator.
std::string OutputOf(const lenData& out) {
  if (out.data == nullptr) return "";
  EXPECT_EQ(out.data[out.len], '\0');
  return std::string(out.data, static_cast<size_t>(out.len));
}

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks may run as nobody: they must reach and write their folders.
    chmod(server_.path().c_str(), 0777);
    chmod(other_.path().c_str(), 0777);
  }

  std::string Hook(const TempDir& dir, const std::string& name, const std::string& body) const {
    return dir.Write(name, Script(body), 0755);
  }

  TempDir server_;
  TempDir other_;
  ScopedParam serverDir_{GP_QRT_SERVERDIR, server_.path()};
};

// PlantedFd keeps a descriptor at 77 without close-on-exec for its scope.
struct PlantedFd {
  PlantedFd() {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 77);
    close(fd);
  }
  ~PlantedFd() { close(77); }
};

enum class Dir { kNull, kEmpty, kGiven };

struct PathCase {
  const char* name;
  int (*run)(lenData*, const char*);
  Dir dir;
};

std::string PathCaseName(const ::testing::TestParamInfo<PathCase>& info) {
  const char* d[] = {"null", "empty", "given"};
  return std::string(info.param.name) + "_" + d[static_cast<int>(info.param.dir)];
}

class RunnerPaths : public HookTest, public ::testing::WithParamInterface<PathCase> {};

// Null directory: the server directory's hook, no arguments; a directory:
// that one's hook with "-r"; empty: the current directory's hook with "-r",
// never one that PATH would find first.
TEST_P(RunnerPaths, ArgumentsAndPath) {
  const PathCase& c = GetParam();
  Hook(server_, c.name, kReport);
  Hook(other_, c.name, kReport);
  TempDir decoy;
  Hook(decoy, c.name, "echo argv=decoy\n");
  ScopedEnv path("PATH", decoy.path() + ":/usr/bin:/bin");
  ChildResult r = RunChild([&] {
    const char* dir = nullptr;
    if (c.dir == Dir::kEmpty) {
      if (chdir(other_.path().c_str()) < 0) return 90;
      dir = "";
    } else if (c.dir == Dir::kGiven) {
      dir = other_.path().c_str();
    }
    lenData out;
    int rc = c.run(&out, dir);
    fwrite(out.data, 1, static_cast<size_t>(out.len), stdout);
    free(out.data);
    return rc == 0 ? 0 : 91;
  });
  ASSERT_TRUE(r.exited) << r.err;
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  switch (c.dir) {
    case Dir::kNull: want = server_.Join(c.name) + " "; break;
    case Dir::kEmpty: want = std::string("./") + c.name + " -r"; break;
    case Dir::kGiven: want = other_.Join(c.name) + " -r"; break;
  }
  EXPECT_EQ(Report(r.out)["argv"], want);
}

INSTANTIATE_TEST_SUITE_P(Hooks, RunnerPaths,
                         ::testing::Values(PathCase{"evund", runEvund_, Dir::kNull},
                                           PathCase{"evund", runEvund_, Dir::kEmpty},
                                           PathCase{"evund", runEvund_, Dir::kGiven},
                                           PathCase{"mevund", runMevund_, Dir::kNull},
                                           PathCase{"mevund", runMevund_, Dir::kEmpty},
                                           PathCase{"mevund", runMevund_, Dir::kGiven}),
                         PathCaseName);

TEST_F(HookTest, MissingHookIsReportedWithoutAChild) {
  for (auto run : {runEvund_, runMevund_}) {
    qrerrno = 0;
    lenData out{5, reinterpret_cast<char*>(&out)};
    EXPECT_EQ(run(&out, other_.path().c_str()), -1);
    EXPECT_EQ(qrerrno, QRE_HOOK_FILE);
    EXPECT_EQ(out.len, 0);
    EXPECT_EQ(out.data, nullptr);
  }
  lenData in{0, nullptr};
  qrerrno = 0;
  EXPECT_EQ(runEplax_("-r", 1, &in, other_.path().c_str()), -1);
  EXPECT_EQ(qrerrno, QRE_HOOK_FILE);
}

// Output grows past its first block and ends with a NUL byte not counted;
// none at all leaves data null.
TEST_F(HookTest, CollectsAllOutputWithATerminator) {
  struct {
    int bytes;
  } cases[] = {{40000}, {16384}, {16385}, {1}, {0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.bytes);
    Hook(other_, "evund", "head -c " + std::to_string(c.bytes) + " /dev/zero | tr '\\0' x\n");
    lenData out;
    ASSERT_EQ(runEvund_(&out, other_.path().c_str()), 0);
    EXPECT_EQ(out.len, c.bytes);
    if (c.bytes == 0) {
      EXPECT_EQ(out.data, nullptr);
    } else {
      EXPECT_EQ(OutputOf(out), std::string(static_cast<size_t>(c.bytes), 'x'));
    }
    free(out.data);
  }
}

// Output past the bound fails the run, ends the hook and says so in the log;
// output up to the bound is collected whole. The bound is made small here so
// that the case stays cheap.
TEST_F(HookTest, OutputPastTheBoundFailsAndEndsTheHook) {
  constexpr size_t kBound = 1 << 20;
  ovxtest::ScopedSeam<size_t> bound(ovx::helperOutputMax, kBound);
  std::string pidFile = other_.Join("hook.pid");
  struct {
    size_t bytes;
    int want;
  } cases[] = {{kBound, 0}, {kBound + 1, -2}, {3 * kBound, -2}};
  for (auto c : cases) {
    SCOPED_TRACE(c.bytes);
    // Past the bound the hook stays after writing, holding the pipe: only
    // ending it lets the runner return.
    Hook(other_, "evund",
         "echo $$ > \"$(dirname \"$0\")/hook.pid\"\nhead -c " + std::to_string(c.bytes) + " /dev/zero\n" +
             (c.want == 0 ? "" : "exec sleep 60\n"));
    ChildResult r = ovxtest::RunChildWithin(120, [&] {
      _qr_openlog("ovxtest", nullptr, 1, "LOG_INFO");
      lenData out;
      int rc = runEvund_(&out, other_.path().c_str());
      bool whole = out.data != nullptr && static_cast<size_t>(out.len) == c.bytes;
      bool empty = out.data == nullptr && out.len == 0;
      free(out.data);
      if (rc != c.want) return 1;
      if (rc == 0) return whole ? 0 : 2;
      if (!empty || qrerrno != QRE_NO_MEM) return 3;
      // Reaped as well as ended: not even a zombie is left.
      std::optional<std::string> pid = ovxtest::ReadFile(pidFile);
      return pid && kill(std::stoi(*pid), 0) < 0 && errno == ESRCH ? 0 : 4;
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ovxtest::CountOf(r.err, "wrote more than 1048576 bytes"), c.want == 0 ? 0u : 1u) << r.err;
    // A run that passed ended and reaped the hook, so its pid may already
    // be another process's: only a failed run can leave the hook behind.
    if (r.exit_code != 0) {
      if (std::optional<std::string> pid = ovxtest::ReadFile(pidFile)) kill(std::stoi(*pid), SIGKILL);
    }
  }
}

// The block grows by doubling, not by a fixed step: 4 MiB of output costs a
// handful of reallocations more than one byte does, not hundreds.
TEST_F(HookTest, CollectingGrowsTheBlockGeometrically) {
  auto allocations = [&](int bytes) {
    Hook(other_, "evund", "head -c " + std::to_string(bytes) + " /dev/zero\n");
    auto armed = ovxtest::FailAllocation::After(1L << 30);
    lenData out;
    EXPECT_EQ(runEvund_(&out, other_.path().c_str()), 0);
    EXPECT_EQ(out.len, bytes);
    free(out.data);
    return armed.Calls();
  };
  allocations(1);  // any first-use caches
  long small = allocations(1);
  long large = allocations(4 << 20);
  // 16 KiB doubled eight times holds 4 MiB.
  EXPECT_LE(large - small, 9) << small << " / " << large;
}

// A process started with 0, 1 and 2 closed gets pipe ends numbered 0 to 2;
// every runner must still connect its hook's standard input or output.
TEST_F(HookTest, RunnersWorkWithTheStandardDescriptorsClosed) {
  Hook(other_, "evund", "echo evund-out\n");
  Hook(other_, "mevund", "echo mevund-out\n");
  Hook(server_, "emolt", "echo \"emolt $1 $2\"\n");
  std::string client = Hook(other_, "client", "echo client-out\n");
  Hook(other_, "eplax", "cat > \"$(dirname \"$0\")/eplax.in\"\n");
  struct passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  ScopedParam eplaxUser(sudoParams_[SP_QRT_EPLAX_USER], std::string(self->pw_name));
  ScopedEnv manager("QRB_MANAGERID", std::nullopt);
  std::string input = "job data\n";
  ChildResult r = RunChild([&] {
    for (int fd : {0, 1, 2}) close(fd);
    int failed = 0;
    auto collected = [](lenData& out, const char* want) {
      bool ok = out.data != nullptr && std::string(out.data, static_cast<size_t>(out.len)) == want;
      free(out.data);
      return ok;
    };
    lenData out;
    if (runEvund_(&out, other_.path().c_str()) != 0 || !collected(out, "evund-out\n")) failed |= 1;
    if (runMevund_(&out, other_.path().c_str()) != 0 || !collected(out, "mevund-out\n")) failed |= 2;
    char* argv[] = {client.data(), nullptr};
    if (runEClient_(&out, argv, nullptr) != 0 || !collected(out, "client-out\n")) failed |= 4;
    char* text = runEmolt_("t", "g", nullptr);
    if (text == nullptr || std::string(text) != "emolt t g\n") failed |= 8;
    free(text);
    lenData in{static_cast<int>(input.size()), input.data()};
    if (runEplax_("-r", 3, &in, other_.path().c_str()) != 0 || ovxtest::ReadFile(other_.Join("eplax.in")) != input)
      failed |= 16;
    return failed;
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << "failed runners (evund 1, mevund 2, client 4, emolt 8, eplax 16)";
}

// QRB_SUB_ABORT_VALUE: a matching exit value, or death by a signal while it
// is set, discards the output; other exits keep it.
TEST_F(HookTest, AbortValueDiscardsTheOutput) {
  struct {
    const char* abortValue;
    const char* ending;
    int want;
  } cases[] = {
      {"97", "exit 97", -2}, {"97", "exit 0", 0}, {nullptr, "exit 97", 0},
      {"97", "kill -KILL $$", -2}, {nullptr, "kill -KILL $$", 0}, {"97", "exit 96", 0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.abortValue ? c.abortValue : "unset") + " / " + c.ending);
    Hook(other_, "evund", std::string("echo output\n") + c.ending + "\n");
    ScopedEnv abortValue("QRB_SUB_ABORT_VALUE", c.abortValue ? std::optional<std::string>(c.abortValue) : std::nullopt);
    lenData out;
    EXPECT_EQ(runEvund_(&out, other_.path().c_str()), c.want);
    EXPECT_EQ(OutputOf(out), c.want == 0 ? "output\n" : "");
    free(out.data);
  }
}

// The helper variables: always the six, empty when null; the cluster and
// impersonation ones only when given.
TEST_F(HookTest, HelperEnvironment) {
  Hook(other_, "ezkar", kReport);
  std::string path = other_.Join("ezkar");
  char client[] = "c1", server[] = "s1", aux[] = "a1", status[] = "st", pass[] = "pw", chunk[] = "ch",
       cluster[] = "cl", yes[] = "Y";
  struct {
    ezkarparams ep;
    std::map<std::string, std::string> want;
  } cases[] = {
      {{client, server, nullptr, aux, status, pass, chunk, cluster, yes},
       {{"QRT_EZKAR_CLIENT", "c1"}, {"QRT_EZKAR_SERVER", "s1"}, {"QRT_EZKAR_AUX_DATA", "a1"},
        {"QRT_EZKAR_AUX_STATUS", "st"}, {"QRT_EZKAR_AUX_PASS", "pw"}, {"QRT_EZKAR_CHUNK", "ch"},
        {"QRT_EZKAR_CLUSTERNAME", "cl"}, {"QRB_KRB_IMPERSONATE", "Y"}}},
      {{},
       {{"QRT_EZKAR_CLIENT", ""}, {"QRT_EZKAR_SERVER", ""}, {"QRT_EZKAR_AUX_DATA", ""},
        {"QRT_EZKAR_AUX_STATUS", ""}, {"QRT_EZKAR_AUX_PASS", ""}, {"QRT_EZKAR_CHUNK", ""},
        {"QRT_EZKAR_CLUSTERNAME", "kept"}, {"QRB_KRB_IMPERSONATE", "unset"}}},
  };
  for (auto& c : cases) {
    ChildResult r = RunChild([&] {
      setenv("QRT_EZKAR_CLUSTERNAME", "kept", 1);
      unsetenv("QRB_KRB_IMPERSONATE");
      setenv("QRT_EZKAR_CLIENT", "stale", 1);
      char* argv[] = {path.data(), nullptr};
      lenData out;
      if (runEClient_(&out, argv, &c.ep) != 0) return 1;
      fwrite(out.data, 1, static_cast<size_t>(out.len), stdout);
      return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto got = Report(r.out);
    for (auto& [k, v] : c.want) EXPECT_EQ(got[k], v) << k;
  }
}

// Root hands the hook to another user with that user's groups only, and no
// descriptor above 2 reaches it.
TEST_F(HookTest, OutputCollectorSwitchesRootToNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::string want = ExpectedIds(nobody);
  Hook(server_, "emolt", kReport);
  PlantedFd planted;
  ScopedEnv manager("QRB_MANAGERID", std::to_string(nobody->pw_uid));
  char* text = runEmolt_("type1", "grp1", nullptr);
  ASSERT_NE(text, nullptr);
  auto got = Report(text);
  free(text);
  EXPECT_EQ(got["argv"], server_.Join("emolt") + " type1 grp1");
  EXPECT_EQ(got["ids"], want);
  EXPECT_EQ(got["fd77"], "closed");
}

TEST_F(HookTest, OutputCollectorClosesDescriptorsAsAnyUser) {
  Hook(other_, "evund", kReport);
  PlantedFd planted;
  lenData out;
  ASSERT_EQ(runEvund_(&out, other_.path().c_str()), 0);
  auto got = Report(OutputOf(out));
  free(out.data);
  EXPECT_EQ(got["fd77"], "closed");
  EXPECT_EQ(got["ids"], ExpectedIds(getpwuid(getuid())));
}

TEST_F(HookTest, EmoltMissingExplainsWhy) {
  char* why = nullptr;
  EXPECT_EQ(runEmolt_("t", "g", &why), nullptr);
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(std::string(why), "Checking file " + server_.Join("emolt") + ", " + strerror(ENOENT));
  free(why);
}

// The execution hook: its user (root switches to QRT_EPLAX_USER), its input
// on standard input, its own process group, no inherited descriptors.
TEST_F(HookTest, EplaxRunsAsItsUserWithTheInput) {
  const char* user = geteuid() == 0 ? "nobody" : getpwuid(getuid())->pw_name;
  struct passwd* pw = getpwnam(user);
  ASSERT_NE(pw, nullptr);
  std::string want = ExpectedIds(pw);
  std::string name = pw->pw_name;
  Hook(other_, "eplax",
       "exec > \"$(dirname \"$0\")/eplax.out\"\n" + std::string(kReport) +
           "echo \"pgid=$(ps -o pgid= -p $$ | tr -d ' ') pid=$$\"\n"
           "cat > \"$(dirname \"$0\")/eplax.in\"\n");
  ScopedParam eplaxUser(sudoParams_[SP_QRT_EPLAX_USER], name);
  ScopedEnv execUser("QRB_JOB_EXECUSER", std::nullopt);
  PlantedFd planted;
  std::string input = "job data\nline two\n";
  lenData in{static_cast<int>(input.size()), input.data()};
  ASSERT_EQ(runEplax_("-r", 42, &in, other_.path().c_str()), 0);
  std::ifstream outFile(other_.Join("eplax.out")), inFile(other_.Join("eplax.in"));
  std::stringstream outText, inText;
  outText << outFile.rdbuf();
  inText << inFile.rdbuf();
  auto got = Report(outText.str());
  EXPECT_EQ(got["argv"], other_.Join("eplax") + " -r");
  EXPECT_EQ(got["ids"], want);
  EXPECT_EQ(got["fd77"], "closed");
  EXPECT_EQ(got["QRB_JOB_EXECUSER"], name);
  EXPECT_EQ(inText.str(), input);
}

// A user that cannot be taken ends the child before the hook runs; the
// runner still reports that it ran (the hook's status is not examined).
TEST_F(HookTest, EplaxNeverRunsUnderAWrongIdentity) {
  Hook(other_, "eplax", "touch \"$(dirname \"$0\")/ran\"\n");
  const char* users[] = {"no-such-user-ovx", geteuid() == 0 ? nullptr : "root"};
  for (const char* user : users) {
    if (user == nullptr) continue;
    SCOPED_TRACE(user);
    ScopedParam eplaxUser(sudoParams_[SP_QRT_EPLAX_USER], std::string(user));
    lenData in{0, nullptr};
    EXPECT_EQ(runEplax_("-r", 1, &in, other_.path().c_str()), 0);
    EXPECT_NE(access(other_.Join("ran").c_str(), F_OK), 0);
  }
}

// A hook that exits without reading its input costs the host process no
// SIGPIPE: the short write is logged only.
TEST_F(HookTest, EplaxThatExitsEarlyRaisesNoSigpipe) {
  // "-r" runs the one in the given folder, "-p" the server directory's.
  Hook(other_, "eplax", "exit 0\n");
  Hook(server_, "eplax", "exit 0\n");
  struct passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  ScopedParam eplaxUser(sudoParams_[SP_QRT_EPLAX_USER], std::string(self->pw_name));
  ChildResult r = RunChild([&] {
    signal(SIGPIPE, SIG_DFL);
    std::string input(1 << 20, 'd');
    lenData in{static_cast<int>(input.size()), input.data()};
    for (const char* option : {"-r", "-p"})
      if (runEplax_(option, 7, &in, other_.path().c_str()) != 0) return 1;
    return ovxtest::SigpipePending() ? 2 : 0;
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(IdentityTest, EstimatorModeAndNoOpSwitches) {
  uid_t euid = geteuid();
  EXPECT_EQ(chuser_(euid, 0, nullptr), euid);
  EXPECT_EQ(chuser_(euid + 1, 1, nullptr), euid);
  setBatchEstimatorMode(1);
  EXPECT_EQ(getBatchEstimatorMode(), 1);
  EXPECT_EQ(chuser_(euid + 1, 0, nullptr), getuid());
  EXPECT_EQ(geteuid(), euid);
  setBatchEstimatorMode(0);
  EXPECT_EQ(qrtSetXUid(0, 12345, 12345, 0, reinterpret_cast<qrtXUidCall_t>(&getpid)), 0);
  EXPECT_EQ(getuid(), static_cast<uid_t>(getuid()));
}

TEST(IdentityTest, ChuserSwitchesTheEffectiveUserAndBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ChildResult r = RunChild([&] {
    if (chuser_(nobody->pw_uid, 0, nullptr) != 0) return 1;
    if (geteuid() != nobody->pw_uid || getuid() != 0) return 2;
    if (chuser_(0, 0, nullptr) != nobody->pw_uid) return 3;
    return geteuid() == 0 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The audit line goes to the system log, here echoed to standard error.
TEST(ExecLogTest, AuditLineOnlyWhenEnabled) {
  struct {
    const char* setting;
    bool written;
  } cases[] = {{"y", true}, {"Yes", true}, {"n", false}, {nullptr, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    ScopedParam mls(GP_QRT_MLS_LOG, c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    ChildResult r = RunChild([] {
      openlog("ovxtest", LOG_PERROR, LOG_USER);
      qrtExecLog("ls -l");
      closelog();
      return 0;
    });
    std::string want = std::string("qrtExecLog: user - ") + getpwuid(getuid())->pw_name + " cmd - 'ls -l'";
    EXPECT_EQ(r.err.find(want) != std::string::npos, c.written) << r.err;
  }
}

TEST(LabelStubsTest, FixedResults) {
  char label[] = "l", user[] = "u";
  EXPECT_EQ(qrtNewLabel(label, user), 0);
  EXPECT_EQ(qrtVerifyMac(label, user), MLS_FATAL);
  qrtChcap(label, 1);
}

}  // namespace
