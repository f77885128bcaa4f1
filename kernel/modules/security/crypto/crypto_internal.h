// crypto_internal.h: what the crypto units share inside the library
// (OVX_INTERNAL_HEADER): the choice between portable and hardware code, the
// kernels behind the public calls, and the white-box hooks of tests.
#ifndef OVX_CRYPTO_INTERNAL_H
#define OVX_CRYPTO_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>

#include "aes.h"

namespace ovx {

// CryptoPath names which code runs SHA-1 and AES blocks: kPortable is the
// constant-time code for any x86-64 CPU; kHardware uses AES-NI for AES and
// the SHA extensions for SHA-1, each where the CPU has it.
enum class CryptoPath { kPortable, kHardware };

// CryptoCpu lists the instruction sets the hardware code needs, each read
// once from CPUID: |aes| is AES-NI with the SSSE3 and SSE4.1 it also uses,
// |sha| the SHA extensions with the same two, |vaes| the 256-bit AES
// instructions with AVX2 and the system's saving of the wide registers (used
// only together with |aes|).
struct CryptoCpu {
  bool aes;
  bool sha;
  bool vaes;
};

// CryptoCpuFeatures is what this CPU offers, unless a test masked it with
// SetCryptoCpuForTest.
CryptoCpu CryptoCpuFeatures();

// SetCryptoCpuForTest hides features from the choice of code (null shows the
// CPU's own again); the next use of a primitive chooses afresh. A feature the
// CPU lacks cannot be added.
void SetCryptoCpuForTest(const CryptoCpu* shown);

// CryptoHardwareAvailable tells whether the CPU has AES-NI or the SHA
// extensions, so that kHardware runs some hardware code.
bool CryptoHardwareAvailable();

// SetCryptoPath forces |path| for the rest of the process (tests and
// benchmarks). Returns false, changing nothing, when kHardware is asked for
// on a CPU with neither feature.
bool SetCryptoPath(CryptoPath path);

// ActiveCryptoPath is the path in use: the hardware one when the CPU has
// either feature, unless SetCryptoPath chose otherwise.
CryptoPath ActiveCryptoPath();

struct AesKernels;

// The kernels in use, chosen on first use and again only when a test or
// benchmark changes the path: the calls cost one load, not a CPUID check.
struct CryptoKernels {
  const AesKernels* aes;
  void (*sha1_blocks)(uint32_t h[5], const unsigned char* p, size_t nblocks);
};
const CryptoKernels& ChooseCryptoKernels();
extern std::atomic<const CryptoKernels*> g_crypto_kernels;

inline const CryptoKernels& Kernels() {
  const CryptoKernels* k = g_crypto_kernels.load(std::memory_order_acquire);
  return k != nullptr ? *k : ChooseCryptoKernels();
}

// AesKernels is one implementation of the block work behind aes.h. The block
// and mode calls take the context's schedules as aes_set_key left them; the
// container calls expand |key| themselves. |last| is the padded final block.
struct AesKernels {
  void (*encrypt)(const uint32_t* erk, const unsigned char* in, unsigned char* out);
  void (*decrypt)(const uint32_t* drk, const unsigned char* in, unsigned char* out);
  // Indexed by block_mode_t; OFB decryption is the encryption entry.
  void (*mode_encrypt[3])(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out);
  void (*mode_decrypt[3])(aes_mode_context_t* ctx, const unsigned char* in, unsigned char* out);
  void (*cbc_seal)(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t nblocks,
                   const unsigned char* last, unsigned char* out);
  void (*cbc_open)(const unsigned char* key, const unsigned char* iv, const unsigned char* in, size_t nblocks,
                   unsigned char* out);
};

// The constant-time bitsliced AES; AES-NI (valid only when the CPU has it);
// and AES-NI with VAES for CBC decryption.
extern const AesKernels kAesPortable;
extern const AesKernels kAesHardware;
extern const AesKernels kAesHardwareWide;

// AesExpandKey fills the two schedules of aes_context_t from a 16-byte key,
// without a table look-up indexed by key bytes.
void AesExpandKey(const unsigned char* key, uint32_t* erk, uint32_t* drk);

// Sha1BlocksPortable and Sha1BlocksHardware compress |nblocks| 64-byte blocks
// of |p| into |h|; the second needs the SHA extensions.
void Sha1BlocksPortable(uint32_t h[5], const unsigned char* p, size_t nblocks);
void Sha1BlocksHardware(uint32_t h[5], const unsigned char* p, size_t nblocks);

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

// Sha1Blocks compresses |nblocks| 64-byte blocks of |p| into |h| with the
// chosen code.
inline void Sha1Blocks(uint32_t h[5], const unsigned char* p, size_t nblocks) {
  Kernels().sha1_blocks(h, p, nblocks);
}

// Xor16 sets |dst| to |a| XOR |b|, 16 bytes; |dst| may be either input.
inline void Xor16(unsigned char* dst, const unsigned char* a, const unsigned char* b) {
  uint64_t x[2], y[2];
  __builtin_memcpy(x, a, 16);
  __builtin_memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  __builtin_memcpy(dst, x, 16);
}

// CryptoMalloc is malloc through the library's allocation seam (ovx_alloc.h),
// so a test can make it fail. Its blocks are released with free().
void* CryptoMalloc(size_t n);

// ForgetScramblerSettingsForTest makes the next scrambler call read the
// settings file again (the scrambler reads it once per process).
void ForgetScramblerSettingsForTest();

// RandomSourceForTest replaces the kernel call and the device file behind
// randbytes (null members keep the real ones).
struct RandomSourceForTest {
  ssize_t (*getrandom_fn)(void* buf, size_t len, unsigned int flags);
  const char* device;
};
void SetRandomSourceForTest(const RandomSourceForTest* source);

}  // namespace ovx

#endif
