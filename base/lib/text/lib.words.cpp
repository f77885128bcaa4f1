// lib.words.cpp: word and value tokenisers over configuration text.
#include "lib.words.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.misc.h"
#include "ovx_alloc.h"
#include "ovx_ascii.h"

namespace {


constexpr size_t kValueSlack = 512;

bool InSet(char c, const char *set) {
  return c != '\0' && set != nullptr && std::strchr(set, c) != nullptr;
}

// HeapBuf is a heap block that the unit keeps between calls.
struct HeapBuf {
  char *p = nullptr;
  size_t cap = 0;

  void Release() {
    std::free(p);
    p = nullptr;
    cap = 0;
  }
  // Reset replaces the block by a new one of n bytes; false (and no block)
  // when memory runs out.
  bool Reset(size_t n, bool zero) {
    Release();
    p = static_cast<char *>(ovx::Malloc(n));
    if (p == nullptr) return false;
    cap = n;
    if (zero) std::memset(p, 0, n);
    else p[0] = '\0';
    return true;
  }
  // Reserve makes the block hold at least n bytes, keeping the block it has
  // when that is large enough (its old text is the caller's to overwrite), so
  // a reader taking value after value does not allocate for each; false (and
  // no block) when memory runs out.
  bool Reserve(size_t n) {
    if (p == nullptr || cap < n) return Reset(n, false);
    p[0] = '\0';
    return true;
  }
  // Grow enlarges the block to n bytes, keeping its contents; false (the block
  // unchanged) when memory runs out.
  bool Grow(size_t n) {
    char *q = static_cast<char *>(ovx::Realloc(p, n));
    if (q == nullptr) return false;
    p = q;
    cap = n;
    return true;
  }
};

char g_word[4096];
char g_word1[4608];
char g_word2[4096];
char g_wordNoStrip[4096];
char g_str[2048];
char g_wordSet[40960];

HeapBuf g_wordSet2;
HeapBuf g_qWord;  // the word buffer of getNextValueQ_
HeapBuf g_qValue;
HeapBuf g_exValue;
HeapBuf g_longValue;
HeapBuf g_q2Value;
HeapBuf g_stripped;

// TakeRun skips the characters for which skip holds, then copies into out at
// most cap characters up to one for which stop holds. The cursor rests on the
// first character not copied. Returns out, or null when nothing was copied.
template <class Skip, class Stop>
char *TakeRun(char **line, char *out, size_t cap, Skip skip, Stop stop) {
  if (line == nullptr || *line == nullptr) return nullptr;
  const char *p = *line;
  while (*p != '\0' && skip(*p)) ++p;
  size_t n = 0;
  while (*p != '\0' && n < cap && !stop(*p)) out[n++] = *p++;
  out[n] = '\0';
  *line = const_cast<char *>(p);
  return n > 0 ? out : nullptr;
}

char *TakeWord(char **line, char *out, size_t cap) { return TakeRun(line, out, cap, ovx::IsCSpace, ovx::IsCSpace); }

// TakeBracketWord is TakeWord where white space inside [...] is dropped and
// does not end the word.
char *TakeBracketWord(char **line, char *out, size_t cap) {
  if (line == nullptr || *line == nullptr) return nullptr;
  const char *p = *line;
  while (*p != '\0' && ovx::IsCSpace(*p)) ++p;
  size_t n = 0;
  bool inBracket = false;
  for (; *p != '\0'; ++p) {
    if (ovx::IsCSpace(*p)) {
      if (!inBracket) break;
      continue;
    }
    if (n == cap) break;
    if (*p == '[') inBracket = true;
    else if (*p == ']') inBracket = false;
    out[n++] = *p;
  }
  out[n] = '\0';
  *line = const_cast<char *>(p);
  return n > 0 ? out : nullptr;
}

enum class ValueKind { kStrict, kNested, kSpaced };

// NextValue is the common course of getNextValueQ_ (kStrict),
// getNextValueQEx_ (kNested) and getNextValueQLong_ (kSpaced); the caller has
// cleared qrerrno. value is the kind's own storage.
char *NextValue(char **line, char ch1, char ch2, ValueKind kind, HeapBuf &value) {
  char *const entry = line != nullptr ? *line : nullptr;
  auto take = [&](bool later) -> char * {
    switch (kind) {
      case ValueKind::kStrict: return TakeWord(line, g_qWord.p, g_qWord.cap - 1);
      case ValueKind::kNested: return getNextWord_(line);
      case ValueKind::kSpaced: return later ? getNextWordNoStrip_(line) : getNextWord_(line);
    }
    return nullptr;
  };
  // A failed value leaves the cursor where the call found it.
  auto fail = [&](int code) -> char * {
    value.Release();
    if (line != nullptr) *line = entry;
    qrerrno = code;
    return nullptr;
  };

  char *word = take(false);
  if (word == nullptr) return nullptr;  // the line is used up
  if (word[0] != ch1) return word;      // a bare value
  const char *start = word + 1;
  if (*start == '\0') {
    start = take(false);
    if (start == nullptr) return fail(QRE_CONF_SYNTAX);
  }
  size_t used = std::strlen(start);
  if (used > SIZE_MAX / 2) return fail(QRE_NO_MEM);
  if (!value.Reserve(used < kValueSlack ? kValueSlack : 2 * used)) return fail(QRE_NO_MEM);
  std::memcpy(value.p, start, used + 1);

  size_t piece = 0;  // where the newest piece starts
  bool first = true;
  int depth = 0;
  for (;;) {
    if (kind == ValueKind::kNested) {
      for (size_t i = piece; i < used; ++i) {
        char c = value.p[i];
        if (c == ch1) {
          ++depth;
        } else if (c == ch2) {
          if (depth == 0) {
            value.p[i] = '\0';
            return value.p;
          }
          --depth;
        }
      }
    } else {
      // Earlier pieces hold no closing character, so the last one of the whole
      // value lies in the newest piece. A piece glued to the previous one (a
      // word cut at its bound) may start with the trail byte of a Shift-JIS
      // pair, so then the whole value is searched.
      char *end;
      if (first) end = tzk_strchr(value.p, ch2);
      else if (piece > 0 && !ovx::IsCSpace(value.p[piece])) end = tzk_strrchr(value.p, ch2);
      else end = tzk_strrchr(value.p + piece, ch2);
      if (end != nullptr) {
        if (kind == ValueKind::kStrict && end != value.p + used - 1) return fail(QRE_CONF_SYNTAX);
        *end = '\0';
        return value.p;
      }
    }
    first = false;

    char *next = take(true);
    if (next == nullptr) return fail(QRE_CONF_SYNTAX);
    if (next[0] == ch2 && next[1] == '\0') return value.p;
    size_t len = std::strlen(next);
    size_t blank = kind == ValueKind::kSpaced ? 0 : 1;
    if (used + blank + len + 1 > value.cap) {
      // A value that cannot grow fails instead of coming back cut short.
      if (len > SIZE_MAX - kValueSlack - value.cap || !value.Grow(value.cap + len + kValueSlack))
        return fail(QRE_NO_MEM);
    }
    piece = used;
    if (blank != 0) value.p[used++] = ' ';
    std::memcpy(value.p + used, next, len + 1);
    used += len;
  }
}

}  // namespace

