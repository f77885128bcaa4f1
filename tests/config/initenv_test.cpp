// The first load of the configuration environment: where qrt.conf and
// ovx.conf are found, what the environment may override, the failure codes,
// and what a later call answers. The load happens once per process, so each
// scenario runs in a child of its own with an /etc of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "confenv.h"
#include "config/internal.h"
#include "lib.units.h"

namespace {

using confenv::InEtc;
using confenv::Put;
using confenv::Str;
using ovxtest::TempDir;

// The paths differ from those QrtConf() writes, so a loaded value shows which file it came from:
// "/o/etc" can only be this text.
const char kOvxConf[] = "OVX_CONFDIR=/o/etc\nOVX_SERVERDIR=/os/etc\n";

// The tag ends up in both directories, so the loaded value names the copy that was read:
// QrtConf("caller") gives /c/caller and /s/caller. The override line is left out rather than set
// to "n".
std::string QrtConf(const std::string& tag, bool override = false) {
  return "QRT_CONFDIR=/c/" + tag + "\nQRT_SERVERDIR=/s/" + tag + "\n" + (override ? "QRT_ENV_OVERRIDE=y\n" : "");
}

// --- The search for qrt.conf -------------------------------------------------

enum class Etc { kNone, kPlain, kOverride };

// One arrangement of files and variables with the outcome expected of it. The two directories are
// checked separately because the server directory may come from the environment while the rest
// comes from a file.
struct SearchCase {
  const char* name;
  Etc etc;
  std::optional<bool> envdir;  // QRT_ENVDIR unset, or set and holding qrt.conf (true) or not
  bool caller;                 // the caller's directory holds qrt.conf
  std::optional<std::string> serverEnv;  // the QRT_SERVERDIR environment variable
  const char* confdir;         // QRT_CONFDIR loaded; null: initenv_ fails with 24
  const char* serverdir;       // QRT_SERVERDIR loaded
  // This follows the presence of /etc/qrt.conf, not the file finally used: the row
  // override_envdir_first loads /c/env and still expects the bit.
  bool secureBit;              // CONFIG_SECURE_CONF afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public ::testing::TestWithParam<SearchCase> {};

// Each copy of qrt.conf carries its own tag, so comparing the two loaded directories with the row
// is enough to prove which copy won.
TEST_P(Search, FindsTheFileAndTheServerDirectory) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  const SearchCase c = GetParam();
  TempDir envdir, caller;
  // Unset and false both leave the directory empty here. They part further down, where QRT_ENVDIR
  // is set for false as well, so that a directory without the file is searched and passed over.
  if (c.envdir.value_or(false)) envdir.Write("qrt.conf", QrtConf("env"));
  if (c.caller) caller.Write("qrt.conf", QrtConf("caller"));
  EXPECT_CHILD_PASSED(InEtc([&] {
    if (c.etc != Etc::kNone) Put("/etc/qrt.conf", QrtConf("etc", c.etc == Etc::kOverride));
    Put("/etc/ovx.conf", kOvxConf);
    if (c.envdir) setenv("QRT_ENVDIR", envdir.path().c_str(), 1);
    if (c.serverEnv) setenv("QRT_SERVERDIR", c.serverEnv->c_str(), 1);
    // initenv_ takes a mutable char*, hence the local string. The directory is passed in every
    // row, even when it holds no qrt.conf.
    std::string dir = caller.path();
    const int rc = initenv_(nullptr, dir.data());
    // With nothing found anywhere, the path left for the message is the /etc one, whichever
    // directories were tried before it. The return leaves only the lambda.
    if (c.confdir == nullptr) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(qrerrno, 24);
      EXPECT_STREQ(confFullPath, "/etc/qrt.conf");
      return;
    }
    ASSERT_EQ(rc, 0) << qr_sysmsg();
    EXPECT_EQ(Str(genParams_[GP_QRT_CONFDIR].paramValue), c.confdir);
    EXPECT_EQ(Str(genParams_[GP_QRT_SERVERDIR].paramValue), c.serverdir);
    EXPECT_EQ((secureConfigMasks >> CONFIG_SECURE_CONF) & 1, c.secureBit ? 1u : 0u);
    EXPECT_EQ(Str(genParams_[GP_OVX_CONFDIR].paramValue), "/o/etc");
  }));
}

