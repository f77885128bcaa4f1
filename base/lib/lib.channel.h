/* lib.channel.h: the channel table. A channel is a socket registered in one
 * process-wide table and addressed by its slot number, the channel number.
 * Buffered stream channels carry framed messages (a message header, then
 * its body) through a send queue and a receive queue; the multiplexers wait
 * on many channels at once and move those messages on the way.
 *
 * Channel numbers are small non-negative ints, reused lowest first; -1 is
 * no channel. Results are 0 or a channel number on success and -1 on
 * failure with qrerrno or the channel layer's own cherrno set, as each
 * function says. The layer is single-threaded: a channel is used from one
 * thread at a time. Time-outs are in milliseconds unless stated. */
#ifndef OVX_LIB_CHANNEL_H
#define OVX_LIB_CHANNEL_H

#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/time.h>

#include "ovx_api.h"
#include "sockaddr.h"

OVX_EXTERN_C_BEGIN

#ifndef OVX_SOCKET_DEFINED
#define OVX_SOCKET_DEFINED 1
/* SOCKET: a socket descriptor. */
typedef int SOCKET;
#endif

struct QRTHeader;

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

/* revents2 bits: a complete message waits (buffered channel) or the socket
 * is readable; the channel may be written; error or hang-up (stored alone,
 * replacing the others). */
#define CH_REVENT_MSG 1
#define CH_REVENT_WRITE 4
#define CH_REVENT_ERR 8

/* flag bits: the UDP server socket is IPv6 (IPv4 peers go in mapped form);
 * the descriptor no longer belongs to the channel (closing leaves it). */
#define CH_FLAG_IPV6 1
#define CH_FLAG_FOREIGN_FD 2

/* chanerr values: a write failed; a header or body check sum was bad; a
 * read failed or the peer closed; no memory for (or no room allowed for) a
 * receive buffer. */
#define CH_ERR_WRITE 2
#define CH_ERR_BADMSG 7
#define CH_ERR_READ 11
#define CH_ERR_NOMEM 23

/* Masks: three descriptor sets of 65536 bits each; bit n is bit n % 64 of
 * word n / 64. The select multiplexer takes one indexed by descriptor and
 * one indexed by channel number. Use the CH_MASK_ macros, not FD_SET. */
#define CH_MASK_BITS 65536
#define CH_MASK_WORDS (CH_MASK_BITS / 64)
typedef struct Masks {
  uint64_t rmask[CH_MASK_WORDS];
  uint64_t wmask[CH_MASK_WORDS];
  uint64_t emask[CH_MASK_WORDS];
} Masks;

#define CH_MASK_SET(set, n) ((set)[(unsigned)(n) / 64] |= (uint64_t)1 << ((unsigned)(n) % 64))
#define CH_MASK_CLR(set, n) ((set)[(unsigned)(n) / 64] &= ~((uint64_t)1 << ((unsigned)(n) % 64)))
#define CH_MASK_ISSET(set, n) ((int)(((set)[(unsigned)(n) / 64] >> ((unsigned)(n) % 64)) & 1))
#define CH_MASK_ZERO(set) memset((set), 0, sizeof(uint64_t) * CH_MASK_WORDS)

/* chanIndex: one more than the highest channel number handed out so far. */
OVX_API extern int chanIndex;

/* cherrno: the channel layer's own error number: 2 no socket, connection in
 * progress or no queues; 3 socket, non-blocking mode or connect failed; 4 no
 * peer address; 5 no free slot; 6 no memory to join queued buffers; 8
 * channel number outside the table; 9 no valid socket; 10 no complete
 * message waiting. */
OVX_API extern int cherrno;

/* channelClusterMap, channelClientMap: one pointer per slot, kept at the
 * table's capacity for the programs that use the library; the library never
 * reads or writes their entries. */
OVX_API extern void **channelClusterMap;
OVX_API extern void **channelClientMap;

/* ---- The table ---------------------------------------------------------- */

/* chanInit_ creates the channel table once per process: one free slot per
 * descriptor the process may open (256 when that limit cannot be read, at
 * most 65535). Returns 0 when the table exists (made now or earlier), -1 when
 * memory runs out (nothing is kept; a later call tries again). */
OVX_API int chanInit_(void);

/* chanRealloc_ grows the table (and its arrays) to a raised open-file
 * limit. 0 when the table is large enough or was grown, -1 when memory runs
 * out (the table keeps its capacity). */
OVX_API int chanRealloc_(void);

/* chanCleanup_ closes every channel and releases the table and its arrays;
 * the next chanInit_ starts afresh. Returns 0. */
