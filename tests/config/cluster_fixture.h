// cluster_fixture.h: what the cluster-file tests share. Host names resolve
// through the name-service cache fed by the hosts file of the configuration
// directory, so every case that reads Host rows runs in a child whose /etc
// is its own: qrt.conf names the test folder as QRT_CONFDIR, the system's
// own name service answers from empty files only, and no name leaves the
// machine. The child checks with EXPECT_*; its verdict comes back.
#ifndef OVX_TEST_CLUSTER_FIXTURE_H
#define OVX_TEST_CLUSTER_FIXTURE_H

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "confenv.h"
#include "shared_fixture.h"

namespace clustertest {

using sharedtest::Strings;
using sharedtest::Tags;

// Instances: "value@[h1 h2]" per instance of the shared resource at |i|.
inline std::string Instances(const qrSharedResourceInfo &r) {
  std::string out;
  for (int j = 0; j < r.nInstances; ++j) {
    if (j > 0) out += ' ';
    const qrSharedResourceInstance &in = r.instances[j];
    out += std::string(in.value) + "@[";
    for (int k = 0; k < in.nHosts; ++k) out += (k > 0 ? " " : "") + std::string(in.hostList[k]);
    out += "]";
  }
  return out;
}

// SharedResources: "name=instances" per shared resource of the record.
inline Strings SharedResources(const clusterConf &c) {
  Strings out;
  for (int i = 0; i < c.numShareRes; ++i) out.push_back(std::string(c.shareRes[i].resourceName) + "=" + Instances(c.shareRes[i]));
  return out;
}

inline Strings HostNames(const clusterConf &c) {
  Strings out;
  for (int i = 0; i < c.numHosts; ++i) out.push_back(c.hosts[i].hostName);
  return out;
}

inline Strings Admins(const clusterInfo &cl) {
  Strings out;
  for (int i = 0; i < cl.nAdmins; ++i) out.push_back(cl.admins[i]);
  return out;
}

// Bits: the bit pattern of a float, so thresholds compare exactly.
inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

class ClusterTest : public sharedtest::CatalogueTest {
 protected:
  // InSite copies the fixture folder config/cluster into the test's folder
  // and runs |body| in a child with a private /etc whose qrt.conf names that
  // folder (|extraConf| appended), TZ UTC0, the environment loaded and the
  // shared file read; |body| gets the folder and the shared definitions,
  // the messages of the loading forgotten.
  // With |ovxLayer| the orchestration layer is on and its configuration
  // directory is the folder's "ovx".
  void InSite(const std::function<void(const std::string &dir, qrInfo *info)> &body,
              const std::string &extraConf = "", bool ovxLayer = false) {
    CONFENV_NEEDS_ROOT();
    const std::string shared = Fixture("cluster", "qrt.shared");
    const std::string dir = dir_.path();
    ovxtest::ChildResult r = confenv::InEtc([&] {
      confenv::Put("/etc/nsswitch.conf", "hosts: files\npasswd: files\ngroup: files\n");
      confenv::Put("/etc/hosts", "");
      confenv::Put("/etc/qrt.conf", "QRT_CONFDIR=" + dir + "\nQRT_SERVERDIR=/s\n" +
                                        (ovxLayer ? "" : "QRT_ENABLE_OVX=n\n") + extraConf);
      if (ovxLayer) {
        ASSERT_EQ(::mkdir((dir + "/ovx").c_str(), 0755), 0);
        confenv::Put("/etc/ovx.conf", "OVX_CONFDIR=" + dir + "/ovx\nOVX_SERVERDIR=/os\n");
      }
      setenv("TZ", "UTC0", 1);
      ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
      sharedConf *s = qr_readshared(shared.c_str());
      ASSERT_NE(s, nullptr);
      sharedtest::g_msgs.clear();
      body(dir, s->qrinfo);
    });
    EXPECT_CHILD_PASSED(r);
  }

  // Read reads the cluster file |name| of the test's folder.
  static clusterConf *Read(const std::string &dir, const std::string &name, qrInfo *info, int lookupAdmins = 1) {
    std::string path = dir + "/" + name;
    return qr_readcluster_ex(path.data(), info, lookupAdmins);
  }
};

}  // namespace clustertest

#endif
