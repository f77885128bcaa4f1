// Fuzz target for time windows.
//
// Input: a byte choosing the local zone, then the window text. Every window
// that parsewindow keeps is valid, ends within hours 0-23 and days 1-7, and,
// in a text without letters (no zones), is a word of the text, in the text's
// order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base.h"
#include "config/internal.h"
#include "fuzz_util.h"

namespace {

void Quiet(int, int, int, const char *) {}

std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> out;
  std::string copy = text;
  char *c = copy.data();
  while (char *w = getNextWord_(&c)) out.emplace_back(w);
  return out;
}

bool HasLetter(const std::string &s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ovx::DefsMessage = Quiet;
  static const char *const kZones[] = {"UTC0", "EST5EDT", "<+0545>-5:45", "<-12>12", "<+14>-14", "NST3:30"};
  setenv("TZ", kZones[data[0] % 6], 1);
  const std::string text = FuzzText(data + 1, size - 1);
  const int line = 1;
  char *got = parsewindow(text.c_str(), "fuzz", &line, "Host");
  if (got != nullptr) {
    const std::vector<std::string> kept = Words(got), given = Words(text);
    Check(!kept.empty());
    size_t next = 0;
    for (const std::string &w : kept) {
      std::string check = w;
      Check(validWindow(check.data(), "fuzz") == 0);
      if (HasLetter(text)) continue;
      while (next < given.size() && given[next] != w) ++next;
      Check(next < given.size());
      ++next;
    }
    std::free(got);
  }
  free4words();
  return 0;
}
