// Word and value tokenisers: edge tables, cursor positions, error numbers and
// the out-of-memory paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "text/internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.misc.h"
#include "nscache.h"
#include "support.h"

namespace {

using WordFn = char *(*)(char **);

// Walk returns every word fn gives for text, and the rest of the text where
// the cursor stopped.
std::vector<std::string> Walk(WordFn fn, const std::string &text, std::string *rest = nullptr) {
  // The tokenisers take a mutable char pointer, so they get a private copy closed with a NUL. The
  // cursor ends up pointing into this copy, which is why the rest is handed back as a string of
  // its own.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char *cursor = buf.data();
  std::vector<std::string> words;
  // Each word is copied before the next call, since the readers keep and reuse their buffers. The
  // walk ends at the first null, so a wanted list also proves that nothing follows its last word.
  while (char *w = fn(&cursor)) {
    words.emplace_back(w);
    if (words.size() > 1000) break;  // a tokeniser that stopped moving
  }
  if (rest != nullptr) *rest = cursor;
  return words;
}

using Words = std::vector<std::string>;

struct WordCase {
  const char *name;
  WordFn fn;
  std::string text;
  Words want;
  std::string rest;
};

// These two fix the set argument so that the set readers fit WordFn and can share the table and
// Walk.
char *Set2Comma(char **line) { return getNextWordSet2(line, ","); }
char *SetComma(char **line) { return getNextWordSet(line, ", "); }

TEST(Words, EdgeTable) {
  // Both lengths lie beyond the readers' bounds. A word over the bound is split, not cut off: 5000
  // comes back as 4095 + 905 or 4607 + 393, and 50000 as 40959 + 9041.
  const std::string big(5000, 'x');
  const std::string bigSet(50000, 'y');
  // A null does not always mean the line is used up: getNextWord1_ gives a for "a,b" and then
  // null, with the cursor still on ",b". The rest column tells such a stop from a real end.
  const WordCase cases[] = {
      {"plain", getNextWord_, "  alpha\tbeta \n gamma  ", {"alpha", "beta", "gamma"}, ""},
      {"only blanks", getNextWord_, " \t \n ", {}, ""},
      {"empty", getNextWord_, "", {}, ""},
      {"5000 characters", getNextWord_, big, {std::string(4095, 'x'), std::string(905, 'x')}, ""},
      {"high bytes are no space", getNextWord_, "\xa0\xe9 z", {"\xa0\xe9", "z"}, ""},
      {"word1 stops at separators", getNextWord1_, "a,b", {"a"}, ",b"},
      {"word1 at a bracket", getNextWord1_, "  [x]", {}, "[x]"},
      {"word1 bound", getNextWord1_, big, {std::string(4607, 'x'), std::string(393, 'x')}, ""},
      {"word2 drops blanks in brackets", getNextWord2_, " host[1 - 3, 5]  next",
       {"host[1-3,5]", "next"}, ""},
      {"word2 after a closed bracket", getNextWord2_, "[a b]c d", {"[ab]c", "d"}, ""},
      {"word2 bound", getNextWord2_, big, {std::string(4095, 'x'), std::string(905, 'x')}, ""},
      {"nostrip keeps leading space", getNextWordNoStrip_, "a  b\tc ", {"a", "  b", "\tc"}, ""},
      {"nostrip over blanks", getNextWordNoStrip_, "   ", {}, ""},
      {"set", SetComma, ",, a,b ,c", {"a", "b", "c"}, ""},
      {"set bound", SetComma, bigSet, {std::string(40959, 'y'), std::string(9041, 'y')}, ""},
      {"set2 has no bound", Set2Comma, bigSet + ",z", {bigSet, "z"}, ""},
  };
  for (const WordCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string rest;
    EXPECT_EQ(Walk(c.fn, c.text, &rest), c.want);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(Words, NullCursorAndBuffers) {
  // Two kinds of null are told apart: no cursor at all, and a cursor whose text is null.
  char *null_text = nullptr;
  for (WordFn fn : {getNextWord_, getNextWord1_, getNextWord2_, getNextWordNoStrip_}) {
    EXPECT_EQ(fn(nullptr), nullptr);
    EXPECT_EQ(fn(&null_text), nullptr);
  }
  char text[] = "abc";
  char *cursor = text;
  char word[8];
  // A call without a usable buffer must fail before it moves the cursor, or the caller would lose
  // a word it never received. The check on cursor after the three calls holds them to that.
  EXPECT_EQ(getNextWord_r(&cursor, nullptr, 8), nullptr);
  EXPECT_EQ(getNextWord_r(&cursor, word, 0), nullptr);
  EXPECT_EQ(getNextWord2_r(&cursor, word, 0), nullptr);
  EXPECT_EQ(cursor, text);
}

TEST(Words, ReentrantVariantsCutAtTheCallersSize) {
  char text[] = "abcdefg h[i j]k";
  char *cursor = text;
  // Four bytes hold three characters and the NUL, so "abcdefg" comes out as abc, def and g. The
  // cursor then stands before " h[i j]k", which the bracket-aware reader below takes as one word.
  char word[4];
  ASSERT_NE(getNextWord_r(&cursor, word, sizeof word), nullptr);
  EXPECT_STREQ(word, "abc");
  EXPECT_STREQ(getNextWord_r(&cursor, word, sizeof word), "def");
  EXPECT_STREQ(getNextWord_r(&cursor, word, sizeof word), "g");
  char word2[16];
  EXPECT_STREQ(getNextWord2_r(&cursor, word2, sizeof word2), "h[ij]k");
  EXPECT_EQ(getNextWord2_r(&cursor, word2, sizeof word2), nullptr);
}

// A null result has two meanings here, and only the error number separates them: 0 when the text
// is used up, 126 when a string is empty, blank, unclosed or too long.
struct StrCase {
  const char *name;
  std::string set;
  std::string text;
  const char *want;  // null: no string
  int err;           // qrerrno after a null result
  std::string rest;
};

TEST(Words, GetNextStr) {
  // At 3000 characters the body is longer than the 2047 that one call returns. Enclosed, it is
  // refused with 126 and the cursor stays put; bare, it comes back as 2047 + 953.
  const std::string longBody(3000, 'q');
  const StrCase cases[] = {
      {"enclosed", "\"", "  \"a b\" rest", "a b", 0, " rest"},
      {"bare stops at a member", "\"", "abc\"def", "abc", 0, "\"def"},
      {"bare stops at a blank", "'", "abc def", "abc", 0, " def"},
      // Members are searched in the order of the set, each over the whole rest.
      {"set order, quote first", "\"'", "'a\"b'c", "a", 0, "b'c"},
      {"set order, apostrophe first", "'\"", "'a\"b'c", "a\"b", 0, "c"},
      {"empty", "\"", "\"\" x", nullptr, 126, "\"\" x"},
      {"only blanks", "\"", "\"   \"", nullptr, 126, "\"   \""},
      {"unclosed", "\"", "\"abc", nullptr, 126, "\"abc"},
      {"used up", "\"", "   ", nullptr, 0, "   "},
      {"enclosed too long to keep", "\"", "\"" + longBody + "\"", nullptr, 126,
       "\"" + longBody + "\""},
  };
  for (const StrCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    char *cursor = text.data();
    // Cleared before each call, so the 0 expected for used-up text cannot be confused with a
    // number left by an earlier case.
    qrerrno = 0;
    char *got = getNextStr_(&cursor, c.set.c_str());
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(qrerrno, c.err);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
    // Checked after failures too: the cursor must then be where it began, leading blanks included.
    EXPECT_EQ(std::string(cursor), c.rest);
  }
  // A long bare string comes back in pieces, nothing lost.
  EXPECT_EQ(Walk([](char **l) { return getNextStr_(l, "\""); }, longBody),
            (Words{std::string(2047, 'q'), std::string(953, 'q')}));
}

using ValueFn = char *(*)(char **, char, char);

// Here err is compared after successes as well, because a result and an error can come together:
// getNextValueQ2_ returns abc for the bare "abc def" and still sets 126. A null with 0 is the end
// of the line, a null with 68 a malformed value.
struct ValueCase {
  const char *name;
  ValueFn fn;
  char ch1, ch2;
  std::string text;
  const char *want;  // null: failure or end
  int err;           // qrerrno after the call
  std::string rest;  // where the cursor stopped
};

TEST(Values, EdgeTable) {
  // The readers differ on the same input. For "(a)b c" getNextValueQ_ fails with 68, while
  // getNextValueQEx_ returns a, drops the b and leaves " c". The nested reader keeps inner pairs,
  // so "(a (b c) d) e" gives "a (b c) d", yet a closing character standing alone ends the value
  // even with an inner one open: "(a (b ) c" gives "a (b". On used-up text getNextValueQ_ moves
  // the cursor to the end, but getNextValueQ2_ leaves it in place.
  const ValueCase cases[] = {
      {"quoted three words", getNextValueQ_, '"', '"', "\"a  b c\" rest", "a b c", 0, " rest"},
      {"empty quotes", getNextValueQ_, '"', '"', "\"\" x", "", 0, " x"},
      {"bare word", getNextValueQ_, '"', '"', "  abc def", "abc", 0, " def"},
      {"lone quotes around words", getNextValueQ_, '"', '"', "\" a b \" z", "a b", 0, " z"},
      {"one word in parentheses", getNextValueQ_, '(', ')', "(a) b", "a", 0, " b"},
      {"text after the first closing", getNextValueQ_, '(', ')', "(a)b c", nullptr, 68, "(a)b c"},
      {"text after a later closing", getNextValueQ_, '"', '"', "\"a b\"c", nullptr, 68, "\"a b\"c"},
      {"never closed", getNextValueQ_, '"', '"', "\"a b c", nullptr, 68, "\"a b c"},
      {"opening alone at the end", getNextValueQ_, '(', ')', " ( ", nullptr, 68, " ( "},
      {"used up", getNextValueQ_, '"', '"', "   ", nullptr, 0, ""},
      {"last closing of the later piece", getNextValueQ_, '[', ']', "[a b]c]", "a b]c", 0, ""},

      {"nested list", getNextValueQEx_, '(', ')', "(a (b c) d) e", "a (b c) d", 0, " e"},
      {"nested in one word", getNextValueQEx_, '(', ')', "((x)y)z w", "(x)y", 0, " w"},
      {"nested drops text after closing", getNextValueQEx_, '(', ')', "(a)b c", "a", 0, " c"},
      {"nested lone closing ends it", getNextValueQEx_, '(', ')', "(a (b ) c", "a (b", 0, " c"},
      {"nested equal characters", getNextValueQEx_, '"', '"', "\"a b \" c", "a b", 0, " c"},
      {"nested equal characters in a word", getNextValueQEx_, '"', '"', "\"a\"", nullptr, 68,
       "\"a\""},

      {"spacing survives", getNextValueQLong_, '"', '"', "\"a  b\t c\" d", "a  b\t c", 0, " d"},
      {"spaced drops text after closing", getNextValueQLong_, '(', ')', "(a  b)c d", "a  b", 0,
       " d"},
      {"spaced never closed", getNextValueQLong_, '"', '"', "\"a  b", nullptr, 68, "\"a  b"},

      {"characters", getNextValueQ2_, '(', ')', "  ( a b )rest", "ab", 0, "rest"},
      {"characters empty", getNextValueQ2_, '(', ')', "() x", "", 0, " x"},
      {"characters unclosed", getNextValueQ2_, '(', ')', " (a b", nullptr, 68, " (a b"},
      {"characters bare", getNextValueQ2_, '(', ')', "abc def", "abc", 126, " def"},
      {"characters used up", getNextValueQ2_, '(', ')', "  ", nullptr, 0, "  "},
  };
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    char *cursor = text.data();
    qrerrno = 5;  // every value tokeniser clears it first
    char *got = c.fn(&cursor, c.ch1, c.ch2);
    if (c.want == nullptr) {
      // The streamed text is evaluated only when the check fails, when got is not null, so a null
      // is never printed.
      EXPECT_EQ(got, nullptr) << got;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
    EXPECT_EQ(qrerrno, c.err);
    EXPECT_EQ(std::string(cursor), c.rest);
  }
}

TEST(Values, NullCursor) {
  // The preset 5 lets a number that was left alone be told from one cleared to 0.
  qrerrno = 5;
  EXPECT_EQ(getNextValueQ_(nullptr, '"', '"'), nullptr);
  char *null_text = nullptr;
  EXPECT_EQ(getNextValueQ_(&null_text, '"', '"'), nullptr);
  EXPECT_EQ(qrerrno, 5);  // left alone by getNextValueQ_ only
  for (ValueFn fn : {getNextValueQEx_, getNextValueQLong_, getNextValueQ2_}) {
    // Set again for each reader, since the one before it has just cleared the number.
    qrerrno = 5;
    EXPECT_EQ(fn(&null_text, '"', '"'), nullptr);
    EXPECT_EQ(qrerrno, 0);
  }
}

TEST(Values, WalkALine) {
  char text[] = "KEY=1 \"two   words\" bare \"\"";
  char *cursor = text;
  // The closing "" must come back as an empty string and not as null, otherwise the loop would
  // stop one value early and the last entry would be missing.
  Words got;
  while (char *v = getNextValueQ_(&cursor, '"', '"')) got.emplace_back(v);
  EXPECT_EQ(got, (Words{"KEY=1", "two words", "bare", ""}));
  EXPECT_EQ(qrerrno, 0);  // null with 0: the line is used up
}

TEST(Values, LongValueGrows) {
  // Many pieces force the value to grow several times.
  std::string text = "\"";
  std::string want;
  for (int i = 0; i < 2000; ++i) {
    std::string w = "w" + std::to_string(i);
    // Two blanks follow each word in the text but one is wanted between words, so runs must shrink
    // and the blanks before the closing quote must vanish. The value comes to 8890 word characters
    // and 1999 blanks, 10889 in all.
    text += w + "  ";
    want += (i ? " " : "") + w;
  }
  text += "\"";
  char *cursor = text.data();
  char *got = getNextValueQ_(&cursor, '"', '"');
  // Stops the test on null, because building a std::string from a null pointer is undefined.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), want);
}

TEST(Values, ShiftJisSwitch) {
  // 0x81 0x5D is one Shift-JIS character whose second byte is ']'. The plain
  // and the spaced reader skip such a trail byte while the mode is on; the
  // nested reader compares bytes and never does.
  const std::string text = "[a\x81] b] c";
  const struct {
    const char *name;
    ValueFn fn;
    int on;
    std::string want, rest;
  } cases[] = {
      {"plain, off", getNextValueQ_, 0, "a\x81", " b] c"},
      {"plain, on", getNextValueQ_, 1, "a\x81] b", " c"},
      {"spaced, off", getNextValueQLong_, 0, "a\x81", " b] c"},
      {"spaced, on", getNextValueQLong_, 1, "a\x81] b", " c"},
      {"nested, off", getNextValueQEx_, 0, "a\x81", " b] c"},
      {"nested, on", getNextValueQEx_, 1, "a\x81", " b] c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The mode outlasts the call, so each case sets it, and it is switched off after the loop to
    // keep later tests on plain bytes.
    tzk_set_shift_jis(c.on);
    std::string line = text;
    char *cursor = line.data();
    char *got = c.fn(&cursor, '[', ']');
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), c.want);
    EXPECT_EQ(std::string(cursor), c.rest);
    // setInStr obeys the same switch: with the mode on, the ] in this text is a trail byte and
    // does not count as a member.
    EXPECT_EQ(setInStr("]", "a\x81]"), c.on ? 0 : 1);
  }
  tzk_set_shift_jis(0);
}

TEST(QuotedStrings, AddThenStripRoundTrip) {
  // Quotes inside a text are doubled when written, so the single quote character becomes a blank
  // and four quotes, five bytes, and reading it back must use exactly those five.
  const char *texts[] = {"", "plain", "with \"quotes\" inside", "\"", "\"\"\"", "end\""};
  for (const char *t : texts) {
    SCOPED_TRACE(t);
    char *out = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&out, &len);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(addQStr(fp, t), 0);
    std::fputs(" trailing", fp);
    // The memory stream's pointer and length are dependable only after a flush or close, so the
    // stream is closed before they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(fp);
    std::string written(out, len);
    std::free(out);
    // Stripping only shortens the text, so the written size plus a NUL is always enough room.
    std::vector<char> back(written.size() + 1);
    int used = stripQStr(written.c_str(), back.data());
    EXPECT_STREQ(back.data(), t);
    // The count must end right after the closing quote, without touching the nine bytes of "
    // trailing".
    EXPECT_EQ(used, static_cast<int>(written.size() - std::strlen(" trailing")));
  }
}

TEST(QuotedStrings, BytesAndFailures) {
  char *out = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&out, &len);
  ASSERT_EQ(addQStr(fp, "a\"b"), 0);
  // A null text must fail without writing anything; the byte comparison below would show a stray
  // blank or quote.
  EXPECT_EQ(addQStr(fp, nullptr), -1);
  std::fclose(fp);
  EXPECT_EQ(std::string(out, len), " \"a\"\"b\"");
  std::free(out);

