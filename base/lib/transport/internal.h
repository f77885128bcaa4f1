// transport/internal.h: the internals of timed I/O, sockets, the channel table
// and the message header, for the transport units and white-box tests (C++
// only, not installed).
#ifndef OVX_TRANSPORT_INTERNAL_H
#define OVX_TRANSPORT_INTERNAL_H

#include <sys/types.h>

#include <cstdint>

#include "lib.channel.h"
#include "lib.confpair.h"
#include "lib.initenv.h"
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
}

namespace ovx {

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
// g_messageCap is the cap in force, which a test may lower.
constexpr unsigned kMessageCap = 0x20000000u;
extern unsigned g_messageCap;

// ConnTableHasSocket says whether |fd| is either socket of a recorded
// connection.
bool ConnTableHasSocket(int fd);

// kFirstReservedSocket: the descriptor where the pool of parked sockets
// starts.
constexpr int kFirstReservedSocket = 20;

}  // namespace ovx

#endif
