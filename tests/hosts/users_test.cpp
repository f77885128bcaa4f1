// Product users and system users: the default rules, the domain rules, the id
// library with its checks, passwd retries and the user cache.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "hosts/internal.h"
#include "lib.err.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "lib.users.h"
#include "log/internal.h"
#include "seams.h"
#include "support.h"

namespace {

// The seam wants a function returning a writable char pointer, hence the cast. The fixed name
// makes log files end in ".log.uhost", which is the name Log() opens.
char *FakeHost() { return const_cast<char *>("uhost"); }

// Counted passwd lookups: the real answer, or none for every name when
// |hideAll| is set.
int pwCalls = 0, grCalls = 0, sleeps = 0, sleptMs = 0;
bool hideAll = false;
// The count goes up before the answer is chosen, so a hidden lookup counts too. A test that calls
// getpwnam directly bypasses both the count and hideAll.
struct passwd *CountingPw(const char *name) {
  ++pwCalls;
  return hideAll ? nullptr : getpwnam(name);
}
struct group *CountingGr(const char *name) {
  ++grCalls;
  return hideAll ? nullptr : getgrnam(name);
}
// Adds up the requested waits without waiting, so the retry tests can check the pauses and still
// run at once.
void NoSleep(int ms) {
  ++sleeps;
  sleptMs += ms;
}

// Each test gets a new fixture object, but the counters, the log and the user state are global to
// the process. SetUp and TearDown therefore reset them explicitly, and the members hold the
// settings a case may change.
class Users : public ::testing::Test {
 protected:
  // The members are constructed before this runs, so the log is opened with FakeHost already in
  // place and gets the name Log() expects.
  void SetUp() override {
    ovx::ResetUsersForTest();
    pwCalls = grCalls = sleeps = sleptMs = 0;
    hideAll = false;
    _qr_openlog("utest", dir_.path().c_str(), 0, "LOG_DEBUG3");
  }
  // Runs before the members are destroyed, so the log is closed while its directory still exists.
  void TearDown() override {
    qr_closelog_ext();
    ovx::ResetUsersForTest();
  }
  // Reads the file afresh on each call. A log that cannot be read gives an empty string, so
  // Logged() then answers false instead of stopping the test.
  std::string Log() const { return ovxtest::ReadFile(dir_.Join("utest.log.uhost")).value_or(""); }
  bool Logged(const std::string &part) const { return Log().find(part) != std::string::npos; }
  // IdLib puts a copy of |lib| at <dir>/libovxid.so with |mode| and points
  // QRT_SERVERDIR there.
  std::string IdLib(const char *lib, mode_t mode) {
    const std::string path = lib_.Join("libovxid.so");
    // copy_file throws if the target already exists, so a test that calls IdLib more than once
    // must remove the earlier copy first.
    std::filesystem::copy_file(lib, path);
    // The mode is set after the copy because copy_file takes over the source's permissions; chmod
    // also ignores the umask, so group and other write bits arrive as asked.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    // emplace destroys the fixture's "unset" holder, or that of an earlier call, before it builds
    // the new one, so two holders of this parameter never overlap here.
    serverDir_.emplace(GP_QRT_SERVERDIR, lib_.path());
    return path;
  }

