// The message header: its words, length and check sums, the body check
// sum, the reference numbers, and the authentication and security records.
#include "lib.ovxhdr.h"

#include <md5.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "aes.h"
#include "internal.h"
#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "xdr/internal.h"

// The records cross the ABI; their layout is fixed.
static_assert(offsetof(QRTHeader, opCode) == 0 && offsetof(QRTHeader, refCode) == 2);
static_assert(offsetof(QRTHeader, version) == 4 && offsetof(QRTHeader, pktNum) == 5);
static_assert(offsetof(QRTHeader, reserved0) == 6 && offsetof(QRTHeader, length) == 8);
static_assert(offsetof(QRTHeader, reserved1) == 12 && offsetof(QRTHeader, reserved2) == 16);
static_assert(offsetof(QRTHeader, checkSum) == 20 && offsetof(QRTHeader, bodyCheckSum) == 24);
static_assert(sizeof(QRTHeader) == 72);
static_assert(sizeof(authKind) == sizeof(enum_t));
static_assert(offsetof(qrtAuth, qrtUserName) == 8 && offsetof(qrtAuth, kind) == 48);
static_assert(offsetof(qrtAuth, k) == 56 && offsetof(qrtAuth, options) == 72);
static_assert(sizeof(qrtAuth) == 80);
// xdr_qrtAuth moves a token through authToken whichever token kind the record holds, so ezkar must
// keep its length and data at the same offsets.
static_assert(offsetof(authBody, authToken.len) == offsetof(authBody, ezkar.len));
static_assert(offsetof(authBody, authToken.data) == offsetof(authBody, ezkar.data));
static_assert(offsetof(securityInfo, cfgMasks) == 8 && offsetof(securityInfo, keyExpiry) == 16);
static_assert(sizeof(securityInfo) == 24);

