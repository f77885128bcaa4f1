// Log levels, masks and classes.
#include <gtest/gtest.h>

#include <syslog.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "base.h"
#include "support.h"

namespace {

// Checks how settings text becomes the process-wide state that decides which messages are logged.
// A level name turns into a cumulative mask, which qr_setlogmask installs and checkLogMask then
// tests for a single level. Class words turn into bits of logclass and into flags in
// logclassArray, which also covers classes that have no bit, while a second string sets
// timinglevel. Because this state is global, the tests that install settings hold a
// ScopedLogSettings for their whole body.
struct LevelRow {
  const char *name;
  int level;
  int mask;
};

// Level names, numbers and masks as the log format defines them.
const LevelRow kLevels[] = {
    {"LOG_EMERG", 0, 1},     {"LOG_ALERT", 1, 3},    {"LOG_CRIT", 2, 7},     {"LOG_ERR", 3, 15},
    {"LOG_WARNING", 4, 31},  {"LOG_NOTICE", 5, 63},  {"LOG_INFO", 6, 127},   {"LOG_DEBUG", 7, 255},
    {"LOG_DEBUG1", 8, 511},  {"LOG_DEBUG2", 9, 1023}, {"LOG_DEBUG3", 10, 2047},
};

// A mask holds the bit of its own level and of every more severe one, so it equals 2^(level+1) -
// 1: LOG_ERR is level 3, giving 2^4 - 1 = 15.
TEST(LogMask, LevelNamesNumbersAndMasks) {
  for (const LevelRow &r : kLevels) {
    SCOPED_TRACE(r.name);
    // Starting from a non-null pointer makes the null check below prove that getLogMask cleared
    // it, not merely left it alone.
    char *msg = reinterpret_cast<char *>(1);
    EXPECT_EQ(getLogMask(&msg, r.name), r.mask);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(isLogMaskValid(r.name), 1);
    int level = -1;
    EXPECT_EQ(parseLogLevel(r.name, &level), 0);
    EXPECT_EQ(level, r.level);
    EXPECT_STREQ(convertInt2StrLogMask(r.level), r.name);
  }
  // Valid levels are 0 to 10, so these are the nearest values outside at either end.
  EXPECT_EQ(convertInt2StrLogMask(11), nullptr);
  EXPECT_EQ(convertInt2StrLogMask(-1), nullptr);
  char *msg = reinterpret_cast<char *>(1);
  // An absent setting is not an error: the LOG_WARNING mask applies and no warning text is
  // produced.
  EXPECT_EQ(getLogMask(&msg, nullptr), 31);
  EXPECT_EQ(msg, nullptr);
}

// Names must match exactly, including case and leading blanks. The output argument must keep its
// old value on failure, which the 42 shows.
TEST(LogMask, RejectedNames) {
  for (const char *bad : {"log_debug", "LOG_TRACE", "LOG_DEBUG4", "", " LOG_ERR"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(isLogMaskValid(bad), 0);
    int level = 42;
    EXPECT_EQ(parseLogLevel(bad, &level), -1);
    EXPECT_EQ(level, 42);
  }
  EXPECT_EQ(isLogMaskValid(nullptr), 0);
  int level = 42;
  EXPECT_EQ(parseLogLevel(nullptr, &level), -1);
}

// LOG_TRACE fails validation, yet getLogMask does not drop it to the 31 used for other bad names;
// it maps to 255, the LOG_DEBUG mask.
TEST(LogMask, TraceBecomesDebugWithAWarning) {
  char *msg = nullptr;
  EXPECT_EQ(getLogMask(&msg, "LOG_TRACE"), 255);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg,
               "Vaq not supported the log mask setting of LOG_TRACE. The log mask has now been "
               "automatically set to LOG_DEBUG.");
}

TEST(LogMask, InvalidMaskWarningNamesTheFileInUse) {
  struct {
    int enabled;
    const char *file;
    const char *key;
  } const cases[] = {{0, "qrt.conf", "QRT_LOG_MASK"}, {1, "ovx.conf", "OVX_LOG_MASK"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // The override lasts for one pass of the loop, so the second case does not inherit the first
    // one's setting.
    ovxtest::ScopedSeam layer(ovxEnabled, c.enabled);
    char *msg = nullptr;
    EXPECT_EQ(getLogMask(&msg, "log_debug"), 31);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg), std::string("Invalid log mask log_debug defined in the ") + c.file +
                                    " file, system will default to LOG_WARNING. To change the "
                                    "log mask, modify the " + c.key + " setting in the " + c.file +
                                    " file.");
  }
  // The setting is data, never a format; a long one is cut to the buffer.
  char *msg = nullptr;
  // The setting is 1006 characters long, so the message must be cut to 511 characters plus the
  // terminator. Finding the conversion marks unchanged at the start shows they were copied as
  // text.
  std::string hostile = "%s%n%s" + std::string(1000, 'x');
  EXPECT_EQ(getLogMask(&msg, hostile.c_str()), 31);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg).size(), 511u);
  EXPECT_EQ(std::string(msg).find("Invalid log mask %s%n%sxxx"), 0u);
}

