/* testovxid.c: a small id library for the tests, in the place of a site's
 * libovxid.so. A product user is "id-" followed by the system user. Each slot
 * returns the code in OVXID_TEST_CODE when that is set. Built once whole and
 * once without getOSUid_ (OVXID_NO_OSUID). The slots never call each other:
 * loaded globally, such a call would reach the base library's functions of
 * the same names. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#define ID_API __attribute__((visibility("default")))

static int Code(void) {
  const char *c = getenv("OVXID_TEST_CODE");
  return c != NULL ? atoi(c) : 0;
}

static int Put(char *buf, unsigned int size, const char *prefix, const char *name) {
  int n = snprintf(buf, size, "%s%s", prefix, name);
  return n < 0 || (unsigned)n >= size ? 3 : 0;
}

ID_API int getQRTUser_(char *buf, unsigned int size) {
  return Code() ? Code() : Put(buf, size, "id-", "self");
}

ID_API int getQRTUserByName_(const char *os, char *buf, unsigned int size) {
  return Code() ? Code() : Put(buf, size, "id-", os);
}

ID_API int getQRTUserByUid_(uid_t uid, char *buf, unsigned int size) {
  char num[24];
  snprintf(num, sizeof num, "%u", (unsigned)uid);
  return Code() ? Code() : Put(buf, size, "id-", num);
}

ID_API int getOSUserName_(const char *qrt, char *buf, unsigned int size) {
  if (Code()) return Code();
  return Put(buf, size, "", strncmp(qrt, "id-", 3) == 0 ? qrt + 3 : qrt);
}

#ifndef OVXID_NO_OSUID
ID_API int getOSUid_(const char *qrt, uid_t *uid) {
  (void)qrt;
  if (Code()) return Code();
  *uid = 4242;
  return 0;
}
#endif
