// lib.sections.cpp: the section grammar of definition files, and the message
// writer that the definition-file units share.
#include "lib.sections.h"

#include <pwd.h>
#include <strings.h>
#include <syslog.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ovx_alloc.h"
#include "ovx_ascii.h"
#include "ovx_lines.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.proc.h"
#include "lib.readers.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "core/internal.h"
#include "internal.h"
#include "lib.users.h"

// Section readers declare key lists as arrays of these records.
static_assert(offsetof(keymap, key) == 0 && offsetof(keymap, val) == 8 && offsetof(keymap, position) == 16);
static_assert(sizeof(keymap) == 24);
static_assert(offsetof(admins, nAdmins) == 0 && offsetof(admins, adminIds) == 8);
static_assert(offsetof(admins, adminGIds) == 16 && offsetof(admins, adminNames) == 24 && sizeof(admins) == 32);

namespace ovx {
namespace {

void SyslogMessage(int level, int, int, const char *text) { qr_syslog(level, "%s", text); }

}  // namespace

DefsMessageFn DefsMessage = SyslogMessage;

namespace {

void VDefsLog(bool lookup, int level, int set, int number, const char *format, va_list ap) {
  const int savedErrno = errno;
  const char *fmt = lookup ? CatalogueFormat(set, number, format) : format;
  // As long as the logger's own message buffer: a longer text would be cut
  // there anyway.
  char text[16384];
  errno = savedErrno;  // for "%m"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::vsnprintf(text, sizeof text, fmt, ap) < 0) text[0] = '\0';
#pragma GCC diagnostic pop
  DefsMessage(level, set, number, text);
  errno = savedErrno;
}

}  // namespace

void DefsLog(int level, int set, int number, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  VDefsLog(true, level, set, number, format, ap);
  va_end(ap);
}

void DefsLogText(int level, int set, int number, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  VDefsLog(false, level, set, number, format, ap);
  va_end(ap);
}

bool FirstWord(const char *line, char (&out)[kWordSize], char **rest) {
  char *cursor = const_cast<char *>(line != nullptr ? line : "");
  char *w = getNextWord_(&cursor);
  if (rest != nullptr) *rest = cursor;
  if (w == nullptr) {
    out[0] = '\0';
    return false;
  }
  const size_t n = strnlen(w, sizeof out - 1);
  std::memcpy(out, w, n);
  out[n] = '\0';
  return true;
}

bool FirstWordIs(const char *line, const char *keyword, char **rest) {
  char w[kWordSize];
  return FirstWord(line, w, rest) && strcasecmp(w, keyword) == 0;
}

bool EndOfSkippedSection(const char *line, const char *qrfile, int lineNum, const char *section, int noName,
                         int wrongName) {
  char *rest;
  if (!FirstWordIs(line, "End", &rest)) return false;
  char name[kWordSize];
  const char *file = qrfile != nullptr ? qrfile : "", *expected = section != nullptr ? section : "";
  if (!FirstWord(rest, name)) {
    DefsLog(LOG_ERR, QR_NL_SETN, noName, "%s(%d): Section ended without section name, ignored", file, lineNum);
  } else if (strcasecmp(name, expected) != 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, wrongName, "%s(%d): Section %s ended with wrong section name: %s, ignored", file,
            lineNum, expected, name);
  }
  return true;
}

void PrematureEof(const char *func, const char *file, int line, const char *section) {
  DefsLog(LOG_ERR, QR_NL_FAILN, 33, "%s: %s(%d): Premature EOF in section %s", func, file != nullptr ? file : "",
          line, section != nullptr ? section : "");
}

namespace {

// What ends a word's bytes, or is noted on the way.
enum : unsigned char { kInWord = 0, kWordEnd, kClose };
constexpr std::array<unsigned char, 256> kWordByte = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '\0' || IsCSpace(static_cast<char>(c)) ? kWordEnd : kInWord;
  t[')'] = kClose;
  return t;
}();

