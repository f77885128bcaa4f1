// Message lookup in the embedded catalogue and code-set conversion. ICU comes
// through the run-time binding, so every step has a neutral outcome when ICU
// is not there: no status ever becomes an error, and texts come out empty.
#include "sec_ovx_g11n.h"

#include <iconv.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ovxconsole_dat: the common-data package built from ovxconsole/root.txt.
extern "C" const unsigned char ovxconsole_dat[];

namespace ovx {
namespace {

constexpr UErrorCode kBufferOverflow = 15;

// The shared empty result of the formatting functions; callers never free it.
UChar g_empty_message[1] = {0};

inline bool IsError(UErrorCode status) { return status > 0; }

// RegisterPackage hands the embedded package to ICU under |name|; a second
// registration is only a warning. An error ends the process.
void RegisterPackage(const char* name) {
  UErrorCode status = 0;
  udata_setAppData_55(name, ovxconsole_dat, &status);
  if (IsError(status)) {
    const char* err = u_errorName_55(status);
    std::fprintf(stderr, "udata_setAppData failed with error \"%s\"\n", err != nullptr ? err : "");
    std::exit(-1);
  }
}

// ToUChars returns a new UTF-16 copy of |text| (null taken as empty), or null
// when memory runs out. Without ICU the copy stays empty.
UChar* ToUChars(const char* text) {
  if (text == nullptr) text = "";
  UChar* u = static_cast<UChar*>(std::malloc((std::strlen(text) + 1) * sizeof(UChar)));
  if (u == nullptr) return nullptr;
  u[0] = 0;
  u_uastrcpy_55(u, text);
  return u;
}

// FormatMessage formats |pattern| with up to three arguments; unused slots
// are empty strings, so a pattern naming more arguments than given reads
// nothing undefined.
UChar* FormatMessage(const UChar* pattern, const char* const* params, int count) {
  static const UChar kNoArg[1] = {0};
  UChar* args[3] = {nullptr, nullptr, nullptr};
  bool ok = pattern != nullptr;
  for (int i = 0; ok && i < count; ++i) ok = (args[i] = ToUChars(params[i])) != nullptr;
  UChar* result = g_empty_message;
  if (ok) {
    const UChar* a[3];
    for (int i = 0; i < 3; ++i) a[i] = args[i] != nullptr ? args[i] : kNoArg;
    const char* locale = uloc_getDefault_55();
    int32_t pattern_len = u_strlen_55(pattern);
    UErrorCode status = 0;
    int32_t len = u_formatMessage_55(locale, pattern, pattern_len, nullptr, 0, &status, a[0], a[1], a[2]);
    if (status == kBufferOverflow && len > 0) {
      status = 0;
      UChar* buf = static_cast<UChar*>(std::malloc((static_cast<size_t>(len) + 1) * sizeof(UChar)));
      if (buf != nullptr) {
        u_formatMessage_55(locale, pattern, pattern_len, buf, len + 1, &status, a[0], a[1], a[2]);
        if (IsError(status)) {
          std::free(buf);
        } else {
          result = buf;
        }
      }
    }
  }
  for (UChar* arg : args) std::free(arg);
  return result;
}

}  // namespace
}  // namespace ovx

extern "C" {

OVX_API void check(UErrorCode status, const char* msg) {
  if (!ovx::IsError(status)) return;
  const char* err = u_errorName_55(status);
  std::printf("ERROR: %s (%s)\n", err != nullptr ? err : "", msg != nullptr ? msg : "");
  std::exit(1);
}

OVX_API void closeRB(UResourceBundle* resource) {
  if (resource != nullptr) ures_close_55(resource);
}

OVX_API UResourceBundle* getRBByLocale(const char* packagename, const char* localeid) {
  ovx::RegisterPackage(packagename);
  if (localeid == nullptr || *localeid == '\0') std::setlocale(LC_ALL, "");
  UErrorCode status = 0;
  UResourceBundle* rb = ures_open_55(packagename, uloc_getDefault_55(), &status);
  check(status, "open resource bundle failed");
  return rb;
}

OVX_API const UChar* getStringFromTable(UResourceBundle* resource, const char* stringkey, const char* tablename) {
  UErrorCode status = 0;
  UResourceBundle* opened = nullptr;
  if (resource == nullptr) {
    ovx::RegisterPackage("ovxconsole");
    std::setlocale(LC_ALL, "");
    opened = ures_open_55("ovxconsole", uloc_getDefault_55(), &status);
    check(status, "open resource bundle in getStringFromTable failed");
    resource = opened;
  }
  UResourceBundle* table = ures_getByKey_55(resource, tablename, nullptr, &status);
  check(status, "get table by key error");
  int32_t len = 0;
  const UChar* text = ures_getStringByKey_55(table, stringkey, &len, &status);
  check(status, "get string from key error");
  closeRB(table);
  // The string lives in the package, not in the bundle, so the bundle opened
  // here is closed rather than left behind on every lookup.
  closeRB(opened);
  return text;
}

OVX_API char* austrdup(const UChar* unichars) {
  int32_t units = unichars != nullptr ? u_strlen_55(unichars) : 0;
  // Four bytes per unit hold any code page's longest form of a character.
  char* s = static_cast<char*>(std::malloc(4 * static_cast<size_t>(units) + 4));
  if (s == nullptr) return nullptr;
  s[0] = '\0';
  if (unichars != nullptr) u_austrcpy_55(s, unichars);
  return s;
}

OVX_API UChar* i18n_formattedmsg_1(const char* locale, const UChar* pattern, const char* param) {
  (void)locale;
  const char* params[] = {param};
  return ovx::FormatMessage(pattern, params, 1);
}

OVX_API UChar* i18n_formattedmsg_2(const char* locale, const UChar* pattern, const char* param1,
                                   const char* param2) {
  (void)locale;
  const char* params[] = {param1, param2};
  return ovx::FormatMessage(pattern, params, 2);
}

OVX_API UChar* i18n_formattedmsg_3(const char* locale, const UChar* pattern, const char* param1,
                                   const char* param2, const char* param3) {
  (void)locale;
  const char* params[] = {param1, param2, param3};
  return ovx::FormatMessage(pattern, params, 3);
}

OVX_API char* ANSI2UTF8(const char* encFrom, const char* encTo, char* in) {
  if (in == nullptr || encFrom == nullptr || encTo == nullptr) return nullptr;
  size_t in_len = std::strlen(in) + 1;  // the terminator is converted too
  // Every character may grow to four bytes.
  size_t out_size = 4 * in_len;
  char* out = static_cast<char*>(std::calloc(out_size, 1));
  if (out == nullptr) return nullptr;
  iconv_t cd = iconv_open(encTo, encFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::printf("ICONV_open: Can't convert %s from %s to %s\n", in, encFrom, encTo);
    std::free(out);
    return nullptr;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = in;
  char* op = out;
  size_t in_left = in_len;
  size_t out_left = out_size;
  size_t rc = iconv(cd, &ip, &in_left, &op, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) {
    std::free(out);
    return in;
  }
  return out;
}

OVX_API char* ANSI_2_UTF8(char* inbuffer) { return ANSI2UTF8("GB18030", "UTF-8", inbuffer); }

OVX_API char* UTF8_2_ANSI(char* inbuffer) { return ANSI2UTF8("UTF-8", "GB18030", inbuffer); }

}  // extern "C"
