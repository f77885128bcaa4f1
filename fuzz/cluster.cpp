// Fuzz target for the cluster definition file.
//
// Input: the cluster file. The site's definitions come from a fixed shared
// file read once; host names resolve from a fixed table (hostA, hostB and
// node0 to node9, each its own official name), so nothing is asked of the
// system's name service. The read must give a record that holds together:
// counts within their arrays, host names within their field and each host
// once, every host's thresholds one per load index, every instance with at
// least one host; a second read of the same input gives the same counts.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base.h"
#include "config/internal.h"
#include "fuzz_util.h"
#include "hostname.h"
#include "memfile.h"

namespace {

void Quiet(int, int, int, const char *) {}
void QuietReader(int, int, int, const char *, const char *, const char *, int, const char *) {}

constexpr char kShared[] =
    "Begin Resource\n"
    "RESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n"
    "cs Boolean - - (c)\n"
    "scratch Numeric - N (s)\n"
    "dynres Numeric 30 N (d)\n"
    "gpu_ut Numeric 15 Y (g)\n"
    "End Resource\n";

char *TableName(const char *hname, char *dst, int dstlen) {
  static const char *const kHosts[] = {"hostA", "hostB", "node0", "node1", "node2", "node3",
                                       "node4", "node5", "node6", "node7", "node8", "node9"};
  for (const char *h : kHosts) {
    if (strcasecmp(h, hname) == 0 && static_cast<int>(std::strlen(h)) < dstlen) {
      std::strcpy(dst, h);
      return dst;
    }
  }
  return nullptr;
}

struct Counts {
  int hosts, shared, admins;
  bool operator==(const Counts &) const = default;
};

Counts CheckRecord(const qrInfo *info) {
  const clusterConf &c = ovx::ClusterConf();
  Check(c.numHosts >= 0 && (c.numHosts == 0 || c.hosts != nullptr));
  for (int i = 0; i < c.numHosts; ++i) {
    const hostInfo &h = c.hosts[i];
    Check(strnlen(h.hostName, QR_HOSTNAME_LEN) < QR_HOSTNAME_LEN && h.hostName[0] != '\0');
    Check(h.numIndx == info->numIndx && h.busyThreshold != nullptr);
    Check(h.nRes >= 0 && (h.nRes == 0 || h.resources != nullptr));
    for (int j = 0; j < h.nRes; ++j) Check(h.resources[j] != nullptr);
    for (int j = 0; j < i; ++j) Check(equalHost_(h.hostName, c.hosts[j].hostName) == 0);
  }
  for (int i = 0; i < c.numShareRes; ++i) {
    const qrSharedResourceInfo &r = c.shareRes[i];
    Check(r.resourceName != nullptr && r.nInstances >= 1);
    for (int j = 0; j < r.nInstances; ++j) {
      Check(r.instances[j].value != nullptr && r.instances[j].nHosts >= 1);
      for (int k = 0; k < r.instances[j].nHosts; ++k) Check(r.instances[j].hostList[k] != nullptr);
    }
  }
  const clusterInfo &cl = *c.clinfo;
  for (int i = 0; i < cl.nAdmins; ++i) {
    Check(cl.admins[i] != nullptr);
    for (int j = 0; j < i; ++j) Check(std::strcmp(cl.admins[i], cl.admins[j]) != 0);
  }
  return {c.numHosts, c.numShareRes, cl.nAdmins};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovx::DefsMessage = Quiet;
  ovx::ReaderMessage = QuietReader;
  ovx::clusterSeams.officialName = TableName;
  static MemFile sharedFile(kShared), clusterFile;
  static qrInfo *info = [] {
    sharedConf *s = qr_readshared(sharedFile.path.c_str());
    Check(s != nullptr);
    return s->qrinfo;
  }();
  clusterFile.Fill(FuzzText(data, size));
  // Administrator words are not looked up as groups.
  qr_readcluster_ex(clusterFile.path.data(), info, 0);
  const Counts first = CheckRecord(info);
  qr_readcluster_ex(clusterFile.path.data(), info, 0);
  Check(first == CheckRecord(info));
  free4words();
  return 0;
}