// WordEnd: the end of the word at |p| or its first ')'.
inline char *WordEnd(char *p) {
  while (kWordByte[static_cast<unsigned char>(*p)] == kInWord) ++p;
  return p;
}

bool EndsWord(char c) { return kWordByte[static_cast<unsigned char>(c)] == kWordEnd; }

// PlainRest: the ')' ending a plain group (below) whose text goes on at
// |s|, just after a blank, in the row |row|, else null. The text up to the
// ')' is looked at sixteen bytes at a time.
char *PlainRest(const char *row, char *s) {
#if defined(__SSE2__)
  char *close = std::strchr(s, ')');
  if (close == nullptr || close == s || IsCSpace(close[-1]) || !EndsWord(close[1])) return nullptr;
  const size_t n = static_cast<size_t>(close - s);
  const __m128i blankByte = _mm_set1_epi8(' ');
  unsigned afterBlank = 1;  // |s| follows a blank
  // odd: the bytes of the block at |at|, its first |seen| passed over, that
  // are white space other than a blank, or a blank after a blank.
  auto odd = [&](const char *at, unsigned seen) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i b = _mm_cmpeq_epi8(v, blankByte);
    const __m128i ws = _mm_or_si128(b, ovx::lines::TabToCrMask(v));
    const unsigned space = static_cast<unsigned>(_mm_movemask_epi8(ws)) >> seen;
    const unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(b)) >> seen;
    const unsigned bad = (space & ~blank) | (space & (space << 1 | afterBlank));
    afterBlank = space >> 15;
    return bad;
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (odd(s + i, 0) != 0) return nullptr;
  }
  if (i == n) return close;
  // The last piece is read in the block that ends at the ')', when that
  // block starts within the row (else the long way takes the group).
  return close - row >= 16 && odd(close - 16, static_cast<unsigned>(16 - (n - i))) == 0 ? close : nullptr;
#else
  // Without the blocks the long way takes the group.
  (void)row;
  (void)s;
  return nullptr;
#endif
}

// PlainGroupEnd: the ')' that ends the group whose text starts at |s| in
// the row |row| when that text already reads as its value (words one blank
// apart, the ')' right after the last one and ending it), else null. Past
// its first few bytes, a group is looked at in blocks: a walk byte by byte
// took a branch at every word.
char *PlainGroupEnd(const char *row, char *s) {
  if (*s == ')' || EndsWord(*s)) return nullptr;
  for (char *q = s + 1;; ++q) {
    q = WordEnd(q);
    if (*q == ')') return EndsWord(q[1]) ? q : nullptr;
    if (*q != ' ' || q[1] == ')' || EndsWord(q[1])) return nullptr;
    if (q - s >= 8) return PlainRest(row, q + 1);
  }
}

// CutValue cuts the next value of the ASCII row |row| at |p| in place, as
// getNextValueQ_ with '(' and ')' takes it: a word, or the words of a
// parenthesised group joined by one blank. 1 with |*value|, 0 at the end of
// the row, -1 for a group that never closes or has text after its ')'.
int CutValue(const char *row, char *&p, char **value) {
  // word takes the next word, noting its first and last ')' on the way.
  char *first = nullptr, *last = nullptr;
  auto word = [&p, &first, &last](char *&end) -> char * {
    while (IsCSpace(*p)) ++p;
    if (*p == '\0') return nullptr;
    char *start = p;
    first = last = nullptr;
    for (;;) {
      p = WordEnd(p);
      if (*p != ')') break;
      if (first == nullptr) first = p;
      last = p++;
    }
    end = p;
    return start;
  };
  // done ends the value at |e|; the scan goes on after the word it ended in.
  auto done = [&p, value](char *start, char *e) {
    const char c = *p;
    *e = '\0';
    if (e == p && c != '\0') ++p;
    *value = start;
    return 1;
  };
  // A group that reads as written is taken before its first word is.
  while (IsCSpace(*p)) ++p;
  if (*p == '(') {
    if (char *close = PlainGroupEnd(row, p + 1); close != nullptr) {
      char *start = p + 1;
      p = close + 1;
      return done(start, close);
    }
  }
  char *end;
  char *w = word(end);
  if (w == nullptr) return 0;
  if (*w != '(') return done(w, end);
  char *start = w + 1;
  if (start == end) {
    start = word(end);
    if (start == nullptr) return -1;
  }
  // The first piece: its first ')' must be its last character.
  if (first != nullptr) return first == end - 1 ? done(start, first) : -1;
  char *out = end;  // the value so far is [start, out)
  for (;;) {
    char *nend;
    char *n = word(nend);
    if (n == nullptr) return -1;
    if (nend - n == 1 && *n == ')') return done(start, out);
    const size_t len = static_cast<size_t>(nend - n);
    *out++ = ' ';
    // Words one blank apart are already where they belong.
    const ptrdiff_t shift = n - out;
    if (shift != 0) std::memmove(out, n, len);
    out += len;
    // Of a later piece only the last ')' counts, and it must end the piece.
    if (last != nullptr) return last == nend - 1 ? done(start, last - shift) : -1;
  }
}

