// The library teardown: every cache it releases works again at its next use
// (host-entry cache, channels, name-service cache, word readers, the cached
// configuration paths, task lists, master list), a second teardown is
// harmless, and, in the sanitizer build, a round of use after a teardown
// leaves nothing behind once torn down again (no block unreachable, no byte
// more held than after the round before), and each cache used alone holds
// nothing after the teardown.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "config/internal.h"
#include "hosts/internal.h"
#include "lib.channel.h"
#include "lib.cleanup.h"
#include "lib.hostcache.h"
#include "lib.readers.h"
#include "lib.tasklist.h"
#include "lib.words.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "test_pipeline_env.h"
#include "vaqout.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(OVX_TEST_ASAN)
#define OVX_TEST_ASAN 1
#endif
#ifdef OVX_TEST_ASAN
// The sanitizer runtime's interface (not every compiler ships its header).
extern "C" {
size_t __sanitizer_get_current_allocated_bytes(void);
void __lsan_disable(void);
void __lsan_enable(void);
int __lsan_do_recoverable_leak_check(void);
}
#endif

namespace {

using ovxtest::ClientEnv;
using ovxtest::InNetns;

// The daemon's hosts: the own host's daemon names the cluster (the task
// lists ask it) and ignores pings, the master list s1 s2 s3 is walked from
// s2 and s1 answers.
constexpr char kScript[] =
    "host local 127.0.0.1 36000\nhost me 127.0.0.10 36000\n"
    "host s1 127.0.0.4 36000\nhost s2 127.0.0.5 36000\nhost s3 127.0.0.6 36000\n"
    "on s1 10 * code 1\n"
    "on me 4 * reply client/pipeline.txt:clusname.plain\n";
constexpr char kConf[] = "QRT_MASTER_LIST=\"s1 s2 s3\"\n";

void Put(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// UseEveryCache fills each cache the teardown releases and checks what it
// answers; |round| tells the rounds apart in failures. Nothing it keeps
// outlives it but the library's own caches.
void UseEveryCache(ClientEnv& env, int round) {
  SCOPED_TRACE(round);
  const std::string dir = env.dir().path();

  // Host-entry cache (and its hosts-file table).
  struct hostent* he = Gethostbyname_ex_("s2", 0);
  ASSERT_NE(he, nullptr) << qr_sysmsg();
  in_addr s2;
  std::memcpy(&s2, he->h_addr_list[0], sizeof s2);
  EXPECT_EQ(ntohl(s2.s_addr), 0x7f000005u);
  EXPECT_NE(getHashCacheEnt("s3"), nullptr);

  // Channels.
  const int chfd = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
  EXPECT_GE(chfd, 0);

  // Name-service cache: a name of the cluster hosts file, from the cache.
  ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
  struct addrinfo* ai = getAi("s3", 0);
  ASSERT_NE(ai, nullptr);
  EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr), 0x7f000006u);
  ns_freeaddrinfo(ai);

  // Word readers.
  Put(dir + "/words", "alpha \"beta gamma\" \\\n delta\n");
  FILE* f = std::fopen((dir + "/words").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char* line = getNextLine_(f, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(getNextValueQ_(&line, '"', '"'), "alpha");
  EXPECT_STREQ(getNextValueQ_(&line, '"', '"'), "beta gamma");
  EXPECT_STREQ(getNextValueQ_(&line, '"', '"'), "delta");
  std::fclose(f);

  // initenv_'s cached configuration path.
  char* path = nullptr;
  ASSERT_EQ(getQrtConfPath_(nullptr, &path), 0);
  EXPECT_EQ(std::string(path), dir + "/qrt.conf");

  // Task lists, read from the file as it is now.
  EXPECT_EQ(qr_eligible(const_cast<char*>("sim"), nullptr, 1), 1);
  char** list = nullptr;
  EXPECT_GE(qr_listrtask(&list, 1), 1);

  // Master list: the call walks s2, s3 and then s1, which answers.
  const size_t before = env.daemon().Requests().size();
  EXPECT_EQ(pingVaq(nullptr), 0) << qr_sysmsg();
  EXPECT_NE(ovx::vaq.masterList, nullptr);
  const auto log = env.daemon().Requests();
  ASSERT_GE(log.size(), before + 1);
  EXPECT_EQ(log.back().host, "s1");
}

// Each cache is empty after the teardown.
void ExpectReleased() {
  EXPECT_EQ(ovx::hostNSCache.hostNSEntP, nullptr);
  EXPECT_EQ(getHashCacheEnt("s3"), nullptr);  // the hosts-file table too
  EXPECT_EQ(getChanMaxSize_(), 0);
  EXPECT_EQ(ovx::nscache::initFlag, 0);
  EXPECT_EQ(ovx::nscache::nameCache.slotPtr, nullptr);
  EXPECT_EQ(ovx::nscache::hostFileLoaded, 0);
  EXPECT_EQ(ovx::nscache::configDir, nullptr);
  EXPECT_EQ(ns_init_called, -1);
  EXPECT_EQ(ovx::vaq.masterList, nullptr);
  EXPECT_EQ(ovx::vaq.mastername, nullptr);
}

TEST(Teardown, EveryCacheStartsAgainAfterIt) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(kScript, kConf);
    const std::string dir = env.dir().path();
    Put(dir + "/qrt.task", "Begin RemoteTasks\n+ sim\nEnd RemoteTasks\n");
    EXPECT_EQ(cleanup4Base(), 0);  // before anything was used
    UseEveryCache(env, 1);
    const int held = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(held, 0);
    EXPECT_EQ(cleanup4Base(), 0);
    ExpectReleased();
    // A channel number from before is closed.
    EXPECT_EQ(chanClose_(held), -1);
    // What each cache answers next is read anew: a changed hosts file and
    // task file show.
    Put(dir + "/qrt.task", "Begin RemoteTasks\n+ sim\n+ cc\nEnd RemoteTasks\n");
    UseEveryCache(env, 2);
    EXPECT_EQ(qr_eligible(const_cast<char*>("cc"), nullptr, 1), 1);
    char** list = nullptr;
    EXPECT_EQ(qr_listrtask(&list, 1), 2);
    // A second teardown in a row, then a third round.
    EXPECT_EQ(cleanup4Base(), 0);
    EXPECT_EQ(cleanup4Base(), 0);
    ExpectReleased();
    UseEveryCache(env, 3);
    EXPECT_EQ(cleanup4Base(), 0);
  });
  EXPECT_CHILD_OK(r);
}

