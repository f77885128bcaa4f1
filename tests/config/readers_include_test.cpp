// The include filter, continuation splicing, include paths and the check on
// the file an include names (regular files only: not a directory, a socket or
// a pipe).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "config/internal.h"
#include "support.h"

namespace {

struct Message {
  int level;
  int set;
  int number;
  std::string text;
};

// Global because Capture is installed as a plain function and has no object to write to; the
// fixture empties it before each test.
std::vector<Message> g_messages;

// Takes the place of the reader's message function and formats the text at once. The format has to
// take function, file, line and path in that order; a text beyond the buffer is cut by snprintf.
void Capture(int level, int set, int number, const char *format, const char *func,
             const char *file, int line, const char *path) {
  char buf[8192];
  std::snprintf(buf, sizeof buf, format, func, file, line, path);
  g_messages.push_back({level, set, number, buf});
}

class Include : public ::testing::Test {
 protected:
  void SetUp() override { g_messages.clear(); }
  // Besides collecting the numbers, it checks that every message came at LOG_ERR from set 23.
  std::vector<int> Numbers() const {
    std::vector<int> n;
    for (const auto &m : g_messages) {
      EXPECT_EQ(m.level, LOG_ERR);
      EXPECT_EQ(m.set, 23);
      n.push_back(m.number);
    }
    return n;
  }
  ovxtest::TempDir dir_;
  // Installed with the fixture object, so each TEST_F gets Capture while plain TESTs in the same
  // program keep the real message function.
  ovxtest::ScopedSeam<ovx::ReaderMessageFn> message_{ovx::ReaderMessage, Capture};
};

const char kSection[] =
    "#include \"/etc/x\"\n"  // 1
    "# comment\n"            // 2
    "KEY=1 # trailing\n"     // 3
    "  indented \\\n"        // 4
    "  continued\n"          // 5
    "\n"                     // 6
    "#INCLUDE \"/y\"\n"      // 7
    "last\\\r\n"             // 8
    "line\n"                 // 9
    "\"q # not a comment to the filter\"\n";  // 10

TEST_F(Include, FilterRefusesIncludeLinesAndJoinsContinuations) {
  for (int included : {0, 1}) {
    SCOPED_TRACE(included);
    // Both passes run inside one test, so SetUp does not clear the messages between them.
    g_messages.clear();
    std::string path = dir_.Write("section", kSection);
    FILE *fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int count = 0, flag = included, err = 0;
    std::vector<std::string> lines;
    while (char *l = getNextLineFilterInclude(fp, &count, 1, "qrt.shared", &flag, &err))
      lines.emplace_back(l);
    std::fclose(fp);
    // The backslash turns into one blank and the next line keeps its indentation: one blank before
    // it, one for it and two from the indentation make the four in "indented    continued". The
    // last entry is cut at the #, even inside quotes.
    EXPECT_EQ(lines, (std::vector<std::string>{"KEY=1 ", "indented    continued", "last line",
                                               "\"q "}));
    // Counts lines of the file, including comments, blank lines and joined ones, so messages can
    // point to the right place.
    EXPECT_EQ(count, 10);
    EXPECT_EQ(err, 1);
    int want = included ? 5508 : 5509;
    EXPECT_EQ(Numbers(), (std::vector<int>{want, want}));
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].text.rfind("getNextLineFilterInclude(): qrt.shared around line 1: ", 0),
              0u)
        << g_messages[0].text;
    EXPECT_NE(g_messages[1].text.find("around line 7"), std::string::npos);
    EXPECT_NE(g_messages[0].text.find(included ? "already included" : "must come before any sections"),
              std::string::npos);
  }
}

// Uses no fixture, so the real message function is in place and the text ends up on the child's
// standard error. The child reports its own checks through the exit code.
TEST(IncludeLog, RefusalGoesToTheLogAtLogErr) {
  ovxtest::TempDir dir;
  std::string path = dir.Write("section", "#include \"/etc/x\"\nA\n");
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    _qr_openlog("readers_test", nullptr, 1, "LOG_ERR");
    FILE *fp = std::fopen(path.c_str(), "r");
    int count = 0, flag = 0, err = 0;
    char *l = getNextLineFilterInclude(fp, &count, 1, "qrt.shared", &flag, &err);
    return l != nullptr && std::strcmp(l, "A") == 0 && err == 1 ? 0 : 1;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("getNextLineFilterInclude(): qrt.shared around line 1: All configuration "
                       "#include lines must come before any sections in the configuration file. "
                       "#include line ignored."),
            std::string::npos)
      << r.err;
}

// A comment that is not an include line is dropped without a message and leaves err at 0.
TEST_F(Include, FilterWithoutIncludesLeavesTheFlagAlone) {
  std::string path = dir_.Write("section", "# just a comment\nA B\n");
  FILE *fp = std::fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  int count = 0, flag = 0, err = 0;
  char *l = getNextLineFilterInclude(fp, &count, 1, "f", &flag, &err);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l, "A B");
  EXPECT_EQ(getNextLineFilterInclude(fp, &count, 1, "f", &flag, &err), nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(g_messages.empty());
  std::fclose(fp);
}

