// sockaddr.cpp: socket-address helpers, the IPv6 switch and the family probes.
#include "sockaddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sockaddr_internal.h"

// Works on IPv4 and IPv6 addresses held in one generic storage type. Calls that take such an
// address check its family first, then reach the address bytes or port through small casting
// helpers, so the two families share most paths. Ports stay in network order inside the storage
// and are converted only in the set and get calls. The IPv6 switch decides whether resolving,
// parsing and the IPv6 probe admit that family, so it has to be set before them. Probe answers and
// two conversion results live in process-wide variables.
int enableSupportIPv6 = 0;

namespace {

// For both probes -1 means not settled yet; 0 and 1 are final and are returned without probing
// again.
int g_ipv4Probe = -1;
int g_ipv6Probe = -1;
// One result slot per conversion direction, so converting to IPv6 does not disturb an earlier IPv4
// result.
AddrStorage_T g_mappedResult;
AddrStorage_T g_ipv4Result;

// Ten zero bytes and two 0xff bytes, the start of every ::ffff:a.b.c.d address; the IPv4 address
// fills the remaining four.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Guards the helpers below, which dereference without a null check and treat any family other than
// AF_INET as IPv6.
bool Supported(const AddrStorage_T *ss) {
  return ss != nullptr && (ss->ss_family == AF_INET || ss->ss_family == AF_INET6);
}

sockaddr_in *In4(AddrStorage_T *ss) { return reinterpret_cast<sockaddr_in *>(ss); }
sockaddr_in6 *In6(AddrStorage_T *ss) { return reinterpret_cast<sockaddr_in6 *>(ss); }

// AddrBytes points at the address bytes of a supported address and gives
// their count.
unsigned char *AddrBytes(AddrStorage_T *ss, size_t *len) {
  if (ss->ss_family == AF_INET) {
    *len = 4;
    return reinterpret_cast<unsigned char *>(&In4(ss)->sin_addr);
  }
  *len = 16;
  return reinterpret_cast<unsigned char *>(&In6(ss)->sin6_addr);
}

// The field is in network order; callers that need the number apply ntohs or htons themselves.
in_port_t *PortField(AddrStorage_T *ss) {
  return ss->ss_family == AF_INET ? &In4(ss)->sin_port : &In6(ss)->sin6_port;
}

bool IsMapped(const in6_addr &a) { return std::memcmp(a.s6_addr, kMappedPrefix, 12) == 0; }

bool IsMappedIPv6(AddrStorage_T *ss) {
  return ss->ss_family == AF_INET6 && IsMapped(In6(ss)->sin6_addr);
}

// MapInto fills a cleared IPv6 address with the mapped form of ipv4 and its port.
void MapInto(AddrStorage_T *ipv4, AddrStorage_T *out) {
  sockaddr_in v4 = *In4(ipv4);  // ipv4 and out may be the same storage
  sockaddr_in6 *v6 = In6(out);
  std::memset(v6, 0, sizeof *v6);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = v4.sin_port;
  std::memcpy(v6->sin6_addr.s6_addr, kMappedPrefix, 12);
  std::memcpy(v6->sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
}

}  // namespace

namespace ovx {

bool IsGlobalIPv6(const in6_addr &a) {
  const unsigned char *b = a.s6_addr;
  static const unsigned char kZero[12] = {};
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return false;
  if (b[0] == 0xff) return false;                        // multicast
  // The mask keeps the top two bits of the second byte, so fe80 to febf match: 0xbf & 0xc0 is
  // 0x80.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local
  if (IsMapped(a)) return false;
  // Runs after the mapped test, whose 0xff bytes would not match twelve zeros; it catches forms
  // such as ::192.0.2.1.
  if (std::memcmp(b, kZero, 12) == 0) return false;  // IPv4-compatible
  return true;
}

}  // namespace ovx

void controlSupport4IPv6(int val) { enableSupportIPv6 = val; }

int my_getaddrinfo_(const char *host, int port, int flag, int family, int type,
                    struct addrinfo **addr) {
  if (addr == nullptr) {
    errno = EINVAL;
    return EAI_SYSTEM;
  }
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = flag;
  // With the switch off, even a caller asking for AF_INET6 gets an IPv4 look-up.
  hints.ai_family = enableSupportIPv6 ? family : AF_INET;
  hints.ai_socktype = type;
  if (port < 0) return getaddrinfo(host, nullptr, &hints, addr);
  // Sixteen bytes hold any non-negative int, at most ten digits and the terminator.
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  return getaddrinfo(host, service, &hints, addr);
}

int sockaddr_isaddrspecial(AddrStorage_T *ss, int selector) {
  if (!Supported(ss)) return 0;
  if (ss->ss_family == AF_INET) {
    const in_addr_t a = ntohl(In4(ss)->sin_addr.s_addr);
    if (selector == ADDR_SPECIAL_ANY) return a == INADDR_ANY;
    if (selector == ADDR_SPECIAL_LOOPBACK) return a == INADDR_LOOPBACK;
    return 0;
  }
  const in6_addr &a = In6(ss)->sin6_addr;
  if (selector == ADDR_SPECIAL_ANY) return IN6_IS_ADDR_UNSPECIFIED(&a) ? 1 : 0;
  if (selector == ADDR_SPECIAL_LOOPBACK) {
    // IN6_IS_ADDR_LOOPBACK matches only ::1, so the mapped form needs its own comparison of the
    // last four bytes.
    if (IsMapped(a)) {
      static const unsigned char kLoop4[4] = {127, 0, 0, 1};
      return std::memcmp(a.s6_addr + 12, kLoop4, 4) == 0;
    }
    return IN6_IS_ADDR_LOOPBACK(&a) ? 1 : 0;
  }
  return 0;
}

int sockaddr_setaddrspecial(AddrStorage_T *ss, int selector) {
  if (!Supported(ss) || (selector != ADDR_SPECIAL_ANY && selector != ADDR_SPECIAL_LOOPBACK))
    return -1;
  const bool loop = selector == ADDR_SPECIAL_LOOPBACK;
  if (ss->ss_family == AF_INET)
    In4(ss)->sin_addr.s_addr = htonl(loop ? INADDR_LOOPBACK : INADDR_ANY);
  else
    In6(ss)->sin6_addr = loop ? in6addr_loopback : in6addr_any;
  return 0;
}

int sockaddr_cmpaddr(AddrStorage_T *ss1, AddrStorage_T *ss2) {
  if (!Supported(ss1) || !Supported(ss2) || ss1->ss_family != ss2->ss_family) return -1;
  size_t len;
  const unsigned char *a = AddrBytes(ss1, &len);
  // Rely only on zero or non-zero: memcmp may itself return -1, which looks the same as the
  // mismatch result above.
  return std::memcmp(a, AddrBytes(ss2, &len), len);
}

int sockaddr_cmpaddr2(AddrStorage_T *ss1, AddrStorage_T *ss2) {
  // At most one side is converted, so the single IPv4 result slot is enough. Two mapped addresses
  // fall through and are compared as plain IPv6 bytes.
  if (Supported(ss1) && Supported(ss2)) {
    if (IsMappedIPv6(ss1) && ss2->ss_family == AF_INET)
      return sockaddr_cmpaddr(convertFromIPv4MappedIPv6(ss1), ss2);
    if (ss1->ss_family == AF_INET && IsMappedIPv6(ss2))
      return sockaddr_cmpaddr(ss1, convertFromIPv4MappedIPv6(ss2));
  }
  return sockaddr_cmpaddr(ss1, ss2);
}

int sockaddr_cmpport(AddrStorage_T *ss1, AddrStorage_T *ss2) {
  if (!Supported(ss1) || !Supported(ss2) || ss1->ss_family != ss2->ss_family) return -1;
  // Equality is the same in either byte order, so no conversion is needed.
  return *PortField(ss1) == *PortField(ss2) ? 0 : 1;
}

int sockaddr_setport(AddrStorage_T *ss, int port) {
  // Larger values wrap instead of failing: 70000 & 0xffff stores port 4464.
  if (!Supported(ss) || port < 0) return -1;
  *PortField(ss) = htons(static_cast<uint16_t>(port & 0xffff));
  return 0;
}

int sockaddr_getport(AddrStorage_T *ss) {
  if (!Supported(ss)) return -1;
  return ntohs(*PortField(ss));
}

char *sockaddr_ntop_address(AddrStorage_T *ss, char dst[], int dstlen, int flag) {
  if (!Supported(ss) || dst == nullptr || dstlen <= 0) return nullptr;
  size_t len;
  const unsigned char *bytes = AddrBytes(ss, &len);
  if (inet_ntop(ss->ss_family, bytes, dst, static_cast<socklen_t>(dstlen)) == nullptr)
    return nullptr;
  if (flag == 1) {
    const int port = sockaddr_getport(ss);
    if (port != 0) {
      char suffix[8];
      const int n = std::snprintf(suffix, sizeof suffix, ":%d", port);
      const size_t used = std::strlen(dst);
      if (used + static_cast<size_t>(n) < static_cast<size_t>(dstlen))
        std::memcpy(dst + used, suffix, static_cast<size_t>(n) + 1);
    }
  }
  return dst;
}

int sockaddr_pton(AddrStorage_T *ss, const char *src) {
  if (ss == nullptr || src == nullptr) return -1;
  // Parsing goes into a local first, so text that fails leaves ss untouched.
  in_addr a4;
  if (inet_pton(AF_INET, src, &a4) == 1) {
    ss->ss_family = AF_INET;
    In4(ss)->sin_addr = a4;
    return 0;
  }
  in6_addr a6;
  if (enableSupportIPv6 && inet_pton(AF_INET6, src, &a6) == 1) {
    ss->ss_family = AF_INET6;
    In6(ss)->sin6_addr = a6;
    return 0;
  }
  return -1;
}

int sockaddr_size(AddrStorage_T *ss) {
  if (!Supported(ss)) return -1;
  return ss->ss_family == AF_INET ? static_cast<int>(sizeof(sockaddr_in))
                                  : static_cast<int>(sizeof(sockaddr_in6));
}

int straddr_isIPv4(const char *text) {
  in_addr a;
  return text != nullptr && inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int straddr_isIPv6(const char *text) {
  in6_addr a;
  return text != nullptr && inet_pton(AF_INET6, text, &a) == 1 ? 1 : 0;
}

int ipv4enabled(void) {
  if (g_ipv4Probe == -1) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      close(s);
      g_ipv4Probe = 1;
    } else if (errno == EAFNOSUPPORT) {
      g_ipv4Probe = 0;
    }
    // Any other failure (descriptors or memory running out) says nothing about
    // the family, so the next call asks again.
  }
  return g_ipv4Probe;
}

