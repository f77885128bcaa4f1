// ovxhost: a small host that loads libovxdefault.so the way the product's
// plug-in framework does, initialises the plug-in and reports what it got.
//
//   ovxhost [path/to/libovxdefault.so]
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "secplugin.h"

namespace {

using InitExt = int (*)(int, const sec_utility_funcs_t*, const char*, sec_plugin_t*);
using GetEncKey = int (*)(const char*, unsigned char*, char*);

// The host keeps one record pointer per connection; this demo has one.
void* g_record = nullptr;

int GetData(sec_context_t, void** data) {
  *data = g_record;
  return 0;
}
int SetData(sec_context_t, void* data) {
  g_record = data;
  return 0;
}
int GetCallbacks(sec_context_t ctx, void** callbacks) {
  *callbacks = ctx;
  return 0;
}
int Callback(void*, int, void**, int*) { return -1; }

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(text.c_str(), f);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lib = argc > 1 ? argv[1] : OVX_LIBRARY_PATH;
  void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "ovxhost: %s\n", dlerror());
    return 1;
  }
  auto init = reinterpret_cast<InitExt>(dlsym(handle, "sec_plugin_initialize_ext"));
  auto getkey = reinterpret_cast<GetEncKey>(dlsym(handle, "getenckey"));
  if (init == nullptr || getkey == nullptr) {
    std::fprintf(stderr, "ovxhost: entry points missing\n");
    return 1;
  }

  // An installation in a scratch directory: users.xml, a key file and the
  // ovx.conf that names it.
  char dir_template[] = "/tmp/ovxhost.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    std::perror("ovxhost: mkdtemp");
    return 1;
  }
  std::string d = dir;
  WriteFile(d + "/users.xml", "<Users/>\n");
  WriteFile(d + "/ovx.key", "00112233445566778899aabbccddeeff\n");
  WriteFile(d + "/ovx.conf", "# written by ovxhost\nOVX_KEYFILE=" + d + "/ovx.key\n");
  setenv("OVX_CONFDIR", dir, 1);

  sec_utility_funcs_t funcs = {};
  funcs.callcallback = Callback;
  funcs.ctx_getplugindata = GetData;
  funcs.ctx_getcallbacks = GetCallbacks;
  funcs.ctx_setplugindata = SetData;
  sec_plugin_t plugin = {};
  std::string param = d + ",30";
  int rc = init(2, &funcs, param.c_str(), &plugin);
  std::printf("sec_plugin_initialize_ext(2, \"%s\"): %d\n", param.c_str(), rc);
  if (rc != SEC_OK) return 1;
  std::printf("plug-in name: %s, pluginver: %d\n", plugin.name, plugin.pluginver);

  unsigned char key[16];
  char msg[2048] = "";
  rc = getkey(nullptr, key, msg);
  std::printf("key from %s/ovx.key: %s%s%s\n", dir, rc == 0 ? "loaded" : "not loaded", *msg ? ": " : "", msg);
  explicit_bzero(key, sizeof key);

  int server = 0;
  std::printf("server_initialize: %d\n", plugin.server_initialize(&server));
  char* out = nullptr;
  int outlen = 0;
  rc = plugin.server_step(&server, "", 0, &out, &outlen);
  std::printf("server_step: %d, reply \"%.*s\"\n", rc, outlen, out != nullptr ? out : "");
  std::printf("server_finalize: %d\n", plugin.server_finalize(&server));
  std::printf("finalize: %d\n", plugin.finalize());
  std::free(plugin.name);

  for (const char* f : {"/users.xml", "/ovx.key", "/ovx.conf"}) unlink((d + f).c_str());
  rmdir(dir);
  return 0;
}
