// Channel sockets and connections: server and client channels, privileged
// and ranged source ports, accepts that move the descriptor up, connects
// with a time-out, buffered opens, and datagrams. Whatever binds a fixed
// port or a privileged one runs in a network namespace of its own (as root;
// skipped otherwise).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "chan_util.h"
#include "lib.err.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "netns.h"
#include "sockaddr.h"
#include "support.h"
#include "transport/internal.h"

namespace {

using chantest::Port;
using ovxtest::InNetns;

// Goes from channel number to descriptor to bound port. The result is in host order, since callers
// compare it with plain numbers such as 1023.
int ChanPort(int k) { return Port(chanSock_(k)); }

// Takes the port in host order and converts it here, so callers must not apply htons themselves.
// Clearing the whole structure first keeps stray bytes out of the padding.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Widens an IPv4 address for the calls that take either family. The storage is larger than
// sockaddr_in, so it is zeroed first; otherwise the tail would hold indeterminate bytes.
AddrStorage_T Storage(const sockaddr_in& a) {
  AddrStorage_T ss;
  std::memset(&ss, 0, sizeof ss);
  std::memcpy(&ss, &a, sizeof a);
  return ss;
}

// These two stand in for any of the three policy callbacks. Privileged answers 0, which in the
// first place leaves privileged ports allowed and in the other two switches the override or the
// enforcement off; Yes answers 1.
int Privileged() { return 0; }
int Yes() { return 1; }

// Ports is the port policy the configuration would give.
class Ports {
 public:
  // The initializer list copies the whole configuration before the body replaces three callbacks,
  // so the destructor restores what was there before. Setting the callbacks first would save the
  // test's own values.
  Ports(int (*nonPrivileged)(), int (*override)(), int (*enforce)()) : saved_(ovx::g_config) {
    ovx::g_config.nonPrivilegedPorts = nonPrivileged;
    ovx::g_config.overrideNonPriPorts = override;
    ovx::g_config.enforcePPort = enforce;
  }
  ~Ports() { ovx::g_config = saved_; }

 private:
  ovx::ConfigCalls saved_;
};

// Needs root to bind below 1024, and a fresh namespace so that nothing else holds a port from 512
// to 1023; the exact numbers expected below depend on both.
TEST(ChannelClients, PrivilegedPortsCountDownAndWrap) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    chantest::Table table;
    Ports ports(Privileged, Privileged, Privileged);
    std::vector<int> first;
    // These three stay open through the countdown, holding 1023, 1022 and 1021.
    for (int i = 0; i < 3; ++i) first.push_back(chanClientSocket_(AF_INET, SOCK_STREAM, CHAN_OP_PPORT));
    EXPECT_EQ(ChanPort(first[0]), 1023);
    EXPECT_EQ(ChanPort(first[1]), 1022);
    EXPECT_EQ(ChanPort(first[2]), 1021);
    EXPECT_EQ(ovx::g_chan.slots[first[0]].state, CH_DISC);
    EXPECT_EQ(ovx::g_chan.slots[first[0]].type, CH_TYPE_TCP);
    EXPECT_NE(fcntl(chanSock_(first[0]), F_GETFD) & FD_CLOEXEC, 0);
    // Each channel is closed before the next is opened, so a search that restarted from the top
    // would find 1020 free every time. Getting 1019, 1018 and so on to 512 shows that the position
    // is remembered between calls. Datagram sockets carry on from where the stream sockets
    // stopped, so both types share one count.
    for (int want = 1020; want >= 512; --want) {
      const int k = chanClientSocket_(AF_INET, SOCK_DGRAM, CHAN_OP_PPORT);
      ASSERT_EQ(ChanPort(k), want);
      EXPECT_EQ(ovx::g_chan.slots[k].type, CH_TYPE_UDP);
      chanClose_(k);
    }
    // After 512 comes 1023 again.
    for (int k : first) chanClose_(k);
    // Stays open, so 1023 is taken when the other form looks for its port.
    const int wrapped = chanClientSocket_(AF_INET, SOCK_STREAM, CHAN_OP_PPORT);
    EXPECT_EQ(ChanPort(wrapped), 1023);
    // The other form counts on its own, and passes over ports in use.
    const int ext = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, CHAN_OP_PPORT);
    EXPECT_EQ(ChanPort(ext), 1022);
    qrerrno = 0;
    // Address families are checked by each form: the plain one refuses AF_INET6, the other refuses
    // AF_UNIX, and both report 83.
    EXPECT_EQ(chanClientSocket_(AF_INET6, SOCK_STREAM, 0), -1);
    EXPECT_EQ(qrerrno, 83);
    EXPECT_EQ(chanClientSocketExt_(AF_UNIX, SOCK_STREAM, 0, 0), -1);
    EXPECT_EQ(qrerrno, 83);
  });
  EXPECT_CHILD_OK(r);
}

