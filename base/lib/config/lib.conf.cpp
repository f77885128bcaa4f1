// lib.conf.cpp: the public records of clusters, hosts and resources: their
// pinned layout, and the record functions of the cluster-file reader.
#include <syslog.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lib.i18n.h"
#include "internal.h"
#include "lib.topology.h"

// Programs compiled against the header and the library must agree on every
// byte (64-bit data model: long, time_t and pointers are 8 bytes).
static_assert(sizeof(long) == 8 && sizeof(time_t) == 8 && sizeof(void *) == 8);
static_assert(sizeof(valueType) == 4 && sizeof(orderType) == 4);
static_assert(QR_BOOLEAN == 0 && QR_NUMERIC == 1 && QR_STRING == 2 && QR_DYNAMIC == 3 && QR_EXTERNAL == 4);
static_assert(INCR == 0 && DECR == 1 && NA == 2);

static_assert(offsetof(resItem, name) == 0);
static_assert(offsetof(resItem, des) == 40);
static_assert(offsetof(resItem, valueType) == 296);
static_assert(offsetof(resItem, orderType) == 300);
static_assert(offsetof(resItem, flags) == 304);
static_assert(offsetof(resItem, interval) == 308);
static_assert(sizeof(resItem) == 312);

static_assert(offsetof(qrInfo, nRes) == 0);
static_assert(offsetof(qrInfo, resTable) == 8);
static_assert(offsetof(qrInfo, nTypes) == 16);
static_assert(offsetof(qrInfo, hostTypes) == 20);
static_assert(offsetof(qrInfo, nModels) == 20 + 128 * 40);
static_assert(offsetof(qrInfo, hostModels) == 5144);
static_assert(offsetof(qrInfo, hostArchs) == 5144 + 1026 * 40);
static_assert(offsetof(qrInfo, modelRefs) == 46184 + 1026 * 128);
static_assert(offsetof(qrInfo, cpuFactor) == 177512 + 1026 * 4);
static_assert(offsetof(qrInfo, numIndx) == 181616 + 1026 * 4);
static_assert(offsetof(qrInfo, numUsrIndx) == 185724);
static_assert(sizeof(qrInfo) == 185728);

static_assert(offsetof(hostInfo, hostName) == 0);
static_assert(offsetof(hostInfo, hostType) == 256);
static_assert(offsetof(hostInfo, hostModel) == 264);
static_assert(offsetof(hostInfo, cpuFactor) == 272);
static_assert(offsetof(hostInfo, maxCpus) == 276);
static_assert(offsetof(hostInfo, maxMem) == 280);
static_assert(offsetof(hostInfo, maxSwap) == 288);
static_assert(offsetof(hostInfo, maxTmp) == 296);
static_assert(offsetof(hostInfo, nDisks) == 304);
static_assert(offsetof(hostInfo, nRes) == 308);
static_assert(offsetof(hostInfo, resources) == 312);
static_assert(offsetof(hostInfo, nDRes) == 320);
static_assert(offsetof(hostInfo, DResources) == 328);
static_assert(offsetof(hostInfo, windows) == 336);
static_assert(offsetof(hostInfo, numIndx) == 344);
static_assert(offsetof(hostInfo, busyThreshold) == 352);
static_assert(offsetof(hostInfo, isServer) == 360 && sizeof(hostInfo::isServer) == 1);
static_assert(offsetof(hostInfo, reserved0) == 361 && sizeof(hostInfo::reserved0) == 1);
static_assert(offsetof(hostInfo, rexPriority) == 364);
static_assert(offsetof(hostInfo, reserved1) == 368);
static_assert(offsetof(hostInfo, reserved2) == 372);
static_assert(offsetof(hostInfo, cores) == 376);
static_assert(offsetof(hostInfo, hostAddr) == 380 && sizeof(hostInfo::hostAddr) == 46);
static_assert(offsetof(hostInfo, pprocs) == 428);
static_assert(offsetof(hostInfo, cores_per_proc) == 432);
static_assert(offsetof(hostInfo, threads_per_core) == 436);
static_assert(offsetof(hostInfo, top) == 440);
static_assert(offsetof(hostInfo, jointime) == 448);
static_assert(offsetof(hostInfo, isVNode) == 456);
static_assert(sizeof(hostInfo) == 464);

