// The channel table: its creation, growth and release, the slot search,
// closing, checking and inspecting channels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "base.h"
#include "chan_util.h"
#include "transport/internal.h"
#include "support.h"

namespace {

// These tests drive the process-wide channel table through its C-style calls and then read the
// slots and globals directly to see what changed. The table, chanIndex and the channel maps
// outlive a single test, so a case that needs an unmade table asks for a fresh process or cleans
// up first. The table's size comes from the open-file limit, which several tests replace through a
// seam fed by this variable. Set it before the call that makes or grows the table. Cases that
// check log text run in a child process and examine its error output.
long g_limit = 0;
long FakeLimit() { return g_limit; }

TEST(ChannelTable, CapacityFollowsTheOpenFileLimit) {
  // An unreadable limit (-1) falls back to 256, while 0 is taken literally. Larger limits stop at
  // 65535. LONG_MAX guards the order of clamping and narrowing: cut down to an int first, it would
  // become -1.
  struct Case {
    long limit;
    int capacity;
  } cases[] = {{-1, 256},      {0, 0},          {100, 100},       {65535, 65535},
               {65536, 65535}, {1 << 20, 65535}, {LONG_MAX, 65535}};
  ovxtest::ScopedSeam limit(ovx::OpenFileLimit, FakeLimit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    g_limit = c.limit;
    EXPECT_EQ(ovx::ChannelCapacity(), c.capacity);
  }
}

// The ASSERT macros return from this helper alone, so a caller carries on after a failure here.
// They keep one bad slot from producing a failure for each slot after it.
void ExpectEmptyTable(int capacity) {
  ASSERT_TRUE(ovx::g_chan.made);
  EXPECT_EQ(ovx::g_chan.capacity, capacity);
  EXPECT_EQ(ovx::g_chan.alloc_size, capacity);
  EXPECT_EQ(chanIndex, 0);
  ASSERT_NE(channelClusterMap, nullptr);
  ASSERT_NE(channelClientMap, nullptr);
  for (int i = 0; i < capacity; ++i) {
    const chanData& s = ovx::g_chan.slots[i];
    ASSERT_EQ(s.handle, -1) << i;
    ASSERT_EQ(s.state, CH_FREE) << i;
    ASSERT_EQ(s.send, nullptr) << i;
    ASSERT_EQ(s.recv, nullptr) << i;
    // The OR is 0 exactly when all three fields are 0.
    ASSERT_EQ(s.chanerr | s.revents2 | s.flag, 0) << i;
    ASSERT_EQ(ovx::g_chan.accepted_fds[i], -1) << i;
    ASSERT_EQ(channelClusterMap[i], nullptr) << i;
    ASSERT_EQ(channelClientMap[i], nullptr) << i;
  }
}

// The table is made once per process: each case below needs a process that
// has not made it yet.
TEST(ChannelTable, MadeOnceFromTheProcessLimit) {
  OVX_FRESH_PROCESS();
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  const struct rlimit saved = rl;
  // Lowering just the soft limit lets the process raise it again at the end without privileges.
  rl.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(cherrno, 0);
  EXPECT_EQ(chanInit_(), 0);
  ExpectEmptyTable(300);
  chanData* first = ovx::g_chan.slots;
  // With a different limit in force, an unchanged slot pointer and a capacity still at 300 show
  // that the second call neither rebuilt nor resized the table.
  rl.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(chanInit_(), 0);
  EXPECT_EQ(ovx::g_chan.slots, first);
  EXPECT_EQ(ovx::g_chan.capacity, 300);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(ChannelTable, UnreadableLimitGives256) {
  OVX_FRESH_PROCESS();
  ovxtest::ScopedSeam limit(ovx::OpenFileLimit, [] { return -1L; });
  EXPECT_EQ(chanInit_(), 0);
  ExpectEmptyTable(256);
}

TEST(ChannelTable, EachAllocationFailureLeavesNoTable) {
  OVX_FRESH_PROCESS();
  ovxtest::ScopedSeam limit(ovx::OpenFileLimit, [] { return 64L; });
  // The failure point moves one allocation further on each round until chanInit_ succeeds, so the
  // test need not know how many allocations there are.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    // The lambda ends the failure injection before the checks run, since the test framework
    // allocates memory too.
    const int r = [n] {
      auto fail = ovxtest::FailAllocation::After(n);
      return chanInit_();
    }();
    if (r == 0) break;
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(ovx::g_chan.made);
    EXPECT_EQ(ovx::g_chan.slots, nullptr);
    EXPECT_EQ(channelClusterMap, nullptr);
    EXPECT_EQ(channelClientMap, nullptr);
    // This bounds the loop if chanInit_ keeps failing: a failure at n = 10 ends the test.
    ASSERT_LT(n, 10);
  }
  // The successful try follows the failed ones in the same process, so it also shows that they
  // left nothing behind to spoil a later start.
  ExpectEmptyTable(64);
}


// The answer concerns the number, not the socket that once had it. Check a closed descriptor
// before opening another, which could be given the same number.
bool Open(int fd) { return fcntl(fd, F_GETFD) != -1; }

int Socket() { return socket(AF_UNIX, SOCK_STREAM, 0); }

// A small table: |n| slots.
class SmallTable {
 public:
  // The seam is installed in the initialiser list, before the body runs, so chanInit_ already sees
  // n. The cleanup comes first because chanInit_ keeps a table that exists.
  explicit SmallTable(long n) : limit_(ovx::OpenFileLimit, [] { return g_limit; }) {
    g_limit = n;
    chanCleanup_();
    EXPECT_EQ(chanInit_(), 0);
  }
  // The body runs before limit_ is destroyed, so the table goes while the replaced limit is still
  // in place, and no tiny table is left for later tests.
  ~SmallTable() { chanCleanup_(); }

