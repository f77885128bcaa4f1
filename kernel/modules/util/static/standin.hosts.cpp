// Stand-ins for the name-service cache, which is not built yet: the functions
// that the host-name rules and the base library call. The weak ones give way
// to the real definitions.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "hostname.h"
#include "nscache.h"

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

// Stand-in: the cache itself is not built yet; until it is there is no copy of
// the class word to update.
extern "C" void ns_setLogClass(int) {}

// Stand-in: the cache's unified own host name; until it exists, the system's.
extern "C" char* qr_getmyhostname2(void) {
  static char name[1025];
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return nullptr;
  name[sizeof name - 1] = '\0';
  return name;
}
