// The file readers take bytes straight from the stream's buffer where they
// can. Whatever state the stream is in (tiny or no buffer, bytes pushed back
// with ungetc, a memory stream, other stdio calls in between, the end of file
// already seen) they must read exactly what getc would, and leave the stream
// positioned right after the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base.h"
#include "support.h"

namespace {

// Lines that cross every small buffer size with quotes, comments, an escaped
// blank, a continuation, a carriage return and a last line without newline.
const std::string kText =
    "KEY_ONE=\"a # quoted\" # comment here\n"
    "\tCONT=first \\\n"
    "  second part\n"
    "\n"
    "  # a whole comment line, long enough to cross the buffers\n"
    "LAST=x\\ y\r\n"
    "tail";

struct Line {
  std::string text;
  int count;    // counter after the line
  long offset;  // stream position after the line
};

bool operator==(const Line &a, const Line &b) {
  return a.text == b.text && a.count == b.count && a.offset == b.offset;
}
void PrintTo(const Line &l, std::ostream *os) {
  *os << '"' << l.text << "\" count " << l.count << " at " << l.offset;
}

long End(size_t lines) {
  size_t at = 0;
  for (size_t i = 0; i < lines; ++i) at = kText.find('\n', at) + 1;
  return static_cast<long>(at);
}

const std::vector<Line> kWant = {
    {"KEY_ONE=\"a # quoted\"", 1, End(1)},
    {" CONT=first    second part", 3, End(3)},
    {"", 4, End(4)},
    {" ", 5, End(5)},
    {"LAST=x y", 6, End(6)},
    {"tail", 7, static_cast<long>(kText.size())},
};

struct StreamCase {
  std::string name;
  std::function<void(FILE *)> prepare;  // after opening, before the first line
  std::string firstLine;                // what the first line becomes
};

std::vector<StreamCase> Cases() {
  std::vector<StreamCase> cases = {
      {"default buffer", [](FILE *) {}, kWant[0].text},
      {"unbuffered", [](FILE *f) { std::setvbuf(f, nullptr, _IONBF, 0); }, kWant[0].text},
      // A byte read and pushed back as it was only moves the read pointer.
      {"same byte pushed back",
       [](FILE *f) { std::ungetc(std::getc(f), f); }, kWant[0].text},
      // A different byte goes to the separate push-back area.
      {"other byte pushed back",
       [](FILE *f) {
         std::getc(f);
         std::getc(f);
         std::ungetc('E', f);
         std::ungetc('X', f);
       },
       "XEY_ONE=\"a # quoted\""},
      // A comment that starts in the push-back area and ends in the buffer.
      {"hash pushed back", [](FILE *f) { std::ungetc('#', f); }, ""},
      {"pushed back before the first read",
       [](FILE *f) {
         std::ungetc('Y', f);
         std::ungetc('"', f);
       },
       "\"YKEY_ONE=\"a"},  // the pushed-back quote opens, so the hash is outside
  };
  for (size_t size : {1, 2, 15, 16, 17, 33}) {
    cases.push_back({"buffer of " + std::to_string(size),
                     [size](FILE *f) { std::setvbuf(f, nullptr, _IOFBF, size); }, kWant[0].text});
  }
  return cases;
}

std::vector<Line> ReadAll(FILE *f) {
  std::vector<Line> got;
  int count = 0;
  char *raw = nullptr;
  while (char *l = getNextLineD2_(f, &count, 1, &raw, 1)) {
    got.push_back({l, count, std::ftell(f)});
    if (got.size() > 20) break;
  }
  return got;
}

class Streams : public ::testing::Test {
 protected:
  ovxtest::TempDir dir_;
};

TEST_F(Streams, EveryStreamStateReadsWhatGetcWould) {
  std::string path = dir_.Write("f", kText);
  for (const StreamCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    c.prepare(f);
    std::vector<Line> want = kWant;
    want[0].text = c.firstLine;
    EXPECT_EQ(ReadAll(f), want);
    EXPECT_NE(std::feof(f), 0);
    EXPECT_EQ(std::ferror(f), 0);
    std::fclose(f);
  }

  // A memory stream has a buffer of its own kind; its position is checked
  // the same way.
  std::string copy = kText;
  FILE *m = fmemopen(copy.data(), copy.size(), "r");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ReadAll(m), kWant);
  std::fclose(m);
}

TEST_F(Streams, OtherStdioCallsInBetween) {
  std::string path = dir_.Write("f", kText);
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IOFBF, 16);
  int count = 0;
  char buf[128];
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "KEY_ONE=\"a # quoted\" # comment here\n");
  EXPECT_STREQ(getNextLineC_(f, &count, 1), " CONT=first    second part");
  EXPECT_EQ(std::getc(f), '\n');  // the blank line, read by stdio
  EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
  EXPECT_EQ(std::string(buf, 3), "  #");
  // The rest of the comment line is now plain text.
  EXPECT_STREQ(getNextLineD_(f, &count, 1), " a whole comment line, long enough to cross the buffers");
  EXPECT_EQ(count, 3);
  // Back to the start: the reader follows the stream's position.
  ASSERT_EQ(std::fseek(f, End(5), SEEK_SET), 0);
  EXPECT_STREQ(getNextLineC_(f, &count, 1), "LAST=x y");
  EXPECT_EQ(std::ftell(f), End(6));
  std::rewind(f);
  EXPECT_STREQ(getNextLineC_(f, &count, 0), "KEY_ONE=\"a # quoted\" # comment here");
  std::fclose(f);
}

TEST_F(Streams, TheEndOfFileStaysUntilNewBytesArrive) {
  std::string path = dir_.Write("f", "only\n");
  FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int count = 0;
  EXPECT_STREQ(getNextLineC_(f, &count, 1), "only");
  EXPECT_EQ(getNextLineC_(f, &count, 1), nullptr);
  EXPECT_EQ(qrerrno, 0);
  EXPECT_NE(std::feof(f), 0);
  EXPECT_EQ(getNextLineC_(f, &count, 1), nullptr);
  // A byte pushed back after the end is one more (partial) line.
  ASSERT_EQ(std::ungetc('z', f), 'z');
  EXPECT_STREQ(getNextLineC_(f, &count, 1), "z");
  EXPECT_EQ(count, 2);
  EXPECT_EQ(getNextLineC_(f, &count, 1), nullptr);
  // A stream that cannot be read gives the end of input and its error flag.
  FILE *w = std::fopen(dir_.Join("w").c_str(), "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(getNextLineC_(w, &count, 1), nullptr);
  EXPECT_EQ(qrerrno, 0);
  EXPECT_NE(std::ferror(w), 0);
  std::fclose(w);
  std::fclose(f);
}

}  // namespace