const SearchCase kSearchCases[] = {
    {"etc_only", Etc::kPlain, std::nullopt, false, std::nullopt, "/c/etc", "/s/etc", true},
    {"etc_before_envdir", Etc::kPlain, true, true, "/s/env-var", "/c/etc", "/s/etc", true},
    {"override_envdir_first", Etc::kOverride, true, true, std::nullopt, "/c/env", "/s/env", true},
    {"override_then_caller", Etc::kOverride, false, true, std::nullopt, "/c/caller", "/s/caller", true},
    {"override_etc_last", Etc::kOverride, false, false, std::nullopt, "/c/etc", "/s/etc", true},
    // With overrides every variable counts, the server directory included.
    {"override_variables_apply", Etc::kOverride, std::nullopt, false, "/s/env-var", "/c/etc", "/s/env-var", true},
    // Without a readable /etc copy the server directory comes from the
    // environment alone, empty when it is not set.
    {"no_etc_envdir", Etc::kNone, true, true, std::nullopt, "/c/env", "", false},
    {"no_etc_envdir_server_variable", Etc::kNone, true, false, "/s/env-var", "/c/env", "/s/env-var", false},
    {"no_etc_caller", Etc::kNone, false, true, std::nullopt, "/c/caller", "", false},
    {"no_etc_nothing", Etc::kNone, std::nullopt, false, std::nullopt, nullptr, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Files, Search, ::testing::ValuesIn(kSearchCases),
                         confenv::CaseName<SearchCase>);

// An overlong path must count as missing and let the search go on to the caller's directory; it
// must not be shortened to a path that happens to exist.
TEST(SearchPath, NameTooLongForItsBufferIsNotFound) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  TempDir base, caller;
  caller.Write("qrt.conf", QrtConf("caller"));
  // QRT_ENVDIR names a directory whose qrt.conf path is longer than the 256
  // bytes a path may take; cut to fit, it would name this other file.
  const std::string cut = base.path() + "/" + std::string(255 - base.path().size() - 1, 'a');
  // The name is exactly 255 characters, which with its terminator fills 256 bytes. The length is
  // computed unsigned, so the temporary directory's path may have at most 254 characters.
  Put(cut, QrtConf("cut"));
  // Five more characters make 260, and "/qrt.conf" brings the path to 269. Its first 255
  // characters are the file just written, so a shortened path would load /c/cut.
  const std::string envdir = cut + "aaaaa";
  ASSERT_GE(envdir.size() + std::strlen("/qrt.conf"), 256u);
  EXPECT_CHILD_PASSED(InEtc([&] {
    // No /etc/qrt.conf is written, because a plain one would end the search before QRT_ENVDIR is
    // looked at.
    Put("/etc/ovx.conf", kOvxConf);
    setenv("QRT_ENVDIR", envdir.c_str(), 1);
    std::string dir = caller.path();
    ASSERT_EQ(initenv_(nullptr, dir.data()), 0) << qr_sysmsg();
    EXPECT_EQ(Str(genParams_[GP_QRT_CONFDIR].paramValue), "/c/caller");
    // Named directly, such a directory is a file that cannot be opened.
    config_param mine[] = {{const_cast<char*>("QRT_CONFDIR"), nullptr}, {nullptr, nullptr}};
    std::string longDir = envdir;
    EXPECT_EQ(readconfenv_(mine, nullptr, longDir.data()), -1);
    EXPECT_EQ(qrerrno, 24);
    EXPECT_EQ(mine[0].paramValue, nullptr);
  }));
}

