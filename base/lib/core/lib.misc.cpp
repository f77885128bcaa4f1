// lib.misc.cpp: number checks, bounded conversions, string, key/value and
// array helpers.
#include "lib.misc.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovx_alloc.h"
#include "lib.i18n.h"

namespace ovx {
namespace {

// A stale range error from earlier code must not fail a fresh conversion.
void ClearStaleRange() {
  // Only ERANGE is cleared here, so any other errno value passes through this step unchanged.
  if (errno == ERANGE) errno = 0;
}

// ParseWhole converts all of |word| with |convert|; false when it is null,
// empty, not consumed entirely or out of range.
template <typename T, typename Convert>
bool ParseWhole(const char *word, Convert convert, T *out) {
  // An empty word needs its own test: the converter would stop at once on the terminator, and the
  // end check below would then accept it as 0.
  if (word == nullptr || *word == '\0') return false;
  ClearStaleRange();
  char *end = nullptr;
  T v = convert(word, &end);
  // Trailing characters fail the word but leading blanks do not, since the strto functions skip
  // them: " 5" passes and "5 " fails.
  if (*end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool ParseDouble(const char *word, double *out) {
  // The float limits are tested on the double, so "1e39" converts but is refused. Infinities fall
  // outside the limits, and a NaN fails because its comparisons are false.
  return ParseWhole<double>(word, [](const char *s, char **e) { return std::strtod(s, e); }, out) &&
         *out > -static_cast<double>(FLT_MAX) && *out <= static_cast<double>(FLT_MAX);
}

// ParseInt accepts what isint_ accepts: -2147483647 and -2147483648 stay out so
// that callers can keep them as markers.
bool ParseInt(const char *word, long *out) {
  return ParseWhole<long>(word, [](const char *s, char **e) { return std::strtol(s, e, 10); }, out) &&
         *out >= -2147483646L && *out <= 2147483647L;
}

// ParseDigits64 accepts what islongint_ accepts: unsigned digits within 64 bits.
bool ParseDigits64(const char *word, long long *out) {
  // The digit test runs first because strtoll alone would also take a sign or leading blanks.
  // Digits beyond the range, such as 9223372036854775808, then fail through ERANGE.
  return isdigitstr_(word) &&
         ParseWhole<long long>(word, [](const char *s, char **e) { return std::strtoll(s, e, 10); }, out);
}

}  // namespace
}  // namespace ovx

extern "C" {

char isanumber_(const char *word) {
  double v;
  return ovx::ParseDouble(word, &v) ? 1 : 0;
}

char isint_(const char *word) {
  long v;
  return ovx::ParseInt(word, &v) ? 1 : 0;
}

char islongint_(const char *word) {
  long long v;
  return ovx::ParseDigits64(word, &v) ? 1 : 0;
}

int isdigitstr_(const char *string) {
  if (string == nullptr || *string == '\0') return 0;
  for (const char *p = string; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  return 1;
}

int isfloatstr_(const char *string) {
  if (string == nullptr) return 0;
  bool dot = false;
  for (const char *p = string; *p != '\0'; ++p) {
    // Only the first dot is taken here. A second one falls through to the digit test and fails it,
    // so "1.5" passes and "1.2.3" does not.
    if (*p == '.' && !dot) {
      dot = true;
    } else if (*p < '0' || *p > '9') {
      return 0;
    }
  }
  return 1;
}

int my_atoi(const char *arg, int upBound, int botBound) {
  long v;
  if (!ovx::ParseInt(arg, &v)) return INT_MAX;
  // A valid result cannot be mistaken for the sentinel: v must be below upBound, which is itself
  // at most INT_MAX. With bounds 10 and 0, "9" gives 9 while "10" and "0" both give INT_MAX.
  return v > botBound && v < upBound ? static_cast<int>(v) : INT_MAX;
}

QR_LONG_INT my_atoll(const char *arg, QR_LONG_INT upBound, QR_LONG_INT botBound) {
  long long v;
  if (!ovx::ParseDigits64(arg, &v)) return LLONG_MAX;
  return v > botBound && v < upBound ? v : LLONG_MAX;
}

float my_atof(const char *arg, float upBound, float botBound) {
  // 2^63 in single precision, for callers whose bound is a 64-bit limit.
  constexpr float kTwo63 = 9223372036854775808.0f;
  // Below the 2^63 bound the sentinel is INT_MAX rounded to single precision, which is
  // 2147483648.0, so callers must compare against the float form and not the integer.
  const float sentinel = upBound >= kTwo63 ? kTwo63 : static_cast<float>(INT_MAX);
  double d;
  if (!ovx::ParseDouble(arg, &d)) return sentinel;
  // Rounding to float comes before the bound test, so "9.99999999" becomes 10.0 and fails an
  // upBound of 10.
  float v = static_cast<float>(d);
  return v > botBound && v < upBound ? v : sentinel;
}

QR_LONG_INT atoi64_(const char *word) {
  if (word == nullptr || *word == '\0') return 0;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(word, &end, 10);
  // An end pointer still at the start means no digits were read. "12abc" gives 12 and "abc" gives
  // 0, so a 0 result does not tell a failure from a real zero.
  if (end == word || errno == ERANGE || v <= -LLONG_MAX) return 0;
  return v;
}

float my_strtopf(const char *sources) {
  double v;
  // ParseDouble has already held the value within the float range, so the narrowing cast cannot
  // overflow.
  return ovx::ParseDouble(sources, &v) && v >= 0 ? static_cast<float>(v) : 0.0f;
}

double my_strtodf(const char *sources) {
  double v;
  return ovx::ParseDouble(sources, &v) && v >= 0 ? v : 0.0;
}

void parseZewsPortRange(const char *zewsRange, unsigned short *zewsMinPortNumber,
                        unsigned short *zewsMaxPortNumber) {
  constexpr size_t kMaxText = 511;
  if (zewsRange == nullptr || zewsMinPortNumber == nullptr || zewsMaxPortNumber == nullptr) return;
  // The scan stops at 512 characters however long the text is. Passing this check also guarantees
  // that the part before the dash fits in the local buffer with its terminator.
  size_t len = strnlen(zewsRange, kMaxText + 1);
  if (len > kMaxText) return;
  const char *dash = tzk_strchr(zewsRange, '-');
  if (dash == nullptr) return;
  char low[kMaxText + 1];
  size_t lowLen = static_cast<size_t>(dash - zewsRange);
  std::memcpy(low, zewsRange, lowLen);
  low[lowLen] = '\0';
  const char *high = dash + 1;
  // Both halves are checked before either port is stored, so a bad half leaves the pair untouched.
  // In "-5-10" the first dash leaves an empty low half, which isint_ refuses.
  if (!isint_(low) || !isint_(high)) return;
  // A negative maximum (a second '-') becomes 0, which the callers refuse.
  auto port = [](const char *s) {
    long v = std::strtol(s, nullptr, 10);
    return static_cast<unsigned short>(v < 0 || v > 65535 ? 0 : v);
  };
  *zewsMinPortNumber = port(low);
  *zewsMaxPortNumber = port(high);
}

char *putstr_(const char *s) { return ovx::Strdup(s == nullptr ? "" : s); }

void strToLower_(char *name) {
  if (name == nullptr) return;
  // The cast to unsigned char is required because tolower is undefined for negative values other
  // than EOF, which bytes above 127 can become in a signed char.
  for (char *p = name; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

void upperStr(const char *in, char *out) {
  if (in == nullptr || out == nullptr) return;
  while (*in != '\0') *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(*in++)));
  *out = '\0';
}

void *myrealloc(void *ptr, size_t size) {
  // realloc(p, 0) may free p and return null, which callers would take for a
  // failure that left the block intact.
  if (size == 0) size = 1;
  return ptr == nullptr ? ovx::Malloc(size) : ovx::Realloc(ptr, size);
}

void *safe_calloc(unsigned number, unsigned size) {
  if (number == 0) return nullptr;
  return ovx::Calloc(number, size);
}

void setZero(int start, int end, void *ptr) {
  if (ptr == nullptr || start < 0 || start > end) return;
  // The +1 makes the end byte inclusive: start 2 and end 4 clear three bytes. The sum is done in
  // size_t, so an end of INT_MAX does not overflow.
  std::memset(static_cast<char *>(ptr) + start, 0, static_cast<size_t>(end) - start + 1);
}

int qr_strcat(char *trustedBuffer, int bufferLength, const char *strToAdd) {
  // A zero-length buffer has no byte for even the terminator.
  if (trustedBuffer == nullptr || strToAdd == nullptr || bufferLength <= 0) return -1;
  // The buffer must already hold terminated text, because this length is not bounded by
  // bufferLength.
  size_t len = std::strlen(trustedBuffer);
  if (len > static_cast<size_t>(bufferLength)) return -1;
  size_t room = static_cast<size_t>(bufferLength) - len;
  size_t add = strnlen(strToAdd, room);
  // The room includes the terminator's byte. With 8 bytes holding "abc" the room is 5: "defg" fits
  // and returns 0, while "defgh" fills all 5 and its last byte is then overwritten, leaving
  // "abcdefg" and -1.
  if (add < room) {
    std::memcpy(trustedBuffer + len, strToAdd, add + 1);
    return 0;
  }
  std::memcpy(trustedBuffer + len, strToAdd, room);
  trustedBuffer[bufferLength - 1] = '\0';
  return -1;
}

int sstrncpy(char *dst, const char *src, size_t size) {
  if (dst == nullptr || src == nullptr || size == 0) return -1;
  size_t n = strnlen(src, size);
  // Text that does not fit is dropped whole rather than cut as in qr_strcat, so the caller never
  // sees a partial copy.
  if (n >= size) {
    dst[0] = '\0';
    return -1;
  }
  std::memcpy(dst, src, n + 1);
  return 0;
}

int ssnprintf(char *buf, int size, const char *format, ...) {
  if (buf == nullptr || size <= 0) return -1;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, static_cast<size_t>(size), format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs without its terminator, so n equal to size
  // already means it was cut.
  if (n < 0 || n >= size) {
    buf[0] = '\0';
    return -1;
  }
  return 0;
}

int sstrnlen(const char *buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  const void *nul = std::memchr(buf, '\0', static_cast<size_t>(size));
  return nul == nullptr ? -1 : static_cast<int>(static_cast<const char *>(nul) - buf);
}

int snprintfcat(char *buf, int size, const char *format, ...) {
  int len = sstrnlen(buf, size);
  // A buffer with space for only the terminator is refused before formatting, even if the new text
  // would be empty.
  if (len < 0 || len + 1 >= size) return -1;
  size_t room = static_cast<size_t>(size - len);
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf + len, room, format, ap);
  va_end(ap);
  if (n < 0) {
    buf[len] = '\0';
    return -1;
  }
  // With 8 bytes holding "abcde" the room is 3, so appending "xyz" leaves "abcdexy" and returns
  // -1.
  return static_cast<size_t>(n) >= room ? -1 : 0;
}

char *qr_appendstring(char *dst, const char *src) {
  if (src == nullptr) return dst;
  if (dst == nullptr) return ovx::Strdup(src);
  size_t dlen = std::strlen(dst);
  size_t slen = std::strlen(src);
  char *grown = static_cast<char *>(ovx::Realloc(dst, dlen + slen + 2));
  // The old block is still valid after a failed resize, so the caller can assign the result back
  // to its pointer without losing the text. The return value does not reveal that nothing was
  // appended.
  if (grown == nullptr) return dst;
  std::memcpy(grown + dlen, src, slen + 1);
  return grown;
}

void dumpmallinfo(int, const char *) {}

int repeatedName(const char *s, char **ss, int n) {
  if (s == nullptr || ss == nullptr) return 0;
  for (int i = 0; i < n; ++i) {
    // A null entry ends this scan, whereas indexof steps over it: in {"a", null, "b"} the name "b"
    // is not found here, but indexof returns 2.
    if (ss[i] == nullptr) return 0;
    if (std::strcmp(s, ss[i]) == 0) return 1;
  }
  return 0;
}

int endswith(const char *src, const char *substr) {
  if (src == nullptr || substr == nullptr) return -1;
  size_t a = std::strlen(src);
  size_t b = std::strlen(substr);
  // The length test must come first, since a longer suffix would make the offset wrap and point
  // outside src. An empty suffix matches any text.
  return b <= a && std::memcmp(src + a - b, substr, b) == 0 ? 1 : 0;
}

int startswith(const char *src, const char *substr) {
  if (src == nullptr || substr == nullptr) return -1;
  return std::strncmp(src, substr, std::strlen(substr)) == 0 ? 1 : 0;
}

int indexof(char **array, int len, const char *key) {
  if (array == nullptr || key == nullptr) return -1;
  for (int i = 0; i < len; ++i) {
    if (array[i] != nullptr && std::strcmp(array[i], key) == 0) return i;
  }
  return -1;
}

int in_array(const char *str, char **array, int len) {
  if (str == nullptr) return 0;
  return indexof(array, len, str) >= 0 ? 1 : 0;
}

void addKVPairs(KVPair *KVP, const char *key, const char *value) {
  if (KVP == nullptr || key == nullptr || *key == '\0' || value == nullptr || *value == '\0') return;
  char *k = ovx::Strdup(key);
  char *v = ovx::Strdup(value);
  keyValue *grown = nullptr;
  if (k != nullptr && v != nullptr) {
    grown = static_cast<keyValue *>(
        ovx::Realloc(KVP->array, (static_cast<size_t>(KVP->numKVP) + 1) * sizeof(keyValue)));
  }
  // This one test covers a failure of either copy or of the resize. The list's array has not been
  // replaced in any of these cases, so only the new copies need freeing.
  if (grown == nullptr) {
    std::free(k);
    std::free(v);
    return;
  }
  KVP->array = grown;
  grown[KVP->numKVP].key = k;
  grown[KVP->numKVP].value = v;
  ++KVP->numKVP;
}

void removeKVPairs(KVPair *KVP, const char *key) {
  if (KVP == nullptr || key == nullptr || *key == '\0' || KVP->array == nullptr) return;
  for (int i = 0; i < KVP->numKVP; ++i) {
    keyValue &kv = KVP->array[i];
    if (kv.key == nullptr || std::strcmp(kv.key, key) != 0) continue;
    std::free(kv.key);
    std::free(kv.value);
    // The ranges overlap, hence memmove, and the remaining pairs keep their order. Removing index
    // 1 of 4 moves two entries down.
    std::memmove(&KVP->array[i], &KVP->array[i + 1],
                 static_cast<size_t>(KVP->numKVP - i - 1) * sizeof(keyValue));
    if (--KVP->numKVP == 0) {
      std::free(KVP->array);
      KVP->array = nullptr;
    }
    // Stopping after the first match leaves later duplicates of the key in the list.
    return;
  }
}

void freeKVPairs(KVPair *KVP) {
  if (KVP == nullptr) return;
  for (int i = 0; KVP->array != nullptr && i < KVP->numKVP; ++i) {
    std::free(KVP->array[i].key);
    std::free(KVP->array[i].value);
  }
  std::free(KVP->array);
  KVP->array = nullptr;
  KVP->numKVP = 0;
}

void copyKVPairs(KVPair *dst, const KVPair *src) {
  if (dst == nullptr || src == nullptr || src->numKVP <= 0 || src->array == nullptr) return;
  // The zeroed array matters for the failure path: entries not yet filled hold null strings, which
  // freeKVPairs can release.
  KVPair copy{src->numKVP, static_cast<keyValue *>(ovx::Calloc(static_cast<size_t>(src->numKVP),
                                                                sizeof(keyValue)))};
  if (copy.array == nullptr) return;
  for (int i = 0; i < src->numKVP; ++i) {
    const keyValue &from = src->array[i];
    keyValue &to = copy.array[i];
    if ((from.key != nullptr && (to.key = ovx::Strdup(from.key)) == nullptr) ||
        (from.value != nullptr && (to.value = ovx::Strdup(from.value)) == nullptr)) {
      freeKVPairs(&copy);
      return;
    }
  }
  // The old content goes only once the copy is complete, which keeps dst intact on failure and
  // also makes it work when dst and src are the same list.
  freeKVPairs(dst);
  *dst = copy;
}

int freeObjectArray(int num, void **objs, size_t size, void (*freeFunc)(void *)) {
  if (objs == nullptr || freeFunc == nullptr) return num;
  if (*objs != nullptr) {
    char *base = static_cast<char *>(*objs);
    // The records lie back to back in one block that is freed afterwards, so freeFunc must release
    // what a record holds and not the record itself.
    for (int i = 0; i < num; ++i) freeFunc(base + static_cast<size_t>(i) * size);
  }
  std::free(*objs);
  *objs = nullptr;
  return num;
}

}  // extern "C"
