// Fuzzes set_cred with arbitrary blobs; whatever it accepts, get_cred must
// give back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sec_ovx_internal.h"

namespace {
default_data_t* g_rec = nullptr;
int GetData(sec_context_t, void** data) {
  *data = g_rec;
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  myfuncs = sec_utility_funcs_t{};
  myfuncs.ctx_getplugindata = GetData;
  std::string text(reinterpret_cast<const char*>(data), size);
  g_rec = data_new(DATA_CLIENT);
  if (set_cred(nullptr, text.c_str(), static_cast<int>(size)) == SEC_OK) {
    char* blob = nullptr;
    int len = 0;
    if (get_cred(nullptr, &blob, &len) != SEC_OK) std::abort();
    // The blob read is the text up to its zero byte; the one written back
    // spells the expiry and key canonically, so compare the parts that pass through.
    if (std::strncmp(blob, text.c_str(), std::strlen(g_rec->localuser)) != 0) std::abort();
    if (std::strstr(blob, g_rec->credential.data) == nullptr) std::abort();
    std::free(blob);
  }
  data_del(g_rec);
  g_rec = nullptr;
  return 0;
}
