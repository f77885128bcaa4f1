/* lib.base64.h: the base library's Base64 codec for text buffers (RFC 4648
 * alphabet, '=' padding). */
#ifndef OVX_LIB_BASE64_H
#define OVX_LIB_BASE64_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* encodeBase64 writes the Base64 text of the |srcsz| bytes at |src| into
 * |dest| of |szdest| bytes, terminated, and returns the characters written
 * plus one for the terminator. Before each group of four characters at least
 * six bytes must remain in |dest|; otherwise the result is -1 and |dest|
 * holds the groups written so far. -1 also for null or negative arguments. */
OVX_API int encodeBase64(const char *src, int srcsz, char *dest, int szdest);

/* decodeBase64 decodes the terminated Base64 text |src| (white space is
 * skipped) into |dest| of |szdest| bytes and returns the number of bytes; with
 * a null |dest| it only checks the text and returns the count. -1 for a
 * malformed text or a |dest| that is too small; |dest| is then untouched. */
OVX_API int decodeBase64(const char *src, char *dest, int szdest);

OVX_EXTERN_C_END

#endif
