// Fuzzes the user database: the password lookup and the credential sealing
// that read users.xml.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_host.h"
#include "sec_ovx_token.h"

namespace {
sec_plugin_t g_plugin;
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The path is kept because every run overwrites this same file with its input.
  g_path = fuzzhost::Start(&g_plugin, "") + "/users.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::WriteFile(g_path, data, size);
  // The names cover a quote and an ampersand, which XML treats specially, and the empty name. A
  // null result is accepted, as the input may hold no such user.
  for (const char* user : {"alice", "o'brien", "r&d", "dup", ""}) {
    if (char* pw = getpassword(nullptr, user)) std::free(pw);
  }
  const unsigned char session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  char* cred = nullptr;
  // Sealing may fail on arbitrary input, but a credential that was sealed must open for the same
  // user and return the same 16 key bytes.
  if (getcredential(nullptr, "alice", "2024-03-01T12:00:00Z", session, &cred) == SEC_OK) {
    char user[65];
    char expiry[26];
    unsigned char key[16];
    if (parsecredential(nullptr, cred, "alice", user, expiry, key) != SEC_OK || std::memcmp(key, session, 16) != 0) {
      abort();
    }
    std::free(cred);
  }
  return 0;
}
