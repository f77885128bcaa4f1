// Socket-address helpers: ports, text both ways (checked against getnameinfo
// and Python's ipaddress), comparison, special addresses, the IPv4-mapped form,
// the resolver wrapper's hints and the cached family probes.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sockaddr.h"
#include "sockaddr_internal.h"
#include "support.h"

namespace {

// V4 and V6 build addresses with the system's parser, not ours. Unused bytes
// are 0xAB so that a helper which reads or writes beyond its fields shows.
AddrStorage_T Make(int family, const char *text, int port) {
  AddrStorage_T ss;
  std::memset(&ss, 0xAB, sizeof ss);
  auto *in = reinterpret_cast<sockaddr_in *>(&ss);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  ss.ss_family = static_cast<sa_family_t>(family);
  in->sin_port = htons(static_cast<uint16_t>(port));  // same place in both families
  void *addr = family == AF_INET ? static_cast<void *>(&in->sin_addr) : &in6->sin6_addr;
  EXPECT_EQ(inet_pton(family, text, addr), 1) << text;
  return ss;
}

AddrStorage_T V4(const char *text, int port = 0) { return Make(AF_INET, text, port); }
AddrStorage_T V6(const char *text, int port = 0) { return Make(AF_INET6, text, port); }

AddrStorage_T Unix() {
  AddrStorage_T ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_family = AF_UNIX;
  return ss;
}

std::string Ntop(AddrStorage_T ss, int len = 64, int flag = 0) {
  std::vector<char> buf(static_cast<size_t>(len > 0 ? len : 1), 'x');
  const char *r = sockaddr_ntop_address(&ss, buf.data(), len, flag);
  if (r == nullptr) return "<null>";
  EXPECT_EQ(r, buf.data());
  return r;
}

// NameInfo is the system's own numeric text of an address.
// The scope id is cleared first: ours writes the 16 address bytes only.
std::string NameInfo(AddrStorage_T ss) {
  if (ss.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_scope_id = 0;
  char host[NI_MAXHOST];
  socklen_t len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  auto *sa = reinterpret_cast<const sockaddr *>(&ss);
  EXPECT_EQ(getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST), 0);
  return host;
}

// Python answers one line per input line: "4 text", "6 text" or "- -", the
// family ipaddress parses it as and its canonical text.
std::vector<std::string> PythonClassify(const std::vector<std::string> &texts) {
  std::string input;
  for (const auto &t : texts) input += t + "\n";
  auto r = ovxtest::RunProgram(
      {"python3", "-c",
       "import ipaddress,sys\n"
       "for l in sys.stdin.read().split('\\n')[:-1]:\n"
       "  try:\n"
       "    a=ipaddress.ip_address(l); print(a.version, a)\n"
       "  except ValueError: print('- -')\n"},
      input);
  std::vector<std::string> out;
  if (!r.exited || r.exit_code != 0) return out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(sockaddr_port, GetSetAndRefusals) {
  for (int fam : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(fam);
    AddrStorage_T ss = fam == AF_INET ? V4("10.1.2.3", 1) : V6("fe80::1", 1);
    for (int port : {0, 1, 80, 6881, 65535}) {
      ASSERT_EQ(sockaddr_setport(&ss, port), 0);
      EXPECT_EQ(sockaddr_getport(&ss), port);
      // Network order in the structure: high byte first.
      const auto *raw = reinterpret_cast<const unsigned char *>(&ss) + 2;
      EXPECT_EQ(raw[0] * 256 + raw[1], port);
    }
    // Only the low 16 bits are kept.
    ASSERT_EQ(sockaddr_setport(&ss, 65536 + 80), 0);
    EXPECT_EQ(sockaddr_getport(&ss), 80);
    AddrStorage_T before = ss;
    EXPECT_EQ(sockaddr_setport(&ss, -1), -1);
    EXPECT_EQ(std::memcmp(&before, &ss, sizeof ss), 0);
  }
  AddrStorage_T u = Unix();
  EXPECT_EQ(sockaddr_getport(nullptr), -1);
  EXPECT_EQ(sockaddr_getport(&u), -1);
  EXPECT_EQ(sockaddr_setport(nullptr, 80), -1);
  EXPECT_EQ(sockaddr_setport(&u, 80), -1);
}

TEST(sockaddr_size, FamilyStructures) {
  AddrStorage_T a = V4("1.2.3.4"), b = V6("::1"), u = Unix();
  EXPECT_EQ(sockaddr_size(&a), static_cast<int>(sizeof(sockaddr_in)));
  EXPECT_EQ(sockaddr_size(&b), static_cast<int>(sizeof(sockaddr_in6)));
  EXPECT_EQ(sockaddr_size(&u), -1);
  EXPECT_EQ(sockaddr_size(nullptr), -1);
}

TEST(sockaddr_ntop, PortSuffixAndBufferLimits) {
  struct Case {
    AddrStorage_T ss;
    int len, flag;
    const char *want;
  } cases[] = {
      {V4("10.1.2.3", 6881), 32, 1, "10.1.2.3:6881"},
      {V4("10.1.2.3", 0), 32, 1, "10.1.2.3"},
      {V4("10.1.2.3", 6881), 32, 2, "10.1.2.3"},
      {V4("10.1.2.3", 6881), 32, 0, "10.1.2.3"},
      {V4("10.1.2.3", 6881), 12, 1, "10.1.2.3"},       // suffix would not fit
      {V4("10.1.2.3", 6881), 14, 1, "10.1.2.3:6881"},  // exactly fits with the NUL
      {V4("10.1.2.3", 6881), 13, 1, "10.1.2.3"},
      {V4("10.1.2.3", 6881), 9, 1, "10.1.2.3"},
      {V4("10.1.2.3", 6881), 8, 1, "<null>"},
      {V4("10.1.2.3", 6881), 0, 1, "<null>"},
      {V4("10.1.2.3", 6881), -5, 0, "<null>"},
      {V6("fe80::1", 80), 64, 1, "fe80::1:80"},
      {V6("::ffff:10.0.0.1", 65535), 64, 1, "::ffff:10.0.0.1:65535"},
      {V6("2001:db8::1", 0), 64, 1, "2001:db8::1"},
      {V6("2001:db8::1", 80), 11, 1, "<null>"},
      {Unix(), 64, 0, "<null>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.want) + " len " + std::to_string(c.len));
    EXPECT_EQ(Ntop(c.ss, c.len, c.flag), c.want);
  }
  char buf[32];
  EXPECT_EQ(sockaddr_ntop_address(nullptr, buf, sizeof buf, 0), nullptr);
  AddrStorage_T a = V4("1.2.3.4");
  EXPECT_EQ(sockaddr_ntop_address(&a, nullptr, 32, 0), nullptr);
}

// The texts of addresses agree with getnameinfo and, apart from the mapped
// and compatible forms that Python writes in hexadecimal, with ipaddress.
TEST(sockaddr_ntop, AgreesWithSystemAndPython) {
  const std::vector<std::string> v6 = {
      "::",          "::1",        "1::",         "2001:db8::1",  "2001:db8:0:0:1:0:0:1",
      "1:0:1:1:1:1:1:1",           "ff02::1:ff00:1",              "fe80::abcd:ef01:2345:6789",
      "2001:db8:85a3:0:0:8a2e:370:7334", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
      "0:0:1::",     "::ffff:10.0.0.1", "::ffff:0.0.0.0"};
  const std::vector<std::string> v4 = {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.1.2.3",
                                       "192.0.2.200"};
  std::vector<std::string> all(v4);
  all.insert(all.end(), v6.begin(), v6.end());
  auto py = PythonClassify(all);
  if (py.size() != all.size()) GTEST_SKIP() << "python3 with ipaddress is not available";
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]);
    const bool is4 = i < v4.size();
    AddrStorage_T ss = is4 ? V4(all[i].c_str(), 443) : V6(all[i].c_str(), 443);
    const std::string ours = Ntop(ss);
    EXPECT_EQ(ours, NameInfo(ss));
    if (all[i].rfind("::ffff:", 0) != 0) {
      EXPECT_EQ(py[i], std::string(is4 ? "4 " : "6 ") + ours);
    }
    EXPECT_EQ(Ntop(ss, 64, 1), ours + ":443");
  }
}

