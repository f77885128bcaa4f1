// The handshake end to end through the test host: client and server in one
// process and in two, with and without a credential lifetime, then the
// credential path; every reply the server gives to tokens the tests write
// themselves; the client's answers to every kind of reply.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "handshake_testing.h"
#include "lib.syslog.h"
#include "sec_ovx_internal.h"

namespace {

using ovxtest::B64;
using ovxtest::HostContext;
using ovxtest::PasswordKey;
using ovxtest::TimeString;
using ovxtest::Token;
using ovxtest::TokenFor;
using ovxtest::UnB64;

// 2024-03-01T12:00:00Z: the server's clock in the white-box tests.
constexpr time_t kNow = 1709294400;
const std::string kAlicePw = "alice-secret";
// Raw bytes, not text: 16 of them, the nonce size the client's own tokens are checked for. Being
// fixed, it lets GoodDigest recompute the very digest that AliceToken(0) carries.
const std::string kNonce = ovxtest::Unhex("00112233445566778899aabbccddeeff");
// Also 16 raw bytes, the length copied into a record's skey. It differs from alice's password key,
// so a test can tell from Key() which of the two a context ended up with.
const std::string kSession = ovxtest::Unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

// Fields reads the given elements of a document with libxml2's own XPath.
std::map<std::string, std::string> Fields(const std::string& xml, const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  // An unparsable document gives an empty map. The readers below then get empty strings from
  // operator[], so a bad document shows up as a failed comparison and not as a crash.
  if (doc == nullptr) return out;
  xmlXPathContextPtr xp = xmlXPathNewContext(doc);
  // XPath 1.0 has no default namespace: an unprefixed name in a path matches only elements in no
  // namespace. The prefixes bound here are those the paths use; the document may bind the same
  // namespaces to other prefixes or to none.
  xmlXPathRegisterNs(xp, BAD_CAST "wsse", BAD_CAST ovxtest::kSecextNs.c_str());
  xmlXPathRegisterNs(xp, BAD_CAST "wsu", BAD_CAST ovxtest::kUtilityNs.c_str());
  xmlXPathRegisterNs(xp, BAD_CAST "tzk", BAD_CAST ovxtest::kSchemaNs.c_str());
  for (const std::string& p : paths) {
    // string() yields the text of the first match, with entities resolved, and an empty string
    // when nothing matches. A missing element and an empty one therefore look the same to the
    // callers.
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST("string(" + p + ")").c_str(), xp);
    if (r != nullptr && r->stringval != nullptr) out[p] = reinterpret_cast<const char*>(r->stringval);
    xmlXPathFreeObject(r);
  }
  xmlXPathFreeContext(xp);
  xmlFreeDoc(doc);
  return out;
}

// The fields as they stand in the XML: password is the base64 digest and not the password itself,
// and nonce is still base64, so tests pass it through UnB64 before computing with it.
struct TokenView {
  std::string user, password, nonce, created;
};

// The token's last byte is cut off before parsing, because the client ends its token with a zero
// byte that is not part of the XML. A token without that byte would lose its final character here.
TokenView ReadToken(const std::string& token) {
  auto f = Fields(token.substr(0, token.size() - 1),
                  {"/wsse:UsernameToken/wsse:Username", "/wsse:UsernameToken/wsse:Password",
                   "/wsse:UsernameToken/wsse:Nonce", "/wsse:UsernameToken/wsu:Created"});
  return {f["/wsse:UsernameToken/wsse:Username"], f["/wsse:UsernameToken/wsse:Password"],
          f["/wsse:UsernameToken/wsse:Nonce"], f["/wsse:UsernameToken/wsu:Created"]};
}

// session_key and credential are base64 of sealed containers, to be opened with OpenCbc; expires
// is the time text. All three are empty for a reply that carries no document.
struct ReplyView {
  std::string session_key, credential, expires;
};

// Drops the status character in front and the zero byte at the end. For a lone "O" the count 1 - 2
// wraps to a huge value, substr(1) gives an empty string and the view comes out empty. The reply
// must hold at least one character, as substr(1) throws on an empty string.
ReplyView ReadReply(const std::string& reply) {
  auto f = Fields(reply.substr(1, reply.size() - 2),
                  {"/tzk:CredentialToken/tzk:SessionKey", "/tzk:CredentialToken/tzk:Credential",
                   "/tzk:CredentialToken/wsu:CredentialExpireTime"});
  return {f["/tzk:CredentialToken/tzk:SessionKey"], f["/tzk:CredentialToken/tzk:Credential"],
          f["/tzk:CredentialToken/wsu:CredentialExpireTime"]};
}

// Reply writes the server's success reply with a CredentialToken, the way the
// documented field order has it.
std::string Reply(const std::string& session_key, const std::string& credential, const std::string& expires) {
  std::string s = "O<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CredentialToken xmlns=\"" + ovxtest::kSchemaNs +
                  "\"\nxmlns:wsu=\"" + ovxtest::kUtilityNs + "\">\n";
  // One element to a line, indented by two spaces: the step cases further down remove an element
  // by searching for this indentation and erasing up to the newline, so the layout must not change
  // without them.
  s += "  <SessionKey>" + session_key + "</SessionKey>\n";
  s += "  <Credential>" + credential + "</Credential>\n";
  s += "  <wsu:CredentialExpireTime>" + expires + "</wsu:CredentialExpireTime>\n</CredentialToken>\n";
  // The zero byte counts in the string's size and is sent as part of the reply. It has to be
  // pushed separately, since appending a literal would stop at its terminator.
  s.push_back('\0');
  return s;
}

// Shared base of the plain tests, the two parameterized suites and the two-process test. Its clock
// is set to kNow, so creation and expiry times can be compared for equality instead of within a
// tolerance.
class HandshakeExchange : public ovxtest::PluginFixture {
 protected:
  ovxtest::FakeClock clock_{kNow};
  // "(none)" stands for a refused get_remoteuser call, which lets the server table state in one
  // string both which name is reported and that none is.
  std::string RemoteUser(HostContext* s) {
    char* user = nullptr;
    return p_.get_remoteuser(s, &user) == SEC_OK ? std::string(user) : "(none)";
  }
  // Starting from -1 makes an output that was left unwritten visible as -1 instead of as whatever
  // was on the stack. TokenType does the same.
  int Reason(HostContext* c) {
    int r = -1;
    p_.failreason(c, &r);
    return r;
  }
  int TokenType(HostContext* s) {
    int t = -1;
    p_.authtokentype(s, &t);
    return t;
  }
};

