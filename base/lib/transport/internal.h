// transport/internal.h: the internals of timed I/O, sockets, the channel table
// and the message header, for the transport units and white-box tests (C++
// only, not installed).
#ifndef OVX_TRANSPORT_INTERNAL_H
#define OVX_TRANSPORT_INTERNAL_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "lib.channel.h"
#include "lib.confpair.h"
#include "lib.initenv.h"
#include "lib.ovxhdr.h"
#include "lib.secconf.h"

extern "C" {
// getIOTimeOut returns the I/O time-out in milliseconds, read once from
// QRT_IO_TIMEOUT (seconds); 2000 when it is unset or not positive.
int getIOTimeOut(void);

// Calls into higher layers: the cluster-information client owns its daemon
// channels and chooses its address family; the descriptor bookkeeping and
// the reserved sockets ask it. These are defined there.
//
// vaqchans_: the client's four channel numbers, -1 while closed.
extern int vaqchans_[4];
// getMyAddressFamily: AF_INET, AF_INET6 or -1 when neither is usable.
int getMyAddressFamily(void);

// totsockets_: the number of sockets parked from descriptor 20 up.
extern int totsockets_;

// resetVaqChans_: the client forgets its four channels (sets them to -1)
// without closing anything, after the channel layer closed every channel.
void resetVaqChans_(void);

// Calls into the configuration's port policy (defined there):
// overrideNonPriPortsSetting is 1 when root's qradmin asked for privileged
// ports whatever the setting; enforcePPort is 1 when privileged ports are
// enforced for root.
int overrideNonPriPortsSetting(void);
int enforcePPort(void);

// Calls into the host-entry cache (defined there): sockAdd2Str_ is "a.b.c.d:port"
// of an IPv4 address in a buffer of that unit overwritten by the next call.
char *sockAdd2Str_(struct sockaddr_in *from);

// doread and dowrite are the buffered reader and writer (one read per stage,
// one write) that the multiplexers and the read-more and write-more steps
// run. They mark a channel's outcome in |chanmask| (by channel number) or,
// without one, in its revents2; they never wait and never fail the caller.
void doread(int chfd, Masks *chanmask, int more);
void dowrite(int chfd, Masks *chanmask);
}