TEST_F(Include, SpliceContinuesAtABackslashBeforeACarriageReturn) {
  std::string path = dir_.Write("rest", "\n  next part \\\n\nthird\n");
  FILE *fp = std::fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  int count = 0;
  // An array rather than a literal, since spliceLine takes a writable buffer.
  char text[] = "first\\\rdropped";
  char *l = spliceLine(text, fp, &count);
  ASSERT_NE(l, nullptr);
  // Blank lines are skipped while fetching; the text after the backslash is
  // given up for the next line.
  EXPECT_STREQ(l, "first   next part  third");
  // Two blank lines and two with text; the second text ends in a backslash, which is why "third"
  // is fetched as well.
  EXPECT_EQ(count, 4);
  char last[] = "end\\";
  l = spliceLine(last, fp, &count);
  EXPECT_STREQ(l, "end");  // nothing left to join
  std::fclose(fp);
}

struct NameCase {
  std::string after;  // text after the "#include" word
  int result;
  std::string path;   // when result is 1
  int number;         // message when result is 0
};

TEST_F(Include, IncludeFileNameTable) {
  // A path of 4095 characters still fits the 4096-byte buffer with its terminator, and one more
  // gives 5502. A # ends the text even inside quotes, so "/a#b" loses its closing quote and gives
  // 5503. An empty pair of quotes passes here; checkFilePathAndPermission is the one to refuse the
  // empty path.
  const NameCase cases[] = {
      {" \"/abs/path\" # comment", 1, "/abs/path", 0},
      {"   \"/abs/path\"   ", 1, "/abs/path", 0},
      {" \"\"", 1, "", 0},
      {" \"/with blank/x\"", 1, "/with blank/x", 0},
      {"", 0, "", 5501},
      {"    ", 0, "", 5501},
      {" /abs/path", 0, "", 5501},
      {" \"/abs/path\\", 0, "", 5500},
      {" \"/abs\\\r\"", 0, "", 5500},
      {" \"/abs/path", 0, "", 5503},
      {" \"", 0, "", 5503},
      {" \"/a#b\"", 0, "", 5503},
      {" \"" + std::string(4095, 'p') + "\"", 1, std::string(4095, 'p'), 0},
      {" \"" + std::string(4096, 'p') + "\"", 0, "", 5502},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.after.substr(0, 40));
    g_messages.clear();
    std::string line = c.after;
    char *cursor = line.data();
    // Filled with z so that a missing terminator would show up in the comparison.
    std::vector<char> name(4096, 'z');
    EXPECT_EQ(getIncludeFileName(&cursor, name.data(), "qrt.cluster.x", 12), c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(name.data()), c.path);
      EXPECT_TRUE(g_messages.empty());
    } else {
      EXPECT_EQ(Numbers(), std::vector<int>{c.number});
      EXPECT_EQ(g_messages[0].text.rfind("getIncludeFileName(): qrt.cluster.x", 0), 0u)
          << g_messages[0].text;
    }
  }
  EXPECT_EQ(getIncludeFileName(nullptr, nullptr, "f", 1), 0);
}

TEST_F(Include, QuotedPathWithoutQuotesNamesTheFault) {
  char line[] = " /etc/hosts";
  char *cursor = line;
  char name[4096];
  EXPECT_EQ(getIncludeFileName(&cursor, name, "qrt.shared", 3), 0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].text,
            "getIncludeFileName(): qrt.shared around line 3: File path must be enclosed by double "
            "quotes. #include line ignored.");
}

struct PathCase {
  const char *name;
  std::string path;
  int result;
  int number;
};

TEST_F(Include, IncludedFileMustBeRegular) {
  std::string file = dir_.Write("regular", "A=1\n");
  std::string sub = dir_.Join("dir");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string sock = dir_.Join("sock");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array, so the length has to be checked before strcpy.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  // Binding is what creates the socket file that the table then names.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  struct stat st;
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  // Shows that testing this bit alone would take the socket for a regular file; the whole type
  // field has to be compared.
  ASSERT_NE(st.st_mode & S_IFREG, 0u);  // the bit a socket shares with a regular file
  std::string toFile = dir_.Join("to-file"), toDir = dir_.Join("to-dir"), dangling = dir_.Join("dangling");
  ASSERT_EQ(::symlink(file.c_str(), toFile.c_str()), 0);
  ASSERT_EQ(::symlink(sub.c_str(), toDir.c_str()), 0);
  // The target "none" is not created, so the link exists while the file behind it does not.
  ASSERT_EQ(::symlink(dir_.Join("none").c_str(), dangling.c_str()), 0);

  // Links are judged by what they point to: one to a file passes, one to a directory is refused
  // like the directory itself.
  const PathCase cases[] = {
      {"regular file", file, 0, 0},
      {"link to a regular file", toFile, 0, 0},
      {"empty", "", -1, 5503},
      {"relative", "relative/qrt.inc", -1, 5504},
      {"missing", dir_.Join("none"), -1, 5505},
      {"dangling link", dangling, -1, 5505},
      {"directory", sub, -1, 5509},
      {"link to a directory", toDir, -1, 5509},
      {"pipe", fifo, -1, 5509},
      {"socket", sock, -1, 5509},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    EXPECT_EQ(checkFilePathAndPermission("qrt.conf", c.path.c_str(), 9), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(g_messages.empty());
      continue;
    }
    EXPECT_EQ(Numbers(), std::vector<int>{c.number});
    EXPECT_EQ(g_messages[0].text.rfind("checkFilePathAndPermission(): qrt.conf around line 9: ", 0),
              0u);
    // Number 5503 is the empty path, which leaves no name to look for in the message.
    if (c.number != 5503) {
      EXPECT_NE(g_messages[0].text.find("<" + c.path + ">"), std::string::npos) << g_messages[0].text;
    }
  }
  EXPECT_EQ(checkFilePathAndPermission("qrt.conf", nullptr, 1), -1);
  ::close(s);
}

}  // namespace
