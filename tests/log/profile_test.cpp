// Function profiler: configuration text, settings, call-path records and the
// exact PROFILE report, driven by a scripted clock and a capturing writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base.h"
#include "log/internal.h"
#include "support.h"

namespace {

// Drives the function profiler with supplied timings and compares its report text exactly. A site
// is a static int marker passed to an enter and a leave call; the leave call brings the name and
// the real, user and system microseconds, and open sites nest to form a call path. A dump writes
// one line per path through the configured writer, here Capture, which appends to the shared
// vector lines, and then begins a new interval. The profiler's settings are globals, so the
// fixture restores them, and a test must enable profiling before it records anything.
struct Line {
  int level;
  std::string text;
};
std::vector<Line> lines;

// Formats like the real writer, so that tests compare finished text. Output beyond 4095 characters
// would be cut; the longest path used here, 250 nested sites under "outer", takes 1145.
void Capture(int level, const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  lines.push_back({level, buf});
}

constexpr int64_t kStart = 1700000000;

// Profile runs the profiler on a scripted clock (every reading moves it on by
// clock_.step microseconds) and puts its settings back afterwards, switched
// off: the next Enable starts it afresh, with none of this case's records.
class Profile : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the scripted clock outlives the restoring of the
  // settings below.
  ovxtest::FakeClock clock_{kStart};
  ovxtest::ScopedSeam<int> enabled_{funcProfileEnabled};
  ovxtest::ScopedSeam<time_t> startTime_{funcProfileStartTime};
  ovxtest::ScopedSeam<pid_t> pid_{myPid};
  ovxtest::ScopedSeam<int> timeLevel_{funcProfileTimeLevel};
  ovxtest::ScopedSeam<int> interval_{funcProfileInterval};
  ovxtest::ScopedSeam<float> threshold_{funcProfileThreshold};
  ovxtest::ScopedSeam<int> logLevel_{funcProfileLogLevel};
  ovxtest::ScopedSeam<funcProfileLogFunc_t> logFunc_{funcProfileLogFunc};

  // Enable turns profiling on with |threshold| and the capturing writer.
  static void Enable(float threshold, int extraFlags = 0, int logLevel = 0) {
    // Zeroed parameters leave unrequested fields harmless: logLevel counts only when extraFlags
    // includes FUNC_PROFILE_LOGLEVEL. A failed ASSERT leaves just this helper, and the calling
    // test goes on.
    funcProfileParams p{};
    p.flags = FUNC_PROFILE_ENABLE | FUNC_PROFILE_THRESHOLD | FUNC_PROFILE_LOGFUNC | extraFlags;
    p.threshold = threshold;
    p.logLevel = logLevel;
    p.logfunc = Capture;
    ASSERT_EQ(funcProfile_init(&p), 0);
    ASSERT_EQ(funcProfile_enabled(), 1);
  }

