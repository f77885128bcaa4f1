// Buffered channel I/O: the send queue and its joining, the writer and the
// flush, the framing reader stage by stage, taking messages off, and the
// request/reply call. The peer's bytes are messages that Python wrote from
// the wire description (tests/fixtures/transport/make_messages.py); the peer
// is either the far end of a stream pair or tests/fixtures/transport/peer.py.
#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chan_util.h"
#include "header_option.h"
#include "lib.err.h"
#include "lib.ovxhdr.h"
#include "lib.rdwr.h"
#include "lib.syslog.h"
#include "support.h"
#include "transport/internal.h"

namespace {

using chantest::Msg;
using chantest::Pair;
using chantest::Taken;

// Counted counts the read and write calls the channel layer makes.
struct Counted {
  static inline int reads = 0;
  static inline int writes = 0;
  static ssize_t Read(int fd, void* buf, size_t len) {
    ++reads;
    return ::read(fd, buf, len);
  }
  static ssize_t Write(int fd, const void* buf, size_t len) {
    ++writes;
    return ::write(fd, buf, len);
  }
};

Buffer* Message(const std::string& bytes) {
  Buffer* b = nullptr;
  EXPECT_EQ(chanAllocBuf_(&b, static_cast<int>(bytes.size())), 0);
  std::memcpy(b->data, bytes.data(), bytes.size());
  b->len = static_cast<unsigned>(bytes.size());
  return b;
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xff);
  return s;
}

// Step runs one reader step once the channel is readable (the read-more
// step with one buffer) and returns the events it left.
int Step(int k) {
  ovx::g_chan.slots[k].revents2 = 0;
  EXPECT_EQ(chanReadMore(k, 1, nullptr, 5000), 1);
  return ovx::g_chan.slots[k].revents2;
}

int QueueLength(const Buffer* q) {
  int n = 0;
  for (const Buffer* b = q->forw; b != q; b = b->forw) ++n;
  return n;
}

TEST(ChannelQueue, RefusesChannelsThatCannotQueue) {
  chantest::Table table;
  Buffer* b = Message("x");
  struct Case {
    const char* what;
    int chfd;
    int cherr;
  } cases[] = {{"outside", -1, 8}, {"outside high", getChanMaxSize_(), 8}, {"free slot", 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cherrno = 0;
    EXPECT_EQ(chanQueueOk_(c.chfd), -1);
    EXPECT_EQ(cherrno, c.cherr);
    EXPECT_EQ(chanEnqueue_(c.chfd, b), -1);
    EXPECT_EQ(chanNoMsg(c.chfd), 1);
  }
  Pair p = Pair::Unix();
  const int bare = chanOpenSock_(p.Take(), CHAN_OP_NOXDR);
  cherrno = 0;
  EXPECT_EQ(chanEnqueue2_(bare, b), -1);
  EXPECT_EQ(cherrno, 2);
  // A connection in progress has no queues to give yet.
  ovx::g_chan.slots[bare].state = CH_PRECONN;
  EXPECT_EQ(chanSetMode_(bare, 2), 0);
  cherrno = 0;
  EXPECT_EQ(chanQueueOk_(bare), -1);
  EXPECT_EQ(cherrno, 2);
  ovx::g_chan.slots[bare].state = CH_CONN;
  EXPECT_EQ(chanQueueOk_(bare), 0);
  chanFreeBuf_(b);
}

TEST(ChannelQueue, JoiningStopsAt2MiBUnlessForced) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  const Buffer* q = ovx::g_chan.slots[k].send;
  const size_t mib = 1u << 20;
  struct Case {
    const char* what;
    size_t first, second;
    int flag;
    int nodes;
  } cases[] = {
      {"exactly 2 MiB joins", mib, mib, 0, 1},
      {"2 MiB + 1 does not", mib, mib + 1, 0, 2},
      {"forced joins past 2 MiB", mib, mib + 1, 1, 1},
      {"an empty queue takes the message", 0, 10, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = Pattern(c.first, 1);
    const std::string b = Pattern(c.second, 2);
    if (c.first > 0) {
      ASSERT_EQ(chanEnqueue3_(k, Message(a), c.flag), 0);
    }
    ASSERT_EQ(chanEnqueue3_(k, Message(b), c.flag), 0);
    EXPECT_EQ(QueueLength(q), c.nodes);
    EXPECT_EQ(q->forw->len, c.nodes == 1 ? c.first + c.second : c.first);
    // A third, small message joins the last node when that leaves room.
    ASSERT_EQ(chanEnqueue2_(k, Message("tail")), 0);
    std::thread reader([&] { EXPECT_EQ(p.Recv(a.size() + b.size() + 4), a + b + "tail"); });
    EXPECT_EQ(chanFlush_(k), 0);
    reader.join();
    EXPECT_EQ(QueueLength(q), 0);
  }
}

TEST(ChannelQueue, AJoinedMessageFollowsTheUnsentRestOfAHalfWrittenNode) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  ASSERT_EQ(chanEnqueue_(k, Message("0123456789")), 0);
  ovx::g_chan.slots[k].send->forw->pos = 5;  // "01234" went out earlier
  ASSERT_EQ(chanEnqueue2_(k, Message("abc")), 0);
  EXPECT_EQ(QueueLength(ovx::g_chan.slots[k].send), 1);
  EXPECT_EQ(chanWriteMore(k, 5, nullptr), 1);
  EXPECT_EQ(p.Recv(8), "56789abc");
}

