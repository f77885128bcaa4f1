// The windowed reader: byte ranges of a file, NUL padding, words, raw reads,
// and the end of input told apart from the end of the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base.h"
#include "support.h"

namespace {

class Window : public ::testing::Test {
 protected:
  // Lines returns every line of the window and what the last call said.
  std::vector<std::string> Lines(FILEHANDLER *h, int *count, int *eof) {
    std::vector<std::string> out;
    while (char *l = _getNextLine3_(h, count, 1, eof)) {
      out.emplace_back(l);
      if (out.size() > 100) break;
    }
    return out;
  }
  ovxtest::TempDir dir_;
};

using Strings = std::vector<std::string>;

struct RangeCase {
  const char *name;
  std::string text;
  int bufsize;
  int64_t spos, epos;
  Strings lines;
  int eof;     // after the last line: 1 end of input, 0 end of window
  int offset;  // bytes consumed since spos
};

TEST_F(Window, ByteRanges) {
  const std::string three = "one\ntwo\nthree\n";
  const RangeCase cases[] = {
      {"whole file", three, 0, 0, 0, {"one", "two", "three"}, 1, 14},
      {"from the second line", three, 0, 4, 0, {"two", "three"}, 1, 10},
      {"one line of window", three, 0, 4, 4, {"two"}, 0, 4},
      {"window ends inside a line", three, 0, 4, 6, {"two", "th"}, 0, 6},
      {"window past the end", three, 0, 8, 100, {"three"}, 1, 6},
      {"tiny blocks", three, 3, 0, 0, {"one", "two", "three"}, 1, 14},
      {"leading NUL bytes are counted", std::string("\0\0\0abc\n", 7), 0, 0, 0, {"abc"}, 1, 7},
      {"a block of NUL bytes is skipped", std::string(8, '\0') + "xy\n", 8, 0, 0, {"xy"}, 1, 11},
      {"trailing NUL bytes are not counted", std::string("ab\n\0\0\0\0\0cd\n", 11), 8, 0, 0,
       {"ab", "cd"}, 1, 6},
      {"comments and continuations", "a=1 # c\nb=\\\n2\n", 0, 0, 0, {"a=1", "b= 2"}, 1, 14},
  };
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Write("f", c.text);
    FILEHANDLER *h = _openfile_(path.c_str(), "r", c.bufsize, c.spos, c.epos);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->bufsize, c.bufsize != 0 ? c.bufsize : 32768);
    EXPECT_STREQ(h->path, path.c_str());
    int count = 0, eof = -1;
    EXPECT_EQ(Lines(h, &count, &eof), c.lines);
    EXPECT_EQ(eof, c.eof);
    EXPECT_EQ(h->offset, c.offset);
    _closefile_(h);
  }
}

// A window whose bound lies at or beyond the last byte ends with the input;
// only a byte that is there but lies past the bound ends the window. Every
// case runs through the line reader and the word reader, which share the
// byte source.
struct BoundCase {
  const char *name;
  std::string text;
  int bufsize;
  int64_t spos, epos;
  Strings items;  // lines, and equally words: no line holds a blank
  int eof;        // after the last item: 1 end of input, 0 end of window
  int count;      // newlines consumed
  int offset;     // bytes consumed since spos
};