// SplitRow is MapValuesInPlace for a row of ASCII groups.
int SplitRow(keymap *keyList, char *line, const Columns &columns);

}  // namespace

void ClearValues(keymap *keyList) {
  for (keymap *k = keyList; k->key != nullptr; ++k) k->val = nullptr;
}

void PlaceColumns(keymap *keyList, Columns &c) {
  c.placed = 0;
  for (keymap *k = keyList; k->key != nullptr; ++k) c.placed += k->position != -1;
  c.tabled = c.placed < Columns::kTable ? c.placed : Columns::kTable;
  for (int j = 0; j < c.tabled; ++j) c.column[j] = nullptr;
  for (keymap *k = keyList; k->key != nullptr; ++k) {
    if (k->position >= 0 && k->position < c.tabled && c.column[k->position] == nullptr) c.column[k->position] = k;
  }
}

int MapValuesInPlace(keymap *keyList, char *line, std::string &spare, const Columns *columns) {
  if (keyList == nullptr) return -1;
  // Only the search for a group's ')' can depend on two-byte text (a trail
  // byte may look like one): while that is on, a row with bytes past ASCII
  // in a group goes through the full splitter, and its copies move into
  // |spare|.
  bool plain = true;
  if (ShiftJisOn()) {
    if (const char *group = std::strchr(line, '('); group != nullptr) {
      for (const char *q = group; plain && *q != '\0'; ++q) plain = static_cast<unsigned char>(*q) < 0x80;
    }
  }
  if (!plain) {
    ClearValues(keyList);
    const int rc = mapValues(keyList, line);
    if (rc != 0) return rc;
    spare.clear();
    for (keymap *k = keyList; k->key != nullptr; ++k) {
      if (k->val != nullptr) spare.append(k->val).push_back('\0');
    }
    size_t at = 0;
    for (keymap *k = keyList; k->key != nullptr; ++k) {
      if (k->val == nullptr) continue;
      const size_t n = std::strlen(k->val);
      std::free(k->val);
      k->val = spare.data() + at;
      at += n + 1;
    }
    return 0;
  }
  qrerrno = 0;
  if (columns == nullptr) {
    Columns own;
    PlaceColumns(keyList, own);
    return SplitRow(keyList, line, own);
  }
  return SplitRow(keyList, line, *columns);
}

namespace {

int SplitRow(keymap *keyList, char *line, const Columns &columns) {
  ClearValues(keyList);
  char *p = line;
  for (int i = 0;; ++i) {
    char *v = nullptr;
    const int got = CutValue(line, p, &v);
    if (got == 0 && i == columns.placed) return 0;
    if (got <= 0) {
      if (got < 0) qrerrno = QRE_CONF_SYNTAX;
      break;
    }
    keymap *k = i < columns.tabled ? columns.column[i] : nullptr;
    if (k == nullptr) {
      k = keyList;
      while (k->key != nullptr && k->position != i) ++k;
      if (k->key == nullptr) break;
    }
    k->val = v[0] == '-' && v[1] == '\0' ? v + 1 : v;
  }
  ClearValues(keyList);
  return -1;
}

}  // namespace

}  // namespace ovx

