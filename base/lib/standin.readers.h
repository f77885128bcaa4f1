/* standin.readers.h: the log writer that the line readers call, whose own
 * unit is being built on another branch (OVX_INTERNAL_HEADER). Stand-in: when
 * the log header arrives, include it instead and delete this file with
 * standin.readers.cpp. */
#ifndef OVX_STANDIN_READERS_H
#define OVX_STANDIN_READERS_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qr_syslog writes one line to the process's log at level. */
void qr_syslog(int level, const char *fmt, ...);

OVX_EXTERN_C_END

#endif
