// Number checks, bounded conversions, string, key/value and array helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "support.h"

namespace {

// One row holds a text and the result expected from each of the five checks, 1 for accepted and 0
// for refused. The text may be null.
struct NumberCase {
  const char *text;
  int anumber, integer, longint, digits, floatstr;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. The null
// test is needed because a null char pointer must not be streamed.
void PrintTo(const NumberCase &c, std::ostream *os) { *os << (c.text == nullptr ? "(null)" : c.text); }

class NumberCheckTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberCheckTest, Checks) {
  const auto &c = GetParam();
  SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
  EXPECT_EQ(isanumber_(c.text), c.anumber);
  EXPECT_EQ(isint_(c.text), c.integer);
  EXPECT_EQ(islongint_(c.text), c.longint);
  EXPECT_EQ(isdigitstr_(c.text), c.digits);
  EXPECT_EQ(isfloatstr_(c.text), c.floatstr);
  // Where the checks accept, the conversions agree with the standard ones.
  if (c.integer) {
    // The bounds are exclusive and a refused text yields INT_MAX. For "2147483647" the refusal and
    // the true value are therefore the same number, and the comparison still holds.
    EXPECT_EQ(my_atoi(c.text, INT_MAX, INT_MIN), std::strtol(c.text, nullptr, 10));
  }
  if (c.longint) {
    // A lower bound of -1 lets zero through, as "0" and "007" need. No row that islongint_ accepts
    // is negative, so nothing lower is required.
    EXPECT_EQ(my_atoll(c.text, LLONG_MAX, -1), std::strtoll(c.text, nullptr, 10));
  }
  if (c.anumber) {
    // The expected value is narrowed from double to float, the way the result is typed, so both
    // sides carry the same rounding.
    EXPECT_EQ(my_atof(c.text, FLT_MAX, -FLT_MAX), static_cast<float>(std::strtod(c.text, nullptr)));
    double v = std::strtod(c.text, nullptr);
    EXPECT_EQ(my_strtodf(c.text), v >= 0 ? v : 0.0);
  }
}

// The rows sit on the edges of each check. isint_ accepts -2147483646 but refuses -2147483647, one
// above INT_MIN. islongint_ refuses any sign, even "+12". isfloatstr_ looks at digits and at most
// one dot, so "" and "." pass while "1e-3" does not. isanumber_ goes by float range: 3.4e38 lies
// below FLT_MAX and 3.5e38 above it, and "1e-400" is refused as too small even for a double.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberCheckTest,
    testing::Values(
        // text, isanumber_, isint_, islongint_, isdigitstr_, isfloatstr_
        NumberCase{nullptr, 0, 0, 0, 0, 0}, NumberCase{"", 0, 0, 0, 0, 1}, NumberCase{".", 0, 0, 0, 0, 1},
        NumberCase{"0", 1, 1, 1, 1, 1}, NumberCase{"007", 1, 1, 1, 1, 1},
        NumberCase{"2147483647", 1, 1, 1, 1, 1}, NumberCase{"2147483648", 1, 0, 1, 1, 1},
        NumberCase{"-2147483646", 1, 1, 0, 0, 0}, NumberCase{"-2147483647", 1, 0, 0, 0, 0},
        NumberCase{"-2147483648", 1, 0, 0, 0, 0}, NumberCase{"+12", 1, 1, 0, 0, 0},
        NumberCase{"12 ", 0, 0, 0, 0, 0}, NumberCase{"12a", 0, 0, 0, 0, 0},
        NumberCase{"9223372036854775807", 1, 0, 1, 1, 1}, NumberCase{"9223372036854775808", 1, 0, 0, 1, 1},
        NumberCase{"1.5", 1, 0, 0, 0, 1}, NumberCase{"1.5.2", 0, 0, 0, 0, 0}, NumberCase{"1e-3", 1, 0, 0, 0, 0},
        NumberCase{"-2.5e3", 1, 0, 0, 0, 0}, NumberCase{"3.4e38", 1, 0, 0, 0, 0},
        NumberCase{"3.5e38", 0, 0, 0, 0, 0}, NumberCase{"-3.5e38", 0, 0, 0, 0, 0},
        NumberCase{"inf", 0, 0, 0, 0, 0}, NumberCase{"-infinity", 0, 0, 0, 0, 0}, NumberCase{"nan", 0, 0, 0, 0, 0},
        NumberCase{"1e-400", 0, 0, 0, 0, 0}, NumberCase{"0x10", 1, 0, 0, 0, 0}));