namespace ovx {

// Option lookups in this code go through these pointers, so replacing an entry changes what
// Enhanced and Strict answer from the next call on.
ConfigCalls g_config = {getSecOptionMask, nonPrivilegedPorts, overrideNonPriPortsSetting, enforcePPort};
// A zero refNum or headerLen here means not yet set; getRefNum_ and getQrtHeaderLen fill them on
// first use.
HeaderState g_hdr;
// readDecodeMsg_ and getMsgBuffer_ refuse a header whose length is above this, before they read or
// allocate for the body.
unsigned g_messageCap = kMessageCap;

namespace {

// The highest seed is 1637 * 20 = 32740, and its block of 20 ends at 32759. One step past that
// still fits an int16_t, so the increment can be tested afterwards.
constexpr int16_t kRefNumMax = 32759;
constexpr int kRefNumBlocks = 1638;
constexpr int kRefNumBlock = 20;

// Authentication records read options only from senders of this version on.
constexpr int kAuthOptionsVersion = 6;
constexpr int kAuthOptionsAlways = 2;

// The bits that only the 72-byte form may carry.
constexpr uint32_t kLongFormBits = QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM;

// Where both options are set this one wins: headers take the 72-byte form, and Strict matters only
// for the shorter forms.
bool Enhanced() { return g_config.secOptionMask(SECURITY_OPTION_ENHANCED) != 0; }
bool Strict() { return g_config.secOptionMask(SECURITY_OPTION_STRICT) != 0; }

uint32_t Flags(const QRTHeader* hdr) { return static_cast<uint32_t>(hdr->reserved1); }
void SetFlags(QRTHeader* hdr, uint32_t flags) { hdr->reserved1 = static_cast<int>(flags); }

// Words are the first four wire words of a header.
struct Words {
  uint32_t w[4];
};

// Builds the words in host order; the XDR calls do the byte swapping. The signed fields pass
// through uint16_t so a negative value cannot spread its sign into the upper half: opCode -1 with
// refCode 5 gives 0xFFFF0005.
Words Pack(const QRTHeader* hdr) {
  Words x;
  x.w[0] = (static_cast<uint32_t>(static_cast<uint16_t>(hdr->opCode)) << 16) | hdr->refCode;
  x.w[1] = (static_cast<uint32_t>(hdr->version) << 24) | (static_cast<uint32_t>(hdr->pktNum) << 16) |
           static_cast<uint16_t>(hdr->reserved0);
  x.w[2] = hdr->length;
  x.w[3] = Flags(hdr);
  return x;
}

// Exact inverse of Pack. The two must change together, since HeaderSum packs the decoded fields
// again to check what the sender summed.
void Unpack(const Words& x, QRTHeader* hdr) {
  hdr->opCode = static_cast<short>(static_cast<uint16_t>(x.w[0] >> 16));
  hdr->refCode = static_cast<unsigned short>(x.w[0] & 0xffff);
  hdr->version = static_cast<unsigned char>(x.w[1] >> 24);
  hdr->pktNum = static_cast<unsigned char>((x.w[1] >> 16) & 0xff);
  hdr->reserved0 = static_cast<short>(static_cast<uint16_t>(x.w[1] & 0xffff));
  hdr->length = x.w[2];
  hdr->reserved1 = static_cast<int>(x.w[3]);
}

// Covers the four packed words and reserved2, but neither checkSum itself nor bodyCheckSum.
// Whatever changes those fields, reserved2 included, must come before this call. Words 1, 2, 4, 8
// with reserved2 at 0 give (1 ^ 4) | (2 ^ 8) = 15.
uint32_t HeaderSum(const QRTHeader* hdr) {
  const Words x = Pack(hdr);
  // The OR between the halves is part of the format.
  return (x.w[0] ^ x.w[2] ^ hdr->reserved2) | (x.w[1] ^ x.w[3]);
}

// The stream's x_op picks the direction, so one loop serves both; when encoding, each word is
// stored back unchanged.
bool WordsCodec(XDR* xdrs, Words* x) {
  for (uint32_t& w : x->w) {
    u_int v = w;
    if (!xdr_u_int(xdrs, &v)) return false;
    w = v;
  }
  return true;
}

// SumWords are the two words of the 24-byte form.
bool SumWordsCodec(XDR* xdrs, QRTHeader* hdr) {
  // On the wire reserved2 precedes checkSum, matching their order in the struct.
  return xdr_u_int(xdrs, &hdr->reserved2) && xdr_u_int(xdrs, &hdr->checkSum);
}

// Runs after DecodeWords, because the sum is recomputed from the unpacked fields. With block set
// it also takes in the body check sum, which the header sum does not cover; validateCheckSum deals
// with that one.
bool DecodeChecked(XDR* xdrs, QRTHeader* hdr, bool block, const char* func) {
  if (!SumWordsCodec(xdrs, hdr)) return false;
  if (block && !xdr_opaque(xdrs, reinterpret_cast<char*>(hdr->bodyCheckSum), QRT_BODY_CHECKSUM_LEN)) {
    return false;
  }
  if (hdr->checkSum != HeaderSum(hdr)) {
    qr_syslog(LOG_ERR, "%s: Checksum validation failed. ", func);
    return false;
  }
  return true;
}

void LogVersion(const QRTHeader* hdr) {
  if (logclass & LC_XDRVERSION) {
    qr_syslog(LOG_DEBUG, "XDR Version of the operation(%d) is %d", hdr->opCode, hdr->version);
  }
}

bool DecodeWords(XDR* xdrs, QRTHeader* hdr) {
  Words x{};
  if (!WordsCodec(xdrs, &x)) return false;
  Unpack(x, hdr);
  return true;
}

bool EncodeWords(XDR* xdrs, const QRTHeader* hdr) {
  Words x = Pack(hdr);
  return WordsCodec(xdrs, &x);
}

// BodyAt points at |len| bytes |offset| bytes into a memory stream's buffer,
// or is null when they do not all lie in the stream.
const unsigned char* BodyAt(XDR* xdrs, uint64_t offset, uint64_t len) {
  // The room is measured from the start of the buffer, so the stream is rewound for the test and
  // then put back where the caller had it.
  const u_int pos = xdr_getpos(xdrs);
  if (!xdr_setpos(xdrs, 0)) return nullptr;
  // The sum is made in 64 bits: offset 72 with length 0xFFFFFFFF would wrap to 71 in 32 bits and
  // appear to fit.
  const bool inside = XdrHasRoom(xdrs, offset + len);
  xdr_setpos(xdrs, pos);
  if (!inside) return nullptr;
  return reinterpret_cast<const unsigned char*>(xdrs->x_base) + offset;
}

void Digest(const unsigned char* p, size_t len, unsigned char d[MD5_DIGEST_LENGTH]) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, p, len);
  MD5Final(d, &ctx);
}