// In a set-user-id process the environment chooses no file and no directory.
TEST(SecureExecution, Probe) {
  // The variable is set by EnvironmentChoosesNoFiles just before it executes the copy, so an
  // ordinary run of the suite skips this body.
  if (std::getenv("OVX_CONFENV_PROBE") == nullptr) GTEST_SKIP() << "runs only inside the set-user-id copy";
  ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
  EXPECT_EQ(Str(genParams_[GP_QRT_CONFDIR].paramValue), "/c/etc");
  EXPECT_EQ(Str(genParams_[GP_QRT_SERVERDIR].paramValue), "/s/etc");
  // Neither file sets QRT_LOGDIR, so a value here could only be the /l/env-var that the parent
  // test exported.
  EXPECT_EQ(Str(genParams_[GP_QRT_LOGDIR].paramValue), "(null)");
  EXPECT_EQ(Str(genParams_[GP_OVX_CONFDIR].paramValue), "/o/etc");
  EXPECT_STREQ(getTempDir_(), "/tmp");
  // A skipped test also exits with 0, so the parent looks for this text to know that the checks
  // were reached.
  std::printf("probe ran\n");
}

// The checks themselves are in Probe. This test prepares misleading files and variables, then runs
// a set-user-id copy of the test program with a filter that selects Probe alone.
TEST(SecureExecution, EnvironmentChoosesNoFiles) {
  CONFENV_NEEDS_ROOT();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer runtimes refuse set-user-id programs";
#endif
  TempDir dir;
  dir.Write("qrt.conf", QrtConf("env"));
  dir.Write("ovx.conf", "OVX_CONFDIR=/o/env\nOVX_SERVERDIR=/os/env\n");
  const std::string probe = ovxtest::SetUserIdCopy(dir);
  ovxtest::ChildResult r = ovxtest::RunInPrivateEtc([&] {
    // Override is switched on deliberately: in an ordinary process this same file would let
    // QRT_ENVDIR and QRT_SERVERDIR win, so the expected /c/etc and /s/etc show that the
    // set-user-id state outranks it.
    Put("/etc/qrt.conf", QrtConf("etc", true));
    Put("/etc/ovx.conf", kOvxConf);
    // All four point at the directory whose files say /c/env and /o/env, so following any of the
    // first two would show up in the loaded values, and following TMPDIR in getTempDir_().
    for (const char* v : {"QRT_ENVDIR", "OVX_ENVDIR", "OVX_CONFDIR", "TMPDIR"}) setenv(v, dir.path().c_str(), 1);
    setenv("QRT_SERVERDIR", "/s/env-var", 1);
    setenv("QRT_LOGDIR", "/l/env-var", 1);
    setenv("OVX_CONFENV_PROBE", "1", 1);
    // The set-user-id bit takes effect only on exec, so calling the probe in the forked child
    // would not do. The sentinel is cast because a bare null constant need not be passed as a
    // pointer through variable arguments.
    execl(probe.c_str(), probe.c_str(), "--gtest_filter=SecureExecution.Probe", static_cast<char*>(nullptr));
    // Reached only if execl fails; the exit code check below then reports 127.
    return 127;
  });
  if (r.exited && r.exit_code == ovxtest::kNoPrivateEtc) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("probe ran"), std::string::npos) << r.out << r.err;
}

// --- What qrt.conf may set, and the layer switch -----------------------------

