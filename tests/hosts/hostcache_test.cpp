// The host-entry cache and its hosts-file readers: the table built from the
// cluster hosts file and the line-by-line searches (with the network filter
// order), look-ups by name and address with lifetimes, DHCP clients and
// replacement by last access, the own name and the peer texts. The name
// service is asked only inside a namespace of the case's own, where the
// scripted responder counts every query (resolver_ns.h); elsewhere
// DISABLE_HNAME_SERVER keeps the cache to its hosts file.
#include <arpa/inet.h>
#include <locale.h>
#include <netdb.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "config/internal.h"
#include "hostname.h"
#include "hosts/internal.h"
#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.hostcache.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.params.h"
#include "lib.syslog.h"
#include "log/internal.h"
#include "resolver_ns.h"
#include "resolverchild.h"
#include "resolverchild_internal.h"
#include "seams.h"
#include "support.h"
#include "tzkutil.h"

namespace {

using ovxtest::DnsName;
using ovxtest::ReverseName;
using ovxtest::ScopedSeam;

int initenvRc = 0;
int StubInitenv(config_param *, char *) { return initenvRc; }
std::string sysHostName = "hosta";
int FakeGethostname(char *name, size_t len) {
  std::snprintf(name, len, "%s", sysHostName.c_str());
  return 0;
}
char *FakeLogHost() { return const_cast<char *>("loghost"); }

int attribAnswer = -1;
int attribCalls = 0;
int Attrib(const char *, int) {
  ++attribCalls;
  return attribAnswer;
}

in_addr A(const char *text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a;
}

std::string Dotted(const void *addr) {
  char buf[INET_ADDRSTRLEN] = "-";
  if (addr != nullptr) inet_ntop(AF_INET, addr, buf, sizeof buf);
  return buf;
}

// Text of an entry: "name|alias,alias|addr,addr", or "null".
std::string Text(const hostent *he) {
  if (he == nullptr) return "null";
  std::string out = std::string(he->h_name != nullptr ? he->h_name : "(null)") + "|";
  for (char **a = he->h_aliases; a != nullptr && *a != nullptr; ++a) out += std::string(a == he->h_aliases ? "" : ",") + *a;
  out += "|";
  for (char **a = he->h_addr_list; a != nullptr && *a != nullptr; ++a)
    out += (a == he->h_addr_list ? "" : ",") + Dotted(*a);
  return out;
}

// The strip-domain list encoded as the configuration keeps it.
std::string Encoded(const std::vector<std::string> &domains) {
  std::string out;
  for (const auto &d : domains) out += static_cast<char>(d.size()) + d;
  return out;
}

class HostCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx::ResetHostCacheForTest();
    ovx::ResetHostFileForTest();
    initenvRc = 0;
    sysHostName = "hosta";
    attribAnswer = -1;
    attribCalls = 0;
    _qr_openlog("htest", log_.path().c_str(), 0, "LOG_DEBUG3");
  }
  void TearDown() override {
    qr_closelog_ext();
    ovx::ResetHostCacheForTest();
    ovx::ResetHostFileForTest();
  }
  void Hosts(const std::string &text) { conf_.Write("hosts", text); }
  // Filters sets qrtHostNetFilter to |f| (a null entry is a missing filter).
  void Filters(std::vector<const char *> f) {
    filters_ = std::move(f);
    qrtHostNetFilter.cnt = static_cast<int>(filters_.size());
    qrtHostNetFilter.filters = const_cast<char **>(filters_.data());
  }
  std::string Log() const { return ovxtest::ReadFile(log_.Join("htest.log.loghost")).value_or(""); }
  bool Logged(const std::string &part) const { return Log().find(part) != std::string::npos; }
  // Fresh starts from an empty cache and table, as a new process does.
  void Fresh() {
    ovx::ResetHostCacheForTest();
    ovx::ResetHostFileForTest();
  }

  ovxtest::TempDir conf_, log_;
  std::vector<const char *> filters_;
  ovxtest::ScopedLogSettings settings_;
  ScopedSeam<char *(*)()> logHost_{ovx::logSeams.hostName, FakeLogHost};
  ScopedSeam<int> logclass_{logclass, LC_TRACE | LC_COMM};
  ScopedSeam<ovx::HostSeams> seams_{ovx::hostSeams, {StubInitenv, FakeGethostname}};
  ScopedSeam<qrtHostNetFilter_t> filter_{qrtHostNetFilter, {}};
  ScopedSeam<int (*)(const char *, int)> hook_{getHostAttribFuncP, nullptr};
  ScopedSeam<int> qrerrno_{qrerrno};
  ScopedSeam<int> perf_{nPERF_FindHostInCacheByNameCnt};
  ScopedSeam<int> virtual_{virtualCluster, 0};
  ScopedSeam<char *> virtualName_{myVirtualHostname, nullptr};
  ScopedSeam<TZK_IP_MASK_LIST> masks_{ovxPreferredIPMaskList, nullptr};
  ovxtest::ScopedText strip_{stripDomains_, std::nullopt};
  ovxtest::ScopedParam qrtConf_{GP_QRT_CONFDIR, conf_.path()};
  ovxtest::ScopedParam ovxConf_{GP_OVX_CONFDIR, conf_.path()};
  ovxtest::ScopedParam dhcp_{GP_QRT_DHCP_ENV, std::nullopt};
  ovxtest::ScopedParam qrtOff_{GP_QRT_HOST_CACHE_DISABLE, std::nullopt};
  ovxtest::ScopedParam ovxOff_{GP_OVX_HOST_CACHE_DISABLE, std::nullopt};
  ovxtest::ScopedEnv noDns_{"DISABLE_HNAME_SERVER", "1"};
  ovxtest::ScopedEnv virtualEnv_{"VIRTUAL_HOSTNAME", std::nullopt};
};

// --- The hosts file --------------------------------------------------------

struct TableCase {
  const char *name;
  std::string file;
  std::vector<const char *> filters;
  const char *key;       // looked up with getHashCacheEnt
  std::string expected;  // Text of the entry
};

