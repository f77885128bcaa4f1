// The handshake's building blocks: the creation-time window, the password key
// and digest, the token's optional lines, element texts, the host's user name,
// the user database and sealed credentials. Time strings are in
// sec_ovx_calendar.cpp, the parser's defences in sec_ovx_xml.cpp.
#include "sec_ovx_token.h"

#include <libxml/xpath.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "aes.h"
#include "base64.h"
#include "ovx_secret.h"
#include "rand.h"
#include "sec_ovx_internal.h"
#include "sechashalg.h"

namespace ovx {
namespace {

// The sealed credential's plaintext: name, '"', time string, '"', key.
constexpr size_t kMaxCredPlain = kMaxUserName + 1 + (kTimeStrSize - 1) + 1 + 16;

// A part borrows its bytes, so the caller's data must outlive the Sha1 call. A null pointer with
// length 0 is valid input, because the feeding loop never runs for it.
struct Sha1Part {
  const void* data;
  size_t len;
};

// Sha1 digests the parts one after another into |digest|.
void Sha1(std::initializer_list<Sha1Part> parts, unsigned char digest[20]) {
  sha1Context c;
  // The context buffers input, passwords included, so it is cleared on every way out.
  WipeOnExit wipe(&c, sizeof c);
  sec_sha1Reset(&c);
  for (const Sha1Part& p : parts) {
    // Fed in pieces that fit the routine's unsigned count.
    const auto* bytes = static_cast<const unsigned char*>(p.data);
    for (size_t left = p.len; left > 0;) {
      // A part of 2^30 + 5 bytes goes in as two pieces, 2^30 and then 5, which gives the same
      // digest as a single call would.
      size_t n = left < (size_t{1} << 30) ? left : (size_t{1} << 30);
      sec_sha1Input(&c, bytes, static_cast<unsigned int>(n));
      bytes += n;
      left -= n;
    }
  }
  sec_sha1Result(&c, digest);
}

// PasswordKey is bytes 4 to 19 of SHA-1 over |len| bytes.
void PasswordKey(const void* data, size_t len, unsigned char key[16]) {
  Secret<20> d;
  Sha1({{data, len}}, d.data());
  std::memcpy(key, d.data() + 4, 16);
}

// The namespace is matched by its URI and not by its prefix, so a document may bind any prefix to
// it. An element without a namespace never matches, and a null node is simply false.
bool InSchema(xmlNodePtr n, const char* name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), kNsSchema) == 0;
}

// Looks at direct children only and returns the first match in document order. Whitespace between
// elements shows up as text nodes, which InSchema rejects.
xmlNodePtr FirstChildInSchema(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    if (InSchema(c, name)) return c;
  }
  return nullptr;
}

}  // namespace

size_t EscapedLength(const char* text, size_t len) {
  // Each character is already counted once here, so the cases add the reference's length less one.
  // For a<b& that is 4 + 3 + 4 = 11, the length of a&lt;b&amp;. The cases must stay in step with
  // TextWriter::Escaped, since getcredstr sizes its buffer limit from this result.
  size_t n = len;
  for (size_t i = 0; i < len; ++i) {
    switch (text[i]) {
      case '&': n += 4; break;                // &amp;
      case '<': case '>': n += 3; break;      // &lt; &gt;
      case '"': case '\'': n += 5; break;     // &quot; &apos;
      default: break;
    }
  }
  return n;
}

void TextWriter::Raw(const char* text, size_t len) {
  // With a null buffer the capacity is ignored and only the length grows. Otherwise each
  // successful write leaves len_ below cap_, so the subtraction in the check cannot wrap. With
  // cap_ 10 and len_ 6, three more bytes fit beside the zero byte and four are refused.
  if (buf_ != nullptr) {
    // Room for the text and the zero byte that always follows it.
    if (!ok_ || len >= cap_ - len_) {
      // The failure sticks: later writes are refused even if they would fit, so the output never
      // has a gap in the middle. Length stays at what was written before the failure.
      ok_ = false;
      return;
    }
    std::memcpy(buf_ + len_, text, len);
    buf_[len_ + len] = '\0';
  }
  len_ += len;
}

void TextWriter::Raw(const char* text) { Raw(text, std::strlen(text)); }