TEST(QrtConf, KeepsTheTwelveOvxKeysOnly) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  static const char* const kKept[] = {
      "OVX_PREDEFINED_RESOURCES",        "OVX_WORKDIR",          "OVX_DAEMONS_CPUS",
      "OVX_DEFINE_NCPUS",                "OVX_SLAVE_CTRL_REMOTE_HOST", "OVX_ZOP_SWAP_REPORT",
      "OVX_DISABLE_UNRESOLVABLE_HOST",   "OVX_ESVAQ_TIMEOUT",    "OVX_ENABLE_AUTO_DAEMON_SHUTDOWN",
      "OVX_STATIC_EVAQ_TIMEOUT",         "OVX_VAQ_PG_SMOOTH_FACTOR", "OVX_SERVER_CTRL_REMOTE_HOST"};
  EXPECT_CHILD_PASSED(InEtc([&] {
    // OVX_LOGDIR and OVX_CONFDIR are not among the twelve, so both must be dropped. OVX_CONFDIR
    // also stands in ovx.conf, and that value is the one expected in genParams_.
    std::string text = QrtConf("etc") + "OVX_LOGDIR=/from-qrt-conf\nOVX_CONFDIR=/from-qrt-conf\n";
    // Every value contains its own key, such as v-OVX_WORKDIR, so a value stored under the wrong
    // entry is noticed too.
    for (const char* k : kKept) text += std::string(k) + "=v-" + k + "\n";
    Put("/etc/qrt.conf", text);
    Put("/etc/ovx.conf", kOvxConf);
    std::vector<config_param> mine;
    for (const char* k : kKept) mine.push_back({const_cast<char*>(k), nullptr});
    mine.push_back({const_cast<char*>("OVX_LOGDIR"), nullptr});
    // The entry with a null name ends the list; the array carries no length.
    mine.push_back({nullptr, nullptr});
    ASSERT_EQ(initenv_(mine.data(), nullptr), 0) << qr_sysmsg();
    for (size_t i = 0; i < std::size(kKept); ++i) EXPECT_EQ(Str(mine[i].paramValue), std::string("v-") + kKept[i]);
    // Index 12, the entry added after the twelve kept keys.
    EXPECT_EQ(mine[std::size(kKept)].paramValue, nullptr) << "OVX_LOGDIR from qrt.conf";
    EXPECT_EQ(Str(genParams_[GP_OVX_WORKDIR].paramValue), "v-OVX_WORKDIR");
    EXPECT_EQ(Str(genParams_[GP_OVX_CONFDIR].paramValue), "/o/etc");
    ovx::ReleaseValues(mine.data());
  }));
}

TEST(QrtConf, LayerDisabledReadsNeitherOvxConfNorOvxSudoers) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  EXPECT_CHILD_PASSED(InEtc([&] {
    // Three ports tell the sources apart: 6881 under the QRT_ name, 7000 under the OVX_ name in
    // this file, 7001 in ovx.conf. Only 6881 may reach OVX_VAQ_PORT.
    Put("/etc/qrt.conf", QrtConf("etc") + "QRT_ENABLE_OVX=N\nQRT_VAQ_PORT=6881\nOVX_VAQ_PORT=7000\n");
    Put("/etc/ovx.conf", "OVX_CONFDIR=/from-ovx-conf\nOVX_VAQ_PORT=7001\n");
    Put("/etc/ovx.sudoers", "OVX_STARTUP_USERS=ovxadmin\n", 0600);
    Put("/etc/qrt.sudoers", "QRT_STARTUP_USERS=qrtadmin\n", 0600);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(ovxEnabled, 0);
    EXPECT_EQ(Str(sudoParams_[SP_QRT_STARTUP_USERS].paramValue), "qrtadmin");
    EXPECT_EQ(sudoParams_[SP_OVX_STARTUP_USERS].paramValue, nullptr);
    // qrt.sudoers alone is enough to set the bit; the ovx.sudoers beside it was not read.
    EXPECT_EQ((secureConfigMasks >> CONFIG_SUDOERS) & 1, 1u);
    // The QRT_ side won and was copied over.
    EXPECT_EQ(Str(genParams_[GP_OVX_VAQ_PORT].paramValue), "6881");
    EXPECT_EQ(Str(genParams_[GP_OVX_QRT_CONFDIR].paramValue), "/c/etc");
  }));
}

// --- Failure codes ------------------------------------------------------------

