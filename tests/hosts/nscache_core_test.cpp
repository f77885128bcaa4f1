// Name-service cache core: the settings record, official-name unification,
// address keys, address lists, the forward and reverse stores with their
// lifetimes and attribute rules, and the rollback of every store when an
// allocation fails.
#include <sys/un.h>

#include "lib.logmask.h"
#include "nscache_fixture.h"

namespace {

using namespace nstest;

class NsInit : public Cache {};

TEST_F(NsInit, LifetimesReadLikeStrtol) {
  // Leading blanks, a sign and digits are read and the rest is ignored, so "120s" gives 120. Text
  // without digits and values below zero leave the setting alone, while "-0" is accepted as 0. Too
  // large a number stops at 2147483647.
  struct Case {
    const char *text;
    int want;  // starting from 500
  } cases[] = {
      {"120s", 120}, {"  42", 42}, {"+7", 7}, {"0", 0}, {"-0", 0}, {"abc", 500}, {"-5", 500},
      {"", 500}, {" x1", 500}, {"99999999999", 2147483647}, {nullptr, 86400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "null");
    // Reset in each round, because a rejected text keeps the earlier value and would otherwise
    // show the result of the case before.
    ns::qrtHostCachePttl = 500;
    ns::qrtHostCacheNttl = 500;
    ns_initarg_t arg{};
    arg.pttl = c.text;
    arg.nttl = c.text;
    ns_init_(&arg);
    EXPECT_EQ(ns::qrtHostCachePttl, c.want);
    // Null restores the defaults, and these differ: 86400 seconds for positive answers, 60 for
    // negative ones.
    EXPECT_EQ(ns::qrtHostCacheNttl, c.text == nullptr ? 60 : c.want);
  }
  ns::qrtHostCachePttl = 500;
  ns_init_(nullptr);  // a null record changes nothing
  EXPECT_EQ(ns::qrtHostCachePttl, 500);
}

TEST_F(NsInit, FlagsCopiesAndMask) {
  // Only the first character counts, and it must be y or Y. " y" is off because blanks are not
  // skipped here, unlike in the lifetimes.
  struct Case {
    const char *text;
    int want;
  } flags[] = {{"Yes", 1}, {"y", 1}, {"Y", 1}, {"n", 0}, {"", 0}, {nullptr, 0}, {" y", 0}};
  for (const Case &c : flags) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "null");
    ns_initarg_t arg{};
    arg.hostCacheDisable = arg.dhcpEnv = arg.dualstackPreferIPv6 = c.text;
    arg.lookupRegHostsCache = arg.lookupRegHostsCache_float = c.text;
    ns_init_(&arg);
    EXPECT_EQ(ns::qrtHostCacheDisable, c.want);
    EXPECT_EQ(isInDHCPEnv2(), c.want);
    EXPECT_EQ(ns::aiOptions & 1, c.want);
    EXPECT_EQ(ns::lookupRegHostsCache, c.want);
    EXPECT_EQ(ns::lookupRegHostsCache_float, c.want);
  }
  EXPECT_EQ(ns::initFlag, 1);  // isInDHCPEnv2 made the tables

  // Writable arrays, so that changing one after the call shows whether the settings hold a copy or
  // the caller's pointer.
  char dir[] = "/conf/dir";
  char tmp[] = "/scratch";
  ns_initarg_t arg{};
  arg.confDir = dir;
  arg.sharedDir = "/shared";
  arg.qrtTmpDir = tmp;
  arg.preferredIPMask = "10.0.0.0/8 192.168.1.0/24";
  arg.logclass = LC_COMM;
  arg.nonShared = 1;
  arg.qrtDnsCache = 1;
  arg.syslogFunctionP = CaptureLog;
  ns_init_(&arg);
  dir[1] = 'X';  // copies, except the temporary directory
  EXPECT_STREQ(ns::configDir, "/conf/dir");
  EXPECT_STREQ(ns::sharedDir, "/shared");
  // The caller's own pointer is kept, so that buffer must outlive the settings' use of it.
  EXPECT_EQ(ns::qrtTmpDir, tmp);
  EXPECT_STREQ(ns::preferIPMask, "10.0.0.0/8 192.168.1.0/24");
  EXPECT_EQ(my_logclass, LC_COMM);
  EXPECT_EQ(ns::nonShared, 1);
  EXPECT_EQ(ns::disableDnsCacheFile, 0);
  EXPECT_EQ(ns::daemonlogmsg, nullptr);
  EXPECT_EQ(ns::regHostsTableReady, 1);

  arg.qrtDnsCache = 0;  // leaves the switch as it was
  // A three-part address fails validation. The valid mask from the call before is dropped and not
  // kept, and a message is left for later.
  arg.preferredIPMask = "10.0.0/8";
  ns_init_(&arg);
  EXPECT_EQ(ns::disableDnsCacheFile, 0);
  EXPECT_EQ(ns::preferIPMask, nullptr);
  EXPECT_STREQ(ns::daemonlogmsg, "OVX_PREFERRED_IP_MASK is malformed/not valid");
  arg.preferredIPMask = "10.0.0.0/8";
  // A null field clears what an earlier record had set, so each record has to be complete.
  arg.confDir = nullptr;
  ns_init_(&arg);
  EXPECT_STREQ(ns::preferIPMask, "10.0.0.0/8");
  EXPECT_STREQ(ns::daemonlogmsg, "OVX_PREFERRED_IP_MASK is malformed/not valid");  // never cleared
  EXPECT_EQ(ns::configDir, nullptr);
  cleanupInit();
  EXPECT_EQ(ns::sharedDir, nullptr);
}

