// standin.users.h: the user-mapping and cluster-query functions that the
// helper runners and external authentication call, whose own units are
// being built on other branches (OVX_INTERNAL_HEADER: C++
// only). Stand-in: when the user-mapping header arrives, include it instead
// and delete this file and standin.users.cpp.
#ifndef OVX_STANDIN_USERS_H
#define OVX_STANDIN_USERS_H

#include <pwd.h>
#include <sys/types.h>

#include "lib.records.h"
#include "standin.log.h"

extern "C" {

// getQRTUser_: the product user name of the calling process into |buf|
// (|len| bytes); 0, or -1 with qrerrno set.
int getQRTUser_(char *buf, int len);

// getQRTUserByUid_: the product user name of system user |uid|; 0 or -1.
int getQRTUserByUid_(uid_t uid, char *buf, int len);

// getOSUid_: the system user id that product user |name| maps to; 0 or -1.
int getOSUid_(const char *name, uid_t *uid);

// getpwqrtuser_r: a private copy of getpwqrtuser_'s entry, released with
// freepw; null when there is none.
struct passwd *getpwqrtuser_r(const char *qrtUserName);
void freepw(struct passwd *pw);

// my_getpwnamRetry: getpwqrtuser_ with retries; the entry or null.
struct passwd *my_getpwnamRetry(const char *qrtUserName, const char *tag);

// qr_getclustername: the local cluster's name from the cluster-information
// daemon (valid until the next call), or null with qrerrno set. The
// cluster-information client declares it when it arrives.
char *qr_getclustername(void);

// qr_clusterinfo: the records of |clusters| (null: all) and their count in
// *numclusters, valid until the next call, or null with qrerrno set.
clusterInfo *qr_clusterinfo(char **clusters, int *numclusters, char *resReq, int options);

}  // extern "C"

#endif
