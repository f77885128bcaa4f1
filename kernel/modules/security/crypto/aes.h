/* aes.h: AES-128, its ECB/CBC/OFB block modes and the IV-prefixed CBC
 * container. */
#ifndef OVX_AES_H
#define OVX_AES_H

#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* aes_key_bits_t is a key length; only AES_128 is accepted. */
typedef enum { AES_128 = 128, AES_192 = 192, AES_256 = 256 } aes_key_bits_t;

/* block_mode_t selects how aes_mode_encrypt/aes_mode_decrypt chain blocks. */
typedef enum { MODE_ECB = 0, MODE_CBC = 1, MODE_OFB = 2 } block_mode_t;

/* aes_context_t is an expanded key: round-key words as big-endian 32-bit
 * values, the decryption schedule in the equivalent-inverse-cipher form. */
typedef struct aes_context_t {
  uint32_t erk[64]; /* encryption round keys */
  uint32_t drk[64]; /* decryption round keys */
  int nr;           /* number of rounds (10) */
} aes_context_t;

/* aes_mode_context_t is a key with its block mode and chaining block. */
typedef struct aes_mode_context_t {
  aes_context_t aes_ctx;
  unsigned char buf[16]; /* the initial value, then the last ciphertext (CBC) or keystream (OFB) block */
  unsigned char mode;    /* a block_mode_t */
} aes_mode_context_t;

/* aes_set_key expands the 16-byte |key| into |ctx|. Returns 0, or -1 (ctx
 * untouched) when |keybits| is not AES_128. */
OVX_API int aes_set_key(aes_context_t *ctx, const unsigned char *key, aes_key_bits_t keybits);

/* aes_encrypt encrypts one 16-byte block; |plain| and |cipher| are separate. */
OVX_API void aes_encrypt(const aes_context_t *ctx, const unsigned char *plain, unsigned char *cipher);

/* aes_decrypt decrypts one 16-byte block; |cipher| and |plain| are separate. */
OVX_API void aes_decrypt(const aes_context_t *ctx, const unsigned char *cipher, unsigned char *plain);

/* aes_mode_set_key stores |mode| and the 16-byte chaining block |init|, then
 * expands |key|. Returns the result of aes_set_key. */
OVX_API int aes_mode_set_key(aes_mode_context_t *ctx, const unsigned char *key, aes_key_bits_t keybits,
                             block_mode_t mode, const unsigned char *init);

/* aes_mode_encrypt encrypts one block and advances the chain. A mode outside
 * ECB/CBC/OFB does nothing and leaves |cipher| unwritten. */
OVX_API void aes_mode_encrypt(aes_mode_context_t *ctx, const unsigned char *plain, unsigned char *cipher);

/* aes_mode_decrypt decrypts one block and advances the chain; same rules. */
OVX_API void aes_mode_decrypt(aes_mode_context_t *ctx, const unsigned char *cipher, unsigned char *plain);

/* aes_cbc_encrypt seals |inlen| bytes under the 16-byte |key| as a random
 * 16-byte IV followed by the AES-128-CBC ciphertext of the PKCS#7-padded
 * input: 16 + 16 * (inlen / 16 + 1) bytes. Returns 0 with *out (a malloc'd
 * block the caller frees) and *outlen set; -1 when the block cannot be
 * allocated or its length would not fit in an unsigned int, with neither
 * set. */
OVX_API int aes_cbc_encrypt(const unsigned char *in, unsigned int inlen, unsigned char **out,
                            unsigned int *outlen, const unsigned char *key);

/* aes_cbc_decrypt opens a container made by aes_cbc_encrypt. Returns 0 with
 * *out (a malloc'd block of inlen - 15 bytes: plaintext, its padding, then a
 * zero byte; the caller frees it) and *outlen (the plaintext length) set; -1
 * when the block cannot be allocated; -2 when |inlen| is not a positive
 * multiple of 16 or the last padding byte is 0 or above 16. On failure
 * neither *out nor *outlen is set. A 16-byte container opens to an empty
 * plaintext. */
OVX_API int aes_cbc_decrypt(const unsigned char *in, unsigned int inlen, unsigned char **out,
                            unsigned int *outlen, const unsigned char *key);

OVX_EXTERN_C_END

#endif
