// Sockets: descriptors above 2, privileged ports, listening sockets, the
// server-socket object and a TCP connect by host name.
#include "lib.sock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "sockaddr.h"

namespace ovx {

// Both listening paths, ListenOn and svrsockCreate_, reach listen through this table, so replacing
// the member changes both; socket, bind and accept are called directly.
SockCalls g_sock = {::listen};

namespace {

// Also stands in for a backlog below 1 in svrsockCreate_. The kernel may silently cap the queue at
// its own limit.
constexpr int kListenBacklog = 1024;

// The privileged-port counter of bindPrivPort; it only moves down, and
// wraps, for the life of the process.
uint16_t g_privPort = kPrivPortTop;

// The external-authentication path keeps a counter and a root flag of its
// own.
int g_ezkarPort = 0;
// Remembers whether the last CreateSockEzkar2 call that got past its domain check was on the
// privileged path, so that a switch back to it restarts the counter at the top.
bool g_ezkarRoot = false;

// Only a null test: the content of the value is not looked at. CreateSock2 and CreateSockEzkar2
// both consult it before choosing a privileged port.
bool AuthConfigured() { return genParams_[GP_QRT_AUTH].paramValue != nullptr; }

// AboveStd moves a fresh socket off descriptors 0 to 2: up to three more
// are made, so one must land above 2, and the ones below are closed again.
int AboveStd(int (*make)(int, int, int), int domain, int type, int protocol) {
  // The low descriptors must stay open until the loop ends, because the kernel hands out the
  // lowest free number and would return a closed one again. With 0 and 2 free, the calls give 0, 2
  // and then, say, 5; 0 and 2 are closed and 5 is returned.
  int taken[3];
  int n = 0;
  int s = make(domain, type, protocol);
  while (s >= 0 && s <= 2 && n < 3) {
    taken[n++] = s;
    s = make(domain, type, protocol);
  }
  for (int i = 0; i < n; ++i) close(taken[i]);
  return s < 0 ? -1 : s;
}

// ClientSocket asks the socket itself because Socket2 may have replaced the requested domain by
// AF_INET, and the bind address must match the real family.
int SocketFamily(int s) {
  int family = AF_UNSPEC;
  socklen_t len = sizeof family;
  if (getsockopt(s, SOL_SOCKET, SO_DOMAIN, &family, &len) < 0) return AF_UNSPEC;
  return family;
}

sockaddr* Sa(AddrStorage_T* ss) { return reinterpret_cast<sockaddr*>(ss); }

// ClientSocket is the start of both client-socket makers: a socket of an
// Internet family, and the wildcard address of the family it got (IPv4
// while IPv6 support is off, whatever was asked).
int ClientSocket(int domain, int type, const char* func, AddrStorage_T* wildcard) {
  if (domain != AF_INET && domain != AF_INET6) {
    qrerrno = 3;
    return -1;
  }
  const int s = Socket2(domain, type, 0, 0);
  if (s < 0) {
    if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: Socket_ failed, %s", func, std::strerror(errno));
    qrerrno = 7;
    return -1;
  }
  *wildcard = Wildcard(SocketFamily(s));
  return s;
}

void LogResolverFailed(const char* func, int rc) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 4, "%s: %s() failed, %s."), func, "getaddrinfo",
            gai_strerror(rc));
}

// ListenOn makes a stream socket listening on |port| of the passive
// addresses of |domain| (0: either family), trying them in order. Returns
// the descriptor, or -1 (resolver, or no socket could be made), -2 (the last
// bind failed), -3 (listen failed) with qrerrno 7.
int ListenOn(int domain, int port, const char* func) {
  // The list belongs to this function and is freed once after the loop, on success and failure
  // alike; the early return comes before there is one.
  struct addrinfo* list = nullptr;
  const int rc = my_getaddrinfo_(nullptr, port, AI_PASSIVE, domain, SOCK_STREAM, &list);
  if (rc != 0) {
    LogResolverFailed(func, rc);
    return -1;
  }
  int s = -1;
  int result = -1;
  for (struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    const int fd = Socket_(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      // The result follows the last address tried: a bind failure followed by a failed socket
      // gives -1, and the reverse order gives -2.
      result = -1;
      continue;
    }
    // Lets a restarted server bind its port while old connections linger in TIME_WAIT. A failure
    // is only logged, since the bind may still succeed.
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
      qr_syslog(LOG_ERR, "%s: cannot set socket options: %s", func, std::strerror(errno));
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      s = fd;
      break;
    }
    close(fd);
    qrerrno = 7;
    result = -2;
  }
  freeaddrinfo(list);
  if (s < 0) {
    qrerrno = 7;
    return result;
  }
  // By now one address is bound, and a listen failure does not go back to the remaining ones.
  if (g_sock.listen(s, kListenBacklog) < 0) {
    close(s);
    qrerrno = 7;
    return -3;
  }
  return s;
}

