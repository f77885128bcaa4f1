// Channel multiplexing: one table of scenarios, each run against the select
// forms (chanSelect_, chanSelect2_) and the poll form (chanPoll2_), with the
// peer's bytes from the Python-made message vectors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chan_util.h"
#include "lib.err.h"
#include "support.h"
#include "transport/internal.h"

namespace {

using chantest::Msg;
using chantest::Pair;
using chantest::Taken;
using chantest::Listener;

enum class Form { kSelect, kSelect2, kPoll };

const char* Name(Form f) { return f == Form::kSelect ? "select" : f == Form::kSelect2 ? "select2" : "poll"; }

// Outcome is what one multiplexer call reported, in either form's terms:
// channels with a message (or a readable unbuffered socket), channels that
// can take more, failed channels, and the caller's descriptors that are
// readable.
struct Outcome {
  int count = 0;
  std::set<int> msg, write, err, callerReadable;
};

class Multiplex : public ::testing::TestWithParam<Form> {
 protected:
  // Run makes one call of the form under test, waiting at most |ms|, with
  // |callers| among the descriptors watched for reading.
  Outcome Run(int ms, const std::vector<int>& callers = {}) {
    Outcome o;
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    if (GetParam() != Form::kPoll) {
      auto sock = std::make_unique<Masks>();
      auto chan = std::make_unique<Masks>();
      std::memset(sock.get(), 0, sizeof(Masks));
      std::memset(chan.get(), 0, sizeof(Masks));
      for (int fd : callers) CH_MASK_SET(sock->rmask, fd);
      o.count = GetParam() == Form::kSelect ? chanSelect_(sock.get(), chan.get(), &tv)
                                            : chanSelect2_(sock.get(), chan.get(), &tv);
      for (int k = 0; k < chanIndex; ++k) {
        if (CH_MASK_ISSET(chan->rmask, k)) o.msg.insert(k);
        if (CH_MASK_ISSET(chan->wmask, k)) o.write.insert(k);
        if (CH_MASK_ISSET(chan->emask, k)) o.err.insert(k);
      }
      for (int fd : callers) {
        if (CH_MASK_ISSET(sock->rmask, fd)) o.callerReadable.insert(fd);
      }
      return o;
    }
    std::vector<struct pollfd> plx;
    for (int fd : callers) plx.push_back({fd, POLLIN, 0});
    std::vector<int> readys(static_cast<size_t>(std::max(chanIndex, 1)), -1);
    int nr = -1;
    chanData* slots = nullptr;
    o.count = chanPoll2_(plx.data(), static_cast<int>(plx.size()), &slots, &nr, readys.data(), &tv);
    EXPECT_EQ(slots, ovx::g_chan.slots);
    for (int k = 0; k < chanIndex; ++k) {
      const int ev = ovx::g_chan.slots[k].revents2;
      if (ev == CH_REVENT_ERR) {
        o.err.insert(k);
        continue;
      }
      if (ev & CH_REVENT_MSG) o.msg.insert(k);
      if (ev & CH_REVENT_WRITE) o.write.insert(k);
    }
    // The ready list holds exactly the channels with a message or a failure.
    std::set<int> listed(readys.begin(), readys.begin() + std::max(nr, 0));
    std::set<int> want = o.msg;
    want.insert(o.err.begin(), o.err.end());
    EXPECT_EQ(listed, want);
    for (const auto& p : plx) {
      if (p.revents & POLLIN) o.callerReadable.insert(p.fd);
    }
    return o;
  }

  bool Poll() const { return GetParam() == Form::kPoll; }

  chantest::Table table_;
};

// Connecting starts a non-blocking connect to |to| and adopts the socket as
// chanOpen_ leaves one whose connection is in progress.
int Connecting(const sockaddr_in& to) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  fcntl(s, F_SETFL, O_NONBLOCK);
  const int rc = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  EXPECT_TRUE(rc == 0 || errno == EINPROGRESS);
  const int k = chanOpenSock_(s, CHAN_OP_NOXDR);
  ovx::g_chan.slots[k].state = CH_PRECONN;
  return k;
}

