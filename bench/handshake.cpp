// The user-name token handshake against its parsing floor: a full exchange
// (client token, server check with a credential issued, client step) beside
// libxml2 alone doing the parsing the exchange cannot avoid, the way the
// library does it, in the same run: the token with its six XPath look-ups,
// users.xml read and parsed from memory once per password look-up (twice,
// since a credential is issued: once to check the digest, once to seal the
// credential) and walked for the entry, and the reply with its three
// look-ups. And server_start against user databases of 1, 1,000 and 100,000
// entries beside its own floor: the token with its look-ups and one read,
// parse and walk of users.xml.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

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

std::string SealedPassword(const std::string& pw) {
  unsigned char iv[16];
  RAND_bytes(iv, sizeof iv);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, kUserDbKey, iv);
  unsigned char out[16 + 64 + 16];
  std::memcpy(out, iv, 16);
  int n = 0;
  int m = 0;
  EVP_EncryptUpdate(c, out + 16, &n, reinterpret_cast<const unsigned char*>(pw.data()), static_cast<int>(pw.size()));
  EVP_EncryptFinal_ex(c, out + 16 + n, &m);
  EVP_CIPHER_CTX_free(c);
  unsigned char text[4 * sizeof out / 3 + 4];
  int t = EVP_EncodeBlock(text, out, 16 + n + m);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(t));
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


// Query evaluates |expr| and returns its string value's length, so the
// result is used.
size_t Query(xmlXPathContextPtr xp, const char* expr) {
  xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST expr, xp);
  size_t n = 0;
  if (r != nullptr && r->nodesetval != nullptr && r->nodesetval->nodeNr > 0) {
    xmlChar* s = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
    n = s != nullptr ? std::strlen(reinterpret_cast<char*>(s)) : 0;
    xmlFree(s);
  }
  xmlXPathFreeObject(r);
  return n;
}

xmlXPathContextPtr NewXPath(xmlDocPtr doc) {
  xmlXPathContextPtr xp = xmlXPathNewContext(doc);
  xmlXPathRegisterNs(xp, BAD_CAST "wsse", BAD_CAST kSecext);
  xmlXPathRegisterNs(xp, BAD_CAST "wsu", BAD_CAST kUtility);
  xmlXPathRegisterNs(xp, BAD_CAST "tzk", BAD_CAST kSchema);
  return xp;
}

// ReadWhole reads |path| into memory, as the library reads users.xml.
std::string ReadWhole(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return text;
}

bool IsSchema(xmlNodePtr n, const char* name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), kSchema) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

xmlNodePtr SchemaChild(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    if (IsSchema(c, name)) return c;
  }
  return nullptr;
}

// UserLookupFloor reads users.xml, parses it from memory and walks it for
// alice's password: one look-up.
size_t UserLookupFloor(const std::string& users) {
  const std::string text = ReadWhole(users);
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  size_t n = 0;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr list = root != nullptr ? SchemaChild(root, "UserList") : nullptr;
  for (xmlNodePtr e = list != nullptr ? list->children : nullptr; e != nullptr; e = e->next) {
    if (!IsSchema(e, "UserEntry")) continue;
    xmlNodePtr user = SchemaChild(e, "User");
    if (user == nullptr || user->children == nullptr ||
        std::strcmp(reinterpret_cast<const char*>(user->children->content), "alice") != 0) {
      continue;
    }
    xmlNodePtr pw = SchemaChild(e, "Password");
    n = pw != nullptr && pw->children != nullptr ? std::strlen(reinterpret_cast<const char*>(pw->children->content)) : 0;
    break;
  }
  xmlFreeDoc(doc);
  return n;
}

// TokenFloor parses the token and makes the server's six look-ups.
size_t TokenFloor(const std::string& token) {
  size_t n = 0;
  xmlDocPtr doc = xmlReadMemory(token.data(), static_cast<int>(token.size() - 1), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr xp = NewXPath(doc);
  for (const char* e : {"/wsse:UsernameToken/wsse:Username", "/wsse:UsernameToken/wsse:Password",
                        "/wsse:UsernameToken/wsse:Nonce", "/wsse:UsernameToken/wsu:Created",
                        "/wsse:UsernameToken/tzk:Credential", "/wsse:UsernameToken/tzk:CredentialTTL"}) {
    n += Query(xp, e);
  }
  xmlXPathFreeContext(xp);
  xmlFreeDoc(doc);
  return n;
}

// ParseFloor is libxml2 alone on the exchange's documents: the token with its
// six look-ups, two look-ups in users.xml, the reply with its three.
size_t ParseFloor(const std::string& token, const std::string& users, const std::string& reply) {
  size_t n = TokenFloor(token);
  n += UserLookupFloor(users);
  n += UserLookupFloor(users);
  xmlDocPtr doc = xmlReadMemory(reply.data() + 1, static_cast<int>(reply.size() - 2), nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr xp = NewXPath(doc);
  for (const char* e : {"/tzk:CredentialToken/tzk:SessionKey", "/tzk:CredentialToken/tzk:Credential",
                        "/tzk:CredentialToken/wsu:CredentialExpireTime"}) {
    n += Query(xp, e);
  }
  xmlXPathFreeContext(xp);
  xmlFreeDoc(doc);
  return n;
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
  exchange();  // the floor parses this exchange's token and reply
  for (auto _ : state) {
    rounds.Run(exchange, [&] { benchmark::DoNotOptimize(ParseFloor(token, inst.users(), reply)); });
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

std::string Token(const std::string& created, const unsigned char key[16]) {
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  std::string input = std::string(reinterpret_cast<char*>(nonce), 16) + created + std::string(reinterpret_cast<const char*>(key), 16);
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  unsigned char digest[32];
  unsigned char nonce_text[32];
  EVP_EncodeBlock(digest, d, 20);
  EVP_EncodeBlock(nonce_text, nonce, 16);
  std::string t = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UsernameToken xmlns=\"") + kSecext +
                  "\"\n xmlns:wsu=\"" + kUtility + "\"\n xmlns:tzk=\"" + kSchema + "\">\n";
  t += "  <Username>alice</Username>\n  <Password Type=\"#PasswordDigest\">" + std::string(reinterpret_cast<char*>(digest)) +
       "</Password>\n  <Nonce EncodingType=\"wsse:Base64Binary\">" + reinterpret_cast<char*>(nonce_text) +
       "</Nonce>\n  <wsu:Created>" + created + "</wsu:Created>\n</UsernameToken>\n";
  t.push_back('\0');
  return t;
}

// AliceToken is a token for alice created now, proving her password.
std::string AliceToken() {
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char*>("alice-secret"), 12, d);
  char created[32];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return Token(created, d + 4);
}

void BM_ServerStart(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  Installation inst(entries);
  sec_plugin_t& p = inst.plugin;
  Context server;
  p.server_initialize(&server);
  const std::string token = AliceToken();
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
        [&] { benchmark::DoNotOptimize(TokenFloor(token) + UserLookupFloor(inst.users())); });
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
BENCHMARK(BM_ServerStart)->Arg(1)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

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