 private:
  ovxtest::ScopedSeam<long (*)()> limit_;
};

TEST(ChannelSlots, AFullTableFailsAndTheLowestFreeSlotIsReused) {
  SmallTable table(4);
  EXPECT_EQ(getChanMaxSize_(), 4);
  EXPECT_EQ(getChanMaxSize(), 4L);
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) {
    fds.push_back(Socket());
    EXPECT_EQ(chanAddServSocket_(fds.back(), SOCK_STREAM, 0), i);
  }
  EXPECT_EQ(chanIndex_(), 4);
  // Every maker that takes a slot reports the full table its own way.
  const int spare = Socket();
  // Resetting the error before each call keeps the 81 left by the previous one from passing for a
  // new report.
  qrerrno = 0;
  EXPECT_EQ(chanAddServSocket_(spare, SOCK_STREAM, 0), -1);
  EXPECT_EQ(qrerrno, 81);
  qrerrno = 0;
  EXPECT_EQ(chanOpenSock_(spare, 0), -1);
  EXPECT_EQ(qrerrno, 81);
  qrerrno = 0;
  EXPECT_EQ(chanClientSocket_(AF_INET, SOCK_DGRAM, 0), -1);
  EXPECT_EQ(qrerrno, 81);
  cherrno = 0;
  EXPECT_EQ(chanOpen_(0, 0, 0), -1);
  EXPECT_EQ(cherrno, 5);
  // A maker that fails for lack of a slot leaves the caller's descriptor open, so it can be
  // offered again below.
  EXPECT_TRUE(Open(spare));
  EXPECT_EQ(chanIndex_(), 4);

  // Slots 2 and 1 are both free after this, and the next channel must take 1.
  ASSERT_EQ(chanClose_(2), 0);
  ASSERT_EQ(chanClose_(1), 0);
  EXPECT_FALSE(Open(fds[1]));
  EXPECT_EQ(chanSock_(1), -1);
  EXPECT_EQ(chanOpenSock_(spare, CHAN_OP_NOXDR), 1);
  EXPECT_EQ(chanSock_(1), spare);
  EXPECT_EQ(ovx::g_chan.slots[1].state, CH_CONN);
  // Slots 0, 1 and 3 are in use, yet the index stays 4: it is an upper bound for scanning, not a
  // count of open channels.
  EXPECT_EQ(chanIndex_(), 4);
  qrerrno = 0;
  EXPECT_EQ(chanSock_(4), -1);
  EXPECT_EQ(qrerrno, 82);
  EXPECT_EQ(chanSock_(-1), -1);
}