  // Declared first and so destroyed last: the settings below that point into these directories are
  // gone before the directories are.
  ovxtest::TempDir dir_, lib_;
  ovxtest::ScopedLogSettings settings_;
  ovxtest::ScopedSeam<char *(*)()> host_{ovx::logSeams.hostName, FakeHost};
  ovxtest::ScopedSeam<ovx::UserSeams> seams_{ovx::userSeams, {CountingPw, CountingGr, NoSleep}};
  ovxtest::ScopedSeam<int> perf_{nPERF_Getpwqrtuser};
  ovxtest::ScopedSeam<int> errno_{qrerrno};
  // Starts as unset, so a server directory configured on the machine cannot bring in an id
  // library. It is optional only so that IdLib can replace the holder.
  std::optional<ovxtest::ScopedParam> serverDir_{std::in_place, GP_QRT_SERVERDIR, std::nullopt};
  ovxtest::ScopedParam domains_{GP_QRT_USER_DOMAIN, std::nullopt};
  ovxtest::ScopedParam retry_{GP_QRT_GETPWNAM_RETRY, std::nullopt};
  ovxtest::ScopedEnv execDomain_{"QRT_EXECUTE_DOMAIN", std::nullopt};
  ovxtest::ScopedEnv code_{"OVXID_TEST_CODE", std::nullopt};
};

// Result of a mapping: the return, qrerrno after a failure, and the name.
struct Mapped {
  // The name is the buffer as the call left it, after a failure too, which lets a case tell an
  // emptied buffer from one never written.
  int rc;
  int err;
  std::string name;
};
template <typename F>
Mapped Call(F f) {
  // The marker text survives when a call fails before writing. An unknown uid is expected to leave
  // it, while a buffer that is too small is expected to come back empty.
  char buf[128] = "untouched";
  qrerrno = 0;
  const int rc = f(buf);
  return {rc, rc == 0 ? 0 : qrerrno, buf};
}

// The sizes sit on the edge: "root" needs 4 letters and a NUL, so 5 bytes work and 4 fail with 3,
// and "opsuser" needs 8, so 7 fail. The uid 4000000000 is above the signed 32-bit range but still
// a valid unsigned uid.
TEST_F(Users, DefaultRulesGiveTheAccountNameAndRefuseASmallBuffer) {
  const std::string self = getpwuid(getuid())->pw_name;
  struct Case {
    const char *what;
    std::function<int(char *)> call;
    Mapped want;
  } cases[] = {
      {"self", [](char *b) { return getQRTUser_(b, 128); }, {0, 0, self}},
      {"uid 0", [](char *b) { return getQRTUserByUid_(0, b, 128); }, {0, 0, "root"}},
      {"uid 0, 5 bytes", [](char *b) { return getQRTUserByUid_(0, b, 5); }, {0, 0, "root"}},
      {"uid 0, 4 bytes", [](char *b) { return getQRTUserByUid_(0, b, 4); }, {-1, 3, ""}},
      {"unknown uid", [](char *b) { return getQRTUserByUid_(4000000000u, b, 128); }, {-1, 29, "untouched"}},
      {"by name", [](char *b) { return getQRTUserByName_("opsuser", b, 128); }, {0, 0, "opsuser"}},
      {"by name, 7 bytes", [](char *b) { return getQRTUserByName_("opsuser", b, 7); }, {-1, 3, ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Mapped m = Call(c.call);
    EXPECT_EQ(m.rc, c.want.rc);
    EXPECT_EQ(m.err, c.want.err);
    EXPECT_EQ(m.name, c.want.name);
  }
}

// Domains match without regard to case, and the list may be split by colons or spaces. A listed
// domain is dropped, while an unlisted one stays in the name and the call still succeeds. With no
// list at all, a name with a domain fails with 29 but a plain one passes.
TEST_F(Users, DomainRulesOfSystemUserNames) {
  struct Case {
    std::optional<std::string> domains;
    const char *qrt;
    Mapped want;
    const char *stripped;
  } cases[] = {
      {"CORP:LAB", "corp\\opsuser", {0, 0, "opsuser"}, "opsuser"},
      {"CORP:LAB", "OTHER\\opsuser", {0, 0, "OTHER\\opsuser"}, "OTHER\\opsuser"},
      {"CORP LAB", "LAB\\labuser", {0, 0, "labuser"}, "labuser"},
      {"CORP:LAB", "plain", {0, 0, "plain"}, "plain"},
      {std::nullopt, "CORP\\opsuser", {-1, 29, "untouched"}, "CORP\\opsuser"},
      {std::nullopt, "plain", {0, 0, "plain"}, "plain"},
      {"CORPX", "CORP\\opsuser", {0, 0, "CORP\\opsuser"}, "CORP\\opsuser"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.qrt) + " with " + c.domains.value_or("(unset)"));
    ovxtest::ScopedParam d(GP_QRT_USER_DOMAIN, c.domains);
    const Mapped m = Call([&](char *b) { return getOSUserName_(c.qrt, b, 128); });
    EXPECT_EQ(m.rc, c.want.rc);
    EXPECT_EQ(m.err, c.want.err);
    EXPECT_EQ(m.name, c.want.name);
    // stripDomainFromUsrName takes a writable string and c.qrt points to a literal, so it works on
    // a copy. It has no failure case here: without a list the name comes back whole.
    std::string copy = c.qrt;
    EXPECT_STREQ(stripDomainFromUsrName(copy.data()), c.stripped);
  }
  ovxtest::ScopedParam d(GP_QRT_USER_DOMAIN, "CORP:LAB");
  EXPECT_EQ(domainInUsrDomain_("lab"), 1);
  // "LA" is only the start of the listed "LAB"; a match must cover the whole domain name.
  EXPECT_EQ(domainInUsrDomain_("LA"), 0);
  // The literal stands for \\Corp\x, so two leading backslashes before the domain are accepted as
  // well.
  EXPECT_EQ(isUsrInUsrDomain_("\\\\Corp\\x"), 1);
  EXPECT_EQ(isUsrInUsrDomain_("OTHER\\x"), 0);
  // The size is judged on the stripped name: "opsuser" needs 8 bytes, one more than given.
  EXPECT_EQ(Call([](char *b) { return getOSUserName_("corp\\opsuser", b, 7); }).err, 3);
}

TEST_F(Users, ExecuteDomainPrefixesTheUserOfAUidWhenAsked) {
  ovxtest::ScopedParam d(GP_QRT_USER_DOMAIN, "CORP LAB");
  // The call returns the previous setting, or 3 for a value it refuses. The 0 from the next call
  // shows that the refused 2 changed nothing.
  EXPECT_EQ(setUseDomainName_(2), 3);
  EXPECT_EQ(setUseDomainName_(1), 0);
  EXPECT_EQ(setUseDomainName_(1), 1);
  {
    ovxtest::ScopedEnv e("QRT_EXECUTE_DOMAIN", "LAB");
    EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(0, b, 128); }).name, "LAB\\root");
    EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(0, b, 8); }).err, 3);  // LAB\root needs 9
  }
  {
    // A domain that is not in the list is not put in front, even with the switch on.
    ovxtest::ScopedEnv e("QRT_EXECUTE_DOMAIN", "ELSEWHERE");
    EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(0, b, 128); }).name, "root");
  }
  EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(0, b, 128); }).name, "root");
  // The returned 1 proves the switch was still on until now. The last check then has a listed
  // domain in the environment, so only the switch can keep the prefix away.
  EXPECT_EQ(setUseDomainName_(0), 1);
  ovxtest::ScopedEnv e("QRT_EXECUTE_DOMAIN", "LAB");
  EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(0, b, 128); }).name, "root");
}

