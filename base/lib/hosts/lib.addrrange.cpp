// Address-range filters: matching an address against a filter, the syntax
// check of a filter and the family probe.
#include "lib.addrrange.h"

#include <sys/socket.h>
#include <syslog.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib.i18n.h"
#include "lib.syslog.h"

namespace ovx {
namespace {

// Texts are worked on in copies of at most kTextMax characters.
constexpr size_t kTextMax = 2047;
// An expanded text holds the copy plus at most eight inserted "0:" groups.
constexpr size_t kExpandedSize = kTextMax + 1 + 32;

constexpr std::string_view kMappedPrefix = "::ffff:";

enum class Form { kIPv4, kMapped, kIPv6, kSingle };

// LowerCopy copies at most kTextMax characters of |src| into |dst| (of
// kTextMax + 1 bytes) with the hexadecimal letters lower-cased, so "::FFFF:"
// and upper-case IPv6 groups read like their lower-case forms.
std::string_view LowerCopy(const char *src, char *dst) {
  size_t n = 0;
  for (; n < kTextMax && src[n] != '\0'; ++n) {
    const char c = src[n];
    dst[n] = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  dst[n] = '\0';
  return {dst, n};
}

Form Classify(std::string_view w) {
  if (w.starts_with(kMappedPrefix) && w.substr(kMappedPrefix.size()).find('.') != std::string_view::npos)
    return Form::kMapped;
  if (w.find('.') != std::string_view::npos) return Form::kIPv4;
  if (w.find(':') != std::string_view::npos) return Form::kIPv6;
  return Form::kSingle;
}

// Terminated copies |s| (at most kTextMax characters) into |buf| for the
// C-string helpers.
const char *Terminated(std::string_view s, char (&buf)[kTextMax + 1]) {
  const size_t n = s.size() < kTextMax ? s.size() : kTextMax;
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return buf;
}

// FieldCursor cuts a word into fields at a separator from the left: an empty
// field between two separators counts, a separator at the very end adds none,
// an empty text has no field.
class FieldCursor {
 public:
  explicit FieldCursor(std::string_view text) : rest_(text), done_(text.empty()) {}
  bool Next(char sep, std::string_view &field) {
    if (done_) return false;
    const size_t end = rest_.find(sep);
    if (end == std::string_view::npos) {
      field = rest_;
      done_ = true;
      return true;
    }
    field = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    done_ = rest_.empty();
    return true;
  }

 private:
  std::string_view rest_;
  bool done_;
};

// ExpandIPv6 replaces the first "::" of |text| with as many zero groups as
// make eight; a text without "::" comes back unchanged. The result lives in
// |out|.
std::string_view ExpandIPv6(std::string_view text, char (&out)[kExpandedSize]) {
  const size_t at = text.find("::");
  if (at == std::string_view::npos) return text;
  const std::string_view before = text.substr(0, at);
  const std::string_view after = text.substr(at + 2);
  auto groups = [](std::string_view s) {
    return s.empty() ? 0 : static_cast<int>(std::count(s.begin(), s.end(), ':')) + 1;
  };
  int missing = 8 - groups(before) - groups(after);
  if (missing < 0) missing = 0;
  size_t n = 0;
  auto put = [&](std::string_view piece) {
    if (n != 0 && n < sizeof out - 1) out[n++] = ':';
    const size_t room = sizeof out - 1 - n;
    const size_t len = piece.size() < room ? piece.size() : room;
    std::memcpy(out + n, piece.data(), len);
    n += len;
  };
  if (!before.empty()) put(before);
  for (int i = 0; i < missing; ++i) put("0");
  if (!after.empty()) put(after);
  out[n] = '\0';
  return {out, n};
}

// Normalise gives the type of |text| (1 IPv4 or mapped, 2 IPv6, 0 a single
// field) and leaves in it the text to compare: the IPv4 part of a mapped text,
// an IPv6 text with "::" expanded into |expanded|.
int Normalise(std::string_view &text, char (&expanded)[kExpandedSize]) {
  switch (Classify(text)) {
    case Form::kIPv4:
      return 1;
    case Form::kMapped:
      text.remove_prefix(kMappedPrefix.size());
      return 1;
    case Form::kIPv6:
      text = ExpandIPv6(text, expanded);
      return 2;
    case Form::kSingle:
      break;
  }
  return 0;
}

// WellFormedField: whether |field| is a value, a range lo-hi or "*" whose
// present bounds are "*" or digits of the type (decimal for 1, hexadecimal for
// 2) not above 255 or ffff, with the high bound (absent or "*": the maximum)
// not below the low one ("*": 0). An empty field is the value 0.
bool WellFormedField(const char *field, int type) {
  const long max = type == 1 ? 255 : 0xffff;
  const char *dash = tzk_strchr(field, '-');
  auto bound = [&](std::string_view b, bool high, long &v) {
    if (b == "*") {
      v = high ? max : 0;
      return true;
    }
    v = 0;
    for (const char c : b) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (type == 2 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (type == 2 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * (type == 1 ? 10 : 16) + d;
      if (v > max) return false;
    }
    return true;
  };
  long lo = 0, hi = max;
  if (dash == nullptr) return bound(field, false, lo);
  if (!bound(std::string_view(field, static_cast<size_t>(dash - field)), false, lo)) return false;
  if (!bound(dash + 1, true, hi)) return false;
  return hi >= lo;
}

// ForEachWord calls |f| with each run of non-blank characters of |text| until
// f returns false; returns whether every call returned true.
template <class F>
bool ForEachWord(std::string_view text, F f) {
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    if (pos >= text.size()) return true;
    size_t end = pos;
    while (end < text.size() && !(text[end] == ' ' || (text[end] >= '\t' && text[end] <= '\r'))) ++end;
    if (!f(text.substr(pos, end - pos))) return false;
    pos = end;
  }
}

// WordMatches compares |word| (normalised, of |type|) with the normalised
// address field by field; the shorter side decides nothing further.
bool WordMatches(std::string_view word, std::string_view address, int type) {
  const char sep = type == 1 ? '.' : ':';
  FieldCursor w(word), a(address);
  std::string_view wf, af;
  char wb[kTextMax + 1], ab[kTextMax + 1];
  while (w.Next(sep, wf) && a.Next(sep, af)) {
    if (compareAddrValues(Terminated(wf, wb), Terminated(af, ab), type) == 0) return false;
  }
  return true;
}

void LogBadWord(int msgId, const char *deflt, std::string_view word) {
  char wb[kTextMax + 1];
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_SETN, msgId, deflt), "validateAddrRange", Terminated(word, wb));
}

// CheckWord: whether one word of a filter is well formed; logs why not.
bool CheckWord(std::string_view word) {
  std::string_view body = word;
  int type = 1;
  char sep = '.';
  size_t maxFields = 4;
  switch (Classify(word)) {
    case Form::kMapped:
      body = word.substr(kMappedPrefix.size());
      break;
    case Form::kIPv4:
      break;
    case Form::kIPv6: {
      const size_t first = word.find("::");
      if (first != std::string_view::npos && word.find("::", first + 2) != std::string_view::npos) return false;
      type = 2;
      sep = ':';
      // "::" inside the word stands for at least one group of the eight.
      maxFields = (first != std::string_view::npos && first != 0) ? 7 : 8;
      break;
    }
    case Form::kSingle:
      type = 2;
      sep = '\0';
      maxFields = 1;
      break;
  }
  FieldCursor c(body);
  std::string_view f;
  size_t count = 0;
  char fb[kTextMax + 1];
  while (c.Next(sep, f)) {
    if (++count > maxFields) {
      LogBadWord(5717, "%s: too many fields in address range <%s>", word);
      return false;
    }
    if (!WellFormedField(Terminated(f, fb), type)) {
      LogBadWord(9999, "%s: invalid address range <%s>\n", word);
      return false;
    }
  }
  if (count == 0) {
    LogBadWord(5718, "%s: invalid address range <%s>\n", word);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace ovx

using namespace ovx;

char *mystrncpy(char *dest, const char *src, size_t n) {
  std::strncpy(dest, src, n);
  if (n != 0) dest[n - 1] = '\0';
  return dest;
}

int compareAddrValues(const char *rangeStr, const char *valueStr, int filterType) {
  int base;
  if (filterType == 1) base = 10;
  else if (filterType == 2) base = 16;
  else return 0;
  if (rangeStr == nullptr || valueStr == nullptr) return 0;
  const long value = std::strtol(valueStr, nullptr, base);
  if (value < 0) return 0;

  char lowBuf[kTextMax + 1];
  const char *dash = tzk_strchr(rangeStr, '-');
  const char *low = rangeStr;
  const char *high = rangeStr;
  if (dash != nullptr) {
    low = Terminated(std::string_view(rangeStr, static_cast<size_t>(dash - rangeStr)), lowBuf);
    high = dash + 1;
  }
  auto read = [base](const char *s) {
    const long v = std::strtol(s, nullptr, base);
    return v < 0 ? 0 : v;
  };
  const long hi = high[0] == '*' ? INT_MAX : read(high);
  const long lo = low[0] == '*' ? 0 : read(low);
  return (lo <= value && value <= hi) ? 1 : 0;
}

int withinAddrRange(const char *addrRange, const char *address) {
  if (addrRange == nullptr) return 1;
  if (addrRange[0] == '\0' || address == nullptr || address[0] == '\0') return 0;

  char addrCopy[kTextMax + 1], addrExpanded[kExpandedSize];
  std::string_view addr = LowerCopy(address, addrCopy);
  const int addrType = Normalise(addr, addrExpanded);
  if (addrType == 0) return 0;

  char filterCopy[kTextMax + 1];
  const std::string_view filter = LowerCopy(addrRange, filterCopy);
  const bool noMatch = ForEachWord(filter, [&](std::string_view word) {
    char wordExpanded[kExpandedSize], wb[kTextMax + 1];
    int type = Normalise(word, wordExpanded);
    if (type == 0) {
      // A lone field that only reads as hexadecimal applies to IPv6 alone.
      const char *w = Terminated(word, wb);
      type = (!WellFormedField(w, 1) && WellFormedField(w, 2)) ? 2 : addrType;
    }
    if (type != addrType) return true;
    return !WordMatches(word, addr, type);
  });
  return noMatch ? 0 : 1;
}

int validateAddrRange(const char *addrRange) {
  if (addrRange == nullptr) return 1;
  char copy[kTextMax + 1];
  return ForEachWord(LowerCopy(addrRange, copy), CheckWord) ? 1 : 0;
}

int isAddressRangeAvaileble4Family(const char *addrRanges, int family) {
  if (addrRanges == nullptr || addrRanges[0] == '\0') return 0;
  if (family != AF_INET && family != AF_INET6) return 0;
  char copy[kTextMax + 1];
  const bool none = ForEachWord(LowerCopy(addrRanges, copy), [family](std::string_view word) {
    const Form f = Classify(word);
    if (family == AF_INET) return f == Form::kIPv6;
    return !(f == Form::kIPv6 || f == Form::kSingle);
  });
  return none ? 0 : 1;
}