OVX_API int chanCleanup_(void);

/* getChanMaxSize_ and getChanMaxSize return the table's capacity. */
OVX_API int getChanMaxSize_(void);
OVX_API long getChanMaxSize(void);

/* chanIndex_ returns chanIndex. */
OVX_API int chanIndex_(void);

/* chanData_ stores the address of the slot array (owned by the library,
 * valid until the table is grown or released) in *outChan and returns 0; -1
 * when there is no table. */
OVX_API int chanData_(chanData **outChan);

/* chanSock_ returns the socket of channel |chfd|, or -1 with qrerrno 82
 * for a number outside the table. */
OVX_API int chanSock_(int chfd);

/* checkChan_ returns 0 when the channel is free, inactive, or has a socket
 * the system still knows; -1 with qrerrno 83 for a number outside the
 * table, or cherrno 9 when the socket is gone or there is none. */
OVX_API int checkChan_(int chfd);

/* chanClose_ closes the channel's socket (unless CH_FLAG_FOREIGN_FD is set),
 * frees its queued buffers, whatever their stashed says, and frees the
 * slot. 0; -1 with qrerrno 83 for a number outside the table, or cherrno 9
 * when the channel has no socket. */
OVX_API int chanClose_(int chfd);

/* chanClose2_ closes *pChfd and sets it to -1: -1 for a null pointer, 0 when
 * *pChfd is -1 already, else chanClose_'s result. */
OVX_API int chanClose2_(int *pChfd);

/* chanCloseAll_ closes every channel in use, then has the
 * cluster-information client forget its channels. */
OVX_API void chanCloseAll_(void);

/* chanCloseAllBut_ closes every channel in use except |chfd|. */
OVX_API void chanCloseAllBut_(int chfd);

/* clean_illchannels frees, without closing their descriptors, the channels
 * whose socket is one of the |num| descriptors in |openfd| (a process that
 * closed or handed over those descriptors by other means), logging each at
 * LOG_WARNING on behalf of |caller|. Bad arguments are logged and ignored. */
OVX_API void clean_illchannels(int *openfd, int num, const char *caller);

/* chanInactivate_ parks a channel out of multiplexing (reads, writes and
 * closing still work); chanActivate_ restores the state it had. A number
 * outside the table is ignored. */
OVX_API void chanInactivate_(int chfd);
OVX_API void chanActivate_(int chfd);

/* dump_channel_backlog logs, at |loglevel| for |caller|, how many buffers
 * and kilobytes each queue of the channel holds. */
OVX_API void dump_channel_backlog(int chfd, int loglevel, const char *caller);

/* printChanData logs, at |logLevel| for |fname|, the channel's fields and
 * its queues' totals; nothing for chanId -1. */
OVX_API void printChanData(const char *fname, int logLevel, int chanId);

/* The event-poll hooks: there is no event-poll mechanism behind them.
 * epoll_del returns 0; setUseEPoll keeps the switch off whatever |value| is;
 * closeEPollSocket closes the event-poll descriptor when one is open. */
OVX_API int epoll_del(int socket, int chIdx);
OVX_API void setUseEPoll(int value);
OVX_API void closeEPollSocket(void);

/* ---- Buffers and queues ------------------------------------------------- */

/* newBuf returns a node linked to itself with no data, from the malloc
 * family (the caller frees it with chanFreeBuf_); null when memory runs out. */
OVX_API Buffer *newBuf(void);

/* chanAllocBuf_ stores in *buf a new node whose data is |size| zero bytes
 * (len stays 0 for the caller to set). 0, or -1 with *buf null when memory
 * runs out or |size| is negative. */
OVX_API int chanAllocBuf_(Buffer **buf, int size);

/* chanFreeBuf_ frees the node and its data unless it is null or stashed.
 * Returns 0. */
OVX_API int chanFreeBuf_(Buffer *buf);

/* chanFreeStashedBuf_ clears |stashed| and frees as chanFreeBuf_: 0, or -1
 * for null. */
OVX_API int chanFreeStashedBuf_(Buffer *buf);

/* enqueueTail_ links |entry| in front of |pred|: at the tail of the queue
 * whose sentinel is |pred|. dequeue_ unlinks |entry| from its queue and
 * links it to itself. */
OVX_API void enqueueTail_(Buffer *entry, Buffer *pred);
OVX_API void dequeue_(Buffer *entry);

/* chanQueueOk_ returns 0 when the channel can queue messages; -1 with
 * cherrno 8 (number outside the table) or 2 (no socket, connection in
 * progress, or no queues). */