TEST_F(Users, OsUidStripsAListedDomain) {
  ovxtest::ScopedParam d(GP_QRT_USER_DOMAIN, "CORP");
  // 7 is just a start value; the checks below see it replaced on success and again on failure.
  uid_t uid = 7;
  EXPECT_EQ(getOSUid_("CORP\\daemon", &uid), 0);
  EXPECT_EQ(uid, getpwnam("daemon")->pw_uid);
  qrerrno = 0;
  EXPECT_EQ(getOSUid_("CORP\\no-such-user-x", &uid), -1);
  EXPECT_EQ(qrerrno, 29);
  // A failed lookup overwrites the caller's uid with -1, so the value from the earlier success
  // does not remain.
  EXPECT_EQ(uid, static_cast<uid_t>(-1));
}

// The test library marks names with "id-", which the default rules would not do, so each result
// shows who answered. Names are mapped in both directions: "root" becomes "id-root" and
// getOSUserName_ turns it back.
TEST_F(Users, IdLibraryReplacesTheRules) {
  if (geteuid() != 0) GTEST_SKIP() << "the id library must be owned by root";
  IdLib(OVX_TEST_IDLIB, 0755);
  EXPECT_EQ(Call([](char *b) { return getQRTUser_(b, 128); }).name, "id-self");
  EXPECT_EQ(Call([](char *b) { return getQRTUserByName_("root", b, 128); }).name, "id-root");
  EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(7, b, 128); }).name, "id-7");
  EXPECT_EQ(Call([](char *b) { return getOSUserName_("id-root", b, 128); }).name, "root");
  uid_t uid = 0;
  EXPECT_EQ(getOSUid_("id-root", &uid), 0);
  // The real uid of root is 0, so 4242 can only have come from the library and not from passwd.
  EXPECT_EQ(uid, 4242u);
  // Two steps: the library turns "id-daemon" into "daemon", and passwd is then asked for that
  // name.
  const struct passwd *pw = getpwqrtuser_("id-daemon");
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(pw->pw_name, "daemon");
  // A code from a slot is passed on unchanged.
  ovxtest::ScopedEnv code("OVXID_TEST_CODE", "17");
  EXPECT_EQ(Call([](char *b) { return getQRTUser_(b, 128); }).err, 17);
  qrerrno = 0;
  EXPECT_EQ(getOSUid_("id-root", &uid), -1);
  EXPECT_EQ(qrerrno, 17);
  // The mapping fails, so the passwd lookup does.
  qrerrno = 0;
  EXPECT_EQ(getpwqrtuser_("id-root"), nullptr);
  // The library's 17 does not come through here: getpwqrtuser_ reports 83 for any failed mapping
  // in these tests.
  EXPECT_EQ(qrerrno, 83);
}

