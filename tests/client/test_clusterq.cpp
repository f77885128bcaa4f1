// The cluster-level queries against the scripted daemon (the definitions,
// a model's factor, the cluster records with their expansion, the shared
// resources, the administrators), their reply codes, a master that is down,
// hostile replies, and the expansion helpers and settings on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/internal.h"
#include "hTab.h"
#include "lib.ezkar.h"
#include "lib.hostrec.h"
#include "lib.params.h"
#include "lib.vaqquery.h"
#include "records_support.h"
#include "test_pipeline_env.h"
#include "vaqout.h"

namespace {

using ovxtest::ClientEnv;
using ovxtest::InNetns;

// The local daemon names m2 as master; "dead" refuses TCP. Requests over
// UDP without a host go to the master once its channel is open, else to the
// own host ("me"), so their rules name both.
constexpr char kHosts[] =
    "host local 127.0.0.1 36000\n"
    "host me 127.0.0.10 36000\n"
    "host m2 127.0.0.3 36000\n"
    "host dead 127.0.0.4 36000 notcp\n"
    "on local 4 * reply client/pipeline.txt:clusname.plain\n"
    // The cluster names, which a host name is checked against.
    "on local 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on me 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on m2 12 * reply client/queries_host.txt:clusterlist.two\n";
constexpr char kMasterM2[] = "on local 5 * masterinfo m2\n";

// OnUdp: the rule for a UDP request without a host.
std::string OnUdp(int opcode, const std::string& action) {
  const std::string tail = " " + std::to_string(opcode) + " * " + action + "\n";
  return "on local" + tail + "on me" + tail + "on m2" + tail;
}

std::string Vec(const std::string& name) { return "client/queries_cluster.txt:" + name; }

std::vector<std::string> Names(char** list, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.emplace_back(list[i]);
  return v;
}

// BodyOf is the hex body of the first logged request with |opcode|.
std::string BodyOf(ovxtest::TestDaemon& d, int opcode) {
  for (const auto& q : d.Requests())
    if (q.opcode == opcode) return ovxtest::Hex(q.body.data(), q.body.size());
  return "none";
}

using V = std::vector<std::string>;

TEST(ClusterQueries, EveryQueryAnswersFromTheDaemon) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + kMasterM2 + "on m2 8 * reply " + Vec("qrinfo.index") +
                  "\n" + OnUdp(7, "reply " + Vec("cpuf.2_5")) + "on m2 9 * reply " + Vec("cluster.two") +
                  "\non m2 14 * reply client/records.txt:resource.reply.v34.two\n" +
                  OnUdp(12, "reply client/records.txt:clusterlist.v34.two"));
    qrInfo* info = qr_info();
    ASSERT_NE(info, nullptr) << qr_sysmsg();
    EXPECT_EQ(info->nRes, 5);
    // Entries 1 and 4 have both flag values 2 and 4.
    char** idx = qr_indexnames(nullptr);
    ASSERT_NE(idx, nullptr);
    EXPECT_STREQ(idx[0], "ut");
    EXPECT_STREQ(idx[1], "pg");
    EXPECT_EQ(idx[2], nullptr);
    EXPECT_EQ(env.daemon().Count("m2", 8), 2u);  // the null argument asked again

    char m2[] = "m2";
    float* f = qr_getmodelfactor(m2);
    ASSERT_NE(f, nullptr) << qr_sysmsg();
    EXPECT_FLOAT_EQ(*f, 2.5f);
    EXPECT_EQ(BodyOf(env.daemon(), 7), "000000026d320000");

    int n = -1;
    clusterInfo* ci = qr_clusterinfo(nullptr, &n, nullptr, 0, 0);
    ASSERT_NE(ci, nullptr) << qr_sysmsg();
    ASSERT_EQ(n, 2);
    EXPECT_EQ(BodyOf(env.daemon(), 9), "000000000000000000000000");
    EXPECT_STREQ(ci[0].clusterName, "clA");
    EXPECT_STREQ(ci[0].masterName, "hostA");
    EXPECT_STREQ(ci[0].afterHoursWindow, "5:18:0-1:8:0");
    EXPECT_STREQ(ci[0].inUseAuthName, "ovx2");
    EXPECT_EQ(ci[0].numServers, 3);
    // clA: resources by class mask (bits 0 and 3), type and models by map.
    EXPECT_EQ(Names(ci[0].resources, ci[0].nRes), (V{"mem", "ssd"}));
    EXPECT_EQ(Names(ci[0].hostTypes, ci[0].nTypes), (V{"aix"}));
    EXPECT_EQ(Names(ci[0].hostModels, ci[0].nModels), (V{"m1", "m3"}));
    EXPECT_EQ(Names(ci[0].admins, ci[0].nAdmins), (V{"admin", "ops"}));
    EXPECT_EQ(ci[0].adminIds[1], 501);
    // clB: a 33-bit map walked over the table's four entries, a model mask.
    EXPECT_EQ(Names(ci[1].resources, ci[1].nRes), (V{"gpu"}));
    EXPECT_EQ(ci[1].nTypes, 0);
    EXPECT_EQ(Names(ci[1].hostModels, ci[1].nModels), (V{"m2"}));
    EXPECT_EQ(ci[1].nAdmins, 0);

    // Named clusters with a requirement and options.
    char clA[] = "clA", clB[] = "clB", sel[] = "select[gpu]";
    char* wanted[] = {clA, clB};
    ASSERT_NE(qr_clusterinfo(sel, &n, wanted, 2, 1), nullptr) << qr_sysmsg();
    std::vector<std::string> bodies;
    for (const auto& q : env.daemon().Requests())
      if (q.opcode == VAQ_GET_CLUSINFO) bodies.push_back(ovxtest::Hex(q.body.data(), q.body.size()));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], ovxtest::HexOf(ovxtest::ClientVectors().Bytes("cluster.req.v34.two")));
    ci = qr_clusterinfo(nullptr, &n, nullptr, 0, 0);
    ASSERT_NE(ci, nullptr) << qr_sysmsg();

    // A later decode of a reply's tables (any host or cluster reply does
    // one) leaves the kept records' names alone.
    std::string tables = ovxtest::ClientVectors().Bytes("shortqrinfo.v34.tables");
    XDR xdrs;
    xdrmem_create(&xdrs, tables.data(), static_cast<u_int>(tables.size()), XDR_DECODE);
    shortQrInfo t{};
    QRTHeader hdr = ovxtest::Hdr(34);
    ASSERT_TRUE(xdr_shortQrInfo(&xdrs, &t, &hdr));
    EXPECT_EQ(Names(ci[0].resources, ci[0].nRes), (V{"mem", "ssd"}));
    EXPECT_EQ(Names(ci[1].hostModels, ci[1].nModels), (V{"m2"}));

    // Every shared resource: one empty name and a blank host go out.
    int nres = 0;
    qrSharedResourceInfo* sr = qr_sharedresourceinfo(nullptr, &nres, nullptr, 0);
    ASSERT_NE(sr, nullptr) << qr_sysmsg();
    EXPECT_EQ(BodyOf(env.daemon(), 14), "0000000100000000000000000000000120000000");
    ASSERT_EQ(nres, 2);
    EXPECT_STREQ(sr[0].resourceName, "licA");
    ASSERT_EQ(sr[0].nInstances, 2);
    EXPECT_STREQ(sr[0].instances[0].hostList[1], "hostB");
    // The next call releases the last result before asking again.
    nres = 0;
    EXPECT_NE(qr_sharedresourceinfo(nullptr, &nres, nullptr, 0), nullptr);

    // After the release every query asks afresh.
    ovx::ReleaseClusterQueries();
    ASSERT_NE(qr_info(), nullptr) << qr_sysmsg();
    EXPECT_EQ(env.daemon().Count("m2", 8), 3u);
    n = 0;
    ASSERT_NE(qr_clusterinfo(nullptr, &n, nullptr, 0, 0), nullptr) << qr_sysmsg();
    EXPECT_EQ(n, 2);
    ovx::ReleaseClusterQueries();

    // The master query keeps the reply's image-report bit (0 here).
    qr_setDockerImgXDRFlag(1);
    EXPECT_NE(qr_getmastername(), nullptr);
    EXPECT_EQ(qr_vaqReportDockerImg(), 0);
  });
  EXPECT_CHILD_OK(r);
}

