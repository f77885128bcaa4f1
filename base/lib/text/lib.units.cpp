// lib.units.cpp: size units of limits and resource values.
#include <strings.h>
#include <syslog.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib.units.h"
#include "internal.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "lib.err.h"
#include "lib.misc.h"
#include "ovx_ascii.h"

extern "C" {
// Sizes move between units that are steps of 1024, numbered so that plain loops can count the
// steps from one to the next. Text such as 1.5G goes through convCustomized2UnifiedUnit; the limit
// and resource parsers around it get their target from TargetUnit, which reads the shared
// unifiedUnit. getUnifiedUnit therefore has to run before them, or their KB and MB fallbacks
// apply. convertCusValInResreq walks a whole requirement string and hands each value it finds to
// convCustomizedUnitString4Resreq, collecting the result in a TextBuf. The adjScaled functions
// work apart from that setting and serve display, ending in dataSize2String.
const char QRT_UNIT_C[8] = {' ', 'K', 'M', 'G', 'T', 'P', 'E', 'Z'};
int unifiedUnit = UNIT_UNCHECKED;
}

namespace {

// UnitOfLetter gives the unit of an upper-case unit letter, 0 for any other.
int UnitOfLetter(char c) {
  // strchr also matches the terminating zero, which would give 8, one past UNIT_ZB, so that
  // character is sorted out first.
  const char* p = c == '\0' ? nullptr : std::strchr("KMGTPEZ", c);
  return p == nullptr ? 0 : static_cast<int>(p - "KMGTPEZ") + 1;
}

// StepDown divides by 1024: values below 1048576 round to the nearest,
// larger ones truncate.
template <typename T>
T StepDown(T v) {
  // 1535 gives 2047 / 1024 = 1 and 1536 gives 2, while 1049599 is truncated to 1024. Since 512 is
  // added only to small values, the sum cannot overflow T.
  return v < 1048576 ? (v + 512) / 1024 : v / 1024;
}

// ScaleReal converts between units by factors of 1024. A huge step count
// from a careless caller must not spin: a value that is no longer finite
// stays as it is.
template <typename T>
T ScaleReal(T val, int from, int to) {
  if (val == 0 || from == to) return val;
  if (to > from) {
    for (int i = from; i < to; ++i) {
      val /= 1024;
      // Covers both a value that underflows to 0 and a negative one; towards a smaller unit, by
      // contrast, a negative value keeps its sign.
      if (val <= 0) return 0;
      if (!std::isfinite(val)) return val;
    }
    return val;
  }
  for (int i = to; i < from && std::isfinite(val); ++i) val *= 1024;
  return val;
}

// TargetUnit is |enforceUnit| when positive, else the unit for limits when
// it is set, else |fallback|.
int TargetUnit(int enforceUnit, int fallback) {
  if (enforceUnit > 0) return enforceUnit;
  // Both markers, -1 and 0, mean that no unit is configured, so a call made before getUnifiedUnit
  // behaves like one with an empty setting.
  if (unifiedUnit != UNIT_UNDEFINED && unifiedUnit != UNIT_UNCHECKED) return unifiedUnit;
  return fallback;
}

void LogCallFailed(const char* fn, const char* call) {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 1, const_cast<char*>("%s: %s() failed.")), fn, call);
}

// TextBuf is a growing heap string; Take hands the block to the caller.
class TextBuf {
 public:
  TextBuf() = default;
  ~TextBuf() { std::free(data_); }
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;

  // calloc leaves a valid empty string, so Take returns "" even when nothing was appended.
  bool Init(size_t cap) {
    data_ = static_cast<char*>(std::calloc(cap, 1));
    cap_ = cap;
    return data_ != nullptr;
  }
  bool Append(const char* s, size_t n) {
    // The 1 is for the terminator. With 500 characters held and 20 to add, 521 exceeds a capacity
    // of 512, so the block grows to 1042; doubling keeps reallocations rare over many short
    // appends.
    if (len_ + n + 1 > cap_) {
      size_t cap = (len_ + n + 1) * 2;
      char* p = static_cast<char*>(std::realloc(data_, cap));
      // realloc leaves the old block alone when it fails, so data_ still owns it and the
      // destructor frees it.
      if (p == nullptr) return false;
      data_ = p;
      cap_ = cap;
    }
    std::memcpy(data_ + len_, s, n);
    len_ += n;
    data_[len_] = '\0';
    return true;
  }
  bool Append(const char* s) { return Append(s, std::strlen(s)); }
  bool AppendValue(double v, bool sixDecimals) {
    char num[512];
    int n = std::snprintf(num, sizeof num, sixDecimals ? "%lf" : "%.2f", v);
    // snprintf returns the length it needed, so a result of 512 or more means the digits were cut
    // and must not be appended.
    return n >= 0 && static_cast<size_t>(n) < sizeof num && Append(num, static_cast<size_t>(n));
  }
  const char* data() const { return data_; }
  size_t size() const { return len_; }
  // Clearing data_ keeps the destructor from freeing the caller's block. len_ and cap_ keep their
  // old values, so nothing may be appended afterwards.
  char* Take() {
    char* p = data_;
    data_ = nullptr;
    return p;
  }

