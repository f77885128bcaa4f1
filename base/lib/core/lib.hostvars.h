/* lib.hostvars.h: process-wide variables that the host program sets and the
 * base library reads. */
#ifndef OVX_LIB_HOSTVARS_H
#define OVX_LIB_HOSTVARS_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* rootuid_: non-zero when the process runs as root; 0 until the host program
 * sets it. */
OVX_API extern char rootuid_;

/* cli_zews_fd: the two descriptors of the interactive-job I/O server
 * connection, -1 while there is none; the host program sets them. */
OVX_API extern int cli_zews_fd[2];

OVX_EXTERN_C_END

#endif
