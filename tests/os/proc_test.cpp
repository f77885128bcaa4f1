// Command-line, environment and process helpers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base.h"
#include "lib.params.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.syslog.h"
#include "nscache.h"
#include "support.h"

namespace {

// Argv owns writable copies of the arguments, as a program's argv is.
struct Argv {
  // The pointers are taken only after the store is complete and point into its strings. Changing
  // store later, or copying an Argv, would leave ptrs aimed at the old strings.
  explicit Argv(std::vector<std::string> args) : store(std::move(args)) {
    for (auto& a : store) ptrs.push_back(a.data());
    // A program's argv ends with a null pointer that argc does not count: {"prog", "-h"} gives
    // argc 2 and three entries in ptrs.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(store.size()); }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
};

// One my_getopt call: what it returns (nullopt for null), optarg, optind
// afterwards and the message it writes.
struct Step {
  // An error is a result of ":", which is different from nullopt, the end of the options.
  std::optional<std::string> result;
  std::optional<std::string> arg;
  // Errors leave this at the offending argument, so "-q" in first place keeps it at 1.
  int index;
  std::string message;
};

// The steps of a case are successive calls on one argument list, each going on from the optind the
// previous one left. In "value then flag" it runs 3, 4 and stays at 4 for the closing null.
struct GetoptCase {
  const char* name;
  const char* ostr;
  std::vector<std::string> args;
  std::vector<Step> steps;
};

// In the option list a name ending in ':' takes a value and one ending in '|' takes none. Names
// are tried in list order and the first that begins the argument wins, so with "h|host:" the
// argument "-host" is h with unwanted text, while "host:h|" finds host.
TEST(MyGetopt, OptionListTable) {
  // The list and the argument both carry a 20-letter name; the returned one keeps its first 15
  // letters.
  const std::string kCut(15, 'a');
  const GetoptCase cases[] = {
      {"value then flag", "h|f:v|", {"prog", "-f", "x", "-h"},
       {{"f", "x", 3, ""}, {"h", std::nullopt, 4, ""}, {std::nullopt, std::nullopt, 4, ""}}},
      {"value joined", "h|f:v|", {"prog", "-fx"}, {{"f", "x", 2, ""}}},
      {"flag with text", "h|f:v|", {"prog", "-hx"},
       {{":", std::nullopt, 1, "prog: option cannot have an argument -- h\n"}}},
      {"illegal", "h|f:v|", {"prog", "-q"}, {{":", std::nullopt, 1, "prog: illegal option -- q\n"}}},
      {"value missing", "h|f:v|", {"prog", "-f"},
       {{":", std::nullopt, 1, "prog: option requires an argument -- f\n"}}},
      {"double dash ends", "h|f:v|", {"prog", "--", "-h"}, {{std::nullopt, std::nullopt, 2, ""}}},
      {"not an option", "h|", {"prog", "file"}, {{std::nullopt, std::nullopt, 1, ""}}},
      {"short name first", "h|host:", {"prog", "-host"},
       {{":", std::nullopt, 1, "prog: option cannot have an argument -- h\n"}}},
      {"long name first", "host:h|", {"prog", "-host", "name", "-h"},
       {{"host", "name", 3, ""}, {"h", std::nullopt, 4, ""}}},
      {"long name joined", "host:h|", {"prog", "-hostname"}, {{"host", "name", 2, ""}}},
      {"name without ending", "h|f", {"prog", "-x"}, {{":", std::nullopt, 1, ""}}},
      {"lone dash", "-|h|", {"prog", "-"}, {{"-", std::nullopt, 2, ""}}},
      {"name cut to 15", "aaaaaaaaaaaaaaaaaaaa|", {"prog", "-aaaaaaaaaaaaaaaaaaaa"},
       {{kCut, std::nullopt, 2, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Argv argv(c.args);
    // optind is a global of the C library and still holds the last case's position, so each case
    // has to start it at the first argument after the program name.
    optind = 1;
    for (const auto& step : c.steps) {
      // A fresh, empty buffer for each step lets an empty expected message prove that the call
      // wrote nothing, instead of showing text from an earlier step.
      char buffer[MY_GETOPT_ERRLEN] = "";
      char* msg = buffer;
      char* got = my_getopt(argv.argc(), argv.ptrs.data(), c.ostr, &msg);
      if (step.result) {
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), *step.result);
      } else {
        EXPECT_EQ(got, nullptr);
      }
      // optarg must be null after a flag that takes no value. After an error or the end of the
      // options it is left unchecked, because the table makes no promise about it there.
      if (step.arg) {
        ASSERT_NE(optarg, nullptr);
        EXPECT_EQ(std::string(optarg), *step.arg);
      } else if (got != nullptr && std::strcmp(got, ":") != 0) {
        EXPECT_EQ(optarg, nullptr);
      }
      EXPECT_EQ(optind, step.index);
      EXPECT_EQ(std::string(buffer), step.message);
    }
  }
}

TEST(MyGetopt, EdgesOfTheArgumentList) {
  Argv argv({"prog", "-h"});
  // With two arguments, index 2 is already past the end, so the call has nothing to look at and
  // returns null.
  optind = 2;
  EXPECT_EQ(my_getopt(argv.argc(), argv.ptrs.data(), "h|", nullptr), nullptr);
  optind = 1;
  // A null option list also ends the scan, and optind must not move past "-h".
  EXPECT_EQ(my_getopt(argv.argc(), argv.ptrs.data(), nullptr, nullptr), nullptr);
  EXPECT_EQ(optind, 1);
}

TEST(MyGetopt, MessageIsBoundedByTheDocumentedSize) {
  const std::string prog(1000, 'p');
  Argv argv({prog, "-q"});
  optind = 1;
  // The 64 bytes of '#' behind the documented size are a guard zone: a write past the limit
  // changes one of them.
  std::vector<char> area(MY_GETOPT_ERRLEN + 64, '#');
  char* msg = area.data();
  EXPECT_STREQ(my_getopt(argv.argc(), argv.ptrs.data(), "h|", &msg), ":");
  // The 1000-letter program name makes the message too long for the buffer, so the text is cut to
  // fill it exactly, with the terminator in the last permitted byte.
  EXPECT_EQ(std::strlen(area.data()), static_cast<size_t>(MY_GETOPT_ERRLEN - 1));
  for (size_t i = MY_GETOPT_ERRLEN; i < area.size(); ++i) ASSERT_EQ(area[i], '#') << i;
}

TEST(MyGetopt, MessagesGoToStandardErrorWithoutBuffer) {
  // The calls run in a child so that what they write to standard error can be compared as a whole.
  auto r = ovxtest::RunChild([] {
    Argv argv({"prog", "-f"});
    optind = 1;
    char* none = nullptr;
    const char* a = my_getopt(argv.argc(), argv.ptrs.data(), "f:", nullptr);
    // A null msg and a msg pointing to a null pointer must behave alike. optind needs no reset
    // between the two calls because the missing value leaves it at 1, so both see "-f".
    const char* b = my_getopt(argv.argc(), argv.ptrs.data(), "f:", &none);
    return a != nullptr && b != nullptr && std::strcmp(a, ":") == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "prog: option requires an argument -- f\nprog: option requires an argument -- f\n");
}

TEST(PutEnv, SetsReplacesAndIgnoresEmptyNames) {
  ovxtest::ScopedEnv guard("OVX_PUTENV_TEST", "old");
  EXPECT_EQ(putEnv("OVX_PUTENV_TEST", "new"), 0);
  EXPECT_STREQ(std::getenv("OVX_PUTENV_TEST"), "new");
  // A null value sets the variable to the empty string; it does not remove it.
  EXPECT_EQ(putEnv("OVX_PUTENV_TEST", nullptr), 0);
  EXPECT_STREQ(std::getenv("OVX_PUTENV_TEST"), "");
  // An empty or null name is accepted and does nothing, whereas a name containing '=' is an error.
  EXPECT_EQ(putEnv("", "x"), 0);
  EXPECT_EQ(putEnv(nullptr, "x"), 0);
  EXPECT_EQ(putEnv("BAD=NAME", "x"), -1);
}

// The host before the colon is replaced when it is empty, "unix" or "localhost", and the display
// and screen numbers are kept. Text without a colon, or with another host, is handed back as it
// came.
TEST(ChDisplay, LocalDisplaysNameTheOwnHost) {
  const char* host = qr_getmyhostname2();
  ASSERT_NE(host, nullptr);
  const std::string h(host);
  struct Case {
    const char* in;
    std::optional<std::string> out;  // nullopt: the argument itself comes back
  } cases[] = {
      {"DISPLAY=unix:0.0", "DISPLAY=" + h + ":0.0"},
      {"DISPLAY=:1", "DISPLAY=" + h + ":1"},
      {"DISPLAY=localhost:10.0", "DISPLAY=" + h + ":10.0"},
      {"DISPLAY=other:0", std::nullopt},
      {"DISPLAY=unix", std::nullopt},
      {"DISPLAY=", std::nullopt},
      {"DISP", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string in(c.in);
    char* got = chDisplay_(in.data());
    if (c.out) {
      EXPECT_EQ(std::string(got), *c.out);
    } else {
      // This compares addresses, not text: an unchanged argument must come back as the same
      // pointer, not as an equal copy.
      EXPECT_EQ(got, in.data());
    }
  }
  EXPECT_EQ(chDisplay_(nullptr), nullptr);
}

TEST(Bind, PassesTheSystemResultThrough) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // Zeroing the address leaves the port at 0, which makes the system pick a free one, so the first
  // bind cannot collide with a port in use.
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(Bind_(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A socket that already has an address cannot be bound again; the -1 and the errno of the system
  // call must both reach the caller.
  EXPECT_EQ(Bind_(s, reinterpret_cast<sockaddr*>(&a), sizeof a), -1);
  EXPECT_EQ(errno, EINVAL);
  close(s);
}

// The word is returned as a pointer into the line plus a length, with no terminator of its own.
// Leading blanks and the quotes are skipped, and an unquoted word ends at a blank or at one of | ;
// & <.
TEST(CmdLine, FirstCommandWord) {
  struct Case {
    const char* line;
    const char* word;
  } cases[] = {
      {"  \"a quoted path\" -x", "a quoted path"},
      {"echo -l", "echo"},
      {"\t\n cmd|more", "cmd"},
      {"ls;rm x", "ls"},
      {"a&b", "a"},
      {"in<file", "in"},
      {"'single' x", "single"},
      {"\"unterminated path", "unterminated path"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int len = -1;
    char* p = getCmdPathName_(c.line, &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, static_cast<size_t>(len)), c.word);
    EXPECT_GE(p, c.line);
  }
  // Starting from 7 shows that a null line still sets the length to 0.
  int len = 7;
  EXPECT_EQ(getCmdPathName_(nullptr, &len), nullptr);
  EXPECT_EQ(len, 0);
}

// Only the first word of the new line is used, without its quotes, and the rest of the old line is
// kept. Quotes around the old word stay in place: "cmd -a" with "'/x y/z' -b" gives "/x y/z -a",
// but a quoted "old cmd" becomes a quoted "new".
TEST(CmdLine, ReplaceFirstCommand) {
  struct Case {
    const char* old_line;
    const char* new_line;
    const char* out;
  } cases[] = {
      {"cmd1 -a", "/bin/cmd2", "/bin/cmd2 -a"},
      {"  \"old cmd\" -a", "new", "  \"new\" -a"},
      {"cmd -a", "'/x y/z' -b", "/x y/z -a"},
      {"a;b", "c d", "c;b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_line);
    char out[128];
    EXPECT_EQ(replace1stCmd_(c.old_line, c.new_line, out, sizeof out), 0);
    EXPECT_STREQ(out, c.out);
    // The result needs its length plus the terminator, no more.
    const int need = static_cast<int>(std::strlen(c.out)) + 1;
    // Wiping the earlier result lets the next check see that a refused call has not begun to
    // write. "/bin/cmd2 -a" has 12 characters, so a size of 12 is refused and 13 is enough.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(replace1stCmd_(c.old_line, c.new_line, out, need - 1), -1);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(replace1stCmd_(c.old_line, c.new_line, out, need), 0);
    EXPECT_STREQ(out, c.out);
  }
  char out[8];
  EXPECT_EQ(replace1stCmd_(nullptr, "x", out, sizeof out), -1);
  EXPECT_EQ(replace1stCmd_("x", "y", out, 0), -1);
}

// The path is cut at its last separator, slash or backslash, whichever comes later. An empty
// directory part counts as no result, so "/c" gives null and not "/".
TEST(LowestDir, DirectoryPart) {
  struct Case {
    const char* path;
    const char* dir;  // null: no result
  } cases[] = {
      {"a/b/c", "a/b"}, {"/c", nullptr},  {"c", nullptr},    {"a\\b", "a"},
      {"a/b\\c", "a/b"}, {"a\\b/c", "a\\b"}, {"/a/", "/a"}, {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char* got = getLowestDir_(c.path);
    if (c.dir == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.dir);
    }
  }
  EXPECT_EQ(getLowestDir_(nullptr), nullptr);
}

TEST(LowestDir, LongDirectoryIsRefusedNotCut) {
  // 4095 characters and the terminator make 4096 bytes, the longest directory that is returned;
  // one more character gives null instead of a shortened path.
  const std::string fits(4095, 'd');
  // The argument is a temporary that is gone after this statement, so the checks below rely on the
  // result not pointing into it.
  char* got = getLowestDir_((fits + "/f").c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), fits);
  const std::string too_long(4096, 'd');
  EXPECT_EQ(getLowestDir_((too_long + "/f").c_str()), nullptr);
}

// Words takes over the array that parseString2Tokens hands back.
std::vector<std::optional<std::string>> Words(char** v, int slots) {
  // slots must be the full number of entries, extra ones included, since the loop reads that many.
  std::vector<std::optional<std::string>> out;
  for (int i = 0; i < slots; ++i) {
    if (v[i] == nullptr) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(v[i]);
      // Each word is an allocation of its own, so it is freed singly once copied, and the array
      // only after the last entry has been read.
      std::free(v[i]);
    }
  }
  std::free(v);
  return out;
}

// A quote starts a new word even without a blank before it, so abc'def' g has three words, and ''
// is one empty word. Extra slots follow the words as nulls and are not counted in the result; a
// negative number of them adds none.
TEST(ParseTokens, WordsAndQuotedPhrases) {
  using W = std::vector<std::optional<std::string>>;
  struct Case {
    const char* text;
    int extra;
    int result;
    W words;  // every slot, the extra ones included
  } cases[] = {
      {"one two 'a phrase with blanks'", 0, 3, {"one", "two", "a phrase with blanks"}},
      {"  lead and  trail  ", 0, 3, {"lead", "and", "trail"}},
      {"abc'def' g", 0, 3, {"abc", "def", "g"}},
      {"''", 0, 1, {""}},
      {"x y", 2, 2, {"x", "y", std::nullopt, std::nullopt}},
      {"x", -1, 1, {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char** v = nullptr;
    int n = -1;
    ASSERT_EQ(parseString2Tokens(c.text, c.extra, &v, &n), c.result);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(Words(v, static_cast<int>(c.words.size())), c.words);
  }
}

TEST(ParseTokens, Failures) {
  struct Case {
    const char* text;
    int result;
  } cases[] = {{"it's", -2}, {"'open", -2}, {"   ", -2}, {"", -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // These impossible starting values reveal any write to the outputs: a text that cannot be
    // split must leave both as they were. A quote that is never closed, as in "it's", and a text
    // with no words give the same -2.
    char** v = reinterpret_cast<char**>(0x1);
    int n = 77;
    EXPECT_EQ(parseString2Tokens(c.text, 0, &v, &n), c.result);
    EXPECT_EQ(v, reinterpret_cast<char**>(0x1));
    EXPECT_EQ(n, 77);
  }
  char** v = nullptr;
  int n = 0;
  // Null arguments have a code of their own, -1, apart from the -2 for a text that cannot be
  // split.
  EXPECT_EQ(parseString2Tokens(nullptr, 0, &v, &n), -1);
  EXPECT_EQ(parseString2Tokens("x", 0, nullptr, &n), -1);
  EXPECT_EQ(parseString2Tokens("x", 0, &v, nullptr), -1);
}

TEST(ParseTokens, EveryAllocationFailureFreesWhatWasBuilt) {
  // Enough words to make the array grow twice, and extra room at the end.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "w" + std::to_string(i) + " ";
  // Each round lets one more allocation succeed than the last, so every allocation of the call
  // gets its turn to fail. The loop ends with the first round in which none fails.
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    char** v = nullptr;
    int count = 0;
    // The lambda confines the failure to the one call. The guard is gone before the checks run, so
    // their own allocations are not hit.
    const int r = [&] {
      auto fail = ovxtest::FailAllocation::After(n);
      return parseString2Tokens(text.c_str(), 40, &v, &count);
    }();
    if (r == -2) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_EQ(r, 20);
    // 20 words and 40 extra slots make 60 entries, the last of which must be null.
    auto words = Words(v, 60);
    EXPECT_EQ(*words[19], "w19");
    EXPECT_FALSE(words[59].has_value());
    break;
  }
}

TEST(ExitStatus, RealChildren) {
  // Forks a child that runs body and returns its raw wait status. With stop set, the child is
  // expected to stop itself instead of ending.
  auto status_of = [](auto body, bool stop) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      // _exit leaves at once, without running exit handlers or flushing output buffers the child
      // inherited from the test program.
      _exit(0);
    }
    int status = 0;
    if (stop) {
      // Without WUNTRACED this would wait forever, because a stopped child has not ended.
      waitpid(pid, &status, WUNTRACED);
      kill(pid, SIGKILL);
      int ignored;
      // The killed child still has to be reaped. Its final status goes to a separate variable so
      // that the stop status survives to be returned.
      waitpid(pid, &ignored, 0);
    } else {
      waitpid(pid, &status, 0);
    }
    return status;
  };
  EXPECT_STREQ(exitStatus2str(status_of([] { _exit(0); }, false)), "Exited with code 0");
  EXPECT_STREQ(exitStatus2str(status_of([] { _exit(3); }, false)), "Exited with code 3");
  EXPECT_STREQ(exitStatus2str(status_of([] { raise(SIGKILL); }, false)), "Terminated by signal 9");
  EXPECT_EQ(std::string(exitStatus2str(status_of([] { raise(SIGSTOP); }, true))),
            "Stopped by signal " + std::to_string(SIGSTOP));
}

// The low seven bits hold the signal, 0x80 is the core flag and the next byte the exit code.
// 0x0185 is signal 5 with the flag and code 1; 0x0105 lacks the flag and is reported in decimal,
// 261. 0x008b has the flag but code 0, and counts as plain signal 11.
TEST(ExitStatus, StatusesNoChildGives) {
  EXPECT_STREQ(exitStatus2str(0x0185), "Core dump");
  EXPECT_STREQ(exitStatus2str(0x0105), "Invalid status 261");
  EXPECT_STREQ(exitStatus2str(0x008b), "Terminated by signal 11");
}

TEST(Ticks, SystemClockRate) {
  EXPECT_EQ(getTicksPerSec(), static_cast<int>(sysconf(_SC_CLK_TCK)));
  // The second call must agree with the first, whatever the function keeps between calls.
  EXPECT_EQ(getTicksPerSec(), static_cast<int>(sysconf(_SC_CLK_TCK)));
}

TEST(LoaderVariables, RootBlanksThemOthersKeepThem) {
  ovxtest::ScopedEnv lib("LD_LIBRARY_PATH", "/opt/x");
  ovxtest::ScopedEnv pre("LD_PRELOAD", std::nullopt);
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its user
  // for the second half.
  auto r = ovxtest::RunChild([] {
    // Without root setuid may fail, which does no harm here; only a child that is still root
    // cannot test this case.
    if (setuid(65534) != 0 && getuid() == 0) return 2;
    if (removeLDenvVariables() != 0) return 3;
    return std::strcmp(std::getenv("LD_LIBRARY_PATH"), "/opt/x") == 0 ? 0 : 4;
  });
  EXPECT_EQ(r.exit_code, 0);
  if (getuid() != 0) GTEST_SKIP() << "the root case needs root";
  EXPECT_EQ(removeLDenvVariables(), 0);
  // As root the variable is set to a single blank, not removed, while one that was not set must
  // stay unset.
  EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), " ");
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  ovxtest::ScopedEnv pre2("LD_PRELOAD", "/lib/evil.so");
  EXPECT_EQ(removeLDenvVariables(), 0);
  EXPECT_STREQ(std::getenv("LD_PRELOAD"), " ");
}

}  // namespace
