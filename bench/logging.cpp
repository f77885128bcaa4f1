// logging: lines per second of qr_syslog to a file against a plain write(2)
// of a line of the same length to an O_APPEND descriptor, in the same run, the
// floor of opening, checking, writing and closing a file for each line, and
// the cost of a call the mask turns away. System calls per line are counted by
// wrapping the calls the logger makes (the wrappers below take the place of
// the C library's in this program and pass through to the kernel).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base.h"
#include "compare.h"
#include "log/internal.h"

namespace {

bool g_counting = false;
long g_syscalls = 0;

long Count(long rc) {
  if (g_counting) ++g_syscalls;
  if (rc < 0) {
    errno = static_cast<int>(-rc);
    return -1;
  }
  return rc;
}

// Raw system calls: the kernel's answer, negative errno on failure.
long Raw(long nr, long a = 0, long b = 0, long c = 0, long d = 0) {
  long rc = syscall(nr, a, b, c, d);
  return rc < 0 ? -errno : rc;
}

}  // namespace

extern "C" {
int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const long mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
  va_end(ap);
  return static_cast<int>(Count(Raw(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags, mode)));
}
ssize_t write(int fd, const void *buf, size_t n) {
  return Count(Raw(SYS_write, fd, reinterpret_cast<long>(buf), static_cast<long>(n)));
}
int close(int fd) { return static_cast<int>(Count(Raw(SYS_close, fd))); }
int fstat(int fd, struct stat *st) noexcept {
  return static_cast<int>(Count(Raw(SYS_fstat, fd, reinterpret_cast<long>(st))));
}
int lstat(const char *path, struct stat *st) noexcept {
  return static_cast<int>(Count(
      Raw(SYS_newfstatat, AT_FDCWD, reinterpret_cast<long>(path), reinterpret_cast<long>(st), AT_SYMLINK_NOFOLLOW)));
}
pid_t getpid(void) noexcept { return static_cast<pid_t>(Count(Raw(SYS_getpid))); }
}

namespace {

char *BenchHost() {
  static char host[] = "benchhost";
  return host;
}

struct Setup {
  std::string dir;
  std::string logPath;
  Setup() {
    char tmpl[] = "/tmp/ovxbench.XXXXXX";
    dir = mkdtemp(tmpl);
    ovx::logSeams.hostName = BenchHost;
    _qr_openlog("bench", dir.c_str(), 0, "LOG_INFO");
    logPath = getLogFile();
  }
  ~Setup() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
};

Setup &TheSetup() {
  static Setup s;
  return s;
}


// Each round writes a batch of lines ours and a batch with the peer (the side
// that goes first alternating), then a batch of the floor, so all see the same
// disk, cache and noise; the ratios are medians over the rounds.
void BM_FileLine(benchmark::State &state) {
  Setup &s = TheSetup();
  constexpr int kBatch = 256;
  const int peerFd = ::open((s.dir + "/peer.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  const std::string floorPath = s.dir + "/floor.log";
  ::close(::open(floorPath.c_str(), O_WRONLY | O_CREAT, 0644));
  // The peer's line is our line: stamp, pid, level, version and message.
  const std::string peerLine = "Nov 14 22:13:20 2023 123456 6 3.4.0 bench: line 0000000123\n";
  ovxbench::Rounds rounds, floors;
  long oursCalls = 0, peerCalls = 0, lines = 0, n = 0;
  for (auto _ : state) {
    auto ours = [&] {
      g_syscalls = 0;
      g_counting = true;
      for (int i = 0; i < kBatch; ++i) qr_syslog(LOG_INFO, "%s: line %010ld", "bench", n++);
      g_counting = false;
      oursCalls += g_syscalls;
    };
    auto peer = [&] {
      g_syscalls = 0;
      g_counting = true;
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(write(peerFd, peerLine.data(), peerLine.size()));
      g_counting = false;
      peerCalls += g_syscalls;
    };
    const bool oursFirst = rounds.OursFirst();
    const double first = ovxbench::Rounds::Time([&] { oursFirst ? ours() : peer(); });
    const double second = ovxbench::Rounds::Time([&] { oursFirst ? peer() : ours(); });
    const double oursT = oursFirst ? first : second, peerT = oursFirst ? second : first;

    // The floor of any logger that opens and checks the file for each line:
    // the same four calls with nothing formatted.
    const double floorT = ovxbench::Rounds::Time([&] {
      for (int i = 0; i < kBatch; ++i) {
        const int fd = open(floorPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        benchmark::DoNotOptimize(fstat(fd, &st));
        benchmark::DoNotOptimize(write(fd, peerLine.data(), peerLine.size()));
        close(fd);
      }
    });
    rounds.Add(oursT, peerT);
    floors.Add(floorT, peerT);
    lines += kBatch;

    // Keep the files from growing without end.
    if (n % (kBatch * 64) == 0) {
      if (truncate(s.logPath.c_str(), 0) != 0 || ftruncate(peerFd, 0) != 0 ||
          truncate(floorPath.c_str(), 0) != 0)
        state.SkipWithError("truncate");
    }
  }
  ::close(peerFd);
  state.counters["ours_ns_per_line"] = rounds.Ours() * 1e9 / kBatch;
  state.counters["peer_ns_per_line"] = rounds.Peer() * 1e9 / kBatch;
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.counters["floor/peer"] = floors.TimeRatio();
  state.counters["ours/floor"] = rounds.Ours() / floors.Ours();
  state.counters["ours_syscalls_per_line"] = static_cast<double>(oursCalls) / lines;
  state.counters["peer_syscalls_per_line"] = static_cast<double>(peerCalls) / lines;
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileLine)->Unit(benchmark::kMillisecond);

// An empty variadic function that cannot be inlined: the floor of any call.
__attribute__((noinline)) void EmptyCall(int level, const char *fmt, ...) {
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(fmt);
}

void BM_MaskedOut(benchmark::State &state) {
  TheSetup();
  constexpr int kBatch = 1024;
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    rounds.Run([&] { for (int i = 0; i < kBatch; ++i) qr_syslog(LOG_DEBUG3, "%s: not wanted %d", "bench", i); },
               [&] { for (int i = 0; i < kBatch; ++i) EmptyCall(LOG_DEBUG3, "%s: not wanted %d", "bench", i); });
  }
  state.counters["ours_ns_per_call"] = rounds.Ours() * 1e9 / kBatch;
  state.counters["empty_call_ns"] = rounds.Peer() * 1e9 / kBatch;
  state.counters["ours/empty_call"] = rounds.TimeRatio();
}
BENCHMARK(BM_MaskedOut);

}  // namespace

BENCHMARK_MAIN();
