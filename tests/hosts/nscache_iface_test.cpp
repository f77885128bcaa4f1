// The name-service cache's public calls: forward and reverse names through
// the real resolver in a namespace of the case's own (resolver_ns.h), the own
// host name and its precedence, and the calls that change entries (set,
// delete, update, rebuild) against the tables themselves.
#include <netdb.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib.syslog.h"
#include "nscache_fixture.h"
#include "resolver_ns.h"
#include "resolverchild_internal.h"

namespace {

using namespace nstest;
using ovxtest::DnsName;
using ovxtest::DnsTable;
using ovxtest::ReverseName;

class Iface : public Cache {
 protected:
  void TearDown() override {
    ovx::resolver::ResetForTest();
    Cache::TearDown();
  }
  // Name: ns_getHostNameByName_ as text, "(null)" for a null result.
  static std::string Name(const char *hname, int dstlen = 1025) {
    std::vector<char> dst(static_cast<size_t>(dstlen > 0 ? dstlen : 1), 'x');
    const char *r = ns_getHostNameByName_(hname, dst.data(), dstlen);
    return r != nullptr ? std::string(r) : "(null)";
  }
  static std::string ByAddr(const char *addr) {
    AddrStorage_T ss = Addr(addr);
    char dst[1025];
    const char *r = ns_getHostNameBySockaddr_(&ss, dst, sizeof dst);
    return r != nullptr ? std::string(r) : "(null)";
  }
  // Set stores one address under a name as a resolver answer.
  static void Set(const char *name, const char *addr) {
    addrinfo *ai = List({{addr, name}});
    ns_freeaddrinfo(ns_setHostEntry_(ai));
    ns_freeaddrinfo(ai);
  }
  static std::string Forward(const char *name) {
    addrinfo *ai = ns_getAddrinfoByName_(name);
    std::string text = ListText(ai);
    ns_freeaddrinfo(ai);
    return text;
  }
};

const char kEtcHosts[] = "127.0.0.1 localhost\n::1 localhost\n10.0.0.7 node7.dept.lab nstest\n";

TEST_F(Iface, ForwardAndReverseNames) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{
                                 // Names are looked up unified: without the strip domain.
                                 {"hosta", DnsName{.a = {"10.0.0.5"}}},
                                 {"hostb", DnsName{.a = {"10.0.0.6"}}},
                                 {ReverseName("10.2.0.1"), DnsName{.ptr = "revhost.dept.lab"}},
                                 {"revhost.dept.lab", DnsName{.a = {"10.2.0.1"}}},
                                 {"revhost", DnsName{.a = {"10.2.0.1"}}},
                                 {ReverseName("10.2.0.2"), DnsName{.ptr = "liar.dept.lab"}},
                             });
  ASSERT_EQ(ns_setStripDomain_("dept.lab"), 1);
  struct Case {
    const char *name;
    int dstlen;
    const char *want;
  } cases[] = {
      {"HOSTA.Dept.Lab", 1025, "hosta"},
      {"hosta.dept.lab", 1, ""},  // resolves, but only the terminator fits
      {"hosta.dept.lab", 0, "(null)"},
      {"hosta.dept.lab", 4, "hos"},
      {"", 1025, "(null)"},
      {"nosuch.dept.lab", 1025, "(null)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.dstlen));
    EXPECT_EQ(Name(c.name, c.dstlen), c.want);
  }
  EXPECT_EQ(ns_isValidHost_("hostb.dept.lab"), 1);
  EXPECT_EQ(ns_isValidHost_("nosuch.dept.lab"), 0);
  EXPECT_NE(ns_getLastEAI_(), 0);
  // The second look-up of a name is answered by the cache.
  const int asked = ns.Queries("A", "hosta");
  EXPECT_GT(asked, 0);
  EXPECT_EQ(Name("hosta.dept.lab"), "hosta");
  EXPECT_EQ(ns.Queries("A", "hosta"), asked);

  // A refresh asks the resolver again; null names are passed over.
  char hosta[] = "hosta", hostb[] = "hostb";
  char *list[] = {hosta, nullptr, hostb};
  ns_addHostCacheEntrys(list, 0);
  EXPECT_EQ(ns.Queries("A", "hosta"), asked);
  ns_setLogClass(LC_TRACE);
  ns_addHostCacheEntrys(list, 3);
  ns_setLogClass(0);
  EXPECT_EQ(ns.Queries("A", "hosta"), asked + 1);
  EXPECT_TRUE(Logged("ns_addHostCacheEntrys: refresh host hostb from DNS successfully."));
  // Without the cache every call asks.
  char dst[64];
  ASSERT_NE(ns_getHostNameByNameNoCache_("hosta", dst, sizeof dst), nullptr);
  EXPECT_STREQ(dst, "hosta");
  EXPECT_EQ(ns.Queries("A", "hosta"), asked + 2);

  // sameHost_ compares unified official names through the cache.
  EXPECT_EQ(sameHost_("HOSTA.Dept.Lab", "hosta"), 1);
  EXPECT_EQ(sameHost_("hosta.dept.lab", "hostb.dept.lab"), 0);

  EXPECT_EQ(ByAddr("10.2.0.1"), "revhost");
  // The reverse name does not resolve forward: not given out.
  EXPECT_EQ(ByAddr("10.2.0.2"), "(null)");
  AddrStorage_T rev = Addr("10.2.0.1");
  addrinfo *ai = ns_getAddrinfoBySockaddr_(&rev);
  EXPECT_EQ(ListText(ai), "10.2.0.1/revhost");
  ns_freeaddrinfo(ai);
}

