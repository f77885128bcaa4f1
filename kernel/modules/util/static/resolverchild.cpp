// resolverchild.cpp: the time-limited resolver child, one mechanism serving
// two copies (the name-service cache's and the host-entry cache's), each with
// its own child, pipes and time-out.
//
// Pipe protocol (both ends are this program, so integers are native): the
// request is a 4-byte length and that many bytes, "NAME" or "ADDR" followed
// by the host text, at most 1023 bytes; the reply is one byte, '1' when the
// look-up succeeded and '0' when it failed.
#include "resolverchild.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hostname.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.osal.h"
#include "lib.profile.h"
#include "lib.syslog.h"
#include "nscache_internal.h"
#include "ovx_clock.h"
#include "ovx_fd.h"
#include "resolverchild_internal.h"
#include "sockaddr.h"

int libHostLookupTimeout = -1;

namespace ovx::resolver {

int nsHostLookupTimeout = -1;

namespace {

constexpr char kFn[] = "resolveHostByDNS";
constexpr size_t kRequestMax = 1023;  // the child's buffer is one byte more
constexpr size_t kTagLen = 4;

// Copy: one copy's child and how the copy differs from the other: where its
// lines go, which names and wording they carry, and what the child asks the
// system.
struct Copy {
  ChildState st;
  int *timeout;
  bool (*traceOn)();
  bool (*logOn)();
  void (*emit)(int level, const char *line);
  // The format of a failed system call: function, call, then the error.
  const char *(*failedCallFormat)();
  const char *readFix, *writeFix, *waitName;
  const char *requestErrSep;  // between count and error in a failed request write
  const char *timeoutGap;     // the blanks before "timeout" in the time-out line
  bool nullHostIsError;
  bool waitFailureAlwaysLogged;
  bool inTimeFailureAlwaysLogged;
  // The child's look-up; true when it succeeded. It writes its own failure line.
  bool (*lookup)(struct Copy &c, const char *text, bool isName);
};

__attribute__((format(printf, 3, 4))) void Line(Copy &c, int level, const char *fmt, ...) {
  if (!c.logOn()) return;
  // Formatted first (errno is still the failure's, for %m), cut to 1023.
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  c.emit(level, line);
}

void FailedCall(Copy &c, const char *fn, const char *call) {
  const int saved = errno;
  if (!c.logOn()) return;
  char line[1024];
  errno = saved;
  std::snprintf(line, sizeof line, c.failedCallFormat(), fn, call);
  c.emit(LOG_ERR, line);
}

// --- The name-service copy: lines through the cache's log hook, gated by the
// cache's own class word.

bool NsTrace() { return (my_logclass & LC_TRACE) != 0; }
bool NsLogOn() { return ovx::nscache::syslogFunctionPointer != nullptr; }
void NsEmit(int level, const char *line) { my_syslog(level, line); }
const char *NsFailedCall() { return "%s: %s() failed, %m"; }

bool NsLookup(Copy &c, const char *text, bool isName) {
  if (isName) {
    struct addrinfo *res = nullptr;
    if (my_getaddrinfo_(text, -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, &res) == 0) {
      freeaddrinfo(res);
      return true;
    }
    Line(c, LOG_ERR, "%s: getaddrinfo(%s) failed", kFn, text);
    return false;
  }
  AddrStorage_T ss = {};
  char host[1025];
  if (sockaddr_pton(&ss, text) == 0 &&
      getnameinfo(reinterpret_cast<struct sockaddr *>(&ss), static_cast<socklen_t>(sockaddr_size(&ss)), host,
                  sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
    return true;
  Line(c, LOG_ERR, "%s: getnameinfo() failed for %s", kFn, text);
  return false;
}

// --- The host-entry copy: lines through the library's log, gated by the
// process-wide class word.

bool HeTrace() { return (logclass & LC_TRACE) != 0; }
bool HeLogOn() { return true; }
void HeEmit(int level, const char *line) { qr_syslog(level, "%s", line); }
const char *HeFailedCall() { return _i18n_msg_get(nullptr, QR_NL_FAILN, 2, "%s: %s() failed, %m."); }

bool HeLookup(Copy &c, const char *text, bool isName) {
  if (isName) {
    if (gethostbyname(text) != nullptr) return true;
    Line(c, LOG_ERR, "%s: gethostbyname(%s) failed", kFn, text);
    return false;
  }
  struct in_addr a = inet_makeaddr(inet_network(text), 0);
  if (gethostbyaddr(&a, 4, AF_INET) != nullptr) return true;
  Line(c, LOG_ERR, "%s: gethostbyaddr(%s) failed", kFn, text);
  return false;
}

Copy nsCopy = {
    .st = {},
    .timeout = &nsHostLookupTimeout,
    .traceOn = NsTrace,
    .logOn = NsLogOn,
    .emit = NsEmit,
    .failedCallFormat = NsFailedCall,
    .readFix = "my_b_read_fix",
    .writeFix = "my_b_write_fix",
    .waitName = "my_rd_select_",
    .requestErrSep = ": ",
    .timeoutGap = "  ",
    .nullHostIsError = true,
    .waitFailureAlwaysLogged = false,
    .inTimeFailureAlwaysLogged = false,
    .lookup = NsLookup,
};

Copy heCopy = {
    .st = {},
    .timeout = &libHostLookupTimeout,
    .traceOn = HeTrace,
    .logOn = HeLogOn,
    .emit = HeEmit,
    .failedCallFormat = HeFailedCall,
    .readFix = "b_read_fix",
    .writeFix = "b_write_fix",
    .waitName = "rd_select_",
    .requestErrSep = ", ",
    .timeoutGap = " ",
    .nullHostIsError = false,
    .waitFailureAlwaysLogged = true,
    .inTimeFailureAlwaysLogged = true,
    .lookup = HeLookup,
};

// --- Children's ends.

// Children that would not be reaped at once (they had not ended yet) wait
// here for a later look-up.
pid_t unreaped[16];

bool TryReap(pid_t pid) {
  pid_t r;
  do {
    r = waitpid(pid, nullptr, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // ECHILD: someone else (a SIGCHLD handler of the host) reaped it.
  return r == pid || r < 0;
}

void ReapLater() {
  for (pid_t &p : unreaped)
    if (p > 0 && TryReap(p)) p = 0;
}

// Reap collects a child that has been told to end (SIGTERM, or its request
// pipe closed). It ends within moments, so this waits a little for it; one
// that takes longer is collected by a later look-up.
void Reap(pid_t pid) {
  if (pid <= 0) return;
  for (int i = 0; i < 2000; ++i) {
    if (TryReap(pid)) return;
    poll(nullptr, 0, 1);
  }
  for (pid_t &p : unreaped)
    if (p <= 0) {
      p = pid;
      return;
    }
}

void ClosePipes(Copy &c) {
  if (c.st.connected != 0) {
    ::close(c.st.requestFd);
    ::close(c.st.replyFd);
  }
  c.st.requestFd = c.st.replyFd = -1;
  c.st.connected = 0;
}

// Stop ends the child: pipes closed, SIGTERM, reaped.
void Stop(Copy &c) {
  ClosePipes(c);
  if (c.st.serverPid > 0) {
    ::kill(c.st.serverPid, SIGTERM);
    Reap(c.st.serverPid);
  }
  c.st.serverPid = -1;
}

// Detach lets go of a child that has gone or will read the end of its
// request pipe at once: not signalled, only reaped. Its process id is not
// kept, so no later signal can reach a process that took the number over.
void Detach(Copy &c) {
  ClosePipes(c);
  Reap(c.st.serverPid);
  c.st.serverPid = -1;
}

// --- The child.

// CloseOthers closes every descriptor but the standard streams (the child's
// log lines may go to standard error) and |a| and |b|, so the child holds no
// end of any other pipe or socket of the parent's and ends when the parent
// closes its request pipe.
void CloseOthers(int a, int b) {
  int keep[2] = {a < b ? a : b, a < b ? b : a};
  unsigned from = 3;
  bool ok = true;
  for (int k : keep) {
    if (k >= static_cast<int>(from)) {
      if (k > static_cast<int>(from)) ok = ok && close_range(from, static_cast<unsigned>(k) - 1, 0) == 0;
      from = static_cast<unsigned>(k) + 1;
    }
  }
  if (ok && close_range(from, ~0U, 0) == 0) return;
  // Without close_range: the descriptors the process has open.
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  const int own = dirfd(d);
  int open[256];
  for (;;) {
    int n = 0;
    while (n < 256) {
      struct dirent *e = readdir(d);
      if (e == nullptr) break;
      int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != a && fd != b && fd != own) open[n++] = fd;
    }
    if (n == 0) break;
    for (int i = 0; i < n; ++i) ::close(open[i]);
    rewinddir(d);
  }
  closedir(d);
}

[[noreturn]] void Serve(Copy &c, int rd, int wr) {
  CloseOthers(rd, wr);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig <= 48; ++sig) sigaction(sig, &dfl, nullptr);  // failures ignored
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  char buf[kRequestMax + 1];
  for (;;) {
    int32_t len = 0;
    ssize_t n = ovx::ReadAll(rd, &len, sizeof len);
    if (n != static_cast<ssize_t>(sizeof len) || len < 0 || static_cast<size_t>(len) > kRequestMax) {
      if (n >= 0) errno = n == static_cast<ssize_t>(sizeof len) ? EMSGSIZE : ECONNRESET;
      Line(c, LOG_ERR, "%s: %s failed, cc=%d: %m", kFn, c.readFix, static_cast<int>(n));
      break;
    }
    std::memset(buf, 0, sizeof buf);
    n = ovx::ReadAll(rd, buf, static_cast<size_t>(len));
    if (n != len) {
      if (n >= 0) errno = ECONNRESET;
      Line(c, LOG_ERR, "%s: %s failed, cc=%d: %m", kFn, c.readFix, static_cast<int>(n));
      break;
    }
    if (c.traceOn()) Line(c, LOG_DEBUG, "%s: got host <%s>", kFn, buf);
    const bool isName = static_cast<size_t>(len) >= kTagLen && std::memcmp(buf, "NAME", kTagLen) == 0;
    const char *text = static_cast<size_t>(len) >= kTagLen ? buf + kTagLen : "";
    const char reply[2] = {c.lookup(c, text, isName) ? '1' : '0', '\0'};
    if (!ovx::WriteAll(wr, reply, 1)) {
      Line(c, LOG_ERR, "%s: %s <%s> failed, cc=%d: %m", kFn, c.writeFix, reply, -1);
      break;
    }
  }
  ::close(rd);
  ::close(wr);
  _exit(255);  // status -1: every end of the child is a failed transfer
}

// Start forks a new child; false (with the failed call's line) when a pipe or
// the fork fails.
bool Start(Copy &c) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    FailedCall(c, kFn, "pipe(in)");
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    errno = e;
    FailedCall(c, kFn, "pipe(out)");
    return false;
  }
  // Every signal is held across the fork, so none reaches the child under a
  // handler of the parent's before the child has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(in[1]);
    ::close(out[0]);
    Serve(c, in[0], out[1]);
  }
  const int e = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    errno = e;
    FailedCall(c, kFn, "fork");
    return false;
  }
  ::close(in[0]);
  ::close(out[1]);
  c.st.serverPid = pid;
  c.st.connected = 1;
  c.st.requestFd = in[1];
  c.st.replyFd = out[0];
  Line(c, LOG_INFO, "%s: new name resolution server <%d> created", kFn, static_cast<int>(pid));
  return true;
}

