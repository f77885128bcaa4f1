// The syntax of the parameter files: one line through parseLine, and whole
// files through readfileconfenv into tables of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "config/internal.h"
#include "text/internal.h"
#include "support.h"

namespace {

// On a success row a null value means the expected text is too long to spell out, so the test
// compares against the line itself. On a failure row key and value are not looked at.
struct LineCase {
  std::string line;
  int result;
  const char *key;    // on success
  const char *value;  // on success
  int error;          // on failure
};

TEST(ConfSyntax, ParseLineTable) {
  // The last three rows mark the length limit. "K=" and 4092 bytes make 4094, which parses; one
  // byte more gives 25 instead of the syntax code 68. Quotes do not lift the limit.
  const LineCase cases[] = {
      {"KEY=VALUE", 0, "KEY", "VALUE", 0},
      {"  KEY=VALUE", 0, "KEY", "VALUE", 0},
      {"KEY=\"a   b  c\"", 0, "KEY", "a b c", 0},
      {"KEY=\"a # b\"", 0, "KEY", "a # b", 0},
      {"KEY=", 0, "KEY", "", 0},
      {"KEY=\"\"", 0, "KEY", "", 0},
      {"KEY=a=b", 0, "KEY", "a=b", 0},
      {"KEY=x\"y", 0, "KEY", "x\"y", 0},
      {"=v", 0, "", "v", 0},
      {"KEY =v", -1, nullptr, nullptr, 68},
      {"KEY= v", -1, nullptr, nullptr, 68},
      {"KEY=\tv", -1, nullptr, nullptr, 68},
      {"KEY = v", -1, nullptr, nullptr, 68},
      {"KEY=a b", -1, nullptr, nullptr, 68},
      {"KEY=\"a\" b", -1, nullptr, nullptr, 68},
      {"KEY=\"a b", -1, nullptr, nullptr, 68},
      {"KEY=\"a b\"c", -1, nullptr, nullptr, 68},
      {"KEYVALUE", -1, nullptr, nullptr, 68},
      {"KEY VALUE=x", -1, nullptr, nullptr, 68},
      {"", -1, nullptr, nullptr, 68},
      {"K=" + std::string(4092, 'v'), 0, "K", nullptr, 0},  // 4094 bytes
      {"K=" + std::string(4093, 'v'), -1, nullptr, nullptr, 25},
      {"K=\"" + std::string(5000, 'v') + "\"", -1, nullptr, nullptr, 25},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    std::string copy = c.line;
    char *key = nullptr, *value = nullptr;
    // Cleared for each row, so a code left by the row before cannot pass for this one.
    qrerrno = 0;
    EXPECT_EQ(parseLine(copy.data(), &key, &value), c.result);
    // With the line unchanged, the key cannot point into it: "KEY" ends in a null byte where the
    // line still has its '='.
    EXPECT_EQ(copy, c.line);  // the line is not changed
    if (c.result == 0) {
      EXPECT_STREQ(key, c.key);
      if (c.value != nullptr) EXPECT_STREQ(value, c.value);
      else EXPECT_EQ(std::string(value), c.line.substr(2));
    } else {
      EXPECT_EQ(qrerrno, c.error);
    }
  }
  // Left uninitialised on purpose: with a null line only the result is checked.
  char *key, *value;
  EXPECT_EQ(parseLine(nullptr, &key, &value), -1);
}

// A table of the test's own: the reader only needs rows with keys.
struct Table {
  // Owns the characters that each row's paramName points to, so it must not change once the rows
  // are built.
  std::vector<std::string> keys;
  std::vector<config_param> rows;
  // The pointers are taken from the member after the move. A short string keeps its characters
  // inside the object, so pointers into the argument could dangle.
  explicit Table(std::vector<std::string> k) : keys(std::move(k)) {
    for (auto &key : keys) rows.push_back({key.data(), nullptr});
    // The reader gets only a pointer and no length; the row with a null name marks the end.
    rows.push_back({nullptr, nullptr});
  }
  // Stored values are released with free; for unset rows and the end row that is free(nullptr),
  // which does nothing.
  ~Table() {
    for (auto &r : rows) std::free(r.paramValue);
  }
  config_param *get() { return rows.data(); }
  // Null also means a row without a value, so a misspelt key fails the test here instead of
  // passing as unset.
  const char *operator[](const std::string &key) const {
    for (const auto &r : rows)
      if (r.paramName != nullptr && key == r.paramName) return r.paramValue;
    ADD_FAILURE() << "no row " << key;
    return nullptr;
  }
};

class ConfFile : public ::testing::Test {
 protected:
  ovxtest::TempDir dir_;
};

TEST_F(ConfFile, GoodFileFillsBothTables) {
  std::string path = dir_.Write("qrt.conf",
                                "# qrt.conf\n"
                                "\n"
                                "QRT_CONFDIR=/opt/qrt/conf   # where\n"
                                "QRT_SERVERDIR=\"/opt/qrt/server dir\"\n"
                                "QRT_LOG_MASK=LOG_WARNING\n"
                                "UNKNOWN_KEY=ignored\n"
                                "QRT_EMPTY=\n"
                                "QRT_LIST=\"a \\\n    b\"\n"
                                "QRT_LOG_MASK=LOG_DEBUG\n"
                                "QRT_HASH=\"x#y\"\n");
  // QRT_CONFDIR has a row in both tables and must be stored in both. UNKNOWN_KEY has a row in
  // neither, which still leaves the result at 0.
  Table one({"QRT_CONFDIR", "QRT_SERVERDIR", "QRT_LOG_MASK", "QRT_EMPTY", "QRT_UNSET"});
  Table two({"QRT_CONFDIR", "QRT_LIST", "QRT_HASH"});
  // Any non-zero value serves: a read without bad lines has to set it back to 0.
  errLineNum_ = 42;
  EXPECT_EQ(readfileconfenv(one.get(), two.get(), path.c_str(), nullptr), 0);
  EXPECT_EQ(errLineNum_, 0);
  EXPECT_STREQ(one["QRT_CONFDIR"], "/opt/qrt/conf");
  EXPECT_STREQ(two["QRT_CONFDIR"], "/opt/qrt/conf");
  EXPECT_STREQ(one["QRT_SERVERDIR"], "/opt/qrt/server dir");
  EXPECT_STREQ(one["QRT_LOG_MASK"], "LOG_DEBUG");  // the later line wins
  EXPECT_STREQ(one["QRT_EMPTY"], "");               // set to nothing, not unset
  EXPECT_EQ(one["QRT_UNSET"], nullptr);
  // Joining the two physical lines leaves a run of blanks between a and b, which the parser then
  // shrinks to one.
  EXPECT_STREQ(two["QRT_LIST"], "a b");
  EXPECT_STREQ(two["QRT_HASH"], "x#y");
}

TEST_F(ConfFile, BadLinesAreSkippedAndTheFirstIsReported) {
  std::string path = dir_.Write("qrt.conf",
                                "A=1\n"
                                "B=2\n"
                                "C = 3\n"
                                "D=4\n"
                                "E=\"unclosed\n"
                                "F=" + std::string(5000, 'f') + "\n"
                                "G=7\n");
  Table t({"A", "B", "C", "D", "E", "F", "G"});
  EXPECT_EQ(readfileconfenv(t.get(), nullptr, path.c_str(), nullptr), -1);
  EXPECT_EQ(qrerrno, 68);
  EXPECT_EQ(errLineNum_, 3);
  EXPECT_STREQ(t["A"], "1");
  EXPECT_STREQ(t["B"], "2");
  EXPECT_EQ(t["C"], nullptr);
  EXPECT_STREQ(t["D"], "4");
  EXPECT_EQ(t["E"], nullptr);
  EXPECT_EQ(t["F"], nullptr);
  EXPECT_STREQ(t["G"], "7");

  // The counter is of physical lines: continuations and blank lines count.
  path = dir_.Write("long.conf", "# c\n\nA=\"x \\\ny\"\nB=" + std::string(4100, 'b') + "\nC=3\n");
  Table u({"A", "B", "C"});
  EXPECT_EQ(readfileconfenv(u.get(), nullptr, path.c_str(), nullptr), -1);
  EXPECT_EQ(qrerrno, 25);
  EXPECT_EQ(errLineNum_, 5);
  EXPECT_STREQ(u["A"], "x y");
  EXPECT_STREQ(u["C"], "3");
}

TEST_F(ConfFile, FilterDropsKeysByPrefix) {
  std::string path = dir_.Write("ovx.conf", "QRT_A=1\nOVX_A=2\nQRT_B=3\n");
  Table t({"QRT_A", "OVX_A", "QRT_B"});
  // The last argument is a prefix: keys that begin with it are dropped, and dropping them is no
  // error.
  EXPECT_EQ(readfileconfenv(t.get(), nullptr, path.c_str(), "QRT_"), 0);
  EXPECT_EQ(t["QRT_A"], nullptr);
  EXPECT_STREQ(t["OVX_A"], "2");
  EXPECT_EQ(t["QRT_B"], nullptr);
}

TEST_F(ConfFile, MissingUnreadableFileAndNullPath) {
  Table t({"A"});
  EXPECT_EQ(readfileconfenv(t.get(), nullptr, dir_.Join("none").c_str(), nullptr), -1);
  EXPECT_EQ(qrerrno, 24);
  // A directory is no file to read, not an empty, good file; the line
  // number of the last file read stays.
  std::string sub = dir_.Join("qrt.conf");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  errLineNum_ = 7;
  EXPECT_EQ(readfileconfenv(t.get(), nullptr, sub.c_str(), nullptr), -1);
  EXPECT_EQ(qrerrno, 24);
  EXPECT_EQ(errLineNum_, 7);
  EXPECT_EQ(readfileconfenv(t.get(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(qrerrno, 3);
}

TEST_F(ConfFile, AFifoCannotBeOpened) {
  // Nobody writes to the FIFO: a blocking open would never return.
  std::string path = dir_.Join("qrt.conf");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  // The read runs in a child with a limit of 60 seconds, so a blocked open ends as a killed child
  // and not as a hung test. Exit code 1 means a wrong result, 2 a wrong error number.
  ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [&] {
    Table t({"A"});
    qrerrno = 0;
    if (readfileconfenv(t.get(), nullptr, path.c_str(), nullptr) != -1) return 1;
    return qrerrno == 24 ? 0 : 2;
  });
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
}

// Each allocation of a read fails in turn (the line buffer first, then the
// value tokeniser's and the value's copy): the same code each time, no line
// counted as bad, nothing stored; with enough memory the value reads.
TEST_F(ConfFile, ExhaustedMemoryIsNotTheEndOfTheFile) {
  std::string path = dir_.Write("qrt.conf", "A=1\n");
  // One table serves all passes, so the null check after each failure also covers the passes
  // before it.
  Table t({"A"});
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    // Buffers kept from the previous pass would spare this one an allocation and shift the count,
    // so they are released first.
    free4words();
    ovx::ReleaseTokenBuffers();
    errLineNum_ = 0;
    qrerrno = 0;
    int r;
    bool fired;
    {
      auto fail = ovxtest::FailAllocation::Nth(nth);
      r = readfileconfenv(t.get(), nullptr, path.c_str(), nullptr);
      // Read while the guard is in scope; the checks come after the block, where allocations made
      // by the test framework are not counted.
      fired = fail.Fired();
    }
    // When nothing fired, the read made fewer than nth allocations, so each of them has had its
    // turn to fail.
    if (!fired) {
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(t["A"], "1");
      EXPECT_GE(nth, 3) << "the line, the value tokeniser and the copy each allocate";
      break;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(qrerrno, 23);
    EXPECT_EQ(errLineNum_, 0);
    EXPECT_EQ(t["A"], nullptr);
    // Stops the loop should the failures never run out.
    ASSERT_LT(nth, 20);
  }
}

}  // namespace