namespace {

using ovx::DefsLog;
using ovx::FirstWord;
using ovx::FirstWordIs;
using ovx::kWordSize;
using ovx::PrematureEof;

void ConfWarning() { putEnv("QRT_CONF_WARNING", "y"); }

const char *Or(const char *s, const char *dflt = "") { return s != nullptr ? s : dflt; }

int *Counter(int *p, int &local) { return p != nullptr ? p : &local; }

void FreeAllValues(keymap *keyList) {
  for (keymap *k = keyList; k->key != nullptr; ++k) {
    std::free(k->val);
    k->val = nullptr;
  }
}

// MapRow spreads one row over the placed keys with |next| taking each value.
template <class Next>
int MapRow(keymap *keyList, const char *line, Next next) {
  int placed = 0;
  for (keymap *k = keyList; k->key != nullptr; ++k) placed += k->position != -1;
  char *cursor = const_cast<char *>(line != nullptr ? line : "");
  int i = 0;
  for (;;) {
    char *v = next(&cursor);
    if (v == nullptr) {
      // The end of the row, or a group that never closes: a value no key
      // takes.
      if (qrerrno != 0) break;
      if (i == placed) return 0;
      break;
    }
    keymap *k = keyList;
    while (k->key != nullptr && k->position != i) ++k;
    if (k->key == nullptr) break;
    std::free(k->val);
    k->val = putstr_(std::strcmp(v, "-") == 0 ? "" : v);
    if (k->val == nullptr) break;
    ++i;
  }
  FreeAllValues(keyList);
  return -1;
}

}  // namespace

extern "C" {

char *getBeginLine(FILE *fp, int *LineNum) {
  int local = 0;
  LineNum = Counter(LineNum, local);
  while (char *l = getNextLineC_(fp, LineNum, 1)) {
    char *rest;
    if (FirstWordIs(l, "Begin", &rest)) return rest;
  }
  return nullptr;
}

char *getBeginLineWarning(FILE *fp, int *LineNum, const char *fileName) {
  int local = 0;
  LineNum = Counter(LineNum, local);
  while (char *l = getNextLineC_(fp, LineNum, 1)) {
    char w[kWordSize], *rest;
    if (!FirstWord(l, w, &rest)) continue;
    if (strcasecmp(w, "Begin") == 0) return rest;
    if (w[0] != '#') {
      DefsLog(LOG_WARNING, QR_NL_SETN, 5501, "%s: line %d at file %s: section begin expected, ignore line.",
              "getBeginLineWarning", *LineNum, Or(fileName));
    }
  }
  return nullptr;
}

char *getBeginLineFilterInclude(FILE *fp, int *LineNum, int *BeginFlag, const char *confFileName,
                                int *includeFlag, int *checkErrorFlag) {
  int local = 0, begun = 0, included = 0, error = 0;
  LineNum = Counter(LineNum, local);
  BeginFlag = Counter(BeginFlag, begun);
  includeFlag = Counter(includeFlag, included);
  checkErrorFlag = Counter(checkErrorFlag, error);
  while (char *l = getNextLineC_(fp, LineNum, 0)) {
    if (FirstWordIs(l, "#include")) {
      if (*includeFlag == 1) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5508,
                "%s: %s around line %d: Cannot use #include syntax in a file that is already included in "
                "configuration. #include line ignored.",
                "getBeginLineFilterInclude()", Or(confFileName), *LineNum);
      } else if (*BeginFlag == 1) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5509,
                "%s: %s around line %d: All configuration #include lines must come before any sections in the "
                "configuration file. #include line ignored.",
                "getBeginLineFilterInclude()", Or(confFileName), *LineNum);
      } else {
        return l;
      }
      *checkErrorFlag = 1;
      continue;
    }
    l = spliceLine(l, fp, LineNum);
    if (l == nullptr) return nullptr;
    char *rest;
    if (FirstWordIs(l, "Begin", &rest)) {
      *BeginFlag = 1;
      return rest;
    }
  }
  return nullptr;
}

