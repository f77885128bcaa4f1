// The registered-hosts cache file: the update rules (one name per address,
// the SID guard), merging the file when its modification time grows, the
// three path forms, look-ups by name and address, and rewriting the file so
// that concurrent writers never leave a torn one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "lib.logmask.h"
#include "nscache_fixture.h"
#include "support.h"

namespace {

using namespace nstest;
using ovxtest::TempDir;

// Records is the table as name -> value.
std::map<std::string, std::string> Records() {
  std::map<std::string, std::string> out;
  sTab it;
  for (hEnt *e = h_firstEnt_(&ns::regHostsCacheFileMap, &it); e != nullptr; e = h_nextEnt_(&it))
    out[e->keyname] = e->hData != nullptr ? static_cast<const char *>(e->hData) : "(null)";
  return out;
}

class RegHosts : public Cache {
 protected:
  // Start uses the file in the parent of a configuration directory.
  void Start(const char *stripDomain = nullptr) {
    mkdir(dir_.Join("conf").c_str(), 0755);
    ns_initarg_t arg{};
    arg.confDir = confDir_.c_str();
    arg.lookupRegHostsCache = "y";
    arg.stripDomain = stripDomain;
    arg.syslogFunctionP = CaptureLog;
    ns_init_(&arg);
  }
  std::string FilePath() const { return dir_.Join("reghostscache"); }
  void SetMtime(const std::string &path, time_t t) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }
  TempDir dir_;
  std::string confDir_ = dir_.Join("conf");
};

TEST_F(RegHosts, UpdateRules) {
  Start();
  struct Step {
    const char *name, *ip, *sid;
    int want;
    const char *table;  // name=value pairs after the step
  } steps[] = {
      {"hostA", "10.0.0.1", nullptr, 0, "hosta=10.0.0.1"},
      {"hostB", "10.0.0.1", nullptr, 0, "hostb=10.0.0.1"},  // the later name takes the address
      {"hostb", "10.0.0.1", "S1", 1, "hostb=10.0.0.1"},     // already there; the SID is not stored
      {"hostx", "10.0.0.2", "S1", 0, "hostb=10.0.0.1 hostx=10.0.0.2\tS1"},
      {"hostx", "10.0.0.3", nullptr, -1, "hostb=10.0.0.1 hostx=10.0.0.2\tS1"},  // guarded
      {"hostx", "10.0.0.1", "S2", -1, "hostb=10.0.0.1 hostx=10.0.0.2\tS1"},     // refused: hostb keeps it
      {"hostx", "10.0.0.3", "S1", 0, "hostb=10.0.0.1 hostx=10.0.0.3\tS1"},      // a move with the same SID
      {"HOSTX", "10.0.0.3", nullptr, 1, "hostb=10.0.0.1 hostx=10.0.0.3\tS1"},
      {"hosty", "10.0.0.3", nullptr, 0, "hostb=10.0.0.1 hosty=10.0.0.3"},        // an address moves freely
      {"hosty", "10.0.0.2", nullptr, 0, "hostb=10.0.0.1 hosty=10.0.0.2"},
      {"hostz", "10.0.0.3", nullptr, 0, "hostb=10.0.0.1 hosty=10.0.0.2 hostz=10.0.0.3"},
      {"hostw", "10.0.0.9\tX", nullptr, -1, "hostb=10.0.0.1 hosty=10.0.0.2 hostz=10.0.0.3"},
      {nullptr, "10.0.0.9", nullptr, -1, "hostb=10.0.0.1 hosty=10.0.0.2 hostz=10.0.0.3"},
      {"hostw", nullptr, nullptr, -1, "hostb=10.0.0.1 hosty=10.0.0.2 hostz=10.0.0.3"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::string(s.name != nullptr ? s.name : "null") + " " + (s.ip != nullptr ? s.ip : "null"));
    EXPECT_EQ(updateRegHostsCacheFileMapItem(s.name, s.ip, s.sid), s.want);
    std::string table;
    for (const auto &[k, v] : Records()) table += (table.empty() ? "" : " ") + k + "=" + v;
    EXPECT_EQ(table, s.table);
  }
  // Reverse look-ups follow every move.
  for (const auto &[addr, name] : std::map<std::string, std::string>{
           {"10.0.0.1", "hostb"}, {"10.0.0.2", "hosty"}, {"10.0.0.3", "hostz"}, {"10.0.0.4", ""}}) {
    AddrStorage_T ss = Addr(addr.c_str());
    char dst[64];
    int rc = getNiFromRegHostsCacheFileBySockaddr(&ss, dst, sizeof dst);
    EXPECT_EQ(rc == 0 ? std::string(dst) : std::string(), name) << addr;
  }
}