OVX_API int chanQueueOk_(int chfd);

/* chanEnqueue_ appends |msg| (data and len set, pos 0) to the send queue as
 * a node of its own; the queue owns it from here. 0, or -1 (chanQueueOk_). */
OVX_API int chanEnqueue_(int chfd, Buffer *msg);

/* chanEnqueue3_ appends |msg|, joining its bytes to the last queued message
 * (and freeing |msg|) when the two fit in 2 MiB, or whatever their size when
 * |flag| is nonzero (within 2 GiB - 1, as a node's pos is an int). 0, or -1:
 * chanQueueOk_, or cherrno 6
 * when the join runs out of memory (both buffers unchanged, |msg| still the
 * caller's). chanEnqueue2_ is chanEnqueue3_ with flag 0. */
OVX_API int chanEnqueue3_(int chfd, Buffer *msg, int flag);
OVX_API int chanEnqueue2_(int chfd, Buffer *msg);

/* chanDequeue_ takes the first received message off the queue when it is
 * complete: *buf is its node (header as received, then the body; the
 * caller frees it with chanFreeBuf_). 0; -1 from chanQueueOk_, or cherrno 10
 * when no complete message is at the head. */
OVX_API int chanDequeue_(int chfd, Buffer **buf);

/* chanNoMsg returns 1 when no complete message is at the head of the
 * receive queue (or the channel cannot queue), else 0. */
OVX_API int chanNoMsg(int chfd);

/* ---- Transfers ---------------------------------------------------------- */

/* chanRead_ and chanWrite_ move exactly |len| bytes over the channel's
 * socket (b_read_fix, b_write_fix): |len|, or 0 with errno set. Their shape
 * is that of the message readers' and writers' transfer functions, with the
 * channel number for the descriptor. */
OVX_API unsigned int chanRead_(int chfd, void *buf, unsigned int len);
OVX_API unsigned int chanWrite_(int chfd, const void *buf, unsigned int len);

/* chanReadNonBlock_ makes the socket non-blocking (it stays so) and reads
 * exactly |len| bytes with nb_read_timeout, |timeout| in seconds: its result,
 * or -1 with qrerrno 69 when the mode cannot be set. */
OVX_API int chanReadNonBlock_(int chfd, char *buf, int len, int timeout);

/* chanFlush_ writes every queued message, freeing each once it is out. On a
 * non-blocking socket it waits until the socket takes more and never sends
 * a byte twice. 0; -1 with qrerrno 7 when a write fails (what went out is
 * accounted for; the rest stays queued). */
OVX_API int chanFlush_(int chfd);

/* chanWriteMore makes up to |maxbuf| write steps (one write each) on the
 * send queue, marking failure in |chanmask| (null: in revents2). The number
 * of steps, or -1 from chanQueueOk_. */
OVX_API int chanWriteMore(int chfd, int maxbuf, Masks *chanmask);

/* chanReadMore makes up to |maxbuf| read steps, each once the socket is
 * readable within |timeout| ms, receiving every message that has arrived
 * into a node of its own; results in revents2 (|chanmask| is not used). The
 * number of steps, or -1 from chanQueueOk_. */
OVX_API int chanReadMore(int chfd, int maxbuf, Masks *chanmask, int timeout);

/* chanSetMode_: mode 2 makes the socket non-blocking and gives the channel
 * queues; mode 1 makes it blocking. 0; -1 with qrerrno 82 (no such channel
 * or no socket), 7 (mode not set) or 23 (no memory for queues). */
OVX_API int chanSetMode_(int chfd, int mode);

/* chanRpc_ sends |in| (data and len; when in->forw is not null it points to
 * an extra block, sent as its length in host byte order, 4 bytes, then its
 * bytes) and, when |out| is given, waits up to |timeout| ms (0 or negative:
 * no limit) for the reply, decodes its header into *outhdr and reads its
 * body into out->data (out->len bytes, null for none; the caller frees it,
 * also after a check-sum failure). 0; -1 with qrerrno 12 (no reply in
 * time), 71 (the wait failed), 1 or 2 (header), 84 (reply longer than the
 * library's message cap, 512 MiB), 23, 2 (short body), 1 (body check sum),
 * or the failed write's. */
OVX_API int chanRpc_(int chfd, Buffer *in, Buffer *out, struct QRTHeader *outhdr, int timeout);

/* ---- Sockets and connections -------------------------------------------- */