TEST_F(Window, BoundBeforeAtAndAfterTheEndOfTheFile) {
  const std::string text = "abc\ndef\nghi\n";
  // With blocks of 4, the second block holds nothing but NUL bytes; it counts
  // in the offset once the third block is read.
  const std::string nulBlock = "abc\n" + std::string(4, '\0') + "def\nghi\n";
  const std::string nulTail = text + std::string(4, '\0');
  const Strings all = {"abc", "def", "ghi"};
  const BoundCase cases[] = {
      {"before the end", text, 0, 0, 11, all, 0, 2, 11},
      {"at the end", text, 0, 0, 12, all, 1, 3, 12},
      {"after the end", text, 0, 0, 13, all, 1, 3, 12},
      {"at the end, from the second line", text, 0, 4, 8, {"def", "ghi"}, 1, 2, 8},
      {"at the end, blocks of 4", text, 4, 0, 12, all, 1, 3, 12},
      {"NUL block, before the end", nulBlock, 4, 0, 15, all, 0, 2, 15},
      {"NUL block, at the end", nulBlock, 4, 0, 16, all, 1, 3, 16},
      {"NUL block, after the end", nulBlock, 4, 0, 17, all, 1, 3, 16},
      {"trailing NUL block, at the end of the data", nulTail, 4, 0, 12, all, 1, 3, 12},
  };
  std::string path;
  auto open = [&](const BoundCase &c) { return _openfile_(path.c_str(), "r", c.bufsize, c.spos, c.epos); };
  for (const BoundCase &c : cases) {
    SCOPED_TRACE(c.name);
    path = dir_.Write("f", c.text);
    {
      SCOPED_TRACE("lines");
      FILEHANDLER *h = open(c);
      ASSERT_NE(h, nullptr);
      int count = 0, eof = -1;
      EXPECT_EQ(Lines(h, &count, &eof), c.items);
      EXPECT_EQ(eof, c.eof);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(h->offset, c.offset);
      // Asking again gives the same answer: nothing past the bound is taken.
      EXPECT_EQ(_getNextLine3_(h, &count, 1, &eof), nullptr);
      EXPECT_EQ(eof, c.eof);
      EXPECT_EQ(h->offset, c.offset);
      _closefile_(h);
    }
    {
      SCOPED_TRACE("words");
      FILEHANDLER *h = open(c);
      ASSERT_NE(h, nullptr);
      char word[16];
      int count = 0, eof = -1;
      Strings got;
      while (char *w = getNextWord3_(h, word, sizeof word, &count, &eof)) {
        got.emplace_back(w);
        if (got.size() > 100) break;
      }
      EXPECT_EQ(got, c.items);
      EXPECT_EQ(eof, c.eof);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(h->offset, c.offset);
      EXPECT_EQ(getNextWord3_(h, word, sizeof word, &count, &eof), nullptr);
      EXPECT_EQ(eof, c.eof);
      _closefile_(h);
    }
  }
}

TEST_F(Window, WordsAreCutAtTheBufferAndCountNewlines) {
  std::string path = dir_.Write("f", "alpha beta\tgamma\n\n  delta");
  FILEHANDLER *h = _openfile_(path.c_str(), "r", 0, 0, 0);
  ASSERT_NE(h, nullptr);
  char word[4];
  int count = 0, eof = -1;
  Strings got;
  while (char *w = getNextWord3_(h, word, sizeof word, &count, &eof)) got.emplace_back(w);
  EXPECT_EQ(got, (Strings{"alp", "ha", "bet", "a", "gam", "ma", "del", "ta"}));
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(getNextWord3_(h, word, 1, &count, &eof), nullptr);
  EXPECT_EQ(getNextWord3_(h, nullptr, 4, &count, &eof), nullptr);
  _closefile_(h);

  h = _openfile_(path.c_str(), "r", 0, 6, 4);
  ASSERT_NE(h, nullptr);
  char big[64];
  EXPECT_STREQ(getNextWord3_(h, big, sizeof big, &count, &eof), "beta");
  EXPECT_EQ(getNextWord3_(h, big, sizeof big, &count, nullptr), nullptr);
  EXPECT_EQ(getNextWord3_(h, big, sizeof big, &count, &eof), nullptr);
  EXPECT_EQ(eof, 0);  // the window ended, not the file
  _closefile_(h);
}

TEST_F(Window, RawReadsCountNewlinesAndKeepNulBytes) {
  std::string text("one\ntw\0o\nthree\n", 15);
  std::string path = dir_.Write("f", text);
  FILEHANDLER *h = _openfile_(path.c_str(), "r", 4, 0, 2);
  ASSERT_NE(h, nullptr);
  char buf[32];
  int count = 0, eof = -1;
  EXPECT_EQ(read3_(h, buf, 5, &count, &eof), 5);
  EXPECT_EQ(std::string(buf, 5), "one\nt");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(eof, 0);
  EXPECT_EQ(read3_(h, buf, sizeof buf, &count, &eof), 10);  // no window bound
  EXPECT_EQ(std::string(buf, 10), text.substr(5));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(read3_(h, buf, sizeof buf, &count, &eof), 0);
  EXPECT_EQ(eof, 1);
  EXPECT_EQ(read3_(h, buf, 0, &count, &eof), -1);
  EXPECT_EQ(read3_(h, nullptr, 4, &count, &eof), -1);
  EXPECT_EQ(read3_(nullptr, buf, 4, &count, &eof), -1);
  _closefile_(h);
}

TEST_F(Window, OpenRefusesBadArguments) {
  std::string path = dir_.Write("f", "x\n");
  EXPECT_EQ(_openfile_(nullptr, "r", 0, 0, 0), nullptr);
  EXPECT_EQ(_openfile_(path.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(_openfile_(path.c_str(), "r", -1, 0, 0), nullptr);
  EXPECT_EQ(_openfile_(dir_.Join("missing").c_str(), "r", 0, 0, 0), nullptr);
  _closefile_(nullptr);
}

}  // namespace
