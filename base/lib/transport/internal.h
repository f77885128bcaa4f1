// transport/internal.h: the timed I/O's and the channel table's internals, for
// the transport units and white-box tests (C++ only, not installed).
#ifndef OVX_TRANSPORT_INTERNAL_H
#define OVX_TRANSPORT_INTERNAL_H

#include <sys/types.h>

#include "lib.channel.h"

extern "C" {
// getIOTimeOut returns the I/O time-out in milliseconds, read once from
// QRT_IO_TIMEOUT (seconds); 2000 when it is unset or not positive.
int getIOTimeOut(void);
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

}  // namespace ovx

#endif