TEST(LogMask, SetAndCheck) {
  ovxtest::ScopedLogSettings restore;
  EXPECT_EQ(getCurLogMask(), 0);  // nothing is written before a mask is set
  // The result is ignored because it depends on whatever mask the process had before; only the
  // second call has a known previous mask.
  qr_setlogmask(31);
  EXPECT_EQ(qr_setlogmask(31), 31);  // the system's previous mask
  EXPECT_EQ(getCurLogMask(), 31);
  // Mask 31 has bits 0 to 4 set, so level 4 passes and level 5 is the first to be refused.
  EXPECT_EQ(checkLogMask(LOG_WARNING), 1);
  EXPECT_EQ(checkLogMask(LOG_NOTICE), 0);
  EXPECT_EQ(checkLogMask(LOG_EMERG), 1);
  // Levels outside the table must be refused before they are used as a shift count, since shifting
  // an int by -1 or 1000 is undefined.
  EXPECT_EQ(checkLogMask(-1), 0);
  EXPECT_EQ(checkLogMask(31), 0);
  EXPECT_EQ(checkLogMask(1000), 0);
  EXPECT_EQ(qr_setlogmask(15), 31);
  // Passing 0 to setlogmask reads the current mask without changing it.
  EXPECT_EQ(setlogmask(0), 15);  // the system log got the same mask
  EXPECT_EQ(checkLogMask(LOG_WARNING), 0);
  // Levels 8 to 10 lie beyond the system log's own priorities, and mask 2047 covers bits 0 to 10.
  qr_setlogmask(2047);
  EXPECT_EQ(checkLogMask(LOG_DEBUG3), 1);
}

struct ClassCase {
  const char *name;
  const char *classes;
  const char *timing;
  unsigned bits;
  // Indexes of logclassArray expected to hold '1'; any index not listed must hold '\0'.
  std::vector<int> flags;
  int timinglevel;
};

// Words combine by OR: LC_TRACE is 0x4 and LC2_COMM is 0x8, giving 0xC with flags 3 and 4, and the
// unknown word adds nothing. Classes that share a bit are told apart only by their flags.
TEST(LogClass, WordsBitsAndFlags) {
  ovxtest::ScopedLogSettings restore;
  const ClassCase cases[] = {
      {"two words and a stranger", "LC_TRACE LC2_COMM LC_NOSUCH", nullptr, 0xC, {3, 4}, 0},
      {"classes sharing a bit", "LC_ZOP  LC_MEMORY", nullptr, 0x4000, {16, 17}, 0},
      {"timing only", nullptr, "2", 0, {}, 2},
      {"timing with a letter", "LC_EXEC", "2x", 0x2, {2}, 0},
      {"only in the flag array", "LC2_GPU", nullptr, 0, {77}, 0},
      {"two names of one index", "LC2_DOCKER", "-3", 0, {74}, -3},
      {"names are case-sensitive", "lc_trace LC_Trace", nullptr, 0, {}, 0},
      {"twice has no further effect", "LC_AUTH LC2_AUTH LC_AUTH", nullptr, 0x200, {11}, 0},
      {"top bit", "LC_XDRVERSION\tLC_SCHED", nullptr, 0x80000001u, {1, 35}, 0},
      {"shared bit, two rows", "LC_DLOG LC2_ADVRSV", nullptr, 0x10000000, {32, 37}, 0},
  };
  for (const ClassCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier settings never survive a call.
    getLogClass_("LC_SCHED LC2_USER1 LC2_ASKEDPTR_CACHE", "9");
    // The call returns 0 even when a word is unknown or the timing text is malformed; such input
    // just has no effect or yields 0.
    EXPECT_EQ(getLogClass_(c.classes, c.timing), 0);
    EXPECT_EQ(static_cast<unsigned>(logclass), c.bits);
    EXPECT_EQ(getCurLogClass(), logclass);
    EXPECT_EQ(timinglevel, c.timinglevel);
    std::set<int> want(c.flags.begin(), c.flags.end());
    // An unset flag is the zero byte, not the character '0', so the whole array is compared
    // against that.
    for (int i = 0; i < LOG_CLASS_FLAGS; ++i)
      ASSERT_EQ(logclassArray[i], want.count(i) ? '1' : '\0') << "index " << i;
  }
}