// 0 is AF_UNSPEC, which lets the resolver return addresses of either family.
bool ValidListenDomain(int domain) { return domain == AF_INET || domain == AF_INET6 || domain == 0; }

// WaitWritable waits for a connect in progress: poll, like select, but for
// any descriptor number. An interrupted wait is tried once more.
int WaitWritable(int s, const struct timeval* timeout) {
  // -1 makes poll wait without limit, so a negative total must become 0 rather than be passed on.
  // Microseconds are rounded up: 1 s and 1 us give 1000 + (1 + 999) / 1000 = 1001 ms, and a lone
  // microsecond still waits 1 ms instead of turning into an immediate check.
  int ms = -1;
  if (timeout != nullptr) {
    const long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    ms = total < 0 ? 0 : (total > INT_MAX ? INT_MAX : static_cast<int>(total));
  }
  struct pollfd p = {s, POLLOUT, 0};
  int n = poll(&p, 1, ms);
  // The second wait starts with the full time again, so one signal can nearly double the limit. A
  // second interruption is returned as a failure.
  if (n < 0 && errno == EINTR) n = poll(&p, 1, ms);
  return n;
}

}  // namespace

// Families other than AF_INET6 get the IPv4 size. The length handed to bind has to fit the family,
// as an IPv6 bind refuses a shorter one.
socklen_t AddrLen(int family) {
  return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Clearing the whole structure leaves the port at 0, which makes a later bind take a port chosen
// by the system unless the caller sets one.
AddrStorage_T Wildcard(int family) {
  AddrStorage_T ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_family = static_cast<sa_family_t>(family);
  sockaddr_setaddrspecial(&ss, ADDR_SPECIAL_ANY);
  return ss;
}

// Reads the descriptor flags first so that others already set survive.
void CloseOnExec(int s) { fcntl(s, F_SETFD, fcntl(s, F_GETFD) | FD_CLOEXEC); }

// Returns 0 or the errno of the last bind without logging or setting qrerrno. |exhausted| tells a
// search that ran out of attempts from one ended by another error, which the errno alone may not
// show. |counter| is the caller's and keeps its place between calls.
int BindPrivileged(int s, AddrStorage_T* addr, socklen_t len, uint16_t& counter, int* port, bool* exhausted) {
  *exhausted = false;
  int err = EADDRINUSE;
  for (int attempt = 0; attempt < kPrivPortAttempts; ++attempt) {
    // The check comes before use, so the bottom port is still tried: after 512 the counter holds
    // 511, and the next attempt starts again at 1023.
    if (counter < kPrivPortBottom) counter = kPrivPortTop;
    *port = counter;
    sockaddr_setport(addr, counter);
    // The counter moves on after every attempt, a successful one too, so
    // the next socket starts one port lower.
    --counter;
    if (bind(s, reinterpret_cast<sockaddr*>(addr), len) == 0) return 0;
    err = errno;
    // Only a port that is taken or unavailable is worth passing over; an error such as EACCES
    // would repeat on every port.
    if (err != EADDRINUSE && err != EADDRNOTAVAIL) return err;
  }
  *exhausted = true;
  return err;
}

}  // namespace ovx

extern "C" {

int Socket_(int domain, int type, int protocol) { return Socket2(domain, type, protocol, 0); }

// With IPv6 support off the domain is replaced without notice, so callers must not build an
// address from the family they asked for.
int Socket2(int domain, int type, int protocol, int) {
  return ovx::AboveStd(::socket, isEnableSupport4IPv6() ? domain : AF_INET, type, protocol);
}

int nonStdSocket(int domain, int type, int protocol) { return ovx::AboveStd(::socket, domain, type, protocol); }

// Each dup gives the lowest free number, so the chain climbs. Starting at 0 with 1 and 2 free it
// passes 0, 1 and 2, reaches 3 or higher, and closes the three it passed. On success the caller
// must use the result, since a |desc| below 3 is then closed.
int get_nonstd_desc_(int desc) {
  if (desc < 0) return -1;
  if (desc > 2) return desc;
  int passed[3];
  int n = 0;
  int cur = desc;
  while (cur <= 2) {
    passed[n++] = cur;
    cur = dup(cur);
    if (cur < 0) {
      // The copies made so far go; the caller keeps its descriptor.
      for (int i = 1; i < n; ++i) close(passed[i]);
      return -1;
    }
  }
  for (int i = 0; i < n; ++i) close(passed[i]);
  return cur;
}

int io_nonblock_(int s) { return fcntl(s, F_SETFL, O_NONBLOCK); }

int io_block_(int s) {
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0) return flags;
  return fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
}

