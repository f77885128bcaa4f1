// The shared definition file: the frame (sections, #include lines and the
// included files, the end-of-file checks), host types, host models and
// clusters. Messages are asserted by their catalogue tags.
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared_fixture.h"

namespace {

using sharedtest::CatalogueTest;
using sharedtest::g_msgs;
using sharedtest::Strings;
using sharedtest::Tags;
using sharedtest::Texts;

// Copies the first nTypes names into strings of their own, so a later read that fills the same
// record cannot change a list already taken.
Strings Types(const qrInfo &q) {
  Strings out;
  for (int i = 0; i < q.nTypes; ++i) out.push_back(q.hostTypes[i]);
  return out;
}

// Models: "name/arch/factor" per entry.
Strings Models(const qrInfo &q) {
  // An entry without an architecture keeps both slashes, as in "Generic//1", so an empty field
  // stays visible in a failed comparison.
  Strings out;
  for (int i = 0; i < q.nModels; ++i) {
    char f[32];
    // %g prints at most six significant digits and drops trailing zeros: a factor of 60 becomes
    // "60", and 23.1 held as a float still prints as "23.1" after widening to double.
    std::snprintf(f, sizeof f, "%g", static_cast<double>(q.cpuFactor[i]));
    out.push_back(std::string(q.hostModels[i]) + "/" + q.hostArchs[i] + "/" + f);
  }
  return out;
}

// Clusters: "name=servers" per cluster.
Strings Clusters(const sharedConf &s) {
  Strings out;
  // servers[i] must not be null, since it is appended to a std::string. A cluster without servers
  // has an empty string there and shows as "beta=".
  for (int i = 0; i < s.numCls; ++i) out.push_back(std::string(s.clusterNames[i]) + "=" + s.servers[i]);
  return out;
}

// SiteResources: the names after the 23 built-in ones.
Strings SiteResources(const qrInfo &q) {
  Strings out;
  // Starts at index 23 and runs to nRes, so the predefined external resources nprocs, ncores and
  // nthreads are in the list too, after those taken from the files.
  for (int i = 23; i < q.nRes; ++i) out.push_back(q.resTable[i].name);
  return out;
}

// Consistent: the record's counts are within their arrays, and every
// resource is found by its name at its own position.
void ExpectConsistent(const sharedConf *s) {
  // A failing ASSERT returns from this helper and not from the test that called it, so the tests
  // that go on to use the record assert the pointer themselves.
  ASSERT_NE(s, nullptr);
  const qrInfo &q = *s->qrinfo;
  EXPECT_LE(q.nTypes, QR_MAX_TYPES);
  EXPECT_LE(q.nModels, QR_MAX_MODELS);
  // The user indices are part of the total: the clean file gives 13 indices of which 2 are its
  // own, a file without a Resource section gives 11 and 0.
  EXPECT_LE(q.numUsrIndx, q.numIndx);
  // The lookup yields one position per name, so two entries with the same name, or a lookup still
  // holding names of an earlier read, would fail here.
  for (int i = 0; i < q.nRes; ++i) EXPECT_EQ(resNameDefined(q.resTable[i].name), i) << q.resTable[i].name;
  // Clusters() builds strings from these pointers, so "no servers" has to be an empty string and
  // not null.
  for (int i = 0; i < s->numCls; ++i) EXPECT_NE(s->servers[i], nullptr);
}

using SharedFile = CatalogueTest;

// Reads a main file with an include and compares the whole record, order included: the entries of
// the included file stand before those of the main file, as with gamma before alpha and beta.
TEST_F(SharedFile, CleanFileIncludedSectionsComeFirst) {
  const std::string path = Fixture("clean", "qrt.shared");
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qrerrno, 0);
  EXPECT_EQ(Texts(), Strings{});
  // The record points at the one shared qrInfo object and does not own a copy, so the next read
  // changes what this pointer shows.
  ASSERT_EQ(s->qrinfo, &ovx::SharedQrInfo());
  const qrInfo &q = *s->qrinfo;
  EXPECT_EQ(Types(q), (Strings{"SOL64", "LINUX86", "LINUXPPC"}));
  // A model name may occur twice when the architectures differ, as Opteron8 does, and the last
  // entry has no architecture at all.
  EXPECT_EQ(Models(q), (Strings{"Sparc5/sun4u/4.5", "PC1133/x6_1189_PentiumIIICoppermine/23.1",
                                "Opteron8/x86_64_Opteron8/60", "Opteron8/x86_64_Opteron8xx/60", "Generic//1"}));
  // Checks the whole array up to QR_MAX_MODELS, so a reference count left in an unused slot would
  // show as well.
  for (int i = 0; i < QR_MAX_MODELS; ++i) EXPECT_EQ(q.modelRefs[i], 0);
  // Built-in resources, the included file's, this file's and its new
  // index in file order, then the predefined external ones.
  EXPECT_EQ(SiteResources(q), (Strings{"solaris", "linux", "scratch", "licenses", "osver", "probe", "gpu_ut",
                                       "nprocs", "ncores", "nthreads"}));
  EXPECT_EQ(q.numIndx, 13);
  EXPECT_EQ(q.numUsrIndx, 2);
  // Index 23 is the first position after the built-in resources, here "solaris" from the list
  // above.
  EXPECT_STREQ(q.resTable[23].des, "Solaris operating system");
  EXPECT_EQ(Clusters(*s), (Strings{"gamma=hostG", "alpha=hostA hostB", "beta="}));
  ExpectConsistent(s);
}

