// sec_ovx_token.h: the handshake's building blocks, shared by the handshake
// steps and the credential operations (OVX_INTERNAL_HEADER: C++ only, not
// installed).
#ifndef OVX_SEC_OVX_TOKEN_H
#define OVX_SEC_OVX_TOKEN_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "ovx_secret.h"
#include "sec_ovx_internal.h"
#include "secplugin.h"

namespace ovx {

// The namespaces of the handshake documents and the user database.
inline constexpr char kNsSecext[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char kNsUtility[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr char kNsSchema[] = "http://schemas.ovxdefault.org/ovx/2005/05/schema";
inline constexpr char kPasswordDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

inline constexpr size_t kDigestLen = 28;
inline constexpr size_t kNonceLen = 16;
// The largest document from a peer that is parsed at all. The largest real
// one, a token with a 64-character name that needs escaping throughout and a
// credential for it, is about 1.4 KiB; replies are smaller.
inline constexpr size_t kMaxPeerDocument = 4 * 1024;
// The most attributes (namespace declarations included) a start tag of a
// peer's document may carry: the token's root has three, no tag has more.
inline constexpr int kMaxPeerAttributes = 3;

// ParsePeerDocument parses |len| bytes (cut at the first zero byte) of a
// document from the peer: no network, no entity substitution, no DTD, and a
// document with a DOCTYPE, larger than kMaxPeerDocument or with a start tag of
// more than kMaxPeerAttributes attributes is refused. Returns the document,
// which the caller frees with xmlFreeDoc, or null.
xmlDocPtr ParsePeerDocument(const char* data, size_t len);

// ParseUserDatabase parses the user database at |path| the same way, without
// the size limit; null when it cannot be read or parsed. The caller frees it.
xmlDocPtr ParseUserDatabase(const char* path);

// EscapedLength is the length of |text| (|len| bytes) once XML-escaped.
size_t EscapedLength(const char* text, size_t len);

// TextWriter appends to a caller's buffer of |cap| bytes, or only counts when
// the buffer is null, so a document is measured and written by one function.
class TextWriter {
 public:
  TextWriter(char* buf, size_t cap) : buf_(buf), cap_(cap) {}
  void Raw(const char* text);
  void Raw(const char* text, size_t len);
  // Escaped writes |text| with &, <, >, " and ' replaced by references.
  void Escaped(const char* text, size_t len);
  void Escaped(const char* text);
  // Length is what has been written (or counted) so far.
  size_t Length() const { return len_; }
  // Ok is false once a write did not fit.
  bool Ok() const { return ok_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
  bool ok_ = true;
};

// HostCallback asks the host for callback |id|: 0 with the block (the
// caller's, released through the free rule) in |*data| and its length in
// |*len|; the host's non-zero result, or SEC_ERR for a negative length or a
// missing block, with |*data| null.
int HostCallback(void* callbacks, int id, void** data, int* len);

// WriteCredLine writes the token's Credential line for the record's
// |credential| (its text up to the zero byte), or nothing when there is none.
void WriteCredLine(TextWriter& w, datablock_t credential);

// ElementText is the text of the first child of |node| when that child is a
// text node, the rule xpath_getcontent follows; null otherwise. Owned by the
// document.
const char* ElementText(xmlNodePtr node);

// FindUserPassword walks a parsed user database for the first UserEntry whose
// User text equals |user| and returns its Password text (owned by the
// document), or null.
const char* FindUserPassword(xmlDocPtr doc, const char* user);

// SealingKey derives the key that seals a credential from a password: bytes
// 4 to 19 of its SHA-1. False (|key| untouched) for an empty password, whose
// key anyone can compute.
bool SealingKey(const char* password, unsigned char key[16]);

// SealCredentialWithKey is getcredential with the sealing key already
// derived: SEC_OK with a new text in |*b64_ccred| (free rule), SEC_ERR for a
// name or time string too long to seal, SEC_ERR_NOMEM.
int SealCredentialWithKey(const unsigned char key[16], const char* user, const char* expirestr,
                          const unsigned char* sesskey, char** b64_ccred);

// OpenCredentialWithKey is parsecredential with the sealing key already
// derived; the same results but SEC_ERR_NOPASSWD.
int OpenCredentialWithKey(const unsigned char key[16], const char* b64_ccred, char* user, char* expirestr,
                          unsigned char* sesskey);

// WipeAndFree clears |len| bytes of |p| and releases it through the free rule.
void WipeAndFree(void* p, size_t len);

// HostBlock owns a block of secrets of the host's allocator (malloc rule);
// StdBlock one of the encryption container's results (standard allocator).
// Both are wiped on the way out.
using HostBlock = WipedBlock<WipeAndFree>;
using StdBlock = MallocBlock;

// DecodeBase64 decodes |textlen| characters into a new block of
// (textlen / 4) * 3 + 2 bytes (malloc rule) held by |out|, the byte count in
// |*outlen|; false (|out| unchanged) when it cannot allocate.
bool DecodeBase64(const char* text, size_t textlen, HostBlock* out, size_t* outlen);

// EncodeBase64 encodes |len| bytes into a new zero-terminated text of
// 4 * ceil(len / 3) + 1 characters (malloc rule); null when it cannot allocate.
char* EncodeBase64(const unsigned char* data, size_t len);

// Seal puts |len| bytes into the encryption container under |key|; false when
// the container fails. Open takes a container apart; false when it refuses it.
bool Seal(const unsigned char* plain, size_t len, const unsigned char key[16], StdBlock* out);
bool Open(const unsigned char* sealed, size_t len, const unsigned char key[16], StdBlock* out, size_t* plainlen);

// PasswordSealingKey looks up |user|'s password and derives its sealing key
// into |key|; false when there is no password or it is empty.
bool PasswordSealingKey(sec_context_t ctx, const char* user, unsigned char key[16]);

}  // namespace ovx

extern "C" {

// gettimestr writes |t| as "YYYY-MM-DDThh:mm:ssZ" (UTC) into |timestr|, which
// holds at least 25 characters; returns the length written, or -1 when |t|
// cannot be broken into calendar fields.
int gettimestr(char* timestr, time_t t);

// getnowstr is gettimestr of the plug-in's clock plus |offset| seconds.
int getnowstr(char* timestr, int offset);

// gettime reads a time string with a "Z" or a "+hh:mm"/"-hh:mm" zone; returns
// the time value, 0 when the text is unreadable.
time_t gettime(const char* timestr);

// isExpired is 1 when |timestr| is unreadable or further than valid_period
// seconds from the plug-in's clock, in either direction; 0 otherwise.
int isExpired(const char* timestr);

// createSharedkey writes the password key of |pass| (bytes 4 to 19 of its
// SHA-1) into |sharedkey|, or 16 random bytes for an absent or empty
// password. Returns 0.
int createSharedkey(unsigned char* sharedkey, datablock_t pass);

// getpassdigest writes Base64(SHA-1(nonce | created | pass)) into the 28
// characters at |b64digest| (no zero byte) and returns 28.
int getpassdigest(char* b64digest, datablock_t nonce, datablock_t created, datablock_t pass);

// getcredttlstr writes the CredentialTTL element line for the lifetime text
// |ttl| (1 to 10 characters reading as a non-zero number) into |credttlstr|
// (at least 80 bytes) and returns its length; otherwise an empty string and 0.
int getcredttlstr(char* credttlstr, datablock_t ttl);

// getcredstr writes the Credential element line for the record's credential
// into |credstr| and returns its length, or an empty string and 0 when there
// is none. |credstr| holds EscapedLength of the credential text plus 37.
int getcredstr(char* credstr, datablock_t credential);

// xpath_getcontent evaluates |xpathExpr| and returns the text of the first
// selected node's first child when that is a text node, owned by the
// document; null otherwise.
const char* xpath_getcontent(xmlXPathContextPtr xpathCtx, const char* xpathExpr);

// getctxuser copies the host's user name for |ctx| into |userp| (65 bytes).
// Returns 0, the host's non-zero result, SEC_ERR for a malformed answer, or
// SEC_ERR_USERLEN for a name longer than 64 characters.
int getctxuser(sec_context_t ctx, char* userp);

// getpassword returns |user|'s password from <myparam>/users.xml as a new
// text (free rule), or null when there is none or it cannot be opened.
char* getpassword(sec_context_t ctx, const char* user);

// getcredential seals |remoteuser|, |expirestr| and the 16-byte |sesskey|
// under the password key of |remoteuser| into a new Base64 text in
// |*b64_ccred| (free rule). SEC_OK, SEC_ERR_NOPASSWD (no password, or an empty
// one), SEC_ERR for a name or time too long to seal, SEC_ERR_NOMEM.
int getcredential(sec_context_t ctx, const char* remoteuser, const char* expirestr, const unsigned char* sesskey,
                  char** b64_ccred);

// parsecredential opens |b64_ccred| under the password key of |logonuser|
// into |user| (65 bytes), |expirestr| (26 bytes) and |sesskey| (16 bytes).
// SEC_OK, SEC_ERR (does not open or is malformed), SEC_ERR_USERLEN,
// SEC_ERR_NOPASSWD (no password, or an empty one), SEC_ERR_NOMEM.
int parsecredential(sec_context_t ctx, const char* b64_ccred, const char* logonuser, char* user, char* expirestr,
                    unsigned char* sesskey);

// serverReply answers an accepted token: the lone "O", or "O" followed by a
// CredentialToken when |credttl| asks for a lifetime and a credential can be
// issued. Always SEC_OK.
int serverReply(sec_context_t ctx, default_data_t* mydata, datablock_t* credttl, char** out, int* outlen);

}  // extern "C"

#endif