// Runs both client forms under each policy and compares only whether the port is below 1024. The
// plain form goes privileged when the option asks and non-privileged ports are not configured. The
// other form also does so when the override is on and the option asks, or when enforcement is on
// even with options 0.
TEST(ChannelClients, ThePortPolicyChoosesPrivilegedPorts) {
  SKIP_UNLESS_ROOT();
  struct Case {
    const char* what;
    int (*nonPrivileged)();
    int (*override)();
    int (*enforce)();
    int options;
    bool plain, ext;  // privileged for chanClientSocket_, chanClientSocketExt_
  } cases[] = {
      {"privileged ports, asked", Privileged, Privileged, Privileged, CHAN_OP_PPORT, true, true},
      {"non-privileged ports configured", Yes, Privileged, Privileged, CHAN_OP_PPORT, false, false},
      {"root's qradmin overrides the setting", Yes, Yes, Privileged, CHAN_OP_PPORT, false, true},
      {"enforced without asking", Yes, Privileged, Yes, 0, false, true},
      {"not asked", Privileged, Privileged, Privileged, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ovxtest::ChildResult r = InNetns([&] {
      chantest::Table table;
      Ports ports(c.nonPrivileged, c.override, c.enforce);
      const int plain = chanClientSocket_(AF_INET, SOCK_STREAM, c.options);
      const int ext = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, c.options);
      EXPECT_EQ(ChanPort(plain) < 1024, c.plain) << ChanPort(plain);
      EXPECT_EQ(ChanPort(ext) < 1024, c.ext) << ChanPort(ext);
    });
    EXPECT_CHILD_OK(r);
  }
}

TEST(ChannelClients, UdpDaemonsBindWithinTheirRange) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    // The log is opened inside the child so that its error text lands in r.err, which the parent
    // searches after the child has ended.
    _qr_openlog("chansock_test", nullptr, 1, "LOG_ERR");
    chantest::Table table;
    ovxtest::ScopedSeam<int> mode(ovx::g_chansock.udpDaemonMode);
    {
      ovxtest::ScopedParam range(GP_QRT_UDP_PORT_RANGE, "20000-20002");
      // Outside daemon mode the range does not count.
      const int any = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
      EXPECT_FALSE(ChanPort(any) >= 20000 && ChanPort(any) <= 20002);
      chanClose_(any);
      setUdpDaemonMode(1);
      EXPECT_EQ(getUdpDaemonMode(), 1);
      // The channels are left open on purpose: each holds its port, which pushes the next one up
      // by one, and after three the range 20000-20002 is full for the failing call below.
      for (int want = 20000; want <= 20002; ++want) {
        EXPECT_EQ(ChanPort(chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0)), want);
      }
      // Stream sockets do not use it.
      EXPECT_NE(ChanPort(chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0)), 20003);
      qrerrno = 0;
      errno = 0;
      // Read before the call, chanIndex gives the slot the failing call would take, so that slot
      // can be checked for release afterwards.
      const int slots = chanIndex;
      EXPECT_EQ(chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0), -1);
      EXPECT_EQ(qrerrno, 7);
      EXPECT_EQ(errno, EADDRINUSE);
      // The slot it took is free again.
      EXPECT_EQ(ovx::g_chan.slots[slots].handle, -1);
    }
    // Four ranges that must not be used: one reaching below 1024, one reversed, one of zeros and
    // one that is not numeric. For "900-2000" a port above 2000 shows that the socket was bound
    // outside the range.
    for (const char* unusable : {"900-2000", "3000-2000", "0-0", "junk"}) {
      SCOPED_TRACE(unusable);
      ovxtest::ScopedParam range(GP_QRT_UDP_PORT_RANGE, std::string(unusable));
      const int k = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
      EXPECT_GT(ChanPort(k), 2000);
      chanClose_(k);
    }
    // The mode was 1 until here, so reading 0 shows that an unknown value switches daemon mode off
    // instead of leaving the old mode in place.
    setUdpDaemonMode(7);
    EXPECT_EQ(getUdpDaemonMode(), 0);
  });
  EXPECT_CHILD_OK(r);
  // Exactly one message is expected, from the fourth datagram socket; the three that found a port
  // must not log it.
  EXPECT_EQ(ovxtest::CountOf(r.err,
                  "chanClientSocketExt_: All ports in the range <20000-20002> are in use. Set a different port range "
                  "with the QRT_UDP_PORT_RANGE parameter in the qrt.conf file."),
            1u)
      << r.err;
}

