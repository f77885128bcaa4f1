// Channel sockets and connections: server and client channels, accepted
// and adopted sockets, connects with a time-out, non-blocking buffered
// connections, and single UDP datagrams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "lib.channel.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.params.h"
#include "lib.rdwr.h"
#include "lib.sock.h"
#include "lib.syslog.h"
#include "sockaddr.h"

namespace ovx {

// Kept between calls: separate port state for the privileged binds of chanClientSocket_ and
// chanClientSocketExt_, and the UDP daemon mode that UdpPortRange consults.
ChanSockState g_chansock;

// Whole seconds, rounded down but never below one: 2500 gives 2, while 999 and 0 give 1.
int ConnectSeconds(int timeout_ms) {
  const int secs = timeout_ms / 1000;
  return secs > 0 ? secs : 1;
}

namespace {

// Accepted descriptors move at least this far up.
constexpr int kAcceptLift = 32;

// Fits the longest IPv6 text, 46 bytes with its terminator, and leaves room for a port.
constexpr int kAddrText = 64;

// Does no bounds check; chfd must come from TakeSlot or have passed InTable.
chanData& Slot(int chfd) { return g_chan.slots[chfd]; }

// Returns -1 like Refuse below, so that a caller can set qrerrno and leave in a single return
// statement.
int NoSlot() {
  qrerrno = QRE_NO_CHAN;
  return -1;
}

int Refuse() {
  qrerrno = QRE_INTERNAL;
  return -1;
}

// Storing the handle is what makes the slot count as taken. The queues, flag and chanerr are not
// touched; they hold what the reset in TakeSlot left there.
void Store(chanData& ch, int s, chanType type, chanState state) {
  ch.handle = s;
  ch.type = type;
  ch.state = state;
  ch.revents2 = 0;
}

sockaddr* Sa(AddrStorage_T* ss) { return reinterpret_cast<sockaddr*>(ss); }
sockaddr* Sa(sockaddr_in* sin) { return reinterpret_cast<sockaddr*>(sin); }

// Text4 is an IPv4 peer as the log lines show it, copied out of the
// host-entry cache's one buffer so that two can stand in one line.
struct Text4 {
  explicit Text4(sockaddr_in* sin) {
    const char* t = sin != nullptr ? sockAdd2Str_(sin) : nullptr;
    std::snprintf(text, sizeof text, "%s", t != nullptr ? t : "");
  }
  char text[kAddrText];
};

// TextAny is any peer with its port; |unknown| when it cannot be shown.
struct TextAny {
  TextAny(AddrStorage_T* ss, const char* unknown) {
    if (ss == nullptr || sockaddr_ntop_address(ss, text, sizeof text, 1) == nullptr) {
      std::snprintf(text, sizeof text, "%s", unknown);
    }
  }
  char text[kAddrText];
};

// UdpPortRange is the range a UDP daemon's client sockets bind within:
// QRT_UDP_PORT_RANGE when it lies wholly above the privileged ports.
bool UdpPortRange(unsigned short* low, unsigned short* high) {
  // Outside daemon mode the outputs are left unset, so callers may read them only after a true
  // result.
  if (g_chansock.udpDaemonMode != 1) return false;
  *low = 0;
  *high = 0;
  // Both bounds start at 0, so if the parser leaves them alone the test on high below rejects the
  // range. A range of one port, with low equal to high, is accepted.
  parseZewsPortRange(genParams_[GP_QRT_UDP_PORT_RANGE].paramValue, low, high);
  return *low > kPrivPortTop && *high >= *low && *high != 0;
}

// %m prints the current errno, so it must still hold the error of the bind when this is called.
void LogBindOne(const char* func, int s, int port) {
  if (logclass & LC_COMM) {
    qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 33, 39, "%s: %s(%d, %d) failed, %m."), func, "bind#1", s, port);
  }
}

