// sockaddr_internal.h: helpers of the socket-address unit that tests reach.
// OVX_INTERNAL_HEADER (C++ only, not part of the installed C surface).
#ifndef OVX_SOCKADDR_INTERNAL_H
#define OVX_SOCKADDR_INTERNAL_H

#include <netinet/in.h>

// enableSupportIPv6: the IPv6 switch, written only by controlSupport4IPv6.
extern "C" int enableSupportIPv6;

namespace ovx {

// IsGlobalIPv6 says whether a is worth binding to when probing IPv6: not ::,
// ::1, multicast, link-local, site-local, IPv4-mapped or IPv4-compatible.
bool IsGlobalIPv6(const struct in6_addr &a);

}  // namespace ovx

#endif
