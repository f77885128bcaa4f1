// lib.nsport.cpp: the sender of a daemon message named by the name-service
// cache, with the port it speaks from when that is not the configured one.
// It lives with the base library's host units because it reads the message
// header of the transport.
#include <netdb.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib.ovxhdr.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "ovx_alloc.h"
#include "sockaddr.h"

extern "C" {

struct addrinfo *ns_gethostbyport_(AddrStorage_T *from, struct QRTHeader *hdr, unsigned short confPort) {
  static const char fn[] = "ns_gethostbyport_";
  addrinfo *ai = ns_getAddrinfoBySockaddr_(from);
  if (ai == nullptr) {
    char text[INET6_ADDRSTRLEN + 8];
    const char *at = from != nullptr ? sockaddr_ntop_address(from, text, sizeof text, 1) : nullptr;
    ovx::nscache::Log(LOG_ERR, "%s: ns_getAddrinfoBySockaddr_() failed, for address %s", fn,
                      at != nullptr ? at : "<unknown>");
    return nullptr;
  }
  char host[256];
  const char *canon = ai->ai_canonname != nullptr ? ai->ai_canonname : "";
  std::snprintf(host, sizeof host, "%.*s", static_cast<int>(std::strcspn(canon, ":")), canon);
  // reserved0 carries the sender's port as an unsigned 16-bit number.
  const unsigned port = hdr != nullptr ? static_cast<unsigned short>(hdr->reserved0)
                                       : static_cast<unsigned>(sockaddr_getport(from));
  std::string name = host;
  if (port != confPort) {
    char suffix[8];  // ":" and at most five digits
    std::snprintf(suffix, sizeof suffix, ":%u", port);
    name += suffix;
  }
  name.resize(std::min<size_t>(name.size(), 255));
  char *copy = ovx::Strdup(name.c_str());
  if (copy == nullptr) {
    ovx::nscache::Log(LOG_ERR, "%s: strdup() failed", fn);
    ns_freeaddrinfo(ai);
    return nullptr;
  }
  std::free(ai->ai_canonname);
  ai->ai_canonname = copy;
  return ai;
}

}  // extern "C"
