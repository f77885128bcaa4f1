/* lib.xdr.h: the XDR conventions every record codec follows, and the small
 * codecs they are built from.
 *
 * Streams are libtirpc memory streams (xdrmem_create) in encode, decode or
 * free mode. A codec encodes, decodes or frees according to the stream's
 * mode and returns nonzero on success, 0 on failure; none of them logs except
 * xdr_time_t's clamp notice. A record codec is xdr_<record>(stream, record,
 * header): when decoding, the header's version is the sender's protocol
 * version and fields a later version added are read only from senders that
 * have them; when encoding, clientXdrVersion (-1: newest) says which newer
 * fields the peer can read.
 *
 * Decoding allocates what a record owns with the malloc family; free mode
 * (usually through xdr_qrtfree) releases it and nulls the pointers. A length
 * or count read from the wire is checked against what is left in the stream
 * before anything is allocated from it. On this wire a long is 4 bytes: a
 * value outside the 32-bit signed range is refused, never cut. */
#ifndef OVX_LIB_XDR_H
#define OVX_LIB_XDR_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>
#include <time.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* stringLen: a caller's buffer for a string and the most characters it
 * takes (the buffer holds len + 1 bytes). */
typedef struct stringLen {
  char *name;
  int len;
} stringLen;

/* lenData: a counted byte block that the record owns. */
typedef struct lenData {
  int len;    /* bytes at data */
  char *data; /* null when len is 0 */
} lenData;

/* VARSTRING_SET_MAX: the entries a side table holds. */
#define VARSTRING_SET_MAX 40

/* Identifiers of the long strings carried in side tables. */
#define VARSTRING_ID_STRINGLEN2 20
#define VARSTRING_ID_STRINGLEN3 33

/* id_VarString: one long string of a side table; the entry owns varString. */
typedef struct id_VarString {
  int id;
  char *varString;
} id_VarString;

/* id_VarStringSet: the side table that carries strings too long for their
 * field after the record. It lives on the codec's stack, zeroed before use,
 * and owns the strings of its entries. */
typedef struct id_VarStringSet {
  int setC; /* entries in use */
  id_VarString idVarStringV[VARSTRING_SET_MAX];
} id_VarStringSet;

/* xdr_arrayElement frames one element with a self-inclusive offset word: the
 * encoder writes the element's size (offset word included) in front of it; a
 * decoder runs xdr_func(xdrs, data, hdr) (with cp as a fourth argument when
 * it is not null) and then moves to the element's end, skipping whatever a
 * newer writer added. Fails when the offset word cannot be read or written,
 * when the element codec fails, or when the offset points outside the
 * stream or back into the element. */
OVX_API bool_t xdr_arrayElement(XDR *xdrs, void *data, struct QRTHeader *hdr, xdrproc_t xdr_func,
                                void *cp);

/* xdr_qrtfree runs xdr_func(stream, data, hdr) on an empty stream in free
 * mode, releasing what a decoded record owns. */
OVX_API void xdr_qrtfree(xdrproc_t xdr_func, void *data, struct QRTHeader *hdr);

/* xdr_var_string: a heap string as a plain XDR string. Decoding stores a new
 * block of exactly length + 1 bytes in *sp, which the caller frees (a string
 * *sp held before is not freed, and *sp is untouched on failure); free mode
 * frees *sp and nulls it; encoding a null string fails. */
OVX_API bool_t xdr_var_string(XDR *xdrs, char **sp);

/* xdr_var_string4CallVaq is xdr_var_string with the record-codec shape; the
 * header is not used. */
OVX_API bool_t xdr_var_string4CallVaq(XDR *xdrs, char **sp, struct QRTHeader *hdr);

/* xdr_var_errMsg is xdr_var_string that sends a null message as the empty
 * string; a null sp fails. */
OVX_API bool_t xdr_var_errMsg(XDR *xdrs, char **sp);

/* xdr_array_string: exactly count strings of at most maxlen (below 512)
 * characters each. Decoding stores heap copies; when one fails, the copies
 * made so far are freed and nulled. Free mode frees and nulls each. */
OVX_API bool_t xdr_array_string(XDR *xdrs, char **array, int maxlen, int count);

/* getXdrStrlen: the encoded size of a string: 4 for null, else its length
 * plus 7, rounded down to a multiple of 4. */
OVX_API int getXdrStrlen(const char *s);

