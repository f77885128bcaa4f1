// Messages: the envelope that writes header, authentication record and body
// in one pass, and the readers and writers of whole headers and messages.
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.rdwr.h"
#include "lib.syslog.h"
#include "xdr/internal.h"

namespace ovx {
namespace {

constexpr unsigned kExtension = QRT_HDR_LEN_MAX - QRT_HDR_LEN_SHORT;

bool Strict() { return g_config.secOptionMask(SECURITY_OPTION_STRICT) != 0; }

// ShortRead records a read that brought fewer bytes than asked.
int ShortRead(const char* what, unsigned got) {
  if (logclass & LC_COMM) qr_syslog(LOG_DEBUG2, what, "readDecodeHdr__", static_cast<int>(got));
  qrerrno = 2;
  return -2;
}

int DecodeFailed() {
  qrerrno = 1;
  return -1;
}

// ReadHeader is the reader of readDecodeHdr_ and readDecodeHdrChan; |read|
// moves exactly the bytes asked for from the source, or reports fewer.
template <typename Read>
int ReadHeader(Read read, char* buf, XDR* xdrs, QRTHeader* hdr) {
  if (buf == nullptr || xdrs == nullptr || hdr == nullptr) {
    qrerrno = 3;
    return -1;
  }
  const bool strict = Strict();
  const unsigned first = strict ? QRT_HDR_LEN_STRICT : QRT_HDR_LEN_SHORT;
  const unsigned got = read(buf, first);
  if (got != first) return ShortRead("%s: read only %d bytes", got);
  // The caller's stream must cover what was read, or its decode would run
  // past the bytes this call put in place.
  if (!XdrHasRoom(xdrs, first)) return DecodeFailed();
  if (strict) return xdr_OVXHeader(xdrs, hdr) ? 0 : DecodeFailed();
  const int extended = xdr_PreDecodeHeader(xdrs, hdr);
  if (extended < 0) return DecodeFailed();
  if (extended == 0) return 0;
  // The rest of the 72-byte form lands behind the first 16 bytes in the
  // caller's 72-byte buffer, and the whole header is decoded (and its check
  // sum verified) from there; the caller's stream stays after 16 bytes.
  const unsigned more = read(buf + QRT_HDR_LEN_SHORT, kExtension);
  if (more != kExtension) return ShortRead("%s: read only %d bytes for extra header", more);
  XDR whole;
  xdrmem_create(&whole, buf, QRT_HDR_LEN_MAX, XDR_DECODE);
  const bool ok = xdr_OVXHeader(&whole, hdr);
  xdr_destroy(&whole);
  return ok ? 0 : DecodeFailed();
}

}  // namespace
}  // namespace ovx

extern "C" {

bool_t xdr_encodeMsg_OVX(XDR* xdrs, void* data, QRTHeader* hdr, xdrproc_t xdr_func, int options,
                         qrtAuth* auth) {
  if (xdrs == nullptr || hdr == nullptr || (data != nullptr && xdr_func == nullptr)) return FALSE;
  const bool old = (static_cast<unsigned>(options) & QRT_ENCODE_OLD_HEADER) != 0;
  const u_int headerLen = static_cast<u_int>(old ? getQrtHeaderLen_oldWay() : getQrtHeaderLen());
  // The body goes first, behind room for the header; the header follows
  // once its length and check sums are known.
  if (!xdr_setpos(xdrs, headerLen)) return FALSE;
  hdr->version = QRT_XDR_VERSION;
  if (auth != nullptr && !xdr_qrtAuth(xdrs, auth, hdr)) return FALSE;
  if (data != nullptr && !xdr_func(xdrs, data, hdr)) return FALSE;
  const u_int end = xdr_getpos(xdrs);
  if ((options & QRT_ENCODE_KEEP_LENGTH) == 0) hdr->length = end - headerLen;
  if (xdrs->x_op == XDR_ENCODE && auth != nullptr && !old) {
    hdr->version = QRT_XDR_VERSION;
    if (calculateCheckSum(xdrs, hdr) < 0) {
      qr_syslog(LOG_ERR, "%s: Encode failed. Checksum calculation failed.", "xdr_encodeMsg_OVX");
      return FALSE;
    }
  }
  if (!xdr_setpos(xdrs, 0)) return FALSE;
  if (!(old ? xdr_OVXHeader_oldWay(xdrs, hdr) : xdr_OVXHeader(xdrs, hdr))) return FALSE;
  return xdr_setpos(xdrs, end);
}

int writeEncodeMsg_(int s, char* buf, int len, QRTHeader* hdr, void* data, msgWriteFunc writeFunc,
                    xdrproc_t xdrFunc, int options) {
  if (buf == nullptr || len < 0 || hdr == nullptr || writeFunc == nullptr) {
    qrerrno = 3;
    return -1;
  }
  XDR xdrs;
  xdrmem_create(&xdrs, buf, static_cast<u_int>(len), XDR_ENCODE);
  const bool ok = xdr_encodeMsg_OVX(&xdrs, data, hdr, xdrFunc, options, nullptr);
  const u_int n = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) return ovx::DecodeFailed();
  if (writeFunc(s, buf, n) != n) {
    qrerrno = 2;
    return -2;
  }
  return 0;
}

