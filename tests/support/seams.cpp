/*
 * Saves process-wide state when a guard is built and puts it back when the guard is destroyed, so
 * nested guards unwind in reverse order. The guards cover heap text slots, log settings, the clock
 * source and signal state. The last function is different: it lets a case that needs an untouched
 * process run the same binary again with only that case selected, and turns the child's exit code
 * and gtest summary into a verdict.
 */
#include "seams.h"

#include <signal.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "lib.logmask.h"
#include "log/internal.h"
#include "support.h"

namespace ovxtest {

ScopedText::ScopedText(char*& slot, const std::optional<std::string>& value) : slot_(slot), saved_(slot) {
  slot_ = value ? strdup(value->c_str()) : nullptr;
}

ScopedText::~ScopedText() {
  // A slot that still holds the saved block must not be freed, because the next line hands that
  // block back to its owner.
  if (slot_ != saved_) std::free(slot_);
  slot_ = saved_;
}

// setlogmask(0) returns the current priority mask and leaves it unchanged.
ScopedLogSettings::ScopedLogSettings()
    : mask_(getCurLogMask()),
      systemMask_(setlogmask(0)),
      logclass_(logclass),
      timinglevel_(timinglevel),
      classFlags_(logclassArray, LOG_CLASS_FLAGS) {}

ScopedLogSettings::~ScopedLogSettings() {
  ovx::SetCurLogMask(mask_);
  setlogmask(systemMask_);
  logclass = logclass_;
  timinglevel = timinglevel_;
  std::memcpy(logclassArray, classFlags_.data(), classFlags_.size());
}

FakeClock* FakeClock::active_ = nullptr;

// The instance pointer is set before the clock source, and members are destroyed in reverse, so
// Read is never installed by this guard while active_ is null.
FakeClock::FakeClock(time_t seconds)
    : activeSeam_(active_, this), clockSeam_(ovx::clockSource, &FakeClock::Read) {
  Set(seconds);
}

void FakeClock::Read(ovx::ClockReading* out, bool) {
  FakeClock* c = active_;
  *out = c->reading;
  // Threads may read a clock that stands still; only a moving one is written.
  if (c->step != 0) c->reading.real += c->step;
}

struct ScopedSignals::Saved {
  std::vector<std::pair<int, struct sigaction>> actions;
  sigset_t mask;
  struct itimerval timer;
};

ScopedSignals::ScopedSignals(std::initializer_list<int> sigs) : saved_(std::make_unique<Saved>()) {
  for (int sig : sigs) {
    struct sigaction a;
    // With a null new action the call only reports the current disposition.
    sigaction(sig, nullptr, &a);
    saved_->actions.emplace_back(sig, a);
  }
  sigprocmask(SIG_BLOCK, nullptr, &saved_->mask);
  getitimer(ITIMER_REAL, &saved_->timer);
}

ScopedSignals::~ScopedSignals() {
  // The timer first, so that no alarm of the case meets a restored handler.
  setitimer(ITIMER_REAL, &saved_->timer, nullptr);
  // Handlers go back before the mask, so a signal that the old mask unblocks meets its restored
  // handler.
  for (const auto& [sig, a] : saved_->actions) sigaction(sig, &a, nullptr);
  sigprocmask(SIG_SETMASK, &saved_->mask, nullptr);
}

Fresh RunInFreshProcess() {
  const testing::UnitTest* unit = testing::UnitTest::GetInstance();
  if (unit->test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1) return Fresh::kHere;
  const testing::TestInfo* info = unit->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  char self[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is kept for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program to run " << name << " alone";
    return Fresh::kElsewhere;
  }
  self[n] = '\0';
  // The filter leaves the child a single test to run, which is the count checked at the top.
  ChildResult r = RunProgram({self, "--gtest_filter=" + name, "--gtest_color=no"});
  const std::string output = r.out + r.err;
  // A skipped test also exits with 0, so the summary text has to tell it from a pass.
  if (r.exited && r.exit_code == 0 && output.find("[  SKIPPED ] 1 test") != std::string::npos) {
    return Fresh::kSkippedElsewhere;
  }
  // Exit code 0 alone is not proof: a run whose filter matched nothing can end that way too, so
  // the summary must report one passed test.
  if (!r.exited || r.exit_code != 0 || output.find("[  PASSED  ] 1 test.") == std::string::npos) {
    ADD_FAILURE() << name << " failed in a process of its own:\n" << output;
  }
  return Fresh::kElsewhere;
}

}  // namespace ovxtest
