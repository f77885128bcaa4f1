// standin.log.h: declarations of functions and records that the logger uses
// whose own units are not on this branch yet (OVX_INTERNAL_HEADER: C++ only).
// Stand-in: when the shim, name-service, user-mapping and configuration-record
// headers arrive, include them instead and delete this file and
// standin.log.cpp (a weak hidden stand-in left beside an exported definition
// hides that definition from the dynamic symbol table).
#ifndef OVX_STANDIN_LOG_H
#define OVX_STANDIN_LOG_H

#include <pwd.h>
#include <time.h>

#include "lib.osal.h"
#include "nscache.h"

extern "C" {

// stripDomainFromUsrName: the part of a DOMAIN\user name after the backslash
// when the domain is listed, else |Usr| itself; a pointer into Usr.
char *stripDomainFromUsrName(char *Usr);

// getpwqrtuser_: the passwd entry of the system user of a product user
// (valid until the next lookup), or null with qrerrno set.
struct passwd *getpwqrtuser_(const char *qrtUserName);

// Stand-in: the public records of clusters and hosts, with the fields in
// declaration order; the cluster-file reader defines and fills them.
typedef struct qrInfo qrInfo;

typedef struct hostInfo {
  char hostName[256];
  char *hostType;
  char *hostModel;
  float cpuFactor;
  int maxCpus;
  long maxMem;
  long maxSwap;
  long maxTmp;
  int nDisks;
  int nRes;
  char **resources;
  int nDRes;
  char **DResources;
  char *windows;
  int numIndx;
  float *busyThreshold;
  char isServer;
  char reserved0;
  int rexPriority;
  int reserved1;
  int reserved2;
  int cores;
  char hostAddr[46];
  int pprocs;
  int cores_per_proc;
  int threads_per_core;
  void *top;
  time_t jointime;
  int isVNode;
} hostInfo;

typedef struct clusterInfo {
  char clusterName[40];
  int status;
  char masterName[256];
  char managerName[40];
  int managerId;
  int numServers;
  int numClients;
  int nRes;
  char **resources;
  int nTypes;
  char **hostTypes;
  int nModels;
  char **hostModels;
  int nAdmins;
  int *adminIds;
  char **admins;
  int reserved0;
  int reserved1;
  char afterHoursWindow[512];
  char preferAuthName[40];
  char inUseAuthName[40];
} clusterInfo;

typedef struct clusterConf {
  clusterInfo *clinfo;
  int numHosts;
  hostInfo *hosts;
  int reserved0;
  int numShareRes;
  void *shareRes;
} clusterConf;

typedef struct sharedConf {
  qrInfo *qrinfo;
  int numCls;
  char **clusterNames;
  char **servers;
} sharedConf;

// qr_readcluster: the cluster-file reader's record of |fname|, valid until
// the next read, or null with qrerrno set (possibly still 0).
clusterConf *qr_readcluster(char *fname, qrInfo *info);

}  // extern "C"

#endif
