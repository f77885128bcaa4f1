// Units of limits and resource values: the unit setting, conversions, the
// limit and resource parsers, the resource-requirement rewrite and display.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base.h"
#include "../log/syslog_fixture.h"

namespace {

// Every case starts with the unit for limits unread and no setting, and puts
// both back.
class Units : public ::testing::Test {
 protected:
  // qrerrno is shared by the whole process, so an error left by an earlier case must not be taken
  // for one of this case.
  void SetUp() override { qrerrno = 0; }
  ovxtest::ScopedSeam<int> unit_{unifiedUnit, UNIT_UNCHECKED};
  ovxtest::ScopedParam tmpUnit_{GP_QRT_ENABLE_TMP_UNIT, std::nullopt};
};

TEST_F(Units, UnitSettingIsReadOnce) {
  struct Case {
    const char* value;
    int rc;
    int unit;
  } cases[] = {
      {"gb", 0, UNIT_GB},  {"K", 0, UNIT_KB},          {"Mb", 0, UNIT_MB},          {"zB", 0, UNIT_ZB},
      {"t", 0, UNIT_TB},   {nullptr, 0, UNIT_UNDEFINED}, {"", 0, UNIT_UNDEFINED},     {"GBX", -1, UNIT_UNDEFINED},
      {"X", -1, UNIT_UNDEFINED}, {"GG", -1, UNIT_UNDEFINED}, {"B", -1, UNIT_UNDEFINED}, {" G", -1, UNIT_UNDEFINED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(null)" : c.value);
    // Without this reset the unit fixed by the first row would answer for all the later ones.
    unifiedUnit = UNIT_UNCHECKED;
    qrerrno = 0;
    EXPECT_EQ(getUnifiedUnit(c.value), c.rc);
    EXPECT_EQ(unifiedUnit, c.unit);
    EXPECT_EQ(qrerrno, c.rc == 0 ? 0 : 25);
    // Fixed for the life of the process: a later call changes nothing.
    EXPECT_EQ(getUnifiedUnit("K"), 0);
    // This holds after a bad value too: the failed call has fixed the unit as undefined, and the
    // later "K" succeeds without being used.
    EXPECT_EQ(unifiedUnit, c.unit);
  }
}

// The amount starts in bytes and is divided by 1024 for each step up to the unit. 1536 / 1024 is
// 1.5 and rounds to 2, while 1535 gives just under 1.5 and so 1. Negative amounts, and those with
// an undefined or unread unit, come back unscaled.
TEST_F(Units, IntegerConversionsRoundAndCap) {
  EXPECT_EQ(convUnifiedUnit(1536, UNIT_KB), 2);                  // rounded
  EXPECT_EQ(convUnifiedUnit(1535, UNIT_KB), 1);
  EXPECT_EQ(convUnifiedUnit(2048LL * 1024 + 1023, UNIT_KB), 2048);  // truncated
  EXPECT_EQ(convUnifiedUnit(3LL << 30, UNIT_GB), 3);
  EXPECT_EQ(convUnifiedUnit(5, UNIT_GB), 0);
  EXPECT_EQ(convUnifiedUnit(-5, UNIT_KB), -5);
  EXPECT_EQ(convUnifiedUnit(1536, UNIT_UNDEFINED), 1536);
  EXPECT_EQ(convUnifiedUnit(1536, UNIT_UNCHECKED), 1536);

  EXPECT_EQ(convBase2UnifiedUnit(1536, UNIT_KB, UNIT_MB), 2u);
  // Going down multiplies: 2 GB is 2 * 1024 * 1024 KB.
  EXPECT_EQ(convBase2UnifiedUnit(2, UNIT_GB, UNIT_KB), 2097152u);
  EXPECT_EQ(convBase2UnifiedUnit(7, UNIT_MB, UNIT_MB), 7u);
  EXPECT_EQ(convBase2UnifiedUnit(0, UNIT_GB, UNIT_KB), 0u);
  // A step that wraps to exactly 0, and any other product past the largest
  // signed value, give that value.
  EXPECT_EQ(convBase2UnifiedUnit(1ULL << 54, UNIT_KB, UNIT_UNDEFINED), 9223372036854775807ULL);
  EXPECT_EQ(convBase2UnifiedUnit(3ULL << 60, UNIT_KB, UNIT_UNDEFINED), 9223372036854775807ULL);
  // 2^52 * 1024 is 2^62, still below the limit, so it is returned exactly.
  EXPECT_EQ(convBase2UnifiedUnit(1ULL << 52, UNIT_KB, UNIT_UNDEFINED), 1ULL << 62);

  // The third argument is both the bound and the result once the bound is passed: 5 MB is 5242880
  // bytes and becomes 1000000, while 5 KB stays 5120.
  EXPECT_EQ(convUnifiedUnit2Bytes(5, UNIT_MB, 1000000), 1000000u);
  EXPECT_EQ(convUnifiedUnit2Bytes(5, UNIT_KB, 1000000), 5120u);
  EXPECT_EQ(convUnifiedUnit2Bytes(0, UNIT_MB, 1000000), 0u);
  EXPECT_EQ(convUnifiedUnit2Bytes(1000000, UNIT_MB, 1000000), 1000000u);
  // With no unit the value is returned as it is, even above the bound.
  EXPECT_EQ(convUnifiedUnit2Bytes(7, UNIT_UNDEFINED, 5), 7u);
  // The largest multiple of 1024 that fits in 64 bits must not be mistaken for an overflow.
  EXPECT_EQ(convUnifiedUnit2Bytes(UINT64_MAX / 1024, UNIT_KB, UINT64_MAX), UINT64_MAX / 1024 * 1024);
}

TEST_F(Units, RealConversions) {
  EXPECT_DOUBLE_EQ(convDouble2UnifiedUnit(1.5, UNIT_GB, UNIT_MB), 1536.0);
  EXPECT_DOUBLE_EQ(convDouble2UnifiedUnit(1536.0, UNIT_MB, UNIT_GB), 1.5);
  // A negative value gives 0 on the way up to a larger unit, but is multiplied as usual on the way
  // down.
  EXPECT_DOUBLE_EQ(convDouble2UnifiedUnit(-1.0, UNIT_KB, UNIT_MB), 0.0);
  EXPECT_DOUBLE_EQ(convDouble2UnifiedUnit(-1.0, UNIT_MB, UNIT_KB), -1024.0);
  EXPECT_FLOAT_EQ(convFloat2UnifiedUnit(3.0f, UNIT_TB, UNIT_GB), 3072.0f);
  EXPECT_FLOAT_EQ(convFloat2UnifiedUnit(512.0f, UNIT_KB, UNIT_MB), 0.5f);

  // Absurd units end at once rather than stepping billions of times.
  EXPECT_DOUBLE_EQ(convDouble2UnifiedUnit(1.0, INT_MIN, INT_MAX), 0.0);
  EXPECT_TRUE(std::isinf(convDouble2UnifiedUnit(1.0, INT_MAX, INT_MIN)));
  EXPECT_TRUE(std::isinf(convDouble2UnifiedUnit(INFINITY, INT_MIN, INT_MAX)));
  EXPECT_EQ(convBase2UnifiedUnit(5, INT_MAX, INT_MIN), 9223372036854775807ULL);
  EXPECT_EQ(convUnifiedUnit(5, INT_MAX), 0);

  EXPECT_FLOAT_EQ(convertLongInt2FloatByUnit(1536, UNIT_KB, UNIT_MB), 1.5f);
  // This function rounds to two decimals, so 1000 / 1024 gives 0.98.
  EXPECT_FLOAT_EQ(convertLongInt2FloatByUnit(1000, UNIT_KB, UNIT_MB), 0.98f);  // 0.9765625
  EXPECT_FLOAT_EQ(convertLongInt2FloatByUnit(2048, UNIT_UNDEFINED, UNIT_MB), 2.0f);  // 0 counts as KB
  EXPECT_FLOAT_EQ(convertLongInt2FloatByUnit(3, UNIT_MB, UNIT_KB), 3072.0f);
  EXPECT_FLOAT_EQ(convertLongInt2FloatByUnit(0, UNIT_KB, UNIT_MB), 0.0f);
  EXPECT_FLOAT_EQ(convertLongInt2FloatByUnit(77, UNIT_GB, UNIT_GB), 77.0f);
}

// Limits are whole numbers and fractions round up: "1.0001M" is 1024.1024 KB and becomes 1025, and
// "1K" in MB becomes 1 instead of 0. A number without a unit letter is an error here. "2048G" is
// 2^31 KB, one more than an int holds, so it fails, while "2047G" still fits.
TEST_F(Units, LimitParsing) {
  struct Case {
    const char* text;
    int enforce;
    int want;
  } cases[] = {
      {"1.5G", UNIT_MB, 1536},     {"1.0001M", UNIT_KB, 1025},  {"10", 0, -1},
      {"10g", 0, -1},              {"3G", UNIT_KB, 3145728},    {"2048G", UNIT_KB, -1},
      {"2047G", UNIT_KB, 2146435072}, {"1.5GB", UNIT_MB, 1536}, {"1M", 0, 1024},  // KB by default
      {"KB", 0, -1},               {"M", 0, -1},                {"-1M", 0, -1},
      {"1.5X", 0, -1},             {"abcM", 0, -1},             {"1BB", 0, -1},
      {"0K", 0, 0},                {"1K", UNIT_MB, 1},          {nullptr, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(convCustomizedUnit4Limit(c.text, c.enforce), c.want);
  }
  // The unit for limits is the target when none is enforced.
  ASSERT_EQ(getUnifiedUnit("G"), 0);
  // Half a GB rounds up to 1.
  EXPECT_EQ(convCustomizedUnit4Limit("512M", 0), 1);
  EXPECT_EQ(convCustomizedUnit4Limit("3T", 0), 3072);
  // An enforced unit wins over the unit for limits: 3 * 1024 * 1024 MB.
  EXPECT_EQ(convCustomizedUnit4Limit("3T", UNIT_MB), 3145728);
}

TEST_F(Units, Limit64AndResourceParsing) {
  EXPECT_EQ(convCustomizedUnit4Limit64("2048G", UNIT_KB), 2147483648LL);
  EXPECT_EQ(convCustomizedUnit4Limit64("1Z", UNIT_KB), 1LL << 60);
  // From EB to KB is five steps, a factor of 2^50. 8191 * 2^50 still fits, but 8192 * 2^50 is
  // 2^63, one past the largest signed value.
  EXPECT_EQ(convCustomizedUnit4Limit64("8191E", UNIT_KB), 8191LL << 50);
  EXPECT_EQ(convCustomizedUnit4Limit64("8192E", UNIT_KB), -1);  // 2^63
  EXPECT_EQ(convCustomizedUnit4Limit64("1.25K", 0), 2);
  EXPECT_EQ(convCustomizedUnit4Limit64("x", 0), -1);

  // Resource values keep their fraction, so "512K" is 0.5 MB where a limit would become 1. Their
  // default unit is MB, not KB, until the unit for limits is set.
  EXPECT_DOUBLE_EQ(convCustomizedUnit4Resreq("1T", 0), 1048576.0);  // MB by default
  EXPECT_DOUBLE_EQ(convCustomizedUnit4Resreq("1T", UNIT_GB), 1024.0);
  EXPECT_DOUBLE_EQ(convCustomizedUnit4Resreq("512K", 0), 0.5);
  EXPECT_DOUBLE_EQ(convCustomizedUnit4Resreq("10", 0), -1.0);
  EXPECT_DOUBLE_EQ(convCustomizedUnit4Resreq("x", 0), -1.0);
  ASSERT_EQ(getUnifiedUnit("K"), 0);
  EXPECT_DOUBLE_EQ(convCustomizedUnit4Resreq("1M", 0), 1024.0);

  double v = 0;
  EXPECT_EQ(convCustomized2UnifiedUnit("2.5T", UNIT_GB, &v), 0);
  EXPECT_DOUBLE_EQ(v, 2560.0);
  EXPECT_EQ(convCustomized2UnifiedUnit("2.5T", UNIT_GB, nullptr), -1);
}

// The rewrite may replace the block behind s with a larger one, so s has to come from malloc, as
// strdup's does, and is freed through the pointer the call leaves behind.
std::string Rewrite(const std::string& in) {
  char* s = strdup(in.c_str());
  convertCusValInResreq(&s);
  std::string out = s;
  std::free(s);
  return out;
}

TEST_F(Units, ResourceRequirementRewrite) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"select[mem>2G] rusage[mem=512M:swp=1G]", "select[mem>2048.00] rusage[mem=512.00:swp=1024.00]"},
      {"mem>2G && swap>1T || maxswp<=3G", "mem>2048.00 && swap>1048576.00 || maxswp<=3072.00"},
      {"maxmem=1.5GB", "maxmem=1536.00"},
      {"rusage[tmp=1G] select[maxtmp>512K]", "rusage[tmp=1024.00] select[maxtmp>0.50]"},
      {"mem>2000", "mem>2000"},                // no unit letter: already in the unit
      {"foo=2G bar>1M", "foo=2G bar>1M"},      // names not in the list
      {"mem>10g", "mem>10g"},                  // lower-case letter
      {"mem!=(1G 2G)", "mem!=(1024.00 2048.00)"},
      {"rusage[gmem=16G]", "rusage[gmem=16384.000000]"},
      {"select[gmodel=TeslaV100-16G]", "select[gmodel=TeslaV100-16384.000000]"},
      {"select[gmodel = A100 - 40G]", "select[gmodel = A100 - 40960.000000]"},
      {"select[gmodel=A100] mem>1G", "select[gmodel=A100] mem>1024.00"},
      {"memory>2G swp", "memory>2G swp"},
      {"", ""},
  };
  // Values of listed names get two decimals, those of gmem and gmodel six. In a gmodel value the
  // size after the dash is converted and the model name before it stays, blanks or not. The
  // special treatment ends with the section, as the mem that follows a gmodel section shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Rewrite(c.in), c.want);
  }
  convertCusValInResreq(nullptr);
  char* none = nullptr;
  convertCusValInResreq(&none);
  // A null string stays null; no empty one is allocated in its place.
  EXPECT_EQ(none, nullptr);
}

