/* standin.units.h: what the units, bit-set and GPU-request code calls from
 * modules of the base library that are built elsewhere. Each has a weak
 * stand-in definition in standin.units.cpp; the real definitions replace
 * both files. */
#ifndef OVX_STANDIN_UNITS_H
#define OVX_STANDIN_UNITS_H

#include <nl_types.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qrerrno: the process-wide error number of the base library. */
extern int qrerrno;

/* logclass: the bit set of enabled debug log classes. */
extern int logclass;

/* qr_syslog writes one log line at |level|; the format begins with "%s: ". */
void qr_syslog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* qr_catd and _i18n_msg_get: the message catalogue and its lookup by set and
 * number, giving |msgString| when there is no catalogue. */
extern nl_catd qr_catd;
char *_i18n_msg_get(nl_catd catID, int setID, int msgID, char *msgString);

/* isanumber_ is 1 when |word| is wholly a decimal number within the range of
 * a float; isint_ when it is wholly a decimal integer in -2147483646 ..
 * 2147483647; else 0. */
char isanumber_(char *word);
char isint_(char *word);

/* putstr_ returns a heap copy of |s| ("" for null), or null. */
char *putstr_(const char *s);

/* tzk_strchr is strchr that skips Shift-JIS trail bytes in that input mode. */
char *tzk_strchr(const char *s, int c);

/* getNextWord_ returns the next blank-separated word at |*line| (at most 4095
 * characters) in a buffer of the tokeniser and advances the cursor; null when
 * no word is left. */
char *getNextWord_(char **line);

OVX_EXTERN_C_END

#endif
