// AES-128 (FIPS-197): the key schedules of aes_context_t, the ECB/CBC/OFB
// block modes and the IV-prefixed CBC container. The block work runs in the
// kernels chosen once for this CPU (aes_ni.cpp, or the constant-time
// aes_ct.cpp).
#include "aes.h"

#include <limits.h>
#include <string.h>

#include "crypto_internal.h"
#include "ovx_secret.h"
#include "rand.h"

namespace {

constexpr int kRounds = 10;  // AES-128 is the only key size accepted

const ovx::AesKernels& Aes() { return *ovx::Kernels().aes; }

}  // namespace

extern "C" {

int aes_set_key(aes_context_t* ctx, const unsigned char* key, aes_key_bits_t keybits) {
  if (keybits != AES_128) return -1;
  ovx::AesExpandKey(key, ctx->erk, ctx->drk);
  ctx->nr = kRounds;
  return 0;
}

void aes_encrypt(const aes_context_t* ctx, const unsigned char* plain, unsigned char* cipher) {
  Aes().encrypt(ctx->erk, plain, cipher);
}

void aes_decrypt(const aes_context_t* ctx, const unsigned char* cipher, unsigned char* plain) {
  Aes().decrypt(ctx->drk, cipher, plain);
}

int aes_mode_set_key(aes_mode_context_t* ctx, const unsigned char* key, aes_key_bits_t keybits, block_mode_t mode,
                     const unsigned char* init) {
  ctx->mode = static_cast<unsigned char>(mode);
  memcpy(ctx->buf, init, 16);
  return aes_set_key(&ctx->aes_ctx, key, keybits);
}

void aes_mode_encrypt(aes_mode_context_t* ctx, const unsigned char* plain, unsigned char* cipher) {
  // A mode outside the three leaves the output unwritten.
  if (ctx->mode <= MODE_OFB) Aes().mode_encrypt[ctx->mode](ctx, plain, cipher);
}

void aes_mode_decrypt(aes_mode_context_t* ctx, const unsigned char* cipher, unsigned char* plain) {
  if (ctx->mode <= MODE_OFB) Aes().mode_decrypt[ctx->mode](ctx, cipher, plain);
}

int aes_cbc_encrypt(const unsigned char* in, unsigned int inlen, unsigned char** out, unsigned int* outlen,
                    const unsigned char* key) {
  size_t nblocks = inlen / 16;
  size_t total = 16 + 16 * (nblocks + 1);
  // The length would not fit the caller's unsigned result.
  if (total > UINT_MAX) return -1;
  auto* buf = static_cast<unsigned char*>(ovx::CryptoMalloc(total));
  if (buf == nullptr) return -1;
  randbytes(buf, 16);
  unsigned int rest = inlen % 16;
  ovx::Secret<16> last;
  if (rest > 0) memcpy(last.data(), in + 16 * nblocks, rest);
  memset(last.data() + rest, static_cast<int>(16 - rest), 16 - rest);
  Aes().cbc_seal(key, buf, in, nblocks, last.data(), buf + 16);
  *out = buf;
  *outlen = static_cast<unsigned int>(total);
  return 0;
}

int aes_cbc_decrypt(const unsigned char* in, unsigned int inlen, unsigned char** out, unsigned int* outlen,
                    const unsigned char* key) {
  if (inlen == 0 || inlen % 16 != 0) return -2;
  // Wiped and freed unless handed over: a bad padding leaves plaintext in it.
  ovx::MallocBlock buf(ovx::CryptoMalloc(inlen - 15), inlen - 15);
  if (buf.data == nullptr) return -1;
  size_t nblocks = inlen / 16 - 1;
  buf.data[inlen - 16] = 0;  // the zero byte after the padding
  unsigned int len = 0;
  if (nblocks > 0) {
    Aes().cbc_open(key, in, in + 16, nblocks, buf.data);
    unsigned int pad = buf.data[inlen - 17];
    // Laid out for a good padding, the case that has to be fast.
    if (pad == 0 || pad > 16) [[unlikely]] return -2;
    len = inlen - 16 - pad;
  }
  *out = buf.Take();
  *outlen = len;
  return 0;
}

}  // extern "C"
