// The user-database key loader, the plug-in's ovx.conf reader and its string
// utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sec_ovx_internal.h"
#include "support.h"
#include "test_host.h"

namespace {

using ovxtest::Hex;
using ovxtest::ScopedEnv;
using ovxtest::TempDir;

// Three distinct values, so that the bytes found after a load show which source they came from:
// the key file, the installation default or the buffer's earlier content.
const std::string kFileKeyHex = "00112233445566778899aabbccddeeff";
const std::string kDefaultHex = "11111111111111111111111111111111";
const std::string kPreviousHex = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Installation is a settings file with (or without) a default key, and the
// environment pointing the library at it.
struct Installation {
  // dir is declared before settings and env, which depend on it in that order. Without a default
  // the file still exists, but empty. The blanks around '=' are accepted in this file, whereas
  // ovx.conf lines with such blanks are ignored.
  explicit Installation(bool with_default)
      : settings(dir.Write("ovxdefault.settings",
                           with_default ? "# site settings\nOVX_DEFAULT_USERDB_KEY = " + kDefaultHex + "\n" : "",
                           0600)),
        env("OVX_SETTINGS_FILE", settings) {}
  TempDir dir;
  std::string settings;
  ScopedEnv env;
};

// The enumerators index the want array in KeyLineTest, so their order must match it.
enum class Expect { kFile, kDefault, kPrevious, kZero };

struct KeyCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  int rc;
  Expect key;
  int message;  // 0: none
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyLineTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLineTest, LoadsOrFallsBackAsTheLineSays) {
  const KeyCase& c = GetParam();
  // The default key is missing in the kZero rows alone, so a fallback there has nothing to load
  // and the key must come out as zeros.
  Installation inst(c.key != Expect::kZero);
  TempDir dir;
  std::string path = dir.Join("key");
  if (c.content) dir.Write("key", *c.content);
  unsigned char key[16];
  // The buffer starts with a known key, which makes "left alone" distinguishable from "set to
  // zeros" and "replaced by the default".
  std::memcpy(key, ovxtest::Unhex(kPreviousHex).data(), 16);
  // Starting empty lets a load that writes no message compare equal to texts[0].
  char msg[2048] = "";
  EXPECT_EQ(getenckey(path.c_str(), key, msg), c.rc);
  const std::string want[] = {kFileKeyHex, kDefaultHex, kPreviousHex, std::string(32, '0')};
  EXPECT_EQ(Hex(key, 16), want[static_cast<int>(c.key)]);
  const std::string texts[] = {"", "Encryption key format in file " + path + " is not correct.",
                               "Encryption key is not defined in file " + path + "."};
  EXPECT_EQ(msg, c.message == 0 ? texts[0] : c.message == 24040 ? texts[1] : texts[2]);
  // Without a buffer the loader is silent but does the same.
  std::memcpy(key, ovxtest::Unhex(kPreviousHex).data(), 16);
  EXPECT_EQ(getenckey(path.c_str(), key, nullptr), c.rc);
  EXPECT_EQ(Hex(key, 16), want[static_cast<int>(c.key)]);
}

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// What follows the digits decides the fallback. Fewer than 32 good digits (digits31, letter_g)
// replace the key with the default, or with zeros if none is installed. Thirty-two good digits
// with something other than blanks behind them (crlf, digits33) fail with the same message but
// keep the previous key. An empty file is an error that keeps the key, and a missing file is no
// error at all. The row names become test names, so they must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    KeyFile, KeyLineTest,
    ::testing::Values(
        KeyCase{"lower", kFileKeyHex + "\n", 0, Expect::kFile, 0},
        KeyCase{"upper", Upper(kFileKeyHex) + "\n", 0, Expect::kFile, 0},
        KeyCase{"trailing_blanks", kFileKeyHex + " \t \n", 0, Expect::kFile, 0},
        KeyCase{"no_newline", kFileKeyHex, 0, Expect::kFile, 0},
        KeyCase{"later_lines_ignored", kFileKeyHex + "\nnot a key\n", 0, Expect::kFile, 0},
        KeyCase{"crlf", kFileKeyHex + "\r\n", -2, Expect::kPrevious, 24040},
        KeyCase{"digits31", kFileKeyHex.substr(0, 31) + "\n", -2, Expect::kDefault, 24040},
        KeyCase{"digits33", kFileKeyHex + "0\n", -2, Expect::kPrevious, 24040},
        KeyCase{"letter_g", kFileKeyHex.substr(0, 31) + "g\n", -2, Expect::kDefault, 24040},
        KeyCase{"no_default_installed", kFileKeyHex.substr(0, 31) + "\n", -2, Expect::kZero, 24040},
        KeyCase{"empty", "", -2, Expect::kPrevious, 24041},
        KeyCase{"missing", std::nullopt, 0, Expect::kPrevious, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(KeyLoader, MessagesForMissingConfDirLongPathAndDirectory) {
  unsigned char key[16] = {};
  char msg[2048];
  {
    // The variable is unset for this block only. A null path and an empty one both make the loader
    // look for ovx.conf, and without a directory that yields -1 rather than the -2 of an unusable
    // file.
    ScopedEnv no_conf("OVX_CONFDIR", std::nullopt);
    EXPECT_EQ(getenckey(nullptr, key, msg), -1);
    EXPECT_STREQ(msg, "Environment variable OVX_CONFDIR is not defined.");
    EXPECT_EQ(getenckey("", key, nullptr), -1);
  }
  // A single component of 1500 characters is beyond the file system's name limit, so the system
  // refuses it. The message is checked by its start and its reason, not as a whole.
  std::string long_path = "/" + std::string(1500, 'k');
  EXPECT_EQ(getenckey(long_path.c_str(), key, msg), -2);
  EXPECT_EQ(std::string(msg).rfind("Failed to open file /kkk", 0), 0u) << msg;
  EXPECT_NE(std::string(msg).find("(File name too long)."), std::string::npos) << msg;

  TempDir dir;
  // A directory exists and may be readable, yet it must be reported like a file that failed to
  // open.
  EXPECT_EQ(getenckey(dir.path().c_str(), key, msg), -2);
  EXPECT_EQ(std::string(msg), "Failed to open file " + dir.path() + " (Is a directory).");
}

// Files the loader only reads: a FIFO at any of their paths must not block it
// (nobody ever writes to these), and a key file that others could rewrite is
// unusable.
TEST(KeyLoader, RefusesFilesThatAreNotPrivateRegularFilesAtOnce) {
  // kKeyFile passes the path to the loader directly; kOvxConf passes null, so the loader has to
  // find ovx.conf through OVX_CONFDIR.
  enum class Via { kKeyFile, kOvxConf };
  struct Case {
    const char* name;
    Via via;
    // A plain function pointer is enough because the lambdas below capture nothing; the directory
    // arrives as the argument.
    void (*make)(const TempDir& dir);  // makes "key" (and "ovx.conf")
    int rc;
    const char* reason;  // the system's text in message 24039; null: no message
    bool loaded;
  };
  // Write permission for group or others is what disqualifies a key file: 0660 and 0602 are
  // refused, 0640 is accepted. A symbolic link is followed to its target. A refused file leaves
  // the previous key in place instead of loading a default, and a FIFO in place of ovx.conf counts
  // as having no configuration, with result 0 and no message.
  const Case cases[] = {
      {"fifo key file", Via::kKeyFile, [](const TempDir& d) { ::mkfifo(d.Join("key").c_str(), 0600); }, -2,
       "Invalid argument", false},
      {"group writable", Via::kKeyFile, [](const TempDir& d) { d.Write("key", kFileKeyHex + "\n", 0660); }, -2,
       "Permission denied", false},
      {"others writable", Via::kKeyFile, [](const TempDir& d) { d.Write("key", kFileKeyHex + "\n", 0602); }, -2,
       "Permission denied", false},
      {"group readable", Via::kKeyFile, [](const TempDir& d) { d.Write("key", kFileKeyHex + "\n", 0640); }, 0,
       nullptr, true},
      {"link to a good file", Via::kKeyFile,
       [](const TempDir& d) {
         d.Write("real", kFileKeyHex + "\n", 0600);
         ::symlink(d.Join("real").c_str(), d.Join("key").c_str());
       },
       0, nullptr, true},
      {"fifo ovx.conf", Via::kOvxConf, [](const TempDir& d) { ::mkfifo(d.Join("ovx.conf").c_str(), 0600); }, 0,
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    ScopedEnv conf("OVX_CONFDIR", dir.path());
    // OVX_ENVDIR is searched before OVX_CONFDIR, and OVX_KEYFILE overrides the file's entry, so a
    // value inherited for either could bypass the ovx.conf under test.
    ScopedEnv envdir("OVX_ENVDIR", std::nullopt);
    ScopedEnv no_env("OVX_KEYFILE", std::nullopt);
    const std::string path = dir.Join("key");
    // Opening a FIFO without a writer can block for good. In a child with a time limit that
    // becomes a failed row instead of a stalled run.
    ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [&] {
      unsigned char key[16];
      std::memcpy(key, ovxtest::Unhex(kPreviousHex).data(), 16);
      char msg[2048] = "";
      int rc = getenckey(c.via == Via::kKeyFile ? path.c_str() : nullptr, key, msg);
      // The child's memory is not visible to the parent, so result, message and key travel as one
      // line of output, such as "0||00112233445566778899aabbccddeeff" for the group-readable file.
      std::printf("%d|%s|%s", rc, msg, Hex(key, 16).c_str());
      return 0;
    });
    // A child ended by a signal has no complete output to compare, so the test stops here.
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    const std::string message =
        c.reason != nullptr ? "Failed to open file " + path + " (" + c.reason + ")." : std::string();
    EXPECT_EQ(r.out, std::to_string(c.rc) + "|" + message + "|" + (c.loaded ? kFileKeyHex : kPreviousHex));
  }
}

// The key file's path is kept from the first read of the process: a process
// of its own.
TEST(KeyLoader, FollowsOvxConfAndKeepsThePathOfTheFirstRead) {
  OVX_FRESH_PROCESS();
  TempDir dir;
  std::string first = dir.Write("first.key", kFileKeyHex + "\n");
  // kDefaultHex serves merely as a second recognisable key; no installation default takes part in
  // this test.
  std::string second = dir.Write("second.key", kDefaultHex + "\n");
  dir.Write("ovx.conf", "# orchestration layer\nOVX_KEYFILE=" + first + "\n");
  ScopedEnv conf("OVX_CONFDIR", dir.path());
  ScopedEnv no_env("OVX_KEYFILE", std::nullopt);
  unsigned char key[16] = {};
  // This first read fixes the path that the later calls are measured against, so the test cannot
  // go on without it.
  ASSERT_EQ(getenckey(nullptr, key, nullptr), 0);
  EXPECT_EQ(Hex(key, 16), kFileKeyHex);

  // The table keeps the first path; only the environment changes it later.
  dir.Write("ovx.conf", "OVX_KEYFILE=" + second + "\n");
  ASSERT_EQ(getenckey(nullptr, key, nullptr), 0);
  EXPECT_EQ(Hex(key, 16), kFileKeyHex);
  ScopedEnv env("OVX_KEYFILE", second);
  ASSERT_EQ(getenckey(nullptr, key, nullptr), 0);
  EXPECT_EQ(Hex(key, 16), kDefaultHex);
}

TEST(KeyLoader, NoKeyFileNamedLeavesTheKey) {
  TempDir dir;
  ScopedEnv conf("OVX_CONFDIR", dir.path());
  ScopedEnv no_env("OVX_KEYFILE", std::nullopt);
  unsigned char key[16];
  // Sixteen bytes of 0xaa are kPreviousHex in binary. One comparison at the end covers both calls,
  // since a change made by either would show.
  std::memset(key, 0xaa, sizeof key);
  EXPECT_EQ(getenckey(nullptr, key, nullptr), 0);  // no ovx.conf at all
  dir.Write("ovx.conf", "OVX_KEYFILE=\n");
  EXPECT_EQ(getenckey(nullptr, key, nullptr), 0);  // an empty value
  EXPECT_EQ(Hex(key, 16), kPreviousHex);
}

// The plug-in's own key: what initialisation leaves in it for each set-up.
TEST(PluginKey, InitialisationLoadsTheKeyFileOrTheInstallationDefault) {
  // Each row's child must start from a process that has loaded no key.
  OVX_FRESH_PROCESS();
  struct Case {
    const char* name;
    bool with_default;
    // The line is the content of the key file. Without it ovx.conf is still written, but holds an
    // unrelated entry.
    std::optional<std::string> key_line;  // nullopt: ovx.conf names no file
    bool env_override;
    bool have;
    std::string key;
  };
  // A malformed file without a default leaves zeros and no usable key, so have is false although
  // key is given. In environment_wins the file named by ovx.conf is unusable, and success proves
  // that OVX_KEYFILE was followed to good.key.
  const Case cases[] = {
      {"key_file", false, kFileKeyHex + "\n", false, true, kFileKeyHex},
      {"default_only", true, std::nullopt, false, true, kDefaultHex},
      {"nothing_installed", false, std::nullopt, false, false, ""},
      {"malformed_without_default", false, "123\n", false, false, std::string(32, '0')},
      {"malformed_with_default", true, "123\n", false, true, kDefaultHex},
      {"environment_wins", false, "not hex\n", true, true, kFileKeyHex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plug-in's key lives in process-wide state, so each row runs in a child whose changes
    // vanish with it.
    ovxtest::ChildResult r = ovxtest::RunChild([&] {
      Installation inst(c.with_default);
      TempDir dir;
      std::string conf = "OVX_KEYFILE=" + dir.Join("key") + "\n";
      if (c.key_line) dir.Write("key", *c.key_line);
      dir.Write("good.key", kFileKeyHex + "\n");
      dir.Write("ovx.conf", c.key_line ? conf : "OTHER=1\n");
      ScopedEnv confdir("OVX_CONFDIR", dir.path());
      // When the row has no override the variable is unset, so that an inherited value cannot
      // decide the outcome.
      ScopedEnv env("OVX_KEYFILE", c.env_override ? std::optional<std::string>(dir.Join("good.key")) : std::nullopt);
      ovxtest::TestHost host;
      sec_plugin_t p = {};
      // The exit codes 10, 11 and 12 tell the parent which step failed: initialisation, the
      // presence of a key, or its bytes.
      if (sec_plugin_initialize(host.funcs(), nullptr, &p) != SEC_OK) return 10;
      if (ovx::HaveUserDbKey() != c.have) return 11;
      // The bytes are skipped only for a row with have false and an empty key, which is
      // nothing_installed. The malformed row without a default still has its zeros checked.
      if (c.have || !c.key.empty()) {
        if (Hex(my_k, 16) != c.key) return 12;
      }
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

struct SyntaxCase {
  const char* text;
  // Null and "" differ: an entry with nothing after '=' is set to an empty string, while an
  // ignored line leaves the value null.
  const char* value;  // null: unset
};

TEST(OvxConfReader, SyntaxTable) {
  // Blanks may precede the name but not surround '=', and an unquoted value may not contain one.
  // Names are case-sensitive. The last valid assignment wins, and an ignored line does not disturb
  // an earlier value, so "/p" survives a following "/a b". A backslash at the end of a line joins
  // it to the next: "/so" and "me/path" give "/some/path".
  const SyntaxCase cases[] = {
      {"OVX_KEYFILE=/some/path\n", "/some/path"},
      {"OVX_KEYFILE=\"/some/path\"\n", "/some/path"},
      {"OVX_KEYFILE=\"/a b\"\n", "/a b"},
      {"OVX_KEYFILE=\"/unterminated x\n", "/unterminated x"},
      {"   OVX_KEYFILE=/lead\n", "/lead"},
      {"OVX_KEYFILE=/p # trailing comment\n", "/p"},
      {"OVX_KEYFILE=/p#glued comment\n", "/p"},
      {"OVX_KEYFILE=/so\\\nme/path\n", "/some/path"},
      // Where this reader differs from the base library's: a '#' inside
      // quotes still starts a comment, and a backslash stays before white
      // space (which becomes a blank).
      {"OVX_KEYFILE=\"/a#b\"\n", "/a"},
      {"OVX_KEYFILE=\"/a\\\tb\"\n", "/a\\ b"},
      {"OVX_KEYFILE=/first\nOVX_KEYFILE=/last\n", "/last"},
      {"OVX_KEYFILE=/x\r\n", "/x"},
      {"OVX_KEYFILE=/no/newline", "/no/newline"},
      {"OVX_KEYFILE=\n", ""},
      {"OVX_KEYFILE = /p\n", nullptr},
      {"OVX_KEYFILE =/p\n", nullptr},
      {"OVX_KEYFILE= /p\n", nullptr},
      {"OVX_KEYFILE=/a b\n", nullptr},
      {"ovx_keyfile=/p\n", nullptr},
      {"# OVX_KEYFILE=/p\n", nullptr},
      {"OVX_KEYFILE=/p\nOVX_KEYFILE=/a b\n", "/p"},
      {"\n\n   \n\t\n", nullptr},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::string file = dir.Write("ovx.conf", c.text);
    // initovxenv lets the environment override the file, so the variable must be absent for the
    // parsed value to show.
    ScopedEnv no_env("OVX_KEYFILE", std::nullopt);
    // The entry with a null name ends the table. The values start out null because the reader
    // refuses a table that is already filled.
    vars table[] = {{"OVX_KEYFILE", nullptr}, {"OTHER", nullptr}, {nullptr, nullptr}};
    // Ignored lines are not errors; the result is 0 for every row.
    EXPECT_EQ(initovxenv(file.c_str(), table), 0);
    if (c.value == nullptr) {
      EXPECT_EQ(table[0].value, nullptr);
    } else {
      ASSERT_NE(table[0].value, nullptr);
      EXPECT_STREQ(table[0].value, c.value);
    }
    _freeValues_(table);
  }
}

TEST(OvxConfReader, RefusesAFilledTableButAppliesTheEnvironment) {
  TempDir dir;
  std::string file = dir.Write("ovx.conf", "OVX_KEYFILE=/from/file\n");
  vars table[] = {{"OVX_KEYFILE", nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(readovxconf(file.c_str(), table), 0);
  EXPECT_STREQ(table[0].value, "/from/file");
  // The value set by the first read makes the table count as filled, so the second read is
  // refused.
  EXPECT_EQ(readovxconf(file.c_str(), table), -1);
  ScopedEnv env("OVX_KEYFILE", "/from/env");
  // initovxenv still succeeds on the filled table and replaces the file's value with the one from
  // the environment.
  EXPECT_EQ(initovxenv(file.c_str(), table), 0);
  EXPECT_STREQ(table[0].value, "/from/env");
  _freeValues_(table);
  // A null table is an error for the reader but acceptable to initovxenv.
  EXPECT_EQ(readovxconf(file.c_str(), nullptr), -1);
  EXPECT_EQ(initovxenv(file.c_str(), nullptr), 0);
}

TEST(OvxConfReader, FindsTheFileThroughEnvDirThenConfDir) {
  TempDir envdir, confdir;
  envdir.Write("ovx.conf", "OVX_KEYFILE=/env\n");
  confdir.Write("ovx.conf", "OVX_KEYFILE=/conf\n");
  ScopedEnv a("OVX_ENVDIR", envdir.path());
  ScopedEnv b("OVX_CONFDIR", confdir.path());
  char* path = _getOvxConfFilePath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), envdir.Join("ovx.conf"));
  // The path is allocated for the caller, who releases it with free.
  std::free(path);
  // A path that cannot be opened falls back to the one found.
  vars table[] = {{"OVX_KEYFILE", nullptr}, {nullptr, nullptr}};
  // OVX_ENVDIR is still set here, so the fallback reads that directory's file and yields "/env",
  // not "/conf".
  EXPECT_EQ(readovxconf("/nonexistent/ovx.conf", table), 0);
  EXPECT_STREQ(table[0].value, "/env");
  _freeValues_(table);
  // This hides the value set by a, leaving OVX_CONFDIR as the remaining place to search.
  ScopedEnv c("OVX_ENVDIR", std::nullopt);
  path = _getOvxConfFilePath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), confdir.Join("ovx.conf"));
  std::free(path);
  ScopedEnv d("OVX_CONFDIR", std::nullopt);
  // With neither variable defined there is no path to build, and the result is null.
  EXPECT_EQ(_getOvxConfFilePath(), nullptr);
}

TEST(OvxConfReader, LineReaderCountsPhysicalLines) {
  TempDir dir;
  std::string file = dir.Write("f", "a\n\n# c\nb \\\nc\t d   \n   \nlast\\");
  FILE* fp = std::fopen(file.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  // The reader allocates and enlarges this buffer across calls, starting from null and size 0.
  // Each line is copied into got before the next call reuses it, and the buffer is freed once
  // after the loop.
  char* buf = nullptr;
  int size = 0, lines = 0;
  std::vector<std::pair<std::string, int>> got;
  while (char* line = _getNextLineC_r(fp, &lines, 1, &buf, &size)) got.emplace_back(line, lines);
  std::fclose(fp);
  std::free(buf);
  // The number is the count of newlines read so far: 5 after the joined line, and 6 for "last",
  // which ends without one.
  const std::vector<std::pair<std::string, int>> want = {{"a", 1}, {"b c  d", 5}, {"last", 6}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(_getNextLineC_r(nullptr, &lines, 1, &buf, &size), nullptr);
}

TEST(OvxConfReader, LongLinesGrowTheBuffer) {
  TempDir dir;
  // With the name and '=' the line comes to 5012 characters. Comparing the whole value shows that
  // nothing was cut or lost as the buffer grew.
  std::string value(5000, 'v');
  std::string file = dir.Write("ovx.conf", "OVX_KEYFILE=" + value + "\n");
  vars table[] = {{"OVX_KEYFILE", nullptr}, {nullptr, nullptr}};
  ASSERT_EQ(readovxconf(file.c_str(), table), 0);
  EXPECT_EQ(std::string(table[0].value), value);
  _freeValues_(table);
}

TEST(StringUtilities, Table) {
  EXPECT_EQ(isdigitstr(nullptr), 0);
  // An empty string has no character that fails the test, so it passes; a null pointer does not.
  EXPECT_EQ(isdigitstr(""), 1);
  EXPECT_EQ(isdigitstr("0123456789"), 1);
  EXPECT_EQ(isdigitstr("12a"), 0);
  EXPECT_EQ(isdigitstr("-1"), 0);

  // trim takes writable text, so the samples are arrays and not string literals.
  char t1[] = "  a b \t\n";
  EXPECT_STREQ(trim(t1), "a b");
  char t2[] = " \t ";
  EXPECT_STREQ(trim(t2), "");

  struct Split {
    const char* in;
    std::vector<std::string> out;
  };
  // Empty fields are dropped before trimming: "a,, b " gives two entries, but the blank between
  // the commas of "a, ,b" survives as an empty string.
  const Split splits[] = {
      {"a,, b ", {"a", "b"}},
      {",a,b,", {"a", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {"", {}},
      {"one", {"one"}},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.in);
    char** arr = convertstr2array(s.in);
    // An empty input still gives an array, holding just the terminating null; a null result is
    // reserved for null input.
    ASSERT_NE(arr, nullptr);
    std::vector<std::string> got;
    for (char** p = arr; *p != nullptr; ++p) {
      got.emplace_back(*p);
      // The strings and the array are separate allocations, so each string is freed before the
      // array that holds its pointer.
      std::free(*p);
    }
    std::free(arr);
    EXPECT_EQ(got, s.out);
  }
  EXPECT_EQ(convertstr2array(nullptr), nullptr);

  char a[] = "root", b[] = "adm";
  // The list ends with a null pointer, which is how the search knows where to stop.
  char* list[] = {a, b, nullptr};
  EXPECT_EQ(isexludedusergroup("adm", list), 1);
  // Names are compared exactly, including case.
  EXPECT_EQ(isexludedusergroup("Adm", list), 0);
  EXPECT_EQ(isexludedusergroup("nobody", list), 0);
  EXPECT_EQ(isexludedusergroup(nullptr, list), 0);
  EXPECT_EQ(isexludedusergroup("adm", nullptr), 0);
}

TEST(InstallSettings, UntrustedFilesAreIgnored) {
  TempDir dir;
  std::string line = "OVX_DEFAULT_USERDB_KEY=" + kDefaultHex + "\n";
  std::string good = dir.Write("good", line, 0600);
  // The content is the same as in the good file; group write permission alone must make it
  // unusable.
  std::string group_writable = dir.Write("gw", line, 0620);
  std::string link = dir.Join("link");
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  unsigned char key[16];
  // The link is refused although its target is acceptable, which is stricter than the key file
  // loader, where a link is followed. The directory stands for paths that are not regular files.
  for (const auto& [path, ok] : {std::pair{good, true}, std::pair{group_writable, false},
                                 std::pair{link, false}, std::pair{dir.path(), false}}) {
    SCOPED_TRACE(path);
    ScopedEnv env("OVX_SETTINGS_FILE", path);
    EXPECT_EQ(ovx::LoadDefaultUserDbKey(key), ok);
  }
  // Dropping two digits leaves 30 of the 32 a key needs. The mode is 0600, so the length is the
  // one reason to refuse it.
  std::string bad = dir.Write("bad", "OVX_DEFAULT_USERDB_KEY=" + kDefaultHex.substr(2) + "\n", 0600);
  ScopedEnv env("OVX_SETTINGS_FILE", bad);
  EXPECT_FALSE(ovx::LoadDefaultUserDbKey(key));
}

}  // namespace
