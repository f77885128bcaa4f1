// ICU bound at run time: the libraries are opened from the configured
// directory on the first wrapper call, so a program that never needs ICU
// never reads its configuration nor loads it.
#include <dirent.h>
#include <unistd.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.icu.h"
#include "internal.h"
#include "lib.osal.h"
#include "lib.syslog.h"

// The libraries this binding was written for; the release actually bound is
// found next to them (see IcuRelease).
#define OVX_ICU_RELEASE 55

// Every bound function, in binding order: X(library, function). The wrapper
// u_formatMessage_55 is served by u_vformatMessage, bound separately in its place.
#define OVX_ICU_COMMON_FUNCS_1(X) \
  X(kUc, u_errorName)             \
  X(kUc, ures_close)              \
  X(kUc, udata_setAppData)        \
  X(kUc, uloc_getDefault)         \
  X(kUc, ures_open)               \
  X(kUc, ures_getByKey)           \
  X(kUc, ures_getStringByKey)     \
  X(kUc, u_strlen)                \
  X(kUc, u_austrcpy)              \
  X(kUc, u_uastrcpy)
#define OVX_ICU_FUNCS_2(X)        \
  X(kI18n, unum_open)             \
  X(kI18n, unum_formatDouble)     \
  X(kI18n, unum_close)            \
  X(kI18n, unum_formatInt64)      \
  X(kI18n, udat_open)             \
  X(kI18n, udat_parse)            \
  X(kI18n, udat_format)           \
  X(kI18n, udat_close)            \
  X(kI18n, ucol_open)             \
  X(kI18n, ucol_getSortKey)       \
  X(kI18n, ucol_close)            \
  X(kI18n, uregex_openC)          \
  X(kUc, u_uastrncpy)             \
  X(kI18n, uregex_setText)        \
  X(kI18n, uregex_matches)        \
  X(kI18n, uregex_close)

typedef int32_t (*ovx_u_vformatMessage_t)(const char *, const UChar *, int32_t, UChar *, int32_t, va_list,
                                          UErrorCode *);

extern "C" {

int icuSoLoaded = 0;
SO_HANDLE_T icuSoHandle_DATA = nullptr;
SO_HANDLE_T icuSoHandle_UC = nullptr;
SO_HANDLE_T icuSoHandle_I18N = nullptr;
SO_HANDLE_T icuSoHandle_IO = nullptr;

#define OVX_ICU_POINTER(lib, fn) decltype(&fn##_55) ICU_##fn##_p = nullptr;
OVX_ICU_COMMON_FUNCS_1(OVX_ICU_POINTER)
OVX_ICU_FUNCS_2(OVX_ICU_POINTER)
#undef OVX_ICU_POINTER
ovx_u_vformatMessage_t ICU_u_vformatMessage_p = nullptr;

config_param icuParams[] = {{const_cast<char *>("QRT_LIBDIR"), nullptr},
                            {const_cast<char *>("OVX_LIBDIR"), nullptr},
                            {nullptr, nullptr}};

}  // extern "C"