// The uncached look-up reads the cluster hosts file first and stores nothing.
TEST_F(Iface, NoCacheNameFromTheHostsFile) {
  OVX_RESOLVER_NAMESPACE(ns);
  ovxtest::TempDir conf;
  conf.Write("hosts", "10.1.0.1 FileHost.Dept.Lab filehost\n");
  ns::configDir = strdup(conf.path().c_str());
  ASSERT_EQ(ns_setStripDomain_("dept.lab"), 1);
  char dst[64];
  ASSERT_NE(ns_getHostNameByNameNoCache_("filehost", dst, sizeof dst), nullptr);
  EXPECT_STREQ(dst, "filehost");
  EXPECT_EQ(ns.AllQueries(), "");
  initializeHostCache();
  EXPECT_EQ(Dump(), "");
}

TEST_F(Iface, IgnoredHostNameCheckCopiesTheNameUnresolved) {
  ns_setIgnoreHostNameCheck();
  EXPECT_EQ(ns_getIgnoreHostNameCheck(), 1);
  EXPECT_EQ(Name("NoSuchHost.Dept"), "NoSuchHost.Dept");
  EXPECT_EQ(Name("NoSuchHost.Dept", 7), "NoSuch");
  EXPECT_EQ(Name("NoSuchHost.Dept", 0), "(null)");
  EXPECT_EQ(Dump(), "");
}