 private:
  char* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

bool IsAlnum(char c) { return ovx::IsAlpha(c) || ovx::IsDigit(c); }
bool IsOperator(char c) { return c == '=' || c == '<' || c == '>' || c == '!' || c == '('; }

bool TmpUnitEnabled() {
  const char* v = ovx::TmpUnitSetting();
  return v != nullptr && strcasecmp(v, "Y") == 0;
}

// ResreqKind classifies a name of a resource requirement by the kind of value
// that follows it.
enum class ResreqKind { kOther, kTmp, kMem, kSwap, kGpuMem, kGpuModel };

// The match is exact and case-sensitive. An empty name gives kOther, which is how
// convertCusValInResreq copies punctuation at the end of the string.
ResreqKind Classify(std::string_view n) {
  if (n == "tmp" || n == "maxtmp") return ResreqKind::kTmp;
  if (n == "mem" || n == "maxmem") return ResreqKind::kMem;
  if (n == "swp" || n == "swap" || n == "maxswp") return ResreqKind::kSwap;
  if (n == "gmem") return ResreqKind::kGpuMem;
  if (n == "gmodel") return ResreqKind::kGpuModel;
  return ResreqKind::kOther;
}

// ScaleToFloat is the common body of the *2Float scalers: double precision,
// one decimal kept by cutting.
int ScaleToFloat(double value, int baseUnit, float* scaled, int* unit) {
  if (scaled == nullptr || unit == nullptr) return -1;
  if (value < 0) {
    *scaled = static_cast<float>(value);
    *unit = baseUnit;
    return 0;
  }
  int u = baseUnit;
  // 1996 in KB becomes 1.949 in MB and is then cut to 1.9. Cutting instead of rounding means
  // 1023.99 shows as 1023.9 and never as 1024.
  for (; value >= 1024 && u < UNIT_ZB; ++u) value /= 1024;
  *scaled = static_cast<float>(std::trunc(value * 10) / 10);
  *unit = u;
  return 0;
}

// ScaleInteger is the common body of the integer scalers.
template <typename T>
int ScaleInteger(T value, int baseUnit, T* scaled, int* unit) {
  if (scaled == nullptr || unit == nullptr) return -1;
  int u = baseUnit;
  // Rounding can lift a value back to 1024, so the test runs again after each step: 1048064
  // becomes 1024, then 1, two units up.
  for (; value > 1023 && u < UNIT_ZB; ++u) value = StepDown(value);
  *scaled = value;
  *unit = u;
  return 0;
}

}  // namespace