TEST_F(HostCache, TableFromTheHostsFile) {
  const std::string hostab = "10.0.0.1 hostab\n10.0.0.2 hostab\n";
  std::string many = "10.0.0.7 many";
  for (int i = 0; i < 600; ++i) many += " m" + std::to_string(i);
  std::string manyAliases;
  for (int i = 0; i < 511; ++i) manyAliases += std::string(i ? "," : "") + "m" + std::to_string(i);
  const std::vector<TableCase> cases = {
      {"two lines, file order", hostab, {}, "hostab", "hostab||10.0.0.1,10.0.0.2"},
      {"filter order wins", hostab, {"10.0.0.2", "10.0.0.1"}, "hostab", "hostab||10.0.0.2,10.0.0.1"},
      {"outside the one filter: dropped", hostab, {"10.0.0.1"}, "hostab", "hostab||10.0.0.1"},
      {"outside every filter: no address", hostab, {"10.9.*.*"}, "hostab", "hostab||"},
      {"range alias: one key per member", "10.0.0.5 hostr node[1-3] plain\n", {}, "node2",
       "hostr|node1,node2,node3,plain|10.0.0.5"},
      {"first definition wins", "10.0.0.5 hostr node[1-3]\n10.0.0.6 node2 other\n", {}, "node2",
       "hostr|node1,node2,node3,other|10.0.0.5,10.0.0.6"},
      {"a later line adds to the entry", "10.0.0.5 hostr\n10.0.0.6 hostr more\n", {}, "more", "hostr|more|10.0.0.5,10.0.0.6"},
      {"511 further names", many + "\n", {}, "m510", "many|" + manyAliases + "|10.0.0.7"},
      {"512th name ignored", many + "\n", {}, "m511", "null"},
      {"comment and continuation", "# c\n10.0.0.8 cont \\\n  joined # note\n", {}, "joined", "cont|joined|10.0.0.8"},
      // inet_addr would make these the broadcast address.
      {"word not an address: skipped", "bad hostbad\n", {}, "hostbad", "null"},
      {"IPv6 address: skipped", "::1 hostsix\n", {}, "hostsix", "null"},
      {"out of range: skipped", "10.0.0.300 hostbig\n", {}, "hostbig", "null"},
      {"one word: skipped", "10.0.0.9\n", {}, "10.0.0.9", "null"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Hosts(c.file);
    Filters(c.filters);
    my_gethostbyname("nosuch");  // builds the table
    EXPECT_EQ(Text(getHashCacheEnt(c.key)), c.expected);
  }
}

TEST_F(HostCache, TableDisabledByAnyValueAndBuiltOnce) {
  for (const int row : {GP_QRT_HOST_CACHE_DISABLE, GP_OVX_HOST_CACHE_DISABLE}) {
    SCOPED_TRACE(row);
    Fresh();
    Hosts("10.0.0.1 hosta\n");
    // The pair is made equal: both rows are put back.
    ovxtest::ScopedParam other(row == GP_QRT_HOST_CACHE_DISABLE ? GP_OVX_HOST_CACHE_DISABLE : GP_QRT_HOST_CACHE_DISABLE,
                               std::nullopt);
    ovxtest::ScopedParam off(row, "N");
    EXPECT_EQ(Text(my_gethostbyname("hosta")), "hosta||10.0.0.1");  // read from the file
    EXPECT_EQ(getHashCacheEnt("hosta"), nullptr);
    Hosts("10.0.0.2 hosta\n");
    EXPECT_EQ(Text(my_gethostbyname("hosta")), "hosta||10.0.0.2");  // and read again
  }
  // Built once: a changed file does not reach the table.
  Fresh();
  Hosts("10.0.0.1 hosta\n");
  EXPECT_EQ(Text(my_gethostbyname("hosta")), "hosta||10.0.0.1");
  Hosts("10.0.0.2 hosta\n");
  EXPECT_EQ(Text(my_gethostbyname("hosta")), "hosta||10.0.0.1");
}

TEST_F(HostCache, TableBuildOutOfMemoryLeavesNoTable) {
  Hosts("10.0.0.1 hosta a1 a2\n10.0.0.2 hosta a3\n10.0.0.3 hostb r[1-2]\n");
  logclass = 0;  // only the build allocates
  int refused = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    Fresh();
    qrerrno = 0;
    ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(n);
    my_gethostbyname("nosuch");
    if (!fail.Fired()) break;
    // The range checker absorbs its own failure (the token then stands for
    // itself); every failure of the build leaves no table at all.
    if (qrerrno != 23) continue;
    ++refused;
    EXPECT_EQ(getHashCacheEnt("hosta"), nullptr);
    EXPECT_EQ(getHashCacheEnt("hostb"), nullptr);
  }
  EXPECT_GE(refused, 10);
}

struct SearchCase {
  const char *name;
  std::vector<const char *> filters;
  const char *asked;
  const char *expected;
};