TEST_F(RegHosts, AllocationFailureChangesNothing) {
  Start();
  ASSERT_EQ(updateRegHostsCacheFileMapItem("a", "10.0.0.1", nullptr), 0);
  ASSERT_EQ(updateRegHostsCacheFileMapItem("b", "10.0.0.2", nullptr), 0);
  auto before = Records();
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ovx::allocFaults.failNth = n;
    int rc = updateRegHostsCacheFileMapItem("c", "10.0.0.1", nullptr);  // takes a's address
    bool failed = ovx::allocFaults.failNth == 0;
    ovx::allocFaults.failNth = 0;
    if (!failed) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Records(), before);
  }
  EXPECT_EQ(Records(), (std::map<std::string, std::string>{{"b", "10.0.0.2"}, {"c", "10.0.0.1"}}));
}

TEST_F(RegHosts, MergesWhenTheFileIsNewer) {
  Start("dept.lab");
  dir_.Write("reghostscache",
             "hostA.dept.lab 10.0.0.1\n"
             "hostB 10.0.0.1  # the later line takes the address\n"
             "# a comment line\n"
             "nameonly\n"
             "\n"
             "hostx 10.0.0.2 SID7 ignored-token\n"
             "hostx 10.0.0.3\n");
  SetMtime(FilePath(), 1000);
  my_logclass = LC_TRACE;
  EXPECT_EQ(setLastModifiedTime4RegHostsCache(getRegHostsCacheFilePath()), 1);
  EXPECT_EQ(modifiedTime4RegHostsCache, 1000);
  EXPECT_EQ(Records(), (std::map<std::string, std::string>{{"hostb", "10.0.0.1"}, {"hostx", "10.0.0.2\tSID7"}}));
  EXPECT_TRUE(Logged("Bad record at line for host <nameonly>, ignored"));
  EXPECT_TRUE(Logged("is updated at <"));

  // An older time is not loaded again; a newer one is, without emptying.
  dir_.Write("reghostscache", "hostq 10.0.0.9\n");
  SetMtime(FilePath(), 999);
  EXPECT_EQ(setLastModifiedTime4RegHostsCache(FilePath().c_str()), 0);
  EXPECT_EQ(existInRegHostsCahe("hostq"), 0);
  SetMtime(FilePath(), 1000);
  EXPECT_EQ(setLastModifiedTime4RegHostsCache(FilePath().c_str()), 0);
  SetMtime(FilePath(), 1001);
  EXPECT_EQ(setLastModifiedTime4RegHostsCache(FilePath().c_str()), 1);
  EXPECT_EQ(existInRegHostsCahe("HOSTQ.dept.lab"), 1);
  EXPECT_EQ(existInRegHostsCahe("hostb"), 1);  // records that left the file stay
  EXPECT_EQ(setLastModifiedTime4RegHostsCache(dir_.Join("missing").c_str()), 0);
  EXPECT_EQ(setLastModifiedTime4RegHostsCache(nullptr), 0);

  // Look-ups: by name exactly as given, by address to the key form.
  addrinfo *ai = getAddrFromRegHostsCacheFilebyName("hostx");
  EXPECT_EQ(ListText(ai), "10.0.0.2/hostx");
  ns_freeaddrinfo(ai);
  EXPECT_EQ(getAddrFromRegHostsCacheFilebyName("HostX"), nullptr);
  EXPECT_EQ(getAddrFromRegHostsCacheFilebyName(""), nullptr);
  AddrStorage_T ss = Addr("10.0.0.1");
  char dst[4];
  ASSERT_EQ(getNiFromRegHostsCacheFileBySockaddr(&ss, dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "hos");
  AddrStorage_T un{};
  un.ss_family = AF_UNIX;
  EXPECT_EQ(getNiFromRegHostsCacheFileBySockaddr(&un, dst, sizeof dst), -1);
  EXPECT_EQ(getNiFromRegHostsCacheFileBySockaddr(&ss, dst, 0), -1);
}

// A file that someone else can change would let them map any name to any
// address: only the effective user's or root's own file, closed to group and
// others, is loaded.
TEST_F(RegHosts, FilesOthersCanChangeAreNotLoaded) {
  Start();
  const std::string path = FilePath();
  struct Case {
    const char *what;
    mode_t mode;
    bool foreign;
  };
  for (Case c : {Case{"group-writable", 0664, false}, Case{"writable by others", 0646, false},
                 Case{"another owner", 0640, true}}) {
    SCOPED_TRACE(c.what);
    if (c.foreign && geteuid() != 0) continue;  // needs root to give a file away
    ::remove(path.c_str());
    const std::string name = std::string("planted") + std::to_string(c.mode);
    dir_.Write("reghostscache", name + " 10.0.0.66\n", c.mode);
    if (c.foreign) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    loadRegHostsCacheFile(path.c_str());
    EXPECT_EQ(existInRegHostsCahe(name.c_str()), 0);
  }
  ::remove(path.c_str());
  dir_.Write("reghostscache", "planted 10.0.0.66\n", 0644);
  loadRegHostsCacheFile(path.c_str());
  EXPECT_EQ(existInRegHostsCahe("planted"), 1);
}

TEST_F(RegHosts, PathForms) {
  mkdir(dir_.Join("shared").c_str(), 0755);
  const std::string shared = dir_.Join("shared");
  struct Case {
    const char *floating, *registered, *cluster;
    bool sharedExists;
    std::string want;
  } cases[] = {
      {"y", nullptr, nullptr, true, shared + "/reghostscache"},
      {nullptr, "Y", "clu", true, shared + "/clu/ovx/reghostscache"},
      {nullptr, "y", nullptr, true, confDir_ + "/../reghostscache"},   // no cluster name yet
      {"y", nullptr, nullptr, false, confDir_ + "/../reghostscache"},  // the shared directory is missing
      {nullptr, nullptr, "clu", true, ""},                              // neither flag: not used
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    ns::ResetForTest();
    ns_initarg_t arg{};
    arg.confDir = confDir_.c_str();
    std::string missing = dir_.Join("missing");
    arg.sharedDir = c.sharedExists ? shared.c_str() : missing.c_str();
    arg.lookupRegHostsCache = c.registered;
    arg.lookupRegHostsCache_float = c.floating;
    ns_init_(&arg);
    if (c.cluster != nullptr) ns_setQVRegHostsCache(c.cluster);
    const char *path = getRegHostsCacheFilePath();
    EXPECT_EQ(path != nullptr ? std::string(path) : std::string(), c.want);
  }
  // Kept once found: a cluster name given later does not move it.
  ns::ResetForTest();
  ns_initarg_t arg{};
  arg.confDir = confDir_.c_str();
  arg.sharedDir = shared.c_str();
  arg.lookupRegHostsCache = "y";
  ns_init_(&arg);
  std::string first = getRegHostsCacheFilePath();
  ns_setQVRegHostsCache("clu");
  EXPECT_EQ(getRegHostsCacheFilePath(), first);
  ns::ResetForTest();
  arg.confDir = nullptr;
  arg.sharedDir = nullptr;
  ns_init_(&arg);
  EXPECT_EQ(getRegHostsCacheFilePath(), nullptr);
  EXPECT_EQ(dumpRegHostsCacheFile(), -1);
}

TEST_F(RegHosts, DumpWritesEveryRecord) {
  Start();
  updateRegHostsCacheFileMapItem("hosta", "10.0.0.1", nullptr);
  updateRegHostsCacheFileMapItem("hostb", "10.0.0.2", "S9");
  ASSERT_EQ(dumpRegHostsCacheFile(), 0);
  std::string text = ovxtest::ReadFile(FilePath()).value_or("");
  EXPECT_TRUE(text == "hosta\t10.0.0.1\nhostb\t10.0.0.2\tS9\n" || text == "hostb\t10.0.0.2\tS9\nhosta\t10.0.0.1\n") << text;
  struct stat st;
  ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // A link planted at the path is replaced, not followed.
  std::string victim = dir_.Write("victim", "keep\n");
  unlink(FilePath().c_str());
  ASSERT_EQ(symlink(victim.c_str(), FilePath().c_str()), 0);
  ASSERT_EQ(dumpRegHostsCacheFile(), 0);
  EXPECT_EQ(ovxtest::ReadFile(victim).value_or(""), "keep\n");
  ASSERT_EQ(lstat(FilePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A writer killed part way, at whatever byte, leaves the old file and
// nothing beside it.
TEST_F(RegHosts, AKilledWriterLeavesNothingBehind) {
  Start();
  for (int i = 0; i < 200; ++i) {
    const std::string name = "h" + std::to_string(i);
    const std::string ip = "10.0.1." + std::to_string(i);
    updateRegHostsCacheFileMapItem(name.c_str(), ip.c_str(), nullptr);
  }
  ASSERT_EQ(dumpRegHostsCacheFile(), 0);
  const std::string old = ovxtest::ReadFile(FilePath()).value_or("");
  const off_t size = static_cast<off_t>(old.size());
  ASSERT_GT(size, 2000);
  EXPECT_EQ(ovxtest::KillAlongTheWay(size, 25, dumpRegHostsCacheFile,
                                     [&] {
                                       EXPECT_EQ(ovxtest::Entries(dir_.path()),
                                                 (std::vector<std::string>{"conf", "reghostscache"}));
                                       EXPECT_EQ(ovxtest::ReadFile(FilePath()).value_or(""), old);
                                     }),
            25);
}

// Processes that add records and rewrite the file at the same time each
// leave a whole file: every line a name, a tab, an address.
TEST_F(RegHosts, ConcurrentWritersLeaveAFileThatParses) {
  Start();
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 200; ++i) {
        std::string name = "w" + std::to_string(k) + "h" + std::to_string(i);
        std::string ip = "10." + std::to_string(k) + "." + std::to_string(i / 200) + "." + std::to_string(i % 200);
        updateRegHostsCacheFileMapItem(name.c_str(), ip.c_str(), nullptr);
        if (dumpRegHostsCacheFile() != 0) _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  // Read while they write: every version seen must parse.
  int reads = 0;
  for (bool running = true; running;) {
    running = false;
    for (pid_t p : kids)
      if (waitpid(p, nullptr, WNOHANG) == 0) running = true;
    if (auto text = ovxtest::ReadFile(FilePath())) {
      ++reads;
      std::istringstream in(*text);
      for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        AddrStorage_T ss{};
        ASSERT_EQ(inet_pton(AF_INET, line.substr(tab + 1).c_str(), &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr), 1)
            << line;
      }
      ASSERT_TRUE(text->empty() || text->back() == '\n');
    }
  }
  EXPECT_GT(reads, 0);
  // The last file holds one writer's 200 records.
  std::string text = ovxtest::ReadFile(FilePath()).value_or("");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  // No temporary file stays behind.
  for (const char *leftover : {"reghostscache."})
    EXPECT_EQ(ovxtest::RunProgram({"sh", "-c", "ls -a " + dir_.path() + " | grep -c " + leftover}).out, "0\n");
}

}  // namespace