// A pipe with a byte in it: a caller's descriptor that is readable.
struct ReadablePipe {
  ReadablePipe() {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  }
  ~ReadablePipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2];
};

TEST_P(Multiplex, TwoMessagesInOneSegmentComeOneAtATime) {
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  p.Send(Msg("chan.72.plain") + Msg("chan.72.empty"));
  Outcome o = Run(5000);
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.msg, std::set<int>{k});
  EXPECT_EQ(o.write, std::set<int>{k});
  EXPECT_TRUE(o.err.empty());
  // The second is read only once the first has been taken off.
  o = Run(0);
  EXPECT_EQ(o.msg, std::set<int>{k});
  EXPECT_EQ(Taken(k), Msg("chan.72.plain"));
  EXPECT_EQ(Taken(k), "<none>");
  o = Run(5000);
  EXPECT_EQ(o.msg, std::set<int>{k});
  EXPECT_EQ(Taken(k), Msg("chan.72.empty"));
  EXPECT_EQ(Run(50).count, 0);
  if (Poll()) {
    p.Send(Msg("chan.72.empty"));
    chanData* slots = nullptr;
    struct timeval tv = {5, 0};
    EXPECT_EQ(chanPoll_(nullptr, 0, &slots, &tv), 1);
    EXPECT_EQ(slots[k].revents2, CH_REVENT_MSG | CH_REVENT_WRITE);
  }
}

TEST_P(Multiplex, HalfAMessageLowersTheCount) {
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  const std::string m = Msg("chan.72.sealed");
  p.Send(m.substr(0, 40));
  Outcome o = Run(5000);
  EXPECT_EQ(o.count, 0);
  EXPECT_TRUE(o.msg.empty());
  EXPECT_TRUE(o.err.empty());
  p.Send(m.substr(40));
  o = Run(5000);
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.msg, std::set<int>{k});
  EXPECT_EQ(Taken(k), m);
}

TEST_P(Multiplex, ConnectionsInProgressComplete) {
  // Made first, so that its descriptor lies below the channels' (as
  // chanSelect2_ asks of the caller's own).
  ReadablePipe caller;
  sockaddr_in open_addr, full_addr;
  const int open = Listener(4, &open_addr);
  // A listener whose queue is full drops the next handshake: that connect
  // stays in progress.
  const int full = Listener(0, &full_addr);
  const int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&full_addr), sizeof full_addr), 0);
  const int done = Connecting(open_addr);
  const int pending = Connecting(full_addr);
  Outcome o = Run(5000, {caller.fds[0]});
  EXPECT_EQ(o.callerReadable, std::set<int>{caller.fds[0]});
  EXPECT_EQ(ovx::g_chan.slots[done].state, CH_CONN);
  EXPECT_TRUE(ovx::HasQueues(ovx::g_chan.slots[done]));
  EXPECT_EQ(ovx::g_chan.slots[pending].state, CH_PRECONN);
  EXPECT_FALSE(ovx::HasQueues(ovx::g_chan.slots[pending]));
  // poll marks every buffered channel writable, one in progress too;
  // select only the one whose socket turned writable.
  EXPECT_EQ(o.write, (Poll() ? std::set<int>{done, pending} : std::set<int>{done}));
  EXPECT_TRUE(o.err.empty());
  // The completed channel carries messages now.
  const int served = accept(open, nullptr, nullptr);
  ASSERT_GE(served, 0);
  ASSERT_EQ(write(served, Msg("chan.16.empty").data(), 16), 16);
  o = Run(5000);
  EXPECT_EQ(o.msg, std::set<int>{done});
  EXPECT_EQ(Taken(done), Msg("chan.16.empty"));
  for (int fd : {open, full, filler, served}) close(fd);
}

