/* lib.ovxhdr.h: the message header that starts every message between the
 * library and the product's daemons, the envelope that writes header,
 * authentication record and body in one XDR pass, the header readers, the
 * header and body check sums, the authentication record and the security
 * settings record.
 *
 * On the wire a header is 16 bytes (four words), 24 (with the body digest
 * word and the header check sum) or 72 (with the 48-byte sealed body digest
 * as well), chosen by the security option: enhanced checking writes 72,
 * strict checking 24, neither 16. Words are big-endian (xdr_u_int).
 *
 * The readers and writers return 0 on success, -1 with qrerrno 1 for an
 * encoding or decoding failure and -2 with qrerrno 2 for a short read or
 * write; codecs return nonzero on success and 0 on failure. */
#ifndef OVX_LIB_OVXHDR_H
#define OVX_LIB_OVXHDR_H

#include <stdint.h>
#include <time.h>

#include "lib.channel.h"
#include "lib.secconf.h"
#include "lib.xdr.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* QRT_XDR_VERSION: the protocol version every encoder writes. */
#define QRT_XDR_VERSION 34

/* Header lengths on the wire. */
#define QRT_HDR_LEN_SHORT 16
#define QRT_HDR_LEN_STRICT 24
#define QRT_HDR_LEN_MAX 72

/* QRT_BODY_CHECKSUM_LEN: the sealed body digest (IV and two cipher blocks). */
#define QRT_BODY_CHECKSUM_LEN 48

/* Flag bits of reserved1 that the header itself uses; bits 0-28 belong to
 * the record codecs. */
#define QRT_HDR_EXTENDED 0x80000000u     /* the 72-byte form */
#define QRT_HDR_NEW_STYLE 0x40000000u    /* written by the current encoder */
#define QRT_HDR_BODY_CHECKSUM 0x20000000u /* reserved2 and the block seal the body */

/* xdr_encodeMsg_OVX options. */
#define QRT_ENCODE_KEEP_LENGTH 0x1         /* leave length as the caller set it */
#define QRT_ENCODE_OLD_HEADER 0x80000000u  /* write the old-form header */

/* QRTHeader: a message header in memory. */
typedef struct QRTHeader {
  short opCode;            /* request code, or reply code in a reply */
  unsigned short refCode;  /* reference number; a reply carries its request's */
  unsigned char version;   /* protocol version of the sender */
  unsigned char pktNum;    /* packet number, carried as is */
  short reserved0;         /* request- and reply-specific flags */
  unsigned int length;     /* body bytes (authentication record included) */
  int reserved1;           /* flag word: QRT_HDR_* and the codecs' bits */
  unsigned int reserved2;  /* four bytes of the body digest, 0 when none */
  unsigned int checkSum;   /* header check sum */
  unsigned char bodyCheckSum[QRT_BODY_CHECKSUM_LEN]; /* sealed body digest */
} QRTHeader;

/* authKind: how a requester proves its identity. */
typedef enum authKind {
  CLIENT_SETUID = 0,
  CLIENT_IDENT = 1,
  CLIENT_DCE = 2,
  CLIENT_EZKAR = 3,
  CLIENT_INTERNAL = 4,
  CLIENT_NONE = 5
} authKind;

/* QRT_USER_NAME_LEN: the size of qrtAuth's user-name field, terminator
 * included, so a name has at most 39 characters. */
#define QRT_USER_NAME_LEN 40

/* ezkarAuth: the credential of CLIENT_EZKAR and CLIENT_INTERNAL. */
typedef struct ezkarAuth {
  int len;
  char *data;
} ezkarAuth;

/* authBody: the credential; which member is used follows kind. */
typedef union authBody {
  int filler;         /* kinds without a token */
  lenData authToken;  /* CLIENT_DCE */
  ezkarAuth ezkar;    /* CLIENT_EZKAR, CLIENT_INTERNAL */
} authBody;

/* qrtAuth: the authentication record that may follow a header. The record
 * owns its credential data. */
typedef struct qrtAuth {
  int uid;
  int gid;
  char qrtUserName[QRT_USER_NAME_LEN];
  authKind kind;
  authBody k;
  int options;  /* bit value 2 is set by every encoder; -1 from senders
                 * older than version 6 */
} qrtAuth;

