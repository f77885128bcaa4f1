// The library's signal calls: no-restart handlers, BSD masks and the
// portable signal numbering.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "base.h"
#include "support.h"

// The BSD calls are deprecated in the C library's header; they are the
// library's own interface here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The handlers change these while a test is running, so they are volatile and of the type that a
// signal cannot interrupt halfway through an access.
volatile sig_atomic_t g_hits = 0;
volatile sig_atomic_t g_blocked_inside = 0;
// Zero means no second signal is checked. A test that sets it has to put it back to 0, or later
// uses of CountAndLook would look for a signal nobody blocks.
int g_watch = 0;  // a signal whose blocking the handler checks

void Count(int) { g_hits = g_hits + 1; }

void CountAndLook(int sig) {
  sigset_t cur;
  // With a null new set the call changes nothing and only reports the mask in force while the
  // handler runs.
  sigprocmask(SIG_BLOCK, nullptr, &cur);
  g_blocked_inside = sigismember(&cur, sig) == 1 && (g_watch == 0 || sigismember(&cur, g_watch) == 1);
  g_hits = g_hits + 1;
}

// The interval part stays zero, so the timer fires once. The microseconds must stay below one
// million, hence the split: 1500 ms is 1 s and 500000 us.
void ArmAlarmMs(int ms) {
  struct itimerval it = {};
  it.it_value.tv_sec = ms / 1000;
  it.it_value.tv_usec = (ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &it, nullptr);
}

// A read from an empty pipe is interrupted by the alarm instead of being
// restarted; a restarting handler would hang here until the test times out.
void ExpectInterruptedRead() {
  // Both ends stay open until the read is over. With the write end closed, read would return 0 for
  // end of file instead of waiting for the alarm.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  g_hits = 0;
  ArmAlarmMs(50);
  char c;
  errno = 0;
  EXPECT_EQ(read(p[0], &c, 1), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(g_hits, 1);
  close(p[0]);
  close(p[1]);
}

TEST(Signals, InterruptedCallFailsWithEintr) {
  ovxtest::ScopedSignals restore({SIGALRM});
  // The three ways of installing a handler get one shape, so the same checks run on each. The
  // lambda supplies the extra signal that Signal_mask takes.
  struct Installer {
    const char* name;
    SIGFUNCTYPE (*install)(int, SIGFUNCTYPE);
  } installers[] = {
      {"Signal_", Signal_},
      {"signal", signal},
      {"Signal_mask", [](int s, SIGFUNCTYPE h) { return Signal_mask(s, h, SIGUSR2); }},
  };
  for (const auto& in : installers) {
    SCOPED_TRACE(in.name);
    ASSERT_NE(in.install(SIGALRM, CountAndLook), SIG_ERR);
    struct sigaction cur;
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &cur), 0);
    // SA_RESTART would resume the read, SA_RESETHAND would drop the handler after its first run,
    // and SA_SIGINFO would call for a handler with three arguments.
    EXPECT_EQ(cur.sa_flags & (SA_RESTART | SA_RESETHAND | SA_SIGINFO), 0);
    EXPECT_EQ(sigismember(&cur.sa_mask, SIGALRM), 1);
    ExpectInterruptedRead();
    // The handler stays installed and runs with its signal blocked.
    ExpectInterruptedRead();
    EXPECT_EQ(g_blocked_inside, 1);
  }
}

TEST(Signals, MaskAddsTheSecondSignal) {
  ovxtest::ScopedSignals restore({SIGUSR1});
  g_watch = SIGUSR2;
  ASSERT_NE(Signal_mask(SIGUSR1, CountAndLook, SIGUSR2), SIG_ERR);
  g_hits = 0;
  // raise returns only after the handler has run, so the counters can be checked directly without
  // waiting.
  raise(SIGUSR1);
  EXPECT_EQ(g_hits, 1);
  EXPECT_EQ(g_blocked_inside, 1);
  g_watch = 0;
}

TEST(Signals, ReturnsThePreviousHandlerOrError) {
  ovxtest::ScopedSignals restore({SIGUSR1});
  // The first call only sets a known starting point, since the disposition on entry could be
  // anything. From here each call must return what the one before it installed.
  ASSERT_NE(Signal_(SIGUSR1, SIG_DFL), SIG_ERR);
  EXPECT_EQ(Signal_(SIGUSR1, Count), SIG_DFL);
  EXPECT_EQ(Signal_(SIGUSR1, CountAndLook), Count);
  EXPECT_EQ(Signal_(SIGUSR1, SIG_DFL), CountAndLook);
  // SIGKILL cannot be caught, and 0 and 1000 are no signal numbers; all three must yield SIG_ERR.
  EXPECT_EQ(Signal_(SIGKILL, Count), SIG_ERR);
  EXPECT_EQ(Signal_(0, Count), SIG_ERR);
  EXPECT_EQ(Signal_(1000, Count), SIG_ERR);
  EXPECT_EQ(signal(SIGKILL, Count), SIG_ERR);
}

