// The conditional configuration reader: the tree qr_getconf builds, the walk
// that reads it with the caller's condition values, the two line modes, the
// refused forms and the section operations over a record; unifdef, where it
// is installed, is the oracle for generated nestings.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "defs_fixture.h"
#include "ovx_alloc.h"

namespace {

using defstest::DefsTest;
using defstest::g_msgs;
using defstest::Numbers;
using Strings = std::vector<std::string>;
using Lines = std::vector<std::pair<int, std::string>>;

class GetConf : public DefsTest {
 protected:
  // The record goes first, then the base fixture restores the message sink. qr_freeconf accepts
  // null, so a case that built no record needs no branch.
  void TearDown() override {
    qr_freeconf(conf_);
    conf_ = nullptr;
    DefsTest::TearDown();
  }

  // Read builds the record of |text|; the fixture releases it.
  qrConf *Read(const std::string &text) {
    // Only one record is alive at a time. Pointers into the previous one are dead after this call,
    // and conf_ is null when the read fails.
    qr_freeconf(conf_);
    path_ = dir_.Write("qrt.conf.cond", text);
    conf_ = qr_getconf(path_.c_str());
    return conf_;
  }

  // Set switches condition |name| (which must be listed).
  void Set(const char *name, int value) {
    // These fatal checks leave only Set, not the test that called it.
    ASSERT_NE(conf_, nullptr);
    // conds and values run in parallel: the value at index i switches the condition named at i.
    for (int i = 0; i < conf_->numConds; ++i) {
      if (std::strcmp(conf_->conds[i], name) == 0) {
        conf_->values[i] = value;
        return;
      }
    }
    FAIL() << "no condition " << name;
  }

  // The names come in the order in which the file first tests them.
  Strings Conds() const {
    Strings out;
    for (int i = 0; i < conf_->numConds; ++i) out.push_back(conf_->conds[i]);
    return out;
  }

  // Walk reads the rest of the record in |mode| with the line numbers.
  Lines Walk(int mode) {
    // The walk goes on from wherever the record stands, so lines already taken are not repeated.
    // Each one is copied into a string before the next call is made.
    Lines out;
    int n = -1;
    while (char *l = getNextLineC_conf(conf_, &n, mode)) out.emplace_back(n, l);
    return out;
  }

