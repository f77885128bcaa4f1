// fuzz_host.h: the least host the fuzz targets need: the standard allocator,
// one record per context and an installation in a temporary directory whose
// user-database key is the one the seeds are sealed under.
#ifndef OVX_FUZZ_HOST_H
#define OVX_FUZZ_HOST_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <initializer_list>
#include <utility>

#include "aes.h"
#include "base64.h"
#include "sec_ovx_internal.h"
#include "secplugin.h"

namespace fuzzhost {

// 2024-03-01T12:00:00Z, the clock the seeds' creation times are made for.
constexpr time_t kNow = 1709294400;
constexpr char kUserDbKeyHex[] = "2b7e151628aed2a6abf7158809cf4f3c";

struct Context {
  void* data = nullptr;
};

inline int GetData(sec_context_t c, void** d) {
  *d = static_cast<Context*>(c)->data;
  return 0;
}
inline int SetData(sec_context_t c, void* d) {
  static_cast<Context*>(c)->data = d;
  return 0;
}
inline int GetCallbacks(sec_context_t c, void** callbacks) {
  *callbacks = c;
  return 0;
}
inline int NoCallback(void*, int, void**, int*) { return -1; }

inline void WriteFile(const std::string& path, const void* data, size_t len) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (len > 0 && std::fwrite(data, 1, len, f) != len) abort();
  std::fclose(f);
}

inline void UserDbKey(unsigned char key[16]) {
  for (int i = 0; i < 16; ++i) {
    unsigned v = 0;
    std::sscanf(kUserDbKeyHex + 2 * i, "%2x", &v);
    key[i] = static_cast<unsigned char>(v);
  }
}

// UsersXml writes a user database with the given users and passwords sealed
// under the seeds' key.
inline std::string UsersXml(std::initializer_list<std::pair<const char*, const char*>> users) {
  unsigned char key[16];
  UserDbKey(key);
  std::string xml = "<?xml version=\"1.0\"?>\n<UserDatabase xmlns=\"http://schemas.ovxdefault.org/ovx/2005/05/schema\">"
                    "<UserList>\n";
  for (const auto& [user, password] : users) {
    unsigned char* sealed = nullptr;
    unsigned int len = 0;
    if (aes_cbc_encrypt(reinterpret_cast<const unsigned char*>(password), std::strlen(password), &sealed, &len, key) != 0) {
      abort();
    }
    std::string text(4 * ((len + 2) / 3), '\0');
    s_b64_encode(text.data(), sealed, len);
    std::free(sealed);
    xml += std::string("<UserEntry><User>") + user + "</User><Password>" + text + "</Password></UserEntry>\n";
  }
  return xml + "</UserList></UserDatabase>\n";
}

// Start writes the settings file and |users_xml| into a new directory and
// initialises the plug-in with it; returns the directory.
inline std::string Start(sec_plugin_t* plugin, const std::string& users_xml) {
  char tmpl[] = "/tmp/ovxfuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  static std::string dir;
  dir = tmpl;
  // Replays run under CTest: leave nothing behind in /tmp.
  std::atexit([] {
    unlink((dir + "/settings").c_str());
    unlink((dir + "/users.xml").c_str());
    rmdir(dir.c_str());
  });
  std::string settings = std::string("OVX_DEFAULT_USERDB_KEY=") + kUserDbKeyHex + "\n";
  WriteFile(dir + "/settings", settings.data(), settings.size());
  WriteFile(dir + "/users.xml", users_xml.data(), users_xml.size());
  setenv("OVX_SETTINGS_FILE", (dir + "/settings").c_str(), 1);
  unsetenv("OVX_CONFDIR");
  unsetenv("OVX_KEYFILE");
  static sec_utility_funcs_t funcs = {};
  funcs.callcallback = NoCallback;
  funcs.ctx_getplugindata = GetData;
  funcs.ctx_getcallbacks = GetCallbacks;
  funcs.ctx_setplugindata = SetData;
  if (sec_plugin_initialize(&funcs, dir.c_str(), plugin) != SEC_OK) abort();
  ovx::clockSource = [](ovx::ClockReading* r, bool) { *r = {kNow * 1000000, 0, 0}; };
  return dir;
}

}  // namespace fuzzhost

#endif