// A new socket gets the lowest free descriptor, which would be 0 once the standard three are
// closed. The channel must end up at 3 or above and leave 0 to 2 closed. This needs a child, as
// the test runner would lose its own streams.
TEST(ChannelClients, NeverOnTheStandardDescriptors) {
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    close(0);
    close(1);
    close(2);
    chantest::Table table;
    const int k = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    // With standard error closed, results travel as exit codes: 10 for a missing or too low
    // descriptor, 11 to 13 for descriptor 0 to 2 found open.
    if (k < 0 || chanSock_(k) < 3) return 10;
    for (int fd = 0; fd < 3; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) return 11 + fd;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(ChannelServers, ListeningAndDatagramSockets) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    chantest::Table table;
    // This form takes the port in network order, hence htons; passing 7100 directly would bind
    // another port on a little-endian machine.
    const int tcp = chanServSocket_(SOCK_STREAM, htons(7100), 5, CHAN_OP_SOREUSE);
    ASSERT_GE(tcp, 0);
    EXPECT_EQ(ChanPort(tcp), 7100);
    EXPECT_EQ(ovx::g_chan.slots[tcp].state, CH_WAIT);
    EXPECT_EQ(ovx::g_chan.slots[tcp].type, CH_TYPE_PASSIVE);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(chanSock_(tcp), SOL_SOCKET, SO_REUSEADDR, &on, &len);
    EXPECT_EQ(on, 1);
    const int udp = chanServSocket_(SOCK_DGRAM, htons(7101), 0, 0);
    EXPECT_EQ(ovx::g_chan.slots[udp].type, CH_TYPE_UDP);
    qrerrno = 0;
    // The first channel still listens on 7100, so the bind fails. This form reports that as -2,
    // while chanServSocketExt_ returns -1 for the same condition; both set qrerrno to 7.
    EXPECT_EQ(chanServSocket_(SOCK_STREAM, htons(7100), 5, 0), -2);
    EXPECT_EQ(qrerrno, 7);
    // The form for either family takes the port in host order.
    const int ext = chanServSocketExt_(SOCK_DGRAM, 7102, 0, 0);
    ASSERT_GE(ext, 0);
    EXPECT_EQ(ChanPort(ext), 7102);
    EXPECT_EQ(ovx::g_chan.slots[ext].flag, 0);  // IPv6 is off
    EXPECT_EQ(chanServSocketExt_(SOCK_DGRAM, 7102, 0, 0), -1);
    EXPECT_EQ(qrerrno, 7);
    const int ext_tcp = chanServSocketExt_(SOCK_STREAM, 7103, 5, 0);
    EXPECT_EQ(ovx::g_chan.slots[ext_tcp].type, CH_TYPE_PASSIVE);
    EXPECT_EQ(chanAddServSocket_(-1, SOCK_DGRAM, 0), -1);
    const int added = chanAddServSocket_(socket(AF_INET6, SOCK_DGRAM, 0), SOCK_DGRAM, CH_FLAG_IPV6);
    EXPECT_EQ(ovx::g_chan.slots[added].flag, CH_FLAG_IPV6);
    // The flag argument is not stored blindly: an IPv4 stream socket added with 1 ends with flag
    // 0, whereas the IPv6 datagram socket above keeps its flag.
    EXPECT_EQ(ovx::g_chan.slots[chanAddServSocket_(socket(AF_INET, SOCK_STREAM, 0), SOCK_STREAM, 1)].flag, 0);
  });
  EXPECT_CHILD_OK(r);
}

