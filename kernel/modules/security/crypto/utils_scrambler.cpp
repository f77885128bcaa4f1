// The password scrambler: AES-128-CBC under the installation's scrambler
// key and vector, written with its 16-character alphabet.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <optional>
#include <string>

#include "aes.h"
#include "crypto_internal.h"
#include "ovx_alloc.h"
#include "ovx_secret.h"
#include "ovx_settings.h"
#include "utils.h"

namespace ovx {
namespace {

// ScramblerSettings are the four values every program that exchanges
// scrambled passwords must share; they come from the installation settings.
struct ScramblerSettings {
  unsigned char key[16];
  unsigned char iv[16];
  char alphabet[16];
  unsigned char fill;

  ~ScramblerSettings() { Wipe(this, sizeof *this); }
};

// LoadScrambler reads OVX_SCRAMBLE_KEY, OVX_SCRAMBLE_IV (32 hex digits each),
// OVX_SCRAMBLE_ALPHABET (16 distinct characters from "!" to "~") and
// OVX_SCRAMBLE_FILL (2 hex digits, a byte outside 32 to 127). False when any
// is missing or malformed: there is no built-in default.
bool LoadScrambler(ScramblerSettings* s) {
  // One read of the file serves the four values.
  const InstallSettingsText file;
  if (!file.GetHex("OVX_SCRAMBLE_KEY", s->key, 16) || !file.GetHex("OVX_SCRAMBLE_IV", s->iv, 16) ||
      !file.GetHex("OVX_SCRAMBLE_FILL", &s->fill, 1)) {
    return false;
  }
  if (s->fill >= 32 && s->fill <= 127) return false;
  std::optional<std::string> alphabet = file.Get("OVX_SCRAMBLE_ALPHABET");
  if (!alphabet || alphabet->size() != 16) return false;
  for (size_t k = 0; k < 16; ++k) {
    char c = (*alphabet)[k];
    if (c < '!' || c > '~' || alphabet->find(c) != k) return false;
    s->alphabet[k] = c;
  }
  return true;
}

// Scrambler is the process's scrambler: the settings as first read, and the
// mode context keyed with them that each call starts from.
struct Scrambler {
  bool loaded = false;
  bool ok = false;
  ScramblerSettings settings;
  aes_mode_context_t start;

  void Forget() {
    Wipe(&settings, sizeof settings);
    Wipe(&start, sizeof start);
    loaded = ok = false;
  }
  ~Scrambler() { Forget(); }
};

std::mutex g_scrambler_mutex;
Scrambler g_scrambler;

// StartScrambler copies the settings into |s| and the keyed context into
// |ctx| (both the caller's to wipe), reading the settings file on the
// process's first call only, and allocates |size| bytes; null with errno set
// when either fails.
char* StartScrambler(size_t size, ScramblerSettings* s, aes_mode_context_t* ctx) {
  {
    std::lock_guard<std::mutex> lock(g_scrambler_mutex);
    Scrambler& g = g_scrambler;
    if (!g.loaded) {
      g.loaded = true;
      g.ok = LoadScrambler(&g.settings);
      if (g.ok) aes_mode_set_key(&g.start, g.settings.key, AES_128, MODE_CBC, g.settings.iv);
    }
    if (!g.ok) {
      errno = ENOKEY;
      return nullptr;
    }
    *s = g.settings;
    *ctx = g.start;
  }
  auto* out = static_cast<char*>(CryptoMalloc(size));
  if (out == nullptr) errno = ENOMEM;
  return out;
}

int NibbleOf(const ScramblerSettings& s, char c) {
  for (int k = 0; k < 16; ++k) {
    if (s.alphabet[k] == c) return k;
  }
  return 0;  // characters outside the alphabet are not checked
}

}  // namespace

void ForgetScramblerSettingsForTest() {
  std::lock_guard<std::mutex> lock(g_scrambler_mutex);
  g_scrambler.Forget();
}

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
  ovx::WipeOnExit wipe_ctx(&ctx, sizeof ctx);
  char* text = ovx::StartScrambler(32 * blocks + 1, &s, &ctx);
  if (text == nullptr) return nullptr;
  ovx::Secret<16> plain;
  for (size_t b = 0; b < blocks; ++b) {
    unsigned char cipher[16];
    for (size_t k = 0; k < 16; ++k) {
      size_t at = 16 * b + k;
      plain[k] = at < n ? static_cast<unsigned char>(pass[at]) : s.fill;
    }
    aes_mode_encrypt(&ctx, plain.data(), cipher);
    for (size_t k = 0; k < 16; ++k) {
      text[32 * b + 2 * k] = s.alphabet[cipher[k] & 15];
      text[32 * b + 2 * k + 1] = s.alphabet[cipher[k] >> 4];
    }
  }
  text[32 * blocks] = '\0';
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
  ovx::WipeOnExit wipe_ctx(&ctx, sizeof ctx);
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
  return out;
}

}  // extern "C"
