// The administrator sections of the cluster file: how ClusterManager and
// ClusterAdmins merge, root, and groups. The accounts come from passwd and
// group files of the case's own through libnss-wrapper, which must be
// preloaded, so ClusterAdminsWrapped.Run runs the cases again with it.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cluster_fixture.h"

namespace {

using clustertest::Admins;
using sharedtest::g_msgs;
using sharedtest::Strings;
using sharedtest::Tags;

// A parent case writes small account files, starts this same binary again with the wrapper
// preloaded, and judges that child by its exit code and output. In the child, a table of cluster
// texts goes one by one through qr_readcluster_ex, and the administrator names, their ids and the
// logged tags are compared with the row. Run directly, the table skips itself. The stale-section
// case turns user look-up off, so it needs no wrapper and runs in the ordinary process.
constexpr char kNssWrapper[] = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";

// The variable alone does not prove that the library is loaded, so a real look-up must also return
// uid 1101, the number the passwd text in Run gives mgr.
bool Wrapped() {
  const struct passwd *pw = std::getenv("NSS_WRAPPER_PASSWD") ? getpwnam("mgr") : nullptr;
  return pw != nullptr && pw->pw_uid == 1101;
}

// The child's filter selects this suite by name, and Run expects exactly one passed test: adding a
// case here means changing that count.
class ClusterAdmins : public clustertest::ClusterTest {};
// Outside ClusterAdmins, whose cases ClusterAdminsWrapped.Run runs again.
class ClusterAdminReads : public clustertest::ClusterTest {};

std::vector<int> Ids(const clusterInfo &cl) { return std::vector<int>(cl.adminIds, cl.adminIds + cl.nAdmins); }

TEST_F(ClusterAdmins, MergeMatrix) {
  if (!Wrapped()) GTEST_SKIP() << "run by ClusterAdminsWrapped.Run with libnss-wrapper";
  const std::string cm = "Begin ClusterManager\nMANAGER = ", ca = "Begin ClusterAdmins\nADMINISTRATORS = ";
  const std::string endM = "\nEnd ClusterManager\n", endA = "\nEnd ClusterAdmins\n";
  struct Case {
    const char *name;
    std::string text;
    // With 1, "staff" becomes its members alice and bob (1104, 1105); with 0 the word stays as one
    // entry with id -1.
    int lookupAdmins;
    // Order counts: the manager comes first even when ClusterAdmins precedes it in the file.
    Strings admins;
    // Parallel to admins: "adm1 root" gives 1102, 0.
    std::vector<int> ids;
    Strings tags;  // "-": a message without a catalogue number
  } cases[] = {
      {"admins then manager", ca + "adm1 adm2" + endA + cm + "mgr" + endM, 1, {"mgr", "adm1", "adm2"},
       {1101, 1102, 1103}, {}},
      {"manager then admins", cm + "mgr" + endM + ca + "adm1 mgr" + endA, 1, {"mgr", "adm1"}, {1101, 1102}, {}},
      {"manager twice", cm + "mgr" + endM + cm + "adm1" + endM, 1, {"mgr"}, {1101}, {"23/5106"}},
      {"admins twice", ca + "adm1" + endA + ca + "adm2" + endA, 1, {"adm1"}, {1102}, {"23/5107"}},
      {"root first", cm + "root adm1" + endM, 1, {}, {}, {"-"}},
      {"root later", ca + "adm1 root" + endA, 1, {"adm1", "root"}, {1102, 0}, {"-"}},
      {"a group of users", ca + "staff adm1" + endA, 1, {"alice", "bob", "adm1"}, {1104, 1105, 1102}, {}},
      {"a group, not looked up", ca + "staff" + endA, 0, {"staff"}, {-1}, {}},
      {"a user named as a group too", ca + "mgr" + endA, 1, {"mgr"}, {1101}, {}},
      {"a name twice", ca + "adm1 adm1" + endA, 1, {"adm1"}, {1102}, {"-"}},
      {"no valid user", "Begin ClusterAdmins\nADMINISTRATORS\n-\nEnd ClusterAdmins\n", 1, {}, {}, {"23/5118"}},
      {"vertical, header at the end", "Begin ClusterManager\nMANAGER\n", 1, {}, {}, {}},
      {"bad header", "Begin ClusterManager\nBOSS\nx\nEnd ClusterManager\n", 1, {}, {}, {"23/5116"}},
      {"bad row", "Begin ClusterManager\nMANAGER\nx y\nEnd ClusterManager\n", 1, {}, {}, {"23/5117"}},
  };
  qrInfo *info = &ovx::SharedQrInfo();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = WriteFile("qrt.cluster.admins", c.text);
    g_msgs.clear();
    clusterConf *got = qr_readcluster_ex(path.data(), info, c.lookupAdmins);
    // No Host section: the record comes back whatever the sections gave.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Admins(*got->clinfo), c.admins);
    EXPECT_EQ(Ids(*got->clinfo), c.ids);
    Strings tags = c.tags;
    // No text in the table has hosts, so each read ends with this tag; "manager twice" thus
    // expects 23/5106, then 23/5104.
    tags.push_back("23/5104");
    EXPECT_EQ(Tags(), tags);
  }
}