extern "C" {

int getUnifiedUnit(const char* paramStr) {
  if (unifiedUnit != UNIT_UNCHECKED) return 0;
  // Set before the text is examined, so bad text is reported by the first call only; later calls
  // return 0 and the parsers use their fallbacks.
  unifiedUnit = UNIT_UNDEFINED;
  if (paramStr == nullptr || paramStr[0] == '\0') return 0;
  char first = paramStr[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  int unit = UnitOfLetter(first);
  // paramStr[2] is read only once paramStr[1] is known to be a B, so the test never reads past the
  // terminator. "k" and "Kb" pass, "KiB" does not.
  bool tailOk = paramStr[1] == '\0' || ((paramStr[1] == 'B' || paramStr[1] == 'b') && paramStr[2] == '\0');
  if (unit == 0 || !tailOk) {
    qrerrno = QRE_BAD_ENV;
    return -1;
  }
  unifiedUnit = unit;
  return 0;
}

QR_LONG_INT convUnifiedUnit(QR_LONG_INT llval, int unit) {
  if (llval <= 0 || unit == UNIT_UNCHECKED || unit == UNIT_UNDEFINED) return llval;
  // Each step rounds by itself, so the result can differ from a single division: 523776 over two
  // steps gives 512 and then 1, although the exact quotient is just under 0.5.
  for (int i = 0; i < unit && llval != 0; ++i) llval = StepDown(llval);
  return llval;
}

QR_UNS_LONG_INT convBase2UnifiedUnit(QR_UNS_LONG_INT llval, int from, int to) {
  if (llval == 0 || from == to) return llval;
  if (to > from) {
    for (int i = from; i < to && llval != 0; ++i) llval = StepDown(llval);
    return llval;
  }
  // Any product beyond the largest signed value, not only one that wraps to
  // exactly 0, gives that value: callers read it as "unlimited".
  constexpr QR_UNS_LONG_INT kMax = INT64_MAX;
  for (int i = to; i < from; ++i) {
    // Tested before multiplying, so the product cannot wrap. 9007199254740991 is the largest value
    // that still takes a step; one more gives kMax.
    if (llval > kMax / 1024) return kMax;
    llval *= 1024;
  }
  return llval;
}

float convFloat2UnifiedUnit(float val, int from, int to) { return ScaleReal(val, from, to); }

double convDouble2UnifiedUnit(double val, int from, int to) { return ScaleReal(val, from, to); }

QR_UNS_LONG_INT convUnifiedUnit2Bytes(QR_UNS_LONG_INT llval, int unit, QR_UNS_LONG_INT max) {
  if (llval == 0) return 0;
  // Comes before the unit is looked at: |max| stands for infinity and must not be scaled.
  if (llval == max) return max;
  if (unit == UNIT_UNCHECKED || unit == UNIT_UNDEFINED) return llval;
  for (int i = 0; i < unit; ++i) {
    // With a max of 4096 and one step, 4 gives 4096 while 5 is over the bound and gives max.
    if (llval > max / 1024) {
      if (logclass & LC_TRACE)
        qr_syslog(LOG_DEBUG, "%s: actual value becomes too big, INFINITY will be used instead",
                  "convUnifiedUnit2Bytes");
      return max;
    }
    llval *= 1024;
  }
  return llval;
}

float convertLongInt2FloatByUnit(QR_LONG_INT llval, int from, int to) {
  // Done before the comparison below, so an undefined |from| with UNIT_KB as target returns the
  // value as it is. |to| gets no such default: 0 there means bytes.
  if (from == UNIT_UNDEFINED || from == UNIT_UNCHECKED) from = UNIT_KB;
  if (llval < 1 || from == to) return static_cast<float>(llval);
  double v = ScaleReal(static_cast<double>(llval), from, to);
  // Adding 0.5 before cutting rounds to the nearest hundredth: 1300 KB is 1.2695 MB, 126.95 + 0.5
  // is cut to 127, giving 1.27.
  return static_cast<float>(std::trunc(v * 100 + 0.5) / 100);
}

int convCustomized2UnifiedUnit(const char* llval, int to, double* convVal) {
  if (llval == nullptr || convVal == nullptr) return -1;
  size_t len = std::strlen(llval);
  if (len < 2) return -1;
  // Index of the unit letter, and so the length of the number: 2 for both "10G" and "10GB". "10B"
  // lands on the digit 0 and is refused, as is "GB", which leaves no number.
  size_t letter = llval[len - 1] == 'B' ? len - 2 : len - 1;
  if (letter == 0) return -1;
  int from = UnitOfLetter(llval[letter]);
  if (from == 0) return -1;
  char* number = static_cast<char*>(std::malloc(letter + 1));
  if (number == nullptr) return -1;
  std::memcpy(number, llval, letter);
  number[letter] = '\0';
  // The number is checked as a whole before strtod, which by itself would accept a numeric start
  // and ignore the rest; -1 marks a refusal.
  double v = isanumber_(number) ? std::strtod(number, nullptr) : -1;
  std::free(number);
  if (v < 0) return -1;
  *convVal = convDouble2UnifiedUnit(v, from, to);
  return 0;
}

int convCustomizedUnit4Limit(const char* optarg, int enforceUnit) {
  double v = 0;
  if (convCustomized2UnifiedUnit(optarg, TargetUnit(enforceUnit, UNIT_KB), &v) != 0) return -1;
  // The bound leaves room for rounding up, so the result stays below INT_MAX.
  if (v < 0 || v > 2147483646.0) return -1;
  int whole = static_cast<int>(v);
  // Rounds up so that a small limit does not turn into 0: 1500K in MB is 1.46 and gives 2, and 1K
  // in GB gives 1.
  return v > whole ? whole + 1 : whole;
}

QR_LONG_INT convCustomizedUnit4Limit64(const char* optarg, int enforceUnit) {
  double v = 0;
  if (convCustomized2UnifiedUnit(optarg, TargetUnit(enforceUnit, UNIT_KB), &v) != 0) return -1;
  // 2^63 - 1 is not a double; every double above it is 2^63 or more.
  if (v < 0 || v >= 9223372036854775808.0) return -1;
  QR_LONG_INT whole = static_cast<QR_LONG_INT>(v);
  // A double with a fraction lies below 2^52, so adding 1 cannot overflow here.
  return v > static_cast<double>(whole) ? whole + 1 : whole;
}

double convCustomizedUnit4Resreq(const char* optarg, int enforceUnit) {
  double v = 0;
  // -1.0 can serve as the failure mark because a parsed value is never negative.
  if (convCustomized2UnifiedUnit(optarg, TargetUnit(enforceUnit, UNIT_MB), &v) != 0) return -1.0;
  return v;
}

char* convCustomizedUnitString4Resreq(const char* orgptr, int istmp, int isgpumem, int isgpumodel) {
  static const char kFn[] = "convCustomizedUnitString4Resreq";
  TextBuf out;
  if (!out.Init(512)) {
    LogCallFailed(kFn, "calloc");
    return nullptr;
  }
  if (orgptr == nullptr) return out.Take();
  // Unless the temporary-space setting is Y, such values are forced to MB, whatever unit is
  // configured for limits.
  int enforce = (istmp && !TmpUnitEnabled()) ? UNIT_MB : 0;
  // The word tokeniser only reads through its cursor.
  char* cur = const_cast<char*>(orgptr);
  bool ok = true;
  auto copySpace = [&] {
    const char* start = cur;
    while (ovx::IsCSpace(*cur)) ++cur;
    ok = ok && out.Append(start, static_cast<size_t>(cur - start));
  };
  copySpace();
  while (ok) {
    // The word lies in the tokeniser's static buffer and must be used up before the next call
    // overwrites it.
    char* word = getNextWord_(&cur);
    if (word == nullptr) break;
    // 1.5G in MB is written as 1536.00, or as 1536.000000 for GPU memory.
    double v = isint_(word) ? -1.0 : convCustomizedUnit4Resreq(word, enforce);
    // A plain number already is in the configured unit; an unparsable word
    // is not ours to change.
    ok = v == -1.0 ? out.Append(word) : out.AppendValue(v, isgpumem || isgpumodel);
    copySpace();
  }
  if (!ok) {
    LogCallFailed(kFn, "realloc");
    return nullptr;
  }
  return out.Take();
}

void convertCusValInResreq(char** orgresreq) {
  static const char kFn[] = "convertCusValInResreq";
  if (orgresreq == nullptr || *orgresreq == nullptr || **orgresreq == '\0') return;
  const char* src = *orgresreq;
  size_t len = std::strlen(src);
  TextBuf out;
  if (!out.Init(len + 512)) {
    LogCallFailed(kFn, "calloc");
    return;
  }
  if (logclass & LC_RESREQ) qr_syslog(LOG_DEBUG2, "%s: original RES_REQ:%s", kFn, src);

  const char* p = src;
  bool failed = false;
  // Each pass takes one name with the punctuation before it, and its value if the name is known.
  // With MB as target, "rusage[mem=2G]" goes through as "rusage", then "[mem=" with 2G turned into
  // 2048.00, then "]". Every pass moves p forward, so the loop ends.
  while (*p != '\0' && !failed) {
    const char* step = p;
    while (*p != '\0' && !IsAlnum(*p)) ++p;
    const char* name = p;
    while (IsAlnum(*p)) ++p;
    ResreqKind kind = Classify(std::string_view(name, static_cast<size_t>(p - name)));
    if (kind == ResreqKind::kGpuModel) {
      // gmodel=<model>-<size>: only the size after the dash is a value.
      while (*p == '=' || ovx::IsBlank(*p)) ++p;
      while (IsAlnum(*p)) ++p;
      bool dash = false;
      for (; *p == '-' || ovx::IsBlank(*p); ++p) dash = dash || *p == '-';
      // Without a dash there is no size to convert, and the text scanned so far is copied
      // unchanged.
      if (!dash) kind = ResreqKind::kOther;
    }
    if (kind == ResreqKind::kOther) {
      failed = !out.Append(step, static_cast<size_t>(p - step));
      continue;
    }
    // A memory value in parentheses may hold several words: "mem=(1G 2G)" passes "1G 2G" to the
    // converter in one piece, and the closing parenthesis is left for the next pass.
    bool list = false;
    for (; IsOperator(*p) || ovx::IsBlank(*p); ++p)
      list = list || (*p == '(' && kind == ResreqKind::kMem);
    if (!out.Append(step, static_cast<size_t>(p - step))) {
      failed = true;
      break;
    }

    const char* val = p;
    if (list) {
      while (*p != '\0' && *p != ')') ++p;
    } else {
      while (ovx::IsDigit(*p) || *p == '.') ++p;
      while (ovx::IsAlpha(*p)) ++p;
    }
    // Everything before p is already in |out|, so nothing is lost when no value follows.
    if (p == val) continue;
    size_t n = static_cast<size_t>(p - val);
    // The converter reads up to a terminator, so the value needs its own copy, cut off from the
    // rest of the requirement.
    char* text = static_cast<char*>(std::malloc(n + 1));
    if (text == nullptr) {
      failed = true;
      break;
    }
    std::memcpy(text, val, n);
    text[n] = '\0';
    char* conv = convCustomizedUnitString4Resreq(text, kind == ResreqKind::kTmp, kind == ResreqKind::kGpuMem,
                                                 kind == ResreqKind::kGpuModel);
    // A value that cannot be converted keeps its text.
    failed = !out.Append(conv != nullptr ? conv : text);
    std::free(conv);
    std::free(text);
  }
  // *orgresreq has not been touched up to here, so giving up leaves the caller's string whole.
  if (failed) {
    LogCallFailed(kFn, "realloc");
    return;
  }
  // The block is known to hold only len + 1 bytes. Shorter results fit as they are, such as 1024K
  // becoming 1.00. After the realloc src and p may dangle and must not be used.
  if (out.size() > len) {
    char* grown = static_cast<char*>(std::realloc(*orgresreq, out.size() + 1));
    if (grown == nullptr) {
      LogCallFailed(kFn, "realloc");
      return;
    }
    *orgresreq = grown;
  }
  // The extra byte copies the terminator.
  std::memcpy(*orgresreq, out.data(), out.size() + 1);
  if (logclass & LC_RESREQ) qr_syslog(LOG_DEBUG2, "%s: converted RES_REQ:%s", kFn, *orgresreq);
}

int adjScaledIntValue(int value, int baseUnit, int* scaled, int* unit) {
  return ScaleInteger(value, baseUnit, scaled, unit);
}

int adjScaledLongIntValue(QR_LONG_INT value, int baseUnit, QR_LONG_INT* scaled, int* unit) {
  return ScaleInteger(value, baseUnit, scaled, unit);
}


int adjScaledInt2Float(int value, int baseUnit, float* scaled, int* unit) {
  return ScaleToFloat(value, baseUnit, scaled, unit);
}

int adjScaledLongInt2Float(QR_LONG_INT value, int baseUnit, float* scaled, int* unit) {
  return ScaleToFloat(static_cast<double>(value), baseUnit, scaled, unit);
}

int adjScaledFloat2Float(float value, int baseUnit, float* scaled, int* unit) {
  return ScaleToFloat(value, baseUnit, scaled, unit);
}

int adjScaledFloatValue(float value, int baseUnit, float* scaled, int* unit) {
  if (scaled == nullptr || unit == nullptr) return -1;
  int u = baseUnit;
  // The bound on u also ends the loop for infinity, which division never lowers. A negative value
  // fails the first test and keeps its unit.
  for (; value >= 1024.0f && u < UNIT_ZB; ++u) value /= 1024.0f;
  *scaled = value;
  *unit = u;
  return 0;
}

char* dataSize2String(QR_LONG_INT size, int baseUnit) {
  static char text[64];
  // A unit outside the table would index past the letters; show it as bytes.
  if (baseUnit < UNIT_UNDEFINED || baseUnit > UNIT_ZB) baseUnit = UNIT_UNDEFINED;
  float v = 0;
  int u = baseUnit;
  adjScaledLongInt2Float(size, baseUnit, &v, &u);
  // u starts inside the table and scaling stops at UNIT_ZB, so the index stays within the eight
  // entries.
  char letter = QRT_UNIT_C[u];
  if (letter == ' ')
    std::snprintf(text, sizeof text, "%-g B", static_cast<double>(v));
  else
    std::snprintf(text, sizeof text, "%-g %cB", static_cast<double>(v), letter);
  return text;
}

}  // extern "C"
