// The cluster definition file as a whole: the clean fixture record field by
// field, the faulty fixture's messages, and the result of a read.
#include <syslog.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster_fixture.h"
#include "seams.h"

namespace {

using clustertest::Admins;
using clustertest::Bits;
using clustertest::ClusterTest;
using clustertest::HostNames;
using clustertest::SharedResources;
using sharedtest::g_msgs;
using sharedtest::Strings;
using sharedtest::Tags;

const hostInfo *Host(const clusterConf &c, const std::string &name) {
  for (int i = 0; i < c.numHosts; ++i) {
    if (name == c.hosts[i].hostName) return &c.hosts[i];
  }
  return nullptr;
}

Strings Resources(const hostInfo &h) {
  Strings out;
  for (int i = 0; i < h.nRes; ++i) out.push_back(h.resources[i]);
  return out;
}

// The load indices of the fixture's shared file, in table order: the eleven
// built-in ones, then dynres and freegpu (decreasing) around gpu_ut
// (increasing).
constexpr int kIndices = 14;
constexpr float kNone = 2147483648.0f;
constexpr float kNoSpace = -9223372036854775807.0f;

TEST_F(ClusterTest, CleanFileGivesEveryField) {
  InSite([](const std::string &dir, qrInfo *info) {
    ASSERT_EQ(info->numIndx, kIndices);
    clusterConf *c = Read(dir, "qrt.cluster.clean", info);
    ASSERT_NE(c, nullptr) << qr_sysmsg();
    EXPECT_EQ(c, &ovx::ClusterConf());
    // The manager first whichever section comes first, then the admins.
    EXPECT_EQ(Admins(*c->clinfo), (Strings{"mgr", "adm1", "adm2"}));
    EXPECT_STREQ(c->clinfo->managerName, "");
    // Official names; one record per host of the condensed row; the
    // virtual node as written.
    EXPECT_EQ(HostNames(*c), (Strings{"hosta.test", "hostb", "node1", "node2", "node3", "vn1"}));

    const hostInfo *a = Host(*c, "hosta.test");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->hostModel, "PC1133");
    EXPECT_STREQ(a->hostType, "LINUX86");
    EXPECT_EQ(a->nDisks, 4);
    EXPECT_EQ(a->isServer, 1);
    EXPECT_EQ(a->rexPriority, 0);
    EXPECT_EQ(a->isVNode, 0);
    EXPECT_STREQ(a->windows, "13-22");  // 8-17 EST in UTC
    EXPECT_EQ(Resources(*a), (Strings{"cs", "!fs"}));
    ASSERT_EQ(a->numIndx, kIndices);
    // Given values, ut as a percentage, and the defaults of every other
    // index bit for bit: by position for the built-in ones, by order for
    // the site's.
    const float wantA[kIndices] = {kNone, 3.5f, kNone, 0.8f,  kNone,   kNone, kNone,
                                   -kNone, kNoSpace, kNoSpace, kNoSpace, -kNone, 0.5f, -kNone};
    for (int i = 0; i < kIndices; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Bits(a->busyThreshold[i]), Bits(wantA[i]));
    }
    const hostInfo *b = Host(*c, "hostb");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nDisks, 0);  // "-"
    EXPECT_EQ(b->windows, nullptr);
    EXPECT_EQ(Bits(b->busyThreshold[3]), Bits(0.8f));  // 0.8 stays
    EXPECT_EQ(Bits(b->busyThreshold[7]), Bits(10.0f));
    EXPECT_EQ(Bits(b->busyThreshold[10]), Bits(512.0f));
    EXPECT_EQ(Bits(b->busyThreshold[11]), Bits(-kNone));
    EXPECT_EQ(Bits(b->busyThreshold[12]), Bits(kNone));
    EXPECT_EQ(Bits(b->busyThreshold[13]), Bits(200.0f));