// chanAccept2_ moves what it accepts to descriptor + 32 and up, and
// remembers the numbers it handed out until their channels close.
TEST(ChannelServers, AcceptsMoveTheDescriptorUp) {
  chantest::Table table;
  sockaddr_in a;
  const int l = chantest::Listener(8, &a);
  const int srv = chanAddServSocket_(l, SOCK_STREAM, 0);
  std::vector<int> clients;
  auto connectOne = [&] {
    // The connect completes through the listener's queue without an accept, so client and server
    // can run in one thread.
    clients.push_back(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(connect(clients.back(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  };
  // The lowest free descriptor is the one accept will return.
  auto lowestFree = [] {
    // dup returns the lowest free number, and closing it frees it again. The answer holds only
    // until something else opens a descriptor, so it must be taken after connectOne and right
    // before the accept.
    const int fd = dup(0);
    close(fd);
    return fd;
  };
  struct Case {
    bool ext;
    int slot;  // the record, and so the extra distance, it takes
  } cases[] = {{false, 0}, {true, 1}};
  std::vector<int> chans;
  for (const auto& c : cases) {
    connectOne();
    const int next = lowestFree();
    sockaddr_in from4;
    AddrStorage_T from;
    const int k = c.ext ? chanAccept2Ext_(srv, &from) : chanAccept2_(srv, &from4);
    ASSERT_GE(k, 0);
    chans.push_back(k);
    // The distance is 32 plus the record number. If 10 is the lowest free number, the first accept
    // lands on 10 + 32 + 0 = 42. The second client then takes 10, the next accept gets 11, and the
    // channel lands on 11 + 32 + 1 = 44.
    EXPECT_EQ(chanSock_(k), next + 32 + c.slot);
    EXPECT_EQ(fcntl(next, F_GETFD), -1);  // the accepted number itself is closed
    EXPECT_EQ(ovx::g_chan.accepted_fds[c.slot], next + 32 + c.slot);
    EXPECT_NE(fcntl(chanSock_(k), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(ovx::HasQueues(ovx::g_chan.slots[k]));
    EXPECT_EQ(ovx::g_chan.slots[k].state, CH_CONN);
    // The address handed back is the peer's, so its port must equal the client's own local port.
    EXPECT_EQ(c.ext ? sockaddr_getport(&from) : ntohs(from4.sin_port), Port(clients.back()));
  }
  // Closing one channel clears its own record only; the second record must survive.
  chanClose_(chans[0]);
  EXPECT_EQ(ovx::g_chan.accepted_fds[0], -1);
  EXPECT_NE(ovx::g_chan.accepted_fds[1], -1);
  // The plain accepts leave the number where it is.
  connectOne();
  const int next = lowestFree();
  const int plain = chanAccept_(srv, nullptr);
  EXPECT_EQ(chanSock_(plain), next);
  qrerrno = 0;
  // An accept needs a listening channel. A connected one is refused with 83, as is the invalid
  // number -1.
  EXPECT_EQ(chanAccept_(plain, nullptr), -1);
  EXPECT_EQ(qrerrno, 83);
  EXPECT_EQ(chanAcceptExt_(-1, nullptr), -1);
  EXPECT_EQ(qrerrno, 83);
  for (int fd : clients) close(fd);
}

TEST(ChannelServers, AnAcceptedSocketWithoutQueuesIsClosed) {
  chantest::Table table;
  sockaddr_in a;
  const int l = chantest::Listener(8, &a);
  const int srv = chanAddServSocket_(l, SOCK_STREAM, 0);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  {
    // The scope limits the forced allocation failure to the accept, so the checks that follow can
    // allocate normally.
    auto fail = ovxtest::FailAllocation::Nth(1);
    qrerrno = 0;
    EXPECT_EQ(chanAccept2_(srv, nullptr), -1);
    EXPECT_EQ(qrerrno, 23);
  }
  // The peer sees its connection go, and the record is given back.
  char byte;
  // A read of 0 is end of file: the server side was closed, not merely left without a channel. If
  // the descriptor had leaked, this read would block.
  EXPECT_EQ(read(c, &byte, 1), 0);
  EXPECT_EQ(ovx::g_chan.accepted_fds[0], -1);
  close(c);
}

TEST(ChannelDatagrams, ATimedReceiveAndAClosedPeerPort) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    chantest::Table table;
    const int k = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    char buf[16];
    sockaddr_in from;
    qrerrno = 0;
    // Nothing has been sent to this socket, so the receive runs out its time and reports 12.
    EXPECT_EQ(chanRcvDgram_(k, buf, sizeof buf, &from, 1500), -1);
    EXPECT_EQ(qrerrno, 12);
    // Connected to a port where nothing listens: the answer to the first
    // datagram makes the next receive fail with 5 ("VAQ is down").
    sockaddr_in closed = Loopback(7200);
    // Connecting a datagram socket only records the peer, so it succeeds with no listener. It is
    // needed here because the kernel reports the port-unreachable answer to connected sockets.
    ASSERT_EQ(chanConnect_(k, &closed, 1000, 0), 0);
    EXPECT_EQ(ovx::g_chan.slots[k].state, CH_CONN);
    ASSERT_EQ(chanSendDgram_(k, const_cast<char*>("ping"), 4, nullptr), 0);
    qrerrno = 0;
    EXPECT_EQ(chanRcvDgram_(k, buf, sizeof buf, nullptr, 1500), -1);
    EXPECT_EQ(qrerrno, 5);
    // Without a time-out the same answer is only a failed receive.
    ASSERT_EQ(chanSendDgram_(k, const_cast<char*>("ping"), 4, nullptr), 0);
    // Waits until the unreachable answer has arrived, so the receive below meets a pending error
    // and not an empty socket. poll reports an error condition even though only POLLIN is asked
    // for.
    struct pollfd p = {chanSock_(k), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    qrerrno = 0;
    EXPECT_EQ(chanRcvDgram_(k, buf, sizeof buf, nullptr, -1), -1);
    EXPECT_EQ(qrerrno, 2);
    // A datagram that arrives.
    const int srv = chanServSocket_(SOCK_DGRAM, htons(7201), 0, 0);
    const int cli = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
    AddrStorage_T to = Storage(Loopback(7201));
    ASSERT_EQ(chanSendDgramExt_(cli, const_cast<char*>("hello"), 5, &to), 0);
    // Clearing the buffer supplies the terminator: the five received bytes carry none, and the
    // calls return 0 for success, not a length.
    std::memset(buf, 0, sizeof buf);
    AddrStorage_T sender;
    ASSERT_EQ(chanRcvDgramExt_(srv, buf, sizeof buf, &sender, 0), 0);
    EXPECT_EQ(std::string(buf), "hello");
    EXPECT_EQ(sockaddr_getport(&sender), ChanPort(cli));
    qrerrno = 0;
    // A listening stream channel cannot send datagrams, so the call is refused with 83.
    EXPECT_EQ(chanSendDgram_(chanServSocket_(SOCK_STREAM, htons(7202), 1, 0), buf, 1, &closed), -1);
    EXPECT_EQ(qrerrno, 83);
    EXPECT_EQ(chanRcvDgramExt_(-1, buf, 1, nullptr, 0), -1);
    EXPECT_EQ(qrerrno, 83);
  });
  EXPECT_CHILD_OK(r);
}

// An IPv6 server socket reaches an IPv4 peer only through its mapped form.
TEST(ChannelDatagrams, SendingToAnIpv4PeerFromAnIpv6Socket) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    chantest::Table table;
    const int v4 = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = Loopback(7300);
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const int s6 = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 any6;
    std::memset(&any6, 0, sizeof any6);
    any6.sin6_family = AF_INET6;
    // The wildcard address leaves the socket free to send from an IPv4 source; the port stays 0,
    // so the kernel picks one.
    any6.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(s6, reinterpret_cast<sockaddr*>(&any6), sizeof any6), 0);
    const int mapped = chanAddServSocket_(s6, SOCK_DGRAM, CH_FLAG_IPV6);
    AddrStorage_T to = Storage(at);
    ASSERT_EQ(chanSendDgramExt_(mapped, const_cast<char*>("v4?"), 3, &to), 0);
    char buf[8] = {};
    ASSERT_EQ(recv(v4, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf), "v4?");
    // The caller's address is left as it was.
    EXPECT_EQ(to.ss_family, AF_INET);
    // A peer given in mapped form already goes as it is.
    AddrStorage_T already;
    ASSERT_EQ(convertToIPv4MappedIPv6_r(&to, &already), 0);
    ASSERT_EQ(chanSendDgramExt_(mapped, const_cast<char*>("v6!"), 3, &already), 0);
    ASSERT_EQ(recv(v4, buf, sizeof buf, 0), 3);
    EXPECT_EQ(std::string(buf), "v6!");
  });
  EXPECT_CHILD_OK(r);
}

