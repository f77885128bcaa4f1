// Fixed-length transfers against the bare write/read loops they wrap, over a
// socketpair, in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "base.h"

namespace {

void RawWrite(int fd, const char* p, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, p + done, len - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void RawRead(int fd, char* p, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = read(fd, p + done, len - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void BM_FixedTransfer(benchmark::State& state) {
  const auto block = static_cast<unsigned>(state.range(0));
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::vector<char> in(block, 'x');
  std::vector<char> out(block);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{};
  Clock::duration peer{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    b_write_fix(fds[0], in.data(), block);
    b_read_fix(fds[1], out.data(), block);
    auto t1 = Clock::now();
    RawWrite(fds[0], in.data(), block);
    RawRead(fds[1], out.data(), block);
    auto t2 = Clock::now();
    ours += t1 - t0;
    peer += t2 - t1;
  }
  state.counters["ours/peer"] = static_cast<double>(ours.count()) / static_cast<double>(peer.count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block * 2);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

BENCHMARK(BM_FixedTransfer)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK_MAIN();