// A read starts afresh: the section that ended the file before does not
// change how this file's first administrator section merges (after a
// ClusterManager section, root at the head of ClusterAdmins slipped past
// the primary-administrator check).
TEST_F(ClusterAdminReads, AReadDoesNotMergeWithTheLastFilesSection) {
  qrInfo *info = &ovx::SharedQrInfo();
  std::string before = WriteFile("qrt.cluster.before", "Begin ClusterManager\nMANAGER = mgr\nEnd ClusterManager\n");
  std::string path = WriteFile("qrt.cluster.rootfirst", "Begin ClusterAdmins\nADMINISTRATORS = root adm1\nEnd ClusterAdmins\n");
  clusterConf *got = qr_readcluster_ex(path.data(), info, 0);
  ASSERT_NE(got, nullptr);
  // Copied out because reads fill one shared record, which the next two overwrite.
  const Strings fresh = Admins(*got->clinfo);
  EXPECT_EQ(fresh, Strings{});
  // Leaves ClusterManager as the last section seen, the state that must not carry over.
  ASSERT_NE(qr_readcluster_ex(before.data(), info, 0), nullptr);
  got = qr_readcluster_ex(path.data(), info, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Admins(*got->clinfo), fresh);
}

TEST(ClusterAdminsWrapped, Run) {
  if (access(kNssWrapper, R_OK) != 0) GTEST_SKIP() << "libnss-wrapper is not installed";
  ovxtest::TempDir dir;
  const std::string passwd = dir.Write("passwd",
                                       "root:x:0:0:root:/root:/bin/sh\n"
                                       "mgr:x:1101:1101:manager:/home/mgr:/bin/sh\n"
                                       "adm1:x:1102:1101:admin:/home/adm1:/bin/sh\n"
                                       "adm2:x:1103:1101:admin:/home/adm2:/bin/sh\n"
                                       "alice:x:1104:1101:alice:/home/alice:/bin/sh\n"
                                       "bob:x:1105:1101:bob:/home/bob:/bin/sh\n");
  // The group mgr holds adm2, so taking the group before the user of that name would give 1103
  // instead of 1101.
  const std::string group = dir.Write("group", "root:x:0:\nstaff:x:2001:alice,bob\nmgr:x:2002:adm2\n");
  // The loader reads this only at program start, so it affects the child and not this process.
  ovxtest::ScopedEnv preload("LD_PRELOAD", kNssWrapper);
  ovxtest::ScopedEnv pw("NSS_WRAPPER_PASSWD", passwd);
  ovxtest::ScopedEnv gr("NSS_WRAPPER_GROUP", group);
  const char *asanNow = getenv("ASAN_OPTIONS");
  // AddressSanitizer stops at startup if another library is loaded ahead of its runtime, as a
  // preloaded one is; options already set are kept in front.
  ovxtest::ScopedEnv asan("ASAN_OPTIONS", std::string(asanNow ? asanNow : "") + ":verify_asan_link_order=0");
  const ovxtest::ChildResult r =
      ovxtest::RunProgram({"/proc/self/exe", "--gtest_filter=ClusterAdmins.*", "--gtest_color=no"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // A skipped case or a filter matching nothing also exits with 0, so the output must show that
  // the case ran.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace
