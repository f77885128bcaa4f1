// The handshake's building blocks, white-box: time strings and the window,
// the password key and digest, the token's optional lines, element texts,
// the host's user name, the user database and sealed credentials.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <cstring>
#include <string>

#include "handshake_testing.h"
#include "sec_ovx_internal.h"
#include "sec_ovx_token.h"

namespace {

using ovxtest::B64;
using ovxtest::HostContext;
using ovxtest::PasswordKey;
using ovxtest::UnB64;

// Borrows the string's bytes without copying, so the string must outlive the block and the
// receiver must not write to it. The length leaves out the terminator; tests that need a zero byte
// counted append one themselves.
datablock_t Block(const std::string& s) { return datablock_t{const_cast<char*>(s.data()), static_cast<uint32_t>(s.size())}; }

// 2024-03-01T00:00:00Z.
constexpr time_t kMarch1 = 1709251200;

// The return value is the text's length without its terminator: 20 for a four-digit year, 19 for
// the year 999.
TEST(TimeString, WritesUtcFields) {
  struct Case {
    time_t t;
    const char* text;
  };
  // One second before 1 March 2024 falls on 29 February because 2024 is a leap year. The other
  // rows sit at the epoch, before it, and at the last second that a four-digit year can name.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {kMarch1 + 12 * 3600, "2024-03-01T12:00:00Z"},
      {kMarch1 - 1, "2024-02-29T23:59:59Z"},
      {-30641760000, "999-01-01T00:00:00Z"},  // the year is not padded
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    char buf[25];
    int n = gettimestr(buf, c.t);
    std::string want = c.text;
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
  }
  // 2^62 seconds is about 146 billion years, more than a 32-bit year count can hold, so the call
  // answers -1 in place of a length.
  char buf[25];
  // A year past what the calendar fields hold.
  EXPECT_EQ(gettimestr(buf, static_cast<time_t>(1) << 62), -1);
}

// Zero is the answer for unreadable text, which is why the epoch itself cannot be told apart from
// a failure.
TEST(TimeString, ReadTable) {
  struct Case {
    const char* text;
    time_t want;
  };
  const time_t noon = kMarch1 + 12 * 3600;
  // Offsets are subtracted to reach UTC: 07:00 at -05:00 is 07:00 + 5:00 = 12:00, and 17:30 at
  // +05:30 is 17:30 - 5:30 = 12:00. Fields out of range carry over: January has 31 days and
  // February 2024 has 29, together 60, so day 61 of January is 1 March.
  const Case cases[] = {
      {"2024-03-01T12:00:00Z", noon},
      {"2024-03-01T07:00:00-05:00", noon},
      {"2024-03-01T17:30:00+05:30", noon},
      {"2024-02-30T00:00:00Z", kMarch1},          // carried into March
      {"2024-01-61T00:00:00Z", kMarch1},          // day 61 of January
      {"2023-14-01T00:00:00Z", 1706745600},       // month 14: February 2024
      {"2024-03-01T12:00:00Zjunk", noon},         // anything after the zone is ignored
      {"2024-03-01T12:00:00+00:00trailing", noon},
      {"2024- 3- 1T12:00:00Z", noon},             // blanks before a number, as %d allows
      {"+2024-03-01T12:00:00Z", noon},
      {"2024-03-01T12:00:00", 0},                 // no zone
      {"2024-03-01T12:00:00.250Z", 0},            // fractions
      {"2024-03-01T12:00:00-05", 0},              // offset without minutes
      {"2024-03-01T12:00:00 Z", 0},
      {"2024-03-01T12:00:00z", 0},
      {"2024-03-01 12:00:00Z", 0},
      {"1970-01-01T00:00:00Z", 0},                // the epoch reads as "unreadable"
      {"99999999999-03-01T12:00:00Z", 0},         // a field past an int
      {"", 0},
      {"garbage", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gettime(c.text), c.want);
  }
  EXPECT_EQ(gettime(nullptr), 0);
  // What we write reads back.
  char buf[25];
  // The extra 17 seconds give the seconds field a value other than zero, so losing it would show.
  // The assertion comes first because the buffer holds nothing readable if writing failed.
  ASSERT_GT(gettimestr(buf, noon + 17), 0);
  EXPECT_EQ(gettime(buf), noon + 17);
}

// A time too far ahead is refused just like one too far behind. With a period of 36000 seconds, a
// distance of exactly 36000 still passes and 36001 does not, in either direction.
TEST(TimeString, WindowIsInclusiveBothWays) {
  const time_t now = kMarch1;
  ovxtest::FakeClock clock(now);
  ovxtest::ScopedSeam period(valid_period, 36000);
  struct Case {
    long long delta;
    int expired;
  };
  for (Case c : {Case{0, 0}, Case{36000, 0}, Case{-36000, 0}, Case{36001, 1}, Case{-36001, 1}}) {
    SCOPED_TRACE(c.delta);
    EXPECT_EQ(isExpired(ovxtest::TimeString(now + c.delta).c_str()), c.expired);
  }
  // Text that cannot be read counts as expired, so a caller needs no separate check for a
  // malformed time.
  EXPECT_EQ(isExpired("not a time"), 1);
  char buf[25];
  // The second argument is a number of seconds added to the current time, and the result is the
  // text's length, as with gettimestr.
  ASSERT_EQ(getnowstr(buf, 90), 20);
  EXPECT_EQ(std::string(buf), ovxtest::TimeString(now + 90));
}

// Equal passwords must give equal keys, since sealing and opening derive the key separately. An
// empty password must give a different key on each call.
TEST(PasswordKey, IsSha1Bytes4To19OrRandomWhenEmpty) {
  unsigned char a[16];
  unsigned char b[16];
  std::string pw = "correct horse";
  createSharedkey(a, Block(pw));
  createSharedkey(b, Block(pw));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 16), PasswordKey(pw));
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  // A null pointer and a valid pointer with length zero both count as empty. Two random 16-byte
  // keys agree with a chance of 1 in 2^128, so the comparison does not fail by accident.
  createSharedkey(a, datablock_t{nullptr, 0});
  createSharedkey(b, datablock_t{const_cast<char*>(""), 0});
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  // The hash of an empty string would be a fixed key that can be worked out in advance, so the
  // result must not be that one.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), PasswordKey(""));
}

// A 20-byte digest takes 28 Base64 characters: 20 bytes fill seven groups of four, the last one
// short by a byte and so ending in a single '='. The 29th byte of the buffer holds the terminator.
TEST(PasswordDigest, MatchesOpenssl) {
  std::string nonce = ovxtest::Unhex("000102030405060708090a0b0c0d0e0f");
  std::string created = "2024-03-01T12:00:00Z";
  std::string key = PasswordKey("secret");
  char out[29] = {};
  EXPECT_EQ(getpassdigest(out, Block(nonce), Block(created), Block(key)), 28);
  EXPECT_EQ(std::string(out), ovxtest::Digest(nonce, created, key));
  EXPECT_EQ(out[27], '=');
}

// The text is read as a leading decimal number, blanks and sign allowed, and what follows the
// digits is dropped. Values past an int stop at 2147483647. Zero, no number at all, or more than
// ten characters leave the element out.
TEST(TokenLines, LifetimeTable) {
  struct Case {
    const char* text;  // null: no block
    int len;           // -1: strlen
    const char* line;
  };
  const Case cases[] = {
      {"60", -1, "  <tzk:CredentialTTL>60</tzk:CredentialTTL>\n"},
      {"1234567890", -1, "  <tzk:CredentialTTL>1234567890</tzk:CredentialTTL>\n"},
      {"9999999999", -1, "  <tzk:CredentialTTL>2147483647</tzk:CredentialTTL>\n"},
      {"12ab", -1, "  <tzk:CredentialTTL>12</tzk:CredentialTTL>\n"},
      {" -5", -1, "  <tzk:CredentialTTL>-5</tzk:CredentialTTL>\n"},
      {"0", -1, ""},
      {"abc", -1, ""},
      {"12345678901", -1, ""},  // 11 characters
      {"60", 0, ""},
      {nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    // Starting from "x" proves that an omitted element still leaves an empty, terminated string
    // and not the buffer's old content.
    char line[80] = "x";
    // Null is tested before strlen could touch it. An explicit length of 0 with real text covers a
    // block whose pointer is set but which is empty.
    datablock_t b{const_cast<char*>(c.text), c.text == nullptr ? 0u : static_cast<uint32_t>(c.len < 0 ? std::strlen(c.text) : c.len)};
    EXPECT_EQ(getcredttlstr(line, b), static_cast<int>(std::strlen(c.line)));
    EXPECT_STREQ(line, c.line);
  }
}

// The markup takes 36 characters: 18 for the indented opening tag, 17 for the closing tag and one
// for the newline. With 172 characters of credential that makes 208, and the terminator brings the
// buffer to exactly 172 + 37.
TEST(TokenLines, CredentialLine) {
  std::string cred(172, 'A');
  // The block's length includes the terminating zero here, and that zero must not appear in the
  // element.
  std::string text = cred + '\0';
  char line[172 + 37];
  EXPECT_EQ(getcredstr(line, Block(text)), 208);
  EXPECT_EQ(std::string(line), "  <tzk:Credential>" + cred + "</tzk:Credential>\n");
  EXPECT_EQ(getcredstr(line, datablock_t{nullptr, 0}), 0);
  EXPECT_STREQ(line, "");
  // A credential that came from outside is escaped like every text we write.
  std::string odd = std::string("a<b&c") + '\0';
  // The function is given no buffer size, so the caller must allow for growth: '<' becomes four
  // characters and '&' five. This text grows from 5 to 12 characters, 48 with the markup.
  char odd_line[64];
  getcredstr(odd_line, Block(odd));
  EXPECT_STREQ(odd_line, "  <tzk:Credential>a&lt;b&amp;c</tzk:Credential>\n");
}

// Only the element's first child is looked at, and it must be a plain text node. A comment in
// front hides the text behind it, and a CDATA section does not count as text. Character and
// predefined entity references are resolved into the same node, so they do not split it.
TEST(ElementText, FirstTextChildOnly) {
  struct Case {
    const char* body;
    const char* want;  // null: no text
  };
  const Case cases[] = {
      {"<e>text</e>", "text"},
      {"<e></e>", nullptr},
      {"<e/>", nullptr},
      {"<e>  \n </e>", "  \n "},
      {"<e><!-- c -->text</e>", nullptr},
      {"<e><![CDATA[text]]></e>", nullptr},
      {"<e><f>x</f></e>", nullptr},
      {"<e>a&amp;b&lt;&#x41;</e>", "a&b<A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string xml = std::string("<r xmlns:tzk=\"") + ovx::kNsSchema + "\">" + c.body + "</r>";
    xmlDocPtr doc = ovx::ParsePeerDocument(xml.data(), xml.size());
    ASSERT_NE(doc, nullptr);
    xmlXPathContextPtr xp = xmlXPathNewContext(doc);
    // The text is compared while the document is still alive; the document is freed only at the
    // end of each round.
    const char* text = xpath_getcontent(xp, "/r/e");
    if (c.want == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.want);
    }
    EXPECT_EQ(xpath_getcontent(xp, "/r/missing"), nullptr);
    EXPECT_EQ(xpath_getcontent(xp, "count(/r)"), nullptr);  // not a node set
    xmlXPathFreeContext(xp);
    xmlFreeDoc(doc);
  }
}