/* xdr_lenData: the length word, then (when not 0) a counted byte block of at
 * most that length; the length travels twice and the two must agree when
 * decoding. A length of 0 decodes to a null data. Decoding allocates len
 * bytes; free mode frees data. A negative length fails. */
OVX_API bool_t xdr_lenData(XDR *xdrs, lenData *ld);

/* xdr_passwd: a counted byte block of at most 65 bytes in the caller's
 * buffer passwd, *size bytes of it. Free mode does nothing. */
OVX_API bool_t xdr_passwd(XDR *xdrs, char *passwd, int *size);

/* my_xdr_float is xdr_float. */
OVX_API bool_t my_xdr_float(XDR *xdrs, float *fp);

/* xdr_portno: the two bytes of a port as held in memory (network order), as
 * a counted byte block (length word 2, the bytes, 2 bytes of padding).
 * Decoding zeroes the port first. Free mode does nothing. */
OVX_API bool_t xdr_portno(XDR *xdrs, unsigned short *port);

/* xdr_address: an IPv4 address's four bytes in the same way. */
OVX_API bool_t xdr_address(XDR *xdrs, unsigned int *addr);

/* xdr_QRTlong: a signed 64-bit value as two words, high word first. */
OVX_API bool_t xdr_QRTlong(XDR *xdrs, int64_t *lp);

/* xdr_ulonglong: an unsigned 64-bit value as two words, low word first; a
 * null stream or pointer fails. */
OVX_API bool_t xdr_ulonglong(XDR *xdrs, uint64_t *up);

/* xdr_time_t: a time as one 4-byte word. Encoding a time above 2147483647
 * writes a LOG_INFO line, stores 2147483647 into *tp and sends that; a time
 * below -2147483648 fails. */
OVX_API bool_t xdr_time_t(XDR *xdrs, time_t *tp);

/* xdr_stringLen: a plain XDR string of at most sl->len characters in the
 * caller's buffer; decoding empties the buffer first. Free mode does nothing
 * (the buffer is the caller's). */
OVX_API bool_t xdr_stringLen(XDR *xdrs, stringLen *sl, struct QRTHeader *hdr);

/* xdr_stringLen2: a string into the caller's buffer; a name of 256
 * characters or more is sent empty with the full text in a side table
 * (identifier 20) that follows for senders and receivers of version 17 and
 * later. A side-table string longer than sl->len fails the decode. Free mode
 * does nothing. */
OVX_API bool_t xdr_stringLen2(XDR *xdrs, stringLen *sl, struct QRTHeader *hdr);

/* xdr_stringLen3: a heap string (sl->name null or a heap buffer of sl->len
 * characters) of up to 511 characters in place; a longer one goes empty with
 * its text in a side table (identifier 33) that follows from version 34.
 * Decoding allocates sl->name when it is null; the last side-table entry 33
 * replaces it. Free mode frees sl->name and nulls it. */
OVX_API bool_t xdr_stringLen3(XDR *xdrs, stringLen *sl, struct QRTHeader *hdr);

/* xdr_longer_string (encoding only): a string shorter than 256 characters
 * as an XDR string; a longer one as the empty string, with its text added to
 * the side table under id. */
OVX_API bool_t xdr_longer_string(XDR *xdrs, char *s, id_VarStringSet *set, int id);

/* xdr_longer_stringNew is xdr_longer_string with the limit maxlen. */
OVX_API bool_t xdr_longer_stringNew(XDR *xdrs, char *s, id_VarStringSet *set, int id, int maxlen);

/* add_VarStringSet appends {id, heap copy of s}; 0 when the table holds 40
 * entries already or the copy cannot be made. */
OVX_API int add_VarStringSet(id_VarStringSet *set, int id, const char *s);

/* xdr_id_VarStringSet: the entry count, then each entry's id and string. A
 * received count that is negative, above 40 or larger than the stream can
 * hold fails before anything is allocated; a failed decode frees what it
 * read and leaves the count 0. */
OVX_API bool_t xdr_id_VarStringSet(XDR *xdrs, id_VarStringSet *set);

/* freeId_VarStringSet frees and nulls the strings of at most 40 entries;
 * setC is left as it was. Returns set (null for null). */
OVX_API id_VarStringSet *freeId_VarStringSet(id_VarStringSet *set);

/* getClientXdrVersion returns the protocol version of the peer this process
 * encodes for; -1 (the start value) means the newest. */
OVX_API int getClientXdrVersion(void);

/* setClientXdrVersion stores version and returns the previous value. */
OVX_API int setClientXdrVersion(int version);

OVX_EXTERN_C_END

#endif