    // The condensed row: each host its own blocks.
    const hostInfo *n1 = Host(*c, "node1"), *n2 = Host(*c, "node2");
    ASSERT_NE(n1, nullptr);
    ASSERT_NE(n2, nullptr);
    EXPECT_STREQ(n1->windows, "1:8-5:17");
    EXPECT_STREQ(n2->windows, n1->windows);
    EXPECT_NE(n1->windows, n2->windows);
    EXPECT_NE(n1->hostModel, n2->hostModel);
    EXPECT_NE(n1->busyThreshold, n2->busyThreshold);
    EXPECT_NE(n1->resources, n2->resources);
    EXPECT_EQ(Resources(*n2), Strings{"fs"});
    const hostInfo *v = Host(*c, "vn1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->isVNode, 1);

    // Instances from the Host rows (one per host, also per host of the
    // condensed row) and from the map: "hostall" is a host, only the
    // real all-but group is expanded.
    EXPECT_EQ(SharedResources(*c),
              (Strings{"scratch=100@[hosta.test]", "dynres=@[hosta.test]", "scratch=50@[node1]", "scratch=50@[node2]",
                       "scratch=50@[node3]", "licenses=10@[hostall hostB] 5@[hosta.test node1 node3 vn1]",
                       "dynres=@[hostB] @[hostC]"}))
        << testing::PrintToString(Tags());
    // The map's resources lost "no instances" and gained "shared".
    const int lic = resNameDefined("licenses");
    ASSERT_GE(lic, 0);
    EXPECT_EQ(ovx::SharedQrInfo().resTable[lic].flags & (RESF_NO_INSTANCES | RESF_SHARED), RESF_SHARED);
    // ut 80 is the one informational message; the vnode word is no
    // resource of the site.
    EXPECT_EQ(Tags(), (Strings{"23/5145", "23/5199"}));
  });
}

}  // namespace

namespace {

TEST_F(ClusterTest, FaultyFileLogsEachFaultAndFails) {
  InSite([](const std::string &dir, qrInfo *info) {
    qrerrno = 0;
    EXPECT_EQ(Read(dir, "qrt.cluster.faulty", info), nullptr);
    const clusterConf &c = ovx::ClusterConf();
    // Partly filled: what the sections read stays until the next read.
    EXPECT_EQ(Admins(*c.clinfo), (Strings{"mgr", "adm1", "root"}));
    EXPECT_EQ(HostNames(c), (Strings{"hosta.test", "hostc", "hostb"}));
    EXPECT_EQ(c.hosts[0].isServer, 0);  // SERVER, not R
    EXPECT_EQ(Bits(c.hosts[0].busyThreshold[3]), Bits(1.2f));
    // In file order: the frame, the Host sections (the long official name
    // of "longname" is refused on the name stored), the map.
    EXPECT_EQ(Tags(), (Strings{"23/5106", "23/5107", "23/5105", "23/5407", "23/5108", "23/5135", "33/40",   "23/5136",
                               "23/5137", "23/5138", "23/5145", "23/5139", "23/5140", "23/5141", "23/5146", "23/5217",
                               "23/5216", "23/5163", "23/5109", "23/5197", "23/5198", "23/5199", "23/5296", "23/5201",
                               "23/5204", "23/5200", "23/5205", "23/5211", "23/5276", "23/5277", "23/5397", "23/5208",
                               "23/5398", "23/5207", "23/5206", "23/5200", "33/33"}));
    // The dynamic resource's value dropped; an all-but group that excluded
    // every host left an empty list, refused; a wrong one is kept as
    // written.
    EXPECT_EQ(SharedResources(c), (Strings{"dynres=@[hostA]", "scratch=5@[all ~]"}));
    EXPECT_EQ(Resources(c.hosts[1]), (Strings{"cs", "fs"}));  // the value of fs dropped
  });
}

}  // namespace