TEST(NumberCheck, StaleRangeErrorDoesNotFail) {
  // The standard conversions set errno on a range error but never reset it to zero, so a check
  // that reads errno must not be misled by an earlier failure. The value is planted again before
  // each call because the previous call may have changed it.
  errno = ERANGE;
  EXPECT_EQ(isint_("5"), 1);
  errno = ERANGE;
  EXPECT_EQ(isanumber_("5"), 1);
  errno = ERANGE;
  EXPECT_EQ(islongint_("5"), 1);
}

TEST(BoundedConversion, SentinelsAndExclusiveBounds) {
  // A value passes only if bot < value < up; anything else, including null and text that is no
  // number, gives INT_MAX. With bounds 0 and 10, "9" and "1" pass while "10" and "0" are refused.
  // When up is INT_MAX, a caller cannot tell the text "2147483647" from a failure.
  struct IntCase {
    const char *text;
    int up, bot, expected;
  } ints[] = {{"10", 10, 0, INT_MAX}, {"9", 10, 0, 9},      {"0", 10, 0, INT_MAX}, {"1", 10, 0, 1},
              {"x", 10, 0, INT_MAX},  {"-5", 0, -10, -5},   {"2147483647", INT_MAX, 0, INT_MAX},
              {nullptr, 10, 0, INT_MAX}, {"99999999999", INT_MAX, 0, INT_MAX}};
  for (const auto &c : ints) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(my_atoi(c.text, c.up, c.bot), c.expected);
  }
  // The sentinel here is LLONG_MAX. Unlike my_atoi, a negative text is refused even inside the
  // bounds: -5 lies between -10 and 1000 and still gives the sentinel.
  struct LongCase {
    const char *text;
    long long up, bot, expected;
  } longs[] = {{"123", 1000, 0, 123},          {"1000", 1000, 0, LLONG_MAX},
               {"-5", 1000, -10, LLONG_MAX},    {"99999999999999999999", LLONG_MAX, 0, LLONG_MAX},
               {"5000000000", LLONG_MAX, 0, 5000000000LL}, {"", 10, 0, LLONG_MAX}};
  for (const auto &c : longs) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(my_atoll(c.text, c.up, c.bot), c.expected);
  }
  constexpr float kTwo63 = 9223372036854775808.0f;
  // The failure value depends on the upper bound. With up at 4 a refused text gives 2147483648,
  // while with up at kTwo63 it gives kTwo63 itself. The last row shows that a value above 2^63 is
  // still returned when the bound allows it: 1e30 is below 1e31.
  struct FloatCase {
    const char *text;
    float up, bot, expected;
  } floats[] = {{"5", 4.0f, 0.0f, 2147483648.0f}, {"2.5", 4.0f, 0.0f, 2.5f}, {"x", 4.0f, 0.0f, 2147483648.0f},
                {"0", 4.0f, 0.0f, 2147483648.0f}, {"5", kTwo63, 0.0f, 5.0f},   {"x", kTwo63, 0.0f, kTwo63},
                {"1e30", kTwo63, 0.0f, kTwo63},   {"1e30", 1e31f, 0.0f, 1e30f}};
  for (const auto &c : floats) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(my_atof(c.text, c.up, c.bot), c.expected);
  }
  // This conversion reads a leading number after blanks and ignores what follows, so "123abc"
  // gives 123. Null, text without a number and overflow all give 0, which a caller cannot tell
  // from a real zero. The lowest value that comes through is -9223372036854775806; one less
  // already gives 0.
  struct Atoi64Case {
    const char *text;
    long long expected;
  } leading[] = {{"123abc", 123},
                 {"  42", 42},
                 {"-17 rest", -17},
                 {"", 0},
                 {nullptr, 0},
                 {"abc", 0},
                 {"-9223372036854775807", 0},
                 {"-9223372036854775806", -9223372036854775806LL},
                 {"9223372036854775807", LLONG_MAX},
                 {"99999999999999999999", 0}};
  for (const auto &c : leading) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(atoi64_(c.text), c.expected);
  }
  // Both helpers turn a negative value into zero, and my_strtopf does the same with text that is
  // no number.
  EXPECT_EQ(my_strtopf("-1"), 0.0f);
  EXPECT_EQ(my_strtopf("2.5"), 2.5f);
  EXPECT_EQ(my_strtopf("abc"), 0.0f);
  EXPECT_EQ(my_strtodf("-0.5"), 0.0);
  EXPECT_EQ(my_strtodf("0.1"), std::strtod("0.1", nullptr));
}

