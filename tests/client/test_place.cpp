// Placement, the daemon's requirement check and the container-image query
// against the scripted daemon: one pointer per placed task, what the
// request carries, bad counts refused, and the image records released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib.cleanup.h"
#include "lib.hostrec.h"
#include "lib.tasklist.h"
#include "lib.vaqquery.h"
#include "nscache.h"
#include "records_support.h"
#include "test_pipeline_env.h"
#include "vaqout.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for __has_feature is nested under its own defined() check, because a preprocessor
// without that operator could not parse the inner condition.
#define OVX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Compilers that announce the address sanitizer by a predefined macro instead are caught here;
// either way leads to the same switch.
#define OVX_TEST_ASAN 1
#endif
#ifdef OVX_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// NoLeaks: in the asan build, nothing allocated is unreachable (a child
// process ends without the exit-time leak check, so it asks here).
void NoLeaks() {
#ifdef OVX_TEST_ASAN
  // The recoverable form reports leaks and lets the process go on, so the result becomes an
  // ordinary test failure. Call it after the cleanup functions, once results that are no longer
  // wanted have been released. Without the sanitizer the function does nothing.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

using ovxtest::ClientEnv;
using ovxtest::InNetns;
using V = std::vector<std::string>;

// A rule names a host, an operation, which request of that operation it answers (* for any) and
// the reply. The host local names m2 as master, which is why the tests below attach their
// placement rules to m2 and count requests there.
constexpr char kHosts[] =
    "host local 127.0.0.1 36000\n"
    "host me 127.0.0.10 36000\n"
    "host m2 127.0.0.3 36000\n"
    "on local 4 * reply client/pipeline.txt:clusname.plain\n"
    "on local 5 * masterinfo m2\n"
    // The cluster names, which a host list is checked against.
    "on local 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on m2 12 * reply client/queries_host.txt:clusterlist.two\n";

std::string Vec(const std::string& name) { return "client/queries_cluster.txt:" + name; }

// Copies the strings, so that lists are compared by content rather than by pointer.
V Names(char** list, int n) { return V(list, list + n); }

// Placement requests as m2 received them, decoded.
struct Sent {
  // Holds copies, because the decoded request they come from is freed before the list is returned.
  int ofWhat, options, numHosts;
  std::string resReq;
  V prefs;
};
std::vector<Sent> Placements(ovxtest::TestDaemon& d) {
  std::vector<Sent> out;
  for (auto& q : d.Requests()) {
    if (q.opcode != VAQ_PLACEMENT) continue;
    // The XDR memory stream wants a writable buffer, and this copy has to outlive the decoding
    // below.
    std::string body = q.body;
    XDR xdrs;
    xdrmem_create(&xdrs, body.data(), static_cast<u_int>(body.size()), XDR_DECODE);
    decisionReq req{};
    // Each request is decoded with the version it was sent under, since the layout can depend on
    // it.
    QRTHeader hdr = ovxtest::Hdr(q.version);
    // An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(xdr_decisionReq(&xdrs, &req, &hdr));
    out.push_back({req.ofWhat, req.options, req.numHosts, req.resReq ? req.resReq : "",
                   V(req.preferredHosts, req.preferredHosts + req.numPrefs)});
    // Must come after the copies above, since it frees the strings and the preferred-host array
    // that they were taken from.
    xdr_qrtfree(ovx::RecordProc<decisionReq, xdr_decisionReq>, &req, &hdr);
  }
  return out;
}

TEST(Placement, TasksOnTwoHostsAsHostNames) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The four placement replies are tied to the request's number, so the four calls below have to
    // stay in this order.
    ClientEnv env(std::string(kHosts) + "on m2 1 1 reply " + Vec("place.2_3") + "\non m2 1 2 reply " +
                  Vec("place.1_1") + "\non m2 1 3 reply " + Vec("place.2_1") + "\non m2 1 4 reply " +
                  Vec("place.1_1") + "\n");
    // Two tasks and three tasks on two hosts, then the edge case of 2 + 3.
    int n = 5;
    char req[] = "select[mem>100]";
    // The count goes both ways: the number of tasks wanted on entry and the number placed on
    // return. The result has one pointer per task, so 2 tasks on hostA and 3 on hostB give five
    // entries with repeated names.
    char** hosts = qr_placereq(req, &n, 0x3, nullptr);
    ASSERT_NE(hosts, nullptr) << qr_sysmsg();
    ASSERT_EQ(n, 5);
    EXPECT_EQ(Names(hosts, n), (V{"hostA", "hostA", "hostB", "hostB", "hostB"}));
    n = 0;
    hosts = qr_placereq(nullptr, &n, 0x3, nullptr);
    ASSERT_NE(hosts, nullptr) << qr_sysmsg();
    EXPECT_EQ(Names(hosts, n), (V{"hostA", "hostB"}));
    // A host list: an alias goes as its official name; 0 wanted asks for
    // as many as listed.
    char me[] = "me", m2[] = "m2";
    char* list[] = {me, m2};
    n = 3;
    hosts = qr_placeofhosts(nullptr, &n, 0x1, nullptr, list, 2);
    ASSERT_NE(hosts, nullptr) << qr_sysmsg();
    EXPECT_EQ(Names(hosts, n), (V{"hostA", "hostA", "hostB"}));
    n = 0;
    hosts = qr_placeofhosts(nullptr, &n, 0x1, nullptr, list, 2);
    ASSERT_NE(hosts, nullptr) << qr_sysmsg();
    EXPECT_EQ(n, 2);
    const auto sent = Placements(env.daemon());
    ASSERT_EQ(sent.size(), 4u);
    const std::string self = ovxtest::OwnHostName();
    EXPECT_EQ(sent[0].ofWhat, OF_ANY);
    EXPECT_EQ(sent[0].numHosts, 5);
    EXPECT_EQ(sent[0].options, 0x3);
    EXPECT_EQ(sent[0].resReq, "select[mem>100]");
    EXPECT_EQ(sent[0].prefs, (V{self}));
    // Wanting 0 without a host list travels as 99999. Bit 0x1 of the options is dropped as well,
    // so 0x3 arrives as 0x2, while the first request, which wanted 5, kept 0x3. A null requirement
    // is sent as a single blank.
    EXPECT_EQ(sent[1].numHosts, 99999);
    EXPECT_EQ(sent[1].options, 0x2);
    EXPECT_EQ(sent[1].resReq, " ");
    EXPECT_EQ(sent[2].ofWhat, OF_HOSTS);
    EXPECT_EQ(sent[2].numHosts, 3);
    char official[1025];
    // The official name of "me" depends on the machine, as its address is shared with the
    // machine's own host name, so the expected value is looked up rather than written out.
    ASSERT_NE(ns_getHostNameByName_("me", official, sizeof official), nullptr);
    // This machine's name is put before the caller's list, so two listed hosts give three
    // preferences.
    EXPECT_EQ(sent[2].prefs, (V{self, official, "m2"}));
    // Here 0 wanted became the list's length, 2, instead of 99999, and option 0x1 was again
    // cleared to 0.
    EXPECT_EQ(sent[3].numHosts, 2);
    EXPECT_EQ(sent[3].options, 0);
    EXPECT_EQ(cleanupPlacement(), 0);
    // A second release finds nothing left and must still succeed.
    EXPECT_EQ(cleanupPlacement(), 0);
    NoLeaks();
  });
  EXPECT_CHILD_OK(r);
}

