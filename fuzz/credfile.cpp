// Fuzzes read_cred with arbitrary cache-file contents.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sec_ovx_internal.h"

namespace {
default_data_t* g_rec = nullptr;
std::string g_path;
int GetData(sec_context_t, void** data) {
  *data = g_rec;
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/ovxfuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  g_path = std::string(dir) + "/cc";
  setenv("OVXCC_FILE", g_path.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  myfuncs = sec_utility_funcs_t{};
  myfuncs.ctx_getplugindata = GetData;
  int fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  g_rec = data_new(DATA_CLIENT);
  read_cred(nullptr);
  data_del(g_rec);
  g_rec = nullptr;
  return 0;
}
