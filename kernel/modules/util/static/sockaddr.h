/* sockaddr.h: the socket-address type of the base library and the helpers
 * every unit that handles a network address goes through (port, comparison,
 * text, special addresses, IPv4-mapped IPv6), with the process-wide IPv6
 * switch and the cached IPv4/IPv6 probes.
 *
 * "Unsupported" below means a null pointer or a family other than AF_INET and
 * AF_INET6. Ports are taken and given in host order. Nothing here logs or
 * sets qrerrno. */
#ifndef OVX_SOCKADDR_H
#define OVX_SOCKADDR_H

#include <sys/socket.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct addrinfo;

/* AddrStorage_T: storage for any socket address; the first field is the
 * family. */
typedef struct sockaddr_storage AddrStorage_T;

/* Selectors of the special addresses. */
#define ADDR_SPECIAL_LOOPBACK 1 /* 127.0.0.1 or ::1 */
#define ADDR_SPECIAL_ANY 2      /* 0.0.0.0 or :: */

/* controlSupport4IPv6 sets the process-wide IPv6 switch (0 from load) to
 * val. While it is 0 no IPv6 address is resolved or parsed. */
OVX_API void controlSupport4IPv6(int val);

/* my_getaddrinfo_ resolves host with getaddrinfo: hints carry flag, type and
 * family (AF_INET whatever family says while the IPv6 switch is off); a
 * non-negative port is passed as its decimal text, a negative one as no
 * service. Returns 0 and the resolver's own list in *addr (release it with
 * freeaddrinfo), or the resolver's error code; a null addr gives EAI_SYSTEM
 * with errno EINVAL. */
OVX_API int my_getaddrinfo_(const char *host, int port, int flag, int family, int type,
                            struct addrinfo **addr);

/* sockaddr_isaddrspecial returns 1 when ss holds the address chosen by
 * selector (ADDR_SPECIAL_*; ::ffff:127.0.0.1 counts as loopback, ::ffff:0.0.0.0
 * is not the wildcard), else 0, also for unsupported or an unknown selector. */
OVX_API int sockaddr_isaddrspecial(AddrStorage_T *ss, int selector);

/* sockaddr_setaddrspecial writes the address bytes of the selected special
 * address of ss's family, leaving family and port as they were. Returns 0, or
 * -1 for unsupported or an unknown selector (ss unchanged). */
OVX_API int sockaddr_setaddrspecial(AddrStorage_T *ss, int selector);

/* sockaddr_cmpaddr compares only the address bytes of two addresses of one
 * family: 0 when equal, else the non-zero byte-wise comparison result; -1 when
 * either is unsupported or the families differ. */
OVX_API int sockaddr_cmpaddr(AddrStorage_T *ss1, AddrStorage_T *ss2);

/* sockaddr_cmpaddr2 is sockaddr_cmpaddr, except that an IPv4 address and its
 * IPv4-mapped IPv6 form compare equal (it overwrites the result storage of
 * convertFromIPv4MappedIPv6 when it converts). */
OVX_API int sockaddr_cmpaddr2(AddrStorage_T *ss1, AddrStorage_T *ss2);

/* sockaddr_cmpport returns 0 for the same port, 1 for different ports, -1 when
 * either is unsupported or the families differ. */
OVX_API int sockaddr_cmpport(AddrStorage_T *ss1, AddrStorage_T *ss2);

/* sockaddr_setport stores the low 16 bits of port in ss. Returns 0, or -1 for
 * unsupported or a negative port (ss unchanged). */
OVX_API int sockaddr_setport(AddrStorage_T *ss, int port);

/* sockaddr_getport returns the port of ss (0 to 65535), or -1 for
 * unsupported. */
OVX_API int sockaddr_getport(AddrStorage_T *ss);

/* sockaddr_ntop_address writes the address text of ss into dst (dstlen bytes,
 * IPv6 without brackets); when flag is 1 and the port is not 0 it appends
 * ":" and the port if text and suffix fit in dstlen with the terminator.
 * Returns dst, or null for unsupported, a null dst, dstlen <= 0 or a buffer
 * too short for the address text. */
OVX_API char *sockaddr_ntop_address(AddrStorage_T *ss, char dst[], int dstlen, int flag);

/* sockaddr_pton parses src as dotted-decimal IPv4 or, while the IPv6 switch
 * is on, as IPv6 text, and writes only the family and the address bytes of ss
 * (port and the rest keep their content). Returns 0, or -1 (ss unchanged). */
OVX_API int sockaddr_pton(AddrStorage_T *ss, const char *src);

/* sockaddr_size returns sizeof(struct sockaddr_in) or sizeof(struct
 * sockaddr_in6) for ss's family, as bind and connect expect; -1 for
 * unsupported. */
OVX_API int sockaddr_size(AddrStorage_T *ss);

/* straddr_isIPv4 returns 1 when text is a four-part dotted-decimal IPv4
 * address, else 0 (also for null). */
OVX_API int straddr_isIPv4(const char *text);

/* straddr_isIPv6 returns 1 when text is an IPv6 address in a standard textual
 * form (without brackets or zone), else 0 (also for null). */
OVX_API int straddr_isIPv6(const char *text);

/* ipv4enabled returns 1 when this host can create IPv4 stream sockets, 0 when
 * the family is not supported, -1 when the probe failed otherwise (the next
 * call probes again). A 0 or 1 is kept for the life of the process. */
OVX_API int ipv4enabled(void);

/* ipv6enabled returns 0 while the IPv6 switch is off (without probing);
 * otherwise 1 when a global IPv6 address of this host's name can be bound, 0
 * when the name has no IPv6 address, -1 when none could be bound (the next
 * call probes again). A 0 or 1 is kept for the life of the process. */
OVX_API int ipv6enabled(void);

/* convertToIPv4MappedIPv6 returns the IPv4-mapped IPv6 form of the IPv4
 * address ss, port copied, in storage of the library overwritten by the next
 * call (the caller copies it and does not free it); null when ss is null or
 * not IPv4. */
OVX_API AddrStorage_T *convertToIPv4MappedIPv6(AddrStorage_T *ss);

/* convertToIPv4MappedIPv6_r writes the mapped form of ipv4addr, port copied,
 * into ipv6addr (cleared first). Returns 0, or -1 when either is null or
 * ipv4addr is not IPv4. */
OVX_API int convertToIPv4MappedIPv6_r(AddrStorage_T *ipv4addr, AddrStorage_T *ipv6addr);

/* convertFromIPv4MappedIPv6 returns the IPv4 address made of the last four
 * address bytes of the IPv6 address ss (mapped or not), port copied, in
 * storage of the library overwritten by the next call (the caller copies it
 * and does not free it); null when ss is null or not IPv6. */
OVX_API AddrStorage_T *convertFromIPv4MappedIPv6(AddrStorage_T *ss);

OVX_EXTERN_C_END

#endif