static_assert(offsetof(clusterInfo, clusterName) == 0);
static_assert(offsetof(clusterInfo, status) == 40);
static_assert(offsetof(clusterInfo, masterName) == 44);
static_assert(offsetof(clusterInfo, managerName) == 300);
static_assert(offsetof(clusterInfo, managerId) == 340);
static_assert(offsetof(clusterInfo, numServers) == 344);
static_assert(offsetof(clusterInfo, numClients) == 348);
static_assert(offsetof(clusterInfo, nRes) == 352);
static_assert(offsetof(clusterInfo, resources) == 360);
static_assert(offsetof(clusterInfo, nTypes) == 368);
static_assert(offsetof(clusterInfo, hostTypes) == 376);
static_assert(offsetof(clusterInfo, nModels) == 384);
static_assert(offsetof(clusterInfo, hostModels) == 392);
static_assert(offsetof(clusterInfo, nAdmins) == 400);
static_assert(offsetof(clusterInfo, adminIds) == 408);
static_assert(offsetof(clusterInfo, admins) == 416);
static_assert(offsetof(clusterInfo, reserved0) == 424);
static_assert(offsetof(clusterInfo, reserved1) == 428);
static_assert(offsetof(clusterInfo, afterHoursWindow) == 432);
static_assert(offsetof(clusterInfo, preferAuthName) == 944);
static_assert(offsetof(clusterInfo, inUseAuthName) == 984);
static_assert(sizeof(clusterInfo) == 1024);

static_assert(offsetof(sharedConf, qrinfo) == 0);
static_assert(offsetof(sharedConf, numCls) == 8);
static_assert(offsetof(sharedConf, clusterNames) == 16);
static_assert(offsetof(sharedConf, servers) == 24);
static_assert(sizeof(sharedConf) == 32);

static_assert(offsetof(clusterConf, clinfo) == 0);
static_assert(offsetof(clusterConf, numHosts) == 8);
static_assert(offsetof(clusterConf, hosts) == 16);
static_assert(offsetof(clusterConf, reserved0) == 24);
static_assert(offsetof(clusterConf, numShareRes) == 28);
static_assert(offsetof(clusterConf, shareRes) == 32);
static_assert(sizeof(clusterConf) == 40);

static_assert(offsetof(qrSharedResourceInstance, value) == 0);
static_assert(offsetof(qrSharedResourceInstance, nHosts) == 8);
static_assert(offsetof(qrSharedResourceInstance, hostList) == 16);
static_assert(sizeof(qrSharedResourceInstance) == 24);

static_assert(offsetof(qrSharedResourceInfo, resourceName) == 0);
static_assert(offsetof(qrSharedResourceInfo, nInstances) == 8);
static_assert(offsetof(qrSharedResourceInfo, instances) == 16);
static_assert(sizeof(qrSharedResourceInfo) == 24);

namespace {

// FreeNames releases the first n names of a list (the list stays).
void FreeNames(char **names, int n) {
  for (int i = 0; names != nullptr && i < n; ++i) {
    std::free(names[i]);
    names[i] = nullptr;
  }
}

template <class T>
void Release(T *&p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

namespace ovx {

bool CopyRecordName(char *field, size_t size, const char *name, const char *what, const char *func,
                    const char *file, int line) {
  if (field == nullptr || name == nullptr || size == 0) return false;
  const size_t n = strnlen(name, size);
  if (n >= size) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5412, "%s: %s(%d): %s <%s> is longer than %d characters; ignored",
            func != nullptr ? func : "", file != nullptr ? file : "", line, what != nullptr ? what : "name",
            name, static_cast<int>(size - 1));
    return false;
  }
  std::memcpy(field, name, n + 1);
  return true;
}

}  // namespace ovx

extern "C" {

void initHostInfo(hostInfo *host) {
  if (host != nullptr) std::memset(host, 0, sizeof *host);
}

void freeHostInfo(hostInfo *host) {
  if (host == nullptr) return;
  Release(host->hostType);
  Release(host->hostModel);
  FreeNames(host->resources, host->nRes);
  Release(host->resources);
  Release(host->windows);
  Release(host->busyThreshold);
  if (host->top != nullptr) {
    xtree_destroy(host->top);
    host->top = nullptr;
  }
}

void initClusterInfo(clusterInfo *cls) {
  if (cls == nullptr) return;
  cls->clusterName[0] = '\0';
  cls->masterName[0] = '\0';
  cls->managerName[0] = '\0';
  cls->afterHoursWindow[0] = '\0';
  cls->status = cls->managerId = cls->numServers = cls->numClients = 0;
  cls->nRes = cls->nTypes = cls->nModels = cls->nAdmins = 0;
  cls->resources = cls->hostTypes = cls->hostModels = cls->admins = nullptr;
  cls->adminIds = nullptr;
}

void freeClusterInfo(clusterInfo *cls) {
  if (cls == nullptr) return;
  FreeNames(cls->resources, cls->nRes);
  FreeNames(cls->hostTypes, cls->nTypes);
  FreeNames(cls->hostModels, cls->nModels);
  FreeNames(cls->admins, cls->nAdmins);
  // The name lists go with their names: a list the reader filled is its own.
  Release(cls->resources);
  Release(cls->hostTypes);
  Release(cls->hostModels);
  Release(cls->admins);
  Release(cls->adminIds);
}

}  // extern "C"