TEST_F(NsInit, UnifiesWithStripDomains) {
  // The name is put in lower case and then loses the first listed domain that it ends with, along
  // with a dot before it. The match needs no dot, so "hostdept.lab" becomes "host". A name equal
  // to the domain stays whole, since nothing would be left. With "lab:dept.lab", "lab" fits first
  // and leaves "n1.dept".
  struct Case {
    const char *domains, *name, *want;
  } cases[] = {
      {"dept.lab", "HostA.Dept.LAB", "hosta"},
      {"dept.lab", "hostdept.lab", "host"},
      {"dept.lab", "dept.lab", "dept.lab"},
      {"dept.lab", "HostB.Other", "hostb.other"},
      {"other:dept.lab", "n1.dept.lab", "n1"},
      {"lab:dept.lab", "n1.dept.lab", "n1.dept"},  // the first domain that fits wins, once
      {nullptr, "MiXeD.Case", "mixed.case"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ns_initarg_t arg{};
    arg.stripDomain = c.domains;
    ns_init_(&arg);
    char *u = ns::UnifyOfficialName(c.name);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u, c.want);
    // The result is a fresh string that belongs to the caller.
    std::free(u);
  }
  ns_setSyslogFuncPointer(CaptureLog);  // the record above installed none
  EXPECT_EQ(ns::UnifyOfficialName(nullptr), nullptr);
  EXPECT_TRUE(Logged("unifyOfficialName: strdup(NULL) failed"));
}

TEST(NsKeys, AddressKeys) {
  // An IPv4 key is the address as one unsigned decimal number. An IPv6 key is its four 32-bit
  // words: 2001:0db8 gives 536939960 and ff00 gives 65280. The mapped form gets the IPv4 key, so
  // both spellings of an address reach the same record.
  struct Case {
    const char *addr, *want;
  } cases[] = {
      {"10.0.0.1", "_ADDR_=167772161"},  // 10 * 2^24 + 1
      {"::ffff:10.0.0.1", "_ADDR_=167772161"},
      {"::1", "_ADDR_=0 0 0 1"},
      {"2001:db8::ff00:42:8329", "_ADDR_=536939960 0 65280 4358953"},
      {"255.255.255.255", "_ADDR_=4294967295"},
  };
  for (const Case &c : cases) {
    AddrStorage_T ss = Addr(c.addr);
    EXPECT_STREQ(sockaddrKey(&ss), c.want) << c.addr;
  }
  // An unsupported family or a null address yields an empty key, not a null pointer, so callers
  // test for the empty string.
  AddrStorage_T un{};
  un.ss_family = AF_UNIX;
  EXPECT_STREQ(sockaddrKey(&un), "");
  EXPECT_STREQ(sockaddrKey(nullptr), "");
}

TEST(NsLists, CopyAndNoAddress) {
  addrinfo *src = List({{"10.0.0.1", "a"}, {"::1", nullptr}});
  src->ai_next->ai_flags = 7;
  // Starts at a value that is neither result, so the check shows that success sets it to 0.
  int err = 5;
  addrinfo *copy = dupAddrinfo(src, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ListText(copy), "10.0.0.1/a ::1");
  EXPECT_NE(copy->ai_addr, src->ai_addr);
  EXPECT_EQ(copy->ai_next->ai_flags, 7);
  // Copying an empty list also returns null, so only err tells that apart from running out of
  // memory.
  EXPECT_EQ(dupAddrinfo(nullptr, &err), nullptr);
  EXPECT_EQ(err, 0);
  for (long n = 1; n <= 5; ++n) {  // every allocation of the copy
    ovx::allocFaults.failNth = n;
    EXPECT_EQ(dupAddrinfo(src, &err), nullptr) << n;
    EXPECT_EQ(err, 1);
  }
  ovx::allocFaults.failNth = 0;
  ns_freeaddrinfo(copy);
  ns_freeaddrinfo(src);
  ns_freeaddrinfo(nullptr);

  // Such a node stands for a host whose name is known but which has no address. It has family 0
  // and a null ai_addr, so code that walks a list must check the pointer before reading it.
  addrinfo *none = makeAiStructWithoutAddr("hostz");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->ai_family, 0);
  EXPECT_EQ(none->ai_addr, nullptr);
  EXPECT_STREQ(none->ai_canonname, "hostz");
  ns_freeaddrinfo(none);
}