// Takes digest bytes 0, 5, 10 and 15, most significant first; a digest whose bytes equal their
// indexes gives 0x00050A0F.
uint32_t DigestWord(const unsigned char d[MD5_DIGEST_LENGTH]) {
  return (static_cast<uint32_t>(d[0]) << 24) | (static_cast<uint32_t>(d[5]) << 16) |
         (static_cast<uint32_t>(d[10]) << 8) | d[15];
}

// MessageKey is the per-message key: the header check sum's bytes (least
// significant first) at every fourth place, the digest elsewhere.
void MessageKey(uint32_t sum, const unsigned char d[MD5_DIGEST_LENGTH], unsigned char key[16]) {
  // A sum of 0x11223344 puts 0x44, 0x33, 0x22 and 0x11 at places 0, 4, 8 and 12. The digest bytes
  // at those four places do not enter the key.
  for (int i = 0; i < 16; ++i) {
    key[i] = i % 4 == 0 ? static_cast<unsigned char>(sum >> (8 * (i / 4))) : d[i];
  }
}

void ClearSecurityWords(QRTHeader* hdr) {
  hdr->reserved2 = 0;
  hdr->checkSum = 0;
  std::memset(hdr->bodyCheckSum, 0, sizeof hdr->bodyCheckSum);
}

const char* CommonFormat(int number, const char* def) { return _i18n_msg_get(qr_catd, 33, number, def); }

// The element codecs take their record through the variadic shape of
// xdrproc_t, so the calls through it match the type called.
bool_t FillerCodec(XDR* xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  int* filler = va_arg(ap, int*);
  va_end(ap);
  return xdr_int(xdrs, filler);
}

bool_t SecurityInfoCodec(XDR* xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  securityInfo* info = va_arg(ap, securityInfo*);
  va_end(ap);
  // The masks travel through a local long, and the field is written back only on decode, so
  // encoding leaves the record as it was.
  long masks = static_cast<long>(info->cfgMasks);
  if (!xdr_int(xdrs, &info->secOption) || !XdrLong32(xdrs, &masks)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) info->cfgMasks = masks;
  return xdr_time_t(xdrs, &info->keyExpiry);
}

}  // namespace
}  // namespace ovx

using ovx::g_hdr;

