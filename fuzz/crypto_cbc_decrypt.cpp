// Opening containers that came from a peer: the first 16 input bytes are the
// key, the rest the container.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "aes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > (1 << 16) + 16) return 0;
  unsigned char* out = nullptr;
  unsigned int outlen = 0;
  unsigned int inlen = static_cast<unsigned>(size - 16);
  int rc = aes_cbc_decrypt(data + 16, inlen, &out, &outlen, data);
  if (rc == 0) {
    // The plaintext, its padding and the zero byte fit the block.
    if (outlen + 16 > inlen || out[inlen - 16] != 0) abort();
    free(out);
  } else if (rc != -2 || out != nullptr) {
    abort();
  }
  return 0;
}
