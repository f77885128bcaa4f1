// Which code runs the crypto primitives: CPU features read once from CPUID,
// AES-NI and the SHA extensions chosen each on its own, and the switch that
// tests and benchmarks use to force the portable code.
#include <cpuid.h>

#include <atomic>
#include <mutex>

#include "crypto_internal.h"

namespace ovx {
namespace {

// WideRegistersSaved tells whether the system saves the 256-bit registers
// across context switches (XCR0 bits 1 and 2), without which AVX code faults.
bool WideRegistersSaved(unsigned int ecx1) {
  if ((ecx1 & bit_OSXSAVE) == 0) return false;
  unsigned int lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6u) == 6u;
}

CryptoCpu DetectCpu() {
  CryptoCpu cpu{false, false, false};
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return cpu;
  // Both hardware paths shuffle bytes with SSSE3 and extract lanes with SSE4.1.
  const bool base = (ecx & bit_SSSE3) != 0 && (ecx & bit_SSE4_1) != 0;
  const bool wide = WideRegistersSaved(ecx);
  cpu.aes = base && (ecx & bit_AES) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    cpu.sha = base && (ebx & bit_SHA) != 0;
    cpu.vaes = cpu.aes && wide && (ebx & bit_AVX2) != 0 && (ecx & bit_VAES) != 0;
  }
  return cpu;
}

const CryptoCpu& HostCpu() {
  static const CryptoCpu cpu = DetectCpu();
  return cpu;
}

// Every combination of kernels, so that a choice is one pointer store:
// [AES portable, AES-NI, AES-NI with VAES][SHA-1 portable, SHA extensions].
const CryptoKernels kChoices[3][2] = {
    {{&kAesPortable, Sha1BlocksPortable}, {&kAesPortable, Sha1BlocksHardware}},
    {{&kAesHardware, Sha1BlocksPortable}, {&kAesHardware, Sha1BlocksHardware}},
    {{&kAesHardwareWide, Sha1BlocksPortable}, {&kAesHardwareWide, Sha1BlocksHardware}},
};

std::mutex g_choice_mutex;
CryptoPath g_path = CryptoPath::kHardware;
CryptoCpu g_shown{true, true, true};

// The helpers below run with g_choice_mutex held.
CryptoCpu Shown() {
  const CryptoCpu& host = HostCpu();
  return {host.aes && g_shown.aes, host.sha && g_shown.sha, host.vaes && g_shown.vaes && g_shown.aes};
}

bool AnyShown() {
  const CryptoCpu cpu = Shown();
  return cpu.aes || cpu.sha;
}

// Choose stores the kernels for the current path and features.
const CryptoKernels& Choose() {
  const CryptoCpu cpu = Shown();
  const bool hw = g_path == CryptoPath::kHardware;
  const int aes = !hw || !cpu.aes ? 0 : cpu.vaes ? 2 : 1;
  const CryptoKernels& k = kChoices[aes][hw && cpu.sha ? 1 : 0];
  g_crypto_kernels.store(&k, std::memory_order_release);
  return k;
}

}  // namespace

std::atomic<const CryptoKernels*> g_crypto_kernels{nullptr};

CryptoCpu CryptoCpuFeatures() {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  return Shown();
}

void SetCryptoCpuForTest(const CryptoCpu* shown) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  g_shown = shown != nullptr ? *shown : CryptoCpu{true, true, true};
  Choose();
}

bool CryptoHardwareAvailable() {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  return AnyShown();
}

bool SetCryptoPath(CryptoPath path) {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  if (path == CryptoPath::kHardware && !AnyShown()) return false;
  g_path = path;
  Choose();
  return true;
}

CryptoPath ActiveCryptoPath() {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  return g_path == CryptoPath::kHardware && AnyShown() ? CryptoPath::kHardware
                                                                       : CryptoPath::kPortable;
}

const CryptoKernels& ChooseCryptoKernels() {
  std::lock_guard<std::mutex> lock(g_choice_mutex);
  return Choose();
}

}  // namespace ovx
