// Fuzz target for the word and value tokenisers over arbitrary text.
//
// Input: a mode byte (bit 0: Shift-JIS input, bit 1: raw enclosing characters
// from the next two bytes, else bits 2-3 pick '"', '(' or '['), two bytes for
// raw enclosing characters, then the text. Every tokeniser walks the text to
// its end; a result must consume input, respect its bound, and a failure must
// carry one of its error numbers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "base.h"
#include "text/internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.misc.h"
#include "nscache.h"

namespace {

using WordFn = char *(*)(char **);

void WalkWords(const std::string &text, WordFn fn, size_t bound) {
  std::vector<char> buf(text.c_str(), text.c_str() + text.size() + 1);
  char *cursor = buf.data();
  while (char *w = fn(&cursor)) {
    size_t n = std::strlen(w);
    Check(n > 0 && n <= bound);
    Check(cursor > buf.data() && cursor <= buf.data() + std::strlen(buf.data()));
  }
}

using ValueFn = char *(*)(char **, char, char);

void WalkValues(const std::string &text, ValueFn fn, char ch1, char ch2, bool q2) {
  std::vector<char> buf(text.c_str(), text.c_str() + text.size() + 1);
  char *cursor = buf.data();
  const char *end = buf.data() + std::strlen(buf.data());
  for (;;) {
    char *before = cursor;
    char *v = fn(&cursor, ch1, ch2);
    Check(cursor >= buf.data() && cursor <= end);
    if (v == nullptr) {
      Check(qrerrno == 0 || qrerrno == 68 || qrerrno == 23 || qrerrno == 98);
      break;
    }
    Check(cursor > before);
    Check(qrerrno == 0 || (q2 && qrerrno == 126));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  static const char kPairs[][2] = {{'"', '"'}, {'(', ')'}, {'[', ']'}, {'"', '"'}};
  const uint8_t mode = data[0];
  char ch1 = kPairs[(mode >> 2) & 3][0];
  char ch2 = kPairs[(mode >> 2) & 3][1];
  if (mode & 2) {
    ch1 = static_cast<char>(data[1]);
    ch2 = static_cast<char>(data[2]);
  }
  tzk_set_shift_jis(mode & 1);
  // The tokenisers see text up to the first NUL, as they would a C string.
  std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
  text = text.c_str();

  WalkWords(text, getNextWord_, 4095);
  WalkWords(text, getNextWord2_, 4095);
  WalkWords(text, getNextWordNoStrip_, 4095);
  WalkWords(text, [](char **l) { return getNextWord1_(l); }, 4607);
  WalkWords(text, [](char **l) { return getNextWordSet(l, " ,[]"); }, 40959);
  WalkWords(text, [](char **l) { return getNextWordSet2(l, ",;"); }, SIZE_MAX);
  WalkWords(text, [](char **l) { return getNextStr_(l, "\"'"); }, 2047);

  WalkValues(text, getNextValueQ_, ch1, ch2, false);
  WalkValues(text, getNextValueQEx_, ch1, ch2, false);
  WalkValues(text, getNextValueQLong_, ch1, ch2, false);
  WalkValues(text, getNextValueQ2_, ch1, ch2, true);

  std::vector<char> out(text.size() + 1);
  int used = stripQStr(text.c_str(), out.data());
  Check(used == -1 || (used > 0 && static_cast<size_t>(used) <= text.size()));
  if (char *s = stripBlanksBetweenBrackets(text.c_str())) {
    Check(std::strlen(s) <= text.size());
    if (tzk_strchr(text.c_str(), '[') == nullptr) std::free(s);  // the caller's copy
  }
  std::string needle = text.substr(0, text.size() % 7);
  Check(reverse_strstr(text.c_str(), needle.c_str()) != nullptr);
  setInStr(needle.c_str(), text.c_str());

  tzk_set_shift_jis(0);
  ovx::ReleaseTokenBuffers();
  return 0;
}