// The line-by-line search (no table): names as written, equalHost_ and
// ranges, the filter's choice among matching lines.
TEST_F(HostCache, LineSearchByName) {
  ovxtest::ScopedParam off(GP_QRT_HOST_CACHE_DISABLE, "y");
  Hosts("bad hostx\n10.0.0.1 HostA.Site.Test alias-a node[1-3] # c\n10.0.0.2 hostb\n10.0.1.2 hostb\n");
  const std::vector<SearchCase> cases = {
      {"short name", {}, "hosta", "HostA.Site.Test|alias-a,node[1-3]|10.0.0.1"},
      {"alias", {}, "alias-a.site.test", "HostA.Site.Test|alias-a,node[1-3]|10.0.0.1"},
      {"range member", {}, "node3", "HostA.Site.Test|alias-a,node[1-3]|10.0.0.1"},
      {"not a member", {}, "node4", "null"},
      {"first line without filters", {}, "hostb", "hostb||10.0.0.2"},
      {"most preferred filter", {"10.0.1.*", "10.0.0.*"}, "hostb", "hostb||10.0.1.2"},
      {"outside every filter", {"10.9.*.*"}, "hostb", "null"},
      {"no address word", {}, "hostx", "null"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Filters(c.filters);
    EXPECT_EQ(Text(my_gethostbyname(c.asked)), c.expected);
  }
}

// The tail of an over-long line is dropped, not read as a line of its own.
TEST_F(HostCache, OverLongLineTailIsNoLine) {
  ovxtest::ScopedParam off(GP_QRT_HOST_CACHE_DISABLE, "y");
  const std::string head = "10.0.0.8 longhost ";
  Hosts(head + std::string(1023 - head.size(), 'x') + "10.0.0.9 tailhost\n10.0.0.10 after\n");
  EXPECT_EQ(Text(my_gethostbyname("longhost")).substr(0, 9), "longhost|");
  EXPECT_EQ(my_gethostbyname("tailhost"), nullptr);
  in_addr tail = A("10.0.0.9");
  EXPECT_EQ(ovx::my_gethostbyaddr(&tail), nullptr);
  EXPECT_EQ(Text(my_gethostbyname("after")), "after||10.0.0.10");
}

TEST_F(HostCache, LineSearchByAddress) {
  Hosts("garbage hostg\n10.0.0.1 hosta a1 node[1-2]\n10.0.0.2\n10.0.0.2 hostb\n");
  Filters({"192.168.*"});  // the search by address does not filter
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"10.0.0.1", "hosta|a1,node[1-2]|10.0.0.1"},
      {"10.0.0.2", "hostb||10.0.0.2"},  // the first line holding a name
      {"255.255.255.255", "null"},      // what inet_addr made of "garbage"
      {"10.0.0.3", "null"},
  };
  for (const auto &[addr, expected] : cases) {
    SCOPED_TRACE(addr);
    in_addr a = A(addr);
    EXPECT_EQ(Text(ovx::my_gethostbyaddr(&a)), expected);
  }
  initenvRc = -1;
  in_addr a = A("10.0.0.1");
  EXPECT_EQ(ovx::my_gethostbyaddr(&a), nullptr);
  EXPECT_EQ(my_gethostbyname("hosta"), nullptr);
}

TEST_F(HostCache, FilterOrder) {
  const std::vector<std::tuple<std::vector<const char *>, const char *, int>> cases = {
      {{}, "10.1.2.3", 0},
      {{}, "", 0},
      {{"10.1.*.*", nullptr, "10.*.*.*"}, "10.1.2.3", 0},
      {{"10.1.*.*", nullptr, "10.*.*.*"}, "10.2.0.1", 2},
      {{"10.1.*.*", nullptr, "10.*.*.*"}, "192.168.0.1", -1},
      {{"10.1.*.*"}, "", -1},
      {{"10.1.*.*"}, nullptr, -1},
  };
  for (const auto &[filters, addr, order] : cases) {
    SCOPED_TRACE(addr != nullptr ? addr : "null");
    Filters(filters);
    EXPECT_EQ(ovx::matchAddrWithQrtHostNetFilter(addr), order);
  }
  EXPECT_TRUE(Logged("QRT_HOST_NET_FILTER[1] is NULL"));
  Filters({});
  initenvRc = -1;
  EXPECT_EQ(ovx::matchAddrWithQrtHostNetFilter("10.1.2.3"), -1);
}

// --- The cache, from the hosts file ------------------------------------------

struct LookupCase {
  const char *name;
  std::function<std::string()> call;
  std::string expected;
  int err;  // qrerrno after a failure
};

TEST_F(HostCache, LookupsByNameAndAddress) {
  const std::string name127(127, 'n'), name128(128, 'n');
  Hosts("10.0.0.1 HostA.SITE.test alias-a node[1-3]\n10.0.0.2 hostb\n10.0.0.3 hostb\n10.0.0.4 hostxsite.test\n" +
        name127 + " \n10.0.0.5 " + name127 + "\n10.0.0.6 " + name128 + "\n");
  const std::string strip = Encoded({"site.test"});
  ovxtest::ScopedText list(stripDomains_, strip);
  auto addrOf = [](const char *p) { return p != nullptr ? Dotted(p) : std::string("null"); };
  auto byAddr = [](const char *text, auto fn) {
    in_addr a = A(text);
    return fn(&a);
  };
  auto str = [](const char *s) { return std::string(s != nullptr ? s : "null"); };
  const std::vector<LookupCase> cases = {
      {"name, in any case, unified", [] { return Text(Gethostbyname_("HOSTA")); }, "hosta|alias-a,node[1-3]|10.0.0.1", 0},
      {"range member through the table", [] { return Text(Gethostbyname_("node2")); },
       "hosta|alias-a,node1,node2,node3|10.0.0.1", 0},
      {"domain without a dot before it", [&] { return str(getHostOfficialByName_("hostxsite.test")); }, "hostx", 0},
      {"official name", [&] { return str(getHostOfficialByName_("alias-a")); }, "hosta", 0},
      {"entry", [] { return Text(getHostEntryByName_("hostb")); }, "hostb||10.0.0.2,10.0.0.3", 0},
      {"first address", [&] { return addrOf(getHostFirstAddr_("hostb")); }, "10.0.0.2", 0},
      {"valid host", [] { return std::to_string(isValidHost_("hostb")); }, "1", 0},
      {"by address, confirmed forward", [&] { return Text(byAddr("10.0.0.3", getHostEntryByAddr_)); },
       "hostb||10.0.0.2,10.0.0.3", 0},
      {"official by address", [&] { return str(byAddr("10.0.0.1", getHostOfficialByAddr_)); }, "hosta", 0},
      {"Gethostbyaddr_", [&] { return Text(byAddr("10.0.0.2", [](in_addr *a) { return Gethostbyaddr_(a, 4, AF_INET); })); },
       "hostb||10.0.0.2,10.0.0.3", 0},
      {"127 characters", [&] { return str(Gethostbyname_(name127.c_str()) != nullptr ? "found" : nullptr); }, "found", 0},
      {"128 characters", [&] { return Text(Gethostbyname_(name128.c_str())); }, "null", 46},
      {"unknown name", [] { return Text(Gethostbyname_("nosuch")); }, "null", 46},
      {"unknown address", [&] { return Text(byAddr("10.0.0.99", getHostEntryByAddr_)); }, "null", 46},
      {"invalid host", [] { return std::to_string(isValidHost_("nosuch")); }, "0", 46},
      {"null name", [] { return Text(Gethostbyname_(nullptr)); }, "null", 3},
      {"null address", [] { return Text(getHostEntryByAddr_(nullptr)); }, "null", 3},
      {"hosts file only: the same", [] { return Text(Gethostbyname_ex_("hostb", 0x1)); }, "hostb||10.0.0.2,10.0.0.3", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ovx::ResetHostCacheForTest();
    qrerrno = 0;
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(qrerrno, c.err);
  }
  // A name of 128 characters never reaches the cache.
  ovx::ResetHostCacheForTest();
  EXPECT_EQ(Gethostbyname_(name128.c_str()), nullptr);
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP, nullptr);
}