TEST(ChannelQueue, AFailedJoinLeavesBothBuffers) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  ASSERT_EQ(chanEnqueue_(k, Message("first")), 0);
  // Longer than the room the first block has to spare.
  const std::string more = "second" + std::string(200, '2');
  Buffer* second = Message(more);
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    cherrno = 0;
    EXPECT_EQ(chanEnqueue2_(k, second), -1);
    EXPECT_EQ(cherrno, 6);
  }
  const Buffer* q = ovx::g_chan.slots[k].send;
  EXPECT_EQ(QueueLength(q), 1);
  EXPECT_EQ(std::string(q->forw->data, q->forw->len), "first");
  EXPECT_EQ(std::string(second->data, second->len), more);
  ASSERT_EQ(chanEnqueue2_(k, second), 0);
  EXPECT_EQ(chanFlush_(k), 0);
  EXPECT_EQ(p.Recv(5 + more.size()), "first" + more);
}

// A flush on a non-blocking socket whose buffer fills again and again: the
// peer must see every byte exactly once, in order.
TEST(ChannelQueue, FlushOnANonBlockingSocketNeverResendsBytes) {
  chantest::Table table;
  ovxtest::ScopedSignals sigs({SIGPIPE});
  Pair p = Pair::Unix();
  const int small = 4096;
  setsockopt(p.peer(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const int fd = p.Take();
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const int k = chantest::Adopt(fd);
  std::string all;
  for (unsigned i = 0; i < 6; ++i) {
    const std::string m = Pattern(700000 + i * 1013, i);
    all += m;
    ASSERT_EQ(chanEnqueue_(k, Message(m)), 0);
  }
  std::string got;
  std::thread reader([&] {
    // A slow reader, to the end of the stream: the writer meets a full
    // socket many times over, and bytes sent twice would show as extra.
    char buf[32768];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      struct pollfd pfd = {p.peer(), POLLIN, 0};
      if (poll(&pfd, 1, 10000) != 1) break;
      const ssize_t n = read(p.peer(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  Counted::writes = 0;
  ovxtest::ScopedSeam<ovx::RdwrCalls> calls(ovx::g_rdwr, {Counted::Read, Counted::Write});
  EXPECT_EQ(chanFlush_(k), 0);
  shutdown(fd, SHUT_WR);
  reader.join();
  EXPECT_GT(Counted::writes, 6);  // the socket took the bytes in many parts
  ASSERT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all);
  EXPECT_EQ(QueueLength(ovx::g_chan.slots[k].send), 0);
  // A failed write keeps the rest queued.
  ASSERT_EQ(chanEnqueue_(k, Message("lost")), 0);
  p.ClosePeer();
  signal(SIGPIPE, SIG_IGN);
  qrerrno = 0;
  EXPECT_EQ(chanFlush_(k), -1);
  EXPECT_EQ(qrerrno, 7);
  EXPECT_EQ(QueueLength(ovx::g_chan.slots[k].send), 1);
}

TEST(ChannelQueue, TheWriterMarksAFailedWrite) {
  chantest::Table table;
  ovxtest::ScopedSignals sigs({SIGPIPE});
  signal(SIGPIPE, SIG_IGN);
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  ASSERT_EQ(chanEnqueue_(k, Message("one")), 0);
  ASSERT_EQ(chanEnqueue_(k, Message("two")), 0);
  p.ClosePeer();
  Masks* m = new Masks;
  CH_MASK_ZERO(m->emask);
  EXPECT_EQ(chanWriteMore(k, 10, m), 1);
  EXPECT_TRUE(CH_MASK_ISSET(m->emask, k));
  EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_WRITE);
  EXPECT_EQ(chanWriteMore(k, 10, nullptr), 1);
  EXPECT_EQ(ovx::g_chan.slots[k].revents2, CH_REVENT_ERR);
  delete m;
}

// The header's three stages and the body, sent by a peer process in
// pieces with pauses: 16, 30 and 26 bytes (the 72-byte header, its
// extension split across two reads), then the body in two parts.
TEST(ChannelReader, APeerSendingInPiecesDrivesEveryStage) {
  chantest::Table table;
  chantest::PyPeer peer;
  const int k = chantest::Adopt(peer.Take());
  const std::string m = Msg("chan.72.sealed");
  ASSERT_EQ(m.size(), 172u);
  struct Piece {
    size_t at, n;
    unsigned pos, len;  // the newest node after the step
  } pieces[] = {{0, 16, 16, 72}, {16, 30, 46, 72}, {46, 26, 72, 172}, {72, 60, 132, 172}};
  for (const Piece& piece : pieces) {
    SCOPED_TRACE(piece.at);
    ASSERT_EQ(peer.Do("send " + ovxtest::Hex(m.data() + piece.at, piece.n)), "ok");
    EXPECT_EQ(Step(k), 0);
    const Buffer* b = chantest::Last(k);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<unsigned>(b->pos), piece.pos);
    EXPECT_EQ(b->len, piece.len);
    EXPECT_EQ(ovx::g_chan.slots[k].chanerr, 0);
    EXPECT_EQ(chanNoMsg(k), 1);
    cherrno = 0;
    Buffer* none = nullptr;
    EXPECT_EQ(chanDequeue_(k, &none), -1);
    EXPECT_EQ(cherrno, 10);
  }
  ASSERT_EQ(peer.Do("send " + ovxtest::Hex(m.data() + 132, 40)), "ok");
  EXPECT_EQ(Step(k), CH_REVENT_MSG);
  EXPECT_EQ(chanNoMsg(k), 0);
  Buffer* got = nullptr;
  ASSERT_EQ(chanDequeue_(k, &got), 0);
  EXPECT_EQ(std::string(got->data, got->len), m);
  EXPECT_EQ(got->data[got->len], '\0');
  chanFreeBuf_(got);
}

// Whole messages in one segment cost one read per stage: the fixed part,
// the rest of a 72-byte header, the body.
TEST(ChannelReader, OneReadPerStage) {
  struct Case {
    const char* name;
    securityMask option;
    int reads;
  } cases[] = {{"chan.72.sealed", SECURITY_OPTION_ENHANCED, 3}, {"chan.72.empty", SECURITY_OPTION_ENHANCED, 2},
               {"chan.16.body", SECURITY_OPTION_NONE, 2},       {"chan.16.empty", SECURITY_OPTION_NONE, 1},
               {"chan.24.body", SECURITY_OPTION_STRICT, 2},     {"chan.72.plain", SECURITY_OPTION_STRICT, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovxtest::UseOption use(c.option);
    chantest::Table table;
    Pair p = Pair::Unix();
    const int k = chantest::Adopt(p.Take());
    p.Send(Msg(c.name));
    struct pollfd pfd = {ovx::g_chan.slots[k].handle, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    Counted::reads = 0;
    {
      ovxtest::ScopedSeam<ovx::RdwrCalls> calls(ovx::g_rdwr, {Counted::Read, Counted::Write});
      doread(k, nullptr, 0);
    }
    EXPECT_EQ(Counted::reads, c.reads);
    EXPECT_EQ(ovx::g_chan.slots[k].revents2, CH_REVENT_MSG);
    EXPECT_EQ(Taken(k), Msg(c.name));
  }
}

TEST(ChannelReader, BadHeadersAndBodiesFailTheChannel) {
  struct Case {
    const char* name;
    securityMask option;
    bool bodyLine;
  } cases[] = {{"chan.72.badsum", SECURITY_OPTION_ENHANCED, false},
               {"chan.72.badbody", SECURITY_OPTION_ENHANCED, true},
               {"chan.24.badsum", SECURITY_OPTION_STRICT, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovxtest::ChildResult r = ovxtest::RunChild([&] {
      _qr_openlog("chanio_test", nullptr, 1, "LOG_ERR");
      ovxtest::UseOption use(c.option);
      chantest::Table table;
      Pair p = Pair::Unix();
      const int k = chantest::Adopt(p.Take());
      // A good message first: it stays to be taken.
      const std::string good = Msg(c.option == SECURITY_OPTION_STRICT ? "chan.24.body" : "chan.72.plain");
      p.Send(good + Msg(c.name));
      Masks* m = new Masks;
      CH_MASK_ZERO(m->rmask);
      CH_MASK_ZERO(m->emask);
      EXPECT_EQ(chanReadMore(k, 5, nullptr, 5000), 2);
      EXPECT_EQ(ovx::g_chan.slots[k].revents2, CH_REVENT_ERR);
      EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_BADMSG);
      // Not repaired: a later step reports the failure again, and the bytes
      // it failed on are never handed out as a message.
      doread(k, m, 1);
      EXPECT_TRUE(CH_MASK_ISSET(m->emask, k));
      EXPECT_FALSE(CH_MASK_ISSET(m->rmask, k));
      EXPECT_EQ(Taken(k), good);
      EXPECT_EQ(Taken(k), "<none>");
      EXPECT_EQ(chantest::Last(k), nullptr);
      delete m;
      return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("doread: Checksum validation failed. ") != std::string::npos, c.bodyLine) << r.err;
  }
}

// A header is refused on its own bytes: the body it announces need not come.
TEST(ChannelReader, ABadHeaderSumFailsBeforeTheBody) {
  struct Case {
    const char* name;
    securityMask option;
    size_t header;
  } cases[] = {{"chan.72.badsum", SECURITY_OPTION_ENHANCED, 72}, {"chan.24.badsum", SECURITY_OPTION_STRICT, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovxtest::UseOption use(c.option);
    chantest::Table table;
    Pair p = Pair::Unix();
    const int k = chantest::Adopt(p.Take());
    p.Send(Msg(c.name).substr(0, c.header));
    ovx::g_chan.slots[k].revents2 = 0;
    // Two steps at most: the fixed part, then the rest of the header.
    for (int i = 0; i < 2 && ovx::g_chan.slots[k].revents2 == 0; ++i) Step(k);
    EXPECT_EQ(ovx::g_chan.slots[k].revents2, CH_REVENT_ERR);
    EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_BADMSG);
    EXPECT_EQ(chantest::Last(k), nullptr);
  }
}

// The body's block grows with the bytes that came, not with the length the
// header announces; the message still arrives whole.
TEST(ChannelReader, TheNodeGrowsWithTheBody) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  const std::string head = Msg("chan.72.long");
  const std::string body = Pattern(0x400000, 3);
  p.Send(head + body.substr(0, 100));
  int events = Step(k);
  EXPECT_EQ(events, 0);
  const Buffer* b = chantest::Last(k);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->pos, 172);
  EXPECT_LT(b->len, 0x100000u);
  EXPECT_LT(malloc_usable_size(b->data), 0x100000u);

  std::thread sender([&] { p.Send(body.substr(100)); });
  // Never more than twice what has come, past the first room.
  unsigned worst = 0;
  for (int i = 0; i < 100000 && events == 0; ++i) {
    events = Step(k);
    b = chantest::Last(k);
    if (b != nullptr && b->len > std::max<unsigned>(2 * static_cast<unsigned>(b->pos), 0x20000u)) worst = b->len;
  }
  sender.join();
  EXPECT_EQ(worst, 0u);
  EXPECT_EQ(events, CH_REVENT_MSG);
  EXPECT_EQ(Taken(k), head + body);
}

TEST(ChannelReader, APeerThatClosesFailsTheChannel) {
  const std::string m = Msg("chan.72.plain");
  for (size_t sent : {size_t{0}, size_t{10}, size_t{40}, m.size()}) {
    SCOPED_TRACE(sent);
    chantest::Table table;
    Pair p = Pair::Unix();
    const int k = chantest::Adopt(p.Take());
    p.Send(m.substr(0, sent));
    p.ClosePeer();
    ovx::g_chan.slots[k].revents2 = 0;
    chanReadMore(k, 5, nullptr, 5000);
    EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_READ);
    EXPECT_EQ(ovx::g_chan.slots[k].revents2, CH_REVENT_ERR);
    // A message that came whole before the close is still there to take.
    EXPECT_EQ(Taken(k), sent == m.size() ? m : "<none>");
  }
}

// What a peer's length may make the reader allocate is capped; the cap is
// the library's message cap for every channel.
TEST(ChannelReader, ALengthAboveTheCapFailsTheChannel) {
  struct Case {
    const char* name;
    unsigned cap;
    bool taken;
  } cases[] = {{"chan.72.huge", ovx::kMessageCap, false}, {"chan.72.plain", 39, false}, {"chan.72.plain", 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.cap));
    ovxtest::ScopedSeam<unsigned> cap(ovx::g_messageCap, c.cap);
    chantest::Table table;
    Pair p = Pair::Unix();
    const int k = chantest::Adopt(p.Take());
    p.Send(Msg(c.name));
    Step(k);
    if (c.taken) {
      EXPECT_EQ(Taken(k), Msg(c.name));
    } else {
      EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_NOMEM);
      // Nothing of it is kept; the block never grew for the body.
      EXPECT_EQ(chantest::Last(k), nullptr);
    }
  }
}

TEST(ChannelReader, MessagesQueueUpOnlyWhenAskedForMore) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int k = chantest::Adopt(p.Take());
  const std::string a = Msg("chan.72.plain");
  const std::string b = Msg("chan.72.empty");
  p.Send(a + b);
  Masks* m = new Masks;
  CH_MASK_ZERO(m->rmask);
  doread(k, m, 0);
  EXPECT_TRUE(CH_MASK_ISSET(m->rmask, k));
  // Without |more| the waiting message is reported again, nothing read.
  CH_MASK_ZERO(m->rmask);
  doread(k, m, 0);
  EXPECT_TRUE(CH_MASK_ISSET(m->rmask, k));
  EXPECT_EQ(QueueLength(ovx::g_chan.slots[k].recv), 1);
  doread(k, m, 1);
  EXPECT_EQ(QueueLength(ovx::g_chan.slots[k].recv), 2);
  EXPECT_EQ(Taken(k), a);
  EXPECT_EQ(Taken(k), b);
  EXPECT_EQ(Taken(k), "<none>");
  delete m;
}