// WaitReadable waits until fd is readable (or at its end), at most
// |timeoutMs| milliseconds on the monotonic clock.
int WaitReadable(int fd, int timeoutMs) {
  return ovx::PollUntil(fd, POLLIN, ovx::MonotonicMicros() + static_cast<int64_t>(timeoutMs) * 1000);
}

dnsRetCode resolveHostByDNS(Copy &c, const char *host, bool isName, int timeout) {
  if (c.traceOn()) Line(c, LOG_DEBUG, "%s: Entering ...", kFn);
  if (host == nullptr) {
    if (c.nullHostIsError) return NON_DNS_ERR;
    host = "";
  }
  // A host text that cannot be a name or an address does not fit a request;
  // it is refused rather than handed to the process's own resolver.
  if (std::strlen(host) > kRequestMax - kTagLen) {
    Line(c, LOG_ERR, "%s: host text of %zu characters is too long, refused", kFn, std::strlen(host));
    return DNS_HOST_FAIL;
  }
  ReapLater();

  if (c.st.connected != 0) {
    struct pollfd p = {c.st.replyFd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    // Readable between requests: the child has gone (end of file) or stray
    // bytes wait; either way it cannot serve this request.
    if (r > 0) Line(c, LOG_ERR, "%s: got exception", c.waitName);
    if (r < 0 && (c.waitFailureAlwaysLogged || c.traceOn())) FailedCall(c, kFn, c.waitName);
    if (r != 0) Detach(c);
  }
  if (c.st.connected == 0 && !Start(c)) return NON_DNS_ERR;

  char text[kRequestMax + 1];
  const int n = std::snprintf(text, sizeof text, "%s%s", isName ? "NAME" : "ADDR", host);
  const int32_t len = n;
  {
    ovx::SigpipeHeld held;
    if (!ovx::WriteAll(c.st.requestFd, &len, sizeof len) || !ovx::WriteAll(c.st.requestFd, text, len)) {
      Line(c, LOG_ERR, "%s: %s <%s> failed, cc=%d%s%m", kFn, c.writeFix, text, -1, c.requestErrSep);
      Detach(c);
      return NON_DNS_ERR;
    }
  }
  if (c.traceOn()) Line(c, LOG_DEBUG, "%s: %s <%s> ok", kFn, c.writeFix, host);

  dnsRetCode result;
  char reply = 0;
  const int r = WaitReadable(c.st.replyFd, timeout);
  if (r == 0) {
    Line(c, LOG_ERR, "%s: failed to resolve host <%s>: communication%stimeout", kFn, host, c.timeoutGap);
    result = DNS_TIMEOUT;
  } else if (r < 0) {
    FailedCall(c, kFn, "rd_select");
    result = NON_DNS_ERR;
  } else {
    ssize_t got;
    do {
      got = ::read(c.st.replyFd, &reply, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
      if (reply == '0') {
        if (c.inTimeFailureAlwaysLogged || c.traceOn())
          Line(c, LOG_INFO, "%s: host <%s> resolution failed, in time", kFn, host);
        return DNS_HOST_FAIL;
      }
      if (c.traceOn()) Line(c, LOG_DEBUG, "%s: host <%s> successfully resolved in time", kFn, host);
      return DNS_HOST_OK;
    }
    if (got == 0) errno = ECONNRESET;
    Line(c, LOG_ERR, "%s: %s failed, cc=%d: %m", kFn, c.readFix, static_cast<int>(got));
    result = NON_DNS_ERR;
  }
  // Late, failed or lost: this child's next reply could belong to this
  // request, so it is stopped and the next look-up starts a new one.
  Stop(c);
  return result;
}

// Guard runs the check for the guarded call of copy c: true when the call is
// to be made (the child confirmed it, something failed, or there is no
// time-out), false when it is refused. With a negative time-out a running
// child is stopped.
bool Guard(Copy &c, const char *host, bool isName) {
  if (*c.timeout < 0) {
    if (c.st.serverPid > 0 || c.st.connected != 0) Stop(c);
    return true;
  }
  const dnsRetCode r = resolveHostByDNS(c, host, isName, *c.timeout);
  return r == DNS_HOST_OK || r == NON_DNS_ERR;
}

// Timed makes the host-entry copy's system call |call| named |name|, timing
// it for the timing line and the profiler when either asks.
template <typename Call>
struct hostent *Timed(const char *name, int *site, Call call) {
  const bool profile = funcProfile_trackTime(0) != 0;
  if (clockticks <= 0 || (timinglevel <= 0 && !profile)) return call();
  const pid_t pid = getpid();
  if (profile) funcProfile_enterFunc(site);
  const ovx::ClockReading t0 = ovx::ReadClock();
  struct hostent *result = call();
  const ovx::ClockReading t1 = ovx::ReadClock();
  if (getpid() != pid) {
    if (profile) funcProfile_leaveFunc(site, name, 0, 0, 0);
    return result;
  }
  const long real = static_cast<long>(t1.real - t0.real), user = static_cast<long>(t1.user - t0.user),
             sys = static_cast<long>(t1.sys - t0.sys);
  if (profile) funcProfile_leaveFunc(site, name, real, user, sys);
  if (timinglevel > 0)
    qr_syslog(LOG_INFO, "L%d %s rtime %.2f ms, utime %.2f ms, stime %.2f ms", 0, name, real / 1000.0, user / 1000.0,
              sys / 1000.0);
  return result;
}

}  // namespace

const ChildState &NameServiceChild() { return nsCopy.st; }
const ChildState &HostEntryChild() { return heCopy.st; }

dnsRetCode ResolveByName(const char *host, int timeout) { return resolveHostByDNS(nsCopy, host, true, timeout); }
dnsRetCode ResolveByAddr(const char *host, int timeout) { return resolveHostByDNS(nsCopy, host, false, timeout); }

void ResetForTest() {
  Stop(nsCopy);
  Stop(heCopy);
  for (pid_t &p : unreaped) {
    if (p > 0) waitpid(p, nullptr, 0);
    p = 0;
  }
  nsHostLookupTimeout = -1;
  libHostLookupTimeout = -1;
}

}  // namespace ovx::resolver