// Lifetimes: each row loads an entry at time 1000, changes its address in
// the file, then looks it up again |age| seconds later.
struct LifeCase {
  const char *name;
  bool dhcp;
  int attrib;
  int age;
  int (*again)();  // the second look-up; its result is ignored
  bool reloaded;
};
int ByName() { return Gethostbyname_("hostl") != nullptr; }
int Valid() { return isValidHost_("hostl"); }
int Official() { return getHostOfficialByName_("hostl") != nullptr; }
int Refresh() { return refreshHostAddr_("hostl") != nullptr; }

TEST_F(HostCache, LifetimesAndDhcpMode) {
  ovxtest::ScopedParam off(GP_QRT_HOST_CACHE_DISABLE, "y");  // every load reads the file
  ovxtest::FakeClock clock(1000);
  getHostAttribFuncP = Attrib;
  const std::vector<LifeCase> cases = {
      {"a day old: fresh", false, -1, 86400, ByName, false},
      {"older than a day", false, -1, 86401, ByName, true},
      {"older than a day, no options", false, -1, 86401, Valid, true},
      {"fresh, forced", false, -1, 0, Refresh, true},
      {"dhcp client, 1 s, option 0x2", true, -1, 1, ByName, true},
      {"dhcp client, 0 s", true, -1, 0, ByName, false},
      {"dhcp client, no options", true, -1, 1, Valid, false},
      {"dhcp client, official name", true, -1, 1, Official, false},
      {"dhcp server 0x1, 1 s", true, 0x1, 1, ByName, false},
      {"dhcp server 0x8, a day and 1 s", true, 0x8, 86401, ByName, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ovxtest::ScopedParam> dhcp;
    if (c.dhcp) dhcp.emplace(GP_QRT_DHCP_ENV, "n");  // any value
    Fresh();
    attribAnswer = c.attrib;
    clock.Set(1000);
    Hosts("10.0.0.1 hostl\n");
    ASSERT_NE(Gethostbyname_("hostl"), nullptr);
    EXPECT_EQ(isInDHCPEnv(), c.dhcp ? 1 : 0);
    Hosts("10.0.0.2 hostl\n");
    clock.Set(1000 + c.age);
    c.again();
    EXPECT_EQ(Dotted(ovx::hostNSCache.hostNSEntP[0].hp.h_addr_list[0]), c.reloaded ? "10.0.0.2" : "10.0.0.1");
  }
}

TEST_F(HostCache, FailedReloadKeepsTheOldEntry) {
  ovxtest::ScopedParam off(GP_QRT_HOST_CACHE_DISABLE, "y");
  ovxtest::FakeClock clock(1000);
  Hosts("10.0.0.1 hostl\n");
  ASSERT_NE(Gethostbyname_("hostl"), nullptr);
  Hosts("");
  EXPECT_EQ(Dotted(refreshHostAddr_("hostl")), "10.0.0.1");
  in_addr a = A("10.0.0.1");
  EXPECT_EQ(std::string(refreshHostName_(&a)), "hostl");
  EXPECT_TRUE(Logged("failed to update expired cache for host <hostl>.  Keeping old cache entry."));
  clock.Set(1000 + 86401);
  EXPECT_EQ(Text(Gethostbyname_("hostl")), "hostl||10.0.0.1");
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP[0].lastAccessTime, 1000);  // untouched by the failed reload
}

TEST_F(HostCache, DhcpClientWithoutAddress) {
  ovxtest::ScopedParam dhcp(GP_QRT_DHCP_ENV, "y");
  getHostAttribFuncP = Attrib;
  Hosts("");
  const std::vector<std::pair<int, int>> cases = {{0x2, 1}, {0x2 | 0x8, 0}, {0x1, 0}, {-1, 0}};
  for (const auto &[attrib, valid] : cases) {
    SCOPED_TRACE(attrib);
    Fresh();
    attribAnswer = attrib;
    EXPECT_EQ(isValidHost_("Client.One"), valid);
    EXPECT_EQ(Gethostbyname_("client.one"), nullptr);
    EXPECT_EQ(getHostFirstAddr_("client.one"), nullptr);
    EXPECT_EQ(getHostEntryByName_("client.one"), nullptr);
  }
  EXPECT_TRUE(Logged("host <client.one> is a DHCP client without addr"));
}

TEST_F(HostCache, ReplacementByLastAccess) {
  ovxtest::FakeClock clock(1000);
  std::vector<std::string> names;
  for (int i = 0; i < 6000; ++i) names.push_back("h" + std::to_string(i));
  in_addr a = A("10.1.0.1");
  char *addrs[] = {reinterpret_cast<char *>(&a), nullptr};
  auto set = [&](const std::string &n) {
    hostent he{const_cast<char *>(n.c_str()), nullptr, AF_INET, 4, addrs};
    return setHostEntry_(&he);
  };
  for (const auto &n : names) ASSERT_NE(set(n), nullptr);
  ASSERT_EQ(ovx::hostNSCache.numHostNSEnt, 6000);
  clock.Set(1001);
  ASSERT_EQ(isValidHost_("h0"), 1);  // h0 returned last; h1 to h5999 tie
  // A failed look-up on the full cache examines every slot and changes nothing.
  nPERF_FindHostInCacheByNameCnt = 0;
  EXPECT_EQ(Gethostbyname_("nosuch"), nullptr);
  EXPECT_EQ(nPERF_FindHostInCacheByNameCnt, 6000);
  EXPECT_STREQ(ovx::hostNSCache.hostNSEntP[1].hp.h_name, "h1");
  // The 6001st host takes the lowest slot among the oldest.
  ASSERT_NE(set("h6000"), nullptr);
  EXPECT_STREQ(ovx::hostNSCache.hostNSEntP[1].hp.h_name, "h6000");
  EXPECT_STREQ(ovx::hostNSCache.hostNSEntP[0].hp.h_name, "h0");
  ASSERT_NE(set("h6001"), nullptr);
  EXPECT_STREQ(ovx::hostNSCache.hostNSEntP[2].hp.h_name, "h6001");
  EXPECT_EQ(isValidHost_("h1"), 0);
}

