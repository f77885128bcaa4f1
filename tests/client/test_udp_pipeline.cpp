// The UDP transport against the scripted daemon in a namespace of the
// test's own: where requests go (local daemon, master, named host, multicast
// over the server hosts), redirection followed once, the fall-back to the
// local daemon, stale and forged replies dropped, the receive time-out, and
// replies read within their datagram.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib.params.h"
#include "test_pipeline_env.h"
#include "vaqout.h"

namespace {

using ovxtest::ClientEnv;
using ovxtest::InNetns;
using ovxtest::StepClock;

constexpr char kHosts[] =
    "host local 127.0.0.1 36000\n"
    "host me 127.0.0.10 36000\n"
    "host m1 127.0.0.2 36000\n"
    "host m2 127.0.0.3 36000\n"
    "host m3 127.0.0.8 36000\n";

TEST(UdpPipeline, ClusterNameFromTheLocalDaemonOnce) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on local 4 * reply client/pipeline.txt:clusname.plain\n");
    char* name = qr_getclustername();
    ASSERT_NE(name, nullptr) << qr_sysmsg();
    EXPECT_STREQ(name, "democluster");
    EXPECT_STREQ(qr_getclustername(), "democluster");
    const auto log = env.daemon().Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].host, "local");
    EXPECT_EQ(log[0].proto, "udp");
    EXPECT_EQ(log[0].opcode, VAQ_GET_CLUSNAME);
    EXPECT_EQ(log[0].version, 34);
    EXPECT_EQ(log[0].check, "ok");
    EXPECT_EQ(log[0].reserved0, 0);
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, NamedHostAndNoGpuFlag) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on m1 10 * code 1\non m3 10 * code 9\n");
    ovxtest::ScopedSeam<int> gpu(requestnogpu, 1);
    char m1[] = "m1";
    EXPECT_EQ(pingVaq(m1), 0) << qr_sysmsg();
    char m3[] = "m3";
    EXPECT_EQ(pingVaq(m3), -1);
    EXPECT_EQ(qrerrno, QRE_VAQ_DENIED);
    char nowhere[] = "nowhere";
    EXPECT_EQ(pingVaq(nowhere), -1);
    EXPECT_EQ(qrerrno, QRE_BAD_HOST);
    const auto log = env.daemon().Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].host, "m1");
    EXPECT_EQ(log[0].reserved0 & 1, 1);
    EXPECT_EQ(log[1].host, "m3");
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, MulticastAsksOwnHostThenServerHostsInTurn) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The own host and s1 stay silent, s2 answers; s3 may or may not have
    // been asked by the time s2's reply is read.
    ClientEnv env(std::string(kHosts) +
                      "host s1 127.0.0.4 36000\nhost s2 127.0.0.5 36000\nhost s3 127.0.0.6 36000\n"
                      "on s2 10 * code 1\n",
                  "QRT_SERVER_HOSTS=\"s1 s2 s3\"\n");
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    auto& d = env.daemon();
    EXPECT_EQ(d.Count("me", 10), 1u);
    EXPECT_EQ(d.Count("s1", 10), 1u);
    EXPECT_EQ(d.Count("s2", 10), 1u);
    EXPECT_LE(d.Count("s3", 10), 1u);
    EXPECT_EQ(d.Count("local", 10), 0u);
    EXPECT_EQ(flagFloatClient, 1);
    const auto log = d.Requests();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].host, "me");
    EXPECT_EQ(log[1].host, "s1");
    EXPECT_EQ(log[2].host, "s2");
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, MasterListIsWalkedWithItsFirstNameLast) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) +
                      "host s1 127.0.0.4 36000\nhost s2 127.0.0.5 36000\nhost s3 127.0.0.6 36000\n"
                      "on s1 10 * code 1\n",
                  "QRT_MASTER_LIST=\"s1 s2 s3\"\n");
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    const auto log = env.daemon().Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].host, "me");
    EXPECT_EQ(log[1].host, "s2");
    EXPECT_EQ(log[2].host, "s3");
    EXPECT_EQ(log[3].host, "s1");
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, MasterNotKnownWalksTheServerHostsOneByOne) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The master (the loopback daemon, its channel open) does not know the
    // master: the server hosts are asked in turn, s1 stays silent for its
    // 20 ms and s2 answers.
    ClientEnv env(std::string(kHosts) +
                      "host s1 127.0.0.4 36000\nhost s2 127.0.0.5 36000\n"
                      "on me 10 * code 1\non local 10 * code 8\non s1 10 * silent\non s2 10 * code 1\n",
                  "QRT_SERVER_HOSTS=\"s1 s2\"\n");
    ASSERT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();  // multicast; sets the slots up
    const auto first = env.daemon().Requests();
    ASSERT_FALSE(first.empty());
    vaqchans_[MASTER] = chanClientSocketExt_(AF_INET, SOCK_DGRAM, 0, 0);
    ASSERT_GE(vaqchans_[MASTER], 0);
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    // The multicast may have asked s1 as well before the own host's answer
    // was read, and the daemon may log that request late: the second
    // call's requests are told by their reference number.
    std::vector<std::string> second;
    for (const auto& q : env.daemon().Requests()) {
      if (q.ref != first[0].ref) second.push_back(q.host);
    }
    EXPECT_EQ(second, (std::vector<std::string>{"local", "s1", "s2"}));
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, WrongMasterIsFollowedOncePerCall) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // local redirects to m2, which answers: later TCP calls would go to m2's
    // address and port. Then m2 and m1 name each other: the call stops.
    ClientEnv env(std::string(kHosts) +
                  "on local 10 1 wrongmaster m2 36001\n"
                  "on m2 10 1 code 1\n"
                  "on m2 10 2 wrongmaster m1\n"
                  "on m1 10 * wrongmaster m2\n");
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(ovxtest::SlotAddr(MASTER), "127.0.0.3");
    EXPECT_EQ(ovxtest::SlotAddr(TCP), "127.0.0.3");
    EXPECT_EQ(ovxtest::SlotPort(TCP), 36001);
    EXPECT_EQ(ovxtest::SlotPort(MASTER), 36000);
    EXPECT_STREQ(masterInfo_.hostName, "m2");
    EXPECT_EQ(pingVaq(nullptr), -1);
    EXPECT_EQ(qrerrno, QRE_TIME_OUT);
    auto& d = env.daemon();
    EXPECT_EQ(d.Count("local", 10), 1u);
    EXPECT_EQ(d.Count("m2", 10), 2u);
    EXPECT_EQ(d.Count("m1", 10), 1u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, TimeOutFallsBackOnceToTheLocalDaemon) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "host m9 127.0.0.9 36000\non local 10 1 wrongmaster m9\n"
                  "on local 10 2 code 1\non local 10 3 silent\n",
                  "QRT_API_RECVTIMEOUT=1\n");
    StepClock clock(700);
    // m9 never answers: after the time-out the request goes to the local
    // daemon, which answers the second time and is silent the third.
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(env.daemon().Count("m9", 10), 1u);
    EXPECT_EQ(env.daemon().Count("local", 10), 2u);
    EXPECT_EQ(pingVaq(nullptr), -1);
    EXPECT_EQ(qrerrno, QRE_VAQ_DOWN);
    // No request of this call was answered, and the moving clock gives up
    // on them sooner than the daemon may log them.
    ASSERT_TRUE(env.daemon().WaitForRequests(5));
    EXPECT_EQ(env.daemon().Count("m9", 10), 2u);
    EXPECT_EQ(env.daemon().Count("local", 10), 3u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, StaleAndForgedRepliesAreDropped) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) +
                      "on m1 10 * stale code 1\n"
                      // A reply with the right reference number from an
                      // address that was not asked, naming another master.
                      "on local 10 * from 127.0.0.7 wrongmaster m2\n",
                  "QRT_API_RECVTIMEOUT=1\n");
    char m1[] = "m1";
    EXPECT_EQ(pingVaq(m1), 0) << qr_sysmsg();
    StepClock clock(700);
    char local[] = "local";
    EXPECT_EQ(pingVaq(local), -1);
    EXPECT_EQ(qrerrno, QRE_TIME_OUT);
    // Each of the two sends (the second after the name was resolved again)
    // reads the clock three times: the deadline, the wait that the forgery
    // ends, the expiry. Dropping the forgery did not start the wait anew.
    EXPECT_EQ(StepClock::readings(), 6);
    EXPECT_EQ(env.daemon().Count("local", 10), 2u);
    // The forgery re-pointed nothing and sent nothing to m2.
    EXPECT_EQ(ovxtest::SlotAddr(MASTER), "127.0.0.1");
    EXPECT_TRUE(sockaddr_isaddrspecial(&sockIds_[TCP], ADDR_SPECIAL_ANY));
    EXPECT_EQ(env.daemon().Count("m2", 10), 0u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, ReceiveTimeOutComesFromTheSetting) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // With 3 seconds and a clock that moves 2950 ms a reading, a silent host
    // is given up at the third reading of a wait (deadline, one short wait,
    // expiry); the default 20 seconds would take eight. The named host is
    // resolved again and asked once more: two waits.
    ClientEnv env(std::string(kHosts) + "on m1 10 * silent\n", "QRT_API_RECVTIMEOUT=3\n");
    StepClock clock(2950);
    char m1[] = "m1";
    EXPECT_EQ(pingVaq(m1), -1);
    EXPECT_EQ(qrerrno, QRE_TIME_OUT);
    EXPECT_EQ(StepClock::readings(), 6);
    ASSERT_TRUE(env.daemon().WaitForRequests(2));  // neither was answered
    EXPECT_EQ(env.daemon().Count("m1", 10), 2u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, ReplyIsReadWithinItsDatagram) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The master record lacks its port's bytes: the zero bytes behind the
    // datagram in the receive buffer must not complete it.
    ClientEnv env(std::string(kHosts) + "on local 5 1 reply client/pipeline.txt:mastinfo.cut\n"
                                        "on local 5 2 reply client/pipeline.txt:mastername.m1\n");
    EXPECT_EQ(qr_getmastername(), nullptr);
    EXPECT_EQ(qrerrno, QRE_XDR);
    char* name = qr_getmastername();
    ASSERT_NE(name, nullptr) << qr_sysmsg();
    EXPECT_STREQ(name, "m1");
    EXPECT_EQ(masterknown_, 1);
    EXPECT_EQ(ovxtest::SlotAddr(TCP), "127.0.0.2");
    EXPECT_EQ(ovxtest::SlotPort(TCP), 36000);
  });
  EXPECT_CHILD_OK(r);
}

TEST(UdpPipeline, ReplyCodesAndRepeatedTries) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on local 10 1 code 8\non local 10 2 code 26\non local 10 3 code 1\n"
                                        "on local 10 4 code 20\non local 10 5 code 99\non local 10 * code 8\n",
                  "QRT_VAQ_API_NTRIES=3\n");
    ovxtest::NoSleep sleeps;
    // 8 and 26 fail a try, which is made again after a pause, up to three
    // times; 20 and 99 are decoded and mapped without another try.
    EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(ovxtest::NoSleep::count(), 2);
    EXPECT_EQ(pingVaq(nullptr), -1);
    EXPECT_EQ(qrerrno, 10020);
    EXPECT_EQ(pingVaq(nullptr), -1);
    EXPECT_EQ(qrerrno, 10099);
    EXPECT_EQ(ovxtest::NoSleep::count(), 2);
    EXPECT_EQ(pingVaq(nullptr), -1);
    EXPECT_EQ(qrerrno, QRE_MASTR_UNKNW);
    EXPECT_EQ(ovxtest::NoSleep::count(), 4);
    EXPECT_EQ(env.daemon().Count("local", 10), 8u);
  });
  EXPECT_CHILD_OK(r);
}

}  // namespace
