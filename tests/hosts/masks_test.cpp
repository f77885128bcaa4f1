// Preferred-address masks: parsing and validation, reordering of host
// entries and address lists by mask and by family, and the resolver
// wrappers (numeric and loopback look-ups only). Addresses are made with the
// system's inet_pton, not with our parser.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sockaddr.h"
#include "sockaddr_internal.h"
#include "tzk_addr_internal.h"
#include "tzkutil.h"
#include "support.h"

namespace {

// The bytes are read as a sockaddr_in without a look at the family, so pass AF_INET storage only.
// The parsing test checks ss_family before it calls this.
std::string V4Text(const AddrStorage_T &ss) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr, buf, sizeof buf);
}

// Hostent is a writable IPv4 host entry over the given addresses.
struct Hostent {
  // Holds the address bytes that list points into. It gets its full size before the first pointer
  // is taken and must not grow afterwards, or those pointers would dangle.
  std::vector<in_addr> addrs;
  std::vector<char *> list;
  hostent he{};
  // Each text must be a dotted IPv4 address. A copied Hostent would still have he pointing at the
  // source's list, so the tests use each object in place.
  explicit Hostent(std::vector<const char *> texts) {
    addrs.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(inet_pton(AF_INET, texts[i], &addrs[i]), 1);
    for (auto &a : addrs) list.push_back(reinterpret_cast<char *>(&a));
    // The closing null is what ends the walk in Order. With no texts it is the only element, so an
    // empty entry still has a valid h_addr_list whose first slot is null.
    list.push_back(nullptr);
    he.h_addrtype = AF_INET;
    he.h_length = 4;
    // Taken after the last push_back, because a growing vector may move its storage and leave
    // h_addr_list pointing at freed memory.
    he.h_addr_list = list.data();
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    char buf[INET_ADDRSTRLEN];
    for (char **p = he.h_addr_list; *p != nullptr; ++p) out.push_back(inet_ntop(AF_INET, *p, buf, sizeof buf));
    return out;
  }
};

// List is an address list of malloc'ed nodes, one block per node as the
// resolver makes them; canonical names are malloc'ed too.
struct List {
  addrinfo *head = nullptr;
  // Builds the nodes in the order of the entries. A null canonname leaves the node without a name.
  explicit List(std::vector<std::pair<const char *, const char *>> entries) {  // {address, canonname}
    // tail points at the link to fill next: first head itself, then the ai_next of the newest
    // node. The first node therefore needs no special case, and an empty entry list leaves head
    // null.
    addrinfo **tail = &head;
    for (auto &[text, canon] : entries) {
      // The block holds the node with its socket address right behind it. Room is made for a
      // sockaddr_in6, the larger of the two kinds, so either family fits. The zeroing also ends
      // the list, since ai_next of the last node is never set.
      auto *ai = static_cast<addrinfo *>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in6)));
      auto *sa = reinterpret_cast<sockaddr *>(ai + 1);
      bool v6 = std::strchr(text, ':') != nullptr;
      ai->ai_family = v6 ? AF_INET6 : AF_INET;
      sa->sa_family = static_cast<sa_family_t>(ai->ai_family);
      ai->ai_addrlen = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      void *dst = v6 ? static_cast<void *>(&reinterpret_cast<sockaddr_in6 *>(sa)->sin6_addr)
                     : &reinterpret_cast<sockaddr_in *>(sa)->sin_addr;
      EXPECT_EQ(inet_pton(ai->ai_family, text, dst), 1) << text;
      ai->ai_addr = sa;
      ai->ai_canonname = canon != nullptr ? strdup(canon) : nullptr;
      *tail = ai;
      tail = &ai->ai_next;
    }
  }
  // Starts from the present head, so a reordering must keep every node linked to it, or the lost
  // nodes leak. Names are released with free, which also covers a name that was moved to another
  // node.
  ~List() {
    for (addrinfo *e = head, *n; e != nullptr; e = n) {
      // The link is read before its node is freed.
      n = e->ai_next;
      std::free(e->ai_canonname);
      std::free(e);
    }
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> out;
    char buf[INET6_ADDRSTRLEN];
    for (addrinfo *e = head; e != nullptr; e = e->ai_next) {
      // Anything but AF_INET6 is read as IPv4. inet_ntop returns null for a family it does not
      // know, and no std::string can be made from that, so do not call Order on a list with other
      // families.
      const void *a = e->ai_family == AF_INET6
                          ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(e->ai_addr)->sin6_addr)
                          : &reinterpret_cast<sockaddr_in *>(e->ai_addr)->sin_addr;
      out.push_back(inet_ntop(e->ai_family, a, buf, sizeof buf));
    }
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST(masks_init, ParsesMasksInTextOrder) {
  struct Case {
    const char *text;
    Strings addrs;
    std::vector<int> bits;
  } cases[] = {
      {"10.1.0.0/16 192.168.5.0/24", {"10.1.0.0", "192.168.5.0"}, {16, 24}},
      {"10.1.0.0/16  192.168.5.0/24", {"10.1.0.0"}, {16}},  // the empty mask ends the text
      {"10.1.0.0/33", {}, {}},
      {"10.0.0.0/ 10.1/16", {"10.0.0.0", "10.0.0.1"}, {0, 16}},  // empty prefix is 0; no four-part check
      {"bad/8 10.1.0.0 0x0a.1.2.3/32 10.2.0.0/8x", {"10.1.2.3"}, {32}},  // unparsable masks skipped
      {"", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as a non-null dummy, so a call that returned 0 without setting the list would not
    // pass for one that did.
    TZK_IP_MASK_LIST list = reinterpret_cast<TZK_IP_MASK_LIST>(1);
    ASSERT_EQ(tzk_init_ip_mask_list(c.text, &list), 0);
    ASSERT_NE(list, nullptr);
    // This must hold before the loop, which uses the same index for the parsed masks and the
    // expected vectors.
    ASSERT_EQ(list->cnt, static_cast<int>(c.addrs.size()));
    for (int i = 0; i < list->cnt; ++i) {
      EXPECT_EQ(list->masks[i].addr.ss_family, AF_INET);
      EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&list->masks[i].addr)->sin_port, 0);
      EXPECT_EQ(V4Text(list->masks[i].addr), c.addrs[i]);
      EXPECT_EQ(list->masks[i].bits, c.bits[i]);
    }
    EXPECT_EQ(tzk_free_ip_mask_list(list), 0);
  }
}