int ipv6enabled(void) {
  // Tested before the cached answer, so switching IPv6 off takes effect even after a successful
  // probe.
  if (!enableSupportIPv6) return 0;
  if (g_ipv6Probe != -1) return g_ipv6Probe;
  char name[1025];
  if (gethostname(name, sizeof name) != 0) name[0] = '\0';
  // gethostname may leave a truncated name without a terminator.
  name[sizeof name - 1] = '\0';
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET6;
  struct addrinfo *list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) {
    g_ipv6Probe = 0;
    return 0;
  }
  for (struct addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET6 || ai->ai_addr == nullptr ||
        ai->ai_addrlen < sizeof(sockaddr_in6))
      continue;
    // Loopback and link-local addresses may bind on a host without usable IPv6, so they prove
    // nothing here.
    if (!ovx::IsGlobalIPv6(reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr)) continue;
    const int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) continue;
    // No service was given to the resolver, so the port is 0 and bind picks a free one instead of
    // clashing with a running server.
    const bool bound = bind(s, ai->ai_addr, ai->ai_addrlen) == 0;
    close(s);
    if (bound) {
      g_ipv6Probe = 1;
      break;
    }
  }
  freeaddrinfo(list);
  // Still -1 when no candidate could be bound, which makes the next call probe again.
  return g_ipv6Probe;
}

