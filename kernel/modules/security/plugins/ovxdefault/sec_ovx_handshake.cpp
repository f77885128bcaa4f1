// The handshake steps: the client's user-name token, the server's check and
// reply, and the client's reading of that reply. One request, one reply.
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <syslog.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "aes.h"
#include "base64.h"
#include "ovx_secret.h"
#include "rand.h"
#include "sec_ovx_internal.h"
#include "sec_ovx_token.h"

namespace ovx {
namespace {

// The reply bytes. The host receives a pointer to one of them and must not
// write through it.
char okout = 'O';
char failout = 'F';
char fail_cred_expire = '2';
char fail_create_expire = '3';
char fail_unknown_user = '5';
char fail_invalid_passwd = '9';

// The longest lifetime whose seconds still fit an int.
constexpr long kMaxTtlMinutes = INT_MAX / 60;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using XPath = std::unique_ptr<xmlXPathContext, XPathFree>;

// NewXPath makes an XPath context for |doc| with the handshake's prefixes;
// null when it cannot.
XPath NewXPath(xmlDocPtr doc, bool with_secext) {
  XPath xp(xmlXPathNewContext(doc));
  if (!xp) return nullptr;
  auto reg = [&](const char* prefix, const char* uri) {
    return xmlXPathRegisterNs(xp.get(), reinterpret_cast<const xmlChar*>(prefix), reinterpret_cast<const xmlChar*>(uri)) == 0;
  };
  if ((with_secext && !reg("wsse", kNsSecext)) || !reg("wsu", kNsUtility) || !reg("tzk", kNsSchema)) return nullptr;
  return xp;
}

struct TokenFields {
  const char* user;
  const char* digest;
  const char* nonce;
  const char* created;
  const char* ttl_line;
  datablock_t credential;
};

// A document is a run of literal pieces and escaped texts.
struct Piece {
  const char* text;
  bool escaped;
};
constexpr Piece Lit(const char* t) { return {t, false}; }
constexpr Piece Esc(const char* t) { return {t, true}; }

void WritePieces(TextWriter& w, std::initializer_list<Piece> pieces) {
  for (const Piece& p : pieces) {
    if (p.escaped) {
      w.Escaped(p.text);
    } else {
      w.Raw(p.text);
    }
  }
}

void WriteToken(TextWriter& w, const TokenFields& f) {
  WritePieces(w, {Lit("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UsernameToken xmlns=\""), Lit(kNsSecext),
                  Lit("\"\n xmlns:wsu=\""), Lit(kNsUtility), Lit("\"\n xmlns:tzk=\""), Lit(kNsSchema),
                  Lit("\">\n  <Username>"), Esc(f.user), Lit("</Username>\n  <Password Type=\""),
                  Lit(kPasswordDigestType), Lit("\">"), Esc(f.digest),
                  Lit("</Password>\n  <Nonce EncodingType=\"wsse:Base64Binary\">"), Esc(f.nonce),
                  Lit("</Nonce>\n  <wsu:Created>"), Esc(f.created), Lit("</wsu:Created>\n"), Lit(f.ttl_line)});
  WriteCredLine(w, f.credential);
  w.Raw("</UsernameToken>\n");
}

struct ReplyFields {
  const char* session_key;
  const char* credential;
  const char* expires;
};

void WriteReply(TextWriter& w, const ReplyFields& f) {
  WritePieces(w, {Lit("O<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CredentialToken xmlns=\""), Lit(kNsSchema),
                  Lit("\"\nxmlns:wsu=\""), Lit(kNsUtility), Lit("\">\n  <SessionKey>"), Esc(f.session_key),
                  Lit("</SessionKey>\n  <Credential>"), Esc(f.credential),
                  Lit("</Credential>\n  <wsu:CredentialExpireTime>"), Esc(f.expires),
                  Lit("</wsu:CredentialExpireTime>\n</CredentialToken>\n")});
}

int ReasonFor(char reply) {
  switch (reply) {
    case 'O': return SEC_REASON_NONE;
    case '2': return SEC_REASON_CREDENTIAL;
    case '3': return SEC_REASON_CREATED;
    case '4': return SEC_REASON_PROTOCOL;
    case '5': return SEC_REASON_NOUSER;
    default: return SEC_REASON_FAILED;
  }
}

// ServerReply is serverReply with the sealing key of the user's credential
// already derived (null: look the password up again).
int ServerReply(sec_context_t ctx, default_data_t* d, const datablock_t* credttl, const unsigned char* sealkey,
                char** out, int* outlen) {
  *out = &okout;
  *outlen = 1;
  if (credttl == nullptr || credttl->data == nullptr || credttl->len == 0 || credttl->len > 10) return SEC_OK;
  char text[11];
  std::memcpy(text, credttl->data, credttl->len);
  text[credttl->len] = '\0';
  long minutes = std::strtol(text, nullptr, 10);
  if (minutes <= 0) return SEC_OK;
  // A lifetime beyond what an int of seconds holds gets the longest one.
  if (minutes > kMaxTtlMinutes) minutes = kMaxTtlMinutes;
  // The credential's fields are separated by double quotes, and peers rely
  // on that format: a credential for such a name could never be read back.
  if (std::strchr(d->remoteuser, '"') != nullptr) {
    qr_syslog(LOG_WARNING, "%s: no credential issued for user <%s>: a credential cannot carry a name with '\"'",
              "serverReply", d->remoteuser);
    return SEC_OK;
  }

  Secret<16> s;
  randbytes(s.data(), s.size());
  HostBlock key_text;
  {
    StdBlock sealed;
    if (!Seal(s.data(), s.size(), d->skey, &sealed)) return SEC_OK;
    key_text.AdoptText(EncodeBase64(sealed.data, sealed.size));
  }
  char expires[kTimeStrSize];
  if (key_text.data == nullptr || getnowstr(expires, static_cast<int>(minutes * 60)) <= 0) return SEC_OK;
  char* sealed_cred = nullptr;
  int rc = sealkey != nullptr ? SealCredentialWithKey(sealkey, d->remoteuser, expires, s.data(), &sealed_cred)
                              : getcredential(ctx, d->remoteuser, expires, s.data(), &sealed_cred);
  HostBlock cred;
  cred.AdoptText(sealed_cred);
  if (rc != SEC_OK) return SEC_OK;

  ReplyFields f{key_text.text(), cred.text(), expires};
  TextWriter measure(nullptr, 0);
  WriteReply(measure, f);
  size_t need = measure.Length() + 1;
  if (need < 801) need = 801;
  if (need > UINT_MAX || adjust_datablock(&d->internal, static_cast<unsigned int>(need)) < 0) return SEC_OK;
  TextWriter w(d->internal.data, d->internal.len);
  WriteReply(w, f);
  std::memcpy(d->skey, s.data(), s.size());
  *out = d->internal.data;
  *outlen = static_cast<int>(w.Length() + 1);
  return SEC_OK;
}

// The texts of a token that every check needs; owned by its document.
struct TokenTexts {
  const char* user;
  const char* password;
  const char* nonce;
  const char* created;
};

// ExchangeKeys is what a check learns: the key of the exchange, and the key
// that seals the user's credentials when it is known (so that issuing one
// does not read users.xml again).
struct ExchangeKeys {
  Secret<16> key;
  Secret<16> sealkey;
  bool have_sealkey = false;
};

// CredentialKeys opens the presented credential |cred| under the user's
// sealing key. Null when it opens for this user and has not expired (a
// credential is still good in the very second of its expiry); else the reply
// byte.
char* CredentialKeys(sec_context_t ctx, const TokenTexts& t, const char* cred, ExchangeKeys* keys) {
  char cuser[kMaxUserName + 1];
  char cexpire[kMaxExpiryText + 1];
  keys->have_sealkey = PasswordSealingKey(ctx, t.user, keys->sealkey.data());
  if (!keys->have_sealkey ||
      OpenCredentialWithKey(keys->sealkey.data(), cred, cuser, cexpire, keys->key.data()) != SEC_OK ||
      std::strcmp(cuser, t.user) != 0 || Now() > gettime(cexpire)) {
    return &fail_cred_expire;
  }
  return nullptr;
}

// PasswordKeys derives the key of the exchange from the user's password in
// users.xml. Null on success; the reply byte when the user has none.
char* PasswordKeys(sec_context_t ctx, const TokenTexts& t, ExchangeKeys* keys) {
  HostBlock pw;
  pw.AdoptText(getpassword(ctx, t.user));
  if (pw.data == nullptr) return &fail_unknown_user;
  size_t pwlen = std::strlen(pw.text());
  createSharedkey(keys->key.data(), datablock_t{pw.text(), static_cast<uint32_t>(pwlen)});
  // For a non-empty password the password key is also its sealing key.
  if (pwlen > 0) {
    std::memcpy(keys->sealkey.data(), keys->key.data(), keys->key.size());
    keys->have_sealkey = true;
  }
  return nullptr;
}

// CheckDigest compares the token's password digest with the one |key| gives.
// Null when they match; else the reply byte.
char* CheckDigest(const TokenTexts& t, const Secret<16>& key) {
  HostBlock nonce_bytes;
  size_t nlen = 0;
  if (!DecodeBase64(t.nonce, std::strlen(t.nonce), &nonce_bytes, &nlen)) return &failout;
  Secret<kDigestLen> expect;
  getpassdigest(expect.chars(), datablock_t{nonce_bytes.text(), static_cast<uint32_t>(nlen)},
                datablock_t{const_cast<char*>(t.created), static_cast<uint32_t>(std::strlen(t.created))},
                datablock_t{const_cast<char*>(reinterpret_cast<const char*>(key.data())), 16});
  bool match = std::strlen(t.password) == kDigestLen && ConstantTimeEqual(t.password, expect.data(), kDigestLen);
  return match ? nullptr : &fail_invalid_passwd;
}

}  // namespace
}  // namespace ovx