// A refusal is a null document, whatever the reason. The tags around the long texts take 7
// characters, so kMaxPeerDocument - 8 letters make a document one byte under the limit, and
// kMaxPeerDocument letters make one 7 bytes over it.
TEST(PeerDocument, RefusesDoctypeOversizeCrowdedTagsAndNetwork) {
  const std::string ok = "<r>x</r>";
  struct Case {
    std::string text;
    bool parsed;
  };
  // Attributes are counted per tag, nested tags included: three pass and four do not. A '>' or '='
  // inside a quoted value must not disturb the count, and tag-like text in a comment or CDATA
  // section is not counted.
  const Case cases[] = {
      {ok, true},
      {ok + std::string(1, '\0') + "<trailing/>", true},  // a zero byte ends the document
      {"<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>", false},
      {"<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\"><r/>", false},
      {"<r>&undeclared;</r>", false},
      {"<r>", false},
      {"", false},
      {"<r>" + std::string(ovx::kMaxPeerDocument, 'a') + "</r>", false},
      {"<r>" + std::string(ovx::kMaxPeerDocument - 8, 'a') + "</r>", true},
      // No document of the exchange has a tag with more than three
      // attributes (namespace declarations count); libxml2's duplicate check
      // costs the square of their number.
      {"<r xmlns=\"urn:a\" b=\"1\" c='2'/>", true},
      {"<r xmlns=\"urn:a\" b=\"1\" c='2' d=\"3\"/>", false},
      {"<r><s a=\"1\" b=\"2\" c=\"3\" d=\"4\"/></r>", false},
      {"<r a=\"x>y=z\" b='=' c = \"3\"/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r a=\"1\"/>", true},
      {"<!-- <s a=\"1\" b=\"2\" c=\"3\" d=\"4\"/> --><r/>", true},
      {"<r><![CDATA[<s a=\"1\" b=\"2\" c=\"3\" d=\"4\"/>]]></r>", true},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters go into the trace, as some texts are as long as the document
    // limit.
    SCOPED_TRACE(c.text.substr(0, 40));
    xmlDocPtr doc = ovx::ParsePeerDocument(c.text.data(), c.text.size());
    EXPECT_EQ(doc != nullptr, c.parsed);
    // xmlFreeDoc accepts null, so refused texts need no branch of their own.
    xmlFreeDoc(doc);
  }
}

// Has the signature libxml2 expects of a generic error handler; the context pointer is the
// caller's int counter.
void CountingHandler(void* ctx, const char*, ...) { ++*static_cast<int*>(ctx); }

