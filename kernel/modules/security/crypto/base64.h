/* base64.h: Base64 (standard alphabet, "=" padding, no line breaks). */
#ifndef OVX_BASE64_H
#define OVX_BASE64_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* encodeblock writes 4 characters for the first |len| (1 to 3) bytes of |in|
 * to |out|, padding with "="; bytes past |len| are not read. Returns 4. */
OVX_API int encodeblock(const unsigned char *in, char *out, int len);

/* decodeblock decodes the 4 characters of |in| into |out| and returns the
 * number of bytes written: 1 when the third character is "=", 2 when the
 * fourth is, else 3. Characters outside the alphabet count as zero bits. */
OVX_API int decodeblock(const char *in, unsigned char *out);

/* s_b64_encode writes exactly 4 * ceil(inlen / 3) characters to |outptr|
 * (no terminating zero) and returns that count. */
OVX_API int s_b64_encode(char *outptr, const unsigned char *inptr, unsigned int inlen);

/* s_b64_decode decodes |inlen| characters group by group (a short last group
 * counts as padded) into |outptr|, which must hold 3 * ceil(inlen / 4) bytes,
 * and returns the number of bytes written. It never fails: characters outside
 * the alphabet count as zero bits. */
OVX_API int s_b64_decode(unsigned char *outptr, const char *inptr, unsigned int inlen);

OVX_EXTERN_C_END

#endif