TEST(ClusterQueries, ReplyCodesBecomeErrorNumbers) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + kMasterM2 + OnUdp(7, "code 12") + OnUdp(11, "code 3") +
                  "on m2 9 * code 3\non m2 8 * code 7\non m2 14 * code 25\non m2 1 * code 4\non m2 44 * code 9\n");
    char model[] = "zz";
    int n = 0;
    struct Case {
      const char* what;
      bool (*call)(char*, int*);
      int err;
    } cases[] = {
        {"qr_getmodelfactor", [](char* m, int*) { return qr_getmodelfactor(m) != nullptr; }, QRE_UNKWN_MODEL},
        {"qr_clusterinfo", [](char*, int* k) { return qr_clusterinfo(nullptr, k, nullptr, 0, 0) != nullptr; },
         QRE_BAD_RESREQ},
        {"qr_info", [](char*, int*) { return qr_info() != nullptr; }, QRE_VAQ_PROTOCOL},
        {"qr_sharedresourceinfo",
         [](char*, int* k) {
           *k = 0;
           return qr_sharedresourceinfo(nullptr, k, nullptr, 0) != nullptr;
         },
         QRE_NO_SHARED_RESOURCE},
        {"expSyntax_", [](char* m, int*) { return expSyntax_(m) == 0; }, QRE_BAD_RESREQ},
        {"qr_placereq", [](char*, int* k) { return qr_placereq(nullptr, k, 0, nullptr) != nullptr; }, QRE_NO_HOSTS},
        {"qr_getDockerImgs", [](char*, int*) { return qr_getDockerImgs(nullptr) != nullptr; }, QRE_VAQ_DENIED},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      n = 1;
      qrerrno = 0;
      EXPECT_FALSE(c.call(model, &n));
      EXPECT_EQ(qrerrno, c.err);
    }
  });
  EXPECT_CHILD_OK(r);
}