// Runs in a child process so that its output can be captured and the changed libxml2 handler does
// not reach other tests. Exit codes 1 to 4 tell which check failed.
TEST(PeerDocument, PrintsNothingAndKeepsTheHostsHandlers) {
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    int calls = 0;
    xmlSetGenericErrorFunc(&calls, CountingHandler);
    // Each text fails in a different way: a declared encoding that the bytes contradict, a byte
    // invalid in its encoding, an undefined entity, and a tag cut off. Libxml2 would normally
    // report such errors through the installed handler.
    for (const std::string& text : {std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"),
                                    std::string("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r>\xff</r>"),
                                    std::string("<r>&bad;</r>"), std::string("<r")}) {
      if (ovx::ParsePeerDocument(text.data(), text.size()) != nullptr) return 1;
    }
    if (ovx::ParseUserDatabase("/nonexistent/users.xml") != nullptr) return 2;
    // Afterwards libxml2 reports to the host's handler again.
    if (xmlGenericError != CountingHandler || xmlGenericErrorContext != &calls) return 3;
    // The counter must still be zero: restoring the handler is not enough if an error reached it
    // during parsing.
    return calls == 0 ? 0 : 4;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

class HostUser : public ovxtest::PluginFixture {};

// A name may have up to 64 bytes, which with the terminator fills the 65-byte buffer. An empty
// name is accepted, but one with a zero byte inside is refused, since as a C string it would
// shrink to "ab".
TEST_F(HostUser, LengthAndHostFailures) {
  struct Case {
    std::string name;
    int rc;
  };
  const Case cases[] = {
      {std::string(64, 'n'), 0},
      {std::string(65, 'n'), SEC_ERR_USERLEN},
      {"", 0},
      {std::string("ab\0cd", 5), SEC_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    HostContext* ctx = host_->NewContext();
    ctx->answers[SEC_CB_USERNAME] = c.name;
    char user[65] = "previous";
    EXPECT_EQ(getctxuser(ctx, user), c.rc);
    // On failure the caller's buffer keeps its earlier content, so callers must check the return
    // code before using the name.
    EXPECT_EQ(std::string(user), c.rc == 0 ? c.name : "previous");
  }
  HostContext* ctx = host_->NewContext();
  char user[65];
  EXPECT_NE(getctxuser(ctx, user), 0);  // no answer
  ctx->answers[SEC_CB_USERNAME] = "alice";
  ctx->fail_getcallbacks = true;
  EXPECT_NE(getctxuser(ctx, user), 0);
  // Every name handed over was released.
  EXPECT_EQ(Outstanding(), 0);
}

class UserDatabase : public ovxtest::PluginFixture {};

// Names are compared as plain text, byte for byte: quotes and brackets match themselves, and a
// name shaped like part of a query finds nothing. The lookup has no 64-byte limit of its own, as
// the 65-byte name shows.
TEST_F(UserDatabase, LiteralLookupFirstEntryWins) {
  struct Case {
    std::string user;
    const char* password;  // null: none
  };
  const Case cases[] = {
      {"alice", "alice-secret"},
      {"o'brien", "pw'1"},
      {"dq\"name", "pw\"2"},
      {"br]acket", "pw]3"},
      {"r&d", "pw&4"},
      {"J\u00fcrgen", "gr\u00fc\u00dfe"},
      {"\u7528\u6237", "\u5bc6\u7801"},
      {"dup", "first-pw"},
      {std::string(64, 'u'), "long64"},
      {std::string(65, 'v'), "long65"},
      {"empty", ""},
      {"nul", "abc"},         // the password ends at its zero byte
      {"carol", "carol-pw"},  // in the second UserList
      {"nopass", nullptr},
      {"broken", nullptr},
      {"mallory", nullptr},  // outside the schema namespace
      {"Alice", nullptr},
      {"alice ", nullptr},
      {"x' or '1'='1", nullptr},
      {"o'brien' or User='alice", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    char* pw = getpassword(nullptr, c.user.c_str());
    if (c.password == nullptr) {
      EXPECT_EQ(pw, nullptr);
    } else {
      ASSERT_NE(pw, nullptr);
      // An empty password comes back as an empty string and not as null, so callers can tell it
      // from a missing user and must handle it themselves.
      EXPECT_STREQ(pw, c.password);
    }
    // The password is a block from the host's allocator that the caller owns, so it goes back
    // through the host's free.
    host_->funcs()->free(pw);
  }
  EXPECT_EQ(Outstanding(), 0);
}

TEST_F(UserDatabase, ReadThroughTheHostsAllocator) {
  // Set up before the lookup so that blocks released from here on are counted. The password is far
  // smaller than the file, so a largest block of at least the file's size must be the file's own
  // buffer.
  ovxtest::ReleasedBlocks tracked;
  char* pw = getpassword(nullptr, "alice");
  EXPECT_STREQ(pw, "alice-secret");
  host_->funcs()->free(pw);
  // The file is read into a block of the host's, not of the standard allocator.
  EXPECT_GE(tracked.largest(), ovxtest::Fixture("users.xml").size());
  EXPECT_EQ(Outstanding(), 0);
}

// The file is read again on each lookup: breaking, removing and restoring it changes the answer at
// once, with no new initialization.
TEST_F(UserDatabase, NothingWithoutFileOrKey) {
  std::string path = inst_->dir().Join("users.xml");
  inst_->dir().Write("users.xml", "<UserDatabase");  // not well-formed
  EXPECT_EQ(getpassword(nullptr, "alice"), nullptr);
  ::unlink(path.c_str());
  EXPECT_EQ(getpassword(nullptr, "alice"), nullptr);
  inst_->dir().Write("users.xml", ovxtest::Fixture("users.xml"));
  char* pw = getpassword(nullptr, "alice");
  EXPECT_STREQ(pw, "alice-secret");
  host_->funcs()->free(pw);
  // A parameter directory too long for the path.
  ovxtest::ScopedText long_dir(myparam, std::string(1020, 'd'));
  // The directory alone takes 1020 characters, before the file name is added; the lookup gives up
  // with null.
  EXPECT_EQ(getpassword(nullptr, "alice"), nullptr);
}

// The plug-in's key is set up once per process: a process of its own.
TEST(UserDatabaseKey, WithoutAKeyNothingOpens) {
  OVX_FRESH_PROCESS();
  // No key file and no installation default: the plug-in has no key.
  ovxtest::KeylessInstallation inst;
  ovxtest::TestHost host;
  sec_plugin_t p = {};
  // Initialization must come before the lookups, as it is what tells the plug-in its directory. It
  // succeeds even without a key; only the database stays closed.
  ASSERT_EQ(sec_plugin_initialize(host.funcs(), inst.dir.path().c_str(), &p), SEC_OK);
  ASSERT_FALSE(ovx::HaveUserDbKey());
  EXPECT_EQ(getpassword(nullptr, "alice"), nullptr);
  char* cred = nullptr;
  unsigned char s[16] = {};
  // A missing database key is reported just like an unknown user, because in both cases no
  // password can be found.
  EXPECT_EQ(getcredential(nullptr, "alice", "2024-03-01T12:00:00Z", s, &cred), SEC_ERR_NOPASSWD);
  // Sealed by the test's own helper under alice's password, so the refusal below comes from the
  // missing database key and not from a bad credential.
  std::string sealed = ovxtest::Credential("alice", "2024-03-01T12:00:00Z", std::string(16, 'k'), "alice-secret");
  char user[65];
  char expiry[26];
  unsigned char key[16];
  EXPECT_EQ(parsecredential(nullptr, sealed.c_str(), "alice", user, expiry, key), SEC_ERR_NOPASSWD);
  host.funcs()->free(p.name);
}

class Credentials : public ovxtest::PluginFixture {};

TEST_F(Credentials, SealedTextOpensWithOpenssl) {
  const std::string session = ovxtest::Unhex("00112233445566778899aabbccddeeff");
  struct Case {
    std::string user;
    std::string password;
    size_t text_len;
  };
  // The plaintext for alice is 5 + 1 + 20 + 1 + 16 = 43 bytes, padded to 48; 16 more bytes make
  // the container 64, or 88 characters of Base64. A 64-byte name gives 102 bytes, padded to 112, a
  // container of 128 and 172 characters.
  const Case cases[] = {
      {"alice", "alice-secret", 88},  // container of 64 bytes
      {std::string(64, 'u'), "long64", 172},
      {"r&d", "pw&4", 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    char* cred = nullptr;
    ASSERT_EQ(getcredential(nullptr, c.user.c_str(), "2024-03-01T12:00:00Z",
                            reinterpret_cast<const unsigned char*>(session.data()), &cred),
              SEC_OK);
    ASSERT_NE(cred, nullptr);
    EXPECT_EQ(std::strlen(cred), c.text_len);
    std::optional<std::string> plain = ovxtest::OpenCbc(PasswordKey(c.password), UnB64(cred));
    ASSERT_TRUE(plain.has_value());
    // The plaintext is the user, a quote, the expiry, a quote and the 16 raw bytes of the session
    // key, with no terminator or length field.
    EXPECT_EQ(*plain, c.user + "\"2024-03-01T12:00:00Z\"" + session);
    // And it opens again under the same user's password.
    char user[65];
    char expiry[26];
    unsigned char key[16];
    EXPECT_EQ(parsecredential(nullptr, cred, c.user.c_str(), user, expiry, key), SEC_OK);
    EXPECT_EQ(std::string(user), c.user);
    EXPECT_STREQ(expiry, "2024-03-01T12:00:00Z");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 16), session);
    host_->funcs()->free(cred);
  }
  char* cred = nullptr;
  unsigned char s[16] = {};
  EXPECT_EQ(getcredential(nullptr, "nobody", "2024-03-01T12:00:00Z", s, &cred), SEC_ERR_NOPASSWD);
  // An empty password makes a key anyone can compute: no credential.
  EXPECT_EQ(getcredential(nullptr, "empty", "2024-03-01T12:00:00Z", s, &cred), SEC_ERR_NOPASSWD);
  // Neither refusal touched the output pointer, so there is nothing for the caller to free.
  EXPECT_EQ(cred, nullptr);
  EXPECT_EQ(Outstanding(), 0);
}

// The credentials are sealed here with the right key, so what is tested is the check of the layout
// after decryption.
TEST_F(Credentials, OpeningRefusesMalformedPlaintexts) {
  const std::string key16(16, 'k');
  const std::string pw = "alice-secret";
  struct Case {
    const char* name;
    std::string plain;
    int rc;
  };
  const std::string t = "2024-03-01T12:00:00Z";
  // The first two quotes divide the fields and whatever follows is the key, which must be exactly
  // 16 bytes; quotes and zero bytes inside it are therefore harmless. The limits follow the output
  // buffers: 64 + 1 bytes for the user, 25 + 1 for the expiry. The sealed name need not be the one
  // whose password opens it, as the 64-letter name shows, so comparing them is up to the caller.
  const Case cases[] = {
      {"good", "alice\"" + t + "\"" + key16, SEC_OK},
      {"key with separators", "alice\"" + t + "\"" + std::string("\"\0\"\0abcdefghijkl", 16), SEC_OK},
      {"key of 15", "alice\"" + t + "\"" + key16.substr(1), SEC_ERR},
      {"key of 17", "alice\"" + t + "\"" + key16 + "x", SEC_ERR},
      {"expiry of 25", "alice\"" + t + "12345\"" + key16, SEC_OK},
      {"expiry of 26", "alice\"" + t + "123456\"" + key16, SEC_ERR},
      {"user of 64", std::string(64, 'a') + "\"" + t + "\"" + key16, SEC_OK},
      {"user of 65", std::string(65, 'a') + "\"" + t + "\"" + key16, SEC_ERR_USERLEN},
      {"no separator", "alice" + t + key16, SEC_ERR},
      {"one separator", "alice\"" + t + key16, SEC_ERR},
      {"empty", "", SEC_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cred = B64(ovxtest::SealCbc(PasswordKey(pw), c.plain));
    char user[65] = "before";
    char expiry[26] = "before";
    unsigned char key[16] = {};
    EXPECT_EQ(parsecredential(nullptr, cred.c_str(), "alice", user, expiry, key), c.rc);
    if (c.rc == SEC_OK) {
      // Joining the outputs again must give the original plaintext, which shows that no byte moved
      // from one field to another.
      EXPECT_EQ(std::string(user) + "\"" + expiry + "\"" + std::string(reinterpret_cast<char*>(key), 16), c.plain);
    } else {
      // A refused credential leaves the outputs alone.
      EXPECT_STREQ(user, "before");
      EXPECT_STREQ(expiry, "before");
    }
  }
  char user[65];
  char expiry[26];
  unsigned char key[16];
  std::string good = ovxtest::Credential("alice", t, key16, pw);
  // Sealed under another user's password, or not a container at all.
  EXPECT_EQ(parsecredential(nullptr, good.c_str(), "bob", user, expiry, key), SEC_ERR);
  EXPECT_EQ(parsecredential(nullptr, "AAAA", "alice", user, expiry, key), SEC_ERR);
  // A user without a password has a code of its own, while a wrong password looks the same as a
  // damaged container.
  EXPECT_EQ(parsecredential(nullptr, good.c_str(), "nobody", user, expiry, key), SEC_ERR_NOPASSWD);
  std::string for_empty = ovxtest::Credential("empty", t, key16, "");
  // Refused although it was sealed with the matching key: opening turns down an empty password
  // just as getcredential does.
  EXPECT_EQ(parsecredential(nullptr, for_empty.c_str(), "empty", user, expiry, key), SEC_ERR_NOPASSWD);
  EXPECT_EQ(Outstanding(), 0);
}

// Fails the first allocation, then the second, and so on until the call succeeds because it makes
// fewer than n allocations. With three allocations, rounds 1 to 3 would fail and round 4 succeed.
TEST_F(Credentials, EveryAllocationFailureIsCleanlyReported) {
  const std::string t = "2024-03-01T12:00:00Z";
  unsigned char s[16] = {1, 2, 3};
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    host_->FailAllocationAt(n);
    char* cred = nullptr;
    int rc = getcredential(nullptr, "alice", t.c_str(), s, &cred);
    if (rc == SEC_OK) {
      // Zero switches the failures off, so that the credential just made can be used for the same
      // walk through parsecredential.
      host_->FailAllocationAt(0);
      char user[65];
      char expiry[26];
      unsigned char key[16];
      for (long m = 1;; ++m) {
        host_->FailAllocationAt(m);
        int prc = parsecredential(nullptr, cred, "alice", user, expiry, key);
        if (prc == SEC_OK) break;
        EXPECT_TRUE(prc == SEC_ERR_NOMEM || prc == SEC_ERR_NOPASSWD) << prc;
      }
      host_->FailAllocationAt(0);
      host_->funcs()->free(cred);
      break;
    }
    // Two codes are accepted, since getpassword can only answer null and so cannot tell a failed
    // allocation from a missing password.
    EXPECT_TRUE(rc == SEC_ERR_NOMEM || rc == SEC_ERR_NOPASSWD) << rc;
    EXPECT_EQ(cred, nullptr);
  }
  // Checked once after all rounds, so a block leaked on any of the failing paths shows up here.
  EXPECT_EQ(Outstanding(), 0);
}

// Other bytes, such as ']' and the two bytes of the UTF-8 letter, pass unchanged. EscapedLength
// must agree with what is written, without the terminator, so that it can be used to size a
// buffer.
TEST(Escaping, WritesReferencesForTheFiveSpecials) {
  const std::string text = "a&b<c>d\"e'f]g\xc3\xbc";
  char buf[64];
  ovx::TextWriter w(buf, sizeof buf);
  w.Escaped(text.data(), text.size());
  EXPECT_STREQ(buf, "a&amp;b&lt;c&gt;d&quot;e&apos;f]g\xc3\xbc");
  EXPECT_EQ(ovx::EscapedLength(text.data(), text.size()), std::strlen(buf));
  // A writer that runs out of room says so and writes past nothing.
  char small[8];
  // Eight bytes hold seven characters and the terminator. The eighth character is turned down, and
  // the buffer keeps its earlier, terminated text.
  ovx::TextWriter s(small, sizeof small);
  s.Raw("1234567");
  EXPECT_TRUE(s.Ok());
  s.Raw("8");
  EXPECT_FALSE(s.Ok());
  EXPECT_STREQ(small, "1234567");
}

}  // namespace
