// The QRT_/OVX_ pairs and the settings derived from the tables. The pair
// lists below are written from the pairing rules by key name, not taken from
// the library's own tables.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "confenv.h"
#include "config/internal.h"
#include "sockaddr_internal.h"

namespace {

using confenv::Count;
using confenv::InChild;
using confenv::InEtc;
using confenv::Put;
using confenv::Str;
using ovxtest::ScopedParam;
using ovxtest::ScopedSeam;
using ovxtest::TempDir;

// Finds a row by comparing key names in order. An unknown key fails the test without stopping it,
// and the returned 0 keeps the caller's index inside genParams_, so later checks in that case then
// look at the wrong row.
int Row(const char* key) {
  for (int i = 0; i < GP_COUNT; ++i) {
    if (std::strcmp(genParams_[i].paramName, key) == 0) return i;
  }
  ADD_FAILURE() << "no row " << key;
  return 0;
}

// CleanTable unsets every row of genParams_ and the two start-up user rows
// of sudoParams_ for its scope, and puts them all back afterwards.
class CleanTable {
 public:
  // Each guard covers one row and a nullopt value means unset. A test that wants its own values
  // builds its ScopedParam objects after this one: they are destroyed first, so every row falls
  // back to unset before its original value returns.
  CleanTable() {
    for (int i = 0; i < GP_COUNT; ++i) rows_.push_back(std::make_unique<ScopedParam>(i, std::nullopt));
    for (int i : {SP_QRT_STARTUP_USERS, SP_OVX_STARTUP_USERS})
      rows_.push_back(std::make_unique<ScopedParam>(sudoParams_[i], std::nullopt));
  }

