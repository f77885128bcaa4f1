// standin.log.cpp: weak stand-ins for functions the logger calls whose own
// units are being built on other branches. Each real definition, when it
// arrives, wins over the weak one here; then this file goes (see
// standin.log.h).
#include <unistd.h>

#include "standin.log.h"

// Stand-in: the critical-section shims, which do nothing.
__attribute__((weak)) void critSectInit_(QR_CRITSECT_T *) {}
// Stand-in: the critical-section shims, which do nothing.
__attribute__((weak)) void critSectEnter_(QR_CRITSECT_T *) {}
// Stand-in: the critical-section shims, which do nothing.
__attribute__((weak)) void critSectLeave_(QR_CRITSECT_T *) {}

// Stand-in: the name-service cache's own host name; until it exists the
// system's host name is taken as it is, without resolving it.
__attribute__((weak)) char *qr_getmyhostname2(void) {
  static char name[1025];
  if (name[0] == '\0') {
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
  }
  return name[0] != '\0' ? name : nullptr;
}

// Stand-in: the user mapping's domain strip; until it exists no domain is
// listed, so every name stays as it is.
__attribute__((weak)) char *stripDomainFromUsrName(char *Usr) { return Usr; }

// Stand-in: the user mapping's passwd lookup; until it exists a product user
// is the system user of the same name.
__attribute__((weak)) struct passwd *getpwqrtuser_(const char *qrtUserName) {
  return qrtUserName != nullptr ? getpwnam(qrtUserName) : nullptr;
}

// Stand-in: the cluster-file reader; until it exists no cluster file is read,
// so no cluster is found.
__attribute__((weak)) clusterConf *qr_readcluster(char *, qrInfo *) { return nullptr; }
