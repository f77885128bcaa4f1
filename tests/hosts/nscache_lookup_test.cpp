// The name-service cache's look-ups (getAi, getNi) against the system
// resolver in a namespace of the case's own (resolver_ns.h), counting what
// reaches the resolver: which cached answers are trusted for how long, slot
// compaction, the IPv4 retry of a mapped address, the DHCP fallback, and
// reverse answers that must resolve forward to their address.
#include <netdb.h>

#include <string>
#include <vector>

#include "lib.logmask.h"
#include "nscache_fixture.h"
#include "resolver_ns.h"
#include "resolverchild_internal.h"

namespace {

using namespace nstest;
using ovxtest::DnsName;
using ovxtest::DnsTable;
using ovxtest::ReverseName;

constexpr time_t T0 = 1700000000;
constexpr int kDay = 86400, kYear = 365 * kDay;

class Lookups : public Cache {
 protected:
  void TearDown() override {
    ovx::resolver::ResetForTest();
    Cache::TearDown();
  }
  // Forward: getAi's answer as text ("" for none).
  static std::string Forward(const char *name, int options = 0) {
    addrinfo *ai = getAi(name, options);
    std::string text = ListText(ai);
    ns_freeaddrinfo(ai);
    return text;
  }
  // Reverse: getNi's name ("(none)" for -1).
  static std::string Reverse(const char *addr, int options = 0, int dstlen = 1025) {
    AddrStorage_T ss = Addr(addr);
    std::vector<char> dst(static_cast<size_t>(dstlen));
    return getNi(&ss, dst.data(), dstlen, options) == 0 ? std::string(dst.data()) : "(none)";
  }
  static void Seed(const char *name, const char *addr, CacheEntryFrom from) {
    addrinfo *ai = addr != nullptr ? List({{addr, name}}) : nullptr;
    putAiInNameCache(name, ai, nullptr, 0, from);
    ns_freeaddrinfo(ai);
  }
  ovxtest::FakeClock clock_{T0};
};

enum Seeded { kNothing, kFile, kResolver, kRegHosts, kNegative };

// Which cached answer is trusted, refresh off and on, in both directions:
// what the resolver is asked shows it.
TEST_F(Lookups, TrustRules) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{
                                 {"hostt", DnsName{.a = {"10.9.9.9"}}},
                                 {ReverseName("10.2.0.1"), DnsName{.ptr = "revhost"}},
                                 {"revhost", DnsName{.a = {"10.2.0.1"}}},
                             });
  const int P = 86400, N = 60;
  struct Case {
    bool forward;
    Seeded seed;
    int age;
    int options;
    bool asked;
    const char *answer;
  } cases[] = {
      {true, kNothing, 0, 0, true, "10.9.9.9/hostt"},
      {true, kFile, 0, 0, false, "10.1.0.1/hostt"},
      {true, kFile, kYear, 1, false, "10.1.0.1/hostt"},  // also with refresh
      {true, kResolver, 0, 0, false, "10.1.0.1/hostt"},
      {true, kResolver, kDay, 0, false, "10.1.0.1/hostt"},
      {true, kResolver, kYear, 0, false, "10.1.0.1/hostt"},
      {true, kResolver, 0, 1, true, "10.9.9.9/hostt"},
      {true, kRegHosts, P - 1, 0, false, "10.1.0.1/hostt"},
      {true, kRegHosts, P, 0, true, "10.9.9.9/hostt"},
      {true, kRegHosts, 0, 1, true, "10.9.9.9/hostt"},
      {true, kNegative, N - 1, 0, false, ""},
      {true, kNegative, N, 0, true, "10.9.9.9/hostt"},
      {true, kNegative, 0, 1, true, "10.9.9.9/hostt"},
      {false, kNothing, 0, 0, true, "revhost"},
      {false, kResolver, P - 1, 0, false, "cached"},
      {false, kFile, P - 1, 0, false, "cached"},
      {false, kRegHosts, P - 1, 0, false, "cached"},
      {false, kResolver, P, 0, true, "revhost"},
      {false, kFile, 0, 1, true, "revhost"},
      {false, kNegative, N - 1, 0, false, "(none)"},
      {false, kNegative, N, 0, true, "revhost"},
      {false, kNegative, 0, 1, true, "revhost"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.forward ? "forward" : "reverse") << " seed " << c.seed << " age " << c.age
                                    << " options " << c.options);
    ns::ResetForTest();
    ns_setSyslogFuncPointer(CaptureLog);
    initializeHostCache();
    clock_.Set(T0);
    AddrStorage_T ss = Addr("10.2.0.1");
    static const CacheEntryFrom kFrom[] = {FROM_HOST_DNS_CACHE, FROM_HOST_FILE, FROM_HOST_DNS_CACHE,
                                           FROM_REG_HOSTS_CACHE, FROM_HOST_DNS_CACHE};
    ns::getaddrinfo_getnameinfo_err = c.seed == kNegative ? EAI_AGAIN : 0;
    if (c.seed != kNothing) {
      if (c.forward)
        Seed("hostt", c.seed == kNegative ? nullptr : "10.1.0.1", kFrom[c.seed]);
      else
        putNameInAddrCache(&ss, c.seed == kNegative ? "" : "cached", kFrom[c.seed]);
    }
    clock_.Set(T0 + c.age);
    const std::string qtype = c.forward ? "A" : "PTR", qname = c.forward ? "hostt" : ReverseName("10.2.0.1");
    const int before = ns.Queries(qtype, qname);
    EXPECT_EQ(c.forward ? Forward("hostt", c.options) : Reverse("10.2.0.1", c.options), c.answer);
    EXPECT_EQ(ns.Queries(qtype, qname) - before, c.asked ? 1 : 0);
    // A trusted negative answer brings back the error it was stored with.
    if (c.seed == kNegative && !c.asked) {
      EXPECT_EQ(ns_getLastEAI_(), EAI_AGAIN);
    }
  }
}

