/* standin.tok.h: declarations of core-runtime and name-service functions that
 * the tokenisers and the log-class code call, whose own units are not on this
 * branch yet. Stand-in: when the error-number, string-helper, catalogue and
 * name-service headers arrive, include them instead and delete this file. */
#ifndef OVX_STANDIN_TOK_H
#define OVX_STANDIN_TOK_H

#include <nl_types.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qrerrno: the process-wide error number of the base library. */
extern int qrerrno;

/* putstr_ returns a new heap copy of s ("" for a null s) that the caller
 * frees, or null when memory runs out. */
char *putstr_(const char *s);

/* isint_ returns 1 when the whole non-empty word is a decimal integer within
 * -2147483646..2147483647, else 0. */
char isint_(const char *word);

/* tzk_strchr and tzk_strrchr: the first and the last c in s, null when there
 * is none; while the Shift-JIS input mode is on, a trail byte of a two-byte
 * character never matches. tzk_strrchr never matches the terminator. */
char *tzk_strchr(const char *s, int c);
char *tzk_strrchr(const char *s, int c);

/* tzk_set_shift_jis turns the Shift-JIS input mode on (non-zero) or off. */
void tzk_set_shift_jis(int flag);

/* _i18n_msg_get returns the catalogue text of message msgID of set setID, or
 * msgString when there is none; the text is not the caller's. */
char *_i18n_msg_get(nl_catd catID, int setID, int msgID, const char *msgString);

/* ns_setLogClass hands the class word to the name-service cache. */
void ns_setLogClass(int logclass);

OVX_EXTERN_C_END

#endif
