// The cluster hosts file (loading into the name cache, direct look-ups by
// name and address, checked against getent over the same file in a mount
// namespace) and the DNS caching file (its lines, the flush rules, trust of
// the file that is read back, and writes that fail without harm).
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>

#include "lib.logmask.h"
#include "nscache_fixture.h"
#include "support.h"

namespace {

using namespace nstest;
using ovxtest::TempDir;

// Each test gets its own directory, whose hosts file Start writes before it runs ns_init_, which
// loads the file into the cache. Slot and Slots then show what the load cached, while Lookup and
// Reverse read the file directly, so one test can compare both ways to the same line.
class HostsFile : public Cache {
 protected:
  // Start writes the hosts file and starts the cache on its directory.
  void Start(const std::string &hosts, const char *mask = nullptr) {
    dir_.Write("hosts", hosts);
    ns_initarg_t arg{};
    arg.confDir = dir_.path().c_str();
    arg.preferredIPMask = mask;
    arg.syslogFunctionP = CaptureLog;
    ns_init_(&arg);
  }
  // The list is turned into text before it is freed. Records appear as address/canonical name,
  // separated by blanks, with the slash part left out for a record without a name. A name that is
  // not found gives an empty string.
  static std::string Lookup(const char *name) {
    addrinfo *ai = getAiFromQRTHostFileByName(name);
    std::string text = ListText(ai);
    ns_freeaddrinfo(ai);
    return text;
  }
  // dstlen is the whole buffer, terminator included, so a small value tests how a long name is
  // cut. Any result other than 0 becomes "(none)", which keeps a failure apart from an empty name.
  static std::string Reverse(const char *addr, int dstlen = 1025) {
    AddrStorage_T ss = Addr(addr);
    std::vector<char> dst(static_cast<size_t>(dstlen), '\0');
    return getNiFromQRTHostFileBySockaddr(&ss, dst.data(), dstlen) == 0 ? dst.data() : "(none)";
  }
  TempDir dir_;
};

TEST_F(HostsFile, RangesAliasesAndComments) {
  // node[1-3] stands for node1, node2 and node3, each cached under its own canonical name. node[,]
  // has no members, and its line is dropped together with the alias behind it.
  Start(
      "# cluster hosts\n"
      "10.1.2.3 node[1-3] ali node-x # trailing comment\n"
      "\n"
      "   \t  \n"
      "10.1.2.9 node[,] lost-alias\n"
      "10.1.2.4 Rack[a-b] rk\n"
      "10.1.2.5 twice\n"
      "10.1.2.6 twice TWICE.other\n"
      "not-an-address ghost\n"
      "10.1.2.7#commented-out\n");
  EXPECT_EQ(ns::hostFileLoaded, 1);
  // The cached canonical name is the unified one, so Racka shows racka. Only the first record of a
  // list carries the name here, which is why the second address of twice stands alone. TWICE.other
  // shares the key twice but has a slot of its own, with just the address of its own line.
  struct Case {
    const char *hname, *list;
  } cases[] = {
      {"node1", "10.1.2.3/node1"}, {"node2", "10.1.2.3/node2"}, {"node3", "10.1.2.3/node3"},
      {"ali", "10.1.2.3/node3"},  // aliases take the last member as canonical name
      {"node-x", "10.1.2.3/node3"},
      {"Racka", "10.1.2.4/racka"}, {"Rackb", "10.1.2.4/rackb"}, {"rk", "10.1.2.4/rackb"},
      {"twice", "10.1.2.5/twice 10.1.2.6"},  // one address per line, in file order
      {"TWICE.other", "10.1.2.6/twice"},
  };
  for (const Case &c : cases) {
    nameCacheEntry_t *s = Slot(c.hname);
    ASSERT_NE(s, nullptr) << c.hname;
    EXPECT_EQ(ListText(s->ai), c.list) << c.hname;
    EXPECT_EQ(s->from, FROM_HOST_FILE);
    EXPECT_EQ(s->eai, 0);
  }
  // Keys are the unified short names; nothing of the member-less line.
  EXPECT_NE(Slots("racka"), nullptr);
  EXPECT_NE(Slots("twice"), nullptr);
  EXPECT_EQ(Slots("twice")->len, 2);  // twice and TWICE.other differ after the first label
  EXPECT_EQ(Slots("lost-alias"), nullptr);
  EXPECT_EQ(Slots("ghost"), nullptr);
  EXPECT_EQ(Slots("node"), nullptr);

  // Direct look-ups return the first member as written, not unified.
  EXPECT_EQ(Lookup("node2"), "10.1.2.3/node1");
  EXPECT_EQ(Lookup("Rackb"), "10.1.2.4/Racka");
  EXPECT_EQ(Lookup("rk"), "10.1.2.4/Racka");
  EXPECT_EQ(Lookup("twice"), "10.1.2.5/twice 10.1.2.6/twice");
  EXPECT_EQ(Lookup("nobody"), "");
  EXPECT_EQ(Lookup(""), "");
  EXPECT_EQ(Lookup(nullptr), "");
  EXPECT_EQ(Reverse("10.1.2.4"), "Racka");
  // A buffer of 5 bytes holds four characters and the terminator, so node1 comes back as node and
  // the call still succeeds.
  EXPECT_EQ(Reverse("10.1.2.3", 5), "node");
  // An IPv4 address in its IPv6-mapped form must find the plain IPv4 line.
  EXPECT_EQ(Reverse("::ffff:10.1.2.6"), "twice");
  EXPECT_EQ(Reverse("10.1.2.9"), "(none)");  // a range without members names nothing
  EXPECT_EQ(Reverse("10.9.9.9"), "(none)");
  EXPECT_TRUE(Logged("getNiFromQRTHostFileBySockaddr: nextAlphaNumericRange() failed"));
}

TEST_F(HostsFile, OfficialLineComesFirstInDirectLookups) {
  Start("10.0.0.1 first hostq\n10.0.0.2 other\n10.0.0.3 hostq.dom\n10.0.0.4 x hostq\n");
  EXPECT_EQ(Lookup("hostq"), "10.0.0.3/hostq.dom 10.0.0.1/first 10.0.0.4/x");
  EXPECT_EQ(Lookup("x"), "10.0.0.4/x");
}

TEST_F(HostsFile, IPv6LinesOnlyWhileTheSwitchIsOn) {
  const std::string text = "2001:db8::7 six\n10.0.0.7 six\n";
  Start(text);
  EXPECT_EQ(ListText(Slot("six")->ai), "10.0.0.7/six");
  // The hosts file is loaded at most once per process, so without the reset the second Start would
  // not read it again and the switch would seem to have no effect.
  ns::ResetForTest();
  controlSupport4IPv6(1);
  Start(text);
  std::string list = ListText(Slot("six")->ai);
  // Only the presence of both addresses is checked, so this test does not fix the order of the two
  // families.
  EXPECT_NE(list.find("2001:db8::7"), std::string::npos) << list;
  EXPECT_NE(list.find("10.0.0.7"), std::string::npos) << list;
}

TEST_F(HostsFile, LongLinesAreReadIn1023CharacterPieces) {
  std::string first = "10.0.0.8 longhost";
  while (first.size() < 1023) first += " a";
  first.resize(1023);
  Start(first + "10.0.0.9 tailhost\n");
  EXPECT_EQ(ListText(Slot("tailhost")->ai), "10.0.0.9/tailhost");
  EXPECT_EQ(ListText(Slot("longhost")->ai), "10.0.0.8/longhost");
}

TEST_F(HostsFile, PreferredMasksAndStripDomainsOrderAndKey) {
  dir_.Write("hosts", "10.1.0.1 m1.dept.lab\n10.2.0.1 m1.dept.lab\n10.1.0.2 m2\n");
  // The argument is filled in by hand because Start has no parameter for the domain to strip.
  ns_initarg_t arg{};
  arg.confDir = dir_.path().c_str();
  arg.preferredIPMask = "10.2.0.0/16";
  arg.stripDomain = "dept.lab";
  arg.syslogFunctionP = CaptureLog;
  ns_init_(&arg);
    // The mask brings 10.2.0.1 forward; the family order then gives the first
  // record the canonical name.
  EXPECT_EQ(ListText(Slot("m1.dept.lab")->ai), "10.2.0.1/m1 10.1.0.1/m1");
}

// Lists cached before a load are put in the mask order with the load's own.
TEST_F(HostsFile, ALoadOrdersWhatWasCachedBefore) {
  initializeHostCache();
  // The address the mask prefers stands second and has no canonical name. After the load it must
  // come first and carry the name pre, so the reordering also has to hand the name on.
  addrinfo *ai = List({{"10.1.0.5", "pre"}, {"10.2.0.5", nullptr}});
  putAiInNameCache("pre", ai, nullptr, 0, FROM_HOST_DNS_CACHE);
  ns_freeaddrinfo(ai);
  Start("10.1.0.1 m1\n10.2.0.1 m1\n", "10.2.0.0/16");
  EXPECT_EQ(ListText(Slot("pre")->ai), "10.2.0.5/pre 10.1.0.5/pre");
  EXPECT_EQ(ListText(Slot("m1")->ai), "10.2.0.1/m1 10.1.0.1/m1");
}

// Without a hook no attribute time is kept, so a load reads the clock as
// often for one line as for many; with one, each answer keeps its time.
TEST_F(HostsFile, ClockReadsDoNotGrowWithTheFile) {
  ovxtest::FakeClock clock(1000000);
  // The clock moves on by one step at each reading, so the distance it has moved divided by the
  // step is the number of readings. The step of 1000000 equals one second, as the divisions
  // further down show.
  clock.step = 1000000;
  auto readsFor = [&](int lines) {
    ns::ResetForTest();
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += "10.0." + std::to_string(i) + ".1 h" + std::to_string(i) + " h" + std::to_string(i) + ".site.test a" +
              std::to_string(i) + "-[1-2]\n";
    const int64_t before = clock.reading.real;
    Start(text);
    // This proves that the file was really loaded. Two loads that did nothing would also have
    // equal numbers of clock reads.
    EXPECT_NE(Slot("h0"), nullptr);
    return (clock.reading.real - before) / clock.step;
  };
  EXPECT_EQ(readsFor(1), readsFor(40));

  ns::ResetForTest();
  ns_setGetHostAttribFuncPointer_([](const char *, int) { return 4; });
  // The start is kept in seconds, the unit of attribUpdateTime. Each entry's time must lie after
  // it and not beyond the clock's reading when the load is done.
  const int64_t before = clock.reading.real / 1000000;
  Start("10.0.0.1 h1 h1.site.test\n10.0.0.2 h1\n");
  for (const char *h : {"h1", "h1.site.test"}) {
    nameCacheEntry_t *s = Slot(h);
    ASSERT_NE(s, nullptr) << h;
    EXPECT_EQ(s->attrib, 4) << h;
    EXPECT_GT(s->attribUpdateTime, before) << h;
    EXPECT_LE(s->attribUpdateTime, clock.reading.real / 1000000) << h;
  }
}

TEST_F(HostsFile, LoadedOnceAndNotWhileDisabled) {
  Start("10.0.0.1 h1\n");
  dir_.Write("hosts", "10.0.0.1 h1\n10.0.0.2 h2\n");
  ns_initarg_t arg{};
  arg.confDir = dir_.path().c_str();
  ns_init_(&arg);
  EXPECT_EQ(Slot("h2"), nullptr);  // loaded at most once per process
  // The reset clears the mark of the first load, so it is the disable setting alone that keeps the
  // cache from starting in the next call.
  ns::ResetForTest();
  arg.hostCacheDisable = "yes";
  ns_init_(&arg);
  EXPECT_EQ(ns::initFlag, 0);
  EXPECT_EQ(Lookup("h2"), "10.0.0.2/h2");  // read directly instead
  ns::ResetForTest();
  arg.hostCacheDisable = nullptr;
  // With an empty directory name there is no hosts file to load and the flag stays 0. The two
  // calls below show that a null path and a missing file are reported as -1.
  arg.confDir = "";
  ns_init_(&arg);
  EXPECT_EQ(ns::hostFileLoaded, 0);
  EXPECT_EQ(makeNameCacheFromFile(nullptr, FROM_HOST_FILE), -1);
  EXPECT_EQ(makeNameCacheFromFile(dir_.Join("missing").c_str(), FROM_HOST_FILE), -1);
}

// The hosts file and the registered-hosts file are read only when regular
// files: a FIFO at the path is passed over at once (nobody writes to it, so a
// blocking open would never return), a link to a regular file is followed.
TEST_F(HostsFile, OnlyRegularFilesAreRead) {
  // An empty hosts file gives the look-ups their directory without caching anything, so h1 can
  // only be found through the path that is put in place below.
  Start("");
  const std::string real = dir_.Write("real", "10.0.0.1 h1\n");
  const std::string hosts = dir_.Join("hosts");
  struct Case {
    const char *what;
    std::function<bool()> read;  // true when h1 was found
    bool link_read;              // a link to a regular file is read
  } cases[] = {
      {"load", [&] { return makeNameCacheFromFile(hosts.c_str(), FROM_HOST_FILE) == 0 && Slot("h1") != nullptr; },
       true},
      {"look-up by name", [] { return Lookup("h1") == "10.0.0.1/h1"; }, true},
      {"look-up by address", [] { return Reverse("10.0.0.1") == "h1"; }, true},
      // The registered-hosts file is trusted as it is: never through a link.
      {"registered hosts",
       [&] {
         // The loader's outcome is judged only by whether the address is registered afterwards.
         loadRegHostsCacheFile(hosts.c_str());
         return existInRegHostsCahe("10.0.0.1") == 1;
       },
       false},
  };
  // Each round removes what stands at the path, first the file from Start and then the FIFO,
  // before it puts the next kind there.
  for (bool fifo : {true, false}) {
    ASSERT_EQ(unlink(hosts.c_str()), 0);
    ASSERT_EQ(fifo ? mkfifo(hosts.c_str(), 0644) : symlink(real.c_str(), hosts.c_str()), 0);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fifo ? " of a FIFO" : " through a link"));
      // Every reader runs in a child of its own, so an h1 cached by one case cannot make a later
      // one pass. The time limit turns an open that blocks on the FIFO into a failed check instead
      // of a hanging test.
      ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [&] { return c.read() ? 1 : 0; });
      EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
      EXPECT_EQ(r.exit_code, !fifo && c.link_read ? 1 : 0);
    }
  }
}