TEST(ClusterQueries, MasterDown) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on local 5 * masterinfo dead\n");
    EXPECT_EQ(qr_info(), nullptr);
    EXPECT_EQ(qrerrno, QRE_VAQ_DOWN);
    EXPECT_EQ(masterVaqDown, 1);
    EXPECT_STREQ(qr_errmsg[QRE_VAQ_DOWN], "VAQ is down; try later");
    int n = 0;
    EXPECT_EQ(qr_clusterinfo(nullptr, &n, nullptr, 0, 0), nullptr);
    EXPECT_EQ(qrerrno, QRE_VAQ_DOWN);
  });
  EXPECT_CHILD_OK(r);
}

TEST(ClusterQueries, HostileRepliesAreRefused) {
  SKIP_UNLESS_ROOT();
  const std::vector<std::string> bad = {
      Vec("cluster.bad.typeclass"), Vec("cluster.bad.typemap"), Vec("cluster.bad.modelclass"),
      Vec("cluster.bad.resclass"), "client/records.txt:cluster.reply.bad.nclus",
      "client/records.txt:cluster.reply.bad.nres_negative"};
  auto r = InNetns([&bad] {
    std::string script = std::string(kHosts) + kMasterM2;
    for (size_t i = 0; i < bad.size(); ++i) script += "on m2 9 " + std::to_string(i + 1) + " reply " + bad[i] + "\n";
    script += "on m2 9 " + std::to_string(bad.size() + 1) + " reply " + Vec("cluster.two") + "\n";
    ClientEnv env(script);
    for (const auto& v : bad) {
      SCOPED_TRACE(v);
      int n = -1;
      EXPECT_EQ(qr_clusterinfo(nullptr, &n, nullptr, 0, 0), nullptr);
      EXPECT_EQ(qrerrno, QRE_XDR);
      EXPECT_EQ(n, -1);
    }
    int n = 0;
    EXPECT_NE(qr_clusterinfo(nullptr, &n, nullptr, 0, 0), nullptr) << qr_sysmsg();
    EXPECT_EQ(n, 2);
  });
  EXPECT_CHILD_OK(r);
}

