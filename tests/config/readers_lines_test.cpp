// Logical-line readers: one table of fixture texts run through every family
// (file, text buffer, descriptor, windowed), with the lines and line counts
// each reports, then the copy as read, long lines and exhausted memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "config/internal.h"
#include "support.h"

namespace {

using Lines = std::vector<std::string>;

// One row is checked against every reader family. The two counters differ because the families
// treat a last line without a newline differently.
struct LineCase {
  const char *name;
  std::string text;
  int conf;
  Lines lines;    // what the D readers return, blank lines included
  // A last line without newline adds one, unless it holds only blanks: "A=1\nlast" ends at 2, "a\n
  // " at 1.
  int fileCount;  // counter of the file readers at the end
  // Equals the number of newlines in text, so "A=1\nlast" ends at 1 and "abc\\" at 0.
  int otherCount; // counter of the text-buffer, descriptor and windowed readers
};

// The C readers return the same lines without those of blanks.
Lines NonBlank(const Lines &in) {
  // Blank means exactly "" or one " ", the two forms the table uses for blank and comment-only
  // lines. A longer run of blanks would be kept.
  Lines out;
  for (const auto &l : in)
    if (l != "" && l != " ") out.push_back(l);
  return out;
}

// With conf 1, comments, escapes and continuations are handled; with conf 0, hash and backslash
// stay in the line. In the continuation row the four blanks of "A=1    2" are one before the
// backslash, one for the join and two that open the second line. Keep the row with empty text: it
// checks that each reader ends at once and counts nothing.
const LineCase kLineCases[] = {
    {"quoted hash", "A=\"x # y\" # comment\nB=2\n", 1, {"A=\"x # y\"", "B=2"}, 2, 2},
    {"hash outside quotes", "A=1# c\n  # whole line\n", 1, {"A=1", " "}, 2, 2},
    {"continuation", "A=1 \\\n  2\nB\n", 1, {"A=1    2", "B"}, 3, 3},
    {"backslash before blank", "a\\ b\n", 1, {"a b"}, 1, 1},
    {"backslash before other", "a\\qb\\#c\n", 1, {"a\\qb\\#c"}, 1, 1},
    {"escaped quote keeps quote state", "\"a\\\"#b\" c\n", 1, {"\"a\\\"#b\" c"}, 1, 1},
    {"backslash CR newline ends the line", "a\\\r\nb\n", 1, {"a", "b"}, 2, 2},
    {"CR at line end", "x\r\ny\r\n", 1, {"x", "y"}, 2, 2},
    {"tab and form feed become blanks", "a\tb\fc\n", 1, {"a b c"}, 1, 1},
    {"last line without newline", "A=1\nlast", 1, {"A=1", "last"}, 2, 1},
    {"single character then blanks at end", "x   ", 1, {"x"}, 1, 0},
    {"last line of blanks", "a\n   ", 1, {"a"}, 1, 1},
    {"blank lines and comments only", "\n   \n\t\n# only comment\n", 1, {"", " ", " ", ""}, 4, 4},
    {"backslash at the very end", "abc\\", 1, {"abc"}, 1, 0},
    {"quote state starts off on each line", "A=\"x # y\nB=1 # c\n", 1, {"A=\"x # y", "B=1"}, 2, 2},
    {"raw mode keeps hash and backslash", "a # b \\\n c\n", 0, {"a # b \\", " c"}, 2, 2},
    {"raw mode backslash CR", "last\\\r\nline\n", 0, {"last\\", "line"}, 2, 2},
    {"empty input", "", 1, {}, 0, 0},
};

// Calls next until it returns null. Each line is copied into a string before the following call,
// so the comparison does not depend on how long a returned pointer stays valid.
template <class Next>
Lines Collect(Next next) {
  Lines out;
  while (char *l = next()) {
    out.emplace_back(l);
    if (out.size() > 100) break;  // a reader that stopped moving
  }
  return out;
}

class LineReaders : public ::testing::Test {
 protected:
  // Streams from Open belong to the fixture, so a test must not close them itself. This also runs
  // after a failed ASSERT has left the test early.
  void TearDown() override {
    for (FILE *f : open_) std::fclose(f);
  }
  // Open writes text to a file of the test and opens it for reading; the
  // stream is closed when the test ends.
  FILE *Open(const std::string &text) {
    // The number of streams already open names the file: the first is "f0", the next "f1". A test
    // below opens "f0" by that name.
    FILE *f = std::fopen(dir_.Write("f" + std::to_string(open_.size()), text).c_str(), "r");
    // ASSERT macros return without a value, so they cannot be used in a function that returns a
    // pointer.
    if (f == nullptr) std::abort();
    open_.push_back(f);
    return f;
  }
  ovxtest::TempDir dir_;
  std::vector<FILE *> open_;
};

TEST_F(LineReaders, EveryFamilyOverTheFixtureTable) {
  for (const LineCase &c : kLineCases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Write("case", c.text);
    // Only the file and text-buffer readers have both variants. The descriptor and windowed
    // readers run once per row, after this loop, and must return the blank lines too.
    for (bool skipBlank : {false, true}) {
      SCOPED_TRACE(skipBlank ? "C variant" : "D variant");
      Lines want = skipBlank ? NonBlank(c.lines) : c.lines;

      FILE *fp = std::fopen(path.c_str(), "r");
      ASSERT_NE(fp, nullptr);
      // The readers add to the counter across calls, so it is set to 0 before each pass and read
      // once Collect is done.
      int count = 0;
      Lines got = Collect([&] {
        return skipBlank ? getNextLineC_(fp, &count, c.conf) : getNextLineD_(fp, &count, c.conf);
      });
      // Null alone does not say why a reader stopped: qrerrno is 0 at the end of input and 23 when
      // memory ran out.
      EXPECT_EQ(qrerrno, 0);
      std::fclose(fp);
      EXPECT_EQ(got, want) << "file";
      EXPECT_EQ(count, c.fileCount) << "file";

      // A new writable copy for each variant, with the terminator that marks the end of input for
      // these readers.
      std::vector<char> text(c.text.begin(), c.text.end());
      text.push_back('\0');
      char *cursor = text.data();
      count = 0;
      got = Collect([&] {
        return skipBlank ? getBufNextLineC_(&cursor, &count, c.conf)
                         : getBufNextLineD_(&cursor, &count, c.conf);
      });
      EXPECT_EQ(got, want) << "text buffer";
      EXPECT_EQ(count, c.otherCount) << "text buffer";
      // After the last line the cursor rests on the terminator, not beyond it.
      EXPECT_EQ(*cursor, '\0');
    }

    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int count = 0;
    EXPECT_EQ(Collect([&] { return _getNextLine_(fp, &count, c.conf); }), c.lines) << "descriptor";
    EXPECT_EQ(count, c.otherCount) << "descriptor";
    std::fclose(fp);

    // Zeros ask for the default block size and no window bounds, so the whole file is read.
    FILEHANDLER *h = _openfile_(path.c_str(), "r", 0, 0, 0);
    ASSERT_NE(h, nullptr);
    count = 0;
    int eof = 0;
    EXPECT_EQ(Collect([&] { return _getNextLine3_(h, &count, c.conf, &eof); }), c.lines)
        << "windowed";
    EXPECT_EQ(count, c.otherCount) << "windowed";
    EXPECT_EQ(eof, 1);
    _closefile_(h);
  }
}

TEST_F(LineReaders, TextBufferIsNotReadPastItsEnd) {
  // A text exactly as long as its allocation: the sanitizer build catches a
  // read past the terminator.
  for (const char *t : {"ab", "a b c d e f g h i j", "0123456789abcdefghijklmnopqrstuvwxyz\n#"}) {
    // "ab" gets 3 bytes, so the terminator is the last byte of the block and one step further lies
    // outside it.
    size_t n = std::strlen(t) + 1;
    char *text = static_cast<char *>(std::malloc(n));
    std::memcpy(text, t, n);
    char *cursor = text;
    int count = 0;
    Lines got = Collect([&] { return getBufNextLineD_(&cursor, &count, 1); });
    EXPECT_FALSE(got.empty()) << t;
    std::free(text);
  }
}

// This reader takes no counter and skips blank lines as the C readers do: the empty line, the
// comment and the gap before "B=2" do not appear.
TEST_F(LineReaders, GetNextLineCountsWithoutACounter) {
  FILE *fp = Open("\n# c\nA=1\n\nB=2");
  EXPECT_EQ(Collect([&] { return getNextLine_(fp, 1); }), (Lines{"A=1", "B=2"}));
}

// The line turns the tab into a blank and drops blanks before the comment; the copy keeps both.
// The two blanks after b and the escaped one make three in either. A join becomes a blank in the
// line but a newline in the copy.
TEST_F(LineReaders, CopyAsReadKeepsWhiteSpaceAndJoins) {
  FILE *fp = Open("a\tb  \\ c # x\nk=\"v\\\nw\"\n");
  int count = 0;
  char *raw = nullptr;
  char *l = getNextLineD2_(fp, &count, 1, &raw, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l, "a b   c");
  EXPECT_STREQ(raw, "a\tb   c ");
  l = getNextLineD2_(fp, &count, 1, &raw, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l, "k=\"v w\"");
  EXPECT_STREQ(raw, "k=\"v\nw\"");
  // One newline for the first line and two for the joined one.
  EXPECT_EQ(count, 3);
  // Cleared because it still points at the copy of the second line; at the end of input it must be
  // null.
  raw = nullptr;
  EXPECT_EQ(getNextLineD2_(fp, &count, 1, &raw, 1), nullptr);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(LineReaders, LongLinesComeBackWhole) {
  std::string big(20000, 'x');
  FILE *fp = Open(big + "\n\"" + big + "\" \\\n" + big + "\n");
  int count = 0;
  char *raw = nullptr;
  char *l = getNextLineD2_(fp, &count, 1, &raw, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(std::string(l), big);
  EXPECT_EQ(std::string(raw), big);
  // A different reader continues on the same stream, so it must start right where the previous one
  // stopped.
  l = getNextLineC_(fp, &count, 1);
  ASSERT_NE(l, nullptr);
  // Two blanks before the last part: one stood before the backslash, the other comes from the
  // join.
  EXPECT_EQ(std::string(l), "\"" + big + "\"  " + big);
  EXPECT_EQ(count, 3);

  std::string text = big + "\n";
  char *cursor = text.data();
  count = 0;
  l = getBufNextLineC_(&cursor, &count, 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(std::string(l), big);
}

class OutOfMemory : public LineReaders {
 protected:
  // A line buffer kept from an earlier call would let a reader succeed without allocating, so each
  // test starts with none.
  void SetUp() override { free4words(); }
  // FailAfter lets |n| more allocations succeed and fails every later one.
  void FailAfter(long n) { ovx::allocFaults = {0, n, 0}; }
  ovxtest::ScopedSeam<ovx::AllocFaults> faults_{ovx::allocFaults};
};

TEST_F(OutOfMemory, NoLineBufferIsError23) {
  FILE *fp = Open("A=1\n");
  int count = 0;
  char *raw = nullptr;
  FailAfter(1);  // the line, but not the copy as read
  EXPECT_EQ(getNextLineD2_(fp, &count, 1, &raw, 1), nullptr);
  EXPECT_EQ(qrerrno, 23);
  FailAfter(0);
  // The first call did get its line buffer. Without this release the next reader could use it and
  // never meet the failure.
  free4words();
  EXPECT_EQ(getNextLineC_(fp, &count, 1), nullptr);
  EXPECT_EQ(qrerrno, 23);
  std::string text = "a\n";
  char *cursor = text.data();
  EXPECT_EQ(getBufNextLineD_(&cursor, &count, 1), nullptr);
  EXPECT_EQ(qrerrno, 23);
  EXPECT_EQ(_getNextLine_(fp, &count, 1), nullptr);
  EXPECT_EQ(qrerrno, 23);
  FILEHANDLER *h = _openfile_(dir_.Join("f0").c_str(), "r", 0, 0, 0);
  EXPECT_EQ(h, nullptr);  // the handler itself cannot be made
  EXPECT_EQ(spliceLine(text.data(), fp, &count), nullptr);
  EXPECT_EQ(qrerrno, 23);
  // A call that fails for lack of memory leaves the line counter as it was.
  EXPECT_EQ(count, 0);
}

TEST_F(OutOfMemory, ALineThatCannotGrowEndsThere) {
  FILE *fp = Open(std::string(5000, 'y') + "\nnext\n");
  int count = 0;
  FailAfter(1);  // the first buffer, then no growth
  char *l = getNextLineD_(fp, &count, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(qrerrno, 0);
  // The first buffer holds 4351 characters of the line. When it cannot grow, the reader returns
  // those with qrerrno 0 instead of failing.
  EXPECT_EQ(std::string(l), std::string(4351, 'y'));
  // The rest of the physical line is the next logical line.
  l = getNextLineD_(fp, &count, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(std::string(l), std::string(5000 - 4351, 'y'));
  // Two logical lines, of 4351 and 649 characters, came from one physical line, and only its
  // newline is counted.
  EXPECT_EQ(count, 1);
}

TEST(LineHelpers, CheckLineFeedSubNewLineAndRelativePaths) {
  // The answer is 1 when a backslash stands right before the terminator or a carriage return. In a
  // text of two backslashes the second one meets the end, so that gives 1 as well; a backslash
  // before a blank gives 0.
  struct {
    const char *text;
    int want;
  } feeds[] = {{"abc\\", 1}, {"a\\\rb", 1}, {"a\\b", 0}, {"", 0}, {"\\\\", 1}, {"a\\ ", 0}};
  for (const auto &f : feeds) EXPECT_EQ(checkLineFeed(f.text), f.want) << f.text;
  EXPECT_EQ(checkLineFeed(nullptr), 0);

  // An array, not a pointer to a literal, because the newlines are removed in place.
  char text[] = "\na\nb\n\nc\n";
  subNewLine_(text);
  EXPECT_STREQ(text, "abc");
  subNewLine_(nullptr);

  // Only a leading slash makes a path absolute; empty and null count as relative.
  EXPECT_EQ(isRelativePath("/etc/x"), 0);
  EXPECT_EQ(isRelativePath("etc/x"), 1);
  EXPECT_EQ(isRelativePath("./x"), 1);
  EXPECT_EQ(isRelativePath(""), 1);
  EXPECT_EQ(isRelativePath(nullptr), 1);

  char one[] = "z";
  char *cursor = one;
  EXPECT_EQ(getbufc(&cursor), 'z');
  // At the terminator getbufc returns -1 and does not advance, so calling it again is harmless.
  EXPECT_EQ(getbufc(&cursor), -1);
  EXPECT_EQ(getbufc(&cursor), -1);
  EXPECT_EQ(cursor, one + 1);
  char high[] = "\xe9";
  cursor = high;
  // The byte comes back as 233, not as a negative number where char is signed, so it cannot be
  // confused with the -1 for the end.
  EXPECT_EQ(getbufc(&cursor), 0xe9);
}

TEST(LineHelpers, NullArgumentsGiveNull) {
  int count = 0;
  EXPECT_EQ(getNextLineC_(nullptr, &count, 1), nullptr);
  EXPECT_EQ(_getNextLine_(nullptr, &count, 1), nullptr);
  EXPECT_EQ(getBufNextLineC_(nullptr, &count, 1), nullptr);
  // The address of the cursor is valid here but the cursor itself is null; both levels must be
  // checked.
  char *none = nullptr;
  EXPECT_EQ(getBufNextLineD_(&none, &count, 1), nullptr);
  EXPECT_EQ(spliceLine(nullptr, nullptr, &count), nullptr);
  EXPECT_EQ(_getNextLine3_(nullptr, &count, 1, nullptr), nullptr);
  EXPECT_EQ(free4words(), 0);
}

}  // namespace