  qrConf *conf_ = nullptr;
  std::string path_;
};

const char kNested[] =
    "top\n"           // 1
    "#if A\n"         // 2
    "a\n"             // 3
    "#if B\n"         // 4
    "ab\n"            // 5
    "#elif C\n"       // 6
    "ac\n"            // 7
    "#else\n"         // 8
    "a-not-bc\n"      // 9
    "#endif\n"        // 10
    "#elif B\n"       // 11
    "b\n"             // 12
    "#else\n"         // 13
    "none\n"          // 14
    "#endif\n"        // 15
    "end\n";          // 16

TEST_F(GetConf, BranchSelectionOverNestedChains) {
  for (int bits = 0; bits < 8; ++bits) {
    const bool a = bits & 1, b = bits & 2, c = bits & 4;
    SCOPED_TRACE(bits);
    // A walk uses up its record, so each combination needs a fresh one, whose values all start at
    // 0.
    ASSERT_NE(Read(kNested), nullptr);
    // B is tested in two places but listed once.
    EXPECT_EQ(Conds(), (Strings{"A", "B", "C"}));
    for (int i = 0; i < conf_->numConds; ++i) EXPECT_EQ(conf_->values[i], 0);
    Set("A", a);
    Set("B", b);
    Set("C", c);
    Lines want = {{1, "top"}};
    if (a) {
      want.push_back({3, "a"});
      // Inside A the chain stops at its first true condition, so C counts only while B is off.
      want.push_back(b ? Lines::value_type{5, "ab"} : c ? Lines::value_type{7, "ac"} : Lines::value_type{9, "a-not-bc"});
    } else {
      // With A off, C has no say: it is tested only inside A's branch.
      want.push_back(b ? Lines::value_type{12, "b"} : Lines::value_type{14, "none"});
    }
    want.push_back({16, "end"});
    EXPECT_EQ(Walk(0), want);
    EXPECT_EQ(getNextLineC_conf(conf_, nullptr, 0), nullptr);  // the walk is made once
  }
  EXPECT_TRUE(g_msgs.empty());
}

TEST_F(GetConf, FileWithoutDirectivesAndTheTwoModes) {
  const char text[] =
      "# a comment\n"          // 1
      "\n"                     // 2
      "  KEY = v  # note\n"    // 3
      "   \n"                  // 4
      "\"q # quoted\"\n"       // 5
      "#include \"/x\"\n"      // 6
      "a\tb\n";                // 7
  ASSERT_NE(Read(text), nullptr);
  EXPECT_EQ(conf_->numConds, 0);
  ASSERT_NE(conf_->confhandle->rootNode, nullptr);
  // Blank lines stay in the node so that line numbers remain those of the file, although the walk
  // does not return them.
  EXPECT_EQ(conf_->confhandle->rootNode->numLines, 7);  // one text node, blank lines kept
  EXPECT_EQ(conf_->confhandle->rootNode->fwPtr, nullptr);
  // Mode 0 skips blank lines, keeps comments and turns the tab into a blank.
  EXPECT_EQ(Walk(0), (Lines{{1, "# a comment"}, {3, "  KEY = v  # note"}, {5, "\"q # quoted\""},
                            {6, "#include \"/x\""}, {7, "a b"}}));
  ASSERT_NE(Read(text), nullptr);
  EXPECT_EQ(Walk(1), (Lines{{3, "  KEY = v"}, {5, "\"q"}, {7, "a b"}}));
}

TEST_F(GetConf, ElseBranchAndOneListingPerCondition) {
  const char text[] = "x\n#if A\ny\n#else\nz\n#endif\nw\n#if A\nv\n#endif\n";
  ASSERT_NE(Read(text), nullptr);
  // Both blocks test A, and the single entry switches them together.
  EXPECT_EQ(Conds(), Strings{"A"});
  EXPECT_EQ(Walk(0), (Lines{{1, "x"}, {5, "z"}, {7, "w"}}));
  ASSERT_NE(Read(text), nullptr);
  Set("A", 1);
  EXPECT_EQ(Walk(0), (Lines{{1, "x"}, {3, "y"}, {7, "w"}, {9, "v"}}));
}

TEST_F(GetConf, DefinesAreOneLevelAliasesAndTheFirstWins) {
  const char text[] =
      "#define M A   # the alias\n"
      "#define M B\n"
      "#define N M\n"
      "#if M\n"
      "m\n"
      "#elif N\n"
      "n\n"
      "#endif\n"
      "#if m\n"  // names are case-sensitive: not the macro
      "lower\n"
      "#endif\n"
      "#IF  B  # capitals make a directive\n"
      "b\n"
      "#ENDIF\n"
      "# if A\n"  // a blank after '#' makes text
      "#ifdef A\n";
  ASSERT_NE(Read(text), nullptr);
  // The list holds what the names stand for, so neither M nor N appears. A comes first because #if
  // M is the first test; had the second #define of M won, B would be there.
  EXPECT_EQ(Conds(), (Strings{"A", "m", "B"}));
  Set("A", 1);
  Set("B", 1);
  EXPECT_EQ(Walk(0), (Lines{{5, "m"}, {13, "b"}, {15, "# if A"}, {16, "#ifdef A"}}));
  // With only m on, the blocks that depend on A and B vanish, which shows that m and M are
  // separate names.
  ASSERT_NE(Read(text), nullptr);
  Set("m", 1);
  EXPECT_EQ(Walk(0), (Lines{{10, "lower"}, {15, "# if A"}, {16, "#ifdef A"}}));
}

TEST_F(GetConf, LogicalLinesOfModeOne) {
  const char text[] =
      "a \\\n"      // 1: continued, its blank kept
      "b  \n"       // 2
      "x\\ y\\q\n"  // 3: backslash and blank dropped; other backslash kept
      "k # c \\\n"  // 4: the comment takes the backslash too
      "#if A\n"     // 5
      "p\\\n"       // 6: continued into the next line of the walk
      "#endif\n"    // 7
      "r\n"         // 8
      "\\\n"        // 9: an empty part
      "\n"          // 10
      "s\n"         // 11
      "last \\\n";  // 12: still continued at the end: not returned
  ASSERT_NE(Read(text), nullptr);
  Set("A", 1);
  EXPECT_EQ(Walk(1), (Lines{{2, "a b"}, {3, "xy\\q"}, {4, "k"}, {8, "pr"}, {11, "s"}}));
  ASSERT_NE(Read(text), nullptr);
  EXPECT_EQ(Walk(1), (Lines{{2, "a b"}, {3, "xy\\q"}, {4, "k"}, {8, "r"}, {11, "s"}}));
}

TEST_F(GetConf, LongLogicalLines) {
  const std::string a(1000, 'a'), b(700, 'b');
  // The first logical line is 1000 + 1 + 700 = 1701 bytes long. The shorter one after it shows
  // that nothing of the long one is left behind.
  ASSERT_NE(Read(a + " \\\n" + b + "   # c\n" + b + "\n"), nullptr);
  EXPECT_EQ(Walk(1), (Lines{{2, a + " " + b}, {3, b}}));
}

TEST_F(GetConf, ShiftJisTrailBytesAreNeverBackslashes) {
  // 0x95 0x5C is one two-byte character whose second byte is a backslash.
  const std::string text = "v=\x95\x5C\nnext\n";
  struct Case {
    int mode;
    Lines want;
  };
  // The mode here is the Shift-JIS switch, not the walk's mode, which is 1 for both. When off, the
  // last byte is a backslash that continues the line into "next"; when on, it belongs to the
  // character and two lines come back.
  for (const Case &c : {Case{0, {{2, "v=\x95next"}}}, Case{1, {{1, "v=\x95\x5C"}, {2, "next"}}}}) {
    SCOPED_TRACE(c.mode);
    // The switch is set before the read and put back after the walk, so both steps run under the
    // same setting.
    tzk_set_shift_jis(c.mode);
    ASSERT_NE(Read(text), nullptr);
    Lines got = Walk(1);
    tzk_set_shift_jis(0);
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(GetConf, ConditionsAreTestedWhenTheWalkEntersTheirNode) {
  const char text[] = "#if A\na1\na2\n#endif\nb\n#if A\nc\n#endif\n";
  ASSERT_NE(Read(text), nullptr);
  int n = 0;
  // To reach "b" the walk has to decide about the first block, and that decision is final.
  ASSERT_STREQ(getNextLineC_conf(conf_, &n, 0), "b");  // A off: the first block passed
  Set("A", 1);                                          // too late for it, in time for the second
  EXPECT_EQ(Walk(0), (Lines{{7, "c"}}));

  ASSERT_NE(Read(text), nullptr);
  Set("A", 1);
  ASSERT_STREQ(getNextLineC_conf(conf_, &n, 0), "a1");
  // The branch was chosen on entering it, so "a2" still follows, while the second block is tested
  // afresh and skipped.
  Set("A", 0);  // the branch being read stays chosen; the next block is not
  EXPECT_EQ(Walk(0), (Lines{{3, "a2"}, {5, "b"}}));
}

// number has the form "set/number" that Numbers returns. %F in message stands for the file's path,
// known only once the file is written.
struct Refused {
  const char *name;
  const char *text;
  const char *number;
  const char *message;
};

TEST_F(GetConf, SyntaxErrorsFailTheWholeRead) {
  const Refused cases[] = {
      {"second else", "#if A\na\n#else\nb\n#else\nc\n#endif\nd\n", "23/6010",
       "qr_getconf: %F(5): More than one else."},
      {"elif after else", "#if A\n#else\nb\n#elif B\nc\n#endif\nd\n", "23/6011",
       "qr_getconf: %F(4): Elif after else."},
      {"nested second else", "#if A\n#if B\n#else\n#endif\n#else\n#else\n#endif\n", "23/6010",
       "qr_getconf: %F(6): More than one else."},
      {"if-less elif", "x\n#elif A\n", "23/6007", "qr_getconf: %F(2): If-less elif."},
      {"if-less else", "#else\n", "23/6008", "qr_getconf: %F(1): If-less else."},
      {"endif after the block", "#if A\n#endif\n#endif\n", "23/6009", "qr_getconf: %F(3): If-less endif."},
      {"if without condition", "#if   # nothing\n#endif\n", "23/6004",
       "qr_getconf: %F(1): Condition name expected after #if.."},
      {"elif without condition", "#if A\n#elif\n#endif\n", "23/6005",
       "qr_getconf: %F(2): Condition name expected after #elif.."},
      {"missing endif", "#if A\n#if B\n#endif\nx\n", "23/6006", "qr_getconf: %F(4): Missing endif."},
      {"define without name", "#define\n", "23/6002",
       "qr_getconf: %F(1): Both macro and condition name expected after #define."},
      {"define without value", "#define M  # comment\n", "23/6003",
       "qr_getconf: %F(1): Both macro and condition name expected after #define."},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row expects exactly one message, so those of the row before must go.
    g_msgs.clear();
    qrerrno = 99;
    EXPECT_EQ(Read(c.text), nullptr);
    // A syntax error sets qrerrno to 0. The caller can so tell it from a file that cannot be
    // opened or a lack of memory, which have codes of their own.
    EXPECT_EQ(qrerrno, 0);
    ASSERT_EQ(Numbers(), Strings{c.number});
    EXPECT_EQ(g_msgs[0].level, LOG_ERR);
    std::string want = c.message;
    want.replace(want.find("%F"), 2, path_);
    EXPECT_EQ(g_msgs[0].text, want);
  }
}

TEST_F(GetConf, FilesThatCannotBeRead) {
  qrerrno = 0;
  EXPECT_EQ(qr_getconf(nullptr), nullptr);
  EXPECT_EQ(qrerrno, QRE_NO_FILE);
  const std::string missing = dir_.Join("none");
  EXPECT_EQ(qr_getconf(missing.c_str()), nullptr);
  EXPECT_EQ(qrerrno, QRE_NO_FILE);
  // Null and missing names share one error code but have separate messages.
  EXPECT_EQ(Numbers(), (Strings{"23/6000", "23/6001"}));
  EXPECT_EQ(g_msgs[0].text, "qr_getconf: Null filename.");
  EXPECT_EQ(g_msgs[1].text, "qr_getconf: Can't open configuration file <" + missing + ">.");

  // An empty file is a record without nodes.
  ASSERT_NE(Read(""), nullptr);
  // Success does not promise a root node: code that follows rootNode has to allow for null.
  EXPECT_EQ(conf_->confhandle->rootNode, nullptr);
  EXPECT_EQ(conf_->hasIncludeFile, 0);
  EXPECT_STREQ(conf_->confhandle->fname, path_.c_str());
  EXPECT_EQ(getNextLineC_conf(conf_, nullptr, 1), nullptr);
  EXPECT_EQ(getNextLine_conf(nullptr, 0), nullptr);
  qr_freeconf(nullptr);
}

// Only a regular file, or a link to one, is read: a FIFO or a device at the
// path is refused at once, as a file that cannot be opened.
TEST_F(GetConf, RefusesWhatIsNoRegularFileWithoutWaiting) {
  const std::string real = dir_.Write("real.cond", "#if A\nx\n#endif\n");
  const std::string link = dir_.Join("link.cond");
  // The link leads to a regular file and must be read like the file itself.
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  for (const std::string &p : {real, link}) {
    SCOPED_TRACE(p);
    // Read directly and not through the fixture, so this record is released in the loop.
    qrConf *conf = qr_getconf(p.c_str());
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->numConds, 1);
    qr_freeconf(conf);
  }
  const std::string fifo = dir_.Join("fifo.cond");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = dir_.Join("zero.cond");
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  g_msgs.clear();
  for (const std::string &p : {fifo, zero}) {
    SCOPED_TRACE(p);
    // In a child first: before the check the FIFO waited for a writer and
    // the device was read without end.
    ovxtest::ChildResult r = ovxtest::RunChildWithin(10, [&] { return qr_getconf(p.c_str()) == nullptr ? 0 : 1; });
    // Only when the child has returned in time is the call repeated in this process, where waiting
    // would hang the test.
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    qrerrno = 0;
    EXPECT_EQ(qr_getconf(p.c_str()), nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_FILE);
  }
  // Two messages for four calls: those written in the children stay there.
  EXPECT_EQ(Numbers(), (Strings{"23/6001", "23/6001"}));
  EXPECT_EQ(g_msgs[0].text, "qr_getconf: Can't open configuration file <" + fifo + ">.");
}

TEST_F(GetConf, EveryAllocationFailureIsCleanAndReported) {
  // The #if lines nest six deep, one more than the five entries a new stack starts with.
  const char text[] =
      "#define M A\n#define N B\n#define O C\n#define P D\n#define Q E\n#define R F\n"
      "x\n#if M\n#if N\ny\n#elif O\nz\n#else\n#if P\n#if Q\n#if R\n#if G\nq\n#endif\n#endif\n#endif\n"
      "#endif\n#endif\n#endif\nw\nv\nu\nt\ns\n";
  int failures = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // The fault is armed for this read only; it is switched off before the checks.
    ovx::allocFaults.failNth = n;
    qrConf *conf = Read(text);
    ovx::allocFaults.failNth = 0;
    // The first read that succeeds ends the loop: n is then past the last allocation.
    if (conf != nullptr) break;
    ++failures;
    EXPECT_EQ(qrerrno, QRE_NO_MEM);
  }
  // Guards against a loop that ends early because the faults do not reach the reader.
  EXPECT_GT(failures, 20);
  Set("A", 1);
  Set("C", 1);
  EXPECT_EQ(Walk(0), (Lines{{7, "x"}, {12, "z"}, {25, "w"}, {26, "v"}, {27, "u"}, {28, "t"}, {29, "s"}}));
}

TEST_F(GetConf, SectionsOverARecord) {
  const char text[] =
      "stray words\n"    // 1
      "#if A\n"          // 2
      "Begin Host\n"     // 3
      "#else\n"          // 4
      "BEGIN Other\n"    // 5
      "#endif\n"         // 6
      "a  b\n"           // 7
      "End\n"            // 8
      "begin Third\n"    // 9
      "x\n"              // 10
      "End Wrong\n"      // 11
      "Begin Last\n";    // 12
  ASSERT_NE(Read(text), nullptr);
  int line = 0, ignored = -1;
  char *rest = getBeginLine_conf(conf_, &line, &ignored);
  ASSERT_NE(rest, nullptr);
  // What comes back starts right after the keyword, with its blank still in front. BEGIN and begin
  // are accepted as well as Begin.
  EXPECT_STREQ(rest, " Other");
  EXPECT_EQ(line, 5);
  EXPECT_EQ(ignored, 1);
  ASSERT_EQ(Numbers(), Strings{"23/5421"});
  EXPECT_EQ(g_msgs[0].text, "Line 1 file " + path_ + " <stray words> is incorrect, expect 'Begin' keyword, ignored.");

  g_msgs.clear();
  // Skipping uses the same position in the record as getBeginLine_conf, so the next search starts
  // after the End line. An End without a name, or with a wrong one, is reported but still closes
  // the section.
  doSkipSection_conf(conf_, &line, "qrt.conf", "Other");
  EXPECT_EQ(line, 8);
  ASSERT_NE(getBeginLine_conf(conf_, &line, &ignored), nullptr);
  EXPECT_EQ(ignored, 0);
  doSkipSection_conf(conf_, &line, "qrt.conf", "Third");
  // The flag may be left out by passing null.
  ASSERT_NE(getBeginLine_conf(conf_, &line, nullptr), nullptr);
  doSkipSection_conf(conf_, &line, "qrt.conf", "Last");
  EXPECT_EQ(Numbers(), (Strings{"23/5419", "23/5420", "33/33"}));
  EXPECT_EQ(g_msgs[0].text, "qrt.conf(8): Section ended without section name, ignored");
  EXPECT_EQ(g_msgs[1].text, "qrt.conf(11): Section Third ended with wrong section name: Wrong, ignored");
  EXPECT_EQ(g_msgs[2].text, "doSkipSection_conf: qrt.conf(12): Premature EOF in section Last");

  EXPECT_EQ(getBeginLine_conf(nullptr, &line, &ignored), nullptr);
  EXPECT_EQ(ignored, 0);
  doSkipSection_conf(nullptr, &line, "qrt.conf", "x");
}

TEST(ConfStack, GrowsByDoublingAndRefusesNulls) {
  pStack *s = initStack();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->top, -1);
  EXPECT_EQ(s->size, 5);
  confNode nodes[12] = {};
  for (confNode &n : nodes) EXPECT_EQ(pushStack(s, &n), 0);
  // Twelve pushes grow the stack from 5 to 10 to 20 entries; top is the index of the last one, so
  // 11.
  EXPECT_EQ(s->size, 20);
  EXPECT_EQ(s->top, 11);
  // Since a null node is refused, null from popStack can only mean an empty stack or no stack.
  EXPECT_EQ(pushStack(s, nullptr), -1);
  EXPECT_EQ(pushStack(nullptr, &nodes[0]), -1);
  for (int i = 11; i >= 0; --i) EXPECT_EQ(popStack(s), &nodes[i]);
  EXPECT_EQ(popStack(s), nullptr);
  EXPECT_EQ(popStack(nullptr), nullptr);
  freeStack(s);
  freeStack(nullptr);
}

