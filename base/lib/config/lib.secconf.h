/* lib.secconf.h: the security configuration: the security option mask
 * decoded from QRT_STRICT_CHECKING, the secure-configuration mask of facts
 * about the installation, the securityInfo record handed to host programs,
 * and the reader of the configuration directory's qrt.sudoers.
 *
 * Both masks are decided once per process, at their first use; call these
 * after initenv_. One thread at a time. */
#ifndef OVX_LIB_SECCONF_H
#define OVX_LIB_SECCONF_H

#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* securityMask: the bit numbers of the security option mask. */
typedef enum securityMask {
  SECURITY_OPTION_ERR = 0,     /* QRT_STRICT_CHECKING had an unknown value */
  SECURITY_OPTION_EMPTY = 1,   /* QRT_STRICT_CHECKING is not set */
  SECURITY_OPTION_NONE = 2,    /* n: short headers without check sums */
  SECURITY_OPTION_STRICT = 3,  /* y: headers with a check sum */
  SECURITY_OPTION_ENHANCED = 4 /* headers with header and body check sums */
} securityMask;

/* configMask: the bit numbers of the secure-configuration mask. */
typedef enum configMask {
  CONFIG_SECURE_CONF = 0,        /* the /etc copy of qrt.conf was read */
  CONFIG_SUDOERS = 1,            /* a sudoers file was read without error */
  CONFIG_ENV_OVERRIDE = 2,       /* the environment may override genParams_ */
  CONFIG_QRT_EZKAR = 3,          /* QRT_AUTH is ezkar */
  CONFIG_EZKAR_KEY = 4,          /* QRT_EZKAR_KEY is set */
  CONFIG_EZKAR_KRB5 = 5,         /* the bits 5, 6, 7, 15 and 16 come only */
  CONFIG_OLD_EZKAR = 6,          /* from a host program's check function */
  CONFIG_OFFICIAL_EZKAR = 7,
  CONFIG_EZKAR_COMPAT = 8,       /* the old key has a valid expiry */
  CONFIG_ROOT_USER = 9,          /* QRT_ROOT_USER is Y */
  CONFIG_QRT_LD = 10,            /* QRT_LD_SECURITY is Y */
  CONFIG_KRB_IMPESONATE = 11,    /* QRB_KRB_IMPERSONATE is Y */
  CONFIG_STARTUP_USERS = 12,     /* QRT_STARTUP_USERS names a user */
  CONFIG_ZCTRLD = 13,            /* <binDir>/zctrld exists */
  CONFIG_QRT_EXT_SERVERDIR = 14, /* QRT_EXT_SERVERDIR is set and not empty */
  CONFIG_WINDOWS = 15,
  CONFIG_QRT_SECUREDIR = 16,
  CONFIG_UID_ZCTRLD = 17,        /* <binDir>/zctrld has the setuid bit */
  CONFIG_UID_QRADMIN = 18,       /* <binDir>/qradmin has the setuid bit */
  CONFIG_UID_ZADMIN = 19,        /* <binDir>/zadmin has the setuid bit */
  CONFIG_UID_EZKAR = 20,         /* the authentication program has it */
  CONFIG_QUERY_AUTH = 21         /* query commands authenticate */
} configMask;

/* securityInfo: what a host program learns of the security configuration. */
typedef struct securityInfo {
  int secOption;      /* the security option mask (bits of securityMask) */
  uint64_t cfgMasks;  /* the secure-configuration mask (bits of configMask) */
  int64_t keyExpiry;  /* the old key's expiry as yyyymmdd, or 0 */
} securityInfo;

/* getSecOptionMask returns 1 when bit |mask| of the security option mask is
 * set, else 0, decoding QRT_STRICT_CHECKING first when that has not happened
 * yet: unset gives EMPTY and ENHANCED, "enhanced" ENHANCED, "y" STRICT, "n"
 * NONE (any case), anything else ERR and ENHANCED. */
OVX_API int getSecOptionMask(securityMask mask);

/* checkSecurityOption returns 0 when QRT_STRICT_CHECKING is valid, else -1
 * after a warning naming |prefix| and the value (the enhanced level is then
 * in force). */
OVX_API int checkSecurityOption(const char *prefix);

/* keyExpiryTime returns the expiry of the old authentication key as the
 * number year * 10000 + month * 100 + day when |oldKeyExpiry| is a valid
 * date "year-month-day" (year 1900 or later) whose local midnight has not
 * passed and at least one of the two keys is given; else 0. */
OVX_API int64_t keyExpiryTime(const char *ezkarKey, const char *oldEzkarKey, const char *oldKeyExpiry);

/* initSecureCfgBitMap fills the secure-configuration mask once, from the
 * loaded tables, |binDir| (null: no programs looked at) and |check| (null:
 * none), which is called with the authentication program's path and whose
 * result's bits are added to the mask. */
OVX_API void initSecureCfgBitMap(const char *binDir, int (*check)(const char *path));

/* buildSecurityInfo returns a new record with both masks (the secure mask
 * with the setuid administration programs of |binDir|, the authentication
 * program and the old key's expiry added to this copy), released with
 * freeSecurityInfo; null when memory runs out. */
OVX_API securityInfo *buildSecurityInfo(const char *binDir);

/* freeSecInfoElements releases what |info| owns: nothing, it holds no
 * pointers. freeSecurityInfo frees *info and sets it to null; nothing for a
 * null address. */
OVX_API void freeSecInfoElements(securityInfo *info);
OVX_API void freeSecurityInfo(securityInfo **info);

/* readConfDirSudoers reads qrt.sudoers of QRT_CONFDIR, for daemons that run
 * as the primary administrator |uid|: the file must be a regular file owned
 * by uid with no permission for group or others, judged on the opened file.
 * It supplies QRT_EZKAR_KEY (only when <QRT_SERVERDIR>/ezkar belongs to uid
 * and has the setuid bit), QRB_IMPERSONATION_USERS (only names among the
 * |nAdmins| of |admins|), QRT_EZKAR_OLDKEY and QRT_EZKAR_OLDKEY_EXPIRY (a
 * year-month-day date) to sudoParams_; bad lines and refused values are
 * logged and passed over. Nothing is read, and 0 returned, when the /etc
 * sudoers files set the key or the users, uid is not positive, the daemons
 * do not run as administrator here or the file does not exist. 0; -1 with
 * qrerrno 93 for an unsafe file or one that cannot be opened, a path too
 * long for its buffer, or memory that runs out. |byEzkar| is not used. */
OVX_API int readConfDirSudoers(int byEzkar, int uid, char **admins, int nAdmins);

OVX_EXTERN_C_END

#endif