// A refused connect turns the socket writable too: its pending error, not
// writability, decides.
TEST_P(Multiplex, ARefusedConnectionFails) {
  sockaddr_in addr;
  const int l = Listener(1, &addr);
  close(l);  // nothing listens on that port any more
  const int k = Connecting(addr);
  Outcome o = Run(5000);
  EXPECT_EQ(o.err, std::set<int>{k});
  EXPECT_TRUE(o.write.empty());
  EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_READ);
  EXPECT_EQ(ovx::g_chan.slots[k].state, CH_DISC);
  EXPECT_FALSE(ovx::HasQueues(ovx::g_chan.slots[k]));
  // Failed, it is watched no more.
  EXPECT_EQ(Run(50).count, 0);
}

TEST_P(Multiplex, AHangUp) {
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  p.ClosePeer();
  Outcome o = Run(5000);
  EXPECT_EQ(o.err, std::set<int>{k});
  EXPECT_TRUE(o.msg.empty());
  // poll sees the hang-up itself; select learns of it from the reader.
  EXPECT_EQ(ovx::g_chan.slots[k].chanerr, Poll() ? 0 : CH_ERR_READ);
}

TEST_P(Multiplex, InactiveChannelsAreLeftAlone) {
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  p.Send(Msg("chan.72.empty"));
  chanInactivate_(k);
  Outcome o = Run(50);
  EXPECT_EQ(o.count, 0);
  EXPECT_TRUE(o.msg.empty());
  EXPECT_EQ(chantest::Last(k), nullptr);
  chanActivate_(k);
  o = Run(5000);
  EXPECT_EQ(o.msg, std::set<int>{k});
}

TEST_P(Multiplex, DescriptorsAbove1023) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 3000) GTEST_SKIP() << "the descriptor limit cannot reach 3000";
  struct rlimit wide = saved;
  wide.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wide), 0);
  {
    Pair a = Pair::Unix();
    Pair b = Pair::Unix();
    for (auto [pair, high] : {std::pair{&a, 1500}, std::pair{&b, 2500}}) {
      const int fd = pair->Take();
      ASSERT_EQ(dup2(fd, high), high);
      close(fd);
    }
    const int ka = chantest::Adopt(1500);
    const int kb = chantest::Adopt(2500);
    a.Send(Msg("chan.72.plain"));
    b.Send(Msg("chan.72.empty"));
    ReadablePipe caller;
    ASSERT_EQ(dup2(caller.fds[0], 1200), 1200);
    Outcome o = Run(5000, {1200});
    if (o.msg.size() < 2) o = Run(5000, {1200});
    EXPECT_EQ(o.msg, (std::set<int>{ka, kb}));
    EXPECT_EQ(o.callerReadable, std::set<int>{1200});
    EXPECT_EQ(Taken(ka), Msg("chan.72.plain"));
    EXPECT_EQ(Taken(kb), Msg("chan.72.empty"));
    close(1200);
  }
  chanCloseAll_();
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_P(Multiplex, QueuedMessagesAreWrittenOnTheWay) {
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  Buffer* b = nullptr;
  ASSERT_EQ(chanAllocBuf_(&b, 5), 0);
  std::memcpy(b->data, "hello", 5);
  b->len = 5;
  ASSERT_EQ(chanEnqueue_(k, b), 0);
  Outcome o = Run(5000);
  EXPECT_GE(o.count, 1);
  EXPECT_EQ(o.write, std::set<int>{k});
  EXPECT_EQ(p.Recv(5), "hello");
  EXPECT_FALSE(ovx::SendPending(ovx::g_chan.slots[k]));
}

