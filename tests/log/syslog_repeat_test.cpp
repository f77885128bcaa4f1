// Repeat suppression: of the line writer (599 seconds, shared by every
// stream) and of the system-log writer (the first, 12th, 23rd ... of a run).
#include <string>
#include <vector>

#include "syslog_fixture.h"

namespace {

using namespace logtest;

TEST_F(LogTest, FiveIdenticalThenAnotherReportTheCountAndTheLastTime) {
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  for (int i = 0; i < 5; ++i) {
    clock_.Set(T0 + 10 * i);
    qr_syslog(LOG_INFO, "%s: same", "f");
  }
  clock_.Set(T0 + 50);
  qr_syslog(LOG_INFO, "%s: other", "f");
  EXPECT_EQ(Read(LogPath()),
            Line(T0, 6, "f: same") + Repeated(T0 + 40, 4) + Line(T0 + 50, 6, "f: other"));
}

TEST_F(LogTest, RepeatsCountFor599SecondsAfterTheLineWritten) {
  struct Case {
    const char *name;
    std::vector<int> offsets;  // seconds after T0 of each identical message
    std::string (*want)(pid_t pid);
  };
  const std::vector<Case> cases = {
      {"599 later is counted", {0, 599}, [](pid_t pid) { return Line(T0, 6, "f: same", "3.4.0", pid); }},
      {"600 later is written",
       {0, 600},
       [](pid_t pid) {
         return Line(T0, 6, "f: same", "3.4.0", pid) + Line(T0 + 600, 6, "f: same", "3.4.0", pid);
       }},
      // The window runs from the line written, not from the last repeat.
      {"repeats do not extend the window",
       {0, 300, 600},
       [](pid_t pid) {
         return Line(T0, 6, "f: same", "3.4.0", pid) + Repeated(T0 + 300, 1, pid) +
                Line(T0 + 600, 6, "f: same", "3.4.0", pid);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto child = RunLogChild([&] {
      _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
      for (int off : c.offsets) {
        clock_.Set(T0 + off);
        qr_syslog(LOG_INFO, "%s: same", "f");
      }
      return 0;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(Read(LogPath()), c.want(ChildPid(child)));
    unlink(LogPath().c_str());
  }
}

TEST_F(LogTest, SuppressionIsSharedByEveryStream) {
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  FILE *fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  qr_syslog(LOG_INFO, "%s: same", "f");
  clock_.Set(T0 + 1);
  qr_errlog(fp, "%s: same", "f");          // a repeat of the file's line
  qr_syslog(LOG_ERR, "%s: same", "f");     // another level, the same text
  clock_.Set(T0 + 2);
  qr_errlog(fp, "%s: different", "f");
  std::string text(400, '\0');
  rewind(fp);
  text.resize(fread(text.data(), 1, text.size(), fp));
  fclose(fp);

  EXPECT_EQ(Read(LogPath()), Line(T0, 6, "f: same"));
  EXPECT_EQ(text, Repeated(T0 + 1, 2) + Stamp(T0 + 2) + " " + std::to_string(getpid()) +
                      " 3.4.0 f: different\n");
}

TEST_F(LogTest, SystemLogSendsTheFirstThe12thAndThe23rdOfARun) {
  _qr_openlog("vaq", nullptr, 0, "LOG_DEBUG3");
  for (int i = 0; i < 23; ++i) qr_syslog(LOG_DEBUG2, "%s: again", "f");
  qr_syslog(LOG_NOTICE, "%s: new", "f");
  // Debug levels above 7 are sent at 7.
  const std::string again = SysFrame(T0, LOG_DEBUG, "vaq", "f: again");
  EXPECT_EQ(syslog_.Frames(),
            (std::vector<std::string>{again, again, again, SysFrame(T0, LOG_NOTICE, "vaq", "f: new")}));
}

}  // namespace