// --- Which slot a look-up by name answers with ---------------------------

// SlotOf: the index of the slot holding |he|; SlotOfName: of the slot whose
// official name is the text |name|. -1 for null.
int SlotOf(const hostent *he) {
  if (he == nullptr) return -1;
  return static_cast<int>(reinterpret_cast<const ovx::hostNSCacheEntT *>(he) - ovx::hostNSCache.hostNSEntP);
}
int SlotOfName(const char *name) {
  for (int i = 0; name != nullptr && i < ovx::hostNSCache.numHostNSEnt; ++i)
    if (ovx::hostNSCache.hostNSEntP[i].hp.h_name == name) return i;
  return -1;
}

// SlotOfFirstAddr: the slot whose first address is |addr|; SlotWithAddr: the
// first slot that lists |addr|. -1 for none.
int SlotOfFirstAddr(const char *addr) {
  for (int i = 0; addr != nullptr && i < ovx::hostNSCache.numHostNSEnt; ++i) {
    char **list = ovx::hostNSCache.hostNSEntP[i].hp.h_addr_list;
    if (list != nullptr && list[0] == addr) return i;
  }
  return -1;
}
int SlotWithAddr(in_addr addr) {
  for (int i = 0; i < ovx::hostNSCache.numHostNSEnt; ++i) {
    const hostent &he = ovx::hostNSCache.hostNSEntP[i].hp;
    for (char **a = he.h_addr_list; he.h_name != nullptr && a != nullptr && *a != nullptr; ++a)
      if (std::memcmp(*a, &addr, 4) == 0) return i;
  }
  return -1;
}

// Entry stores |name| with |aliases| and the one address |addr| through
// setHostEntry_.
hostent *Entry(const std::string &name, const std::vector<std::string> &aliases, in_addr addr) {
  std::vector<char *> list;
  for (const auto &a : aliases) list.push_back(const_cast<char *>(a.c_str()));
  list.push_back(nullptr);
  char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  hostent he{const_cast<char *>(name.c_str()), list.data(), AF_INET, 4, addrs};
  return setHostEntry_(&he);
}

struct SlotCase {
  const char *asked;
  int slot;     // -1: not cached
  int counted;  // what nPERF_FindHostInCacheByNameCnt grows by
};

// CheckSlots looks every row up by name (as given, no lower-casing) and
// checks the slot that answers and the slots counted on the way.
void CheckSlots(const std::vector<SlotCase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    const int before = nPERF_FindHostInCacheByNameCnt;
    EXPECT_EQ(SlotOfName(getHostOfficialByName_(c.asked)), c.slot);
    EXPECT_EQ(nPERF_FindHostInCacheByNameCnt - before, c.counted);
  }
}

// The first slot in index order answers: its official name or an alias is
// the asked name by short name (either may go on with a domain), or a range
// alias holds it. Every slot in use up to the answer counts, a free one does
// not; a miss counts every slot in use.
TEST_F(HostCache, LookupByNameAnswersWithTheFirstMatchingSlot) {
  logclass = 0;
  ovxtest::FakeClock clock(1000);
  Hosts("10.3.0.4 realname filealias\n");
  ASSERT_EQ(SlotOf(Entry("Dup.One", {"shared", "Mixed.Case"}, A("10.3.0.1"))), 0);
  ASSERT_EQ(SlotOf(Entry("dup.two", {"node[1-4]", "shared"}, A("10.3.0.2"))), 1);
  ASSERT_EQ(SlotOf(Entry("realname", {"node3"}, A("10.3.0.2"))), 2);
  ASSERT_EQ(SlotOf(Gethostbyname_("filealias")), 3);  // a second "realname", from the file
  ASSERT_EQ(SlotOf(Entry("rack.x", {"r[a-c]"}, A("10.3.0.5"))), 4);
  ASSERT_EQ(SlotOf(Entry("other", {"REALNAME.dom", "dup"}, A("10.3.0.6"))), 5);
  ASSERT_EQ(Text(&ovx::hostNSCache.hostNSEntP[3].hp), "realname|filealias|10.3.0.4");
  CheckSlots({
      {"dup.one", 0, 1},         {"DUP.TWO", 1, 2},         {"dup", 0, 1},
      {"dup.two.site", 1, 2},    {"dup.three", 5, 6},       {"dup.", 5, 6},  // "dup" alone ends at the dot
      {"shared", 0, 1},          {"mixed", 0, 1},           {"MIXED.case.more", 0, 1},
      {"node3", 1, 2},  // the range comes before the alias
      {"node4.site", 1, 2},      {"node5", -1, 6},          {"node[1-4]", 1, 2},
      {"realname", 2, 3},        {"realname.", 2, 3},       {"REALNAME.dom.more", 2, 3},
      {"filealias", 3, 4},       {"rb", 4, 5},              {"rack.y", 4, 5},  // "r" and then 'a'
      {"rd", -1, 6},             {"rack.x.y", 4, 5},        {"other", 5, 6},
      {"", -1, 6},               {".lead", -1, 6},
  });

  // Full, then the least recently returned slot emptied by a store that
  // fails: the hole counts no more, and the next new host fills it.
  for (int i = 6; i < 6000; ++i) ASSERT_EQ(SlotOf(Entry("fill" + std::to_string(i), {}, A("10.4.0.1"))), i);
  clock.Set(1001);
  ASSERT_EQ(SlotOfName(getHostOfficialByName_("dup.one")), 0);
  {
    ovxtest::FailAllocation fail = ovxtest::FailAllocation::After(0);
    EXPECT_EQ(Entry("newhost", {}, A("10.3.0.7")), nullptr);
  }
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP[1].hp.h_name, nullptr);
  CheckSlots({{"dup.two", 5, 5}, {"shared", 0, 1}, {"node3", 2, 2}, {"node2", -1, 5999}, {"fill5999", 5999, 5999}});
  EXPECT_EQ(SlotOf(Entry("newhost", {}, A("10.3.0.7"))), 1);
  CheckSlots({{"newhost", 1, 2}, {"fill5999", 5999, 6000}});
  // Slots 3 and 4 are now the lowest of those last returned at 1000: a new
  // host takes slot 3, and the file's entry, loaded again, slot 4.
  EXPECT_EQ(SlotOf(Entry("another", {}, A("10.3.0.8"))), 3);
  CheckSlots({{"filealias", 4, 6000}, {"another", 3, 4}, {"realname", 2, 3}, {"rb", -1, 6000}});
}

