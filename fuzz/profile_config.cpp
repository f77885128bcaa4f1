// Fuzz target for the profiler's configuration text.
//
// Input: the text. A success must carry only settings in range; a failure
// must leave the settings cleared and name the reason.
#include <cstdint>
#include <string>

#include "base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  funcProfileParams p;
  const char *msg = nullptr;
  int rc = funcProfile_parseConfig(text.c_str(), &p, &msg);
  auto check = [](bool ok) {
    if (!ok) __builtin_trap();
  };
  if (rc == 0) {
    check(msg == nullptr);
    check((p.flags & ~0x1f) == 0 && p.logfunc == nullptr);
    check(!(p.flags & FUNC_PROFILE_TIMELEVEL) || p.timeLevel >= 1);
    check(!(p.flags & FUNC_PROFILE_INTERVAL) || p.interval >= 1);
    check(!(p.flags & FUNC_PROFILE_THRESHOLD) || (p.threshold >= 0.0f && p.threshold < 1.0f));
  } else {
    check(rc == -1 && msg != nullptr);
    check(p.flags == 0 && p.timeLevel == 0 && p.interval == 0 && p.threshold == 0.0f && p.logLevel == 0);
  }
  return 0;
}