TEST(Placement, BadCountsRefused) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on m2 1 1 reply " + Vec("place.bad.negative") + "\non m2 1 2 reply " +
                  Vec("place.bad.overflow") + "\non m2 1 3 reply " + Vec("place.bad.toomany") +
                  "\non m2 1 4 reply " + Vec("place.1_1") + "\n");
    // Counts the caller gives: refused before any request.
    char m2[] = "m2";
    char* list[] = {m2};
    // The first row goes through qr_placereq. The others go through qr_placeofhosts: a negative
    // count with a valid list, a list with size 0, and a size without a list.
    struct {
      int wanted;
      char** list;
      int listsize;
    } args[] = {{-1, nullptr, 0}, {-5, list, 1}, {2, list, 0}, {2, nullptr, 1}};
    for (auto& a : args) {
      SCOPED_TRACE(a.wanted);
      int n = a.wanted;
      qrerrno = 0;
      char** got = a.list == nullptr && a.listsize == 0 ? qr_placereq(nullptr, &n, 0, nullptr)
                                                        : qr_placeofhosts(nullptr, &n, 0, nullptr, a.list, a.listsize);
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    }
    // Besides proving the early refusal, this keeps the script in step: a request sent above would
    // have used up the reply meant for the "negative" case.
    EXPECT_EQ(env.daemon().Count("m2", VAQ_PLACEMENT), 0u);
    // Counts the daemon gives: a negative one, a sum past the int range,
    // more tasks than asked for.
    for (const char* what : {"negative", "overflow", "toomany"}) {
      SCOPED_TRACE(what);
      // Zero is an acceptable count from the caller, so the failure can only come from the reply.
      // It must also still be zero afterwards.
      int n = 0;
      EXPECT_EQ(qr_placereq(nullptr, &n, 0, nullptr), nullptr);
      EXPECT_EQ(qrerrno, QRE_XDR);
      EXPECT_EQ(n, 0);
    }
    int n = 2;
    // The fourth request gets a good reply, which shows that the three refused ones left nothing
    // behind that spoils a later call.
    char** hosts = qr_placereq(nullptr, &n, 0, nullptr);
    ASSERT_NE(hosts, nullptr) << qr_sysmsg();
    EXPECT_EQ(n, 2);
    cleanupPlacement();
  });
  EXPECT_CHILD_OK(r);
}

