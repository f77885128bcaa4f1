// standin.users.cpp: weak stand-ins for the user mapping (see
// standin.users.h); each real definition, when it arrives, wins over these.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lib.err.h"
#include "standin.users.h"

namespace {

int CopyName(const struct passwd *pw, char *buf, int len) {
  if (pw == nullptr || buf == nullptr || len <= 0 || strlen(pw->pw_name) >= static_cast<size_t>(len)) {
    qrerrno = QRE_BAD_USER;
    return -1;
  }
  strcpy(buf, pw->pw_name);
  return 0;
}

}  // namespace

// Stand-in: the user mapping's own user; until it exists the product user
// of a process is the system user of its real id.
__attribute__((weak)) int getQRTUser_(char *buf, int len) { return CopyName(getpwuid(getuid()), buf, len); }

// Stand-in: the user mapping by id; until it exists a product user is the
// system user of that id.
__attribute__((weak)) int getQRTUserByUid_(uid_t uid, char *buf, int len) {
  return CopyName(getpwuid(uid), buf, len);
}

// Stand-in: the user mapping to a system id, through the passwd lookup
// stand-in (a product user is the system user of the same name).
__attribute__((weak)) int getOSUid_(const char *name, uid_t *uid) {
  struct passwd *pw = getpwqrtuser_(name);
  if (pw == nullptr || uid == nullptr) {
    qrerrno = QRE_BAD_USER;
    return -1;
  }
  *uid = pw->pw_uid;
  return 0;
}

// Stand-in: the private passwd copy; only the fields the runners read.
__attribute__((weak)) struct passwd *getpwqrtuser_r(const char *qrtUserName) {
  struct passwd *pw = getpwqrtuser_(qrtUserName);
  if (pw == nullptr) return nullptr;
  auto *copy = static_cast<struct passwd *>(calloc(1, sizeof(struct passwd)));
  if (copy == nullptr) return nullptr;
  copy->pw_name = strdup(pw->pw_name);
  copy->pw_uid = pw->pw_uid;
  copy->pw_gid = pw->pw_gid;
  if (copy->pw_name == nullptr) {
    free(copy);
    return nullptr;
  }
  return copy;
}

// Stand-in: releases a getpwqrtuser_r copy.
__attribute__((weak)) void freepw(struct passwd *pw) {
  if (pw == nullptr) return;
  free(pw->pw_name);
  free(pw);
}

// Stand-in: the retried lookup, here a single try.
__attribute__((weak)) struct passwd *my_getpwnamRetry(const char *qrtUserName, const char *) {
  return getpwqrtuser_(qrtUserName);
}

// Stand-in: the cluster-information client; until it exists no daemon is
// asked, so no cluster name is known.
__attribute__((weak)) char *qr_getclustername(void) {
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}

// Stand-in: the cluster query; until it exists no record is known.
__attribute__((weak)) clusterInfo *qr_clusterinfo(char **, int *numclusters, char *, int) {
  if (numclusters != nullptr) *numclusters = 0;
  qrerrno = QRE_MASTR_UNKNW;
  return nullptr;
}