extern "C" {

// Leaves opCode to the caller. The security words are cleared only with the enhanced option on;
// otherwise they keep their previous content.
void initOVXHeader_(QRTHeader* hdr) {
  if (hdr == nullptr) return;
  hdr->refCode = 0;
  hdr->pktNum = 0;
  hdr->reserved0 = 0;
  hdr->length = 0;
  hdr->reserved1 = 0;
  hdr->version = QRT_XDR_VERSION;
  if (ovx::Enhanced()) ovx::ClearSecurityWords(hdr);
}

// The first call seeds the counter from the process id, so neighbouring ids usually start in
// different blocks: pid 1700 gives 1700 % 1638 = 62, a seed of 1240 and a first number of 1241.
short getRefNum_(void) {
  if (g_hdr.refNum == 0) {
    g_hdr.refNum = static_cast<int16_t>((getpid() % ovx::kRefNumBlocks) * ovx::kRefNumBlock);
  }
  ++g_hdr.refNum;
  // Wrapping to 1 rather than 0 keeps 0 as the mark of an unseeded counter, and 0 is never handed
  // out.
  if (g_hdr.refNum > ovx::kRefNumMax) g_hdr.refNum = 1;
  return g_hdr.refNum;
}

// ORs the current number into the upper 16 bits and advances afterwards, unlike getRefNum_, which
// advances first. The upper half of the code must be clear on entry or the two values mix: number
// 3 and code 0x15 give 0x00030015.
void packRefNum_(int* code) {
  if (code == nullptr) return;
  *code |= static_cast<int>(static_cast<uint32_t>(g_hdr.packRefNum) << 16);
  ++g_hdr.packRefNum;
  if (g_hdr.packRefNum > ovx::kRefNumMax) g_hdr.packRefNum = 1;
}

int getQrtHeaderLen(void) {
  if (g_hdr.headerLen == 0) {
    g_hdr.headerLen = ovx::Enhanced() ? QRT_HDR_LEN_MAX : (ovx::Strict() ? QRT_HDR_LEN_STRICT : QRT_HDR_LEN_SHORT);
  } else if (g_hdr.headerLen != QRT_HDR_LEN_MAX && ovx::Enhanced()) {
    // A length cached before the enhanced option came on is raised to 72 here. Once at 72 it stays
    // there.
    g_hdr.headerLen = QRT_HDR_LEN_MAX;
  }
  return g_hdr.headerLen;
}

int getQrtHeaderLen_oldWay(void) { return ovx::Strict() ? QRT_HDR_LEN_STRICT : QRT_HDR_LEN_SHORT; }

// Encoding also updates the caller's header: flags, version and, in the longer forms, checkSum.
// Decoding lets the received extended bit choose the form first and consults the local strict
// option only when that bit is absent.
bool_t xdr_OVXHeader(XDR* xdrs, QRTHeader* hdr) {
  if (xdrs == nullptr || hdr == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      return TRUE;
    case XDR_ENCODE: {
      const bool enhanced = ovx::Enhanced();
      uint32_t flags = ovx::Flags(hdr) | QRT_HDR_NEW_STYLE;
      // The extension and seal bits say what follows: a header read from a
      // 72-byte peer and written again in a shorter form must not keep them.
      flags = enhanced ? flags | QRT_HDR_EXTENDED : flags & ~ovx::kLongFormBits;
      // Flags and version are part of the packed words, so both must be final before the words are
      // written and summed.
      ovx::SetFlags(hdr, flags);
      hdr->version = QRT_XDR_VERSION;
      if (!ovx::EncodeWords(xdrs, hdr)) return FALSE;
      if (!enhanced && !ovx::Strict()) return TRUE;
      hdr->checkSum = ovx::HeaderSum(hdr);
      if (!ovx::SumWordsCodec(xdrs, hdr)) return FALSE;
      return !enhanced ||
             xdr_opaque(xdrs, reinterpret_cast<char*>(hdr->bodyCheckSum), QRT_BODY_CHECKSUM_LEN);
    }
    case XDR_DECODE:
      if (!ovx::DecodeWords(xdrs, hdr)) return FALSE;
      ovx::LogVersion(hdr);
      if (ovx::Flags(hdr) & QRT_HDR_EXTENDED) return ovx::DecodeChecked(xdrs, hdr, true, "xdr_OVXHeader");
      if (ovx::Strict()) return ovx::DecodeChecked(xdrs, hdr, false, "xdr_OVXHeader");
      return TRUE;
  }
  return FALSE;
}

// Never writes the 72-byte form, and on decode ignores the extended bit: the local strict option
// alone decides between 16 and 24 bytes, so both ends must agree on it.
bool_t xdr_OVXHeader_oldWay(XDR* xdrs, QRTHeader* hdr) {
  if (xdrs == nullptr || hdr == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      return TRUE;
    case XDR_ENCODE:
      hdr->version = QRT_XDR_VERSION;
      ovx::SetFlags(hdr, ovx::Flags(hdr) & ~ovx::kLongFormBits);
      if (!ovx::EncodeWords(xdrs, hdr)) return FALSE;
      if (!ovx::Strict()) return TRUE;
      hdr->checkSum = ovx::HeaderSum(hdr);
      return ovx::SumWordsCodec(xdrs, hdr);
    case XDR_DECODE:
      if (!ovx::DecodeWords(xdrs, hdr)) return FALSE;
      ovx::LogVersion(hdr);
      return !ovx::Strict() || ovx::DecodeChecked(xdrs, hdr, false, "xdr_OVXHeader_oldWay");
  }
  return FALSE;
}

// Consumes only the four header words. A result of 1 tells ReadHeader to fetch the remaining 56
// bytes. A short stream yields 0 just like a plain short header, so the caller must check for room
// beforehand.
int xdr_PreDecodeHeader(XDR* xdrs, QRTHeader* hdr) {
  if (xdrs == nullptr || hdr == nullptr || xdrs->x_op == XDR_ENCODE) {
    qr_syslog(LOG_ERR, "%s: The input parameters are invalid.", "xdr_PreDecodeHeader");
    return -1;
  }
  if (xdrs->x_op != XDR_DECODE || !ovx::DecodeWords(xdrs, hdr)) return 0;
  const uint32_t both = QRT_HDR_EXTENDED | QRT_HDR_NEW_STYLE;
  return (ovx::Flags(hdr) & both) == both ? 1 : 0;
}

// Encodes into a local buffer first, so buf is untouched on failure. On success it receives
// getQrtHeaderLen() bytes and must have room for them. Returns 1 for success and 0 for failure.
int xdr_packOVXHeader(char* buf, QRTHeader* hdr) {
  char tmp[QRT_HDR_LEN_MAX];
  XDR xdrs;
  xdrmem_create(&xdrs, tmp, static_cast<u_int>(getQrtHeaderLen()), XDR_ENCODE);
  const bool ok = buf != nullptr && xdr_OVXHeader(&xdrs, hdr);
  const u_int n = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) {
    qrerrno = 1;
    return 0;
  }
  std::memcpy(buf, tmp, n);
  return 1;
}