 private:
  // Held through pointers, so growth of the vector moves only the pointers and each guard ends
  // just once, when the CleanTable does.
  std::vector<std::unique_ptr<ScopedParam>> rows_;
};

// Both names are spelled out because one can't be derived from the other: QRT_API_CONNTIMEOUT goes
// with OVX_VAQ_CONNTIMEOUT, and QRT_HOST_NET_FILTER with OVX_PREFERRED_IP_MASK.
struct KeyPair {
  const char* qrt;
  const char* ovx;
};

// While the layer is enabled the OVX_ side wins in these.
const KeyPair kOnPairs[] = {
    {"QRT_VAQ_DEBUG", "OVX_VAQ_DEBUG"},
    {"QRT_STRIP_DOMAIN", "OVX_STRIP_DOMAIN"},
    {"QRT_VAQ_PORT", "OVX_VAQ_PORT"},
    {"QRT_MASTER_LIST", "OVX_MASTER_LIST"},
    {"QRT_API_CONNTIMEOUT", "OVX_VAQ_CONNTIMEOUT"},
    {"QRT_API_RECVTIMEOUT", "OVX_VAQ_RECVTIMEOUT"},
    {"QRT_CLUSTER_ID", "OVX_CLUSTER_ID"},
    {"QRT_GET_CONF", "OVX_GET_CONF"},
    {"QRT_GETCONF_MAX", "OVX_GETCONF_MAX"},
    {"QRT_DEBUG_VAQ", "OVX_DEBUG_VAQ"},
    {"QRT_TIME_VAQ", "OVX_TIME_VAQ"},
    {"QRT_HOST_CACHE_DISABLE", "OVX_HOST_CACHE_DISABLE"},
    {"QRT_RSH", "OVX_RSH"},
    {"QRT_DUALSTACK_PREFER_IPV6", "OVX_DUALSTACK_PREFER_IPV6"},
    {"QRT_HOST_CACHE_PTTL", "OVX_HOST_CACHE_PTTL"},
    {"QRT_HOST_CACHE_NTTL", "OVX_HOST_CACHE_NTTL"},
    {"QRT_DHCP_ENV", "OVX_DHCP_ENV"},
    {"QRT_HOST_NET_FILTER", "OVX_PREFERRED_IP_MASK"},
    {"QRT_ENABLE_SUPPORT_IPV6", "OVX_ENABLE_SUPPORT_IPV6"},
};

// While the layer is enabled these OVX_ keys take their QRT_ form when they
// are unset or empty.
const KeyPair kOnCopies[] = {
    {"QRT_LOGDIR", "OVX_LOGDIR"},
    {"QRT_LOG_MASK", "OVX_LOG_MASK"},
    {"QRT_TMPDIR", "OVX_TMPDIR"},
};

// While the layer is disabled the QRT_ side wins in these.
const KeyPair kOffPairs[] = {
    {"QRT_CLUSTER_ID", "OVX_CLUSTER_ID"},
    {"QRT_DEBUG_VAQ", "OVX_DEBUG_VAQ"},
    {"QRT_DHCP_ENV", "OVX_DHCP_ENV"},
    {"QRT_DUALSTACK_PREFER_IPV6", "OVX_DUALSTACK_PREFER_IPV6"},
    {"QRT_GETCONF_MAX", "OVX_GETCONF_MAX"},
    {"QRT_GET_CONF", "OVX_GET_CONF"},
    {"QRT_HOST_CACHE_DISABLE", "OVX_HOST_CACHE_DISABLE"},
    {"QRT_HOST_CACHE_NTTL", "OVX_HOST_CACHE_NTTL"},
    {"QRT_HOST_CACHE_PTTL", "OVX_HOST_CACHE_PTTL"},
    {"QRT_API_CONNTIMEOUT", "OVX_VAQ_CONNTIMEOUT"},
    {"QRT_API_RECVTIMEOUT", "OVX_VAQ_RECVTIMEOUT"},
    {"QRT_MASTER_LIST", "OVX_MASTER_LIST"},
    {"QRT_HOST_NET_FILTER", "OVX_PREFERRED_IP_MASK"},
    {"QRT_RSH", "OVX_RSH"},
    {"QRT_TIME_VAQ", "OVX_TIME_VAQ"},
    {"QRT_VAQ_DEBUG", "OVX_VAQ_DEBUG"},
    {"QRT_VAQ_PORT", "OVX_VAQ_PORT"},
    {"QRT_STRIP_DOMAIN", "OVX_STRIP_DOMAIN"},
    {"QRT_OVX_ENVDIR", "OVX_CONFDIR"},
    {"QRT_LOG_MASK", "OVX_LOG_MASK"},
    {"QRT_LOGDIR", "OVX_LOGDIR"},
    {"QRT_SERVERDIR", "OVX_SERVERDIR"},
    {"QRT_TMPDIR", "OVX_TMPDIR"},
    {"QRT_CONFDIR", "OVX_QRT_CONFDIR"},
    {"QRT_ENABLE_SUPPORT_IPV6", "OVX_ENABLE_SUPPORT_IPV6"},
    {"QRT_LOGDIR_USE_WIN_REG", "OVX_LOGDIR_USE_WIN_REG"},
    {"QRT_TMPDIR_USE_WIN_REG", "OVX_TMPDIR_USE_WIN_REG"},
};

// What a conversion should do to a pair. The two "wins" kinds fill whichever side is unset and
// overwrite the losing side; kOvxFromQrt writes the OVX_ side only; kUnpaired leaves both sides as
// they were.
enum class Kind { kUnpaired, kOvxWins, kOvxFromQrt, kQrtWins };

// Compares the text of both keys, so a pair counts as listed only when the QRT_ and the OVX_ name
// both match.
template <size_t N>
bool In(const KeyPair (&list)[N], const KeyPair& p) {
  for (const KeyPair& q : list) {
    if (std::strcmp(q.qrt, p.qrt) == 0 && std::strcmp(q.ovx, p.ovx) == 0) return true;
  }
  return false;
}

// Runs each pair through five starting states with the layer on and off, 27 * 5 * 2 = 270
// conversions, and compares both rows with a result worked out here from the pair's kind.
TEST(Pairing, EveryPairInEveryStateWithTheLayerOnAndOff) {
  std::vector<KeyPair> all(std::begin(kOnPairs), std::end(kOnPairs));
  for (const KeyPair& p : kOnCopies) all.push_back(p);
  for (const KeyPair& p : kOffPairs)
    if (!In(kOnPairs, p) && !In(kOnCopies, p)) all.push_back(p);
  // 19 winning pairs, 3 copies, and the 5 that only kOffPairs holds. A pair added to a list above
  // changes this sum unless another list already has it.
  ASSERT_EQ(all.size(), 27u);
  struct State {
    const char* name;
    std::optional<std::string> qrt, ovx;
  };
  // The last state separates unset from empty: an empty OVX_ value still wins in kOnPairs and
  // blanks the QRT_ side, while in kOnCopies it is replaced by "q".
  const State kStates[] = {{"neither", std::nullopt, std::nullopt},
                           {"qrt_only", "q", std::nullopt},
                           {"ovx_only", std::nullopt, "o"},
                           {"both", "q", "o"},
                           {"ovx_empty", "q", ""}};
  for (int layer : {1, 0}) {
    ScopedSeam enabled(ovxEnabled, layer);
    for (const KeyPair& p : all) {
      // kOffPairs covers all 27 pairs, so kUnpaired comes up only with the layer on, for the five
      // pairs such as QRT_SERVERDIR/OVX_SERVERDIR that neither of the other lists has.
      const Kind kind = layer == 1 ? (In(kOnPairs, p)    ? Kind::kOvxWins
                                      : In(kOnCopies, p) ? Kind::kOvxFromQrt
                                                         : Kind::kUnpaired)
                                   : (In(kOffPairs, p) ? Kind::kQrtWins : Kind::kUnpaired);
      for (const State& s : kStates) {
        SCOPED_TRACE(std::string(p.qrt) + "/" + p.ovx + " " + s.name + " layer " + std::to_string(layer));
        // Made anew for each state, since a conversion writes to the rows and one state's result
        // must not become the next one's input.
        CleanTable clean;
        ScopedParam q(Row(p.qrt), s.qrt);
        ScopedParam o(Row(p.ovx), s.ovx);
        if (layer == 1)
          convertToOvxParams();
        else
          convertAllToQrtParams();
        std::optional<std::string> wantQ = s.qrt, wantO = s.ovx;
        switch (kind) {
          case Kind::kOvxWins:
            // The optional is tested for being set, not for having text, so with "q" and "" the
            // expected QRT_ value is "".
            if (s.ovx) wantQ = s.ovx;
            else if (s.qrt) wantO = s.qrt;
            break;
          case Kind::kOvxFromQrt:
            // One direction only: with "ovx_only" the QRT_ side is expected to stay unset, unlike
            // in the other two paired kinds.
            if ((!s.ovx || s.ovx->empty()) && s.qrt) wantO = s.qrt;
            break;
          case Kind::kQrtWins:
            if (s.qrt) wantO = s.qrt;
            else if (s.ovx) wantQ = s.ovx;
            break;
          case Kind::kUnpaired:
            break;
        }
        // Keeps a null value apart from an empty string, which the "neither" and "ovx_empty"
        // states rely on.
        auto val = [](int row) -> std::optional<std::string> {
          const char* v = genParams_[row].paramValue;
          return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        };
        EXPECT_EQ(val(Row(p.qrt)), wantQ);
        EXPECT_EQ(val(Row(p.ovx)), wantO);
      }
    }
  }
}

// With the layer on, the OVX_ row receives both lists with one space between them: "oadmin" and
// "q1 q2" give "oadmin q1 q2". A side that is unset adds no stray space, and with both unset the
// row stays null.
TEST(Pairing, StartupUsersAreJoinedOvxFirst) {
  ScopedSeam enabled(ovxEnabled, 1);
  struct Case {
    std::optional<std::string> ovx, qrt;
    std::optional<std::string> want;
  };
  for (const Case& c : {Case{"oadmin", "q1 q2", "oadmin q1 q2"}, Case{std::nullopt, "q1", "q1"},
                        Case{"oadmin", std::nullopt, "oadmin"}, Case{std::nullopt, std::nullopt, std::nullopt}}) {
    CleanTable clean;
    ScopedParam o(sudoParams_[SP_OVX_STARTUP_USERS], c.ovx);
    ScopedParam q(sudoParams_[SP_QRT_STARTUP_USERS], c.qrt);
    convertToOvxParams();
    const char* v = sudoParams_[SP_OVX_STARTUP_USERS].paramValue;
    EXPECT_EQ(v != nullptr ? std::optional<std::string>(v) : std::nullopt, c.want);
  }
}

// Checks the return value -1 for a null argument on either side, then for an allocation that fails
// while both sides have a value.
TEST(Pairing, ReplaceQrtByOvxArguments) {
  char* a = nullptr;
  EXPECT_EQ(replaceQrtByOvx(nullptr, &a), -1);
  EXPECT_EQ(replaceQrtByOvx(&a, nullptr), -1);
  char* q = strdup("q");
  char* o = strdup("o");
  {
    // The first allocation after this point fails. The block ends the injection before the
    // remaining checks run.
    ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(replaceQrtByOvx(&q, &o), -1);
  }
  // The losing side is left unset when its copy cannot be made.
  EXPECT_EQ(q, nullptr);
  EXPECT_STREQ(o, "o");
  // Only the winning side is left to free, because q has been set to null by the failed call.
  std::free(o);
}

// --- The name-service cache's start settings ---------------------------------

ns_initarg_t g_seen;
// Never reset: each case runs its body in a child, which starts from the parent's untouched 0. A
// case run directly in the parent would disturb the counts of those after it.
int g_starts = 0;
std::string g_confDir;

// Capture keeps what the cache is started with, then starts the real one,
// so the strip-domain list it encodes can be compared too.
void Capture(ns_initarg_t* arg) {
  // The struct assignment copies pointers, not the text behind them. The directory alone is kept
  // as a string of its own, so checking it later doesn't depend on the caller's buffer.
  g_seen = *arg;
  g_confDir = Str(arg->confDir);
  ++g_starts;
  ns_init_(arg);
}

struct StartCase {
  const char* name;
  bool layer;          // QRT_ENABLE_OVX not N
  bool ovxHosts;       // OVX_CONFDIR holds a hosts file
  bool ipv6;           // QRT_ENABLE_SUPPORT_IPV6=y
};

// GoogleTest finds this overload through the parameter's namespace and shows the case name in
// place of a dump of the struct's bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Used by the TEST_P below only. The plain TEST(CacheStart, ...) cases derive from ::testing::Test
// and are registered without the "Settings/" prefix.
class CacheStart : public ::testing::TestWithParam<StartCase> {};

// Writes both configuration files with conflicting values, loads them through initenv_, and lets
// Capture record what reaches the cache. The checks then follow each value from its file to its
// field in the start argument.
TEST_P(CacheStart, InitenvHandsTheCacheItsSettings) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  const StartCase c = GetParam();
  // Created outside the child's body, which reaches them by reference. They must outlive the InEtc
  // call, since the configuration files name their paths.
  TempDir qrtDir, ovxDir, tmp;
  qrtDir.Write("hosts", "192.0.2.7 hostq\n");
  if (c.ovxHosts) ovxDir.Write("hosts", "192.0.2.8 hosto\n");
  ovxtest::ChildResult r = InEtc([&] {
    // Has to be in place before initenv_, which is what starts the cache.
    ScopedSeam seam(ovx::configSeams.nsInit, Capture);
    // The two files disagree wherever both name a setting. QRT_HOST_CACHE_NTTL and
    // QRT_HOST_CACHE_DISABLE have no OVX_ partner in ovx.conf, so they show the QRT_ value being
    // used even with the layer on.
    std::string qrt = "QRT_CONFDIR=" + qrtDir.path() + "\nQRT_SERVERDIR=/s\nQRT_TMPDIR=" + tmp.path() +
                      "\nQRT_HOST_CACHE_PTTL=100\nQRT_HOST_CACHE_NTTL=10\nQRT_HOST_CACHE_DISABLE=n\n"
                      "QRT_DHCP_ENV=n\nQRT_STRIP_DOMAIN=qrt.test\nQRT_DUALSTACK_PREFER_IPV6=n\n"
                      "QRT_HOST_NET_FILTER=192.0.2.0/24\nQRB_SHAREDIR=/share\nQRT_REG_HOSTCACHE=y\n"
                      "QRT_REG_FLOAT_HOSTS=n\nQRT_DNS_CACHE=Y\nOVX_WORKDIR=/w\n";
    if (!c.layer) qrt += "QRT_ENABLE_OVX=n\n";
    if (c.ipv6) qrt += "QRT_ENABLE_SUPPORT_IPV6=y\n";
    Put("/etc/qrt.conf", qrt);
    Put("/etc/ovx.conf", "OVX_CONFDIR=" + ovxDir.path() +
                             "\nOVX_SERVERDIR=/os\nOVX_HOST_CACHE_PTTL=200\nOVX_DHCP_ENV=y\n"
                             "OVX_STRIP_DOMAIN=ovx.test:site\nOVX_DUALSTACK_PREFER_IPV6=y\n"
                             "OVX_PREFERRED_IP_MASK=198.51.100.0/24\n");
    // Set before the load, because the start argument is expected to carry this same mask.
    logclass = LC_TRACE | LC_COMM;
    // A failing ASSERT_* returns from this lambda only. InEtc still calls Verdict() afterwards, so
    // the child exits with 1 and the parent reports it.
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    ASSERT_EQ(g_starts, 1);
    // The winning side of every pair, as the layer's state chose it.
    const bool on = c.layer;
    // The OVX_ directory needs both the layer and a hosts file of its own; with the file missing,
    // the QRT_ directory is used although the layer is on.
    EXPECT_EQ(g_confDir, on && c.ovxHosts ? ovxDir.path() : qrtDir.path());
    EXPECT_EQ(Str(g_seen.pttl), on ? "200" : "100");
    EXPECT_EQ(Str(g_seen.nttl), "10");
    EXPECT_EQ(Str(g_seen.hostCacheDisable), "n");
    EXPECT_EQ(Str(g_seen.dhcpEnv), on ? "y" : "n");
    EXPECT_EQ(Str(g_seen.stripDomain), on ? "ovx.test:site" : "qrt.test");
    // Without IPv6 support the field is a null pointer, whatever the two files say about the
    // preference.
    EXPECT_EQ(Str(g_seen.dualstackPreferIPv6), c.ipv6 ? (on ? "y" : "n") : "(null)");
    EXPECT_EQ(Str(g_seen.preferredIPMask), on ? "198.51.100.0/24" : "192.0.2.0/24");
    EXPECT_EQ(g_seen.syslogFunctionP, &dnscache_syslog);
    EXPECT_EQ(g_seen.logclass, LC_TRACE | LC_COMM);
    EXPECT_EQ(g_seen.simMode, 0);
    EXPECT_EQ(Str(g_seen.sharedDir), "/share");
    EXPECT_EQ(Str(g_seen.lookupRegHostsCache), "y");
    EXPECT_EQ(Str(g_seen.lookupRegHostsCache_float), "n");
    EXPECT_EQ(g_seen.nonShared, 0);
    EXPECT_EQ(Str(g_seen.qrtTmpDir), tmp.path());
    EXPECT_EQ(g_seen.qrtDnsCache, 1);
    EXPECT_EQ(ns_init_called, 1);
    // The library's copy of the cache's encoded list: a length byte and the
    // characters of each domain, a 0 byte at the end.
    const std::string want = on ? std::string("\x08ovx.test\x04site", 14) : std::string("\x08qrt.test", 9);
    ASSERT_NE(stripDomains_, nullptr);
    // The explicit lengths count the prefix bytes: 1 + 8 + 1 + 4 = 14 for the two domains and 1 +
    // 8 = 9 for the single one. Reading the library's buffer as a C string stops at its closing 0
    // byte.
    EXPECT_EQ(std::string(stripDomains_), want);
    // Started once: the wrapper leaves a started cache alone.
    ns_init_wrapper();
    EXPECT_EQ(g_starts, 1);
  });
  EXPECT_CHILD_PASSED(r);
  const std::string notice = "initenv_: could not find a hosts file in OVX_CONFDIR, using QRT_CONFDIR.";
  // Expected just for "layer_on_no_ovx_hosts". "layer_off_ipv6" lacks the hosts file too, but must
  // stay silent because the layer is off.
  EXPECT_EQ(Count(r.err, notice), c.layer && !c.ovxHosts ? 1 : 0) << r.err;
}

