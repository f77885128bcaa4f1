// Condensed host lists: the checker's state machine, the expansion of one
// bracket group with its zero padding, the engine for several groups and the
// expansion of host arrays.
#include "lib.hostlist.h"

#include <syslog.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "lib.words.h"

int myerr = 0;

namespace {

constexpr int kNoMemory = 55;
constexpr int kMalformed = 344;
constexpr int kOverLimit = 375;

// Result codes and the qrerrno that goes with each.
int ErrnoFor(int result) {
  switch (result) {
    case kNoMemory: return 98;
    case kOverLimit: return 148;
    default: return result - 341 + 139;  // 341..349 pair with 139..147
  }
}

int Fail(int *result, int code) {
  if (result != nullptr) *result = code;
  qrerrno = ErrnoFor(code);
  return code;
}

enum State { INIT, PREFIX, BRACKET, B_IDX, COMMA, DASH, E_IDX, SUFFIX, COLON };
constexpr int kError = -1, kAccept = 99;

// hsStatus: the moves of the checker by state and character class
// (',' '-' '[' ']' digit other end ':').
constexpr int hsStatus[9][8] = {
    {PREFIX, PREFIX, BRACKET, kError, PREFIX, PREFIX, kError, PREFIX},   // INIT
    {PREFIX, PREFIX, BRACKET, kError, PREFIX, PREFIX, kAccept, PREFIX},  // PREFIX
    {kError, kError, kError, kError, B_IDX, kError, kError, kError},     // BRACKET
    {COMMA, DASH, kError, SUFFIX, B_IDX, kError, kError, COLON},         // B_IDX
    {kError, kError, kError, kError, B_IDX, kError, kError, kError},     // COMMA
    {kError, kError, kError, kError, E_IDX, kError, kError, kError},     // DASH
    {COMMA, kError, kError, SUFFIX, E_IDX, kError, kError, kError},      // E_IDX
    {SUFFIX, SUFFIX, kError, kError, SUFFIX, SUFFIX, kAccept, SUFFIX},   // SUFFIX
    {kError, kError, kError, kError, E_IDX, kError, kError, kError},     // COLON
};

// The code of a character that cannot follow in a state.
constexpr int kStateError[9] = {344, 344, 341, 349, 343, 342, 349, 344, 342};

int ClassOf(char c) {
  switch (c) {
    case ',': return 0;
    case '-': return 1;
    case '[': return 2;
    case ']': return 3;
    case '\0': return 6;
    case ':': return 7;
    default: return c >= '0' && c <= '9' ? 4 : 5;
  }
}

// One parsed index. The value saturates so a long run of digits cannot
// overflow before its length is checked.
struct Index {
  int numPreZeros = 0, numDigits = 0;
  int64_t value = 0;
  bool present() const { return numPreZeros + numDigits > 0; }
  int chars() const { return numPreZeros + numDigits; }
  void Add(char c) {
    if (c == '0' && numDigits == 0) {
      ++numPreZeros;
    } else {
      ++numDigits;
    }
    if (value < INT32_MAX) value = value * 10 + (c - '0');
  }
  // A value written as zeros only counts its last zero as its digit.
  void ZeroRule() {
    if (value == 0 && numDigits == 0 && numPreZeros > 0) {
      --numPreZeros;
      numDigits = 1;
    }
  }
};

// CloseItem adds the hosts of the item start[-end] to count, or returns the
// code of its fault.
int CloseItem(Index &start, Index &end, long long &count) {
  if (start.chars() > 9 || end.chars() > 9) return 346;
  if (end.present()) {
    if (start.chars() > end.chars()) return 347;
    if (start.value > end.value) return 345;
    count += end.value - start.value + 1;
  } else {
    count += 1;
  }
  start.ZeroRule();
  end.ZeroRule();
  if (end.present() && end.numPreZeros > start.numPreZeros) return 348;
  start = Index{};
  end = Index{};
  return 0;
}

// List is an accumulated list of heap names.
struct List {
  char **names = nullptr;
  int count = 0;
};

void Release(List &l) {
  for (int i = 0; i < l.count; ++i) std::free(l.names[i]);
  std::free(l.names);
  l = List{};
}

bool Reserve(List &l, long long more) {
  if (more <= 0) return true;
  if (more > INT_MAX - l.count) return false;
  auto *grown = static_cast<char **>(ovx::Realloc(l.names, sizeof(char *) * static_cast<size_t>(l.count + more)));
  if (grown == nullptr) return false;
  l.names = grown;
  return true;
}

bool AppendCopy(List &l, const char *name) {
  if (!Reserve(l, 1)) return false;
  char *copy = ovx::Strdup(name);
  if (copy == nullptr) return false;
  l.names[l.count++] = copy;
  return true;
}

// ReadIndex reads the digits at p into an index.
Index ReadIndex(const char *&p, const char *end) {
  Index ix;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) ix.Add(*p);
  return ix;
}