// WalkSlots is the search a look-up by name makes, written out as a slot
// walk: the first slot in use that matches (and the slots in use counted up
// to it), else the first free slot, else the least recently returned (the
// lower index among equals), or slot 0 when none is in use.
struct Walked {
  int slot;
  bool found;
  int counted;
};
Walked WalkSlots(const char *name) {
  const ovx::hostNSCacheEntT *s = ovx::hostNSCache.hostNSEntP;
  int lru = -1, firstFree = -1, counted = 0;
  for (int i = 0; s != nullptr && i < ovx::hostNSCache.numHostNSEnt; ++i) {
    if (s[i].hp.h_name == nullptr) {
      if (firstFree < 0) firstFree = i;
      continue;
    }
    if (lru < 0 || s[i].lastAccessTime < s[lru].lastAccessTime) lru = i;
    ++counted;
    bool match = equalHost_(s[i].hp.h_name, name) == 1;
    for (char **a = s[i].hp.h_aliases; !match && a != nullptr && *a != nullptr; ++a)
      match = equalHost_(*a, name) == 1 || nodeInAlphaNumericRange(name, *a) == 1;
    if (match) return {i, true, counted};
  }
  return {lru < 0 ? 0 : firstFree >= 0 ? firstFree : lru, false, counted};
}

// A fixed-seed sequence of stores, look-ups, reloads, renames by port,
// failed stores and clock steps over a nearly full cache, cleaned up and
// filled again half-way, a third of it under another locale: every look-up
// and store lands where the slot walk says, with the walk's count.
TEST_F(HostCache, LookupsAndStoresLandWhereTheSlotWalkSays) {
  logclass = 0;
  ovxtest::FakeClock clock(5000);
  time_t now = 5000;
  Hosts("10.9.0.1 alpha.file alpha-f node[1-2]\n10.9.0.2 Gamma.File gamma\n10.9.0.3 beta.one rb\n");
  std::mt19937 rng(39);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> stems = {"alpha", "Beta", "gamma", "node1", "node2", "rb", "rc", "alpha-f", "", "dup"};
  const std::vector<std::string> tails = {"", ".one", ".two", ".one.x", ".", ".File"};
  const std::vector<std::string> ranges = {"node[1-3]", "r[a-b]", "node[2,5]", "alpha[1-2]"};
  auto name = [&] {
    std::string n = stems[pick(stems.size())];
    n += tails[pick(tails.size())];
    if (pick(4) == 0)
      for (char &c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  };
  unsigned nextAddr = 1;
  std::vector<int> stored;  // the slots of the stores, for the renames
  auto store = [&](bool failing) {
    const std::string official = name();
    std::vector<std::string> aliases;
    for (int k = pick(4); k > 0; --k) aliases.push_back(pick(5) == 0 ? ranges[pick(ranges.size())] : name());
    in_addr a{htonl(0x0a500000u | nextAddr++)};
    const Walked w = WalkSlots(official.c_str());
    if (failing) {
      ovxtest::FailAllocation fail = ovxtest::FailAllocation::After(0);
      EXPECT_EQ(Entry(official, aliases, a), nullptr);
      return;
    }
    const int slot = SlotOf(Entry(official, aliases, a));
    EXPECT_EQ(slot, w.slot);
    if (slot >= 0) stored.push_back(slot);
  };
  // lookUp checks a look-up by name that |fn| makes and turns into a slot.
  auto lookUp = [&](const std::string &n, int (*fn)(const char *)) {
    const Walked w = WalkSlots(n.c_str());
    const int before = nPERF_FindHostInCacheByNameCnt;
    const int got = fn(n.c_str());
    EXPECT_EQ(nPERF_FindHostInCacheByNameCnt - before, w.counted);
    if (w.found || got >= 0) {
      EXPECT_EQ(got, w.slot);  // a new host is loaded into the slot to use
    }
  };
  auto official = [](const char *n) { return SlotOfName(getHostOfficialByName_(n)); };
  auto reload = [](const char *n) { return SlotOfFirstAddr(refreshHostAddr_(n)); };
  // Room for 20 hosts at first; the stores fill it and then replace.
  auto fill = [&] {
    for (int i = 0; i < 5980; ++i) ASSERT_NE(Entry("f" + std::to_string(i), {}, in_addr{htonl(0x0b000000u | i)}), nullptr);
  };
  fill();
  // From step 1000 to 2000 another locale's case table is in force.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t before = uselocale(static_cast<locale_t>(0));
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    if (step == 1000 && utf8 != nullptr) uselocale(utf8);
    if (step == 2000) uselocale(before);
    if (step == 1500) {
      cleanupHostCache();
      stored.clear();
      fill();
    }
    const int op = pick(100);
    if (op < 45) {
      lookUp(name(), official);
    } else if (op < 50) {
      lookUp(name(), reload);
    } else if (op < 85) {
      store(false);
    } else if (op < 88) {
      store(true);
    } else if (op < 96) {
      clock.Set(++now);
    } else {
      // A peer's port written into a cached official name.
      if (stored.empty()) continue;
      const ovx::hostNSCacheEntT &e = ovx::hostNSCache.hostNSEntP[stored[pick(stored.size())]];
      if (e.hp.h_name == nullptr || e.hp.h_addr_list == nullptr || e.hp.h_addr_list[0] == nullptr) continue;
      sockaddr_in from{};
      from.sin_family = AF_INET;
      std::memcpy(&from.sin_addr, e.hp.h_addr_list[0], 4);
      from.sin_port = htons(pick(2) == 0 ? 7000 : 6878);
      EXPECT_EQ(SlotOf(Gethostbyport_(&from, nullptr, 6878)), SlotWithAddr(from.sin_addr));
    }
  }
  if (utf8 != nullptr) freelocale(utf8);
}

