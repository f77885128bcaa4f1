// Message catalogue, time stamps, Shift-JIS-aware search and escape conversions.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "base.h"
#include "support.h"

namespace {

using ovxtest::ScopedEnv;
using ovxtest::ScopedSeam;
using ovxtest::ScopedTimeZone;
using ovxtest::TempDir;

// CatalogueState gives a case the catalogue's start state, before the
// first-use decision (any earlier message lookup makes it), with the built-in
// time-stamp formats; afterwards it releases what the case made and puts the
// earlier state back.
class CatalogueState {
 public:
  // Member initialisers run before this body, so the formats are reset with both flags at 0 and no
  // descriptor in place.
  CatalogueState() { _i18n_ctime_init(nullptr); }
  ~CatalogueState() {
    // The destructor body runs before the members put the old values back. Clearing the flag first
    // makes the next call choose the built-in formats instead of a catalogue.
    I18nRunningFlag = 0;
    _i18n_ctime_init(nullptr);  // releases formats copied from a catalogue
  }

 private:
  ScopedSeam<int> init_{I18nInitFlag, 0};
  ScopedSeam<int> running_{I18nRunningFlag, 0};
  ScopedSeam<nl_catd> catd_{qr_catd, nullptr};
  // No start value is given here: the member only keeps the current one, because a test assigns
  // masterVaqDown directly.
  ScopedSeam<int> masterDown_{masterVaqDown};
};

// A catalogue built by the system's gencat from |messages| in gencat's source
// form; NLSPATH points at its folder so the catalogue counts as in use.
class CatalogueTest : public testing::Test {
 protected:
  // The assertions inside end only this helper, so a test must wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well. _i18n_init needs NLSPATH to be set already, which the
  // nlspath_ member has done by then.
  void Build(const std::string &messages) {
    std::string src = dir_.Write("ovx.msg", messages);
    path_ = dir_.Join("ovx.cat");
    auto r = ovxtest::RunProgram({"gencat", path_, src});
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
    ASSERT_EQ(_i18n_init(1), 0);
    ASSERT_EQ(I18nRunningFlag, 1);
    // The path contains a slash, so catopen opens that file directly without searching NLSPATH.
    cat_ = catopen(path_.c_str(), 0);
    ASSERT_NE(cat_, reinterpret_cast<nl_catd>(-1));
  }
  void TearDown() override {
    if (qr_catd != nullptr) _i18n_end();
  }

