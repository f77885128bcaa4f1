// Weak definitions of cache functions that the host-name rules call before
// the cache core and its interface exist; the real definitions win.
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "hostname.h"

// Stand-in: the cache core's copy of the log-class word; nothing keeps it in
// step yet, so the host-name rules write no debug lines unless a test sets it.
__attribute__((weak)) int my_logclass = 0;

// Stand-in: the cache core's log hook; no hook can be installed yet, so lines
// are dropped as they are when the process has set none.
extern "C" __attribute__((weak)) void my_syslog(int, const char *) {}

// Stand-in: the cache's official-name lookup, here straight from the system
// resolver's canonical name, without caching or strip domains.
extern "C" __attribute__((weak)) char *ns_getHostNameByName_(const char *hname, char *dst, int dstlen) {
  if (hname == nullptr || *hname == '\0' || dst == nullptr || dstlen <= 0) return nullptr;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(hname, nullptr, &hints, &res) != 0 || res == nullptr) return nullptr;
  char *out = nullptr;
  if (res->ai_canonname != nullptr) {
    std::strncpy(dst, res->ai_canonname, static_cast<size_t>(dstlen) - 1);
    dst[dstlen - 1] = '\0';
    out = dst;
  }
  freeaddrinfo(res);
  return out;
}