// A program built against the shared library, with the system's headers,
// gets the library's signal(): its read is interrupted, not restarted.
TEST(Signals, ProgramLinkingTheLibraryGetsItsSignal) {
  ovxtest::TempDir dir;
  // The program reports through its exit code: 0 when the read was interrupted, 1 when it ended
  // otherwise, 2 when the setup failed.
  const std::string src = dir.Write("prog.c",
                                    "#include <errno.h>\n#include <signal.h>\n#include <unistd.h>\n"
                                    "static void h(int s) { (void)s; }\n"
                                    "int main(void) {\n"
                                    "  int p[2]; char c;\n"
                                    "  if (pipe(p) != 0 || signal(SIGALRM, h) == SIG_ERR) return 2;\n"
                                    "  alarm(1);\n"
                                    "  if (read(p[0], &c, 1) == -1 && errno == EINTR) return 0;\n"
                                    "  return 1;\n"
                                    "}\n");
  const std::string lib = OVX_LIBRARY_PATH;
  const std::string libdir = lib.substr(0, lib.rfind('/'));
  // The run path lets the program find the shared library in its build directory without any
  // environment setting.
  std::vector<std::string> cc = {"cc", "-o", dir.Join("prog"), src, lib, "-Wl,-rpath," + libdir};
#if defined(__SANITIZE_ADDRESS__)
  // A library built with the address sanitizer needs the sanitizer's runtime in the program that
  // loads it, so the program is built with the same option.
  cc.insert(cc.begin() + 1, "-fsanitize=address,undefined");
#endif
  auto built = ovxtest::RunProgram(cc);
  if (built.exit_code == 127) GTEST_SKIP() << "no C compiler";
  ASSERT_EQ(built.exit_code, 0) << built.err;
  // A watchdog ends a program whose read was restarted.
  auto run = ovxtest::RunProgram({"timeout", "10", dir.Join("prog")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(Signals, PortableNumberingAgainstTheSystem) {
  // The system's own names for the signals the table calls by older names.
  const std::map<std::string, std::string> alias = {{"IOT", "ABRT"}, {"IO", "POLL"}};
  for (int i = 1; i < NSIG_MAP; ++i) {
    const std::string sym = getSigSymbol(i);
    SCOPED_TRACE(sym);
    // i is the portable number and host the system's own. They can differ: portable 16 is SIGSTOP,
    // which is 19 on x86 Linux.
    const int host = sig_decode(i);
    if (sym == "EMT") {
      EXPECT_EQ(host, 0);  // this system has no such signal
      continue;
    }
    // Stopping here keeps an unmapped signal from reaching sigabbrev_np, which returns null for a
    // number it does not know.
    ASSERT_GT(host, 0);
    auto a = alias.find(sym);
    EXPECT_STREQ(sigabbrev_np(host), a == alias.end() ? sym.c_str() : a->second.c_str());
    EXPECT_EQ(sig_encode(host), i);
    EXPECT_EQ(getSigVal(sym.c_str()), host);
    EXPECT_EQ(getSigVal(("SIG" + sym).c_str()), host);
  }
  EXPECT_EQ(sig_decode(16), SIGSTOP);
  EXPECT_EQ(sig_encode(SIGSTOP), 16);
}

// Negative numbers and 32 to 48 pass through both ways. From 49 on, decoding gives 0 while
// encoding still returns the number unchanged.
TEST(Signals, EncodeDecodeRanges) {
  struct Case {
    int in, decoded, encoded;
  } cases[] = {
      {0, 0, 0}, {-3, -3, -3}, {32, 32, 32}, {40, 40, 40}, {48, 48, 48}, {49, 0, 49}, {60, 0, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sig_decode(c.in), c.decoded);
    EXPECT_EQ(sig_encode(c.in), c.encoded);
  }
  // A host signal below 32 that the table does not list encodes as 0.
  EXPECT_EQ(sig_encode(SIGSTKFLT), 0);
}

// Text may be a number up to 49, returned as it is, or a symbol in capitals with one optional SIG
// prefix. "SIG" alone leaves an empty name, the symbol of signal 0, and gives 0, while the empty
// text gives -1.
TEST(Signals, SignalValueOfText) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"TERM", SIGTERM}, {"SIGTERM", SIGTERM}, {"15", 15},     {"49", 49},     {"50", -1},
      {"-3", -3},        {"SIG", 0},           {"term", -1},   {"SIGterm", -1}, {"", -1},
      {"SIGFOO", -1},    {"IOT", SIGABRT},     {"SIGSIGTERM", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(getSigVal(c.text), c.value);
  }
  EXPECT_EQ(getSigVal(nullptr), -1);
}

TEST(Signals, SymbolsAndTheirList) {
  EXPECT_STREQ(getSigSymbol(0), "");
  EXPECT_STREQ(getSigSymbol(15), "TERM");
  EXPECT_STREQ(getSigSymbol(32), "UNKNOWN");
  EXPECT_STREQ(getSigSymbol(-1), "UNKNOWN");
  // Each symbol in the list is followed by a blank, the last one too. Signal 0 is left out, as its
  // symbol is empty.
  std::string want;
  for (int i = 1; i < NSIG_MAP; ++i) want += std::string(getSigSymbol(i)) + " ";
  EXPECT_EQ(std::string(getSigSymbolList()), want);
  EXPECT_EQ(want.rfind("HUP ", 0), 0u);
  EXPECT_EQ(want.substr(want.size() - 5), "USR2 ");
}

sigset_t CurrentMask() {
  sigset_t cur;
  sigprocmask(SIG_BLOCK, nullptr, &cur);
  return cur;
}

TEST(Signals, BsdMasks) {
  ovxtest::ScopedSignals restore({});
  // The parentheses around the name keep a macro called sigmask from expanding, so the function
  // itself is called. Signal 32 takes the top bit, which makes the int negative.
  for (int n = 1; n <= 32; ++n) EXPECT_EQ((sigmask)(n), static_cast<int>(1u << (n - 1))) << n;
  EXPECT_EQ((sigmask)(0), 0);
  EXPECT_EQ((sigmask)(33), 0);

  sigset_t none;
  sigemptyset(&none);
  // Starting from an empty mask makes the old masks returned below predictable, the first being 0.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  EXPECT_EQ(sigblock((sigmask)(SIGUSR1) | (sigmask)(SIGUSR2)), 0);
  sigset_t cur = CurrentMask();
  EXPECT_EQ(sigismember(&cur, SIGUSR1), 1);
  EXPECT_EQ(sigismember(&cur, SIGUSR2), 1);
  EXPECT_EQ(sigblock((sigmask)(SIGTERM)), (sigmask)(SIGUSR1) | (sigmask)(SIGUSR2));
  // sigblock adds to the mask but sigsetmask replaces it: the call returns the three signals
  // blocked so far and leaves only SIGHUP.
  EXPECT_EQ(sigsetmask((sigmask)(SIGHUP)), (sigmask)(SIGUSR1) | (sigmask)(SIGUSR2) | (sigmask)(SIGTERM));
  cur = CurrentMask();
  EXPECT_EQ(sigismember(&cur, SIGHUP), 1);
  EXPECT_EQ(sigismember(&cur, SIGUSR1), 0);

  // Signals above 32 stay out of the sets the masks build.
  sigsetmask(-1);
  cur = CurrentMask();
  EXPECT_EQ(sigismember(&cur, SIGTERM), 1);
  EXPECT_EQ(sigismember(&cur, SIGRTMIN + 5), 0);
  sigsetmask(0);
}

TEST(Signals, BsdPauseWaitsWithTheGivenMask) {
  ovxtest::ScopedSignals restore({SIGALRM});
  ASSERT_NE(Signal_(SIGALRM, Count), SIG_ERR);
  // SIGALRM is blocked before the timer starts, so an early alarm stays pending until the pause
  // opens the mask. Otherwise it could be handled before the pause, which would then wait forever.
  sigsetmask((sigmask)(SIGALRM));
  g_hits = 0;
  ArmAlarmMs(50);
  errno = 0;
  EXPECT_EQ(BSDsigpause(0), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(g_hits, 1);
  sigset_t cur = CurrentMask();
  // The empty mask holds only during the pause; the one set before it, with SIGALRM blocked, must
  // be back.
  EXPECT_EQ(sigismember(&cur, SIGALRM), 1);
  sigsetmask(0);
}

TEST(Signals, BlockAllButTrap) {
  ovxtest::ScopedSignals restore({});
  sigset_t before;
  sigemptyset(&before);
  // One known signal in the mask beforehand shows that old receives the previous mask and not the
  // new one.
  sigaddset(&before, SIGUSR2);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigset_t fill;
  sigset_t old;
  ASSERT_EQ(blockALL_SIGS_(&fill, &old), 0);
  EXPECT_EQ(sigismember(&fill, SIGTRAP), 0);
  EXPECT_EQ(sigismember(&fill, SIGTERM), 1);
  EXPECT_EQ(sigismember(&old, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&old, SIGTERM), 0);
  sigset_t cur = CurrentMask();
  EXPECT_EQ(sigismember(&cur, SIGTERM), 1);
  EXPECT_EQ(sigismember(&cur, SIGINT), 1);
  EXPECT_EQ(sigismember(&cur, SIGTRAP), 0);
  // Without this the rest of the test program would go on with nearly every signal blocked.
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
