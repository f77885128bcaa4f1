// The TCP transport against the scripted daemon: the master learnt through
// the UDP master-name query, discovery by probing candidates in all-TCP mode,
// refused and silent connections, one redirection per call, wrong-master
// bodies read within their length, and the configuration fetch from the
// master.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/internal.h"
#include "lib.masters.h"
#include "lib.params.h"
#include "test_pipeline_env.h"
#include "vaqout.h"
#include "vectors.h"

namespace {

using ovxtest::ClientEnv;
using ovxtest::InNetns;

constexpr char kHosts[] =
    "host local 127.0.0.1 36000\n"
    "host me 127.0.0.10 36000\n"
    "host m1 127.0.0.2 36000\n"
    "host m2 127.0.0.3 36001\n"
    "host dead 127.0.0.4 36000 notcp\n"
    "host mute 127.0.0.5 36000\n";

TEST(TcpPipeline, MasterFromTheNameQueryThenItsTcpPort) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The local daemon names m2 (TCP on 36001); two TCP calls follow, the
    // second with the address already learnt.
    ClientEnv env(std::string(kHosts) + "on local 5 * reply client/pipeline.txt:mastername.m2\n"
                                        "on m2 10 * code 1\n");
    EXPECT_EQ(daemonCallVaq_(VAQ_PING, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(daemonCallVaq_(VAQ_PING, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0) << qr_sysmsg();
    auto& d = env.daemon();
    EXPECT_EQ(d.Count("local", 5), 1u);
    EXPECT_EQ(d.Count("m2", 10), 2u);
    for (const auto& q : d.Requests())
      if (q.opcode == 10) {
        EXPECT_EQ(q.proto, "tcp");
      }
    EXPECT_EQ(masterknown_, 1);
    EXPECT_EQ(ovxtest::SlotPort(TCP), 36001);
  });
  EXPECT_CHILD_OK(r);
}

TEST(TcpPipeline, KeptChannelCarriesTheNextCall) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on local 5 * reply client/pipeline.txt:mastername.m2\n"
                                        "on m2 10 * code 1\n");
    auto call = [](int options) {
      return daemonCallVaq_(VAQ_PING, nullptr, nullptr, nullptr, nullptr, nullptr, options, nullptr);
    };
    EXPECT_EQ(call(VAQ_OPT_KEEPOPEN), 0) << qr_sysmsg();
    EXPECT_GE(vaqchans_[TCP], 0);
    EXPECT_EQ(call(0), 0) << qr_sysmsg();
    EXPECT_EQ(vaqchans_[TCP], -1);
    EXPECT_EQ(call(0), 0) << qr_sysmsg();
    // One connection for the first two calls, a new one for the third.
    const auto log = env.daemon().Requests();
    std::vector<std::string> peers;
    for (const auto& q : log) {
      if (q.opcode == 10) peers.push_back(q.peer);
    }
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[0], peers[1]);
    EXPECT_NE(peers[1], peers[2]);
  });
  EXPECT_CHILD_OK(r);
}

TEST(TcpPipeline, AllTcpModeProbesOwnHostThenServerHosts) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The own host closes the connection, "dead" refuses it twice; m1
    // answers the probe with m2 as master, and the request goes to m2.
    ClientEnv env(std::string(kHosts) + "on me 5 * close\non m1 5 * masterinfo m2\non m2 10 * code 1\n",
                  "QRT_CALL_VAQ_WITH_TCP=Y\nQRT_SERVER_HOSTS=\"dead m1\"\nQRT_API_CONNTIMEOUT=1\n");
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    auto& d = env.daemon();
    EXPECT_EQ(d.Count("me", 5), 1u);
    EXPECT_EQ(d.Count("m1", 5), 1u);
    EXPECT_EQ(d.Count("m2", 10), 1u);
    EXPECT_EQ(d.Count("local", 5), 0u);
    EXPECT_EQ(ovxtest::SlotAddr(MASTER), "127.0.0.3");
  });
  EXPECT_CHILD_OK(r);
}

TEST(TcpPipeline, RefusedAndSilentConnections) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on local 5 1 reply client/pipeline.txt:mastinfo.m1\n"
                                        "on m1 10 * hang\n",
                  "QRT_API_RECVTIMEOUT=1\nQRT_API_CONNTIMEOUT=1\nQRT_CALL_VAQ_WITH_TCP=y\n");
    // In all-TCP mode a named host is the only candidate. m1 accepts and
    // never answers; "dead" refuses, which marks the master down.
    char m1[] = "m1";
    EXPECT_EQ(pingVaq(m1), -1);
    EXPECT_EQ(qrerrno, QRE_TIME_OUT);
    EXPECT_EQ(masterVaqDown, 0);
    EXPECT_EQ(env.daemon().Count("m1", 10), 1u);
    char dead[] = "dead";
    EXPECT_EQ(pingVaq(dead), -1);
    EXPECT_EQ(qrerrno, QRE_VAQ_DOWN);
    EXPECT_EQ(masterVaqDown, 1);
  });
  EXPECT_CHILD_OK(r);
}

