/*
 * Supplies the handshake tests with inputs, oracles and a running plug-in. The OpenSSL helpers
 * hash, encode and seal; Digest and Credential build on them, and Token sets their results into
 * the XML handed to server_start. PluginFixture prepares files and environment before it
 * initialises the plug-in, then records the contexts it makes so that TearDown can finalize them.
 * ReleasedBlocks diverts slots of the global table myfuncs to wrappers that forward to the
 * previous functions and share g_tracked, so the table must be filled before one is created.
 */
#include "handshake_testing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sec_ovx_internal.h"

namespace ovxtest {

std::string Fixture(const std::string& name) {
  std::optional<std::string> s = ReadFile(std::string(OVX_FIXTURE_DIR) + "/handshake/" + name);
  if (!s) {
    // ADD_FAILURE marks the test failed without returning, which a fatal assertion could not do in
    // a function that returns a value. The caller goes on with an empty text.
    ADD_FAILURE() << "missing fixture " << name;
    return "";
  }
  return *s;
}

std::string Sha1(const std::string& data) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Skipping 4 of the digest's 20 bytes leaves exactly 16, the AES-128 key length that SealCbc and
// OpenCbc read without checking.
std::string PasswordKey(const std::string& password) { return Sha1(password).substr(4, 16); }

std::string B64(const std::string& data) {
  // EVP_EncodeBlock writes a terminating zero that its result does not count, hence the extra
  // byte. A 20-byte digest needs 4 * (22 / 3) + 1 = 29 bytes and is cut to 28 below.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string UnB64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Malformed text gives the same empty string as empty input, so a caller cannot tell the two
  // apart.
  if (n < 0) return "";
  // EVP_DecodeBlock keeps the padding's zero bytes.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  // For "QQ==" the decoder reports 3 bytes and pad reaches 2, which leaves the single byte "A".
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Both key and a given iv must hold at least 16 bytes, because the cipher reads that many from
// their pointers. iv is taken by value so that it can be filled here.
std::string SealCbc(const std::string& key, const std::string& plain, std::string iv) {
  if (iv.empty()) {
    iv.resize(16);
    RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
  }
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  // Padding adds 1 to 16 bytes, so 32 spare bytes suffice. A 16-byte plain text becomes 32 bytes
  // of cipher text and a 48-byte container.
  std::string out(plain.size() + 32, '\0');
  int n = 0;
  int m = 0;
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(n + m));
  return iv + out;
}

std::optional<std::string> OpenCbc(const std::string& key, const std::string& container) {
  // The smallest container is the IV plus one block, since even an empty text is padded to 16
  // bytes. The test also keeps the size - 16 below from wrapping.
  if (container.size() < 32 || container.size() % 16 != 0) return std::nullopt;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(container.data()));
  std::string out(container.size(), '\0');
  int n = 0;
  int m = 0;
  EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(container.data()) + 16,
                    static_cast<int>(container.size() - 16));
  // The padding is checked in this call. A wrong key normally fails here, but garbage may end in
  // valid padding by chance, so success alone does not prove the key.
  bool ok = EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n + m));
  return out;
}

std::string Digest(const std::string& nonce, const std::string& created, const std::string& key) {
  // The hash runs over the raw nonce bytes, not over the Base64 text that the token carries.
  return B64(Sha1(nonce + created + key));
}

std::string TimeString(time_t t) {
  struct tm tm;
  // The broken-down time is UTC, which the literal Z in the format claims; local time would shift
  // the stamp.
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string Credential(const std::string& user, const std::string& expiry, const std::string& session_key,
                       const std::string& password) {
  // A fixed IV: a credential opened under another password then fails the
  // same way every run, not by chance of the garbage's padding.
  return B64(SealCbc(PasswordKey(password), user + "\"" + expiry + "\"" + session_key, std::string(16, '\x07')));
}

std::string Token(const TokenSpec& t) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<UsernameToken xmlns=\"" + kSecextNs + "\"\n xmlns:wsu=\"" + kUtilityNs + "\"\n xmlns:tzk=\"" + kSchemaNs +
       "\">\n";
  s += "  <Username>" + t.user + "</Username>\n";
  s += "  <Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
       "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
       t.password + "</Password>\n";
  s += "  <Nonce EncodingType=\"wsse:Base64Binary\">" + t.nonce + "</Nonce>\n";
  s += "  <wsu:Created>" + t.created + "</wsu:Created>\n";
  // An absent ttl or credential leaves its element out altogether, while an empty string writes an
  // empty element.
  if (t.ttl) s += "  <tzk:CredentialTTL>" + *t.ttl + "</tzk:CredentialTTL>\n";
  if (t.credential) s += "  <tzk:Credential>" + *t.credential + "</tzk:Credential>\n";
  s += "</UsernameToken>\n";
  // The zero byte becomes part of size(), so Serve passes it on within the token's length.
  s.push_back('\0');
  return s;
}