// Without a lifetime the server answers with the bare status character, so nothing new is agreed
// and both sides must end with the key derived from the password.
TEST_F(HandshakeExchange, PasswordWithoutLifetime) {
  HostContext* c = Client("alice", kAlicePw);
  HostContext* s = Server();
  Outcome o = Exchange(c, s);
  ASSERT_EQ(o.start, SEC_CONTINUE);
  EXPECT_EQ(o.server, SEC_AUTH_DONE);
  EXPECT_EQ(o.step, SEC_AUTH_DONE);
  EXPECT_EQ(o.reply, "O");

  // The token, byte for byte, and its digest from OpenSSL.
  TokenView t = ReadToken(o.token);
  EXPECT_EQ(t.created, TimeString(kNow));
  EXPECT_EQ(UnB64(t.nonce).size(), 16u);
  // The digest covers the decoded nonce, the creation time as text and the password key. Using the
  // base64 form of the nonce here would give another digest.
  EXPECT_EQ(t.password, ovxtest::Digest(UnB64(t.nonce), t.created, PasswordKey(kAlicePw)));
  // The nonce differs from run to run, so the expected token is rebuilt from the fields just read
  // out of the real one. The comparison then pins everything around them: element order,
  // namespaces, spacing and the final zero byte.
  EXPECT_EQ(o.token, Token({"alice", t.password, t.nonce, t.created, std::nullopt, std::nullopt}));

  EXPECT_EQ(Key(c), PasswordKey(kAlicePw));
  EXPECT_EQ(Key(s), PasswordKey(kAlicePw));
  // Compared for equality and not by mask, so an unexpected extra flag fails the test as well as a
  // missing one. The client records a local user, the server a remote one.
  EXPECT_EQ(Rec(c)->bits, DATA_CLIENT | DATA_AUTHENTICATED | DATA_LOCALUSER | DATA_SKEY);
  EXPECT_EQ(Rec(s)->bits, DATA_SERVER | DATA_AUTHENTICATED | DATA_REMOTEUSER | DATA_SKEY);
  EXPECT_EQ(Reason(c), SEC_REASON_NONE);
  EXPECT_EQ(RemoteUser(s), "alice");
  EXPECT_EQ(TokenType(s), SEC_TOKEN_PASSWORD);
  char* local = nullptr;
  ASSERT_EQ(p_.get_localuser(c, &local), SEC_OK);
  EXPECT_STREQ(local, "alice");
  // A fresh nonce every time.
  Outcome again = Exchange(c, s);
  EXPECT_EQ(again.step, SEC_AUTH_DONE);
  EXPECT_NE(ReadToken(again.token).nonce, t.nonce);

  // No second round: server_step refuses and withdraws the authentication.
  char* out = nullptr;
  int outlen = 0;
  EXPECT_EQ(p_.server_step(s, "", 0, &out, &outlen), SEC_AUTH_FAILED);
  EXPECT_EQ(std::string(out, outlen), "F");
  EXPECT_EQ(Rec(s)->bits & DATA_AUTHENTICATED, 0);

  EXPECT_EQ(p_.client_finalize(c), SEC_OK);
  EXPECT_EQ(p_.server_finalize(s), SEC_OK);
  EXPECT_EQ(Outstanding(), 0);
}

// With a lifetime the reply brings two sealed items: a new session key for the client to open, and
// a credential that the client keeps as it is and sends back in later tokens.
TEST_F(HandshakeExchange, PasswordWithLifetimeIssuesACredential) {
  HostContext* c = Client("alice", kAlicePw, "60");
  HostContext* s = Server();
  Outcome o = Exchange(c, s);
  ASSERT_EQ(o.server, SEC_AUTH_DONE);
  ASSERT_EQ(o.step, SEC_AUTH_DONE);
  TokenView t = ReadToken(o.token);
  EXPECT_EQ(o.token, Token({"alice", t.password, t.nonce, t.created, "60", std::nullopt}));

  ReplyView r = ReadReply(o.reply);
  // The lifetime is given in minutes: 60 of them make 3600 seconds after the server's clock.
  EXPECT_EQ(r.expires, TimeString(kNow + 3600));
  // 64 characters of base64 hold 48 bytes, or three blocks of 16: the IV, the 16-byte key and a
  // full block of padding.
  EXPECT_EQ(r.session_key.size(), 64u);
  EXPECT_EQ(o.reply, Reply(r.session_key, r.credential, r.expires));
  // The new session key, opened by OpenSSL under the password key.
  std::optional<std::string> session = ovxtest::OpenCbc(PasswordKey(kAlicePw), UnB64(r.session_key));
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(session->size(), 16u);
  EXPECT_EQ(Key(s), *session);
  EXPECT_EQ(Key(c), *session);
  EXPECT_NE(*session, PasswordKey(kAlicePw));
  // The credential names the user, the expiry and the same key.
  std::optional<std::string> cred = ovxtest::OpenCbc(PasswordKey(kAlicePw), UnB64(r.credential));
  ASSERT_TRUE(cred.has_value());
  // The opened credential is one string: the user name, a double quote, the expiry text, a double
  // quote, then the 16 raw key bytes. The key comes last because it is binary and could itself
  // contain a quote.
  EXPECT_EQ(*cred, "alice\"" + r.expires + "\"" + *session);
  ASSERT_NE(Rec(c)->credential.data, nullptr);
  EXPECT_EQ(std::string(Rec(c)->credential.data), r.credential);
  // The stored length includes the terminating zero, hence the plus one. Tests that fill in a
  // record by hand follow the same rule.
  EXPECT_EQ(Rec(c)->credential.len, r.credential.size() + 1);
  EXPECT_EQ(Rec(c)->cred_expire, kNow + 3600);
  EXPECT_TRUE(Rec(c)->bits & DATA_AUTHENTICATED);
  EXPECT_GE(Rec(s)->internal.len, 801u);
}

TEST_F(HandshakeExchange, LifetimeTextsThatGiveNoCredential) {
  struct Case {
    const char* ttl;
    bool line;  // the client sends a CredentialTTL line
  };
  // Only "-5" reaches the server as a CredentialTTL line, and there it earns no credential; for
  // "0", "abc" and the empty text the client leaves the line out. The outcome is the same in all
  // four: a bare "O" and the password key kept.
  for (Case c : {Case{"0", false}, Case{"-5", true}, Case{"abc", false}, Case{"", false}}) {
    SCOPED_TRACE(c.ttl);
    HostContext* cl = Client("alice", kAlicePw, c.ttl);
    Outcome o = Exchange(cl, Server());
    EXPECT_EQ(o.token.find("CredentialTTL") != std::string::npos, c.line);
    EXPECT_EQ(o.reply, "O");
    EXPECT_EQ(o.step, SEC_AUTH_DONE);
    EXPECT_EQ(Key(cl), PasswordKey(kAlicePw));
  }
  // A lifetime too long for an int of seconds gets the longest one.
  HostContext* cl = Client("alice", kAlicePw, "99999999");
  Outcome o = Exchange(cl, Server());
  // INT_MAX is 2147483647, and divided by 60 that gives 35791394 whole minutes, or 2147483640
  // seconds. The requested 99999999 minutes would be 5999999940 seconds, so the lifetime is capped
  // and does not wrap.
  EXPECT_EQ(ReadReply(o.reply).expires, TimeString(kNow + 35791394LL * 60));
}

