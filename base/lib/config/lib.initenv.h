/* lib.initenv.h: process-wide state of the configuration environment. */
#ifndef OVX_LIB_INITENV_H
#define OVX_LIB_INITENV_H

#include "lib.misc.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* ovxEnabled: 1 while the orchestration layer is enabled (the start value),
 * 0 once qrt.conf has set QRT_ENABLE_OVX to "n". It chooses between the OVX_
 * and the QRT_ form of paired settings. */
OVX_API extern int ovxEnabled;

/* qrTmpDir_: the library's temporary directory, null until the configuration
 * load or the log opener stores the result of getTempDir_ in it. The text
 * belongs to the library. */
OVX_API extern char *qrTmpDir_;

/* getTempDir_ returns the library's temporary directory: the value of
 * QRT_TMPDIR in genParams_ when it names an existing directory, else the
 * environment variable TMPDIR when it names one, else "/tmp". The choice is
 * made at the first call and kept for the life of the process; it never
 * fails. The text belongs to the library: the caller neither changes nor
 * frees it. */
OVX_API char *getTempDir_(void);

/* readconfenv_ reads the listed parameters from the product's configuration
 * files into the heap copies of |pList2| (|pList1| and |confPath| null).
 * Returns 0, or -1 with qrerrno set. */
int readconfenv_(config_param *pList1, config_param *pList2, char *confPath);

/* securityMask: the bits of the security option mask, which the library
 * decodes once from QRT_STRICT_CHECKING: not set gives EMPTY and ENHANCED,
 * "enhanced" ENHANCED, "y" STRICT, "n" NONE, another value ERR and ENHANCED. */
typedef enum securityMask {
  SECURITY_OPTION_ERR = 0,
  SECURITY_OPTION_EMPTY = 1,
  SECURITY_OPTION_NONE = 2,
  SECURITY_OPTION_STRICT = 3,
  SECURITY_OPTION_ENHANCED = 4
} securityMask;

/* getSecOptionMask returns 1 when the security option mask has the bit
 * |mask|, else 0. The message layer asks for ENHANCED and STRICT to choose a
 * 72-, 24- or 16-byte header. */
OVX_API int getSecOptionMask(securityMask mask);

/* nonPrivilegedPorts returns 1 when the library is to use non-privileged
 * ports, 0 for privileged ports; decided at the first call. */
OVX_API int nonPrivilegedPorts(void);

/* isEnableSupport4IPv6 returns the IPv6 switch: 1 on, 0 off. */
OVX_API int isEnableSupport4IPv6(void);

OVX_EXTERN_C_END

#endif