// What counts as address text is what Python's ipaddress parses (zones and
// brackets aside), and sockaddr_pton agrees with the two recognisers.
TEST(sockaddr_pton, RecognisersAgreeWithPython) {
  ovxtest::ScopedSeam ipv6(enableSupportIPv6);
  const std::vector<std::string> texts = {
      "1.2.3.4", "0.0.0.0", "255.255.255.255", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.-1",
      "01.2.3.4", "1.2.3.4 ", " 1.2.3.4", "0x1.2.3.4", "", "1..3.4", "a.b.c.d",
      "::", "::1", "fe80::1", "2001:db8::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7",
      ":::1", "1::2::3", "::ffff:1.2.3.4", "::1.2.3.4", "1:2:3:4:5:6:1.2.3.4", "12345::",
      "g::1", "[::1]", "FE80::ABCD", "::ffff:1.2.3", "1.2.3.4::"};
  auto py = PythonClassify(texts);
  if (py.size() != texts.size()) GTEST_SKIP() << "python3 with ipaddress is not available";
  controlSupport4IPv6(1);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("'" + texts[i] + "' python: " + py[i]);
    const int is4 = py[i][0] == '4', is6 = py[i][0] == '6';
    EXPECT_EQ(straddr_isIPv4(texts[i].c_str()), is4);
    EXPECT_EQ(straddr_isIPv6(texts[i].c_str()), is6);
    AddrStorage_T ss = Unix();
    const int r = sockaddr_pton(&ss, texts[i].c_str());
    EXPECT_EQ(r, is4 || is6 ? 0 : -1);
    if (r == 0) {
      EXPECT_EQ(ss.ss_family, is4 ? AF_INET : AF_INET6);
      // Python's canonical text, read back by the system, is the same address.
      AddrStorage_T want = is4 ? V4(py[i].substr(2).c_str()) : V6(py[i].substr(2).c_str());
      EXPECT_EQ(sockaddr_cmpaddr(&ss, &want), 0);
    } else {
      EXPECT_EQ(ss.ss_family, AF_UNIX);
    }
  }
  EXPECT_EQ(straddr_isIPv4(nullptr), 0);
  EXPECT_EQ(straddr_isIPv6(nullptr), 0);
}

