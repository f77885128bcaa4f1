/* lib.users.h: product users and system users. A product user may carry a
 * domain (DOMAIN\user). The mapping between product and system users comes
 * from the site's id library libovxid.so in QRT_SERVERDIR when there is one,
 * else from the default rules; passwd lookups by product user name, with
 * retries and a user cache, build on it. Not thread-safe: the library state,
 * the retry count and the cache are process-wide. */
#ifndef OVX_LIB_USERS_H
#define OVX_LIB_USERS_H

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Mapping. Each loads the id library on the first call of the process. 0 on
 * success; -1 with qrerrno 83 when the id library failed to load (for the
 * rest of the process), or with the code the mapping returned (3: the buffer
 * is too small, 29: no such user or domain). Names are written terminated
 * into the caller's buffer of the given size. */

/* getQRTUser_: the product user of the calling process (its real uid). */
OVX_API int getQRTUser_(char *qrtUserName, unsigned int qrtUserNameSize);
/* getQRTUserByName_: the product user of the system user |osUserName|. */
OVX_API int getQRTUserByName_(const char *osUserName, char *qrtUserName, unsigned int qrtUserNameSize);
/* getQRTUserByUid_: the product user of |uid|; DOMAIN\name when
 * setUseDomainName_(1) is in force and QRT_EXECUTE_DOMAIN names a listed
 * domain. */
OVX_API int getQRTUserByUid_(uid_t uid, char *qrtUserName, unsigned int qrtUserNameSize);
/* getOSUserName_: the system user of the product user |qrtUserName|. */
OVX_API int getOSUserName_(const char *qrtUserName, char *osUserName, unsigned int osUserNameSize);
/* getOSUid_: the system uid of |qrtUserName| (-1 with code 29 when none). */
OVX_API int getOSUid_(const char *qrtUserName, uid_t *uid);

/* nPERF_Getpwqrtuser: the passwd lookups by product user name made so far. */
OVX_API extern int nPERF_Getpwqrtuser;

/* getpwqrtuser_: the system's passwd entry of the system user of
 * |qrtUserName|, valid until the next lookup; null with qrerrno 83 (no
 * mapping, or a system name of 40 bytes or more) or 29 (no entry). */
OVX_API struct passwd *getpwqrtuser_(const char *qrtUserName);
/* getpwqrtuser_r: a private copy holding name, uid and gid (other fields
 * empty), released with freepw; null with qrerrno 83, 29 or 98. */
OVX_API struct passwd *getpwqrtuser_r(const char *qrtUserName);
/* getpwdirqrtuser_: getpwqrtuser_ with a single getpwnam. */
OVX_API struct passwd *getpwdirqrtuser_(const char *qrtUserName);
/* my_getpwnamRetry: getpwqrtuser_, retried up to QRT_GETPWNAM_RETRY times
 * (read once; 3 when unset, not a number or negative) a second apart;
 * |caller| names the log lines. The last result. */
OVX_API struct passwd *my_getpwnamRetry(const char *name, const char *caller);
/* getpwqrtuserEnh: the passwd entry through the user cache (a hit younger
 * than a day, a miss younger than a minute is answered without lookup); the
 * caller does not release it. Null as getpwqrtuser_, or for a cached miss
 * (qrerrno unchanged). */
OVX_API struct passwd *getpwqrtuserEnh(const char *qrtUserName);
/* initUserTable: rebuilds the user cache from the whole passwd database (the
 * first account of a name wins). 0, or -1 when memory ran out. */
OVX_API int initUserTable(void);
/* freepw: releases a copy of getpwqrtuser_r; null is ignored. */
OVX_API void freepw(struct passwd *pw);
/* getpwnamEnforceRetry, getgrnamEnforceRetry: getpwnam (getgrnam), asked a
 * second time when the first answer is null. */
OVX_API struct passwd *getpwnamEnforceRetry(const char *name);
OVX_API struct group *getgrnamEnforceRetry(const char *name);

/* setUseDomainName_: sets whether the default rules give DOMAIN\user for a
 * uid (|flag| 0 or 1) and returns the previous setting; 3, changing nothing,
 * for any other flag. */
OVX_API int setUseDomainName_(int flag);
/* domainInUsrDomain_: 1 when |domainName| is listed in QRT_USER_DOMAIN
 * (separated by ':' or blanks, compared without case), else 0. */
OVX_API int domainInUsrDomain_(const char *domainName);
/* isUsrInUsrDomain_: domainInUsrDomain_ of the part of |Usr| before its first
 * backslash (leading backslashes skipped, at most 79 characters read). */
OVX_API int isUsrInUsrDomain_(const char *Usr);
/* stripDomainFromUsrName: the part of |Usr| after its first backslash when
 * the domain is listed, else Usr itself; a pointer into Usr. */
OVX_API char *stripDomainFromUsrName(char *Usr);

OVX_EXTERN_C_END

#endif