// Administrators come from the cluster records: getQRTAdmin needs no
// QRT_EZKAR_USER, and isQRTAdmin reloads the list for every non-root user.
TEST(ClusterQueries, AdministratorsFromTheClusterRecords) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + kMasterM2 + "on m2 9 * reply " + Vec("cluster.rootadmin") + "\n");
    ASSERT_EQ(sudoParams_[SP_QRT_EZKAR_USER].paramValue, nullptr);
    char* admin = getQRTAdmin();
    ASSERT_NE(admin, nullptr) << qr_sysmsg();
    EXPECT_STREQ(admin, "root");  // the first with a system user
    char primary[5];
    EXPECT_EQ(getPrimaryAdmin(primary, sizeof primary), 0);
    EXPECT_STREQ(primary, "nosu");
    char ops[] = "ops", root[] = "root";
    EXPECT_EQ(isQRTAdmin_(root), 1);
    EXPECT_EQ(isQRTAdmin_(ops), 0);
    const size_t asked = env.daemon().Count("m2", 9);
    qrtAuth auth{};
    auth.uid = 0;
    EXPECT_EQ(isQRTAdmin(&auth), 1);
    EXPECT_EQ(env.daemon().Count("m2", 9), asked);  // root: no request
    auth.uid = 1234;
    std::strcpy(auth.qrtUserName, "nosuchadm");
    EXPECT_EQ(isQRTAdmin(&auth), 1);
    std::strcpy(auth.qrtUserName, "ops");
    EXPECT_EQ(isQRTAdmin(&auth), 0);
    EXPECT_EQ(env.daemon().Count("m2", 9), asked + 2);
  });
  EXPECT_CHILD_OK(r);
}

// When a host type cannot be found the answer is 0 and not kept: the next
// call asks the master again.
TEST(ClusterQueries, CrossPlatformAsksAgainAfterAFailure) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + kMasterM2 + OnUdp(6, "code 11"));
    EXPECT_EQ(isMasterCrossPlatform(), 0);
    EXPECT_EQ(isMasterCrossPlatform(), 0);
    EXPECT_EQ(env.daemon().Count("local", 5), 2u);
  });
  EXPECT_CHILD_OK(r);
}

// Only a Windows type on one side makes the cluster cross-platform: two other
// types (aix for the master, linux here) do not, and the answer is kept, so
// the second call asks nothing.
TEST(ClusterQueries, CrossPlatformDecidesOnceFromBothHostTypes) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + kMasterM2 + "on m2 6 1 reply client/queries_host.txt:hostinfo.two\n" +
                  "on m2 6 2 reply client/queries_host.txt:hostinfo.one\n" + OnUdp(6, "code 11"));
    EXPECT_EQ(isMasterCrossPlatform(), 0);
    EXPECT_EQ(isMasterCrossPlatform(), 0);
    EXPECT_EQ(env.daemon().Count("m2", 6), 2u);
  });
  EXPECT_CHILD_OK(r);
}