// A name the resolver does not know is answered from the cache, with the
// resolver's error, for the negative lifetime.
TEST_F(Lookups, NegativeAnswersKeepTheirError) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{});
  initializeHostCache();
  EXPECT_EQ(Forward("nohost"), "");
  EXPECT_EQ(ns_getLastEAI_(), EAI_NONAME);
  clock_.Set(T0 + 59);
  ns::getaddrinfo_getnameinfo_err = 0;
  EXPECT_EQ(Forward("nohost"), "");
  EXPECT_EQ(ns_getLastEAI_(), EAI_NONAME);
  EXPECT_EQ(ns.Queries("A", "nohost"), 1);
  clock_.Set(T0 + 60);
  EXPECT_EQ(Forward("nohost"), "");
  EXPECT_EQ(ns.Queries("A", "nohost"), 2);
  // A failed reverse look-up leaves a negative record and nothing forward.
  EXPECT_EQ(Reverse("10.3.0.1"), "(none)");
  EXPECT_EQ(Dump(), "A _ADDR_=167968769: \nN nohost: [nohost from=0 ]\n");
}

// Refresh drops the resolver slots that match the name; the empty places are
// filled from the end of the array, and an array left empty goes.
TEST_F(Lookups, SlotCompaction) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{
                                 {"hosta.d1", DnsName{.a = {"10.0.0.11"}}},
                                 {"hostb", DnsName{.a = {"10.0.0.21"}}},
                             });
  initializeHostCache();
  Seed("hosta.d1", "10.0.1.1", FROM_HOST_DNS_CACHE);
  Seed("hosta.d2", "10.0.1.2", FROM_HOST_FILE);
  Seed("hosta.d3", "10.0.1.3", FROM_HOST_DNS_CACHE);
  Seed("hosta.d4", "10.0.1.4", FROM_HOST_DNS_CACHE);
  Seed("hostb.d1", "10.0.2.1", FROM_HOST_DNS_CACHE);
  Seed("hostb.d2", "10.0.2.2", FROM_HOST_DNS_CACHE);
  auto order = [](const char *key) {
    std::string out;
    cacheArray_t *arr = Slots(key);
    for (int i = 0; arr != nullptr && i < arr->len; ++i)
      out += std::string(arr->array[i] != nullptr ? arr->array[i]->hname : "-") + " ";
    return out;
  };
  EXPECT_EQ(Forward("hosta.d1", 1), "10.0.0.11/hosta.d1");
  EXPECT_EQ(order("hosta"), "hosta.d4 hosta.d2 hosta.d3 hosta.d1 ");
  // "hostb" matches both of its slots: both are dropped, the array released,
  // and the new answer starts a new one.
  EXPECT_EQ(Forward("hostb", 1), "10.0.0.21/hostb");
  EXPECT_EQ(order("hostb"), "hostb ");
}

