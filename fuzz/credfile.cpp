// Fuzzes read_cred with arbitrary cache-file contents.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sec_ovx_internal.h"

namespace {

default_data_t* g_rec = nullptr;

int GetData(sec_context_t, void** data) {
  *data = g_rec;
  return 0;
}

// CacheDir is the folder of the cache file, made once per process under
// TMPDIR (else /tmp) and removed with the file when the process ends.
struct CacheDir {
  std::string dir;
  std::string file;
  CacheDir() {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ovxfuzz.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    file = dir + "/cc";
  }
  ~CacheDir() {
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
  }
};

const CacheDir& Cache() {
  static CacheDir cache;
  return cache;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("OVXCC_FILE", Cache().file.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  myfuncs = sec_utility_funcs_t{};
  myfuncs.ctx_getplugindata = GetData;
  int fd = ::open(Cache().file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  g_rec = data_new(DATA_CLIENT);
  read_cred(nullptr);
  data_del(g_rec);
  g_rec = nullptr;
  return 0;
}