TEST(sockaddr_pton, WritesOnlyFamilyAndAddress) {
  AddrStorage_T ss = V6("2001:db8::5", 1234);
  AddrStorage_T before = ss;
  ASSERT_EQ(sockaddr_pton(&ss, "1.2.3.4"), 0);
  EXPECT_EQ(ss.ss_family, AF_INET);
  EXPECT_EQ(sockaddr_getport(&ss), 1234);
  const auto *a = reinterpret_cast<const unsigned char *>(&ss);
  const auto *b = reinterpret_cast<const unsigned char *>(&before);
  const size_t addrOff = offsetof(sockaddr_in, sin_addr);
  EXPECT_EQ(ovxtest::Hex(a + addrOff, 4), "01020304");
  // Everything outside the family field and the four address bytes is as it was.
  EXPECT_EQ(std::memcmp(a + 2, b + 2, addrOff - 2), 0);
  EXPECT_EQ(std::memcmp(a + addrOff + 4, b + addrOff + 4, sizeof ss - addrOff - 4), 0);

  EXPECT_EQ(sockaddr_pton(nullptr, "1.2.3.4"), -1);
  EXPECT_EQ(sockaddr_pton(&ss, nullptr), -1);
}

TEST(sockaddr_pton, IPv6TextNeedsTheSwitch) {
  ovxtest::ScopedSeam ipv6(enableSupportIPv6);
  AddrStorage_T ss = V4("10.0.0.9", 77);
  AddrStorage_T before = ss;
  EXPECT_EQ(sockaddr_pton(&ss, "fe80::1"), -1);
  EXPECT_EQ(std::memcmp(&before, &ss, sizeof ss), 0);
  controlSupport4IPv6(1);
  ASSERT_EQ(sockaddr_pton(&ss, "fe80::1"), 0);
  EXPECT_EQ(ss.ss_family, AF_INET6);
  EXPECT_EQ(sockaddr_getport(&ss), 77);
  AddrStorage_T want = V6("fe80::1");
  EXPECT_EQ(sockaddr_cmpaddr(&ss, &want), 0);
  controlSupport4IPv6(0);
  EXPECT_EQ(sockaddr_pton(&ss, "::1"), -1);
}

