// Lines of the logger byte for byte: the main, performance and query logs,
// qr_errlog streams, standard error, the estimator mode and the log version.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "syslog_fixture.h"

namespace {

using namespace logtest;

TEST_F(LogTest, MainLogLinesAreByteExact) {
  _qr_openlog("/usr/sbin/vaq", dir_.path().c_str(), 0, "LOG_DEBUG");
  EXPECT_EQ(getLog_dest(), unsigned{LOG_DEST_FILE});
  EXPECT_EQ(getLogFile(), LogPath());

  qr_syslog(LOG_INFO, "%s: opened %d", "main", 7);
  // The library opens and checks the file before it formats: %m must still
  // show the caller's errno, and the caller gets it back.
  errno = EACCES;
  qr_syslog(LOG_ERR, "%s: open failed: %m", "main");
  EXPECT_EQ(errno, EACCES);
  qrerrno = QRE_BAD_ARGS;
  qr_syslog(LOG_WARNING, "%s: call failed: %M (%s)", "main", "x");
  clock_.Set(1699142400);  // Nov  5 00:00:00 2023: a day of one digit is blank-padded
  qr_syslog(LOG_DEBUG3, "%s: above the mask", "main");
  qr_syslog(LOG_DEBUG, "%s: later", "main");

  EXPECT_EQ(Read(LogPath()), "Nov 14 22:13:20 2023 " + std::to_string(getpid()) +
                                 " 6 3.4.0 main: opened 7\n" +
                                 Line(T0, 3, "main: open failed: Permission denied") +
                                 Line(T0, 4, "main: call failed: Bad arguments (x)") +
                                 "Nov  5 00:00:00 2023 " + std::to_string(getpid()) +
                                 " 7 3.4.0 main: later\n");
}

TEST_F(LogTest, PerformanceAndQueryLogsHaveTheirNamesAndLayouts) {
  _qr_openperflog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  _qr_openquerylog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  qr_perflog(LOG_INFO, "%s: took %d ms", "perf", 12);
  qr_querylog(LOG_INFO, "%s: asked", "query");
  clock_.Set(T0 + 1);
  qr_querylog(LOG_INFO, "%s: asked", "query");  // the query log never suppresses
  qr_querylog(LOG_DEBUG, "%s: above the mask", "query");

  EXPECT_EQ(Read(LogPath("vaq", "perflog")), Line(T0, 6, "perf: took 12 ms"));
  EXPECT_EQ(Read(LogPath("vaq", "querylog")),
            Stamp(T0) + " query: asked \n" + Stamp(T0 + 1) + " query: asked \n");
  EXPECT_FALSE(Exists(LogPath()));
}

TEST_F(LogTest, ErrlogWritesWithoutLevelAndWithoutAMask) {
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(getCurLogMask(), 0);
  qr_errlog(fp, "%s: trouble %d", "err", 3);
  qr_errlog(nullptr, "%s: ignored", "err");
  std::string text(200, '\0');
  rewind(fp);
  text.resize(fread(text.data(), 1, text.size(), fp));
  fclose(fp);
  EXPECT_EQ(text, Stamp(T0) + " " + std::to_string(getpid()) + " 3.4.0 err: trouble 3\n");
}

TEST_F(LogTest, NothingIsWrittenBeforeALogIsOpened) {
  OVX_FRESH_PROCESS();
  auto child = RunLogChild([&] {
    for (int level = LOG_EMERG; level <= LOG_DEBUG3; ++level) {
      qr_syslog(level, "%s: early", "x");
      qr_perflog(level, "%s: early", "x");
      qr_querylog(level, "%s: early", "x");
    }
    return 0;
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.err, "");
  EXPECT_TRUE(syslog_.Frames().empty());
}

TEST_F(LogTest, ChildrenWriteTheirOwnProcessId) {
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  qr_syslog(LOG_INFO, "%s: parent", "f");
  auto child = RunLogChild([&] {
    clock_.Set(T0 + 1);
    qr_syslog(LOG_INFO, "%s: child", "f");
    return 0;
  });
  ASSERT_EQ(child.exit_code, 0);
  // _Fork runs no fork handlers; its child must still write its own id.
  const pid_t bare = _Fork();
  ASSERT_GE(bare, 0);
  if (bare == 0) {
    clock_.Set(T0 + 2);
    qr_syslog(LOG_INFO, "%s: bare child", "f");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(bare, &status, 0), bare);
  clock_.Set(T0 + 3);
  qr_syslog(LOG_INFO, "%s: parent again", "f");
  EXPECT_EQ(Read(LogPath()), Line(T0, 6, "f: parent") +
                                 Line(T0 + 1, 6, "f: child", "3.4.0", ChildPid(child)) +
                                 Line(T0 + 2, 6, "f: bare child", "3.4.0", bare) +
                                 Line(T0 + 3, 6, "f: parent again"));
}

TEST_F(LogTest, StandardErrorTakesTheMainLogAndSkipsTheWarning) {
  auto child = RunLogChild([&] {
    _qr_openlog("vaq", dir_.path().c_str(), 1, "no-such-mask");
    qr_syslog(LOG_WARNING, "%s: to stderr", "f");
    qr_syslog(LOG_INFO, "%s: below the default mask", "f");
    return getLog_dest() == LOG_DEST_STDERR && getLogFile()[0] == '\0' ? 0 : 1;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, Line(T0, 4, "f: to stderr", "3.4.0", ChildPid(child)));
  EXPECT_FALSE(Exists(LogPath()));
}

// A log stream whose reader has gone (standard error on a closed pipe, a
// caller's stream) loses the line; it never raises SIGPIPE, which at its
// default disposition would end the process.
TEST_F(LogTest, AStreamWhoseReaderHasGoneDoesNotEndTheProcess) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "the caller's stream" : "standard error");
    auto child = ovxtest::RunChildWithin(30, [&] {
      ovxtest::DefaultSigpipe();
      int fds[2];
      if (pipe(fds) != 0) return 10;
      ::close(fds[0]);
      if (own) {
        FILE *fp = fdopen(fds[1], "w");
        if (fp == nullptr) return 11;
        qr_errlog(fp, "%s: to a closed pipe", "f");
      } else {
        if (dup2(fds[1], STDERR_FILENO) < 0) return 12;
        _qr_openlog("vaq", dir_.path().c_str(), 1, "LOG_INFO");
        qr_syslog(LOG_WARNING, "%s: to a closed pipe", "f");
      }
      return ovxtest::SigpipePending() ? 2 : 0;
    });
    EXPECT_TRUE(child.exited) << "killed by signal " << child.signal;
    EXPECT_EQ(child.exit_code, 0);
  }
}

