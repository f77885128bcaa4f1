// initenv: the first initenv_ of a process, timed as a whole program (start,
// load, exit) against true(1) started the same way, and against this program
// started to exit at once, which is the floor of any program linked as it is.
// The files the load opens and the status calls it makes are counted with
// strace -c, as the difference between a driver that loads and one that
// exits at once.
//
// The configuration is a directory of the bench's own named by QRT_ENVDIR
// and OVX_ENVDIR (the machine's /etc is never written); on a machine that
// has /etc/qrt.conf the driver reads that instead.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "compare.h"

extern char **environ;

namespace {

std::string g_self;

struct Fixture {
  std::string dir;
  std::vector<std::string> env;
  std::vector<char *> envp;

  Fixture() {
    char tmpl[] = "/tmp/ovxbench.XXXXXX";
    dir = mkdtemp(tmpl);
    // A configuration of the size an installation has: a few dozen settings,
    // a cluster hosts file of a couple of hundred hosts.
    std::string qrt = "QRT_CONFDIR=" + dir + "\nQRT_SERVERDIR=" + dir + "\nQRT_LOGDIR=" + dir +
                      "\nQRT_LOG_MASK=LOG_WARNING\nQRT_STRIP_DOMAIN=site.test\nQRT_VAQ_PORT=6879\n"
                      "QRT_MASTER_LIST=\"host001 host002 host003\"\nQRT_UNIT_FOR_LIMITS=MB\n";
    for (int i = 0; i < 30; ++i) qrt += "QRB_SETTING_" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    Write("qrt.conf", qrt);
    Write("ovx.conf", "OVX_CONFDIR=" + dir + "\nOVX_SERVERDIR=" + dir + "\nOVX_LOGDIR=" + dir +
                          "\nOVX_PREFERRED_IP_MASK=192.0.2.0/24\nOVX_HOST_CACHE_PTTL=3600\n");
    std::string hosts;
    for (int i = 1; i <= 200; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "192.0.%d.%d host%03d host%03d.site.test\n", i / 250, i % 250, i, i);
      hosts += line;
    }
    Write("hosts", hosts);
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("QRT_ENVDIR=" + dir);
    env.push_back("OVX_ENVDIR=" + dir);
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  ~Fixture() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  void Write(const std::string &name, const std::string &text) const {
    FILE *f = std::fopen((dir + "/" + name).c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
};

Fixture &TheFixture() {
  static Fixture f;
  return f;
}

// Run starts argv with the fixture's environment and waits for it; the exit
// status.
int Run(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), TheFixture().envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SyscallCounts runs argv under strace -c and returns the calls per system
// call, or nothing when strace cannot run here.
std::map<std::string, long> SyscallCounts(const std::vector<std::string> &argv) {
  const std::string out = TheFixture().dir + "/strace.out";
  std::vector<std::string> cmd = {"strace", "-f", "-c", "-o", out,
                                  "-e", "trace=open,openat,stat,lstat,fstat,newfstatat,statx,access,faccessat,faccessat2"};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  std::map<std::string, long> counts;
  if (Run(cmd) != 0) return counts;
  FILE *f = std::fopen(out.c_str(), "r");
  if (f == nullptr) return counts;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // "% time seconds usecs/call calls [errors] syscall": the calls are the
    // fourth word, the name the last.
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    if (w.back() == "total") continue;
    counts[w.back()] = std::atol(w[3].c_str());
  }
  std::fclose(f);
  return counts;
}

void BM_FirstInitenv(benchmark::State &state) {
  TheFixture();
  constexpr int kBatch = 8;
  const std::vector<std::string> driver = {g_self, "--driver"};
  const std::vector<std::string> noop = {g_self, "--noop"};
  const std::vector<std::string> peer = {"true"};
  if (Run(driver) != 0) {
    state.SkipWithError("the driver's initenv_ failed");
    return;
  }
  ovxbench::Rounds vsTrue, vsFloor;
  for (auto _ : state) {
    auto ours = [&] {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Run(driver));
    };
    vsTrue.Run(ours, [&] {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Run(peer));
    });
    vsFloor.Run(ours, [&] {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Run(noop));
    });
  }
  state.counters["ours_us"] = vsTrue.Ours() * 1e6 / kBatch;
  state.counters["true_us"] = vsTrue.Peer() * 1e6 / kBatch;
  state.counters["floor_us"] = vsFloor.Peer() * 1e6 / kBatch;
  state.counters["ours/true"] = vsTrue.TimeRatio();
  state.counters["ours/floor"] = vsFloor.TimeRatio();

  const std::map<std::string, long> loaded = SyscallCounts(driver), bare = SyscallCounts(noop);
  if (loaded.empty()) return;  // no strace here: the times stand alone
  auto diff = [&](std::initializer_list<const char *> calls) {
    long n = 0;
    for (const char *c : calls) {
      auto a = loaded.find(c), b = bare.find(c);
      n += (a != loaded.end() ? a->second : 0) - (b != bare.end() ? b->second : 0);
    }
    return static_cast<double>(n);
  };
  state.counters["opens"] = diff({"open", "openat"});
  state.counters["stats"] = diff({"stat", "lstat", "newfstatat", "statx", "access", "faccessat", "faccessat2"});
  state.counters["fstats"] = diff({"fstat"});
}
BENCHMARK(BM_FirstInitenv)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--driver") == 0) return initenv_(nullptr, nullptr) == 0 ? 0 : 1;
  if (argc >= 2 && std::strcmp(argv[1], "--noop") == 0) return 0;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  g_self = self;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