int writeEncodeHdr_OVX_(int s, QRTHeader* hdr, msgWriteFunc writeFunc) {
  if (hdr == nullptr || writeFunc == nullptr) {
    qrerrno = 3;
    return -1;
  }
  hdr->length = 0;
  char buf[QRT_HDR_LEN_MAX];
  const unsigned headerLen = static_cast<unsigned>(getQrtHeaderLen());
  XDR xdrs;
  xdrmem_create(&xdrs, buf, headerLen, XDR_ENCODE);
  const bool ok = xdr_OVXHeader(&xdrs, hdr);
  xdr_destroy(&xdrs);
  if (!ok) return ovx::DecodeFailed();
  if (writeFunc(s, buf, headerLen) != headerLen) {
    qrerrno = 2;
    return -2;
  }
  return 0;
}

int readDecodeHdr_(int s, char* buf, msgReadFunc readFunc, XDR* xdrs, QRTHeader* hdr) {
  if (readFunc == nullptr) {
    qrerrno = 3;
    return -1;
  }
  return ovx::ReadHeader([&](char* p, unsigned n) { return readFunc(s, p, n); }, buf, xdrs, hdr);
}

int readDecodeHdrChan(chanData* chan, char* buf, chanEntryReadFunc readFunc, XDR* xdrs, QRTHeader* hdr) {
  if (readFunc == nullptr) {
    qrerrno = 3;
    return -1;
  }
  return ovx::ReadHeader([&](char* p, unsigned n) { return readFunc(chan, p, n); }, buf, xdrs, hdr);
}

int readDecodeHdr_oldWay(int s, char* buf, msgReadFunc readFunc, XDR* xdrs, QRTHeader* hdr) {
  if (buf == nullptr || readFunc == nullptr || xdrs == nullptr || hdr == nullptr) {
    qrerrno = 3;
    return -1;
  }
  const unsigned n = static_cast<unsigned>(getQrtHeaderLen_oldWay());
  const unsigned got = readFunc(s, buf, n);
  if (got != n) {
    if (logclass & LC_COMM) {
      qr_syslog(LOG_DEBUG2, "%s: read only %d bytes", "readDecodeHdr__oldWay", static_cast<int>(got));
    }
    qrerrno = 2;
    return -2;
  }
  if (!ovx::XdrHasRoom(xdrs, n)) return ovx::DecodeFailed();
  return xdr_OVXHeader_oldWay(xdrs, hdr) ? 0 : ovx::DecodeFailed();
}

int readDecodeMsg_(int s, char* buf, unsigned int bufsize, QRTHeader* hdr, msgReadFunc readFunc, XDR* xdrs,
                   void* data, xdrproc_t xdrFunc, qrtAuth* auth) {
  if (buf == nullptr || hdr == nullptr || readFunc == nullptr || xdrs == nullptr) {
    qrerrno = 3;
    return -1;
  }
  // The peer's length is checked before a byte is read into the buffer.
  if (hdr->length > bufsize || hdr->length > ovx::g_messageCap) return ovx::DecodeFailed();
  if (readFunc(s, buf, hdr->length) != hdr->length) {
    qrerrno = 2;
    return -2;
  }
  // The body starts the buffer, wherever a header decode left the stream.
  if (!xdr_setpos(xdrs, 0)) return ovx::DecodeFailed();
  if (auth != nullptr && !xdr_qrtAuth(xdrs, auth, hdr)) return ovx::DecodeFailed();
  if (xdrFunc != nullptr && !xdrFunc(xdrs, data, hdr)) return ovx::DecodeFailed();
  return 0;
}

char* getMsgBuffer_(int fd, int* size) {
  if (size == nullptr) {
    qrerrno = 3;
    return nullptr;
  }
  *size = -1;
  char head[QRT_HDR_LEN_MAX];
  XDR xdrs;
  xdrmem_create(&xdrs, head, sizeof head, XDR_DECODE);
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  const int rc = readDecodeHdr_(fd, head, b_read_fix, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) {
    qrerrno = 2;
    return nullptr;
  }
  if (hdr.length > ovx::g_messageCap) {
    qrerrno = 1;
    return nullptr;
  }
  *size = static_cast<int>(hdr.length);
  if (hdr.length == 0) {
    qrerrno = 0;
    return nullptr;
  }
  char* body = static_cast<char*>(ovx::Malloc(hdr.length));
  if (body == nullptr) {
    qrerrno = 23;
    return nullptr;
  }
  if (b_read_fix(fd, body, hdr.length) != hdr.length) {
    std::free(body);
    qrerrno = 2;
    return nullptr;
  }
  return body;
}

}  // extern "C"
