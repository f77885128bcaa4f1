// The system log at its real path: /dev/log inside a mount namespace made
// for the test, where the C library's own syslog(3) is the oracle for the
// frames the logger sends.
#include <sched.h>
#include <sys/mount.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "syslog_fixture.h"

namespace {

using namespace logtest;

// WithDevLog runs |body| in a child whose /dev is a fresh tmpfs holding a
// socket at /dev/log; the child writes the frames it read to standard output,
// one per line.
ovxtest::ChildResult WithDevLog(const std::function<void()> &body) {
  return ovxtest::RunChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
      return 99;
    SyslogSocket sock("/dev/log");
    body();
    for (const std::string &f : sock.Frames()) std::printf("%s\n", f.c_str());
    return 0;
  });
}

// WithoutStamp drops the "Mmm dd hh:mm:ss " after the priority.
std::string WithoutStamp(const std::string &frame) {
  const size_t gt = frame.find('>');
  return gt == std::string::npos || frame.size() < gt + 17 ? frame : frame.substr(0, gt + 1) + frame.substr(gt + 17);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(SyslogDevLog, FramesMatchTheCLibrarysAndKeepTheIdentity) {
  if (getuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  auto child = WithDevLog([] {
    openlog("vaq", LOG_PID, LOG_DAEMON);
    syslog(LOG_WARNING, "%s", "f: hello");
    closelog();
    // The logger at its default path and with the real clock.
    _qr_openlog("/usr/sbin/vaq", nullptr, 0, "LOG_INFO");
    qr_syslog(LOG_WARNING, "%s: hello", "f");
    // The C library's closelog forgets the identity it was given ...
    syslog(LOG_WARNING, "%s", "f: after closelog");
    // ... the logger's frames keep it.
    qr_syslog(LOG_WARNING, "%s: after closelog", "f");
  });
  ASSERT_EQ(child.exit_code, 0) << child.err;
  const std::vector<std::string> frames = Lines(child.out);
  ASSERT_EQ(frames.size(), 4u) << child.out;
  EXPECT_EQ(WithoutStamp(frames[1]), WithoutStamp(frames[0]));
  EXPECT_EQ(frames[1].substr(0, 4), "<28>");
  EXPECT_EQ(frames[3].find("<28>"), 0u);
  EXPECT_NE(frames[3].find(" vaq["), std::string::npos) << frames[3];
  EXPECT_EQ(frames[2].find(" vaq["), std::string::npos) << frames[2];
}

}  // namespace