class NsStore : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    initializeHostCache();
  }
  // Put stores a resolver answer (null: negative) for hname.
  static void Put(const char *hname, addrinfo *ai, CacheEntryFrom from = FROM_HOST_DNS_CACHE) {
    // The cache keeps a copy of its own, as the answer is freed right after the call. For a
    // negative answer the release gets null, which it accepts.
    putAiInNameCache(hname, ai, nullptr, 0, from);
    ns_freeaddrinfo(ai);
  }
  static int Attrib(const char *, int) { return attribAnswer; }
  // Static because the callback is a plain function pointer and cannot carry state. The value
  // outlives a test, so whoever changes it puts back -1.
  static inline int attribAnswer = -1;
};

TEST_F(NsStore, SlotsUnderShortNames) {
  Put("hosta.dept1.lab", List({{"10.0.0.1", "hosta.dept1.lab"}}));
  Put("hosta.dept2.lab", List({{"10.0.0.2", "hosta.dept2.lab"}}));
  Put("hosta", List({{"10.0.0.3", "other"}}));  // equals the first slot by short name
  EXPECT_EQ(Dump(),
            "N hosta: [hosta.dept1.lab from=0 10.0.0.3/hosta.dept1.lab] [hosta.dept2.lab from=0 10.0.0.2/hosta.dept2.lab]\n");
  // Names are cut to 1024 characters. The 1100 given here are found under the first 1024 and not
  // under 1023.
  std::string longLabel(1100, 'x');
  Put(longLabel.c_str(), List({{"10.0.0.4", "x"}}));
  EXPECT_NE(Slots(longLabel.substr(0, 1024).c_str()), nullptr);
  EXPECT_EQ(Slots(longLabel.substr(0, 1023).c_str()), nullptr);
  EXPECT_EQ(std::strlen(Slots(longLabel.substr(0, 1024).c_str())->array[0]->hname), 1024u);
}

