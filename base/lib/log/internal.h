// log/internal.h: what the logging units share, and their seams for tests and
// benchmarks (C++ only, not installed).
#ifndef OVX_LOG_INTERNAL_H
#define OVX_LOG_INTERNAL_H

#include <pwd.h>
#include <time.h>

#include "lib.osal.h"
#include "lib.records.h"
#include "nscache.h"
#include "ovx_clock.h"

// Calls into the configuration layer, which sits above logging: the log
// opener needs the temporary directory and two settings, the mask warnings
// whether the orchestration layer is on. These are defined there.
extern "C" {
extern int ovxEnabled;
extern char *qrTmpDir_;
char *getTempDir_(void);
}

// Calls into the user mapping (hosts), which sits above logging: the owner
// of new log files is a product user. Defined in lib.users.cpp.
extern "C" {
char *stripDomainFromUsrName(char *Usr);
struct passwd *getpwqrtuser_(const char *qrtUserName);
}

// Calls into the cluster-file reader (configuration), which sits above
// logging: the log opener looks for the own cluster. Defined in
// lib.cluster.cpp.
extern "C" {
clusterConf *qr_readcluster(char *fname, qrInfo *info);
}

namespace ovx {

// LogFileOwnerSetting: the configured owner of new log files
// (OVX_LOGFILE_OWNER, else QRT_LOGFILE_OWNER), null when neither is set.
const char *LogFileOwnerSetting();

// OvxLayerSetting: the value of QRT_ENABLE_OVX, null when unset.
const char *OvxLayerSetting();

// SetCurLogMask sets the library's log mask without touching the system
// log's own priority mask (qr_setlogmask sets both).
void SetCurLogMask(int mask);

// LogSeams: what the logger asks of the world, replaceable by a test. Each
// starts as the real thing. The time comes from the library's clock
// (ovx_clock.h).
struct LogSeams {
  // hostName: the own host name, null when unknown (qr_getmyhostname2).
  char *(*hostName)();
  // readCluster: the cluster-file reader (qr_readcluster).
  clusterConf *(*readCluster)(char *fname, qrInfo *info);
  // syslogPath: the system log's socket ("/dev/log").
  const char *syslogPath;
};

// logSeams: the seams in force.
extern LogSeams logSeams;

}  // namespace ovx

#endif