// The own host's name: the virtual name, then VIRTUAL_HOSTNAME read at each
// call, then the official name of the system's name (the namespace's
// "nstest"); a loopback address is answered with it without a look-up, and
// log files are named after it.
TEST_F(Iface, OwnHostName) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{}, kEtcHosts);
  {
    ovxtest::ScopedEnv v("VIRTUAL_HOSTNAME", "vnode1");
    EXPECT_STREQ(qr_getmyhostname2(), "vnode1");
    setenv("VIRTUAL_HOSTNAME", "vnode2", 1);
    EXPECT_STREQ(qr_getmyhostname2(), "vnode2");
  }
  {
    ovxtest::ScopedEnv v("VIRTUAL_HOSTNAME", std::nullopt);
    EXPECT_STREQ(qr_getmyhostname2(), "node7.dept.lab");
    ns_setVirtualCluster_(1, "vhost");
    EXPECT_STREQ(qr_getmyhostname2(), "vhost");
    ns_setVirtualCluster_(0, "vhost");
    EXPECT_STREQ(qr_getmyhostname2(), "node7.dept.lab");
  }
  {
    ovxtest::ScopedEnv v("VIRTUAL_HOSTNAME", "vnode3");
    ns_setVirtualCluster_(1, nullptr);
    EXPECT_STREQ(qr_getmyhostname2(), "vnode3");
  }
  ovxtest::ScopedEnv v("VIRTUAL_HOSTNAME", std::nullopt);
  for (const char *loop : {"127.0.0.1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(loop);
    EXPECT_EQ(ByAddr(loop), "node7.dept.lab");
  }
  EXPECT_EQ(ns.Queries("PTR", ReverseName("127.0.0.1")), 0);
  EXPECT_EQ(Dump().find("127.0.0.1"), std::string::npos) << Dump();  // nothing stored for it

  ovxtest::TempDir logs;
  _qr_openlog("vaq", logs.path().c_str(), 0, "LOG_INFO");
  qr_syslog(LOG_ERR, "%s: hello", "f");
  qr_closelog();
  struct stat st;
  EXPECT_EQ(stat(logs.Join("vaq.log.node7.dept.lab").c_str(), &st), 0);
}

TEST_F(Iface, DeleteForgetsEveryHostOfTheShortName) {
  Set("hosta.dept1.lab", "10.0.0.1");
  Set("hosta.dept2.lab", "10.0.0.2");
  Set("hostb.dept1.lab", "10.0.0.3");
  ASSERT_NE(Slots("hosta"), nullptr);
  EXPECT_EQ(Slots("hosta")->len, 2);
  ns_deleteEntryByName_("hosta.dept1.lab");
  EXPECT_EQ(Slots("hosta"), nullptr);
  EXPECT_NE(Slots("hostb"), nullptr);
  EXPECT_FALSE(Logged("doesn't exist"));
  ns_deleteEntryByName_("never.dept1.lab");
  EXPECT_TRUE(Logged("ns_deleteEntryByName_: entry for host never.dept1.lab doesn't exist in cache"));
}

TEST_F(Iface, UpdateReplacesTheAddress) {
  Set("hostu.site", "10.0.0.1");
  AddrStorage_T same = Addr("10.0.0.1"), other = Addr("10.0.0.2");
  sockaddr_setport(&other, 4000);
  EXPECT_EQ(ns_updateAddrInfoByName("hostu.site", &same), 0);
  EXPECT_EQ(ns_updateAddrInfoByName("nohost", &same), -1);
  EXPECT_EQ(ns_updateAddrInfoByName(nullptr, &same), -1);
  // Either allocation failing keeps the old answer.
  for (long nth : {1L, 2L}) {
    SCOPED_TRACE(nth);
    ovx::allocFaults.failNth = nth;
    EXPECT_EQ(ns_updateAddrInfoByName("hostu.site", &other), -1);
    ovx::allocFaults.failNth = 0;
    EXPECT_EQ(Forward("hostu.site"), "10.0.0.1/hostu.site");
  }
  EXPECT_EQ(ns_updateAddrInfoByName("hostu.site", &other), 1);
  addrinfo *ai = ns_getAddrinfoByName_("hostu.site");
  ASSERT_NE(ai, nullptr);
  EXPECT_EQ(ListText(ai), "10.0.0.2/hostu.site");
  AddrStorage_T got{};
  std::memcpy(&got, ai->ai_addr, ai->ai_addrlen);
  EXPECT_EQ(sockaddr_getport(&got), 0);
  ns_freeaddrinfo(ai);
}