const StartCase kStartCases[] = {
    {"layer_on_ovx_hosts", true, true, false},
    {"layer_on_no_ovx_hosts", true, false, false},
    {"layer_on_ipv6", true, true, true},
    {"layer_off", false, true, false},
    {"layer_off_ipv6", false, false, true},
};

// The name field becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, CacheStart, ::testing::ValuesIn(kStartCases),
                         confenv::CaseName<StartCase>);

// Calls ns_init_wrapper on values set directly, with no files and no initenv_. Settings with one
// side unset must give the same result in both layer states, while those with both sides set
// follow the layer.
TEST(CacheStart, WrapperTakesTheOtherSideWhenTheFirstIsUnset) {
  for (int layer : {1, 0}) {
    SCOPED_TRACE(layer);
    EXPECT_CHILD_PASSED(InChild([&] {
      ScopedSeam seam(ovx::configSeams.nsInit, Capture);
      // A plain assignment is enough here, as the change ends with the child.
      ovxEnabled = layer;
      auto set = [](const char* k, const char* v) { setConfParam(k, v); };
      set("QRT_CONFDIR", "/q");
      set("OVX_HOST_CACHE_PTTL", "200");
      set("QRT_HOST_CACHE_PTTL", "100");
      set("QRT_HOST_CACHE_NTTL", "10");  // the OVX_ side is unset
      set("OVX_DHCP_ENV", "y");           // the QRT_ side is unset
      set("OVX_PREFERRED_IP_MASK", "198.51.100.0/24");
      set("QRT_HOST_NET_FILTER", "192.0.2.0/24");
      set("QRT_ENABLE_SUPPORT_IPV6", "y");
      set("QRT_DUALSTACK_PREFER_IPV6", "y");
      set("QRT_STRIP_DOMAIN", "qrt.test");
      ns_init_wrapper();
      ASSERT_EQ(g_starts, 1);
      EXPECT_EQ(g_confDir, "/q");
      EXPECT_EQ(Str(g_seen.pttl), layer ? "200" : "100");
      EXPECT_EQ(Str(g_seen.nttl), "10");
      EXPECT_EQ(Str(g_seen.dhcpEnv), "y");
      EXPECT_EQ(Str(g_seen.preferredIPMask), layer ? "198.51.100.0/24" : "192.0.2.0/24");
      EXPECT_EQ(isEnableSupport4IPv6(), 1);
      EXPECT_EQ(Str(g_seen.dualstackPreferIPv6), "y");
      EXPECT_EQ(Str(g_seen.stripDomain), "qrt.test");
      ns_init_wrapper();
      EXPECT_EQ(g_starts, 1);
    }));
  }
}

