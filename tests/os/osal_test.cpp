// The OS layer: start, path and process calls, shared objects, the
// millisecond sleep and the thread shims.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base.h"
#include "transport/internal.h"
#include "lib.params.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "support.h"

namespace {

TEST(OsInit, FailureIsRetriedSuccessIsKept) {
  OVX_FRESH_PROCESS();
  qrerrno = 0;
  {
    auto fail = ovxtest::FailAllocation::After(0);
    EXPECT_EQ(osInit_(), -1);
    EXPECT_EQ(qrerrno, 23);
    EXPECT_FALSE(ovx::g_chan.made);
  }

  EXPECT_EQ(osInit_(), 0);
  EXPECT_EQ(clockticks, static_cast<int>(sysconf(_SC_CLK_TCK)));
  ASSERT_TRUE(ovx::g_chan.made);
  chanData* first = ovx::g_chan.slots;

  // A later call does not run the start again: neither the clock rate nor
  // the table is touched, and nothing is allocated.
  ovxtest::ScopedSeam ticks(clockticks, -7);
  auto fail = ovxtest::FailAllocation::After(0);
  EXPECT_EQ(osInit_(), 0);
  EXPECT_EQ(clockticks, -7);
  EXPECT_EQ(fail.Calls(), 0);
  EXPECT_EQ(ovx::g_chan.slots, first);
}

TEST(OsCalls, PathsHomeAndProcesses) {
  char path[] = "C:\\dir\\sub\\file";
  EXPECT_EQ(osPathName_(path), path);
  osConvertPath_(path);
  EXPECT_STREQ(path, "C:/dir/sub/file");
  osConvertPath_(nullptr);

  // Only the first 4096 characters are converted.
  std::string longpath(5000, '\\');
  osConvertPath_(longpath.data());
  EXPECT_EQ(longpath, std::string(4096, '/') + std::string(904, '\\'));

  {
    ovxtest::ScopedEnv home("HOME", "/home/someone");
    EXPECT_STREQ(osHomeEnvVar_(), "/home/someone");
  }
  {
    ovxtest::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(osHomeEnvVar_(), nullptr);
  }

  EXPECT_EQ(osProcAlive_(getpid()), 0);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  int status;
  waitpid(gone, &status, 0);
  EXPECT_EQ(osProcAlive_(gone), -1);
  EXPECT_EQ(osIsVista(), 0);
}

// BuildObject compiles |source| into a shared object in |dir|; empty when
// no compiler is at hand.
std::string BuildObject(const ovxtest::TempDir& dir, const std::string& source) {
  const std::string src = dir.Write("obj.c", source);
  const std::string out = dir.Join("libobj.so");
  std::vector<std::string> cc = {"cc", "-shared", "-fPIC", "-o", out, src};
  auto r = ovxtest::RunProgram(cc);
  if (r.exit_code != 0) return "";
  return out;
}

TEST(SharedObjects, OpenFindAndClose) {
  ovxtest::TempDir dir;
  // uses() refers to a function nothing defines: lazy binding lets the
  // object load as long as uses() is never called.
  const std::string so = BuildObject(dir,
                                     "extern int nowhere_defined(void);\n"
                                     "int ovx_test_answer(void) { return 42; }\n"
                                     "int uses(void) { return nowhere_defined(); }\n");
  if (so.empty()) GTEST_SKIP() << "no C compiler";
  SO_HANDLE_T h = soOpen_(so.c_str());
  ASSERT_NE(h, nullptr) << soError_();
  auto answer = reinterpret_cast<int (*)(void)>(soSym_(h, "ovx_test_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // Global visibility: the object's symbols serve everything loaded later.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "ovx_test_answer"), reinterpret_cast<void*>(answer));

  EXPECT_EQ(soSym_(h, "no_such_symbol"), nullptr);
  EXPECT_NE(soError_(), nullptr);
  EXPECT_EQ(soSym_(nullptr, "ovx_test_answer"), nullptr);
  soClose_(h);
  soClose_(nullptr);
}

TEST(SharedObjects, MissingOrForeignFiles) {
  ovxtest::TempDir dir;
  dlerror();
  EXPECT_EQ(soOpen_(dir.Join("missing.so").c_str()), nullptr);
  // The loader was not asked, so it has no error to tell.
  EXPECT_EQ(soError_(), nullptr);
  EXPECT_EQ(soOpen_(nullptr), nullptr);

  const std::string text = dir.Write("text.so", "not an object\n");
  EXPECT_EQ(soOpen_(text.c_str()), nullptr);
  EXPECT_NE(soError_(), nullptr);
}

volatile sig_atomic_t g_alarms = 0;
void OnAlarm(int) { g_alarms = g_alarms + 1; }

double NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST(MilliSleep, WaitsTheTimeAskedAndStopsAtASignal) {
  ovxtest::ScopedSignals restore({SIGALRM});
  g_alarms = 0;
  ASSERT_NE(Signal_(SIGALRM, OnAlarm), SIG_ERR);
  // Non-positive waits return before a one-second alarm could fire.
  struct itimerval it = {};
  it.it_value.tv_sec = 1;
  setitimer(ITIMER_REAL, &it, nullptr);
  millisleep_(0);
  millisleep_(-5);
  EXPECT_EQ(g_alarms, 0);
  it.it_value.tv_sec = 0;
  setitimer(ITIMER_REAL, &it, nullptr);

  double t0 = NowMs();
  millisleep_(1500);
  EXPECT_GE(NowMs() - t0, 1500.0);

  // A signal ends the wait early and it is not resumed.
  it.it_value.tv_usec = 100000;
  setitimer(ITIMER_REAL, &it, nullptr);
  t0 = NowMs();
  millisleep_(60000);
  EXPECT_EQ(g_alarms, 1);
  EXPECT_LT(NowMs() - t0, 60000.0);
}

bool g_started = false;
void* Start(void*) {
  g_started = true;
  return nullptr;
}
void Init() { g_started = true; }

TEST(ThreadShims, DoNothingAndSucceed) {
  sigset_t before;
  sigprocmask(SIG_BLOCK, nullptr, &before);
  TS_MUTEX_T m = nullptr;
  TS_COND_T c = nullptr;
  TS_EVENT_T e = nullptr;
  TS_THREAD_T t = nullptr;
  TS_ONCE_T o = nullptr;
  sigset_t all;
  sigfillset(&all);
  struct timespec ts = {0, 0};
  const int results[] = {
      ts_event_create(&e),        ts_event_trigger(&e),     ts_event_wait(&e, 1000),
      ts_event_destroy(&e),       ts_mutex_init(&m, nullptr), ts_mutex_create(&m),
      ts_mutexRecursive_create(&m), ts_mutex_lock(&m),      ts_mutex_unlock(&m),
      ts_mutex_destroy(&m),       ts_cond_init(&c),         ts_cond_wait(&c, &m),
      ts_cond_timedwait(&c, &m, &ts), ts_cond_signal(&c),   ts_cond_broadcast(&c),
      ts_cond_destroy(&c),        ts_thread_create(&t, Start, nullptr), ts_thread_join(t, nullptr),
      ts_thread_detach(t),        ts_thread_atfork(nullptr, nullptr, nullptr),
      ts_thread_sigmask(SIG_BLOCK, &all, nullptr), ts_thread_once(&o, Init), ts_block_signals(),
  };
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(ts_current_thread_id(), 0);
  ts_thread_exit(nullptr);
  EXPECT_FALSE(g_started);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(t, nullptr);
  sigset_t after;
  sigprocmask(SIG_BLOCK, nullptr, &after);
  for (int sig = 1; sig < SIGRTMAX; ++sig) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig));

  QR_CRITSECT_T cs = 5;
  critSectInit_(&cs);
  critSectEnter_(&cs);
  critSectLeave_(&cs);
  EXPECT_EQ(cs, 5);
}

}  // namespace
