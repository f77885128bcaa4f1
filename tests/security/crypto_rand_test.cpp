// randbytes fills the whole buffer from the kernel, through interruptions and
// short reads, falls back to the device file, and stops the process rather
// than hand back bytes it could not get.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>

#include <string>
#include <vector>

#include "crypto_internal.h"
#include "crypto_testing.h"
#include "rand.h"
#include "support.h"

namespace ovxtest {
namespace {

TEST(CryptoRand, FillsTheWholeBuffer) {
  unsigned char guard[3] = {0xAB, 0xAB, 0xAB};
  EXPECT_EQ(randbytes(guard, 0), 0);
  EXPECT_EQ(guard[0], 0xAB);
  std::vector<unsigned char> a(16), b(16);
  EXPECT_EQ(randbytes(a.data(), 16), 16);
  EXPECT_EQ(randbytes(b.data(), 16), 16);
  EXPECT_NE(a, b);
}

int g_calls = 0;

// One byte per call, every other call interrupted.
ssize_t Trickle(void* buf, size_t len, unsigned int) {
  if (++g_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  if (len == 0) return 0;
  static_cast<unsigned char*>(buf)[0] = static_cast<unsigned char>(0x30 + g_calls / 2);
  return 1;
}

ssize_t NoSyscall(void*, size_t, unsigned int) {
  errno = ENOSYS;
  return -1;
}

// A failure that leaves errno at 0 is still a failure.
ssize_t SilentFailure(void*, size_t, unsigned int) {
  errno = 0;
  return -1;
}

TEST(CryptoRand, RetriesInterruptionsAndShortReads) {
  ovx::RandomSourceForTest src = {Trickle, nullptr};
  RealRandomSource restore;
  ovx::SetRandomSourceForTest(&src);
  unsigned char buf[5] = {0};
  EXPECT_EQ(randbytes(buf, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "12345");
  EXPECT_EQ(g_calls, 10);
}

TEST(CryptoRand, FallsBackToTheDeviceWithoutGetrandom) {
  TempDir dir;
  ovx::RandomSourceForTest src = {NoSyscall, nullptr};
  std::string device = dir.Write("random", "0123456789abcdefXYZ");
  src.device = device.c_str();
  RealRandomSource restore;
  ovx::SetRandomSourceForTest(&src);
  unsigned char buf[16];
  EXPECT_EQ(randbytes(buf, 16), 16);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), "0123456789abcdef");
}

TEST(CryptoRand, StopsTheProcessWhenNoSourceCanFillTheBuffer) {
  TempDir dir;
  std::string short_file = dir.Write("short", "only7by");
  std::string missing = dir.Join("missing");
  for (auto source : {NoSyscall, SilentFailure}) {
    for (const std::string& device : {missing, short_file}) {
      SCOPED_TRACE(device + (source == NoSyscall ? " after ENOSYS" : " after a failure without errno"));
      ChildResult r = RunChild([&] {
        ovx::RandomSourceForTest src = {source, device.c_str()};
        ovx::SetRandomSourceForTest(&src);
        unsigned char buf[16];
        randbytes(buf, 16);
        return 0;  // not reached
      });
      EXPECT_FALSE(r.exited);
      EXPECT_EQ(r.signal, SIGABRT);
      EXPECT_NE(r.err.find("randbytes: no secure random source can be read"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace ovxtest