/* msgReadFunc and msgWriteFunc move exactly |len| bytes over a descriptor
 * and return the count moved (b_read_fix, b_write_fix and their kin);
 * chanEntryReadFunc does the same over a channel entry. */
typedef unsigned int (*msgReadFunc)(int s, void *buf, unsigned int len);
typedef unsigned int (*msgWriteFunc)(int s, const void *buf, unsigned int len);
typedef unsigned int (*chanEntryReadFunc)(chanData *chan, void *buf, unsigned int len);

/* initOVXHeader_ clears refCode, pktNum, reserved0, length and reserved1
 * and sets version to 34; with enhanced checking it also clears reserved2,
 * checkSum and the body digest. opCode is the caller's. */
OVX_API void initOVXHeader_(QRTHeader *hdr);

/* getRefNum_ returns the next request reference number, 1 to 32759: the
 * first of a process is (pid mod 1638) * 20 + 1, so successive processes
 * start in different blocks of 20; after 32759 comes 1. */
OVX_API short getRefNum_(void);

/* packRefNum_ ORs a separate counter (from 1, wrapping after 32759 to 1),
 * shifted left by 16 bits, into *code and advances the counter. */
OVX_API void packRefNum_(int *code);

/* getQrtHeaderLen returns this process's header length, 72, 24 or 16 by the
 * security option; decided at the first call, later only raised to 72. */
OVX_API int getQrtHeaderLen(void);

/* getQrtHeaderLen_oldWay returns 24 with strict checking, else 16. */
OVX_API int getQrtHeaderLen_oldWay(void);

/* xdr_OVXHeader is the header codec. Encoding changes the caller's header:
 * it sets QRT_HDR_NEW_STYLE (and QRT_HDR_EXTENDED with enhanced checking),
 * version 34 and, in the 24- and 72-byte forms, checkSum. Decoding reads the
 * 72-byte form when the sender flagged it, else 24 bytes with strict
 * checking, else 16, and fails (with a LOG_ERR line) when the header check
 * sum does not match. Free mode does nothing. */
OVX_API bool_t xdr_OVXHeader(XDR *xdrs, QRTHeader *hdr);

/* xdr_OVXHeader_oldWay is the old-form codec: 16 bytes, or 24 with strict
 * checking; no flag bits are set. */
OVX_API bool_t xdr_OVXHeader_oldWay(XDR *xdrs, QRTHeader *hdr);

/* xdr_PreDecodeHeader decodes the first four words into hdr: 1 when the
 * rest of a 72-byte header follows, 0 when not (or when the words cannot be
 * read), -1 (with a LOG_ERR line) on an encoding stream. */
OVX_API int xdr_PreDecodeHeader(XDR *xdrs, QRTHeader *hdr);

/* xdr_packOVXHeader encodes the header into buf (getQrtHeaderLen() bytes);
 * 1, or 0 with qrerrno 1. */
OVX_API int xdr_packOVXHeader(char *buf, QRTHeader *hdr);

/* crtQrtHeaderCheckSum stores the header check sum of hdr's fields into
 * checkSum: (w1 ^ w3 ^ reserved2) | (w2 ^ w4) of the first four words. */
OVX_API void crtQrtHeaderCheckSum(QRTHeader *hdr);

/* validateQrtHeaderCheckSum returns nonzero when checkSum matches. */
OVX_API int validateQrtHeaderCheckSum(QRTHeader *hdr);

/* initHeaderSecurity_ clears QRT_HDR_EXTENDED and QRT_HDR_BODY_CHECKSUM;
 * with enhanced checking also reserved2, checkSum and the body digest. */
OVX_API void initHeaderSecurity_(QRTHeader *hdr);

/* calculateCheckSum seals the digest of the encoded body (hdr->length bytes,
 * getQrtHeaderLen() bytes into the stream's buffer) into reserved2 and the
 * 48-byte block, keyed from the header check sum and the digest. 1 when
 * sealed, 0 without enhanced checking (nothing done), -1 on bad arguments, a
 * body that does not lie in the stream, or a failed encryption.
 *
 * The body check sum catches corruption, not forgery: anyone who has the
 * message can rebuild the key from it. */
OVX_API int calculateCheckSum(XDR *xdrs, QRTHeader *hdr);

