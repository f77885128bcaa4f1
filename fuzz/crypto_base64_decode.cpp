// Base64 decoding of untrusted text (tokens, user database, credential
// cache): any bytes, any length, into a buffer of exactly the documented size.
#include <stdint.h>
#include <stdlib.h>

#include "base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  char* in = static_cast<char*>(malloc(size > 0 ? size : 1));
  for (size_t k = 0; k < size; ++k) in[k] = static_cast<char>(data[k]);
  size_t cap = (size + 3) / 4 * 3;
  unsigned char* out = static_cast<unsigned char*>(malloc(cap > 0 ? cap : 1));
  int n = s_b64_decode(out, in, static_cast<unsigned>(size));
  if (n < 0 || static_cast<size_t>(n) > cap) abort();
  free(out);
  free(in);
  return 0;
}