struct FailCase {
  const char* name;
  const char* qrt;  // /etc/qrt.conf, null: none
  const char* ovx;  // /etc/ovx.conf, null: none
  bool ovxMode;
  int error;
  // A path is left when a file is missing (24 and 113). When a file was found but its contents are
  // refused, the string is empty.
  const char* fullPath;  // confFullPath afterwards
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class Failure : public ::testing::TestWithParam<FailCase> {};

// Two calls in one process: the first must fail as the row says, the second must repeat that
// failure after both files have been replaced by good ones.
TEST_P(Failure, GivesItsCodeAndKeepsIt) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  const FailCase c = GetParam();
  EXPECT_CHILD_PASSED(InEtc([&] {
    if (c.qrt != nullptr) Put("/etc/qrt.conf", c.qrt);
    if (c.ovx != nullptr) Put("/etc/ovx.conf", c.ovx);
    if (c.ovxMode) setOvxMode();
    EXPECT_EQ(initenv_(nullptr, nullptr), -1);
    EXPECT_EQ(qrerrno, c.error);
    EXPECT_STREQ(confFullPath, c.fullPath);
    // Mended: the load stays failed with its first code, even once the
    // files are right, instead of answering 0 over what was half read.
    Put("/etc/qrt.conf", QrtConf("etc"));
    Put("/etc/ovx.conf", kOvxConf);
    // Cleared so that the check below sees a code set by the second call, not one left over from
    // the first.
    qrerrno = 0;
    EXPECT_EQ(initenv_(nullptr, nullptr), -1);
    EXPECT_EQ(qrerrno, c.error);
  }));
}

// These strings must stay above kFailCases and live as long as it does: the table keeps their
// c_str() pointers, and objects at namespace scope in one source file are initialised in the order
// they are written.
const std::string kLongLine = "QRT_LOGDIR=" + std::string(4100, 'x') + "\n";
const std::string kQrtLong = QrtConf("etc") + kLongLine;
const std::string kOvxLong = std::string(kOvxConf) + "OVX_LOGDIR=" + std::string(4100, 'x') + "\n";

const FailCase kFailCases[] = {
    {"no_qrt_conf", nullptr, kOvxConf, false, 24, "/etc/qrt.conf"},
    {"qrt_conf_bad_line", "QRT_CONFDIR=/c\nQRT_SERVERDIR = /s\n", kOvxConf, false, 68, ""},
    {"qrt_conf_long_line", kQrtLong.c_str(), kOvxConf, false, 25, ""},
    {"qrt_serverdir_missing", "QRT_CONFDIR=/c\n", kOvxConf, false, 25, ""},
    {"no_ovx_conf", "QRT_CONFDIR=/c\nQRT_SERVERDIR=/s\n", nullptr, false, 113, "/etc/ovx.conf"},
    {"ovx_conf_long_line", "QRT_CONFDIR=/c\nQRT_SERVERDIR=/s\n", kOvxLong.c_str(), false, 114, ""},
    {"ovx_conf_bad_line", "QRT_CONFDIR=/c\nQRT_SERVERDIR=/s\n", "OVX_CONFDIR=\"/o\n", false, 115, ""},
    {"ovx_mode_serverdir_missing", "QRT_CONFDIR=/c\n", "OVX_CONFDIR=/o\n", true, 114, ""},
    {"ovx_mode_no_file_at_all", nullptr, nullptr, true, 113, "/etc/ovx.conf"},
};

INSTANTIATE_TEST_SUITE_P(Codes, Failure, ::testing::ValuesIn(kFailCases),
                         confenv::CaseName<FailCase>);

