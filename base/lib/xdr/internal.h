// xdr/internal.h: checks the XDR codecs share, for the xdr and transport
// units and white-box tests (C++ only, not installed).
#ifndef OVX_XDR_INTERNAL_H
#define OVX_XDR_INTERNAL_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdarg>
#include <cstdint>

struct QRTHeader;

extern "C" {
// clientXdrVersion: the protocol version of the peer this process encodes
// for, -1 (newest) at start; read and set through get/setClientXdrVersion.
extern int clientXdrVersion;
}

namespace ovx {

// XdrHasRoom says whether |n| more bytes lie between the stream's position
// and its end. It probes with set-position and moves back, so it works for
// any stream that can seek (every memory stream can).
bool XdrHasRoom(XDR* xdrs, uint64_t n);

// XdrPeekWord reads the next 32-bit word without moving the position; false
// when there is none.
bool XdrPeekWord(XDR* xdrs, uint32_t* word);

// XdrPadded is |n| rounded up to a multiple of 4, in 64 bits so it cannot
// wrap.
inline uint64_t XdrPadded(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// XdrCheckCounted checks, before anything is allocated, that the counted
// block (length word and data) starting at the position announces at most
// |max| bytes and that the stream holds all of them; it stores the length.
bool XdrCheckCounted(XDR* xdrs, uint32_t max, uint32_t* len);

// XdrLong32 is xdr_long for this wire's 4-byte signed long: a value outside
// the 32-bit signed range fails to encode instead of being cut, and a decoded
// word is sign-extended.
bool XdrLong32(XDR* xdrs, long* lp);

// XdrHeapString decodes a plain XDR string of at most |max| characters into
// a new block of exactly length + 1 bytes (*out, caller frees); *out is left
// alone on failure. Encoding and free mode are xdr_string's.
bool XdrHeapString(XDR* xdrs, char** out, uint32_t max);

// XdrFixedString is xdr_string on a caller's buffer of |max| + 1 bytes; free
// mode does nothing, since the buffer is not the heap's. Decoding empties the
// buffer first.
bool XdrFixedString(XDR* xdrs, char* buf, uint32_t max);

// XdrCountedData is the codec of a length word followed by a counted block
// of at most that length, the two lengths agreeing (lenData, and the tokens
// of authentication records). |emptyBlock|: a length of 0 is still followed
// by the block's own (zero) length word. Decoding allocates exactly len
// bytes (none for 0) after checking that the stream holds them, and stores
// into *ld only on success; free mode frees data and nulls it.
struct lenDataView {
  int* len;
  char** data;
};
bool XdrCountedData(XDR* xdrs, lenDataView ld, bool emptyBlock);

// RecordProc is the record codec F (stream, record, header) in the variadic
// shape of xdrproc_t, in which xdr_arrayElement and xdr_qrtfree call it:
// calling F through a pointer of another type would not be defined.
template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
bool_t RecordProc(XDR* xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  R* r = va_arg(ap, R*);
  QRTHeader* hdr = va_arg(ap, QRTHeader*);
  va_end(ap);
  return F(xdrs, r, hdr);
}

}  // namespace ovx

#endif
