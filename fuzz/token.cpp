// Fuzzes server_start with the user-name token a client sends.
#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"

namespace {
sec_plugin_t g_plugin;
fuzzhost::Context g_server;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzhost::Start(&g_plugin, fuzzhost::UsersXml({{"alice", "alice-secret"}, {"empty", ""}}));
  if (g_plugin.server_initialize(&g_server) != SEC_OK) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  char* out = nullptr;
  int outlen = 0;
  int rc = g_plugin.server_start(&g_server, reinterpret_cast<const char*>(data), static_cast<int>(size), &out, &outlen);
  // Whatever the token, the reply is a byte or a document the host can read.
  if (out == nullptr || outlen < 1 || (rc != SEC_AUTH_DONE && outlen != 1)) abort();
  if (outlen > 1 && out[outlen - 1] != '\0') abort();
  return 0;
}