TEST(PortRange, ParsesOrLeavesUnchanged) {
  // Two characters of prefix, 505 zeros and four digits make 511. The zeros lengthen the text
  // without changing the upper port, 3000. One more zero makes 512 characters, and then both
  // outputs stay untouched.
  std::string longest = "1-" + std::string(505, '0') + "3000";  // 511 characters
  ASSERT_EQ(longest.size(), 511u);
  std::string tooLong = "1-" + std::string(506, '0') + "3000";
  // The rows with 11 and 22 are texts that leave both outputs as they were. A bad upper number is
  // different: "2000-70000" and "2000--5" still store the lower port and set the upper one to 0.
  struct Case {
    const char *text;
    unsigned short low, high;
  } cases[] = {{"2000-3000", 2000, 3000}, {"2000-70000", 2000, 0}, {"2000", 11, 22},  {"a-3000", 11, 22},
               {"2000-", 11, 22},         {"-5-10", 11, 22},       {"2000--5", 2000, 0}, {"0-65535", 0, 65535},
               {nullptr, 11, 22},         {longest.c_str(), 1, 3000}, {tooLong.c_str(), 11, 22}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : std::string(c.text).substr(0, 20));
    // The start values are set afresh for each row and differ from any parsed port, so an output
    // that was not written can be recognised.
    unsigned short low = 11, high = 22;
    parseZewsPortRange(c.text, &low, &high);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

TEST(StrCat, AppendsWithinTheBuffer) {
  // The length counts the whole buffer with its terminator. With length 4, "ab" takes "c" (2 + 1 +
  // 1 bytes), but of "cd" only the c fits and the result is -1. Text that already fills the
  // length, "abcd", is cut to "abc", while the longer "abcde" is left alone.
  struct Case {
    const char *initial;
    int length;
    const char *add;
    int result;
    const char *after;
  } cases[] = {
      {"ab", 4, "c", 0, "abc"},      {"ab", 4, "cd", -1, "abc"},  {"ab", 4, "", 0, "ab"},
      {"", 1, "x", -1, ""},          {"", 1, "", 0, ""},          {"abcd", 4, "x", -1, "abc"},
      {"abcde", 4, "x", -1, "abcde"}, {"ab", 4, nullptr, -1, "ab"}, {"ab", -2, "c", -1, "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.initial) + "+" + (c.add ? c.add : "(null)") + " in " + std::to_string(c.length));
    // The real array is larger than any length in the table, so the rows with overlong initial
    // text stay within it.
    char buf[16];
    std::strcpy(buf, c.initial);
    EXPECT_EQ(qr_strcat(buf, c.length, c.add), c.result);
    EXPECT_STREQ(buf, c.after);
  }
  // A buffer of no bytes is not written at all, not even before its start.
  char guard[4] = {'G', 'G', 'G', 'G'};
  // Passing guard + 1 keeps guard[0] in front of the buffer, where a terminator written at length
  // - 1 would land.
  EXPECT_EQ(qr_strcat(guard + 1, 0, "x"), -1);
  EXPECT_EQ(std::string(guard, 4), "GGGG");
}

TEST(BoundedText, CopyFormatAndLength) {
  char buf[8];
  EXPECT_EQ(sstrncpy(buf, "abc", 4), 0);
  EXPECT_STREQ(buf, "abc");
  // Three characters and a terminator need 4 bytes. A copy that does not fit leaves an empty
  // string, not a shortened one.
  EXPECT_EQ(sstrncpy(buf, "abc", 3), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sstrncpy(buf, nullptr, 4), -1);
  EXPECT_EQ(sstrncpy(nullptr, "a", 4), -1);
  EXPECT_EQ(sstrncpy(buf, "a", 0), -1);

  EXPECT_EQ(ssnprintf(buf, 8, "%s-%d", "ab", 1234), 0);  // 7 characters fit
  EXPECT_STREQ(buf, "ab-1234");
  EXPECT_EQ(ssnprintf(buf, 8, "%s-%d", "ab", 12345), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ssnprintf(buf, 0, "x"), -1);
  EXPECT_EQ(ssnprintf(nullptr, 8, "x"), -1);

  EXPECT_EQ(sstrnlen("abc", 4), 3);
  // The limit includes the terminator: "abc" ends at the fourth byte, so a limit of 3 does not
  // reach it and the result is -1.
  EXPECT_EQ(sstrnlen("abc", 3), -1);
  EXPECT_EQ(sstrnlen("", 1), 0);
  EXPECT_EQ(sstrnlen(nullptr, 4), -1);
  EXPECT_EQ(sstrnlen("abc", 0), -1);

  std::strcpy(buf, "ab");
  EXPECT_EQ(snprintfcat(buf, 8, "%d", 123), 0);
  EXPECT_STREQ(buf, "ab123");
  // "ab123" uses 5 of the 8 bytes, and one is kept for the terminator, so two of the three
  // characters fit.
  EXPECT_EQ(snprintfcat(buf, 8, "%s", "xyz"), -1);  // cut, the cut text stays
  EXPECT_STREQ(buf, "ab123xy");
  EXPECT_EQ(snprintfcat(buf, 8, "%s", ""), -1);  // no byte left
  // Filling all 8 bytes removes the terminator, so there is no end of text to append at.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(snprintfcat(buf, 8, "%s", "a"), -1);  // no terminator
}

TEST(HeapText, CopiesAndAppends) {
  char *empty = putstr_(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  const char *text = "abc";
  char *copy = putstr_(text);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, "abc");
  {
    // The braces end the lifetime of the failure object, so the allocations after the block are
    // meant to work again.
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(putstr_("x"), nullptr);
  }
  std::free(empty);

  char *s = qr_appendstring(nullptr, "ab");
  EXPECT_STREQ(s, "ab");
  // The result must replace s, since growing the string may move it. When there is nothing to
  // append or the allocation fails, the same pointer comes back with its text intact, so s still
  // has exactly one owner and is freed once.
  s = qr_appendstring(s, "cd");
  EXPECT_STREQ(s, "abcd");
  EXPECT_EQ(qr_appendstring(s, nullptr), s);
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(qr_appendstring(s, "ef"), s);
    EXPECT_STREQ(s, "abcd");
  }
  EXPECT_EQ(qr_appendstring(nullptr, nullptr), nullptr);
  std::free(s);

  char upper[8];
  // upperStr writes into a second buffer that the caller provides, whereas strToLower_ changes the
  // text in place and accepts null.
  upperStr("aBc1", upper);
  EXPECT_STREQ(upper, "ABC1");
  std::strcpy(copy, "AbC");
  strToLower_(copy);
  EXPECT_STREQ(copy, "abc");
  strToLower_(nullptr);
  std::free(copy);
}

TEST(Memory, CallocReallocZero) {
  EXPECT_EQ(safe_calloc(0, 4), nullptr);
  auto *z = static_cast<unsigned char *>(safe_calloc(3, 4));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(z[i], 0);
  // A zero size keeps a live block instead of freeing it behind a null result.
  void *p = myrealloc(z, 0);
  ASSERT_NE(p, nullptr);
  void *q = myrealloc(nullptr, 16);
  ASSERT_NE(q, nullptr);
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    // A failed resize returns null but leaves the old block alive, which is why q is still freed
    // below.
    EXPECT_EQ(myrealloc(q, 32), nullptr);
  }
  std::free(p);
  std::free(q);

  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // The first two arguments are the first and last index, both included: 2 and 4 clear bytes 2, 3
  // and 4.
  setZero(2, 4, buf);
  EXPECT_EQ(std::string(buf, 8), std::string("xx\0\0\0xxx", 8));
  // A start past the end clears nothing, and neither does a negative start. Passing buf + 1 keeps
  // index -1 inside the array, where a stray write would show in the comparison.
  setZero(5, 4, buf);
  setZero(-1, 0, buf + 1);
  setZero(0, 4, nullptr);
  EXPECT_EQ(std::string(buf, 8), std::string("xx\0\0\0xxx", 8));
}