// Milliseconds are cut to whole seconds with a minimum of 1: 1500 gives 1 and 20999 gives 20,
// while 0 and 999 would both come to 0 and are raised to 1.
TEST(ChannelConnect, TimeOutsBelowASecondStillBound) {
  struct Case {
    int ms, secs;
  } cases[] = {{0, 1}, {1, 1}, {999, 1}, {1000, 1}, {1500, 1}, {2000, 2}, {20999, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(ovx::ConnectSeconds(c.ms), c.secs);
  }
}

TEST(ChannelConnect, AStreamConnectToAPeerThatDoesNotAnswerTimesOut) {
  // The peer's queue is full, so the handshake is never answered; a bound
  // of 0 would wait for ever (the child's alarm stops such a regression).
  ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [] {
    chantest::Table table;
    sockaddr_in a;
    // On Linux a backlog of 0 still admits one waiting connection. The filler occupies that place
    // and nothing accepts it, so the next handshake goes unanswered.
    chantest::Listener(0, &a);
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 10;
    const int k = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    qrerrno = 0;
    // 200 milliseconds becomes a bound of one second. The call must fail with 12 and leave the
    // channel in CH_DISC, not half connected.
    if (chanConnect_(k, &a, 200, 0) != -1) return 11;
    if (qrerrno != 12) return 12;
    if (ovx::g_chan.slots[k].state != CH_DISC) return 13;
    // Connected once the peer answers; a connected channel is refused.
    sockaddr_in b;
    const int open = chantest::Listener(4, &b);
    const int k2 = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    AddrStorage_T to = Storage(b);
    if (chanConnectExt_(k2, &to, 5000, 0) != 0) return 14;
    if (ovx::g_chan.slots[k2].state != CH_CONN) return 15;
    if (chanConnectExt_(k2, &to, 5000, 0) != -1 || qrerrno != 83) return 16;
    // A refused connect.
    close(open);
    // The listener is gone but b still names its port, so the connect is actively refused: 70 at
    // once, not 12 after a time-out.
    const int k3 = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    if (chanConnect_(k3, &b, 5000, 0) != -1 || qrerrno != 70) return 17;
    return 0;
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
}

TEST(ChannelOpen, BufferedConnections) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    _qr_openlog("chansock_test", nullptr, 1, "LOG_ERR");
    chantest::Table table;
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(7400);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    // Both address and port are passed in network order.
    const int k = chanOpen_(htonl(INADDR_LOOPBACK), htons(7400), 0);
    ASSERT_GE(k, 0);
    // A reference into the slot table, so the checks read the channel's current state and not a
    // copy.
    const chanData& ch = ovx::g_chan.slots[k];
    EXPECT_EQ(ch.type, CH_TYPE_TCP);
    EXPECT_NE(fcntl(ch.handle, F_GETFL) & O_NONBLOCK, 0);
    // Connected at once, with queues, or in progress without.
    EXPECT_TRUE((ch.state == CH_CONN && ovx::HasQueues(ch)) || (ch.state == CH_PRECONN && !ovx::HasQueues(ch)));
    // Root without QRT_AUTH connects from a privileged port.
    EXPECT_LT(Port(ch.handle), 1024);
    AddrStorage_T peer = Storage(Loopback(1));  // the port is replaced
    const int e = chanOpenExt_(&peer, htons(7400), 0);
    ASSERT_GE(e, 0);
    cherrno = 0;
    EXPECT_EQ(chanOpenExt_(nullptr, htons(7400), 0), -1);
    EXPECT_EQ(cherrno, 4);
    // An existing client channel connected the same way.
    const int d = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
    AddrStorage_T to = Storage(a);
    // Success may be reported as the channel number or as 0, so both are accepted. Either way the
    // channel has left its initial state, and a second open on it is refused with 83.
    const int rc = chanOpen2Ext_(d, &to, 0);
    EXPECT_TRUE(rc == d || rc == 0) << rc;
    EXPECT_EQ(chanOpen2Ext_(d, &to, 0), -1);
    EXPECT_EQ(qrerrno, 83);
    // No route to the peer: the connect fails at once.
    cherrno = 0;
    const int slots = chanIndex;
    // The child's own namespace has no route to this address, so the connect fails immediately
    // instead of waiting for an answer.
    EXPECT_EQ(chanOpen_(inet_addr("10.1.2.3"), htons(7400), 0), -1);
    EXPECT_EQ(cherrno, 3);
    EXPECT_EQ(ovx::g_chan.slots[slots].handle, -1);
    const int f = chanClientSocketExt_(AF_INET, SOCK_STREAM, 0, 0);
    AddrStorage_T nowhere = Storage(Loopback(7400));
    reinterpret_cast<sockaddr_in*>(&nowhere)->sin_addr.s_addr = inet_addr("10.1.2.3");
    cherrno = 0;
    // The channel belonged to the caller before the call, yet a failed connect releases it too:
    // handle is -1 afterwards, so the caller must not use or close f again.
    EXPECT_EQ(chanOpen2Ext_(f, &nowhere, 0), -1);
    EXPECT_EQ(cherrno, 3);
    EXPECT_EQ(ovx::g_chan.slots[f].handle, -1);
    close(l);
  });
  EXPECT_CHILD_OK(r);
  for (const char* line : {"chanOpen: connect() failed, cc=-1, errno=101",
                           "chanOpen: connect() failed, laddr=0.0.0.0:1", "addr=10.1.2.3:7400",
                           "chanOpen2Ext_: connect() failed, cc=-1, errno=101",
                           "chanOpen2Ext_: connect() failed, laddr=0.0.0.0:", "peer=10.1.2.3:7400"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
}

TEST(ChannelOpen, AdoptedSocketsAndTheirFailures) {
  chantest::Table table;
  chantest::Pair p = chantest::Pair::Unix();
  // Take hands out the raw descriptor; once it is passed to chanOpenSock_, that call disposes of
  // it even when it fails.
  const int fd = p.Take();
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    qrerrno = 0;
    EXPECT_EQ(chanOpenSock_(fd, 0), -1);
    EXPECT_EQ(qrerrno, 23);
  }
  // Without queues it cannot serve: the socket is closed, the slot free.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(ovx::g_chan.slots[0].handle, -1);
  chantest::Pair q = chantest::Pair::Unix();
  // CHAN_OP_NOXDR opens the channel without queues, so their absence is no error here. The result
  // 0 shows that the slot given up by the failed open is used again.
  const int k = chanOpenSock2_(q.Take(), CHAN_OP_NOXDR | CHAN_OP_NONBLOCK, 0);
  EXPECT_EQ(k, 0);
  EXPECT_FALSE(ovx::HasQueues(ovx::g_chan.slots[k]));
  EXPECT_NE(fcntl(chanSock_(k), F_GETFL) & O_NONBLOCK, 0);
  qrerrno = 0;
  // 12345 is not an open descriptor, so it cannot be made non-blocking. The open fails with 7 and
  // must give back slot 1, the next one after the channel in slot 0.
  EXPECT_EQ(chanOpenSock_(12345, CHAN_OP_NONBLOCK), -1);
  EXPECT_EQ(qrerrno, 7);
  EXPECT_EQ(ovx::g_chan.slots[1].handle, -1);
}

}  // namespace
