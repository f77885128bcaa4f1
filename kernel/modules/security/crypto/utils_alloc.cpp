// The allocator behind the crypto results, which tests may make fail.
#include <stdlib.h>

#include "crypto_internal.h"

namespace ovx {
namespace {

void* (*g_malloc)(size_t) = malloc;

}  // namespace

void* CryptoMalloc(size_t n) { return g_malloc(n); }

void SetCryptoAllocatorForTest(void* (*malloc_fn)(size_t)) { g_malloc = malloc_fn != nullptr ? malloc_fn : malloc; }

}  // namespace ovx