TEST(StringLists, Predicates) {
  char a[] = "a", b[] = "b", c[] = "c";
  char *names[] = {a, b, c, b};
  char *gap[] = {a, nullptr, b};
  EXPECT_EQ(repeatedName("b", names, 3), 1);
  EXPECT_EQ(repeatedName("b", names, 1), 0);
  EXPECT_EQ(repeatedName("b", names, 0), 0);
  // A null entry ends the search of repeatedName, so the "b" behind it is not found. indexof and
  // in_array step over the null and find it at index 2.
  EXPECT_EQ(repeatedName("b", gap, 3), 0);
  EXPECT_EQ(indexof(names, 4, "b"), 1);
  EXPECT_EQ(indexof(gap, 3, "b"), 2);
  EXPECT_EQ(indexof(names, 4, "z"), -1);
  EXPECT_EQ(indexof(names, 0, "a"), -1);
  EXPECT_EQ(indexof(nullptr, 4, "a"), -1);
  EXPECT_EQ(indexof(names, 4, nullptr), -1);
  EXPECT_EQ(in_array("c", names, 4), 1);
  EXPECT_EQ(in_array("c", names, 2), 0);
  EXPECT_EQ(in_array("b", gap, 3), 1);
  EXPECT_EQ(in_array(nullptr, gap, 3), 0);
  EXPECT_EQ(in_array("a", nullptr, 3), 0);

  // An empty sub matches at both ends. A null argument gives -1, which is nonzero, so a caller
  // that tests the result as a plain condition would take it for a match.
  struct Case {
    const char *src, *sub;
    int ends, starts;
  } cases[] = {{"abc", "bc", 1, 0}, {"abc", "ab", 0, 1}, {"abc", "", 1, 1}, {"bc", "abc", 0, 0},
               {"abc", "abc", 1, 1}, {nullptr, "a", -1, -1}, {"a", nullptr, -1, -1}};
  for (const auto &t : cases) {
    SCOPED_TRACE(std::string(t.src ? t.src : "(null)") + "/" + (t.sub ? t.sub : "(null)"));
    EXPECT_EQ(endswith(t.src, t.sub), t.ends);
    EXPECT_EQ(startswith(t.src, t.sub), t.starts);
  }
}