// The name-service cache reads the cluster hosts file again when it starts
// after a teardown: a host added since the first start is found.
TEST(Teardown, NameServiceCacheReadsTheHostsFileAgain) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(kScript, kConf);
    const std::string hosts = env.dir().path() + "/hosts";
    struct addrinfo* ai = getAi("s1", 0);
    ASSERT_NE(ai, nullptr);
    ns_freeaddrinfo(ai);
    EXPECT_EQ(cleanup4Base(), 0);
    FILE* f = std::fopen(hosts.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("127.0.0.77 late\n", f);
    std::fclose(f);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(ns_init_called, 1);
    ai = getAi("s1", 0);
    ASSERT_NE(ai, nullptr);
    ns_freeaddrinfo(ai);
    ai = getAi("late", 0);
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr), 0x7f00004du);
    ns_freeaddrinfo(ai);
    struct hostent* he = Gethostbyname_ex_("late", 0);
    EXPECT_NE(he, nullptr);
    EXPECT_EQ(cleanup4Base(), 0);
  });
  EXPECT_CHILD_OK(r);
}

#ifdef OVX_TEST_ASAN
// A first round brings up what the process keeps for good (configuration,
// settings, the resolver's own state) and is not counted; the rounds after
// it must leave no block unreachable and hold no byte more than the first.
TEST(Teardown, LeavesNothingBehind) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(kScript, kConf);
    Put(env.dir().path() + "/qrt.task", "Begin RemoteTasks\n+ sim\nEnd RemoteTasks\n");
    __lsan_disable();
    UseEveryCache(env, 1);
    cleanup4Base();
    __lsan_enable();
    // The daemon's request log is read by each round: a warm-up read first,
    // so its buffers count in the baseline.
    (void)env.daemon().Requests();
    size_t inUse[3], held[3];
    const size_t baseline = __sanitizer_get_current_allocated_bytes();
    for (int round = 2; round <= 4; ++round) {
      UseEveryCache(env, round);
      inUse[round - 2] = __sanitizer_get_current_allocated_bytes();
      cleanup4Base();
      held[round - 2] = __sanitizer_get_current_allocated_bytes();
    }
    ExpectReleased();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i + 2);
      EXPECT_GT(inUse[i], baseline + 4096);  // the caches held something
      EXPECT_LE(held[i], baseline);
    }
  });
  EXPECT_CHILD_OK(r);
}

// One cache at a time: what it holds after one use is gone after the
// teardown, so a cache the teardown forgot shows even though nothing leaks.
TEST(Teardown, ReleasesEachCache) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(kScript, kConf);
    const std::string dir = env.dir().path();
    Put(dir + "/qrt.task", "Begin RemoteTasks\n+ sim\nEnd RemoteTasks\n");
    Put(dir + "/words", "alpha \"beta gamma\"\n");
    UseEveryCache(env, 1);
    cleanup4Base();
    // Each use starts from a teardown; a use that runs initenv_ (most do)
    // starts the name-service cache too, which the next teardown releases.
    struct Use {
      const char* what;
      std::function<bool()> use;
    };
    const Use uses[] = {
        {"host-entry cache", [] { return Gethostbyname_ex_("s2", 0) != nullptr; }},
        {"channel table", [] { return chanClientSocket_(AF_INET, SOCK_DGRAM, 0) >= 0; }},
        {"name-service cache",
         [] {
           if (initenv_(nullptr, nullptr) != 0) return false;
           struct addrinfo* ai = getAi("s3", 0);
           ns_freeaddrinfo(ai);
           return ai != nullptr;
         }},
        {"word readers",
         [&] {
           FILE* f = std::fopen((dir + "/words").c_str(), "r");
           if (f == nullptr) return false;
           char* line = getNextLine_(f, 1);
           const bool ok = line != nullptr && getNextValueQ_(&line, '"', '"') != nullptr &&
                           getNextValueQ_(&line, '"', '"') != nullptr;
           std::fclose(f);
           return ok;
         }},
        {"configuration paths",
         [] {
           char* path = nullptr;
           return getQrtConfPath_(nullptr, &path) == 0 && getOvxConfPath_(nullptr, &path) == 0;
         }},
        {"task lists", [] { return qr_eligible(const_cast<char*>("sim"), nullptr, 1) == 1; }},
        {"master list", [] { return pingVaq(nullptr) == 0; }},
    };
    for (const Use& u : uses) {
      SCOPED_TRACE(u.what);
      const size_t before = __sanitizer_get_current_allocated_bytes();
      EXPECT_TRUE(u.use());
      const size_t inUse = __sanitizer_get_current_allocated_bytes();
      cleanup4Base();
      const size_t after = __sanitizer_get_current_allocated_bytes();
      EXPECT_GT(inUse, before);
      EXPECT_LE(after, before);
    }
  });
  EXPECT_CHILD_OK(r);
}
#endif

}  // namespace