  // Empties the capture first, so the result holds this dump alone, and sorts it so that
  // expectations do not depend on the order in which paths are written.
  static std::vector<std::string> Dump() {
    lines.clear();
    EXPECT_EQ(funcProfile_dump(), 0);
    std::vector<std::string> out;
    for (const Line &l : lines) out.push_back(l.text);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Records one complete call. The times come from the arguments, not from the clock, which
  // supplies only the interval's timestamps and the overhead.
  static void Site(int *marker, const char *name, long r, long u, long s) {
    funcProfile_enterFunc(marker);
    funcProfile_leaveFunc(marker, name, r, u, s);
  }
};

// Each keyword adds its own flag to the enable bit: TIME_LEVEL is 0x2 and INTERVAL is 0x4, so
// giving both yields 0x7. Keywords ignore case, a repeated one takes the last value, and an empty
// text simply enables.
TEST(ProfileConfig, Texts) {
  struct Case {
    const char *text;
    int rc;
    funcProfileParams want;
    const char *msg;
  };
  const Case cases[] = {
      {"y", 0, {0x1, 0, 0, 0, 0, nullptr}, nullptr},
      {"Y", 0, {0x1, 0, 0, 0, 0, nullptr}, nullptr},
      {"N", 0, {}, nullptr},
      {"", 0, {0x1, 0, 0, 0, 0, nullptr}, nullptr},
      {"TIME_LEVEL[3] INTERVAL[60]", 0, {0x7, 3, 60, 0, 0, nullptr}, nullptr},
      {"time_level [ 2 ] Time_Level[4]", 0, {0x3, 4, 0, 0, 0, nullptr}, nullptr},
      {"THRESHOLD[0]", 0, {0x9, 0, 0, 0.0f, 0, nullptr}, nullptr},
      {"THRESHOLD[0.25] LOG_LEVEL[LOG_ERR]", 0, {0x19, 0, 0, 0.25f, 3, nullptr}, nullptr},
      {"THRESHOLD[1.0]", -1, {}, "THRESHOLD must be a number less than 1.0, and no less than 0.0"},
      {"THRESHOLD[-0.5]", -1, {}, "THRESHOLD must be a number less than 1.0, and no less than 0.0"},
      {"THRESHOLD[abc]", -1, {}, "THRESHOLD must be a number less than 1.0, and no less than 0.0"},
      {"TIME_LEVEL[0]", -1, {}, "TIME_LEVEL must be an integer greater than 0"},
      {"INTERVAL[60] INTERVAL[x]", -1, {}, "INTERVAL must be an integer (seconds) greater than 0"},
      {"LOG_LEVEL[LOG_TRACE]", -1, {}, "unknown value for LOG_LEVEL"},
      {"FOO[1]", -1, {}, "cannot parse this expression"},
      {"TIME_LEVEL", -1, {}, "cannot parse this expression"},
      {"INTERVAL[5] TIME_LEVEL", -1, {}, "cannot parse this expression"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    funcProfileParams p;
    // Stale values show that the parser resets the structure itself, also on failure:
    // "INTERVAL[60] INTERVAL[x]" must not leave 60 behind.
    p.flags = 0x3f;
    p.timeLevel = 99;
    const char *msg = nullptr;
    EXPECT_EQ(funcProfile_parseConfig(c.text, &p, &msg), c.rc);
    EXPECT_EQ(p.flags, c.want.flags);
    EXPECT_EQ(p.timeLevel, c.want.timeLevel);
    EXPECT_EQ(p.interval, c.want.interval);
    EXPECT_EQ(p.threshold, c.want.threshold);
    EXPECT_EQ(p.logLevel, c.want.logLevel);
    EXPECT_EQ(p.logfunc, nullptr);
    EXPECT_STREQ(msg, c.msg);
  }
  funcProfileParams p;
  const char *msg = nullptr;
  // Null arguments fail without setting a message, so a caller cannot count on having text after
  // every -1.
  EXPECT_EQ(funcProfile_parseConfig(nullptr, &p, &msg), -1);
  EXPECT_EQ(funcProfile_parseConfig("y", nullptr, &msg), -1);
  EXPECT_EQ(msg, nullptr);
}

TEST_F(Profile, InitRejectsAndStores) {
  EXPECT_EQ(funcProfile_init(nullptr), -1);
  // Without the enable flag, init succeeds but leaves profiling off, and in that state dump and
  // clear report -1.
  funcProfileParams off{};
  EXPECT_EQ(funcProfile_init(&off), 0);
  EXPECT_EQ(funcProfile_enabled(), 0);
  EXPECT_EQ(funcProfile_trackTime(0), 0);
  EXPECT_EQ(funcProfile_dump(), -1);
  EXPECT_EQ(funcProfile_clear(), -1);

  // Each entry sets the enable flag and one field flag with a value out of range. The whole
  // request must be refused, leaving profiling off and the defaults checked below untouched.
  const funcProfileParams bad[] = {
      {0x3, -1, 0, 0, 0, nullptr},
      {0x5, 0, -1, 0, 0, nullptr},
      {0x9, 0, 0, 1.0f, 0, nullptr},
      {0x9, 0, 0, -0.1f, 0, nullptr},
  };
  for (funcProfileParams b : bad) {
    SCOPED_TRACE(b.flags);
    EXPECT_EQ(funcProfile_init(&b), -1);
    EXPECT_EQ(funcProfile_enabled(), 0);
  }
  EXPECT_EQ(funcProfileTimeLevel, 5);
  EXPECT_EQ(funcProfileInterval, 300);
  EXPECT_FLOAT_EQ(funcProfileThreshold, 0.01f);
  EXPECT_EQ(funcProfileLogLevel, LOG_INFO);
  EXPECT_EQ(funcProfileLogFunc, qr_syslog);

  // Unflagged fields are ignored.
  funcProfileParams p{0x1, 1, 1, 0.5f, 1, Capture};
  ASSERT_EQ(funcProfile_init(&p), 0);
  EXPECT_EQ(funcProfile_enabled(), 1);
  EXPECT_EQ(funcProfileTimeLevel, 5);
  EXPECT_EQ(funcProfileLogFunc, qr_syslog);
  EXPECT_EQ(funcProfileStartTime, kStart);
  // The comparison is strict: with a time level of 5, level 4 is timed and level 5 is not.
  EXPECT_EQ(funcProfile_trackTime(4), 1);
  EXPECT_EQ(funcProfile_trackTime(5), 0);

  // All six flags are set, so every field is taken over, even though profiling is already on.
  funcProfileParams q{0x3f, 2, 60, 0.0f, LOG_ERR, Capture};
  ASSERT_EQ(funcProfile_init(&q), 0);
  EXPECT_EQ(funcProfileTimeLevel, 2);
  EXPECT_EQ(funcProfileInterval, 60);
  EXPECT_EQ(funcProfileThreshold, 0.0f);
  EXPECT_EQ(funcProfileLogLevel, LOG_ERR);
  EXPECT_EQ(funcProfileLogFunc, Capture);
  EXPECT_EQ(funcProfile_trackTime(1), 1);
  EXPECT_EQ(funcProfile_trackTime(2), 0);

  // Neither disabling nor a null writer takes effect.
  funcProfileParams keep{0x20, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(funcProfile_init(&keep), 0);
  EXPECT_EQ(funcProfile_enabled(), 1);
  EXPECT_EQ(funcProfileLogFunc, Capture);
  // Once the enable flag is present, a null writer selects the default qr_syslog instead of being
  // stored.
  funcProfileParams nullWriter{0x21, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(funcProfile_init(&nullWriter), 0);
  EXPECT_EQ(funcProfileLogFunc, qr_syslog);
}

// Each clock prints minimum, maximum, average and total in whole milliseconds. Totals are added in
// microseconds and cut only when printed: system times 3999 and 2001 make 6000, printed as 6,
// though the single values print as 3 and 2.
TEST_F(Profile, NestedPathsReportExactLines) {
  Enable(0.0f, FUNC_PROFILE_LOGLEVEL, LOG_ERR);
  static int a = 0, b = 0;
  funcProfile_enterFunc(&a);
  funcProfile_enterFunc(&b);
  funcProfile_leaveFunc(&b, "B", 250500, 120000, 3999);
  funcProfile_enterFunc(&b);
  // The name given at the first leave stays with the marker, so this one must not appear in the
  // report.
  funcProfile_leaveFunc(&b, "ignored later", 1500, 0, 2001);
  // Blanks and '#' in a name are replaced, giving outer_site!1, because '#' separates the sites of
  // a path and blanks separate the report's fields.
  funcProfile_leaveFunc(&a, "outer site#1", 400000, 200000, 10000);
  // The marker turns nonzero once its site has been given a name.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);

  // The clock counts in microseconds, so this moves it on by 100 seconds.
  clock_.reading.real += 100 * 1000000LL;
  EXPECT_EQ(Dump(), (std::vector<std::string>{
                        "PROFILE \"B\": 2 1 250 126 252 0 120 60 120 2 3 3 6 1700000000 1700000100 0 2 "
                        "\"outer_site!1#B\"",
                        "PROFILE \"outer_site!1\": 1 400 400 400 400 200 200 200 200 10 10 10 10 "
                        "1700000000 1700000100 0 1 \"outer_site!1\"",
                    }));
  for (const Line &l : lines) EXPECT_EQ(l.level, LOG_ERR);
  // A dump makes its own time the start of the next interval, which is why the later line begins
  // at 1700000100.
  EXPECT_EQ(funcProfileStartTime, kStart + 100);

  // The next dump holds only what came after the previous one.
  EXPECT_EQ(Dump(), std::vector<std::string>{});
  // The same marker is now entered at the top level, so its path is just "B" and its depth is 1
  // instead of 2.
  Site(&b, "B", 7000, 0, 0);
  clock_.reading.real += 5 * 1000000LL;
  EXPECT_EQ(Dump(), std::vector<std::string>{
                        "PROFILE \"B\": 1 7 7 7 7 0 0 0 0 0 0 0 0 1700000100 1700000105 0 1 \"B\""});
}

TEST_F(Profile, ThresholdShareOfInterval) {
  Enable(0.01f);
  static int below = 0, at = 0;
  // 100 s at 0.01 puts the limit at 1000000 us of real time.
  Site(&below, "below", 999999, 0, 0);
  // The limit applies to the path's total and is inclusive: neither call reaches it alone, but
  // 600000 + 400000 is exactly 1000000.
  Site(&at, "at", 600000, 0, 0);
  Site(&at, "at", 400000, 0, 0);
  clock_.reading.real += 100 * 1000000LL;
  EXPECT_EQ(Dump(), std::vector<std::string>{"PROFILE \"at\": 2 400 600 500 1000 0 0 0 0 0 0 0 0 "
                                             "1700000000 1700000100 0 1 \"at\""});
}

// Enter and leave each count once and each cost one 1 ms step, hence count=2 and rtime=2. The site
// itself used no time but is still listed, as the interval starts and ends in the same second and
// half of zero is zero.
TEST_F(Profile, OverheadLine) {
  Enable(0.5f);
  clock_.step = 1000;  // every clock reading costs 1 ms of real time
  static int s = 0;
  Site(&s, "s", 0, 0, 0);
  lines.clear();
  EXPECT_EQ(funcProfile_dump(), 0);
  // Stop the clock before checking, so that later readings add no further time.
  clock_.step = 0;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "funcProfile_dump: profiling overhead: count=2 rtime=2.000000 utime=0.000000 stime=0.000000");
  EXPECT_EQ(lines[1].text, "PROFILE \"s\": 1 0 0 0 0 0 0 0 0 0 0 0 0 1700000000 1700000000 0 1 \"s\"");
  // The counters start again after a dump.
  clock_.step = 1000;
  Site(&s, "s", 0, 0, 0);
  lines.clear();
  EXPECT_EQ(funcProfile_dump(), 0);
  clock_.step = 0;
  ASSERT_FALSE(lines.empty());
  // Counters carried over from the first round would show count=4 here.
  EXPECT_EQ(lines[0].text,
            "funcProfile_dump: profiling overhead: count=2 rtime=2.000000 utime=0.000000 stime=0.000000");
}

// A long name is printed whole as the record's name, but only 126 of its 200 characters enter the
// path. The separator after it is lost too, so "<?>" follows directly, while "<?>#in" keeps its
// own.
TEST_F(Profile, NamesUnknownAndCut) {
  Enable(0.0f);
  static int longSite = 0, anon = 0, inner = 0;
  std::string longName(200, 'x');
  funcProfile_enterFunc(&longSite);
  funcProfile_enterFunc(&anon);
  funcProfile_enterFunc(&inner);
  funcProfile_leaveFunc(&inner, "in", 0, 0, 0);
  funcProfile_leaveFunc(&anon, nullptr, 0, 0, 0);
  funcProfile_leaveFunc(&longSite, longName.c_str(), 0, 0, 0);
  // Leaving with a null name must not mark the site as named; the report shows "<?>" in its place.
  EXPECT_EQ(anon, 0);
  std::vector<std::string> got = Dump();
  ASSERT_EQ(got.size(), 3u);
  const std::string times = "0 0 0 0 0 0 0 0 0 0 0 0 1700000000 1700000000 0 ";
  // Sorting puts '<' before 'i' and 'i' before 'x', which fixes these three positions.
  EXPECT_EQ(got[0], "PROFILE \"<?>\": 1 " + times + "2 \"" + std::string(126, 'x') + "<?>\"");
  EXPECT_EQ(got[1], "PROFILE \"in\": 1 " + times + "3 \"" + std::string(126, 'x') + "<?>#in\"");
  EXPECT_EQ(got[2], "PROFILE \"" + longName + "\": 1 " + times + "1 \"" + std::string(126, 'x') + "\"");
}

TEST_F(Profile, OpenSiteSurvivesDumpAndDeepStacks) {
  Enable(0.0f);
  static int outer = 0;
  funcProfile_enterFunc(&outer);
  // A site still open has no finished call to report, yet the dump must keep it open so the later
  // leave matches.
  EXPECT_EQ(Dump(), std::vector<std::string>{});
  static int deep[250];
  for (int &m : deep) funcProfile_enterFunc(&m);
  // Sites must be left in the reverse of the order they were entered, innermost first.
  for (int i = 249; i >= 0; --i) funcProfile_leaveFunc(&deep[i], ("d" + std::to_string(i)).c_str(), 0, 0, 0);
  funcProfile_leaveFunc(&outer, "outer", 2000, 0, 0);
  std::vector<std::string> got = Dump();
  // The 250 nested sites and the outer one give 251 records, the deepest at depth 251.
  ASSERT_EQ(got.size(), 251u);
  std::string path = "outer";
  for (int i = 0; i < 250; ++i) path += "#d" + std::to_string(i);
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "PROFILE \"d249\": 1 0 0 0 0 0 0 0 0 0 0 0 0 1700000000 1700000000 0 251 \"" + path + "\""),
            got.end());
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "PROFILE \"outer\": 1 2 2 2 2 0 0 0 0 0 0 0 0 1700000000 1700000000 0 1 \"outer\""),
            got.end());
}