int isSectionEnd(const char *linep, const char *qrfile, int *LineNum, const char *sectionName) {
  char *rest;
  if (linep == nullptr) return 0;
  // Most lines are rows: one look at the first letter turns them away.
  const char *first = linep;
  while (ovx::IsCSpace(*first)) ++first;
  if (*first != 'E' && *first != 'e') return 0;
  if (!FirstWordIs(linep, "End", &rest)) return 0;
  const int line = LineNum != nullptr ? *LineNum : 0;
  const char *expected = Or(sectionName);
  char name[kWordSize];
  if (!FirstWord(rest, name)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5400,
            "%s(%d): section %s ended without section name. Section should end with 'End %s'. Missing section "
            "name ignored, creating %s",
            Or(qrfile), line, expected, expected, expected);
    ConfWarning();
  } else if (strcasecmp(name, expected) != 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5401,
            "%s(%d): section %s ended with wrong section name, %s. Section should end with 'End %s'. Incorrect "
            "section name ignored, creating %s.",
            Or(qrfile), line, expected, name, expected, expected);
    ConfWarning();
  }
  return 1;
}

void doSkipSection(FILE *fp, int *LineNum, const char *qrfile, const char *sectionName) {
  int local = 0;
  LineNum = Counter(LineNum, local);
  while (char *l = getNextLineC_(fp, LineNum, 1)) {
    if (ovx::EndOfSkippedSection(l, qrfile, *LineNum, sectionName, 5407, 5408)) return;
  }
  PrematureEof("doSkipSection", qrfile, *LineNum, sectionName);
}

int checkSectionIntegrity(FILE *fp, int *lineNum, char **sectionName) {
  if (fp == nullptr || lineNum == nullptr || sectionName == nullptr) return 1;
  char open[kWordSize] = "";  // the open section's name; empty: none
  const char *fault = nullptr;
  char found[kWordSize];
  while (char *l = getNextLineC_(fp, lineNum, 1)) {
    char w[kWordSize], *rest;
    if (!FirstWord(l, w, &rest)) continue;
    const bool begin = strcasecmp(w, "Begin") == 0;
    if (!begin && strcasecmp(w, "End") != 0) continue;
    const bool named = FirstWord(rest, found);
    if (begin) {
      if (open[0] != '\0') {
        fault = open;
        break;
      }
      if (named) std::memcpy(open, found, sizeof open);
      continue;
    }
    if (!named) continue;
    if (open[0] == '\0') {
      fault = found;
      break;
    }
    if (strcasecmp(found, open) != 0) {
      fault = open;
      break;
    }
    open[0] = '\0';
  }
  if (fault == nullptr && open[0] != '\0') fault = open;
  if (fault == nullptr) return 1;
  *sectionName = putstr_(fault);
  if (*sectionName == nullptr) qrerrno = QRE_NO_MEM;
  return 0;
}

int keyMatch(keymap *keyList, const char *line, int exact) {
  if (keyList == nullptr) return 0;
  for (keymap *k = keyList; k->key != nullptr; ++k) k->position = -1;
  char *cursor = const_cast<char *>(line != nullptr ? line : "");
  int index = 0;
  while (char *w = getNextWord_(&cursor)) {
    keymap *k = keyList;
    while (k->key != nullptr && strcasecmp(k->key, w) != 0) ++k;
    if (k->key == nullptr || k->position != -1) return 0;
    k->position = index++;
  }
  if (exact != 0) {
    for (keymap *k = keyList; k->key != nullptr; ++k) {
      if (k->position == -1) return 0;
    }
  }
  return 1;
}

char *getNextValue(char **line) { return getNextValueQ_(line, '(', ')'); }

int mapValues(keymap *keyList, const char *line) {
  if (keyList == nullptr) return -1;
  FreeAllValues(keyList);
  return MapRow(keyList, line, [](char **c) { return getNextValue(c); });
}

