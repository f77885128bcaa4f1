// HMAC-SHA-1 (RFC 2104) over the library's SHA-1.
#include "hmac.h"

#include "ovx_secret.h"
#include "sechashalg.h"

extern "C" void hmac_sha1(const unsigned char* msg, unsigned int msglen, const unsigned char* key,
                          unsigned int keylen, unsigned char* signature) {
  // The hashed key, the pad, the inner digest and the context's buffers hold
  // the key: they live in one record, wiped once on the way out.
  struct {
    sha1Context ctx;
    unsigned char hashed_key[20];
    unsigned char pad[64];  // first the inner, then the outer pad
    unsigned char inner[20];
  } s;
  ovx::WipeOnExit wipe(&s, sizeof s);
  if (keylen > 64) {
    sec_sha1Reset(&s.ctx);
    sec_sha1Input(&s.ctx, key, keylen);
    sec_sha1Result(&s.ctx, s.hashed_key);
    key = s.hashed_key;
    keylen = 20;
  }
  for (unsigned int k = 0; k < 64; ++k) s.pad[k] = static_cast<unsigned char>((k < keylen ? key[k] : 0) ^ 0x36);
  sec_sha1Reset(&s.ctx);
  sec_sha1Input(&s.ctx, s.pad, 64);
  sec_sha1Input(&s.ctx, msg, msglen);
  sec_sha1Result(&s.ctx, s.inner);
  for (unsigned int k = 0; k < 64; ++k) s.pad[k] ^= 0x36 ^ 0x5c;
  sec_sha1Reset(&s.ctx);
  sec_sha1Input(&s.ctx, s.pad, 64);
  sec_sha1Input(&s.ctx, s.inner, 20);
  sec_sha1Result(&s.ctx, signature);
}
