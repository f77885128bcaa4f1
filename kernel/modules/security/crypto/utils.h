/* utils.h: the password scrambler and a diagnostic hex dump. */
#ifndef OVX_CRYPTO_UTILS_H
#define OVX_CRYPTO_UTILS_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* encryptPassAES128 scrambles |pass| (characters 32 to 127 only) into
 * printable text under the installation's scrambler settings. Returns a new
 * zero-terminated text that the caller releases with free(), or null with
 * errno set: EINVAL for a bad character, ENOKEY when the scrambler settings
 * are missing or malformed, ENOMEM when memory runs out. */
OVX_API char *encryptPassAES128(const char *pass);

/* decryptPassAES128 reverses encryptPassAES128. The text's length must be a
 * positive multiple of 32. Returns a new zero-terminated password that the
 * caller releases with free(), or null with errno set as above (EINVAL for a
 * bad length). */
OVX_API char *decryptPassAES128(const char *pass);

/* hexdump prints |len| bytes of |buf| on standard output as "%.2X ", twenty
 * to a line. */
OVX_API void hexdump(const unsigned char *buf, unsigned int len);

OVX_EXTERN_C_END

#endif
