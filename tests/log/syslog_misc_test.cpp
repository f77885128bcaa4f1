// The helpers that live with the logger: the argument joiner, the own
// cluster, the file copier, the inspection calls and the audit hooks.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "syslog_fixture.h"

namespace {

using namespace logtest;

TEST(SyslogArgv, JoinsWithBlanksAndCutsAt127) {
  char a[] = "a", bc[] = "bc", d[] = "d";
  char *three[] = {a, bc, d, nullptr};
  EXPECT_STREQ(argvmsg_(3, three), "a bc d");
  // The count decides where joining ends, not the null that closes the array: with 2 the third
  // word is left out, with 0 the result is an empty string.
  EXPECT_STREQ(argvmsg_(2, three), "a bc");
  EXPECT_STREQ(argvmsg_(0, three), "");
  // The two strings and the blank make 301 characters, so the cut leaves all 100 x, the blank and
  // 26 y.
  std::string s100(100, 'x'), s200(200, 'y');
  char *longer[] = {s100.data(), s200.data()};
  EXPECT_EQ(std::string(argvmsg_(2, longer)), (s100 + " " + s200).substr(0, 127));
}

TEST(SyslogMisc, StubsAnswerAsDocumented) {
  EXPECT_EQ(createFile("x", 0, 0, 0644, 0), -100);
  EXPECT_EQ(qr_CC_openAudit(), 2);
  EXPECT_EQ(qr_CC_doAudit(), 0);
  EXPECT_EQ(qr_CC_logEvent(1, "%s", "x"), 0);
  EXPECT_EQ(qr_CC_bkConfig(), 0);
}

TEST(SyslogCopy, CopiesAndRefusesWhatItShould) {
  ovxtest::TempDir d;
  std::string content;
  // Since 7 is odd, 256 steps run through all byte values. The first byte is 0, so a copy that
  // treated the data as text would stop at once.
  for (int i = 0; i < 1300; ++i) content.push_back(static_cast<char>(i * 7));
  const std::string in = d.Write("in", content);
  const std::string out = d.Write("out", std::string(5000, 'z'));  // longer: truncated
  EXPECT_EQ(localCopyFile(in.c_str(), out.c_str()), 0);
  EXPECT_EQ(ovxtest::ReadFile(out), content);

  // A copy onto itself has to be refused before the output is truncated, or the input would be
  // emptied before it is read.
  EXPECT_EQ(localCopyFile(in.c_str(), in.c_str()), -1);
  EXPECT_EQ(localCopyFile(d.Join("missing").c_str(), out.c_str()), -1);
  EXPECT_EQ(localCopyFile(in.c_str(), d.Join("no/dir").c_str()), -1);

  const std::string victim = d.Write("victim", "precious");
  // As the output a link is refused: following it would overwrite the file it points to, so the
  // victim's text is checked as well as the result.
  ASSERT_EQ(symlink(victim.c_str(), d.Join("link").c_str()), 0);
  EXPECT_EQ(localCopyFile(in.c_str(), d.Join("link").c_str()), -1);
  EXPECT_EQ(ovxtest::ReadFile(victim), "precious");

  // The input must be a regular file, a link to one will do. Nobody writes
  // to the FIFO, so a blocking open would never return; the output stays.
  const std::string copy = d.Join("copy");
  EXPECT_EQ(localCopyFile(d.Join("link").c_str(), copy.c_str()), 0);
  EXPECT_EQ(ovxtest::ReadFile(copy), "precious");
  ASSERT_EQ(mkfifo(d.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(d.Join("dir").c_str(), 0700), 0);
  for (const char *name : {"fifo", "dir"}) {
    SCOPED_TRACE(name);
    // In a child with a limit, a copier stuck in open fails this case instead of hanging the whole
    // run. Exit code 0 means the copy was refused.
    ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [&] {
      return localCopyFile(d.Join(name).c_str(), copy.c_str()) == -1 ? 0 : 1;
    });
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(ovxtest::ReadFile(copy), "precious");
  }
}

TEST_F(LogTest, InspectionAndTheMainLogName) {
  // The file name keeps all of the given name, while the ident holds its first nine characters.
  _qr_openlog("vaqdaemon-long", dir_.path().c_str(), 0, "LOG_INFO");
  char file[QR_LOGFILE_LEN], ident[QR_LOGFILE_LEN], dir[QR_LOGFILE_LEN];
  EXPECT_EQ(_qr_getSysLogInfo(file, ident, dir, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(file), LogPath("vaqdaemon-long"));
  EXPECT_STREQ(ident, "vaqdaemon");
  EXPECT_EQ(std::string(dir), dir_.path());

  const std::string other = dir_.Join("other.log");
  setLogFile(other.c_str());
  EXPECT_EQ(std::string(getLogFile()), other);
  qr_syslog(LOG_INFO, "%s: elsewhere", "f");
  EXPECT_EQ(Read(other), Line(T0, 6, "f: elsewhere"));

  // After the close the file name is an empty string, not null, and messages go to the system log
  // under the ident set at the open.
  qr_closelog_ext();
  EXPECT_STREQ(getLogFile(), "");
  qr_syslog(LOG_INFO, "%s: to the system log", "f");
  EXPECT_EQ(syslog_.Frames(),
            (std::vector<std::string>{SysFrame(T0, LOG_INFO, "vaqdaemon", "f: to the system log")}));

  setLog_dest(LOG_DEST_STDERR);
  EXPECT_EQ(getLog_dest(), unsigned{LOG_DEST_STDERR});
}

TEST_F(LogTest, OverlongLogNameIsNotCutToAnotherFile) {
  // A name that does not fit would, cut, name some other file: the main log
  // goes to the system log instead.
  const std::string dir = DeepDir(dir_.path(), 960);
  const std::string name = dir + "/" + std::string(100, 'g');
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_INFO");
  setLogFile(name.c_str());
  EXPECT_STREQ(getLogFile(), "");
  qr_syslog(LOG_INFO, "%s: long name", "f");
  EXPECT_FALSE(Exists(name.substr(0, QR_LOGFILE_LEN - 1)));
  EXPECT_EQ(syslog_.Frames(), (std::vector<std::string>{SysFrame(T0, LOG_INFO, "vaq", "f: long name")}));
  // The longest name that fits is kept whole.
  const std::string fits = name.substr(0, QR_LOGFILE_LEN - 1);
  setLogFile(fits.c_str());
  EXPECT_EQ(getLogFile(), fits);
}

// A cluster record as the cluster-file reader hands it out.
struct FakeCluster {
  hostInfo hosts[2] = {};
  char admin0[8] = "alice", admin1[8] = "bob";
  char *admins[2] = {admin0, admin1};
  clusterInfo info = {};
  clusterConf conf = {};
  // conf, info and admins point into the object itself, so a copy would still refer to the
  // original's members; use the record in place.
  FakeCluster() {
    // hostA, the own host in the first lookup, comes second, so a search that looked only at the
    // first entry would fail.
    std::strcpy(hosts[0].hostName, "hostB");
    std::strcpy(hosts[1].hostName, "hostA");
    info.nAdmins = 2;
    info.admins = admins;
    conf.clinfo = &info;
    conf.numHosts = 2;
    conf.hosts = hosts;
  }
};
FakeCluster *g_cluster = nullptr;
int g_readerError = 0;
std::string g_readFile;
// With g_cluster null the reader fails and leaves g_readerError in qrerrno; otherwise it hands out
// the record and does not touch qrerrno.
clusterConf *FakeReader(char *fname, qrInfo *) {
  g_readFile = fname;
  if (g_cluster == nullptr) qrerrno = g_readerError;
  return g_cluster != nullptr ? &g_cluster->conf : nullptr;
}

TEST_F(LogTest, FindMyClusterFindsTheOwnHost) {
  FakeCluster cluster;
  ovxtest::ScopedSeam<FakeCluster *> reads(g_cluster, &cluster);
  ovx::logSeams.readCluster = FakeReader;
  getLogClass_("LC_TRACE", nullptr);
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_DEBUG");
  sharedConf shared = {};
  char file[] = "/conf/qrt.cluster.c1";

  qrerrno = 0;
  EXPECT_EQ(findMyQrtCluster(file, &shared), &cluster.conf);
  EXPECT_EQ(g_readFile, file);
  EXPECT_EQ(Read(LogPath()), Line(T0, 7, " Host[0]: hostB") + Line(T0, 7, " Host[1]: hostA") +
                                 Line(T0, 7, "Local host hostA belongs to cluster /conf/qrt.cluster.c1, nAdmins 2") +
                                 Line(T0, 7, "Admin[0]: alice") + Line(T0, 7, "Admin[1]: bob"));

  // A host in no entry gives null with qrerrno still 0, which tells "not a member" apart from a
  // failed read.
  g_host = "hostC";
  EXPECT_EQ(findMyQrtCluster(file, &shared), nullptr);
  EXPECT_EQ(qrerrno, 0);
}

TEST_F(LogTest, FindMyClusterFailures) {
  ovx::logSeams.readCluster = FakeReader;
  sharedConf shared = {};
  char file[] = "/conf/qrt.cluster.c1";
  struct Case {
    const char *name;
    int readerError;
    int want;
  };
  // Null with qrerrno 0 would read as "host not in this cluster", so a reader that fails without a
  // code yields QRE_BAD_ENV, while its own code, here 80, passes through.
  for (const Case &c : {Case{"reader leaves 0", 0, QRE_BAD_ENV}, Case{"reader's error kept", 80, 80}}) {
    SCOPED_TRACE(c.name);
    g_readerError = c.readerError;
    qrerrno = 0;
    EXPECT_EQ(findMyQrtCluster(file, &shared), nullptr);
    EXPECT_EQ(qrerrno, c.want);
  }
  qrerrno = 0;
  EXPECT_EQ(findMyQrtCluster(file, nullptr), nullptr);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);

  auto child = RunLogChild([&] {
    g_host = nullptr;
    qrerrno = QRE_BAD_HOST;
    return findMyQrtCluster(file, &shared) == nullptr ? 0 : 1;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, "qr_getmyhostname2: Bad host name\n");
}

TEST_F(LogTest, FindMyClusterOfAMissingFileFindsNone) {
  sharedConf shared = {};
  std::string file = dir_.Join("qrt.cluster.none");
  qrerrno = 0;
  EXPECT_EQ(findMyQrtCluster(file.data(), &shared), nullptr);
  // The exact code is left open; it need only differ from 0, the value that goes with a host not
  // found in the cluster.
  EXPECT_NE(qrerrno, 0);
}

}  // namespace
