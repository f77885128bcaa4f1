// Fixed-length transfers against the bare write/read loops they wrap, over a
// socketpair, in the same run: the blocking pair (b_write_fix, b_read_fix),
// the timed pairs for non-blocking descriptors (nb_write_fix with
// nb_read_fix, nb_write_fix2 with nb_read_fix2) and nb_read_timeout. The side
// that goes first alternates between rounds; the counter "ours/peer" is the
// median over the rounds of ours / peer time (below 1: we are faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "base.h"
#include "compare.h"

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

// The pairs under test; every block fits the socket's buffer, so a writer
// never waits for the reader of the same thread.
enum Pair { kBlocking, kTimed, kTimedMs, kReadTimeout };

bool Transfer(Pair pair, int w, int r, const char* in, char* out, unsigned len) {
  switch (pair) {
    case kBlocking:
      return b_write_fix(w, in, len) == len && b_read_fix(r, out, len) == len;
    case kTimed:
      return nb_write_fix(w, in, len) == len && nb_read_fix(r, out, len) == len;
    case kTimedMs:
      return nb_write_fix2(w, in, len, 2000) == len && nb_read_fix2(r, out, len, 2000) == len;
    case kReadTimeout:
      return b_write_fix(w, in, len) == len && nb_read_timeout(r, out, len, 2) == len;
  }
  return false;
}

// Arguments: the pair, and the block size.
void BM_FixedTransfer(benchmark::State& state) {
  const auto pair = static_cast<Pair>(state.range(0));
  const auto block = static_cast<unsigned>(state.range(1));
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  if (pair == kTimed || pair == kTimedMs) {
    for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  std::vector<char> in(block, 'x');
  std::vector<char> out(block);
  // Rounds of about 1 MiB each, so the clock reads do not weigh.
  const unsigned batch = block >= (1u << 20) ? 1 : (1u << 20) / block;
  ovxbench::Rounds rounds;
  bool ok = true;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (unsigned k = 0; k < batch; ++k) ok = Transfer(pair, fds[0], fds[1], in.data(), out.data(), block) && ok;
        },
        [&] {
          for (unsigned k = 0; k < batch; ++k) {
            RawWrite(fds[0], in.data(), block);
            RawRead(fds[1], out.data(), block);
          }
        });
  }
  if (!ok) state.SkipWithError("a transfer failed");
  state.counters["ours/peer"] = rounds.TimeRatio();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * block * 2);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

BENCHMARK(BM_FixedTransfer)->ArgsProduct({{kBlocking, kTimed, kTimedMs, kReadTimeout}, {64, 4096, 65536}});
BENCHMARK_MAIN();
