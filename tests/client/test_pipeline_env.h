// test_pipeline_env.h: a configuration for the call pipeline inside a test's
// network namespace, with the scripted daemon, and a monotonic clock that a
// case steps by hand.
#ifndef OVX_TEST_PIPELINE_ENV_H
#define OVX_TEST_PIPELINE_ENV_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/internal.h"
#include "lib.err.h"
#include "lib.initenv.h"
#include "netns.h"
#include "seams.h"
#include "support.h"
#include "vaqd.h"

namespace ovxtest {

// StepClock replaces the pipeline's monotonic clock: every reading moves it
// on by |step| ms, so a receive time-out runs out after a few readings while
// each real wait lasts at most one step's remainder. Readings are counted.
class StepClock {
 public:
  explicit StepClock(int64_t step) : seam_(ovx::vaqSeams.nowMs, Read) {
    step_ = step;
    now_ = 0;
    readings_ = 0;
  }
  static int64_t readings() { return readings_; }

 private:
  static int64_t Read() {
    ++readings_;
    const int64_t t = now_;
    now_ += step_;
    return t;
  }
  static inline int64_t step_ = 0;
  static inline int64_t now_ = 0;
  static inline int64_t readings_ = 0;
  ScopedSeam<int64_t (*)()> seam_;
};

// NoSleep counts the pauses between tries instead of sleeping.
class NoSleep {
 public:
  NoSleep() : seam_(ovx::vaqSeams.sleepMs, [](int) { ++count_; }) { count_ = 0; }
  static int count() { return count_; }

 private:
  static inline int count_ = 0;
  ScopedSeam<void (*)(int)> seam_;
};

// OwnHostName is this machine's host name, which the multicast asks first.
inline std::string OwnHostName() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

// ClientEnv writes qrt.conf (daemon port 36000, the layer off, |conf| added)
// and the hosts file of |script|'s hosts (the own host at 127.0.0.10) into a
// directory of its own, loads it with initenv_ and starts the daemon. Use it
// inside InNetns.
class ClientEnv {
 public:
  ClientEnv(const std::string& script, const std::string& conf = "") {
    dir_.Write("qrt.conf", "QRT_CONFDIR=" + dir_.path() + "\nQRT_SERVERDIR=" + dir_.path() + "\nQRT_TMPDIR=" +
                               dir_.path() + "\nQRT_ENABLE_OVX=n\nQRT_VAQ_PORT=36000\n" + conf);
    WriteDaemonHosts(dir_.path(), script, "127.0.0.10 " + OwnHostName() + "\n");
    env_ = std::make_unique<ScopedEnv>("QRT_ENVDIR", dir_.path());
    EXPECT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    daemon_ = std::make_unique<TestDaemon>(script);
  }
  TestDaemon& daemon() { return *daemon_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<TestDaemon> daemon_;
};

// Port of a slot, and whether it holds |addr|.
inline int SlotPort(int slot) { return sockaddr_getport(&sockIds_[slot]); }
inline std::string SlotAddr(int slot) {
  char text[64] = "";
  sockaddr_ntop_address(&sockIds_[slot], text, sizeof text, 0);
  return text;
}

}  // namespace ovxtest

#endif
