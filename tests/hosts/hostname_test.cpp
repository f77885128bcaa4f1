// Host-name rules: short-name equality, alphanumeric host ranges (syntax,
// membership, iteration), the encoded strip-domain list and the text helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostname.h"
#include "lib.logmask.h"
#include "support.h"

namespace {

// Case is ignored, and a shorter name matches a longer one if the longer goes on with a dot at
// that point. So "hosta" equals "HostA.site.test" but not "hostab", and either argument may be the
// short one. An empty name equals another empty name but not "a", and a null on either side gives
// 0.
TEST(hostname_equalHost, ShortNamesAndDomains) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"hosta", "HostA.site.test", 1}, {"HOSTA.site.test", "hosta", 1},
      {"hosta.dept", "hosta.dept.site.test", 1}, {"hosta.dept", "hosta.lab", 0},
      {"hosta", "hostab", 0}, {"hostab", "hosta", 0}, {"hosta.x", "hosta.y", 0},
      {"", "", 1}, {"a", "", 0}, {"", "a", 0}, {"hosta", "hosta", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(equalHost_(c.a, c.b), c.want);
  }
  EXPECT_EQ(equalHost_(nullptr, "a"), 0);
  EXPECT_EQ(equalHost_("a", nullptr), 0);
}

// Equal texts count as the same host even when the name cannot be resolved; the .invalid domain is
// reserved for names that do not exist. A null argument gives 0.
TEST(hostname_sameHost, EqualTextsAndOfficialNames) {
  EXPECT_EQ(sameHost_("no-such-host.invalid", "no-such-host.invalid"), 1);
  EXPECT_EQ(sameHost_(nullptr, "a"), 0);
  EXPECT_EQ(sameHost_("a", nullptr), 0);
  // localhost resolves from the hosts file under any spelling of its case to
  // the one official name there.
  EXPECT_EQ(sameHost_("localhost", "LOCALHOST"), 1);
}