TEST(RequirementCheck, AcceptedAndRefused) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    std::string rules;
    // All three hosts get the same rules, so the outcome does not depend on which one is asked.
    // The answers go by request number and not by the text: the second check is refused because it
    // is second.
    for (const char* h : {"local", "me", "m2"})
      rules += std::string("on ") + h + " 11 1 code 1\non " + h + " 11 2 code 3\non " + h + " 11 * code 1\n";
    ClientEnv env(std::string(kHosts) + rules);
    char good[] = "select[mem>1]", bad[] = "select[[";
    EXPECT_EQ(expSyntax_(good), 0) << qr_sysmsg();
    EXPECT_EQ(expSyntax_(bad), -1);
    EXPECT_EQ(qrerrno, QRE_BAD_RESREQ);
    // A null requirement is still sent to the daemon, as an empty string, and uses up the third
    // request.
    EXPECT_EQ(expSyntax_(nullptr), 0) << qr_sysmsg();
    // A task with a requirement is checked by the daemon before it joins
    // the remote list.
    env.dir().Write("qrt.task", "Begin RemoteTasks\ncc\nEnd RemoteTasks\n");
    // A home directory of its own keeps the real user's files out of the task list.
    ovxtest::TempDir home;
    ovxtest::ScopedEnv homeEnv("HOME", home.path());
    // The part before the slash is the task and the part after it the requirement. Only "swp>1"
    // reaches the daemon, as the fourth body shows with its length of 5.
    char task[] = "ld/swp>1";
    EXPECT_EQ(qr_insertrtask(task), 0) << qr_sysmsg();
    std::vector<std::string> bodies;
    for (const auto& q : env.daemon().Requests())
      if (q.opcode == VAQ_CHK_RESREQ) bodies.push_back(ovxtest::Hex(q.body.data(), q.body.size()));
    ASSERT_EQ(bodies.size(), 4u);
    // The string and, from version 34, an empty side table.
    EXPECT_EQ(bodies[0], "0000000d73656c6563745b6d656d3e315d00000000000000");
    // Eight zero bytes: an empty string's length word and the word of the empty side table. The
    // first body is 4 + 13 + 3 + 4 bytes, the 3 being padding after "select[mem>1]".
    EXPECT_EQ(bodies[2], "0000000000000000");
    EXPECT_EQ(bodies[3], "000000057377703e3100000000000000");
    char** list = nullptr;
    // One entry comes from the file written above and one from the insertion, which keeps its
    // requirement in the listing.
    ASSERT_EQ(qr_listrtask(&list, 1), 2);
    EXPECT_EQ(Names(list, 2), (V{"cc", "ld/swp>1"}));
    cleanupTaskTabs();
  });
  EXPECT_CHILD_OK(r);
}