// ExpandInto appends the names of a single-group name to l (the index texts
// alone when indexOnly). False when memory runs out; l then holds what was
// appended so far.
bool ExpandInto(const char *name, bool indexOnly, List &l) {
  const char *open = tzk_strchr(name, '[');
  const char *close = open != nullptr ? tzk_strchr(open, ']') : nullptr;
  if (open == nullptr || close == nullptr) return AppendCopy(l, name);
  std::string prefix(name, open), suffix(close + 1);
  if (indexOnly) {
    prefix.clear();
    suffix.clear();
  }
  for (const char *p = open + 1; p < close;) {
    Index start = ReadIndex(p, close), end;
    if (p < close && (*p == '-' || *p == ':')) {
      ++p;
      end = ReadIndex(p, close);
      if (p < close && *p == ',') ++p;
    } else {
      if (p < close && *p != ',' && !start.present()) ++p;  // an unchecked name: step over what is no index
      if (p < close && *p == ',') ++p;
      end = start;
    }
    if (!start.present()) continue;
    start.ZeroRule();
    end.ZeroRule();
    if (end.value < start.value) continue;
    if (!Reserve(l, end.value - start.value + 1)) return false;
    int width = start.chars() - end.numPreZeros;
    if (width < 0) width = 0;
    std::string zeros(static_cast<size_t>(end.numPreZeros), '0');
    for (int64_t v = start.value; v <= end.value; ++v) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%0*d", width, static_cast<int>(v));
      std::string full = prefix + zeros + digits + suffix;
      char *copy = ovx::Strdup(full.c_str());
      if (copy == nullptr) return false;
      l.names[l.count++] = copy;
    }
  }
  return true;
}

// NoMemory releases the accumulated list after a failed allocation.
void NoMemory(List &l, int *result) {
  Release(l);
  myerr = kNoMemory;
  Fail(result, kNoMemory);
}

bool Debug() { return (logclass & (LC_EXEC | LC_TRACE)) != 0; }

// Parse is the group engine: one or no group is checked and expanded (or,
// with singleOnly, appended as it is); with several, the first group is
// expanded and each of its names continues with the rest of the text.
int Parse(const std::string &name, int limit, bool singleOnly, List &l) {
  if (Debug()) qr_syslog(LOG_DEBUG, "%s:%d, condensed_str: %s.", "condensed_parser", 573, name.c_str());
  int result = 0;
  size_t brackets = 0;
  for (char c : name) brackets += c == '[' || c == ']';
  if (brackets > 2) {
    size_t cut = name.find(']');
    if (cut == std::string::npos) return Fail(nullptr, kMalformed);
    std::string head = name.substr(0, cut + 1), rest = name.substr(cut + 1);
    long long n = checkHostPattern_ext(head.c_str(), &result);
    if (n < 0) return result;
    if (l.count + n > limit) return Fail(nullptr, kOverLimit);
    List heads;
    if (!ExpandInto(head.c_str(), false, heads)) {
      Release(heads);
      return kNoMemory;
    }
    int rc = 0;
    for (int i = 0; i < heads.count && rc == 0; ++i) rc = Parse(heads.names[i] + rest, limit, singleOnly, l);
    Release(heads);
    return rc;
  }
  long long n = checkHostPattern_ext(name.c_str(), &result);
  if (n < 0) return result;
  if (l.count + n > limit) return Fail(nullptr, kOverLimit);
  bool ok = singleOnly ? AppendCopy(l, name.c_str()) : ExpandInto(name.c_str(), false, l);
  if (!ok) return kNoMemory;
  if (Debug())
    for (int i = 0; i < l.count; ++i) qr_syslog(LOG_DEBUG, "%s:%d, host: %s.", "condensed_parser", 705, l.names[i]);
  return 0;
}

char **Accumulate(List &acc, const char *hosts, int *numHosts, int limit, int *result, bool singleOnly) {
  if (numHosts == nullptr) {
    Fail(result, kMalformed);
    return nullptr;
  }
  if (*numHosts == 0) acc = List{};  // the previous list is its receiver's
  int rc = hosts == nullptr ? Fail(nullptr, kMalformed) : Parse(hosts, limit, singleOnly, acc);
  if (rc != 0) {
    if (rc == kNoMemory) {
      NoMemory(acc, result);
    } else {
      Release(acc);
      Fail(result, rc);
    }
    *numHosts = 0;
    return nullptr;
  }
  *numHosts = acc.count;
  return acc.names;
}

List g_extList, g_singleList, g_nameList;

}  // namespace