namespace {

// What a read returns, by what the file holds.
TEST_F(ClusterTest, ResultOfARead) {
  InSite([](const std::string &dir, qrInfo *info) {
    const std::string hosts = "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\nhostB Generic LINUX86 ()\nEnd Host\n";
    const std::string admins = "Begin ClusterAdmins\nADMINISTRATORS = adm1\nEnd ClusterAdmins\n";
    struct Case {
      const char *name;
      std::string text;
      int lookupAdmins;
      bool record;  // the record, else null
      Strings admins, tags;
    } cases[] = {
        {"no admin section, admins looked up", hosts, 1, false, {}, {"23/5300"}},
        {"no admin section, admins not looked up", hosts, 0, true, {}, {}},
        {"admins, no hosts", admins, 1, true, {"adm1"}, {"23/5104"}},
        {"no hosts and a failed section", admins + "Begin Host\nEnd Host\n", 1, true, {"adm1"}, {"23/5135", "23/5104"}},
        {"hosts and a failed Host section", admins + hosts + "Begin Host\nEnd Host\n", 1, false, {"adm1"}, {"23/5135"}},
        {"hosts and a failed map", admins + hosts + "Begin ResourceMap\nEnd ResourceMap\n", 1, false, {"adm1"},
         {"23/5109"}},
        {"root as the only manager", "Begin ClusterManager\nMANAGER = root\nEnd ClusterManager\n" + hosts, 1, false,
         {}, {"-"}},
        {"a failed admin section after admins were found", admins + "Begin ClusterManager\nEnd ClusterManager\n" + hosts,
         1, true, {"adm1"}, {}},
        {"sections passed over", admins + hosts + "Begin PARAMETERS\nX = 1\nEnd PARAMETERS\nBegin remoteClusters\n"
                                                  "A\nb\nEnd remoteClusters\nBegin RESOURCEMAP\nRESOURCENAME LOCATION\n"
                                                  "licenses (2@[hostB])\nEnd RESOURCEMAP\n",
         1, true, {"adm1"}, {}},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = dir + "/qrt.cluster.case";
      confenv::Put(path, c.text);
      g_msgs.clear();
      qrerrno = 99;
      clusterConf *got = Read(dir, "qrt.cluster.case", info, c.lookupAdmins);
      EXPECT_EQ(got != nullptr, c.record);
      // A failed administrator section leaves what the user look-up set.
      if (std::string(c.name) != "root as the only manager") {
        EXPECT_EQ(qrerrno, 0);
      }
      EXPECT_EQ(Admins(*ovx::ClusterConf().clinfo), c.admins);
      EXPECT_EQ(Tags(), c.tags);
    }
    // The file and the arguments.
    char missing[] = "/nonexistent/qrt.cluster.x";
    g_msgs.clear();
    EXPECT_EQ(qr_readcluster(missing, info), nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_FILE);
    EXPECT_EQ(qr_readcluster(nullptr, info), nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_FILE);
    EXPECT_EQ(qr_readcluster(missing, nullptr), nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_FILE);
    EXPECT_EQ(Tags(), (Strings{"23/5050", "23/5100"}));
  });
}

// Names looked up through the official-name seam, in order (a long one by
// its length).
Strings g_lookedUp;

char *CountingOfficialName(const char *name, char *dst, int dstlen) {
  const size_t n = std::strlen(name);
  g_lookedUp.push_back(n < 64 ? std::string(name) : std::to_string(n) + " characters");
  return ns_getHostNameByName_(name, dst, dstlen);
}

// A HOSTNAME too long for the record is refused on its length alone: the
// name service never sees it, and the next row is still read.
TEST_F(ClusterTest, TooLongHostNameIsPassedOverUnlooked) {
  InSite([](const std::string &dir, qrInfo *info) {
    ovxtest::ScopedSeam seam(ovx::clusterSeams.officialName, CountingOfficialName);
    for (const size_t length : {size_t{256}, size_t{300000}}) {
      SCOPED_TRACE(length);
      const std::string name(length, 'h');
      confenv::Put(dir + "/qrt.cluster.long", "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n" + name +
                                                  " Generic LINUX86 ()\n" + name.substr(0, 200) + "[1-2]" +
                                                  name.substr(0, length - 200) + " Generic LINUX86 ()\n"
                                                  "hostB Generic LINUX86 ()\nEnd Host\n");
      g_msgs.clear();
      g_lookedUp.clear();
      ASSERT_NE(Read(dir, "qrt.cluster.long", info, 0), nullptr) << qr_sysmsg();
      EXPECT_EQ(Tags(), (Strings{"23/5140", "23/5140"}));
      EXPECT_EQ(g_lookedUp, Strings{"hostB"});
      EXPECT_EQ(HostNames(ovx::ClusterConf()), Strings{"hostb"});
    }
  });
}

// One row of a resource map after the hosts hosta.test, hostb and hostc
// were read: the instances the row adds, its result and its messages.
TEST_F(ClusterTest, ResourceMapRows) {
  InSite([](const std::string &dir, qrInfo *info) {
    confenv::Put(dir + "/qrt.cluster.map",
                       "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\nhostA Generic LINUX86 ()\n"
                       "hostB Generic LINUX86 ()\nhostC Generic LINUX86 ()\nEnd Host\n");
    ASSERT_NE(Read(dir, "qrt.cluster.map", info, 0), nullptr);
    struct Case {
      const char *name, *location;
      int rc;
      const char *added;  // the instances of the entry the row added, null for none
      Strings tags;
    } cases[] = {
        {"scratch", "100@[hostA hostB] 50@[hostC]", 0, "100@[hostA hostB] 50@[hostC]", {}},
        {"scratch", "100 @ [hostA]", 0, "100@[hostA]", {}},
        {"dynres", "[hostA] [hostB]", 0, "@[hostA] @[hostB]", {}},
        {"dynres", "3@[hostA]", 0, "@[hostA]", {"23/5277"}},
        {"scratch", "[hostA]", 0, nullptr, {"23/5276"}},
        {"scratch", "[hostA", 1, nullptr, {"23/5204", "23/5200"}},
        {"scratch", "5[hostA]", 0, nullptr, {"23/5205", "23/5211"}},
        {"scratch", "5@[all ~hostB]", 0, "5@[hosta.test hostc]", {}},
        {"scratch", "5@[ all ~hostb.test] 6@[all ~hostA ~hostC]", 0, "5@[hosta.test hostc] 6@[hostb]", {}},
        {"scratch", "2@[hostall hostB] 5@[all ~hostB]", 0, "2@[hostall hostB] 5@[hosta.test hostc]", {}},
        {"scratch", "3@[hostA all ~hostB]", 0, "3@[hostA all ~hostB]", {}},
        {"scratch", "5@[all ~hostA ~hostB ~hostC]", 0, nullptr, {"23/5397", "23/5208"}},
        {"scratch", "!", 0, "@[!]", {}},
        {"scratch", "1@[hostA]  ", 1, "1@[hostA]", {"23/5200"}},
        {"mem", "[hostA]", 1, nullptr, {"23/5296"}},
        {"nosuch", "[hostA]", 1, nullptr, {"23/5199"}},
        {"scratch", "", 1, nullptr, {"23/5201"}},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + c.location);
      g_msgs.clear();
      const int before = ovx::ClusterConf().numShareRes;
      keymap keys[] = {{"RESOURCENAME", putstr_(c.name), 0}, {"LOCATION", putstr_(c.location), 1},
                       {nullptr, nullptr, -1}};
      EXPECT_EQ(checkAndAddResourceMap(keys, "qrt.cluster.map", 9), c.rc);
      EXPECT_EQ(keys[0].val, nullptr);
      EXPECT_EQ(keys[1].val, nullptr);
      const clusterConf &conf = ovx::ClusterConf();
      if (c.added == nullptr) {
        EXPECT_EQ(conf.numShareRes, before);
      } else {
        ASSERT_EQ(conf.numShareRes, before + 1);
        EXPECT_STREQ(conf.shareRes[before].resourceName, c.name);
        EXPECT_EQ(clustertest::Instances(conf.shareRes[before]), c.added);
      }
      EXPECT_EQ(Tags(), c.tags);
    }
  });
}

}  // namespace