TEST(sockaddr_cmp, AddressesAndPorts) {
  AddrStorage_T a = V4("10.0.0.1", 80), a2 = V4("10.0.0.1", 81), b = V4("10.0.0.2", 80);
  AddrStorage_T m = V6("::ffff:10.0.0.1", 80), m2 = V6("::ffff:10.0.0.2", 80);
  AddrStorage_T c = V6("::a00:1", 80);  // compatible form, not mapped
  AddrStorage_T x = V6("2001:db8::1", 5), y = V6("2001:db8::2", 5), u = Unix();

  EXPECT_EQ(sockaddr_cmpaddr(&a, &a2), 0);  // ports are not compared
  EXPECT_LT(sockaddr_cmpaddr(&a, &b), 0);
  EXPECT_GT(sockaddr_cmpaddr(&b, &a), 0);
  EXPECT_EQ(sockaddr_cmpaddr(&x, &x), 0);
  EXPECT_NE(sockaddr_cmpaddr(&x, &y), 0);
  EXPECT_EQ(sockaddr_cmpaddr(&a, &m), -1);
  EXPECT_EQ(sockaddr_cmpaddr(&a, &u), -1);
  EXPECT_EQ(sockaddr_cmpaddr(nullptr, &a), -1);

  EXPECT_EQ(sockaddr_cmpaddr2(&a, &m), 0);
  EXPECT_EQ(sockaddr_cmpaddr2(&m, &a), 0);
  EXPECT_NE(sockaddr_cmpaddr2(&a, &m2), 0);
  EXPECT_EQ(sockaddr_cmpaddr2(&a, &c), -1);  // only the mapped form stands in
  EXPECT_EQ(sockaddr_cmpaddr2(&x, &x), 0);
  EXPECT_EQ(sockaddr_cmpaddr2(&m, &m), 0);
  EXPECT_EQ(sockaddr_cmpaddr2(&u, &m), -1);
  EXPECT_EQ(sockaddr_cmpaddr2(nullptr, &m), -1);
  EXPECT_EQ(sockaddr_cmpaddr2(&m, nullptr), -1);

  EXPECT_EQ(sockaddr_cmpport(&a, &b), 0);
  EXPECT_EQ(sockaddr_cmpport(&a, &a2), 1);
  EXPECT_EQ(sockaddr_cmpport(&x, &y), 0);
  EXPECT_EQ(sockaddr_cmpport(&a, &m), -1);
  EXPECT_EQ(sockaddr_cmpport(&a, &u), -1);
  EXPECT_EQ(sockaddr_cmpport(&a, nullptr), -1);
}

