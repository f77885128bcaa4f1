/* standin.os.h: what the OS shims, the timed I/O and the channel table use of
 * units that are being built elsewhere (error numbers, catalogue, number
 * checks, log classes, log lines, own host name). Declared as those units
 * give them; weak stand-ins live in standin.os.cpp until the units land.
 * Included after base.h, so a real declaration or constant seen first wins. */
#ifndef OVX_STANDIN_OS_H
#define OVX_STANDIN_OS_H

#include <nl_types.h>
#include <syslog.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qrerrno: the process-wide error number of the base library. */
extern int qrerrno;

/* qr_catd: the message catalogue descriptor; null unless a program opens one. */
extern nl_catd qr_catd;

/* _i18n_msg_get returns the catalogue's text for set |setID| and number
 * |msgID|, or |msgString| when there is no catalogue or no such entry. The
 * text is not the caller's; use it at once. */
const char *_i18n_msg_get(nl_catd catID, int setID, int msgID, const char *msgString);

/* isint_ returns 1 when |word| is a whole decimal integer within the range
 * the number helpers accept, else 0. */
char isint_(const char *word);

/* tzk_strchr and tzk_strrchr search like strchr and strrchr, skipping the
 * trail byte of a two-byte character while the Shift-JIS input mode is on. */
char *tzk_strchr(const char *s, int c);
char *tzk_strrchr(const char *s, int c);

/* logclass: the bit set of enabled debug log classes. */
extern int logclass;

/* qr_syslog writes one line to the main log at |level| (0 to 10); lines the
 * log mask does not admit are dropped. */
void qr_syslog(int level, const char *fmt, ...);

/* qr_getmyhostname2 returns the own host's official name in library
 * storage, or null when it is unknown. */
char *qr_getmyhostname2(void);

OVX_EXTERN_C_END

/* Log classes and the debug levels above the system log's. */
#ifndef LC_EXEC
#define LC_EXEC 0x2
#endif
#ifndef LC_TRACE
#define LC_TRACE 0x4
#endif
#ifndef LC_COMM
#define LC_COMM 0x8
#endif
#ifndef LOG_DEBUG1
#define LOG_DEBUG1 8
#endif
#ifndef LOG_DEBUG2
#define LOG_DEBUG2 9
#endif
#ifndef LOG_DEBUG3
#define LOG_DEBUG3 10
#endif

#endif
