/* resolverchild.h: host look-ups guarded by a time-out. Before the process
 * asks the system resolver itself, a long-lived forked child, the resolver
 * child, makes the same look-up; only when it answers in time that the
 * look-up succeeds does the process make it too. A look-up that the child
 * refuses, or does not answer in time, fails without the process's resolver
 * being called, so a hanging name service costs a caller at most the
 * time-out.
 *
 * There are two independent copies, each with its own child and time-out:
 * the name-service cache's (nb_my_getaddrinfo_, nb_getnameinfo; time-out set
 * with ns_setNSLookupTimeout) and the host-entry cache's (nb_gethostbyname,
 * nb_gethostbyaddr; time-out libHostLookupTimeout). A negative time-out, the
 * default, means no child: the look-up is made directly. One thread at a
 * time. Writing to a child that has gone never raises SIGPIPE in the process,
 * and ended children are reaped. */
#ifndef OVX_RESOLVERCHILD_H
#define OVX_RESOLVERCHILD_H

#include <sys/socket.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct addrinfo;
struct hostent;

/* libHostLookupTimeout: the host-entry copy's time-out in milliseconds; -1
 * (the default), or any negative value, means no resolver child. Only the
 * host process sets it. */
OVX_API extern int libHostLookupTimeout;

/* nb_my_getaddrinfo_ is my_getaddrinfo_ (sockaddr.h) with the same
 * arguments and results, guarded by the name-service copy: EAI_NONAME,
 * without calling it, when the child refuses |node| or does not answer in
 * time. A null node is passed straight on. */
OVX_API int nb_my_getaddrinfo_(const char *node, int port, int flag, int family, int type,
                               struct addrinfo **addr);

/* nb_getnameinfo is the system's getnameinfo, guarded by the name-service
 * copy: EAI_NONAME, without calling it, when the child refuses the address
 * or does not answer in time. */
OVX_API int nb_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, socklen_t hostlen,
                           char *serv, socklen_t servlen, int flags);

/* nb_gethostbyname is the system's gethostbyname (its static entry, valid
 * until the next look-up), guarded by the host-entry copy: null, without
 * calling it, when the child refuses |name| or does not answer in time. */
OVX_API struct hostent *nb_gethostbyname(const char *name);

/* nb_gethostbyaddr is the system's gethostbyaddr of the 4-byte IPv4 address
 * at |addr| (network byte order), guarded like nb_gethostbyname. */
OVX_API struct hostent *nb_gethostbyaddr(const void *addr);

OVX_EXTERN_C_END

#endif