void crtQrtHeaderCheckSum(QRTHeader* hdr) {
  if (hdr != nullptr) hdr->checkSum = ovx::HeaderSum(hdr);
}

// A null header counts as a mismatch and gives 0.
int validateQrtHeaderCheckSum(QRTHeader* hdr) { return hdr != nullptr && hdr->checkSum == ovx::HeaderSum(hdr); }

void initHeaderSecurity_(QRTHeader* hdr) {
  if (hdr == nullptr) return;
  ovx::SetFlags(hdr, ovx::Flags(hdr) & ~(QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM));
  if (ovx::Enhanced()) ovx::ClearSecurityWords(hdr);
}

// Returns 1 when the body was sealed, 0 when the enhanced option is off, and -1 on failure. The
// body must already lie in the stream behind the header's room with hdr->length set, which is why
// xdr_encodeMsg_OVX encodes the body first.
int calculateCheckSum(XDR* xdrs, QRTHeader* hdr) {
  if (xdrs == nullptr || hdr == nullptr) {
    qr_syslog(LOG_ERR, "%s: The input parameters are invalid.", "calculateCheckSum()");
    return -1;
  }
  initHeaderSecurity_(hdr);
  if (!ovx::Enhanced()) return 0;
  // These are the bits the header will carry on the wire. They are set before the sum below
  // because it covers them, and xdr_OVXHeader must later arrive at the same sum.
  ovx::SetFlags(hdr, ovx::Flags(hdr) | QRT_HDR_EXTENDED | QRT_HDR_NEW_STYLE | QRT_HDR_BODY_CHECKSUM);
  const unsigned char* body = ovx::BodyAt(xdrs, static_cast<uint64_t>(getQrtHeaderLen()), hdr->length);
  if (body == nullptr) {
    qr_syslog(LOG_ERR, "%s: The input parameters are invalid.", "calculateCheckSum()");
    return -1;
  }
  unsigned char d[MD5_DIGEST_LENGTH];
  ovx::Digest(body, hdr->length, d);
  // reserved2 enters the header sum, so it has to be stored before the key is made.
  hdr->reserved2 = ovx::DigestWord(d);
  unsigned char key[16];
  // The receiver builds its key from the checkSum it is sent. If version, flags, length or another
  // summed field changed between here and the encoding of the header, the two keys would differ
  // and the body check would fail.
  ovx::MessageKey(ovx::HeaderSum(hdr), d, key);
  unsigned char* sealed = nullptr;
  unsigned int sealedLen = 0;
  // The length is tested because the copy below takes exactly QRT_BODY_CHECKSUM_LEN bytes from the
  // result.
  if (aes_cbc_encrypt(d, sizeof d, &sealed, &sealedLen, key) != 0 || sealedLen != QRT_BODY_CHECKSUM_LEN) {
    std::free(sealed);
    qr_syslog(LOG_ERR, ovx::CommonFormat(1, "%s: %s() failed."), "calculateCheckSum()", "aes_cbc_encrypt");
    return -1;
  }
  std::memcpy(hdr->bodyCheckSum, sealed, QRT_BODY_CHECKSUM_LEN);
  std::free(sealed);
  return 1;
}

// Returns 1 for a match, -1 for a mismatch, -2 when the check could not be carried out, and 0 when
// the header carries no body check sum, so 0 does not mean verified. hasHdrOffset tells whether
// the stream's buffer starts with the 72-byte header or directly with the body.
int validateCheckSum(XDR* xdrs, QRTHeader* hdr, int hasHdrOffset) {
  if (xdrs == nullptr || hdr == nullptr) {
    qr_syslog(LOG_ERR, "%s: The input parameters are invalid.", "validateCheckSum()");
    return -2;
  }
  const uint32_t needed = QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM;
  if ((ovx::Flags(hdr) & needed) != needed) return 0;
  const uint64_t offset = hasHdrOffset != 0 ? QRT_HDR_LEN_MAX : 0;
  const unsigned char* body = ovx::BodyAt(xdrs, offset, hdr->length);
  if (body == nullptr) return -2;
  unsigned char d[MD5_DIGEST_LENGTH];
  ovx::Digest(body, hdr->length, d);
  // The digest word in the header exposes a changed body early, without the cost of decrypting.
  if (ovx::DigestWord(d) != hdr->reserved2) return -1;
  unsigned char key[16];
  ovx::MessageKey(hdr->checkSum, d, key);
  unsigned char* plain = nullptr;
  unsigned int plainLen = 0;
  if (aes_cbc_decrypt(hdr->bodyCheckSum, QRT_BODY_CHECKSUM_LEN, &plain, &plainLen, key) != 0) {
    qr_syslog(LOG_ERR, ovx::CommonFormat(1, "%s: %s() failed."), "validateCheckSum()", "aes_cbc_decrypt");
    return -2;
  }
  // The digest is no secret (the body is at hand), so a plain comparison
  // tells nothing an attacker lacks.
  const bool same = plainLen == sizeof d && std::memcmp(plain, d, sizeof d) == 0;
  std::free(plain);
  return same ? 1 : -1;
}

