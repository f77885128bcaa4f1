/* lib.sock.h: the base library's sockets: descriptors above 2, privileged
 * client ports, listening sockets, the server-socket object, a TCP connect
 * by host name, the pool of sockets parked from descriptor 20, and the test
 * of whether a descriptor belongs to the library.
 *
 * Results are a descriptor (or 0) on success and -1 (or null) on failure
 * with qrerrno set: 3 bad arguments, 7 a socket operation, 8 accept, 12 a
 * time-out, 23 memory, 46 an unknown host, 70 connect, 71 the wait, 86
 * another system call. Ports are in host order. */
#ifndef OVX_LIB_SOCK_H
#define OVX_LIB_SOCK_H

#include <sys/socket.h>
#include <sys/time.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* svrsock: a listening socket with what it listens on. */
typedef struct svrsock {
  int sockfd;                 /* listening descriptor */
  int port;                   /* the port it listens on */
  struct sockaddr *localAddr; /* 256-byte address buffer, owned by the object */
  int backlog;
  int options;                /* stored unchanged for the creating program */
} qr_svrsock_t;

/* SVRSOCK_ADDR_SIZE: the size of an svrsock's address buffer. */
#define SVRSOCK_ADDR_SIZE 256

/* currentsocket_: the first parked descriptor still free (20 at start and
 * once the pool is opened); host programs take parked sockets from here up. */
OVX_API extern int currentsocket_;

/* Socket_ is Socket2 with a fourth argument of 0. */
OVX_API int Socket_(int domain, int type, int protocol);

/* Socket2 creates a socket of |domain| while IPv6 support is on, else of
 * AF_INET, and returns it as a descriptor above 2 (descriptors 0 to 2 that
 * it took meanwhile are closed again), or -1. |unused| is not used. */
OVX_API int Socket2(int domain, int type, int protocol, int unused);

/* nonStdSocket is Socket2 without the IPv6 switch: the domain is taken as
 * given. */
OVX_API int nonStdSocket(int domain, int type, int protocol);

/* get_nonstd_desc_ returns |desc| when it is 3 or more; else a duplicate
 * above 2, every descriptor below 3 it passed through (desc included) being
 * closed; -1 for a negative descriptor or a failed dup (desc then stays
 * open). */
OVX_API int get_nonstd_desc_(int desc);

/* io_nonblock_ sets the status flags to O_NONBLOCK alone; io_block_ clears
 * O_NONBLOCK and keeps the others. fcntl's result. */
OVX_API int io_nonblock_(int s);
OVX_API int io_block_(int s);

/* bindPrivPort binds |s| to the next free privileged port of a process-wide
 * counter that runs from 1023 down to 512 and then wraps to 1023, moving on
 * after every attempt; ports in use are passed over (up to 512 attempts),
 * any other bind error (EACCES when not privileged) ends the search. 0, or
 * -1 with qrerrno 3 (bad arguments) or 7 and a log line. |addr| receives the
 * port and must hold |len| bytes. */
OVX_API int bindPrivPort(int s, struct sockaddr *addr, int len);

/* CreateSock_ is CreateSock2 with options 0. */
OVX_API int CreateSock_(int domain, int type);

/* CreateSock2 returns an unconnected close-on-exec socket of AF_INET or
 * AF_INET6 bound to the wildcard address: on a privileged port when the
 * effective user is root and QRT_AUTH is unset or |options| has bit value 2,
 * else on a port the system chooses. */
OVX_API int CreateSock2(int domain, int type, int options);

/* CreateSockEzkar_ is CreateSockEzkar2 with options 0. */
OVX_API int CreateSockEzkar_(int domain, int type);

/* CreateSockEzkar2 is CreateSock2 for the external-authentication path, with
 * its own port counter: privileged ports (1023 down to 512, wrapping) only
 * for root when non-privileged ports are not configured and QRT_AUTH is
 * unset. |options| is not used. */
OVX_API int CreateSockEzkar2(int domain, int type, int options);

/* TcpCreate_ returns a stream socket listening on |port| (backlog 1024,
 * SO_REUSEADDR) when |service| is nonzero, else an unbound stream socket.
 * |domain| is AF_INET, AF_INET6 or 0 (either; only with |service|). Failure:
 * -1 (bad arguments, the resolver, no socket created), -2 (the last bind
 * failed), -3 (listen failed). */
OVX_API int TcpCreate_(int domain, int service, int port);

/* createSock2PortRange returns a stream socket listening on the first free
 * port from |minPort| to |maxPort|, or on a port the system chooses when
 * minPort > maxPort or both are 0 (then with TcpCreate_'s results); -1 with
 * a log line when every port of the range is taken. */
OVX_API int createSock2PortRange(int domain, int minPort, int maxPort);

/* svrsockCreate_ returns a new listening server socket: bound to |addr| when
 * given, else to the wildcard address of the IPv6 family when IPv6 is usable
 * (else IPv4) on |port| (0: the system chooses, read back into port). A
 * backlog below 1 becomes 1024. Null with qrerrno 23 (memory) or 7. Release
 * it with svrsockDestroy_. */
OVX_API qr_svrsock_t *svrsockCreate_(int port, int backlog, struct sockaddr *addr, int options);

/* svrsockAccept_ accepts a connection: the new descriptor, or -1 with
 * qrerrno 3 (null object) or 8 and two log lines. |timeout| is not used. */
OVX_API int svrsockAccept_(qr_svrsock_t *svrsock, int timeout);

/* svrsockToString_ returns "<own host name>:<port>" in a new block that the
 * caller frees; null with qrerrno 3 (null object) or 23, or when the own
 * host name is unknown. */
OVX_API char *svrsockToString_(qr_svrsock_t *svrsock);

/* svrsockDestroy_ closes the socket and frees the object (null ignored). */
OVX_API void svrsockDestroy_(qr_svrsock_t *svrsock);

/* TcpConnect_ connects a non-blocking stream socket to the first address of
 * |hostname| at |port|, waiting at most |timeout| (null: no limit), and
 * returns it still non-blocking. -1 with qrerrno 46 (unknown host), 7, 86,
 * 70 (the connect failed or was refused; errno says why), 71 (the wait
 * failed, or was interrupted twice) or 12 (time-out). */
OVX_API int TcpConnect_(const char *hostname, int port, struct timeval *timeout);

/* opensocks_ parks up to |num| (1 to 256, else 15) close-on-exec stream
 * sockets, made by CreateSock_, on descriptors 20 and up (a descriptor there
 * is replaced). Returns the number parked, -1 when none could be. */
OVX_API int opensocks_(int num);

/* qr_fdbusy returns 1 when |fd| belongs to the library (a daemon channel's
 * socket, the interactive-job I/O server connection, a recorded connection,
 * or, for root, a parked socket not yet taken), else 0. */
OVX_API int qr_fdbusy(int fd);

OVX_EXTERN_C_END

#endif
