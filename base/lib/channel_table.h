// channel_table.h: the channel table's process-wide state, for the channel
// units and white-box tests (OVX_INTERNAL_HEADER).
#ifndef OVX_CHANNEL_TABLE_H
#define OVX_CHANNEL_TABLE_H

#include "lib.channel.h"

namespace ovx {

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