// A generated file of well-formed nestings over conditions C0 to C3, with a
// distinct text on every text line.
class Nesting {
 public:
  // The generator's sequence is fixed by the C++ standard, so a failing seed gives the same file
  // again.
  explicit Nesting(unsigned seed) : rng_(seed) {}

  std::string Make() {
    out_.clear();
    lines_ = 0;
    Block(0);
    return out_;
  }

 private:
  // Gives 0 to n - 1; n must be above zero.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  void Put(const std::string &l) {
    out_ += l + "\n";
    // Counts every line written, directives and blank ones too, so lines_ + 1 is the number of the
    // next line.
    ++lines_;
  }
  std::string Cond() { return "C" + std::to_string(Pick(4)); }
  // The top level gets 6 to 11 items and an inner block 0 to 3, so branches may be empty. No #if
  // is opened at depth 4, which ends the recursion.
  void Block(int depth) {
    for (int items = depth == 0 ? 6 + Pick(6) : Pick(4); items > 0; --items) {
      if (depth < 4 && Pick(3) == 0) {
        Put("#if " + Cond());
        Block(depth + 1);
        // A chain has up to two #elif branches and then, half the time, an #else. That order and
        // the closing #endif keep the file well formed.
        for (int e = Pick(3); e > 0; --e) {
          Put("#elif " + Cond());
          Block(depth + 1);
        }
        if (Pick(2) == 0) {
          Put("#else");
          Block(depth + 1);
        }
        Put("#endif");
      } else if (Pick(8) == 0) {
        Put("");
      } else {
        // The text names its own line number, which lets the test check numbers without a second
        // list.
        Put("t" + std::to_string(lines_ + 1));
      }
    }
  }

  std::mt19937 rng_;
  std::string out_;
  int lines_ = 0;
};