/* validateCheckSum checks a received body against the header's body check
 * sum. hasHdrOffset nonzero: the stream's buffer starts with a 72-byte
 * header; 0: it holds the body alone. 1 valid, 0 no body check sum in the
 * header, -1 mismatch, -2 bad arguments, a body outside the stream or a
 * block that does not decrypt. */
OVX_API int validateCheckSum(XDR *xdrs, QRTHeader *hdr, int hasHdrOffset);

/* xdr_encodeMsg_OVX writes a whole message into an encoding stream: the
 * authentication record (when auth is not null) and the body (xdr_func on
 * data, when data is not null) after room for the header, then the header
 * with length (unless QRT_ENCODE_KEEP_LENGTH) and, for a message with an
 * authentication record under enhanced checking, the body check sum; the
 * stream is left at the end. Nonzero on success. */
OVX_API bool_t xdr_encodeMsg_OVX(XDR *xdrs, void *data, QRTHeader *hdr, xdrproc_t xdr_func,
                                 int options, qrtAuth *auth);

/* writeEncodeMsg_ encodes a message without an authentication record into
 * buf (len bytes) and writes it with writeFunc. */
OVX_API int writeEncodeMsg_(int s, char *buf, int len, QRTHeader *hdr, void *data,
                            msgWriteFunc writeFunc, xdrproc_t xdrFunc, int options);

/* writeEncodeHdr_OVX_ sets hdr->length to 0 and writes the header alone. */
OVX_API int writeEncodeHdr_OVX_(int s, QRTHeader *hdr, msgWriteFunc writeFunc);

/* readDecodeHdr_ reads a header from s with readFunc and decodes it into
 * hdr; buf holds 72 bytes and xdrs is a decoding stream over it, left just
 * after the first 16 (24 with strict checking) bytes. Exactly the header is
 * consumed: 16, 24 or 72 bytes. */
OVX_API int readDecodeHdr_(int s, char *buf, msgReadFunc readFunc, XDR *xdrs, QRTHeader *hdr);

/* readDecodeHdrChan is readDecodeHdr_ reading through a channel entry. */
OVX_API int readDecodeHdrChan(chanData *chan, char *buf, chanEntryReadFunc readFunc, XDR *xdrs,
                              QRTHeader *hdr);

/* readDecodeHdr_oldWay reads and decodes an old-form header. */
OVX_API int readDecodeHdr_oldWay(int s, char *buf, msgReadFunc readFunc, XDR *xdrs,
                                 QRTHeader *hdr);

/* readDecodeMsg_ reads the header's length body bytes into buf (bufsize
 * bytes) and decodes from its start, with xdrs a decoding stream over buf:
 * the authentication record when auth is not null, then the body with
 * xdrFunc on data. A length above bufsize or above the library's message
 * cap fails with -1 and qrerrno 1 before anything is read. */
OVX_API int readDecodeMsg_(int s, char *buf, unsigned int bufsize, QRTHeader *hdr,
                           msgReadFunc readFunc, XDR *xdrs, void *data, xdrproc_t xdrFunc,
                           qrtAuth *auth);

/* getMsgBuffer_ reads a header from fd and then the whole body into a new
 * block of length bytes that the caller frees; *size is -1 until the header
 * is decoded, then length. Null on failure: header (qrerrno 2), an empty
 * body (qrerrno 0), a length above the library's message cap (qrerrno 1,
 * *size -1), no memory (qrerrno 23), a short body (qrerrno 2). */
OVX_API char *getMsgBuffer_(int fd, int *size);

/* xdr_qrtAuth is the codec of qrtAuth. A received user name of 40
 * characters does not fit the field and fails the decode, as does a kind
 * outside authKind (the record's kind is then left as it was). */
OVX_API bool_t xdr_qrtAuth(XDR *xdrs, qrtAuth *auth, QRTHeader *hdr);

/* xdr_qrtAuthSize returns an upper bound of the record's encoded size, 0
 * for null. */
OVX_API int xdr_qrtAuthSize(qrtAuth *auth);

/* xdr_securityInfo is the codec of securityInfo, one framed element; a null
 * stream, record or header fails. */
OVX_API bool_t xdr_securityInfo(XDR *xdrs, securityInfo *info, QRTHeader *hdr);

/* xdrsize_securityInfo returns 36 for a record, 0 for null. */
OVX_API int xdrsize_securityInfo(securityInfo *info);

OVX_EXTERN_C_END

#endif