TEST(masks_init, NullArgumentsAndNoMemory) {
  TZK_IP_MASK_LIST list = reinterpret_cast<TZK_IP_MASK_LIST>(1);
  EXPECT_EQ(tzk_init_ip_mask_list(nullptr, &list), 0);
  // Null text counts as success but yields no list, so a caller has to initialise its variable
  // before the call.
  EXPECT_EQ(list, reinterpret_cast<TZK_IP_MASK_LIST>(1));  // untouched
  EXPECT_EQ(tzk_init_ip_mask_list("10.1.0.0/16", nullptr), -1);
  EXPECT_EQ(tzk_free_ip_mask_list(nullptr), -1);
  // In the first round list still holds the dummy 1, so finding null afterwards shows that a
  // failed call clears the output. It must not leave the caller with a pointer to a half-built
  // list.
  for (long n : {1L, 2L, 3L}) {  // the record, the first and the second growth
    SCOPED_TRACE(n);
    auto fail = ovxtest::FailAllocation::Nth(n);
    EXPECT_EQ(tzk_init_ip_mask_list("10.1.0.0/16 10.2.0.0/16", &list), -1);
    EXPECT_EQ(list, nullptr);
  }
}

TEST(masks_validate, EveryMaskMustBeAFourPartIPv4Mask) {
  struct Case {
    const char *text;
    int want;
  } cases[] = {
      {nullptr, 0},
      {"10.1.0.0/16", 0},
      {"10.1.0.0/16 192.168.5.0/24", 0},
      {"10.0.0.0/", 0},
      {"10.1.0.0/0", 0},
      {"10.1.0.0/32", 0},
      {"10.1/16", -1},
      {"10..1.0.0/16", -1},
      {"10.1.0.0", -1},
      {"10.1.0.0/16 ", -1},
      {"10.1.0.0/16  10.2.0.0/16", -1},
      {"10.1.0.0/1a", -1},
      {"10.1.0.0/33", -1},
      {"10.1.0.0/16 bad/8", -1},
      {"", -1},
      {"10.1.0.0/000000000000000000016", 0},  // long digit runs are read, not overflowed
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(tzk_validatemask(c.text), c.want);
  }
}