TEST(ChannelSlots, ClosingAndItsErrors) {
  chantest::Table table;
  const int fd = Socket();
  int k = chanOpenSock_(fd, 0);
  ASSERT_GE(k, 0);
  ASSERT_NE(ovx::g_chan.slots[k].send, nullptr);
  // Queued buffers go with the channel, a stashed one too.
  Buffer* b = nullptr;
  ASSERT_EQ(chanAllocBuf_(&b, 8), 0);
  b->len = 8;
  b->stashed = 1;
  ASSERT_EQ(chanEnqueue_(k, b), 0);
  EXPECT_EQ(chanClose_(k), 0);
  EXPECT_FALSE(Open(fd));
  EXPECT_EQ(ovx::g_chan.slots[k].state, CH_FREE);
  EXPECT_EQ(ovx::g_chan.slots[k].send, nullptr);
  cherrno = 0;
  EXPECT_EQ(chanClose_(k), -1);
  EXPECT_EQ(cherrno, 9);
  qrerrno = 0;
  EXPECT_EQ(chanClose_(-1), -1);
  EXPECT_EQ(qrerrno, 83);
  EXPECT_EQ(chanClose_(getChanMaxSize_()), -1);

  // chanClose2_ works on the caller's variable: -1 there counts as already closed and succeeds, a
  // successful close resets it to -1, and a failed close leaves it as it was.
  EXPECT_EQ(chanClose2_(nullptr), -1);
  int none = -1;
  EXPECT_EQ(chanClose2_(&none), 0);
  EXPECT_EQ(none, -1);
  k = chanOpenSock_(Socket(), 0);
  int var = k;
  EXPECT_EQ(chanClose2_(&var), 0);
  EXPECT_EQ(var, -1);
  // Putting the old number back imitates a stale copy of a channel that is already closed.
  var = k;
  EXPECT_EQ(chanClose2_(&var), -1);
  EXPECT_EQ(var, k);
}

TEST(ChannelSlots, CloseAllButOneAndCloseAll) {
  chantest::Table table;
  // Entry 0 names channel 1, the one that survives chanCloseAllBut_, so it must keep its value
  // until chanCloseAll_ runs.
  ovxtest::ScopedSeam<int> vaq0(vaqchans_[0], 1);
  ovxtest::ScopedSeam<int> vaq3(vaqchans_[3], 2);
  int fds[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = Socket();
    ASSERT_EQ(chanOpenSock_(fds[i], 0), i);
  }
  chanCloseAllBut_(1);
  EXPECT_FALSE(Open(fds[0]));
  EXPECT_TRUE(Open(fds[1]));
  EXPECT_FALSE(Open(fds[2]));
  EXPECT_EQ(chanSock_(1), fds[1]);
  EXPECT_EQ(vaqchans_[0], 1);
  chanCloseAll_();
  EXPECT_FALSE(Open(fds[1]));
  EXPECT_EQ(ovx::g_chan.slots[1].state, CH_FREE);
  // The cluster-information client forgets its channels.
  EXPECT_EQ(vaqchans_[0], -1);
  EXPECT_EQ(vaqchans_[3], -1);
}

