// The user-name token handshake against its floor: a full exchange (client
// token, server check with a credential issued, client step) beside what it
// cannot avoid, in the same run: libxml2 parsing the token with its six XPath
// look-ups, users.xml read, parsed from memory and walked for the entry once,
// the reply parsed with its three look-ups, and OpenSSL doing the exchange's
// SHA-1, AES-128-CBC and Base64 steps. And server_start against user
// databases of 1, 1,000 and 100,000 entries beside its own floor: the token
// with its look-ups, one look-up in users.xml and the check's crypto.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare.h"
#include "sec_ovx_internal.h"
#include "secplugin.h"

namespace {

constexpr char kSchema[] = "http://schemas.ovxdefault.org/ovx/2005/05/schema";
constexpr char kSecext[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr char kUtility[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
const unsigned char kUserDbKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// The host: standard allocation, one record per context, callbacks from a map.
struct Context {
  void* data = nullptr;
  std::map<int, std::string> answers;
};
int GetData(sec_context_t c, void** d) {
  *d = static_cast<Context*>(c)->data;
  return 0;
}
int SetData(sec_context_t c, void* d) {
  static_cast<Context*>(c)->data = d;
  return 0;
}
int GetCallbacks(sec_context_t c, void** cb) {
  *cb = c;
  return 0;
}
int Callback(void* cb, int id, void** data, int* len) {
  auto& answers = static_cast<Context*>(cb)->answers;
  auto it = answers.find(id);
  if (it == answers.end()) return -1;
  *data = strdup(it->second.c_str());
  *len = static_cast<int>(it->second.size());
  return 0;
}

// FloorCrypto is OpenSSL doing the exchange's crypto: SHA-1 and AES-128-CBC
// fetched once, their contexts reused, Base64 by EVP_EncodeBlock and
// EVP_DecodeBlock, random bytes from RAND_bytes.
class FloorCrypto {
 public:
  FloorCrypto()
      : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)),
        mdc_(EVP_MD_CTX_new()),
        cbc_(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)),
        cc_(EVP_CIPHER_CTX_new()) {}
  ~FloorCrypto() {
    EVP_CIPHER_CTX_free(cc_);
    EVP_CIPHER_free(cbc_);
    EVP_MD_CTX_free(mdc_);
    EVP_MD_free(md_);
  }
  FloorCrypto(const FloorCrypto&) = delete;
  FloorCrypto& operator=(const FloorCrypto&) = delete;

  // Sha1 digests the parts one after another.
  std::string Sha1(std::initializer_list<std::string_view> parts) {
    unsigned char d[20];
    unsigned int n = 0;
    EVP_DigestInit_ex(mdc_, md_, nullptr);
    for (std::string_view p : parts) EVP_DigestUpdate(mdc_, p.data(), p.size());
    EVP_DigestFinal_ex(mdc_, d, &n);
    return std::string(reinterpret_cast<char*>(d), n);
  }

  // PasswordKey is bytes 4 to 19 of the password's SHA-1, as the plug-in
  // derives its keys.
  std::string PasswordKey(std::string_view password) { return Sha1({password}).substr(4); }

