/*
 * Runs a test body in a child that first moves into a new network namespace and turns on its
 * loopback, which starts out down.
 */
#include "netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

namespace ovxtest {
namespace {

void LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strcpy(ifr.ifr_name, "lo");
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
}

}  // namespace

ChildResult InNetns(const std::function<void()>& body) {
  return RunChild([&] {
    // Must come before LoopbackUp, which would otherwise act on the machine's own interface.
    if (unshare(CLONE_NEWNET) != 0) return kNoNamespace;
    LoopbackUp();
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
}

}  // namespace ovxtest
