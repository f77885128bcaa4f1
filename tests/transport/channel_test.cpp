// The channel table's creation.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>

#include "base.h"
#include "transport/internal.h"
#include "support.h"

namespace {

long g_limit = 0;
long FakeLimit() { return g_limit; }

TEST(ChannelTable, CapacityFollowsTheOpenFileLimit) {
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
  rl.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(cherrno, 0);
  EXPECT_EQ(chanInit_(), 0);
  ExpectEmptyTable(300);
  chanData* first = ovx::g_chan.slots;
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
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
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
    ASSERT_LT(n, 10);
  }
  ExpectEmptyTable(64);
}

}  // namespace
