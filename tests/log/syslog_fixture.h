// syslog_fixture.h: what the logger's tests share: a log directory, the
// library's temporary directory, a fixed clock and host name, and a datagram
// socket standing in for the system log.
#ifndef OVX_TEST_SYSLOG_FIXTURE_H
#define OVX_TEST_SYSLOG_FIXTURE_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base.h"
#include "log/internal.h"
#include "support.h"

namespace logtest {

// T0 is Nov 14 22:13:20 2023 in UTC.
constexpr time_t T0 = 1700000000;

inline const char *g_host = "hostA";
inline char *FakeHost() { return const_cast<char *>(g_host); }

// Stamp is the log-line time stamp of |t| in UTC, written here with strftime
// rather than by the library's own route through ctime_r.
inline std::string Stamp(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%b %e %H:%M:%S %Y", &tm);
  return buf;
}

// Line is the file line "<stamp> <pid> <level> <version> <message>\n".
inline std::string Line(time_t t, int level, const std::string &message,
                        const std::string &version = "3.4.0", pid_t pid = getpid()) {
  return Stamp(t) + " " + std::to_string(pid) + " " + std::to_string(level) + " " + version +
         " " + message + "\n";
}

// Repeated is the report line of |count| suppressed lines, the last at |t|.
inline std::string Repeated(time_t t, int count, pid_t pid = getpid()) {
  return Stamp(t) + " " + std::to_string(pid) + " Last message repeated " +
         std::to_string(count) + " time(s).\n";
}

// SysFrame is the system-log frame of a daemon-facility message.
inline std::string SysFrame(time_t t, int level, const std::string &ident, const std::string &message,
                            pid_t pid = getpid()) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  return "<" + std::to_string((3 << 3) | level) + ">" + stamp + " " + ident + "[" +
         std::to_string(pid) + "]: " + message;
}

// RunLogChild runs |body| in a child that first prints its process id, which
// ChildPid reads back, so lines the child wrote can be spelled out.
inline ovxtest::ChildResult RunLogChild(const std::function<int()> &body) {
  return ovxtest::RunChild([&] {
    std::printf("%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    return body();
  });
}
inline pid_t ChildPid(const ovxtest::ChildResult &r) { return static_cast<pid_t>(std::atoi(r.out.c_str())); }

// SyslogSocket is a bound datagram socket; Frames drains what has arrived.
class SyslogSocket {
 public:
  explicit SyslogSocket(const std::string &path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
      std::perror("bind");
      std::abort();
    }
  }
  ~SyslogSocket() { close(fd_); }
  SyslogSocket(const SyslogSocket &) = delete;
  SyslogSocket &operator=(const SyslogSocket &) = delete;

  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    struct pollfd p = {fd_, POLLIN, 0};
    // The frames were sent before the call, so a short wait is plenty.
    while (poll(&p, 1, 50) > 0) {
      char buf[70000];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n < 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// SetParam replaces the value of row |index| of genParams_ (null unsets it)
// by a heap copy; LogTest puts the rows it names back.
inline void SetParam(int index, const char *value) {
  std::free(genParams_[index].paramValue);
  genParams_[index].paramValue = value != nullptr ? strdup(value) : nullptr;
}

// LogTest points the logger at a fixed clock (clock_, at T0), host "hostA", a
// temporary directory of its own and the socket; the time zone is UTC. At the
// end it puts back every seam, global and setting a case may change and
// leaves the logger without a main log file, so a later case starts as a
// program does that has not opened its log yet. What no call resets (the
// rotation settings, the names of the other two logs) a case whose subject
// it is checks in a process of its own.
class LogTest : public ::testing::Test {
 protected:
  LogTest() : syslog_(sockDir_.Join("log")) {}

  void SetUp() override {
    ovx::logSeams.hostName = FakeHost;
    ovx::logSeams.syslogPath = syslog_.path().c_str();
    // The line writer remembers the last line process-wide, to count
    // repeats: a line of this case's own name, written nowhere, makes the
    // first line of the case a new one.
    FILE *null = std::fopen("/dev/null", "w");
    qr_errlog(null, "%s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::fclose(null);
  }

  void TearDown() override {
    qr_closelog();
    setLogFile("");
  }

  std::string LogPath(const std::string &ident = "vaq", const std::string &kind = "log") const {
    return dir_.Join(ident + "." + kind + ".hostA");
  }
  std::string TmpLogPath(const std::string &ident = "vaq") const {
    return tmp_.Join(ident + ".log.hostA");
  }
  std::string Read(const std::string &path) const { return ovxtest::ReadFile(path).value_or("<none>"); }

  ovxtest::TempDir dir_;      // the log directory
  ovxtest::TempDir tmp_;      // the library's temporary directory
  ovxtest::TempDir sockDir_;  // where the system log's socket lives
  SyslogSocket syslog_;
  ovxtest::FakeClock clock_{T0};
  ovxtest::ScopedTimeZone tz_{"UTC"};
  ovxtest::ScopedSeam<const char *> host_{g_host, "hostA"};
  ovxtest::ScopedSeam<ovx::LogSeams> seams_{ovx::logSeams};
  ovxtest::ScopedParam tmpDir_{GP_QRT_TMPDIR, tmp_.path()};
  ovxtest::ScopedParam owner_{GP_OVX_LOGFILE_OWNER, std::nullopt};
  ovxtest::ScopedParam qrtOwner_{GP_QRT_LOGFILE_OWNER, std::nullopt};
  ovxtest::ScopedParam enableOvx_{GP_QRT_ENABLE_OVX, std::nullopt};
  ovxtest::ScopedSeam<const char *> version_{LOG_VERSION};
  ovxtest::ScopedSeam<int> estMode_{estMode};
  ovxtest::ScopedLogSettings logSettings_;
  ovxtest::ScopedSetting<unsigned (*)()> dest_{getLog_dest, setLog_dest};
};

inline mode_t ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// DeepDir makes directories below |base| until the path is |length|
// characters long, and returns it.
inline std::string DeepDir(const std::string &base, size_t length) {
  std::string dir = base;
  while (dir.size() + 1 < length) {
    const size_t part = length - dir.size() - 1 < 200 ? length - dir.size() - 1 : 200;
    dir += "/" + std::string(part, 'd');
    if (mkdir(dir.c_str(), 0755) != 0) std::abort();
  }
  return dir;
}

}  // namespace logtest

#endif