TEST(sockaddr_special, RecogniseAndSet) {
  struct Case {
    AddrStorage_T ss;
    int loop, any;
  } cases[] = {
      {V4("127.0.0.1"), 1, 0},        {V4("0.0.0.0"), 0, 1},       {V4("127.0.0.2"), 0, 0},
      {V6("::1"), 1, 0},              {V6("::"), 0, 1},            {V6("::ffff:127.0.0.1"), 1, 0},
      {V6("::ffff:0.0.0.0"), 0, 0},   {V6("::127.0.0.1"), 0, 0},   {V6("fe80::1"), 0, 0},
      {V6("::ffff:127.0.0.2"), 0, 0}, {Unix(), 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(Ntop(c.ss));
    EXPECT_EQ(sockaddr_isaddrspecial(&c.ss, ADDR_SPECIAL_LOOPBACK), c.loop);
    EXPECT_EQ(sockaddr_isaddrspecial(&c.ss, ADDR_SPECIAL_ANY), c.any);
    EXPECT_EQ(sockaddr_isaddrspecial(&c.ss, 3), 0);
    EXPECT_EQ(sockaddr_isaddrspecial(&c.ss, 0), 0);
  }
  EXPECT_EQ(sockaddr_isaddrspecial(nullptr, ADDR_SPECIAL_ANY), 0);

  struct Set {
    AddrStorage_T ss;
    int sel;
    AddrStorage_T want;
  } sets[] = {
      {V4("10.1.1.1", 99), ADDR_SPECIAL_LOOPBACK, V4("127.0.0.1", 99)},
      {V4("10.1.1.1", 99), ADDR_SPECIAL_ANY, V4("0.0.0.0", 99)},
      {V6("2001:db8::7", 99), ADDR_SPECIAL_LOOPBACK, V6("::1", 99)},
      {V6("2001:db8::7", 99), ADDR_SPECIAL_ANY, V6("::", 99)},
  };
  for (auto &s : sets) {
    SCOPED_TRACE(Ntop(s.want));
    ASSERT_EQ(sockaddr_setaddrspecial(&s.ss, s.sel), 0);
    EXPECT_EQ(std::memcmp(&s.ss, &s.want, sizeof s.ss), 0);  // port, padding untouched
    AddrStorage_T before = s.ss;
    EXPECT_EQ(sockaddr_setaddrspecial(&s.ss, 3), -1);
    EXPECT_EQ(std::memcmp(&s.ss, &before, sizeof s.ss), 0);
  }
  AddrStorage_T u = Unix();
  EXPECT_EQ(sockaddr_setaddrspecial(&u, ADDR_SPECIAL_ANY), -1);
  EXPECT_EQ(sockaddr_setaddrspecial(nullptr, ADDR_SPECIAL_ANY), -1);
}

TEST(sockaddr_mapped, ToAndFrom) {
  AddrStorage_T a = V4("10.0.0.1", 6881);
  // A cleared sockaddr_in6 with the mapped bytes, written by hand.
  AddrStorage_T want;
  std::memset(&want, 0xAB, sizeof want);
  std::memset(&want, 0, sizeof(sockaddr_in6));
  auto *w6 = reinterpret_cast<sockaddr_in6 *>(&want);
  w6->sin6_family = AF_INET6;
  w6->sin6_port = htons(6881);
  std::memcpy(w6->sin6_addr.s6_addr, ovxtest::Unhex("00000000000000000000ffff0a000001").data(), 16);

  AddrStorage_T *m = convertToIPv4MappedIPv6(&a);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(m, &want, sizeof(sockaddr_in6)), 0);
  AddrStorage_T out;
  std::memset(&out, 0xAB, sizeof out);
  ASSERT_EQ(convertToIPv4MappedIPv6_r(&a, &out), 0);
  EXPECT_EQ(std::memcmp(&out, &want, sizeof out), 0);
  // The result storage is shared: the next call overwrites it.
  AddrStorage_T b = V4("192.0.2.1");
  EXPECT_EQ(convertToIPv4MappedIPv6(&b), m);
  EXPECT_EQ(Ntop(*m), "::ffff:192.0.2.1");
  // Converting an address in place is safe.
  AddrStorage_T self = a;
  ASSERT_EQ(convertToIPv4MappedIPv6_r(&self, &self), 0);
  EXPECT_EQ(std::memcmp(&self, &want, sizeof self), 0);

  AddrStorage_T x = V6("2001:db8::a00:1", 80);
  AddrStorage_T *v4 = convertFromIPv4MappedIPv6(&x);
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->ss_family, AF_INET);
  EXPECT_EQ(Ntop(*v4, 64, 1), "10.0.0.1:80");
  AddrStorage_T clean;
  std::memset(&clean, 0, sizeof clean);
  const auto *tail = reinterpret_cast<const unsigned char *>(v4) + sizeof(sockaddr_in);
  EXPECT_EQ(std::memcmp(tail, &clean, sizeof clean - sizeof(sockaddr_in)), 0);
  EXPECT_EQ(convertFromIPv4MappedIPv6(v4), nullptr);  // not IPv6 any more
  EXPECT_EQ(Ntop(*convertFromIPv4MappedIPv6(&want)), "10.0.0.1");

  EXPECT_EQ(convertToIPv4MappedIPv6(nullptr), nullptr);
  EXPECT_EQ(convertToIPv4MappedIPv6(&x), nullptr);
  EXPECT_EQ(convertToIPv4MappedIPv6_r(nullptr, &out), -1);
  EXPECT_EQ(convertToIPv4MappedIPv6_r(&a, nullptr), -1);
  EXPECT_EQ(convertToIPv4MappedIPv6_r(&x, &out), -1);
  EXPECT_EQ(convertFromIPv4MappedIPv6(nullptr), nullptr);
}