  // Seal is the container as it travels: Base64 of a fresh random IV and the
  // AES-128-CBC encryption of |plain| under |key|, padded.
  std::string Seal(std::string_view key, std::string_view plain) {
    std::string out(16 + (plain.size() / 16 + 1) * 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    RAND_bytes(o, 16);
    int a = 0, b = 0;
    EVP_EncryptInit_ex(cc_, cbc_, nullptr, reinterpret_cast<const unsigned char*>(key.data()), o);
    EVP_EncryptUpdate(cc_, o + 16, &a, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(cc_, o + 16 + a, &b);
    return Encode(out.substr(0, static_cast<size_t>(16 + a + b)));
  }

  // Open is Seal undone; empty when it does not open.
  std::string Open(std::string_view key, std::string_view text) {
    const std::string in = Decode(text);
    if (in.size() < 32) return std::string();
    std::string out(in.size() - 16, '\0');
    const auto* i = reinterpret_cast<const unsigned char*>(in.data());
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int a = 0, b = 0;
    EVP_DecryptInit_ex(cc_, cbc_, nullptr, reinterpret_cast<const unsigned char*>(key.data()), i);
    if (EVP_DecryptUpdate(cc_, o, &a, i + 16, static_cast<int>(in.size() - 16)) != 1 ||
        EVP_DecryptFinal_ex(cc_, o + a, &b) != 1) {
      return std::string();
    }
    out.resize(static_cast<size_t>(a + b));
    return out;
  }

  static std::string Encode(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
  }

  static std::string Decode(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::string();
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t k = text.size(); k > 0 && text[k - 1] == '='; --k) --n;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* mdc_;
  EVP_CIPHER* cbc_;
  EVP_CIPHER_CTX* cc_;
};

// Digest is the token's password digest: Base64 of the SHA-1 of the nonce,
// the creation time and the key.
std::string Digest(FloorCrypto& c, std::string_view nonce, std::string_view created, std::string_view key) {
  return FloorCrypto::Encode(c.Sha1({nonce, created, key}));
}

// SealedPassword is |pw| as users.xml holds it: sealed under the
// user-database key.
std::string SealedPassword(const std::string& pw) {
  static FloorCrypto c;
  return c.Seal(std::string_view(reinterpret_cast<const char*>(kUserDbKey), 16), pw);
}

// UsersXml has |n| entries; the last one is alice.
std::string UsersXml(int n) {
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserDatabase xmlns=\"") + kSchema +
                    "\">\n  <UserList>\n";
  for (int i = 0; i < n; ++i) {
    std::string user = i == n - 1 ? "alice" : "user" + std::to_string(i);
    xml += "    <UserEntry>\n      <User>" + user + "</User>\n      <Password>" +
           SealedPassword(i == n - 1 ? "alice-secret" : "pw" + std::to_string(i)) + "</Password>\n    </UserEntry>\n";
  }
  return xml + "  </UserList>\n</UserDatabase>\n";
}

// Installation is a directory with users.xml and the settings file holding
// the user-database key, and the plug-in initialised against it.
struct Installation {
  explicit Installation(int entries) {
    char tmpl[] = "/tmp/ovxbench.XXXXXX";
    dir = mkdtemp(tmpl);
    Write("settings", "OVX_DEFAULT_USERDB_KEY=2b7e151628aed2a6abf7158809cf4f3c\n");
    Write("users.xml", UsersXml(entries));
    setenv("OVX_SETTINGS_FILE", (dir + "/settings").c_str(), 1);
    unsetenv("OVX_CONFDIR");
    funcs.callcallback = Callback;
    funcs.ctx_getplugindata = GetData;
    funcs.ctx_getcallbacks = GetCallbacks;
    funcs.ctx_setplugindata = SetData;
    sec_plugin_initialize(&funcs, dir.c_str(), &plugin);
  }
  ~Installation() {
    plugin.finalize();
    std::free(plugin.name);
    unlink((dir + "/settings").c_str());
    unlink((dir + "/users.xml").c_str());
    rmdir(dir.c_str());
  }
  void Write(const char* name, const std::string& text) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string users() const { return dir + "/users.xml"; }
  std::string dir;
  sec_utility_funcs_t funcs{};
  sec_plugin_t plugin{};
};


// Text is the text node under |n|, read in place; empty when there is none.
const char* Text(xmlNodePtr n) {
  return n != nullptr && n->children != nullptr && n->children->type == XML_TEXT_NODE
             ? reinterpret_cast<const char*>(n->children->content)
             : "";
}

// Query evaluates |expr| and returns its first node's text.
std::string Query(xmlXPathContextPtr xp, const char* expr) {
  xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expr, xp);
  std::string text;
  if (r != nullptr && r->nodesetval != nullptr && r->nodesetval->nodeNr > 0) text = Text(r->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(r);
  return text;
}

xmlXPathContextPtr NewXPath(xmlDocPtr doc) {
  xmlXPathContextPtr xp = xmlXPathNewContext(doc);
  xmlXPathRegisterNs(xp, BAD_CAST "wsse", BAD_CAST kSecext);
  xmlXPathRegisterNs(xp, BAD_CAST "wsu", BAD_CAST kUtility);
  xmlXPathRegisterNs(xp, BAD_CAST "tzk", BAD_CAST kSchema);
  return xp;
}

// ParseQueries parses |n| bytes of XML from memory and returns the texts of
// |exprs|, in order.
std::vector<std::string> ParseQueries(const char* xml, size_t n, std::initializer_list<const char*> exprs) {
  std::vector<std::string> texts;
  xmlDocPtr doc = xmlReadMemory(xml, static_cast<int>(n), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr xp = NewXPath(doc);
  for (const char* e : exprs) texts.push_back(Query(xp, e));
  xmlXPathFreeContext(xp);
  xmlFreeDoc(doc);
  return texts;
}

// ReadWhole reads |path| into a block of its size, as the library reads
// users.xml.
std::unique_ptr<char[]> ReadWhole(const std::string& path, size_t* len) {
  *len = 0;
  std::unique_ptr<char[]> text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    text.reset(new char[size > 0 ? size : 1]);
    while (*len < size) {
      ssize_t n = ::read(fd, text.get() + *len, size - *len);
      if (n <= 0) break;
      *len += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return text;
}

bool IsSchema(xmlNodePtr n, const char* name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), kSchema) == 0;
}

xmlNodePtr SchemaChild(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    if (IsSchema(c, name)) return c;
  }
  return nullptr;
}

