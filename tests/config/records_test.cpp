// The public records of clusters, hosts and resources: their layout as a C
// compiler sees it, the init and free functions of the cluster-file reader,
// and the refusal of names too long for a fixed array.
#include <syslog.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "defs_fixture.h"

namespace {

using defstest::DefsTest;
using defstest::g_msgs;
using defstest::Numbers;
using Strings = std::vector<std::string>;

// Every field whose place a program compiled against the header relies on.
#define OVX_RECORD_FIELDS(X)                                                                                   \
  X(resItem, name) X(resItem, des) X(resItem, valueType) X(resItem, orderType) X(resItem, flags)              \
  X(resItem, interval) X(qrInfo, nRes) X(qrInfo, resTable) X(qrInfo, nTypes) X(qrInfo, hostTypes)             \
  X(qrInfo, nModels) X(qrInfo, hostModels) X(qrInfo, hostArchs) X(qrInfo, modelRefs) X(qrInfo, cpuFactor)     \
  X(qrInfo, numIndx) X(qrInfo, numUsrIndx) X(hostInfo, hostName) X(hostInfo, hostType) X(hostInfo, hostModel) \
  X(hostInfo, cpuFactor) X(hostInfo, maxCpus) X(hostInfo, maxMem) X(hostInfo, maxSwap) X(hostInfo, maxTmp)    \
  X(hostInfo, nDisks) X(hostInfo, nRes) X(hostInfo, resources) X(hostInfo, nDRes) X(hostInfo, DResources)     \
  X(hostInfo, windows) X(hostInfo, numIndx) X(hostInfo, busyThreshold) X(hostInfo, isServer)                  \
  X(hostInfo, reserved0) X(hostInfo, rexPriority) X(hostInfo, reserved1) X(hostInfo, reserved2)               \
  X(hostInfo, cores) X(hostInfo, hostAddr) X(hostInfo, pprocs) X(hostInfo, cores_per_proc)                    \
  X(hostInfo, threads_per_core) X(hostInfo, top) X(hostInfo, jointime) X(hostInfo, isVNode)                   \
  X(clusterInfo, clusterName) X(clusterInfo, status) X(clusterInfo, masterName) X(clusterInfo, managerName)   \
  X(clusterInfo, managerId) X(clusterInfo, numServers) X(clusterInfo, numClients) X(clusterInfo, nRes)        \
  X(clusterInfo, resources) X(clusterInfo, nTypes) X(clusterInfo, hostTypes) X(clusterInfo, nModels)          \
  X(clusterInfo, hostModels) X(clusterInfo, nAdmins) X(clusterInfo, adminIds) X(clusterInfo, admins)          \
  X(clusterInfo, reserved0) X(clusterInfo, reserved1) X(clusterInfo, afterHoursWindow)                        \
  X(clusterInfo, preferAuthName) X(clusterInfo, inUseAuthName) X(sharedConf, qrinfo) X(sharedConf, numCls)    \
  X(sharedConf, clusterNames) X(sharedConf, servers) X(clusterConf, clinfo) X(clusterConf, numHosts)          \
  X(clusterConf, hosts) X(clusterConf, reserved0) X(clusterConf, numShareRes) X(clusterConf, shareRes)        \
  X(qrSharedResourceInstance, value) X(qrSharedResourceInstance, nHosts) X(qrSharedResourceInstance, hostList) \
  X(qrSharedResourceInfo, resourceName) X(qrSharedResourceInfo, nInstances) X(qrSharedResourceInfo, instances)
// Sizes of whole records show what field offsets cannot, such as padding after the last field. A
// new record needs an entry here as well as its fields in the list above.
#define OVX_RECORDS(X) \
  X(resItem) X(qrInfo) X(hostInfo) X(clusterInfo) X(sharedConf) X(clusterConf) X(qrSharedResourceInstance) \
  X(qrSharedResourceInfo)

// Each list entry is expanded twice: into a line of the expected text with this compiler's
// numbers, and into a printf of a C program that prints the same line with its own. The program is
// then built, run and its output compared as a whole.
TEST(Records, ACompilerOfC99PlacesEveryFieldWhereTheLibraryDoes) {
  // The same list, once through this compiler and once through cc -std=c99
  // -pedantic in a program of its own.
  std::ostringstream want, program;
  program << "#include <stddef.h>\n#include <stdio.h>\n#include \"lib.records.h\"\nint main(void) {\n";
// Both halves must give the same form, "record.field offset size", or the comparison fails on
// format alone. The null pointers stand inside sizeof, which does not evaluate its operand, so
// nothing is dereferenced. The backslash of the inner newline is doubled so that the generated
// source receives an escape and not a line break inside a literal.
#define OVX_FIELD(R, F)                                                                                      \
  want << #R "." #F " " << offsetof(R, F) << " " << sizeof(static_cast<R *>(nullptr)->F) << "\n";            \
  program << "  printf(\"" #R "." #F " %zu %zu\\n\", offsetof(" #R ", " #F "), sizeof(((" #R " *)0)->" #F \
             "));\n";
  OVX_RECORD_FIELDS(OVX_FIELD)
#undef OVX_FIELD
#define OVX_SIZE(R)                               \
  want << #R " " << sizeof(R) << "\n";            \
  program << "  printf(\"" #R " %zu\\n\", sizeof(" #R "));\n";
  OVX_RECORDS(OVX_SIZE)
#undef OVX_SIZE
  program << "  return 0;\n}\n";

  ovxtest::TempDir dir;
  const std::string src = dir.Write("layout.c", program.str()), exe = dir.Join("layout");
  // With -pedantic and -Werror the header must also compile as C99 without a warning, so a
  // construct that only C++ accepts fails here before any layout is compared.
  ovxtest::ChildResult cc = ovxtest::RunProgram({"cc", "-std=c99", "-pedantic", "-Wall", "-Werror",
                                                 "-I" OVX_SOURCE_DIR "/base/lib/core", "-I" OVX_SOURCE_DIR "/kernel/lib",
                                                 "-o", exe, src});
  // Stops the test, since without the program there is nothing to run; the compiler's own messages
  // go into the failure text.
  ASSERT_TRUE(cc.exited && cc.exit_code == 0) << cc.err;
  ovxtest::ChildResult run = ovxtest::RunProgram({exe});
  ASSERT_TRUE(run.exited && run.exit_code == 0);
  // A field that moved shows up as a differing line that carries its record and field name.
  EXPECT_EQ(run.out, want.str());
}

TEST(Records, InitThenFreeOfAHostReleasesNothingAndLeavesZero) {
  hostInfo h;
  // Filled with a non-zero pattern so that a byte initHostInfo skips is noticed. The comparison
  // covers the whole record, reserved fields included.
  std::memset(&h, 0xA5, sizeof h);
  initHostInfo(&h);
  const hostInfo zero = {};
  EXPECT_EQ(std::memcmp(&h, &zero, sizeof h), 0);
  // With null pointers and zero counts there is nothing to release, and the record must stay all
  // zero.
  freeHostInfo(&h);
  EXPECT_EQ(std::memcmp(&h, &zero, sizeof h), 0);
  initHostInfo(nullptr);
  freeHostInfo(nullptr);
}

// FilledHost gives a host every block the cluster-file reader gives one, all
// its own.
void FillHost(hostInfo *h, const char *name) {
  // Must come first: fields not set below, such as top and DResources, would otherwise hold stack
  // garbage when freeHostInfo looks at the record.
  initHostInfo(h);
  std::strcpy(h->hostName, name);
  h->hostType = strdup("LINUX");
  h->hostModel = strdup("X86");
  h->nRes = 2;
  // Three slots for two names: the list ends with a null that nRes does not count.
  h->resources = static_cast<char **>(std::malloc(3 * sizeof(char *)));
  h->resources[0] = strdup("fs");
  h->resources[1] = strdup("cs");
  h->resources[2] = nullptr;
  h->windows = strdup("8:00-18:00");
  h->numIndx = 11;
  // One float for each of the numIndx indices.
  h->busyThreshold = static_cast<float *>(std::calloc(11, sizeof(float)));
  h->nDisks = QR_NDISKS_UNSET;
  h->isServer = 1;
}

// The two hosts share no block, so freeing one must not disturb the other, and a block released
// twice or left behind shows up under a memory checker.
TEST(Records, FreeingHostsReleasesEachOwnBlockOnce) {
  hostInfo hosts[2];
  FillHost(&hosts[0], "hostA");
  FillHost(&hosts[1], "hostB");
  // This array is on the stack, so any attempt to free it as DResources would be an error.
  char *daemonList[] = {nullptr};
  hosts[1].nDRes = 1;
  hosts[1].DResources = daemonList;  // not the reader's: left alone
  for (hostInfo &h : hosts) freeHostInfo(&h);
  for (const hostInfo &h : hosts) {
    EXPECT_EQ(h.hostType, nullptr);
    EXPECT_EQ(h.hostModel, nullptr);
    EXPECT_EQ(h.resources, nullptr);
    EXPECT_EQ(h.windows, nullptr);
    EXPECT_EQ(h.busyThreshold, nullptr);
    // FillHost never sets top; it is null from initHostInfo and must still be so after the free.
    EXPECT_EQ(h.top, nullptr);
    // After the free nRes is still 2 while resources is null, so code that walks the list must
    // test the pointer and not rely on the count.
    EXPECT_EQ(h.nRes, 2);  // counts stay
    EXPECT_EQ(h.numIndx, 11);
  }
  EXPECT_STREQ(hosts[0].hostName, "hostA");
  EXPECT_EQ(hosts[1].DResources, daemonList);
  // A second free finds nothing to release.
  freeHostInfo(&hosts[0]);
}

// Unlike initHostInfo, which clears the whole record, initClusterInfo sets chosen fields only. The
// test checks both sides: what is emptied and what must keep its earlier content.
TEST(Records, ClusterInitLeavesReservedWordsAndFreeReleasesNames) {
  clusterInfo c;
  // The pattern makes untouched fields recognisable. The two authentication names then get real
  // strings, because the pattern has no terminator and could not be compared as text.
  std::memset(&c, 0x5A, sizeof c);
  std::strcpy(c.preferAuthName, "krb");
  std::strcpy(c.inUseAuthName, "ovx");
  initClusterInfo(&c);
  EXPECT_STREQ(c.clusterName, "");
  EXPECT_STREQ(c.masterName, "");
  EXPECT_STREQ(c.managerName, "");
  EXPECT_STREQ(c.afterHoursWindow, "");
  for (int v : {c.status, c.managerId, c.numServers, c.numClients, c.nRes, c.nTypes, c.nModels, c.nAdmins})
    EXPECT_EQ(v, 0);
  for (void *p : {static_cast<void *>(c.resources), static_cast<void *>(c.hostTypes),
                  static_cast<void *>(c.hostModels), static_cast<void *>(c.adminIds), static_cast<void *>(c.admins)})
    EXPECT_EQ(p, nullptr);
  // Four bytes of 0x5A read as an int: the reserved word still has the fill, so it was not
  // written.
  EXPECT_EQ(c.reserved0, 0x5A5A5A5A);
  EXPECT_EQ(c.reserved1, 0x5A5A5A5A);
  EXPECT_STREQ(c.preferAuthName, "krb");
  EXPECT_STREQ(c.inUseAuthName, "ovx");
  freeClusterInfo(&c);  // just initialised: nothing to release

  // Only the administrators and host types are filled. The resources and models keep null lists
  // and zero counts from the init, so one free meets filled and empty lists together.
  c.nAdmins = 2;
  // Exactly two slots and no closing null, unlike the resources of a host: nAdmins alone tells
  // where this list ends, so it has to be right when freeClusterInfo runs.
  c.admins = static_cast<char **>(std::malloc(2 * sizeof(char *)));
  c.admins[0] = strdup("alice");
  c.admins[1] = strdup("bob");
  c.adminIds = static_cast<int *>(std::malloc(2 * sizeof(int)));
  c.nTypes = 1;
  c.hostTypes = static_cast<char **>(std::malloc(sizeof(char *)));
  c.hostTypes[0] = strdup("LINUX");
  freeClusterInfo(&c);
  EXPECT_EQ(c.admins, nullptr);
  EXPECT_EQ(c.adminIds, nullptr);
  EXPECT_EQ(c.hostTypes, nullptr);
  // As with hosts, the count outlives the list it described.
  EXPECT_EQ(c.nAdmins, 2);
  initClusterInfo(nullptr);
  freeClusterInfo(nullptr);
}

TEST_F(DefsTest, NamesTooLongForTheirArrayAreRefused) {
  // size is that of the whole array and length that of the name without its terminator, so a name
  // fits only when length is less than size.
  struct Case {
    size_t size;
    size_t length;
    bool fits;
  };
  // The pairs sit on both sides of the limit: 39 characters and a terminator fill an array of 40,
  // while 40 characters leave no room for it. The 500 in 128 stands for a name far too long.
  for (const Case &c : {Case{40, 39, true}, Case{40, 40, false}, Case{128, 127, true}, Case{128, 500, false},
                        Case{256, 255, true}, Case{256, 256, false}}) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.length);
    // Messages would otherwise pile up over the cases, and both the check for none and the check
    // for exactly one would fail.
    g_msgs.clear();
    std::vector<char> field(c.size + 8, 'z');  // bytes past the array must stay
    // Earlier content shows that a refused name leaves the field as it was, neither cut short nor
    // emptied.
    std::strcpy(field.data(), "old");
    const std::string name(c.length, 'n');
    EXPECT_EQ(ovx::CopyRecordName(field.data(), c.size, name.c_str(), "host name", "doHosts", "qrt.cluster.c1", 9),
              c.fits);
    // The eight bytes after the array must keep their fill whether the name was copied or refused.
    for (size_t i = c.size; i < field.size(); ++i) EXPECT_EQ(field[i], 'z');
    if (c.fits) {
      EXPECT_EQ(std::string(field.data()), name);
      EXPECT_TRUE(g_msgs.empty());
    } else {
      EXPECT_STREQ(field.data(), "old");
      // Exactly one message is expected. ASSERT stops here if there is none, as the next lines
      // read g_msgs[0].
      ASSERT_EQ(Numbers(), Strings{"23/5412"});
      EXPECT_EQ(g_msgs[0].level, LOG_ERR);
      // The limit in the message is the longest name that fits, one less than the array: 39 for an
      // array of 40. The caller's function, file name and line number come first.
      EXPECT_EQ(g_msgs[0].text, "doHosts: qrt.cluster.c1(9): host name <" + name + "> is longer than " +
                                    std::to_string(c.size - 1) + " characters; ignored");
    }
  }
  char field[4] = "old";
  // A null name is refused like one that is too long, and the field keeps its content.
  EXPECT_FALSE(ovx::CopyRecordName(field, sizeof field, nullptr, "x", "f", "g", 1));
  EXPECT_STREQ(field, "old");
}

}  // namespace