std::string TokenFor(const std::string& user, const std::string& key, const std::string& nonce,
                     const std::string& created, std::optional<std::string> ttl,
                     std::optional<std::string> credential) {
  return Token({user, Digest(nonce, created, key), B64(nonce), created, ttl, credential});
}

namespace {

struct Tracked {
  sec_utility_funcs_t inner{};
  // The free slot receives a pointer without a length, so the size of each live block is
  // remembered here for the copy.
  std::map<void*, size_t> sizes;
  std::vector<std::string> blocks;
  size_t largest = 0;
};
// The table's slots are plain functions with no context argument, so the wrappers reach their
// state through this global. That is why two trackers cannot overlap.
Tracked* g_tracked = nullptr;

void* Keep(void* p, size_t size) {
  if (p != nullptr) {
    g_tracked->sizes[p] = size;
    g_tracked->largest = std::max(g_tracked->largest, size);
  }
  return p;
}
void* TrackedCalloc(size_t n, size_t size) { return Keep(g_tracked->inner.calloc(n, size), n * size); }
void* TrackedMalloc(size_t size) { return Keep(g_tracked->inner.malloc(size), size); }
void* TrackedRealloc(void* p, size_t size) {
  void* q = g_tracked->inner.realloc(p, size);
  // Erasing comes before Keep because realloc may return the same address, and the new entry would
  // otherwise be lost. After a failure the old block is still live and keeps its entry.
  if (q != nullptr) g_tracked->sizes.erase(p);
  return Keep(q, size);
}
char* TrackedStrdup(const char* s) {
  return static_cast<char*>(Keep(g_tracked->inner.strdup(s), std::strlen(s) + 1));
}
int TrackedCallback(void* callbacks, int id, void** data, int* len) {
  int rc = g_tracked->inner.callcallback(callbacks, id, data, len);
  // Answers the host allocated are recorded too, with one byte beyond the reported length. They do
  // not count towards largest.
  if (rc == 0 && *data != nullptr) g_tracked->sizes[*data] = static_cast<size_t>(*len) + 1;
  return rc;
}
void TrackedFree(void* p) {
  auto it = g_tracked->sizes.find(p);
  if (it != g_tracked->sizes.end()) {
    // The copy has to precede the real free, after which the contents may not be read. The
    // explicit length keeps embedded zero bytes. Blocks unknown to the map are released without a
    // copy.
    g_tracked->blocks.emplace_back(static_cast<char*>(p), it->second);
    g_tracked->sizes.erase(it);
  }
  g_tracked->inner.free(p);
}

}  // namespace

ReleasedBlocks::ReleasedBlocks() : saved_(myfuncs) {
  g_tracked = new Tracked;
  // The original functions are saved before the slots change; otherwise the wrappers would call
  // themselves without end.
  g_tracked->inner = myfuncs;
  myfuncs.calloc = TrackedCalloc;
  myfuncs.malloc = TrackedMalloc;
  myfuncs.realloc = TrackedRealloc;
  myfuncs.strdup = TrackedStrdup;
  myfuncs.callcallback = TrackedCallback;
  myfuncs.free = TrackedFree;
}

ReleasedBlocks::~ReleasedBlocks() {
  // The table is restored before the state goes, since a wrapper called later would follow a null
  // g_tracked. References obtained from blocks() end here as well.
  myfuncs = saved_;
  delete g_tracked;
  g_tracked = nullptr;
}

const std::vector<std::string>& ReleasedBlocks::blocks() const { return g_tracked->blocks; }
size_t ReleasedBlocks::largest() const { return g_tracked->largest; }

