// HMAC-SHA-1 (RFC 2104) over the library's SHA-1.
#include "hmac.h"

#include <string.h>

#include "sechashalg.h"

extern "C" void hmac_sha1(const unsigned char* msg, unsigned int msglen, const unsigned char* key,
                          unsigned int keylen, unsigned char* signature) {
  unsigned char hashed_key[20];
  if (keylen > 64) {
    sha1Context kc;
    sec_sha1Reset(&kc);
    sec_sha1Input(&kc, key, keylen);
    sec_sha1Result(&kc, hashed_key);
    explicit_bzero(&kc, sizeof kc);
    key = hashed_key;
    keylen = 20;
  }
  // One pad buffer serves first as the inner, then as the outer pad.
  unsigned char pad[64];
  for (unsigned int k = 0; k < 64; ++k) pad[k] = static_cast<unsigned char>((k < keylen ? key[k] : 0) ^ 0x36);
  unsigned char inner[20];
  sha1Context ctx;
  sec_sha1Reset(&ctx);
  sec_sha1Input(&ctx, pad, 64);
  sec_sha1Input(&ctx, msg, msglen);
  sec_sha1Result(&ctx, inner);
  for (unsigned int k = 0; k < 64; ++k) pad[k] ^= 0x36 ^ 0x5c;
  sec_sha1Reset(&ctx);
  sec_sha1Input(&ctx, pad, 64);
  sec_sha1Input(&ctx, inner, 20);
  sec_sha1Result(&ctx, signature);
  // The pads and the contexts' buffers hold the key.
  explicit_bzero(pad, sizeof pad);
  explicit_bzero(&ctx, sizeof ctx);
  explicit_bzero(inner, sizeof inner);
  explicit_bzero(hashed_key, sizeof hashed_key);
}