// A library that fails a check, or lacks a slot, fails every mapping of the
// process; it is not examined again even once it is mended.
TEST_F(Users, RefusedIdLibraryFailsEveryMapping) {
  // The copy made by IdLib belongs to the user running the test, so only a root run gives a
  // library that passes the owner check.
  if (geteuid() != 0) GTEST_SKIP() << "the id library must be owned by root";
  struct Case {
    const char *what;
    const char *lib;
    mode_t mode;
    int how;  // 0 as is, 1 owned by uid 1, 2 a symbolic link to it
    const char *line;
  } cases[] = {
      {"group-writable", OVX_TEST_IDLIB, 0775, 0, "must not be writable by group or other"},
      {"other-writable", OVX_TEST_IDLIB, 0757, 0, "must not be writable by group or other"},
      {"not root's", OVX_TEST_IDLIB, 0755, 1, "must be owned by root"},
      {"a link", OVX_TEST_IDLIB, 0755, 2, "must not be a symbolic link"},
      {"no getOSUid_", OVX_TEST_IDLIB_NOUID, 0755, 0, "Error loading symbol getOSUid_ from library"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The verdict on the library is kept, so without this reset the first case would decide all
    // the others.
    ovx::ResetUsersForTest();
    ovxtest::TempDir real;
    std::string path = IdLib(c.lib, c.mode);
    if (c.how == 1) {
      ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    }
    if (c.how == 2) {
      // The real file keeps its root owner and mode 0755, so the link is the only thing left to
      // refuse.
      const std::string target = real.Join("libovxid.so");
      std::filesystem::rename(path, target);
      std::filesystem::create_symlink(target, path);
    }
    // This first mapping examines the library and settles the verdict, so the owner, mode and link
    // must be arranged before it.
    EXPECT_EQ(Call([](char *b) { return getQRTUser_(b, 128); }).err, 83);
    EXPECT_TRUE(Logged(c.line)) << Log();
    // With the link gone there is no library at all, which in a fresh state would bring the
    // default rules back. The 83 expected below shows that the refusal is remembered instead.
    if (c.how == 2) std::filesystem::remove(path);
    if (c.how != 2) {
      // This mends the two cases with a writable mode, yet the calls below must still fail.
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    uid_t uid;
    EXPECT_EQ(getOSUid_("x", &uid), -1);
    EXPECT_EQ(qrerrno, 83);
    EXPECT_EQ(Call([](char *b) { return getOSUserName_("x", b, 128); }).err, 83);
    // Clears the path for the next copy. In the link case it is already gone, and remove then does
    // nothing.
    std::filesystem::remove(path);
  }
}

TEST_F(Users, MissingIdLibraryLeavesTheDefaults) {
  // The directory exists but holds no library. Absence is no error, unlike a library that is
  // present and refused.
  ovxtest::ScopedParam dir(GP_QRT_SERVERDIR, lib_.path());
  EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(0, b, 128); }).name, "root");
}

