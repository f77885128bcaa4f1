// The run-time binding of ICU: where the libraries come from, what happens
// when they cannot be bound, and that the wrappers reach ICU once bound. The
// binding is made (or given up) once per process, so every case runs in a
// process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "icu_testing.h"
#include "lib.icu.h"
#include "support.h"

namespace {

using ovxtest::ScopedEnv;
using ovxtest::TempDir;

// Compared with the whole of the captured stderr, so a message printed twice fails a case just as
// a missing one does.
const char kLoadFailure[] = "Failed to load ICU library shared objects.\n";

std::optional<ovxtest::SystemIcu> Icu() { return ovxtest::FindSystemIcu(); }

// Links to the machine's ICU libraries under |release|'s names in |dir|,
// leaving out the libraries named in |skip|.
void LinkIcu(const TempDir& dir, const ovxtest::SystemIcu& icu, int release, const std::string& skip = "") {
  for (std::string lib : {"libicudata", "libicuuc", "libicui18n", "libicuio"}) {
    if (lib == skip) continue;
    std::string from = icu.dir + "/" + lib + ".so." + std::to_string(icu.release);
    std::string to = dir.path() + "/" + lib + ".so." + std::to_string(release);
    // A failed ASSERT returns from this helper only; the calling test runs on with the links made
    // so far, though it is marked as failed.
    ASSERT_EQ(symlink(from.c_str(), to.c_str()), 0) << to;
  }
}

TEST(IcuBinding, WithoutDirectoryFailsOnceLoudlyThenQuietly) {
  OVX_FRESH_PROCESS();
  ScopedEnv qrt("QRT_LIBDIR", std::nullopt);
  ScopedEnv ovx("OVX_LIBDIR", std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(u_errorName_55(15), nullptr);
  UErrorCode status = 7;
  EXPECT_EQ(ures_open_55("ovxconsole", "root", &status), nullptr);
  EXPECT_EQ(status, 7) << "a neutral wrapper leaves the status alone";
  UChar buf[4] = {'x', 0, 0, 0};
  EXPECT_EQ(u_uastrcpy_55(buf, "abc"), nullptr);
  EXPECT_EQ(buf[0], u'x');
  // The buffer still holds one character, so 0 is the neutral answer of an unbound wrapper and not
  // a measured length.
  EXPECT_EQ(u_strlen_55(buf), 0);
  EXPECT_EQ(udat_parse_55(nullptr, buf, 1, nullptr, &status), 0.0);
  EXPECT_EQ(uregex_matches_55(nullptr, 0, &status), 0);
  ures_close_55(nullptr);
  // Even an explicit load after the failure neither tries again nor prints: -1 is final for the
  // process, and the message checked next appears once for all the calls above.
  ICU_loadSoSymbols();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kLoadFailure);
  EXPECT_EQ(icuSoLoaded, -1);
}

struct DirCase {
  const char* name;
  // nullopt removes the variable from the environment, which differs from setting it to some text.
  std::optional<std::string> qrt, ovx;  // "ICU" stands for the machine's ICU folder
  int state;                            // icuSoLoaded after the first wrapper call
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

class IcuDirectoryTest : public testing::TestWithParam<DirCase> {};

TEST_P(IcuDirectoryTest, QrtLibdirWinsOverOvxLibdir) {
  OVX_FRESH_PROCESS();
  auto icu = Icu();
  if (!icu) GTEST_SKIP() << "no ICU installed";
  // The parameters are built when the tests are registered, before the ICU folder has been looked
  // up, so the placeholder is replaced here.
  auto value = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (v && *v == "ICU") return icu->dir;
    return v;
  };
  const DirCase& c = GetParam();
  ScopedEnv qrt("QRT_LIBDIR", value(c.qrt));
  ScopedEnv ovx("OVX_LIBDIR", value(c.ovx));
  testing::internal::CaptureStderr();
  const char* name = u_errorName_55(15);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(icuSoLoaded, c.state);
  if (c.state == 1) {
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "U_BUFFER_OVERFLOW_ERROR");
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(err, kLoadFailure);
  }
}