TEST(ChannelSlots, ForgottenChannelsLeaveTheirDescriptorsOpen) {
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("channel_test", nullptr, 1, "LOG_WARNING");
    chantest::Table table;
    const int a = Socket();
    const int b = Socket();
    const int ka = chanOpenSock_(a, 0);
    const int kb = chanOpenSock_(b, 0);
    // The daemon has handed |a| over by other means; the number must not be
    // closed again behind the new owner's back.
    int handed[] = {a, 999};
    clean_illchannels(handed, 2, "test");
    EXPECT_EQ(ovx::g_chan.slots[ka].state, CH_FREE);
    EXPECT_EQ(ovx::g_chan.slots[ka].handle, -1);
    EXPECT_EQ(ovx::g_chan.slots[ka].flag, 0);
    EXPECT_TRUE(Open(a));
    EXPECT_EQ(chanSock_(kb), b);
    clean_illchannels(nullptr, 1, "test");
    clean_illchannels(handed, 0, "test");
    EXPECT_EQ(chanSock_(kb), b);
    // The slot is handed out again.
    EXPECT_EQ(chanOpenSock_(Socket(), 0), ka);
    // The table has given up this descriptor, so closing it falls to the test.
    close(a);
    // Failed expectations are recorded in the child's memory, so the exit code has to carry them
    // to the parent.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("test/clean_illchannels: Internal error. The handle"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("test/dump_channel: Dumping channel 0 (handle"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("clean_illchannels: Invalid argument.( openfd 0 num 1"), std::string::npos) << r.err;
}

TEST(ChannelSlots, CheckingFindsASocketClosedBehindTheTablesBack) {
  chantest::Table table;
  const int fd = Socket();
  const int k = chanOpenSock_(fd, 0);
  EXPECT_EQ(checkChan_(k), 0);
  close(fd);
  cherrno = 0;
  EXPECT_EQ(checkChan_(k), -1);
  EXPECT_EQ(cherrno, 9);
  // Inactive channels and free slots are not asked about.
  chanInactivate_(k);
  EXPECT_EQ(checkChan_(k), 0);
  chanActivate_(k);
  ovx::g_chan.slots[k].flag |= CH_FLAG_FOREIGN_FD;  // the number is gone
  ASSERT_EQ(chanClose_(k), 0);
  EXPECT_EQ(checkChan_(k), 0);
  qrerrno = 0;
  EXPECT_EQ(checkChan_(-1), -1);
  EXPECT_EQ(qrerrno, 83);
  // A slot that claims a state but has no socket.
  ovx::g_chan.slots[k].state = CH_DISC;
  cherrno = 0;
  EXPECT_EQ(checkChan_(k), -1);
  EXPECT_EQ(cherrno, 9);
  ovx::g_chan.slots[k].state = CH_FREE;
}

TEST(ChannelSlots, InactivatingParksAndActivatingRestores) {
  chantest::Table table;
  const int k = chanAddServSocket_(Socket(), SOCK_STREAM, 0);
  ASSERT_EQ(ovx::g_chan.slots[k].state, CH_WAIT);
  chanInactivate_(k);
  // A second call must not park CH_INACTIVE over the saved CH_WAIT, or activating could no longer
  // restore the original state.
  chanInactivate_(k);
  EXPECT_EQ(ovx::g_chan.slots[k].state, CH_INACTIVE);
  chanActivate_(k);
  EXPECT_EQ(ovx::g_chan.slots[k].state, CH_WAIT);
  chanActivate_(k);
  EXPECT_EQ(ovx::g_chan.slots[k].state, CH_WAIT);
  // Out-of-range numbers just have to be ignored. 100000 lies beyond the largest possible
  // capacity, 65535.
  chanInactivate_(-1);
  chanActivate_(100000);
}

TEST(ChannelTable, GrowsWithTheLimitAndSurvivesFailedGrowth) {
  SmallTable table(4);
  const int fd = Socket();
  ASSERT_EQ(chanOpenSock_(fd, 0), 0);
  // With the limit unchanged, growing succeeds and leaves the four slots as they are.
  EXPECT_EQ(chanRealloc_(), 0);
  EXPECT_EQ(getChanMaxSize_(), 4);
  g_limit = 40;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    // As in the creation test, the failure ends with the lambda. After a failed growth the old
    // capacity and the open channel must both remain usable.
    const int r = [n] {
      auto fail = ovxtest::FailAllocation::After(n);
      return chanRealloc_();
    }();
    if (r == 0) break;
    EXPECT_EQ(r, -1);
    EXPECT_EQ(getChanMaxSize_(), 4);
    EXPECT_EQ(chanSock_(0), fd);
    ASSERT_LT(n, 10);
  }
  EXPECT_EQ(getChanMaxSize_(), 40);
  EXPECT_EQ(ovx::g_chan.alloc_size, 40);
  EXPECT_EQ(chanSock_(0), fd);
  // Slot 0 still holds the live channel, so the check for empty slots starts at 1 and covers the
  // added ones too.
  for (int i = 1; i < 40; ++i) {
    ASSERT_EQ(ovx::g_chan.slots[i].handle, -1) << i;
    ASSERT_EQ(ovx::g_chan.accepted_fds[i], -1) << i;
    ASSERT_EQ(channelClientMap[i], nullptr) << i;
  }
  chanData* slots = nullptr;
  ASSERT_EQ(chanData_(&slots), 0);
  EXPECT_EQ(slots, ovx::g_chan.slots);
  EXPECT_EQ(chanData_(nullptr), -1);
}