// One routine encodes, decodes and frees, so the order of the calls is the wire order: uid, gid,
// user name, kind, token or filler, options.
bool_t xdr_qrtAuth(XDR* xdrs, qrtAuth* auth, QRTHeader* hdr) {
  if (xdrs == nullptr || auth == nullptr || hdr == nullptr) return FALSE;
  // A result equal to the array size means there is no terminator inside it, so the name is
  // refused before anything is written.
  if (xdrs->x_op == XDR_ENCODE && strnlen(auth->qrtUserName, QRT_USER_NAME_LEN) == QRT_USER_NAME_LEN) {
    return FALSE;
  }
  if (!xdr_int(xdrs, &auth->uid) || !xdr_int(xdrs, &auth->gid) ||
      !ovx::XdrFixedString(xdrs, auth->qrtUserName, QRT_USER_NAME_LEN - 1)) {
    return FALSE;
  }
  // The kind travels as an int: a received value outside the enumeration
  // fails here, before it is ever held in (or read from) the enum field.
  int kind = xdrs->x_op == XDR_DECODE ? 0 : static_cast<int>(auth->kind);
  if (!xdr_int(xdrs, &kind)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    if (kind < CLIENT_SETUID || kind > CLIENT_NONE) return FALSE;
    auth->kind = static_cast<authKind>(kind);
  }
  if (ovx::TokenKind(auth->kind)) {
    if (!ovx::XdrCountedData(xdrs, {&auth->k.authToken.len, &auth->k.authToken.data}, true)) return FALSE;
  } else if (!xdr_arrayElement(xdrs, &auth->k.filler, hdr, ovx::FillerCodec, nullptr)) {
    return FALSE;
  }
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      // The bit is set in the caller's own record and stays there after the call.
      auth->options |= ovx::kAuthOptionsAlways;
      return xdr_int(xdrs, &auth->options);
    case XDR_DECODE:
      if (hdr->version >= ovx::kAuthOptionsVersion) return xdr_int(xdrs, &auth->options);
      // Records from versions below 6 end before the options word; reading one would consume the
      // first bytes of the body. The -1 marks options that were not sent, so hdr->version must be
      // the received one.
      auth->options = -1;
      return TRUE;
    case XDR_FREE:
      return TRUE;
  }
  return FALSE;
}

// Lengths are rounded down to a multiple of four and the constants make up for the padding. A
// 5-character name without a token gives 4 + 44 = 48; with a 10-byte token it gives 4 + 8 + 48 =
// 60. A negative token length counts as 0.
int xdr_qrtAuthSize(qrtAuth* auth) {
  if (auth == nullptr) return 0;
  const int n = static_cast<int>(strnlen(auth->qrtUserName, QRT_USER_NAME_LEN));
  if (!ovx::TokenKind(auth->kind)) return (n & ~3) + 44;
  const int t = auth->k.authToken.len > 0 ? auth->k.authToken.len : 0;
  return (n & ~3) + (t & ~3) + 48;
}

bool_t xdr_securityInfo(XDR* xdrs, securityInfo* info, QRTHeader* hdr) {
  if (xdrs == nullptr || info == nullptr || hdr == nullptr) return FALSE;
  return xdr_arrayElement(xdrs, info, hdr, ovx::SecurityInfoCodec, nullptr);
}

// The record has no variable part, so the size does not depend on its contents.
int xdrsize_securityInfo(securityInfo* info) { return info != nullptr ? 36 : 0; }

}  // extern "C"