TEST_F(Units, TemporarySpaceFollowsItsSetting) {
  ASSERT_EQ(getUnifiedUnit("G"), 0);
  // Without the setting temporary space stays in MB, memory takes the unit.
  EXPECT_EQ(Rewrite("tmp>2048M mem>2048M"), "tmp>2048.00 mem>2.00");
  {
    ovxtest::ScopedParam yes(GP_QRT_ENABLE_TMP_UNIT, "y");
    EXPECT_EQ(Rewrite("tmp>2048M mem>2048M"), "tmp>2.00 mem>2.00");
  }
  // Of the two values tried, "y" turns the setting on and "yes" does not, so 2048M stays in MB
  // here.
  ovxtest::ScopedParam no(GP_QRT_ENABLE_TMP_UNIT, "yes");
  EXPECT_EQ(Rewrite("tmp>2048M"), "tmp>2048.00");
}

TEST_F(Units, RewriteGrowsPastItsWorkingBounds) {
  // Each 1K becomes 0.00, two characters longer: the working copy and the
  // caller's block both have to grow.
  std::string in, want;
  // The text grows from 400 * 7 = 2800 to 400 * 9 = 3600 characters. 1K is about 0.00098 MB, which
  // prints as 0.00.
  for (int i = 0; i < 400; ++i) {
    in += "mem=1K ";
    want += "mem=0.00 ";
  }
  EXPECT_EQ(Rewrite(in), want);
  // A name far longer than the name bound, and a list longer than the
  // 512-byte word result.
  std::string longName(3000, 'x');
  EXPECT_EQ(Rewrite(longName + " mem>1G"), longName + " mem>1024.00");
  std::string list = "mem=(", listWant = "mem=(";
  // 200 values of eight characters each make 1600, well past 512.
  for (int i = 0; i < 200; ++i) {
    list += "1G ";
    listWant += "1024.00 ";
  }
  EXPECT_EQ(Rewrite(list + ")"), listWant + ")");
}