// With the cache disabled, initenv_ must not call the start function but still has to mark the
// start as done and fill stripDomains_. Capture is installed only to prove that it isn't called.
TEST(CacheStart, DisabledCacheOnlyGetsTheStripDomains) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  EXPECT_CHILD_PASSED(InEtc([&] {
    ScopedSeam seam(ovx::configSeams.nsInit, Capture);
    Put("/etc/qrt.conf", "QRT_CONFDIR=/q\nQRT_SERVERDIR=/s\nQRT_STRIP_DOMAIN=qrt.test\n");
    Put("/etc/ovx.conf", "OVX_STRIP_DOMAIN=a.test:b.test\n");
    // A value of 2 is handed back yet leaves the cache enabled; 1 is the value that disables it
    // for the load below.
    EXPECT_EQ(setDisableDNSCache(2), 2);
    EXPECT_EQ(isDNSCacheDisabled(), 0);
    EXPECT_EQ(setDisableDNSCache(1), 1);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(g_starts, 0);
    EXPECT_EQ(ns_init_called, 1);
    ASSERT_NE(stripDomains_, nullptr);
    // The literals are split after \x06 because a hex escape takes every hex digit that follows,
    // and the "a" and "b" of the names are hex digits. The length is 1 + 6 + 1 + 6 = 14.
    EXPECT_EQ(std::string(stripDomains_), std::string("\x06" "a.test\x06" "b.test", 14));
  }));
}