TEST_F(NsStore, FileSlotsKeepTheirAddresses) {
  ovxtest::FakeClock fakeClock(1000);
  Put("node1", List({{"10.1.1.1", "node1"}}), FROM_HOST_FILE);
  // The later resolver answer renews the time stamp to 2000 but changes neither the address, the
  // name nor the source, so the host file keeps precedence.
  fakeClock.Set(2000);
  Put("node1", List({{"10.9.9.9", "node1.dns"}}));
  nameCacheEntry_t *s = Slot("node1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ListText(s->ai), "10.1.1.1/node1");
  EXPECT_EQ(s->from, FROM_HOST_FILE);
  EXPECT_EQ(s->entryUpdateTime, 2000);
}

TEST_F(NsStore, ResolverRefreshKeepsOfficialNames) {
  Put("hostb", List({{"10.0.0.1", "hostb.site"}, {"10.0.0.2", nullptr}}));
  ns::getaddrinfo_getnameinfo_err = 0;
  Put("hostb", List({{"10.0.0.7", "hostb-new"}, {"10.0.0.8", "x"}, {"10.0.0.9", "y"}}));
  // Names are carried over by position. The first entry keeps hostb.site, the second had no name
  // before and takes x, and the third has no older counterpart and keeps y.
  EXPECT_EQ(ListText(Slot("hostb")->ai), "10.0.0.7/hostb.site 10.0.0.8/x 10.0.0.9/y");
  // The slot takes its error code from this variable, so it is set before the store.
  ns::getaddrinfo_getnameinfo_err = EAI_NONAME;
  Put("hostb", nullptr);  // a negative answer replaces a resolver slot
  EXPECT_EQ(Slot("hostb")->ai, nullptr);
  EXPECT_EQ(Slot("hostb")->eai, EAI_NONAME);
}

TEST_F(NsStore, LifetimesOfZeroStoreNothing) {
  ns::qrtHostCachePttl = 0;
  Put("p", List({{"10.0.0.1", "p"}}));
  ns::qrtHostCachePttl = 86400;
  ns::qrtHostCacheNttl = 0;
  Put("n", nullptr);
  AddrStorage_T a = Addr("10.0.0.1");
  // An empty name is a negative reverse answer and falls under the negative lifetime, which is 0
  // here.
  putNameInAddrCache(&a, "", FROM_HOST_DNS_CACHE);
  EXPECT_EQ(Dump(), "");
  Put("p", List({{"10.0.0.1", "p"}}));
  // A positive lifetime of 0 stops new reverse answers but does not remove the slot stored just
  // before.
  ns::qrtHostCachePttl = 0;
  putNameInAddrCache(&a, "p", FROM_HOST_DNS_CACHE);
  EXPECT_EQ(Dump(), "N p: [p from=0 10.0.0.1/p]\n");
}

TEST_F(NsStore, AttributeRules) {
  ns_setGetHostAttribFuncPointer_(Attrib);
  ovxtest::FakeClock fakeClock(5000);
  // An answer of -1 records nothing, not even a time. Bit 0x2 without an address stores a node
  // with the name only, shown as "-/h", and an entry time of 0. Adding 0x8 gives 0xa, which is
  // stored as the attribute, yet the slot is an ordinary negative one.
  struct Case {
    int answer;
    bool withAddr;
    int attrib;
    time_t attribTime, entryTime;
    const char *list;
  } cases[] = {
      {-1, true, 0, 0, 5000, "10.0.0.1/h"},
      {5, true, 5, 5000, 5000, "10.0.0.1/h"},
      {0x2, false, 0x2, 5000, 0, "-/h"},       // known by name without address
      {0x2 | 0x8, false, 0xa, 5000, 5000, ""},  // 0x8 cancels it: a negative answer
      {0x1, false, 0x1, 5000, 5000, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    ns::ResetForTest();
    initializeHostCache();
    // Installed again after the reset and before the store that asks it.
    ns_setGetHostAttribFuncPointer_(Attrib);
    fakeClock.Set(5000);
    attribAnswer = c.answer;
    Put("h", c.withAddr ? List({{"10.0.0.1", "h"}}) : nullptr);
    nameCacheEntry_t *s = Slot("h");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->attrib, c.attrib);
    EXPECT_EQ(s->attribUpdateTime, c.attribTime);
    EXPECT_EQ(s->entryUpdateTime, c.entryTime);
    EXPECT_EQ(ListText(s->ai), c.list);
  }
  attribAnswer = -1;
}

TEST_F(NsStore, ReverseAnswers) {
  ovxtest::FakeClock fakeClock(7);
  AddrStorage_T v4 = Addr("10.0.0.1"), mapped = Addr("::ffff:10.0.0.1"), v6 = Addr("2001:db8::1");
  putNameInAddrCache(&v4, "hosta", FROM_HOST_FILE);
  // The mapped address has the same key as v4. An empty name must not wipe out a known one, so
  // hosta stays.
  putNameInAddrCache(&mapped, "", FROM_HOST_DNS_CACHE);  // same record, name kept, source kept
  putNameInAddrCache(&v6, nullptr, FROM_HOST_DNS_CACHE);
  EXPECT_EQ(Dump(), "A _ADDR_=167772161: hosta\nA _ADDR_=536939960 0 0 1: \n");
  auto *rec = static_cast<addrCacheEntry_t *>(h_getEnt_(&ns::addrCache, "_ADDR_=167772161")->hData);
  EXPECT_EQ(rec->from, FROM_HOST_FILE);
  EXPECT_EQ(rec->entryUpdateTime, 7);
  // Without a key there is nowhere to store an answer, so this call and the one with a null
  // address leave the count at 2.
  AddrStorage_T un{};
  un.ss_family = AF_UNIX;
  putNameInAddrCache(&un, "x", FROM_HOST_DNS_CACHE);
  putNameInAddrCache(nullptr, "x", FROM_HOST_DNS_CACHE);
  EXPECT_EQ(h_TabEmpty_(&ns::addrCache), 0);
  EXPECT_EQ(ns::addrCache.numEnts, 2);
}

TEST_F(NsStore, FreeCacheArrayWithAnEmptySlot) {
  auto *arr = static_cast<cacheArray_t *>(std::calloc(1, sizeof(cacheArray_t)));
  arr->len = 3;
  // Zeroed, so slot 1 stays null, and the release has to step over it and still reach slot 2.
  arr->array = static_cast<nameCacheEntry_t **>(std::calloc(3, sizeof(nameCacheEntry_t *)));
  for (int i : {0, 2}) {
    arr->array[i] = static_cast<nameCacheEntry_t *>(std::calloc(1, sizeof(nameCacheEntry_t)));
    arr->array[i]->ai = List({{"10.0.0.1", "x"}});
  }
  freeCacheArray(arr);  // the sanitizer build reports anything left behind
  freeCacheArray(nullptr);
}

TEST_F(NsStore, DebugLinesUnderTheirClasses) {
  // SetUp has made the tables already. After the reset they are made again below, this time with
  // the log classes on, so that the start-up line is written.
  ns::ResetForTest();
  ns_setSyslogFuncPointer(CaptureLog);
  // The log-class reader keeps the cache's copy in step.
  ASSERT_EQ(getLogClass_("LC_COMM LC_TRACE", nullptr), 0);
  EXPECT_EQ(my_logclass, LC_COMM | LC_TRACE);
  initializeHostCache();
  Put("hostd", List({{"10.0.0.1", "hostd"}}));
  EXPECT_TRUE(Logged("initializeHostCache: hostCacheDisable = <0> dhcpEnv =<0> hostCachePttl = <86400>"));
  EXPECT_TRUE(Logged("putAiInNameCache: host hostd is added to namecache"));
  EXPECT_TRUE(Logged("Address added to namecache for host hostd:  from 0"));
  Lines().clear();
  // Empty and null messages are dropped, and so is everything once no log function is installed.
  my_syslog(3, "");
  my_syslog(3, nullptr);
  ns_setSyslogFuncPointer(nullptr);
  my_syslog(3, "dropped");
  EXPECT_TRUE(Lines().empty());
  // Null text switches all classes off, in the cache's copy as well.
  getLogClass_(nullptr, nullptr);
  EXPECT_EQ(my_logclass, 0);
}

// Every store, with each of its allocations failing in turn, leaves the
// tables exactly as they were or exactly as a store without failure does.
TEST_F(NsStore, RollbackOnEveryAllocationFailure) {
  // prepare builds the starting tables without a fault, and run is the store under test. The
  // lambdas capture nothing, so they convert to plain function pointers.
  struct Op {
    const char *name;
    void (*prepare)();
    void (*run)();
  } ops[] = {
      {"new host", [] {}, [] { Put("newh.site", List({{"10.0.0.1", "newh"}, {"::1", "x"}})); }},
      {"second host under a key", [] { Put("k.a", List({{"10.0.0.1", "k.a"}})); },
       [] { Put("k.b", List({{"10.0.0.2", "k.b"}})); }},
      {"refresh keeps names", [] { Put("r", List({{"10.0.0.1", "r.off"}, {"10.0.0.2", "r2"}})); },
       [] { Put("r", List({{"10.0.0.3", "new"}, {"10.0.0.4", nullptr}})); }},
      {"name without address",
       [] {
         ns_setGetHostAttribFuncPointer_([](const char *, int) { return 2; });
       },
       [] { Put("noaddr", nullptr); }},
      {"reverse answer", [] {},
       [] {
         AddrStorage_T a = Addr("10.0.0.9");
         putNameInAddrCache(&a, "rev", FROM_HOST_DNS_CACHE);
       }},
  };
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    ns::ResetForTest();
    initializeHostCache();
    op.prepare();
    op.run();
    // The tables after a run without failure, one of the two states allowed later.
    const std::string full = Dump();
    // n has no upper limit; the loop ends at the first n beyond the allocations that run makes.
    // With four of them, rounds 1 to 4 fail one each and round 5 runs clear and breaks.
    for (long n = 1;; ++n) {
      ns::ResetForTest();
      initializeHostCache();
      op.prepare();
      const std::string before = Dump();
      ovx::allocFaults.failNth = n;
      op.run();
      // The counter is 0 again once the fault has struck. If it is not, run made fewer than n
      // allocations.
      const bool failed = ovx::allocFaults.failNth == 0;
      // Disarmed before Dump, so that a leftover count cannot strike outside the store.
      ovx::allocFaults.failNth = 0;
      const std::string after = Dump();
      SCOPED_TRACE(n);
      if (!failed) {
        EXPECT_EQ(after, full);
        // Fails for a store that makes no allocation at all, since such a case would test no
        // rollback.
        EXPECT_GT(n, 1);
        break;
      }
      // Both outcomes are allowed because a store may undo its work or finish without the memory
      // it was refused. A state in between means a half-made change.
      EXPECT_TRUE(after == before || after == full) << "before:\n" << before << "after:\n" << after;
    }
  }
}

}  // namespace