int mapValuesNoStrip(keymap *keyList, const char *line) {
  if (keyList == nullptr) return -1;
  ovx::ClearValues(keyList);
  return MapRow(keyList, line, [](char **c) {
    // getNextValueQLong_ leaves qrerrno alone on a bare word; a row's end
    // must not look like an error left from before.
    qrerrno = 0;
    return getNextValueQLong_(c, '(', ')');
  });
}

void freeKeyList(keymap *keyList) {
  if (keyList == nullptr) return;
  for (keymap *k = keyList; k->key != nullptr; ++k) {
    if (k->position == -1) continue;
    std::free(k->val);
    k->val = nullptr;
  }
}

int LiC_checkKeywords(const keymap *keyList, const char *key) {
  if (keyList == nullptr || key == nullptr) return -1;
  for (int i = 0; keyList[i].key != nullptr; ++i) {
    if (strcasecmp(keyList[i].key, key) == 0) return i;
  }
  return -1;
}

int putValue(keymap *keyList, const char *key, const char *value) {
  int i = LiC_checkKeywords(keyList, key);
  if (i < 0 || value == nullptr) return -1;
  char *copy = putstr_(std::strcmp(value, "-") == 0 ? "" : value);
  if (copy == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  std::free(keyList[i].val);
  keyList[i].val = copy;
  return 0;
}

int readHvalues(keymap *keyList, const char *linep, FILE *fp, const char *qrfile, int *LineNum, int exact,
                const char *section) {
  static constexpr char kFunc[] = "readHvalues";
  if (keyList == nullptr) return -1;
  int local = 0;
  LineNum = Counter(LineNum, local);
  const char *file = Or(qrfile), *sect = Or(section);
  const char *line = linep;
  while (line != nullptr) {
    // The key is the first word up to its first '='; the value follows the
    // line's first '=', so blanks around it do not matter.
    char key[kWordSize];
    FirstWord(line, key);
    if (char *eq = std::strchr(key, '='); eq != nullptr) *eq = '\0';
    const char *eq = std::strchr(line, '=');
    if (eq == nullptr) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5402, "%s: %s(%d): missing '=' after keyword %s, section %s ignoring the line",
              kFunc, file, *LineNum, key, sect);
      ConfWarning();
    } else {
      const char *v = eq + 1;
      while (*v == ' ') ++v;
      if (*v == '\0') {
        DefsLog(LOG_ERR, QR_NL_SETN, 5403, "%s: %s(%d): null value after keyword %s, section %s ignoring the line",
                kFunc, file, *LineNum, key, sect);
        ConfWarning();
      }
      // A parenthesised value runs to the line's last ')', spacing kept.
      size_t len = std::strlen(v);
      if (*v == '(') {
        ++v;
        const char *close = std::strrchr(v, ')');
        len = close != nullptr ? static_cast<size_t>(close - v) : std::strlen(v);
      }
      char *value = static_cast<char *>(ovx::Malloc(len + 1));
      if (value == nullptr) {
        DefsLog(LOG_ERR, QR_NL_FAILN, 2, "%s: %s() failed, %m.", kFunc, "malloc");
        qrerrno = QRE_NO_MEM;
        return -1;
      }
      std::memcpy(value, v, len);
      value[len] = '\0';
      int rc = LiC_checkKeywords(keyList, key) < 0 ? -1 : putValue(keyList, key, value);
      std::free(value);
      if (rc < 0 && qrerrno == QRE_NO_MEM) {
        DefsLog(LOG_ERR, QR_NL_FAILN, 2, "%s: %s() failed, %m.", kFunc, "malloc");
        return -1;
      }
      if (rc < 0) {
        DefsLog(LOG_ERR, QR_NL_SETN, 5404, "%s: %s(%d): bad keyword %s in section %s, ignoring the line", kFunc,
                file, *LineNum, key, sect);
        ConfWarning();
      }
    }
    line = getNextLineC_(fp, LineNum, 1);
    if (line == nullptr) {
      PrematureEof(kFunc, file, *LineNum, sect);
      return -1;
    }
    if (!isSectionEnd(line, qrfile, LineNum, section)) continue;
    if (exact == 0) return 0;
    bool missing = false;
    for (keymap *k = keyList; k->key != nullptr; ++k) {
      if (k->val != nullptr) continue;
      DefsLog(LOG_ERR, QR_NL_SETN, 5405, "%s: %s(%d): required keyword %s is missing in section %s, ignoring the section",
              kFunc, file, *LineNum, k->key, sect);
      missing = true;
    }
    if (!missing) return 0;
    FreeAllValues(keyList);
    return -1;
  }
  return -1;
}