namespace {

// A word "name=value" of a Host row places the host as the map row
// "name value@[host]" would: the same instances, flags and messages, word
// for word, however the word or the host's name is written.
TEST_F(ClusterTest, HostRowWordsPlaceTheHostAsTheirMapRow) {
  InSite([](const std::string &dir, qrInfo *info) {
    struct Case {
      std::string host, word;
    } cases[] = {
        {"hostA", "scratch=5"},  {"hostA", "scratch"},       {"hostA", "dynres"},         {"hostA", "dynres=3"},
        {"hostA", "osver=rh9"},  {"hostA", "nosuch=1"},      {"hostA", "mem=1"},          {"hostA", "nprocs=2"},
        {"hostA", "!scratch=1"}, {"hostA", "scratch=~5"},    {"hostA", "scratch=" + std::string(255, '7')},
        {"hostA", "scratch=" + std::string(256, '7')},       {"v]1", "scratch=5"},        {"v@1", "scratch=5"},
        {"all", "scratch=5"},    {"a~b", "scratch=5"},       {"all", "scratch=~5"},
    };
    // The map rows change the table's flags: each case starts from these.
    const qrInfo &table = ovx::SharedQrInfo();
    auto flagsNow = [&] {
      std::vector<int> f;
      for (int i = 0; i < table.nRes; ++i) f.push_back(table.resTable[i].flags);
      return f;
    };
    const std::vector<int> flags = flagsNow();
    auto restore = [&] {
      for (int i = 0; i < table.nRes; ++i) table.resTable[i].flags = flags[static_cast<size_t>(i)];
    };
    const std::string path = dir + "/qrt.cluster.word";
    for (const Case &c : cases) {
      SCOPED_TRACE(c.host + " " + c.word.substr(0, 20));
      const bool vnode = c.host != "hostA";
      const std::string head = "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n" + c.host + " g t (";
      const std::string own = vnode ? "vnode" : "";
      // The host alone, then the map row for it, checked as the map checks it.
      restore();
      confenv::Put(path, head + own + ")\nEnd Host\n");
      g_msgs.clear();
      ASSERT_NE(Read(dir, "qrt.cluster.word", info, 0), nullptr);
      ASSERT_EQ(ovx::ClusterConf().numHosts, 1);
      const std::string stored = ovx::ClusterConf().hosts[0].hostName;
      const size_t eq = c.word.find('=');
      const std::string value = eq == std::string::npos ? "" : c.word.substr(eq + 1);
      keymap keys[] = {{"RESOURCENAME", putstr_(c.word.substr(0, eq).c_str()), 0},
                       {"LOCATION", putstr_(((value.empty() ? "" : value + "@") + "[" + stored + "]").c_str()), 1},
                       {nullptr, nullptr, -1}};
      checkAndAddResourceMap(keys, path.c_str(), 3);
      const Strings expectedTexts = sharedtest::Texts();
      const Strings expected = SharedResources(ovx::ClusterConf());
      const std::vector<int> expectedFlags = flagsNow();

      restore();
      confenv::Put(path, head + own + (vnode ? " " : "") + c.word + ")\nEnd Host\n");
      g_msgs.clear();
      ASSERT_NE(Read(dir, "qrt.cluster.word", info, 0), nullptr);
      EXPECT_EQ(SharedResources(ovx::ClusterConf()), expected);
      EXPECT_EQ(sharedtest::Texts(), expectedTexts);
      EXPECT_EQ(flagsNow(), expectedFlags);
    }
  });
}

// A window that parsewindow refuses fails the section with its own code; a
// condensed row adds its hosts around one defined before; the map looks
// resources up in the table that the last qr_readshared read.
TEST_F(ClusterTest, WindowsCondensedRowsAndTheLastSharedTable) {
  InSite([](const std::string &dir, qrInfo *info) {
    const std::string admins = "Begin ClusterAdmins\nADMINISTRATORS = adm1\nEnd ClusterAdmins\n";
    confenv::Put(dir + "/qrt.cluster.window", admins +
                                                  "Begin Host\nHOSTNAME MODEL TYPE RUNWINDOW RESOURCES\n"
                                                  "hostC g t - ()\nhostB g t (8-17 Mars) ()\nEnd Host\n");
    qrerrno = 0;
    EXPECT_EQ(Read(dir, "qrt.cluster.window", info), nullptr);
    EXPECT_EQ(qrerrno, QRE_CONF_SYNTAX);
    EXPECT_EQ(Tags(), (Strings{"23/5167", "-"}));
    EXPECT_EQ(g_msgs.back().text, "do_Hosts: validWindow() failed. Bad syntax in qrt.conf.");
    EXPECT_EQ(HostNames(ovx::ClusterConf()), Strings{"hostc"});

    confenv::Put(dir + "/qrt.cluster.condensed", admins +
                                                     "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\nnode2 g t ()\n"
                                                     "node[1-3] g t (scratch=5)\nEnd Host\n");
    g_msgs.clear();
    clusterConf *c = Read(dir, "qrt.cluster.condensed", info);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(HostNames(*c), (Strings{"node2", "node1", "node3"}));
    EXPECT_STREQ(c->hosts[2].hostModel, "g");
    EXPECT_EQ(SharedResources(*c), (Strings{"scratch=5@[node1]", "scratch=5@[node3]"}));
    EXPECT_EQ(Tags(), Strings{"23/5163"});

    // Another site without scratch: the same file now names no resource.
    const std::string other = dir + "/other.shared";
    confenv::Put(other, "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n"
                        "cs Boolean - - (c)\nEnd Resource\n");
    sharedConf *s = qr_readshared(other.c_str());
    ASSERT_NE(s, nullptr);
    g_msgs.clear();
    c = Read(dir, "qrt.cluster.condensed", s->qrinfo);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->numShareRes, 0);
    EXPECT_EQ(Tags(), (Strings{"23/5199", "23/5163", "23/5199"}));
  });
}

}  // namespace

