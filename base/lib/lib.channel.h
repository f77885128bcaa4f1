/* lib.channel.h: the channel table. A channel is a socket registered in one
 * process-wide table and addressed by its slot number, the channel number. */
#ifndef OVX_LIB_CHANNEL_H
#define OVX_LIB_CHANNEL_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

#ifndef OVX_SOCKET_DEFINED
#define OVX_SOCKET_DEFINED 1
/* SOCKET: a socket descriptor. */
typedef int SOCKET;
#endif

/* chanType: the kind of a channel. */
typedef enum chanType {
  CH_TYPE_UDP = 0,       /* datagram socket */
  CH_TYPE_TCP = 1,       /* connected stream socket */
  CH_TYPE_LOCAL = 2,
  CH_TYPE_PASSIVE = 3,   /* listening stream socket */
  CH_TYPE_NAMEDPIPE = 4
} chanType;

/* chanState: the life-cycle state of a channel. */
typedef enum chanState {
  CH_FREE = 0,     /* slot free */
  CH_DISC = 1,     /* socket created, not connected */
  CH_PRECONN = 2,  /* non-blocking connect in progress */
  CH_CONN = 3,     /* connected, accepted or adopted */
  CH_WAIT = 4,     /* server socket waiting for clients or datagrams */
  CH_INACTIVE = 5  /* left out of multiplexing until activated again */
} chanState;

/* Buffer: a message buffer and node of a channel's circular send or receive
 * queue; a queue is a sentinel node without data. The node owns |data|. */
typedef struct Buffer {
  struct Buffer *forw;   /* next node */
  struct Buffer *back;   /* previous node */
  char *data;            /* the message bytes */
  int pos;               /* bytes written (send) or received (receive) */
  unsigned int len;      /* total bytes of the message */
  int stashed;           /* nonzero: the owner keeps the node */
} Buffer;

/* chanData: one slot of the channel table. */
typedef struct chanData {
  SOCKET handle;         /* the socket; -1 when the slot is free */
  chanType type;
  chanState state;
  chanState prestate;    /* state saved while inactive */
  int chanerr;           /* cause of the last buffered I/O failure; 0 none */
  Buffer *send;          /* send queue sentinel; null when unbuffered */
  Buffer *recv;          /* receive queue sentinel; null when unbuffered */
  int revents2;          /* events left by the multiplexers */
  int flag;              /* channel flags */
} chanData;

/* chanIndex: one more than the highest channel number handed out so far. */
OVX_API extern int chanIndex;

/* cherrno: the channel layer's own error number. */
OVX_API extern int cherrno;

/* channelClusterMap, channelClientMap: one pointer per slot, kept at the
 * table's capacity for the programs that use the library; the library never
 * reads or writes their entries. */
OVX_API extern void **channelClusterMap;
OVX_API extern void **channelClientMap;

/* chanInit_ creates the channel table once per process: one free slot per
 * descriptor the process may open (256 when that limit cannot be read, at
 * most 65535). Returns 0 when the table exists (made now or earlier), -1 when
 * memory runs out (nothing is kept; a later call tries again). */
OVX_API int chanInit_(void);

/* chanSock_ returns the socket of channel |chfd|, or -1 with qrerrno 82
 * for a number outside the table. */
OVX_API int chanSock_(int chfd);

OVX_EXTERN_C_END

#endif