  CatalogueState state_;
  TempDir dir_;
  // Initialised from dir_, which therefore has to be declared above it.
  ScopedEnv nlspath_{"NLSPATH", dir_.path() + "/%N.cat"};
  std::string path_;
  nl_catd cat_ = nullptr;
};

// In set 23 an error code's text has the number 100 + code, so 169 belongs to code 69. Number 2 is
// the generic form and 202 the text for a master that is down. In set 35 the number is the time
// form plus one, so 2 is form 1.
const char kMessages[] =
    "$set 7\n"
    "1 bonjour\n"
    "$set 23\n"
    "2 Erreur %d\n"
    "103 Mauvais arguments\n"
    "104 100% sure %s\n"
    "169 Echec d'une operation de fichier\n"
    "202 Le maitre est en panne\n"
    "$set 35\n"
    "2 %Y-%m-%d %H:%M:%S\n";

TEST(CatalogueOff, WithoutNlspathDefaultsComeBackThemselves) {
  CatalogueState state;
  ScopedEnv off("NLSPATH", std::nullopt);
  const char *dflt = "built-in text";
  // Comparing char pointers checks identity: with the catalogue off, the default comes back
  // without being copied.
  EXPECT_EQ(_i18n_msg_get(nullptr, QR_NL_SETN, 103, dflt), dflt);
  EXPECT_EQ(I18nInitFlag, 1);
  EXPECT_EQ(I18nRunningFlag, 0);
  // The decision is made once: a later NLSPATH changes nothing.
  ScopedEnv on("NLSPATH", "/nonexistent/%N");
  EXPECT_EQ(_i18n_msg_get(nullptr, QR_NL_SETN, 103, dflt), dflt);
  char a[] = "one", b[] = "two";
  char *defaults[] = {a, b, nullptr};
  int ids[] = {1, 2};
  EXPECT_EQ(_i18n_msgArray_get(nullptr, 7, ids, defaults), defaults);
  _i18n_ctime_init(nullptr);
  // The format table must point at the built-in strings themselves, not at copies.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(i18nCTFormatStr[i], i18n_ct_format[i]);
}

TEST(CatalogueOn, NoDescriptorGivesDefaults) {
  CatalogueState state;
  // The variable only has to be set for the catalogue to count as in use, even though nothing can
  // be opened through this path.
  ScopedEnv on("NLSPATH", "/nonexistent/%N");
  const char *dflt = "built-in text";
  EXPECT_EQ(_i18n_msg_get(nullptr, QR_NL_SETN, 103, dflt), dflt);
  EXPECT_EQ(I18nRunningFlag, 1);
  // A failed catopen's descriptor is no catalogue either.
  qr_catd = reinterpret_cast<nl_catd>(-1);
  EXPECT_EQ(_i18n_msg_get(nullptr, QR_NL_SETN, 103, dflt), dflt);
  // errno is cleared first, so the EBADF seen afterwards must come from closing the bad
  // descriptor. The call drops the descriptor even though it fails, and a second call with none
  // left fails too.
  errno = 0;
  EXPECT_EQ(_i18n_end(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(qr_catd, nullptr);
  EXPECT_EQ(_i18n_end(), -1);
  qrerrno = QRE_BAD_ARGS;
  EXPECT_STREQ(qr_sysmsg(), "Bad arguments");
}

TEST(CatalogueOn, InitAcceptsModulesOneToTwelveAndDropsTheDescriptor) {
  CatalogueState state;
  ScopedEnv on("NLSPATH", "/nonexistent/%N");
  // This value serves as a mark: it must survive the two rejected calls and be replaced by null in
  // the accepted one.
  qr_catd = reinterpret_cast<nl_catd>(-1);
  EXPECT_EQ(_i18n_init(0), -1);
  EXPECT_EQ(_i18n_init(13), -1);
  // A rejected module number leaves the initialised flag at 0, although the running flag is
  // already on.
  EXPECT_EQ(I18nInitFlag, 0);
  EXPECT_EQ(I18nRunningFlag, 1);
  EXPECT_EQ(qr_catd, reinterpret_cast<nl_catd>(-1));
  EXPECT_EQ(_i18n_init(12), 0);
  EXPECT_EQ(I18nInitFlag, 1);
  EXPECT_EQ(qr_catd, nullptr);
}

TEST_F(CatalogueTest, TranslatedTextsBySetAndNumber) {
  ASSERT_NO_FATAL_FAILURE(Build(kMessages));
  const char *dflt = "hello";
  // Through an explicit descriptor, and through qr_catd when none is given.
  EXPECT_STREQ(_i18n_msg_get(cat_, 7, 1, dflt), "bonjour");
  // qr_catd is still null here, so a null descriptor leads to the default.
  EXPECT_EQ(_i18n_msg_get(nullptr, 7, 1, dflt), dflt);
  qr_catd = cat_;
  EXPECT_STREQ(_i18n_msg_get(nullptr, 7, 1, dflt), "bonjour");
  // A missing number in a known set and a missing set both give the default pointer itself.
  EXPECT_EQ(_i18n_msg_get(nullptr, 7, 2, dflt), dflt);
  EXPECT_EQ(_i18n_msg_get(nullptr, 8, 1, dflt), dflt);

  struct Case {
    int code, err, masterDown;
    std::string expected;
  } cases[] = {
      {QRE_BAD_ARGS, 0, 0, "Mauvais arguments"},
      {QRE_FILE_SYS, ENOENT, 0, std::string("Echec d'une operation de fichier: ") + std::strerror(ENOENT)},
      // Without a system text the table's own text is used.
      {QRE_FILE_SYS, 0, 0, "File operation failed: unknown system error 0"},
      {500, 0, 0, "Erreur 500"},
      // A number without a code takes the generic form, translated too.
      {65, 0, 0, "Erreur 65"},
      {QRE_VAQ_DOWN, 0, 1, "Le maitre est en panne"},
      {QRE_VAQ_DOWN, 0, 0, "VAQ is down; try later"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    qrerrno = c.code;
    errno = c.err;
    masterVaqDown = c.masterDown;
    // Code, errno and the master flag are all set for each case, as the lookup depends on all
    // three and keeps nothing from the previous round.
    EXPECT_EQ(qr_sysmsg(), c.expected);
  }

  char a[] = "first", b[] = "second";
  char *defaults[] = {a, b, nullptr};
  // Number 103 exists in the catalogue and 999 does not, so one element is translated and the
  // other falls back to its default. The null that ends defaults also ends the result.
  int ids[] = {103, 999};
  char **texts = _i18n_msgArray_get(cat_, QR_NL_SETN, ids, defaults);
  ASSERT_NE(texts, nullptr);
  EXPECT_STREQ(texts[0], "Mauvais arguments");
  EXPECT_STREQ(texts[1], "second");
  // The fallback text is a copy, unlike the case without a catalogue, where the caller's own array
  // is returned.
  EXPECT_NE(texts[1], b);
  EXPECT_EQ(texts[2], nullptr);
  // No fallback to qr_catd; the previous array is released.
  texts = _i18n_msgArray_get(nullptr, QR_NL_SETN, ids, defaults);
  ASSERT_NE(texts, nullptr);
  EXPECT_STREQ(texts[0], "first");
  for (long n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Fails the n-th allocation. Since the third one still fires, a call makes at least three, and
    // a failure at any of these points must give null and set qrerrno.
    auto fail = ovxtest::FailAllocation::Nth(n);
    qrerrno = 0;
    EXPECT_EQ(_i18n_msgArray_get(cat_, QR_NL_SETN, ids, defaults), nullptr);
    EXPECT_EQ(qrerrno, QRE_I18N_CATOPEN);
    EXPECT_TRUE(fail.Fired());
  }

  EXPECT_EQ(_i18n_end(), 0);
  EXPECT_EQ(qr_catd, nullptr);
  EXPECT_EQ(_i18n_msg_get(nullptr, 7, 1, dflt), dflt);
  catclose(cat_);
}

TEST_F(CatalogueTest, TimeFormatsComeFromSet35) {
  // Stamps are written in local time, so the expected texts hold only with the zone fixed.
  ScopedTimeZone tz("UTC");
  ASSERT_NO_FATAL_FAILURE(Build(kMessages));
  _i18n_ctime_init(cat_);
  EXPECT_STREQ(i18nCTFormatStr[1], "%Y-%m-%d %H:%M:%S");
  // Set 35 has no number 7, so form 6 keeps its built-in format.
  EXPECT_STREQ(i18nCTFormatStr[6], "%H:%M:%S");
  EXPECT_STREQ(i18n_ctime(cat_, 1, 1000000000), "2001-09-09 01:46:40");
  EXPECT_STREQ(i18n_ctime(cat_, 6, 1000000000), "01:46:40");
  _i18n_ctime_init(cat_);  // a refill releases the previous copies
  // The descriptor was passed explicitly and qr_catd stayed null, so TearDown does not close it
  // and the test has to.
  catclose(cat_);
}

TEST_F(CatalogueTest, InsertedTextsCannotActAsConversions) {
  ASSERT_NO_FATAL_FAILURE(Build(kMessages));
  qr_catd = cat_;
  qrerrno = QRE_MASTR_UNKNW;
  char buf[QR_ERRSTR_BUFLEN];
  const char *fmt = err_str_(0, "x %M y", buf);
  // err_str_ returns a format, so percent signs in the inserted text are doubled. Otherwise the %s
  // in the message would consume an argument when the result is printed.
  EXPECT_STREQ(fmt, "x 100%% sure %%s y");
  char out[64];
  std::snprintf(out, sizeof out, fmt, "unused");
  EXPECT_STREQ(out, "x 100% sure %s y");
}

TEST_F(CatalogueTest, ComposedTextsAreCutAt255) {
  ASSERT_NO_FATAL_FAILURE(Build("$set 23\n169 " + std::string(300, 'a') + "\n"));
  qr_catd = cat_;
  qrerrno = QRE_FILE_SYS;
  errno = ENOENT;
  std::string text = qr_sysmsg();
  // The translated text alone is 300 characters, so the cut falls inside it and nothing of the
  // system's text remains.
  EXPECT_EQ(text, std::string(255, 'a'));
}

// Expected stamps from Python's own calendar arithmetic and English names, one
// line per form: the seven forms without a catalogue, then the seven built-in
// strftime forms (form 0 without its line break).
std::vector<std::string> PythonStamps(time_t t) {
  // The script works from gmtime but also asserts against time.ctime, which uses local time, so
  // callers set the zone to UTC first. Forms with a catalogue pad the day with a zero, those
  // without pad it with a space.
  const char *script =
      "import sys, time\n"
      "t = int(sys.argv[1]); g = time.gmtime(t)\n"
      "a = ['Mon','Tue','Wed','Thu','Fri','Sat','Sun'][g.tm_wday]\n"
      "b = ['Jan','Feb','Mar','Apr','May','Jun','Jul','Aug','Sep','Oct','Nov','Dec'][g.tm_mon - 1]\n"
      "e = '%2d' % g.tm_mday; d = '%02d' % g.tm_mday\n"
      "T = '%02d:%02d:%02d' % (g.tm_hour, g.tm_min, g.tm_sec); Y = '%d' % g.tm_year\n"
      "hm = '%02d:%02d' % (g.tm_hour, g.tm_min); md = '%02d/%s/%04d' % (g.tm_mon, d, g.tm_year)\n"
      "assert time.ctime(t) == f'{a} {b} {e} {T} {Y}'\n"
      "for x in [f'{a} {b} {e} {T} {Y}', f'{a} {b} {e} {T} {Y}', f'{b} {e} {T} {Y}', f'{a} {b} {e} {T}',\n"
      "          f'{b} {e} {hm}', md, T,\n"
      "          f'{a} {b} {e} {T} {Y}', f'{a} {b} {d} {T} {Y}', f'{b} {d} {T} {Y}', f'{a} {b} {d} {T}',\n"
      "          f'{b} {d} {hm}', md, T]:\n"
      "    print(x)\n";
  auto r = ovxtest::RunProgram({"python3", "-c", script, std::to_string(static_cast<long long>(t))});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 14u);
  // Keeps the two subscripts below valid even when the script failed and printed fewer lines.
  lines.resize(14);
  // Splitting the output into lines removed the break that form 0 ends with, so it is put back.
  lines[0] += "\n";
  lines[7] += "\n";
  return lines;
}

// Midnight, a leap day, single-digit days, the year 2099 and an ordinary time.
const time_t kStampTimes[] = {0, 951782400, 1614912345, 1000000000, 4102444799, 1234567890};

TEST(TimeStamp, FormsWithoutCatalogueMatchAnIndependentFormatter) {
  CatalogueState state;
  ScopedEnv off("NLSPATH", std::nullopt);
  ScopedTimeZone tz("UTC");
  for (time_t t : kStampTimes) {
    SCOPED_TRACE(t);
    auto expected = PythonStamps(t);
    for (int form = 0; form < 7; ++form) {
      SCOPED_TRACE(form);
      EXPECT_EQ(i18n_ctime(nullptr, form, t), expected[form]);
    }
    // Unknown forms read as form 0.
    EXPECT_EQ(i18n_ctime(nullptr, 9, t), expected[0]);
    EXPECT_EQ(i18n_ctime(nullptr, -1, t), expected[0]);
    char small[10];
    i18n_ctime_r(nullptr, 1, t, small, sizeof small);
    // Ten bytes hold nine characters and the terminator, so without a catalogue the stamp is cut:
    // time 0 gives "Thu Jan" and two spaces.
    EXPECT_EQ(small, expected[1].substr(0, 9));
  }
  EXPECT_EQ(std::strlen(i18n_ctime(nullptr, 2, 1000000000)), 20u);
  char two[2] = {'x', 'x'}, one[1] = {'x'};
  // A size of 2 leaves room for one character and the terminator. With size 1 the byte stays as it
  // was, and a null buffer is ignored.
  i18n_ctime_r(nullptr, 1, 0, two, 2);
  EXPECT_EQ(std::string(two, 2), std::string("T\0", 2));
  i18n_ctime_r(nullptr, 1, 0, one, 1);
  EXPECT_EQ(one[0], 'x');
  i18n_ctime_r(nullptr, 1, 0, nullptr, 80);
}

TEST(TimeStamp, BuiltInFormsWithCatalogueMatchAnIndependentFormatter) {
  CatalogueState state;
  ScopedEnv on("NLSPATH", "/nonexistent/%N");
  ScopedTimeZone tz("UTC");
  ASSERT_EQ(_i18n_init(1), 0);
  for (time_t t : kStampTimes) {
    SCOPED_TRACE(t);
    auto expected = PythonStamps(t);
    for (int form = 0; form < 7; ++form) {
      SCOPED_TRACE(form);
      // The second half of the Python lines holds the strftime forms, hence the offset of 7.
      EXPECT_EQ(i18n_ctime(nullptr, form, t), expected[7 + form]);
    }
    EXPECT_EQ(i18n_ctime(nullptr, 7, t), expected[7]);
  }
  // A stamp that does not fit is left empty rather than cut.
  char small[10];
  // The full stamp needs 25 bytes with its terminator. strftime leaves the buffer's contents
  // unspecified when the text does not fit, so the empty string is a promise of i18n_ctime_r
  // itself.
  i18n_ctime_r(nullptr, 1, 0, small, sizeof small);
  EXPECT_STREQ(small, "");
}

TEST(Printf, FormatsIntoItsBufferCutAt1023) {
  EXPECT_STREQ(_i18n_printf("%s=%d", "n", 42), "n=42");
  std::string big(2000, 'z');
  // The terminator takes the last of 1024 bytes.
  EXPECT_EQ(std::strlen(_i18n_printf("%s", big.c_str())), 1023u);
}

TEST(ShiftJis, ByteClassesAtTheirBoundaries) {
  // Lead bytes are 0x81 to 0x9F and 0xE0 to 0xF5; trail bytes are 0x40 to 0x7E and 0x80 to 0xFC.
  // The rows sit on both sides of each edge, and 0x7F is the gap inside the trail range.
  struct Case {
    unsigned char c;
    bool lead, trail;
  } cases[] = {{0x3F, false, false}, {0x40, false, true}, {0x5C, false, true}, {0x7E, false, true},
               {0x7F, false, false}, {0x80, false, true}, {0x81, true, true},  {0x9F, true, true},
               {0xA0, false, true},  {0xDF, false, true}, {0xE0, true, true},  {0xF5, true, true},
               {0xF6, false, true},  {0xFC, false, true}, {0xFD, false, false}, {0x00, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(isSJIS1(c.c) != 0, c.lead);
    EXPECT_EQ(isSJIS2(c.c) != 0, c.trail);
  }
}

TEST(ShiftJis, TrailBytesAreNotSeparators) {
  struct Case {
    const char *text;
    int c;
    bool mode;
    int first, last;  // offsets, -1 for null
  } cases[] = {
      // 0x81 0x5C is one character; only the later backslash is a separator.
      {"\x81\\a\\b", '\\', true, 3, 3},
      {"\x81\\a\\b", '\\', false, 1, 3},
      {"a\\\x81\\", '\\', true, 1, 1},
      {"a\\\x81\\", '\\', false, 1, 3},
      // The second 0x81 is the first one's trail byte, so 0x5C stands alone.
      {"\x81\x81\\", '\\', true, 2, 2},
      {"\x81\x81", 0x81, true, 0, 0},
      // A lead byte before the terminator has no trail byte.
      {"\x81", 0, true, 1, -1},
      {"abc", 0, false, 3, -1},
      {"abc", 'z', true, -1, -1},
      {"", 'a', true, -1, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << ovxtest::Hex(c.text, std::strlen(c.text)) << " mode " << c.mode);
    // The mode is global and outlasts the call, so each case sets it explicitly.
    tzk_set_shift_jis(c.mode);
    const char *f = tzk_strchr(c.text, c.c);
    const char *l = tzk_strrchr(c.text, c.c);
    EXPECT_EQ(f == nullptr ? -1 : f - c.text, c.first);
    EXPECT_EQ(l == nullptr ? -1 : l - c.text, c.last);
  }
  EXPECT_EQ(tzk_strchr(nullptr, 'a'), nullptr);
  EXPECT_EQ(tzk_strrchr(nullptr, 'a'), nullptr);

  tzk_set_shift_jis(1);
  // This asks whether the text starts with a complete two-byte character. A lone lead byte, a
  // later one and null all give 0, as does any text once the mode is off.
  EXPECT_EQ(isSHIFT_JIS("\x81\\"), 1);
  EXPECT_EQ(isSHIFT_JIS("\\\x81"), 0);
  EXPECT_EQ(isSHIFT_JIS("\x81"), 0);
  EXPECT_EQ(isSHIFT_JIS(nullptr), 0);
  tzk_set_shift_jis(0);
  EXPECT_EQ(isSHIFT_JIS("\x81\\"), 0);
}

TEST(ShiftJis, ModeOffAgreesWithTheStandardSearches) {
  const char *texts[] = {"a,b,c", "\x81,\x82,", ",,", "", "x\x9f\x40y"};
  tzk_set_shift_jis(0);
  for (const char *t : texts) {
    // Zero is left out because tzk_strrchr returns null for it, where strrchr would return the
    // terminator. 0x40 follows 0x9F in one text, a pair that would hide it with the mode on.
    for (int c : {int{','}, int{'a'}, 0x40, int{'q'}}) {
      SCOPED_TRACE(testing::Message() << ovxtest::Hex(t, std::strlen(t)) << " " << c);
      EXPECT_EQ(tzk_strchr(t, c), std::strchr(t, c));
      EXPECT_EQ(tzk_strrchr(t, c), std::strrchr(t, c));
    }
  }
}

// The conversion works in place, so it gets a writable, terminated copy. No extra room is needed,
// as a six-character escape becomes at most three bytes.
std::string Converted(const std::string &in) {
  std::vector<char> buf(in.begin(), in.end());
  buf.push_back('\0');
  convertToUTF8(buf.data());
  return std::string(buf.data());
}

TEST(UnicodeEscapes, BecomeUtf8AtEveryLengthBoundary) {
  struct Case {
    // Code 0xE9 needs two bytes, 0xC3 and 0xA9. Zero becomes 0xC0 0x80 so that it cannot end the
    // string early. An escape without four hexadecimal digits stays as it is, and scanning goes on
    // behind it.
    const char *in;
    std::string out;
  } cases[] = {
      {"\\u0041", "A"},
      {"x\\u00e9y", "x\xC3\xA9y"},
      {"\\u007F", "\x7F"},
      {"\\u0080", "\xC2\x80"},
      {"\\u07FF", "\xDF\xBF"},
      {"\\u0800", "\xE0\xA0\x80"},
      {"\\uFFFF", "\xEF\xBF\xBF"},
      {"\\u0000end", "\xC0\x80" "end"},
      // Surrogate halves are each converted by themselves.
      {"\\uD83D\\uDE00", "\xED\xA0\xBD\xED\xB8\x80"},
      {"\\u00G1", "\\u00G1"},
      {"ab\\u", "ab\\u"},
      {"\\u12", "\\u12"},
      {"\\u\\u0041", "\\uA"},
      {"\\\\u0041", "\\A"},
      {"plain", "plain"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ovxtest::Hex(Converted(c.in).data(), Converted(c.in).size()), ovxtest::Hex(c.out.data(), c.out.size()));
  }
  convertToUTF8(nullptr);
}

TEST(UnicodeEscapes, AgreeWithIconvOverTheBasicPlane) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16BE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Starts at 1 because the two converters differ on zero: iconv writes a plain zero byte.
  // Surrogates are skipped since iconv rejects them when they stand alone.
  for (unsigned cp = 1; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // UTF-16BE puts the high byte first and needs no byte order mark.
    char in[2] = {static_cast<char>(cp >> 8), static_cast<char>(cp & 0xFF)};
    char out[8];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << cp;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", cp);
    ASSERT_EQ(Converted(escape), std::string(out, op)) << cp;
  }
  iconv_close(cd);
}

TEST(OctalEscapes, BecomeBytesOnlyWhenSwitchedOn) {
  // Exactly three octal digits from 200 to 377 make a byte: 351 is 233, or 0xE9. 151 is too small
  // and 400 too large, so both stay as text.
  struct Case {
    const char *in;
    std::string out;
  } cases[] = {
      {"\\x351", "\xE9"},      {"a\\x200b\\x377", "a\x80" "b\xFF"},
      {"\\x400", "\\x400"},    {"\\x35", "\\x35"},
      {"\\x151", "\\x151"},    {"\\x3", "\\x3"},
      {"\\x38a", "\\x38a"},    {"\\x\\x351", "\\x\xE9"},
      {"none", "none"},
  };
  std::vector<std::vector<char>> storage;
  std::vector<char *> argv;
  for (const auto &c : cases) {
    // The extra one copies the terminator too, since the conversion works on C strings in place.
    storage.emplace_back(c.in, c.in + std::strlen(c.in) + 1);
  }
  for (auto &s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  {
    // Only the value changes between the two halves: "yes" leaves the conversion off, "Y" switches
    // it on. The inner scope ends this setting before the second one begins.
    ScopedEnv off("QRT_CONVERT_8BIT_INPUT", "yes");
    qr_convertInput(static_cast<int>(storage.size()), argv.data());
    EXPECT_STREQ(argv[0], "\\x351");
  }
  ScopedEnv on("QRT_CONVERT_8BIT_INPUT", "Y");
  // This count includes the closing null pointer, unlike the call above.
  qr_convertInput(static_cast<int>(argv.size()), argv.data());  // a null entry is passed over
  for (size_t i = 0; i < storage.size(); ++i) {
    SCOPED_TRACE(cases[i].in);
    EXPECT_EQ(std::string(argv[i]), cases[i].out);
  }
  qr_convertInput(1, nullptr);
}

}  // namespace