// The last argument turns the case names into test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    IcuBinding, IcuDirectoryTest,
    testing::Values(DirCase{"qrt_only", "ICU", std::nullopt, 1}, DirCase{"ovx_only", std::nullopt, "ICU", 1},
                    DirCase{"qrt_wins", "ICU", "/nonexistent", 1},
                    DirCase{"qrt_wins_even_when_wrong", "/nonexistent", "ICU", -1},
                    DirCase{"empty_qrt_is_a_value", "", "ICU", -1},
                    DirCase{"too_long", std::string(1100, '/') + "lib", std::nullopt, -1}),
    [](const testing::TestParamInfo<DirCase>& info) { return std::string(info.param.name); });

TEST(IcuBinding, MissingIoLibraryIsAFailure) {
  OVX_FRESH_PROCESS();
  auto icu = Icu();
  if (!icu) GTEST_SKIP() << "no ICU installed";
  TempDir dir;
  // Three of the four libraries are present under their true release, so the missing libicuio
  // alone causes the failure. OVX_LIBDIR need not be cleared, as QRT_LIBDIR wins.
  LinkIcu(dir, *icu, icu->release, "libicuio");
  ScopedEnv qrt("QRT_LIBDIR", dir.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(uloc_getDefault_55(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kLoadFailure);
  EXPECT_EQ(icuSoLoaded, -1);
}

// Libraries named for release 55 whose functions carry another suffix: the
// lookup fails, nothing is printed, and every call tries again.
TEST(IcuBinding, FunctionsOfAnotherReleaseKeepRetrying) {
  OVX_FRESH_PROCESS();
  auto icu = Icu();
  if (!icu) GTEST_SKIP() << "no ICU installed";
  // On release 55 the links would lead to functions with the expected suffix, and the binding
  // would succeed.
  if (icu->release == 55) GTEST_SKIP() << "the machine's ICU is release 55";
  TempDir dir;
  LinkIcu(dir, *icu, 55);
  ScopedEnv qrt("QRT_LIBDIR", dir.path());
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(u_errorName_55(0), nullptr);
    // 0 means neither bound nor given up. A -1 here would stop the later call from binding when
    // the folder is corrected.
    EXPECT_EQ(icuSoLoaded, 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Once the right libraries appear, the next call binds.
  ScopedEnv fixed("QRT_LIBDIR", icu->dir);
  EXPECT_STREQ(u_errorName_55(0), "U_ZERO_ERROR");
  EXPECT_EQ(icuSoLoaded, 1);
}

// BoundIcuTest binds the machine's ICU; a case calls Bind after
// OVX_FRESH_PROCESS, in the process that runs it.
class BoundIcuTest : public testing::Test {
 protected:
  // A skip or failed assertion in here leaves only Bind, so each case wraps the call in
  // ASSERT_NO_FATAL_FAILURE and then asks IsSkipped itself.
  void Bind() {
    auto icu = Icu();
    if (!icu) GTEST_SKIP() << "no ICU installed";
    env_.emplace("QRT_LIBDIR", icu->dir);
    ICU_loadSoSymbols();
    ASSERT_EQ(icuSoLoaded, 1);
  }
  // Needs a bound ICU, so call it after Bind. The buffer has one unit per input byte and one for
  // the terminator, enough for the plain ASCII used here.
  std::u16string U(const char* s) {
    std::vector<UChar> buf(std::strlen(s) + 1);
    u_uastrcpy_55(buf.data(), s);
    return std::u16string(buf.data());
  }
  // A negative len means s ends in a null; otherwise exactly len units are taken, and the copy in
  // u supplies the terminator u_austrcpy_55 needs. Four bytes per unit leave room for UTF-8, which
  // takes at most three.
  std::string A(const UChar* s, int32_t len = -1) {
    std::u16string u = len < 0 ? std::u16string(s) : std::u16string(s, static_cast<size_t>(len));
    std::vector<char> buf(4 * u.size() + 4);
    u_austrcpy_55(buf.data(), u.c_str());
    return buf.data();
  }
  // A member rather than a local of Bind, so that QRT_LIBDIR stays set while the case runs.
  std::optional<ScopedEnv> env_;
};

TEST_F(BoundIcuTest, StringsAndMessages) {
  OVX_FRESH_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Bind());
  if (IsSkipped()) return;
  // The placeholders count from 0 and stand in reverse, so the result shows that both variable
  // arguments arrive and in the right order.
  std::u16string pattern = U("{1} before {0}");
  std::u16string a = U("first"), b = U("second");
  UChar out[64];
  UErrorCode status = 0;
  int32_t n = u_formatMessage_55("en", pattern.c_str(), static_cast<int32_t>(pattern.size()), out, 64, &status,
                                 a.c_str(), b.c_str());
  EXPECT_EQ(status, 0) << u_errorName_55(status);
  EXPECT_EQ(A(out, n), "second before first");
  UChar partial[8] = {};
  EXPECT_EQ(u_uastrncpy_55(partial, "abcdef", 3), partial);
  EXPECT_EQ(A(partial, 3), "abc");
  EXPECT_EQ(u_strlen_55(a.c_str()), 5);
}

TEST_F(BoundIcuTest, NumbersDatesCollationAndRegex) {
  OVX_FRESH_PROCESS();
  ASSERT_NO_FATAL_FAILURE(Bind());
  if (IsSkipped()) return;
  // One status serves the whole case. ICU calls do nothing once it holds an error, so an early
  // failure shows up in the later checks too.
  UErrorCode status = 0;
  UNumberFormat* nf = unum_open_55(1 /* decimal */, nullptr, 0, "en_US", nullptr, &status);
  ASSERT_NE(nf, nullptr) << u_errorName_55(status);
  UChar out[64];
  EXPECT_EQ(A(out, unum_formatInt64_55(nf, 1234567, out, 64, nullptr, &status)), "1,234,567");
  EXPECT_EQ(A(out, unum_formatDouble_55(nf, 2.5, out, 64, nullptr, &status)), "2.5");
  unum_close_55(nf);

  std::u16string utc = U("UTC"), ymd = U("yyyy-MM-dd");
  UDateFormat* df = udat_open_55(-2 /* pattern */, -2, "en_US", utc.c_str(), -1, ymd.c_str(), -1, &status);
  ASSERT_NE(df, nullptr) << u_errorName_55(status);
  // 86400000 milliseconds are one day after the epoch. The fixed UTC zone matters: west of it the
  // same instant still falls on 1970-01-01.
  EXPECT_EQ(A(out, udat_format_55(df, 86400000.0, out, 64, nullptr, &status)), "1970-01-02");
  std::u16string day = U("1970-01-03");
  EXPECT_EQ(udat_parse_55(df, day.c_str(), -1, nullptr, &status), 2 * 86400000.0);
  udat_close_55(df);

  UCollator* coll = ucol_open_55("en", &status);
  ASSERT_NE(coll, nullptr) << u_errorName_55(status);
  std::u16string lo = U("apple"), hi = U("Banana");
  uint8_t k1[64], k2[64];
  int32_t n1 = ucol_getSortKey_55(coll, lo.c_str(), -1, k1, 64);
  int32_t n2 = ucol_getSortKey_55(coll, hi.c_str(), -1, k2, 64);
  ASSERT_GT(n1, 0);
  ASSERT_GT(n2, 0);
  // Sort keys are compared as plain bytes. By character code B (66) comes before a (97), so this
  // order can only come from the collator.
  EXPECT_LT(std::memcmp(k1, k2, static_cast<size_t>(std::min(n1, n2))), 0) << "apple sorts before Banana";
  ucol_close_55(coll);

  URegularExpression* re = uregex_openC_55("a+b", 0, nullptr, &status);
  ASSERT_NE(re, nullptr) << u_errorName_55(status);
  std::u16string yes = U("aaab"), no = U("aaac");
  // ICU does not copy the text, so the string must live until the next uregex_setText_55 or the
  // close.
  uregex_setText_55(re, yes.c_str(), -1, &status);
  EXPECT_NE(uregex_matches_55(re, 0, &status), 0);
  uregex_setText_55(re, no.c_str(), -1, &status);
  EXPECT_EQ(uregex_matches_55(re, 0, &status), 0);
  uregex_close_55(re);
  // Negative values are ICU warnings, such as a locale fallback, and are accepted; errors are
  // positive.
  EXPECT_LE(status, 0) << u_errorName_55(status);
}

}  // namespace