namespace ovx {

char *TakeSetWord(char **line, const char *set, char *out, size_t cap) {
  auto sep = [set](char c) { return InSet(c, set); };
  return TakeRun(line, out, cap, sep, sep);
}

void ReleaseTokenBuffers() {
  for (HeapBuf *b : {&g_wordSet2, &g_qWord, &g_qValue, &g_exValue, &g_longValue, &g_q2Value, &g_stripped})
    b->Release();
}

}  // namespace ovx

char *getNextWord_(char **line) { return TakeWord(line, g_word, sizeof g_word - 1); }

char *getNextWord_r(char **line, char *word, int maxSize) {
  if (word == nullptr || maxSize <= 0) return nullptr;
  return TakeWord(line, word, static_cast<size_t>(maxSize) - 1);
}

char *getNextWord1_(char **line) {
  return TakeRun(line, g_word1, sizeof g_word1 - 1, ovx::IsCSpace,
                 [](char c) { return ovx::IsCSpace(c) || c == ',' || c == '[' || c == ']'; });
}

char *getNextWord2_(char **line) { return TakeBracketWord(line, g_word2, sizeof g_word2 - 1); }

char *getNextWord2_r(char **line, char *word, int maxSize) {
  if (word == nullptr || maxSize <= 0) return nullptr;
  return TakeBracketWord(line, word, static_cast<size_t>(maxSize) - 1);
}