namespace {

// Every allocation of a read may fail: the read then returns null with
// qrerrno 23 or a record with less in it, never crashes, and the next read
// gives the whole record again.
TEST_F(ClusterTest, EveryFailedAllocationOfARead) {
  InSite([](const std::string &dir, qrInfo *info) {
    ASSERT_NE(Read(dir, "qrt.cluster.clean", info), nullptr);
    const int hosts = ovx::ClusterConf().numHosts, shared = ovx::ClusterConf().numShareRes;
    long n = 1;
    for (; n < 5000; ++n) {
      SCOPED_TRACE(n);
      bool fired;
      {
        ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(n);
        qrerrno = 0;
        g_msgs.clear();
        clusterConf *c = Read(dir, "qrt.cluster.clean", info);
        if (c == nullptr) {
          EXPECT_EQ(qrerrno, QRE_NO_MEM) << testing::PrintToString(sharedtest::Texts());
        }
        fired = fail.Fired();
      }
      clusterConf *again = Read(dir, "qrt.cluster.clean", info);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(again->numHosts, hosts);
      EXPECT_EQ(again->numShareRes, shared);
      if (!fired) break;
    }
    EXPECT_GT(n, 20);
    EXPECT_LT(n, 5000);
  });
}

}  // namespace

namespace {

// convertNegNotation_ over a list of the caller's: what each group keeps,
// the names every group excludes, and the list left with the hosts that no
// group excluded; names compare as equalHost_ compares them.
TEST(NegNotation, GroupsChooseFromTheCallersList) {
  const char *const given[] = {"hostA", "hostB.test", "hostc", "HOSTD"};
  HostsArray array{4, static_cast<char **>(std::malloc(4 * sizeof(char *)))};
  for (int i = 0; i < 4; ++i) array.hosts[i] = putstr_(given[i]);
  char *value = putstr_("5@[all ~hostb ~x] 6@[all ~hostd.site]");
  char **neg = nullptr;
  int nNeg = 0;
  EXPECT_EQ(convertNegNotation_(&value, &array, &neg, &nNeg), 6);
  EXPECT_STREQ(value, "5@[hostA hostc HOSTD] 6@[hostA hostB.test hostc]");
  ASSERT_EQ(nNeg, 3);
  EXPECT_STREQ(neg[0], "hostb");
  EXPECT_STREQ(neg[1], "x");
  EXPECT_STREQ(neg[2], "hostd.site");
  EXPECT_STREQ(array.hosts[0], "hostA");
  EXPECT_EQ(array.hosts[1], nullptr);
  EXPECT_STREQ(array.hosts[2], "hostc");
  EXPECT_EQ(array.hosts[3], nullptr);
  freeSA_(neg, nNeg);
  for (int i = 0; i < 4; ++i) std::free(array.hosts[i]);
  std::free(array.hosts);
  std::free(value);
}

}  // namespace