TEST_F(Profile, StrayLeaveAndClear) {
  Enable(0.0f);
  static int s = 0;
  funcProfile_leaveFunc(&s, "s", 5000, 0, 0);  // no thread data yet
  // Even an unmatched leave names the marker, but it must not create a record.
  EXPECT_EQ(s, 1);
  EXPECT_EQ(Dump(), std::vector<std::string>{});
  Site(&s, "s", 5000, 0, 0);
  funcProfile_leaveFunc(&s, "s", 5000, 0, 0);  // nothing open
  clock_.reading.real += 3 * 1000000LL;
  // Clearing discards the records without writing them and starts a new interval, so the next line
  // begins at 1700000003.
  EXPECT_EQ(funcProfile_clear(), 0);
  EXPECT_EQ(funcProfileStartTime, kStart + 3);
  EXPECT_EQ(Dump(), std::vector<std::string>{});
  Site(&s, "s", 5000, 0, 0);
  EXPECT_EQ(Dump(), std::vector<std::string>{
                        "PROFILE \"s\": 1 5 5 5 5 0 0 0 0 0 0 0 0 1700000003 1700000003 0 1 \"s\""});
}

TEST_F(Profile, ForkedChildIsOff) {
  Enable(0.0f);
  static int s = 0;
  // The child must not report its parent's records, so profiling counts as off there until it is
  // enabled again. The lambda's distinct return values become the exit code and tell which step
  // failed.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    lines.clear();
    if (funcProfile_trackTime(0) != 0 || funcProfile_enabled() != 0) return 1;
    funcProfile_enterFunc(&s);
    funcProfile_leaveFunc(&s, "s", 1, 1, 1);
    // While profiling is off, enter and leave do nothing at all, so even the marker stays 0.
    if (s != 0 || funcProfile_dump() != -1 || !lines.empty()) return 2;
    // Enabling again in the child starts afresh.
    Enable(0.0f);
    Site(&s, "child", 1000, 0, 0);
    if (Dump().size() != 1) return 3;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The child works on its own copy of memory, so neither its new settings nor its named marker
  // show up in the parent.
  EXPECT_EQ(funcProfile_enabled(), 1);
  EXPECT_EQ(s, 0);
}

}  // namespace
