/* hmac.h: HMAC-SHA-1. */
#ifndef OVX_HMAC_H
#define OVX_HMAC_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* hmac_sha1 writes the 20-byte HMAC-SHA-1 of |msg| under |key| to
 * |signature| (caller's buffer). Keys longer than 64 bytes are hashed first.
 * No failure result: the buffers are trusted. */
OVX_API void hmac_sha1(const unsigned char *msg, unsigned int msglen, const unsigned char *key,
                       unsigned int keylen, unsigned char *signature);

OVX_EXTERN_C_END

#endif
