// crypto_internal.h: what the crypto units share inside the library
// (OVX_INTERNAL_HEADER): the choice between portable and hardware code, the
// block kernels behind the public calls, and the white-box hooks of tests.
#ifndef OVX_CRYPTO_INTERNAL_H
#define OVX_CRYPTO_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace ovx {

// CryptoPath names which code runs SHA-1 and AES blocks.
enum class CryptoPath { kPortable, kHardware };

// CryptoHardwareAvailable tells whether this CPU has both the SHA extensions
// and AES-NI (with SSSE3 and SSE4.1), read once from CPUID.
bool CryptoHardwareAvailable();

// SetCryptoPath forces |path| for the rest of the process (tests and
// benchmarks). Returns false, changing nothing, when kHardware is asked for
// on a CPU without it.
bool SetCryptoPath(CryptoPath path);

// ActiveCryptoPath is the path in use: the hardware one when the CPU has it,
// unless SetCryptoPath chose otherwise.
CryptoPath ActiveCryptoPath();

// LoadBe32 and StoreBe32 move a 32-bit word most significant byte first.
inline uint32_t LoadBe32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Sha1Blocks compresses |nblocks| 64-byte blocks of |p| into |h|.
void Sha1Blocks(uint32_t h[5], const unsigned char* p, size_t nblocks);

// CryptoMalloc is malloc through the library's allocation seam (ovx_alloc.h),
// so a test can make it fail. Its blocks are released with free().
void* CryptoMalloc(size_t n);

// RandomSourceForTest replaces the kernel call and the device file behind
// randbytes (null members keep the real ones).
struct RandomSourceForTest {
  ssize_t (*getrandom_fn)(void* buf, size_t len, unsigned int flags);
  const char* device;
};
void SetRandomSourceForTest(const RandomSourceForTest* source);

}  // namespace ovx

#endif