void TextWriter::Escaped(const char* text, size_t len) {
  // Marks the start of the run of plain characters not yet written. For a&b the writes are a, then
  // &amp;, then b.
  size_t start = 0;
  for (size_t i = 0; i < len; ++i) {
    const char* ref = nullptr;
    switch (text[i]) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = "&quot;"; break;
      case '\'': ref = "&apos;"; break;
      // This continues the for loop, not the switch, so a plain character just lengthens the
      // pending run.
      default: continue;
    }
    Raw(text + start, i - start);
    Raw(ref);
    start = i + 1;
  }
  // Writes the tail after the last reference, or the whole text when nothing needed escaping.
  Raw(text + start, len - start);
}

void TextWriter::Escaped(const char* text) { Escaped(text, std::strlen(text)); }

const char* ElementText(xmlNodePtr node) {
  if (node == nullptr) return nullptr;
  xmlNodePtr child = node->children;
  // An empty element has no child and so yields null, not an empty string. Text that follows a
  // comment or a nested element is not found either.
  if (child == nullptr || child->type != XML_TEXT_NODE) return nullptr;
  return reinterpret_cast<const char*>(child->content);
}

const char* FindUserPassword(xmlDocPtr doc, const char* user) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!InSchema(root, "UserDatabase")) return nullptr;
  for (xmlNodePtr list = root->children; list != nullptr; list = list->next) {
    if (!InSchema(list, "UserList")) continue;
    for (xmlNodePtr entry = list->children; entry != nullptr; entry = entry->next) {
      if (!InSchema(entry, "UserEntry")) continue;
      // The name is compared as text, never placed into an expression.
      const char* name = ElementText(FirstChildInSchema(entry, "User"));
      if (name == nullptr || std::strcmp(name, user) != 0) continue;
      // The first entry with a matching name settles the search. If it has no Password text the
      // result is null, and later entries of the same name are not tried.
      return ElementText(FirstChildInSchema(entry, "Password"));
    }
  }
  return nullptr;
}

bool SealingKey(const char* password, unsigned char key[16]) {
  if (password == nullptr || password[0] == '\0') return false;
  // The terminating zero is left out of the hash, so createSharedkey derives the same key from a
  // record holding the same password bytes.
  PasswordKey(password, std::strlen(password), key);
  return true;
}

void WipeAndFree(void* p, size_t len) {
  if (p == nullptr) return;
  Wipe(p, len);
  HostFree(p);
}

void WriteCredLine(TextWriter& w, datablock_t credential) {
  if (credential.data == nullptr || credential.len == 0) return;
  w.Raw("  <tzk:Credential>");
  // The scan stops at the record's length, so the credential need not be zero-terminated.
  w.Escaped(credential.data, strnlen(credential.data, credential.len));
  w.Raw("</tzk:Credential>\n");
}

// The crypto routines count in unsigned ints; longer inputs are refused, never cut.
constexpr size_t kMaxCryptoInput = size_t{1} << 30;

bool DecodeBase64(const char* text, size_t textlen, HostBlock* out, size_t* outlen) {
  if (textlen > kMaxCryptoInput) return false;
  // Whole groups of four give three bytes each, and the extra 2 covers an incomplete last group,
  // which carries at most two full bytes. For 7 characters this is 1 * 3 + 2 = 5.
  size_t size = textlen / 4 * 3 + 2;
  auto* buf = static_cast<unsigned char*>(HostMalloc(size));
  if (buf == nullptr) return false;
  // The old block goes only after the new one is allocated, which keeps |out| intact on failure.
  WipeAndFree(out->data, out->size);
  out->data = buf;
  // This is the allocated size, not the decoded count, so the later wipe covers the whole block.
  out->size = size;
  *outlen = s_b64_decode(buf, text, static_cast<unsigned int>(textlen));
  return true;
}

char* EncodeBase64(const unsigned char* data, size_t len) {
  if (len > kMaxCryptoInput) return nullptr;
  // Rounds up to whole groups of three: 16 bytes give 4 * 6 = 24 characters and 20 bytes give 28.
  // The zero byte is added in the allocation.
  size_t n = 4 * ((len + 2) / 3);
  char* text = static_cast<char*>(HostMalloc(n + 1));
  if (text == nullptr) return nullptr;
  size_t w = s_b64_encode(text, data, static_cast<unsigned int>(len));
  text[w] = '\0';
  return text;
}

