/* lib.conn.h: the connection table, which maps host names to the sockets
 * and sequence numbers of open connections, with the reverse map from a
 * socket to its host.
 *
 * Look-ups by host name first turn the name into the host's official name
 * through the name-service cache; an unknown name finds nothing. connected_
 * stores the name as given, so callers record official names. */
#ifndef OVX_LIB_CONN_H
#define OVX_LIB_CONN_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* connectEnt: one connection as _findmyconnections_ lists it. */
struct connectEnt {
  char *hostname; /* the table's key; valid while the entry exists */
  int csock[2];   /* first and second socket, -1 when unset */
};

/* CONN_LIST_MAX: the most connections the two listing calls return. */
#define CONN_LIST_MAX 256

/* initconntbl_ makes the table empty with the hash table's default size;
 * call it once before use (connected_ makes it when it is missing). */
OVX_API void initconntbl_(void);

/* inithostsock_ empties the socket-to-host list without freeing its nodes. */
OVX_API void inithostsock_(void);

/* connected_ records a connection of hostName: a new entry starts as
 * {-1, -1, -1}; each of sock1, sock2 and seqno that is 0 or more replaces
 * its slot, and a new sock1 is also entered in the socket-to-host list.
 * 0, or -1 with qrerrno 23 when memory runs out (nothing recorded). */
OVX_API int connected_(char *hostName, int sock1, int sock2, int seqno);

/* hostIndex_ puts {sock, hostName} (the pointer, not a copy) at the head of
 * the socket-to-host list. 0, or -1 with qrerrno 23 and a log line when
 * memory runs out. */
OVX_API int hostIndex_(char *hostName, int sock);

/* delhostbysock_ removes the first node of sock: 0, or -1 when none. */
OVX_API int delhostbysock_(int sock);

/* gethostbysock_ copies the host name of sock into hostName (size bytes)
 * and returns 0; -1 with "QRT_HOST_NULL" (cut to fit) in the buffer when
 * the socket has no host, with "" when the name does not fit, or for a null
 * buffer or a size below 1. */
OVX_API int gethostbysock_(int sock, char *hostName, int size);

/* _gethostdata_ returns the host's {first socket, second socket, sequence
 * number}, owned by the table, or null. */
OVX_API int *_gethostdata_(char *hostName);

/* _isconnected_ copies both sockets into sock[0] and sock[1] and returns 1,
 * or returns 0 when the host has no entry. */
OVX_API int _isconnected_(char *hostName, int *sock);

/* _getcurseqno_ returns the host's sequence number, or -1. */
OVX_API int _getcurseqno_(char *hostName);

/* _setcurseqno_ stores the sequence number when the host has an entry. */
OVX_API void _setcurseqno_(char *hostName, int seqno);

/* qr_isconnected returns 1 when the host has an entry, else 0. */
OVX_API int qr_isconnected(char *hostName);

/* getConnectionNum_ removes the host's entry and its socket-to-host nodes
 * and returns its first socket, or -1 when it has none. */
OVX_API int getConnectionNum_(char *hostName);

/* _findmyconnections_ lists at most 256 connections in an array of this
 * unit (overwritten by the next call), stores it in *connPtr and returns the
 * count; 0 for an empty table, *connPtr then untouched. */
OVX_API int _findmyconnections_(struct connectEnt **connPtr);

/* qr_findmyconnections returns the host names of at most 256 connections,
 * ended by a null pointer, in an array of this unit (overwritten by the
 * next call). */
OVX_API char **qr_findmyconnections(void);

OVX_EXTERN_C_END

#endif
