// The name cache's diagnostics: the exact log lines (through the log hook and
// appended to a file) and the text table, under TZ=UTC and LC_ALL=C, with
// expected texts written by hand from the field order.
#include <sys/un.h>

#include <clocale>
#include <ctime>
#include <string>
#include <vector>

#include "lib.logmask.h"
#include "nscache_fixture.h"

namespace {

using namespace nstest;

constexpr time_t kUpdated = 1797828600;  // Dec 21 04:50:00 2026 UTC
constexpr time_t kNow = 1798394400;      // Dec 27 18:00:00 2026 UTC
const char kLine[] = "Key:hosta Host name:hosta IP:10.0.0.5 Update time:Dec 21 04:50:00 2026";

class Diag : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    setlocale(LC_ALL, "C");
    tzset();
    initializeHostCache();
  }
  // Seed stores one record for hname (canonical name canon, no address when
  // addr is null) and dates its slot.
  static void Seed(const char *hname, const char *addr, const char *canon) {
    addrinfo *ai = addr != nullptr ? List({{addr, canon}}) : nullptr;
    putAiInNameCache(hname, ai, nullptr, 0, FROM_HOST_FILE);
    ns_freeaddrinfo(ai);
    if (nameCacheEntry_t *s = Slot(hname)) s->entryUpdateTime = kUpdated;
  }
  // Table: ns_getHostCacheStr as text, "(fail)" for -1 (which must leave a
  // null buffer); the result must be the text's length.
  static std::string Table(const char *host) {
    char *buf = reinterpret_cast<char *>(1);
    int n = ns_getHostCacheStr(host, &buf);
    if (n == -1) {
      EXPECT_EQ(buf, nullptr);
      return "(fail)";
    }
    std::string text(buf);
    EXPECT_EQ(n, static_cast<int>(text.size()));
    std::free(buf);
    return text;
  }
  ovxtest::ScopedEnv tz_{"TZ", "UTC"};
  ovxtest::ScopedEnv lc_{"LC_ALL", "C"};
  ovxtest::FakeClock clock_{kNow};
};

TEST_F(Diag, OneHostThroughTheLogHook) {
  Seed("hosta.site.test", "10.0.0.5", "hosta");
  Seed("hosta.other.test", "10.0.0.6", "hosta");
  Lines().clear();
  EXPECT_EQ(ns_logHostCache("hosta.site.test", ""), 0);
  std::vector<std::pair<int, std::string>> want = {
      {LOG_ERR, "Host cache information for host hosta:"},
      {LOG_ERR, kLine},
  };
  EXPECT_EQ(Lines(), want);  // one line per key, though two entries share it

  // The key is taken as given: no case folding.
  Lines().clear();
  EXPECT_EQ(ns_logHostCache("hostA.site.test", ""), -1);
  EXPECT_EQ(Lines(), (std::vector<std::pair<int, std::string>>{
                         {LOG_ERR, "ns_logHostCache: h_getEnt_() failed. Host hostA not found in cache."}}));
  Lines().clear();
  EXPECT_EQ(ns_logHostCache("", ""), -1);
  EXPECT_TRUE(Logged("ns_logHostCache: Failed due to host name is empty."));
}

// ALL_HOSTS into a file: the title (a blank line, the time stamp) goes with
// the first key in table order that has something to show; a key without a
// canonical name logs nothing and still counts.
TEST_F(Diag, AllHostsIntoAFile) {
  Seed("hosta", "10.0.0.5", "hosta");
  Seed("hostb", "::1", "hostb");
  Seed("hostn", nullptr, nullptr);  // a negative answer
  controlSupport4IPv6(1);
  const char kB[] = "Key:hostb Host name:hostb IP:::1 Update time:Dec 21 04:50:00 2026";
  std::vector<std::string> order;
  sTab it;
  for (hEnt *e = h_firstEnt_(&ns::nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) order.push_back(e->keyname);
  ASSERT_EQ(order.size(), 3u);
  std::string want;
  bool titled = false;
  for (const std::string &key : order) {
    if (key == "hostn") continue;
    if (!titled) want += "\nDec 27 18:00:00 2026 Host cache information for all hosts:\n";
    titled = true;
    want += (key == "hosta" ? std::string(kLine) : std::string(kB)) + "\n";
  }
  ovxtest::TempDir dir;
  const std::string file = dir.Join("dump");
  EXPECT_EQ(ns_logHostCache("ALL_HOSTS", file.c_str()), 0);
  EXPECT_EQ(ovxtest::ReadFile(file).value_or("(none)"), want);
  // Appended, not replaced.
  EXPECT_EQ(ns_logHostCache("hostb", file.c_str()), 0);
  EXPECT_EQ(ovxtest::ReadFile(file).value_or("(none)"),
            want + "\nDec 27 18:00:00 2026 Host cache information for host hostb:\n" + kB + "\n");

  // Through the hook the title comes without time stamp.
  Lines().clear();
  EXPECT_EQ(ns_logHostCache("ALL_HOSTS", ""), 0);
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[0], (std::pair<int, std::string>{LOG_ERR, "Host cache information for all hosts:"}));

  EXPECT_EQ(ns_logHostCache("hosta", dir.Join("no/such/dir").c_str()), -1);
  EXPECT_TRUE(Logged("logOneHostCache: fopen("));
}