// --- Port policy, daemon port, IPv6 -----------------------------------------

struct PortCase {
  const char* name;
  std::optional<std::string> wem, setting;
  // 1 stands for non-privileged ports and 0 for privileged ones.
  int want;
  int warnings;
  const char* debug;  // the debug line expected, or ""
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortPolicy : public ::testing::TestWithParam<PortCase> {};

// Asks for the policy, turns the setting round, and asks again: the first answer must hold for the
// life of the process, which is why each case has its own child.
TEST_P(PortPolicy, DecidedOnceWithOneWarning) {
  const PortCase c = GetParam();
  ovxtest::ChildResult r = InChild([&] {
    logclass = LC_COMM | LC_TRACE;
    if (c.wem) setConfParam("OVX_SIMPLIFIED_WEM", c.wem->c_str());
    if (c.setting) setConfParam("QRT_NON_PRIVILEGED_PORTS", c.setting->c_str());
    EXPECT_EQ(nonPrivilegedPorts(), c.want);
    // Always the opposite of the expected answer, so a policy that was read again would show up as
    // a different result.
    setConfParam("QRT_NON_PRIVILEGED_PORTS", c.want == 1 ? "n" : "y");
    EXPECT_EQ(nonPrivilegedPorts(), c.want);
  });
  EXPECT_CHILD_PASSED(r);
  // An exact count over both calls, so the second must not repeat the warning.
  EXPECT_EQ(Count(r.err, "nonPrivilegedPorts(): QRT_NON_PRIVILEGED_PORTS has invalid value."), c.warnings) << r.err;
  if (c.debug[0] != '\0') {
    EXPECT_EQ(Count(r.err, std::string("nonPrivilegedPorts(): ") + c.debug), 1) << r.err;
  }
}

// An unknown word counts as non-privileged and warns once. In the last row OVX_SIMPLIFIED_WEM=y
// overrides an explicit "n".
const PortCase kPortCases[] = {
    {"unset", std::nullopt, std::nullopt, 1, 0, ""},
    {"yes", std::nullopt, "Y", 1, 0, "QRT will use non-privileged ports to communicate"},
    {"no", std::nullopt, "n", 0, 0, "QRT will use privileged ports to communicate"},
    {"other", std::nullopt, "sometimes", 1, 1, ""},
    {"simplified_wem", "y", "n", 1, 0, "QRT will use non-privileged ports to communicate"},
};

INSTANTIATE_TEST_SUITE_P(Settings, PortPolicy, ::testing::ValuesIn(kPortCases),
                         confenv::CaseName<PortCase>);

// Both answers start at 0 and change only after the two set calls, and then only when the real
// user is root. The expected value is taken from getuid(), so the case runs under either kind of
// user.
TEST(PortPolicy, AdministrationAndEnforcementOnlyForRoot) {
  EXPECT_CHILD_PASSED(InChild([&] {
    EXPECT_EQ(overrideNonPriPortsSetting(), 0);
    EXPECT_EQ(enforcePPort(), 0);
    setQradminUsed();
    setEnforcePPort();
    EXPECT_EQ(qradminCalled, 1);
    const int root = ::getuid() == 0 ? 1 : 0;
    EXPECT_EQ(overrideNonPriPortsSetting(), root);
    EXPECT_EQ(enforcePPort(), root);
  }));
}

// getVaqPort returns network byte order, so the expected number goes through htons: 7000 is 0x1B58
// and reads as 0x581B on a little-endian host.
TEST(DaemonPort, PairedAndCachedInNetworkOrder) {
  struct Case {
    int layer;
    std::optional<std::string> qrt, ovx;
    int want;
  };
  for (const Case& c : {Case{1, "6881", "7000", 7000}, Case{0, "6881", "7000", 6881}, Case{1, "6881", std::nullopt, 6881},
                        Case{1, std::nullopt, std::nullopt, 0}}) {
    EXPECT_CHILD_PASSED(InChild([&] {
      ovxEnabled = c.layer;
      if (c.qrt) setConfParam("QRT_VAQ_PORT", c.qrt->c_str());
      if (c.ovx) setConfParam("OVX_VAQ_PORT", c.ovx->c_str());
      EXPECT_EQ(getVaqPort(), htons(static_cast<unsigned short>(c.want)));
      if (c.want != 0) {
        // The winning port is also written back to both rows, so the losing side no longer holds
        // its own number.
        EXPECT_EQ(Str(genParams_[GP_QRT_VAQ_PORT].paramValue), std::to_string(c.want));
        EXPECT_EQ(Str(genParams_[GP_OVX_VAQ_PORT].paramValue), std::to_string(c.want));
      }
      // Cached once found; recomputed while none was.
      setGenParamsVaqPort("9000");
      // A port found earlier is kept despite the new setting. In the last case none was
      // configured, so 0 was not cached and 9000 is picked up.
      EXPECT_EQ(getVaqPort(), htons(static_cast<unsigned short>(c.want != 0 ? c.want : 9000)));
    }));
  }
}

TEST(Ipv6Switch, LayerChoosesWhichSettingCounts) {
  // setEnableSupport4IPv6 also writes this variable, so its value is kept here and put back when
  // the test ends.
  ScopedSeam socketSwitch(enableSupportIPv6);
  {
    struct Case {
      int layer;
      std::optional<std::string> ovx, qrt;
      int want;
    };
    // The layer's own side decides when it is set, and the other side is used when it isn't: with
    // the layer off, "y" against "n" gives 0, but "y" against an unset QRT_ row gives 1. "Yes" and
    // "Y" count as on.
    for (const Case& c : {Case{1, "y", "n", 1}, Case{1, std::nullopt, "Yes", 1}, Case{1, "n", "y", 0},
                          Case{0, "y", "n", 0}, Case{0, "y", std::nullopt, 1}, Case{0, "n", "Y", 1},
                          Case{0, std::nullopt, std::nullopt, 0}}) {
      SCOPED_TRACE(std::to_string(c.layer) + " " + c.ovx.value_or("-") + " " + c.qrt.value_or("-"));
      ScopedSeam enabled(ovxEnabled, c.layer);
      ScopedParam o(GP_OVX_ENABLE_SUPPORT_IPV6, c.ovx);
      ScopedParam q(GP_QRT_ENABLE_SUPPORT_IPV6, c.qrt);
      setEnableSupport4IPv6();
      EXPECT_EQ(isEnableSupport4IPv6(), c.want);
      EXPECT_EQ(enableSupportIPv6, c.want);
    }
  }
  // Must come after the inner block, once its guards have restored the rows, so that the switch is
  // worked out from the original settings and not from the last case.
  setEnableSupport4IPv6();  // the rows are back as they were
}

// --- Broker endpoints, words, ranges ------------------------------------------

TEST(Broker, EndpointsAndTheirFailures) {
  // The message contains runs of 25 spaces, spelled out here to keep them exact. It names <80>, so
  // the rejected 65536 doesn't add to its count.
  const std::string portLine =
      "get_broker_info: Invalid port number <80> specified for MQTT_BROKER_PORT. Fatal" + std::string(25, ' ') +
      "error. Change the MQTT_BROKER_PORT setting in the qrt.conf" + std::string(25, ' ') +
      "file. The port must be between 1024 and 65535";
  ovxtest::ChildResult r = InChild([&] {
    struct Case {
      const char *hosts, *host, *port;
      int rc;
      std::vector<std::string> want;
      int mqport;
    };
    // A host list takes precedence over the single host and also ignores the port argument: "2000"
    // still gives 1883, which is the default for a lone host without a port too. Ports from 1024
    // to 65535 are accepted, and quotes stay part of a host's text.
    const Case kCases[] = {
        {nullptr, "mq1", "80", -1, {}, 0},
        {nullptr, "mq1", nullptr, 0, {"mq1"}, 1883},
        {nullptr, "mq1", "65535", 0, {"mq1"}, 65535},
        {nullptr, "mq1", "65536", -1, {}, 0},
        {"mqa  mqb", "ignored", "2000", 0, {"mqa", "mqb"}, 1883},
        {"'mq a' mqb", nullptr, nullptr, 0, {"'mq a'", "mqb"}, 1883},
        {"'mqa mqb", nullptr, nullptr, -1, {}, 0},
        {"   ", nullptr, nullptr, -1, {}, 0},
        {nullptr, nullptr, "2000", -1, {}, 0},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(Str(c.hosts) + "|" + Str(c.host) + "|" + Str(c.port));
      char** hosts = nullptr;
      int n = -1, port = 0;
      ASSERT_EQ(get_broker_info(c.hosts, c.host, c.port, &hosts, &n, &port), c.rc);
      // After a failure the outputs aren't examined or freed; only the return value counts.
      if (c.rc != 0) continue;
      ASSERT_EQ(n, static_cast<int>(c.want.size()));
      for (int i = 0; i < n; ++i) EXPECT_EQ(hosts[i], c.want[i]);
      EXPECT_EQ(port, c.mqport);
      free_strArray(&hosts, &n);
      EXPECT_EQ(hosts, nullptr);
      EXPECT_EQ(n, 0);
    }
  });
  EXPECT_CHILD_PASSED(r);
  EXPECT_EQ(Count(r.err, portLine), 1) << r.err;
  // Two failing rows supply a host list, one with an unmatched quote and one of blanks alone. The
  // next two counts tell these causes apart.
  EXPECT_EQ(Count(r.err, "get_broker_info: The value of QRT_MQ_BROKER_HOSTS is invalid."), 2) << r.err;
  EXPECT_EQ(Count(r.err, "Unmatched '"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "splitString(): there is no valid parameters"), 1) << r.err;
}

// Empty pieces are dropped and a separator inside quotes doesn't split, so "a,,'b,c',d" gives
// three pieces, the middle one with its quotes kept. Text without any piece gives null and a count
// of 0.
TEST(Split, PiecesAndTheirQuotes) {
  int n = -1;
  char** p = splitString("a,,'b,c',d", ',', &n);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(p[0], "a");
  EXPECT_STREQ(p[1], "'b,c'");
  EXPECT_STREQ(p[2], "d");
  free_strArray(&p, &n);
  EXPECT_EQ(splitString("", ',', &n), nullptr);
  EXPECT_EQ(n, 0);
  {
    // Fails partway through the work, after one allocation has succeeded. Fired() confirms that
    // the call really got as far as the second.
    ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(2);
    EXPECT_EQ(splitString("a b", ' ', &n), nullptr);
    EXPECT_TRUE(fail.Fired());
  }
}

// The expected masks start from 0x8008, the result for null or empty text. 0x9 is that default
// without 0x8000 and with 0x1 added; 0xC00C adds 0x4000 and 0x4; the eleven words of the last case
// add 0x3FF2, giving 0xBFFA. Lower-case words are accepted, and CUMULATIVE_RUSAGE prevails over
// its NO_ form when both are present.
TEST(HpcExtensions, WordsToBits) {
  struct Case {
    const char* text;
    int bits;
  };
  for (const Case& c : {Case{nullptr, 0x8008}, Case{"", 0x8008}, Case{"short_pidlist NO_HOST_RUSAGE", 0x9},
                        Case{"NO_CUMULATIVE_RUSAGE NO_HOST_RUSAGE", 0x0},
                        Case{"CUMULATIVE_RUSAGE NO_CUMULATIVE_RUSAGE", 0x8008},
                        Case{"TV_SGIKIV kiv_drq_ping_enh unknown", 0xC00C},
                        Case{"SHORT_EVENTFILE DISP_RES_USAGE_LIMITS RESERVE_BY_STARTTIME ZRUN_WITH_TOPOLOGY "
                             "QRB_WXE_AUTHENTICATION QRB_WXE_ALLOCATION TASK_SWAPLIMIT TASK_MEMLIMIT "
                             "SCH_SERIAL_JOB_SAME QRB_HCLOSE_BY_DRQ KIV_REQUEUE_SELECT_TIMEOUT",
                             0xBFFA}}) {
    SCOPED_TRACE(Str(c.text));
    EXPECT_EQ(getQRTHPCExtensions_(c.text), c.bits);
  }
}

// Both limits are inclusive and the ends may be equal, so 1024-1024 passes while 1023 and 65536
// are just outside. No range at all is valid, but a single number or text that isn't numeric is
// not.
TEST(UdpPortRange, LowAbove1023HighNotBelowIt) {
  struct Case {
    const char* range;
    int ok;
  };
  for (const Case& c : {Case{nullptr, 1}, Case{"1024-1024", 1}, Case{"1023-2000", 0}, Case{"3000-2000", 0},
                        Case{"2000-65536", 0}, Case{"2000-65535", 1}, Case{"2000", 0}, Case{"a-b", 0}}) {
    SCOPED_TRACE(Str(c.range));
    EXPECT_EQ(checkQRTUDPPortRangeParam(c.range), c.ok);
  }
}

TEST(AddOns, DirectoriesTimeoutAndFlags) {
  CleanTable clean;
  EXPECT_EQ(isVUQEnabled(), 0);
  EXPECT_EQ(get_VUQ_timeout(), 5);
  // Zero is a proper timeout and is kept. A negative number or one with trailing characters falls
  // back to the default of 5.
  for (auto [value, want] : {std::pair{"0", 0}, std::pair{"30", 30}, std::pair{"-1", 5}, std::pair{"3s", 5}}) {
    ScopedParam t(GP_QRT_FQ_TIMEOUT, value);
    EXPECT_EQ(get_VUQ_timeout(), want) << value;
  }
  ScopedParam dir(GP_QRT_VROKE_INSTALL_DIR, "/opt/vroke");
  EXPECT_EQ(isVUQEnabled(), 1);
  EXPECT_STREQ(getVUQ_obkTopDir(), "/opt/vroke");
  // The installation directory alone turns the add-on on; the configuration directory isn't
  // derived from it and stays null.
  EXPECT_EQ(getVUQConfDir(), nullptr);
  // These two flags are reached through a getter and a setter, not through table rows, so
  // CleanTable doesn't restore them and each needs its own guard.
  ovxtest::ScopedSetting gpu(getGpuAutoConfigInLib, setGpuAutoConfigInLib);
  ovxtest::ScopedSetting syntax(getQrbGpuNewSyntax, setQrbGpuNewSyntax);
  setGpuAutoConfigInLib(4);
  setQrbGpuNewSyntax(1);
  EXPECT_EQ(getGpuAutoConfigInLib(), 4);
  EXPECT_EQ(getQrbGpuNewSyntax(), 1);
}

// --- Log lines ------------------------------------------------------------------

TEST(LogSink, CacheTextIsNeverAFormat) {
  ovxtest::ChildResult r = InChild([&] {
    // The conversion marks must reach the log as they are. If the text were used as a format, %s
    // and %n would take arguments that were never passed.
    dnscache_syslog(LOG_WARNING, "resolver said %s%n%x");
    dnscache_syslog(LOG_WARNING, nullptr);
    char bad0[] = "10.0.0.0/33";
    char* bad[] = {bad0, nullptr};
    // Points the global filter list at arrays local to this body, which is acceptable only because
    // the child ends with it. The null second entry is expected in the log as <NULL>.
    qrtHostNetFilter.badFilters = bad;
    qrtHostNetFilter.badFiltersCnt = 2;
    logBadQrtHostNetFIlters(nullptr, "check the filters");
    // With a count of zero not even the summary message may be written, although the list pointer
    // is still set.
    qrtHostNetFilter.badFiltersCnt = 0;
    logBadQrtHostNetFIlters("caller", "never written");
  });
  EXPECT_CHILD_PASSED(r);
  EXPECT_EQ(Count(r.err, "resolver said %s%n%x\n"), 1) << r.err;
  // A null caller name is replaced by the function's own name in the log line.
  EXPECT_EQ(Count(r.err, "logBadQrtHostNetFIlters: check the filters"), 1) << r.err;
  EXPECT_EQ(Count(r.err, "logBadQrtHostNetFIlters: a component of QRT_HOST_NET_FILTER has an incorrect format, "
                         "<10.0.0.0/33>"),
            1);
  EXPECT_EQ(Count(r.err, "has an incorrect format, <NULL>"), 1);
  EXPECT_EQ(Count(r.err, "never written"), 0);
}

}  // namespace