// One password exchange obtains a credential, which is then used from fresh contexts that hold no
// password. The second pass also asks for a lifetime, so it renews the credential while
// authenticating with the old one.
TEST_F(HandshakeExchange, CredentialPath) {
  HostContext* first = Client("alice", kAlicePw, "60");
  ASSERT_EQ(Exchange(first, Server()).step, SEC_AUTH_DONE);
  // Copied out of the first context, because both passes of the loop start from this key and
  // credential, whatever the exchanges do to their own records.
  const std::string session = Key(first);
  const std::string credential = Rec(first)->credential.data;

  // A client that holds the credential (as set_cred or read_cred leave it)
  // and has no callbacks at all.
  for (std::optional<std::string> ttl : {std::optional<std::string>(), std::optional<std::string>("30")}) {
    SCOPED_TRACE(ttl ? *ttl : "no lifetime");
    HostContext* c = Bare();
    if (ttl) c->answers[SEC_CB_CREDTTL] = *ttl;
    default_data_t* d = Rec(c);
    // Duplicated with the host's own strdup, so the block in the record comes from the host's
    // allocator and not from this test's std::string.
    d->credential.data = host_->funcs()->strdup(credential.c_str());
    d->credential.len = static_cast<uint32_t>(credential.size() + 1);
    std::memcpy(d->skey, session.data(), 16);
    std::strcpy(d->localuser, "alice");
    // No exchange has run on this context, so the flags that declare the name and the key present
    // have to be set by hand along with the data.
    d->bits |= DATA_LOCALUSER | DATA_SKEY;
    HostContext* s = Server();
    Outcome o = Exchange(c, s);
    ASSERT_EQ(o.start, SEC_CONTINUE);
    TokenView t = ReadToken(o.token);
    // On this path the digest is keyed with the session key from the earlier exchange. That is how
    // the client shows it owns the credential, which travels readable to anyone who sees the
    // token.
    EXPECT_EQ(t.password, ovxtest::Digest(UnB64(t.nonce), t.created, session));
    EXPECT_EQ(o.token, Token({"alice", t.password, t.nonce, t.created, ttl, credential}));
    EXPECT_EQ(o.server, SEC_AUTH_DONE);
    EXPECT_EQ(o.step, SEC_AUTH_DONE);
    EXPECT_EQ(TokenType(s), SEC_TOKEN_CREDENTIAL);
    EXPECT_EQ(RemoteUser(s), "alice");
    if (!ttl) {
      EXPECT_EQ(o.reply, "O");
      // Without a lifetime no new key is issued: the server takes the session key out of the
      // credential and both sides keep using it.
      EXPECT_EQ(Key(s), session);
    } else {
      // A new credential, sealed under the user's password as before.
      ReplyView r = ReadReply(o.reply);
      // Two different keys seal the two parts of this reply. The new session key is sealed under
      // the old session key, the only one this client has, while the new credential is sealed
      // under the password key, which the client never needs.
      std::optional<std::string> fresh = ovxtest::OpenCbc(session, UnB64(r.session_key));
      ASSERT_TRUE(fresh.has_value());
      EXPECT_EQ(Key(s), *fresh);
      EXPECT_EQ(Key(c), *fresh);
      // value_or turns a container that does not open into an empty string, so it fails the
      // comparison instead of throwing. The 30 minutes asked for give the 1800 seconds.
      EXPECT_EQ(ovxtest::OpenCbc(PasswordKey(kAlicePw), UnB64(r.credential)).value_or(""),
                "alice\"" + TimeString(kNow + 1800) + "\"" + *fresh);
    }
    EXPECT_EQ(Key(c), Key(s));
  }
}

TEST_F(HandshakeExchange, NamesThatNeedEscapingAndTheLengthLimit) {
  // written is the name as it must appear in the token's XML. Apostrophe and ampersand are
  // escaped, while the bracket and the UTF-8 names go through unchanged.
  struct Case {
    std::string user, password, written;
  };
  const Case cases[] = {
      {"o'brien", "pw'1", "o&apos;brien"},
      {"br]acket", "pw]3", "br]acket"},
      {"r&d", "pw&4", "r&amp;d"},
      {"J\u00fcrgen", "gr\u00fc\u00dfe", "J\u00fcrgen"},
      {"\u7528\u6237", "\u5bc6\u7801", "\u7528\u6237"},
      {std::string(64, 'u'), "long64", std::string(64, 'u')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.user);
    HostContext* c = Client(k.user, k.password, "5");
    HostContext* s = Server();
    Outcome o = Exchange(c, s);
    EXPECT_NE(o.token.find("<Username>" + k.written + "</Username>"), std::string::npos);
    EXPECT_EQ(o.server, SEC_AUTH_DONE);
    EXPECT_EQ(o.step, SEC_AUTH_DONE);
    EXPECT_EQ(RemoteUser(s), k.user);
    EXPECT_EQ(Key(c), Key(s));
    std::string sealed = ovxtest::OpenCbc(PasswordKey(k.password), UnB64(ReadReply(o.reply).credential)).value_or("");
    // Inside the credential the name stands unescaped, directly followed by the separating quote.
    // For r&d the first four characters are r&d and the quote, not r&amp;d.
    EXPECT_EQ(sealed.substr(0, k.user.size() + 1), k.user + "\"");
  }
  // A 65-character name never leaves the client.
  HostContext* c = Client(std::string(65, 'v'), "long65");
  // Both outputs start with values a failing call must replace, so the checks below prove that
  // client_start really cleared them and did not just leave them alone.
  char* out = reinterpret_cast<char*>(1);
  int outlen = -1;
  EXPECT_EQ(p_.client_start(c, &out, &outlen), SEC_AUTH_FAILED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outlen, 0);
}