int isInlist(char **adminNames, const char *userName, int actAds) {
  if (adminNames == nullptr || userName == nullptr) return 0;
  for (int i = 0; i < actAds; ++i) {
    if (adminNames[i] != nullptr && std::strcmp(adminNames[i], userName) == 0) return 1;
  }
  return 0;
}

}  // extern "C"

namespace {

void ReleaseAdmins(admins *list) {
  for (int i = 0; list->adminNames != nullptr && i < list->nAdmins; ++i) std::free(list->adminNames[i]);
  std::free(list->adminNames);
  std::free(list->adminIds);
  std::free(list->adminGIds);
  list->adminNames = nullptr;
  list->adminIds = nullptr;
  list->adminGIds = nullptr;
  list->nAdmins = 0;
}

template <class T>
bool GrowArray(T *&array, int capacity) {
  void *p = ovx::Realloc(array, static_cast<size_t>(capacity) * sizeof(T));
  if (p == nullptr) return false;
  array = static_cast<T *>(p);
  return true;
}

// GrowAdmins doubles the capacity of the three arrays (to 1 from 0).
bool GrowAdmins(admins *list, int *numAds) {
  if (*numAds > INT_MAX / 2) return false;
  const int want = *numAds > 0 ? *numAds * 2 : 1;
  if (!GrowArray(list->adminIds, want) || !GrowArray(list->adminGIds, want) || !GrowArray(list->adminNames, want))
    return false;
  *numAds = want;
  return true;
}

int FailAdmins(admins *list) {
  DefsLog(LOG_ERR, QR_NL_FAILN, 2, "%s: %s() failed, %m.", "putInLists", "realloc");
  ReleaseAdmins(list);
  qrerrno = QRE_NO_MEM;
  return -1;
}

}  // namespace

extern "C" int putInLists(const char *word, admins *list, int *numAds, const char *forWhat) {
  if (word == nullptr || list == nullptr || numAds == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  const struct passwd *pw = getpwqrtuser_(word);
  if (pw == nullptr && (logclass & LC_TRACE)) {
    DefsLog(LOG_DEBUG, QR_NL_SETN, 5410, "%s: <%s> is not a valid user on this host", "putInLists", word);
  }
  if (isInlist(list->adminNames, word, list->nAdmins)) {
    DefsLog(LOG_WARNING, QR_NL_SETN, 5411, "%s: Duplicate user name <%s> %s; ignored", "putInLists", word,
            Or(forWhat));
    return 0;
  }
  // The caller's arrays have room for one more; a list that is somehow
  // full already grows first rather than being written past its end.
  if (list->nAdmins >= *numAds && !GrowAdmins(list, numAds)) return FailAdmins(list);
  const int uid = pw != nullptr ? static_cast<int>(pw->pw_uid) : -1;
  const int gid = pw != nullptr ? static_cast<int>(pw->pw_gid) : -1;
  char *name = putstr_(word);
  if (name == nullptr) return FailAdmins(list);
  const int i = list->nAdmins++;
  list->adminIds[i] = uid;
  list->adminGIds[i] = gid;
  list->adminNames[i] = name;
  if (list->nAdmins >= *numAds && !GrowAdmins(list, numAds)) return FailAdmins(list);
  return 0;
}
