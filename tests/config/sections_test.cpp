// The section grammar of definition files: finding and closing sections, the
// three reading modes, column tables, horizontal sections and administrator
// lists.
#include <pwd.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "defs_fixture.h"
#include "ovx_alloc.h"

namespace {

using defstest::DefsTest;
using defstest::g_msgs;
using defstest::KeyList;
using defstest::Numbers;
using Strings = std::vector<std::string>;

// The three ways of reading: comment-stripping (getBeginLine), raw then
// spliced (getBeginLineFilterInclude), and the section-body reader.
enum class Mode { kStripped, kRawSpliced, kBody };

// One text read once by one reader. `want` is the rest of the line after the Begin keyword, or the
// whole line for an #include line and for the body reader. `line` counts physical lines, so
// passed-over and joined lines add to it: "x", then a Begin line continued onto a second, gives 3.
struct ModeCase {
  const char *name;
  Mode mode;
  const char *text;
  const char *want;  // null: end of file
  int line;          // the counter afterwards
};

// The modes differ most over '#'. The stripping reader keeps one inside quotes, the raw reader
// keeps it anywhere on a Begin line, and the body reader cuts there even inside quotes, so KEY="a
// # b" comes back as KEY="a with its trailing blank.
TEST_F(DefsTest, ReadingModes) {
  const ModeCase cases[] = {
      {"comment ends the line", Mode::kStripped, "x\n# Begin hidden\nBegin  A # note\n", "  A", 3},
      {"# inside quotes is kept", Mode::kStripped, "Begin \"a # b\"\n", " \"a # b\"", 1},
      {"continuation joined", Mode::kStripped, "Begin \\\nA\n", "  A", 2},
      {"no Begin line", Mode::kStripped, "Beginning A\nx\n", nullptr, 2},
      {"raw keeps #", Mode::kRawSpliced, "Begin A # kept\n", " A # kept", 1},
      {"raw joins continuations", Mode::kRawSpliced, "x\nBegin \\\n  A\n", "    A", 3},
      {"raw returns #include", Mode::kRawSpliced, "# c\n  #INCLUDE \"/x\" # y\nBegin A\n", "  #INCLUDE \"/x\" # y", 2},
      {"raw passes comments over", Mode::kRawSpliced, "# Begin hidden\nBEGIN B\n", " B", 2},
      {"body cuts at the first #", Mode::kBody, "# c\n  KEY=\"a # b\"\n", "KEY=\"a ", 2},
      {"body joins continuations", Mode::kBody, "a \\\nb # c\n", "a  b ", 2},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *fp = Open(c.text);
    // With `begun` and `included` both 0 the stream counts as a main file before its first
    // section, the one state in which the raw reader hands back an #include line instead of
    // refusing it.
    int line = 0, begun = 0, included = 0, err = 0;
    const char *got = nullptr;
    switch (c.mode) {
      case Mode::kStripped: got = getBeginLine(fp, &line); break;
      case Mode::kRawSpliced: got = getBeginLineFilterInclude(fp, &line, &begun, "f", &included, &err); break;
      case Mode::kBody: got = getNextLineFilterInclude(fp, &line, 0, "f", &included, &err); break;
    }
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(err, 0);
  }
  // Messages are not cleared between cases, so this one check covers the whole table: passing over
  // comments and non-Begin lines must stay silent in these readers.
  EXPECT_TRUE(g_msgs.empty());
}

// A body line that the stream's buffer holds whole reads as one that comes
// a byte at a time: white space, blank lines, a NUL byte, backslashes inside
// and at the end, comments, a line longer than the line buffers.
TEST_F(DefsTest, BodyLinesAlikeWhateverTheStreamHolds) {
  // The explicit length 13 (3 + NUL + 8 + newline) is needed because a string built from a plain
  // char pointer would stop at the NUL and lose "cut here".
  const std::string text = std::string("start\nfirst\trow \r\n\n   \t \na\\b c\njoin \\  \nnext\n") +
                           std::string("nul\0cut here\n", 13) + "  # note\nx # y\n" + std::string(9000, 'w') +
                           "\nlast\n";
  const std::vector<std::pair<std::string, int>> want = {
      {"start", 1},  {"first row", 2}, {"a\\b c", 5}, {"join  next", 7}, {"nul", 8},
      {"x ", 10},    {std::string(9000, 'w'), 11},      {"last", 12}};
  for (const bool unbuffered : {false, true}) {
    SCOPED_TRACE(unbuffered);
    FILE *fp = Open(text);
    if (unbuffered) {
      // setvbuf is valid only before any other operation on the stream, so it has to come ahead of
      // the first read.
      ASSERT_EQ(setvbuf(fp, nullptr, _IONBF, 0), 0);
    }
    std::vector<std::pair<std::string, int>> got;
    int line = 0, included = 0, err = 0;
    while (char *l = getNextLineFilterInclude(fp, &line, 0, "f", &included, &err)) got.emplace_back(l, line);
    EXPECT_EQ(got, want);
    // The last call, which meets end of file and returns null, must not move the counter past the
    // twelve lines of the text.
    EXPECT_EQ(line, 12);
    EXPECT_EQ(err, 0);
  }
  EXPECT_TRUE(g_msgs.empty());
}

TEST_F(DefsTest, BeginInAnyCaseAndTheWarningReader) {
  FILE *fp = Open("Begin A\nbegin B\nBEGIN C\n");
  Strings names;
  int line = 0;
  while (char *rest = getBeginLine(fp, &line)) names.push_back(getNextWord_(&rest));
  EXPECT_EQ(names, (Strings{"A", "B", "C"}));

  // Passed-over lines are logged with their numbers; the comment is not.
  fp = Open("stray one\n# comment\n\nalso stray\nBegin Host\n");
  // The counter belongs to the caller and the readers only add to it, so it is set back for the
  // new stream.
  line = 0;
  char *rest = getBeginLineWarning(fp, &line, "qrt.shared");
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(rest, " Host");
  EXPECT_EQ(line, 5);
  ASSERT_EQ(Numbers(), (Strings{"23/5501", "23/5501"}));
  EXPECT_EQ(g_msgs[0].level, LOG_WARNING);
  EXPECT_EQ(g_msgs[0].text, "getBeginLineWarning: line 1 at file qrt.shared: section begin expected, ignore line.");
  EXPECT_EQ(g_msgs[1].text, "getBeginLineWarning: line 4 at file qrt.shared: section begin expected, ignore line.");
}

// A refused #include is logged, sets `err` and is skipped, and reading goes on to the next Begin.
// In a main file (`included` 0) the first #include is returned and the one after Begin A gives
// 5509; in an included file both are refused with 5508.
TEST_F(DefsTest, IncludeLinesOnlyBeforeTheFirstSectionOfTheMainFile) {
  const char text[] = "#include \"/a\"\nBegin A\n#include \"/b\"\nBegin B\n";
  struct Case {
    int included;
    Strings want;
    Strings numbers;
  };
  for (const Case &c : {Case{0, {"#include \"/a\"", " A", " B"}, {"23/5509"}},
                        Case{1, {" A", " B"}, {"23/5508", "23/5508"}}}) {
    SCOPED_TRACE(c.included);
    g_msgs.clear();
    FILE *fp = Open(text);
    int line = 0, begun = 0, included = c.included, err = 0;
    Strings got;
    while (char *l = getBeginLineFilterInclude(fp, &line, &begun, "qrt.cluster.c1", &included, &err))
      got.push_back(l);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(Numbers(), c.numbers);
    EXPECT_EQ(g_msgs.back().level, LOG_ERR);
  }
  EXPECT_EQ(g_msgs[0].text,
            "getBeginLineFilterInclude(): qrt.cluster.c1 around line 1: Cannot use #include syntax in a file that is "
            "already included in configuration. #include line ignored.");
}

// `result` is 1 when the line closes the section. A missing or wrong name still closes it, with a
// message; 0 means the line is not an End line at all, such as "Ending HostType", where End is
// only a prefix.
struct EndCase {
  const char *line;
  int result;
  const char *number;  // the message, or null
  const char *text;
};

TEST_F(DefsTest, SectionEndsAndTheWarningVariable) {
  const EndCase cases[] = {
      {"End HOSTTYPE", 1, nullptr, nullptr},
      {"end HostType extra", 1, nullptr, nullptr},
      {"End", 1, "23/5400",
       "qrt.shared(7): section HostType ended without section name. Section should end with 'End HostType'. Missing "
       "section name ignored, creating HostType"},
      {"END HostModel", 1, "23/5401",
       "qrt.shared(7): section HostType ended with wrong section name, HostModel. Section should end with 'End "
       "HostType'. Incorrect section name ignored, creating HostType."},
      {"Ending HostType", 0, nullptr, nullptr},
      {"HostType End", 0, nullptr, nullptr},
  };
  for (const EndCase &c : cases) {
    SCOPED_TRACE(c.line);
    g_msgs.clear();
    // The variable lives in the process environment and outlasts a case, so it is removed each
    // time; otherwise a warning from one case would show up in the Warned() check of the next.
    unsetenv("QRT_CONF_WARNING");
    int line = 7;
    EXPECT_EQ(isSectionEnd(c.line, "qrt.shared", &line, "HostType"), c.result);
    // The counter is passed by pointer but only quoted in the messages; testing a line for End
    // must leave it alone.
    EXPECT_EQ(line, 7);
    if (c.number == nullptr) {
      EXPECT_TRUE(g_msgs.empty());
      EXPECT_FALSE(Warned());
    } else {
      EXPECT_EQ(Numbers(), Strings{c.number});
      EXPECT_EQ(g_msgs[0].text, c.text);
      EXPECT_EQ(g_msgs[0].level, LOG_ERR);
      EXPECT_TRUE(Warned());
    }
  }
}

// A commented End does not stop the skip, but a bare End or one with another name does, with a
// message. Reading the next Begin afterwards shows that the skip consumed nothing beyond the End
// line.
TEST_F(DefsTest, SkippingSections) {
  struct Case {
    const char *text;
    Strings numbers;
    const char *next;  // the next section's name after the skip
  };
  const Case cases[] = {
      {"a\n# End A\nEnd A\nBegin Next\n", {}, "Next"},
      {"a\nEND\nBegin Next\n", {"23/5407"}, "Next"},
      {"a\nEnd B\nBegin Next\n", {"23/5408"}, "Next"},
      {"a\nb\n", {"33/33"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    g_msgs.clear();
    FILE *fp = Open(c.text);
    int line = 10;
    doSkipSection(fp, &line, "qrt.cluster.c1", "A");
    EXPECT_EQ(Numbers(), c.numbers);
    char *rest = getBeginLine(fp, &line);
    if (c.next == nullptr) {
      EXPECT_EQ(rest, nullptr);
    } else {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(getNextWord_(&rest), c.next);
    }
  }
  // The log still holds the last case, which has no End: the counter started at 10 and two lines
  // were read before end of file, hence 12.
  EXPECT_EQ(g_msgs[0].text, "doSkipSection: qrt.cluster.c1(12): Premature EOF in section A");
  // Skipping never counts as a warning of the files.
  EXPECT_FALSE(Warned());
}

// Result 1 means the sections pair up, 0 that they do not, and then `section` names the place: the
// section that is open, or the name on the End line when none is open. Names are compared without
// regard to case, as "begin B" with "END b" shows.
TEST_F(DefsTest, SectionIntegrity) {
  struct Case {
    const char *name;
    const char *text;
    int result;
    const char *section;
  };
  const Case cases[] = {
      {"well formed", "Begin A\nx\nEnd A\nbegin B\nEND b\n", 1, nullptr},
      {"no sections", "x\ny\n", 1, nullptr},
      {"Begin inside a section", "Begin A\nBegin B\nEnd B\nEnd A\n", 0, "A"},
      {"End while none is open", "x\nEnd A\n", 0, "A"},
      {"End with another name", "Begin A\nEnd B\n", 0, "A"},
      {"end of file inside", "Begin A\nx\n", 0, "A"},
      {"End without a name passed over", "Begin A\nEnd\nEnd A\n", 1, nullptr},
      {"Begin without a name opens nothing", "Begin\nEnd A\n", 0, "A"},
      {"commented lines do not count", "Begin A\n# Begin B\nEnd A # x\n", 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int line = 0;
    char *section = nullptr;
    EXPECT_EQ(checkSectionIntegrity(Open(c.text), &line, &section), c.result);
    if (c.section == nullptr) {
      EXPECT_EQ(section, nullptr);
    } else {
      ASSERT_NE(section, nullptr);
      EXPECT_STREQ(section, c.section);
    }
    // The name is handed over to the caller, who frees it. Where the check passed it is still
    // null, which free accepts.
    std::free(section);
  }
  int line = 0;
  char *section = nullptr;
  // Missing arguments give 1, the same as a sound file. "Begin A" alone would give 0 as an
  // unclosed section, so the last two calls show that the arguments are tested before the text is
  // judged.
  EXPECT_EQ(checkSectionIntegrity(nullptr, &line, &section), 1);
  EXPECT_EQ(checkSectionIntegrity(Open("Begin A\n"), nullptr, &section), 1);
  EXPECT_EQ(checkSectionIntegrity(Open("Begin A\n"), &line, nullptr), 1);
}

// A position is the column of the key in the header, or -1 if the header lacks it: "MODEL name
// type" puts NAME at 1, TYPE at 2 and MODEL at 0. An exact match also needs every key present.
// Unknown and repeated names fail either way, and columns placed before the failure stay set.
TEST(SectionKeys, KeyMatchExactAndInexact) {
  struct Case {
    const char *header;
    int exact;
    int result;
    std::vector<int> positions;  // of NAME, TYPE, MODEL after the call
  };
  const Case cases[] = {
      {"MODEL name type", 1, 1, {1, 2, 0}},
      {"name type", 0, 1, {0, 1, -1}},
      {"name type", 1, 0, {0, 1, -1}},
      {"name NAME", 0, 0, {0, -1, -1}},
      {"name other", 0, 0, {0, -1, -1}},
      {"", 0, 1, {-1, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    KeyList keys{"NAME", "TYPE", "MODEL"};
    keys[0].position = 5;  // every position is reset first
    EXPECT_EQ(keyMatch(keys.get(), c.header, c.exact), c.result);
    EXPECT_EQ(keys.Positions(), c.positions);
    EXPECT_EQ(keys.Values(), (Strings{"<null>", "<null>", "<null>"}));
  }
}

// A row must have exactly as many words as there are placed keys, here three, with a parenthesised
// group counting as one word and its blank runs squeezed to one. A dash gives an empty string,
// whereas a key without a column stays null.
TEST(SectionKeys, MapValuesRows) {
  // Header "A C D": A column 0, C column 1, D column 2; B never placed.
  struct Row {
    const char *row;
    int result;
    Strings values;  // A, B, C, D
  };
  const Row rows[] = {
      {"x (y  z) -", 0, {"x", "<null>", "y z", ""}},
      {"- - -", 0, {"", "<null>", "", ""}},
      {"x (y)", -1, {"<null>", "<null>", "<null>", "<null>"}},
      {"x y z w", -1, {"<null>", "<null>", "<null>", "<null>"}},
      {"x (y z", -1, {"<null>", "<null>", "<null>", "<null>"}},
      {"", -1, {"<null>", "<null>", "<null>", "<null>"}},
  };
  // One list serves all the rows, so the failing rows also prove that values left by the
  // successful rows before them are cleared rather than kept.
  KeyList keys{"A", "B", "C", "D"};
  ASSERT_EQ(keyMatch(keys.get(), "a c d", 0), 1);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(mapValues(keys.get(), r.row), r.result);
    EXPECT_EQ(keys.Values(), r.values);
  }
  // Two placed keys take a row of two.
  KeyList two{"A", "B", "C", "D"};
  // The header order decides, not the key order: B is column 0 and takes "p q", A is column 1 and
  // takes "r".
  ASSERT_EQ(keyMatch(two.get(), "b a", 0), 1);
  EXPECT_EQ(mapValues(two.get(), "(p q) r"), 0);
  EXPECT_EQ(two.Values(), (Strings{"r", "p q", "<null>", "<null>"}));
}

// ExpectSplitAsMapValues: MapValuesInPlace gives |row| the values, the
// result and the error code that mapValues gives.
void ExpectSplitAsMapValues(const std::string &row) {
  KeyList heap{"A", "B", "C", "D"}, inPlace{"A", "B", "C", "D"};
  ASSERT_EQ(keyMatch(heap.get(), "a c d", 0), 1);
  ASSERT_EQ(keyMatch(inPlace.get(), "a c d", 0), 1);
  qrerrno = 0;
  const int want = mapValues(heap.get(), row.c_str());
  const int wantErr = qrerrno;
  std::string line = row, spare;
  // A different starting value from the 0 used above makes an untouched error code visible: if the
  // in-place split left it alone, 99 would remain and the comparison would fail.
  qrerrno = 99;
  EXPECT_EQ(ovx::MapValuesInPlace(inPlace.get(), line.data(), spare), want);
  EXPECT_EQ(qrerrno, wantErr);
  EXPECT_EQ(inPlace.Values(), heap.Values());
  // `line` and `spare` are destroyed before the key lists, being declared later, so values that
  // may point into them are dropped while both still exist.
  ovx::ClearValues(inPlace.get());
}

// The section readers split their rows in place: every row gives the
// values, the result and the error code that mapValues gives, with and
// without two-byte characters.
TEST(SectionKeys, RowsSplitInPlaceAsMapValuesSplitsThem) {
  const char *const rows[] = {
      "x (y  z) -", "- - -", "x (y)", "x y z w", "x (y z", "", "   a\tb  c  ", "a ( b c ) d", "a () b",
      "a ( ) b", "a (b)c) d", "a (b c)x) d", "a (b c)) d", "a (b c) ) d", "(a)(b) c d", "a (-) b", "a -(b) c",
      "a (b ( c) d", "(a b c", "a b (c d e f g)", "a (b c) d", "a (b c)\td", "a (b\tc) d", "a (b c)d e",
      "a (b c ) d", "a (bc)", "(b c d) e f", "a (b \x81) c", "\x81x (y) z", "a (b\x81)c) d", "a (\x81) b) c",
  };
  // In Shift JIS 0x81 is the first byte of a two-byte character, so the rows that put it before a
  // letter, a blank or a ')' check that both splitters treat the following byte alike in each
  // mode.
  for (int mode : {0, 1}) {
    tzk_set_shift_jis(mode);
    for (const char *row : rows) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " row <" << row << ">");
      ExpectSplitAsMapValues(row);
    }
  }
  // The mode is global to the process and is put back for the tests that follow.
  tzk_set_shift_jis(0);
}

// A group past its first few bytes is looked at sixteen bytes at a time:
// groups of every length about a block's, at the start of a row and well
// inside one, each byte in turn made a tab, a blank or a ')', and with text
// or white space after the ')', split as mapValues splits them.
TEST(SectionKeys, GroupsSplitInPlaceAtEveryLengthAndFault) {
  // The header places three keys, so the two words of the longer prefix plus an unaltered group
  // make a full row. With the empty prefix the same group is one word, and the row must be refused
  // alike.
  for (const char *before : {"", "name pppppppppppppppppppp "}) {
    for (size_t n : {1, 7, 8, 9, 10, 15, 16, 17, 24, 31, 32, 33, 47, 48, 49, 63, 64, 65}) {
      std::string text;  // words of three letters one blank apart
      for (size_t i = 0; i < n; ++i) text += i % 4 == 3 ? ' ' : 'w';
      // A length such as 8 would end in a blank, which is one of the alterations tried below; the
      // unaltered group should not have it already, so "www www " becomes "www wwww".
      if (text.back() == ' ') text.back() = 'w';
      // The unaltered group comes first, followed by three variants for each byte: length 7 gives
      // 1 + 7 * 3 = 22 groups, each tried with five endings.
      std::vector<std::string> groups{text};
      for (size_t at = 0; at < n; ++at) {
        for (char fault : {'\t', ' ', ')'}) {
          groups.push_back(text);
          groups.back()[at] = fault;
        }
      }
      for (const std::string &group : groups) {
        for (const char *after : {"", " x", "x", "\ty", ") z"}) {
          const std::string row = before + ("(" + group + ")") + after;
          SCOPED_TRACE(testing::Message() << "row <" << row << ">");
          ExpectSplitAsMapValues(row);
        }
      }
    }
  }
}

TEST(SectionKeys, MapValuesNoStripKeepsSpacingAndLeavesOldValuesToTheCaller) {
  KeyList keys{"A", "B"};
  ASSERT_EQ(keyMatch(keys.get(), "A B", 1), 1);
  ASSERT_EQ(mapValuesNoStrip(keys.get(), "(x   y) -"), 0);
  EXPECT_EQ(keys.Values(), (Strings{"x   y", ""}));
  // The caller keeps the first row's values; the next row does not free them.
  char *kept[2] = {keys[0].val, keys[1].val};
  // One word for two columns fails, yet both pointers are still set to null without being freed.
  // The copies in `kept` are then the only way to reach the first row's strings.
  EXPECT_EQ(mapValuesNoStrip(keys.get(), "only"), -1);
  EXPECT_EQ(keys.Values(), (Strings{"<null>", "<null>"}));
  EXPECT_STREQ(kept[0], "x   y");
  std::free(kept[0]);
  std::free(kept[1]);
}

TEST(SectionKeys, FailedRowsLeaveNothingBehindWhenMemoryRunsOut) {
  KeyList keys{"A", "B", "C"};
  ASSERT_EQ(keyMatch(keys.get(), "A B C", 1), 1);
  bool succeeded = false;
  // Each round makes a later allocation fail, until `n` passes the number the call makes and the
  // row succeeds. The limit of 19 rounds keeps a call that fails every time from looping forever.
  for (long n = 1; n < 20 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    // The failure is armed for this one call and disarmed straight after, so the checks and the
    // key list's own work are not hit by it.
    ovx::allocFaults.failNth = n;
    int rc = mapValues(keys.get(), "x (y z) w");
    ovx::allocFaults.failNth = 0;
    if (rc == 0) {
      succeeded = true;
      EXPECT_EQ(keys.Values(), (Strings{"x", "y z", "w"}));
    } else {
      EXPECT_EQ(keys.Values(), (Strings{"<null>", "<null>", "<null>"}));
    }
  }
  EXPECT_TRUE(succeeded);
}

TEST(SectionKeys, FreeKeyListFreesPlacedKeysOnly) {
  KeyList keys{"A", "B"};
  ASSERT_EQ(keyMatch(keys.get(), "A", 0), 1);
  ASSERT_EQ(mapValues(keys.get(), "v"), 0);
  char other[] = "not the list's";
  // B has no column, since the header names only A. Its value here is an array on the stack, so
  // passing it to free would be invalid; the pointer is taken out again before the list is
  // destroyed.
  keys[1].val = other;
  freeKeyList(keys.get());
  EXPECT_EQ(keys[0].val, nullptr);
  EXPECT_EQ(keys[1].val, other);
  keys[1].val = nullptr;
  freeKeyList(nullptr);
}

// The lookup returns the key's index, so "servers" gives 1, and the whole word must match apart
// from case. putValue goes by name alone and needs no keyMatch first; an unknown name gives -1 and
// changes nothing.
TEST(SectionKeys, PutValueAndKeywordLookup) {
  KeyList keys{"NAME", "SERVERS"};
  EXPECT_EQ(LiC_checkKeywords(keys.get(), "servers"), 1);
  EXPECT_EQ(LiC_checkKeywords(keys.get(), "SERVER"), -1);
  EXPECT_EQ(putValue(keys.get(), "name", "a"), 0);
  EXPECT_EQ(putValue(keys.get(), "NAME", "b"), 0);  // replaces, the old one freed
  EXPECT_EQ(putValue(keys.get(), "servers", "-"), 0);
  EXPECT_EQ(putValue(keys.get(), "other", "x"), -1);
  EXPECT_EQ(keys.Values(), (Strings{"b", ""}));
}

// `exact` set to 1 requires a value for every key by the End line. `warned` is what Warned() must
// report afterwards.
struct HCase {
  const char *name;
  const char *body;  // from the first body line to End
  int exact;
  int result;
  Strings values;   // of NAME, VALUE, EXTRA
  Strings numbers;  // messages in order
  bool warned;
};

// The key is the first word and the value is what follows the first '=', so "NAME x=y z" gives "y
// z". Faulty lines are logged and skipped with result 0 and a warning. Missing keys under `exact`,
// which also clear the values already read, and end of file give -1 without one.
TEST_F(DefsTest, HorizontalSections) {
  const HCase cases[] = {
      {"plain", "NAME = a\nVALUE=x = y\nEXTRA   =  (p  q) r)\nEnd Sect\n", 0, 0, {"a", "x = y", "p  q) r"}, {}, false},
      {"= inside the second word", "NAME x=y z\nEnd Sect\n", 0, 0, {"y z", "<null>", "<null>"}, {}, false},
      {"( without )", "NAME=(a b\nEnd Sect\n", 0, 0, {"a b", "<null>", "<null>"}, {}, false},
      {"a key twice keeps the later value", "NAME=a\nname=b\nEnd Sect\n", 0, 0, {"b", "<null>", "<null>"}, {},
       false},
      {"dash is empty", "NAME=-\nEnd Sect\n", 0, 0, {"", "<null>", "<null>"}, {}, false},
      {"nothing after =", "NAME=\nVALUE=v\nEnd Sect\n", 0, 0, {"", "v", "<null>"}, {"23/5403"}, true},
      {"missing =", "NAME a\nVALUE=v\nEnd Sect\n", 0, 0, {"<null>", "v", "<null>"}, {"23/5402"}, true},
      {"bad keyword", "OTHER=a\nEnd Sect\n", 0, 0, {"<null>", "<null>", "<null>"}, {"23/5404"}, true},
      {"exact and complete", "NAME=a\nVALUE=b\nEXTRA=c\nEnd Sect\n", 1, 0, {"a", "b", "c"}, {}, false},
      {"exact lacking two keys", "VALUE=b\nEnd Sect\n", 1, -1, {"<null>", "<null>", "<null>"},
       {"23/5405", "23/5405"}, false},
      {"end of file inside", "NAME=a\nVALUE=b\n", 1, -1, {"a", "b", "<null>"}, {"33/33"}, false},
      {"End with another name", "NAME=a\nEnd Other\n", 0, 0, {"a", "<null>", "<null>"}, {"23/5401"}, true},
  };
  for (const HCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_msgs.clear();
    unsetenv("QRT_CONF_WARNING");
    FILE *fp = Open(c.body);
    int line = 0;
    // The caller has read the first body line with the body reader.
    int included = 0, err = 0;
    char *first = getNextLineFilterInclude(fp, &line, 0, "qrt.shared", &included, &err);
    ASSERT_NE(first, nullptr);
    // readHvalues goes on reading from the same stream, so its first line is passed as a copy that
    // those reads cannot overwrite.
    std::string firstCopy = first;
    KeyList keys{"NAME", "VALUE", "EXTRA"};
    EXPECT_EQ(readHvalues(keys.get(), firstCopy.c_str(), fp, "qrt.shared", &line, c.exact, "Sect"), c.result);
    EXPECT_EQ(keys.Values(), c.values);
    EXPECT_EQ(Numbers(), c.numbers);
    for (const auto &m : g_msgs) EXPECT_EQ(m.level, LOG_ERR);
    EXPECT_EQ(Warned(), c.warned);
  }
}

TEST_F(DefsTest, HorizontalSectionMessages) {
  FILE *fp = Open("VALUE=b\nEnd Sect\n");
  // The counter stands at 1 as if "BAD = 1" had been read already. Two more lines bring it to 3,
  // which is what the missing-key messages quote. The bad keyword alone would not fail the
  // section; the missing NAME and EXTRA do.
  int line = 1;
  KeyList keys{"NAME", "VALUE", "EXTRA"};
  EXPECT_EQ(readHvalues(keys.get(), "BAD = 1", fp, "qrt.shared", &line, 1, "Sect"), -1);
  ASSERT_EQ(g_msgs.size(), 3u);
  EXPECT_EQ(g_msgs[0].text, "readHvalues: qrt.shared(1): bad keyword BAD in section Sect, ignoring the line");
  EXPECT_EQ(g_msgs[1].text,
            "readHvalues: qrt.shared(3): required keyword NAME is missing in section Sect, ignoring the section");
  EXPECT_EQ(g_msgs[2].text,
            "readHvalues: qrt.shared(3): required keyword EXTRA is missing in section Sect, ignoring the section");
}

TEST_F(DefsTest, AdministratorListsGrowByDoubling) {
  const struct passwd *root = getpwnam("root");
  ASSERT_NE(root, nullptr);
  // getpwnam may reuse its result on a later call, so the ids are copied before putInLists is
  // given any name.
  const int rootUid = static_cast<int>(root->pw_uid), rootGid = static_cast<int>(root->pw_gid);
  int capacity = 1;
  // The three arrays must come from malloc because putInLists replaces them with larger ones as
  // the list grows.
  admins list = {0, static_cast<int *>(std::malloc(sizeof(int))), static_cast<int *>(std::malloc(sizeof(int))),
                 static_cast<char **>(std::malloc(sizeof(char *)))};
  std::vector<int> capacities;
  for (const char *name : {"root", "no_such_user_x1", "root", "b", "c", "d", "e"}) {
    EXPECT_EQ(putInLists(name, &list, &capacity, "for ClusterAdmins"), 0);
    capacities.push_back(capacity);
  }
  EXPECT_EQ(list.nAdmins, 6);
  // The capacity doubles as soon as an added name fills the list, so a slot stays free: one name
  // in 1 gives 2, two give 4, the duplicate root adds nothing, b is the third, and c as the fourth
  // gives 8.
  EXPECT_EQ(capacities, (std::vector<int>{2, 4, 4, 4, 8, 8, 8}));
  EXPECT_EQ(list.adminIds[0], rootUid);
  EXPECT_EQ(list.adminGIds[0], rootGid);
  // A name unknown to the host is still added, with -1 for both ids.
  EXPECT_EQ(list.adminIds[1], -1);
  EXPECT_EQ(list.adminGIds[1], -1);
  EXPECT_STREQ(list.adminNames[1], "no_such_user_x1");
  EXPECT_EQ(isInlist(list.adminNames, "d", list.nAdmins), 1);
  EXPECT_EQ(isInlist(list.adminNames, "D", list.nAdmins), 0);
  // Only the given number of entries is searched: "e" is the sixth name, so it is not found among
  // the first five. The comparison above is case-sensitive.
  EXPECT_EQ(isInlist(list.adminNames, "e", list.nAdmins - 1), 0);
  // The duplicate is the one message (no trace class, no 5410).
  ASSERT_EQ(Numbers(), Strings{"23/5411"});
  EXPECT_EQ(g_msgs[0].level, LOG_WARNING);
  EXPECT_EQ(g_msgs[0].text, "putInLists: Duplicate user name <root> for ClusterAdmins; ignored");

  g_msgs.clear();
  // The log class is global, so it is restored after the one call that needs tracing; the
  // unknown-user message appears only with that class on.
  const int saved = logclass;
  logclass |= LC_TRACE;
  EXPECT_EQ(putInLists("no_such_user_x2", &list, &capacity, "x"), 0);
  logclass = saved;
  ASSERT_EQ(Numbers(), Strings{"23/5410"});
  EXPECT_EQ(g_msgs[0].level, LOG_DEBUG);
  EXPECT_EQ(g_msgs[0].text, "putInLists: <no_such_user_x2> is not a valid user on this host");

  for (int i = 0; i < list.nAdmins; ++i) std::free(list.adminNames[i]);
  std::free(list.adminNames);
  std::free(list.adminIds);
  std::free(list.adminGIds);
}

// When growing fails, the whole list is released, not just the new name: the count returns to 0
// and the pointers to null, so there is nothing left here to free.
TEST_F(DefsTest, AdministratorListReleasedWhenItCannotGrow) {
  for (long n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    // With room for two, the first name causes no growth. The second then needs four allocations,
    // and the loop fails each in turn.
    int capacity = 2;
    admins list = {0, static_cast<int *>(std::malloc(2 * sizeof(int))),
                   static_cast<int *>(std::malloc(2 * sizeof(int))),
                   static_cast<char **>(std::malloc(2 * sizeof(char *)))};
    ASSERT_EQ(putInLists("a", &list, &capacity, "x"), 0);
    // The second name fills the list: its copy or one of the three grown
    // arrays fails.
    ovx::allocFaults.failNth = n;
    qrerrno = 0;
    EXPECT_EQ(putInLists("b", &list, &capacity, "x"), -1);
    ovx::allocFaults.failNth = 0;
    EXPECT_EQ(qrerrno, QRE_NO_MEM);
    EXPECT_EQ(list.nAdmins, 0);
    EXPECT_EQ(list.adminIds, nullptr);
    EXPECT_EQ(list.adminGIds, nullptr);
    EXPECT_EQ(list.adminNames, nullptr);
  }
  int capacity = 1;
  admins list = {};
  qrerrno = 0;
  EXPECT_EQ(putInLists(nullptr, &list, &capacity, "x"), -1);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
}

}  // namespace