TEST_F(Users, PasswdLookupsByProductUser) {
  const struct passwd *pw = getpwqrtuser_("root");
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->pw_uid, 0u);
  struct passwd *copy = getpwqrtuser_r("root");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->pw_name, "root");
  EXPECT_EQ(copy->pw_uid, 0u);
  EXPECT_EQ(copy->pw_gid, 0u);
  // The _r form returns a copy that the caller must release with freepw, which also accepts null.
  freepw(copy);
  freepw(nullptr);
  EXPECT_EQ(nPERF_Getpwqrtuser, 2);
  struct Case {
    std::string name;
    int err;
  } cases[] = {{"no-such-user-x", 29}, {std::string(40, 'a'), 83}, {std::string(39, 'a'), 29}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qrerrno = 0;
    EXPECT_EQ(getpwqrtuser_(c.name.c_str()), nullptr);
    EXPECT_EQ(qrerrno, c.err);
    qrerrno = 0;
    EXPECT_EQ(getpwqrtuser_r(c.name.c_str()), nullptr);
    EXPECT_EQ(qrerrno, c.err);
    qrerrno = 0;
    EXPECT_EQ(getpwdirqrtuser_(c.name.c_str()), nullptr);
    EXPECT_EQ(qrerrno, c.err);
  }
}

// A hit costs one lookup. A miss costs two, so the counts go from 1 to 1 + 2 = 3.
TEST_F(Users, EnforceRetryAsksASecondTimeOnlyAfterNull) {
  EXPECT_NE(getpwnamEnforceRetry("root"), nullptr);
  EXPECT_NE(getgrnamEnforceRetry("root"), nullptr);
  EXPECT_EQ(pwCalls, 1);
  EXPECT_EQ(grCalls, 1);
  hideAll = true;
  EXPECT_EQ(getpwnamEnforceRetry("root"), nullptr);
  EXPECT_EQ(getgrnamEnforceRetry("root"), nullptr);
  EXPECT_EQ(pwCalls, 3);
  EXPECT_EQ(grCalls, 3);
}

// The retry count is read once per process, so each setting in its own.
TEST_F(Users, RetriesFollowTheSettingReadOnce) {
  struct Case {
    std::optional<std::string> setting;
    // One lookup more than the retries: "2" gives 3 and "0" gives 1. Text that is not a number, a
    // negative number and no setting all fall back to 3 retries, so 4 lookups.
    int lookups;
  } cases[] = {{"2", 3}, {"0", 1}, {"abc", 4}, {std::nullopt, 4}, {"-1", 4}};
  ovxtest::ScopedSeam<int> cls(logclass, LC_EXEC);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    ovx::ResetUsersForTest();
    nPERF_Getpwqrtuser = sleeps = sleptMs = 0;
    ovxtest::ScopedParam r(GP_QRT_GETPWNAM_RETRY, c.setting);
    EXPECT_EQ(my_getpwnamRetry("no-such-user-x", "caller"), nullptr);
    EXPECT_EQ(nPERF_Getpwqrtuser, c.lookups);
    // The pauses lie between lookups, with none after the last: setting "2" means 3 lookups, 2
    // pauses and 2000 ms.
    EXPECT_EQ(sleeps, c.lookups - 1);
    EXPECT_EQ(sleptMs, 1000 * (c.lookups - 1));
  }
  EXPECT_TRUE(Logged("caller: getpwqrtuser_(no-such-user-x) failed 1 times:"));
  EXPECT_TRUE(Logged("caller: getpwqrtuser_(no-such-user-x) failed 3 times:"));
  // Only failures followed by another try are logged this way, so the fourth and last lookup
  // leaves no such line.
  EXPECT_FALSE(Logged("failed 4 times"));
  // A later change of the setting is not seen.
  ovx::ResetUsersForTest();
  {
    ovxtest::ScopedParam r(GP_QRT_GETPWNAM_RETRY, "0");
    my_getpwnamRetry("no-such-user-x", "caller");
  }
  ovxtest::ScopedParam r(GP_QRT_GETPWNAM_RETRY, "2");
  sleeps = 0;
  my_getpwnamRetry("no-such-user-x", "caller");
  // Had the new setting been read, two retries would have made this 2; the 0 read by the call
  // above still holds.
  EXPECT_EQ(sleeps, 0);
  // A user found at once is not retried.
  EXPECT_NE(my_getpwnamRetry("root", "caller"), nullptr);
  EXPECT_EQ(sleeps, 0);
}