TEST(OvxMode, MissingQrtConfIsPassedOver) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  EXPECT_CHILD_PASSED(InEtc([&] {
    Put("/etc/ovx.conf", kOvxConf);
    setOvxMode();
    // Differs from the /os/etc in ovx.conf, so the result shows which of the two was taken.
    setenv("OVX_SERVERDIR", "/os/env", 1);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(isOvxMode(), 1);
    // Without the /etc copy of qrt.conf the server directory is the
    // environment's, not the file's.
    EXPECT_EQ(Str(genParams_[GP_OVX_SERVERDIR].paramValue), "/os/env");
    EXPECT_EQ(Str(genParams_[GP_OVX_CONFDIR].paramValue), "/o/etc");
    // With qrt.conf absent its directory stays null, and the load still succeeds.
    EXPECT_EQ(genParams_[GP_QRT_CONFDIR].paramValue, nullptr);
  }));
}

// --- Overrides, filters and later calls ---------------------------------------

TEST(Override, UnitForLimitsNeverFromTheEnvironment) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  EXPECT_CHILD_PASSED(InEtc([&] {
    // QRT_LOGDIR is the control: it does change to /l/env, which proves that overrides are active
    // while the unit keeps its value from the file.
    Put("/etc/qrt.conf", QrtConf("etc", true) + "QRT_UNIT_FOR_LIMITS=GB\nQRT_LOGDIR=/l/file\n");
    Put("/etc/ovx.conf", kOvxConf);
    setenv("QRT_UNIT_FOR_LIMITS", "TB", 1);
    setenv("QRT_LOGDIR", "/l/env", 1);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(getAllowOverride(), 1);
    EXPECT_EQ(Str(genParams_[GP_QRT_LOGDIR].paramValue), "/l/env");
    EXPECT_EQ(Str(genParams_[GP_QRT_UNIT_FOR_LIMITS].paramValue), "GB");
    // The unit derived from the text must agree with it, so the ignored "TB" may not have reached
    // it either.
    EXPECT_EQ(unifiedUnit, UNIT_GB);
  }));
}

struct ExpiryCase {
  const char* value;
  bool kept;
};

class Expiry : public ::testing::TestWithParam<ExpiryCase> {};

// A refused expiry does not fail the load: initenv_ still returns 0 and the parameter is simply
// left without a value.
TEST_P(Expiry, OnlyThreeWholeNumbersJoinedByHyphens) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  const ExpiryCase c = GetParam();
  EXPECT_CHILD_PASSED(InEtc([&] {
    Put("/etc/qrt.conf", QrtConf("etc"));
    Put("/etc/ovx.conf", kOvxConf);
    Put("/etc/ovx.sudoers", "OVX_STARTUP_USERS=a\n", 0600);
    Put("/etc/qrt.sudoers", std::string("QRT_EZKAR_OLDKEY_EXPIRY=\"") + c.value + "\"\n", 0600);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(Str(sudoParams_[SP_QRT_EZKAR_OLDKEY_EXPIRY].paramValue), c.kept ? c.value : "(null)");
  }));
}

// Leading zeros are not required, so 2031-1-2 is kept. The last row has the right shape, but
// 99999999999 is beyond a 32-bit integer, whose maximum is 2147483647.
INSTANTIATE_TEST_SUITE_P(Values, Expiry,
                         ::testing::Values(ExpiryCase{"2031-12-24", true}, ExpiryCase{"2031-1-2", true},
                                           ExpiryCase{"2031-12-24x", false}, ExpiryCase{"2031/12/24", false},
                                           ExpiryCase{"2031-12", false}, ExpiryCase{"2031-12-24-1", false},
                                           ExpiryCase{"99999999999-1-1", false}));

