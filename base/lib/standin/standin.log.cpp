// standin.log.cpp: weak stand-ins for functions the logger calls whose own
// units are being built on other branches. Each real definition, when it
// arrives, wins over the weak one here; then this file goes (see
// standin.log.h).
#include <unistd.h>

#include "standin.log.h"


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