TEST(ChannelTable, CleanupClosesEverythingAndStartsAfresh) {
  chanCleanup_();
  EXPECT_EQ(chanInit_(), 0);
  const int fd = Socket();
  ASSERT_EQ(chanOpenSock_(fd, 0), 0);
  EXPECT_EQ(chanCleanup_(), 0);
  EXPECT_FALSE(Open(fd));
  EXPECT_FALSE(ovx::g_chan.made);
  EXPECT_EQ(chanIndex, 0);
  EXPECT_EQ(getChanMaxSize_(), 0);
  EXPECT_EQ(channelClusterMap, nullptr);
  chanData* slots = nullptr;
  EXPECT_EQ(chanData_(&slots), -1);
  // Cleaning up with no table present is a success as well.
  EXPECT_EQ(chanCleanup_(), 0);
  // A channel made without a table makes it first.
  const int again = Socket();
  EXPECT_EQ(chanOpenSock_(again, 0), 0);
  EXPECT_TRUE(ovx::g_chan.made);
  chanCleanup_();
}

TEST(ChannelDiagnostics, DumpsAndBacklogs) {
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("channel_test", nullptr, 1, "LOG_DEBUG");
    chantest::Table table;
    const int k = chanOpenSock_(Socket(), 0);
    // The two buffers total 2048 + 1024 = 3072 bytes, which the backlog line reports as 3 K in 2
    // buffers.
    for (unsigned size : {2048u, 1024u}) {
      Buffer* b = nullptr;
      chanAllocBuf_(&b, static_cast<int>(size));
      b->len = size;
      chanEnqueue_(k, b);
    }
    // Marking 100 bytes of the first buffer as sent gives the expected totals: 3072 - 100 = 2972
    // left.
    ovx::g_chan.slots[k].send->forw->pos = 100;
    dump_channel_backlog(k, LOG_INFO, "me");
    // One channel is open, so chanIndex is 1 and channel 1 is just out of range.
    dump_channel_backlog(k + 1, LOG_INFO, "me");
    printChanData("me", LOG_INFO, k);
    printChanData("me", LOG_INFO, -1);
    // The class is switched on right before closing, because the expected dump lines carry
    // chanClose_ as their caller.
    logclass |= LC_COMM;
    chanClose_(k);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* line :
       {"me/dump_channel_backlog: sending buffer of the channel [0] has [2] buffers and [3 K] data",
        "dump_channel_backlog: Invalid argument.( chfd 1 chanIndex 1 caller",
        "me: channel id: <0>, socket <", "\tsend: totalLen <3072>, totalSent <100>, totalLeft <2972>, totalNum <2>",
        "\trecv: totalLen <0>, totalSent <0>, totalLeft <0>, totalNum <0>",
        "chanClose_/dump_channel: Dumping channel 0 (handle", "chanClose_/dump_channel: Dumping sending buffer list",
        "pos 100 len 2048 stashed 0)"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // Nothing was queued for receiving, so the backlog report must leave that direction out.
  EXPECT_EQ(r.err.find("receiving buffer of the channel"), std::string::npos) << r.err;
}

TEST(ChannelDiagnostics, EventPollHooksStayEmpty) {
  setUseEPoll(1);
  EXPECT_EQ(epoll_del(3, 0), 0);
  closeEPollSocket();
}

}  // namespace