TEST_F(GetConf, AgreesWithUnifdefOnGeneratedNestings) {
  if (access("/usr/bin/unifdef", X_OK) != 0) GTEST_SKIP() << "unifdef is not installed";
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    std::string text = Nesting(seed).Make();
    ASSERT_NE(Read(text), nullptr);
    std::vector<std::string> args = {"unifdef"};
    for (int c = 0; c < 4; ++c) {
      // The low four bits of the seed choose the conditions: seed 5 switches on C0 and C2. Seeds 1
      // to 150 go through all 16 combinations.
      const bool on = (seed >> c) & 1;
      const std::string name = "C" + std::to_string(c);
      // Each condition is either defined or undefined, because unifdef leaves alone an #if on a
      // name it was not told about.
      args.push_back(on ? "-D" + name + "=1" : "-U" + name);
      // A generated file may not use all four conditions, so an unlisted name is passed over here,
      // where Set would fail the test.
      for (int i = 0; i < conf_->numConds; ++i) {
        if (name == conf_->conds[i]) conf_->values[i] = on;
      }
    }
    args.push_back(path_);
    ovxtest::ChildResult r = ovxtest::RunProgram(args);
    // unifdef exits with 0 when its output equals the input and with 1 when it differs; both are
    // good runs.
    ASSERT_TRUE(r.exited && (r.exit_code == 0 || r.exit_code == 1)) << r.err;
    Strings kept;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) kept.push_back(l);
    Strings ours;
    for (const auto &[n, l] : Walk(0)) {
      ours.push_back(l);
      EXPECT_EQ(l, "t" + std::to_string(n));  // each line keeps its number
    }
    // Blank lines were dropped from unifdef's output above, as the walk returns none.
    EXPECT_EQ(ours, kept) << text;
  }
}

}  // namespace