namespace ovx {

// TokenKind: an authentication record of this kind carries a credential
// token (authToken).
inline bool TokenKind(authKind kind) {
  return kind == CLIENT_DCE || kind == CLIENT_EZKAR || kind == CLIENT_INTERNAL;
}

// RdwrCalls are the system calls the fixed-length transfers make, so a test
// can count attempts.
struct RdwrCalls {
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
};

extern RdwrCalls g_rdwr;

// ChanTable is the table chanInit_ makes. Blocks come from the malloc family.
struct ChanTable {
  bool made = false;            // chanInit_ has run to success
  chanData* slots = nullptr;    // |capacity| slots
  int capacity = 0;             // number of slots, at most kMaxChannels
  int alloc_size = 0;           // slots allocated
  int* accepted_fds = nullptr;  // one per slot, -1 when empty
  bool accepted_in_use = false; // an accept has moved a descriptor
  // The poll multiplexer's set, its map from entry to source (a channel, or
  // -(i + 1) for the caller's entry i), and chanPoll_'s ready list; made at
  // first use and grown as needed, released with the table.
  struct pollfd* poll_set = nullptr;
  int* poll_map = nullptr;
  int poll_size = 0;
  int* ready = nullptr;
  int ready_size = 0;
};

// kMaxChannels: the most slots a table has; every channel number then fits
// the multiplexers' 65536-bit masks.
constexpr int kMaxChannels = 65535;

// kDefaultChannels: the capacity when the open-file limit cannot be read.
constexpr int kDefaultChannels = 256;

// g_chan is the process's channel table.
extern ChanTable g_chan;

// OpenFileLimit returns the process's open-file limit: -1 when it cannot be
// read, LONG_MAX when there is none. A test may replace it.
extern long (*OpenFileLimit)();

// ChannelCapacity turns the open-file limit into a table capacity.
int ChannelCapacity();

// ConfigCalls are the configuration's answers that sockets and headers use.
// Each starts as the configuration's own function; a test may replace one to
// choose a header form or a port policy, and restores it.
struct ConfigCalls {
  int (*secOptionMask)(securityMask mask);  // getSecOptionMask
  int (*nonPrivilegedPorts)();              // nonPrivilegedPorts
  int (*overrideNonPriPorts)();             // overrideNonPriPortsSetting
  int (*enforcePPort)();                    // enforcePPort
};

extern ConfigCalls g_config;

// SockCalls are system calls of the socket unit that a test may replace to
// reach a failure the system cannot be made to give on demand.
struct SockCalls {
  int (*listen)(int fd, int backlog);
};

extern SockCalls g_sock;

// HeaderState is the message layer's process-wide state: the cached header
// length (0 until first asked) and the two reference-number counters.
struct HeaderState {
  int headerLen = 0;
  int16_t refNum = 0;
  int16_t packRefNum = 1;
};

extern HeaderState g_hdr;

// kMessageCap: the largest body the readers accept from a peer (512 MiB);
// g_messageCap is the cap in force, which a test may lower. The buffered
// reader and chanRpc_ hold every channel type to it.
constexpr unsigned kMessageCap = 0x20000000u;
extern unsigned g_messageCap;

// ConnTableHasSocket says whether |fd| is either socket of a recorded
// connection.
bool ConnTableHasSocket(int fd);

// kFirstReservedSocket: the descriptor where the pool of parked sockets
// starts.
constexpr int kFirstReservedSocket = 20;

// AddrLen is the address length of |family| as bind and connect take it;
// Wildcard is the any-address of |family|, port 0; CloseOnExec marks a
// descriptor close-on-exec.
socklen_t AddrLen(int family);
AddrStorage_T Wildcard(int family);
void CloseOnExec(int s);

// Privileged source ports run from 1023 down to 512, then 1023 again.
constexpr int kPrivPortTop = 1023;
constexpr int kPrivPortBottom = 512;
constexpr int kPrivPortAttempts = 512;

// BindPrivileged binds |s| (|addr| holding its wildcard address of |len|
// bytes) to the next free privileged port of |counter|, which moves on after
// every attempt and wraps; ports in use are passed over, at most 512
// attempts. 0 when bound; otherwise the errno of the last attempt, with
// |port| the port it tried and |exhausted| set when every attempt met a port
// in use.
int BindPrivileged(int s, AddrStorage_T* addr, socklen_t len, uint16_t& counter, int* port, bool* exhausted);

// InTable says whether |chfd| names a slot of the table.
bool InTable(int chfd);

// TakeSlot finds the lowest free slot (growing chanIndex when it takes the
// next one) and resets it; -1 when the table is full or cannot be made.
int TakeSlot();

// ResetSlot gives a slot that failed its set-up back: state, no socket, no
// queues, no events. Queues it had must be released first.
void ResetSlot(chanData& ch, chanState state);

// HasQueues: the channel has both sentinels. SendPending: its send queue
// holds a node.
inline bool HasQueues(const chanData& ch) { return ch.send != nullptr && ch.recv != nullptr; }
inline bool SendPending(const chanData& ch) { return ch.send != nullptr && ch.send->forw != ch.send; }

// MakeQueues gives the channel the sentinels it lacks: true, or false with
// none added (a sentinel already there stays).
bool MakeQueues(chanData& ch);

// FreeQueue releases every node of a queue and its sentinel; null is none.
void FreeQueue(Buffer* sentinel);

// MarkFailed records a channel's failure |err| in chanerr and in |chanmask|
// (its emask bit) or, without one, as revents2 CH_REVENT_ERR.
void MarkFailed(int chfd, Masks* chanmask, int err);

// CompleteConnect finishes a CH_PRECONN channel whose socket turned
// writable: the socket's pending error decides. Connected: CH_CONN with
// queues, true. Refused or failed: chanerr CH_ERR_READ (no memory for the
// queues: CH_ERR_NOMEM) and CH_DISC, so it is no longer watched; false.
bool CompleteConnect(chanData& ch);

// ConnectSeconds is the whole-second bound of a stream connect given
// |timeout_ms| (0 or more): never 0, which would mean no bound.
int ConnectSeconds(int timeout_ms);

// ChanSockState is the process-wide state of channel sockets: the UDP daemon
// mode and the two privileged-port counters (0 until first used).
struct ChanSockState {
  int udpDaemonMode = 0;
  uint16_t clientPort = 0;
  uint16_t clientPortExt = 0;
};

extern ChanSockState g_chansock;

// Watched says whether the multiplexers watch channel |chfd| (it is active,
// has a socket and is a stream channel with queues, a connection in
// progress, a listening socket or a UDP server socket); a free slot that
// holds a socket is logged for |caller| and passed over.
bool Watched(int chfd, const char* caller);

// FreeMultiplexer releases the poll multiplexer's arrays.
void FreeMultiplexer();

}  // namespace ovx

#endif