/* Option bits. */
#define CHAN_OP_PPORT 0x01      /* client socket on a privileged port */
#define CHAN_OP_NOXDR 0x04      /* adopt without queues */
#define CHAN_OP_NONBLOCK 0x10   /* make the adopted socket non-blocking */
#define CHAN_OP_SOREUSE 0x40    /* SO_REUSEADDR on a server socket */

/* chanServSocket_ makes a CH_WAIT server channel: an IPv4 socket of |type|
 * bound to |port| (network byte order) of the any address, listening with
 * |backlog| when it is above 0. The channel number; -1 (qrerrno 81 no slot,
 * 7 no socket), -2 bind failed, -3 listen failed (both 7). */
OVX_API int chanServSocket_(int type, int port, int backlog, int options);

/* chanServSocketExt_ is chanServSocket_ on the passive addresses of IPv6
 * when it is usable (else IPv4), |port| in host order; a UDP channel bound
 * to IPv6 gets CH_FLAG_IPV6. -1: no slot (81), address look-up failed
 * (logged), no address bound (7); -3 listen failed. */
OVX_API int chanServSocketExt_(int type, int port, int backlog, int options);

/* chanAddServSocket_ registers a server socket the caller made as a CH_WAIT
 * channel (a UDP one with the caller's |flag|). The channel number, or -1
 * for a negative socket or no slot (qrerrno 81). */
OVX_API int chanAddServSocket_(int socket, int type, int flag);

/* chanClientSocket_ makes a bound CH_DISC IPv4 client channel (type TCP for
 * SOCK_STREAM, else UDP) on a descriptor above 2 (close-on-exec), with
 * CHAN_OP_PPORT on the next privileged port from 1023 down to 512 (then 1023
 * again) unless non-privileged ports are configured. The channel number; -1
 * with qrerrno 83 (not AF_INET), 81 or 7. */
OVX_API int chanClientSocket_(int domain, int type, int options);

/* chanClientSocketExt_ is chanClientSocket_ for AF_INET or AF_INET6 with
 * |protocol|, its own port counter and the port policy of root's qradmin and
 * enforced privileged ports; a UDP socket of a UDP daemon binds within
 * QRT_UDP_PORT_RANGE when that lies above 1023. -1 with qrerrno 83, 81 or 7,
 * errno that of the failed call. */
OVX_API int chanClientSocketExt_(int domain, int type, int protocol, int options);

/* chanOpenSock_ adopts the caller's socket |s| as a CH_CONN TCP channel with
 * queues (CHAN_OP_NOXDR: without), non-blocking first with
 * CHAN_OP_NONBLOCK. The channel number; -1 with qrerrno 81, 7 (mode), or 23
 * (no queues; |s| is then closed). chanOpenSock2_ also takes |events|,
 * which is not used. */
OVX_API int chanOpenSock_(int s, int options);
OVX_API int chanOpenSock2_(int s, int options, int events);

/* chanAccept_ accepts a connection on a CH_TYPE_PASSIVE channel, the peer in
 * *from (may be null), as a non-blocking buffered channel; chanAcceptExt_
 * takes any family. chanAccept2_ and chanAccept2Ext_ first move the accepted
 * descriptor to the first free number from descriptor + 32 up. The channel
 * number; -1 with qrerrno 83 (not a listening channel), 7 (accept failed),
 * or chanOpenSock_'s (the accepted socket is closed). */
OVX_API int chanAccept_(int chfd, struct sockaddr_in *from);
OVX_API int chanAcceptExt_(int chfd, AddrStorage_T *from);
OVX_API int chanAccept2_(int chfd, struct sockaddr_in *from);
OVX_API int chanAccept2Ext_(int chfd, AddrStorage_T *from);

/* chanConnect_ connects a CH_DISC client channel to |peer| (IPv4; the Ext_
 * form any family): a UDP channel fixes its default peer, a stream channel
 * waits at most |timeout| ms, rounded down to whole seconds but at least one
 * second (negative: no limit). 0 (CH_CONN); -1 with qrerrno 83 (not
 * CH_DISC), 12 (time-out) or 70. |options| is not used. */
OVX_API int chanConnect_(int chfd, struct sockaddr_in *peer, int timeout, int options);
OVX_API int chanConnectExt_(int chfd, AddrStorage_T *peer, int timeout, int options);

/* chanOpen_ opens a non-blocking buffered TCP channel to |iaddr|:|port|
 * (both network byte order), from a privileged port with CHAN_OP_PPORT: the
 * channel number, CH_CONN or, while the connection is in progress,
 * CH_PRECONN without queues (a multiplexer completes it). -1 with cherrno 5
 * or 3, or qrerrno 23. chanOpenExt_ takes the peer as an address of any
 * family whose port is replaced by |port| (null: cherrno 4). */
