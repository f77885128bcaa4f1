// Session operations and the credential cache across the two sides of a
// completed exchange, with OpenSSL deriving and checking what it can on its own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "handshake_testing.h"
#include "sec_ovx_internal.h"

namespace {

using ovxtest::HostContext;

const std::string kAlicePw = "alice-secret";

class SessionExchange : public ovxtest::PluginFixture {
 protected:
  // Seal runs one side's encrypt and hands back the container.
  std::string Seal(HostContext* side, const std::string& msg) {
    char* out = nullptr;
    int len = 0;
    EXPECT_EQ(p_.encrypt(side, msg.data(), static_cast<int>(msg.size()), &out, &len), SEC_OK);
    std::string sealed(out != nullptr ? out : "", out != nullptr ? static_cast<size_t>(len) : 0);
    std::free(out);
    return sealed;
  }
  std::optional<std::string> Open(HostContext* side, const std::string& sealed) {
    char* out = nullptr;
    int len = 0;
    if (p_.decrypt(side, sealed.data(), static_cast<int>(sealed.size()), &out, &len) != SEC_OK) return std::nullopt;
    std::string plain(out, static_cast<size_t>(len));
    std::free(out);
    return plain;
  }
  std::string Sign(HostContext* side, const std::string& msg) {
    char* sig = nullptr;
    int len = 0;
    EXPECT_EQ(p_.sign(side, msg.data(), static_cast<int>(msg.size()), &sig, &len), SEC_OK);
    std::string s(sig != nullptr ? sig : "", sig != nullptr ? static_cast<size_t>(len) : 0);
    host_->funcs()->free(sig);
    return s;
  }
  int Verify(HostContext* side, const std::string& msg, const std::string& sig) {
    return p_.verify(side, msg.data(), static_cast<int>(msg.size()), sig.data(), static_cast<int>(sig.size()));
  }
};

// SessionKeyText is the SessionKey element's text in a success reply.
std::string SessionKeyText(const std::string& reply) {
  size_t a = reply.find("<SessionKey>");
  size_t b = reply.find("</SessionKey>");
  if (a == std::string::npos || b == std::string::npos) return "";
  a += sizeof("<SessionKey>") - 1;
  return reply.substr(a, b - a);
}

TEST_F(SessionExchange, WhatOneSideSealsOrSignsTheOtherOpensOrVerifies) {
  HostContext* c = Client("alice", kAlicePw);
  HostContext* s = Server();
  // Right after client_start the client can seal under the password key, but not sign.
  char* out = nullptr;
  int outlen = 0;
  ASSERT_EQ(p_.client_start(c, &out, &outlen), SEC_CONTINUE);
  EXPECT_EQ(p_.sign(c, "m", 1, &out, &outlen), SEC_ERR_NOTAUTH);
  EXPECT_EQ(ovxtest::OpenCbc(ovxtest::PasswordKey(kAlicePw), Seal(c, "early")), "early");
  Outcome o = Exchange(c, s);
  ASSERT_EQ(o.step, SEC_AUTH_DONE);

  const std::string msg = "payload that crosses the wire";
  EXPECT_EQ(Open(s, Seal(c, msg)), msg);
  EXPECT_EQ(Open(c, Seal(s, msg)), msg);
  std::string by_client = Sign(c, msg);
  std::string by_server = Sign(s, msg);
  EXPECT_EQ(by_client, by_server);
  EXPECT_EQ(Verify(s, msg, by_client), SEC_OK);
  EXPECT_EQ(Verify(c, msg, by_server), SEC_OK);
  std::string changed = msg;
  changed[0] ^= 0x20;
  EXPECT_EQ(Verify(s, changed, by_client), SEC_ERR);
  by_client[7] ^= 1;
  EXPECT_EQ(Verify(s, msg, by_client), SEC_ERR);
}

TEST_F(SessionExchange, OpenSslDerivesTheSessionKeyAndChecksTheResults) {
  HostContext* c = Client("alice", kAlicePw, "30");
  HostContext* s = Server();
  Outcome o = Exchange(c, s);
  ASSERT_EQ(o.step, SEC_AUTH_DONE);
  // From what the test knows: the password and the credential token.
  std::optional<std::string> session =
      ovxtest::OpenCbc(ovxtest::PasswordKey(kAlicePw), ovxtest::UnB64(SessionKeyText(o.reply)));
  ASSERT_TRUE(session.has_value());
  ASSERT_EQ(session->size(), 16u);
  const auto* key = reinterpret_cast<const unsigned char*>(session->data());

  const std::string msg = "sealed by the client";
  EXPECT_EQ(ovxtest::OpenCbc(*session, Seal(c, msg)), msg);
  EXPECT_EQ(ovxtest::OpenCbc(*session, Seal(s, msg)), msg);
  // And what OpenSSL seals under it, either side opens.
  EXPECT_EQ(Open(s, ovxtest::SealCbc(*session, msg)), msg);
  unsigned char mac[20];
  unsigned int maclen = 0;
  HMAC(EVP_sha1(), key, 16, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &maclen);
  EXPECT_EQ(Sign(c, msg), std::string(reinterpret_cast<char*>(mac), 20));
}

TEST_F(SessionExchange, CredentialBlobAfterAnExchange) {
  HostContext* c = Client("alice", kAlicePw, "60");
  ASSERT_EQ(Exchange(c, Server()).step, SEC_AUTH_DONE);
  char* blob = nullptr;
  int len = 0;
  ASSERT_EQ(p_.get_cred(c, &blob, &len), SEC_OK);
  std::string b(blob, static_cast<size_t>(len));
  host_->funcs()->free(blob);
  ASSERT_GE(b.size(), 26u);
  EXPECT_EQ(b.back(), '\0');
  EXPECT_EQ(b.substr(b.size() - 3, 2), "==");
  EXPECT_EQ(b.rfind("alice\"", 0), 0u);
  EXPECT_EQ(ovxtest::UnB64(b.substr(b.size() - 25, 24)), Key(c));

  // Without a lifetime no credential is issued, so there is nothing to save.
  HostContext* plain = Client("alice", kAlicePw);
  ASSERT_EQ(Exchange(plain, Server()).step, SEC_AUTH_DONE);
  EXPECT_EQ(p_.get_cred(plain, &blob, &len), SEC_ERR);
  EXPECT_EQ(p_.save_cred(plain), SEC_ERR);
}

TEST_F(SessionExchange, SavedCredentialAuthenticatesALaterRun) {
  ovxtest::TempDir cache;
  ovxtest::ScopedEnv env("OVXCC_FILE", cache.Join("cc"));
  HostContext* c = Client("alice", kAlicePw, "60");
  ASSERT_EQ(Exchange(c, Server()).step, SEC_AUTH_DONE);
  ASSERT_EQ(p_.save_cred(c), SEC_OK);

  // A later run reads the cache on a fresh context that knows no password.
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    HostContext* later = Bare();
    if (p_.read_cred(later) != SEC_OK) return 1;
    HostContext* server = Server();
    Outcome o = Exchange(later, server);
    if (o.server != SEC_AUTH_DONE || o.step != SEC_AUTH_DONE) return 2;
    int type = 0;
    if (p_.authtokentype(server, &type) != SEC_OK || type != SEC_TOKEN_CREDENTIAL) return 3;
    char* user = nullptr;
    if (p_.get_remoteuser(server, &user) != SEC_OK || std::string(user) != "alice") return 4;
    // The two sides share the key the credential carried.
    if (Key(later) != Key(server)) return 5;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;

  // Once the credential has expired the cache gives that reason.
  ovxtest::FakeClock later(std::time(nullptr) + 2 * 3600);
  HostContext* expired = Bare();
  EXPECT_EQ(p_.read_cred(expired), SEC_ERR_CREDEXPIRED);
}

}  // namespace
