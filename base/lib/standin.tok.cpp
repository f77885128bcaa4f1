// standin.tok.cpp: weak stand-ins for functions whose own units are being
// built on other branches. Each real definition, when it arrives, wins over
// the weak one here; then this file goes.
#include "standin.tok.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Stand-in: the error number of the error-number unit.
__attribute__((weak)) int qrerrno = 0;

// Stand-in: the heap copy of the string helpers.
__attribute__((weak)) char *putstr_(const char *s) { return strdup(s != nullptr ? s : ""); }

// Stand-in: the integer check of the number helpers.
__attribute__((weak)) char isint_(const char *word) {
  if (word == nullptr || word[0] == '\0') return 0;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(word, &end, 10);
  if (errno == ERANGE || *end != '\0') return 0;
  return v >= -2147483646L && v <= 2147483647L;
}

namespace {

int g_shiftJis = 0;

bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xF5); }
bool IsTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Scan finds the first (last == false) or last match of c before the
// terminator, stepping over Shift-JIS trail bytes while the mode is on.
const char *Scan(const char *s, int c, bool last) {
  const char *found = nullptr;
  for (; *s != '\0'; ++s) {
    if (*s == static_cast<char>(c)) {
      if (!last) return s;
      found = s;
    }
    if (g_shiftJis && IsLead(static_cast<unsigned char>(s[0])) &&
        IsTrail(static_cast<unsigned char>(s[1])))
      ++s;
  }
  return found;
}

}  // namespace

// Stand-in: the Shift-JIS-aware separator search of the catalogue unit.
__attribute__((weak)) char *tzk_strchr(const char *s, int c) {
  if (s == nullptr) return nullptr;
  if (static_cast<char>(c) == '\0') return const_cast<char *>(s + std::strlen(s));
  return const_cast<char *>(Scan(s, c, false));
}

// Stand-in: the Shift-JIS-aware separator search of the catalogue unit.
__attribute__((weak)) char *tzk_strrchr(const char *s, int c) {
  if (s == nullptr) return nullptr;
  return const_cast<char *>(Scan(s, c, true));
}

// Stand-in: the Shift-JIS switch of the catalogue unit.
__attribute__((weak)) void tzk_set_shift_jis(int flag) { g_shiftJis = flag != 0; }

// Stand-in: the catalogue lookup; without a catalogue the default text is the
// text to use.
__attribute__((weak)) char *_i18n_msg_get(nl_catd, int, int, const char *msgString) {
  return const_cast<char *>(msgString);
}

// Stand-in: the name-service cache keeps its own copy of the class word; until
// the cache exists there is nothing to update.
__attribute__((weak)) void ns_setLogClass(int) {}