// dir_ is declared first, so it exists when the other members take paths from it. Unsetting
// OVX_KEYFILE leaves the choice of key file to ovx.conf, which the variable would override.
Installation::Installation(const std::string& users_xml)
    : settings_("OVX_SETTINGS_FILE", dir_.Write("ovxdefault.settings", "", 0600)),
      confdir_("OVX_CONFDIR", dir_.path()),
      keyfile_("OVX_KEYFILE", std::nullopt) {
  dir_.Write("ovx.key", kUserDbKeyHex + "\n", 0600);
  dir_.Write("ovx.conf", "OVX_KEYFILE=" + dir_.Join("ovx.key") + "\n");
  dir_.Write("users.xml", users_xml);
}

Installation::Installation() : Installation(Fixture("users.xml")) {}

// The settings file is empty and no ovx.conf is written, so neither source names a key.
KeylessInstallation::KeylessInstallation()
    : settings("OVX_SETTINGS_FILE", dir.Write("settings", "", 0600)), conf("OVX_CONFDIR", dir.path()) {
  dir.Write("users.xml", Fixture("users.xml"));
}

void PluginFixture::SetUp() {
  inst_ = std::make_unique<Installation>();
  host_ = std::make_unique<TestHost>();
  // The linked copy by default, so that white-box seams (the clock) reach the
  // code under test; the loaded library where a test says so.
  int rc = loaded_ ? host_->Initialize(inst_->param().c_str(), &p_)
                   : sec_plugin_initialize(host_->funcs(), inst_->param().c_str(), &p_);
  // A failure here skips the test body, but TearDown still runs and must cope with a partly filled
  // p_.
  ASSERT_EQ(rc, SEC_OK);
  // Blocks that initialisation leaves allocated form the baseline, so Outstanding starts at zero.
  baseline_ = host_->allocations() - host_->releases();
}

void PluginFixture::TearDown() {
  for (auto& [c, server] : contexts_) {
    // A test may have left these switches on; they are cleared so that finalizing is not affected
    // by them.
    c->fail_get = false;
    c->fail_set = false;
    // No plugindata means nothing to finalize, as when the test has already done so itself.
    if (c->plugindata != nullptr) {
      EXPECT_EQ(server ? p_.server_finalize(c) : p_.client_finalize(c), SEC_OK);
    }
  }
  if (p_.name != nullptr) host_->funcs()->free(p_.name);
}

HostContext* PluginFixture::Client(const std::string& user, const std::string& password,
                                   std::optional<std::string> ttl) {
  HostContext* c = host_->NewContext();
  c->answers[SEC_CB_USERNAME] = user;
  c->answers[SEC_CB_PASSWORD] = password;
  // Without ttl no answer is entered at all, which differs from an empty answer.
  if (ttl) c->answers[SEC_CB_CREDTTL] = *ttl;
  EXPECT_EQ(p_.client_initialize(c), SEC_OK);
  contexts_.emplace_back(c, false);
  return c;
}

HostContext* PluginFixture::Bare() {
  HostContext* c = host_->NewContext();
  EXPECT_EQ(p_.client_initialize(c), SEC_OK);
  contexts_.emplace_back(c, false);
  return c;
}

HostContext* PluginFixture::Server() {
  HostContext* s = host_->NewContext();
  EXPECT_EQ(p_.server_initialize(s), SEC_OK);
  contexts_.emplace_back(s, true);
  return s;
}

int PluginFixture::Serve(HostContext* server, const std::string& token, std::string* reply) {
  char* out = nullptr;
  int outlen = 0;
  int rc = p_.server_start(server, token.data(), static_cast<int>(token.size()), &out, &outlen);
  // A call that produced no output sets the reply to an empty string, so text from an earlier call
  // does not linger.
  if (reply != nullptr) *reply = out != nullptr && outlen > 0 ? std::string(out, static_cast<size_t>(outlen)) : "";
  return rc;
}

PluginFixture::Outcome PluginFixture::Exchange(HostContext* client, HostContext* server) {
  Outcome o;
  char* out = nullptr;
  int outlen = 0;
  o.start = p_.client_start(client, &out, &outlen);
  // When the client does not start, server and step keep their initial -1.
  if (o.start != SEC_CONTINUE) return o;
  o.token.assign(out, static_cast<size_t>(outlen));
  o.server = Serve(server, o.token, &o.reply);
  // The client sees the reply even if the server refused the token, so a test can inspect both
  // results of a failed exchange.
  o.step = p_.client_step(client, o.reply.data(), static_cast<int>(o.reply.size()), nullptr, nullptr);
  return o;
}

}  // namespace ovxtest
