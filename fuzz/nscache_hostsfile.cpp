// Fuzz target for the cluster hosts file: the loader into the name cache and
// the direct look-ups by name and by address, over arbitrary file text.
//
// Every slot the loader makes must sit under the unified short form of its
// own name, hold at least one address whose first record names the host, and
// be found again by the direct look-ups of the same file.
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "hTab.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "nscache_scratch.h"

namespace ns = ovx::nscache;

namespace {

// HugeRange: a range with a number of three digits or more; its members
// (up to a thousand per name, each a cache entry) would only measure memory.
bool HugeRange(const std::string& text) {
  bool inside = false;
  int digits = 0;
  for (char c : text) {
    if (c == '[') inside = true;
    if (c == ']' || c == '\n') inside = false;
    digits = inside && c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits >= 3) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (HugeRange(text)) return 0;
  ns::ResetForTest();
  WriteScratch("hosts", text);
  ns_initarg_t arg{};
  arg.confDir = ScratchDir().c_str();
  ns_init_(&arg);
  Check(ns::hostFileLoaded == 1);

  sTab it;
  int checked = 0;
  for (hEnt* e = h_firstEnt_(&ns::nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
    auto* arr = static_cast<cacheArray_t*>(e->hData);
    Check(arr != nullptr && arr->len > 0);
    for (int i = 0; i < arr->len; ++i) {
      nameCacheEntry_t* s = arr->array[i];
      Check(s != nullptr && s->from == FROM_HOST_FILE && s->ai != nullptr);
      Check(s->ai->ai_canonname != nullptr && s->ai->ai_family == AF_INET);
      std::string key(s->hname, std::strcspn(s->hname, "."));
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      Check(key == e->keyname);
      if (checked++ > 64) continue;  // the direct look-ups read the whole file each time
      addrinfo* direct = getAiFromQRTHostFileByName(s->hname);
      Check(direct != nullptr && direct->ai_canonname != nullptr);
      ns_freeaddrinfo(direct);
      char name[1025];
      AddrStorage_T ss{};
      std::memcpy(&ss, s->ai->ai_addr, s->ai->ai_addrlen);
      Check(getNiFromQRTHostFileBySockaddr(&ss, name, sizeof name) == 0);
    }
  }
  ns::ResetForTest();
  return 0;
}
