// Fuzz target for the condensed host-list checker and expansion.
//
// Input: the text of one condensed name (up to the first NUL). The checker's
// count must match what the expansion of a single-group name yields, no
// generated name may be longer than the text, and a failure must carry a
// result code with its qrerrno. The expansion runs under a small host limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "lib.err.h"
#include "lib.hostlist.h"

namespace {

constexpr int kLimit = 2000;

void Release(char **list, int n) {
  for (int i = 0; i < n; ++i) std::free(list[i]);
  std::free(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = FuzzText(data, size);
  int result = 0;
  long long count = checkHostPattern_ext(text.c_str(), &result);
  Check(count == -1 ? (result >= 341 && result <= 349 && qrerrno == result - 202) : count >= 1);

  int n = 0;
  char **list = expandCondensedHosts_ext(text.c_str(), &n, kLimit, &result);
  if (list == nullptr) {
    Check(n == 0);
    Check((result >= 341 && result <= 349) || result == 375);
  } else {
    Check(n >= 1 && n <= kLimit);
    if (count > 0) Check(n == count);
    for (int i = 0; i < n; ++i) Check(std::strlen(list[i]) <= text.size());
    Release(list, n);
  }

  n = 0;
  list = convert_multi_to_single_range(text.c_str(), &n, kLimit, &result);
  if (list != nullptr) {
    for (int i = 0; i < n; ++i) Check(checkHostPattern_ext(list[i], &result) >= 1);
    Release(list, n);
  }
  return 0;
}