// BindExt binds a socket of chanClientSocketExt_: 0, or the errno of the
// failing call.
int BindExt(int s, int family, int type, bool privileged) {
  // Three ways to bind: a privileged port when asked for, a port from the configured range for a
  // UDP daemon's datagram socket, and otherwise a single bind of the wildcard address. The
  // privileged way does not fall back to the others when it fails.
  static const char kFunc[] = "chanClientSocketExt_";
  AddrStorage_T any = Wildcard(family);
  const socklen_t len = AddrLen(family);
  if (privileged) {
    int port = 0;
    bool exhausted = false;
    const int err = BindPrivileged(s, &any, len, g_chansock.clientPortExt, &port, &exhausted);
    if (err == 0) return 0;
    if (exhausted) {
      if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: Failed: all ports are in use", kFunc);
    } else {
      // BindPrivileged hands its error back as a result, so errno is set from it for the %m in the
      // log line.
      errno = err;
      LogBindOne(kFunc, s, port);
    }
    return err;
  }
  unsigned short low = 0;
  unsigned short high = 0;
  if (type == SOCK_DGRAM && UdpPortRange(&low, &high)) {
    int err = 0;
    // port is an int so that the loop can end when high is 65535; an unsigned short would wrap to
    // 0 and go on for ever. UdpPortRange guarantees low <= high, so at least one bind is tried and
    // err is set if none works.
    for (int port = low; port <= high; ++port) {
      sockaddr_setport(&any, port);
      if (bind(s, Sa(&any), len) == 0) return 0;
      err = errno;
      if (logclass & LC_COMM) {
        qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), kFunc, "bind#2", port);
      }
    }
    qr_syslog(LOG_ERR,
              "%s: All ports in the range <%d-%d> are in use. Set a different port range with the "
              "QRT_UDP_PORT_RANGE parameter in the qrt.conf file.",
              kFunc, low, high);
    return err;
  }
  if (bind(s, Sa(&any), len) == 0) return 0;
  // Saved before logging, which may change errno.
  const int err = errno;
  LogBindOne(kFunc, s, 0);
  return err;
}