// The edge is exact. A hit stored at 1000000 is still used at 1086399 and looked up again at
// 1086400; for a miss the times are 1000059 and 1000060.
TEST_F(Users, CacheKeepsHitsADayAndMissesAMinute) {
  struct Case {
    const char *name;
    time_t ttl;
  } cases[] = {{"root", 86400}, {"no-such-user-x", 60}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ovxtest::FakeClock clock(1000000);
    pwCalls = 0;
    const bool known = std::strcmp(c.name, "root") == 0;
    const struct passwd *first = getpwqrtuserEnh(c.name);
    EXPECT_EQ(first != nullptr, known);
    // How many lookups one uncached question takes is measured, not assumed; after expiry the
    // total must be exactly twice that.
    const int asked = pwCalls;
    EXPECT_GT(asked, 0);
    clock.Set(1000000 + c.ttl - 1);
    qrerrno = 0;
    const struct passwd *again = getpwqrtuserEnh(c.name);
    EXPECT_EQ(pwCalls, asked);
    // A remembered miss returns null without setting qrerrno, so a caller cannot read the reason
    // from it the second time.
    EXPECT_EQ(qrerrno, 0);
    if (known) {
      ASSERT_NE(again, nullptr);
      EXPECT_STREQ(again->pw_name, "root");
      EXPECT_EQ(again->pw_uid, 0u);
      EXPECT_STREQ(again->pw_dir, getpwnam("root")->pw_dir);
    } else {
      EXPECT_EQ(again, nullptr);
    }
    clock.Set(1000000 + c.ttl);
    EXPECT_EQ(getpwqrtuserEnh(c.name) != nullptr, known);
    EXPECT_EQ(pwCalls, 2 * asked);
  }
}

TEST_F(Users, FilledTableAnswersWithoutLookup) {
  ovxtest::ScopedSeam<int> cls(logclass, LC_TRACE);
  // The second round fills a table that is already full, which is the rebuild the log check below
  // looks for.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(initUserTable(), 0);
    // Cleared after the fill, so only lookups made by getpwqrtuserEnh count. The direct getpwnam
    // further down is not counted.
    pwCalls = 0;
    const struct passwd *pw = getpwqrtuserEnh("daemon");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pw->pw_uid, getpwnam("daemon")->pw_uid);
    EXPECT_EQ(pwCalls, 0);
  }
  EXPECT_TRUE(Logged("initUserTable: rebuild userCache"));
  EXPECT_TRUE(Logged("initUserTable: getpwent() ent=root"));
}