namespace ovx {
namespace {

enum IcuLib { kUc, kI18n };

struct IcuSymbol {
  IcuLib lib;
  const char *name;
  void (*store)(void *);
};

#define OVX_ICU_SYMBOL(lib, fn) \
  {lib, #fn, [](void *p) { ICU_##fn##_p = reinterpret_cast<decltype(ICU_##fn##_p)>(p); }},
const IcuSymbol kIcuSymbols[] = {
    OVX_ICU_COMMON_FUNCS_1(OVX_ICU_SYMBOL)
    {kI18n, "u_vformatMessage", [](void *p) { ICU_u_vformatMessage_p = reinterpret_cast<ovx_u_vformatMessage_t>(p); }},
    OVX_ICU_FUNCS_2(OVX_ICU_SYMBOL)};
#undef OVX_ICU_SYMBOL

constexpr size_t kPathMax = 1024;

// IcuRelease picks the release whose libraries are opened and whose suffix
// the function names carry: 55 when the directory holds libicuuc.so.55,
// else the newest libicuuc.so.<N> there, since ICU's names change with every
// release and an installation has only the one it ships.
int IcuRelease(const char *dir) {
  char path[kPathMax];
  int n = std::snprintf(path, sizeof path, "%s/libicuuc.so.%d", dir, OVX_ICU_RELEASE);
  if (n > 0 && static_cast<size_t>(n) < sizeof path && access(path, F_OK) == 0) return OVX_ICU_RELEASE;
  int best = OVX_ICU_RELEASE;
  DIR *d = opendir(dir);
  if (d == nullptr) return best;
  bool found = false;
  static const char kPrefix[] = "libicuuc.so.";
  while (struct dirent *e = readdir(d)) {
    if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
    const char *digits = e->d_name + sizeof kPrefix - 1;
    if (*digits < '1' || *digits > '9' || std::strlen(digits) > 4) continue;
    char *end = nullptr;
    long release = std::strtol(digits, &end, 10);
    if (*end != '\0') continue;
    if (!found || release > best) best = static_cast<int>(release);
    found = true;
  }
  closedir(d);
  return best;
}

int IcuFail() {
  qr_syslog(LOG_ERR, "Failed to load ICU library shared objects.");
  std::fprintf(stderr, "Failed to load ICU library shared objects.\n");
  icuSoLoaded = -1;
  return -1;
}

}  // namespace

// icuDoEnvParams_ lets the environment override the configured directories;
// a failed copy ends the step with what was read so far. A set-user-id or
// set-group-id process loads no library from a directory its caller named.
void icuDoEnvParams_() {
  for (config_param *p = icuParams; p->paramName != nullptr; ++p) {
    const char *env = secure_getenv(p->paramName);
    if (env == nullptr) continue;
    char *copy = strdup(env);
    if (copy == nullptr) return;
    std::free(p->paramValue);
    p->paramValue = copy;
  }
}

// loadUcolSo binds ICU: 1 when every function is bound; -1 with the state
// left at 0 when a function is missing (the next call tries again); -1 with
// the state at -1 when the libraries cannot be opened.
int loadUcolSo() {
  (void)readconfenv_(nullptr, icuParams, nullptr);
  icuDoEnvParams_();
  const char *dir = icuParams[0].paramValue != nullptr ? icuParams[0].paramValue : icuParams[1].paramValue;
  if (dir == nullptr) return IcuFail();

  // ICU's libraries bring in the C++ run time they need themselves, so no
  // separate run-time support library is opened first.
  int release = IcuRelease(dir);
  SO_HANDLE_T *handles[] = {&icuSoHandle_DATA, &icuSoHandle_UC, &icuSoHandle_I18N, &icuSoHandle_IO};
  const char *names[] = {"libicudata", "libicuuc", "libicui18n", "libicuio"};
  for (size_t i = 0; i < 4; ++i) {
    char path[kPathMax];
    int n = std::snprintf(path, sizeof path, "%s/%s.%s.%d", dir, names[i], "so", release);
    // A directory too long for the path is a library that cannot be opened.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return IcuFail();
    *handles[i] = soOpen_(path);
    if (*handles[i] == nullptr) return IcuFail();
  }

  for (const IcuSymbol &s : kIcuSymbols) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%d", s.name, release);
    (void)soError_();
    void *p = soSym_(s.lib == kUc ? icuSoHandle_UC : icuSoHandle_I18N, name);
    if (soError_() != nullptr || p == nullptr) return -1;
    s.store(p);
  }
  icuSoLoaded = 1;
  return 1;
}

namespace {

// IcuReady: whether the wrappers may call ICU, binding it on first use.
inline bool IcuReady() {
  if (icuSoLoaded == 1) return true;
  if (icuSoLoaded == 0) return loadUcolSo() == 1;
  return false;
}

}  // namespace
}  // namespace ovx