// Blanks and tabs are copied as they stand, and a word that is no value, or has no unit letter,
// passes unchanged. The result is a new block that the caller frees.
TEST_F(Units, WordConversionKeepsBlanks) {
  char* s = convCustomizedUnitString4Resreq("  1G\t7  x 2M ", 0, 0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "  1024.00\t7  x 2.00 ");
  std::free(s);
  // With 1 as the third argument the value gets six decimals instead of two.
  s = convCustomizedUnitString4Resreq("1G", 0, 1, 0);
  EXPECT_STREQ(s, "1024.000000");
  std::free(s);
}

// A value is divided by 1024 until it drops below 1024, and the unit reached is returned with it.
// The Int2Float, Float2Float and LongInt2Float forms cut to one decimal, adjScaledFloatValue keeps
// the fraction, and the integer forms round.
TEST_F(Units, ScalingForDisplay) {
  float f = 0;
  int u = 0;
  EXPECT_EQ(adjScaledInt2Float(1536, UNIT_KB, &f, &u), 0);
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_EQ(u, UNIT_MB);
  adjScaledInt2Float(1100, UNIT_KB, &f, &u);  // 1.07: cut, not rounded
  EXPECT_FLOAT_EQ(f, 1.0f);
  EXPECT_EQ(u, UNIT_MB);
  // A negative value is below 1024 from the start, so value and unit stay as they were.
  adjScaledInt2Float(-5, UNIT_GB, &f, &u);
  EXPECT_FLOAT_EQ(f, -5.0f);
  EXPECT_EQ(u, UNIT_GB);
  adjScaledFloat2Float(5.55f, UNIT_KB, &f, &u);
  EXPECT_FLOAT_EQ(f, 5.5f);
  EXPECT_EQ(u, UNIT_KB);
  // ZB is six steps above KB, and 2^62 / 2^60 leaves 4.
  adjScaledLongInt2Float(1LL << 62, UNIT_KB, &f, &u);  // stops at ZB
  EXPECT_FLOAT_EQ(f, 4.0f);
  EXPECT_EQ(u, UNIT_ZB);
  adjScaledFloatValue(1536.0f, UNIT_KB, &f, &u);
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_EQ(u, UNIT_MB);
  adjScaledFloatValue(1100.0f, UNIT_KB, &f, &u);  // not cut
  EXPECT_FLOAT_EQ(f, 1100.0f / 1024);

  int i = 0;
  adjScaledIntValue(1536, UNIT_KB, &i, &u);  // rounded to the nearest
  EXPECT_EQ(i, 2);
  EXPECT_EQ(u, UNIT_MB);
  adjScaledIntValue(1023, UNIT_KB, &i, &u);
  EXPECT_EQ(i, 1023);
  EXPECT_EQ(u, UNIT_KB);
  QR_LONG_INT l = 0;
  // An undefined unit counts as bytes here, so 5 * 2^40 takes four steps to TB.
  adjScaledLongIntValue(5LL << 40, UNIT_UNDEFINED, &l, &u);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(u, UNIT_TB);
  EXPECT_EQ(adjScaledIntValue(1, UNIT_KB, nullptr, &u), -1);
}