bool Seal(const unsigned char* plain, size_t len, const unsigned char key[16], StdBlock* out) {
  unsigned char* c = nullptr;
  unsigned int clen = 0;
  if (len > kMaxCryptoInput) return false;
  if (aes_cbc_encrypt(plain, static_cast<unsigned int>(len), &c, &clen, key) != 0) return false;
  // From here |out| owns the container and will release it. On failure it keeps what it held.
  out->Reset(c, clen);
  return true;
}

bool Open(const unsigned char* sealed, size_t len, const unsigned char key[16], StdBlock* out, size_t* plainlen) {
  unsigned char* p = nullptr;
  unsigned int plen = 0;
  if (len > kMaxCryptoInput) return false;
  if (aes_cbc_decrypt(sealed, static_cast<unsigned int>(len), &p, &plen, key) != 0) return false;
  // The container's buffer is the input less 15 bytes; all of it is wiped.
  out->Reset(p, len - 15);
  *plainlen = plen;
  return true;
}

int SealCredentialWithKey(const unsigned char key[16], const char* user, const char* expirestr,
                          const unsigned char* sesskey, char** b64_ccred) {
  size_t ulen = std::strlen(user);
  size_t elen = std::strlen(expirestr);
  // These two limits are what kMaxCredPlain is computed from, so they must be checked before
  // anything is copied into the fixed buffer.
  if (ulen > kMaxUserName || elen > kTimeStrSize - 1) return SEC_ERR;
  Secret<kMaxCredPlain> plain;
  size_t n = 0;
  std::memcpy(plain.data(), user, ulen);
  n += ulen;
  plain[n++] = '"';
  std::memcpy(plain.data() + n, expirestr, elen);
  n += elen;
  plain[n++] = '"';
  // The key goes last with no separator after it, so the reader can take it as the remaining 16
  // bytes. A 5-character name and a 20-character time give 5 + 1 + 20 + 1 + 16 = 43 bytes.
  std::memcpy(plain.data() + n, sesskey, 16);
  n += 16;
  StdBlock sealed;
  if (!Seal(plain.data(), n, key, &sealed)) return SEC_ERR_NOMEM;
  char* text = EncodeBase64(sealed.data, sealed.size);
  if (text == nullptr) return SEC_ERR_NOMEM;
  *b64_ccred = text;
  return SEC_OK;
}

int OpenCredentialWithKey(const unsigned char key[16], const char* b64_ccred, char* user, char* expirestr,
                          unsigned char* sesskey) {
  HostBlock decoded;
  size_t dlen = 0;
  if (!DecodeBase64(b64_ccred, std::strlen(b64_ccred), &decoded, &dlen)) return SEC_ERR_NOMEM;
  StdBlock plain;
  size_t plen = 0;
  if (!Open(decoded.data, dlen, key, &plain, &plen)) return SEC_ERR;
  const unsigned char* p = plain.data;
  // Only the two separators are searched for: the key may hold any byte.
  const auto* q1 = static_cast<const unsigned char*>(std::memchr(p, '"', plen));
  if (q1 == nullptr) return SEC_ERR;
  size_t ulen = static_cast<size_t>(q1 - p);
  // Keeps the name and its zero byte within the caller's 65-byte buffer.
  if (ulen > kMaxUserName) return SEC_ERR_USERLEN;
  const unsigned char* e = q1 + 1;
  // The count is what remains after the name and its quote. With 43 bytes and a 5-character name,
  // 37 are searched. If the first quote is the last byte, the count is 0 and nothing is found.
  const auto* q2 = static_cast<const unsigned char*>(std::memchr(e, '"', plen - ulen - 1));
  if (q2 == nullptr) return SEC_ERR;
  size_t elen = static_cast<size_t>(q2 - e);
  if (elen > kMaxExpiryText) return SEC_ERR;
  // The rest must be exactly one key: in the 43-byte example the second quote ends at 27, leaving
  // 16. Truncated text and trailing bytes are both refused.
  if (plen - static_cast<size_t>(q2 + 1 - p) != 16) return SEC_ERR;
  // Written only now, so a refused credential leaves the outputs as they were.
  std::memcpy(user, p, ulen);
  user[ulen] = '\0';
  std::memcpy(expirestr, e, elen);
  expirestr[elen] = '\0';
  std::memcpy(sesskey, q2 + 1, 16);
  return SEC_OK;
}