TEST_P(Multiplex, UdpServersAreWatchedAndUdpClientsAreNot) {
  sockaddr_in srv_addr, cli_addr;
  const int srv = chanAddServSocket_(chantest::Bound(SOCK_DGRAM, &srv_addr), SOCK_DGRAM, 0);
  const int cli_fd = chantest::Bound(SOCK_DGRAM, &cli_addr);
  const int cli = chanOpenSock_(cli_fd, CHAN_OP_NOXDR);
  ovx::g_chan.slots[cli].type = CH_TYPE_UDP;
  ovx::g_chan.slots[cli].state = CH_DISC;
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  for (const sockaddr_in* to : {&srv_addr, &cli_addr}) {
    ASSERT_EQ(sendto(tx, "d", 1, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to), 1);
  }
  Outcome o = Run(5000);
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.msg, std::set<int>{srv});
  EXPECT_TRUE(o.write.empty());
  close(tx);
}

TEST_P(Multiplex, NothingWatched) {
  Pair p = Pair::Unix();
  chanOpenSock_(p.Take(), CHAN_OP_NOXDR);  // an adopted socket is the caller's to watch
  if (!Poll()) {
    EXPECT_EQ(Run(0).count, 0);
    return;
  }
  // Without anything to watch poll is not called: no wait at all, even
  // without a time-out.
  ovxtest::ChildResult r = ovxtest::RunChildWithin(30, [] {
    struct pollfd skipped = {-1, POLLIN, 0x7};
    int nr = -1;
    int readys[4];
    const int n = chanPoll2_(&skipped, 1, nullptr, &nr, readys, nullptr);
    return n == 0 && nr == 0 && skipped.revents == 0x7 ? 0 : 1;
  });
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.signal;
}

INSTANTIATE_TEST_SUITE_P(Forms, Multiplex, ::testing::Values(Form::kSelect, Form::kSelect2, Form::kPoll),
                         [](const ::testing::TestParamInfo<Form>& i) { return std::string(Name(i.param)); });

TEST(MultiplexReadMore, MarkedChannelsTakeEveryMessageThatHasArrived) {
  chantest::Table table;
  Pair p = Pair::Unix();
  Pair q = Pair::Unix();
  const int all = chantest::Adopt(p.Take());
  const int one = chantest::Adopt(q.Take());
  const std::string three = Msg("chan.72.plain") + Msg("chan.72.empty") + Msg("chan.72.sealed");
  p.Send(three);
  q.Send(three);
  auto sock = std::make_unique<Masks>();
  auto chan = std::make_unique<Masks>();
  auto readall = std::make_unique<Masks>();
  std::memset(sock.get(), 0, sizeof(Masks));
  std::memset(readall.get(), 0, sizeof(Masks));
  CH_MASK_SET(readall->rmask, all);
  struct timeval tv = {5, 0};
  ASSERT_GT(chanSelectReadMore(sock.get(), chan.get(), readall.get(), &tv), 0);
  EXPECT_TRUE(CH_MASK_ISSET(chan->rmask, all));
  EXPECT_EQ(Taken(all), Msg("chan.72.plain"));
  EXPECT_EQ(Taken(all), Msg("chan.72.empty"));
  EXPECT_EQ(Taken(all), Msg("chan.72.sealed"));
  EXPECT_EQ(Taken(one), Msg("chan.72.plain"));
  EXPECT_EQ(Taken(one), "<none>");
}

TEST(MultiplexPoll, NoMemoryForItsArrays) {
  chantest::Table table;
  Pair p = Pair::Unix();
  chantest::Adopt(p.Take());
  struct timeval tv = {0, 0};
  chanData* slots = nullptr;
  for (long n = 1; n <= 2; ++n) {
    auto fail = ovxtest::FailAllocation::Nth(n);
    qrerrno = 0;
    int nr = 0;
    int readys[2];
    EXPECT_EQ(chanPoll2_(nullptr, 0, &slots, &nr, readys, &tv), -1);
    EXPECT_EQ(qrerrno, 98);
  }
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(chanPoll_(nullptr, 0, &slots, &tv), -1);
    EXPECT_EQ(qrerrno, 98);
  }
  EXPECT_EQ(chanPoll_(nullptr, 0, &slots, &tv), 0);
}

}  // namespace
