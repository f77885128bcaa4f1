// getmyclustername: which cluster file lists the own host (VIRTUAL_HOSTNAME
// names it), the orchestration layer's file before the product's, the
// first cluster of the list before the later ones.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "cluster_fixture.h"

namespace {

using clustertest::ClusterTest;
using sharedtest::g_msgs;
using sharedtest::Strings;
using sharedtest::Tags;

std::string HostSection(const std::string &rows) {
  return "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n" + rows + "End Host\n";
}

TEST_F(ClusterTest, MyClusterName) {
  InSite(
      [](const std::string &dir, qrInfo *info) {
        const std::string ovx = dir + "/ovx";
        // alpha: the product's file does not list node2, the layer's does
        // (condensed), twice.
        confenv::Put(dir + "/qrt.cluster.alpha", HostSection("hostB Generic LINUX86 ()\n"));
        confenv::Put(ovx + "/ovx.cluster.alpha", "Begin Parameters\nEnd Parameters\n" +
                                                     HostSection("hostA Generic LINUX86 ()\nnode[1-3] g t ()\n") +
                                                     HostSection("node2 g t ()\n"));
        confenv::Put(dir + "/qrt.cluster.beta", HostSection("hostZ g t ()\nnode2 g t ()\n"));
        // gamma lists a virtual node, delta the same name without the word.
        confenv::Put(dir + "/qrt.cluster.gamma", HostSection("vn7 g t (cs vnode)\n"));
        confenv::Put(dir + "/qrt.cluster.delta", HostSection("vn7 g t (cs)\n"));
        const std::string tooLong(240, 'c');
        struct Case {
          const char *me;
          Strings cls;
          int want;  // index of the cluster found, -1 for none
          Strings tags;
        } cases[] = {
            {"node2", {"alpha", "beta"}, 0, {"23/5192"}},
            {"node2", {"beta", "alpha"}, 0, {"23/5190"}},
            {"hostB", {"alpha", "beta"}, -1, {"23/5190", "23/5193"}},
            {"vn7", {"delta", "gamma"}, 1, {"23/5190"}},
            {"node2", {"../qrt/alpha", "nosuch", tooLong, "beta"}, 3, {"-", "23/5182", "23/5182", "23/5190"}},
            {"node2", {}, -1, {"23/5193"}},
        };
        for (const Case &c : cases) {
          SCOPED_TRACE(std::string(c.me) + " " + testing::PrintToString(c.cls));
          setenv("VIRTUAL_HOSTNAME", c.me, 1);
          std::vector<char *> cls;
          for (const std::string &n : c.cls) cls.push_back(const_cast<char *>(n.c_str()));
          g_msgs.clear();
          char *got = getmyclustername(cls.data(), static_cast<int>(cls.size()), info);
          if (c.want < 0) {
            EXPECT_EQ(got, nullptr);
          } else {
            EXPECT_EQ(got, cls[static_cast<size_t>(c.want)]);  // the caller's own string
          }
          EXPECT_EQ(Tags(), c.tags);
        }
      },
      "", true);
}

}  // namespace