// Families of a numeric answer, in order.
std::vector<int> Families(addrinfo *list) {
  std::vector<int> f;
  for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) f.push_back(ai->ai_family);
  return f;
}

TEST(sockaddr_getaddrinfo, ServiceAndFamilyHints) {
  ovxtest::ScopedSeam ipv6(enableSupportIPv6);
  addrinfo *list = nullptr;
  // No host and no service is the resolver's own refusal; port 0 is a service.
  EXPECT_EQ(my_getaddrinfo_(nullptr, -1, AI_PASSIVE, AF_INET, SOCK_STREAM, &list), EAI_NONAME);
  ASSERT_EQ(my_getaddrinfo_(nullptr, 0, AI_PASSIVE, AF_INET, SOCK_STREAM, &list), 0);
  EXPECT_EQ(sockaddr_getport(reinterpret_cast<AddrStorage_T *>(list->ai_addr)), 0);
  freeaddrinfo(list);

  ASSERT_EQ(my_getaddrinfo_("127.0.0.1", 6881, AI_NUMERICHOST, AF_UNSPEC, SOCK_DGRAM, &list), 0);
  EXPECT_EQ(list->ai_socktype, SOCK_DGRAM);
  EXPECT_EQ(sockaddr_getport(reinterpret_cast<AddrStorage_T *>(list->ai_addr)), 6881);
  freeaddrinfo(list);

  // With the switch off only IPv4 is asked for, whatever the caller says.
  EXPECT_NE(my_getaddrinfo_("::1", 80, AI_NUMERICHOST, AF_INET6, SOCK_STREAM, &list), 0);
  ASSERT_EQ(my_getaddrinfo_("127.0.0.1", 80, AI_NUMERICHOST, AF_INET6, SOCK_STREAM, &list), 0);
  EXPECT_EQ(Families(list), std::vector<int>{AF_INET});
  freeaddrinfo(list);
  controlSupport4IPv6(1);
  ASSERT_EQ(my_getaddrinfo_("::1", 80, AI_NUMERICHOST, AF_INET6, SOCK_STREAM, &list), 0);
  EXPECT_EQ(Families(list), std::vector<int>{AF_INET6});
  freeaddrinfo(list);
  EXPECT_NE(my_getaddrinfo_("127.0.0.1", 80, AI_NUMERICHOST, AF_INET6, SOCK_STREAM, &list), 0);

  errno = 0;
  EXPECT_EQ(my_getaddrinfo_("127.0.0.1", 80, AI_NUMERICHOST, AF_INET, SOCK_STREAM, nullptr),
            EAI_SYSTEM);
  EXPECT_EQ(errno, EINVAL);
}