// With any one allocation failing, a load skips what it could not enter and
// leaves no half-made key behind (the sanitizer build checks for leaks).
TEST_F(HostsFile, LoadSurvivesEveryAllocationFailure) {
  // The lines cover a range with an alias, a key that is met again on a later line, two names that
  // share a key, and a plain host, so that failures strike while slots are being made as well as
  // while they are being extended.
  const std::string text = "10.0.0.1 n[1-2] al\n10.0.0.2 n1 n1.x\n10.0.0.3 other\n";
  dir_.Write("hosts", text);
  // Each round makes a later allocation fail, starting from a fresh cache. The loop has no fixed
  // end: it stops at the first n that the load does not reach, so it adapts when the number of
  // allocations changes.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ns::ResetForTest();
    initializeHostCache();
    ovx::allocFaults.failNth = n;
    EXPECT_EQ(makeNameCacheFromFile(dir_.Join("hosts").c_str(), FROM_HOST_FILE), 0);
    // failNth drops back to 0 when the fault strikes. A value that is still set means the load
    // finished with fewer than n allocations, and it must be cleared before the test's own
    // allocations can use it up.
    bool failed = ovx::allocFaults.failNth == 0;
    ovx::allocFaults.failNth = 0;
    sTab it;
    for (hEnt *e = h_firstEnt_(&ns::nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
      auto *arr = static_cast<cacheArray_t *>(e->hData);
      ASSERT_NE(arr, nullptr) << e->keyname;
      EXPECT_GT(arr->len, 0) << e->keyname;
    }
    if (!failed) {
      EXPECT_EQ(ListText(Slot("n1")->ai), "10.0.0.1/n1 10.0.0.2");
      break;
    }
  }
}

