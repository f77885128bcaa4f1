// Condensed host lists: the checker's counts and codes, zero padding, several
// bracket groups, the host limit, accumulation and host arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib.err.h"
#include "lib.hostlist.h"
#include "lib.logmask.h"
#include "support.h"

namespace {

using Names = std::vector<std::string>;

// Take copies the list and releases it as its receiver must.
Names Take(char **list, int n) {
  // The count must be the one the call reported, since it bounds both the copying and the freeing.
  // The strings go first and the array last, because the array holds the only pointers to them.
  // The list must not be used afterwards.
  Names out;
  for (int i = 0; i < n; ++i) {
    // A null slot becomes the text "<null>", since building a std::string from a null pointer is
    // undefined. Freeing that slot is harmless.
    out.emplace_back(list[i] != nullptr ? list[i] : "<null>");
    std::free(list[i]);
  }
  std::free(list);
  return out;
}

// Counts add up over the comma-separated parts: "h[1-3,5,07-09]" gives 3 + 1 + 3 = 7. Three ranges
// of 999999999 give 2999999997, which is past INT_MAX, so the wanted value is a long long.
TEST(hostlist_check, Counts) {
  struct Case {
    const char *pattern;
    long long want;
  } cases[] = {
      {"hostA", 1}, {"h[1-3]", 3}, {"h[1-3,5,07-09]", 7}, {"h[5]", 1}, {"h[0]", 1}, {"h[1:10]x", 10},
      {"[1-2]", 2}, {"h[00-05]", 6}, {"h[01-010]", 10}, {"h[1-999999999]", 999999999},
      {"h[1-999999999,1-999999999,1-999999999]", 2999999997LL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    int result = 0;
    EXPECT_EQ(checkHostPattern_ext(c.pattern, &result), c.want);
  }
}

// The return value says only that the pattern is bad. The reason comes through the result argument
// and qrerrno, which is 202 lower in these cases. Bounds of equal width that descend ("5-3", 345)
// differ from a first bound with more digits than the last ("10-9", 347). Ten digits are too many
// even when the value is 1.
TEST(hostlist_check, FailureCodes) {
  struct Case {
    const char *pattern;
    int result, err;
  } cases[] = {
      {"h[x1]", 341, 139}, {"h[1-]", 342, 140}, {"h[1:x]", 342, 140}, {"h[1,,2]", 343, 141},
      {"h[5-3]", 345, 143}, {"h[0000000001]", 346, 144}, {"h[10-9]", 347, 145}, {"h[1-010]", 348, 146},
      {"h[1-2-3]", 349, 147}, {"h[1a]", 349, 147}, {"", 344, 142}, {"]h", 344, 142},
      {"h[1]x[2]", 344, 142}, {"h[1", 344, 142}, {"h[99999999999999999999]", 346, 144},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    int result = 0;
    // Cleared for each case, so that a code left by the case before cannot pass for this one.
    qrerrno = 0;
    EXPECT_EQ(checkHostPattern_ext(c.pattern, &result), -1);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(qrerrno, c.err);
  }
  // A null pattern gives the same code as an empty one.
  int result = 0;
  EXPECT_EQ(checkHostPattern_ext(nullptr, &result), -1);
  EXPECT_EQ(result, 344);
}

// The width of the first bound sets the padding: "08-10" gives 08, 09, 10, while "8-10" gives 8,
// 9, 10. With "01-010" the names keep two digits up to h09, and the last one is h010, as its bound
// is written.
TEST(hostlist_expand, ZeroPadding) {
  struct Case {
    const char *pattern;
    Names want;
  } cases[] = {
      {"node[08-10]", {"node08", "node09", "node10"}},
      {"node[8-10]", {"node8", "node9", "node10"}},
      {"node[008-010]", {"node008", "node009", "node010"}},
      {"node[00-02]", {"node00", "node01", "node02"}},
      {"h[01-010]", {"h01", "h02", "h03", "h04", "h05", "h06", "h07", "h08", "h09", "h010"}},
      {"node[1-2,5]x", {"node1x", "node2x", "node5x"}},
      {"node[1:2]", {"node1", "node2"}},
      {"plain", {"plain"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    int n = 0;
    char **list = expandCondensedHostName(c.pattern, &n, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Take(list, n), c.want);
  }
  int n = 0;
  char **list = expandCondensedHostName("node[08-10]", &n, 1);  // the index texts alone
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Take(list, n), (Names{"08", "09", "10"}));
}

// The rightmost group varies fastest, so r1n1 is followed by r1n2 and not by r2n1. The limit is
// inclusive: two groups of two make 4 names, which a limit of 4 admits and a limit of 3 refuses.
TEST(hostlist_expand, SeveralGroupsAndTheLimit) {
  int n = 0, result = 0;
  char **list = expandCondensedHosts_ext("r[1-2]n[1-2]", &n, 4, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Take(list, n), (Names{"r1n1", "r1n2", "r2n1", "r2n2"}));

  // The count still says 4, but Take has released those names. It must go back to 0 before the
  // next call, because a count above 0 stands for names already held.
  n = 0;
  EXPECT_EQ(expandCondensedHosts_ext("r[1-2]n[1-2]", &n, 3, &result), nullptr);
  EXPECT_EQ(result, 375);
  EXPECT_EQ(qrerrno, 148);
  EXPECT_EQ(n, 0);

  // Here the last group stays condensed and the one before it is expanded, giving one single-range
  // pattern for r1 and one for r2.
  n = 0;
  list = convert_multi_to_single_range("r[1-2]n[1-2]", &n, INT_MAX, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Take(list, n), (Names{"r1n[1-2]", "r2n[1-2]"}));

  n = 0;
  list = expandCondensedHosts_ext("a[1-2]b[3]c[7-8]", &n, INT_MAX, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Take(list, n), (Names{"a1b3c7", "a1b3c8", "a2b3c7", "a2b3c8"}));

  // The first group is good and the second descends. The whole call fails with the second group's
  // code, and no partial list comes back.
  n = 0;
  EXPECT_EQ(expandCondensedHosts_ext("a[1-2]b[5-3]", &n, INT_MAX, &result), nullptr);
  EXPECT_EQ(result, 345);
}

// This form takes no list argument: a count above 0 on entry makes the call add to the list of the
// earlier call. The limit applies to old and new names together. After a failure the earlier
// pointer is dead as well, so it is not passed to Take.
TEST(hostlist_expand, AccumulatesAndReleasesOnFailure) {
  int n = 0, result = 0;
  char **list = expandCondensedHosts_ext("a[1-2]", &n, INT_MAX, &result);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(n, 2);
  // Two earlier names and three more exceed 4: the whole list goes.
  EXPECT_EQ(expandCondensedHosts_ext("h[1-3]", &n, 4, &result), nullptr);
  EXPECT_EQ(result, 375);
  EXPECT_EQ(n, 0);

  n = 0;
  EXPECT_EQ(expandCondensedHosts_ext("h[1-3]", &n, 2, &result), nullptr);
  EXPECT_EQ(result, 375);

  n = 0;
  // The returned pointer need not be kept, as the next call returns the whole list. Two names and
  // three more make 5, exactly the limit.
  ASSERT_NE(expandCondensedHosts_ext("a[1-2]", &n, INT_MAX, &result), nullptr);
  list = expandCondensedHosts_ext("h[1-3]", &n, 5, &result);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Take(list, n), (Names{"a1", "a2", "h1", "h2", "h3"}));
}

// The list travels through the last argument, and the return value is 0 or -1. Three names held
// and eight more would make 11, over the limit of 10. That failure zeroes the count but leaves the
// list alone, unlike the form without a list argument.
TEST(hostlist_expand, CallersListForm) {
  char **list = nullptr;
  int n = 0, result = 0;
  ASSERT_EQ(expandCondensedHosts_ext_r("x[1-2]", &n, 10, &result, &list), 0);
  ASSERT_EQ(expandCondensedHosts_ext_r("y", &n, 10, &result, &list), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(expandCondensedHosts_ext_r("z[1-8]", &n, 10, &result, &list), -1);
  EXPECT_EQ(result, 375);
  EXPECT_EQ(n, 0);  // the list stays the caller's
  // The literal 3 is needed because n is now 0. Passing n would free the array and leak its three
  // strings.
  EXPECT_EQ(Take(list, 3), (Names{"x1", "x2", "y"}));

  list = nullptr;
  n = 0;
  EXPECT_EQ(expandCondensedHosts_ext_r("h[1-]", &n, 10, &result, &list), -1);
  EXPECT_EQ(result, 342);
  EXPECT_EQ(list, nullptr);
}

// One entry may hold several patterns separated by blanks, but blanks inside brackets do not split
// it. A null entry keeps its place as a null slot. The total is 1 + 3 + 1 + 1 + 2 = 8.
TEST(hostlist_array, ExpandsCondensedEntries) {
  const char *entries[] = {"a", "b[1-2] c[5]", "d", nullptr, "e[ 1 - 2 ]"};
  char **out = nullptr;
  int bad = -1, result = 0;
  int n = expandHostlist(const_cast<char **>(entries), 5, &out, &bad, &result);
  ASSERT_EQ(n, 8);
  EXPECT_EQ(Take(out, n), (Names{"a", "b1", "b2", "c5", "d", "<null>", "e1", "e2"}));
}

// Two entries become 26 names, so the result cannot be sized by the number of entries. Checking
// n1, n25 and then m shows that order and contents survive.
TEST(hostlist_array, GrowsPastTheSpareRoom) {
  const char *entries[] = {"n[1-25]", "m"};
  char **out = nullptr;
  int bad = -1, result = 0;
  int n = expandHostlist(const_cast<char **>(entries), 2, &out, &bad, &result);
  ASSERT_EQ(n, 26);
  Names names = Take(out, n);
  EXPECT_EQ(names.front(), "n1");
  EXPECT_EQ(names[24], "n25");
  EXPECT_EQ(names.back(), "m");
}

TEST(hostlist_array, BadEntryAndArguments) {
  const char *entries[] = {"a", "x[2-1]"};
  // A non-null start value, never dereferenced, lets the later null check prove that the failing
  // call cleared the pointer.
  char **out = reinterpret_cast<char **>(1);
  int bad = -1, result = 0;
  {
    ovxtest::ScopedSeam trace(logclass, static_cast<int>(LC_TRACE));  // the failure's debug line is formed
    EXPECT_EQ(expandHostlist(const_cast<char **>(entries), 2, &out, &bad, &result), -1);
  }
  // The index of the bad entry counts from 0, so "x[2-1]" is 1.
  EXPECT_EQ(bad, 1);
  EXPECT_EQ(result, 345);
  EXPECT_EQ(qrerrno, 143);
  EXPECT_EQ(out, nullptr);

  // A negative count is an error with its own code, while a null array or a count of 0 is an empty
  // result of 0 names.
  EXPECT_EQ(expandHostlist(const_cast<char **>(entries), -1, &out, &bad, &result), -1);
  EXPECT_EQ(qrerrno, 3);
  EXPECT_EQ(expandHostlist(nullptr, 2, &out, &bad, &result), 0);
  EXPECT_EQ(expandHostlist(const_cast<char **>(entries), 0, &out, &bad, &result), 0);
  EXPECT_EQ(out, nullptr);
}

// Every allocation of an expansion fails in turn: the call gives 55 and
// qrerrno 98, releases the whole list (the sanitizer build finds a leak) and
// leaves the count 0; once memory is back the same call succeeds.
TEST(hostlist_memory, EachFailedAllocationReleasesTheList) {
  // The loop needs no upper bound: once nth exceeds the number of allocations in the call, nothing
  // fails and the success branch breaks out.
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    int n = 0, result = 0;
    // Made before the failure is armed, so that every failing round has an older name to release
    // too.
    ASSERT_NE(expandCondensedHosts_ext("a", &n, INT_MAX, &result), nullptr);  // an earlier name
    myerr = 0;
    char **list;
    bool failed;
    {
      auto fail = ovxtest::FailAllocation::Nth(nth);
      list = expandCondensedHosts_ext("r[1-2]n[01-03]", &n, INT_MAX, &result);
      failed = fail.Fired();
    }
    if (!failed) {
      ASSERT_NE(list, nullptr);
      // One earlier name plus 2 * 3 new ones.
      EXPECT_EQ(Take(list, n).size(), 7u);
      break;
    }
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(result, 55);
    EXPECT_EQ(qrerrno, 98);
    EXPECT_EQ(myerr, 55);
  }
}

// On success the entries give 1 + 12 + 1 + 1 = 15 names. Which of the two error codes appears
// depends on the allocation that failed, so either is accepted.
TEST(hostlist_memory, ArrayExpansionReleasesEverything) {
  const char *entries[] = {"a", "b[1-12] c", "d"};
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    char **out = nullptr;
    int bad = -1, result = 0;
    qrerrno = 0;
    int n;
    bool failed;
    {
      auto fail = ovxtest::FailAllocation::Nth(nth);
      n = expandHostlist(const_cast<char **>(entries), 3, &out, &bad, &result);
      failed = fail.Fired();
    }
    if (!failed) {
      ASSERT_EQ(n, 15);
      // Called for its releasing alone; the copied names are dropped.
      Take(out, n);
      break;
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(qrerrno == 23 || qrerrno == 98) << qrerrno;
  }
}

// Running out of memory differs from exceeding the limit: here the call releases the caller's
// list, x1 and x2 included, and sets the pointer to null. The caller must not free it again.
TEST(hostlist_memory, CallersListIsReleasedWhenMemoryRunsOut) {
  char **list = nullptr;
  int n = 0, result = 0;
  ASSERT_EQ(expandCondensedHosts_ext_r("x[1-2]", &n, 10, &result, &list), 0);
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(expandCondensedHosts_ext_r("y[1-2]", &n, 10, &result, &list), -1);
  }
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(result, 55);
}

}  // namespace
