/* sechashalg.h: SHA-1 with a caller-owned context. */
#ifndef OVX_SECHASHALG_H
#define OVX_SECHASHALG_H

#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* sha1Context is one SHA-1 computation, owned by the caller (usually a local).
 * Its layout is part of the ABI. */
typedef struct sha1Context {
  char asciiDigest[41];    /* after sec_sha1Result: 40 lower-case hex digits and a zero */
  unsigned char buffer[20]; /* after sec_sha1Result: the binary digest */
  unsigned char data[64];  /* input bytes collected for the next block */
  uint32_t datalen;        /* bytes now in data */
  uint32_t cnt;            /* message bytes fed so far */
  uint32_t i;              /* message bytes already compressed */
  uint32_t H[5];           /* chaining values H0..H4 */
  uint32_t W[16];          /* block being compressed; zero between blocks */
  int littleEndian;        /* 1 when the host stores words little-endian */
  int final;               /* set by sec_sha1Result */
  uint32_t wt[16];         /* message-schedule window; zero between blocks */
} sha1Context;

/* sec_sha1Reset clears |context| and loads the initial chaining values.
 * Returns 0, or -1 when |context| is null. */
OVX_API int sec_sha1Reset(sha1Context *context);

/* sec_sha1Input feeds the next |datalen| bytes of the message. Returns 0; -1
 * (context unchanged) when |context| is null, |data| is null with a non-zero
 * length, the context is already finished, or the message would pass
 * 2^32 - 1 bytes. */
OVX_API int sec_sha1Input(sha1Context *context, const unsigned char *data, unsigned int datalen);

/* sec_sha1Result finishes the message and writes the 20-byte digest to
 * |digest| (and to context->buffer and context->asciiDigest). A finished
 * context gives the same digest again. Returns 0, or -1 when |context| or
 * |digest| is null. */
OVX_API int sec_sha1Result(sha1Context *context, unsigned char *digest);

OVX_EXTERN_C_END

#endif