int bindPrivPort(int s, struct sockaddr* addr, int len) {
  if (s < 0 || addr == nullptr || len < 1) {
    qrerrno = 3;
    return -1;
  }
  int port = 0;
  bool exhausted = false;
  const int err = ovx::BindPrivileged(s, reinterpret_cast<AddrStorage_T*>(addr), static_cast<socklen_t>(len),
                                      ovx::g_privPort, &port, &exhausted);
  if (err == 0) return 0;
  // Set before the log call, which is given the saved value rather than errno.
  errno = err;
  if (exhausted) {
    qr_syslog(LOG_WARNING, "%s: privilege port between %d and %d can not be used. errno=%d %s", "bindPrivPort",
              ovx::kPrivPortBottom, ovx::kPrivPortTop, err, std::strerror(err));
  } else {
    qr_syslog(LOG_ERR, "%s: bind failed, errno=%d, %s", "bindPrivPort", err, std::strerror(err));
  }
  qrerrno = 7;
  return -1;
}

int CreateSock_(int domain, int type) { return CreateSock2(domain, type, 0); }

int CreateSock2(int domain, int type, int options) {
  AddrStorage_T ss;
  const int s = ovx::ClientSocket(domain, type, "CreateSock2", &ss);
  if (s < 0) return -1;
  // Root alone is not enough once QRT_AUTH is set: options 2 or 3 still ask for a privileged port,
  // while 0 or 1 do not.
  const bool privileged = geteuid() == 0 && (!ovx::AuthConfigured() || (options & 2) != 0);
  const int len = static_cast<int>(ovx::AddrLen(ss.ss_family));
  // The plain bind uses the port 0 left by Wildcard, so the system picks the port.
  const int rc = privileged ? bindPrivPort(s, ovx::Sa(&ss), len) : bind(s, ovx::Sa(&ss), static_cast<socklen_t>(len));
  if (rc < 0) {
    close(s);
    qrerrno = 7;
    return -1;
  }
  ovx::CloseOnExec(s);
  return s;
}

int CreateSockEzkar_(int domain, int type) { return CreateSockEzkar2(domain, type, 0); }

int CreateSockEzkar2(int domain, int type, int) {
  if (domain != AF_INET && domain != AF_INET6) {
    qrerrno = 3;
    return -1;
  }
  // Evaluated on every call, so a process that gains or drops root changes path at its next
  // socket. Leaving the privileged path sets the port to 0, which lets the system choose.
  if (geteuid() != 0 || ovx::g_config.nonPrivilegedPorts() != 0 || ovx::AuthConfigured()) {
    ovx::g_ezkarRoot = false;
    ovx::g_ezkarPort = 0;
  } else {
    // Only the first call after a non-privileged one starts at the top; later calls go on
    // downwards from where the last one stopped.
    if (!ovx::g_ezkarRoot) ovx::g_ezkarPort = ovx::kPrivPortTop;
    ovx::g_ezkarRoot = true;
  }
  if (ovx::g_ezkarRoot && ovx::g_ezkarPort < ovx::kPrivPortBottom) ovx::g_ezkarPort = ovx::kPrivPortTop;
  AddrStorage_T ss;
  const int s = ovx::ClientSocket(domain, type, "CreateSockEzkar2", &ss);
  if (s < 0) return -1;
  const int family = ss.ss_family;
  bool bound = false;
  int attempt = 0;
  for (; attempt < ovx::kPrivPortAttempts; ++attempt) {
    sockaddr_setport(&ss, ovx::g_ezkarPort);
    if (ovx::g_ezkarRoot) --ovx::g_ezkarPort;
    if (bind(s, ovx::Sa(&ss), ovx::AddrLen(family)) == 0) {
      bound = true;
      break;
    }
    // Without privileges the port is 0 and a retry would ask the same thing again, so a single
    // attempt decides.
    if (!ovx::g_ezkarRoot) break;
    if (errno == EADDRINUSE || errno == EADDRNOTAVAIL) {
      if (ovx::g_ezkarPort < ovx::kPrivPortBottom) ovx::g_ezkarPort = ovx::kPrivPortTop;
      continue;
    }
    if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: bind failed, %s", "CreateSockEzkar2", std::strerror(errno));
    break;
  }
  if (!bound) {
    // Each break leaves |attempt| below the limit, so equality means that every attempt met a port
    // in use or unavailable.
    if (attempt == ovx::kPrivPortAttempts && (logclass & LC_COMM)) {
      qr_syslog(LOG_DEBUG, "%s: went through all , %s", "CreateSockEzkar2", std::strerror(errno));
    }
    close(s);
    qrerrno = 7;
    return -1;
  }
  ovx::CloseOnExec(s);
  return s;
}

