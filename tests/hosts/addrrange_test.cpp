// Address-range filters: matching, the syntax check with its log lines, the
// family probe and the field comparison. The expected answers are written by
// hand from the filter notation.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "lib.addrrange.h"
#include "lib.syslog.h"

namespace {

// Tables of literal rows drive the functions under test, and the loop over a table names its row
// through SCOPED_TRACE, so a failure tells which texts were in play. Answers are checked with
// EXPECT_EQ, which lets the later rows run after a failed one. The two matching tables share
// ExpectMatches, while the other tables have a local row type or loop of their own. No fixture
// ties the cases together; the log opened for the log-line case is the one piece of process-wide
// state set up here.
struct MatchCase {
  // Null and empty differ: a null filter admits everything, even a null address, while an empty
  // one admits nothing.
  const char *filter;
  const char *address;
  // Compared for equality, so a match has to be exactly 1 and not merely non-zero.
  int want;
};

// Taking the array by reference lets N be deduced, so a row can be added without touching a count;
// a plain pointer would not compile.
template <size_t N>
void ExpectMatches(const MatchCase (&cases)[N]) {
  for (const auto &c : cases) {
    // Null texts are replaced first because building a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(c.filter ? c.filter : "<null>") + " / " + (c.address ? c.address : "<null>"));
    EXPECT_EQ(withinAddrRange(c.filter, c.address), c.want);
  }
}

TEST(addrrange_within, Table) {
  const MatchCase cases[] = {
      {nullptr, "1.2.3.4", 1},
      {nullptr, nullptr, 1},
      {"", "1.2.3.4", 0},
      {"10.*.*.*", nullptr, 0},
      {"10.*.*.*", "", 0},
      {"*", "hostname", 0},  // not an address
      {"192.168.1-20.*", "192.168.5.7", 1},
      {"192.168.1-20.*", "192.168.1.0", 1},
      {"192.168.1-20.*", "192.168.20.255", 1},
      {"192.168.1-20.*", "192.168.21.7", 0},
      {"192.168.1-20.*", "192.168.0.7", 0},
      {"192.168", "192.168.200.1", 1},
      {"192.168", "192.169.200.1", 0},
      {"10.*.*.* 192.168.1.*", "192.168.1.9", 1},
      {"10.*.*.*   192.168.1.*", "192.168.2.9", 0},
      {"10.*.*.*\t192.168.1.*", "192.168.1.9", 1},  // any white space parts words
      {"1::2::3", "1::2:3", 0},                     // only the first "::" is expanded
      {"10.*.*.*", "10.0.0.1", 1},
      {"1.2.3.4", "1.2.3.4", 1},
      {"1.2.3.4", "1.2.3.5", 0},
      {"2001:db8::*", "2001:0db8:0:0:0:0:0:5", 1},
      {"2001:db8::*", "2001:db8::5", 1},
      {"2001:db8::*", "2001:db9::5", 0},
      {"2001:DB8::*", "2001:0DB8::ffff", 1},
      {"2001:db8::1-ff", "2001:db8::100", 0},
      {"2001:db8::1-ff", "2001:db8::a0", 1},
      {"fe80::", "fe80::", 1},
      {"fe80::", "fe80::1", 0},
      {"::1", "::1", 1},
      {"::1", "::2", 0},
      {"10.*.*.*", "2001:db8::5", 0},  // IPv4 word, IPv6 address
      {"2001:db8::*", "10.1.2.3", 0},  // IPv6 word, IPv4 address
      {"10.1.*.*", "::ffff:10.1.2.3", 1},
      {"10.1.*.*", "::FFFF:10.1.2.3", 1},
      {"10.1.*.*", "::ffff:10.2.2.3", 0},
      {"::ffff:10.1.*.*", "10.1.9.9", 1},
      {"::ffff:10.1.*.*", "10.2.9.9", 0},
      {"*", "1.2.3.4", 1},
      {"*", "fe80::1", 1},
      {"10-20", "15.1.1.1", 1},
      {"10-20", "21.1.1.1", 0},
      {"ff", "ff::1", 1},       // hexadecimal only: an IPv6 word
      {"ff", "255.1.1.1", 0},
      {"300", "300::1", 1},     // above 255: hexadecimal
      {"300", "44.1.1.1", 0},
      {"*-5.*", "5.1.1.1", 1},
      {"*-5.*", "6.1.1.1", 0},
      {"5-*.*", "5.1.1.1", 1},
      {"5-*.*", "255.1.1.1", 1},
      {"5-*.*", "4.1.1.1", 0},
      {"7-3", "5.1.1.1", 0},
      {"7-3", "7.1.1.1", 0},
  };
  ExpectMatches(cases);
}

// Answers from Python's ipaddress: each filter written as the networks it
// stands for, addresses drawn inside and around them (IPv6 in compressed and
// exploded spelling), membership by ipaddress.
TEST(addrrange_within, AgreesWithPythonIpaddress) {
  // In "2001:db8::*" the "::" stands for zero fields, so only the last field is free and
  // 2001:db8::82:b99 fails on its seventh. "fe80:*" has no "::", so every field after the first is
  // open. Bounds in IPv6 words are hexadecimal: "0-ff" takes ca but not 367e, and 2001:db8::5f
  // passes because its third field is 0.
  const MatchCase cases[] = {
      {"10.1.*.*", "10.1.238.105", 1},
      {"10.1.*.*", "10.231.86.144", 0},
      {"10.1.*.*", "10.1.94.139", 1},
      {"10.1.*.*", "10.243.151.61", 0},
      {"10.1.*.*", "10.1.48.48", 1},
      {"10.1.*.*", "10.228.167.219", 0},
      {"10.1.*.*", "10.1.72.153", 1},
      {"10.1.*.*", "10.46.108.94", 0},
      {"192.168.1-20.*", "192.168.16.85", 1},
      {"192.168.1-20.*", "192.168.202.213", 0},
      {"192.168.1-20.*", "192.168.10.133", 1},
      {"192.168.1-20.*", "192.168.7.174", 1},
      {"192.168.1-20.*", "192.168.16.129", 1},
      {"192.168.1-20.*", "192.168.30.125", 0},
      {"192.168.1-20.*", "192.168.1.97", 1},
      {"192.168.1-20.*", "192.168.123.223", 0},
      {"172.16-31", "172.30.216.141", 1},
      {"172.16-31", "170.112.254.194", 0},
      {"172.16-31", "172.22.64.18", 1},
      {"172.16-31", "167.122.6.104", 0},
      {"172.16-31", "172.31.254.36", 1},
      {"172.16-31", "160.37.161.212", 0},
      {"172.16-31", "172.30.162.114", 1},
      {"172.16-31", "168.230.181.227", 0},
      {"2001:db8::*", "2001:db8::2a99", 1},
      {"2001:db8::*", "2001:db8::82:b99", 0},
      {"2001:db8::*", "2001:0db8:0000:0000:0000:0000:0000:7596", 1},
      {"2001:db8::*", "2001:db8::f", 1},
      {"2001:db8::*", "2001:db8::3742", 1},
      {"2001:db8::*", "2001:db8::cd:134", 0},
      {"2001:db8::*", "2001:0db8:0000:0000:0000:0000:0000:94f1", 1},
      {"2001:db8::*", "2001:db8::22", 1},
      {"fe80:*", "fe80:6d50:23:b682:af55:70ee:d8e9:4b15", 1},
      {"fe80:*", "fe1a:ca06:e907:94df:ed52:a241:35b0:a54", 0},
      {"fe80:*", "fe80:cb7b:b57a:6a1d:faf8:cda9:601e:5b45", 1},
      {"fe80:*", "fe8a:2006::ac", 0},
      {"fe80:*", "fe80:3c69:ec3f:bf4d:c20e:f164:68f9:18d8", 1},
      {"fe80:*", "fe33:bc57:b4ff:ae:3f13:47de:2274:ea18", 0},
      {"fe80:*", "fe80:f940:cc09:9a1e:7706:4c2c:0f55:2c94", 1},
      {"fe80:*", "fe60:740f::e5", 0},
      {"2001:db8:0-ff", "2001:db8:ca:2a38:1dd3:77bf:623d:8eb7", 1},
      {"2001:db8:0-ff", "2001:db8:367e:5d6d:fd74:1069:6bb6:a3de", 0},
      {"2001:db8:0-ff", "2001:0db8:009b:b8e9:97bd:d982:cdac:6046", 1},
      {"2001:db8:0-ff", "2001:db8::5f", 1},
      {"2001:db8:0-ff", "2001:db8:33:5ed0:93b3:a3d9:a44f:576a", 1},
      {"2001:db8:0-ff", "2001:db8:2577:c1ec:fd42:e044:ac7:93f5", 0},
      {"2001:db8:0-ff", "2001:0db8:0025:947e:62dc:08d6:4bdb:f090", 1},
      {"2001:db8:0-ff", "2001:db8::41", 1},
  };
  ExpectMatches(cases);
}

TEST(addrrange_within, LeavesCallerTextsAlone) {
  // Writable arrays with upper-case letters: lower-casing or splitting done in the caller's buffer
  // would show in the comparisons below.
  char filter[] = "::FFFF:10.1.*.*";
  char address[] = "::FFFF:10.1.2.3";
  EXPECT_EQ(withinAddrRange(filter, address), 1);
  EXPECT_STREQ(filter, "::FFFF:10.1.*.*");
  EXPECT_STREQ(address, "::FFFF:10.1.2.3");
}

TEST(addrrange_within, LongTextsAreCut) {
  // Words beyond the first 2047 characters are not seen.
  std::string filter(2047, ' ');
  // With the extra blank the word starts at index 2048, past the cut, so only blanks are left to
  // match.
  filter += " 10.*.*.*";
  EXPECT_EQ(withinAddrRange(filter.c_str(), "10.1.1.1"), 0);
  std::string near(2030, ' ');
  // The whole text is 2030 + 9 = 2039 characters and fits, which shows that the long run of blanks
  // alone does not cause the mismatch above.
  near += " 10.*.*.*";
  EXPECT_EQ(withinAddrRange(near.c_str(), "10.1.1.1"), 1);
}

struct ValidCase {
  const char *filter;
  int want;
};

TEST(addrrange_validate, Table) {
  // One bad word spoils the whole filter. Reversed bounds are an error here, although
  // withinAddrRange merely fails to match them. An empty low bound reads as 0, so "-5.1" means 0
  // to 5 and is valid, while "5-.1" would run from 5 down to 0.
  const ValidCase cases[] = {
      {nullptr, 1},
      {"", 1},
      {"192.168.1-20.*", 1},
      {"10.*.*.* 192.168.1.*", 1},
      {"192.168.1.300", 0},
      {"1.2.3.4.5", 0},
      {"1::2::3", 0},
      {"10.1.2.g", 0},
      {"1:2:3:4:5:6::7", 0},
      {"1:2:3:4:5::6", 1},
      {"::1:2:3:4:5:6", 1},    // "::" at the start: eight fields, both empty ones counted
      {"::1:2:3:4:5:6:7", 0},
      {"1:2:3:4:5:6:7:8", 1},
      {"1:2:3:4:5:6:7:8:9", 0},
      {"2001:DB8::*", 1},
      {"2001:db8::10000", 0},
      {"::ffff:10.1.2.3", 1},
      {"::ffff:10.1.2.256", 0},
      {"1..3", 1},   // the empty field is 0
      {"1.2.3.", 1}, // a trailing separator adds no field
      {"*", 1},
      {"ff", 1},
      {"ffff-1", 0},
      {"7-3.1", 0},
      {"5-.1", 0},   // an empty high bound is 0, below 5
      {"-5.1", 1},
      {"*-*", 1},
      {"1-2-3", 0},
      {"10.1.1.1 bad.word", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "<null>");
    EXPECT_EQ(validateAddrRange(c.filter), c.want);
  }
}

TEST(addrrange_validate, NamesTheBadWordInTheLog) {
  struct LogCase {
    const char *filter;
    const char *line;  // empty: no line
    // Text that must not appear in the captured output; not consulted when the expected line is
    // empty.
    const char *absent;
  };
  // In the first row both later words are bad, so the absence of 1.2.3.4.5 proves the early stop.
  // In the second, the absence of "invalid" shows that the field-count message replaces the
  // general one. A second "::" is refused silently.
  const LogCase cases[] = {
      {"10.*.*.* 192.168.1.300 1.2.3.4.5", "validateAddrRange: invalid address range <192.168.1.300>", "1.2.3.4.5"},
      {"1.2.3.4.5", "validateAddrRange: too many fields in address range <1.2.3.4.5>", "invalid"},
      {"1::2::3", "", ""},
  };
  // The rows read the log lines back from stderr, so the log has to be open before the first
  // capture.
  _qr_openlog("addrrange", nullptr, 1, "LOG_DEBUG");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    // Each capture must be fetched before the next begins, and fetching per row keeps one row's
    // lines out of another's. The check in between is an EXPECT, not an ASSERT, so the fetch is
    // reached even when it fails.
    testing::internal::CaptureStderr();
    EXPECT_EQ(validateAddrRange(c.filter), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Silence needs its own branch: find with an empty string succeeds at position 0 in any text,
    // so the searches below could not test for it.
    if (c.line[0] == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
      EXPECT_EQ(err.find(c.absent), std::string::npos) << err;  // the check stops at the first bad word
    }
  }
}

TEST(addrrange_family, Table) {
  struct FamilyCase {
    const char *text;
    int family;
    int want;
  };
  // One word of the asked family is enough, so "fe80::* 10.*" serves both. A mapped "::ffff:" word
  // counts as IPv4 only, and "*" serves either. A null text gives 0 here, unlike the null filter
  // in withinAddrRange.
  const FamilyCase cases[] = {
      {"fe80::* 10.*", AF_INET6, 1}, {"fe80::* 10.*", AF_INET, 1}, {"fe80::*", AF_INET, 0},
      {"fe80::*", AF_INET6, 1},      {"10.*.*.*", AF_INET6, 0},    {"::ffff:10.*", AF_INET6, 0},
      {"::FFFF:10.*", AF_INET, 1},   {"*", AF_INET, 1},            {"*", AF_INET6, 1},
      {"10.*", AF_UNIX, 0},          {"", AF_INET, 0},             {nullptr, AF_INET6, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "<null>") + " " + std::to_string(c.family));
    EXPECT_EQ(isAddressRangeAvaileble4Family(c.text, c.family), c.want);
  }
}

