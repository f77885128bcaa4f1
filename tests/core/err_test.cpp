// Error numbers: the code table, qr_sysmsg, qr_perror and err_str_.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base.h"
#include "support.h"

namespace {

// One fixture row. The flag is true just for rows whose second column is exactly S, and it decides
// whether the system's error text is expected after the table text.
struct ListedError {
  int code;
  bool syscall;
  std::string text;
};

// The code table as written down independently of the code that builds it.
std::vector<ListedError> ReadErrorFixture() {
  std::ifstream in(OVX_FIXTURE_DIR "/core/error_texts.tsv");
  std::vector<ListedError> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code, kind, text;
    // Columns are split at tabs and the third takes the rest of the line, so a text may itself
    // hold tabs. An empty first column, as on a blank line, would make std::stoi throw.
    std::getline(fields, code, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, text);
    rows.push_back({std::stoi(code), kind == "S", text});
  }
  return rows;
}

// Sets both error numbers, then returns the message as a copied std::string, so a caller can keep
// it across later calls. errno is compared right after the call, before anything else can change
// it.
std::string SysMsg(int code, int err) {
  qrerrno = code;
  errno = err;
  const char *text = qr_sysmsg();
  EXPECT_EQ(errno, err) << "qr_sysmsg must leave errno alone";
  return text;
}

TEST(ErrorTable, EveryCodeHasItsTextAndKind) {
  auto rows = ReadErrorFixture();
  ASSERT_EQ(rows.size(), 152u);
  EXPECT_EQ(qr_nerr, 152);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    // A row's position in the vector must equal its code, which rules out gaps, duplicates and
    // disorder. This check ends the test on failure because the code subscripts the tables on the
    // next lines.
    ASSERT_EQ(row.code, &row - rows.data());
    EXPECT_STREQ(qr_errmsg[row.code], row.text.c_str());
    EXPECT_EQ(qr_errmsg_ID[row.code], 100 + row.code);
    // Only the system-call codes take on the system's text.
    std::string expected = row.syscall ? row.text + ": " + std::strerror(EACCES) : row.text;
    EXPECT_EQ(SysMsg(row.code, EACCES), expected);
  }
}

TEST(ErrorTable, NumbersWithoutACodeReadAsGeneric) {
  // These numbers lie inside the table, yet their entries hold the generic form instead of a text
  // of their own.
  for (int code : {65, 107, 112, 130, 131}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(std::string(qr_errmsg[code]), "Error " + std::to_string(code));
  }
  EXPECT_EQ(QRE_CPUBIND_INIT, 151);
  EXPECT_EQ(QRE_SLOTS_IN_RUSAGE, 132);
  // qr_nerr is writable data: a larger value must not reach past the tables.
  ovxtest::ScopedSeam count(qr_nerr, 1000);
  // With the count raised to 1000, both 500 and 152 are below qr_nerr although the last entry is
  // 151, so the generic text must come from some other bound.
  EXPECT_EQ(SysMsg(500, EACCES), "Error 500");
  EXPECT_EQ(SysMsg(152, EACCES), "Error 152");
}