TEST_F(HostCache, SetHostEntryAndAttributes) {
  ovxtest::ScopedParam dhcp(GP_QRT_DHCP_ENV, "y");
  ovxtest::FakeClock clock(100000);
  getHostAttribFuncP = Attrib;
  in_addr a = A("10.2.0.1");
  char *addrs[] = {reinterpret_cast<char *>(&a), nullptr};
  char *none[] = {nullptr};
  hostent with{const_cast<char *>("Set.One"), nullptr, AF_INET, 4, addrs};
  hostent without{const_cast<char *>("set.two"), nullptr, AF_INET, 4, none};
  EXPECT_EQ(Text(setHostEntry_(&with)), "set.one||10.2.0.1");
  EXPECT_EQ(Text(setHostEntry_(&without)), "set.two||");
  EXPECT_EQ(setHostEntry_(nullptr), nullptr);
  // Attributes are refreshed at most once a day, only when the hook has any.
  attribAnswer = 0x1;
  updateHostCacheAttrib_();
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP[0].hostAttrib, 0x1);
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP[1].hostAttrib, 0x1);
  attribAnswer = 0x8;
  updateHostCacheAttrib_();
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP[0].hostAttrib, 0x1);
}

TEST_F(HostCache, PeerTexts) {
  Hosts("10.0.0.1 hosta\n10.0.0.2 " + std::string(200, 'p') + "\n");
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = A("10.0.0.1");
  from.sin_port = htons(7000);
  EXPECT_STREQ(sockAdd2Str_(&from), "10.0.0.1:7000");
  // Twice for the same peer: one port suffix, never two.
  EXPECT_EQ(std::string(Gethostbyport_(&from, nullptr, 6878)->h_name), "hosta:7000");
  EXPECT_EQ(std::string(Gethostbyport_(&from, nullptr, 6878)->h_name), "hosta:7000");
  QRTHeader hdr{};
  hdr.reserved0 = static_cast<short>(6878);
  EXPECT_EQ(std::string(Gethostbyport_(&from, &hdr, 6878)->h_name), "hosta");
  hdr.reserved0 = static_cast<short>(40000);  // read as unsigned
  EXPECT_EQ(std::string(Gethostbyport_(&from, &hdr, 6878)->h_name), "hosta:40000");
  // A name longer than the 128-byte buffers gets its port all the same.
  from.sin_addr = A("10.0.0.2");
  EXPECT_EQ(std::string(Gethostbyport_(&from, nullptr, 6878)->h_name), std::string(200, 'p') + ":7000");
  from.sin_addr = A("10.0.0.3");
  EXPECT_EQ(Gethostbyport_(&from, nullptr, 6878), nullptr);
  from.sin_addr = A("255.255.255.255");
  from.sin_port = htons(65535);
  EXPECT_STREQ(sockAdd2Str_(&from), "255.255.255.255:65535");

  const std::vector<std::tuple<const char *, int, int>> ports = {
      {"hosta:6878", 0, 6878}, {"hosta:6878", 1, 6879}, {"hosta:6878", 2, 6880}, {"hosta:6878", 3, 6881},
      {"hosta:6878", 7, 6878}, {"hosta", 0, -1},        {"hosta:12ab:3", 0, 12},
  };
  for (const auto &[text, id, port] : ports) {
    SCOPED_TRACE(std::string(text) + " " + std::to_string(id));
    EXPECT_EQ(Getportbyhost_(text, id), port);
  }
  EXPECT_TRUE(Logged("Getportbyhost_: Invalid service ID 7"));
}

TEST_F(HostCache, OwnHostName) {
  Hosts("10.0.0.1 HostA.Site.Test\n10.0.0.2 " + std::string(128, 'l') + " longname\n");
  {
    ovxtest::ScopedEnv v("VIRTUAL_HOSTNAME", "virt1");
    EXPECT_STREQ(qr_getmyhostname(), "virt1");
    EXPECT_EQ(ovx::hostNSCache.hostNSEntP, nullptr);  // no look-up
  }
  char mine[] = "cluster-virtual";
  virtualCluster = 1;
  myVirtualHostname = mine;
  EXPECT_EQ(qr_getmyhostname(), mine);
  virtualCluster = 0;
  EXPECT_STREQ(qr_getmyhostname(), "hosta.site.test");
  Hosts("");
  EXPECT_STREQ(qr_getmyhostname(), "hosta.site.test");  // kept, never refreshed
  // An official name that does not fit the own-name buffer is refused.
  ovx::ResetHostCacheForTest();
  Hosts("10.0.0.2 " + std::string(128, 'l') + " longname\n");
  sysHostName = "longname";
  EXPECT_EQ(qr_getmyhostname(), nullptr);
  sysHostName = "unknown";
  EXPECT_EQ(qr_getmyhostname(), nullptr);
}

TEST_F(HostCache, StripAndUnify) {
  ovxtest::ScopedText list(stripDomains_, Encoded({"other.test", "site.test"}));
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"HostA.SITE.Test", "hosta"}, {"hostxsite.test", "hostx"}, {"site.test", "site.test"},
      {"b.Other.TEST", "b"},        {"plain", "plain"},
  };
  for (const auto &[in, out] : cases) {
    SCOPED_TRACE(in);
    char *u = unifyOfficialName(in);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, out);
    free(u);
  }
  {
    ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(unifyOfficialName("hosta"), nullptr);
    EXPECT_EQ(qrerrno, 23);
  }
  char name[] = "hosta.site.test";
  stripDomain_(name);
  EXPECT_STREQ(name, "hosta");
  EXPECT_EQ(whichDaemonAmI(), daemonId);
}

TEST_F(HostCache, CleanupEmptiesAndRestarts) {
  Hosts("10.0.0.1 hosta\n");
  ASSERT_NE(Gethostbyname_("hosta"), nullptr);
  EXPECT_EQ(cleanupHostCache(), 0);
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP, nullptr);
  EXPECT_EQ(ovx::hostNSCache.numHostNSEnt, 0);
  EXPECT_EQ(ovx::hostNSCache.svrCachePeriod, 0);
  ovxtest::ScopedParam dhcp(GP_QRT_DHCP_ENV, "y");
  ASSERT_NE(Gethostbyname_("hosta"), nullptr);  // started again, DHCP read anew
  EXPECT_EQ(isInDHCPEnv(), 1);
  EXPECT_EQ(ovx::hostNSCache.cltCachePeriod, 0);
  ovxtest::FailAllocation fail = ovxtest::FailAllocation::After(0);
  cleanupHostCache();
  EXPECT_EQ(Gethostbyname_("hosta"), nullptr);
  EXPECT_EQ(qrerrno, 23);
}

