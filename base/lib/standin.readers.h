/* standin.readers.h: declarations of functions and globals that the line
 * readers and the parameter-file reader call, whose own units are being built
 * on other branches (OVX_INTERNAL_HEADER). Stand-in: when the error-number,
 * string-helper, catalogue, log and tokeniser headers arrive, include them
 * instead and delete this file with standin.readers.cpp. Only ssnprintf and
 * qr_syslog are stood in here; the rest have stand-ins of the tokenisers. */
#ifndef OVX_STANDIN_READERS_H
#define OVX_STANDIN_READERS_H

#include <nl_types.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qrerrno: the process-wide error number of the base library. */
extern int qrerrno;

/* putstr_ returns a new heap copy of s ("" for a null s) that the caller
 * frees, or null when memory runs out. */
char *putstr_(const char *s);

/* ssnprintf formats like snprintf; -1 with an empty buffer when the text does
 * not fit, -1 for a null buffer or a size of 0 or less, else 0. */
int ssnprintf(char *buf, int size, const char *format, ...);

/* tzk_strchr: the first c in s, or null; Shift-JIS trail bytes never match
 * while that input mode is on. */
char *tzk_strchr(const char *s, int c);

/* _i18n_msg_get returns the catalogue text of message msgID of set setID, or
 * msgString when there is none; the text is not the caller's. */
char *_i18n_msg_get(nl_catd catID, int setID, int msgID, const char *msgString);

/* qr_syslog writes one line to the process's log at level. */
void qr_syslog(int level, const char *fmt, ...);

OVX_EXTERN_C_END


#endif
