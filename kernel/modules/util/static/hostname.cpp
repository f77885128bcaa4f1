// Host-name rules of the name-service cache: name equality, alphanumeric host
// ranges and the strip-domain list.
#include "hostname.h"
#include "nscache.h"

#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ovx_alloc.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "hostname_fold.h"
#include "nscache_internal.h"
#include "text/internal.h"
#include "ovx_ascii.h"

char *myStripDomain = nullptr;

namespace {

constexpr char kCheck[] = "checkRangeSyntax";
constexpr char kField[] = "chkRangeField";


const char *SkipSpace(const char *p) {
  while (ovx::IsCSpace(*p)) ++p;
  return p;
}

// The cache's lines: formatted, cut to 1023 characters, given to its hook.
using ovx::nscache::Log;

bool Trace() { return (my_logclass & LC_TRACE) != 0; }

// ParseNumber reads the digits at p as a 32-bit value (saturating, so a
// hostile run of digits cannot overflow) and moves p past them.
int32_t ParseNumber(const char *&p) {
  int64_t v = 0;
  for (; ovx::IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) v = INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

// One item of a range pattern: a single value (hi == lo) or lo..hi. A range
// whose end is 0 or below its start holds its start only.
struct Item {
  int64_t lo, hi;
};

// Pattern is a range token that passed the syntax check, taken apart.
struct Pattern {
  const char *prefix = nullptr;  // after leading white space
  size_t prefixLen = 0;
  bool letters = false;
  std::vector<Item> items;
};

// ParsePattern walks the text after the first '[': ',', '[' and ']' are
// skipped, '-' makes the next value end the range begun by the last start
// value, a digit run is a number and any other character one value by its
// code. White space separates nothing: the syntax check allows it around
// values, so it must not count as a value of its own.
bool ParsePattern(const char *sRange, Pattern &out) {
  if (checkRangeSyntax(sRange) != 1) return false;
  out.prefix = SkipSpace(sRange);
  const char *p = std::strchr(out.prefix, '[');
  out.prefixLen = static_cast<size_t>(p - out.prefix);
  bool endNext = false;
  for (; *p != '\0';) {
    char c = *p;
    if (c == ',' || c == '[' || c == ']' || ovx::IsCSpace(c)) {
      ++p;
      continue;
    }
    if (c == '-') {
      endNext = true;
      ++p;
      continue;
    }
    int64_t v;
    if (ovx::IsDigit(c)) {
      v = ParseNumber(p);
    } else {
      v = static_cast<unsigned char>(c);
      out.letters = true;
      ++p;
    }
    if (endNext && !out.items.empty()) {
      Item &last = out.items.back();
      if (v != 0 && v > last.lo) last.hi = v;
    } else {
      out.items.push_back({v, v});
    }
    endNext = false;
  }
  return true;
}

// NodeValue is the value of a host name's tail after the prefix: its leading
// number, else the code of its first character.
int64_t NodeValue(const char *tail) {
  if (ovx::IsDigit(*tail)) return ParseNumber(tail);
  return static_cast<unsigned char>(*tail);
}

// HasPrefix: the name is longer than the prefix and begins with it.
bool HasPrefix(const char *name, const Pattern &pat) {
  return std::strlen(name) > pat.prefixLen && std::strncmp(name, pat.prefix, pat.prefixLen) == 0;
}

// FirstNew returns the least value of [from, item.hi] that no item before
// index i holds, or -1 when there is none. Each earlier item can push the
// candidate past itself once, so this ends after at most i rounds.
int64_t FirstNew(const Pattern &pat, size_t i, int64_t from) {
  int64_t v = from;
  for (bool moved = true; moved && v <= pat.items[i].hi;) {
    moved = false;
    for (size_t j = 0; j < i; ++j) {
      if (pat.items[j].lo <= v && v <= pat.items[j].hi) {
        v = pat.items[j].hi + 1;
        moved = true;
      }
    }
  }
  return v <= pat.items[i].hi ? v : -1;
}

// NextFrom returns the first value, in member order from item i on and not
// below from within item i, that no earlier item holds; -1 when none is left.
int64_t NextFrom(const Pattern &pat, size_t i, int64_t from) {
  for (; i < pat.items.size(); ++i) {
    int64_t v = FirstNew(pat, i, from);
    if (v >= 0) return v;
    if (i + 1 < pat.items.size()) from = pat.items[i + 1].lo;
  }
  return -1;
}

}  // namespace

extern "C" {

int equalHost_(const char *host1, const char *host2) {
  if (host1 == nullptr || host2 == nullptr) return 0;
  // One pass up to the end of the shorter name (no strlen of either), the
  // case folded as strncasecmp folds it; then both must end there or at a
  // dot.
  // The locale's folding table is fetched once, not called per character;
  // the host-name indexes fold with the same one.
  const int32_t *lower = ovx::HostCaseTable();
  auto fold = [lower](unsigned char c) { return lower != nullptr ? lower[c] : std::tolower(c); };
  size_t n = 0;
  for (; host1[n] != '\0' && host2[n] != '\0'; ++n) {
    const auto c1 = static_cast<unsigned char>(host1[n]), c2 = static_cast<unsigned char>(host2[n]);
    if (c1 != c2 && fold(c1) != fold(c2)) return 0;
  }
  auto ends = [n](const char *h) { return h[n] == '\0' || h[n] == '.'; };
  return ends(host1) && ends(host2) ? 1 : 0;
}

int sameHost_(const char *hname1, const char *hname2) {
  if (hname1 == nullptr || hname2 == nullptr) return 0;
  if (std::strcmp(hname1, hname2) == 0) return 1;
  char official1[1025], official2[1025];
  if (ns_getHostNameByName_(hname1, official1, sizeof official1) == nullptr ||
      ns_getHostNameByName_(hname2, official2, sizeof official2) == nullptr)
    return 0;
  return std::strcmp(official1, official2) == 0 ? 1 : 0;
}

int chkRangeField(char *field) {
  if (field == nullptr) return -1;
  char *p = field;
  while (ovx::IsCSpace(*p)) ++p;
  char *end = p + std::strlen(p);
  while (end > p && ovx::IsCSpace(end[-1])) --end;
  *end = '\0';
  if (*p == '\0') {
    if (Trace()) Log(LOG_ERR, "%s: range min/max Field cannot be NULL", kField);
    return -1;
  }
  bool digits = false;
  for (; *p != '\0'; ++p) {
    if (ovx::IsDigit(*p)) {
      digits = true;
    } else if (ovx::IsAlpha(*p)) {
      if (digits) {
        if (Trace()) Log(LOG_ERR, "%s: %s Cannot mix digital and alphabetical indices", kField, field);
        return -1;
      }
      if (p[1] == '\0') return 1;
      if (Trace()) Log(LOG_ERR, "%s: Alphabetical field can only be one letter", kField);
      return -1;
    } else {
      if (Trace())
        Log(LOG_ERR, "%s: %s contains illegal range specification, no white spaces between values is allowed",
            kField, field);
      return -1;
    }
  }
  return 0;
}

int checkRangeSyntax(const char *sRange) {
  if (sRange == nullptr || *sRange == '\0') return 0;
  char *copy = ovx::Strdup(sRange);
  if (copy == nullptr) {
    if (Trace()) Log(LOG_ERR, "%s: %s() failed", kCheck, "strdup");
    return 0;
  }
  struct Free {
    char *p;
    ~Free() { std::free(p); }
  } owner{copy};

  char *p = copy;
  while (ovx::IsCSpace(*p)) ++p;
  char *open = std::strchr(p, '[');
  if (open == nullptr) {
    if (Trace()) Log(LOG_DEBUG, "%s: %s does not contain [, skip the syntax check.", kCheck, sRange);
    return 0;
  }
  if (open == p) {
    if (Trace()) Log(LOG_ERR, "%s: %s does not contain a name", kCheck, sRange);
    return 0;
  }
  char *last = p + std::strlen(p);
  while (last > p && ovx::IsCSpace(last[-1])) --last;
  --last;  // the last character that is not white space
  char *early = std::strchr(p, ']');
  if ((early != nullptr && early < open) || *last != ']') {
    if (Trace()) Log(LOG_ERR, "%s: [] do not match in %s", kCheck, sRange);
    return 0;
  }
  if (last == open + 1) {
    if (Trace()) Log(LOG_ERR, "%s: %s contains NULL range specification", kCheck, sRange);
    return 0;
  }
  *last = '\0';

  bool sawNumber = false, sawLetter = false;
  char *itemSave = nullptr;
  for (char *item = strtok_r(open + 1, ",", &itemSave); item != nullptr; item = strtok_r(nullptr, ",", &itemSave)) {
    char *parts[2];
    int nparts = 0;
    if (std::strchr(item, '-') != nullptr) {
      char *partSave = nullptr;
      for (char *part = strtok_r(item, "-", &partSave); part != nullptr; part = strtok_r(nullptr, "-", &partSave)) {
        if (nparts == 2) return 0;  // more than two parts
        parts[nparts++] = part;
      }
      if (nparts != 2) return 0;
    } else {
      parts[nparts++] = item;
    }
    for (int i = 0; i < nparts; ++i) {
      int kind = chkRangeField(parts[i]);
      if (kind < 0) return 0;
      (kind == 0 ? sawNumber : sawLetter) = true;
      if (sawNumber && sawLetter) {
        if (Trace()) Log(LOG_ERR, "%s: %s Cannot mix digital and alphabetical indices", kCheck, sRange);
        return 0;
      }
    }
  }
  return 1;
}

int nodeInAlphaNumericRange(const char *name, const char *sRange) {
  if (name == nullptr || *name == '\0') return 0;
  Pattern pat;
  if (!ParsePattern(sRange, pat)) return 0;
  name = SkipSpace(name);
  if (!HasPrefix(name, pat)) return 0;
  int64_t node = NodeValue(name + pat.prefixLen);
  for (const Item &it : pat.items)
    if (it.lo <= node && node <= it.hi) return 1;
  return 0;
}

char *nextAlphaNumericRange(char *name, const char *sRange) {
  if (name == nullptr || sRange == nullptr || *sRange == '\0') return nullptr;
  Pattern pat;
  if (!ParsePattern(sRange, pat)) {
    if (*name != '\0') return nullptr;
    std::strcpy(name, sRange);  // a plain name is its own only member
    return name;
  }
  int64_t next = -1;
  if (*name == '\0') {
    next = NextFrom(pat, 0, pat.items.empty() ? 0 : pat.items[0].lo);
  } else {
    if (!HasPrefix(name, pat)) return nullptr;
    int64_t cur = NodeValue(name + pat.prefixLen);
    // The current member's first place decides what follows it.
    for (size_t i = 0; i < pat.items.size(); ++i) {
      if (pat.items[i].lo <= cur && cur <= pat.items[i].hi) {
        next = cur < pat.items[i].hi ? NextFrom(pat, i, cur + 1)
                                     : (i + 1 < pat.items.size() ? NextFrom(pat, i + 1, pat.items[i + 1].lo) : -1);
        break;
      }
    }
  }
  if (next < 0) return nullptr;
  // prefix + value never outgrows the pattern: the value's text is no longer
  // than the value written in the pattern.
  std::memmove(name, pat.prefix, pat.prefixLen);
  char *tail = name + pat.prefixLen;
  if (pat.letters) {
    tail[0] = static_cast<char>(next);
    tail[1] = '\0';
  } else {
    std::snprintf(tail, 12, "%d", static_cast<int>(next));
  }
  return name;
}

int setStripDomain_(const char *d_str) {
  std::free(myStripDomain);
  myStripDomain = nullptr;
  if (d_str == nullptr) return 1;
  size_t len = std::strlen(d_str);
  auto *list = static_cast<char *>(ovx::Malloc(len + 2));
  if (list == nullptr) return 0;
  char *out = list;
  const char *p = d_str;
  while (*p != '\0') {
    const char *colon = std::strchr(p, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
    if (n > 127) {
      // The readers take the length byte as signed: such a domain cannot be
      // written, and cutting it would strip a different suffix.
      Log(LOG_ERR, "%s: strip domain %.*s... is longer than 127 characters, ignored", "setStripDomain_", 64, p);
    } else if (n > 0) {
      *out++ = static_cast<char>(n);
      std::memcpy(out, p, n);
      out += n;
    }
    if (colon == nullptr) break;
    p = colon + 1;
    if (*p == '\0') *out++ = '\0';  // a trailing ':' leaves an empty entry, read as the end
  }
  *out = '\0';
  myStripDomain = list;
  return 1;
}

int ns_setStripDomain_(const char *d_str) { return setStripDomain_(d_str); }

char *ns_getDupOfStripDomain_(void) { return myStripDomain != nullptr ? ovx::Strdup(myStripDomain) : nullptr; }

// The cache's copy of the base library's bounded append, which has the same
// rule.
int my_qr_strcat(char *trustedBuffer, int bufferLength, const char *strToAdd) {
  return qr_strcat(trustedBuffer, bufferLength, strToAdd);
}

char *my_getNextWordSet(char **line, const char *set) {
  static char word[2048];
  return ovx::TakeSetWord(line, set, word, sizeof word - 1);
}

}  // extern "C"
