/* standin.os.h: what the OS, process and timed-I/O units use of units that
 * are not all built yet (OVX_INTERNAL_HEADER). */
#ifndef OVX_STANDIN_OS_H
#define OVX_STANDIN_OS_H

#include <syslog.h>

#include "lib.conf.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "nscache.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qr_syslog writes one log line at |level|. */
void qr_syslog(int level, const char *fmt, ...);

OVX_EXTERN_C_END

#endif
