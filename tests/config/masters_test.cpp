// Master candidates, the daemons-run-as-administrator setting, and the
// configuration fetched from the master daemon through a scripted transport.
// Names resolve through a table of the test's own, never the network.
#include <dirent.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "confenv.h"
#include "config/internal.h"

namespace {

using confenv::Count;
using confenv::InChild;
using confenv::InEtc;
using confenv::Put;
using confenv::Str;
using ovxtest::ScopedSeam;
using ovxtest::TempDir;

// --- A resolver of the test's own ------------------------------------------------

std::map<std::string, std::string> g_names;  // name -> official name
// MyName reads this at the time of the call, so a test may change it after Names is in place. A
// null value plays a host whose own name cannot be found, as in the row own_name_unknown.
const char* g_myName = "hostb";
// Counts hits and misses alike; MasterList compares it around a second initMasterList_ to show
// that nothing was resolved again.
int g_lookups = 0;

// Looks the name up exactly as spelled, so HOSTC is found and hostc is not. Apart from
// ai_canonname the fields stay zero from calloc, so the official name is all a caller can take
// from the result. Null means an unknown host.
struct addrinfo* Resolve(const char* name) {
  ++g_lookups;
  auto it = g_names.find(name);
  if (it == g_names.end()) return nullptr;
  auto* ai = static_cast<struct addrinfo*>(std::calloc(1, sizeof(struct addrinfo)));
  ai->ai_canonname = strdup(it->second.c_str());
  return ai;
}

// Undoes Resolve block by block. The memory comes from strdup and calloc, so it must come back
// here and not go to the system's freeaddrinfo; the two seams have to be replaced together.
void Release(struct addrinfo* ai) {
  std::free(ai->ai_canonname);
  std::free(ai);
}

char* MyName() { return const_cast<char*>(g_myName); }

// Names installs the resolver for a child's scope.
struct Names {
  Names()
      : resolve(ovx::configSeams.addrinfoByName, Resolve),
        release(ovx::configSeams.freeAddrinfo, Release),
        me(ovx::configSeams.myHostName, MyName) {
    // hosta is known by its short and its full name, which lets a list name one host twice.
    // hostb.site.test and hostd have no entry, so Resolve answers null for them.
    g_names = {{"hosta", "hosta.site.test"}, {"hosta.site.test", "hosta.site.test"},
               {"hostb", "hostb.site.test"}, {"HOSTC", "hostc.site.test"}};
  }
  ScopedSeam<struct addrinfo* (*)(const char*)> resolve;
  ScopedSeam<void (*)(struct addrinfo*)> release;
  ScopedSeam<char* (*)(void)> me;
};

// --- The candidate list ----------------------------------------------------------

struct ListCase {
  const char* name;
  // Copied to ovxEnabled: 1 reads OVX_MASTER_LIST, 0 reads QRT_MASTER_LIST.
  int layer;
  // Null leaves the parameter unset, which is not the same as blank: with no list everyone is a
  // candidate, while a blank list is an error.
  const char* qrtList;
  const char* ovxList;
  const char* myName;
  int rc;
  // The qrerrno expected afterwards. It can be non-zero beside rc 0, since a repeated or unknown
  // host leaves 15 while the list is still built.
  int error;
  std::vector<std::string> candidates;
  int isCandidate;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the
// struct's raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class MasterList : public ::testing::TestWithParam<ListCase> {};

// Every row gets a child of its own, because the list is built once per process and a later row
// would otherwise meet the list of an earlier one.
TEST_P(MasterList, ParsedOnceIntoOfficialNames) {
  const ListCase c = GetParam();
  EXPECT_CHILD_PASSED(InChild([&] {
    Names names;
    g_myName = c.myName;
    ovxEnabled = c.layer;
    if (c.qrtList) setConfParam("QRT_MASTER_LIST", c.qrtList);
    if (c.ovxList) setConfParam("OVX_MASTER_LIST", c.ovxList);
    // Cleared so that the value checked next comes from initMasterList_ and not from the setup.
    qrerrno = 0;
    EXPECT_EQ(initMasterList_(), c.rc);
    EXPECT_EQ(qrerrno, c.error);
    char** list = nullptr;
    const int n = getMasterCandidateList(&list);
    EXPECT_EQ(n, static_cast<int>(c.candidates.size()));
    EXPECT_EQ(getNumMasterCandidates_(), n);
    if (n == 0) {
      EXPECT_EQ(list, nullptr);
    }
    for (int i = 0; i < n && list != nullptr; ++i) {
      EXPECT_EQ(Str(list[i]), c.candidates[i]);
      EXPECT_EQ(Str(getMasterCandidateNameByNo_(static_cast<short>(i))), c.candidates[i]);
    }
    EXPECT_EQ(getIsMasterCandidate_(), c.isCandidate);
    // Built once: a second call neither resolves nor changes anything.
    if (c.rc == 0) {
      // Taken after the first call has done its resolving. Rows with rc -1 are left out, so this
      // test promises nothing about repeating a failed call.
      const int lookups = g_lookups;
      EXPECT_EQ(initMasterList_(), 0);
      EXPECT_EQ(g_lookups, lookups);
      EXPECT_EQ(getNumMasterCandidates_(), n);
    }
  }));
}

// In the first row both words resolve to hosta.site.test, so one candidate remains. The row
// quotes_are_blanks holds "hostb"HOSTC" and splits at the quotes into hostb and HOSTC. In
// own_name_unknown the call fails, yet the list keeps hosta.site.test.
const ListCase kListCases[] = {
    {"one_host_two_names", 1, nullptr, "hosta hosta.site.test", "hosta", 0, 15, {"hosta.site.test"}, 1},
    {"only_localhost", 1, nullptr, "localhost", "hosta", -1, 10, {}, 0},
    {"unknown_word_skipped", 1, nullptr, "hosta nohost hostb", "hostb", 0, 15,
     {"hosta.site.test", "hostb.site.test"}, 1},
    {"quotes_are_blanks", 1, nullptr, "\"hostb\"HOSTC\"", "hostd", 0, 0, {"hostb.site.test", "hostc.site.test"}, 0},
    {"layer_off_reads_qrt_list", 0, "hostb", "hosta", "hostb", 0, 0, {"hostb.site.test"}, 1},
    {"layer_on_reads_ovx_list", 1, "hostb", "hosta", "hostb", 0, 0, {"hosta.site.test"}, 0},
    {"no_list_everyone", 1, nullptr, nullptr, "hostb", 0, 0, {}, 1},
    {"blank_list", 1, nullptr, "  ", "hostb", -1, 10, {}, 0},
    {"own_name_unknown", 1, nullptr, "hosta", nullptr, -1, 10, {"hosta.site.test"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Lists, MasterList, ::testing::ValuesIn(kListCases),
                         confenv::CaseName<ListCase>);

TEST(MasterList, AccessorsByNameAndPosition) {
  EXPECT_CHILD_PASSED(InChild([&] {
    Names names;
    setConfParam("OVX_MASTER_LIST", "\"hosta hostb HOSTC\"");
    ASSERT_EQ(initMasterList_(), 0);
    // The list holds hostb.site.test and Resolve has no entry spelled HostB, so the match has to
    // ignore case and accept the short name. The short name must match whole: hostbb is refused
    // below.
    EXPECT_EQ(isAMasterCandidate("HostB"), 1);
    EXPECT_EQ(isAMasterCandidate("hostb.site.test"), 1);
    EXPECT_EQ(isAMasterCandidate("hostbb"), 0);
    EXPECT_EQ(isAMasterCandidate(nullptr), 0);
    // Positions count from 0 in list order: hosta 0, hostb 1, hostc 2. Position 3 is therefore the
    // first one past the end.
    EXPECT_EQ(getMasterCandidateNoByName_("hostc"), 2);
    EXPECT_EQ(getMasterCandidateNoByName_("hostz"), -1);
    EXPECT_EQ(getMasterCandidateNameByNo_(3), nullptr);
    EXPECT_EQ(getMasterCandidateNameByNo_(-1), nullptr);
    EXPECT_EQ(isFirstMaster("hosta.site.test"), 1);
    EXPECT_EQ(isFirstMaster("hostb"), 0);
    // Freeing a slot empties it without closing the gap: hostb stays at position 1 and the count
    // stays 3. The positions 7 and -2 lie outside the list and must change nothing.
    freeupMasterCandidate_(0);
    freeupMasterCandidate_(7);
    freeupMasterCandidate_(-2);
    EXPECT_EQ(getMasterCandidateNameByNo_(0), nullptr);
    EXPECT_EQ(isAMasterCandidate("hosta"), 0);
    EXPECT_EQ(getMasterCandidateNoByName_("hostb"), 1);
    EXPECT_EQ(getNumMasterCandidates_(), 3);
    // Without a place to store the array the answer is 0, although three positions are still
    // counted.
    EXPECT_EQ(getMasterCandidateList(nullptr), 0);
    setConfParam("OVX_MASTER_LIST", nullptr);
    EXPECT_EQ(isFirstMaster("hosta"), 0);
  }));
}

struct AdminCase {
  const char* name;
  const char* setting;
  const char* list;
  const char* myName;
  // Follows from the setting alone; runAsAdmin also needs this host to be a master candidate.
  int configured;
  int runAsAdmin;
};

void PrintTo(const AdminCase& c, std::ostream* os) { *os << c.name; }

class RunAsAdmin : public ::testing::TestWithParam<AdminCase> {};

TEST_P(RunAsAdmin, SettingAndCandidacy) {
  const AdminCase c = GetParam();
  ovxtest::ChildResult r = InChild([&] {
    Names names;
    g_myName = c.myName;
    logclass = LC_EXEC;
    if (c.setting) setConfParam("QRT_DAEMONS_RUN_AS_ADMIN", c.setting);
    if (c.list) setConfParam("OVX_MASTER_LIST", c.list);
    EXPECT_EQ(isDaemonsRunAsAdminConfigured(), c.configured);
    EXPECT_EQ(isDaemonsRunAsAdmin(), c.runAsAdmin);
    // Decided once.
    setConfParam("QRT_DAEMONS_RUN_AS_ADMIN", c.configured ? "n" : "y");
    // The parameter now says the opposite of the first answer, so the same result can only come
    // from the remembered decision.
    EXPECT_EQ(isDaemonsRunAsAdminConfigured(), c.configured);
    EXPECT_EQ(isDaemonsRunAsAdmin(), c.runAsAdmin);
  });
  EXPECT_CHILD_PASSED(r);
  // Both calls together may log one line, and it must show the setting as it was first read, or
  // "not defined" when it was unset.
  EXPECT_EQ(Count(r.err, std::string("isDaemonsRunAsAdminConfigured: QRT_DAEMONS_RUN_AS_ADMIN=") +
                             (c.setting ? c.setting : "not defined")),
            1)
      << r.err;
  EXPECT_EQ(Count(r.err, "isDaemonsRunAsAdmin: m_isMasterCandidate="), 1) << r.err;
}

// The row yes_no_list gives 1 for hostz, a name the resolver does not know, because without a list
// everyone is a candidate. The word "yes" counts as not configured; Y is accepted in either case.
const AdminCase kAdminCases[] = {
    {"yes_no_list", "Y", nullptr, "hostz", 1, 1},
    {"lower_y_candidate", "y", "hosta hostb", "hostb", 1, 1},
    {"yes_not_candidate", "Y", "hosta", "hostb", 1, 0},
    {"no", "N", nullptr, "hostb", 0, 0},
    {"unset", nullptr, nullptr, "hostb", 0, 0},
    {"other_word", "yes", nullptr, "hostb", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Settings, RunAsAdmin, ::testing::ValuesIn(kAdminCases),
                         confenv::CaseName<AdminCase>);

// --- Whether to fetch -------------------------------------------------------------

TEST(GetConfFromVaq, PairedSettingAndTheSwitch) {
  struct Case {
    int layer;
    const char *qrt, *ovx;
    // Passed to setCallvaq; 0 turns fetching off even when the setting asks for it.
    int callvaq;
    int want;
  };
  // With both settings present the layer picks the winner: VAQ and file give 0 under layer 1 and 1
  // under layer 0. With one missing, the other stands in for it. Case does not matter, but VAQS is
  // not VAQ.
  const Case kCases[] = {
      {1, nullptr, "vaq", 1, 1}, {1, "VAQ", nullptr, 1, 1}, {1, "VAQ", "file", 1, 0}, {0, "VAQ", "file", 1, 1},
      {0, "no", "VAQ", 1, 0},    {1, nullptr, nullptr, 1, 0}, {1, "VAQ", nullptr, 0, 0}, {1, "VAQS", nullptr, 1, 0},
  };
  // All rows share one child, and getConfFromVaq rewrites the paired settings, so each pass has to
  // set all four inputs again.
  EXPECT_CHILD_PASSED(InChild([&] {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::to_string(c.layer) + " " + Str(c.qrt) + " " + Str(c.ovx) + " " + std::to_string(c.callvaq));
      ovxEnabled = c.layer;
      setConfParam("QRT_GET_CONF", c.qrt);
      setConfParam("OVX_GET_CONF", c.ovx);
      setCallvaq(c.callvaq);
      EXPECT_EQ(getConfFromVaq(), c.want);
      // Made equal either way.
      EXPECT_EQ(Str(genParams_[GP_QRT_GET_CONF].paramValue), Str(genParams_[GP_OVX_GET_CONF].paramValue));
    }
  }));
}

// --- The fetch --------------------------------------------------------------------

// Script: what the scripted master answers, call by call.
struct Script {
  // The default is far above any number of calls expected here, so an untouched script fails every
  // time.
  int failures = 1 << 30;           // calls that fail before one succeeds
  // When unset, a successful call hands back a null text.
  std::optional<std::string> text;  // the text of the successful reply
  std::vector<std::string> files;   // the file each call asked for
  // Its size also serves Fetch as the call counter.
  std::vector<int> options;         // the options of each call
  std::vector<unsigned> sleeps;     // each pause
};

// Borrowed, not owned: it points at a Script local to the child. Fetch and Sleep use it unchecked,
// so a Master must be constructed before the first fetch.
Script* g_script = nullptr;

int Fetch(const char* fileName, int options, char** text) {
  Script& s = *g_script;
  s.files.push_back(fileName);
  s.options.push_back(options);
  // The current call is already recorded. With failures at 2, calls 1 and 2 fail, and call 3
  // compares 3 <= 2 and goes on to answer.
  if (static_cast<int>(s.options.size()) <= s.failures) {
    qrerrno = QRE_TIME_OUT;
    return -1;
  }
  *text = s.text ? strdup(s.text->c_str()) : nullptr;
  // The text handed out is a fresh strdup copy, so the script's own string stays intact for
  // another call.
  return 0;
}

// Notes the pause without waiting; the default 90 retries at 10 seconds would otherwise take 15
// minutes.
void Sleep(unsigned seconds) { g_script->sleeps.push_back(seconds); }

// Master installs the scripted master for a child's scope.
struct Master {
  explicit Master(Script& s) : fetch(ovx::configSeams.fetchConf, Fetch), sleep(ovx::configSeams.sleepSeconds, Sleep) {
    g_script = &s;
  }
  ScopedSeam<int (*)(const char*, int, char**)> fetch;
  ScopedSeam<void (*)(unsigned)> sleep;
};

struct RetryCase {
  const char* name;
  const char* max;     // OVX_GETCONF_MAX
  const char* tcp;     // QRT_CALL_VAQ_WITH_TCP
  int failures;
  // The first attempt plus the retries, so a maximum of 2 gives 3 calls.
  int calls;
  std::vector<int> firstOptions;  // the options of the first calls
  int rc;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, CountIntervalAndTransport) {
  const RetryCase c = GetParam();
  ovxtest::ChildResult r = InChild([&] {
    Script s;
    s.failures = c.failures;
    s.text = "QRT_LOGDIR=/from-master\n";
    Master master(s);
    logclass = LC_COMM;
    setConfParam("QRT_SERVER_HOSTS", "hosta");
    if (c.max) setConfParam("OVX_GETCONF_MAX", c.max);
    if (c.tcp) setConfParam("QRT_CALL_VAQ_WITH_TCP", c.tcp);
    // The row with a null name ends the table. A null value means not set yet, which lets the
    // fetched value go in.
    config_param mine[] = {{const_cast<char*>("QRT_LOGDIR"), nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(readvaqconfenv(mine, nullptr), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(qrerrno, 109);
    }
    EXPECT_EQ(static_cast<int>(s.options.size()), c.calls);
    // There is a pause between calls but none after the last, hence 90 pauses for 91 calls. A row
    // must expect at least one call, or the size would wrap.
    EXPECT_EQ(s.sleeps, std::vector<unsigned>(static_cast<size_t>(c.calls - 1), 10u));
    for (size_t i = 0; i < c.firstOptions.size() && i < s.options.size(); ++i)
      EXPECT_EQ(s.options[i], c.firstOptions[i]) << "call " << i;
    for (const std::string& f : s.files) EXPECT_EQ(f, "ovx.conf");
    EXPECT_EQ(Str(mine[0].paramValue), c.rc == 0 ? "/from-master" : "(null)");
    ovx::ReleaseValues(mine);
    // The log counts repeats of a line and says so before the next one.
    qr_syslog(LOG_ERR, "%s: done", "test");
  });
  EXPECT_CHILD_PASSED(r);
  const int retries = c.calls - 1;
  // Repeats of a line are counted rather than printed. With 90 retries the text shows up once and
  // the log reports 89 repetitions.
  EXPECT_EQ(Count(r.err, "readvaqconfenv: fails to get conf from master: retry in 10 seconds"), retries > 0 ? 1 : 0);
  if (retries > 1) {
    EXPECT_EQ(Count(r.err, "Last message repeated " + std::to_string(retries - 1) + " time(s)."), 1) << r.err;
  }
}

// The values 0, -3 and "two" all fall back to 90 retries. With TCP switched on, the first two
// calls still carry options 0 and the third is the first to carry 4.
const RetryCase kRetryCases[] = {
    {"default_90", nullptr, nullptr, 1 << 30, 91, {0, 0, 0}, -1},
    {"max_zero_keeps_90", "0", nullptr, 1 << 30, 91, {0}, -1},
    {"max_negative_keeps_90", "-3", nullptr, 1 << 30, 91, {0}, -1},
    {"max_not_a_number", "two", nullptr, 1 << 30, 91, {0}, -1},
    {"max_two", "2", nullptr, 1 << 30, 3, {0, 0, 0}, -1},
    {"tcp_from_the_second_retry", "3", "Y", 1 << 30, 4, {0, 0, 4, 4}, -1},
    {"answer_on_the_third_call", nullptr, "y", 2, 3, {0, 0, 4}, 0},
    {"answer_at_once", nullptr, nullptr, 0, 1, {0}, 0},
};

INSTANTIATE_TEST_SUITE_P(Settings, Retries, ::testing::ValuesIn(kRetryCases),
                         confenv::CaseName<RetryCase>);

// An empty QRT_SERVER_HOSTS counts as no host at all. The error depends on the mode, 109 without
// setOvxMode and 116 after it, and the transport is not called even once.
TEST(Fetch, NothingToAskWithoutServerHostsOrMasterList) {
  for (int mode : {0, 1}) {
    EXPECT_CHILD_PASSED(InChild([&] {
      Script s;
      Master master(s);
      if (mode) setOvxMode();
      setConfParam("QRT_SERVER_HOSTS", "");
      EXPECT_EQ(readvaqconfenv(nullptr, nullptr), -1);
      EXPECT_EQ(qrerrno, mode ? 116 : 109);
      EXPECT_TRUE(s.options.empty());
    }));
  }
}

TEST(Fetch, LocalValuesStayTheSecuritySettingsIncluded) {
  ovxtest::ChildResult r = InChild([&] {
    Script s;
    s.failures = 0;
    // QRT_AUTH comes twice to show that the first value stays, and QRT_UNKNOWN shows that a
    // strange key does no harm. The last line agrees with ovxEnabled 0; a disagreement would make
    // the call fail.
    s.text =
        "# the master's qrt.conf\n"
        "QRT_STRICT_CHECKING=n\nQRT_LOGDIR=/m/log\nQRT_AUTH=ezkar\nQRT_AUTH=second\n"
        "QRT_EZKAR_KEY=master-key\nQRB_IMPERSONATION_USERS=\"m1 m2\"\nQRT_UNKNOWN=1\n"
        "QRT_ENABLE_OVX=N\n";
    Master master(s);
    ovxEnabled = 0;
    // The master list is enough to find a master; QRT_SERVER_HOSTS stays unset here.
    setConfParam("QRT_MASTER_LIST", "hosta");
    // What the local files set.
    setConfParam("QRT_STRICT_CHECKING", "y");
    // An empty string counts as set, so /m/log must not replace it.
    setConfParam("QRT_LOGDIR", "");
    config_param mine[] = {{const_cast<char*>("QRT_EZKAR_KEY"), nullptr},
                           {const_cast<char*>("QRB_IMPERSONATION_USERS"), nullptr},
                           {nullptr, nullptr}};
    // Fills the first row alone: local-key has to survive the reply, while the empty second row
    // takes "m1 m2".
    setConfEnv("QRT_EZKAR_KEY", "local-key", mine);
    EXPECT_EQ(readvaqconfenv(genParams_, mine), 0) << qr_sysmsg();
    EXPECT_EQ(s.files, std::vector<std::string>{"qrt.conf"});
    EXPECT_EQ(Str(genParams_[GP_QRT_STRICT_CHECKING].paramValue), "y");
    EXPECT_EQ(Str(genParams_[GP_QRT_LOGDIR].paramValue), "");
    EXPECT_EQ(Str(genParams_[GP_QRT_AUTH].paramValue), "ezkar");
    EXPECT_EQ(Str(mine[0].paramValue), "local-key");
    EXPECT_EQ(Str(mine[1].paramValue), "m1 m2");
    EXPECT_EQ(masterOvxEnabled, 0);
    EXPECT_EQ(errLineNum_, 0);
    ovx::ReleaseValues(mine);
  });
  EXPECT_CHILD_PASSED(r);
}

TEST(Fetch, BadLinesEmptyRepliesAndADisagreeingMaster) {
  struct Case {
    const char* name;
    int layer;
    std::optional<std::string> text;
    int rc;
    int error;
    int errLine;
    const char* stored;  // QRT_LOGDIR afterwards
    const char* line;    // an error line expected
  };
  const Case kCases[] = {
      {"bad_lines", 1, "QRT_LOGDIR=/m\nQRT_AUTH = x\n\nQRT_TMPDIR=\"/t\nQRT_LD_SECURITY=y\n", -1, 68, 2, "/m", ""},
      {"no_text", 1, std::nullopt, -1, 83, 0, "(null)", ""},
      {"master_disabled", 1, "QRT_ENABLE_OVX=n\nQRT_LOGDIR=/m\n", -1, 0, 0, "/m",
       "readvaqconfenv(): The administrator has disabled OVX for this cluster. You cannot enable OVX on a compute "
       "host only. Modify QRT_ENABLE_OVX in qrt.conf on this host to match what is set on the master host for this "
       "cluster (QRT_ENABLE_OVX=N)."},
      {"master_enabled", 0, "QRT_LOGDIR=/m\n", -1, 0, 0, "/m",
       "readvaqconfenv(): The administrator has enabled OVX for this cluster. You cannot disable OVX on a compute "
       "host only. Modify QRT_ENABLE_OVX in qrt.conf on this host to match what is set on the master host for this "
       "cluster (QRT_ENABLE_OVX=Y)."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ovxtest::ChildResult r = InChild([&] {
      Script s;
      s.failures = 0;
      s.text = c.text;
      Master master(s);
      ovxEnabled = c.layer;
      setConfParam("QRT_SERVER_HOSTS", "hosta");
      qrerrno = 0;
      EXPECT_EQ(readvaqconfenv(genParams_, nullptr), c.rc);
      EXPECT_EQ(qrerrno, c.error);
      EXPECT_EQ(errLineNum_, c.errLine);
      EXPECT_EQ(Str(genParams_[GP_QRT_LOGDIR].paramValue), c.stored);
      if (std::string(c.name) == "bad_lines") {
        EXPECT_EQ(Str(genParams_[GP_QRT_LD_SECURITY].paramValue), "y");
      }
    });
    EXPECT_CHILD_PASSED(r);
    // An empty text means that the row expects no particular message.
    if (c.line[0] != '\0') {
      EXPECT_EQ(Count(r.err, c.line), 1) << r.err;
    }
  }
}

// The whole path: initenv_ finds that the configuration comes from the
// master, opens the log as "vaq", starts the name-service cache, fetches,
// and finishes the load with what was fetched.
int g_cacheStarts = 0;
// Stands in for the start of the name-service cache, so the test sees how often it is asked for
// and no cache is started.
void CountStart(ns_initarg_t*) { ++g_cacheStarts; }

TEST(Fetch, FirstLoadFetchesFromTheMaster) {
  CONFENV_NEEDS_ROOT();
  OVX_FRESH_PROCESS();
  // Made outside the child, because the log file is looked for after the child has ended.
  TempDir logs;
  EXPECT_CHILD_PASSED(InEtc([&] {
    Script s;
    // One failure forces one retry: two requests for ovx.conf with a single pause between them.
    s.failures = 1;
    // QRT_CONFDIR clashes with the local /c on purpose, while OVX_CONFDIR and OVX_SERVERDIR are
    // missing from the local files and can only come from here.
    s.text = "OVX_CONFDIR=/m/conf\nOVX_SERVERDIR=/m/server\nQRT_LOGDIR=/m/log\nQRT_CONFDIR=/m/qrt\n";
    Master master(s);
    ScopedSeam start(ovx::configSeams.nsInit, CountStart);
    Put("/etc/qrt.conf",
        "QRT_CONFDIR=/c\nQRT_SERVERDIR=/s\nQRT_GET_CONF=vaq\nQRT_SERVER_HOSTS=\"hosta hostb\"\n"
        "QRT_DEBUG_VAQ=LC_COMM\nQRT_LOG_MASK=LOG_DEBUG\nQRT_VAQ_DEBUG=1\n");
    Put("/etc/ovx.conf", "OVX_LOG_MASK=LOG_DEBUG\n");
    setenv("QRT_LOGDIR", logs.path().c_str(), 1);
    // The log file is named after the own host, which the private /etc
    // cannot resolve; the virtual name stands for it.
    setenv("VIRTUAL_HOSTNAME", "hostb", 1);
    ASSERT_EQ(initenv_(nullptr, nullptr), 0) << qr_sysmsg();
    EXPECT_EQ(s.files, (std::vector<std::string>{"ovx.conf", "ovx.conf"}));
    EXPECT_EQ(s.sleeps, std::vector<unsigned>{10u});
    // The local files win; the master fills the rest.
    EXPECT_EQ(Str(genParams_[GP_QRT_CONFDIR].paramValue), "/c");
    EXPECT_EQ(Str(genParams_[GP_OVX_CONFDIR].paramValue), "/m/conf");
    EXPECT_EQ(Str(genParams_[GP_OVX_SERVERDIR].paramValue), "/m/server");
    // The log directory of the environment replaced the file's.
    EXPECT_EQ(Str(genParams_[GP_QRT_LOGDIR].paramValue), logs.path());
    // Started by the fetch, then again by the load.
    EXPECT_EQ(g_cacheStarts, 2);
  }));
  // Debug level 1: the log went to its file, not to standard error.
  std::string found;
  if (DIR* d = opendir(logs.path().c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::strcmp(e->d_name, "vaq.log.hostb") == 0) found = logs.Join(e->d_name);
    closedir(d);
  }
  // Stops here when no log file turned up, since the next check would have no path to read.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(Count(ovxtest::ReadFile(found).value_or(""),
                  "readvaqconfenv: fails to get conf from master: retry in 10 seconds"),
            1);
}

}  // namespace