// UserLookupFloor reads users.xml, parses it from memory and walks it for
// alice's sealed password: one look-up.
std::string UserLookupFloor(const std::string& users) {
  size_t len = 0;
  std::unique_ptr<char[]> text = ReadWhole(users, &len);
  // Compact: short texts are kept inside their nodes, as the plug-in parses it.
  xmlDocPtr doc = xmlReadMemory(text.get(), static_cast<int>(len), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT);
  // The text goes before the walk, as the plug-in lets it go: freed after the
  // document instead, it leaves the heap in a state that costs the next
  // parse a tenth more at 1,000 entries.
  text.reset();
  std::string sealed;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr list = root != nullptr ? SchemaChild(root, "UserList") : nullptr;
  for (xmlNodePtr e = list != nullptr ? list->children : nullptr; e != nullptr; e = e->next) {
    if (!IsSchema(e, "UserEntry") || std::strcmp(Text(SchemaChild(e, "User")), "alice") != 0) continue;
    sealed = Text(SchemaChild(e, "Password"));
    break;
  }
  xmlFreeDoc(doc);
  return sealed;
}

// The token's texts the server reads, in TokenFloor's order.
enum { kUser, kPassword, kNonce, kCreated, kCredential, kTtl };

// TokenFloor parses the token and makes the server's six look-ups.
std::vector<std::string> TokenFloor(const std::string& token) {
  return ParseQueries(token.data(), token.size() - 1,
                      {"/wsse:UsernameToken/wsse:Username", "/wsse:UsernameToken/wsse:Password",
                       "/wsse:UsernameToken/wsse:Nonce", "/wsse:UsernameToken/wsu:Created",
                       "/wsse:UsernameToken/tzk:Credential", "/wsse:UsernameToken/tzk:CredentialTTL"});
}

// CheckFloor is the crypto of the server's check of |t| with alice's
// sealed password from users.xml: the password opened under the
// user-database key, the key of the exchange (from the password, or from the
// presented credential opened under the password's key), the digest made and
// compared. Returns the key of the exchange, empty when the check fails;
// |sealkey| gets the key that seals alice's credentials.
std::string CheckFloor(FloorCrypto& c, const std::vector<std::string>& t, const std::string& sealed_password,
                       std::string* sealkey) {
  const std::string password = c.Open(std::string_view(reinterpret_cast<const char*>(kUserDbKey), 16), sealed_password);
  *sealkey = c.PasswordKey(password);
  std::string key = *sealkey;
  if (!t[kCredential].empty()) {
    const std::string cred = c.Open(*sealkey, t[kCredential]);
    if (cred.size() < 16) return std::string();
    key = cred.substr(cred.size() - 16);
  }
  const std::string expect = Digest(c, FloorCrypto::Decode(t[kNonce]), t[kCreated], key);
  if (password.empty() || expect.size() != t[kPassword].size() ||
      CRYPTO_memcmp(expect.data(), t[kPassword].data(), expect.size()) != 0) {
    return std::string();
  }
  return key;
}