// Pins the order in which the faults are reported and shows that reading goes on after each of
// them. The record that comes back holds the entries that were valid.
TEST_F(SharedFile, FaultyFileEveryFaultPassedOver) {
  const std::string path = Fixture("faulty", "qrt.shared"), dir = dir_.path();
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Tags(), (Strings{
                        "23/7511",  // broken.inc leaves a section open: nothing of it is read
                        "23/5508",  // good.inc may not include another file
                        "23/5103",  // good.inc's Host section
                        "23/5504",  // a relative path
                        "23/5505",  // a missing file
                        "23/5501",  // a path without quotes
                        "23/5076", "23/5072",
                        "23/5509",  // #include after the first section
                        "23/5103", "23/5057", "23/5407", "23/5058",
                        "23/5085", "23/5080", "23/5080", "23/5081", "23/5079",
                        "23/5174", "33/33",
                        "23/5054", "23/5056",
                    }));
  const Strings texts = Texts();
  // The positions below follow the tag list, so the size is asserted before texts is indexed up to
  // 21. Positions 3, 4, 5, 11, 15 and 16 are checked by tag alone.
  ASSERT_EQ(texts.size(), 22u);
  EXPECT_EQ(texts[0], "[23/7511] qr_readIncludeshared(): " + dir + "/broken.inc around line 4: Section HostType "
                      "incomplete in include file.");
  EXPECT_EQ(texts[1], "[23/5508] getBeginLineFilterInclude(): " + dir + "/good.inc around line 1: Cannot use "
                      "#include syntax in a file that is already included in configuration. #include line ignored.");
  EXPECT_EQ(texts[2], "[23/5103] qr_readIncludeshared(): " + dir + "/good.inc(6): section Host no longer needed "
                      "in this version, ignored");
  // The text does not carry the log level, so it is taken from the captured message at the same
  // position. A section that is no longer needed is logged as information.
  EXPECT_EQ(g_msgs[2].level, LOG_INFO);
  // From here on the messages name the main file, whose sections are read after its includes.
  EXPECT_EQ(texts[6], "[23/5076] addHostType: " + path + " around line 11: host type LINUX86 multiply defined");
  EXPECT_EQ(texts[7], "[23/5072] do_HostTypes: " + path +
                          "(12): illegal character (one of ,.!-=+*/[]@:&|{}'`\"), ignoring type bad.type");
  EXPECT_EQ(texts[8], "[23/5509] getBeginLineFilterInclude(): " + path + " around line 15: All configuration "
                      "#include lines must come before any sections in the configuration file. #include line "
                      "ignored.");
  EXPECT_EQ(texts[9], "[23/5103] qr_readshared: " + path + "(17): section Host no longer needed in this version, "
                      "ignored");
  EXPECT_EQ(texts[10], "[23/5057] qr_readshared: " + path + "(22): Section name expected after Begin; ignoring "
                       "section");
  EXPECT_EQ(texts[12], "[23/5058] qr_readshared: " + path + "(25): Invalid section name Bogus; ignoring section");
  EXPECT_EQ(texts[13], "[23/5085] addHostModel: " + path + " around line 32: Duplicate host architecture type "
                       "found in section HostModel. Architecture type must be unique; host model PC2 ignored");
  EXPECT_EQ(texts[14], "[23/5080] do_HostModels: " + path + "(33): Bad cpuFactor for host model PC3, ignoring line");
  EXPECT_EQ(texts[17], "[23/5079] do_HostModels: " + path +
                           "(36): values do not match keys for section hostmodel, ignoring line");
  EXPECT_EQ(texts[18], "[23/5174] do_Clusters: " + path + " around line 42: Ignoring duplicate cluster alpha");
  // The section ends with the file and without its End line. It therefore counts as missing in the
  // last message as well, although the row already read is kept.
  EXPECT_EQ(texts[19], "[33/33] do_Clusters: " + path + "(42): Premature EOF in section cluster");
  EXPECT_EQ(texts[20], "[23/5054] " + path + ": Resource section missing or invalid");
  EXPECT_EQ(texts[21], "[23/5056] " + path + ": Cluster section missing or invalid");

  // Nothing of broken.inc or of nested.inc; the Host sections changed
  // nothing; the cluster row before the end of the file stays.
  const qrInfo &q = *s->qrinfo;
  // LINUX86 is there once: the first definition stays and the repeated one is dropped.
  EXPECT_EQ(Types(q), (Strings{"INC1", "LINUX86"}));
  // PC2 went because its architecture was taken, PC3 because of its factor, which leaves PC1.
  EXPECT_EQ(Models(q), (Strings{"PC1/x86/1"}));
  EXPECT_EQ(Clusters(*s), (Strings{"alpha=h1"}));
  // 23 built-in resources plus the 3 predefined external ones; no site resource was accepted.
  EXPECT_EQ(q.nRes, 26);
  ExpectConsistent(s);
}