TEST(addrrange_compare, Table) {
  struct CompareCase {
    const char *range;
    const char *value;
    // Selects the number base for both texts: 1 reads decimal, 2 hexadecimal. The rows with 0 and
    // 3 expect no match even for a value inside the range.
    int type;
    int want;
  };
  // With type 2, "a-f" is 10 to 15, so "10", read as 16, lies outside; "10" against "16" compares
  // 16 with 22. An empty range reads as 0 and therefore takes "0" but not "1". An open high bound
  // is not held to a field's width, as 99999 shows.
  const CompareCase cases[] = {
      {"*-5", "0", 1, 1},  {"*-5", "5", 1, 1},   {"*-5", "6", 1, 0},     {"5-*", "5", 1, 1},
      {"5-*", "99999", 1, 1}, {"5-*", "4", 1, 0}, {"7-3", "5", 1, 0},    {"*", "0", 1, 1},
      {"10", "10", 1, 1},  {"10", "0xa", 2, 0},  {"a-f", "c", 2, 1},     {"a-f", "10", 2, 0},
      {"10", "16", 2, 0},  {"10", "10", 2, 1},   {"", "0", 1, 1},        {"", "1", 1, 0},
      {"-5", "3", 1, 1},   {"1-5", "-1", 1, 0},  {"1-5", "3", 3, 0},     {"1-5", "3", 0, 0},
      {"1-5", "3x", 1, 1}, // reading stops at the first non-digit
  };
  for (const auto &c : cases) {
    // The texts are joined without a null guard, so a row with a null range or value would need
    // one first.
    SCOPED_TRACE(std::string(c.range) + " " + c.value + " " + std::to_string(c.type));
    EXPECT_EQ(compareAddrValues(c.range, c.value, c.type), c.want);
  }
}

TEST(addrrange_mystrncpy, TerminatesWithinTheSize) {
  char buf[8];
  // Filling with 'x' leaves no zero byte behind, so the terminator found below must come from the
  // call: seven characters and the '\0' fill the eight bytes.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(mystrncpy(buf, "abcdefghij", sizeof buf), buf);
  EXPECT_STREQ(buf, "abcdefg");
  mystrncpy(buf, "ab", sizeof buf);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(buf[7], '\0');  // strncpy pads
  // A marker for the zero-size call, which must write nothing at all, not even a terminator.
  buf[0] = 'q';
  mystrncpy(buf, "zz", 0);
  EXPECT_EQ(buf[0], 'q');
}

}  // namespace