// Adopt makes socket |s| a CH_CONN TCP channel as chanOpenSock_ does, but
// never closes |s|: the channel number, or -1 with qrerrno 81, 7 or 23.
int Adopt(int s, int options) {
  const int k = TakeSlot();
  if (k < 0) return NoSlot();
  if ((options & CHAN_OP_NONBLOCK) && io_nonblock_(s) < 0) {
    // Nothing has been stored in the slot yet, so it is still free and needs no undoing.
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  chanData& ch = Slot(k);
  Store(ch, s, CH_TYPE_TCP, CH_CONN);
  // Without queues both waits pass over the channel, because Watched leaves a connected TCP
  // channel without them to its owner.
  if (options & CHAN_OP_NOXDR) return k;
  if (!MakeQueues(ch)) {
    // Gives the slot back but leaves the socket open: chanOpenSock_ closes it on QRE_NO_MEM, and
    // Accept closes it after any failure here.
    ResetSlot(ch, CH_DISC);
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  return k;
}

// LiftDescriptor moves an accepted descriptor to the first number from
// |fd| + 32 up that is free and not yet recorded, recording it; |fd| as it
// was when none can be had. |entry| is the record used, or -1.
int LiftDescriptor(int fd, int* entry) {
  *entry = -1;
  // From now on chanClose_ searches the list of accepted descriptors, which it skips while no
  // socket has been lifted.
  g_chan.accepted_in_use = true;
  int target = -1;
  for (int i = 0; i < g_chan.capacity; ++i) {
    // The index is both the record and the offset: for fd 10, record 0 stands for 42; if that
    // record is taken or 42 is open, record 1 with 43 is tried next.
    const int candidate = fd + kAcceptLift + i;
    if (g_chan.accepted_fds[i] != -1) continue;
    // EBADF shows that the number is not open. The test matters because dup2 would silently close
    // whatever descriptor already had that number.
    if (fcntl(candidate, F_GETFL) < 0 && errno == EBADF) {
      g_chan.accepted_fds[i] = candidate;
      *entry = i;
      target = candidate;
      break;
    }
  }
  if (*entry < 0) return fd;
  // A number above the process limit also looks unused to fcntl, and dup2 then fails. The record
  // is given back and the socket keeps its old number.
  if (dup2(fd, target) < 0) {
    g_chan.accepted_fds[*entry] = -1;
    *entry = -1;
    return fd;
  }
  // After dup2 both numbers refer to the same socket; closing the old one frees the low number and
  // leaves the connection open.
  close(fd);
  return target;
}

// Only a passive channel can accept. The new channel is always non-blocking and has queues, so
// both waits serve it as a buffered connection.
int Accept(int chfd, sockaddr* from, socklen_t fromlen, bool lift) {
  if (!InTable(chfd) || Slot(chfd).type != CH_TYPE_PASSIVE) return Refuse();
  socklen_t len = fromlen;
  // accept writes the length back, so it gets a local copy. Without an address buffer the length
  // pointer must be null too.
  int fd = accept(Slot(chfd).handle, from, from != nullptr ? &len : nullptr);
  if (fd < 0) {
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  int entry = -1;
  if (lift) fd = LiftDescriptor(fd, &entry);
  const int k = Adopt(fd, CHAN_OP_NONBLOCK);
  // Adopt never closes the socket, so it is closed here, and its record, if it was lifted, is
  // freed for another one. qrerrno stays as Adopt set it.
  if (k < 0) {
    close(fd);
    if (entry >= 0) g_chan.accepted_fds[entry] = -1;
  }
  return k;
}

// On failure the socket stays open and the state unchanged, so the caller still has to close the
// channel or try again.
int Connect(int chfd, sockaddr* peer, socklen_t len, int timeout) {
  chanData& ch = Slot(chfd);
  if (ch.type == CH_TYPE_UDP) {
    // Connecting a datagram socket only fixes its peer and does not wait for an answer, so the
    // time-out plays no part.
    if (connect(ch.handle, peer, len) < 0) {
      qrerrno = QRE_CONNECT_SYS;
      return -1;
    }
  } else {
    // A connect bounded by less than a second still gets one: 0 would
    // mean no bound at all. A negative time-out asks for no bound.
    const int secs = timeout >= 0 ? ConnectSeconds(timeout) : 0;
    // A time-out of 3000 gives 3 seconds, 500 and 0 give 1, and -1 gives 0, meaning unbounded.
    if (b_connect_(ch.handle, peer, len, secs) < 0) {
      qrerrno = errno == ETIMEDOUT ? QRE_TIME_OUT : QRE_CONNECT_SYS;
      return -1;
    }
  }
  // No queues are made here, so the waits do not watch the channel. For a UDP channel this state
  // switches SendTo and Receive to the connected calls.
  ch.state = CH_CONN;
  return 0;
}

// OpenLines are the failure lines of one of the buffered opens.
struct OpenLines {
  // The numbers select messages of catalogue set 23, with the texts as fallback. The first format
  // must take two ints and the second two strings, to match the arguments in LogOpenFailure.
  int first;
  const char* firstText;
  int second;
  const char* secondText;
  bool ipv4;  // addresses shown as the host-entry cache shows them
};

// Must run while the socket is still open, since getsockname reads the local address from it. If
// that fails, only the first line is written.
void LogOpenFailure(const OpenLines& lines, int s, int cc, int err, AddrStorage_T* peer) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, lines.first, lines.firstText), cc, err);
  AddrStorage_T local;
  socklen_t len = sizeof local;
  std::memset(&local, 0, sizeof local);
  if (getsockname(s, Sa(&local), &len) < 0) return;
  const char* fmt = _i18n_msg_get(qr_catd, 23, lines.second, lines.secondText);
  if (lines.ipv4) {
    const Text4 l(reinterpret_cast<sockaddr_in*>(&local));
    const Text4 p(reinterpret_cast<sockaddr_in*>(peer));
    qr_syslog(LOG_ERR, fmt, l.text, p.text);
  } else {
    const TextAny l(&local, "<unknown>");
    const TextAny p(peer, "<unknown>");
    qr_syslog(LOG_ERR, fmt, l.text, p.text);
  }
}

