// Functions that sockets and message headers call whose own units are not
// built yet: the channel table's operations, the cluster-information client's
// channels and address family, and the name-service cache's address look-up. Each weak
// body gives way to the real definition; the issue that builds it deletes
// the stand-in here.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "lib.err.h"
#include "ovx_api.h"
#include "sockaddr.h"
#include "sockaddr_internal.h"

namespace {

// CopyRecord copies one resolver record into separate blocks, the way the
// cache hands out its lists, so ns_freeaddrinfo releases either kind.
addrinfo *CopyRecord(const addrinfo *ai) {
  auto *r = static_cast<addrinfo *>(std::calloc(1, sizeof(addrinfo)));
  if (r == nullptr) return nullptr;
  *r = *ai;
  r->ai_next = nullptr;
  r->ai_canonname = nullptr;
  r->ai_addr = static_cast<sockaddr *>(std::malloc(ai->ai_addrlen));
  if (r->ai_addr == nullptr ||
      (ai->ai_canonname != nullptr && (r->ai_canonname = strdup(ai->ai_canonname)) == nullptr)) {
    std::free(r->ai_addr);
    std::free(r);
    return nullptr;
  }
  std::memcpy(r->ai_addr, ai->ai_addr, ai->ai_addrlen);
  return r;
}

}  // namespace

extern "C" {

// Stand-in: the channel table's socket look-up; until channels can be
// opened every number is outside the table.
OVX_API __attribute__((weak)) int chanSock_(int) {
  qrerrno = 82;
  return -1;
}

// Stand-in: the cluster-information client's daemon channels, all closed
// until the client exists.
OVX_API __attribute__((weak)) int vaqchans_[4] = {-1, -1, -1, -1};

// Stand-in: the client's address family; until it probes and reads its
// setting, IPv4.
OVX_API __attribute__((weak)) int getMyAddressFamily(void) { return AF_INET; }

// Stand-in: the name-service cache's forward look-up, here straight from
// the system resolver (through the IPv6 switch), without caching.
OVX_API __attribute__((weak)) addrinfo *ns_getAddrinfoByName_(const char *hname) {
  if (hname == nullptr || *hname == '\0') return nullptr;
  addrinfo *res = nullptr;
  if (my_getaddrinfo_(hname, -1, AI_CANONNAME, AF_UNSPEC, SOCK_STREAM, &res) != 0) return nullptr;
  addrinfo *head = nullptr;
  addrinfo **tail = &head;
  for (const addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
    *tail = CopyRecord(ai);
    if (*tail == nullptr) break;
    tail = &(*tail)->ai_next;
  }
  freeaddrinfo(res);
  return head;
}

}  // extern "C"