TEST_F(Units, DataSizeText) {
  // One decimal is shown, and dropped when it is zero: 1536 MB is "1.5 GB", but 2048 bytes is "2
  // KB".
  EXPECT_STREQ(dataSize2String(1536, UNIT_MB), "1.5 GB");
  EXPECT_STREQ(dataSize2String(2048, UNIT_UNDEFINED), "2 KB");
  EXPECT_STREQ(dataSize2String(512, UNIT_UNDEFINED), "512 B");
  EXPECT_STREQ(dataSize2String(3, UNIT_ZB), "3 ZB");
  // There is no unit above ZB, so the number stays above 1024.
  EXPECT_STREQ(dataSize2String(5000, UNIT_ZB), "5000 ZB");
  // Units outside the table are shown as bytes rather than read past it.
  EXPECT_STREQ(dataSize2String(512, UNIT_UNCHECKED), "512 B");
  EXPECT_STREQ(dataSize2String(512, 9), "512 B");
  EXPECT_EQ(std::memcmp(QRT_UNIT_C, " KMGTPEZ", 8), 0);
}

// The debug lines show only under their own log classes.
class UnitsLog : public logtest::LogTest {
 protected:
  void SetUp() override {
    // This override hides the base fixture's SetUp, so it has to call it for the log setup to
    // happen.
    logtest::LogTest::SetUp();
    logclass = 0;
  }
  ovxtest::ScopedSeam<int> unit_{unifiedUnit, UNIT_UNCHECKED};
};

TEST_F(UnitsLog, DebugLinesFollowTheirLogClasses) {
  _qr_openlog("vaq", dir_.path().c_str(), 0, "LOG_DEBUG2");
  // The results must not depend on the log class. The whole file is compared afterwards, so each
  // message has to appear exactly once over the three rounds, and a line logged with no class set
  // would fail the test.
  for (int classes : {0, LC_TRACE, LC_RESREQ}) {
    logclass = classes;
    EXPECT_EQ(convUnifiedUnit2Bytes(5, UNIT_MB, 1000000), 1000000u);
    EXPECT_EQ(Rewrite("mem>1G"), "mem>1024.00");
  }
  EXPECT_EQ(Read(LogPath()),
            logtest::Line(logtest::T0, LOG_DEBUG,
                          "convUnifiedUnit2Bytes: actual value becomes too big, INFINITY will be used instead") +
                logtest::Line(logtest::T0, LOG_DEBUG2, "convertCusValInResreq: original RES_REQ:mem>1G") +
                logtest::Line(logtest::T0, LOG_DEBUG2, "convertCusValInResreq: converted RES_REQ:mem>1024.00"));
}

}  // namespace