// ConnectBuffered starts the non-blocking connect of a buffered channel
// whose socket is in place: 1 connected (CH_CONN with queues), 0 in
// progress (CH_PRECONN without queues), -1 failed: the socket is closed and
// the slot given back (CH_DISC), with cherrno 3 or qrerrno 23.
int ConnectBuffered(int k, AddrStorage_T* peer, const OpenLines& lines) {
  chanData& ch = Slot(k);
  const int s = ch.handle;
  int cc = 0;
  // Made non-blocking before the connect, so that connect returns with EINPROGRESS instead of
  // waiting. If this step fails, no connect is tried and the code drops to the common clean-up at
  // the end.
  if (io_nonblock_(s) >= 0) {
    cc = connect(s, Sa(peer), AddrLen(peer->ss_family));
    if (cc == 0) {
      // A connect may finish at once, for example to the local host, so the queues are made here
      // instead of in CompleteConnect.
      if (!MakeQueues(ch)) {
        close(s);
        FreeQueue(ch.send);
        FreeQueue(ch.recv);
        ResetSlot(ch, CH_DISC);
        qrerrno = QRE_NO_MEM;
        return -1;
      }
      ch.state = CH_CONN;
      ch.revents2 = 0;
      return 1;
    }
    if (errno == EINPROGRESS) {
      // The handle stays in the slot. Both waits watch a CH_PRECONN channel for writability, and
      // CompleteConnect then makes the queues or records the failure.
      ch.state = CH_PRECONN;
      return 0;
    }
    // Logged before close, which could change errno and would take away the local address.
    LogOpenFailure(lines, s, cc, errno, peer);
  }
  close(s);
  ResetSlot(ch, CH_DISC);
  cherrno = 3;
  return -1;
}

// OpenTo is chanOpen_ and chanOpenExt_ after the peer is known.
int OpenTo(AddrStorage_T* peer, int options, const OpenLines& lines) {
  const int k = TakeSlot();
  if (k < 0) {
    cherrno = 5;
    return -1;
  }
  chanData& ch = Slot(k);
  ch.type = CH_TYPE_TCP;
  // The last argument is 3 with CHAN_OP_PPORT and 1 without it.
  const int s = CreateSock2(peer->ss_family, SOCK_STREAM, 1 | ((options & CHAN_OP_PPORT) ? 2 : 0));
  // The slot still has handle -1, so it counts as free and needs no release.
  if (s < 0) {
    cherrno = 3;
    return -1;
  }
  // ConnectBuffered takes the socket from the slot, so the handle must be stored first.
  ch.handle = s;
  // Connected and in progress both return the channel number; the caller tells them apart by the
  // state, CH_CONN or CH_PRECONN.
  return ConnectBuffered(k, peer, lines) < 0 ? -1 : k;
}

bool IsUdp(int chfd) { return InTable(chfd) && Slot(chfd).type == CH_TYPE_UDP; }

// A connected channel sends to the peer fixed by connect and ignores the address given. Success
// returns 0, not the number of bytes.
int SendTo(int chfd, const char* buf, int len, const sockaddr* to, socklen_t tolen) {
  const chanData& ch = Slot(chfd);
  // A negative length becomes 0; cast directly to size_t it would turn into an enormous one.
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  const ssize_t r = ch.state == CH_CONN ? send(ch.handle, buf, n, MSG_NOSIGNAL)
                                        : sendto(ch.handle, buf, n, MSG_NOSIGNAL, to, tolen);
  if (r < 0) {
    qrerrno = QRE_MSGSYS;
    return -1;
  }
  return 0;
}

// Receive is the receive of both datagram forms; the sender goes into
// |from| (|fromlen| bytes, the caller's record) unless the channel is
// connected. |logSender| writes the line naming the sender.
template <typename LogSender>
int Receive(int chfd, char* buf, int len, sockaddr* from, socklen_t fromlen, int timeout, LogSender logSender) {
  const chanData& ch = Slot(chfd);
  // A negative time-out skips the wait and goes straight to the receive call, which blocks if the
  // socket is a blocking one.
  if (timeout >= 0) {
    struct timeval tv;
    tv.tv_sec = timeout / 1000;
    // The remainder is turned into microseconds: 2500 gives 2 seconds and 500000 microseconds.
    tv.tv_usec = (timeout % 1000) * 1000;
    const int ready = rd_select_(ch.handle, timeout > 0 ? &tv : nullptr);
    if (ready < 0) {
      qrerrno = QRE_SELECT_SYS;
      return -1;
    }
    if (ready == 0) {
      qrerrno = QRE_TIME_OUT;
      return -1;
    }
  }
  // As in SendTo, a negative length counts as 0. One call takes one datagram, and any part of it
  // beyond this length is lost.
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  const bool connected = ch.state == CH_CONN;
  socklen_t l = fromlen;
  const ssize_t r =
      connected ? recv(ch.handle, buf, n, 0) : recvfrom(ch.handle, buf, n, 0, from, from != nullptr ? &l : nullptr);
  if (r < 0) {
    // A connected socket learns of a closed peer port from the ICMP answer
    // to an earlier datagram.
    qrerrno = timeout >= 0 && connected && errno == ECONNREFUSED ? QRE_VAQ_DOWN : QRE_MSGSYS;
    return -1;
  }
  // The null test on from is required, not just tidy: the callers' lambdas read the peer record.
  // The line appears only for calls without a time-out.
  if (timeout < 0 && !connected && from != nullptr && (logclass & (LC_COMM | LC_XDR))) logSender();
  return 0;
}

}  // namespace
}  // namespace ovx