TEST(sockaddr_probe, GlobalIPv6Addresses) {
  struct Case {
    const char *text;
    bool global;
  } cases[] = {
      {"::", false},          {"::1", false},           {"ff02::1", false},
      {"ff0e::1", false},     {"fe80::1", false},       {"febf::1", false},
      {"fec0::1", false},     {"feff::1", false},       {"::ffff:1.2.3.4", false},
      {"::1.2.3.4", false},   {"::2", false},           {"2001:db8::1", true},
      {"fe7f::1", true},      {"fc00::1", true},        {"::1:0:0:0", true},
      {"::fffe:1.2.3.4", true}, {"1::", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    in6_addr a;
    ASSERT_EQ(inet_pton(AF_INET6, c.text, &a), 1);
    EXPECT_EQ(ovx::IsGlobalIPv6(a), c.global);
  }
}

TEST(sockaddr_probe, IPv4AgreesWithSocket) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const int want = s >= 0 ? 1 : (errno == EAFNOSUPPORT ? 0 : -1);
  if (s >= 0) close(s);
  EXPECT_EQ(ipv4enabled(), want);
  EXPECT_EQ(ipv4enabled(), want);
}

TEST(sockaddr_probe, IPv6OffAnswersZeroWithoutRecording) {
  ovxtest::ScopedSeam ipv6(enableSupportIPv6);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ipv6enabled(), 0);
  controlSupport4IPv6(1);
  const int r = ipv6enabled();
  EXPECT_TRUE(r == -1 || r == 0 || r == 1) << r;
  if (r != -1) {
    EXPECT_EQ(ipv6enabled(), r);
  }
  controlSupport4IPv6(0);
  EXPECT_EQ(ipv6enabled(), 0);
}

// In a network and host-name namespace of its own, the host name is an IPv6
// literal, so the probe's answer depends only on what the namespace holds.
int ProbeWithHostName(const char *name, bool addToLo) {
  if (unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) return 100;
  if (sethostname(name, std::strlen(name)) != 0) return 101;
  if (ovxtest::RunProgram({"ip", "link", "set", "lo", "up"}).exit_code != 0) return 102;
  controlSupport4IPv6(1);
  const int first = ipv6enabled();
  if (!addToLo) return 10 + first + (ipv6enabled() == first ? 0 : 50);
  // Undecided so far; with the address in place the next call probes again.
  if (first != -1) return 103;
  std::string cidr = std::string(name) + "/128";
  if (ovxtest::RunProgram({"ip", "-6", "addr", "add", cidr, "dev", "lo", "nodad"}).exit_code != 0)
    return 104;
  const int second = ipv6enabled();
  return 10 + second + (ipv6enabled() == second ? 0 : 50);
}

// The probe's answer is kept for the process: the children below must start
// from a process that has not probed yet.
TEST(sockaddr_probe, IPv6ProbeInNamespace) {
  OVX_FRESH_PROCESS();
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0 &&
      access("/usr/bin/ip", X_OK) != 0)
    GTEST_SKIP() << "the ip program is not installed";
  struct Case {
    const char *name;
    bool add;
    int want;  // 10 + probe result
  } cases[] = {
      {"2001:db8::1", true, 11},   // bound once the address exists, then kept
      {"2001:db8::2", false, 9},   // global but not bindable: undecided
      {"fe80::1", false, 9},       // only non-global addresses: undecided
      {"::ffff:10.0.0.1", false, 9},
      {"::1", false, 9},               // bindable, but loopback is not global
      {"::ffff:127.0.0.1", false, 9},  // bindable through the mapped form, not global
      {"nohost.invalid", false, 10},  // the resolver fails: recorded as no
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ovxtest::RunChild([&] { return ProbeWithHostName(c.name, c.add); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, c.want) << r.err;
  }
}

}  // namespace