long long checkHostPattern_ext(const char *pattern, int *result) {
  if (pattern == nullptr) {
    Fail(result, kMalformed);
    return -1;
  }
  int state = INIT;
  char prev = '\0';
  bool closed = false;
  long long count = 0;
  Index start, end;
  for (const char *p = pattern;; ++p) {
    switch (state) {
      case B_IDX: start.Add(prev); break;
      case E_IDX: end.Add(prev); break;
      case COMMA:
      case SUFFIX:
        if (state == COMMA || !closed) {
          closed = state == SUFFIX;
          if (int code = CloseItem(start, end, count); code != 0) {
            Fail(result, code);
            return -1;
          }
        }
        break;
      default: break;
    }
    int next = hsStatus[state][ClassOf(*p)];
    if (next == kAccept) return count == 0 ? 1 : count;
    if (next == kError) {
      Fail(result, *p == '\0' ? kMalformed : kStateError[state]);
      return -1;
    }
    if (*p == '\0') break;
    state = next;
    prev = *p;
  }
  Fail(result, kMalformed);
  return -1;
}

char **expandCondensedHosts_ext(const char *hosts, int *numHosts, int limit, int *result) {
  return Accumulate(g_extList, hosts, numHosts, limit, result, false);
}

char **convert_multi_to_single_range(const char *hosts, int *numHosts, int limit, int *result) {
  return Accumulate(g_singleList, hosts, numHosts, limit, result, true);
}

char **expandCondensedHostName(const char *hostName, int *numHosts, int flag) {
  if (numHosts == nullptr || hostName == nullptr) return nullptr;
  if (*numHosts == 0) g_nameList = List{};
  if (!ExpandInto(hostName, flag != 0, g_nameList)) {
    NoMemory(g_nameList, nullptr);
    *numHosts = 0;
    return nullptr;
  }
  *numHosts = g_nameList.count;
  return g_nameList.names;
}

void expandCondensedHostName_r(const char *hostName, int *numHosts, char ***hostList) {
  if (hostName == nullptr || numHosts == nullptr || hostList == nullptr) return;
  List l{*hostList, *hostList != nullptr ? *numHosts : 0};
  if (!ExpandInto(hostName, false, l)) NoMemory(l, nullptr);
  *hostList = l.names;
  *numHosts = l.count;
}

int expandCondensedHosts_ext_r(const char *hosts, int *numHosts, int limit, int *result, char ***hostList) {
  if (numHosts == nullptr || hostList == nullptr) {
    Fail(result, kMalformed);
    return -1;
  }
  long long n = checkHostPattern_ext(hosts, result);
  if (n < 0) return -1;
  if (*numHosts + n > limit) {
    Fail(result, kOverLimit);
    *numHosts = 0;
    return -1;
  }
  expandCondensedHostName_r(hosts, numHosts, hostList);
  if (*hostList == nullptr) {
    if (result != nullptr) *result = myerr;
    return -1;
  }
  return 0;
}

int expandHostlist(char **hostlist_old, int oldsize, char ***hostlist_new, int *badidx, int *result) {
  if (hostlist_new == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  *hostlist_new = nullptr;
  if (oldsize < 0) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  if (oldsize == 0 || hostlist_old == nullptr) return 0;
  List out;
  int room = 0;
  // Grow keeps room for need more names, adding 10 to spare, new room cleared.
  auto grow = [&](long long need) {
    if (out.count + need <= room) return true;
    long long want = out.count + need + 10;
    if (want > INT_MAX) return false;
    auto *g = static_cast<char **>(ovx::Realloc(out.names, sizeof(char *) * static_cast<size_t>(want)));
    if (g == nullptr) return false;
    std::memset(g + room, 0, sizeof(char *) * static_cast<size_t>(want - room));
    out.names = g;
    room = static_cast<int>(want);
    return true;
  };
  auto noMemory = [&]() {
    Release(out);
    qrerrno = QRE_NO_MEM;
    return -1;
  };
  if (!grow(oldsize)) return noMemory();
  for (int i = 0; i < oldsize; ++i) {
    const char *entry = hostlist_old[i];
    if (entry == nullptr || tzk_strchr(entry, '[') == nullptr) {
      char *copy = nullptr;
      if (entry != nullptr && (copy = ovx::Strdup(entry)) == nullptr) return noMemory();
      if (!grow(1)) {
        std::free(copy);
        return noMemory();
      }
      out.names[out.count++] = copy;
      continue;
    }
    std::string text(entry);
    char *cursor = text.data();
    int n = 0;
    char **names = nullptr;
    while (char *word = getNextWord2_(&cursor)) {
      std::string w(word);
      int code = 0;
      names = expandCondensedHosts_ext(w.c_str(), &n, INT_MAX, &code);
      if (names == nullptr) {
        if ((logclass & LC_TRACE) != 0)
          qr_syslog(LOG_DEBUG, "%s: expand %s failed, result=%d, qrerrno=%d", "expandHostlist", w.c_str(), code,
                    qrerrno);
        int saved = qrerrno;
        Release(out);
        qrerrno = saved;
        if (badidx != nullptr) *badidx = i;
        if (result != nullptr) *result = code;
        return -1;
      }
    }
    if (!grow(n)) {
      List entryNames{names, n};
      Release(entryNames);
      return noMemory();
    }
    for (int k = 0; k < n; ++k) out.names[out.count++] = names[k];
    std::free(names);
  }
  *hostlist_new = out.names;
  return out.count;
}