// ExchangeFloor is the floor of one exchange as BM_Exchange runs it, the
// client presenting the credential it was issued and the server issuing the
// next: the token parsed with its six look-ups, one look-up in users.xml, the
// reply parsed with its three, and every SHA-1, AES and Base64 step of the
// three calls with OpenSSL (the client's nonce and digest; the server's check,
// a random session key sealed under the exchange's key and the credential
// sealed under alice's; the client opening the session key). False when a
// step fails.
bool ExchangeFloor(FloorCrypto& c, const std::string& token, const std::string& users, const std::string& reply) {
  const std::vector<std::string> t = TokenFloor(token);
  std::string sealkey;
  const std::string key = CheckFloor(c, t, UserLookupFloor(users), &sealkey);
  if (key.empty()) return false;

  unsigned char session[16];
  RAND_bytes(session, sizeof session);
  const std::string_view s(reinterpret_cast<const char*>(session), sizeof session);
  const std::string expires = t[kCreated];  // a time string of the same length
  const std::string key_text = c.Seal(key, s);
  const std::string credential = c.Seal(sealkey, t[kUser] + '"' + expires + '"' + std::string(s));
  benchmark::DoNotOptimize(key_text.data());
  benchmark::DoNotOptimize(credential.data());

  const std::vector<std::string> r =
      ParseQueries(reply.data() + 1, reply.size() - 2,
                   {"/tzk:CredentialToken/tzk:SessionKey", "/tzk:CredentialToken/tzk:Credential",
                    "/tzk:CredentialToken/wsu:CredentialExpireTime"});
  if (c.Open(key, r[0]).size() != 16 || r[1].empty() || r[2].empty()) return false;

  // The client's next token: its nonce and digest under the key it holds.
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  const std::string_view n(reinterpret_cast<const char*>(nonce), sizeof nonce);
  const std::string digest = Digest(c, n, t[kCreated], key);
  const std::string nonce_text = FloorCrypto::Encode(n);
  benchmark::DoNotOptimize(digest.data());
  benchmark::DoNotOptimize(nonce_text.data());
  return true;
}

void BM_Exchange(benchmark::State& state) {
  Installation inst(10);
  sec_plugin_t& p = inst.plugin;
  Context client;
  client.answers = {{SEC_CB_USERNAME, "alice"}, {SEC_CB_PASSWORD, "alice-secret"}, {SEC_CB_CREDTTL, "60"}};
  Context server;
  p.client_initialize(&client);
  p.server_initialize(&server);
  ovxbench::Rounds rounds;
  std::string token;
  std::string reply;
  bool failed = false;
  auto exchange = [&] {
    char* out = nullptr;
    int outlen = 0;
    p.client_start(&client, &out, &outlen);
    token.assign(out, static_cast<size_t>(outlen));  // the plug-in owns |out|
    char* rep = nullptr;
    int replen = 0;
    int rc = p.server_start(&server, token.data(), static_cast<int>(token.size()), &rep, &replen);
    int step = p.client_step(&client, rep, replen, nullptr, nullptr);
    if (rc != SEC_AUTH_DONE || step != SEC_AUTH_DONE || replen < 2) failed = true;
    if (rep != nullptr) reply.assign(rep, static_cast<size_t>(replen));
  };
  // From the second exchange on the client presents the credential the one
  // before issued; the floor works on the latest exchange's token and reply.
  exchange();
  exchange();
  FloorCrypto crypto;
  if (TokenFloor(token)[kCredential].empty()) failed = true;
  for (auto _ : state) {
    rounds.Run(exchange, [&] { failed = !ExchangeFloor(crypto, token, inst.users(), reply) || failed; });
    if (failed) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  state.counters["ours_us"] = rounds.Ours() * 1e6;
  state.counters["floor_us"] = rounds.Peer() * 1e6;
  state.counters["ours/floor"] = rounds.TimeRatio();
  p.client_finalize(&client);
  p.server_finalize(&server);
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMicrosecond);

// Token is alice's token created at |created|, its digest made with |key|.
std::string Token(const std::string& created, std::string_view key) {
  static FloorCrypto c;
  std::string nonce(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 16);
  std::string t = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UsernameToken xmlns=\"") + kSecext +
                  "\"\n xmlns:wsu=\"" + kUtility + "\"\n xmlns:tzk=\"" + kSchema + "\">\n";
  t += "  <Username>alice</Username>\n  <Password Type=\"#PasswordDigest\">" + Digest(c, nonce, created, key) +
       "</Password>\n  <Nonce EncodingType=\"wsse:Base64Binary\">" + FloorCrypto::Encode(nonce) +
       "</Nonce>\n  <wsu:Created>" + created + "</wsu:Created>\n</UsernameToken>\n";
  t.push_back('\0');
  return t;
}

