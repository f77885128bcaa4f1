/* sec_ovx_g11n.h: message lookup in the plug-in's embedded catalogue
 * (package "ovxconsole", root locale) and code-set conversion. ICU is reached
 * through the run-time binding of lib.icu.h; without it, lookups give null
 * and formatting gives empty texts. */
#ifndef OVX_SEC_OVX_G11N_H
#define OVX_SEC_OVX_G11N_H

#include "lib.icu.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* check ends the process with exit status 1 after printing
 * "ERROR: <ICU error name> (<msg>)" on standard output when |status| is an
 * ICU error; warnings and success return. */
OVX_API void check(UErrorCode status, const char *msg);

/* closeRB closes |resource| (null: nothing). */
OVX_API void closeRB(UResourceBundle *resource);

/* getRBByLocale registers the embedded package under |packagename| and
 * opens that bundle for ICU's default locale (|localeid| null or empty first
 * sets the process locale from the environment). The caller closes it with
 * closeRB. An ICU error ends the process; without ICU the result is null. */
OVX_API UResourceBundle *getRBByLocale(const char *packagename, const char *localeid);

/* getStringFromTable returns the string under |stringkey| in table
 * |tablename| of |resource|, or of the embedded catalogue when |resource| is
 * null. The string lives in the package's memory for the life of the
 * process. A missing table or key ends the process; without ICU: null. */
OVX_API const UChar *getStringFromTable(UResourceBundle *resource, const char *stringkey,
                                        const char *tablename);

/* austrdup returns a new string (malloc) holding |unichars| in ICU's default
 * code page; the caller frees it. Null when memory runs out; an empty string
 * without ICU. */
OVX_API char *austrdup(const UChar *unichars);

/* i18n_formattedmsg_1..3 format the message |pattern| with one to three text
 * arguments ({0}, {1}, {2}); |locale| is not used. The result is a new
 * UTF-16 string (malloc) the caller frees, or, when nothing could be
 * formatted, a shared empty string the caller must not free. */
OVX_API UChar *i18n_formattedmsg_1(const char *locale, const UChar *pattern, const char *param);
OVX_API UChar *i18n_formattedmsg_2(const char *locale, const UChar *pattern, const char *param1,
                                   const char *param2);
OVX_API UChar *i18n_formattedmsg_3(const char *locale, const UChar *pattern, const char *param1,
                                   const char *param2, const char *param3);

/* ANSI2UTF8 converts |in| from code set |encFrom| to |encTo| with iconv.
 * Returns a new string (malloc) the caller frees; null (after a message on
 * standard output) when the code sets are not supported or memory runs out;
 * |in| itself when the text cannot be converted. */
OVX_API char *ANSI2UTF8(const char *encFrom, const char *encTo, char *in);
/* ANSI_2_UTF8: ANSI2UTF8 from GB18030 to UTF-8. */
OVX_API char *ANSI_2_UTF8(char *inbuffer);
/* UTF8_2_ANSI: ANSI2UTF8 from UTF-8 to GB18030. */
OVX_API char *UTF8_2_ANSI(char *inbuffer);

OVX_EXTERN_C_END

#endif