struct SysMsgCase {
  int code;
  int err;
  int masterDown;
  const char *expected;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the case type.
void PrintTo(const SysMsgCase &c, std::ostream *os) {
  *os << "code " << c.code << " errno " << c.err << (c.masterDown ? " master down" : "");
}

class SysMsgTest : public testing::TestWithParam<SysMsgCase> {};

TEST_P(SysMsgTest, Text) {
  const auto &c = GetParam();
  // The flag must be set before the lookup, since it selects between two texts for code 5.
  ovxtest::ScopedSeam down(masterVaqDown, c.masterDown);
  EXPECT_EQ(SysMsg(c.code, c.err), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SysMsgTest,
    testing::Values(SysMsgCase{0, 0, 0, "Error 0"},
                    SysMsgCase{7, 0, 0, "A socket operation has failed: unknown system error 0"},
                    SysMsgCase{7, ENOENT, 0, "A socket operation has failed: No such file or directory"},
                    SysMsgCase{69, ENOENT, 0, "File operation failed: No such file or directory"},
                    SysMsgCase{2, 9999, 0, "Failed in sending/receiving a message: unknown system error 9999"},
                    SysMsgCase{86, -3, 0, "A system call failed: unknown system error -3"},
                    // A thread call failure carries no system text.
                    SysMsgCase{85, ENOENT, 0, "A thread system call failed"},
                    SysMsgCase{5, 0, 0, "VAQ is down; try later"},
                    SysMsgCase{5, 0, 1, "Master VAQ is down; try later"},
                    SysMsgCase{4, 0, 1, "Cannot locate master VAQ now, try later"},
                    SysMsgCase{136, 0, 0, ""},
                    SysMsgCase{151, 0, 0, "Vaq failed to initialize cpu binding information"},
                    SysMsgCase{152, 0, 0, "Error 152"},
                    SysMsgCase{-1, 0, 0, "Error -1"},
                    SysMsgCase{10005, 0, 0, "Error 10005"}));

TEST(SysMsg, PlainCodesReturnTheTableText) {
  qrerrno = QRE_BAD_ARGS;
  // Both sides are char pointers, so addresses are compared: a code without system text yields the
  // table entry itself, not a copy.
  EXPECT_EQ(qr_sysmsg(), qr_errmsg[QRE_BAD_ARGS]);
}

TEST(Perror, WritesPrefixTextAndNewline) {
  struct Case {
    const char *prefix;
    int code;
    int err;
    const char *expected;
  } cases[] = {
      {"qrload", QRE_BAD_ARGS, 0, "qrload: Bad arguments\n"},
      {nullptr, QRE_BAD_ARGS, 0, "Bad arguments\n"},
      {"open", QRE_FILE_SYS, ENOENT, "open: File operation failed: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    // qr_perror is expected to write to standard error, so each case runs in a child whose two
    // output streams are captured. The error numbers are set inside the child, directly before the
    // call.
    auto r = ovxtest::RunChild([&] {
      qrerrno = c.code;
      errno = c.err;
      qr_perror(c.prefix);
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
  }
}

struct ErrStrCase {
  const char *fmt;
  int errnum;
  int code;
  const char *expected;
};

void PrintTo(const ErrStrCase &c, std::ostream *os) { *os << c.fmt; }

class ErrStrTest : public testing::TestWithParam<ErrStrCase> {};

TEST_P(ErrStrTest, ExpandsOneMarker) {
  const auto &c = GetParam();
  qrerrno = c.code;
  // The saved number counts, not whatever errno holds by now.
  errno = EACCES;
  char buf[QR_ERRSTR_BUFLEN];
  EXPECT_STREQ(err_str_(c.errnum, c.fmt, buf), c.expected);
  EXPECT_EQ(errno, EACCES);
}

// The cases fix an order of precedence: %M wins over an earlier %m, and %m over an earlier %k.
// Other conversions and a second marker stay in the result as they were.
INSTANTIATE_TEST_SUITE_P(
    Formats, ErrStrTest,
    testing::Values(
        ErrStrCase{"%s: open(%s) failed: %M", 0, QRE_BAD_ARGS, "%s: open(%s) failed: Bad arguments"},
        ErrStrCase{"%s: %m then %M", ENOENT, QRE_BAD_ARGS, "%s: %m then Bad arguments"},
        ErrStrCase{"%M %M", 0, QRE_BAD_ARGS, "Bad arguments %M"},
        ErrStrCase{"%s: %M", ENOENT, QRE_FILE_SYS, "%s: File operation failed: No such file or directory"},
        ErrStrCase{"%s: read: %m", ENOENT, 0, "%s: read: No such file or directory"},
        ErrStrCase{"%k and %m", ENOENT, 0, "%k and No such file or directory"},
        ErrStrCase{"%s: %k.", EPERM, 0, "%s: Operation not permitted."},
        ErrStrCase{"%m %m", ENOENT, 0, "No such file or directory %m"},
        ErrStrCase{"x %m", 9999, 0, "x error 9999"}));

TEST(ErrStr, FormatWithoutMarkersIsReturnedItself) {
  char buf[QR_ERRSTR_BUFLEN];
  const char *plain = "%s: nothing to expand %d";
  EXPECT_EQ(err_str_(ENOENT, plain, buf), plain);
}

TEST(ErrStr, ResultIsCutToTheBuffer) {
  // The first format overflows before its marker is reached, the second only after the marker has
  // been expanded.
  std::string fmt = std::string(QR_ERRSTR_BUFLEN + 100, 'a') + "%m";
  std::string head = "%m" + std::string(QR_ERRSTR_BUFLEN + 100, 'b');
  // The 16 spare bytes filled with Z lie beyond the length err_str_ may use, so a write past the
  // limit shows up.
  char buf[QR_ERRSTR_BUFLEN + 16];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(std::strlen(err_str_(ENOENT, fmt.c_str(), buf)), QR_ERRSTR_BUFLEN - 1u);
  EXPECT_EQ(buf[QR_ERRSTR_BUFLEN], 'Z');
  std::string out = err_str_(ENOENT, head.c_str(), buf);
  EXPECT_EQ(out.size(), QR_ERRSTR_BUFLEN - 1u);
  EXPECT_EQ(out.rfind("No such file or directory", 0), 0u);
}

}  // namespace
