// client/internal.h: what the record codecs of the cluster-information
// client share (C++ only, not installed).
#ifndef OVX_CLIENT_INTERNAL_H
#define OVX_CLIENT_INTERNAL_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "lib.ovxhdr.h"
#include "lib.xdr.h"
#include "xdr/internal.h"

namespace ovx {

// PeerHas: the header's peer speaks version |v| or later.
inline bool PeerHas(const QRTHeader* hdr, int v) { return hdr->version >= v; }

// XdrCountFits checks a count |n| read from the wire: not negative, and
// |n| items of at least |minBytes| bytes each fit in the rest of the stream,
// so nothing is allocated for items the message cannot hold.
inline bool XdrCountFits(XDR* xdrs, int n, uint64_t minBytes) {
  return n >= 0 && XdrHasRoom(xdrs, static_cast<uint64_t>(n) * minBytes);
}

// XdrReadCount reads a count and checks it with XdrCountFits.
inline bool XdrReadCount(XDR* xdrs, int* n, uint64_t minBytes) {
  return xdr_int(xdrs, n) && XdrCountFits(xdrs, *n, minBytes);
}

// MulAdd stores a * b + c in *out; false when it overflows.
inline bool MulAdd(size_t a, size_t b, size_t c, size_t* out) {
  size_t p;
  return !__builtin_mul_overflow(a, b, &p) && !__builtin_add_overflow(p, c, out);
}

// FixedField codes a character field of |size| bytes: a string that does not
// fit with its terminator fails to decode.
inline bool FixedField(XDR* xdrs, char* buf, size_t size) {
  return XdrFixedString(xdrs, buf, static_cast<uint32_t>(size - 1));
}

// Word32 codes a 64-bit size as one word: outside the 32-bit range it goes
// out as 0; a decoded word is widened.
bool Word32(XDR* xdrs, int64_t* v);

// Words codes n 32-bit words; the array must exist when n is positive.
bool Words(XDR* xdrs, int* words, int n);

// TakeLongString replaces *s with the side table's entry of |id| (the last
// such entry wins; the old string is freed) and frees the other entries.
void TakeLongString(id_VarStringSet* set, int id, char** s);

// RecordArgProc is the codec F (stream, record, header, argument) in the
// variadic shape in which xdr_arrayElement passes its extra argument.
template <typename R, typename A, bool_t (*F)(XDR*, R*, QRTHeader*, A*)>
bool_t RecordArgProc(XDR* xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  R* r = va_arg(ap, R*);
  QRTHeader* hdr = va_arg(ap, QRTHeader*);
  A* a = va_arg(ap, A*);
  va_end(ap);
  return F(xdrs, r, hdr, a);
}

template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
constexpr xdrproc_t Proc = RecordProc<R, F>;

// Element codes one record framed by its offset word.
template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
bool Element(XDR* xdrs, R* r, QRTHeader* hdr) {
  return xdr_arrayElement(xdrs, r, hdr, Proc<R, F>, nullptr);
}

}  // namespace ovx

#endif
