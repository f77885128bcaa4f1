// The allocator behind the crypto results: the library's allocation seam, so
// tests can make it fail.
#include "crypto_internal.h"
#include "ovx_alloc.h"

namespace ovx {

void* CryptoMalloc(size_t n) { return Malloc(n); }

}  // namespace ovx