extern "C" {

int client_start(sec_context_t ctx, char** out, int* outlen) {
  *out = nullptr;
  *outlen = 0;
  default_data_t* d = ovx::GetRecord(ctx);
  void* callbacks = nullptr;
  if (d == nullptr || myfuncs.ctx_getcallbacks == nullptr || myfuncs.ctx_getcallbacks(ctx, &callbacks) != 0) {
    return SEC_AUTH_FAILED;
  }
  // A credential carries its own session key and user; otherwise the
  // password makes the key.
  if (d->credential.data == nullptr || d->credential.len == 0) {
    if (getctxuser(ctx, d->localuser) != 0) return SEC_AUTH_FAILED;
    d->bits |= DATA_LOCALUSER;
    void* pw = nullptr;
    int pwlen = 0;
    if (ovx::HostCallback(callbacks, SEC_CB_PASSWORD, &pw, &pwlen) != 0) return SEC_AUTH_FAILED;
    ovx::HostBlock owned(pw, static_cast<size_t>(pwlen));
    createSharedkey(d->skey, datablock_t{owned.text(), static_cast<uint32_t>(pwlen)});
    d->bits |= DATA_SKEY;
  }

  void* ttl = nullptr;
  int ttllen = 0;
  ovx::HostCallback(callbacks, SEC_CB_CREDTTL, &ttl, &ttllen);

  unsigned char nonce[ovx::kNonceLen];
  randbytes(nonce, sizeof nonce);
  char created[ovx::kTimeStrSize];
  int clen = getnowstr(created, 0);
  if (clen < 0) {
    ovx::HostFree(ttl);
    return SEC_AUTH_FAILED;
  }
  char digest[ovx::kDigestLen + 1];
  getpassdigest(digest, datablock_t{reinterpret_cast<char*>(nonce), sizeof nonce},
                datablock_t{created, static_cast<uint32_t>(clen)},
                datablock_t{reinterpret_cast<char*>(d->skey), sizeof d->skey});
  digest[ovx::kDigestLen] = '\0';
  char nonce_text[25];
  nonce_text[s_b64_encode(nonce_text, nonce, sizeof nonce)] = '\0';

  char ttl_line[80];
  getcredttlstr(ttl_line, datablock_t{static_cast<char*>(ttl), static_cast<uint32_t>(ttllen)});
  ovx::HostFree(ttl);

  ovx::TokenFields f{d->localuser, digest, nonce_text, created, ttl_line, d->credential};
  ovx::TextWriter measure(nullptr, 0);
  ovx::WriteToken(measure, f);
  if (measure.Length() + 1 > UINT_MAX ||
      adjust_datablock(&d->internal, static_cast<unsigned int>(measure.Length() + 1)) < 0) {
    return SEC_AUTH_FAILED;
  }
  ovx::TextWriter w(d->internal.data, d->internal.len);
  ovx::WriteToken(w, f);
  *out = d->internal.data;
  *outlen = static_cast<int>(w.Length() + 1);
  return SEC_CONTINUE;
}

int server_start(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen) {
  using ovx::failout;
  *out = &failout;
  *outlen = 1;
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_AUTH_FAILED;
  // A new token starts from nothing: an earlier success must not survive a
  // failed check under another name.
  d->remoteuser[0] = '\0';
  d->bits &= ~(DATA_REMOTEUSER | DATA_AUTHENTICATED | DATA_SKEY);
  ovx::Wipe(d->skey, sizeof d->skey);
  if (in == nullptr || inlen <= 0) return SEC_AUTH_FAILED;

  ovx::Doc doc(ovx::ParsePeerDocument(in, static_cast<size_t>(inlen)));
  if (!doc) return SEC_AUTH_FAILED;
  ovx::XPath xp = ovx::NewXPath(doc.get(), true);
  if (!xp) return SEC_AUTH_FAILED;
  const char* user = xpath_getcontent(xp.get(), "/wsse:UsernameToken/wsse:Username");
  const char* password = xpath_getcontent(xp.get(), "/wsse:UsernameToken/wsse:Password");
  const char* nonce = xpath_getcontent(xp.get(), "/wsse:UsernameToken/wsse:Nonce");
  const char* created = xpath_getcontent(xp.get(), "/wsse:UsernameToken/wsu:Created");
  const char* cred = xpath_getcontent(xp.get(), "/wsse:UsernameToken/tzk:Credential");
  const char* ttl = xpath_getcontent(xp.get(), "/wsse:UsernameToken/tzk:CredentialTTL");
  if (user == nullptr || password == nullptr || nonce == nullptr || created == nullptr) return SEC_AUTH_FAILED;

  d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_AUTH_FAILED;
  size_t ulen = std::strlen(user);
  // Checked under its full name or not at all: a truncated name would be
  // reported as a user the token never named.
  if (ulen > ovx::kMaxUserName) return SEC_AUTH_FAILED;
  std::memcpy(d->remoteuser, user, ulen + 1);
  d->bits |= DATA_REMOTEUSER;
  bool with_cred = cred != nullptr && cred[0] != '\0';
  d->authtokentype = with_cred ? SEC_TOKEN_CREDENTIAL : SEC_TOKEN_PASSWORD;

  if (isExpired(created)) {
    *out = &ovx::fail_create_expire;
    return SEC_AUTH_FAILED;
  }
  // Without a user-database key nothing in users.xml can be opened.
  if (!ovx::HaveUserDbKey()) return SEC_AUTH_FAILED;

  const ovx::TokenTexts t{user, password, nonce, created};
  ovx::ExchangeKeys keys;
  if (char* refusal = with_cred ? ovx::CredentialKeys(ctx, t, cred, &keys) : ovx::PasswordKeys(ctx, t, &keys)) {
    *out = refusal;
    return SEC_AUTH_FAILED;
  }
  if (char* refusal = ovx::CheckDigest(t, keys.key)) {
    *out = refusal;
    return SEC_AUTH_FAILED;
  }

  d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_AUTH_FAILED;
  std::memcpy(d->remoteuser, user, ulen + 1);
  std::memcpy(d->skey, keys.key.data(), keys.key.size());
  d->bits |= DATA_REMOTEUSER | DATA_SKEY | DATA_AUTHENTICATED;
  datablock_t ttl_block{const_cast<char*>(ttl), ttl != nullptr ? static_cast<uint32_t>(std::strlen(ttl)) : 0};
  ovx::ServerReply(ctx, d, ttl != nullptr ? &ttl_block : nullptr, keys.have_sealkey ? keys.sealkey.data() : nullptr,
                   out, outlen);
  return SEC_AUTH_DONE;
}

int serverReply(sec_context_t ctx, default_data_t* mydata, datablock_t* credttl, char** out, int* outlen) {
  return ovx::ServerReply(ctx, mydata, credttl, nullptr, out, outlen);
}

int client_step(sec_context_t ctx, const char* in, int inlen, char**, int*) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_AUTH_FAILED;
  // This reply decides the exchange; an earlier one no longer counts.
  d->bits &= ~DATA_AUTHENTICATED;
  if (in == nullptr || inlen <= 0) {
    d->reason = SEC_REASON_PROTOCOL;
    return SEC_AUTH_FAILED;
  }
  d->reason = ovx::ReasonFor(in[0]);
  if (d->reason != SEC_REASON_NONE) return SEC_AUTH_FAILED;
  if (inlen == 1) {
    d->bits |= DATA_AUTHENTICATED;
    return SEC_AUTH_DONE;
  }

  ovx::Doc doc(ovx::ParsePeerDocument(in + 1, static_cast<size_t>(inlen) - 2));
  if (!doc) return SEC_ERR_BADREPLY;
  ovx::XPath xp = ovx::NewXPath(doc.get(), false);
  if (!xp) return SEC_ERR_BADREPLY;
  const char* key_text = xpath_getcontent(xp.get(), "/tzk:CredentialToken/tzk:SessionKey");
  const char* cred = xpath_getcontent(xp.get(), "/tzk:CredentialToken/tzk:Credential");
  const char* expires = xpath_getcontent(xp.get(), "/tzk:CredentialToken/wsu:CredentialExpireTime");
  if (key_text == nullptr || cred == nullptr || expires == nullptr) return SEC_ERR_BADREPLY;

  {
    ovx::HostBlock sealed;
    size_t slen = 0;
    ovx::StdBlock plain;
    size_t plen = 0;
    if (!ovx::DecodeBase64(key_text, std::strlen(key_text), &sealed, &slen) ||
        !ovx::Open(sealed.data, slen, d->skey, &plain, &plen) || plen != sizeof d->skey) {
      return SEC_ERR_BADREPLY;
    }
    std::memcpy(d->skey, plain.data, sizeof d->skey);
  }

  ovx::WipeAndFree(d->credential.data, d->credential.len);
  d->credential.data = ovx::HostStrdup(cred);
  d->credential.len = d->credential.data != nullptr ? static_cast<uint32_t>(std::strlen(cred) + 1) : 0;

  d->cred_expire = gettime(expires);
  if (d->cred_expire == 0) return SEC_ERR_BADREPLY;
  d->bits |= DATA_AUTHENTICATED;
  return SEC_AUTH_DONE;
}

}  // extern "C"