int HostCallback(void* callbacks, int id, void** data, int* len) {
  *data = nullptr;
  *len = 0;
  if (myfuncs.callcallback == nullptr) return SEC_ERR;
  int rc = myfuncs.callcallback(callbacks, id, data, len);
  if (rc != 0) {
    *data = nullptr;
    return rc;
  }
  // A null block with length 0 passes as an empty answer, so callers must check the length before
  // touching the data.
  if (*len < 0 || (*data == nullptr && *len > 0)) {
    HostFree(*data);
    *data = nullptr;
    *len = 0;
    return SEC_ERR;
  }
  return 0;
}

// PasswordSealingKey looks up |user|'s password and derives its sealing key;
// false when there is none or it is empty.
bool PasswordSealingKey(sec_context_t ctx, const char* user, unsigned char key[16]) {
  HostBlock pw;
  // getpassword returns a new text, which this block takes over and wipes when the function
  // returns.
  pw.AdoptText(getpassword(ctx, user));
  return pw.data != nullptr && SealingKey(pw.text(), key);
}

}  // namespace ovx

extern "C" {

int isExpired(const char* timestr) {
  time_t t = gettime(timestr);
  // gettime uses 0 for unreadable text, so a string naming the epoch itself counts as expired too.
  if (t == 0) return 1;
  long long d = static_cast<long long>(t) - static_cast<long long>(ovx::Now());
  if (d < 0) d = -d;
  // A time exactly valid_period seconds away is still accepted; one second more is not.
  return d > valid_period ? 1 : 0;
}

int createSharedkey(unsigned char* sharedkey, datablock_t pass) {
  // Null data with a non-zero length is treated like an empty password. The result is 0 on both
  // paths, so the caller cannot tell from it which kind of key was written.
  if (pass.data != nullptr && pass.len > 0) {
    ovx::PasswordKey(pass.data, pass.len, sharedkey);
  } else {
    randbytes(sharedkey, 16);
  }
  return 0;
}

int getpassdigest(char* b64digest, datablock_t nonce, datablock_t created, datablock_t pass) {
  ovx::Secret<20> d;
  // The three parts are joined without separators or lengths, so their order and exact bytes must
  // match what the peer hashed.
  ovx::Sha1({{nonce.data, nonce.len}, {created.data, created.len}, {pass.data, pass.len}}, d.data());
  return static_cast<int>(s_b64_encode(b64digest, d.data(), d.size()));
}

int getcredttlstr(char* credttlstr, datablock_t ttl) {
  credttlstr[0] = '\0';
  // The limit of 10 leaves room for the zero byte in the 11-byte copy, which strtol needs because
  // the record's text may not be terminated.
  if (ttl.data == nullptr || ttl.len < 1 || ttl.len > 10) return 0;
  char text[11];
  std::memcpy(text, ttl.data, ttl.len);
  text[ttl.len] = '\0';
  long v = std::strtol(text, nullptr, 10);
  // strtol also returns 0 when the text does not start with a number, so such text and a literal
  // zero both produce no line.
  if (v == 0) return 0;
  // Ten digits can exceed an int; the server clamps what it grants anyway.
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  // The tags and newline take 42 characters and the number at most 10, so the line is well within
  // the 80 bytes. For example, 9999999999 is written as 2147483647.
  int n = std::snprintf(credttlstr, 80, "  <tzk:CredentialTTL>%ld</tzk:CredentialTTL>\n", v);
  return n;
}

int getcredstr(char* credstr, datablock_t credential) {
  credstr[0] = '\0';
  if (credential.data == nullptr || credential.len == 0) return 0;
  // The opening tag with its indent and the closing tag with its newline are 18 characters each,
  // and one more holds the zero byte: 37. Changing the text in WriteCredLine means changing this
  // number and the size callers allocate.
  ovx::TextWriter w(credstr, ovx::EscapedLength(credential.data, strnlen(credential.data, credential.len)) + 37);
  ovx::WriteCredLine(w, credential);
  return static_cast<int>(w.Length());
}

const char* xpath_getcontent(xmlXPathContextPtr xpathCtx, const char* xpathExpr) {
  xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpathExpr), xpathCtx);
  if (r == nullptr) return nullptr;
  const char* text = nullptr;
  if (r->type == XPATH_NODESET && r->nodesetval != nullptr && r->nodesetval->nodeNr > 0) {
    text = ovx::ElementText(r->nodesetval->nodeTab[0]);
  }
  // This frees the node set but not the nodes, which belong to the document, so |text| stays valid
  // until the document is freed.
  xmlXPathFreeObject(r);
  return text;
}

