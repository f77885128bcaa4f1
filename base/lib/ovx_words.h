// ovx_words.h: internals of the tokenisers shared with the line readers and
// the tests (OVX_INTERNAL_HEADER).
#ifndef OVX_WORDS_H
#define OVX_WORDS_H

#include <cstddef>

namespace ovx {

// ReleaseTokenBuffers frees the heap storage the tokenisers keep between
// calls (the value and word buffers); results handed out before become
// invalid. The line readers' free4words calls it.
void ReleaseTokenBuffers();

// TokenRealloc is the allocation function of the tokenisers' heap storage,
// std::realloc unless a test replaces it to walk the out-of-memory paths.
using ReallocFn = void *(*)(void *, size_t);
extern ReallocFn TokenRealloc;

}  // namespace ovx

#endif