// A failed cluster query keeps the administrator list as it was.
TEST(ClusterQueries, FailedReloadKeepsTheList) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + kMasterM2 + "on m2 9 1 reply " + Vec("cluster.two") + "\non m2 9 * code 6\n");
    getQRTAdmins_();
    char ops[] = "ops";
    EXPECT_EQ(isQRTAdmin_(ops), 1);
    getQRTAdmins_();
    EXPECT_EQ(isQRTAdmin_(ops), 1);
    EXPECT_EQ(env.daemon().Count("m2", 9), 2u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(ClusterQueries, ArgumentsRefusedBeforeAnyRequest) {
  char* none[2] = {nullptr, nullptr};
  int n = 5;
  EXPECT_EQ(qr_clusterinfo(nullptr, &n, nullptr, 2, 0), nullptr);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
  EXPECT_EQ(qr_sharedresourceinfo(none, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
  n = -1;
  EXPECT_EQ(qr_sharedresourceinfo(none, &n, nullptr, 0), nullptr);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
  // A name of 39 characters at position 2.
  char a[] = "licA", b[] = "licB";
  std::string long39(39, 'x');
  char* names[3] = {a, b, long39.data()};
  n = 3;
  EXPECT_EQ(qr_sharedresourceinfo(names, &n, nullptr, 0), nullptr);
  EXPECT_EQ(qrerrno, QRE_BAD_RESOURCE);
  EXPECT_EQ(n, 2);
  qrtAuth auth{};
  EXPECT_EQ(isQRTAdmin(&auth), 1);  // uid 0 asks nobody
}

TEST(ClusterExpansion, IndicesStayWithinTheTables) {
  char k0[] = "a", k1[] = "b", k2[] = "c", k3[] = "d";
  char* keys[4] = {k0, k1, k2, k3};
  char** out = nullptr;
  // Class masks.
  EXPECT_EQ(ovx::ExpandMask(&out, 0x9, keys, 4), 2);
  EXPECT_EQ(Names(out, 2), (V{"a", "d"}));
  free(out);
  EXPECT_EQ(ovx::ExpandMask(&out, 0, keys, 4), 0);
  EXPECT_EQ(out, nullptr);
  for (int bit : {4, 31}) {
    SCOPED_TRACE(bit);
    qrerrno = 0;
    EXPECT_EQ(ovx::ExpandMask(&out, 1 << bit, keys, 4), -1);
    EXPECT_EQ(qrerrno, QRE_XDR);
  }
  // Bit maps: entry 35 of four names is refused; a map shorter than the
  // walk counts its missing bits as clear.
  int map2[2] = {0x2, 0x8};
  EXPECT_EQ(ovx::ExpandBitmap(&out, 40, map2, 2, keys, 4), -1);
  EXPECT_EQ(qrerrno, QRE_XDR);
  int map1[1] = {0x5};
  EXPECT_EQ(ovx::ExpandBitmap(&out, 4, map1, 1, keys, 4), 2);
  EXPECT_EQ(Names(out, 2), (V{"a", "c"}));
  free(out);
  int zero[1] = {0};
  out = keys;
  EXPECT_EQ(ovx::ExpandBitmap(&out, 4, zero, 0, keys, 4), 0);
  EXPECT_EQ(out, nullptr);
  // The exported forms: num below 1 leaves *tolist untouched.
  out = keys;
  EXPECT_EQ(expandList1_(&out, 0, map1, keys), 0);
  EXPECT_EQ(out, keys);
  EXPECT_EQ(expandList1_(&out, 3, map1, keys), 2);
  EXPECT_EQ(Names(out, 2), (V{"a", "c"}));
  free(out);
}

TEST(ClusterSettings, CrossPlatformImageFlagAndDockerTable) {
  char no[] = "no", yes[] = "yes", NO[] = "No";
  EXPECT_EQ(isAllowCross(no), 0);
  EXPECT_EQ(isAllowCross(NO), 0);
  EXPECT_EQ(isAllowCross(yes), 1);
  EXPECT_EQ(isAllowCross(nullptr), 1);
  const int flag = qr_vaqReportDockerImg(), interval = qr_getDockerImgUpdInterval();
  qr_setDockerImgXDRFlag(3);
  EXPECT_EQ(qr_vaqReportDockerImg(), 1);
  qr_setDockerImgXDRFlag(2);
  EXPECT_EQ(qr_vaqReportDockerImg(), 0);
  qr_setDockerImgUpdInterval(77);
  EXPECT_EQ(qr_getDockerImgUpdInterval(), 77);
  qr_setDockerImgXDRFlag(flag);
  qr_setDockerImgUpdInterval(interval);
  hTab tab;
  h_initTab_(&tab, 4);
  EXPECT_EQ(isDockerEnv(&tab), 0);
  int isNew = 0;
  h_addEnt_(&tab, "docker", &isNew);
  EXPECT_EQ(isDockerEnv(&tab), 1);
  EXPECT_EQ(isDockerEnv(nullptr), 0);
  h_freeTab_(&tab, nullptr);
}

}  // namespace