int getctxuser(sec_context_t ctx, char* userp) {
  if (myfuncs.ctx_getcallbacks == nullptr) return SEC_ERR;
  void* callbacks = nullptr;
  int rc = myfuncs.ctx_getcallbacks(ctx, &callbacks);
  if (rc != 0) return rc;
  void* data = nullptr;
  int len = 0;
  rc = ovx::HostCallback(callbacks, SEC_CB_USERNAME, &data, &len);
  if (rc != 0) return rc;
  // HostCallback has already refused negative lengths, so only the upper bound is left to check.
  // |userp| is not written on any failure.
  if (len > static_cast<int>(ovx::kMaxUserName)) {
    ovx::HostFree(data);
    return SEC_ERR_USERLEN;
  }
  // A zero byte inside would silently name a different, shorter user.
  if (len > 0 && std::memchr(data, '\0', static_cast<size_t>(len)) != nullptr) {
    ovx::HostFree(data);
    return SEC_ERR;
  }
  if (len > 0) std::memcpy(userp, data, static_cast<size_t>(len));
  // An empty answer succeeds and gives an empty name.
  userp[len] = '\0';
  ovx::HostFree(data);
  return 0;
}

char* getpassword(sec_context_t, const char* user) {
  // Without a key the installation chose, no password can be opened.
  if (!ovx::HaveUserDbKey() || myparam == nullptr || user == nullptr) return nullptr;
  char path[ovx::kUsersXmlPathSize];
  if (!ovx::UsersXmlPath(path)) return nullptr;
  xmlDocPtr doc = ovx::ParseUserDatabase(path);
  if (doc == nullptr) return nullptr;
  char* result = nullptr;
  // The text points into |doc|, so the document is freed only after decoding and opening are done.
  if (const char* text = ovx::FindUserPassword(doc, user)) {
    ovx::HostBlock decoded;
    size_t dlen = 0;
    ovx::StdBlock plain;
    size_t plen = 0;
    if (ovx::DecodeBase64(text, std::strlen(text), &decoded, &dlen) && ovx::Open(decoded.data, dlen, my_k, &plain, &plen)) {
      // The zero-filled extra byte terminates the password even when it fills all |plen| bytes.
      result = static_cast<char*>(ovx::HostCalloc(plen + 1, 1));
      // The password ends at its first zero byte. Nothing after it is copied,
      // so a caller that wipes the text wipes every secret byte it holds.
      if (result != nullptr) std::memcpy(result, plain.data, strnlen(reinterpret_cast<const char*>(plain.data), plen));
    }
  }
  xmlFreeDoc(doc);
  return result;
}

int getcredential(sec_context_t ctx, const char* remoteuser, const char* expirestr, const unsigned char* sesskey,
                  char** b64_ccred) {
  ovx::Secret<16> key;
  // The key comes from the user's stored password, so changing that password makes credentials
  // issued earlier impossible to open.
  if (!ovx::PasswordSealingKey(ctx, remoteuser, key.data())) return SEC_ERR_NOPASSWD;
  return ovx::SealCredentialWithKey(key.data(), remoteuser, expirestr, sesskey, b64_ccred);
}

int parsecredential(sec_context_t ctx, const char* b64_ccred, const char* logonuser, char* user, char* expirestr,
                    unsigned char* sesskey) {
  ovx::Secret<16> key;
  if (!ovx::PasswordSealingKey(ctx, logonuser, key.data())) return SEC_ERR_NOPASSWD;
  // The name sealed inside is handed back in |user|; comparing it with |logonuser| is left to the
  // caller.
  return ovx::OpenCredentialWithKey(key.data(), b64_ccred, user, expirestr, sesskey);
}

}  // extern "C"