TEST(ChannelReader, NoMemoryForANodeFailsTheChannel) {
  const std::string m = Msg("chan.72.sealed");
  for (long n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    chantest::Table table;
    Pair p = Pair::Unix();
    const int k = chantest::Adopt(p.Take());
    p.Send(m);
    struct pollfd pfd = {ovx::g_chan.slots[k].handle, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    {
      // The new node, its fixed part, its growth to the whole header, then
      // to the body.
      auto fail = ovxtest::FailAllocation::Nth(n);
      doread(k, nullptr, 0);
      EXPECT_TRUE(fail.Fired());
    }
    EXPECT_EQ(ovx::g_chan.slots[k].chanerr, CH_ERR_NOMEM);
    EXPECT_EQ(ovx::g_chan.slots[k].revents2, CH_REVENT_ERR);
  }
}

TEST(ChannelBuffers, MadeFreedAndStashed) {
  Buffer* b = newBuf();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->forw, b);
  EXPECT_EQ(b->back, b);
  EXPECT_EQ(b->data, nullptr);
  EXPECT_EQ(chanFreeBuf_(b), 0);
  Buffer* c = nullptr;
  EXPECT_EQ(chanAllocBuf_(&c, -1), -1);
  EXPECT_EQ(c, nullptr);
  for (long n = 1; n <= 2; ++n) {
    auto fail = ovxtest::FailAllocation::Nth(n);
    EXPECT_EQ(chanAllocBuf_(&c, 8), -1);
    EXPECT_EQ(c, nullptr);
  }
  ASSERT_EQ(chanAllocBuf_(&c, 8), 0);
  EXPECT_EQ(std::string(c->data, 8), std::string(8, '\0'));
  EXPECT_EQ(c->len, 0u);
  c->stashed = 1;
  EXPECT_EQ(chanFreeBuf_(c), 0);  // kept: the owner frees it
  EXPECT_EQ(c->stashed, 1);
  EXPECT_EQ(chanFreeStashedBuf_(c), 0);
  EXPECT_EQ(chanFreeStashedBuf_(nullptr), -1);
  EXPECT_EQ(chanFreeBuf_(nullptr), 0);
  // A queue is a sentinel; entries go in at the tail and come out anywhere.
  Buffer* q = newBuf();
  Buffer* x = newBuf();
  Buffer* y = newBuf();
  enqueueTail_(x, q);
  enqueueTail_(y, q);
  EXPECT_EQ(q->forw, x);
  EXPECT_EQ(q->back, y);
  dequeue_(x);
  EXPECT_EQ(q->forw, y);
  EXPECT_EQ(y->back, q);
  EXPECT_EQ(x->forw, x);
  for (Buffer* n : {q, x, y}) chanFreeBuf_(n);
}