int TcpCreate_(int domain, int service, int port) {
  // Domain 0 is refused without |service| because an unbound socket needs a definite family,
  // whereas a listening one takes it from the resolver's addresses.
  if (!ovx::ValidListenDomain(domain) || (domain == 0 && service == 0)) {
    qrerrno = 3;
    return -1;
  }
  if (service == 0) {
    const int s = Socket_(domain, SOCK_STREAM, 0);
    if (s < 0) {
      qrerrno = 7;
      return -1;
    }
    return s;
  }
  return ovx::ListenOn(domain, port, "TcpCreate_");
}

int createSock2PortRange(int domain, int minPort, int maxPort) {
  if (!ovx::ValidListenDomain(domain)) {
    qrerrno = 3;
    return -1;
  }
  // Port 0 makes the system choose, and the result is passed on unchanged, so -2 and -3 can come
  // out here; a failed range search gives only -1.
  if (minPort > maxPort || (minPort == 0 && maxPort == 0)) return ovx::ListenOn(domain, 0, "createSock2PortRange");
  // Both ends are included: 5000 to 5002 gives up to three tries, and whatever makes ListenOn fail
  // moves the search to the next port.
  for (int port = minPort; port <= maxPort; ++port) {
    const int s = ovx::ListenOn(domain, port, "createSock2PortRange");
    if (s >= 0) return s;
  }
  qr_syslog(LOG_ERR,
            _i18n_msg_get(qr_catd, 23, 6165,
                          "%s: All ports in the range <%d-%d> are in use. Set a different port range with "
                          "QRT_ZEWS_PORT_RANGE in qrt.conf."),
            "createSock2PortRange", minPort, maxPort);
  return -1;
}

qr_svrsock_t* svrsockCreate_(int port, int backlog, struct sockaddr* addr, int options) {
  if (backlog < 1) backlog = ovx::kListenBacklog;
  auto* obj = static_cast<qr_svrsock_t*>(ovx::Calloc(1, sizeof(qr_svrsock_t)));
  auto* local = static_cast<struct sockaddr*>(ovx::Calloc(1, SVRSOCK_ADDR_SIZE));
  // Both blocks are requested before either is checked; freeing a null pointer does nothing, so
  // one branch covers every combination.
  if (obj == nullptr || local == nullptr) {
    std::free(obj);
    std::free(local);
    qrerrno = 23;
    return nullptr;
  }
  int fd = -1;
  int bound_port = port;
  bool ok = false;
  // A given address overrides |port| altogether: the port reported comes from |addr|, and nothing
  // is resolved.
  if (addr != nullptr) {
    fd = nonStdSocket(addr->sa_family, SOCK_STREAM, 0);
    ok = fd >= 0 && bind(fd, addr, ovx::AddrLen(addr->sa_family)) == 0;
    bound_port = sockaddr_getport(reinterpret_cast<AddrStorage_T*>(addr));
  } else {
    struct addrinfo* list = nullptr;
    const int family = ipv6enabled() == 1 ? AF_INET6 : AF_INET;
    const int rc = my_getaddrinfo_(nullptr, port, AI_PASSIVE, family, SOCK_STREAM, &list);
    if (rc != 0) {
      ovx::LogResolverFailed("svrsockCreate_", rc);
    } else {
      for (struct addrinfo* ai = list; ai != nullptr && !ok; ai = ai->ai_next) {
        fd = nonStdSocket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0) continue;
        ok = bind(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!ok) {
          close(fd);
          // Marks the descriptor as gone, so that the shared failure path below does not close it
          // a second time.
          fd = -1;
        }
      }
      freeaddrinfo(list);
    }
  }
  // The order of the operands keeps listen from running on a socket that was never made or bound.
  ok = ok && ovx::g_sock.listen(fd, backlog) == 0;
  // Only a port chosen by the system has to be read back. With a fixed port the local address
  // buffer stays zeroed, so |port| and not localAddr is the field to rely on.
  if (ok && bound_port == 0) {
    socklen_t len = SVRSOCK_ADDR_SIZE;
    ok = getsockname(fd, local, &len) == 0;
    bound_port = ok ? sockaddr_getport(reinterpret_cast<AddrStorage_T*>(local)) : -1;
  }
  if (!ok) {
    if (fd >= 0) close(fd);
    std::free(local);
    std::free(obj);
    qrerrno = 7;
    return nullptr;
  }
  // From here the object owns the descriptor and the address buffer, and svrsockDestroy_ releases
  // both.
  obj->sockfd = fd;
  obj->port = bound_port;
  obj->localAddr = local;
  obj->backlog = backlog;
  obj->options = options;
  return obj;
}