// AliceToken is a token for alice created now, proving her password.
std::string AliceToken() {
  static FloorCrypto c;
  char created[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return Token(created, c.PasswordKey("alice-secret"));
}

void BM_ServerStart(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Installation inst(entries);
  sec_plugin_t& p = inst.plugin;
  Context server;
  p.server_initialize(&server);
  const std::string token = AliceToken();
  FloorCrypto crypto;
  ovxbench::Rounds rounds;
  bool failed = false;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          char* out = nullptr;
          int outlen = 0;
          if (p.server_start(&server, token.data(), static_cast<int>(token.size()), &out, &outlen) != SEC_AUTH_DONE) {
            failed = true;
          }
        },
        [&] {
          std::string sealkey;
          if (CheckFloor(crypto, TokenFloor(token), UserLookupFloor(inst.users()), &sealkey).empty()) failed = true;
        });
    if (failed) {
      state.SkipWithError("server_start failed");
      break;
    }
  }
  state.counters["ours_us"] = rounds.Ours() * 1e6;
  state.counters["floor_us"] = rounds.Peer() * 1e6;
  state.counters["ours/floor"] = rounds.TimeRatio();
  state.counters["ns_per_entry"] = rounds.Ours() * 1e9 / entries;
  p.server_finalize(&server);
}
BENCHMARK(BM_ServerStart)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
// A round of the largest takes most of a second: five rounds, for a median.
BENCHMARK(BM_ServerStart)->Arg(100000)->Iterations(5)->Unit(benchmark::kMicrosecond);

// A hostile token against a normal one, in the same run: the token crowded
// with 7,000 attributes on one tag (refused by the size limit and the tag
// scan), and a costly document within the limits (the token padded to 4 KiB
// with elements of three attributes each, which libxml2 parses in full).
// Goal: at most 10 times the normal token's check.
void BM_HostileToken(benchmark::State& state) {
  Installation inst(1);
  sec_plugin_t& p = inst.plugin;
  Context server;
  p.server_initialize(&server);
  const std::string normal = AliceToken();
  std::string hostile = normal;
  const size_t at = hostile.find("<UsernameToken") + std::strlen("<UsernameToken");
  if (state.range(0) == 0) {
    std::string attrs;
    for (int i = 0; i < 7000; ++i) attrs += " a" + std::to_string(i) + "=\"\"";
    hostile.insert(at, attrs);
  } else {
    std::string filler;
    for (int i = 0; normal.size() + filler.size() + 40 < 4096; ++i) {
      filler += "<x a=\"\" b=\"\" c=\"" + std::to_string(i) + "\"/>";
    }
    hostile.insert(hostile.find("</UsernameToken>"), filler);
  }
  ovxbench::Rounds rounds;
  bool failed = false;
  for (auto _ : state) {
    char* out = nullptr;
    int outlen = 0;
    rounds.Run(
        [&] {
          benchmark::DoNotOptimize(
              p.server_start(&server, hostile.data(), static_cast<int>(hostile.size()), &out, &outlen));
        },
        [&] {
          if (p.server_start(&server, normal.data(), static_cast<int>(normal.size()), &out, &outlen) != SEC_AUTH_DONE) {
            failed = true;
          }
        });
    if (failed) {
      state.SkipWithError("server_start failed");
      break;
    }
  }
  state.counters["hostile_us"] = rounds.Ours() * 1e6;
  state.counters["normal_us"] = rounds.Peer() * 1e6;
  state.counters["hostile/normal"] = rounds.TimeRatio();
  p.server_finalize(&server);
}
BENCHMARK(BM_HostileToken)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