AddrStorage_T *convertToIPv4MappedIPv6(AddrStorage_T *ss) {
  if (ss == nullptr || ss->ss_family != AF_INET) return nullptr;
  MapInto(ss, &g_mappedResult);
  return &g_mappedResult;
}

int convertToIPv4MappedIPv6_r(AddrStorage_T *ipv4addr, AddrStorage_T *ipv6addr) {
  if (ipv4addr == nullptr || ipv6addr == nullptr || ipv4addr->ss_family != AF_INET) return -1;
  MapInto(ipv4addr, ipv6addr);
  return 0;
}

AddrStorage_T *convertFromIPv4MappedIPv6(AddrStorage_T *ss) {
  if (ss == nullptr || ss->ss_family != AF_INET6) return nullptr;
  sockaddr_in6 v6 = *In6(ss);  // ss may be the result storage itself
  std::memset(&g_ipv4Result, 0, sizeof g_ipv4Result);
  sockaddr_in *v4 = In4(&g_ipv4Result);
  v4->sin_family = AF_INET;
  v4->sin_port = v6.sin6_port;
  // The prefix is not checked, so any IPv6 address yields its last four bytes; callers needing a
  // true mapped address test that first, as sockaddr_cmpaddr2 does.
  std::memcpy(&v4->sin_addr, v6.sin6_addr.s6_addr + 12, 4);
  return &g_ipv4Result;
}
