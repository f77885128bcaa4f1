// Where lines go: the system log and its frames, the temporary-directory
// fallback, and the paths that are never written (links, hard links,
// directories, FIFOs), at open and at write time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "syslog_fixture.h"

namespace {

using namespace logtest;

// AsUnprivileged runs |body| in a child that cannot write where root could:
// as root it becomes nobody first, so a directory of mode 0555 really is
// unwritable. Everything the child must reach is opened up beforehand.
ovxtest::ChildResult AsUnprivileged(const std::function<int()> &body) {
  return RunLogChild([&] {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 99;
    return body();
  });
}

void OpenUp(const std::string &dir) { chmod(dir.c_str(), 0777); }

TEST_F(LogTest, SystemLogFramesCarryTheIdentityEveryTime) {
  _qr_openlog("/usr/sbin/vaq", nullptr, 0, "LOG_INFO");
  EXPECT_EQ(getLog_dest(), unsigned{LOG_DEST_SYSLOG});
  qr_syslog(LOG_INFO, "%s: first", "f");
  qr_closelog();
  clock_.Set(T0 + 1);
  qr_syslog(LOG_ERR, "%s: second %m", "f");
  EXPECT_EQ(syslog_.Frames(),
            (std::vector<std::string>{SysFrame(T0, LOG_INFO, "vaq", "f: first"),
                                      SysFrame(T0 + 1, LOG_ERR, "vaq", "f: second Success")}));
}

TEST_F(LogTest, NoDirectoryNoHostOrAnOverlongDirectoryGoToTheSystemLog) {
  const std::string overlong = "/" + std::string(1100, 'd');
  struct Case {
    const char *name;
    const char *path;
    const char *host;
  };
  for (const Case &c : {Case{"no directory", nullptr, "hostA"}, Case{"empty directory", "", "hostA"},
                        Case{"host unknown", dir_.path().c_str(), nullptr},
                        Case{"host empty", dir_.path().c_str(), ""},
                        Case{"directory too long", overlong.c_str(), "hostA"}}) {
    SCOPED_TRACE(c.name);
    auto child = RunLogChild([&] {
      g_host = c.host;
      _qr_openlog("vaq", c.path, 0, "LOG_INFO");
      qr_syslog(LOG_INFO, "%s: where", "f");
      return getLog_dest() == LOG_DEST_SYSLOG && getLogFile()[0] == '\0' ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(syslog_.Frames(),
              (std::vector<std::string>{SysFrame(T0, LOG_INFO, "vaq", "f: where", ChildPid(child))}));
    EXPECT_FALSE(Exists(LogPath()));
  }
}

TEST_F(LogTest, UnwritableDirectoryMovesTheLogToTheTemporaryDirectory) {
  OpenUp(tmp_.path());
  OpenUp(dir_.path());
  const std::string logDir = dir_.Join("ro");
  ASSERT_EQ(mkdir(logDir.c_str(), 0555), 0);
  auto child = AsUnprivileged([&] {
    umask(077);
    _qr_openlog("vaq", logDir.c_str(), 0, "LOG_INFO");
    qr_syslog(LOG_INFO, "%s: moved", "f");
    char file[QR_LOGFILE_LEN], ident[QR_LOGFILE_LEN], dir[QR_LOGFILE_LEN];
    int size = -1, backup = -1;
    _qr_getSysLogInfo(file, ident, dir, &size, &backup);
    return getLog_dest() == LOG_DEST_FILE && TmpLogPath() == file && tmp_.path() == dir ? 0 : 1;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(Read(TmpLogPath()), Line(T0, 6, "f: moved", "3.4.0", ChildPid(child)));
  EXPECT_EQ(ModeOf(TmpLogPath()), 0644u);
}

TEST_F(LogTest, FileThatCannotBeOpenedMovesTheLogWithMode0644) {
  OpenUp(tmp_.path());
  OpenUp(dir_.path());
  dir_.Write("drq.log.hostA", "old\n", 0444);
  auto child = AsUnprivileged([&] {
    // drq would get 0666 in its own directory; the temporary file gets 0644.
    _qr_openlog("drq", dir_.path().c_str(), 0, "LOG_INFO");
    qr_syslog(LOG_INFO, "%s: moved", "f");
    return getLog_dest() == LOG_DEST_FILE ? 0 : 1;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(Read(dir_.Join("drq.log.hostA")), "old\n");
  EXPECT_EQ(Read(TmpLogPath("drq")), Line(T0, 6, "f: moved", "3.4.0", ChildPid(child)));
  EXPECT_EQ(ModeOf(TmpLogPath("drq")), 0644u);
}

// Planters put something other than a plain file at a log path.
struct Planter {
  const char *name;
  void (*plant)(const std::string &path, const std::string &victim);
  bool victimStays;  // false: the planter removed the victim, which must not come back
};

const Planter kPlanters[] = {
    {"symbolic link", [](const std::string &p, const std::string &v) { ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0); },
     true},
    {"dangling symbolic link",
     [](const std::string &p, const std::string &v) {
       unlink(v.c_str());
       ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0);
     },
     false},
    {"hard link", [](const std::string &p, const std::string &v) { ASSERT_EQ(link(v.c_str(), p.c_str()), 0); },
     true},
    {"FIFO", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
     true},
};

void ExpectUntouched(const Planter &pl, const std::string &victim) {
  if (!pl.victimStays) {
    EXPECT_FALSE(Exists(victim));
    return;
  }
  EXPECT_EQ(ovxtest::ReadFile(victim).value_or(""), "precious\n");
  EXPECT_EQ(ModeOf(victim), 0600u);
}

TEST_F(LogTest, OpenNeverWritesALinkOrAFifo) {
  for (const Planter &pl : kPlanters) {
    SCOPED_TRACE(pl.name);
    const std::string victim = sockDir_.Write("victim", "precious\n", 0600);
    pl.plant(LogPath(), victim);
    auto child = RunLogChild([&] {
      _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
      qr_syslog(LOG_INFO, "%s: refused", "f");
      return getLog_dest() == LOG_DEST_SYSLOG && getLogFile()[0] == '\0' ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(syslog_.Frames(),
              (std::vector<std::string>{SysFrame(T0, LOG_INFO, "vaq", "f: refused", ChildPid(child))}));
    ExpectUntouched(pl, victim);
    unlink(LogPath().c_str());
    unlink(victim.c_str());
  }
}

TEST_F(LogTest, DirectoryAtTheLogPathIsNeverWritten) {
  ASSERT_EQ(mkdir(LogPath().c_str(), 0755), 0);
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  qr_syslog(LOG_INFO, "%s: beside", "f");
  EXPECT_EQ(Read(TmpLogPath()), Line(T0, 6, "f: beside"));
  EXPECT_EQ(ModeOf(LogPath()), 0755u);
}

TEST_F(LogTest, WriteNeverFollowsWhatReplacedTheFile) {
  for (const Planter &pl : kPlanters) {
    SCOPED_TRACE(pl.name);
    const std::string victim = sockDir_.Write("victim", "precious\n", 0600);
    auto child = RunLogChild([&] {
      // A long identity: the write-time fallback uses its first 9 characters.
      _qr_openlog("vaqdaemon-long", dir_.path().c_str(), 0, "LOG_INFO");
      qr_syslog(LOG_INFO, "%s: to the file", "f");
      unlink(LogPath("vaqdaemon-long").c_str());
      pl.plant(LogPath("vaqdaemon-long"), victim);
      clock_.Set(T0 + 1);
      // The failed open must not show through "%m", nor stay in errno.
      errno = ENOSPC;
      qr_syslog(LOG_INFO, "%s: refused: %m", "f");
      if (errno != ENOSPC) return 3;
      if (getLog_dest() != LOG_DEST_SYSLOG) return 1;
      // Once the path is a plain file again, lines return to it.
      unlink(LogPath("vaqdaemon-long").c_str());
      clock_.Set(T0 + 2);
      qr_syslog(LOG_INFO, "%s: back", "f");
      return getLog_dest() == LOG_DEST_FILE ? 0 : 2;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(syslog_.Frames(),
              (std::vector<std::string>{
                  SysFrame(T0 + 1, LOG_INFO, "vaqdaemon", "f: refused: No space left on device",
                           ChildPid(child))}));
    EXPECT_EQ(Read(LogPath("vaqdaemon-long")), Line(T0 + 2, 6, "f: back", "3.4.0", ChildPid(child)));
    ExpectUntouched(pl, victim);
    unlink(LogPath("vaqdaemon-long").c_str());
    unlink(victim.c_str());
  }
}

TEST_F(LogTest, LinkPlantedInTheTemporaryDirectoryIsNotFollowed) {
  // A local user plants a link where a daemon's fallback log will go; the
  // daemon (root in CI) must neither create, chmod nor chown its target.
  SetParam(GP_OVX_LOGFILE_OWNER, "nobody");
  const std::string notADir = dir_.Write("notadir", "");
  const std::string victim = sockDir_.Join("victim");
  const std::string existing = sockDir_.Write("existing", "precious\n", 0600);
  struct stat before;
  ASSERT_EQ(stat(existing.c_str(), &before), 0);
  for (const std::string &target : {victim, existing}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(symlink(target.c_str(), TmpLogPath().c_str()), 0);
    auto child = RunLogChild([&] {
      _qr_openlog("vaq", notADir.c_str(), 0, "LOG_INFO");
      qr_syslog(LOG_INFO, "%s: refused", "f");
      return getLog_dest() == LOG_DEST_SYSLOG ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(syslog_.Frames(),
              (std::vector<std::string>{SysFrame(T0, LOG_INFO, "vaq", "f: refused", ChildPid(child))}));
    EXPECT_FALSE(Exists(victim));
    struct stat after;
    ASSERT_EQ(stat(existing.c_str(), &after), 0);
    EXPECT_EQ(Read(existing), "precious\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    unlink(TmpLogPath().c_str());
  }
}

}  // namespace