  // A stream opened for reading refuses output, which forces the write error that addQStr has to
  // report.
  FILE *ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(addQStr(ro, "x"), -1);
  std::fclose(ro);

  char str[16] = "untouched";
  EXPECT_EQ(stripQStr("no quote", str), -1);
  EXPECT_STREQ(str, "untouched");
  // Both failures return -1 but treat the output differently: with no opening quote it is left
  // alone, while an unclosed string leaves the part read so far in it.
  EXPECT_EQ(stripQStr("x \"ab\"\"c", str), -1);  // never closed
  EXPECT_STREQ(str, "ab\"c");
  // The count starts at the beginning of the input, not at the quote: x"a" is four characters.
  EXPECT_EQ(stripQStr("x\"a\" y", str), 4);
  EXPECT_STREQ(str, "a");
}

TEST(Helpers, SetsBracketsAndReverseSearch) {
  EXPECT_EQ(charInSet('b', "abc"), 1);
  // The set's own terminator is not a member, although strchr would find it.
  EXPECT_EQ(charInSet('\0', "abc"), 0);
  EXPECT_EQ(charInSet('x', "abc"), 0);
  EXPECT_EQ(charInSet('x', nullptr), 0);
  EXPECT_EQ(setInStr(",;", "a;b"), 1);
  EXPECT_EQ(setInStr(",;", "ab"), 0);
  EXPECT_EQ(setInStr(nullptr, "ab"), 0);

  EXPECT_EQ(stripBlanksBetweenBrackets(nullptr), nullptr);
  char *copy = stripBlanksBetweenBrackets("a b c");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "a b c");
  std::free(copy);  // the caller's own copy
  EXPECT_STREQ(stripBlanksBetweenBrackets("h [1 - 2 ] x [ y]"), "h [1-2] x [y]");

  // "aa" occurs at 2 and 3 and "ab" at 0 and 4, and the later one is wanted each time. The empty
  // needle matches at the terminator, offset 6.
  const char *hay = "abaaab";
  EXPECT_EQ(reverse_strstr(hay, "aa"), hay + 3);  // overlapping occurrences
  EXPECT_EQ(reverse_strstr(hay, "ab"), hay + 4);
  EXPECT_EQ(reverse_strstr(hay, "abc"), nullptr);
  EXPECT_EQ(reverse_strstr(hay, "abaaabx"), nullptr);
  EXPECT_EQ(reverse_strstr(hay, ""), hay + 6);
  EXPECT_EQ(reverse_strstr(nullptr, "a"), nullptr);
}

