// Shared crypto plumbing (the portable/hardware choice, the allocator tests
// can fail on purpose), the password scrambler and hexdump.
#include "utils.h"

#include <cpuid.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <optional>
#include <string>

#include "aes.h"
#include "crypto_internal.h"
#include "ovx_alloc.h"
#include "ovx_settings.h"

namespace ovx {
namespace {

bool DetectHardware() {
  unsigned int eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0, sse41 = (ecx & bit_SSE4_1) != 0, aes = (ecx & bit_AES) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & bit_SHA) != 0;
  return ssse3 && sse41 && aes && sha;
}

// -1 until the first use reads CPUID; then a CryptoPath value.
std::atomic<int> g_path{-1};

}  // namespace

bool CryptoHardwareAvailable() {
  static const bool available = DetectHardware();
  return available;
}

bool SetCryptoPath(CryptoPath path) {
  if (path == CryptoPath::kHardware && !CryptoHardwareAvailable()) return false;
  g_path.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

CryptoPath ActiveCryptoPath() {
  int p = g_path.load(std::memory_order_relaxed);
  if (p < 0) {
    p = static_cast<int>(CryptoHardwareAvailable() ? CryptoPath::kHardware : CryptoPath::kPortable);
    g_path.store(p, std::memory_order_relaxed);
  }
  return static_cast<CryptoPath>(p);
}

void* CryptoMalloc(size_t n) { return Malloc(n); }

namespace {

// ScramblerSettings are the four values every program that exchanges
// scrambled passwords must share; they come from the installation settings.
struct ScramblerSettings {
  unsigned char key[16];
  unsigned char iv[16];
  char alphabet[16];
  unsigned char fill;

  ~ScramblerSettings() { explicit_bzero(this, sizeof *this); }
};

// LoadScrambler reads OVX_SCRAMBLE_KEY, OVX_SCRAMBLE_IV (32 hex digits each),
// OVX_SCRAMBLE_ALPHABET (16 distinct characters from "!" to "~") and
// OVX_SCRAMBLE_FILL (2 hex digits, a byte outside 32 to 127). False when any
// is missing or malformed: there is no built-in default.
bool LoadScrambler(ScramblerSettings* s) {
  if (!InstallHexSetting("OVX_SCRAMBLE_KEY", s->key, 16) || !InstallHexSetting("OVX_SCRAMBLE_IV", s->iv, 16) ||
      !InstallHexSetting("OVX_SCRAMBLE_FILL", &s->fill, 1)) {
    return false;
  }
  if (s->fill >= 32 && s->fill <= 127) return false;
  std::optional<std::string> alphabet = InstallSetting("OVX_SCRAMBLE_ALPHABET");
  if (!alphabet || alphabet->size() != 16) return false;
  for (size_t k = 0; k < 16; ++k) {
    char c = (*alphabet)[k];
    if (c < '!' || c > '~' || alphabet->find(c) != k) return false;
    s->alphabet[k] = c;
  }
  return true;
}

// StartScrambler loads the settings into |s|, keys |ctx| and allocates
// |size| bytes; null with errno set when either fails.
char* StartScrambler(size_t size, ScramblerSettings* s, aes_mode_context_t* ctx) {
  if (!LoadScrambler(s)) {
    errno = ENOKEY;
    return nullptr;
  }
  auto* out = static_cast<char*>(CryptoMalloc(size));
  if (out == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  aes_mode_set_key(ctx, s->key, AES_128, MODE_CBC, s->iv);
  return out;
}

int NibbleOf(const ScramblerSettings& s, char c) {
  for (int k = 0; k < 16; ++k) {
    if (s.alphabet[k] == c) return k;
  }
  return 0;  // characters outside the alphabet are not checked
}

}  // namespace
}  // namespace ovx

extern "C" {

char* encryptPassAES128(const char* pass) {
  if (pass == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  size_t n = strlen(pass);
  for (size_t k = 0; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(pass[k]);
    if (c < 32 || c > 127) {
      errno = EINVAL;
      return nullptr;
    }
  }
  size_t blocks = (n + 15) / 16;
  ovx::ScramblerSettings s;
  aes_mode_context_t ctx;
  char* text = ovx::StartScrambler(32 * blocks + 1, &s, &ctx);
  if (text == nullptr) return nullptr;
  for (size_t b = 0; b < blocks; ++b) {
    unsigned char plain[16], cipher[16];
    for (size_t k = 0; k < 16; ++k) {
      size_t at = 16 * b + k;
      plain[k] = at < n ? static_cast<unsigned char>(pass[at]) : s.fill;
    }
    aes_mode_encrypt(&ctx, plain, cipher);
    explicit_bzero(plain, sizeof plain);
    for (size_t k = 0; k < 16; ++k) {
      text[32 * b + 2 * k] = s.alphabet[cipher[k] & 15];
      text[32 * b + 2 * k + 1] = s.alphabet[cipher[k] >> 4];
    }
  }
  text[32 * blocks] = '\0';
  explicit_bzero(&ctx, sizeof ctx);
  return text;
}

char* decryptPassAES128(const char* pass) {
  size_t len = pass != nullptr ? strlen(pass) : 0;
  if (len == 0 || len % 32 != 0) {
    errno = EINVAL;
    return nullptr;
  }
  ovx::ScramblerSettings s;
  aes_mode_context_t ctx;
  char* out = ovx::StartScrambler(len / 2 + 1, &s, &ctx);
  if (out == nullptr) return nullptr;
  for (size_t b = 0; b < len / 32; ++b) {
    unsigned char cipher[16];
    for (size_t k = 0; k < 16; ++k) {
      int lo = ovx::NibbleOf(s, pass[32 * b + 2 * k]), hi = ovx::NibbleOf(s, pass[32 * b + 2 * k + 1]);
      cipher[k] = static_cast<unsigned char>(lo | (hi << 4));
    }
    aes_mode_decrypt(&ctx, cipher, reinterpret_cast<unsigned char*>(out) + 16 * b);
  }
  out[len / 2] = '\0';
  // The text ends at the first fill byte.
  if (char* fill = static_cast<char*>(memchr(out, s.fill, len / 2))) *fill = '\0';
  explicit_bzero(&ctx, sizeof ctx);
  return out;
}

void hexdump(const unsigned char* buf, unsigned int len) {
  for (unsigned int k = 0; k < len; ++k) {
    printf("%.2X ", buf[k]);
    if (k % 20 == 19) putchar('\n');
  }
  if (len % 20 != 0) putchar('\n');
}

}  // extern "C"
