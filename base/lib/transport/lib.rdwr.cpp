// Timed descriptor I/O: the lowest layer of the transport.
#include "lib.rdwr.h"

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "internal.h"
#include "lib.params.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.osal.h"
#include "lib.syslog.h"
#include "ovx_clock.h"
#include "ovx_fd.h"

namespace ovx {

// A peer that has gone makes a write fail with EPIPE, never raise SIGPIPE.
RdwrCalls g_rdwr = {::read, WriteNoSigpipe};

namespace {

constexpr unsigned kFewAttempts = 3000;
constexpr unsigned kManyAttempts = 30000000;
constexpr unsigned kManyAttemptsAbove = 3072000;

// Select's sets reach this far; higher descriptors go through poll.
constexpr int kSelectLimit = 1024;

bool Retryable(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

enum class Dir { kRead, kWrite };

// NbTransfer is the loop of the non-blocking transfers: move what the
// descriptor takes, and between tries nap |nap_ms| until |timeout_ms| has
// passed since the start.
unsigned NbTransfer(Dir dir, int s, char* buf, unsigned len, long timeout_ms, int nap_ms) {
  const int64_t start = MonotonicMicros();
  unsigned done = 0;
  while (done < len) {
    const ssize_t n = dir == Dir::kRead ? g_rdwr.read(s, buf + done, len - done)
                                        : g_rdwr.write(s, buf + done, len - done);
    if (n > 0) {
      done += static_cast<unsigned>(n);
    } else if (n == 0) {
      if (dir == Dir::kRead) {
        errno = ECONNRESET;
        return 0;
      }
    } else if (!Retryable(errno)) {
      if (dir == Dir::kWrite && errno == EPIPE) qrerrno = QRE_LOST_CONN;
      return 0;
    }
    if (done < len) {
      if (MonotonicMicros() - start > static_cast<int64_t>(timeout_ms) * 1000) {
        errno = ETIMEDOUT;
        return 0;
      }
      millisleep_(nap_ms);
    }
  }
  return len;
}

void TraceNbRead() {
  if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "nb_read_fix: Entering this routine...");
}

// PollOne is fd_select's branch for descriptors select cannot hold.
int PollOne(int fd, int* rweEvent, const struct timeval* timeout) {
  if (logclass & LC_TRACE) {
    qr_syslog(LOG_DEBUG, "fd_select: fd <%d>, rweEvent <%d>, using poll()", fd, *rweEvent);
  }
  struct pollfd pfd;
  pfd.fd = fd;
  pfd.events = 0;
  pfd.revents = 0;
  if (*rweEvent & 1) pfd.events |= POLLIN;
  if (*rweEvent & 2) pfd.events |= POLLOUT;
  int ms = -1;
  if (timeout != nullptr) {
    // Only the seconds count here; the microseconds are not used.
    const long long secs = timeout->tv_sec;
    ms = secs > INT_MAX / 1000 ? INT_MAX : static_cast<int>(secs * 1000);
  }
  int n;
  do {
    n = poll(&pfd, 1, ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  // A descriptor that is not open fails as it does with select, rather than
  // counting as ready with no event.
  if (n > 0 && (pfd.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  int events = 0;
  if (pfd.revents & POLLIN) events |= 1;
  if (pfd.revents & POLLOUT) events |= 2;
  if (pfd.revents & (POLLERR | POLLHUP)) events |= 4;
  *rweEvent = events;
  return n;
}

}  // namespace
}  // namespace ovx

extern "C" {

// alarmer_ is b_connect_'s SIGALRM handler: the signal's only job is to
// interrupt connect().
void alarmer_(int) {}

int getIOTimeOut(void) {
  static int cached = 0;
  if (cached >= 1) return cached;
  const char* value = genParams_[GP_QRT_IO_TIMEOUT].paramValue;
  const long secs = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  if (secs > 0) {
    cached = secs > INT_MAX / 1000 ? INT_MAX : static_cast<int>(secs) * 1000;
  } else {
    cached = 2000;
  }
  return cached;
}

unsigned int b_read_fix(int s, void* buf, unsigned int len) {
  char* p = static_cast<char*>(buf);
  const unsigned limit = len > ovx::kManyAttemptsAbove ? ovx::kManyAttempts : ovx::kFewAttempts;
  unsigned done = 0;
  for (unsigned tries = 0; done < len && tries < limit; ++tries) {
    const ssize_t n = ovx::g_rdwr.read(s, p + done, len - done);
    if (n > 0) {
      done += static_cast<unsigned>(n);
    } else if (n == 0) {
      errno = ECONNRESET;
      return 0;
    } else if (errno != EINTR) {
      return 0;
    }
  }
  return done == len ? len : 0;
}

unsigned int b_write_fix(int s, const void* buf, unsigned int len) {
  const char* p = static_cast<const char*>(buf);
  unsigned done = 0;
  for (unsigned tries = 0; done < len && tries < ovx::kFewAttempts; ++tries) {
    const ssize_t n = ovx::g_rdwr.write(s, p + done, len - done);
    if (n > 0) {
      done += static_cast<unsigned>(n);
    } else if (n < 0 && errno != EINTR) {
      qrerrno = QRE_SOCK_SYS;
      return 0;
    }
  }
  if (done < len) {
    qrerrno = QRE_SOCK_SYS;
    if (logclass & LC_COMM) {
      qr_syslog(LOG_DEBUG2, "b_write_fix(): sent %d bytes out of %d bytes", static_cast<int>(done),
                static_cast<int>(len));
    }
    return 0;
  }
  return len;
}

unsigned int nb_read_fix(int s, void* buf, unsigned int len) {
  ovx::TraceNbRead();
  const int timeout = getIOTimeOut();
  return ovx::NbTransfer(ovx::Dir::kRead, s, static_cast<char*>(buf), len, timeout, timeout / 20);
}

unsigned int nb_read_fix2(int s, void* buf, unsigned int len, int timeout) {
  ovx::TraceNbRead();
  return ovx::NbTransfer(ovx::Dir::kRead, s, static_cast<char*>(buf), len, timeout, timeout / 2);
}

unsigned int nb_write_fix(int s, const void* buf, unsigned int len) {
  const int timeout = getIOTimeOut();
  return ovx::NbTransfer(ovx::Dir::kWrite, s, const_cast<char*>(static_cast<const char*>(buf)),
                         len, timeout, timeout / 20);
}

unsigned int nb_write_fix2(int s, const void* buf, unsigned int len, int timeout) {
  return ovx::NbTransfer(ovx::Dir::kWrite, s, const_cast<char*>(static_cast<const char*>(buf)),
                         len, timeout, timeout / 2);
}

unsigned int nb_read_timeout(int s, void* buf, unsigned int len, int timeout) {
  char* p = static_cast<char*>(buf);
  unsigned done = 0;
  while (done < len) {
    // Each piece gets the whole time-out again.
    struct timeval tv;
    tv.tv_sec = timeout;
    tv.tv_usec = 0;
    const int ready = rd_select_(s, &tv);
    if (ready < 0) {
      qrerrno = QRE_SELECT_SYS;
      return 0;
    }
    if (ready == 0) {
      qrerrno = QRE_TIME_OUT;
      return 0;
    }
    const ssize_t n = recv(s, p + done, len - done, 0);
    if (n > 0) {
      done += static_cast<unsigned>(n);
    } else if (n == 0) {
      errno = ECONNRESET;
      return 0;
    } else if (!ovx::Retryable(errno)) {
      return 0;
    }
  }
  return len;
}

int fd_select(int fd, int* rweEvent, struct timeval* timeout) {
  if (rweEvent == nullptr || fd < 0) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  if (fd >= ovx::kSelectLimit) return ovx::PollOne(fd, rweEvent, timeout);
  struct timeval saved;
  if (timeout != nullptr) saved = *timeout;
  fd_set rset;
  fd_set wset;
  fd_set eset;
  int n;
  for (;;) {
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    if (*rweEvent & 1) FD_SET(fd, &rset);
    if (*rweEvent & 2) FD_SET(fd, &wset);
    if (*rweEvent & 4) FD_SET(fd, &eset);
    n = select(fd + 1, &rset, &wset, &eset, timeout);
    if (n >= 0) break;
    if (errno != EINTR) return -1;
    if (timeout != nullptr) *timeout = saved;
  }
  int events = 0;
  if (FD_ISSET(fd, &rset)) events |= 1;
  if (FD_ISSET(fd, &wset)) events |= 2;
  if (FD_ISSET(fd, &eset)) events |= 4;
  *rweEvent = events;
  return n;
}

int rd_select_(int rd, struct timeval* timeout) {
  int events = 1;
  return fd_select(rd, &events, timeout);
}

int detectTimeout_(int fd, int timeout) {
  struct timeval tv;
  tv.tv_sec = timeout;
  tv.tv_usec = 0;
  const int ready = rd_select_(fd, timeout != 0 ? &tv : nullptr);
  if (ready > 0) return 0;
  qrerrno = ready == 0 ? QRE_TIME_OUT : QRE_SELECT_SYS;
  return -1;
}

int nb_connect(int s, const struct sockaddr* name, socklen_t namelen, int timeout) {
  if (s < 0 || name == nullptr || namelen < 1) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  if (connect(s, name, namelen) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  int events = 2 | 4;
  struct timeval tv;
  tv.tv_sec = timeout;
  tv.tv_usec = 0;
  const int ready = fd_select(s, &events, timeout >= 0 ? &tv : nullptr);
  if (ready == 0) {
    qrerrno = QRE_TIME_OUT;
    return -1;
  }
  if (ready < 0) {
    qrerrno = QRE_SELECT_SYS;
    return -1;
  }
  // Linux marks a refused non-blocking connect writable, not exceptional:
  // only the socket's pending error tells whether it connected.
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0) return -1;
  if (so_error != 0) {
    errno = so_error;
    return -1;
  }
  return (events & 4) ? -1 : 0;
}

int b_connect_(int s, const struct sockaddr* name, socklen_t namelen, int timeout) {
  struct itimerval saved_timer;
  if (getitimer(ITIMER_REAL, &saved_timer) < 0) return -1;

  struct sigaction act;
  struct sigaction old_act;
  act.sa_handler = alarmer_;
  sigfillset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the alarm must interrupt connect()
  if (sigaction(SIGALRM, &act, &old_act) < 0) return -1;
  unblocksig(SIGALRM);
  sigset_t block_mask;
  sigset_t old_mask;
  blockSigs_(SIGALRM, &block_mask, &old_mask);

  const unsigned prev_left = alarm(timeout > 0 ? static_cast<unsigned>(timeout) : 0);
  const int rc = connect(s, name, namelen);
  const int err = rc < 0 ? (errno == EINTR ? ETIMEDOUT : errno) : 0;

  // Our alarm is cancelled before the caller's handler goes back, and the
  // caller's alarm is re-armed only after it, so neither alarm can reach the
  // other's handler (a SIGALRM left at its default would end the process).
  // A connect that the alarm ended has waited its time-out already, so no
  // further sleep follows it.
  alarm(0);
  sigaction(SIGALRM, &old_act, nullptr);
  alarm(prev_left);
  setitimer(ITIMER_REAL, &saved_timer, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (rc < 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int b_accept_(int s, struct sockaddr* addr, socklen_t* addrlen) {
  sigset_t block_mask;
  sigset_t old_mask;
  blockSigs_(0, &block_mask, &old_mask);
  const int fd = accept(s, addr, addrlen);
  const int err = errno;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return fd;
}

int blockSigs_(int sig, sigset_t* blockMask, sigset_t* oldMask) {
  static const int kKept[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL,  SIGTRAP,
                              SIGFPE, SIGBUS, SIGSEGV, SIGPIPE, SIGTERM};
  sigset_t local;
  sigset_t* mask = blockMask != nullptr ? blockMask : &local;
  sigfillset(mask);
  if (sig != 0) sigdelset(mask, sig);
  for (int k : kKept) sigdelset(mask, k);
  return sigprocmask(SIG_BLOCK, mask, oldMask);
}

void unblocksig(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // extern "C"
