// Time windows and zone abbreviations. The translation into local time is
// compared with coreutils date under POSIX TZ strings, which need no zone
// database.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "shared_fixture.h"

namespace {

using sharedtest::CatalogueTest;
using sharedtest::g_msgs;
using sharedtest::Strings;
using sharedtest::Tags;
using sharedtest::Texts;

// The zone table as abbreviation and minutes east of UTC, in table order.
const char kZoneTable[] =
    "ACDT 630, ACST 570, ACWST 525, ADT -180, AEDT 660, AEST 600, AFT 270, AKDT -480, AKST -540, ALMT 360, "
    "AMST -180, AMT -240, ANAST 720, ANAT 720, AOE -720, AQTT 300, ART -180, AST -240, AWDT 540, AWST 480, AZOST 0, "
    "AZOT -60, AZST 300, AZT 240, BNT 480, BOT -240, BRST -120, BRT -180, BST 60, BTT 360, CAST 480, CAT 120, CCT "
    "390, CDT -300, CEST 120, CET 60, CHADT 825, CHAST 765, CHOST 540, CHOT 480, CHST 600, CHUT 600, CIDST -240, "
    "CIST -300, CKT -600, CLST -180, CLT -240, COT -300, CST 480, CT -360, CVT -60, CXT 420, DAVT 420, DDUT 600, "
    "EASST -300, EAST -360, EAT 180, ECT -300, EDT -240, EEST 180, EET 120, EGST 0, EGT -60, EST -300, FET 180, "
    "FJST 780, FJT 720, FKST -180, FKT -240, FNT -120, GALT -360, GAMT -540, GET 240, GFT -180, GILT 720, GMT 0, "
    "GST -120, GYT -240, HDT -540, HKT 480, HOVST 480, HOVT 420, HST -600, ICT 420, IDT 180, IOT 360, IRDT 270, "
    "IRKST 540, IRKT 480, IRST 210, IST 330, JST 540, KGT 360, KOST 660, KRAST 480, KRAT 420, KST 540, KUYT 240, "
    "LHDT 660, LHST 630, LINT 840, MAGST 720, MAGT 660, MART -570, MAWT 300, MDT -360, MHT 720, MMT 390, MSD 240, "
    "MSK 180, MST -420, MUT 240, MVT 300, MYT 480, NCT 660, NDT -150, NFT 660, NOVST 420, NOVT 420, NPT 345, NRT "
    "720, NST -210, NUT -660, NZDT 780, NZST 720, OMSST 420, OMST 360, ORAT 300, PDT -420, PET -300, PETST 720, "
    "PETT 720, PGT 600, PHOT 780, PHT 480, PKT 300, PMDT -120, PMST -180, PONT 660, PST -480, PWT 540, PYST -180, "
    "PYT -240, QYZT 360, RET 240, ROTT -180, SAKT 660, SAMT 240, SAST 120, SBT 660, SCT 240, SGT 480, SRET 660, SRT "
    "-180, SST -660, SYOT 180, TAHT -600, TFT 300, TJT 300, TKT 780, TLT 540, TMT 300, TOST 840, TOT 780, TRT 180, "
    "TVT 720, ULAST 540, ULAT 480, UTC 0, UYST -120, UYT -180, UZT 300, VET -240, VLAST 660, VLAT 600, VOST 360, VUT "
    "660, WAKT 720, WARST -180, WAST 120, WAT 60, WEDT 60, WEST 60, WESZ 60, WET 0, WEZ 0, WFT 720, WGST -120, WGT "
    "-180, WIB 420, WIT 540, WITA 480, WST 60, WT 0, YAKST 600, YAKT 540, YAPT 600, YEKST 360, YEKT 300";

// One row of the table. It serves as the expected result of validTimeZone and as the input from
// which the date comparison computes its instants.
struct ZoneRow {
  std::string name;
  int minutes;
};

std::vector<ZoneRow> Zones() {
  std::vector<ZoneRow> out;
  std::stringstream in(kZoneTable);
  std::string item;
  // Splits at the commas; the blank left in front of an item is skipped by the extraction below,
  // which also reads the minus sign of the number.
  while (std::getline(in, item, ',')) {
    std::stringstream row(item);
    ZoneRow z;
    row >> z.name >> z.minutes;
    out.push_back(z);
  }
  return out;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(TimeZones, EveryRowInAnyCaseAndWordsOutsideTheTable) {
  const std::vector<ZoneRow> zones = Zones();
  // A comma lost from the literal would merge two rows and silently drop the second; the count
  // catches that.
  ASSERT_EQ(zones.size(), 199u);
  for (const ZoneRow &z : zones) {
    SCOPED_TRACE(z.name);
    EXPECT_EQ(validTimeZone(z.name.c_str()), z.minutes);
    EXPECT_EQ(validTimeZone(Lower(z.name).c_str()), z.minutes);
    std::string mixed = Lower(z.name);
    // First letter as in the table and the rest in lower case, such as "Est".
    mixed[0] = z.name[0];
    EXPECT_EQ(validTimeZone(mixed.c_str()), z.minutes);
  }
  // The whole word has to match: "ES" is too short and "ESTX" too long. The answer for an unknown
  // word is 1440, which no row holds (they run from -720 to 840), since 0 is the valid offset of
  // UTC.
  for (const char *word : {"A", "AAA", "ZZZ", "ZZZZZZZZZZZZ", "ESTX", "ES", "E ST", "", "utc0", "ESTESTEST"}) {
    EXPECT_EQ(validTimeZone(word), 1440) << word;
  }
  EXPECT_EQ(validTimeZone(nullptr), QR_UNKNOWN_ZONE);
}

using Windows = CatalogueTest;

// Both ends must have the same form, either hour[:minute] or day:hour:minute; mixing them is
// ambiguous (5169). Days run from 0 to 7, hours to 23, minutes to 59, so "8:00:00-9:00:00" fails
// on day 8. An end before the start is accepted, as in "7:23:59-1:0:0", and so are plus signs and
// leading zeros.
TEST_F(Windows, SyntaxOfOneWindow) {
  struct Case {
    const char *window;
    const char *tag;  // "" valid
  } cases[] = {
      {"8-17", ""},           {"0-23", ""},           {"8:30-17:45", ""},     {"8:0-17:59", ""},
      {"1:8:00-5:17:30", ""}, {"0:8:00-7:17:00", ""}, {"7:23:59-1:0:0", ""},  {"+8-+17", ""},
      {"08-017", ""},         {"-0-5", "23/5166"},    {"8-1:17:00", "23/5169"}, {"1:8:00-17", "23/5169"},
      {"8:60-17", "23/5166"}, {"24-2", "23/5166"},    {"8-24", "23/5166"},    {"8:-1-9", "23/5166"},
      {"8:00:00-9:00:00", "23/5166"},                 {"8", "23/5166"},       {"8-", "23/5166"},
      {"-8", "23/5166"},      {"8-17-3", "23/5166"},  {"8a-9", "23/5166"},    {"1:2:3:4-5:6", "23/5166"},
      {":8-9", "23/5166"},    {"8:-9", "23/5166"},    {"99999999999-1", "23/5166"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.window);
    g_msgs.clear();
    // The parser takes a writable buffer, so it gets a copy and not the literal.
    std::string w = c.window;
    EXPECT_EQ(validWindow(w.data(), "HOST_SECTION"), c.tag[0] == '\0' ? 0 : -1);
    EXPECT_EQ(Tags(), c.tag[0] == '\0' ? Strings{} : Strings{c.tag});
  }
  g_msgs.clear();
  std::string w = "8-1:17:00";
  validWindow(w.data(), "Host");
  EXPECT_EQ(Texts(), Strings{"[23/5169] Ambiguous time in Host"});

  // A day of 0 in the result means that none was given. Sunday written as 0 therefore comes back
  // as 7: "0:1:00" gives day 7 and hour 1. In the first parser minutes become a fraction of the
  // hour, 13:45 being 13 + 45/60 = 13.75.
  struct EndCase {
    const char *word;
    float hour;
    int day, h, m;
  } ends[] = {{"13:45", 13.75f, 0, 13, 45}, {"7:23:30", 23.5f, 7, 23, 30}, {"0:1:00", 1.0f, 7, 1, 0}, {"9", 9.0f, 0, 9, 0}};
  for (const EndCase &e : ends) {
    SCOPED_TRACE(e.word);
    std::string a = e.word, b = e.word;
    // None of the expected results is -1, so an output the parser left untouched would show.
    float hour = -1;
    int day = -1, d = -1, h = -1, m = -1;
    EXPECT_EQ(parse_time_conf(a.data(), &hour, &day), 0);
    EXPECT_FLOAT_EQ(hour, e.hour);
    EXPECT_EQ(day, e.day);
    EXPECT_EQ(parse_time_conf2(b.data(), &d, &h, &m), 0);
    EXPECT_EQ(d, e.day);
    EXPECT_EQ(h, e.h);
    EXPECT_EQ(m, e.m);
  }
  std::string bad = "8:x";
  // With null outputs the failure also shows that nothing is stored before the text is found to be
  // bad.
  EXPECT_EQ(parse_time_conf2(bad.data(), nullptr, nullptr, nullptr), -1);
}

// A zone applies to the window before it and the result is in local time: 8-17 EST is 13-22 in UTC
// and 14-23 one hour east of it. POSIX TZ signs count westward, so "CET-1" is east. With days the
// shift may pass the week's end: 7:23:00 UTC is 1:01:00 two hours east. A bad window is dropped
// and the others stay, but an unknown zone discards the whole text.
TEST_F(Windows, TextsOfWindowsAndZones) {
  struct Case {
    const char *tz, *text, *want;  // want null: no window accepted
    Strings tags;
  } cases[] = {
      {"UTC0", "8-17", "8-17", {}},
      {"UTC0", "8-17 EST", "13-22", {}},
      {"EST5", "8-17 est", "8-17", {}},
      {"CET-1", "8-17 EST", "14-23", {}},
      {"UTC0", "1:8:00-5:17:30 9-10", "1:8:00-5:17:30 9-10", {}},
      {"<+02>-2", "22:30-23:30 UTC", "0:30-1:30", {}},
      {"<+02>-2", "7:23:00-7:23:30 UTC", "1:01:00-1:01:30", {}},
      {"UTC0", "8-17 EST 18-19", "13-22 18-19", {}},
      {"UTC0", "   8-17    9-10  ", "8-17 9-10", {}},
      {"UTC0", "8-17 8:60-9 9-10", "8-17 9-10", {"23/5166", "23/5165"}},
      {"UTC0", "8-17 Mars", nullptr, {"23/5167"}},
      // The word after a window is its zone: here 18-19, and EST is then
      // read as a window.
      {"UTC0", "8-17 18-19 EST", nullptr, {"23/5167", "23/5166", "23/5165"}},
      {"UTC0", "", nullptr, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " | " + c.text);
    g_msgs.clear();
    ovxtest::ScopedTimeZone tz(c.tz);
    qrerrno = 0;
    const int line = 12;
    // The result belongs to the caller and is released with free, which accepts the null of the
    // refused cases.
    char *got = parsewindow(c.text, "qrt.cluster.c1", &line, "Host");
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
    std::free(got);
    EXPECT_EQ(Tags(), c.tags);
    // A complaint sets QRE_CONF_SYNTAX even when other windows were good and a text is returned.
    EXPECT_EQ(qrerrno, c.tags.empty() ? 0 : QRE_CONF_SYNTAX);
  }
  EXPECT_EQ(parsewindow(nullptr, "f", nullptr, "s"), nullptr);

  // The texts of a dropped window and of an unknown zone.
  g_msgs.clear();
  const int line = 7;
  // Two faults in one text: hour 25 drops its window and reading goes on, then the unknown zone
  // ends it. The returned pointer does not matter here and is just freed.
  std::free(parsewindow("25-1 8-17 Mars", "qrt.cluster.c1", &line, "Host"));
  EXPECT_EQ(Texts(), (Strings{"[23/5166] Bad time expression in Host",
                              "[23/5165] File qrt.cluster.c1 section Host at line 7: Bad time expression <25-1>; "
                              "ignored.",
                              "[23/5167] File qrt.cluster.c1 section Host at line 7: Invalid time zone <Mars>; "
                              "ignored."}));

  // An accepted window leaves an earlier error alone.
  qrerrno = QRE_NO_MEM;
  char *kept = parsewindow("8-17", "f", &line, "s");
  EXPECT_STREQ(kept, "8-17");
  std::free(kept);
  EXPECT_EQ(qrerrno, QRE_NO_MEM);
}

// A failed allocation must give null and not a shortened list of windows. The loop ends with the
// first n that is larger than the number of allocations made.
TEST_F(Windows, MemoryRunningOut) {
  ovxtest::ScopedTimeZone utc("UTC0");
  const int line = 1;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    char *got;
    bool fired;
    {
      ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(n);
      // Three windows with three zones, so that allocations for several windows and translations
      // are hit. In UTC the first moves by five hours and the other two keep their times.
      got = parsewindow("8-17 EST 9-10 UTC 1:2:00-3:4:00 GMT", "f", &line, "s");
      fired = fail.Fired();
    }
    if (!fired) {
      EXPECT_STREQ(got, "13-22 9-10 1:02:00-3:04:00");
      std::free(got);
      break;
    }
    EXPECT_EQ(got, nullptr);
    std::free(got);
  }
}

// One end point of the oracle's windows.
struct Point {
  // Day 1 is Monday and 7 is Sunday, as date prints it with %u; 0 stands for a window without
  // days.
  int day, hour, minute;
};

// The end points repeat the text in numbers, with a Sunday written as 0 in the text stored as 7.
// The flag decides which form the expected text takes.
struct OracleWindow {
  const char *text;
  Point start, end;
  bool days;
};

const OracleWindow kOracleWindows[] = {
    {"8-17", {0, 8, 0}, {0, 17, 0}, false},
    {"22:30-23:45", {0, 22, 30}, {0, 23, 45}, false},
    {"0:15-1:0", {0, 0, 15}, {0, 1, 0}, false},
    {"1:0:15-7:23:30", {1, 0, 15}, {7, 23, 30}, true},
    {"7:23:00-1:01:00", {7, 23, 0}, {1, 1, 0}, true},
    {"0:12:00-3:12:59", {7, 12, 0}, {3, 12, 59}, true},
};

// Local zones as POSIX TZ strings, each with its standard offset (minutes
// east) and the Monday 00:00 UTC of a week that it spends in standard time.
struct LocalZone {
  // The week has to lie in standard time because the expected offset is the fixed one. The
  // Australian zone is in summer time in January, so it uses the July week.
  const char *tz;
  int offset;
  long monday;
};

constexpr long kJanuary = 1609718400;  // 2021-01-04, a Monday
constexpr long kJuly = 1625443200;     // 2021-07-05, a Monday

const LocalZone kLocalZones[] = {
    {"UTC0", 0, kJanuary},
    {"EST5EDT,M3.2.0,M11.1.0", -300, kJanuary},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 60, kJanuary},
    {"NST3:30NDT,M3.2.0,M11.1.0", -210, kJanuary},
    {"<+0530>-5:30", 330, kJanuary},
    {"<+0545>-5:45", 345, kJanuary},
    {"AEST-10AEDT,M10.1.0,M4.1.0/3", 600, kJuly},
    {"<+1245>-12:45", 765, kJanuary},
    {"<-12>12", -720, kJanuary},
    {"<+14>-14", 840, kJanuary},
};