int svrsockAccept_(qr_svrsock_t* svrsock, int) {
  if (svrsock == nullptr) {
    qrerrno = 3;
    return -1;
  }
  // Receives the peer's address for accept but is not handed to the caller, who must use
  // getpeername to learn it.
  char peer[SVRSOCK_ADDR_SIZE];
  socklen_t len = sizeof peer;
  const int fd = accept(svrsock->sockfd, reinterpret_cast<struct sockaddr*>(peer), &len);
  if (fd < 0) {
    // Saved before the logging calls, which may change errno.
    const int err = errno;
    qrerrno = 8;
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), "svrsockAccept_", "kzm accept");
    qr_syslog(LOG_ERR, "svrsockAccept_ failed, errno=%d", err);
    return -1;
  }
  return fd;
}

char* svrsockToString_(qr_svrsock_t* svrsock) {
  if (svrsock == nullptr) {
    qrerrno = 3;
    return nullptr;
  }
  const char* name = qr_getmyhostname2();
  if (name == nullptr) return nullptr;
  // ":" and at most five digits and the terminator follow the name.
  const size_t size = std::strlen(name) + 7;
  char* text = static_cast<char*>(ovx::Malloc(size));
  if (text == nullptr) {
    qrerrno = 23;
    return nullptr;
  }
  std::snprintf(text, size, "%s:%u", name, static_cast<unsigned>(svrsock->port));
  return text;
}

// Closes and frees everything the object owns, so the pointer and the descriptor copied from it
// are both dead afterwards.
void svrsockDestroy_(qr_svrsock_t* svrsock) {
  if (svrsock == nullptr) return;
  if (svrsock->sockfd >= 0) close(svrsock->sockfd);
  std::free(svrsock->localAddr);
  std::free(svrsock);
}

int TcpConnect_(const char* hostname, int port, struct timeval* timeout) {
  struct addrinfo* list = hostname != nullptr ? ns_getAddrinfoByName_(hostname) : nullptr;
  if (list == nullptr) {
    qrerrno = 46;
    return -1;
  }
  AddrStorage_T ss;
  std::memset(&ss, 0, sizeof ss);
  // Limits the copy to the local storage. The address is copied because the resolver's list is
  // released before the socket is made.
  const socklen_t len = list->ai_addrlen <= sizeof ss ? list->ai_addrlen : static_cast<socklen_t>(sizeof ss);
  std::memcpy(&ss, list->ai_addr, len);
  ns_freeaddrinfo(list);
  // The lookup is by name only, so the port is put in here.
  sockaddr_setport(&ss, port);
  const int s = nonStdSocket(ss.ss_family, SOCK_STREAM, 0);
  if (s < 0) {
    qrerrno = 7;
    return -1;
  }
  // Must come before connect, which would otherwise block and leave |timeout| without effect.
  if (io_nonblock_(s) < 0) {
    close(s);
    qrerrno = 86;
    return -1;
  }
  if (connect(s, ovx::Sa(&ss), len) == 0) return s;
  if (errno != EINPROGRESS) {
    // close may overwrite errno, so the cause is kept across it; the failure paths below do the
    // same.
    const int err = errno;
    close(s);
    errno = err;
    qrerrno = 70;
    return -1;
  }
  const int ready = ovx::WaitWritable(s, timeout);
  if (ready <= 0) {
    const int err = errno;
    close(s);
    // poll returns 0 on a time-out without setting errno, so ETIMEDOUT is supplied here; a failed
    // wait keeps its own cause.
    errno = ready == 0 ? ETIMEDOUT : err;
    qrerrno = ready == 0 ? 12 : 71;
    return -1;
  }
  // Writable only says the attempt ended: a refused or failed connect is
  // writable too, with the cause left in SO_ERROR.
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &so_len) < 0 || so_error != 0) {
    // so_error stays 0 when getsockopt itself fails, and errno then holds the cause.
    const int err = so_error != 0 ? so_error : errno;
    close(s);
    errno = err;
    qrerrno = 70;
    return -1;
  }
  return s;
}

}  // extern "C"