using namespace ovx::resolver;

extern "C" {

int nb_my_getaddrinfo_(const char *node, int port, int flag, int family, int type, struct addrinfo **addr) {
  if (nsCopy.traceOn())
    Line(nsCopy, LOG_DEBUG, "%s: Entering ... for %s", "nb_my_getaddrinfo_()", node != nullptr ? node : "NULL");
  if (node != nullptr && !Guard(nsCopy, node, true)) return EAI_NONAME;
  return my_getaddrinfo_(node, port, flag, family, type, addr);
}

int nb_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, socklen_t hostlen, char *serv,
                   socklen_t servlen, int flags) {
  AddrStorage_T ss = {};
  if (sa != nullptr) std::memcpy(&ss, sa, salen < sizeof ss ? salen : sizeof ss);
  char text[46];
  const char *at = sa != nullptr ? sockaddr_ntop_address(&ss, text, sizeof text, 0) : nullptr;
  if (nsCopy.traceOn())
    Line(nsCopy, LOG_DEBUG, "%s: Entering ... for %s", "nb_getnameinfo()", at != nullptr ? at : "<unknown>");
  if (!Guard(nsCopy, at, false)) return EAI_NONAME;
  return getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);
}

struct hostent *nb_gethostbyname(const char *name) {
  if (heCopy.traceOn())
    Line(heCopy, LOG_DEBUG, "%s: Entering ... for %s", "nb_gethostbyname()", name != nullptr ? name : "NULL");
  if (name == nullptr) return nullptr;
  if (!Guard(heCopy, name, true)) return nullptr;
  if (libHostLookupTimeout < 0) return gethostbyname(name);  // the direct call is not timed
  static int site;
  return Timed("gethostbyname", &site, [&] { return gethostbyname(name); });
}

struct hostent *nb_gethostbyaddr(const void *addr) {
  if (addr == nullptr) return nullptr;
  struct in_addr a;
  std::memcpy(&a, addr, sizeof a);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  if (heCopy.traceOn()) Line(heCopy, LOG_DEBUG, "%s: Entering ... for %s", "nb_gethostbyaddr()", text);
  if (!Guard(heCopy, text, false)) return nullptr;
  if (libHostLookupTimeout < 0) return gethostbyaddr(addr, 4, AF_INET);
  static int site;
  return Timed("gethostbyaddr", &site, [&] { return gethostbyaddr(addr, 4, AF_INET); });
}

}  // extern "C"