TEST(ChannelModes, BlockingNonBlockingAndQueues) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int fd = p.Take();
  const int k = chanOpenSock_(fd, CHAN_OP_NOXDR);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(chanSetMode_(k, 2), 0);
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(ovx::HasQueues(ovx::g_chan.slots[k]));
  ASSERT_EQ(chanSetMode_(k, 1), 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  qrerrno = 0;
  EXPECT_EQ(chanSetMode_(k + 1, 2), -1);
  EXPECT_EQ(qrerrno, 82);
  // No memory for the queues.
  Pair q = Pair::Unix();
  const int bare = chanOpenSock_(q.Take(), CHAN_OP_NOXDR);
  {
    auto fail = ovxtest::FailAllocation::Nth(2);
    qrerrno = 0;
    EXPECT_EQ(chanSetMode_(bare, 2), -1);
    EXPECT_EQ(qrerrno, 23);
  }
  EXPECT_FALSE(ovx::HasQueues(ovx::g_chan.slots[bare]));
  EXPECT_EQ(ovx::g_chan.slots[bare].send, nullptr);
}

TEST(ChannelTransfers, ExactReadsAndWrites) {
  chantest::Table table;
  Pair p = Pair::Unix();
  const int k = chanOpenSock_(p.Take(), CHAN_OP_NOXDR);
  EXPECT_EQ(chanWrite_(k, "hello", 5), 5u);
  EXPECT_EQ(p.Recv(5), "hello");
  p.Send("world");
  char buf[8] = {};
  EXPECT_EQ(chanRead_(k, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  p.Send("abc");
  EXPECT_EQ(chanReadNonBlock_(k, buf, 3, 5), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_NE(fcntl(chanSock_(k), F_GETFL) & O_NONBLOCK, 0);
  // Nothing more comes: the read times out.
  qrerrno = 0;
  EXPECT_EQ(chanReadNonBlock_(k, buf, 1, 1), 0);
  EXPECT_EQ(qrerrno, 12);
  EXPECT_EQ(chanRead_(-1, buf, 1), 0u);
  EXPECT_EQ(chanWrite_(-1, buf, 1), 0u);
  qrerrno = 0;
  EXPECT_EQ(chanReadNonBlock_(k + 1, buf, 1, 1), -1);
  EXPECT_EQ(qrerrno, 69);
}

// A write to a peer that has gone fails with EPIPE through the writer's
// error path; it never raises SIGPIPE, which at its default disposition
// would end the process. Each write runs in a child that has SIGPIPE at its
// default and unblocked.
TEST(ChannelTransfers, AWriteToAPeerThatHasGoneFailsWithoutSigpipe) {
  struct Case {
    const char* what;
    bool pipe;                          // a pipe whose reader closed, else an adopted channel
    std::function<bool(int)> failed;    // runs the write on the channel or the pipe's write end
  } cases[] = {
      {"chanWrite_", false, [](int k) { return chanWrite_(k, "hello", 5) == 0 && qrerrno == QRE_SOCK_SYS; }},
      {"chanFlush_", false,
       [](int k) { return chanEnqueue_(k, Message("hello")) == 0 && chanFlush_(k) == -1 && qrerrno == QRE_SOCK_SYS; }},
      {"the writer", false,
       [](int k) {
         return chanEnqueue_(k, Message("hello")) == 0 && chanWriteMore(k, 1, nullptr) == 1 &&
                ovx::g_chan.slots[k].chanerr == CH_ERR_WRITE;
       }},
      {"nb_write_fix", false, [](int k) { return nb_write_fix(chanSock_(k), "hello", 5) == 0; }},
      {"b_write_fix on a pipe", true, [](int fd) { return b_write_fix(fd, "hello", 5) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ovxtest::ChildResult r = ovxtest::RunChildWithin(30, [&] {
      ovxtest::DefaultSigpipe();
      chantest::Table table;
      int target;
      int fds[2];
      std::optional<Pair> p;
      if (c.pipe) {
        if (::pipe(fds) != 0) return 10;
        ::close(fds[0]);
        target = fds[1];
      } else {
        p.emplace(Pair::Unix());
        target = chantest::Adopt(p->Take());
        p->ClosePeer();
      }
      errno = 0;
      qrerrno = 0;
      if (!c.failed(target)) return 2;
      if (errno != EPIPE) return 3;
      return ovxtest::SigpipePending() ? 4 : 0;
    });
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

// The request/reply call against the Python peer.
class ChannelRpc : public ::testing::Test {
 protected:
  void SetUp() override { k_ = chanOpenSock_(peer_.Take(), CHAN_OP_NOXDR); }

  Buffer Request(const std::string& bytes) {
    request_ = bytes;
    Buffer in{};
    in.data = request_.data();
    in.len = static_cast<unsigned>(request_.size());
    return in;
  }

  chantest::Table table_;
  chantest::PyPeer peer_;
  int k_ = -1;
  std::string request_;
};

TEST_F(ChannelRpc, SendsTheRequestAndReadsTheSealedReply) {
  Buffer in = Request("request-bytes");
  ASSERT_EQ(peer_.Do("send " + ovxtest::Hex(Msg("rpc.reply").data(), Msg("rpc.reply").size())), "ok");
  Buffer out{};
  QRTHeader hdr{};
  ASSERT_EQ(chanRpc_(k_, &in, &out, &hdr, 5000), 0);
  EXPECT_EQ(peer_.Do("recv 13"), ovxtest::Hex("request-bytes", 13));
  EXPECT_EQ(hdr.refCode, 7);
  EXPECT_EQ(hdr.length, 64u);
  ASSERT_EQ(out.len, 64u);
  EXPECT_EQ(std::string(out.data, out.len), Msg("rpc.reply").substr(72));
  std::free(out.data);
}

TEST_F(ChannelRpc, TheExtraBlockFollowsWithItsLengthInHostOrder) {
  Buffer in = Request("req");
  Buffer extra{};
  char ten[] = "0123456789";
  extra.data = ten;
  extra.len = 10;
  in.forw = &extra;
  // A message without reply: nothing is awaited.
  ASSERT_EQ(chanRpc_(k_, &in, nullptr, nullptr, 1), 0);
  const uint32_t n = 10;
  EXPECT_EQ(peer_.Do("recv 17"), ovxtest::Hex("req", 3) + ovxtest::Hex(&n, 4) + ovxtest::Hex(ten, 10));
}

TEST_F(ChannelRpc, ASilentPeerTimesOut) {
  Buffer in = Request("ping");
  Buffer out{};
  QRTHeader hdr{};
  qrerrno = 0;
  EXPECT_EQ(chanRpc_(k_, &in, &out, &hdr, 1500), -1);
  EXPECT_EQ(qrerrno, 12);
  EXPECT_EQ(peer_.Do("recv 4"), ovxtest::Hex("ping", 4));
}

TEST_F(ChannelRpc, RepliesTheCallRefuses) {
  const std::string sealed = Msg("rpc.reply");
  struct Case {
    const char* what;
    std::string reply;
    bool closeAfter;
    unsigned cap;
    chanType type;
    int err;
    bool dataKept;
  } cases[] = {
      {"over 512 MiB, UDP-typed channel", Msg("chan.72.huge"), false, ovx::kMessageCap, CH_TYPE_UDP, 84, false},
      {"over 512 MiB, TCP channel", Msg("chan.72.huge"), false, ovx::kMessageCap, CH_TYPE_TCP, 84, false},
      {"over a lowered cap", sealed, false, 63, CH_TYPE_TCP, 84, false},
      {"a short body", sealed.substr(0, 100), true, ovx::kMessageCap, CH_TYPE_TCP, 2, false},
      {"a short header", sealed.substr(0, 40), true, ovx::kMessageCap, CH_TYPE_TCP, 2, false},
      {"a bad body check sum", Msg("chan.72.badbody"), false, ovx::kMessageCap, CH_TYPE_TCP, 1, true},
      {"a bad header check sum", Msg("chan.72.badsum"), false, ovx::kMessageCap, CH_TYPE_TCP, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chantest::PyPeer peer;
    const int k = chanOpenSock_(peer.Take(), CHAN_OP_NOXDR);
    ovx::g_chan.slots[k].type = c.type;
    ovxtest::ScopedSeam<unsigned> cap(ovx::g_messageCap, c.cap);
    ASSERT_EQ(peer.Do("send " + ovxtest::Hex(c.reply.data(), c.reply.size())), "ok");
    if (c.closeAfter) {
      ASSERT_EQ(peer.Do("close"), "ok");
    }
    Buffer out{};
    out.data = reinterpret_cast<char*>(&out);  // must not be kept
    QRTHeader hdr{};
    qrerrno = 0;
    EXPECT_EQ(chanRpc_(k, nullptr, &out, &hdr, 5000), -1);
    EXPECT_EQ(qrerrno, c.err);
    if (c.dataKept) {
      EXPECT_NE(out.data, nullptr);
      std::free(out.data);
    } else if (c.err != 1) {
      EXPECT_TRUE(out.data == nullptr || out.data == reinterpret_cast<char*>(&out));
    }
    chanClose_(k);
  }
}

TEST_F(ChannelRpc, AnEmptyReplyHasNoData) {
  ASSERT_EQ(peer_.Do("send " + ovxtest::Hex(Msg("chan.72.empty").data(), 72)), "ok");
  Buffer out{};
  out.data = reinterpret_cast<char*>(&out);
  QRTHeader hdr{};
  ASSERT_EQ(chanRpc_(k_, nullptr, &out, &hdr, 0), 0);
  EXPECT_EQ(out.len, 0u);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(hdr.opCode, 5);
}

}  // namespace

namespace {

TEST(ChannelVectors, TheGeneratorWritesTheCheckedInFile) {
  ovxtest::ChildResult r =
      ovxtest::RunProgram({"python3", std::string(OVX_FIXTURE_DIR) + "/transport/make_messages.py"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ovxtest::ReadFile(std::string(OVX_FIXTURE_DIR) + "/transport/messages.txt").value_or(""));
}

}  // namespace