// The missing sections come in the fixed order HostModel (5053), Resource (5054), HostType (5055),
// Cluster (5056), whatever the file looks like. A section without a header line counts as missing,
// but one with a valid header and no rows does not: the last case has such a Resource section and
// gets no 5054.
TEST_F(SharedFile, MissingSectionsAreReportedInOrderAndTheRecordComesBack) {
  struct Case {
    const char *name, *text;
    Strings tags;
    int nRes = 26;  // the built-in and the predefined external resources
  } cases[] = {
      {"nothing", "# no sections\n", {"23/5053", "23/5054", "23/5055", "23/5056"}},
      {"empty sections", "Begin HostType\nEnd HostType\nBegin Cluster\nEnd Cluster\n",
       {"23/5053", "23/5054", "23/5055", "23/5056"}},
      {"no cluster",
       "Begin HostType\nTYPENAME\nT\nEnd HostType\nBegin HostModel\nMODELNAME CPUFACTOR\nM 1\nEnd HostModel\n"
       "Begin Resource\nRESOURCENAME\nr\nEnd Resource\n",
       {"23/5056"},
       27},
      {"a failed header counts as missing",
       "Begin HostType\nTYPE\nT\nEnd HostType\nBegin HostModel\nMODELNAME CPUFACTOR\nM 1\nEnd HostModel\n"
       "Begin Resource\nRESOURCENAME\nEnd Resource\nBegin Cluster\nCLUSTERNAME\nc\nEnd Cluster\n",
       {"23/5070", "23/5055"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Tags() shows what has gathered in g_msgs, so it is emptied before the read to keep the
    // messages of the previous case out.
    g_msgs.clear();
    const std::string path = WriteFile("qrt.shared", c.text);
    sharedConf *s = qr_readshared(path.c_str());
    // Missing sections are complaints and no failure: the caller still gets a record.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Tags(), c.tags);
    // 26 without site resources, 27 where the file defines the single resource r.
    EXPECT_EQ(s->qrinfo->nRes, c.nRes);
  }
}

// Guards against leftovers: the second file has fewer types, models, clusters and resources than
// the first, so stale entries would sit right behind the new ones.
TEST_F(SharedFile, SecondCallHoldsOnlyTheSecondFile) {
  const std::string first = Fixture("clean", "qrt.shared");
  sharedConf *s1 = qr_readshared(first.c_str());
  ASSERT_NE(s1, nullptr);
  const std::string second = WriteFile("second.shared",
                                       "Begin HostType\nTYPENAME\nONLY\nEnd HostType\n"
                                       "Begin HostModel\nMODELNAME CPUFACTOR\nM2 2.5\nEnd HostModel\n"
                                       "Begin Cluster\nCLUSTERNAME\nsolo\nEnd Cluster\n");
  sharedConf *s2 = qr_readshared(second.c_str());
  // Both calls return the same record, so a pointer kept from the first call now shows the second
  // file.
  ASSERT_EQ(s2, s1);
  const qrInfo &q = *s2->qrinfo;
  EXPECT_EQ(Types(q), Strings{"ONLY"});
  EXPECT_EQ(Models(q), Strings{"M2//2.5"});
  EXPECT_EQ(Clusters(*s2), Strings{"solo="});
  // With no site resources the external ones move up to positions 23 to 25, directly behind the
  // built-in ones.
  EXPECT_EQ(SiteResources(q), (Strings{"nprocs", "ncores", "nthreads"}));
  // The clean file gave 13 indices with 2 of its own; without those, 11 remain.
  EXPECT_EQ(q.numIndx, 11);
  EXPECT_EQ(q.numUsrIndx, 0);
  // Nothing of the first file shows past the counts either.
  EXPECT_STREQ(q.hostTypes[1], "");
  EXPECT_STREQ(q.hostModels[1], "");
  // The lookup by name has to forget the first file too, not just the resource table.
  EXPECT_EQ(resNameDefined("linux"), -1);
  ExpectConsistent(s2);
}

TEST_F(SharedFile, NullNameAndFilesThatCannotBeRead) {
  EXPECT_EQ(qr_readshared(nullptr), nullptr);
  EXPECT_EQ(qrerrno, QRE_NO_FILE);
  const std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Three ways of not being a readable file: no entry at all, a directory, and a FIFO that nobody
  // writes to.
  const std::string paths[] = {dir_.Join("absent"), dir_.path(), fifo};
  for (const std::string &p : paths) {
    SCOPED_TRACE(p);
    // Reset for each path, so the code checked below comes from this call and not from the one
    // before.
    qrerrno = 0;
    // A FIFO is refused without waiting for a writer.
    ovxtest::ChildResult r = ovxtest::RunChildWithin(30, [&] { return qr_readshared(p.c_str()) == nullptr ? 0 : 1; });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    // What the child logs and sets stays in the child, so the call is repeated here to check
    // qrerrno and the message.
    EXPECT_EQ(qr_readshared(p.c_str()), nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_FILE);
  }
  // One message for the null name and one for each of the three paths; the calls made in children
  // add none.
  EXPECT_EQ(Tags(), (Strings{"23/5050", "23/5052", "23/5052", "23/5052"}));
  EXPECT_EQ(Texts()[0], "[23/5050] qr_readshared: filename is NULL");
  EXPECT_EQ(Texts()[1], "[23/5052] qr_readshared: Can't open configuration file <" + paths[0] + ">.");
}

TEST_F(SharedFile, IncludedFileThatCannotBeOpened) {
  char model = 0, res = 0, cls = 0, type = 0;
  const std::string path = dir_.Join("gone.inc");
  EXPECT_EQ(qr_readIncludeshared("qrt.shared", 7, path.c_str(), &model, &res, &cls, &type), nullptr);
  EXPECT_EQ(qrerrno, QRE_NO_FILE);
  EXPECT_EQ(Texts(), Strings{"[23/5051] qr_readIncludeshared(): qrt.shared around line 7: Cannot open included "
                             "configuration file <" + path + "> due to the following error: No such file or "
                             "directory. #include line ignored."});
  // A file that could not be opened has provided no section, so the four flags keep their zeros.
  EXPECT_EQ(model + res + cls + type, 0);
}

TEST_F(SharedFile, IncludedSectionsSetTheCallersFlags) {
  const std::string inc = WriteFile("one.inc",
                                    "Begin HostModel\nMODELNAME CPUFACTOR\nM 1\nEnd HostModel\n"
                                    "Begin Cluster\nCLUSTERNAME\nc\nEnd Cluster\n");
  // No qr_readshared call surrounds this read, so the test sets up the resource table itself.
  ASSERT_EQ(initResTable(), 0);
  char model = 0, res = 0, cls = 0, type = 0;
  EXPECT_EQ(qr_readIncludeshared("qrt.shared", 3, inc.c_str(), &model, &res, &cls, &type), nullptr);
  // Puts the flags in the order model, resource, cluster, type into one string: "1010" means that
  // HostModel and Cluster were read and the other two were not.
  EXPECT_EQ(std::string() + char('0' + model) + char('0' + res) + char('0' + cls) + char('0' + type), "1010");
  EXPECT_EQ(Tags(), Strings{});
}

TEST_F(SharedFile, HostTypeLimitDuplicatesAndWidths) {
  std::string text = "Begin HostType\nTYPENAME\n";
  for (int i = 0; i < 129; ++i) text += "T" + std::to_string(i) + "\n";
  text += "End HostType\n";
  const std::string path = WriteFile("types.shared", text);
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->qrinfo->nTypes, 128);
  EXPECT_STREQ(s->qrinfo->hostTypes[127], "T127");
  // Further messages follow for the sections this file lacks, so just the first one is pinned.
  ASSERT_GE(g_msgs.size(), 1u);
  EXPECT_EQ(Texts()[0], "[23/5075] addHostType: " + path + " around line 131: Too many host types defined in "
                        "section HostType. You can only define up to 128 host types; host type T128 ignored");

  // Names that do not fit the record's field are refused, never cut.
  g_msgs.clear();
  // 39 characters is the longest name accepted and 40 the shortest refused. The third row repeats
  // the first, which shows that rows after a refused one are still read and still checked for
  // duplicates.
  const std::string n39(39, 'x'), n40(40, 'y');
  const std::string path2 = WriteFile("wide.shared", "Begin HostType\nTYPENAME\n" + n39 + "\n" + n40 + "\n" + n39 +
                                                         "\nEnd HostType\n");
  s = qr_readshared(path2.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Types(*s->qrinfo), Strings{n39});
  // Too wide, then duplicate, then the three sections the file lacks. HostType is not among them,
  // as its header was valid.
  EXPECT_EQ(Tags(), (Strings{"23/5412", "23/5076", "23/5053", "23/5054", "23/5056"}));
}

// Duplicates are judged by architecture and not by model name. "Opt 6.5 (a64 b64)" becomes two
// entries, so b64 is taken when the next row asks for it, while "-" stands for an empty value and
// may repeat. A factor must be a whole, finite number above zero: "1e" and 1e400 are refused like
// 0 and -1.
TEST_F(SharedFile, HostModelsArchitecturesLimitAndWidths) {
  struct Case {
    const char *name;
    std::string body;
    Strings models, tags;
  } cases[] = {
      {"two architectures, then one again",
       "MODELNAME CPUFACTOR ARCHITECTURE\nOpt 6.5 (a64 b64)\nOther 2 b64\nThird 3 -\nFourth 3 -\n",
       {"Opt/a64/6.5", "Opt/b64/6.5", "Third//3", "Fourth//3"},
       {"23/5085"}},
      {"no architecture column: no duplicates",
       "CPUFACTOR MODELNAME\n1.5 Same\n2.5 Same\n",
       {"Same//1.5", "Same//2.5"},
       {}},
      {"factor missing, zero, negative or no number",
       "MODELNAME ARCHITECTURE CPUFACTOR\nA x 0\nB y -1\nC z 1e\nD w 0.25\nE v 1e400\n",
       {"D/w/0.25"},
       {"23/5080", "23/5080", "23/5080", "23/5080"}},
      {"no factor column", "MODELNAME\nA\n", {}, {"23/5080"}},
      {"architecture too wide",
       "MODELNAME CPUFACTOR ARCHITECTURE\nA 1 " + std::string(127, 'a') + "\nB 1 " + std::string(128, 'b') + "\n",
       {"A/" + std::string(127, 'a') + "/1"},
       {"23/5412"}},
      {"model name too wide", "MODELNAME CPUFACTOR\n" + std::string(40, 'm') + " 1\n", {}, {"23/5412"}},
      {"header with an unknown key", "MODELNAME SPEED\nA 1\n", {}, {"23/5078", "23/5053"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_msgs.clear();
    // The other sections are complete and come after the tested one, so the tags compared below
    // stem from the HostModel body alone.
    const std::string path =
        WriteFile("m.shared", std::string("Begin HostModel\n") + c.body + "End HostModel\nBegin HostType\nTYPENAME\n"
                                                                            "T\nEnd HostType\nBegin Resource\n"
                                                                            "RESOURCENAME\nr\nEnd Resource\n"
                                                                            "Begin Cluster\nCLUSTERNAME\nc\nEnd "
                                                                            "Cluster\n");
    sharedConf *s = qr_readshared(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Models(*s->qrinfo), c.models);
    EXPECT_EQ(Tags(), c.tags);
  }

  // The 1027th model is refused.
  g_msgs.clear();
  std::string text = "Begin HostModel\nMODELNAME CPUFACTOR ARCHITECTURE\n";
  for (int i = 0; i < 1027; ++i) text += "M" + std::to_string(i) + " 1 a" + std::to_string(i) + "\n";
  text += "End HostModel\n";
  const std::string path = WriteFile("models.shared", text);
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->qrinfo->nModels, 1026);
  EXPECT_STREQ(s->qrinfo->hostArchs[1025], "a1025");
  ASSERT_FALSE(g_msgs.empty());
  EXPECT_EQ(Texts()[0], "[23/5084] addHostModel: " + path + " around line 1029: Too many host models defined in "
                        "section HostModel. You can only define up to 1026 host models; host model M1026 ignored");
}

// A bad row costs that row, a bad header the whole section, which then counts as missing (5056).
// Columns may stand in either order, and a list of several servers needs parentheses: "c1 a b" is
// three values for two keys and is dropped, while "c2 a" after it is kept.
TEST_F(SharedFile, ClusterSectionHeaders) {
  struct Case {
    const char *name, *body;
    Strings clusters, tags;
  } cases[] = {
      {"no servers column", "CLUSTERNAME\nc1\nc2\nc1\nEnd Cluster\n", {"c1=", "c2="}, {"23/5174"}},
      {"servers first", "SERVERS CLUSTERNAME\n(a b) c1\n- c2\nEnd Cluster\n", {"c1=a b", "c2="}, {}},
      {"a row of three values", "CLUSTERNAME SERVERS\nc1 a b\nc2 a\nEnd Cluster\n", {"c2=a"}, {"23/5173"}},
      {"no cluster name column", "SERVERS\na\nEnd Cluster\n", {}, {"23/5172", "23/5056"}},
      {"an unknown key", "CLUSTERNAME MASTER\nc1 a\nEnd Cluster\n", {}, {"23/5171", "23/5056"}},
      {"horizontal", "CLUSTERNAME = c1\nEnd Cluster\n", {}, {"33/40", "23/5056"}},
      {"names compare with case", "CLUSTERNAME\nC1\nc1\nEnd Cluster\n", {"C1=", "c1="}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_msgs.clear();
    // The three other sections are valid and the Cluster section is last, so a 5056 can be put
    // down to the header under test.
    const std::string path =
        WriteFile("c.shared", std::string("Begin HostType\nTYPENAME\nT\nEnd HostType\nBegin HostModel\n"
                                          "MODELNAME CPUFACTOR\nM 1\nEnd HostModel\nBegin Resource\nRESOURCENAME\n"
                                          "r\nEnd Resource\nBegin Cluster\n") +
                                  c.body);
    sharedConf *s = qr_readshared(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Clusters(*s), c.clusters);
    EXPECT_EQ(Tags(), c.tags);
  }
}

TEST_F(SharedFile, HorizontalSectionsAreRefusedWhereOnlyColumnsAreRead) {
  // The three arrays run in parallel: the section as written, the reader named in the message, and
  // the spelling the message uses, which is lower case for resource and cluster.
  const char *const sections[] = {"HostType", "HostModel", "Resource", "Cluster"};
  const char *const readers[] = {"do_HostTypes", "do_HostModels", "do_Resources", "do_Clusters"};
  const char *const shown[] = {"HostType", "HostModel", "resource", "cluster"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(sections[i]);
    g_msgs.clear();
    const std::string path = WriteFile("h.shared", std::string("Begin ") + sections[i] + "\nKEY = value\nother\nEnd " +
                                                       sections[i] + "\n");
    ASSERT_NE(qr_readshared(path.c_str()), nullptr);
    ASSERT_GE(g_msgs.size(), 1u);
    EXPECT_EQ(Texts()[0], "[33/40] " + std::string(readers[i]) + ": File " + path + " at line 2: Horizontal " + shown[i] +
                              " section not implemented yet; use vertical format; section ignored");
    // The rest of the section is passed over, End included.
    EXPECT_EQ(Tags().size(), 5u);
  }
}

// Every allocation of a read fails in turn: the read then fails with 23
// before the first section, or returns a record that holds together.
TEST_F(SharedFile, EachAllocationFailingInTurn) {
  const std::string path = Fixture("clean", "qrt.shared");
  // Raises n until a read finishes without reaching the nth allocation, so the number of
  // allocations need not be known.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    g_msgs.clear();
    sharedConf *s;
    bool fired;
    {
      ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(n);
      s = qr_readshared(path.c_str());
      // Read while the guard still exists. The guard ends with this block, so the checks below,
      // which allocate themselves, run with working memory.
      fired = fail.Fired();
    }
    if (s == nullptr) {
      EXPECT_EQ(qrerrno, QRE_NO_MEM);
    } else {
      ExpectConsistent(s);
    }
    // Tested after the checks, so the last read, in which nothing failed, is checked as well.
    if (!fired) break;
    // Stops the loop should the failure keep firing without end.
    ASSERT_LT(n, 100000);
  }
  // And the next read is whole again.
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  // 23 built-in, 7 from the two files and 3 external resources, as in the clean file test.
  EXPECT_EQ(s->qrinfo->nRes, 33);
}

}  // namespace
