/* lib.icu.h: ICU reached at run time.
 *
 * The library is never linked against ICU. The first call of any wrapper
 * below opens the ICU libraries from the configured library directory
 * (QRT_LIBDIR, else OVX_LIBDIR, from the configuration files or the
 * environment) and binds the functions. Each wrapper takes exactly the
 * arguments of the ICU function it is named after and forwards them; while
 * ICU cannot be bound it returns a neutral result (null, 0, 0.0) and leaves
 * every argument, the status included, untouched.
 *
 * A program that also includes ICU's own headers includes them first; the
 * wrappers then use ICU's types. */
#ifndef OVX_LIB_ICU_H
#define OVX_LIB_ICU_H

#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

#ifndef U_ICU_VERSION_MAJOR_NUM
#ifdef __cplusplus
typedef char16_t UChar;
#else
typedef uint16_t UChar;
#endif
typedef int8_t UBool;
typedef int UErrorCode;
typedef double UDate;
typedef int UNumberFormatStyle;
typedef int UDateFormatStyle;
typedef void *UNumberFormat;
typedef void *UDateFormat;
typedef struct UResourceBundle UResourceBundle;
typedef struct UCollator UCollator;
typedef struct URegularExpression URegularExpression;
typedef struct UFieldPosition {
  int32_t field;
  int32_t beginIndex;
  int32_t endIndex;
} UFieldPosition;
typedef struct UParseError {
  int32_t line;
  int32_t offset;
  UChar preContext[16];
  UChar postContext[16];
} UParseError;
#endif

/* icuSoLoaded: 0 until the first wrapper call, 1 once ICU is bound, -1 when
 * it could not be opened (final for the process). */
extern int icuSoLoaded;

/* ICU_loadSoSymbols binds ICU when that was not tried yet; otherwise it does
 * nothing. */
OVX_API void ICU_loadSoSymbols(void);

/* The wrappers, in the order they are bound. */
OVX_API const char *u_errorName_55(UErrorCode code);
OVX_API void ures_close_55(UResourceBundle *resourceBundle);
OVX_API void udata_setAppData_55(const char *packageName, const void *data, UErrorCode *err);
OVX_API const char *uloc_getDefault_55(void);
OVX_API UResourceBundle *ures_open_55(const char *packageName, const char *locale, UErrorCode *status);
OVX_API UResourceBundle *ures_getByKey_55(const UResourceBundle *resourceBundle, const char *key,
                                          UResourceBundle *fillIn, UErrorCode *status);
OVX_API const UChar *ures_getStringByKey_55(const UResourceBundle *resB, const char *key, int32_t *len,
                                            UErrorCode *status);
OVX_API int32_t u_strlen_55(const UChar *s);
OVX_API char *u_austrcpy_55(char *dst, const UChar *src);
OVX_API UChar *u_uastrcpy_55(UChar *dst, const char *src);
/* u_formatMessage_55 formats with ICU's u_vformatMessage; the message
 * arguments follow |status|. */
OVX_API int32_t u_formatMessage_55(const char *locale, const UChar *pattern, int32_t patternLength,
                                   UChar *result, int32_t resultLength, UErrorCode *status, ...);
OVX_API UNumberFormat *unum_open_55(UNumberFormatStyle style, const UChar *pattern, int32_t patternLength,
                                    const char *locale, UParseError *parseErr, UErrorCode *status);
OVX_API int32_t unum_formatDouble_55(const UNumberFormat *fmt, double number, UChar *result,
                                     int32_t resultLength, UFieldPosition *pos, UErrorCode *status);
OVX_API void unum_close_55(UNumberFormat *fmt);
OVX_API int32_t unum_formatInt64_55(const UNumberFormat *fmt, int64_t number, UChar *result,
                                    int32_t resultLength, UFieldPosition *pos, UErrorCode *status);
OVX_API UDateFormat *udat_open_55(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const char *locale,
                                  const UChar *tzID, int32_t tzIDLength, const UChar *pattern,
                                  int32_t patternLength, UErrorCode *status);
OVX_API UDate udat_parse_55(const UDateFormat *format, const UChar *text, int32_t textLength,
                            int32_t *parsePos, UErrorCode *status);
OVX_API int32_t udat_format_55(const UDateFormat *format, UDate dateToFormat, UChar *result,
                               int32_t resultLength, UFieldPosition *position, UErrorCode *status);
OVX_API void udat_close_55(UDateFormat *format);
OVX_API UCollator *ucol_open_55(const char *loc, UErrorCode *status);
OVX_API int32_t ucol_getSortKey_55(const UCollator *coll, const UChar *source, int32_t sourceLength,
                                   uint8_t *result, int32_t resultLength);
OVX_API void ucol_close_55(UCollator *coll);
OVX_API URegularExpression *uregex_openC_55(const char *pattern, uint32_t flags, UParseError *pe,
                                            UErrorCode *status);
OVX_API UChar *u_uastrncpy_55(UChar *dst, const char *src, int32_t n);
OVX_API void uregex_setText_55(URegularExpression *regexp, const UChar *text, int32_t textLength,
                               UErrorCode *status);
OVX_API UBool uregex_matches_55(URegularExpression *regexp, int32_t startIndex, UErrorCode *status);
OVX_API void uregex_close_55(URegularExpression *regexp);

OVX_EXTERN_C_END

#endif
