// Log files: rotation, modes, owners, and the effective user of an open.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "syslog_fixture.h"

namespace {

using namespace logtest;

// The rotation settings and the time of the last check are process-wide and
// no call puts them back: the rotation cases run in processes of their own.
TEST_F(LogTest, RotationMovesCopiesAndTheTriggeringLineLandsInCopy1) {
  // Copies shift from the highest number down: two becomes .3, one becomes .2 and the log becomes
  // .1. With three copies allowed, the old .3 is lost and no .4 appears.
  OVX_FRESH_PROCESS();
  // One byte above 1048576, the limit that a size setting of 1 stands for; the next case shows
  // that a file of exactly 1048576 bytes stays put.
  const std::string big(1048577, 'A');
  const std::string log = dir_.Write("vaq.log.hostA", big);
  dir_.Write("vaq.log.hostA.1", "one\n");
  dir_.Write("vaq.log.hostA.2", "two\n");
  dir_.Write("vaq.log.hostA.3", "three\n");
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  qr_setlogRotation(1, 3);

  qr_syslog(LOG_INFO, "%s: trigger", "f");
  // The rotation leaves no new file behind. The log is absent until the next line makes it again.
  EXPECT_FALSE(Exists(log));
  EXPECT_EQ(Read(log + ".1"), big + Line(T0, 6, "f: trigger"));
  EXPECT_EQ(Read(log + ".2"), "one\n");
  EXPECT_EQ(Read(log + ".3"), "two\n");
  EXPECT_FALSE(Exists(log + ".4"));

  qr_syslog(LOG_INFO, "%s: next", "f");
  EXPECT_EQ(Read(log), Line(T0, 6, "f: next"));
}

TEST_F(LogTest, RotationChecksAtMostOncePerSecondAndOnlyAboveTheSize) {
  OVX_FRESH_PROCESS();
  const std::string log = dir_.Write("vaq.log.hostA", std::string(1048576, 'A'));
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  qr_setlogRotation(1, 2);
  qr_syslog(LOG_INFO, "%s: exactly the size before this line", "f");
  EXPECT_FALSE(Exists(log + ".1"));
  qr_syslog(LOG_INFO, "%s: same second, no check", "f");
  EXPECT_FALSE(Exists(log + ".1"));
  // The first line took the file above 1048576 bytes, but the second fell in the same second and
  // went unchecked. Moving the clock one second on lets the third line find the file too large.
  clock_.Set(T0 + 1);
  qr_syslog(LOG_INFO, "%s: checked", "f");
  EXPECT_TRUE(Exists(log + ".1"));
  EXPECT_EQ(Read(log), "<none>");
}

// Size and copy count are passed straight to qr_rotatelog_r, so this case does not touch the
// process-wide rotation settings.
TEST_F(LogTest, RotationOfALongPathTouchesOnlyItsOwnCopies) {
  // A log file whose path is longer than a log name may be, in a directory
  // holding files named by every shorter prefix of its last component: the
  // rotation must move the log and its copies and leave the others alone.
  const std::string dir = DeepDir(dir_.path(), 1000);
  const std::string name(150, 'f');
  const std::string log = dir + "/" + name;
  // Each prefix is a trap for a path cut short. If the directory is 1000 characters long, a path
  // cut to 1023 would name the file of 22 f's, and the rotation would move that one instead.
  for (size_t n = 1; n < name.size(); ++n) {
    const std::string other = dir + "/" + name.substr(0, n);
    FILE *f = fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr) << other.size();
    fputs("other\n", f);
    fclose(f);
  }
  {
    FILE *f = fopen(log.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(std::string(1048577, 'A').c_str(), f);
    fclose(f);
  }
  ASSERT_EQ(qr_rotatelog_r(log.c_str(), 1, 2, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(Exists(log));
  EXPECT_TRUE(Exists(log + ".1"));
  for (size_t n = 1; n < name.size(); ++n) {
    SCOPED_TRACE(n);
    // Compared as a truth value: a moved log would fill the report.
    ASSERT_TRUE(Read(dir + "/" + name.substr(0, n)) == "other\n");
  }
}

TEST_F(LogTest, RotationSettingsNeedBothAboveZero) {
  OVX_FRESH_PROCESS();
  // Starting at -1 shows that the getter really stores the zeros expected below.
  int size = -1, backup = -1;
  // One value at or below zero spoils the pair: {3, 0} reads back as 0 and 0, not as a size of 3
  // without copies.
  for (auto [s, b] : {std::pair{0, 5}, std::pair{3, 0}, std::pair{-1, 2}}) {
    qr_setlogRotation(s, b);
    _qr_getSysLogInfo(nullptr, nullptr, nullptr, &size, &backup);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(backup, 0);
  }
  qr_setlogRotation(4, 2);
  _qr_getSysLogInfo(nullptr, nullptr, nullptr, &size, &backup);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(backup, 2);
}

TEST_F(LogTest, RotateOfAMissingOrUnreadableFile) {
  time_t last = 0;
  // A missing log is no error, and the time of the check is still stored through the last
  // argument.
  EXPECT_EQ(qr_rotatelog_r(dir_.Join("missing").c_str(), 1, 1, nullptr, nullptr, &last), 0);
  EXPECT_EQ(last, T0);
  // A link to itself makes any path through it fail with ELOOP rather than ENOENT. Unlike a
  // permission bit, this stops root as well.
  ASSERT_EQ(symlink("loop", dir_.Join("loop").c_str()), 0);
  EXPECT_EQ(qr_rotatelog_r(dir_.Join("loop/x").c_str(), 1, 1, nullptr, nullptr, &last), -1);
  // Rotation off: nothing is looked at.
  EXPECT_EQ(qr_rotatelog_r(dir_.Join("loop/x").c_str(), 0, 1, nullptr, nullptr, nullptr), 0);
}

// The mode follows from the identity, the mask and the kind of log: drq and debug masks give 0666,
// while a performance log stays at 0644 even under LOG_DEBUG.
TEST_F(LogTest, ModesOfLogFiles) {
  struct Case {
    const char *ident;
    const char *mask;
    bool perf;
    bool existing;  // a file of mode 0600 is there before the open
    mode_t want;
  };
  const Case cases[] = {
      {"vaq", "LOG_INFO", false, false, 0644},  {"drq", "LOG_INFO", false, false, 0666},
      {"vaq", "LOG_DEBUG", false, false, 0666}, {"vaq", "LOG_DEBUG3", false, false, 0666},
      {"vaq", "LOG_DEBUG", true, false, 0644},  {"vaq", "LOG_INFO", false, true, 0644},
      {"drq", "LOG_INFO", false, true, 0666},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ident) + " " + c.mask + (c.perf ? " perf" : "") + (c.existing ? " existing" : ""));
    const std::string path = LogPath(c.ident, c.perf ? "perflog" : "log");
    if (c.existing) dir_.Write(c.ident + std::string(".log.hostA"), "", 0600);
    auto child = RunLogChild([&] {
      // Under this mask a plain create with 0666 would end as 0600, so the wanted modes appear
      // only if the logger sets them itself. The child keeps the mask and the opened log out of
      // the next case.
      umask(077);
      (c.perf ? _qr_openperflog : _qr_openlog)(c.ident, dir_.path().c_str(), 0, c.mask);
      return 0;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(ModeOf(path), c.want);
    // Several cases share a path; a leftover file would turn a new-file case into an existing-file
    // one.
    unlink(path.c_str());
  }
}

TEST_F(LogTest, ChangeDrqLogGoesBackTo0644AndReturnsToTheFile) {
  _qr_openlog("drq", dir_.path().c_str(), 0, "LOG_INFO");
  ASSERT_EQ(ModeOf(LogPath("drq")), 0666u);
  // An argument of 0 changes nothing. With 1 the mode drops to 0644 and the destination reads as
  // the system log, but only until the next line, which reopens the file; the empty frame list
  // proves that nothing was sent to the socket.
  qr_changeDrqLog(0);
  EXPECT_EQ(ModeOf(LogPath("drq")), 0666u);
  qr_changeDrqLog(1);
  EXPECT_EQ(ModeOf(LogPath("drq")), 0644u);
  EXPECT_EQ(getLog_dest(), unsigned{LOG_DEST_SYSLOG});
  qr_syslog(LOG_INFO, "%s: back", "f");
  EXPECT_EQ(getLog_dest(), unsigned{LOG_DEST_FILE});
  EXPECT_EQ(Read(LogPath("drq")), Line(T0, 6, "f: back"));
  EXPECT_TRUE(syslog_.Frames().empty());
}

TEST_F(LogTest, ChangeDrqLogLeavesADebugLogAlone) {
  _qr_openlog("drq", dir_.path().c_str(), 0, "LOG_DEBUG1");
  qr_changeDrqLog(1);
  EXPECT_EQ(ModeOf(LogPath("drq")), 0666u);
  EXPECT_EQ(getLog_dest(), unsigned{LOG_DEST_FILE});
}

// RootLogTest runs only as root: file owners and effective users.
class RootLogTest : public LogTest {
 protected:
  void SetUp() override {
    // The skip returns before LogTest::SetUp, so the seams are not redirected, and the test body
    // does not run.
    if (getuid() != 0) GTEST_SKIP() << "file owners need root";
    LogTest::SetUp();
  }
  uid_t OwnerOf(const std::string &path) {
    struct stat st;
    // The -1 for a missing file keeps it from passing as one owned by root, whose id is 0.
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
};

TEST_F(RootLogTest, NewFilesOfRootGoToTheLogOwner) {
  SetParam(GP_QRT_LOGFILE_OWNER, "nobody");
  dir_.Write("old.log.hostA", "");
  _qr_openlog("old", dir_.path().c_str(), 0, "LOG_INFO");
  EXPECT_EQ(OwnerOf(LogPath("old")), 0u);  // an existing file keeps its owner

  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  EXPECT_EQ(OwnerOf(LogPath()), 65534u);
  // A file made again at write time goes to the owner too.
  unlink(LogPath().c_str());
  qr_syslog(LOG_INFO, "%s: again", "f");
  EXPECT_EQ(OwnerOf(LogPath()), 65534u);
  EXPECT_EQ(Read(LogPath()), Line(T0, 6, "f: again"));
}

TEST_F(RootLogTest, LogOwnerFallsBackToTheConfigurationFiles) {
  ovxtest::TempDir ovxDir, qrtDir;
  const std::string ovxConf = ovxDir.Write("ovx.conf", "");
  const std::string qrtConf = qrtDir.Write("qrt.conf", "");
  // The two files get different ids, so the result tells which of them was consulted.
  ASSERT_EQ(chown(ovxConf.c_str(), 4242, 4343), 0);
  ASSERT_EQ(chown(qrtConf.c_str(), 5151, 5252), 0);
  const std::string overlong(1100, 'd');
  struct Case {
    const char *name;
    const char *owner;       // QRT_LOGFILE_OWNER
    const char *enableOvx;   // QRT_ENABLE_OVX
    std::string ovxConfDir;  // OVX_CONFDIR
    std::string qrtEnvDir;   // QRT_ENVDIR
    int rc;
    uid_t uid;
    gid_t gid;
  };
  // An unset QRT_ENABLE_OVX counts as enabled. A missing ovx.conf falls through to qrt.conf, but
  // an overlong OVX_CONFDIR fails outright although qrt.conf is there. In the last case QRT_ENVDIR
  // names the directory that holds only ovx.conf, so no qrt.conf is found.
  const Case cases[] = {
      {"named user", "nobody", nullptr, ovxDir.path(), qrtDir.path(), 0, 65534, 65534},
      {"unknown user: ovx.conf", "no-such-user-xyz", nullptr, ovxDir.path(), qrtDir.path(), 0, 4242, 4343},
      {"ovx disabled: qrt.conf", nullptr, "N", ovxDir.path(), qrtDir.path(), 0, 5151, 5252},
      {"no ovx.conf: qrt.conf", nullptr, "y", qrtDir.path(), qrtDir.path(), 0, 5151, 5252},
      {"overlong OVX_CONFDIR: none", nullptr, nullptr, overlong, qrtDir.path(), -1, 0, 0},
      {"no file anywhere", nullptr, nullptr, qrtDir.Join("none"), ovxDir.path(), -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows are set on every pass, null included, so no value carries over from the case
    // before.
    SetParam(GP_QRT_LOGFILE_OWNER, c.owner);
    SetParam(GP_QRT_ENABLE_OVX, c.enableOvx);
    ovxtest::ScopedEnv e1("OVX_CONFDIR", c.ovxConfDir);
    ovxtest::ScopedEnv e2("QRT_ENVDIR", c.qrtEnvDir);
    uid_t uid = 0;
    gid_t gid = 0;
    EXPECT_EQ(getAdminID_r(&uid, &gid), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(uid, c.uid);
      EXPECT_EQ(gid, c.gid);
    }
  }
}

TEST_F(RootLogTest, OpenRunsAsTheRealUser) {
  // The file is created as nobody, who needs write permission in this directory.
  chmod(dir_.path().c_str(), 0777);
  auto child = RunLogChild([&] {
    // A set-user-id-root program run by nobody.
    if (setreuid(65534, 0) != 0) return 99;
    _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
    // The effective user must be root again once the open is done.
    return geteuid() == 0 ? 0 : 1;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(OwnerOf(LogPath()), 65534u);
}

}  // namespace