TEST(LaterCalls, ReadOnlyTheCallersListAndTheEnvironmentOverridesIt) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  EXPECT_CHILD_PASSED(InEtc([&] {
    Put("/etc/qrt.conf", QrtConf("etc") + "QRB_MY_KEY=file\nQRB_OTHER=file\n");
    Put("/etc/ovx.conf", kOvxConf);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    // The /etc copy forbids overrides of genParams_, but not of the caller's list.
    setenv("QRB_OTHER", "env", 1);
    // Set after the first load, when genParams_ is already filled; the later call must leave the
    // stored /c/etc alone.
    setenv("QRT_CONFDIR", "/c/env", 1);
    config_param mine[] = {{const_cast<char*>("QRB_MY_KEY"), nullptr},
                           {const_cast<char*>("QRB_OTHER"), nullptr},
                           {nullptr, nullptr}};
    // One key comes from the file and one from the environment, which shows that a later call
    // still reads qrt.conf for the list it is given.
    ASSERT_EQ(initenv_(mine, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(Str(mine[0].paramValue), "file");
    EXPECT_EQ(Str(mine[1].paramValue), "env");
    EXPECT_EQ(Str(genParams_[GP_QRT_CONFDIR].paramValue), "/c/etc");
    // A list that already holds a value is refused.
    EXPECT_EQ(initenv_(mine, nullptr), -1);
    EXPECT_EQ(qrerrno, 3);
    // The values belong to the caller's list and must be released by it.
    ovx::ReleaseValues(mine);
    // Unlike a failed first load, the refused list does not stick: the next call answers 0 again.
    EXPECT_EQ(initenv_(nullptr, nullptr), 0);
  }));
}

// Two children with the same directory: without an /etc copy its value is used, and with one the
// /etc value wins although the directory is passed in the same way.
TEST(QrReadconfenv, SecureEtcCopyWinsOverTheCallersDirectory) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  TempDir dir;
  dir.Write("qrt.conf", "QRB_MY_KEY=dir\n");
  dir.Write("ovx.conf", "OVX_MY_KEY=dir\n");
  EXPECT_CHILD_PASSED(InEtc([&] {
    config_param mine[] = {{const_cast<char*>("QRB_MY_KEY"), nullptr}, {nullptr, nullptr}};
    std::string d = dir.path();
    // No /etc copy: the directory given is read, with its ovx.conf.
    ASSERT_EQ(qr_readconfenv(mine, d.data()), 0) << qr_sysmsg();
    EXPECT_EQ(Str(mine[0].paramValue), "dir");
    ovx::ReleaseValues(mine);
    // A missing directory falls back to /etc, which has nothing either.
    std::string missing = dir.Join("missing");
    EXPECT_EQ(qr_readconfenv(mine, missing.data()), -1);
    EXPECT_EQ(qrerrno, 24);
  }));
  EXPECT_CHILD_PASSED(InEtc([&] {
    // Neither QRT_CONFDIR nor QRT_SERVERDIR is present, and an empty ovx.conf suffices:
    // qr_readconfenv does not demand the directories that the first load by initenv_ insists on.
    Put("/etc/qrt.conf", "QRB_MY_KEY=etc\n");
    Put("/etc/ovx.conf", "");
    config_param mine[] = {{const_cast<char*>("QRB_MY_KEY"), nullptr}, {nullptr, nullptr}};
    std::string d = dir.path();
    ASSERT_EQ(qr_readconfenv(mine, d.data()), 0) << qr_sysmsg();
    EXPECT_EQ(Str(mine[0].paramValue), "etc");
    ovx::ReleaseValues(mine);
  }));
}

// The exit code tells the outcomes apart: 0 means that qr_checkOptionV ended the process itself,
// while 3 or 4 means that it returned to the lambda.
TEST(Banner, OptionVPrintsItAndEnds) {
  CONFENV_NEEDS_ROOT();
  TempDir compat;
  compat.Write("qrt.conf", "QRT_VOSTRAND_COMPATIBILITY=Y\n");
  compat.Write("ovx.conf", "");
  struct Case {
    const char* arg;
    bool compatible;
    int exitCode;
    const char* banner;
  };
  for (const Case& k : {Case{"-V", false, 0, OVX_VERSION_BANNER}, Case{"-V", true, 0, OVX_VERSION_BANNER_COMPAT},
                        Case{"-v", false, 3, ""}}) {
    SCOPED_TRACE(std::string(k.arg) + (k.compatible ? " compatible" : ""));
    ovxtest::ChildResult r = ovxtest::RunInPrivateEtc([&] {
      // The compatibility setting is reached through QRT_ENVDIR, which works because this child
      // writes no /etc/qrt.conf.
      if (k.compatible) setenv("QRT_ENVDIR", compat.path().c_str(), 1);
      char prog[] = "/opt/qrt/bin/qrcmd";
      char arg[8];
      std::strcpy(arg, k.arg);
      char* argv[] = {prog, arg, nullptr};
      qr_checkOptionV(2, argv);
      // Returned: only the command name was set.
      return Str(std::getenv("QRT_INVOKE_CMD")) == "qrcmd" ? 3 : 4;
    });
    if (r.exited && r.exit_code == ovxtest::kNoPrivateEtc) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exit_code, k.exitCode) << r.err;
    // The banner goes to standard error with one newline. For "-v" nothing at all may be written
    // there.
    EXPECT_EQ(r.err, k.banner[0] != '\0' ? std::string(k.banner) + "\n" : "");
  }
}

