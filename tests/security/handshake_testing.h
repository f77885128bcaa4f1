// Shared pieces of the handshake suites: an installation in a temporary
// directory, OpenSSL as the independent oracle for keys, digests and sealed
// texts, and a token writer of the tests' own that follows the documented
// field order.
#ifndef OVX_TESTS_HANDSHAKE_TESTING_H
#define OVX_TESTS_HANDSHAKE_TESTING_H

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "secplugin.h"
#include "support.h"
#include "test_host.h"

namespace ovxtest {

// The user-database key the fixtures are sealed under.
inline const std::string kUserDbKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
inline const std::string kSchemaNs = "http://schemas.ovxdefault.org/ovx/2005/05/schema";
inline const std::string kSecextNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline const std::string kUtilityNs =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

// Fixture returns tests/fixtures/handshake/|name|.
std::string Fixture(const std::string& name);

// OpenSSL oracles. Keys and bytes travel as std::string.
std::string Sha1(const std::string& data);
// PasswordKey is bytes 4 to 19 of SHA-1 of the password.
std::string PasswordKey(const std::string& password);
std::string B64(const std::string& data);
std::string UnB64(const std::string& text);
// SealCbc is IV || AES-128-CBC(PKCS#7(plain)); a random IV when |iv| is empty.
std::string SealCbc(const std::string& key, const std::string& plain, std::string iv = "");
// OpenCbc takes such a container apart; nullopt when padding or length is bad.
std::optional<std::string> OpenCbc(const std::string& key, const std::string& container);
// Digest is Base64(SHA-1(nonce | created | key)).
std::string Digest(const std::string& nonce, const std::string& created, const std::string& key);
// TimeString writes |t| as "YYYY-MM-DDThh:mm:ssZ" with strftime.
std::string TimeString(time_t t);
// Credential seals user"expiry"key under the password key of |password|,
// with a fixed IV.
std::string Credential(const std::string& user, const std::string& expiry, const std::string& session_key,
                       const std::string& password);

// TokenSpec is a UsernameToken written by the test.
struct TokenSpec {
  std::string user;      // written as it stands: the caller escapes
  std::string password;  // the digest text
  std::string nonce;     // Base64 text
  std::string created;
  std::optional<std::string> ttl;
  std::optional<std::string> credential;
};
// Token writes |t| in the token's field order, ending with a zero byte.
std::string Token(const TokenSpec& t);
// TokenFor makes a token whose digest proves |key| for |nonce| and |created|.
std::string TokenFor(const std::string& user, const std::string& key, const std::string& nonce,
                     const std::string& created, std::optional<std::string> ttl = std::nullopt,
                     std::optional<std::string> credential = std::nullopt);

// ReleasedBlocks stands between the plug-in and the host's allocator while
// it lives: it keeps a copy of every block the plug-in gives back through the
// free slot, as the block was at that moment, and the size of the largest
// block the plug-in asked for. One at a time.
class ReleasedBlocks {
 public:
  ReleasedBlocks();
  ~ReleasedBlocks();
  ReleasedBlocks(const ReleasedBlocks&) = delete;
  ReleasedBlocks& operator=(const ReleasedBlocks&) = delete;
  const std::vector<std::string>& blocks() const;
  size_t largest() const;

 private:
  sec_utility_funcs_t saved_;
};

// Installation is a configuration directory with the key file, the ovx.conf
// naming it and a users.xml, and the environment pointing at it.
class Installation {
 public:
  explicit Installation(const std::string& users_xml);
  Installation();
  // param is the plug-in's parameter string: the directory of users.xml.
  std::string param() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv settings_;
  ScopedEnv confdir_;
  ScopedEnv keyfile_;
};

// KeylessInstallation is users.xml with neither a key file nor an
// installation default key, and the environment pointing at it.
struct KeylessInstallation {
  KeylessInstallation();
  TempDir dir;
  ScopedEnv settings;
  ScopedEnv conf;
};

// PluginFixture loads and initialises the plug-in against an Installation
// and makes client and server contexts.
class PluginFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Client makes a client context whose callbacks answer |user|, |password|
  // and, when given, |ttl|.
  HostContext* Client(const std::string& user, const std::string& password,
                      std::optional<std::string> ttl = std::nullopt);
  HostContext* Server();
  // Bare makes an initialised client context without callback answers.
  HostContext* Bare();
  static default_data_t* Rec(HostContext* c) { return static_cast<default_data_t*>(c->plugindata); }
  static std::string Key(HostContext* c) { return std::string(reinterpret_cast<char*>(Rec(c)->skey), 16); }

  // Exchange runs client_start, server_start and client_step; the results
  // and the reply are kept for inspection.
  struct Outcome {
    int start = -1;
    int server = -1;
    int step = -1;
    std::string token;
    std::string reply;
  };
  Outcome Exchange(HostContext* client, HostContext* server);
  // Outstanding counts the host's blocks not yet released since SetUp.
  long Outstanding() const { return host_->allocations() - host_->releases() - baseline_; }
  // Serve hands |token| (its bytes, zero byte included) to server_start.
  int Serve(HostContext* server, const std::string& token, std::string* reply);

  // loaded_ makes SetUp initialise the dlopen'ed library instead of the
  // copy linked into the test.
  bool loaded_ = false;
  // Every context made here, finalized in TearDown (second: a server).
  std::vector<std::pair<HostContext*, bool>> contexts_;
  long baseline_ = 0;
  std::unique_ptr<Installation> inst_;
  std::unique_ptr<TestHost> host_;
  sec_plugin_t p_{};
};

}  // namespace ovxtest

#endif