// The pairs are copied into strings, so a snapshot stays valid after the list changes. With numKVP
// at 0 the array is not touched and may be null.
std::vector<std::pair<std::string, std::string>> Pairs(const KVPair &l) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < l.numKVP; ++i) out.emplace_back(l.array[i].key, l.array[i].value);
  return out;
}

using PairList = std::vector<std::pair<std::string, std::string>>;

TEST(KeyValueList, AddRemoveCopyFree) {
  KVPair l{0, nullptr};
  addKVPairs(&l, "a", "1");
  addKVPairs(&l, "b", "2");
  addKVPairs(&l, "a", "3");  // a duplicate key is added again
  addKVPairs(&l, "", "4");
  addKVPairs(&l, "c", nullptr);
  addKVPairs(&l, nullptr, "4");
  addKVPairs(nullptr, "d", "4");
  EXPECT_EQ(Pairs(l), (PairList{{"a", "1"}, {"b", "2"}, {"a", "3"}}));

  removeKVPairs(&l, "a");  // the first match only, later entries shift down
  EXPECT_EQ(Pairs(l), (PairList{{"b", "2"}, {"a", "3"}}));
  removeKVPairs(&l, "zz");
  removeKVPairs(&l, "");
  EXPECT_EQ(l.numKVP, 2);

  KVPair copy{0, nullptr};
  // The old entry shows that a copy replaces the contents of the destination rather than adding to
  // them.
  addKVPairs(&copy, "old", "gone");
  copyKVPairs(&copy, &l);
  EXPECT_EQ(Pairs(copy), Pairs(l));
  // The copied keys have their own storage, so either list can be changed or freed without
  // affecting the other.
  EXPECT_NE(copy.array[0].key, l.array[0].key);
  KVPair empty{0, nullptr};
  copyKVPairs(&copy, &empty);  // an empty source leaves the destination alone
  copyKVPairs(&copy, nullptr);
  EXPECT_EQ(copy.numKVP, 2);

  removeKVPairs(&l, "b");
  removeKVPairs(&l, "a");
  EXPECT_EQ(l.numKVP, 0);
  // Removing the last entry also gives up the array, so l needs no freeKVPairs.
  EXPECT_EQ(l.array, nullptr);

  freeKVPairs(&copy);
  EXPECT_EQ(copy.numKVP, 0);
  EXPECT_EQ(copy.array, nullptr);
  freeKVPairs(nullptr);
}