// Every allocation of the first load may fail: the load then fails with 23
// or goes on without what could not be made, and never crashes.
TEST(Allocation, EveryFailureOfTheFirstLoad) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  TempDir conf;
  conf.Write("hosts", "192.0.2.1 hosta hosta.test\n192.0.2.2 hostb\n");
  const std::string qrt = "QRT_CONFDIR=" + conf.path() + "\nQRT_SERVERDIR=/s\nQRT_STRIP_DOMAIN=test\n" +
                          "OVX_PREFERRED_IP_MASK=\"192.0.2.0/24 10.0.0.0/8\"\nQRT_MASTER_LIST=\"hosta hostb\"\n";
  // Runs one load in a new child with the given allocation failing; 0 stands for a run that must
  // succeed. A child for each number is needed because a process loads only once.
  auto load = [&](long failNth) {
    return InEtc([&] {
      Put("/etc/qrt.conf", qrt);
      Put("/etc/ovx.conf", "OVX_CONFDIR=" + conf.path() + "\nOVX_SERVERDIR=/os\n");
      Put("/etc/ovx.sudoers", "OVX_STARTUP_USERS=a\n", 0600);
      config_param mine[] = {{const_cast<char*>("QRB_MY_KEY"), nullptr}, {nullptr, nullptr}};
      setenv("QRB_MY_KEY", "env", 1);
      // Armed after the files, the list and the variable are prepared, so that their allocations
      // are not the ones that fail.
      ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(failNth);
      const int rc = initenv_(mine, nullptr);
      // Taken straight after the call, before the checks and the output below can disturb either
      // value.
      const int error = qrerrno;
      const bool fired = fail.Fired();
      if (failNth == 0) {
        EXPECT_EQ(rc, 0);
      } else if (rc != 0) {
        // A return of 0 is accepted as well, since the load may go on without an optional part;
        // but if it does fail, the code must be 23.
        EXPECT_EQ(error, 23) << "allocation " << failNth;
      }
      ovx::ReleaseValues(mine);
      // The child's memory is lost to the parent, so the flag travels as text on standard output.
      std::printf("fired=%d\n", fired ? 1 : 0);
    });
  };
  EXPECT_CHILD_PASSED(load(0));
  int n = 1;
  for (; n < 2000; ++n) {
    ovxtest::ChildResult r = load(n);
    EXPECT_CHILD_PASSED(r);
    // No failure was triggered, so the load makes fewer than n allocations and all of them have
    // been tried. With 50 allocations, n = 51 is the first that does not fire and the loop stops
    // there.
    if (r.out.find("fired=1") == std::string::npos) break;
  }
  // Guards against a loop that ends at once because nothing was ever counted; n above 10 means at
  // least ten allocations were made to fail.
  EXPECT_GT(n, 10) << "the load should allocate";
  // Reaching 2000 would mean that the loop ran out before it saw a load without a triggered
  // failure, leaving later allocations untried.
  EXPECT_LT(n, 2000);
}

}  // namespace