// Only the form is judged, so the descending "5-1" passes. There must be a prefix, and the bracket
// group must end the pattern apart from blanks. Fields are numbers or single letters. Empty fields
// beside a comma or extra dashes are tolerated, yet a group with nothing in it, or a dash with
// nothing after it, is refused.
TEST(hostname_range, SyntaxCheck) {
  struct Case {
    const char *pattern;
    int want;
  } cases[] = {
      {"node[1-5]", 1}, {"node[1-5,7]", 1}, {"rack[a-c]", 1}, {"rack[01-03]", 1},
      {"node[5-1]", 1}, {"node[0-0]", 1}, {"node[,]", 1}, {"  node[1]  ", 1},
      {"node[ 1 , 3 ]", 1}, {"node[--1--2]", 1},
      {"node[1-3]x", 0}, {"[1-3]", 0}, {"no]de[1]", 0}, {"node[]", 0}, {"node[1-]", 0},
      {"node[1-2-3]", 0}, {"node[1,a]", 0}, {"node[1a]", 0}, {"node[ab]", 0},
      {"node[1 2]", 0}, {"node[5;]", 0}, {"node[ ]", 0}, {"node[1]]", 0}, {"hostx", 0}, {"", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(checkRangeSyntax(c.pattern), c.want);
  }
  EXPECT_EQ(checkRangeSyntax(nullptr), 0);
}

TEST(hostname_range, SyntaxCheckWithTraceOn) {
  // Every failure path formats its message through the log hook.
  ovxtest::ScopedSeam trace(my_logclass, LC_TRACE);
  for (const char *p : {"hostx", "[1]", "no]de[1]", "node[1]x", "node[]", "node[1,a]", "node[1a]",
                        "node[ab]", "node[1 2]", "node[ ,1]"})
    EXPECT_EQ(checkRangeSyntax(p), 0) << p;
}

// The result is 0 for a number, 1 for a single letter and -1 for anything else, including an empty
// or null field.
TEST(hostname_range, FieldCheckTrimsInPlace) {
  struct Case {
    const char *field;
    int want;
    const char *after;
  } cases[] = {
      {"12", 0, "12"}, {" 007 \t", 0, "007"}, {"b", 1, "b"}, {"b ", 1, "b"}, {"", -1, ""},
      {"   ", -1, ""}, {"1a", -1, "1a"}, {"ab", -1, "ab"}, {"1;", -1, "1;"}, {"1 2", -1, "1 2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    // The function writes to its argument, so it gets a writable copy instead of the string
    // literal.
    std::string buf = c.field;
    EXPECT_EQ(chkRangeField(buf.data()), c.want);
    // Leading blanks are skipped before comparing, so the test holds whether the function moves
    // the text or leaves it in place. Trailing blanks must really be cut: " 007 \t" has to end
    // after 007.
    EXPECT_STREQ(buf.c_str() + std::strspn(buf.c_str(), " \t"), c.after);
  }
  EXPECT_EQ(chkRangeField(nullptr), -1);
}

// The domain is dropped and numbers compare by value, so node03 lies in 1-5. Prefixes are
// case-sensitive. Letters and numbers share one scale of character codes: 'b' is 98, so nodeb lies
// in 90-100 and node98 lies in a-c. A descending range holds its first value alone, so "5-1"
// contains 5 but not 3. A malformed or unbracketed pattern has no members.
TEST(hostname_range, Membership) {
  struct Case {
    const char *name, *pattern;
    int want;
  } cases[] = {
      {"node3.site.test", "node[1-5]", 1}, {"node03", "node[1-5]", 1}, {"node6", "node[1-5]", 0},
      {"nodeb", "node[a-c]", 1}, {"Node3", "node[1-5]", 0}, {"node", "node[1-5]", 0},
      {"node98", "node[a-c]", 1}, {"nodeb", "node[90-100]", 1}, {"node7", "node[1-5,7]", 1},
      {"node5", "node[5-1]", 1}, {"node3", "node[5-1]", 0}, {"node0", "node[0-0]", 1},
      {"  node2", "node[1-3]", 1}, {"node2", "node[1 - 3]", 1}, {"node32", "node[1-3] ", 0},
      {"node1", "node[,]", 0}, {"node1", "node[1-3]x", 0}, {"hostx", "hostx", 0},
      {"node99999999999", "node[1-99999999999]", 1}, {"", "node[1]", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.pattern);
    EXPECT_EQ(nodeInAlphaNumericRange(c.name, c.pattern), c.want);
  }
  EXPECT_EQ(nodeInAlphaNumericRange(nullptr, "node[1]"), 0);
  EXPECT_EQ(nodeInAlphaNumericRange("node1", nullptr), 0);
}

// The buffer is the iteration's whole state: it starts empty, and each call replaces the name in
// it with the following one. A buffer as long as the pattern is enough, because a member is the
// prefix plus a value no longer than its written bounds.
std::vector<std::string> Members(const std::string &pattern, size_t limit = 100) {
  std::vector<char> buf(pattern.size() + 1, '\0');
  std::vector<std::string> out;
  // The limit turns an iteration that failed to end into a failed comparison instead of a hang.
  while (out.size() < limit && nextAlphaNumericRange(buf.data(), pattern.c_str()) != nullptr)
    out.emplace_back(buf.data());
  return out;
}

// Members come in the order written, and leading zeros are lost: "01-03" gives 1, 2, 3. A pattern
// that is not a well-formed range, such as "node[1-]", yields itself once. In "4-6,1-5" the second
// part adds 1, 2 and 3 and stops there, because 4 and 5 have already been yielded.
TEST(hostname_range, Iteration) {
  using V = std::vector<std::string>;
  struct Case {
    const char *pattern;
    V want;
  } cases[] = {
      {"node[1-3,7]", {"node1", "node2", "node3", "node7"}},
      {"rack[a-c]", {"racka", "rackb", "rackc"}},
      {"rack[01-03]", {"rack1", "rack2", "rack3"}},
      {"node[3,1-2]", {"node3", "node1", "node2"}},
      {"hostx", {"hostx"}},
      {"node[5-1]", {"node5"}},
      {"node[0-0]", {"node0"}},
      {"node[,]", {}},
      {"node[1-]", {"node[1-]"}},
      {"node[9-11]", {"node9", "node10", "node11"}},
      // A value that occurs again is not yielded again, so iteration ends.
      {"node[1-3,2]", {"node1", "node2", "node3"}},
      {"node[1-3,2-5,1]", {"node1", "node2", "node3", "node4", "node5"}},
      {"node[4-6,1-5]", {"node4", "node5", "node6", "node1", "node2", "node3"}},
      {"node[2,2,2]", {"node2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Members(c.pattern), c.want);
  }
}

// No position is kept between calls, so iteration can resume from a name the caller supplies. The
// domain is ignored when finding the place: "node2.site.test" is followed by plain "node3". A
// foreign prefix, a null buffer or an empty pattern gives null.
TEST(hostname_range, IterationContinuesFromAnyName) {
  char buf[64] = "node2.site.test";
  ASSERT_NE(nextAlphaNumericRange(buf, "node[1-3]"), nullptr);
  EXPECT_STREQ(buf, "node3");
  EXPECT_EQ(nextAlphaNumericRange(buf, "node[1-3]"), nullptr);
  std::strcpy(buf, "other1");
  EXPECT_EQ(nextAlphaNumericRange(buf, "node[1-3]"), nullptr);
  std::strcpy(buf, "node9");  // not a member: nothing follows it
  EXPECT_EQ(nextAlphaNumericRange(buf, "node[1-3]"), nullptr);
  std::strcpy(buf, "hostx");  // a plain name has one member only
  EXPECT_EQ(nextAlphaNumericRange(buf, "hostx"), nullptr);
  EXPECT_EQ(nextAlphaNumericRange(nullptr, "node[1]"), nullptr);
  EXPECT_EQ(nextAlphaNumericRange(buf, ""), nullptr);
}

// Starting one below the top keeps the test short. The next step reaches INT_MAX, where adding one
// more in an int would overflow. After that, the second range repeats only values already covered,
// so the iteration must end without walking through billions of them.
TEST(hostname_range, HugeRangeStepsWithoutListingMembers) {
  std::string pattern = "n[1-2147483647,1-2147483647]";
  std::vector<char> buf(pattern.size() + 1, '\0');
  std::strcpy(buf.data(), "n2147483646");
  ASSERT_NE(nextAlphaNumericRange(buf.data(), pattern.c_str()), nullptr);
  EXPECT_STREQ(buf.data(), "n2147483647");
  EXPECT_EQ(nextAlphaNumericRange(buf.data(), pattern.c_str()), nullptr);
}

// NoStripDomain ends a case with no domain list, as a process starts: the
// list is the library's heap copy, released by setting none.
struct NoStripDomain {
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the next
  // case does not inherit the list.
  ~NoStripDomain() { setStripDomain_(nullptr); }
};

// Each domain is stored as one length byte followed by its text, and a zero length ends the list.
// "site.test" has 9 characters and "lab.site.test" has 13, hence the bytes 09 and 0d, and 1 + 9 +
// 1 + 13 + 1 = 25 bytes in all. Empty fields between colons are skipped.
TEST(hostname_stripDomain, EncodedBytes) {
  NoStripDomain none;
  ASSERT_EQ(setStripDomain_("site.test:lab.site.test"), 1);
  // Comparing with an explicit size takes in the closing zero byte, which a plain C-string
  // comparison would miss.
  EXPECT_EQ(std::string(myStripDomain, 25), std::string("\x09site.test\x0dlab.site.test\0", 25));
  ASSERT_EQ(ns_setStripDomain_("::site.test:"), 1);
  EXPECT_EQ(std::string(myStripDomain, 12), std::string("\x09site.test\0\0", 12));
  ASSERT_EQ(setStripDomain_(".Site.Test"), 1);  // kept as configured
  EXPECT_EQ(std::string(myStripDomain, 12), std::string("\x0a.Site.Test\0", 12));
  // Separators alone give an empty list, which is still a non-null pointer; a null argument leaves
  // no list at all.
  ASSERT_EQ(setStripDomain_(":"), 1);
  EXPECT_EQ(myStripDomain[0], '\0');
  ASSERT_EQ(setStripDomain_(nullptr), 1);
  EXPECT_EQ(myStripDomain, nullptr);
  EXPECT_EQ(ns_getDupOfStripDomain_(), nullptr);
}

// The longest domain kept is 127 characters, the largest length a signed char can hold. The one of
// 128 is dropped without failing the call, and the domains after it are still stored.
TEST(hostname_stripDomain, OverlongDomainIsLeftOut) {
  NoStripDomain none;
  std::string fits(127, 'a'), tooLong(128, 'b');
  ASSERT_EQ(setStripDomain_((tooLong + ":x.test:" + fits).c_str()), 1);
  std::string want = std::string("\x06x.test") + static_cast<char>(127) + fits;
  // Reading up to the first zero is enough here, since stored lengths are not zero and the closing
  // byte is.
  EXPECT_EQ(std::string(myStripDomain), want);
  setStripDomain_(nullptr);
}

// A failed set returns 0 and does not bring the old list back, so "a.test" is gone afterwards as
// well.
TEST(hostname_stripDomain, NoMemoryLeavesNoList) {
  NoStripDomain none;
  ASSERT_EQ(setStripDomain_("a.test"), 1);
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(setStripDomain_("b.test"), 0);
    EXPECT_EQ(myStripDomain, nullptr);  // nothing is stripped
  }
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(checkRangeSyntax("node[1-3]"), 0);  // no copy to check: not a range
  }
  // Set again because the failed call left no list. Otherwise the null from the duplicate below
  // could mean "no list" and not "no memory".
  ASSERT_EQ(setStripDomain_("a.test"), 1);
  {
    auto fail = ovxtest::FailAllocation::Nth(1);
    EXPECT_EQ(ns_getDupOfStripDomain_(), nullptr);
  }
  setStripDomain_(nullptr);
}

// The copy has its own storage and the same encoding, so replacing the list does not touch it. The
// caller must free it.
TEST(hostname_stripDomain, DuplicateIsTheCallersCopy) {
  NoStripDomain none;
  ASSERT_EQ(setStripDomain_("a.test"), 1);
  char *dup = ns_getDupOfStripDomain_();
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup, myStripDomain);
  // The literal is split because 'a' is a hex digit: in one piece, the escape would take it in as
  // part of the number.
  EXPECT_STREQ(dup, "\x06" "a.test");
  setStripDomain_(nullptr);  // the copy outlives the list
  EXPECT_STREQ(dup, "\x06" "a.test");
  std::free(dup);
}

// The length is the size of the whole buffer, terminator included: "abc" and "defg" make 7
// characters and fill 8 bytes exactly. One character more is cut and reported as -1.
TEST(hostname_text, BoundedAppend) {
  char buf[8] = "abc";
  EXPECT_EQ(my_qr_strcat(buf, 8, "defg"), 0);
  EXPECT_STREQ(buf, "abcdefg");
  std::strcpy(buf, "abc");
  EXPECT_EQ(my_qr_strcat(buf, 8, "defgh"), -1);  // cut, terminated at the last byte
  EXPECT_STREQ(buf, "abcdefg");
  std::strcpy(buf, "abc");
  EXPECT_EQ(my_qr_strcat(buf, 2, "x"), -1);  // text already longer than the length
  EXPECT_STREQ(buf, "abc");
  // Null pointers and a length of 0 are refused before anything is written, so the text stays as
  // it was.
  EXPECT_EQ(my_qr_strcat(buf, 8, nullptr), -1);
  EXPECT_EQ(my_qr_strcat(buf, 0, "x"), -1);
  EXPECT_EQ(my_qr_strcat(nullptr, 8, "x"), -1);
  EXPECT_STREQ(buf, "abc");
  // With a length of 4, "abc" and its terminator leave no room. Appending nothing still succeeds,
  // while one character more fails and changes nothing.
  EXPECT_EQ(my_qr_strcat(buf, 4, ""), 0);
  EXPECT_EQ(my_qr_strcat(buf, 4, "x"), -1);
  EXPECT_STREQ(buf, "abc");
}

// Leading and repeated separators are skipped, so no empty words come out, but a blank stays part
// of " beta" because the colon is the sole separator given. At the end the cursor rests on the
// terminator, and the next call returns null.
TEST(hostname_text, WordSplitter) {
  std::string text = "::alpha: beta::gamma";
  char *cursor = text.data();
  std::vector<std::string> words;
  while (char *w = my_getNextWordSet(&cursor, ":")) words.emplace_back(w);
  EXPECT_EQ(words, (std::vector<std::string>{"alpha", " beta", "gamma"}));
  EXPECT_EQ(*cursor, '\0');

  std::string two = "a,b";
  cursor = two.data();
  ASSERT_NE(my_getNextWordSet(&cursor, ","), nullptr);
  EXPECT_EQ(*cursor, ',');  // left on the separator

  // A word is returned in pieces of at most 2047 characters. The cursor advances just past what
  // was returned, so the second call gives the remaining 3000 - 2047 = 953.
  std::string longWord(3000, 'x');
  cursor = longWord.data();
  char *w = my_getNextWordSet(&cursor, " ");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::strlen(w), 2047u);
  w = my_getNextWordSet(&cursor, " ");  // the rest comes next, nothing lost
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::strlen(w), 953u);
  EXPECT_EQ(my_getNextWordSet(&cursor, " "), nullptr);
  EXPECT_EQ(my_getNextWordSet(nullptr, " "), nullptr);
}

}  // namespace