using ovx::g_chan;
using ovx::g_chansock;

extern "C" {

// The result tells the failing step: -1 for no slot or socket, -2 for bind, -3 for listen. The
// slot is filled in only at the end, so each early return leaves it free.
int chanServSocket_(int type, int port, int backlog, int options) {
  const int k = ovx::TakeSlot();
  if (k < 0) return ovx::NoSlot();
  const int s = socket(AF_INET, type, 0);
  if (s < 0) {
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  sockaddr_in sin;
  std::memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  // Stored unconverted, so the caller passes the port in network byte order.
  sin.sin_port = static_cast<in_port_t>(port);
  if (options & CHAN_OP_SOREUSE) {
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (bind(s, ovx::Sa(&sin), sizeof sin) < 0) {
    close(s);
    qrerrno = QRE_SOCK_SYS;
    return -2;
  }
  // Datagram sockets cannot listen, so their callers must pass a backlog of 0 or less.
  if (backlog > 0 && listen(s, backlog) < 0) {
    close(s);
    qrerrno = QRE_SOCK_SYS;
    return -3;
  }
  ovx::Store(g_chan.slots[k], s, type == SOCK_DGRAM ? CH_TYPE_UDP : CH_TYPE_PASSIVE, CH_WAIT);
  return k;
}

int chanServSocketExt_(int type, int port, int backlog, int options) {
  const int k = ovx::TakeSlot();
  if (k < 0) return ovx::NoSlot();
  const int family = ipv6enabled() == 1 ? AF_INET6 : AF_INET;
  struct addrinfo* list = nullptr;
  const int rc = my_getaddrinfo_(nullptr, port, AI_PASSIVE, family, type, &list);
  if (rc != 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 4, "%s: %s() failed, %s."), "chanServSocketExt_", "getaddrinfo",
              gai_strerror(rc));
    return -1;
  }
  int s = -1;
  int bound_family = AF_UNSPEC;
  // Tries the addresses in turn and stops at the first one that binds; a socket that did not bind
  // is closed at once.
  for (struct addrinfo* ai = list; ai != nullptr && s < 0; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    if (options & CHAN_OP_SOREUSE) {
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      s = fd;
      // Copied because the list is freed before the family is needed for the channel's flag.
      bound_family = ai->ai_family;
    } else {
      close(fd);
      qrerrno = QRE_SOCK_SYS;
    }
  }
  freeaddrinfo(list);
  // Unlike chanServSocket_, a failed bind gives -1 here, the same as a failed socket call; only
  // listen has its own result, -3.
  if (s < 0) {
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  if (backlog > 0 && listen(s, backlog) < 0) {
    close(s);
    qrerrno = QRE_SOCK_SYS;
    return -3;
  }
  chanData& ch = g_chan.slots[k];
  ovx::Store(ch, s, type == SOCK_DGRAM ? CH_TYPE_UDP : CH_TYPE_PASSIVE, CH_WAIT);
  // Remembers that the datagram socket is an IPv6 one, which makes chanSendDgramExt_ convert IPv4
  // destinations.
  ch.flag = type == SOCK_DGRAM && bound_family == AF_INET6 ? CH_FLAG_IPV6 : 0;
  return k;
}

// Takes over a socket the caller has already set up; nothing is bound or listened on here. The
// flag is kept for datagram sockets only. After a failure the socket still belongs to the caller.
int chanAddServSocket_(int socket, int type, int flag) {
  if (socket < 0) return -1;
  const int k = ovx::TakeSlot();
  if (k < 0) return ovx::NoSlot();
  chanData& ch = g_chan.slots[k];
  ovx::Store(ch, socket, type == SOCK_DGRAM ? CH_TYPE_UDP : CH_TYPE_PASSIVE, CH_WAIT);
  ch.flag = type == SOCK_DGRAM ? flag : 0;
  return k;
}

int chanClientSocket_(int domain, int type, int options) {
  if (domain != AF_INET) return ovx::Refuse();
  const int k = ovx::TakeSlot();
  if (k < 0) return ovx::NoSlot();
  // The configuration overrides the caller's wish for a privileged port.
  if (ovx::g_config.nonPrivilegedPorts() != 0) options &= ~CHAN_OP_PPORT;
  const int s = nonStdSocket(domain, type, 0);
  if (s < 0) {
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  // Stored before the bind so that chanClose_ can undo everything if the bind fails. CH_DISC is
  // the state that chanConnect_ requires.
  ovx::Store(g_chan.slots[k], s, type == SOCK_STREAM ? CH_TYPE_TCP : CH_TYPE_UDP, CH_DISC);
  AddrStorage_T any = ovx::Wildcard(AF_INET);
  int err = 0;
  if (options & CHAN_OP_PPORT) {
    int port = 0;
    bool exhausted = false;
    err = ovx::BindPrivileged(s, &any, sizeof(sockaddr_in), g_chansock.clientPort, &port, &exhausted);
  } else if (bind(s, ovx::Sa(&any), sizeof(sockaddr_in)) < 0) {
    err = errno;
  }
  if (err != 0) {
    chanClose_(k);
    // Put back because chanClose_ makes calls that may change errno, and the caller should see the
    // bind's error.
    errno = err;
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  // Keeps the descriptor from being inherited by programs this process starts with exec.
  ovx::CloseOnExec(s);
  return k;
}

int chanClientSocketExt_(int domain, int type, int protocol, int options) {
  static const char kFunc[] = "chanClientSocketExt_";
  if (domain != AF_INET && domain != AF_INET6) return ovx::Refuse();
  const int k = ovx::TakeSlot();
  if (k < 0) return ovx::NoSlot();
  if (ovx::g_config.nonPrivilegedPorts() != 0 && ovx::g_config.overrideNonPriPorts() == 0) {
    options &= ~CHAN_OP_PPORT;
  }
  // Applied after the clearing above, so enforcement wins even when non-privileged ports are
  // configured.
  if (ovx::g_config.enforcePPort() != 0) options |= CHAN_OP_PPORT;
  if (logclass & (LC_TRACE | LC_COMM)) qr_syslog(LOG_DEBUG2, "%s: Enter. options <0x%x>", kFunc, options);
  const int s = nonStdSocket(domain, type, protocol);
  if (s < 0) {
    // Kept across the log call, which may change errno.
    const int err = errno;
    if (logclass & LC_COMM) {
      qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFunc, "socket");
    }
    errno = err;
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  chanData& ch = g_chan.slots[k];
  ovx::Store(ch, s, type == SOCK_STREAM ? CH_TYPE_TCP : CH_TYPE_UDP, CH_DISC);
  const int err = ovx::BindExt(s, domain, type, (options & CHAN_OP_PPORT) != 0);
  if (err != 0) {
    close(s);
    // A handle of -1 is what lets TakeSlot hand the slot out again; it resets the remaining fields
    // then.
    ch.handle = -1;
    errno = err;
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  ovx::CloseOnExec(s);
  return k;
}

// Who owns the socket after a failure depends on qrerrno: with QRE_NO_MEM it has been closed here,
// with QRE_NO_CHAN or QRE_SOCK_SYS it is still open and the caller's.
int chanOpenSock_(int s, int options) {
  const int k = ovx::Adopt(s, options);
  // Without queues the socket cannot serve as a buffered channel: it goes.
  if (k < 0 && qrerrno == QRE_NO_MEM) close(s);
  return k;
}

int chanOpenSock2_(int s, int options, int) { return chanOpenSock_(s, options); }

int chanAccept_(int chfd, struct sockaddr_in* from) {
  return ovx::Accept(chfd, reinterpret_cast<sockaddr*>(from), sizeof(sockaddr_in), false);
}

int chanAcceptExt_(int chfd, AddrStorage_T* from) { return ovx::Accept(chfd, ovx::Sa(from), sizeof(AddrStorage_T), false); }

// Differs from chanAccept_ only in lifting the new descriptor at least 32 numbers up, which keeps
// low numbers free.
int chanAccept2_(int chfd, struct sockaddr_in* from) {
  return ovx::Accept(chfd, reinterpret_cast<sockaddr*>(from), sizeof(sockaddr_in), true);
}

int chanAccept2Ext_(int chfd, AddrStorage_T* from) { return ovx::Accept(chfd, ovx::Sa(from), sizeof(AddrStorage_T), true); }

// Needs a channel in CH_DISC, as chanClientSocket_ returns it, and waits for the connect to end or
// time out. The last parameter is ignored.
int chanConnect_(int chfd, struct sockaddr_in* peer, int timeout, int) {
  if (!ovx::InTable(chfd) || g_chan.slots[chfd].state != CH_DISC) return ovx::Refuse();
  if (logclass & (LC_TRACE | LC_COMM)) {
    const ovx::Text4 text(peer);
    qr_syslog(LOG_DEBUG2, "chanConnect_: Connecting chan=%d to peer %s timeout %d", chfd, text.text, timeout);
  }
  return ovx::Connect(chfd, ovx::Sa(peer), sizeof(sockaddr_in), timeout);
}

int chanConnectExt_(int chfd, AddrStorage_T* peer, int timeout, int) {
  if (!ovx::InTable(chfd) || g_chan.slots[chfd].state != CH_DISC) return ovx::Refuse();
  if (logclass & LC_COMM) {
    const ovx::TextAny text(peer, "");
    qr_syslog(LOG_DEBUG2, "chanConnectExt_: Connecting chan=%d to peer %s timeout %d", chfd, text.text, timeout);
  }
  // A null peer is not read for its family; its length is passed on as 0.
  const socklen_t len = peer != nullptr ? ovx::AddrLen(peer->ss_family) : 0;
  return ovx::Connect(chfd, ovx::Sa(peer), len, timeout);
}

// Address and port go into the record unconverted, so both must be in network byte order. The
// returned channel may still be connecting.
int chanOpen_(unsigned int iaddr, unsigned short port, int options) {
  static const ovx::OpenLines kLines = {5002, "chanOpen: connect() failed, cc=%d, errno=%d", 5003,
                                        "chanOpen: connect() failed, laddr=%s, addr=%s", true};
  AddrStorage_T peer;
  std::memset(&peer, 0, sizeof peer);
  auto* sin = reinterpret_cast<sockaddr_in*>(&peer);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = iaddr;
  sin->sin_port = port;
  return ovx::OpenTo(&peer, options, kLines);
}

int chanOpenExt_(AddrStorage_T* iaddr, unsigned short port, int options) {
  static const ovx::OpenLines kLines = {5002, "chanOpenExt_: connect() failed, cc=%d, errno=%d", 5003,
                                        "chanOpen: connect() failed, laddr=%s, addr=%s", false};
  if (iaddr == nullptr) {
    cherrno = 4;
    return -1;
  }
  // The port is set in a copy, so the caller's record stays unchanged.
  AddrStorage_T peer = *iaddr;
  if (peer.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = port;
  } else {
    reinterpret_cast<sockaddr_in*>(&peer)->sin_port = port;
  }
  return ovx::OpenTo(&peer, options, kLines);
}

// Starts a buffered connect on an existing CH_DISC channel: returns chfd when connected at once, 0
// while in progress and -1 on failure. A failed connect closes the socket and frees the slot, so
// the number is then no longer the caller's.
int chanOpen2Ext_(int chfd, AddrStorage_T* peer, int) {
  static const ovx::OpenLines kLines = {5004, "chanOpen2Ext_: connect() failed, cc=%d, errno=%d", 5005,
                                        "chanOpen2Ext_: connect() failed, laddr=%s, peer=%s", false};
  if (!ovx::InTable(chfd) || g_chan.slots[chfd].state != CH_DISC) return ovx::Refuse();
  if (logclass & (LC_TRACE | LC_COMM)) {
    const ovx::TextAny text(peer, "");
    qr_syslog(LOG_DEBUG2, "chanOpen2Ext_: Connecting chan=%d to peer %s ", chfd, text.text);
  }
  if (peer == nullptr) {
    cherrno = 4;
    return -1;
  }
  const int r = ovx::ConnectBuffered(chfd, peer, kLines);
  return r < 0 ? -1 : (r == 1 ? chfd : 0);
}

int chanSendDgram_(int chfd, char* buf, int len, struct sockaddr_in* peer) {
  if (logclass & (LC_TRACE | LC_COMM)) {
    const ovx::Text4 text(peer);
    qr_syslog(LOG_DEBUG3, "chanSendDgram_: Sending message size=%d peer=%s chan=%d", len, text.text, chfd);
  }
  if (!ovx::IsUdp(chfd)) return ovx::Refuse();
  return ovx::SendTo(chfd, buf, len, reinterpret_cast<sockaddr*>(peer), sizeof(sockaddr_in));
}

int chanSendDgramExt_(int chfd, char* buf, int len, AddrStorage_T* peer) {
  if (logclass & (LC_TRACE | LC_COMM)) {
    const ovx::TextAny text(peer, "");
    qr_syslog(LOG_DEBUG3, "chanSendDgramExt_: Sending message size=%d peer=%s chan=%d", len, text.text, chfd);
  }
  if (!ovx::IsUdp(chfd)) return ovx::Refuse();
  AddrStorage_T* to = peer;
  // An IPv6 server socket reaches IPv4 peers only through their mapped form.
  if ((g_chan.slots[chfd].flag & CH_FLAG_IPV6) && peer != nullptr && peer->ss_family == AF_INET) {
    to = convertToIPv4MappedIPv6(peer);
    if (to == nullptr) return -1;
  }
  // Taken from the converted address, since an IPv6 record is longer than the IPv4 one the caller
  // passed.
  const socklen_t tolen = to != nullptr ? ovx::AddrLen(to->ss_family) : 0;
  return ovx::SendTo(chfd, buf, len, ovx::Sa(to), tolen);
}

int chanRcvDgram_(int chfd, char* buf, int len, struct sockaddr_in* peer, int timeout) {
  if (!ovx::IsUdp(chfd)) return ovx::Refuse();
  if (logclass & (LC_TRACE | LC_COMM)) {
    qr_syslog(LOG_DEBUG2, "chanRcvDgram_: Receive on chan %d timeout=%d", chfd, timeout);
  }
  // The sender is written straight into the caller's record, and the lambda runs after the
  // receive, so it reads the address just filled in.
  return ovx::Receive(chfd, buf, len, reinterpret_cast<sockaddr*>(peer), sizeof(sockaddr_in), timeout, [&] {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text);
    qr_syslog(LOG_DEBUG, "chanRcvDgram_: datagram is from <%s>", text);
  });
}

int chanRcvDgramExt_(int chfd, char* buf, int len, AddrStorage_T* peer, int timeout) {
  if (!ovx::IsUdp(chfd)) return ovx::Refuse();
  if (logclass & (LC_TRACE | LC_COMM)) {
    qr_syslog(LOG_DEBUG2, "chanRcvDgramExt_: Receive on chan %d timeout=%d", chfd, timeout);
  }
  return ovx::Receive(chfd, buf, len, ovx::Sa(peer), sizeof(AddrStorage_T), timeout, [&] {
    const ovx::TextAny text(peer, "<unknown>");
    qr_syslog(LOG_DEBUG, "chanRcvDgramExt_: datagram comes from <%s>", text.text);
  });
}

// Any mode other than 1 counts as off. It affects only later binds by chanClientSocketExt_,
// through UdpPortRange.
void setUdpDaemonMode(int mode) { g_chansock.udpDaemonMode = mode == 1 ? 1 : 0; }

int getUdpDaemonMode(void) { return g_chansock.udpDaemonMode; }

}  // extern "C"
