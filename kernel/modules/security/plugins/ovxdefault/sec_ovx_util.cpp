// Small helpers the plug-in's units share: its clock and constant-time
// comparison.
#include <ctime>

#include "sec_ovx_internal.h"

namespace ovx {
namespace {
time_t g_now_for_test = 0;
}  // namespace

time_t Now() { return g_now_for_test != 0 ? g_now_for_test : std::time(nullptr); }

void SetNowForTest(time_t t) { g_now_for_test = t; }

bool ConstantTimeEqual(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const volatile unsigned char*>(a);
  const auto* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

}  // namespace ovx