TEST_F(HandshakeExchange, ANameTheCredentialCannotCarryIsServedWithoutOne) {
  // The credential's fields are separated by double quotes, so a name with
  // one is authenticated as usual but gets no credential, and the server's
  // log says why.
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    _qr_openlog("ovxtest", nullptr, 1, "LOG_WARNING");  // the log is standard error
    HostContext* c = Client("dq\"name", "pw\"2", "60");
    HostContext* s = Server();
    Outcome o = Exchange(c, s);
    // Results go to standard output because a failed expectation inside a child process would not
    // reach the parent's test result. The parent compares the whole line instead.
    std::printf("%d %d %s %d %d %d", o.server, o.step, o.reply.c_str(), Key(s) == PasswordKey("pw\"2"),
                Key(c) == Key(s), Rec(c)->credential.data == nullptr);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  // In order: the return codes of the server and of the client's step as numbers, the reply, then
  // three checks that hold: the server has the password key, the client has the same key, and the
  // client holds no credential. The nines are return codes here, not the reply character "9".
  EXPECT_EQ(r.out, "9 9 O 1 1 1");
  EXPECT_NE(r.err.find("dq\"name"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no credential"), std::string::npos) << r.err;
}

TEST_F(HandshakeExchange, ClientStartFailures) {
  struct Case {
    const char* name;
    void (*arrange)(HostContext*);
  };
  const Case cases[] = {
      {"no user name", [](HostContext* c) { c->fail_callback[SEC_CB_USERNAME] = true; }},
      {"no password", [](HostContext* c) { c->fail_callback[SEC_CB_PASSWORD] = true; }},
      {"no callbacks handle", [](HostContext* c) { c->fail_getcallbacks = true; }},
      {"no record", [](HostContext* c) { c->fail_get = true; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HostContext* c = Client("alice", kAlicePw, "60");
    // Applied after Client has built the context, so the failure hits client_start and not the
    // set-up.
    k.arrange(c);
    char* out = nullptr;
    int outlen = -1;
    EXPECT_EQ(p_.client_start(c, &out, &outlen), SEC_AUTH_FAILED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outlen, 0);
    // The record has to be reachable again before client_finalize, which is expected to succeed
    // after each of these failures.
    c->fail_get = false;
    EXPECT_EQ(p_.client_finalize(c), SEC_OK);
  }
  // A failing lifetime callback only means no lifetime.
  HostContext* c = Client("alice", kAlicePw, "60");
  c->fail_callback[SEC_CB_CREDTTL] = true;
  // A bare "O" shows that the exchange went through and that no lifetime reached the server: with
  // the 60 minutes it would have sent a document.
  EXPECT_EQ(Exchange(c, Server()).reply, "O");
  EXPECT_EQ(p_.client_finalize(c), SEC_OK);
}

// Tokens written by the test, every reply the server can give.
struct ServerCase {
  const char* name;
  // A function and not a string, so the token is built when the test runs. Building it while the
  // table is initialized would call helpers from other source files at a time when their static
  // objects might not exist yet.
  std::string (*token)();
  const char* reply;
  std::string remote;  // the user get_remoteuser reports afterwards
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ServerCase. Without it a failure would print the case as raw bytes.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

std::string At(long long delta) { return TimeString(kNow + delta); }
std::string AliceToken(long long delta) { return TokenFor("alice", PasswordKey(kAlicePw), kNonce, At(delta)); }
// The name in the token and the name sealed in the credential are separate parameters so that a
// case can make them disagree. The digest is made with kSession, the key the credential contains;
// password only decides what the credential is sealed under.
std::string CredToken(const std::string& user, const std::string& sealed_user, const std::string& expiry,
                      const std::string& password) {
  return TokenFor(user, kSession, kNonce, At(0), std::nullopt,
                  ovxtest::Credential(sealed_user, expiry, kSession, password));
}
// Removes the whole line of one element, newline included. The element must be present with its
// two-space indentation: if the search failed, erase would throw.
std::string Without(const std::string& element) {
  std::string t = AliceToken(0);
  size_t a = t.find("  <" + element);
  size_t b = t.find('\n', a);
  return t.erase(a, b - a + 1);
}
// Everything is as in AliceToken(0) except the digest, so a refusal can only come from the digest.
std::string WithDigest(const std::string& digest) {
  return Token({"alice", digest, B64(kNonce), At(0), std::nullopt, std::nullopt});
}
// 28 characters long. The table cuts it to 27, extends it to 29 and replaces its last character,
// to show that both the length and the final character count in the comparison.
std::string GoodDigest() { return ovxtest::Digest(kNonce, At(0), PasswordKey(kAlicePw)); }

// Grouped by reply: "O" accepted, "3" creation time out of range or unreadable, "5" no such user
// or no password entry, "9" digest mismatch, "2" credential refused, "F" token refused as a whole.
// The window of 36000 s is inclusive at both ends, and a credential still works in the second it
// expires. With a digit as reply the claimed name is still reported; with "F" there is none.
const ServerCase kServerCases[] = {
    {"accepted", [] { return AliceToken(0); }, "O", "alice"},
    {"created exactly 36000 s ago", [] { return AliceToken(-36000); }, "O", "alice"},
    {"created exactly 36000 s ahead", [] { return AliceToken(36000); }, "O", "alice"},
    {"without its zero byte", [] { std::string t = AliceToken(0); t.pop_back(); return t; }, "O", "alice"},
    {"64-character name", [] { return TokenFor(std::string(64, 'u'), PasswordKey("long64"), kNonce, At(0)); }, "O",
     std::string(64, 'u')},
    {"escaped name", [] { return TokenFor("r&amp;d", PasswordKey("pw&4"), kNonce, At(0)); }, "O", "r&d"},
    {"credential", [] { return CredToken("alice", "alice", At(60), kAlicePw); }, "O", "alice"},
    {"credential in its last second", [] { return CredToken("alice", "alice", At(0), kAlicePw); }, "O", "alice"},

    {"created 36001 s ago", [] { return AliceToken(-36001); }, "3", "alice"},
    {"created 36001 s ahead", [] { return AliceToken(36001); }, "3", "alice"},
    {"creation time unreadable",
     [] { return Token({"alice", GoodDigest(), B64(kNonce), "yesterday", std::nullopt, std::nullopt}); }, "3",
     "alice"},

    {"unknown user", [] { return TokenFor("nobody", PasswordKey("x"), kNonce, At(0)); }, "5", "nobody"},
    {"entry without password", [] { return TokenFor("nopass", PasswordKey(""), kNonce, At(0)); }, "5", "nopass"},

    {"wrong password", [] { return TokenFor("alice", PasswordKey("wrong"), kNonce, At(0)); }, "9", "alice"},
    {"digest of 27", [] { return WithDigest(GoodDigest().substr(0, 27)); }, "9", "alice"},
    {"digest of 29", [] { return WithDigest(GoodDigest() + "A"); }, "9", "alice"},
    {"digest right but its last", [] { return WithDigest(GoodDigest().substr(0, 27) + "A"); }, "9", "alice"},
    {"stored password empty", [] { return TokenFor("empty", PasswordKey(""), kNonce, At(0)); }, "9", "empty"},
    {"credential with the wrong key",
     [] {
       // The credential itself is good, but the digest is made with the password key. Once a
       // credential is present, only the session key inside it counts, so even the right password
       // gives "9".
       return TokenFor("alice", PasswordKey(kAlicePw), kNonce, At(0), std::nullopt,
                       ovxtest::Credential("alice", At(60), kSession, kAlicePw));
     },
     "9", "alice"},

    {"credential for another user", [] { return CredToken("alice", "bob", At(60), kAlicePw); }, "2", "alice"},
    {"credential expired a second ago", [] { return CredToken("alice", "alice", At(-1), kAlicePw); }, "2", "alice"},
    {"credential expiry unreadable", [] { return CredToken("alice", "alice", "never", kAlicePw); }, "2", "alice"},
    {"credential under another password", [] { return CredToken("alice", "alice", At(60), "hunter2"); }, "2",
     "alice"},
    {"credential not a container", [] { return TokenFor("alice", kSession, kNonce, At(0), std::nullopt, "QUJD"); },
     "2", "alice"},
    {"credential of an empty password", [] { return CredToken("empty", "empty", At(60), ""); }, "2", "empty"},

    {"no nonce", [] { return Without("Nonce"); }, "F", "(none)"},
    {"no user name", [] { return Without("Username"); }, "F", "(none)"},
    {"no password", [] { return Without("Password"); }, "F", "(none)"},
    {"no creation time", [] { return Without("wsu:Created"); }, "F", "(none)"},
    {"empty user name", [] { return TokenFor("", PasswordKey(""), kNonce, At(0)); }, "F", "(none)"},
    {"65-character name", [] { return TokenFor(std::string(65, 'v'), PasswordKey("long65"), kNonce, At(0)); }, "F",
     "(none)"},
    {"not well-formed", [] { std::string t = AliceToken(0); return t.substr(0, t.size() - 20); }, "F", "(none)"},
    {"empty", [] { return std::string(); }, "F", "(none)"},
    {"with a DOCTYPE",
     [] {
       // The declared entity is not used anywhere in the token, so it is the DOCTYPE itself that
       // is refused and not an expansion.
       std::string t = AliceToken(0);
       return t.insert(t.find('\n') + 1, "<!DOCTYPE UsernameToken [<!ENTITY u \"alice\">]>\n");
     },
     "F", "(none)"},
    {"larger than the limit",
     [] {
       // A comment changes nothing about the document's content, so the added 70,000 characters
       // leave size as the only difference from an accepted token.
       std::string t = AliceToken(0);
       return t.insert(t.find("</UsernameToken>"), "<!--" + std::string(70000, 'x') + "-->");
     },
     "F", "(none)"},
    {"elements outside the secext namespace",
     [] {
       std::string t = AliceToken(0);
       // Turning the default namespace declaration into one for the unused prefix "other" keeps
       // the document well-formed but leaves the unprefixed elements in no namespace. The 7 is the
       // length of the replaced text, xmlns=" with its quote.
       return t.replace(t.find("xmlns=\""), 7, "xmlns:other=\"");
     },
     "F", "(none)"},
};

class ServerReplies : public HandshakeExchange, public ::testing::WithParamInterface<ServerCase> {};

// Each row runs as a test of its own with a new fixture, so no authentication carries over from
// one token to the next.
TEST_P(ServerReplies, AnswerTheToken) {
  const ServerCase& k = GetParam();
  HostContext* s = Server();
  std::string reply;
  std::string token = k.token();
  int rc = Serve(s, token, &reply);
  // The return code only separates success from failure; the reason for a refusal is in the reply
  // character alone. Both flags, authenticated and session key, must follow the return code.
  bool ok = std::string(k.reply) == "O";
  EXPECT_EQ(reply, k.reply);
  EXPECT_EQ(rc, ok ? SEC_AUTH_DONE : SEC_AUTH_FAILED);
  EXPECT_EQ((Rec(s)->bits & DATA_AUTHENTICATED) != 0, ok);
  EXPECT_EQ((Rec(s)->bits & DATA_SKEY) != 0, ok);
  EXPECT_EQ(RemoteUser(s), k.remote);
  if (ok) {
    // The token's own text tells which path it takes, so the table needs no extra column for it.
    bool cred = token.find("<tzk:Credential>") != std::string::npos;
    EXPECT_EQ(TokenType(s), cred ? SEC_TOKEN_CREDENTIAL : SEC_TOKEN_PASSWORD);
    if (cred) {
      EXPECT_EQ(Key(s), kSession);
    }
  }
  EXPECT_EQ(p_.server_finalize(s), SEC_OK);
  EXPECT_EQ(Outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tokens, ServerReplies, ::testing::ValuesIn(kServerCases),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameterized test's name, so every other character becomes an
                           // underscore. Two case names that differ only in punctuation would
                           // collide and be rejected.
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(HandshakeExchange, NoSecretStaysInABlockGivenBack) {
  std::vector<std::string> released;
  std::string session;
  {
    // The contexts are finalized inside this scope, so the blocks their records give back are
    // among those collected.
    ovxtest::ReleasedBlocks tracked;
    HostContext* c = Client("alice", kAlicePw, "60");
    HostContext* s = Server();
    ASSERT_EQ(Exchange(c, s).step, SEC_AUTH_DONE);
    // The session key is new in each exchange, so it is read here, while the client still holds
    // it, to be searched for afterwards.
    session = Key(c);
    // A stored password that holds a zero byte: the password is "abc", and
    // what follows it is as secret.
    HostContext* s2 = Server();
    std::string reply;
    EXPECT_EQ(Serve(s2, TokenFor("nul", PasswordKey("abc"), kNonce, At(0)), &reply), SEC_AUTH_DONE);
    EXPECT_EQ(reply, "O");
    EXPECT_EQ(p_.client_finalize(c), SEC_OK);
    EXPECT_EQ(p_.server_finalize(s), SEC_OK);
    EXPECT_EQ(p_.server_finalize(s2), SEC_OK);
    released = tracked.blocks();
  }
  // Without this check the loops below would pass trivially if nothing had been recorded.
  EXPECT_FALSE(released.empty());
  for (const std::string& secret :
       {kAlicePw, PasswordKey(kAlicePw), session, std::string("hidden-tail"), PasswordKey("abc")}) {
    // Some of the secrets are raw key bytes, so the trace shows them in hex. The search itself
    // works on std::string and is not cut short by zero bytes.
    SCOPED_TRACE(ovxtest::Hex(secret.data(), secret.size()));
    for (const std::string& b : released) EXPECT_EQ(b.find(secret), std::string::npos);
  }
}

TEST_F(HandshakeExchange, AFailedCheckLeavesNoEarlierAuthentication) {
  HostContext* s = Server();
  // The point of the test is to reuse one server context: each refused token follows a successful
  // one, so anything left over from the success would show.
  ASSERT_EQ(Serve(s, AliceToken(0), nullptr), SEC_AUTH_DONE);
  ASSERT_TRUE(Rec(s)->bits & DATA_AUTHENTICATED);
  // A wrong password under another name: the claimed name is reported, but
  // nothing of alice's success is left.
  std::string reply;
  EXPECT_EQ(Serve(s, TokenFor("bob", PasswordKey("wrong"), kNonce, At(0)), &reply), SEC_AUTH_FAILED);
  EXPECT_EQ(reply, "9");
  EXPECT_EQ(RemoteUser(s), "bob");
  EXPECT_EQ(Rec(s)->bits & (DATA_AUTHENTICATED | DATA_SKEY), 0);
  // Clearing the flag is not enough: the key bytes themselves must be zeroed, so alice's key
  // cannot be picked up after bob's refusal.
  EXPECT_EQ(Key(s), std::string(16, '\0'));
  // And a token that cannot be read withdraws the name as well.
  ASSERT_EQ(Serve(s, AliceToken(0), nullptr), SEC_AUTH_DONE);
  // Well-formed XML, but in no namespace and without any field, so there is not even a claimed
  // name to report.
  EXPECT_EQ(Serve(s, "<UsernameToken/>", &reply), SEC_AUTH_FAILED);
  EXPECT_EQ(reply, "F");
  EXPECT_EQ(RemoteUser(s), "(none)");
  EXPECT_EQ(Rec(s)->bits & (DATA_AUTHENTICATED | DATA_SKEY | DATA_REMOTEUSER), 0);
}

TEST_F(HandshakeExchange, AFailedReplyEndsAnEarlierAuthenticationOnTheClient) {
  HostContext* c = Client("alice", kAlicePw);
  ASSERT_EQ(Exchange(c, Server()).step, SEC_AUTH_DONE);
  ASSERT_TRUE(Rec(c)->bits & DATA_AUTHENTICATED);
  // A new exchange on the same context that the server refuses.
  c->answers[SEC_CB_PASSWORD] = "not-it";
  Outcome o = Exchange(c, Server());
  EXPECT_EQ(o.reply, "9");
  EXPECT_EQ(o.step, SEC_AUTH_FAILED);
  EXPECT_EQ(Rec(c)->bits & DATA_AUTHENTICATED, 0);
  EXPECT_EQ(Reason(c), SEC_REASON_FAILED);
}

TEST_F(HandshakeExchange, ServerWithoutARecordOrUsersFile) {
  HostContext* s = Server();
  s->fail_get = true;
  std::string reply;
  // Even without a record the server still produces a reply, so the client learns of the failure.
  EXPECT_EQ(Serve(s, AliceToken(0), &reply), SEC_AUTH_FAILED);
  EXPECT_EQ(reply, "F");
  s->fail_get = false;
  // users.xml gone after server_initialize: nobody is known.
  ::unlink(inst_->dir().Join("users.xml").c_str());
  // The answer changes as soon as the file is gone, so the users file is consulted while a token
  // is checked and not only at initialization. A missing file looks the same as an unknown user.
  EXPECT_EQ(Serve(s, AliceToken(0), &reply), SEC_AUTH_FAILED);
  EXPECT_EQ(reply, "5");
}

TEST_F(HandshakeExchange, ATokenCrowdedWithAttributesIsRefusedUnread) {
  // A good token whose start tag also carries 7,000 attributes: 62 KB, which
  // the parser would check for duplicates pair by pair.
  const std::string good = AliceToken(0);
  std::string crowded;
  // Each attribute takes 5 characters plus its digits: 7000 times 5 is 35,000, and the numbers 0
  // to 6999 have 26,890 digits, together 61,890 bytes. The names are all different, so the tag
  // stays well-formed.
  for (int i = 0; i < 7000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
  std::string token = good;
  token.insert(token.find("<UsernameToken") + std::strlen("<UsernameToken"), crowded);
  // Guards the test itself: if the insertion went wrong, a small token could be refused for some
  // other reason and the test would still pass.
  ASSERT_GT(token.size(), 60000u);
  std::string reply;
  EXPECT_EQ(Serve(Server(), token, &reply), SEC_AUTH_FAILED);
  EXPECT_EQ(reply, "F");
  // Within the size limit, a fourth attribute alone is enough.
  token = good;
  token.insert(token.find("<UsernameToken") + std::strlen("<UsernameToken"), " extra=\"\"");
  EXPECT_EQ(Serve(Server(), token, &reply), SEC_AUTH_FAILED);
  EXPECT_EQ(reply, "F");
  // The control: the same token without the extra attribute is accepted, so the attribute alone
  // caused the refusal above.
  EXPECT_EQ(Serve(Server(), good, &reply), SEC_AUTH_DONE);
  EXPECT_EQ(reply, "O");
}

TEST_F(HandshakeExchange, UsersFileSwappedForAFifoIsRefusedAtOnce) {
  HostContext* s = Server();
  // Nobody ever writes to the FIFO: a blocking open would wait for ever.
  std::string users = inst_->dir().Join("users.xml");
  ASSERT_EQ(::unlink(users.c_str()), 0);
  ASSERT_EQ(::mkfifo(users.c_str(), 0600), 0);
  // The child has a time limit, so a server that blocks on the FIFO is killed and reported as a
  // signal instead of hanging the whole test run.
  ovxtest::ChildResult r = ovxtest::RunChildWithin(60, [&] {
    std::string reply;
    // The exit codes keep the two failures apart: 1 for a wrong return code, 2 for the right
    // return code with a reply other than "5".
    if (Serve(s, AliceToken(0), &reply) != SEC_AUTH_FAILED) return 1;
    return reply == "5" ? 0 : 2;
  });
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The plug-in's key is set up once per process: a process of its own.
TEST(ServerWithoutKey, AnswersF) {
  OVX_FRESH_PROCESS();
  ovxtest::KeylessInstallation inst;
  ovxtest::TestHost host;
  sec_plugin_t p = {};
  ASSERT_EQ(sec_plugin_initialize(host.funcs(), inst.dir.path().c_str(), &p), SEC_OK);
  HostContext* s = host.NewContext();
  ASSERT_EQ(p.server_initialize(s), SEC_OK);
  // This test does not use the fixture and its fake clock, so the tokens must carry the real time.
  // With kNow the creation time could be the reason for the refusal instead of the missing key.
  const std::string now = TimeString(time(nullptr));
  // Neither a password nor a credential can be checked.
  for (const std::string& token :
       {TokenFor("alice", PasswordKey(kAlicePw), kNonce, now),
        TokenFor("alice", kSession, kNonce, now, std::nullopt,
                 ovxtest::Credential("alice", TimeString(time(nullptr) + 600), kSession, kAlicePw))}) {
    char* out = nullptr;
    int outlen = 0;
    EXPECT_EQ(p.server_start(s, token.data(), static_cast<int>(token.size()), &out, &outlen), SEC_AUTH_FAILED);
    EXPECT_EQ(std::string(out, outlen), "F");
    // Read straight from the host's context, since the fixture's Rec is not available to a plain
    // TEST.
    EXPECT_EQ(static_cast<default_data_t*>(s->plugindata)->bits & DATA_AUTHENTICATED, 0);
  }
  EXPECT_EQ(p.server_finalize(s), SEC_OK);
  // The name in the plug-in table is released with the host's free, which pairs it with the host's
  // allocator.
  host.funcs()->free(p.name);
}

// The client's answers to every kind of reply.
struct StepCase {
  const char* name;
  std::string (*reply)();
  // rc and reason are separate results: a status character that refuses sets a reason, while an
  // "O" with an unusable document returns SEC_ERR_BADREPLY and leaves the reason at
  // SEC_REASON_NONE.
  int rc;
  int reason;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// The client's key in these cases is alice's password key.
std::string SealedKey(size_t len) {
  // Seals a key of any length: up to 16 bytes it is a prefix of kSession, beyond that it is padded
  // with x. So 15 gives the first 15 bytes, and 17 gives the whole key plus one x; both must be
  // refused although they decrypt correctly.
  return B64(ovxtest::SealCbc(PasswordKey(kAlicePw), kSession.substr(0, std::min<size_t>(len, 16)) +
                                                         std::string(len > 16 ? len - 16 : 0, 'x')));
}
std::string GoodCred() { return ovxtest::Credential("alice", TimeString(kNow + 60), kSession, kAlicePw); }

// The first character decides alone unless it is "O": a "9" followed by a complete document is
// still a refusal, and an unknown character counts like "F". After "O" any further byte means a
// document must follow, so "O" with just a zero byte is a bad reply while a lone "O" is success.
const StepCase kStepCases[] = {
    {"empty", [] { return std::string(); }, SEC_AUTH_FAILED, SEC_REASON_PROTOCOL},
    {"F", [] { return std::string("F"); }, SEC_AUTH_FAILED, SEC_REASON_FAILED},
    {"2", [] { return std::string("2"); }, SEC_AUTH_FAILED, SEC_REASON_CREDENTIAL},
    {"3", [] { return std::string("3"); }, SEC_AUTH_FAILED, SEC_REASON_CREATED},
    {"4", [] { return std::string("4"); }, SEC_AUTH_FAILED, SEC_REASON_PROTOCOL},
    {"5", [] { return std::string("5"); }, SEC_AUTH_FAILED, SEC_REASON_NOUSER},
    {"9", [] { return std::string("9"); }, SEC_AUTH_FAILED, SEC_REASON_FAILED},
    {"X", [] { return std::string("X"); }, SEC_AUTH_FAILED, SEC_REASON_FAILED},
    {"9 with a document", [] { return "9" + Reply(SealedKey(16), GoodCred(), TimeString(kNow)).substr(1); },
     SEC_AUTH_FAILED, SEC_REASON_FAILED},
    {"lone O", [] { return std::string("O"); }, SEC_AUTH_DONE, SEC_REASON_NONE},
    {"O with a credential", [] { return Reply(SealedKey(16), GoodCred(), TimeString(kNow + 60)); }, SEC_AUTH_DONE,
     SEC_REASON_NONE},
    {"O with an empty document", [] { return std::string("O\0", 2); }, SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"no session key",
     [] {
       std::string r = Reply(SealedKey(16), GoodCred(), TimeString(kNow + 60));
       size_t a = r.find("  <SessionKey>");
       // The erased count runs through the newline, so the whole line disappears and the rest of
       // the document stays well-formed.
       return r.erase(a, r.find('\n', a) - a + 1);
     },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"no credential",
     [] {
       std::string r = Reply(SealedKey(16), GoodCred(), TimeString(kNow + 60));
       size_t a = r.find("  <Credential>");
       return r.erase(a, r.find('\n', a) - a + 1);
     },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"no expiry",
     [] {
       std::string r = Reply(SealedKey(16), GoodCred(), TimeString(kNow + 60));
       size_t a = r.find("  <wsu:CredentialExpireTime>");
       return r.erase(a, r.find('\n', a) - a + 1);
     },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"session key of 15 bytes", [] { return Reply(SealedKey(15), GoodCred(), TimeString(kNow + 60)); },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"session key of 17 bytes", [] { return Reply(SealedKey(17), GoodCred(), TimeString(kNow + 60)); },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"session key under another key",
     [] {
       // A fixed IV: this container's padding does not open under alice's key.
       std::string sealed = ovxtest::SealCbc(PasswordKey("other"), kSession, std::string(16, '\x07'));
       return Reply(B64(sealed), GoodCred(), TimeString(kNow + 60));
     },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"session key not a container", [] { return Reply("QUJDRA==", GoodCred(), TimeString(kNow + 60)); },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"expiry unreadable", [] { return Reply(SealedKey(16), GoodCred(), "soon"); }, SEC_ERR_BADREPLY,
     SEC_REASON_NONE},
    {"not well-formed", [] { return std::string("O<CredentialToken>") + '\0'; }, SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"with a DOCTYPE",
     [] {
       std::string r = Reply(SealedKey(16), GoodCred(), TimeString(kNow + 60));
       // Put after the XML declaration and before the root element, the one place where a DOCTYPE
       // is allowed, so the document remains well-formed and only the DOCTYPE can cause the
       // refusal.
       return r.insert(r.find('\n') + 1, "<!DOCTYPE CredentialToken>\n");
     },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
    {"another root",
     [] {
       std::string r = Reply(SealedKey(16), GoodCred(), TimeString(kNow + 60));
       // Both tags are renamed so that the document stays well-formed and only the root's name is
       // wrong. The counts 16 and 17 are the lengths of the replaced texts, with "<" and "</".
       r.replace(r.find("<CredentialToken"), 16, "<CredentialTokes");
       return r.replace(r.find("</CredentialToken"), 17, "</CredentialTokes");
     },
     SEC_ERR_BADREPLY, SEC_REASON_NONE},
};

class ClientSteps : public HandshakeExchange, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ClientSteps, AnswerTheReply) {
  const StepCase& k = GetParam();
  HostContext* c = Client("alice", kAlicePw);
  char* out = nullptr;
  int outlen = 0;
  // A real client_start comes first, so client_step meets the record in the state an exchange
  // leaves it in, with the password key that the replies are sealed under.
  ASSERT_EQ(p_.client_start(c, &out, &outlen), SEC_CONTINUE);
  std::string reply = k.reply();
  // The markers show that client_step writes to neither output, whatever the reply. That is also
  // why the two-process test can pass null for both.
  char* untouched = reinterpret_cast<char*>(1);
  int untouched_len = -7;
  EXPECT_EQ(p_.client_step(c, reply.data(), static_cast<int>(reply.size()), &untouched, &untouched_len), k.rc);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(1));
  EXPECT_EQ(untouched_len, -7);
  EXPECT_EQ(Reason(c), k.reason);
  EXPECT_EQ((Rec(c)->bits & DATA_AUTHENTICATED) != 0, k.rc == SEC_AUTH_DONE);
  // The rows are picked by name, so renaming either one in the table means changing it here too.
  // The unreadable expiry belongs in this set although it ends in SEC_ERR_BADREPLY.
  bool issued = std::string(k.name) == "O with a credential" || std::string(k.name) == "expiry unreadable";
  // The new key and credential are taken before the expiry is read.
  EXPECT_EQ(Key(c), issued ? kSession : PasswordKey(kAlicePw));
  EXPECT_EQ(Rec(c)->credential.data != nullptr, issued);
  if (issued) {
    EXPECT_EQ(std::string(Rec(c)->credential.data), ReadReply(reply).credential);
  }
  EXPECT_EQ(p_.client_finalize(c), SEC_OK);
  EXPECT_EQ(Outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, ClientSteps, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(HandshakeExchange, EveryAllocationFailureEndsCleanly) {
  // Runs the exchange again and again, failing its first allocation, then its second, and so on,
  // until n exceeds the number of allocations an exchange makes and it completes with a
  // credential.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    HostContext* c = Client("alice", kAlicePw, "60");
    HostContext* s = Server();
    // Armed only after both contexts exist, so the count starts with the exchange itself and not
    // with the set-up.
    host_->FailAllocationAt(n);
    Outcome o = Exchange(c, s);
    // Switched off again before the finalize calls, so the clean-up is judged without a failure
    // injected into it.
    host_->FailAllocationAt(0);
    // A finished exchange is not yet a complete one: when an allocation fails, the server may
    // still accept the user with a bare "O". Only a reply with a document and a stored credential
    // shows that nothing failed.
    bool complete = o.step == SEC_AUTH_DONE && o.reply.size() > 1 && Rec(c)->credential.data != nullptr;
    if (o.server == SEC_AUTH_DONE && o.step == SEC_AUTH_DONE) {
      // Without a credential both keep the key of the exchange.
      EXPECT_EQ(Key(c), Key(s));
    } else {
      // Whichever side ran out of memory has to report it: client_start or the server by
      // SEC_AUTH_FAILED, client_step by SEC_ERR_BADREPLY.
      EXPECT_TRUE(o.start == SEC_AUTH_FAILED || o.server == SEC_AUTH_FAILED || o.step == SEC_ERR_BADREPLY)
          << o.start << " " << o.server << " " << o.step;
    }
    EXPECT_EQ(p_.client_finalize(c), SEC_OK);
    EXPECT_EQ(p_.server_finalize(s), SEC_OK);
    EXPECT_EQ(Outstanding(), 0);
    // The upper bound keeps the loop from running for ever if an exchange never completes.
    if (complete || n > 200) break;
  }
}

// Two processes: the server runs in a child of the loaded library's host and
// answers over a socketpair; it sends back its session key and remote user
// after each reply so the parent can compare.
class TwoProcesses : public HandshakeExchange {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp.
  TwoProcesses() { loaded_ = true; }
};

// A frame is a 4-byte length in host byte order followed by that many bytes; both ends run on the
// same machine. Empty strings are valid and travel as a length alone, which the child uses when
// there is no remote user.
bool SendFrame(int fd, const std::string& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  return ::write(fd, &n, sizeof n) == sizeof n &&
         (n == 0 || ::write(fd, data.data(), n) == static_cast<ssize_t>(n));
}

bool RecvFrame(int fd, std::string* data) {
  uint32_t n = 0;
  // MSG_WAITALL waits for the full length even if it arrives in pieces. When the other end is
  // closed, recv returns 0 and the function returns false, which ends the child's loop. The limit
  // of 1 MiB keeps a garbled length from causing a huge allocation.
  if (::recv(fd, &n, sizeof n, MSG_WAITALL) != sizeof n || n > (1u << 20)) return false;
  data->assign(n, '\0');
  return n == 0 || ::recv(fd, data->data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

TEST_F(TwoProcesses, ExchangeOverASocketpair) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(sv[0]);
    // One server context answers all the rounds, so each token also meets whatever the previous
    // one left in the record.
    HostContext* s = Server();
    std::string token;
    while (RecvFrame(sv[1], &token)) {
      std::string reply;
      int rc = Serve(s, token, &reply);
      char* user = nullptr;
      std::string remote = p_.get_remoteuser(s, &user) == SEC_OK ? user : "";
      // Four frames per token, in this order: reply, return code as a single byte, session key,
      // remote user. The parent's round reads them in the same order, and a change on one side
      // alone would leave them out of step.
      if (!SendFrame(sv[1], reply) || !SendFrame(sv[1], std::string(1, static_cast<char>(rc))) ||
          !SendFrame(sv[1], Key(s)) || !SendFrame(sv[1], remote)) {
        _exit(2);
      }
    }
    // _exit and not exit or return: the child is a copy of the test process and must not run
    // GoogleTest's remaining tests, its reporting or the fixture's clean-up a second time.
    _exit(0);
  }
  ::close(sv[1]);
  // Performs one full exchange as the client and returns client_step's result. It uses EXPECT
  // throughout, because the ASSERT macros contain a plain return and do not compile in a function
  // that returns a value.
  auto round = [&](HostContext* c, int* server_rc, std::string* server_key, std::string* remote) {
    char* out = nullptr;
    int outlen = 0;
    EXPECT_EQ(p_.client_start(c, &out, &outlen), SEC_CONTINUE);
    std::string reply, rc;
    EXPECT_TRUE(SendFrame(sv[0], std::string(out, static_cast<size_t>(outlen))));
    EXPECT_TRUE(RecvFrame(sv[0], &reply) && RecvFrame(sv[0], &rc) && RecvFrame(sv[0], server_key) &&
                RecvFrame(sv[0], remote));
    *server_rc = rc.empty() ? -1 : rc[0];
    return p_.client_step(c, reply.data(), static_cast<int>(reply.size()), nullptr, nullptr);
  };
  int server_rc = 0;
  std::string server_key, remote;
  for (std::optional<std::string> ttl : {std::optional<std::string>(), std::optional<std::string>("60")}) {
    SCOPED_TRACE(ttl ? "lifetime" : "no lifetime");
    HostContext* c = Client("alice", kAlicePw, ttl);
    EXPECT_EQ(round(c, &server_rc, &server_key, &remote), SEC_AUTH_DONE);
    EXPECT_EQ(server_rc, SEC_AUTH_DONE);
    EXPECT_EQ(remote, "alice");
    EXPECT_EQ(Key(c), server_key);
    // The two conditions must agree: the key is still the password key exactly when no lifetime
    // was asked for.
    EXPECT_EQ(Key(c) == PasswordKey(kAlicePw), !ttl);
    if (!ttl) continue;
    // Then the credential path, with what the first exchange left.
    HostContext* again = Bare();
    default_data_t* d = Rec(again);
    d->credential.data = host_->funcs()->strdup(Rec(c)->credential.data);
    d->credential.len = Rec(c)->credential.len;
    std::memcpy(d->skey, Rec(c)->skey, 16);
    std::strcpy(d->localuser, "alice");
    d->bits |= DATA_LOCALUSER | DATA_SKEY;
    EXPECT_EQ(round(again, &server_rc, &server_key, &remote), SEC_AUTH_DONE);
    EXPECT_EQ(server_rc, SEC_AUTH_DONE);
    EXPECT_EQ(Key(again), server_key);
    // The second round asks for no lifetime, so no new key is issued and the one from the first
    // exchange stays in use.
    EXPECT_EQ(Key(again), Key(c));
  }
  // A wrong password across the processes.
  HostContext* wrong = Client("alice", "not-it");
  // The server context has just authenticated alice, and the wrong password must still be refused
  // on it.
  EXPECT_EQ(round(wrong, &server_rc, &server_key, &remote), SEC_AUTH_FAILED);
  EXPECT_EQ(server_rc, SEC_AUTH_FAILED);
  EXPECT_EQ(Reason(wrong), SEC_REASON_FAILED);
  ::close(sv[0]);
  int status = 0;
  // The parent's end is closed before this wait: that makes the child's RecvFrame fail, so it
  // leaves its loop and exits with 0. With the socket still open, both processes would wait for
  // each other.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