TEST(masks_validate, OverlongMaskIsEmptyInsideAndCutAtTheEnd) {
  // 47 characters: the address part is zero-padded so the mask stays valid
  // when cut to 46.
  std::string longmask = "10.1.0.0000000000000000000000000000000000/16";
  while (longmask.size() < 47) longmask.insert(9, "0");
  ASSERT_EQ(longmask.size(), 47u);
  EXPECT_EQ(tzk_validatemask((longmask + " 10.1.0.0/16").c_str()), -1);  // empty mask inside
  // At the end the mask is cut to 46 characters: "/16" becomes "/1".
  TZK_IP_MASK_LIST list = nullptr;
  // The short mask goes first to make the long one the last in the text, where it is cut and not
  // read as empty.
  ASSERT_EQ(tzk_init_ip_mask_list(("10.2.0.0/16 " + longmask).c_str(), &list), 0);
  ASSERT_EQ(list->cnt, 2);
  EXPECT_EQ(list->masks[1].bits, 1);
  tzk_free_ip_mask_list(list);
}

// Both mask forms over host entries: every case runs through the text and
// the parsed list.
TEST(masks_hostent, ReorderByTextAndByList) {
  struct Case {
    std::vector<const char *> addrs;
    const char *mask;
    int want;
    Strings order;
  } cases[] = {
      {{"192.168.5.9", "10.1.2.3"}, "10.1.0.0/16", 1, {"10.1.2.3", "192.168.5.9"}},
      {{"192.168.5.9", "10.1.2.3"}, "172.16.0.0/12", 0, {"192.168.5.9", "10.1.2.3"}},
      {{"192.168.5.9"}, "172.16.0.0/12", 2, {"192.168.5.9"}},
      {{"192.168.5.9"}, "192.168.0.0/16", 1, {"192.168.5.9"}},
      {{}, "10.1.0.0/16", 0, {}},
      // The address order decides, not the mask order.
      {{"10.1.0.5", "10.2.0.7"}, "10.2.0.0/16 10.1.0.0/16", 1, {"10.1.0.5", "10.2.0.7"}},
      // Only the first match moves; the others keep their places.
      {{"1.1.1.1", "2.2.2.2", "10.1.0.1", "10.1.0.2"}, "10.1.0.0/16", 1,
       {"10.1.0.1", "2.2.2.2", "1.1.1.1", "10.1.0.2"}},
      {{"1.1.1.1", "10.1.2.3"}, "10.1.2.3/0", 1, {"1.1.1.1", "10.1.2.3"}},
      {{"1.1.1.1", "10.1.2.4", "10.1.2.3"}, "10.1.2.3/32", 1, {"10.1.2.3", "10.1.2.4", "1.1.1.1"}},
      {{"1.1.1.1", "10.1.2.3"}, "10.1.2.255/23", 1, {"10.1.2.3", "1.1.1.1"}},  // host bits of the mask ignored
      {{"1.1.1.1", "10.1.4.3"}, "10.1.2.255/23", 0, {"1.1.1.1", "10.1.4.3"}},
      {{"1.1.1.1", "10.1.2.3"}, "bad/8 10.1.0.0/16", 1, {"10.1.2.3", "1.1.1.1"}},  // bad mask skipped
      {{"1.1.1.1", "10.1.2.3"}, " 10.1.0.0/16", 0, {"1.1.1.1", "10.1.2.3"}},      // empty mask ends
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    SCOPED_TRACE(c.addrs.size());
    // The calls reorder in place, so each form gets an entry of its own in the starting order.
    Hostent a(c.addrs);
    EXPECT_EQ(tzk_reorderaddrlistbymask(&a.he, c.mask), c.want);
    EXPECT_EQ(a.Order(), c.order);
    Hostent b(c.addrs);
    TZK_IP_MASK_LIST list = nullptr;
    ASSERT_EQ(tzk_init_ip_mask_list(c.mask, &list), 0);
    EXPECT_EQ(tzk_reorderaddrlistbymask2(&b.he, list), c.want);
    EXPECT_EQ(b.Order(), c.order);
    tzk_free_ip_mask_list(list);
  }
  Hostent h({"10.1.2.3"});
  // A missing mask has a result of its own, 3, which tells it apart from a mask that matched
  // nothing.
  EXPECT_EQ(tzk_reorderaddrlistbymask(&h.he, nullptr), 3);
  EXPECT_EQ(tzk_reorderaddrlistbymask2(&h.he, nullptr), 3);
  EXPECT_EQ(tzk_reorderaddrlistbymask(nullptr, "10.1.0.0/16"), 0);
}

