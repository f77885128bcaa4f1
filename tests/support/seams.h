// seams.h: what a test uses to change the library's seams, globals and
// settings for one scope. Each guard puts back what was there before, so a
// binary run whole passes as well as one case at a time.
#ifndef OVX_TEST_SEAMS_H
#define OVX_TEST_SEAMS_H

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "lib.params.h"
#include "ovx_alloc.h"
#include "ovx_clock.h"

namespace ovxtest {

// ScopedSeam sets |var| (a seam, a global, a setting held in a variable) for
// the scope and puts the previous value back, whatever happened to it
// meanwhile. Without a value it only saves: the test may change |var| freely.
template <typename T>
class ScopedSeam {
 public:
  ScopedSeam(T& var, std::type_identity_t<T> value) : var_(var), saved_(var) { var_ = std::move(value); }
  explicit ScopedSeam(T& var) : var_(var), saved_(var) {}
  ~ScopedSeam() { var_ = saved_; }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  T& var_;
  T saved_;
};

// ScopedSetting is ScopedSeam for a setting the library keeps behind a getter
// and a setter (the log destination, the crypto path): it saves get() and
// hands it back to set() at the end.
template <typename Get>
class ScopedSetting {
 public:
  using Value = std::invoke_result_t<Get>;
  template <typename Set>
  ScopedSetting(Get get, Set set) : saved_(get()), set_(std::move(set)) {}
  ~ScopedSetting() { set_(saved_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  Value saved_;
  std::function<void(Value)> set_;
};
template <typename Get, typename Set>
ScopedSetting(Get, Set) -> ScopedSetting<Get>;

// ScopedText sets a heap-owned text slot (a parameter row's value, a global
// the library frees) to a heap copy of |value| (nullopt: null), never to the
// test's own storage. At the end it frees what the slot then holds (the
// library may have replaced the copy) and puts the first block back.
class ScopedText {
 public:
  ScopedText(char*& slot, const std::optional<std::string>& value);
  ~ScopedText();
  ScopedText(const ScopedText&) = delete;
  ScopedText& operator=(const ScopedText&) = delete;

 private:
  char*& slot_;
  char* saved_;
};

// ScopedParam is ScopedText on the value of row |row| of genParams_, or of
// another table's row.
class ScopedParam : public ScopedText {
 public:
  ScopedParam(int row, const std::optional<std::string>& value) : ScopedText(genParams_[row].paramValue, value) {}
  ScopedParam(config_param& row, const std::optional<std::string>& value) : ScopedText(row.paramValue, value) {}
};

// ScopedLogSettings saves the log settings a case may change through the
// library's calls (the library's log mask, the system log's priority mask,
// the log classes with their flags and the timing level) and puts them back.
class ScopedLogSettings {
 public:
  ScopedLogSettings();
  ~ScopedLogSettings();
  ScopedLogSettings(const ScopedLogSettings&) = delete;
  ScopedLogSettings& operator=(const ScopedLogSettings&) = delete;

 private:
  int mask_;
  int systemMask_;
  int logclass_;
  int timinglevel_;
  std::string classFlags_;
};

// FailAllocation arms the library's allocation fault injector (ovx_alloc.h)
// for its scope.
class FailAllocation {
 public:
  // Nth: the n-th following allocation fails, once (0: none).
  static FailAllocation Nth(long n) { return FailAllocation(ovx::AllocFaults{n, -1, 0}); }
  // After: n more allocations succeed, every later one fails.
  static FailAllocation After(long n) { return FailAllocation(ovx::AllocFaults{0, n, 0}); }

  // Fired: the failing allocation of Nth was reached.
  bool Fired() const { return ovx::allocFaults.failNth == 0; }
  // Calls: the allocations asked for since the injector was armed.
  long Calls() const { return ovx::allocFaults.calls; }

 private:
  explicit FailAllocation(ovx::AllocFaults f) : seam_(ovx::allocFaults, f) {}
  ScopedSeam<ovx::AllocFaults> seam_;
};

// FakeClock stands in for the library's clock (ovx_clock.h) for its scope:
// every reading returns |reading|, then moves the wall clock on by |step|
// microseconds.
class FakeClock {
 public:
  explicit FakeClock(time_t seconds);
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // Set puts the wall clock at |seconds|; the CPU times stay.
  void Set(time_t seconds) { reading.real = static_cast<int64_t>(seconds) * 1000000; }

  ovx::ClockReading reading{};
  int64_t step = 0;

 private:
  static void Read(ovx::ClockReading* out, bool cpuTimes);
  static FakeClock* active_;
  ScopedSeam<FakeClock*> activeSeam_;
  ScopedSeam<ovx::ClockFn> clockSeam_;
};

// ScopedSignals saves the dispositions of |sigs|, the signal mask and the
// real-time interval timer, and puts them back at the end: a case that
// installs a handler, blocks a signal or arms an alarm leaves the next one
// none of it.
class ScopedSignals {
 public:
  explicit ScopedSignals(std::initializer_list<int> sigs);
  ~ScopedSignals();
  ScopedSignals(const ScopedSignals&) = delete;
  ScopedSignals& operator=(const ScopedSignals&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Fresh tells where a case that needs a fresh process ran.
enum class Fresh { kHere, kElsewhere, kSkippedElsewhere };

// RunInFreshProcess: a case whose subject is the process's start state (a
// value the library decides once, a table it makes once) calls it first,
// through OVX_FRESH_PROCESS(). When this process runs that case alone (as
// CTest runs every case), kHere: the case goes on here. Otherwise the case runs
// alone in a new process of the same binary, its failures are reported here,
// and the case ends here.
Fresh RunInFreshProcess();

}  // namespace ovxtest

#define OVX_FRESH_PROCESS()                                                   \
  switch (::ovxtest::RunInFreshProcess()) {                                   \
    case ::ovxtest::Fresh::kHere:                                             \
      break;                                                                  \
    case ::ovxtest::Fresh::kSkippedElsewhere:                                 \
      GTEST_SKIP() << "skipped in its own process";                           \
    case ::ovxtest::Fresh::kElsewhere:                                        \
      return;                                                                 \
  }

#endif