TEST(KeyValueList, ExhaustedMemoryKeepsTheListConsistent) {
  KVPair l{0, nullptr};
  addKVPairs(&l, "a", "1");
  // Each of the allocations of an addition (key, value, array) may fail.
  for (long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // A new failure object in each round moves the failure one allocation further. Fired proves
    // that the chosen allocation was really reached; otherwise the unchanged list would prove
    // nothing.
    auto fail = ovxtest::FailAllocation::Nth(n);
    addKVPairs(&l, "b", "2");
    EXPECT_TRUE(fail.Fired());
    EXPECT_EQ(Pairs(l), (PairList{{"a", "1"}}));
  }
  addKVPairs(&l, "b", "2");
  KVPair dst{0, nullptr};
  addKVPairs(&dst, "keep", "me");
  // The copy makes the array and then four strings.
  for (long n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    auto fail = ovxtest::FailAllocation::Nth(n);
    copyKVPairs(&dst, &l);
    EXPECT_TRUE(fail.Fired());
    EXPECT_EQ(Pairs(dst), (PairList{{"keep", "me"}}));
  }
  copyKVPairs(&dst, &l);
  EXPECT_EQ(Pairs(dst), Pairs(l));
  freeKVPairs(&l);
  freeKVPairs(&dst);
}

struct Record {
  char *name;
  int id;
};

int released = 0;
// The counter doubles as the id expected next, so the records must arrive in the order 0, 1, 2,
// and it has to be reset to 0 before each use. Only the name is freed here, because the records
// share one block that belongs to the array.
void ReleaseRecord(void *p) {
  auto *r = static_cast<Record *>(p);
  EXPECT_EQ(r->id, released);
  std::free(r->name);
  ++released;
}

TEST(ObjectArray, ReleasesEachRecordThenTheArray) {
  released = 0;
  auto *records = static_cast<Record *>(std::calloc(3, sizeof(Record)));
  for (int i = 0; i < 3; ++i) records[i] = {putstr_("x"), i};
  // The array goes in by the address of a void pointer, which lets freeObjectArray set the
  // caller's pointer to null after the release.
  void *objs = records;
  EXPECT_EQ(freeObjectArray(3, &objs, sizeof(Record), ReleaseRecord), 3);
  EXPECT_EQ(released, 3);
  EXPECT_EQ(objs, nullptr);

  released = 0;
  EXPECT_EQ(freeObjectArray(3, &objs, sizeof(Record), ReleaseRecord), 3);  // no array: no calls
  EXPECT_EQ(released, 0);
  void *kept = std::malloc(4);
  // Without a release function the array is not freed and the pointer stays set, so the test frees
  // it itself. The return value is the count passed in, even when nothing was released.
  EXPECT_EQ(freeObjectArray(2, &kept, 4, nullptr), 2);
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(freeObjectArray(2, nullptr, 4, ReleaseRecord), 2);
  std::free(kept);
}

}  // namespace