char *getNextWordNoStrip_(char **line) {
  if (line == nullptr || *line == nullptr) return nullptr;
  const char *p = *line;
  const char *q = p;
  while (*q != '\0' && ovx::IsCSpace(*q)) ++q;
  if (*q == '\0') {
    *line = const_cast<char *>(q);
    return nullptr;
  }
  constexpr size_t cap = sizeof g_wordNoStrip - 1;
  size_t n = 0;
  while (*p != '\0' && n < cap && ovx::IsCSpace(*p)) g_wordNoStrip[n++] = *p++;
  while (*p != '\0' && n < cap && !ovx::IsCSpace(*p)) g_wordNoStrip[n++] = *p++;
  g_wordNoStrip[n] = '\0';
  *line = const_cast<char *>(p);
  return g_wordNoStrip;
}

char *getNextWordSet(char **line, const char *set) {
  return ovx::TakeSetWord(line, set, g_wordSet, sizeof g_wordSet - 1);
}

char *getNextWordSet2(char **line, const char *set) {
  g_wordSet2.Release();
  if (line == nullptr || *line == nullptr) return nullptr;
  if (!g_wordSet2.Reset(4608, false)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  const char *p = *line;
  while (*p != '\0' && InSet(*p, set)) ++p;
  size_t n = 0;
  for (; *p != '\0' && !InSet(*p, set); ++p) {
    if (n + 1 == g_wordSet2.cap && !g_wordSet2.Grow(g_wordSet2.cap + 512)) {
      g_wordSet2.Release();
      qrerrno = QRE_NO_MEM;
      return nullptr;
    }
    g_wordSet2.p[n++] = *p;
  }
  g_wordSet2.p[n] = '\0';
  *line = const_cast<char *>(p);
  return n > 0 ? g_wordSet2.p : nullptr;
}

char *getNextStr_(char **line, const char *set) {
  if (line == nullptr || *line == nullptr) return nullptr;
  const char *p = *line;
  while (*p == ' ') ++p;
  if (*p == '\0') return nullptr;
  constexpr size_t cap = sizeof g_str - 1;

  if (InSet(*p, set)) {
    const char *body = p + 1;
    const char *end = nullptr;
    for (const char *s = set; *s != '\0' && end == nullptr; ++s) end = tzk_strchr(body, *s);
    size_t len = end != nullptr ? static_cast<size_t>(end - body) : 0;
    // Unclosed, empty, or too long to keep whole: cutting an enclosed string
    // would lose its rest, since the cursor moves past the closing character.
    if (len == 0 || len > cap || std::strspn(body, " ") >= len) {
      qrerrno = QRE_BAD_STRING;
      return nullptr;
    }
    std::memcpy(g_str, body, len);
    g_str[len] = '\0';
    *line = const_cast<char *>(end + 1);
    return g_str;
  }

  size_t n = 0;
  while (*p != '\0' && *p != ' ' && !InSet(*p, set) && n < cap) g_str[n++] = *p++;
  g_str[n] = '\0';
  *line = const_cast<char *>(p);
  return g_str;
}

char *getNextValueQ_(char **line, char ch1, char ch2) {
  if (line == nullptr || *line == nullptr) return nullptr;
  qrerrno = 0;
  // Sized so that no word of the line can be cut.
  size_t rest = std::strlen(*line);
  if (rest > SIZE_MAX - kValueSlack || !g_qWord.Reserve(rest + kValueSlack)) {
    qrerrno = QRE_NO_MALLOC;
    return nullptr;
  }
  return NextValue(line, ch1, ch2, ValueKind::kStrict, g_qValue);
}

char *getNextValueQEx_(char **line, char ch1, char ch2) {
  qrerrno = 0;
  return NextValue(line, ch1, ch2, ValueKind::kNested, g_exValue);
}

char *getNextValueQLong_(char **line, char ch1, char ch2) {
  qrerrno = 0;
  return NextValue(line, ch1, ch2, ValueKind::kSpaced, g_longValue);
}

char *getNextValueQ2_(char **line, char ch1, char ch2) {
  qrerrno = 0;
  if (line == nullptr || *line == nullptr || **line == '\0') return nullptr;
  const char *p = *line;
  while (*p != '\0' && ovx::IsCSpace(*p)) ++p;
  if (*p == '\0') return nullptr;
  if (!g_q2Value.Reset(512, true)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  size_t n = 0;
  auto put = [&n](char c) {
    if (n + 1 == g_q2Value.cap && !g_q2Value.Grow(g_q2Value.cap + 512)) return false;
    g_q2Value.p[n++] = c;
    g_q2Value.p[n] = '\0';
    return true;
  };
  auto fail = [](int code) -> char * {
    g_q2Value.Release();
    qrerrno = code;
    return nullptr;
  };

  if (*p == ch1) {
    for (++p; *p != ch2; ++p) {
      if (*p == '\0') return fail(QRE_CONF_SYNTAX);
      if (!ovx::IsCSpace(*p) && !put(*p)) return fail(QRE_NO_MEM);
    }
    if (*p == '\0') return fail(QRE_CONF_SYNTAX);  // a NUL ch2 never closes
    *line = const_cast<char *>(p + 1);
    return g_q2Value.p;
  }
  // Not enclosed: the caller gets the bare word together with 126.
  for (; *p != '\0' && !ovx::IsCSpace(*p); ++p)
    if (!put(*p)) return fail(QRE_NO_MEM);
  qrerrno = QRE_BAD_STRING;
  *line = const_cast<char *>(p);
  return g_q2Value.p;
}

int addQStr(FILE *log_fp, const char *str) {
  if (log_fp == nullptr || str == nullptr) return -1;
  if (std::fputs(" \"", log_fp) == EOF) return -1;
  for (const char *p = str; *p != '\0'; ++p) {
    if (*p == '"' && std::putc('"', log_fp) == EOF) return -1;
    if (std::putc(*p, log_fp) == EOF) return -1;
  }
  return std::putc('"', log_fp) == EOF ? -1 : 0;
}

int stripQStr(const char *q, char *str) {
  if (q == nullptr || str == nullptr) return -1;
  const char *p = std::strchr(q, '"');
  if (p == nullptr) return -1;
  size_t n = 0;
  for (++p; *p != '\0'; ++p) {
    if (*p == '"') {
      if (p[1] != '"') {
        str[n] = '\0';
        size_t consumed = static_cast<size_t>(p - q) + 1;
        return consumed > INT_MAX ? -1 : static_cast<int>(consumed);
      }
      ++p;  // a doubled quote stands for one
    }
    str[n++] = *p;
  }
  str[n] = '\0';
  return -1;
}

int charInSet(char c, const char *set) { return InSet(c, set) ? 1 : 0; }

int setInStr(const char *set, const char *line) {
  if (set == nullptr || line == nullptr) return 0;
  for (const char *s = set; *s != '\0'; ++s)
    if (tzk_strchr(line, *s) != nullptr) return 1;
  return 0;
}

char *stripBlanksBetweenBrackets(const char *string) {
  if (string == nullptr) return nullptr;
  if (tzk_strchr(string, '[') == nullptr) return putstr_(string);
  if (!g_stripped.Reset(std::strlen(string) + 1, false)) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  size_t n = 0;
  bool inBracket = false;
  for (const char *p = string; *p != '\0'; ++p) {
    if (*p == '[') inBracket = true;
    else if (*p == ']') inBracket = false;
    else if (*p == ' ' && inBracket) continue;
    g_stripped.p[n++] = *p;
  }
  g_stripped.p[n] = '\0';
  return g_stripped.p;
}

char *reverse_strstr(const char *haystack, const char *needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  size_t hl = std::strlen(haystack);
  size_t nl = std::strlen(needle);
  if (nl > hl) return nullptr;
  for (size_t i = hl - nl + 1; i-- > 0;)
    if (std::memcmp(haystack + i, needle, nl) == 0) return const_cast<char *>(haystack + i);
  return nullptr;
}