TEST_F(Diag, TextTable) {
  Seed("hosta.site.test", "10.0.0.5", "hosta");
  Seed("hosta.other.test", "10.0.0.6", "hosta");
  const char host[] = "hostA.site.test";
  EXPECT_EQ(Table(host), "(fail)");
  EXPECT_STREQ(host, "hostA.site.test");  // the caller's text is not cut
  EXPECT_TRUE(Logged("ns_getHostCacheStr: Cannot find <hostA> in hosts cache inside QRT daemons."));
  EXPECT_EQ(Table("hosta.site.test"),
            "KEY HOSTNAME OFFICIALNAME IP\n"
            "hosta hosta.site.test hosta 10.0.0.5\n"
            "hosta hosta.other.test hosta 10.0.0.6\n");
}

// An address of neither family shows Unknown in both forms.
TEST_F(Diag, UnknownFamily) {
  auto *ai = static_cast<addrinfo *>(std::calloc(1, sizeof(addrinfo)));
  auto *un = static_cast<sockaddr_un *>(std::calloc(1, sizeof(sockaddr_un)));
  un->sun_family = AF_UNIX;
  ai->ai_family = AF_UNIX;
  ai->ai_addr = reinterpret_cast<sockaddr *>(un);
  ai->ai_addrlen = sizeof(sockaddr_un);
  ai->ai_canonname = strdup("hostu");
  putAiInNameCache("hostu", ai, nullptr, 0, FROM_HOST_FILE);
  ns_freeaddrinfo(ai);
  Slot("hostu")->entryUpdateTime = kUpdated;
  EXPECT_EQ(Table("hostu"), "KEY HOSTNAME OFFICIALNAME IP\nhostu hostu hostu Unknown\n");
  Lines().clear();
  EXPECT_EQ(ns_logHostCache("hostu", ""), 0);
  EXPECT_TRUE(Logged("Key:hostu Host name:hostu IP:Unknown Update time:Dec 21 04:50:00 2026"));
}

// The buffer grows past its first 1024 bytes; every failure leaves a null
// buffer and releases what was allocated.
TEST_F(Diag, GrowthAndFailures) {
  EXPECT_EQ(Table("ALL_HOSTS"), "(fail)");  // an empty cache
  EXPECT_TRUE(Logged("getAllHostCacheStr_: HTAB_NUM_ELEMENTS = 0. There is no entry in host cache."));
  std::string want = "KEY HOSTNAME OFFICIALNAME IP\n";
  for (int i = 0; i < 40; ++i) {
    std::string name = "hostg.domain" + std::to_string(i) + ".example.test";
    Seed(name.c_str(), "10.0.0.9", "hostg");
    want += "hostg " + name + " hostg 10.0.0.9\n";
  }
  ASSERT_GT(want.size(), 1024u + 512u);
  EXPECT_EQ(Table("ALL_HOSTS"), want);
  for (long nth : {1L, 2L}) {
    SCOPED_TRACE(nth);
    ovx::allocFaults.failNth = nth;  // the first buffer, then its growth
    EXPECT_EQ(Table("hostg"), "(fail)");
    ovx::allocFaults.failNth = 0;
  }
  EXPECT_EQ(Table(""), "(fail)");
  EXPECT_EQ(ns_getHostCacheStr("hostg", nullptr), -1);
}

TEST(StringCat, GrowsByTheLargerOf256AndTheRequest) {
  struct Case {
    size_t used;
    int nchar;
    int wantSize;
  } cases[] = {
      {255, 300, 557},  // full: grows by 301
      {255, 10, 512},   // full: grows by 256
      {100, 10, 256},   // fits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nchar);
    int size = 256;
    auto *dest = static_cast<char *>(std::malloc(256));
    std::memset(dest, 'a', c.used);
    dest[c.used] = '\0';
    const std::string src(static_cast<size_t>(c.nchar), 'b');
    dest = stringCat(dest, src.c_str(), c.nchar, &size);
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(size, c.wantSize);
    EXPECT_EQ(std::string(dest), std::string(c.used, 'a') + src);
    std::free(dest);
  }
  int size = 256;
  EXPECT_EQ(stringCat(nullptr, "x", 1, &size), nullptr);
  EXPECT_EQ(stringCat(static_cast<char *>(std::calloc(1, 256)), nullptr, 1, &size), nullptr);  // released
}

}  // namespace