// getent over the same file, inside a mount namespace where it is bound over
// /etc/hosts (with a files-only host database), answers every row as the
// direct look-ups do.
TEST_F(HostsFile, DirectLookupsAgreeWithGetent) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces need root";
  if (access("/usr/bin/getent", X_OK) != 0) GTEST_SKIP() << "getent is not installed";
  if (access("/etc/host.conf", F_OK) != 0 || access("/etc/nsswitch.conf", F_OK) != 0)
    GTEST_SKIP() << "no /etc/host.conf or /etc/nsswitch.conf to bind over";
  Start(
      "10.10.0.1 alpha alpha.site.test al\n"
      "10.10.0.2 beta\n"
      "10.10.0.3 gamma gam\n"
      "# a comment\n"
      "10.10.0.4 delta   # after a comment mark\n"
      "10.10.0.5 gamma2 gamma-alias\n"
      "10.10.0.7\tbeta\tbeta7\n");
  // Only the files source may answer, or getent could bring in names from elsewhere. The line
  // "multi on" makes the resolver return all addresses of a name that stands on several lines, as
  // beta does here, instead of just the first.
  dir_.Write("nsswitch.conf", "hosts: files\n");
  dir_.Write("host.conf", "multi on\n");
  const std::vector<std::string> names = {"alpha", "alpha.site.test", "al", "beta", "gam", "delta",
                                          "gamma-alias", "beta7", "nosuch"};
  const std::vector<std::string> addrs = {"10.10.0.1", "10.10.0.2", "10.10.0.3", "10.10.0.4",
                                          "10.10.0.5", "10.10.0.7", "10.10.0.99"};
  // The mounts are made in a child with its own mount namespace, so the test process keeps the
  // real /etc. The codes from 100 up report a failed setup and cannot be mistaken for the count of
  // differing rows, which is at most 16.
  auto r = ovxtest::RunChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return 100;
    // Mounts may be shared with the parent namespace, and a bind over /etc/hosts would then reach
    // the host system. Making the whole tree private first prevents that.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 101;
    for (const char *f : {"hosts", "nsswitch.conf", "host.conf"})
      if (mount(dir_.Join(f).c_str(), (std::string("/etc/") + f).c_str(), nullptr, MS_BIND, nullptr) != 0) return 102;
    int bad = 0;
    // getent prints one line per address, with the name behind it. The addresses are joined with
    // blanks and the name is taken from the first line, which matches the canonical name on the
    // first record of our list. An unknown key leaves both texts empty.
    auto getent = [](const std::string &key, std::string *first) {
      auto out = ovxtest::RunProgram({"getent", "hosts", key});
      std::istringstream in(out.out);
      std::string line, list;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string addr, name;
        words >> addr >> name;
        if (list.empty()) *first = name;
        list += (list.empty() ? "" : " ") + addr;
      }
      return list;
    };
    for (const auto &n : names) {
      std::string name, theirs = getent(n, &name);
      addrinfo *ai = getAiFromQRTHostFileByName(n.c_str());
      std::string ours, ourName = ai != nullptr && ai->ai_canonname != nullptr ? ai->ai_canonname : "";
      for (const addrinfo *p = ai; p != nullptr; p = p->ai_next) ours += (ours.empty() ? "" : " ") + AddrText(p);
      ns_freeaddrinfo(ai);
      if (ours != theirs || ourName != name) {
        std::fprintf(stderr, "%s: ours <%s> %s, getent <%s> %s\n", n.c_str(), ours.c_str(), ourName.c_str(), theirs.c_str(), name.c_str());
        ++bad;
      }
    }
    for (const auto &a : addrs) {
      std::string name;
      getent(a, &name);
      AddrStorage_T ss = Addr(a.c_str());
      char dst[1025];
      std::string ours = getNiFromQRTHostFileBySockaddr(&ss, dst, sizeof dst) == 0 ? dst : "";
      if (ours != name) {
        std::fprintf(stderr, "%s: ours <%s>, getent <%s>\n", a.c_str(), ours.c_str(), name.c_str());
        ++bad;
      }
    }
    return bad;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// --- The DNS caching file ---