// --- The name service, in a namespace ------------------------------------------

const ovxtest::DnsTable &Names() {
  static const ovxtest::DnsTable t = {
      {"nodea", DnsName{.a = {"10.0.0.1"}}},
      {"two", DnsName{.a = {"10.0.0.1", "10.0.0.2"}}},
      {"hostd", DnsName{.a = {"10.0.0.4"}}},
      {ReverseName("10.0.0.9"), DnsName{.ptr = "hostd"}},
      {ReverseName("10.0.0.4"), DnsName{.ptr = "hostd"}},
      {ReverseName("10.0.0.1"), DnsName{.ptr = "nodea"}},
  };
  return t;
}

TEST_F(HostCache, NameServiceLookupsAreCounted) {
  ovxtest::ScopedEnv dns("DISABLE_HNAME_SERVER", std::nullopt);
  OVX_RESOLVER_NAMESPACE(ns, Names());
  Hosts("10.0.0.5 filehost\n");
  EXPECT_EQ(Text(Gethostbyname_("nodea")), "nodea||10.0.0.1");
  EXPECT_EQ(Text(Gethostbyname_("NodeA")), "nodea||10.0.0.1");  // cached
  EXPECT_EQ(ns.Queries("A", "nodea"), 1);
  EXPECT_NE(refreshHostAddr_("nodea"), nullptr);
  EXPECT_EQ(ns.Queries("A", "nodea"), 2);
  EXPECT_NE(Gethostbyname_("filehost"), nullptr);  // the hosts file answers
  EXPECT_EQ(ns.Queries("A", "filehost"), 0);
  EXPECT_EQ(Gethostbyname_ex_("two", 0x1), nullptr);  // hosts file only
  EXPECT_EQ(ns.Queries("A", "two"), 0);
  {
    ovxtest::ScopedEnv off("DISABLE_HNAME_SERVER", "1");
    EXPECT_EQ(Gethostbyname_("two"), nullptr);
    EXPECT_EQ(ns.Queries("A", "two"), 0);
  }
  // A reverse answer is confirmed forward: a PTR record naming a host
  // whose addresses lack the asked one is refused, logged, and not cached.
  in_addr a = A("10.0.0.9");
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    qrerrno = 0;
    EXPECT_EQ(Text(getHostEntryByAddr_(&a)), "null");
    EXPECT_EQ(qrerrno, 46);
    EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.9")), i);
    EXPECT_EQ(ns.Queries("A", "hostd"), i);
  }
  EXPECT_TRUE(Logged("loadHostEntByAddr: name <hostd> of address <10.0.0.9> does not resolve to that address, refused"))
      << Log();
  in_addr d = A("10.0.0.4");
  EXPECT_EQ(Text(getHostEntryByAddr_(&d)), "hostd||10.0.0.4");
  EXPECT_EQ(Text(getHostEntryByAddr_(&d)), "hostd||10.0.0.4");
  EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.4")), 1);  // cached
  in_addr b = A("10.0.0.1");
  EXPECT_EQ(std::string(getHostOfficialByAddr_(&b)), "nodea");  // the entry cached by name
  EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.1")), 0);
  // With a time-out the resolver child asks first, then the process.
  {
    ScopedSeam<int> timeout(libHostLookupTimeout, 5000);
    EXPECT_EQ(Text(Gethostbyname_("two")), "two||10.0.0.1,10.0.0.2");
    EXPECT_EQ(ns.Queries("A", "two"), 2);
    ovx::resolver::ResetForTest();
  }
}

TEST_F(HostCache, FilteredNameServiceAnswers) {
  ovxtest::ScopedEnv dns("DISABLE_HNAME_SERVER", std::nullopt);
  std::string etc = "10.0.0.7 " + std::string(130, 'o');
  for (int i = 0; i < 40; ++i) etc += " " + std::string(200, static_cast<char>('a' + i % 26)) + std::to_string(i);
  OVX_RESOLVER_NAMESPACE(ns, Names(), etc + "\n");
  const std::vector<std::tuple<const char *, std::vector<const char *>, std::string>> cases = {
      {"no filter: the system's order", {}, "two||10.0.0.1,10.0.0.2"},
      {"both in one filter: the first", {"10.0.0.*"}, "two||10.0.0.1"},
      {"the more preferred filter", {"10.0.0.2", "10.0.0.1"}, "two||10.0.0.2"},
      {"outside every filter", {"192.168.*"}, "null"},
  };
  for (const auto &[name, filters, expected] : cases) {
    SCOPED_TRACE(name);
    Filters(filters);
    EXPECT_EQ(Text(filteredGetHostByName("two")), expected);
  }
  // Without filters the preferred masks put their address first.
  Filters({});
  ASSERT_EQ(tzk_init_ip_mask_list("10.0.0.2/32", &ovxPreferredIPMaskList), 0);
  EXPECT_EQ(Text(filteredGetHostByName("two")), "two||10.0.0.2,10.0.0.1");
  tzk_free_ip_mask_list(ovxPreferredIPMaskList);
  ovxPreferredIPMaskList = nullptr;
  // 40 aliases: the first 35, names cut to 127 characters.
  Filters({"10.*"});
  const hostent *he = filteredGetHostByName(std::string(130, 'o').c_str());
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(std::string(he->h_name), std::string(127, 'o'));
  int n = 0;
  for (char **al = he->h_aliases; *al != nullptr; ++al, ++n) {
    EXPECT_EQ(std::strlen(*al), 127u);
    EXPECT_EQ((*al)[0], static_cast<char>('a' + n % 26));
  }
  EXPECT_EQ(n, 35);
  EXPECT_EQ(Dotted(he->h_addr_list[0]), "10.0.0.7");
  EXPECT_EQ(he->h_addr_list[1], nullptr);
  EXPECT_EQ(filteredGetHostByName("nosuch"), nullptr);
}

}  // namespace
