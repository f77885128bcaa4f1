/* lib.i18n.h: message lookup by set and number with built-in defaults, time
 * stamps in seven forms, the Shift-JIS-aware separator search and the
 * in-place conversions of escaped input. */
#ifndef OVX_LIB_I18N_H
#define OVX_LIB_I18N_H

#include <nl_types.h>
#include <time.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Shift-JIS byte classes: lead bytes 0x81-0x9F and 0xE0-0xF5, trail bytes
 * 0x40-0x7E and 0x80-0xFC. */
#define SJIS1_S1 0x81
#define SJIS1_E1 0x9F
#define SJIS1_S2 0xE0
#define SJIS1_E2 0xF5
#define SJIS2_S1 0x40
#define SJIS2_E1 0x7E
#define SJIS2_S2 0x80
#define SJIS2_E2 0xFC

/* Message sets of the base library: its own texts and error texts, the
 * common failure formats, and the time-stamp formats (numbers 1 to 7). */
#define QR_NL_SETN 23
#define QR_NL_FAILN 33
#define QR_NL_CTIMEN 35

/* qr_catd: the catalogue used when a caller passes none. The library opens
 * none; a program stores one after the catalogue has been found in use (the
 * first lookup, or _i18n_init, resets it to null). */
OVX_API extern nl_catd qr_catd;

/* I18nInitFlag: 1 once the first-use decision has been made. I18nRunningFlag:
 * 1 when NLSPATH was set at that decision, so catalogues are consulted. */
extern int I18nInitFlag;
extern int I18nRunningFlag;

/* Time-stamp format tables, indexed by format number 0 to 6: the built-in
 * strftime formats, their message numbers in set 35, and the formats in use
 * while the catalogue is in use (filled by _i18n_ctime_init, else null). */
extern const char *const i18n_ct_format[7];
extern const int i18n_ct_format_ID[7];
extern char *i18nCTFormatStr[7];

/* _i18n_init: decides once whether the catalogue is in use. 0; -1 when it is
 * in use and |modId| lies outside 1 to 12 (the decision is then retried). */
OVX_API int _i18n_init(int modId);
/* _i18n_end: closes qr_catd and sets it to null; the result of catclose, or
 * -1 (errno EBADF) when qr_catd holds no catalogue. */
OVX_API int _i18n_end(void);
/* _i18n_msg_get: the text of message |msgID| of set |setID| in |catID| (in
 * qr_catd when catID is null), or |msgString| itself when the catalogue is
 * not in use, no catalogue is open or it lacks the message. The text is not
 * the caller's; it stays valid while the catalogue stays open. The compiler
 * checks a call's arguments against the default when the result is a format. */
OVX_API char *_i18n_msg_get(nl_catd catID, int setID, int msgID, const char *msgString)
    __attribute__((format_arg(4)));
/* _i18n_msgArray_get: the texts of the messages |msgIdArray| of set |setID|
 * in |catID| with the defaults |msgArray| (null-terminated), as a
 * null-terminated array owned by the library and valid until the next call;
 * msgArray itself when the catalogue is not in use; null with qrerrno 96 when
 * memory is exhausted. */
OVX_API char **_i18n_msgArray_get(nl_catd catID, int setID, int *msgIdArray, char **msgArray);
/* _i18n_ctime_init: fills i18nCTFormatStr from |catID| (set 35) while the
 * catalogue is in use. */
OVX_API void _i18n_ctime_init(nl_catd catID);
/* i18n_ctime_r: writes the time stamp of |timer| in form |formatID| (0 to 6;
 * others give 0) into |dstString|, at most dstLen - 1 characters and a
 * terminator; nothing when dstString is null or dstLen is below 2, an empty
 * text when the time cannot be converted. */
OVX_API void i18n_ctime_r(nl_catd catID, int formatID, time_t timer, char *dstString, int dstLen);
/* i18n_ctime: i18n_ctime_r into a static 80-byte buffer, valid until the next
 * call; the caller does not free it. */
OVX_API char *i18n_ctime(nl_catd catID, int formatID, time_t timer);
/* _i18n_printf: the formatted text (cut at 1023 characters) in a static
 * buffer valid until the next call. */
OVX_API char *_i18n_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* isSJIS1, isSJIS2: non-zero when |c| is a Shift-JIS lead (trail) byte. */
OVX_API int isSJIS1(unsigned char c);
OVX_API int isSJIS2(unsigned char c);
/* tzk_set_shift_jis: turns the Shift-JIS input mode on (non-zero) or off. */
OVX_API void tzk_set_shift_jis(int flag);
/* tzk_strchr: the first |c| in |s| as strchr, except that in Shift-JIS mode the
 * trail byte of a two-byte character never matches; a zero c gives the
 * terminator; null when absent or s is null. */
OVX_API char *tzk_strchr(const char *s, int c);
/* tzk_strrchr: the last |c| in |s| likewise; a zero c gives null. */
OVX_API char *tzk_strrchr(const char *s, int c);
/* isSHIFT_JIS: 1 when Shift-JIS mode is on and the two bytes at |sp| are a
 * lead and a trail byte, else 0. */
OVX_API int isSHIFT_JIS(const char *sp);

/* convertToUTF8: rewrites every "\uXXXX" (four hexadecimal digits) in |org|
 * in place as the UTF-8 bytes of that code point, 0x0000 as 0xC0 0x80; other
 * text stays. The text only ever shortens. */
OVX_API void convertToUTF8(char *org);
/* qr_convertInput: when QRT_CONVERT_8BIT_INPUT is "y" or "Y", rewrites every
 * "\x" followed by three octal digits 200 to 377 in argv[0..argc-1] in place
 * as that byte; other text stays. */
OVX_API void qr_convertInput(int argc, char **argv);

OVX_EXTERN_C_END

#endif