// The log writer finds the owner of new log files through the mapping.
TEST_F(Users, LogOwnerIsAProductUser) {
  ovxtest::ScopedParam d(GP_QRT_USER_DOMAIN, "CORP");
  // passwd has no account with the domain in its name, so finding daemon's ids shows that the name
  // was mapped first.
  ovxtest::ScopedParam owner(GP_OVX_LOGFILE_OWNER, "CORP\\daemon");
  uid_t uid = 0;
  gid_t gid = 0;
  ASSERT_EQ(getAdminID_r(&uid, &gid), 0);
  EXPECT_EQ(uid, getpwnam("daemon")->pw_uid);
  EXPECT_EQ(gid, getpwnam("daemon")->pw_gid);
  if (geteuid() != 0) return;  // only a root process gives its files away
  // SetUp has already opened "utest", so a new name is used to make the writer create a file after
  // the owner has been set.
  _qr_openlog("owned", dir_.path().c_str(), 0, "LOG_INFO");
  struct stat st;
  ASSERT_EQ(lstat(dir_.Join("owned.log.uhost").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
}

}  // namespace

namespace {

// The accounts the cases below need do not exist on the machine: they come
// from passwd and group files of the case's own through libnss-wrapper, which
// must be preloaded, so the case runs this program again with it.
constexpr char kNssWrapper[] = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

// Both conditions are needed: the variable alone does not show that the wrapper was loaded, and a
// jobuser on the real machine must not count.
bool WrappedUsers() {
  const struct passwd *pw = getenv("NSS_WRAPPER_PASSWD") ? getpwnam("jobuser") : nullptr;
  return pw != nullptr && pw->pw_uid == 1001;
}

TEST_F(Users, WrappedAccountsMapByUidAndDomain) {
  if (!WrappedUsers()) GTEST_SKIP() << "run by WrappedAccounts.Run with libnss-wrapper";
  ovxtest::ScopedParam d(GP_QRT_USER_DOMAIN, "CORP LAB");
  EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(1001, b, 128); }).name, "jobuser");
  setUseDomainName_(1);
  {
    ovxtest::ScopedEnv e("QRT_EXECUTE_DOMAIN", "LAB");
    EXPECT_EQ(Call([](char *b) { return getQRTUserByUid_(1001, b, 128); }).name, "LAB\\jobuser");
  }
  // Switched off again so that the prefix cannot affect the mappings that follow.
  setUseDomainName_(0);
  uid_t uid = 0;
  EXPECT_EQ(getOSUid_("corp\\opsuser", &uid), 0);
  EXPECT_EQ(uid, 1002u);
  const struct passwd *pw = getpwqrtuserEnh("LAB\\labuser");
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->pw_uid, 1003u);
  const struct group *gr = getgrnamEnforceRetry("jobgroup");
  ASSERT_NE(gr, nullptr);
  EXPECT_EQ(gr->gr_gid, 2001u);
  // The product user of a process whose real uid is 1001.
  if (geteuid() == 0) {
    // Giving up root cannot be undone, so it happens in a child. The exit code names the failed
    // step: 2 for the uid change, 3 for the name, 4 for the short buffer.
    const ovxtest::ChildResult r = ovxtest::RunChild([] {
      if (setresuid(1001, 1001, 1001) != 0) return 2;
      char buf[128];
      if (getQRTUser_(buf, sizeof buf) != 0 || std::strcmp(buf, "jobuser") != 0) return 3;
      qrerrno = 0;
      // "jobuser" needs 8 bytes with its NUL, so 7 must be refused with 3.
      return getQRTUser_(buf, 7) == -1 && qrerrno == 3 ? 0 : 4;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(WrappedAccounts, Run) {
  if (access(kNssWrapper, R_OK) != 0) GTEST_SKIP() << "libnss-wrapper is not installed";
  ovxtest::TempDir dir;
  const std::string passwd = dir.Write("passwd",
                                       "jobuser:x:1001:1001:job user:/home/jobuser:/bin/sh\n"
                                       "opsuser:x:1002:1001:ops user:/home/opsuser:/bin/sh\n"
                                       "labuser:x:1003:1001:lab user:/home/labuser:/bin/sh\n");
  const std::string group = dir.Write("group", "jobgroup:x:2001:jobuser\n");
  // The loader reads LD_PRELOAD when a program starts, so this has no effect on the running
  // process, only on the one started below.
  ovxtest::ScopedEnv preload("LD_PRELOAD", kNssWrapper);
  ovxtest::ScopedEnv pw("NSS_WRAPPER_PASSWD", passwd);
  ovxtest::ScopedEnv gr("NSS_WRAPPER_GROUP", group);
  // The sanitizer runtime of the asan build need not come first for this.
  const char *asanNow = getenv("ASAN_OPTIONS");
  // Appended after a colon, so options already set for the run stay in force.
  ovxtest::ScopedEnv asan("ASAN_OPTIONS", std::string(asanNow ? asanNow : "") + ":verify_asan_link_order=0");
  const ovxtest::ChildResult r = ovxtest::RunProgram(
      {"/proc/self/exe", "--gtest_filter=Users.WrappedAccountsMapByUidAndDomain", "--gtest_color=no"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Exit code 0 is not enough, since a skipped test or a filter that matches nothing also ends
  // with 0. The output must show one test passed and none skipped.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