// An IPv4-mapped address that the resolver does not name is asked again in
// its IPv4 form; both forms share one record.
TEST_F(Lookups, MappedAddressRetriedAsIPv4) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{
                                 {ReverseName("10.0.0.9"), DnsName{.ptr = "mapped.lab", .failFirst = 1}},
                                 {"mapped.lab", DnsName{.a = {"10.0.0.9"}}},
                             });
  controlSupport4IPv6(1);
  initializeHostCache();
  EXPECT_EQ(Reverse("::ffff:10.0.0.9"), "mapped.lab");
  EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.9")), 2);
  EXPECT_EQ(Reverse("10.0.0.9"), "mapped.lab");  // from the shared record
  EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.9")), 2);
}

// In a DHCP environment a reverse answer without 0x1 or 0x8 (every answer,
// without an attribute hook) is asked again each time; when nothing answers,
// the cached name is given, and nothing is stored.
TEST_F(Lookups, DhcpFallback) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{});
  ns_initarg_t arg{};
  arg.dhcpEnv = "y";
  arg.syslogFunctionP = CaptureLog;
  arg.logclass = LC_COMM;
  ns_init_(&arg);
  initializeHostCache();
  AddrStorage_T ss = Addr("10.0.0.20");
  putNameInAddrCache(&ss, "dhcphost", FROM_HOST_DNS_CACHE);
  const std::string before = Dump();
  clock_.Set(T0 + 5);
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Reverse("10.0.0.20"), "dhcphost");
    EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.20")), i);
  }
  EXPECT_TRUE(Logged("getNi: getnameinfo() failed for address <10.0.0.20>, using cached entry for DHCP enviroment"));
  EXPECT_EQ(Dump(), before);
  auto *rec = static_cast<addrCacheEntry_t *>(h_getEnt_(&ns::addrCache, sockaddrKey(&ss))->hData);
  EXPECT_EQ(rec->entryUpdateTime, T0);
}