class DnsFile : public Cache {
 protected:
  // Daemon mode has to be on, because outside it the caching file is neither read nor written. The
  // directory holds no such file yet, so each test starts with an empty cache and decides itself
  // what is in the file.
  void SetUp() override {
    Cache::SetUp();
    setDaemonMode(1);
    ns_initarg_t arg{};
    arg.confDir = dir_.path().c_str();
    arg.qrtDnsCache = 1;
    arg.syslogFunctionP = CaptureLog;
    ns_init_(&arg);
    initializeHostCache();
    path_ = dir_.Join(".hosts.dnscache");
  }
  // Put frees the list once it has been entered, so callers hand over a fresh one each time and
  // must not use it afterwards.
  static void Put(const char *hname, addrinfo *ai, CacheEntryFrom from = FROM_HOST_DNS_CACHE) {
    putAiInNameCache(hname, ai, nullptr, 0, from);
    ns_freeaddrinfo(ai);
  }
  // A set is used because the order of the lines is not part of what is checked. Equal lines fall
  // together, and a missing file gives an empty set.
  std::set<std::string> FileLines() const {
    std::set<std::string> lines;
    std::istringstream in(ovxtest::ReadFile(path_).value_or(""));
    for (std::string l; std::getline(in, l);) lines.insert(l);
    return lines;
  }
  // Leftovers lists what else than the named files is in the directory.
  std::vector<std::string> Leftovers(const std::set<std::string> &expected) const {
    // Names that begin with a dot are passed over unless they begin with .hosts. This drops the
    // entries for the directory itself and its parent but still shows a temporary file named after
    // the caching file.
    std::vector<std::string> out;
    DIR *d = opendir(dir_.path().c_str());
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' || std::strncmp(e->d_name, ".hosts", 6) == 0)
        if (!expected.count(e->d_name)) out.push_back(e->d_name);
    closedir(d);
    return out;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(DnsFile, WritesResolverAnswersOnly) {
  // The attributes 0x10 and 0x20 both keep a host out of the file. The value -1 for the other
  // names does not.
  ns_setGetHostAttribFuncPointer_([](const char *h, int) {
    return std::strcmp(h, "skip10") == 0 ? 0x10 : std::strcmp(h, "skip20") == 0 ? 0x20 : -1;
  });
  Put("hosta.site.test", List({{"10.0.0.5", "hosta"}}));
  ASSERT_EQ(flushHostDNSNameCacheToFile(), 0);
  // A line holds the address, the canonical name and then the names that differ from it, separated
  // by tabs. A name equal to the canonical one is not repeated, which is why loop and six below
  // have only two fields.
  EXPECT_EQ(ovxtest::ReadFile(path_).value_or(""), "10.0.0.5\thosta\thosta.site.test\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mode matters to the reader as well: a file that its group or others can write is refused
  // when it is loaded.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  Put("loop", List({{"127.0.0.1", "loop"}, {"10.0.0.6", "loop"}}));
  Put("six", List({{"::1", "six"}}));
  Put("nocanon", List({{"10.0.0.7", nullptr}}));
  Put("fromfile", List({{"10.0.0.8", "fromfile"}}), FROM_HOST_FILE);
  Put("fromreg", List({{"10.0.0.9", "fromreg"}}), FROM_REG_HOSTS_CACHE);
  Put("skip10", List({{"10.0.0.10", "skip10"}}));
  Put("skip20", List({{"10.0.0.11", "skip20"}}));
  Put("neg", nullptr);
  Put("hosta", List({{"10.0.0.5", "x"}}));  // same slot: the name stays hosta
  Put("hostb.a", List({{"10.0.0.12", "hostb"}}));
  Put("hostb.b", List({{"10.0.0.12", "hostb"}}));  // two names, one pair
  ASSERT_EQ(flushHostDNSNameCacheToFile(), 0);
  std::set<std::string> lines = FileLines();
  EXPECT_TRUE(lines.count("10.0.0.5\thosta\thosta.site.test")) << ovxtest::ReadFile(path_).value_or("");
  EXPECT_TRUE(lines.count("10.0.0.6\tloop"));
  EXPECT_TRUE(lines.count("::1\tsix"));
  EXPECT_TRUE(lines.count("10.0.0.12\thostb\thostb.a\thostb.b") || lines.count("10.0.0.12\thostb\thostb.b\thostb.a"));
  // The four lines are those of hosta, loop, six and hostb. Entries without a canonical name, from
  // the hosts file or the registered hosts, with a skipping attribute or with a negative answer
  // add nothing.
  EXPECT_EQ(lines.size(), 4u) << ovxtest::ReadFile(path_).value_or("");
  EXPECT_TRUE(Leftovers({".hosts.dnscache"}).empty());
}

TEST_F(DnsFile, ANewProcessLoadsWhatWasFlushed) {
  Put("hosta.site.test", List({{"10.0.0.5", "hosta"}, {"10.0.0.15", nullptr}}));
  Put("nodeb", List({{"10.0.0.6", "nodeb"}}));
  ASSERT_EQ(flushHostDNSNameCacheToFile(), 0);
  // The child clears the state it inherited and starts again on the same directory, so whatever it
  // finds can only come from the file. Each exit code names the check that failed.
  auto r = ovxtest::RunChild([&] {
    ns::ResetForTest();
    setDaemonMode(1);
    ns_initarg_t arg{};
    arg.confDir = dir_.path().c_str();
    arg.qrtDnsCache = 1;
    ns_init_(&arg);
    if (ns::dnsCacheFileLoaded != 1) return 10;
    nameCacheEntry_t *a = Slot("hosta.site.test"), *b = Slot("nodeb");
    if (a == nullptr || b == nullptr || a->from != FROM_HOST_DNS_CACHE) return 11;
    // 10.0.0.15 had no canonical name, so it was not written.
    if (ListText(a->ai) != "10.0.0.5/hosta" || ListText(Slot("hosta")->ai) != "10.0.0.5/hosta") return 12;
    if (ListText(b->ai) != "10.0.0.6/nodeb") return 14;
    // The key is the address as a decimal number in host order: 10 times 16777216 plus 6 gives
    // 167772166. The load must fill this reverse cache too, not only the one by name.
    hEnt *rev = h_getEnt_(&ns::addrCache, "_ADDR_=167772166");  // 10.0.0.6
    if (rev == nullptr || std::strcmp(static_cast<addrCacheEntry_t *>(rev->hData)->hname, "nodeb") != 0) return 15;
    loadQRTDnsCacheFile();  // once per process
    return Slots("nodeb")->len == 1 && ListText(Slot("nodeb")->ai) == "10.0.0.6/nodeb" ? 0 : 16;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(DnsFile, FlushIntervals) {
  time_t now = 1000000;
  ovxtest::FakeClock clock(now);
  Put("h", List({{"10.0.0.1", "h"}}));
  checkDNSCacheFlush(nullptr);  // the first check flushes
  EXPECT_EQ(getDNSCacheFlushTime(), now);
  ASSERT_TRUE(ovxtest::ReadFile(path_).has_value());
  // The file is removed after each flush, so its presence after the next check tells whether that
  // check wrote it.
  unlink(path_.c_str());
  // The default interval is 86400 seconds and must be exceeded, not just reached. Exactly one day
  // after the last flush nothing is written, and one second later the file is back.
  clock.Set(now += 86400);
  checkDNSCacheFlush(nullptr);
  EXPECT_FALSE(ovxtest::ReadFile(path_).has_value());
  clock.Set(now += 1);
  checkDNSCacheFlush(nullptr);
  EXPECT_TRUE(ovxtest::ReadFile(path_).has_value());
  unlink(path_.c_str());
  clock.Set(now += 11);
  // The interval text may carry a unit. Eleven seconds have passed since the last flush, which is
  // more than the ten given here.
  checkDNSCacheFlush("10s");
  EXPECT_TRUE(ovxtest::ReadFile(path_).has_value());
  unlink(path_.c_str());
  // With the last flush set to 0, any usable interval would have run out long ago. That no file
  // appears and the time stays 0 therefore shows that zero, negative and unreadable texts turn the
  // check off.
  setDNSCacheFlushTime(0);
  for (const char *never : {"0", "-3", "abc"}) checkDNSCacheFlush(never);
  EXPECT_FALSE(ovxtest::ReadFile(path_).has_value());
  EXPECT_EQ(getDNSCacheFlushTime(), 0);

  // Switched off in daemon mode: checks and flushes remove the file.
  dir_.Write(".hosts.dnscache", "10.0.0.1\th\n");
  ns::disableDnsCacheFile = 1;
  checkDNSCacheFlush(nullptr);
  EXPECT_FALSE(ovxtest::ReadFile(path_).has_value());
  dir_.Write(".hosts.dnscache", "10.0.0.1\th\n");
  EXPECT_EQ(flushHostDNSNameCacheToFile(), 0);
  EXPECT_FALSE(ovxtest::ReadFile(path_).has_value());

  // Outside daemon mode the file is neither written nor removed nor read.
  dir_.Write(".hosts.dnscache", "10.0.0.2\tg\n");
  setDaemonMode(0);
  checkDNSCacheFlush(nullptr);
  delDnsCacheFile();
  // The file is enabled again, so only the missing daemon mode can keep the flush and the load
  // from touching it.
  ns::disableDnsCacheFile = 0;
  EXPECT_EQ(flushHostDNSNameCacheToFile(), 0);
  loadQRTDnsCacheFile();
  EXPECT_EQ(ovxtest::ReadFile(path_).value_or(""), "10.0.0.2\tg\n");
  EXPECT_EQ(Slot("g"), nullptr);
  setDaemonMode(1);
  loadQRTDnsCacheFile();  // a forward lookup after daemon mode came on loads it
  EXPECT_NE(Slot("g"), nullptr);
}

TEST_F(DnsFile, Paths) {
  char path[4096];
  getDNSCachingFilePath(path, sizeof path);
  EXPECT_EQ(std::string(path), path_);
  ns::nonShared = 1;
  ns::qrtTmpDir = "/scratch/tmp";
  getDNSCachingFilePath(path, sizeof path);
  EXPECT_STREQ(path, "/scratch/tmp/.hosts.dnscache");
  // Without a temporary directory the prefix is empty and the path lies directly under the root.
  ns::qrtTmpDir = nullptr;
  getDNSCachingFilePath(path, sizeof path);
  EXPECT_STREQ(path, "/.hosts.dnscache");
  // Eight bytes hold the seven characters of /.hosts and the terminator: a path that is too long
  // is cut, not refused.
  getDNSCachingFilePath(path, 8);
  EXPECT_STREQ(path, "/.hosts");
}

TEST_F(DnsFile, PlantedFilesAreNotLoaded) {
  // The target of the link is an ordinary file with a valid line, so in that case the link itself
  // must be the reason for the refusal.
  std::string good = dir_.Write("good", "10.0.0.3\tplanted\n");
  struct Case {
    const char *what;
    std::function<bool()> plant;
  } cases[] = {
      {"group-writable", [&] { return dir_.Write(".hosts.dnscache", "10.0.0.3\tplanted\n", 0664), true; }},
      {"writable by others", [&] { return dir_.Write(".hosts.dnscache", "10.0.0.3\tplanted\n", 0646), true; }},
      {"a link", [&] { return symlink(good.c_str(), path_.c_str()) == 0; }},
      {"a directory", [&] { return mkdir(path_.c_str(), 0755) == 0; }},
      {"a FIFO", [&] { return mkfifo(path_.c_str(), 0644) == 0; }},
      {"another owner",
       [&] {
         dir_.Write(".hosts.dnscache", "10.0.0.3\tplanted\n");
         return geteuid() == 0 && chown(path_.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ::remove(path_.c_str());
    if (!c.plant()) {
      if (std::string(c.what) == "another owner") continue;  // needs root to give a file away
      FAIL() << "could not plant";
    }
    // The mark is cleared for each case, so that a load that wrongly succeeded earlier cannot stop
    // the next one from being tried.
    ns::dnsCacheFileLoaded = 0;
    loadQRTDnsCacheFile();
    EXPECT_EQ(ns::dnsCacheFileLoaded, 0);
    EXPECT_EQ(Slot("planted"), nullptr);
  }
  ::remove(path_.c_str());
  // The same line is now put in a private file of the same owner and does load. This shows that
  // the cases above were refused for the kind, mode or owner of the file and not for its content.
  dir_.Write(".hosts.dnscache", "10.0.0.3\tplanted\n", 0600);
  loadQRTDnsCacheFile();
  EXPECT_EQ(ns::dnsCacheFileLoaded, 1);
  EXPECT_NE(Slot("planted"), nullptr);
}

// A writer killed part way, at whatever byte, leaves the old file and
// nothing beside it.
TEST_F(DnsFile, AKilledWriterLeavesNothingBehind) {
  // Two hundred hosts make the file long enough for the 25 kills to fall at different places in
  // the writing.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "host" + std::to_string(i);
    const std::string addr = "10.0.1." + std::to_string(i);
    Put((name + ".site.test").c_str(), List({{addr.c_str(), name.c_str()}}));
  }
  ASSERT_EQ(flushHostDNSNameCacheToFile(), 0);
  const std::string old = ovxtest::ReadFile(path_).value_or("");
  const off_t size = static_cast<off_t>(old.size());
  ASSERT_GT(size, 2000);
  EXPECT_EQ(ovxtest::KillAlongTheWay(size, 25, flushHostDNSNameCacheToFile,
                                     [&] {
                                       EXPECT_EQ(Leftovers({".hosts.dnscache"}), std::vector<std::string>{});
                                       EXPECT_EQ(ovxtest::ReadFile(path_).value_or(""), old);
                                     }),
            25);
}

TEST_F(DnsFile, AFailedWriteLeavesTheOldFile) {
  Put("h", List({{"10.0.0.1", "h"}}));
  // A directory where the file should be: the rename fails, nothing is left.
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  my_logclass = LC_TRACE;
  EXPECT_EQ(flushHostDNSNameCacheToFile(), -1);
  struct stat st;
  EXPECT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(Leftovers({".hosts.dnscache"}).empty());
  EXPECT_TRUE(Logged("flushHostDNSNameCacheToFile: Fail to rename <"));
  rmdir(path_.c_str());
  // A directory that cannot be written: no temporary file can be made.
  ns::ResetForTest();
  // Daemon mode is set again after the reset, because a flush outside it returns 0 without trying
  // to write and the failure would not show.
  setDaemonMode(1);
  ns_setSyslogFuncPointer(CaptureLog);
  ns::disableDnsCacheFile = 0;
  ns_initarg_t arg{};
  arg.confDir = "/nonexistent-dir-of-this-test";
  arg.qrtDnsCache = 1;
  arg.syslogFunctionP = CaptureLog;
  ns_init_(&arg);
  initializeHostCache();
  Put("h", List({{"10.0.0.1", "h"}}));
  EXPECT_EQ(flushHostDNSNameCacheToFile(), -1);
  EXPECT_TRUE(Logged("can not create temporary name cache file"));
}

TEST_F(DnsFile, OutOfMemoryKeepsTheOldFile) {
  for (int i = 0; i < 5; ++i) {
    std::string name = "h" + std::to_string(i) + ".alias";
    Put(name.c_str(), List({{("10.0.0." + std::to_string(i)).c_str(), ("h" + std::to_string(i)).c_str()}}));
  }
  dir_.Write(".hosts.dnscache", "10.9.9.9\told\n");
  // As in the load test, the failing allocation moves on until a flush gets through without
  // meeting it. Up to then every flush must return -1 and leave the old line as it was. The clean
  // run replaces it with one line for each of the five hosts.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    ovx::allocFaults.failNth = n;
    int rc = flushHostDNSNameCacheToFile();
    bool failed = ovx::allocFaults.failNth == 0;
    ovx::allocFaults.failNth = 0;
    if (!failed) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(FileLines().size(), 5u);
      break;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ovxtest::ReadFile(path_).value_or(""), "10.9.9.9\told\n");
  }
}

TEST_F(DnsFile, AFullFilesystemLeavesTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  auto r = ovxtest::RunChild([&] {
    if (unshare(CLONE_NEWNS) != 0) return 100;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 101;
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") != 0) return 102;
    const std::string old = "10.0.0.1\told\n";
    // The old file has to be written before the filler takes the rest of the space.
    dir_.Write(".hosts.dnscache", old);
    // Fill what is left.
    FILE *filler = std::fopen(dir_.Join("filler").c_str(), "w");
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    for (int i = 0; i < 3000; ++i) {
      std::string name = "host" + std::to_string(i) + ".example.test";
      // Dividing by 250 keeps each part of the address below 256 and all 3000 addresses distinct:
      // the last one, 2999, gives 10.1.11.249.
      std::string addr = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      Put(name.c_str(), List({{addr.c_str(), name.c_str()}}));
    }
    if (flushHostDNSNameCacheToFile() != -1) return 1;
    if (ovxtest::ReadFile(path_).value_or("") != old) return 2;
    // The filler is the test's own and may stay. Anything else, such as a partly written temporary
    // file, counts as left behind.
    if (!Leftovers({".hosts.dnscache", "filler"}).empty()) return 3;
    return Logged("flushHostDNSNameCacheToFile: failed to write") ? 0 : 4;
  });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
