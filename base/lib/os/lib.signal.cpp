// The library's signal calls: handlers installed without restart semantics,
// BSD-style masks on 32-bit words, and a portable numbering of signals.
#include "lib.signal.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.syslog.h"

// The portable numbering, indexed by portable number: the symbol without
// "SIG" and the host's signal of that name (0 where this host has none).
extern "C" {
const char *const sigSymbol[NSIG_MAP] = {
    "",     "HUP",  "INT",  "QUIT", "ILL",  "TRAP", "IOT",  "EMT",    "FPE",  "KILL",  "BUS",
    "SEGV", "SYS",  "PIPE", "ALRM", "TERM", "STOP", "TSTP", "CONT",   "CHLD", "TTIN",  "TTOU",
    "IO",   "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "PWR", "URG", "USR1", "USR2"};

const int sig_map[NSIG_MAP] = {
    0,       SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGIOT,
#ifdef SIGEMT
    SIGEMT,
#else
    0,
#endif
    SIGFPE,  SIGKILL, SIGBUS,  SIGSEGV, SIGSYS,  SIGPIPE, SIGALRM, SIGTERM, SIGSTOP, SIGTSTP,
    SIGCONT, SIGCHLD, SIGTTIN, SIGTTOU, SIGIO,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH,
#ifdef SIGPWR
    SIGPWR,
#else
    0,
#endif
    SIGURG,  SIGUSR1, SIGUSR2};
}

namespace ovx {
namespace {

// Install puts |handler| on |sig| with no flags and |sig| (and |also|, when
// not 0) blocked while it runs.
SIGFUNCTYPE Install(int sig, SIGFUNCTYPE handler, int also) {
  struct sigaction act;
  struct sigaction old;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  // A signal the set cannot hold is left out; sigaction judges |sig| itself.
  sigaddset(&act.sa_mask, sig);
  if (also != 0) sigaddset(&act.sa_mask, also);
  act.sa_flags = 0;
  if (sigaction(sig, &act, &old) < 0) return SIG_ERR;
  return old.sa_handler;
}

// BsdToSet and SetToBsd convert between a BSD mask (bit n-1 for signal n,
// signals 1 to 32) and a signal set.
void BsdToSet(int mask, sigset_t *set) {
  sigemptyset(set);
  for (int n = 1; n <= 32; ++n) {
    // The C library refuses its own reserved signals; they stay out.
    if (static_cast<unsigned>(mask) & (1u << (n - 1))) sigaddset(set, n);
  }
}

int SetToBsd(const sigset_t *set) {
  unsigned mask = 0;
  for (int n = 1; n <= 32; ++n) {
    if (sigismember(set, n) == 1) mask |= 1u << (n - 1);
  }
  return static_cast<int>(mask);
}

// ChangeBsd applies |how| with the BSD |mask| and returns the previous
// blocked set as a mask, -1 when the change fails.
int ChangeBsd(int how, int mask) {
  sigset_t set;
  sigset_t old;
  BsdToSet(mask, &set);
  sigemptyset(&old);
  if (sigprocmask(how, &set, &old) < 0) return -1;
  return SetToBsd(&old);
}

}  // namespace
}  // namespace ovx

extern "C" {

SIGFUNCTYPE Signal_(int sig, SIGFUNCTYPE handler) { return ovx::Install(sig, handler, 0); }

SIGFUNCTYPE Signal_mask(int sig, SIGFUNCTYPE handler, int sigb) {
  return ovx::Install(sig, handler, sigb);
}

// signal replaces the system's in programs that link the library: the same
// declaration, Signal_'s behaviour.
OVX_API __sighandler_t signal(int sig, __sighandler_t handler) noexcept {
  return Signal_(sig, handler);
}

int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask) {
  sigset_t local;
  sigset_t *mask = newMask != nullptr ? newMask : &local;
  sigfillset(mask);
  sigdelset(mask, SIGTRAP);
#ifdef SIGEMT
  sigdelset(mask, SIGEMT);
#endif
  return sigprocmask(SIG_BLOCK, mask, oldMask);
}

int(sigmask)(int signum) {
  if (signum < 1 || signum > 32) return 0;
  return static_cast<int>(1u << (signum - 1));
}

OVX_API int sigblock(int mask) noexcept { return ovx::ChangeBsd(SIG_BLOCK, mask); }

OVX_API int sigsetmask(int mask) noexcept { return ovx::ChangeBsd(SIG_SETMASK, mask); }

int BSDsigpause(int mask) {
  sigset_t set;
  ovx::BsdToSet(mask, &set);
  return sigsuspend(&set);
}

int sig_encode(int sig) {
  if (sig <= 0) return sig;
  for (int i = 1; i < NSIG_MAP; ++i) {
    if (sig_map[i] == sig) return i;
  }
  return sig < 32 ? 0 : sig;
}

int sig_decode(int sig) {
  if (sig < 0) return sig;
  if (sig < NSIG_MAP) return sig_map[sig];
  if (sig <= 48) return sig;
  return 0;
}

int getSigVal(const char *sigString) {
  if (sigString == nullptr || *sigString == '\0') return -1;
  if (isint_(sigString)) {
    const long v = std::strtol(sigString, nullptr, 10);
    return v <= 49 ? static_cast<int>(v) : -1;
  }
  const bool prefixed = std::strncmp(sigString, "SIG", 3) == 0;
  for (int i = 0; i < NSIG_MAP; ++i) {
    if (std::strcmp(sigString, sigSymbol[i]) == 0 ||
        (prefixed && std::strcmp(sigString + 3, sigSymbol[i]) == 0)) {
      return sig_map[i];
    }
  }
  return -1;
}

char *getSigSymbol(int sig) {
  static char symbol[30];
  const char *s = sig < 0 || sig >= NSIG_MAP ? "UNKNOWN" : sigSymbol[sig];
  std::snprintf(symbol, sizeof symbol, "%s", s);
  return symbol;
}

char *getSigSymbolList(void) {
  static char list[512];
  size_t used = 0;
  list[0] = '\0';
  for (int i = 1; i < NSIG_MAP; ++i) {
    const int n = std::snprintf(list + used, sizeof list - used, "%s ", sigSymbol[i]);
    if (n < 0 || static_cast<size_t>(n) >= sizeof list - used) break;
    used += static_cast<size_t>(n);
  }
  return list;
}

}  // extern "C"
