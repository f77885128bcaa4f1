// The GPU information query against the scripted daemon: by host list and
// by resource requirement, the records copied out of the reply, a hostile
// reply refused with the previous result still valid, and the release of
// one record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib.vaqhost.h"
#include "records_support.h"
#include "test_pipeline_env.h"

namespace {

using ovxtest::ClientEnv;
using ovxtest::InNetns;

constexpr char kScript[] =
    "host local 127.0.0.1 36000\n"
    "host me 127.0.0.10 36000\n"
    "host m1 127.0.0.2 36000\n"
    "host hosta 127.0.0.20 36000\n"
    "on local 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on m1 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on local 5 * masterinfo m1\n"
    "on m1 210 1 reply client/queries_host.txt:gpu.reply.two\n"
    "on m1 210 2 reply client/queries_host.txt:gpu.reply.bad.negative\n"
    "on m1 210 3 code 48\n"
    "on m1 210 * reply client/queries_host.txt:gpu.reply.two\n";

// SentRequest decodes the last GPU request the daemon logged.
decisionReq SentRequest(const ovxtest::TestDaemon& d) {
  decisionReq req{};
  const auto log = d.Requests();
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->opcode != VAQ_GET_HOSTGPUINFO) continue;
    QRTHeader hdr = ovxtest::Hdr(34);
    EXPECT_TRUE(ovxtest::DecodeAll(xdr_decisionReq, it->body, &req, &hdr));
    break;
  }
  return req;
}

void Release(decisionReq* req) {
  QRTHeader hdr = ovxtest::Hdr(34);
  ovxtest::FreeRecord(xdr_decisionReq, req, &hdr);
}

TEST(GpuQuery, ByListAndByRequirement) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(kScript);
    char a[] = "hosta";
    char* list[] = {a};
    int n = 0;
    hostGpuInfo_t* g = qr_gethostgpuinfo(nullptr, &n, list, 1, 0x10);
    ASSERT_NE(g, nullptr) << qr_sysmsg();
    ASSERT_EQ(n, 2);
    // A host without GPUs comes back with its name alone.
    EXPECT_STREQ(g[0].hostName, "hostb");
    EXPECT_EQ(g[0].gpuC, 0);
    EXPECT_EQ(g[0].gpuAttrV, nullptr);
    EXPECT_EQ(g[0].gpuTop, nullptr);
    EXPECT_STREQ(g[1].hostName, "hostA");
    EXPECT_STREQ(g[1].gDriver, "470.82");
    ASSERT_EQ(g[1].gpuC, 1);
    EXPECT_FLOAT_EQ(g[1].gMaxFactor, 1.5f);
    EXPECT_STREQ(g[1].gpuAttrV[0].gModel, "V100");
    ASSERT_EQ(g[1].gpuAttrV[0].nvlinkMaskC, 2);
    EXPECT_EQ(g[1].gpuAttrV[0].nvlinkMasks[1], 6);
    EXPECT_EQ(g[1].gpuLoadV[0].gTemp, 40);
    ASSERT_NE(g[1].gpuTop, nullptr);
    EXPECT_EQ(g[1].gpuTop->attrs.count, 2);
    decisionReq req = SentRequest(env.daemon());
    EXPECT_EQ(req.ofWhat, OF_HOSTS);
    EXPECT_EQ(req.options, 0x10 | 0x800000);
    ASSERT_EQ(req.numPrefs, 2);
    EXPECT_STREQ(req.preferredHosts[1], "hosta");
    Release(&req);

    // A hostile reply (a negative GPU count) and a reply code: refused,
    // and the array of the last successful query stays valid.
    EXPECT_EQ(qr_gethostgpuinfo(nullptr, &n, nullptr, 0, 0), nullptr);
    EXPECT_EQ(qrerrno, QRE_XDR);
    EXPECT_STREQ(g[1].gpuAttrV[0].gModel, "V100");
    char rr[] = "select[ngpus>0]";
    EXPECT_EQ(qr_gethostgpuinfo(rr, &n, nullptr, 0, 0), nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_GPU_TOPOLOGY);
    EXPECT_STREQ(g[1].hostName, "hostA");

    hostGpuInfo_t* again = qr_gethostgpuinfo(rr, &n, nullptr, 0, 0);
    ASSERT_NE(again, nullptr) << qr_sysmsg();
    EXPECT_EQ(n, 2);
    req = SentRequest(env.daemon());
    EXPECT_EQ(req.ofWhat, OF_ANY);
    EXPECT_STREQ(req.resReq, "select[ngpus>0]");
    EXPECT_EQ(req.numPrefs, 1);
    Release(&req);
    EXPECT_EQ(env.daemon().Count("m1", VAQ_GET_HOSTGPUINFO), 4u);

    // Bad arguments are refused before anything is sent.
    EXPECT_EQ(qr_gethostgpuinfo(nullptr, &n, nullptr, 1, 0), nullptr);
    EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    EXPECT_EQ(qr_gethostgpuinfo(nullptr, &n, list, 1, HOSTINFO_LOCAL_ONLY), nullptr);
    EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    EXPECT_EQ(env.daemon().Count("m1", VAQ_GET_HOSTGPUINFO), 4u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(GpuQuery, ReleaseOfOneRecord) {
  // A copy made by the expansion owns its arrays, key/value pairs and tree.
  const ovxtest::Vectors v("client/queries_host.txt");
  hostGpuInfoReply reply{};
  QRTHeader hdr = ovxtest::Hdr(34);
  ASSERT_TRUE(ovxtest::DecodeAll(xdr_hostGpuInfoReply, v.Bytes("gpu.reply.two"), &reply, &hdr));
  hostGpuInfo_t* g = expandHostGpuInfo(&reply);
  ASSERT_NE(g, nullptr);
  auto* one = static_cast<hostGpuInfo_t*>(std::calloc(1, sizeof(hostGpuInfo_t)));
  std::memcpy(one, &g[1], sizeof *one);
  std::memset(&g[1], 0, sizeof g[1]);  // moved out of the library's array
  qr_freeHostGpuInfo(&one);
  EXPECT_EQ(one, nullptr);
  qr_freeHostGpuInfo(&one);
  qr_freeHostGpuInfoFields(nullptr);
  ovxtest::FreeRecord(xdr_hostGpuInfoReply, &reply, &hdr);
}

}  // namespace