// failAt counts allocations from 1 within the call, so the same text can reach different failures:
// for "a b" in quotes the first is the word buffer, error 98, and the second the value, error 23.
struct OomCase {
  const char *name;
  int failAt;
  std::string text;
  char *(*call)(char **);
  int err;
};

TEST(Values, OutOfMemory) {
  // The value inside the quotes is 600 + 50 * 101 = 5650 characters, long enough that its first
  // allocation must grow.
  std::string many = "\"" + std::string(600, 'a');
  for (int i = 0; i < 50; ++i) many += " " + std::string(100, 'b');
  many += "\"";
  const OomCase cases[] = {
      {"word buffer", 1, "\"a b\"", [](char **l) { return getNextValueQ_(l, '"', '"'); }, 98},
      {"value", 2, "\"a b\"", [](char **l) { return getNextValueQ_(l, '"', '"'); }, 23},
      // A value that cannot grow fails rather than coming back cut short.
      {"value growth", 3, many, [](char **l) { return getNextValueQ_(l, '"', '"'); }, 23},
      {"nested value", 1, "(a b)", [](char **l) { return getNextValueQEx_(l, '(', ')'); }, 23},
      {"spaced value growth", 2, many, [](char **l) { return getNextValueQLong_(l, '"', '"'); },
       23},
      {"character value", 1, "(ab)", [](char **l) { return getNextValueQ2_(l, '(', ')'); }, 23},
      {"word set", 1, "abc", [](char **l) { return getNextWordSet2(l, ","); }, 23},
      {"word set growth", 2, std::string(5000, 'z'),
       [](char **l) { return getNextWordSet2(l, ","); }, 23},
  };
  for (const OomCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The readers keep their buffers between calls: each case starts
    // without them, so its allocations are counted from the first.
    ovx::ReleaseTokenBuffers();
    std::string text = c.text;
    char *cursor = text.data();
    qrerrno = 0;
    {
      // The inner block ends the forced failure, so the repeated call after it can get memory.
      auto fail = ovxtest::FailAllocation::Nth(c.failAt);
      EXPECT_EQ(c.call(&cursor), nullptr);
      // Without this check, a null returned for some other reason would pass as the tested
      // failure.
      EXPECT_TRUE(fail.Fired()) << "the failing allocation was never reached";
    }
    EXPECT_EQ(qrerrno, c.err);
    // The retry below depends on this: a failed call must not have used up any text.
    EXPECT_EQ(cursor, text.data());
    // Once memory is back the same text reads.
    EXPECT_NE(c.call(&cursor), nullptr);
  }
  ovx::ReleaseTokenBuffers();
}

}  // namespace
