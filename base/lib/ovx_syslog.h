// ovx_syslog.h: the logger's seams for tests and benchmarks
// (OVX_INTERNAL_HEADER: C++ only, not installed).
#ifndef OVX_SYSLOG_INTERNAL_H
#define OVX_SYSLOG_INTERNAL_H

#include <time.h>

#include "standin.log.h"

namespace ovx {

// LogSeams: what the logger asks of the world, replaceable by a test. Each
// starts as the real thing.
struct LogSeams {
  // now: the current time in seconds (time(2)).
  time_t (*now)();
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