TEST(TcpPipeline, WrongMasterFollowedOnceAndReadWithinItsBody) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) +
                  "on local 5 * reply client/pipeline.txt:mastinfo.m1\n"
                  "on m1 10 1 wrongmaster m2\n"
                  "on m2 10 1 code 1\n"
                  "on m2 10 2 wrongmaster m1\n"
                  "on m1 10 2 wrongmaster m2\n"
                  "on m2 10 3 reply client/pipeline.txt:wrongmaster.cut 2\n"
                  "on m2 10 4 code 2\n");
    auto call = [] { return daemonCallVaq_(VAQ_PING, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr); };
    EXPECT_EQ(call(), 0) << qr_sysmsg();
    EXPECT_EQ(ovxtest::SlotAddr(TCP), "127.0.0.3");
    EXPECT_EQ(ovxtest::SlotPort(TCP), 36001);
    // m2 -> m1 -> m2: the second redirection ends the call.
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(qrerrno, QRE_VAQ_DOWN);
    // A cut master record and a wrong-master reply without a body fail as
    // undecodable.
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(qrerrno, QRE_XDR);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(qrerrno, QRE_XDR);
    auto& d = env.daemon();
    EXPECT_EQ(d.Count("m1", 10), 2u);
    EXPECT_EQ(d.Count("m2", 10), 4u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(TcpPipeline, DirectRequestToANamedHost) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on m1 4 * reply client/pipeline.txt:clusname.plain\n");
    const std::string req = ovxtest::Vectors("client/pipeline.txt").Bytes("hdr.16.getclusname");
    std::string copy = req;
    char* body = nullptr;
    QRTHeader hdr;
    char m1[] = "m1";
    const int n = cmdCallVAQ_(m1, copy.data(), static_cast<int>(copy.size()), &body, &hdr);
    ASSERT_GT(n, 0) << qr_sysmsg();
    EXPECT_EQ(hdr.opCode, VAQE_NO_ERR);
    EXPECT_EQ(std::string(body, static_cast<size_t>(n)),
              ovxtest::Vectors("client/pipeline.txt").Bytes("clusname.plain"));
    std::free(body);
    char nowhere[] = "nowhere";
    EXPECT_EQ(cmdCallVAQ_(nowhere, copy.data(), static_cast<int>(copy.size()), &body, &hdr), -1);
    EXPECT_EQ(qrerrno, QRE_BAD_HOST);
  });
  EXPECT_CHILD_OK(r);
}

// --- The configuration fetch from the master --------------------------------

TEST(ConfFetch, MergesWithoutOverwritingAndRetries) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // With a master list the request multicasts, the own host first: its
    // daemon does not know the master at first, then hands over the text.
    ClientEnv env(std::string(kHosts) + "on me 19 1 code 8\non me 19 * reply client/pipeline.txt:conf.qrt\n",
                  "QRT_MASTER_LIST=m1\nQRT_LOG_MASK=LOG_ERR\n");
    ovxtest::ScopedSeam<void (*)(unsigned)> sleep(ovx::configSeams.sleepSeconds, [](unsigned) {});
    // The master's text does not turn the layer off: this host has it on.
    ovxtest::ScopedSeam<int> enabled(ovxEnabled, 1);
    EXPECT_EQ(readvaqconfenv(genParams_, nullptr), 0) << qr_sysmsg();
    EXPECT_STREQ(genParams_[GP_QRT_LOG_MASK].paramValue, "LOG_ERR");
    EXPECT_STREQ(genParams_[GP_QRT_API_RECVTIMEOUT].paramValue, "7");
    EXPECT_EQ(masterOvxEnabled, 1);
    const auto log = env.daemon().Requests();
    EXPECT_EQ(env.daemon().Count("me", 19), 2u);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].body, ovxtest::Vectors("client/pipeline.txt").Bytes("conf.request.ovx"));
  });
  EXPECT_CHILD_OK(r);
}

TEST(ConfFetch, MasterTurningTheLayerOff) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on me 19 * reply client/pipeline.txt:conf.ovxoff\n", "QRT_MASTER_LIST=m1\n");
    ovxtest::ScopedParam io(GP_QRT_IO_TIMEOUT, std::nullopt);
    // Off here and on the master: the text is merged.
    EXPECT_EQ(readvaqconfenv(genParams_, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(masterOvxEnabled, 0);
    EXPECT_STREQ(genParams_[GP_QRT_IO_TIMEOUT].paramValue, "3");
    // On here and off on the master: refused after the merge.
    ovxtest::ScopedSeam<int> enabled(ovxEnabled, 1);
    EXPECT_EQ(readvaqconfenv(genParams_, nullptr), -1);
    EXPECT_EQ(env.daemon().Count("me", 19), 2u);
  });
  EXPECT_CHILD_OK(r);
}

}  // namespace