TEST(masks_addrinfo, TextFormMovesFirstMatchingEntry) {
  struct Case {
    std::vector<std::pair<const char *, const char *>> entries;
    const char *mask;
    int want;
    Strings order;
  } cases[] = {
      {{{"1.0.0.1", nullptr}, {"2.0.0.2", nullptr}, {"10.1.0.3", nullptr}}, "10.1.0.0/16", 1,
       {"10.1.0.3", "1.0.0.1", "2.0.0.2"}},
      {{{"10.1.0.3", nullptr}, {"2.0.0.2", nullptr}}, "10.1.0.0/16", 1, {"10.1.0.3", "2.0.0.2"}},
      {{{"1.0.0.1", nullptr}, {"2.0.0.2", nullptr}}, "10.1.0.0/16", 0, {"1.0.0.1", "2.0.0.2"}},
      // An IPv4 mask never applies to IPv6, not even to the mapped form.
      {{{"::ffff:10.1.2.3", nullptr}, {"2001:db8::1", nullptr}}, "10.1.0.0/16", 0,
       {"::ffff:10.1.2.3", "2001:db8::1"}},
      // IPv6 masks apply to IPv6 entries, up to 32 bits.
      {{{"10.1.2.3", nullptr}, {"2001:db9::1", nullptr}, {"2001:db8::1", nullptr}}, "2001:db8::/32", 1,
       {"2001:db8::1", "10.1.2.3", "2001:db9::1"}},
      {{{"10.1.2.3", nullptr}, {"2001:db8::1", nullptr}}, "2001:db8::/33 foo/8 2001:db8::/", 1,
       {"2001:db8::1", "10.1.2.3"}},
      {{{"1.0.0.1", nullptr}, {"10.1.2.3", nullptr}}, "10.1.0.0", 0, {"1.0.0.1", "10.1.2.3"}},  // no "/"
      {{{"1.0.0.1", nullptr}, {"10.1.2.3", nullptr}}, "host.example/8 10.1.0.0/16", 1,
       {"10.1.2.3", "1.0.0.1"}},  // names are not looked up
      {{}, "10.1.0.0/16", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    List l(c.entries);
    // The address of head is passed because another node may become the first one.
    EXPECT_EQ(tzk_reorderaddrinfobymask(&l.head, c.mask), c.want);
    EXPECT_EQ(l.Order(), c.order);
  }
  List l({{"10.1.2.3", nullptr}});
  // Here a null mask gives 0, the same as no match. The list form returns 3 for it.
  EXPECT_EQ(tzk_reorderaddrinfobymask(&l.head, nullptr), 0);
  EXPECT_EQ(tzk_reorderaddrinfobymask(nullptr, "10.1.0.0/16"), 0);
}

TEST(masks_addrinfo, ListFormAppliesToIPv4Only) {
  TZK_IP_MASK_LIST list = nullptr;
  // The expected matches come from the second mask, so the search has to go on past the first. One
  // parsed list serves all cases, and the calls must leave it as it is.
  ASSERT_EQ(tzk_init_ip_mask_list("192.168.0.0/16 10.1.0.0/16", &list), 0);
  struct Case {
    std::vector<std::pair<const char *, const char *>> entries;
    // As with host entries, a lone entry that does not match gives 2, and a lone entry that does
    // gives 1.
    int want;
    Strings order;
  } cases[] = {
      {{{"1.0.0.1", nullptr}, {"2.0.0.2", nullptr}, {"10.1.0.3", nullptr}}, 1, {"10.1.0.3", "1.0.0.1", "2.0.0.2"}},
      {{{"::ffff:10.1.0.3", nullptr}, {"1.0.0.1", nullptr}}, 0, {"::ffff:10.1.0.3", "1.0.0.1"}},
      {{{"1.0.0.1", nullptr}}, 2, {"1.0.0.1"}},
      {{{"10.1.0.1", nullptr}}, 1, {"10.1.0.1"}},
      {{}, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entries.size());
    List l(c.entries);
    EXPECT_EQ(tzk_reorderaddrinfobymask2(&l.head, list), c.want);
    EXPECT_EQ(l.Order(), c.order);
  }
  List l({{"10.1.0.1", nullptr}});
  EXPECT_EQ(tzk_reorderaddrinfobymask2(&l.head, nullptr), 3);
  tzk_free_ip_mask_list(list);
}

TEST(masks_family, FirstFamilyFromProbesAndOptions) {
  // A probe of 1 means usable; 0 and -1 both count as unusable. If just one family is usable it
  // wins whatever the options say. If both or neither are, bit 0 of options picks IPv6 and its
  // absence IPv4; the other bits have no say, so 2 acts like 0 and 3 like 1.
  struct Case {
    int v4, v6, options, want;
  } cases[] = {
      {1, 0, 1, AF_INET},  {1, -1, 1, AF_INET}, {0, 1, 0, AF_INET6}, {-1, 1, 0, AF_INET6},
      {1, 1, 0, AF_INET},  {1, 1, 1, AF_INET6}, {1, 1, 3, AF_INET6}, {1, 1, 2, AF_INET},
      {0, 0, 0, AF_INET},  {0, 0, 1, AF_INET6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.v4 << " " << c.v6 << " " << c.options);
    EXPECT_EQ(ovx::FirstFamily(c.v4, c.v6, c.options), c.want);
  }
}

TEST(masks_family, GroupsKeepTheirOrderAndTheCanonicalNameMoves) {
  struct Case {
    int first;
    Strings order;
  } cases[] = {
      {AF_INET, {"10.0.0.1", "10.0.0.2", "2001:db8::a", "2001:db8::b"}},
      {AF_INET6, {"2001:db8::a", "2001:db8::b", "10.0.0.1", "10.0.0.2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    List l({{"2001:db8::a", "host.example"}, {"10.0.0.1", nullptr}, {"2001:db8::b", nullptr}, {"10.0.0.2", nullptr}});
    ovx::ReorderByFamily(&l.head, c.first);
    EXPECT_EQ(l.Order(), c.order);
    ASSERT_NE(l.head->ai_canonname, nullptr);
    EXPECT_STREQ(l.head->ai_canonname, "host.example");
  }
  // Entries of other families go last; a list of only those is unchanged.
  List l({{"10.0.0.1", nullptr}, {"2001:db8::a", nullptr}});
  // Only the family field changes; the address bytes stay as they were. The checks below read the
  // families directly because Order cannot print such a node.
  l.head->ai_family = AF_UNIX;
  ovx::ReorderByFamily(&l.head, AF_INET);
  EXPECT_EQ(l.head->ai_family, AF_INET6);
  EXPECT_EQ(l.head->ai_next->ai_family, AF_UNIX);
  List none({});
  ovx::ReorderByFamily(&none.head, AF_INET);
  EXPECT_EQ(none.head, nullptr);
}

TEST(masks_family, NoMemoryForTheNameKeepsItWhereItWas) {
  List l({{"2001:db8::a", "host.example"}, {"10.0.0.1", nullptr}});
  {
    // Moving the name takes an allocation. When that fails the entries are still reordered, and
    // the name stays on its old node, now second, and is not lost. The guard's scope covers just
    // the reorder call.
    auto fail = ovxtest::FailAllocation::Nth(1);
    ovx::ReorderByFamily(&l.head, AF_INET);
  }
  EXPECT_EQ(l.Order(), (Strings{"10.0.0.1", "2001:db8::a"}));
  EXPECT_EQ(l.head->ai_canonname, nullptr);
  EXPECT_STREQ(l.head->ai_next->ai_canonname, "host.example");
}

TEST(masks_family, ReorderByOptionsUsesThisHostsProbes) {
  ovxtest::ScopedSeam ipv6(enableSupportIPv6, 0);  // IPv6 unusable
  // The order below relies on IPv4 being the one usable family. Were neither usable, option 1
  // would put IPv6 first.
  if (ipv4enabled() != 1) GTEST_SKIP() << "this host cannot use IPv4";
  tzk_reorderByOptions(nullptr, 1);
  // Both settings must give the same order, since a preference for IPv6 does not count while IPv6
  // is unusable.
  for (int options : {0, 1}) {
    SCOPED_TRACE(options);
    List l({{"2001:db8::a", nullptr}, {"10.0.0.1", nullptr}, {"2001:db8::b", nullptr}, {"10.0.0.2", nullptr}});
    tzk_reorderByOptions(&l.head, options);
    EXPECT_EQ(l.Order(), (Strings{"10.0.0.1", "10.0.0.2", "2001:db8::a", "2001:db8::b"}));
  }
}

TEST(masks_wrappers, AddrinfoAppliesMaskThenFamily) {
  ovxtest::ScopedSeam ipv6(enableSupportIPv6, 0);
  if (ipv4enabled() != 1) GTEST_SKIP() << "this host cannot use IPv4";
  addrinfo hints{};
  // AI_NUMERICHOST allows only address text, so no name server is asked and a bad name fails at
  // once.
  hints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  ASSERT_EQ(tzk_getaddrinfoex("127.0.0.1", "80", &hints, &res, "127.0.0.0/8", 1), 0);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->ai_family, AF_INET);
  tzk_freeaddrinfo(res);

  TZK_IP_MASK_LIST list = nullptr;
  ASSERT_EQ(tzk_init_ip_mask_list("127.0.0.0/8", &list), 0);
  res = nullptr;
  ASSERT_EQ(tzk_getaddrinfoex2("127.0.0.1", nullptr, &hints, &res, list, 0), 0);
  ASSERT_NE(res, nullptr);
  tzk_freeaddrinfo(res);

  // The wildcard answer holds both families; with IPv6 unusable IPv4 leads.
  addrinfo passive{};
  passive.ai_flags = AI_PASSIVE;
  passive.ai_socktype = SOCK_STREAM;
  res = nullptr;
  // The mask ::/0 matches any IPv6 entry and would bring one to the front. IPv4 still leads, which
  // shows that the family order is applied after the mask. A service is given because getaddrinfo
  // refuses a call with neither node nor service.
  ASSERT_EQ(tzk_getaddrinfoex(nullptr, "80", &passive, &res, "::/0", 1), 0);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->ai_family, AF_INET);
  tzk_freeaddrinfo(res);

  // The failed call below hands out no list, so res is not freed after it.
  res = reinterpret_cast<addrinfo *>(1);
  EXPECT_EQ(tzk_getaddrinfoex("not an address", nullptr, &hints, &res, nullptr, 0), EAI_NONAME);
  // A null result pointer is reported as a system error, with the reason left in errno, so errno
  // has to be read before any other call can change it.
  EXPECT_EQ(tzk_getaddrinfoex2("127.0.0.1", nullptr, &hints, nullptr, list, 0), EAI_SYSTEM);
  EXPECT_EQ(errno, EINVAL);
  tzk_freeaddrinfo(nullptr);
  tzk_free_ip_mask_list(list);
}

TEST(masks_wrappers, HostEntryLookups) {
  hostent *he = tzk_gethostbynameex("127.0.0.1", "127.0.0.0/8");
  ASSERT_NE(he, nullptr);
  ASSERT_NE(he->h_addr_list[0], nullptr);
  // inet_pton stores network byte order, the same as the entries of h_addr_list, so the four bytes
  // compare directly.
  in_addr want;
  inet_pton(AF_INET, "127.0.0.1", &want);
  EXPECT_EQ(std::memcmp(he->h_addr_list[0], &want, 4), 0);
  EXPECT_NE(tzk_gethostbynameex2("127.0.0.1", nullptr), nullptr);
  EXPECT_EQ(tzk_gethostbynameex(nullptr, "127.0.0.0/8"), nullptr);
  EXPECT_EQ(tzk_gethostbyaddrex(nullptr, 4, AF_INET, nullptr), nullptr);
  EXPECT_EQ(tzk_gethostbyaddrex2(nullptr, 4, AF_INET, nullptr), nullptr);

  hostent ret;
  // The re-entrant look-up puts the addresses and names that ret points to in this buffer, so it
  // must live as long as ret is read.
  char buf[1024];
  hostent *result = nullptr;
  int herr = 0;
  ASSERT_EQ(tzk_gethostbyname_r("127.0.0.1", &ret, buf, sizeof buf, &result, &herr, "127.0.0.0/8"), 0);
  EXPECT_EQ(result, &ret);
  EXPECT_EQ(std::memcmp(ret.h_addr_list[0], &want, 4), 0);
  // Too small a buffer: the lookup fails and *result stays as it was.
  hostent *marker = reinterpret_cast<hostent *>(&herr);
  result = marker;
  EXPECT_NE(tzk_gethostbyname_r2("127.0.0.1", &ret, buf, 1, &result, &herr, nullptr), 0);
  EXPECT_EQ(result, marker);
  // A missing name or a missing error slot is refused with EINVAL as the return value.
  EXPECT_EQ(tzk_gethostbyname_r2(nullptr, &ret, buf, sizeof buf, &result, &herr, nullptr), EINVAL);
  EXPECT_EQ(tzk_gethostbyname_r("127.0.0.1", &ret, buf, sizeof buf, &result, nullptr, nullptr), EINVAL);
}

}  // namespace
