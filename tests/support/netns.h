// netns.h: running a piece of a test in a network namespace of its own, so
// that it may bind fixed and privileged ports and send to loopback without
// touching the machine's own network.
#ifndef OVX_TEST_NETNS_H
#define OVX_TEST_NETNS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "support.h"

namespace ovxtest {

// kNoNamespace is the exit code of a child that could not make one.
constexpr int kNoNamespace = 77;

// InNetns runs |body| in a child inside a new network namespace with its
// loopback up; the child's gtest failures make its exit code 1.
ChildResult InNetns(const std::function<void()>& body);

}  // namespace ovxtest

#define SKIP_UNLESS_ROOT()                                                          \
  do {                                                                              \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace"; \
  } while (0)

#define EXPECT_CHILD_OK(r)                                                                      \
  do {                                                                                          \
    if ((r).exit_code == ::ovxtest::kNoNamespace) {                                             \
      GTEST_SKIP() << "network namespaces are not available here";                              \
    }                                                                                           \
    EXPECT_TRUE((r).exited && (r).exit_code == 0) << (r).out << (r).err;                        \
  } while (0)

#endif