// A reverse answer is taken only when its name resolves forward to the
// address, and it never replaces the addresses of a host the cache knows.
TEST_F(Lookups, ReverseAnswersMustResolveForward) {
  DnsTable table = {
      {"victim.lab", DnsName{.a = {"10.0.0.5"}}},
      {ReverseName("10.0.0.5"), DnsName{.ptr = "victim.lab"}},
      {ReverseName("10.0.0.66"), DnsName{.ptr = "victim.lab"}},  // forged
      {"multi.lab", DnsName{.a = {"10.0.0.1", "10.0.0.2", "10.0.0.3"}}},
      {ReverseName("10.0.0.2"), DnsName{.ptr = "Multi.LAB"}},
      {"fresh.lab", DnsName{.a = {"10.0.0.8", "10.0.0.9"}}},
      {ReverseName("10.0.0.9"), DnsName{.ptr = "fresh.lab"}},
      {"node-one-long", DnsName{.a = {"10.0.0.30"}}},
      {ReverseName("10.0.0.30"), DnsName{.ptr = "node-one-long"}},
  };
  OVX_RESOLVER_NAMESPACE(ns, table);
  initializeHostCache();
  ASSERT_EQ(Forward("victim.lab"), "10.0.0.5/victim.lab");
  ASSERT_EQ(Forward("multi.lab"), "10.0.0.1/multi.lab 10.0.0.2 10.0.0.3");
  // The host has moved on since it was cached.
  table["multi.lab"].a = {"10.0.0.2", "10.0.0.7"};
  ns.Table(table);
  const std::string victimSlot = ListText(Slot("victim.lab")->ai);

  struct Case {
    const char *addr, *name;
    int eai;
  } cases[] = {
      {"10.0.0.66", "(none)", EAI_NONAME},
      {"10.0.0.5", "victim.lab", 0},
      {"10.0.0.2", "multi.lab", 0},
      {"10.0.0.9", "fresh.lab", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(Reverse(c.addr, 1), c.name);
    EXPECT_EQ(ns_getLastEAI_(), c.eai);
  }
  EXPECT_TRUE(Logged("getNi: name <victim.lab> of address <10.0.0.66> does not resolve to that address, refused"));
  // The forged answer changed nothing of the victim, and is cached as a
  // failure.
  EXPECT_EQ(ListText(Slot("victim.lab")->ai), victimSlot);
  EXPECT_EQ(Reverse("10.0.0.66"), "(none)");
  EXPECT_EQ(ns.Queries("PTR", ReverseName("10.0.0.66")), 1);
  // A known host keeps all its addresses; a new one gets its checked forward
  // answer, which then answers without the resolver.
  EXPECT_EQ(ListText(Slot("multi.lab")->ai), "10.0.0.1/multi.lab 10.0.0.2 10.0.0.3");
  const int asked = ns.Queries("A", "fresh.lab");
  EXPECT_EQ(Forward("fresh.lab"), "10.0.0.8/fresh.lab 10.0.0.9");
  EXPECT_EQ(ns.Queries("A", "fresh.lab"), asked);
  // Names are cut to the caller's buffer.
  EXPECT_EQ(Reverse("10.0.0.30", 0, 5), "node");
}

// The switches that keep answers out of the tables.
TEST_F(Lookups, WhatIsNotStored) {
  OVX_RESOLVER_NAMESPACE(ns, DnsTable{{"plain", DnsName{.a = {"10.0.0.40"}}}});
  ovxtest::TempDir conf;
  conf.Write("hosts", "10.0.0.41 FileHost filehost.alias\n10.0.0.42 filehost\n");  // ordered, unified
  struct Case {
    const char *what;
    const char *name;
    const char *answer;
    int queriesPerLookUp;
  } cases[] = {
      {"positive lifetime 0", "plain", "10.0.0.40/plain", 1},
      {"name cache bypassed", "plain", "10.0.0.40/plain", 1},
      {"host cache disabled", "filehost", "10.0.0.41/filehost 10.0.0.42/filehost", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ns::ResetForTest();
    ns_initarg_t arg{};
    arg.confDir = c.what[0] == 'h' ? conf.path().c_str() : nullptr;
    arg.pttl = c.what[0] == 'p' ? "0" : nullptr;
    arg.hostCacheDisable = c.what[0] == 'h' ? "y" : nullptr;
    ns_init_(&arg);
    initializeHostCache();
    ns::cacheMasterNameFlag = c.what[0] == 'n' ? 0 : 1;
    const int before = ns.Queries("A", c.name);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Forward(c.name), c.answer);
    EXPECT_EQ(ns.Queries("A", c.name) - before, 2 * c.queriesPerLookUp);
    EXPECT_EQ(Dump(), "");
  }
}

}  // namespace
