// Fuzzes client_step with the reply a server sends.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_host.h"
#include "sechashalg.h"

namespace {
// The plugin and client context are set up once and serve every input; each run puts back the key
// and flags, then hands the raw bytes to client_step as the reply.
sec_plugin_t g_plugin;
fuzzhost::Context g_client;
unsigned char g_key[16];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzhost::Start(&g_plugin, fuzzhost::UsersXml({{"alice", "alice-secret"}}));
  if (g_plugin.client_initialize(&g_client) != SEC_OK) abort();
  // The client's key is alice's password key, as after client_start.
  sha1Context c;
  unsigned char d[20];
  sec_sha1Reset(&c);
  sec_sha1Input(&c, reinterpret_cast<const unsigned char*>("alice-secret"), 12);
  sec_sha1Result(&c, d);
  // Takes digest bytes 4 to 19, the last 16 of SHA-1's 20.
  std::memcpy(g_key, d + 4, 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto* d = static_cast<default_data_t*>(g_client.data);
  // The record outlives each call, so an earlier reply could have left these changed.
  std::memcpy(d->skey, g_key, 16);
  d->bits = DATA_CLIENT | DATA_LOCALUSER | DATA_SKEY;
  int rc = g_plugin.client_step(&g_client, reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr);
  if (rc != SEC_AUTH_DONE && rc != SEC_AUTH_FAILED && rc != SEC_ERR_BADREPLY) abort();
  // The length counts the ending zero: "abcde" needs 6. A zero byte inside the credential would
  // also abort here.
  if (d->credential.data != nullptr && d->credential.len != std::strlen(d->credential.data) + 1) abort();
  return 0;
}