extern "C" {

OVX_API void ICU_loadSoSymbols(void) {
  if (icuSoLoaded == 0) (void)ovx::loadUcolSo();
}

#define OVX_ICU_FORWARD(fn, neutral, ...)        \
  if (!ovx::IcuReady()) return neutral;          \
  return ICU_##fn##_p(__VA_ARGS__);
#define OVX_ICU_FORWARD_VOID(fn, ...)            \
  if (!ovx::IcuReady()) return;                  \
  ICU_##fn##_p(__VA_ARGS__);

OVX_API const char *u_errorName_55(UErrorCode code) { OVX_ICU_FORWARD(u_errorName, nullptr, code) }
OVX_API void ures_close_55(UResourceBundle *resourceBundle) { OVX_ICU_FORWARD_VOID(ures_close, resourceBundle) }
OVX_API void udata_setAppData_55(const char *packageName, const void *data, UErrorCode *err) {
  OVX_ICU_FORWARD_VOID(udata_setAppData, packageName, data, err)
}
OVX_API const char *uloc_getDefault_55(void) { OVX_ICU_FORWARD(uloc_getDefault, nullptr) }
OVX_API UResourceBundle *ures_open_55(const char *packageName, const char *locale, UErrorCode *status) {
  OVX_ICU_FORWARD(ures_open, nullptr, packageName, locale, status)
}
OVX_API UResourceBundle *ures_getByKey_55(const UResourceBundle *resourceBundle, const char *key,
                                          UResourceBundle *fillIn, UErrorCode *status) {
  OVX_ICU_FORWARD(ures_getByKey, nullptr, resourceBundle, key, fillIn, status)
}
OVX_API const UChar *ures_getStringByKey_55(const UResourceBundle *resB, const char *key, int32_t *len,
                                            UErrorCode *status) {
  OVX_ICU_FORWARD(ures_getStringByKey, nullptr, resB, key, len, status)
}
OVX_API int32_t u_strlen_55(const UChar *s) { OVX_ICU_FORWARD(u_strlen, 0, s) }
OVX_API char *u_austrcpy_55(char *dst, const UChar *src) { OVX_ICU_FORWARD(u_austrcpy, nullptr, dst, src) }
OVX_API UChar *u_uastrcpy_55(UChar *dst, const char *src) { OVX_ICU_FORWARD(u_uastrcpy, nullptr, dst, src) }

OVX_API int32_t u_formatMessage_55(const char *locale, const UChar *pattern, int32_t patternLength,
                                   UChar *result, int32_t resultLength, UErrorCode *status, ...) {
  if (!ovx::IcuReady()) return 0;
  va_list ap;
  va_start(ap, status);
  int32_t n = ICU_u_vformatMessage_p(locale, pattern, patternLength, result, resultLength, ap, status);
  va_end(ap);
  return n;
}

OVX_API UNumberFormat *unum_open_55(UNumberFormatStyle style, const UChar *pattern, int32_t patternLength,
                                    const char *locale, UParseError *parseErr, UErrorCode *status) {
  OVX_ICU_FORWARD(unum_open, nullptr, style, pattern, patternLength, locale, parseErr, status)
}
OVX_API int32_t unum_formatDouble_55(const UNumberFormat *fmt, double number, UChar *result,
                                     int32_t resultLength, UFieldPosition *pos, UErrorCode *status) {
  OVX_ICU_FORWARD(unum_formatDouble, 0, fmt, number, result, resultLength, pos, status)
}
OVX_API void unum_close_55(UNumberFormat *fmt) { OVX_ICU_FORWARD_VOID(unum_close, fmt) }
OVX_API int32_t unum_formatInt64_55(const UNumberFormat *fmt, int64_t number, UChar *result,
                                    int32_t resultLength, UFieldPosition *pos, UErrorCode *status) {
  OVX_ICU_FORWARD(unum_formatInt64, 0, fmt, number, result, resultLength, pos, status)
}
OVX_API UDateFormat *udat_open_55(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const char *locale,
                                  const UChar *tzID, int32_t tzIDLength, const UChar *pattern,
                                  int32_t patternLength, UErrorCode *status) {
  OVX_ICU_FORWARD(udat_open, nullptr, timeStyle, dateStyle, locale, tzID, tzIDLength, pattern, patternLength,
                  status)
}
OVX_API UDate udat_parse_55(const UDateFormat *format, const UChar *text, int32_t textLength,
                            int32_t *parsePos, UErrorCode *status) {
  OVX_ICU_FORWARD(udat_parse, 0.0, format, text, textLength, parsePos, status)
}
OVX_API int32_t udat_format_55(const UDateFormat *format, UDate dateToFormat, UChar *result,
                               int32_t resultLength, UFieldPosition *position, UErrorCode *status) {
  OVX_ICU_FORWARD(udat_format, 0, format, dateToFormat, result, resultLength, position, status)
}
OVX_API void udat_close_55(UDateFormat *format) { OVX_ICU_FORWARD_VOID(udat_close, format) }
OVX_API UCollator *ucol_open_55(const char *loc, UErrorCode *status) {
  OVX_ICU_FORWARD(ucol_open, nullptr, loc, status)
}
OVX_API int32_t ucol_getSortKey_55(const UCollator *coll, const UChar *source, int32_t sourceLength,
                                   uint8_t *result, int32_t resultLength) {
  OVX_ICU_FORWARD(ucol_getSortKey, 0, coll, source, sourceLength, result, resultLength)
}
OVX_API void ucol_close_55(UCollator *coll) { OVX_ICU_FORWARD_VOID(ucol_close, coll) }
OVX_API URegularExpression *uregex_openC_55(const char *pattern, uint32_t flags, UParseError *pe,
                                            UErrorCode *status) {
  OVX_ICU_FORWARD(uregex_openC, nullptr, pattern, flags, pe, status)
}
OVX_API UChar *u_uastrncpy_55(UChar *dst, const char *src, int32_t n) {
  OVX_ICU_FORWARD(u_uastrncpy, nullptr, dst, src, n)
}
OVX_API void uregex_setText_55(URegularExpression *regexp, const UChar *text, int32_t textLength,
                               UErrorCode *status) {
  OVX_ICU_FORWARD_VOID(uregex_setText, regexp, text, textLength, status)
}
OVX_API UBool uregex_matches_55(URegularExpression *regexp, int32_t startIndex, UErrorCode *status) {
  OVX_ICU_FORWARD(uregex_matches, 0, regexp, startIndex, status)
}
OVX_API void uregex_close_55(URegularExpression *regexp) { OVX_ICU_FORWARD_VOID(uregex_close, regexp) }

}  // extern "C"