// Rebuild keeps the cluster hosts file's hosts and forgets resolver answers,
// only in daemon mode.
TEST_F(Iface, RebuildOnlyInDaemonMode) {
  for (int daemon : {0, 1}) {
    SCOPED_TRACE(daemon);
    ns::ResetForTest();
    ns_setSyslogFuncPointer(CaptureLog);
    ovxtest::TempDir conf;
    conf.Write("hosts", "10.1.0.1 filehost\n");
    conf.Write(".hosts.dnscache", "10.1.0.9 cachedhost\n", 0644);
    setDaemonMode(1);  // the caching file loads only in a daemon
    ns_initarg_t arg{};
    arg.confDir = conf.path().c_str();
    arg.qrtDnsCache = 1;
    ns_init_(&arg);
    ASSERT_NE(Slots("cachedhost"), nullptr);
    Set("sethost", "10.3.0.1");
    setDaemonMode(daemon);
    ns_rebuildHostCache();
    EXPECT_NE(Slots("filehost"), nullptr);
    EXPECT_EQ(Slots("sethost") != nullptr, daemon == 0);
    EXPECT_EQ(Slots("cachedhost") != nullptr, daemon == 0);
    ns_rebuildHostCache();  // the caching file is not read again
    EXPECT_EQ(Slots("cachedhost") != nullptr, daemon == 0);
  }
}

int g_attribAsks = 0;
int CountingAttrib(const char *hname, int) {
  ++g_attribAsks;
  return hname == nullptr ? 0 : 0x8;
}

// The attribute refresh asks the hook again only in a DHCP environment, and
// only for slots whose attribute is at least a positive lifetime old.
TEST_F(Iface, UpdateCacheRefreshesStaleAttributes) {
  ovxtest::FakeClock clock(1700000000);
  Set("hosta", "10.0.0.1");
  nameCacheEntry_t *slot = Slot("hosta");
  ASSERT_NE(slot, nullptr);
  slot->attrib = -1;
  slot->attribUpdateTime = 1700000000 - 86400;
  ns_updateCache();  // no DHCP environment, no hook
  EXPECT_EQ(slot->attrib, -1);
  ns::qrtDhcpEnv = 1;
  ns_updateCache();  // still no hook
  EXPECT_EQ(slot->attrib, -1);
  ns_setGetHostAttribFuncPointer_(CountingAttrib);
  g_attribAsks = 0;
  ns_updateCache();
  EXPECT_EQ(slot->attrib, 0x8);
  EXPECT_EQ(slot->attribUpdateTime, 1700000000);
  EXPECT_EQ(g_attribAsks, 2);  // the probe, then the one stale slot
  ns_updateCache();            // now fresh: only the probe
  EXPECT_EQ(g_attribAsks, 3);
}

TEST_F(Iface, SwitchesAndDump) {
  EXPECT_EQ(getCacheMasterNameFlag(), 1);
  setCacheMasterNameFlag(0);
  EXPECT_EQ(getCacheMasterNameFlag(), 0);
  setCacheMasterNameFlag(1);
  EXPECT_EQ(getDaemonMode(), 0);
  ns_setNSLookupTimeout(250);
  EXPECT_EQ(ovx::resolver::nsHostLookupTimeout, 250);
  EXPECT_EQ(getLasLogMsg(), nullptr);

  addrinfo *ai = List({{"10.0.0.1", "hosta"}, {"::1", nullptr}});
  sockaddr_setport(reinterpret_cast<AddrStorage_T *>(ai->ai_addr), 80);
  dumpAddrinfo(ai, nullptr, 7, "a note");
  dumpAddrinfo(nullptr, "me", 6, nullptr);
  ns_freeaddrinfo(ai);
  std::vector<std::pair<int, std::string>> want = {
      {7, "dumpAddrinfo: a note"},
      {7, "dumpAddrinfo: ai_flags=<0> ai_family=<2> ai_socktype=<1> ai_protocol=<0> ai_addrlen=<16> "
          "ai_addr=<10.0.0.1:80> ai_canonname=<hosta>"},
      {7, "dumpAddrinfo: ai_flags=<0> ai_family=<10> ai_socktype=<1> ai_protocol=<0> ai_addrlen=<28> "
          "ai_addr=<::1> ai_canonname=<>"},
      {6, "me: struct addrinfo pointer is NULL"},
  };
  EXPECT_EQ(Lines(), want);
}

}  // namespace