TEST(ContainerImages, QueryAndRelease) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on m2 44 1 reply " + Vec("images.cls") + "\non m2 44 2 code 6\n");
    clsDockerImgs* img = qr_getDockerImgs(nullptr);
    ASSERT_NE(img, nullptr) << qr_sysmsg();
    ASSERT_EQ(img->hostNum, 2);
    EXPECT_EQ(Names(img->hosts, 2), (V{"hostA", "hostB"}));
    ASSERT_EQ(img->imageNum, 1);
    EXPECT_STREQ(img->images[0].imageName, "nginx");
    ASSERT_EQ(img->images[0].versionNum, 2);
    EXPECT_STREQ(img->images[0].versions[1].version, "1.24");
    ASSERT_EQ(img->images[0].versions[0].bitMapLen, 1);
    // The value 3 has the two lowest bits set, matching the two hosts in the reply.
    EXPECT_EQ(img->images[0].versions[0].hostBitMap[0], 3);
    // The release takes the pointer's address and clears it, which is what makes the repeated call
    // below harmless; a null address is accepted too.
    freeClsDockerImgs(&img);
    EXPECT_EQ(img, nullptr);
    freeClsDockerImgs(&img);
    freeClsDockerImgs(nullptr);
    // The second query is answered with reply code 6, which must surface as a null result and a
    // bad-arguments error.
    EXPECT_EQ(qr_getDockerImgs(nullptr), nullptr);
    EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    NoLeaks();
  });
  EXPECT_CHILD_OK(r);
}

// The teardown releases the placement and the cluster queries' results;
// the next queries ask afresh.
TEST(Placement, TeardownReleasesTheKeptResults) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on m2 1 * reply " + Vec("place.1_1") + "\non m2 9 * reply " +
                  Vec("cluster.two") + "\non m2 8 * reply " + Vec("qrinfo.index") + "\n");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // Set anew in each round, because the calls below receive its address and may change it.
      int n = 2;
      ASSERT_NE(qr_placereq(nullptr, &n, 0, nullptr), nullptr) << qr_sysmsg();
      ASSERT_NE(qr_clusterinfo(nullptr, &n, nullptr, 0, 0), nullptr) << qr_sysmsg();
      ASSERT_NE(qr_indexnames(nullptr), nullptr) << qr_sysmsg();
      getQRTAdmins_();
      EXPECT_EQ(cleanup4Base(), 0);
    }
    EXPECT_EQ(env.daemon().Count("m2", VAQ_PLACEMENT), 2u);
    // Four requests over two rounds are two per round. Results that survived the teardown would
    // have answered the second round and lowered the count.
    EXPECT_EQ(env.daemon().Count("m2", VAQ_GET_CLUSINFO), 4u);
    NoLeaks();
  });
  EXPECT_CHILD_OK(r);
}

// The release functions on records built by hand (the leak check of the
// asan build sees anything left).
TEST(ContainerImages, ReleaseEveryRecordKind) {
  // Strings and arrays come from the malloc family because the release functions take ownership of
  // them; a literal or a stack array here would be an invalid free.
  auto ver = [](const char* v) {
    DockerImgVer x{};
    x.version = strdup(v);
    x.bitMapLen = 1;
    x.hostBitMap = static_cast<int*>(std::calloc(1, sizeof(int)));
    return x;
  };
  auto info = [&](const char* name) {
    DockerImgInfo i{};
    i.imageName = strdup(name);
    i.versionNum = 2;
    i.versions = static_cast<DockerImgVer*>(std::calloc(2, sizeof(DockerImgVer)));
    i.versions[0] = ver("1");
    i.versions[1] = ver("2");
    return i;
  };
  // The outer record is on the heap as well, since its release covers the record itself and not
  // just its members.
  auto* v = static_cast<DockerImgVer*>(std::malloc(sizeof(DockerImgVer)));
  *v = ver("3");
  freeDockerImgVer(&v);
  EXPECT_EQ(v, nullptr);
  auto* i = static_cast<DockerImgInfo*>(std::malloc(sizeof(DockerImgInfo)));
  *i = info("a");
  freeDockerImgInfo(&i);
  EXPECT_EQ(i, nullptr);
  auto* h = static_cast<hostDockerImgs*>(std::malloc(sizeof(hostDockerImgs)));
  // The count has to match the array, because the release walks it: 2 images with 2 versions each,
  // so 4 version records go with this one call.
  h->imageNum = 2;
  h->images = static_cast<DockerImgInfo*>(std::calloc(2, sizeof(DockerImgInfo)));
  h->images[0] = info("b");
  h->images[1] = info("c");
  freeHostDockerImgs(&h);
  EXPECT_EQ(h, nullptr);
  freeDockerImgVer(nullptr);
  // Both pointers were cleared by their releases above, so these calls test the address of a null
  // pointer, where the one for the version tests a null address.
  freeDockerImgInfo(&i);
  freeHostDockerImgs(&h);
}

}  // namespace