// logclass is a signed int, so bit 31 alone reads as INT_MIN. Tests for it must use a bitwise AND,
// not a comparison with zero.
TEST(LogClass, TopBitIsTheUnsignedBit) {
  ovxtest::ScopedLogSettings restore;
  getLogClass_("LC2_XDRVERSION", nullptr);
  EXPECT_EQ(logclass, INT_MIN);
  EXPECT_TRUE(logclass & LC_XDRVERSION);
  EXPECT_FALSE(logclass & LC_HPC);
  EXPECT_EQ(LC_XDRVERSION, 0x80000000u);
  EXPECT_EQ(logclassArray[LC2_XDRVERSION], '1');
}

TEST(LogClass, EveryTableName) {
  ovxtest::ScopedLogSettings restore;
  // Each bit-carrying class is reachable under both of its names.
  const struct {
    const char *suffix;
    unsigned bit;
    int index;
  } rows[] = {
      {"SCHED", 0x1, 1},           {"EXEC", 0x2, 2},          {"TRACE", 0x4, 3},
      {"COMM", 0x8, 4},            {"XDR", 0x10, 5},          {"CHKPNT", 0x20, 6},
      {"FILE", 0x80, 9},           {"AFS", 0x100, 10},        {"AUTH", 0x200, 11},
      {"HANG", 0x400, 12},         {"MULTI", 0x800, 13},      {"SIGNAL", 0x1000, 14},
      {"DCE", 0x2000, 15},         {"ZOP", 0x4000, 16},       {"MEMORY", 0x4000, 17},
      {"SYS", 0x8000, 18},         {"JLIMIT", 0x10000, 19},   {"FAIR", 0x20000, 20},
      {"PREEMPT", 0x40000, 21},    {"PEND", 0x80000, 22},     {"ESHIVD", 0x100000, 23},
      {"LOADINDX", 0x200000, 24},  {"RESOURCE", 0x200000, 25}, {"JGRP", 0x400000, 26},
      {"JARRAY", 0x800000, 27},    {"MPI", 0x1000000, 28},    {"EVAQ", 0x2000000, 29},
      {"M_LOG", 0x4000000, 30},    {"PERFM", 0x8000000, 31},  {"DLOG", 0x10000000, 32},
      {"HPC", 0x20000000, 33},     {"XDRVERSION", 0x80000000u, 35},
      {"ADVRSV", 0x10000000, 37},  {"RESREQ", 0x4000000, 38},
  };
  for (const auto &r : rows) {
    for (const char *prefix : {"LC_", "LC2_"}) {
      std::string name = std::string(prefix) + r.suffix;
      SCOPED_TRACE(name);
      // Each call replaces the previous classes, so the bits can be compared for equality instead
      // of being masked.
      getLogClass_(name.c_str(), nullptr);
      EXPECT_EQ(static_cast<unsigned>(logclass), r.bit);
      EXPECT_EQ(logclassArray[r.index], '1');
    }
  }
  // These classes exist only as flags, so the bit word stays 0 while indexes 39 and 83 are set.
  getLogClass_("LC_USER1 LC2_USER1 LC2_ASKEDPTR_CACHE", nullptr);
  EXPECT_EQ(logclass, 0);
  EXPECT_EQ(logclassArray[39], '1');
  EXPECT_EQ(logclassArray[83], '1');
}

}  // namespace