OVX_API int chanOpen_(unsigned int iaddr, unsigned short port, int options);
OVX_API int chanOpenExt_(AddrStorage_T *iaddr, unsigned short port, int options);

/* chanOpen2Ext_ connects an existing CH_DISC channel to |peer| as
 * chanOpenExt_ does: |chfd| when connected, 0 while in progress; -1 with
 * qrerrno 83 (not CH_DISC), cherrno 3 (the slot is then freed), or qrerrno
 * 23. */
OVX_API int chanOpen2Ext_(int chfd, AddrStorage_T *peer, int options);

/* chanSendDgram_ sends |len| bytes as one datagram on a UDP channel: to its
 * connected peer, else to |peer|; the Ext_ form gives an IPv4 peer in mapped
 * form to an IPv6 server socket. 0; -1 with qrerrno 83 (not UDP), 2 (send
 * failed); the Ext_ form also fails, without an error number, when the peer
 * cannot be mapped. */
OVX_API int chanSendDgram_(int chfd, char *buf, int len, struct sockaddr_in *peer);
OVX_API int chanSendDgramExt_(int chfd, char *buf, int len, AddrStorage_T *peer);

/* chanRcvDgram_ receives one datagram (up to |len| bytes) on a UDP channel,
 * the sender in *peer (may be null): with |timeout| negative at once, else
 * once the socket is readable within |timeout| ms (0: no limit). 0 (not the
 * byte count); -1 with qrerrno 83, 71 (wait failed), 12 (time-out), 5 (a
 * connected channel's peer port is closed) or 2. */
OVX_API int chanRcvDgram_(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout);
OVX_API int chanRcvDgramExt_(int chfd, char *buf, int len, AddrStorage_T *peer, int timeout);

/* setUdpDaemonMode switches the UDP daemon mode (1 on, anything else off);
 * getUdpDaemonMode returns it. */
OVX_API void setUdpDaemonMode(int mode);
OVX_API int getUdpDaemonMode(void);

/* ---- Multiplexing ------------------------------------------------------- */

/* chanSelect_ waits up to |timeout| (null: no limit) on the caller's
 * descriptors in sockmask->rmask and on every active channel; it completes
 * connections in progress and reads and writes buffered channels on the
 * way. Afterwards chanmask (by channel number) shows in rmask a complete
 * message (unbuffered: a readable socket), in wmask a channel that can take
 * more, in emask a failed channel (see its chanerr); sockmask shows the
 * caller's descriptors and unbuffered channels. Returns select's count,
 * lowered by one for each channel that got only part of a message; 0 on
 * time-out (chanmask untouched); -1 when select fails. Channel sockets
 * numbered 65536 or above are not watched. */
OVX_API int chanSelect_(Masks *sockmask, Masks *chanmask, struct timeval *timeout);

/* chanSelect2_ is chanSelect_ with select given only the descriptors up to
 * the highest channel socket watched: the caller's own must lie below it. */
OVX_API int chanSelect2_(Masks *sockmask, Masks *chanmask, struct timeval *timeout);

/* chanSelectReadMore is chanSelect_; channels marked in readallmask->rmask
 * receive every message that has already arrived. */
OVX_API int chanSelectReadMore(Masks *sockmask, Masks *chanmask, Masks *readallmask,
                               struct timeval *timeout);

/* chanPoll2_ waits |t| (null: no limit) on the caller's |nplx| entries of
 * |plx| (negative descriptors skipped; revents copied back) and every active
 * channel, doing what chanSelect_ does on the way; each channel's revents2
 * shows CH_REVENT_MSG, CH_REVENT_WRITE or CH_REVENT_ERR until the next call,
 * and the channels with a message, a readable socket or a failure are listed
 * in |readys| (room for chanIndex entries), their number in *nr. *outChan is
 * the slot array. Returns poll's count, lowered by one for each channel that
 * got only part of a message; 0 when nothing is watched or on time-out; -1
 * when poll fails or, with qrerrno 98, when memory runs out. chanPoll_ is
 * chanPoll2_ with a ready list of its own. */
OVX_API int chanPoll2_(struct pollfd *plx, int nplx, chanData **outChan, int *nr, int *readys,
                       struct timeval *t);
OVX_API int chanPoll_(struct pollfd *plx, int nplx, chanData **outChan, struct timeval *t);

OVX_EXTERN_C_END

#endif