// Instant: the UTC second at which |p| holds in a zone |tdif| minutes east.
// A point without a day is placed on the Wednesday.
long Instant(long monday, const Point &p, int tdif) {
  const int day = p.day != 0 ? p.day : 3;
  return monday + (static_cast<long>(day - 1) * 1440 + p.hour * 60 + p.minute - tdif) * 60;
}

std::string Expected(const OracleWindow &w, const Point &s, const Point &e) {
  char out[64];
  if (w.days) {
    std::snprintf(out, sizeof out, "%d:%02d:%02d-%d:%02d:%02d", s.day, s.hour, s.minute, e.day, e.hour, e.minute);
  } else if (s.minute != 0 || e.minute != 0) {
    std::snprintf(out, sizeof out, "%d:%02d-%d:%02d", s.hour, s.minute, e.hour, e.minute);
  } else {
    std::snprintf(out, sizeof out, "%d-%d", s.hour, e.hour);
  }
  return out;
}

TEST(TransTimeZone, AgreesWithDateForEveryZone) {
  const std::vector<ZoneRow> zones = Zones();
  for (const LocalZone &local : kLocalZones) {
    SCOPED_TRACE(local.tz);
    // One date run per local zone: every end point of every window in
    // every zone of the table, as day of the week, hour, minute and offset.
    std::string input;
    // The order of zone, window, start and end must match the reading loop below, as the output
    // lines carry no label. With 199 zones and 6 windows this is 2388 lines per local zone.
    for (const ZoneRow &z : zones) {
      for (const OracleWindow &w : kOracleWindows) {
        input += "@" + std::to_string(Instant(local.monday, w.start, z.minutes)) + "\n";
        input += "@" + std::to_string(Instant(local.monday, w.end, z.minutes)) + "\n";
      }
    }
    // Set before date is started and kept until the block ends, so date and transTimeZone work in
    // the same local zone.
    ovxtest::ScopedTimeZone tz(local.tz);
    ovxtest::ChildResult r = ovxtest::RunProgram({"date", "-f", "-", "+%u %H %M %z"}, input);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    std::stringstream out(r.out);
    char sign = local.offset < 0 ? '-' : '+';
    char zone[32];
    // The sign is split off and both parts use the absolute value: -210 gives "-0330", where plain
    // division would put a minus sign on the minutes too.
    std::snprintf(zone, sizeof zone, "%c%02d%02d", sign, std::abs(local.offset) / 60, std::abs(local.offset) % 60);
    for (const ZoneRow &z : zones) {
      for (const OracleWindow &w : kOracleWindows) {
        Point p[2];
        for (Point &q : p) {
          std::string offset;
          // Extraction into an int reads decimal here, so "08" is 8. The offset is read as a
          // string to keep its sign and leading zeros.
          out >> q.day >> q.hour >> q.minute >> offset;
          // The oracle's week lies in standard time.
          ASSERT_EQ(offset, zone);
        }
        std::string pair = w.text;
        char *got = transTimeZone(pair.data(), z.minutes);
        ASSERT_NE(got, nullptr);
        // For windows without days the day that date reports is left out, so a shift past midnight
        // changes the hours alone.
        EXPECT_EQ(got, Expected(w, p[0], p[1])) << z.name << " " << w.text;
        std::free(got);
      }
    }
  }
  std::string bad = "8:60-9";
  // Minute 60 is out of range, and a null text is refused as well; both give null.
  EXPECT_EQ(transTimeZone(bad.data(), 0), nullptr);
  EXPECT_EQ(transTimeZone(nullptr, 0), nullptr);
}

}  // namespace
