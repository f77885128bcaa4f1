// Functions that sockets, message headers and channels call whose own units
// are being built elsewhere: the configuration's security option and port
// policy, the host-entry cache's peer text, the cluster-information
// client's channels and address family, and the name-service cache's
// address look-up. Each weak
// body gives way to the real definition; the issue that builds it deletes
// the stand-in here.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.err.h"
#include "ovx_api.h"
#include "sockaddr.h"
#include "sockaddr_internal.h"

namespace {

// The bits of an unset QRT_STRICT_CHECKING: EMPTY (1) and ENHANCED (4).
constexpr int kUnsetOptionMask = (1 << 1) | (1 << 4);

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

// Stand-in: the security option mask of the configuration layer; until it
// decodes QRT_STRICT_CHECKING, the mask is that of an unset setting, so
// headers take the default 72-byte form.
OVX_API __attribute__((weak)) int getSecOptionMask(int mask) {
  return mask >= 0 && mask < 31 && (kUnsetOptionMask & (1 << mask)) != 0 ? 1 : 0;
}

// Stand-in: the configuration's port policy; until it reads
// QRT_NON_PRIVILEGED_PORTS it answers as for an unset value: non-privileged.
OVX_API __attribute__((weak)) int nonPrivilegedPorts(void) { return 1; }

// Stand-in: the configuration's IPv6 switch, which it hands to the address
// layer; until it exists the address layer's own switch is the answer.
OVX_API __attribute__((weak)) int isEnableSupport4IPv6(void) { return enableSupportIPv6; }

// Stand-in: the configuration's port policy for root's qradmin; until it
// exists, qradmin has not asked to override the setting.
OVX_API __attribute__((weak)) int overrideNonPriPortsSetting(void) { return 0; }

// Stand-in: the configuration's enforced privileged ports; until it exists,
// nothing enforces them.
OVX_API __attribute__((weak)) int enforcePPort(void) { return 0; }

// Stand-in: the host-entry cache's text of an IPv4 peer, "a.b.c.d:port" in
// one buffer that the next call overwrites.
OVX_API __attribute__((weak)) char *sockAdd2Str_(struct sockaddr_in *from) {
  static char text[24];
  char addr[INET_ADDRSTRLEN] = "";
  if (from != nullptr) inet_ntop(AF_INET, &from->sin_addr, addr, sizeof addr);
  std::snprintf(text, sizeof text, "%s:%d", addr, from != nullptr ? ntohs(from->sin_port) : 0);
  return text;
}

// Stand-in: the cluster-information client's daemon channels, all closed
// until the client exists.
OVX_API __attribute__((weak)) int vaqchans_[4] = {-1, -1, -1, -1};

// Stand-in: the client forgetting its channels once the channel layer has
// closed them all.
OVX_API __attribute__((weak)) void resetVaqChans_(void) {
  for (int &chan : vaqchans_) chan = -1;
}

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