TEST_F(LogTest, MaskWarningIsTheFirstLine) {
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_TRACE");
  EXPECT_EQ(getCurLogMask(), 255);
  EXPECT_EQ(Read(LogPath()),
            Line(T0, 3,
                 "Vaq not supported the log mask setting of LOG_TRACE. The log mask has now been "
                 "automatically set to LOG_DEBUG."));
}

time_t RealSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

TEST_F(LogTest, EstimatorModeStampsTheTimeOfDay) {
  struct Case {
    const char *mask;
    int mode;
  };
  for (const Case &c : {Case{"LOG_INFO", 1}, Case{"LOG_DEBUG", 2}}) {
    SCOPED_TRACE(c.mask);
    _qr_openlog("vaq", dir_.path().c_str(), 0, c.mask);
    setEstimatorLogMode(5);
    EXPECT_EQ(getEstimatorLogMode(), c.mode);
    EXPECT_EQ(estMode, c.mode);
    // Read as the library reads it: time() runs on a coarser clock that may
    // still show the previous second.
    const time_t before = RealSeconds();
    qr_syslog(LOG_INFO, "%s: estimated %s", "est", c.mask);
    const time_t after = RealSeconds();
    setEstimatorLogMode(0);
    EXPECT_EQ(estMode, 0);

    // The leading stamp is the real time of day; in mode 2 the library's
    // clock follows in brackets.
    const std::string extra = c.mode == 2 ? "<" + Stamp(T0) + "> " : "";
    const std::string msg = extra + "est: estimated " + std::string(c.mask);
    const std::string text = Read(LogPath());
    EXPECT_TRUE(text == Line(before, 6, msg) || text == Line(after, 6, msg)) << text;
    unlink(LogPath().c_str());
  }
}

TEST_F(LogTest, VersionIsTheCallersText) {
  static const char version[] = "9.1.2";
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  setLogVersion(version);
  EXPECT_EQ(LOG_VERSION, version);
  qr_syslog(LOG_INFO, "%s: v", "f");
  EXPECT_EQ(Read(LogPath()), Line(T0, 6, "f: v", "9.1.2"));
}

TEST_F(LogTest, LongMessagesAreCut) {
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  const std::string big(20000, 'x');
  qr_syslog(LOG_INFO, "%s", big.c_str());
  EXPECT_EQ(Read(LogPath()), Line(T0, 6, std::string(16383, 'x')));
}

}  // namespace
