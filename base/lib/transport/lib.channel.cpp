// The channel table: its process-wide state, creation, growth and release,
// the slot search, closing, checking and inspecting channels.
#include "lib.channel.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "ovx_alloc.h"

// The records cross the ABI; their layout is fixed.
static_assert(sizeof(SOCKET) == 4);
static_assert(sizeof(chanType) == 4 && sizeof(chanState) == 4);
static_assert(offsetof(Buffer, forw) == 0 && offsetof(Buffer, back) == 8);
static_assert(offsetof(Buffer, data) == 16 && offsetof(Buffer, pos) == 24);
static_assert(offsetof(Buffer, len) == 28 && offsetof(Buffer, stashed) == 32);
static_assert(sizeof(Buffer) == 40);
static_assert(offsetof(chanData, handle) == 0 && offsetof(chanData, type) == 4);
static_assert(offsetof(chanData, state) == 8 && offsetof(chanData, prestate) == 12);
// chanerr ends at byte 20, but send is a pointer aligned to eight bytes, so four bytes of padding
// lie between them and send starts at 24.
static_assert(offsetof(chanData, chanerr) == 16 && offsetof(chanData, send) == 24);
static_assert(offsetof(chanData, recv) == 32 && offsetof(chanData, revents2) == 40);
static_assert(offsetof(chanData, flag) == 44 && sizeof(chanData) == 48);

extern "C" {
// One past the highest slot handed out since the table was made. TakeSlot raises it and closing a
// channel does not lower it, so loops up to it also meet free slots and must skip them.
int chanIndex = 0;
int cherrno = 0;
void **channelClusterMap = nullptr;
void **channelClientMap = nullptr;
}

namespace ovx {

ChanTable g_chan;

namespace {

// Gives the soft limit on open descriptors, or -1 when the system will not tell. An unlimited or
// very large value becomes LONG_MAX so that the cast to long cannot turn it negative.
long SystemOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(LONG_MAX)) return LONG_MAX;
  return static_cast<long>(rl.rlim_cur);
}

}  // namespace

// ChannelCapacity calls through this pointer each time, so pointing it elsewhere changes the size
// that the next chanInit_ or chanRealloc_ works with.
long (*OpenFileLimit)() = SystemOpenFileLimit;

// The limit is cut to kMaxChannels while it is still a long; casting LONG_MAX to int first would
// lose the value. A limit of 0 is passed on as a capacity of 0.
int ChannelCapacity() {
  const long limit = OpenFileLimit();
  if (limit < 0) return kDefaultChannels;
  return static_cast<int>(std::min<long>(limit, kMaxChannels));
}

}  // namespace ovx


namespace ovx {
namespace {

// The event-poll switch and descriptor: there is no mechanism behind the
// hooks, so the switch stays off and no descriptor is ever opened.
int g_useEPoll = 0;
int g_epollFd = -1;

// Addr is a pointer as the dump lines print it.
unsigned long Addr(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// A queue is a ring closed by its sentinel, so an empty one has forw pointing back at itself. A
// null pointer means the channel has no queue at all.
bool QueueHasNodes(const Buffer* q) { return q != nullptr && q->forw != q; }

void DumpBuffer(const Buffer* b, int level) {
  if (b == nullptr) {
    qr_syslog(LOG_ERR, "%s: Invalid argument. The buffer is NULL.", "dump_buffer");
    return;
  }
  qr_syslog(level, "%s: Dumping buffer %#lx (forw %#lx back %#lx data %#lx pos %d len %d stashed %d)", "dump_buffer",
            Addr(b), Addr(b->forw), Addr(b->back), Addr(b->data), b->pos, static_cast<int>(b->len), b->stashed);
  // A node without data, or with fewer bytes than one header, has only its own fields logged;
  // decoding it would run past the bytes it holds.
  if (b->data == nullptr || b->len < static_cast<unsigned>(getQrtHeaderLen())) return;
  QRTHeader hdr{};
  XDR xdrs;
  xdrmem_create(&xdrs, b->data, b->len, XDR_DECODE);
  const bool ok = xdr_OVXHeader(&xdrs, &hdr);
  xdr_destroy(&xdrs);
  if (!ok) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 1, "%s: %s() failed."), "dump_buffer", "xdr_OVXHeader");
    return;
  }
  // reserved0 passes through unsigned short so that a negative value is not widened with sign
  // bits: -1 prints as 0xffff, not 0xffffffff.
  qr_syslog(level,
            "%s: Dumping header of data %#lx (opcode %d refcode %d version %d pktnum %d reserved0 %#x length %d, "
            "reserved1 %#x reserved2 %#x checkSum %d)",
            "dump_buffer", Addr(b->data), hdr.opCode, hdr.refCode, hdr.version, hdr.pktNum,
            static_cast<unsigned>(static_cast<unsigned short>(hdr.reserved0)), static_cast<int>(hdr.length),
            static_cast<unsigned>(hdr.reserved1), hdr.reserved2, static_cast<int>(hdr.checkSum));
}

// DumpQueue logs every node of a queue, the sentinel first.
void DumpQueue(const Buffer* q, int level) {
  DumpBuffer(q, level);
  for (const Buffer* b = q->forw; b != q; b = b->forw) DumpBuffer(b, level);
}

// The bound here is chanIndex, tighter than the capacity InTable uses, so a slot that was never
// handed out is refused. caller is checked because the dump lines print it with %s.
bool DumpArgsOk(int chfd, const char* caller, const char* func) {
  if (chfd >= 0 && chfd < chanIndex && caller != nullptr) return true;
  qr_syslog(LOG_ERR, "%s: Invalid argument.( chfd %d chanIndex %d caller %#lx)", func, chfd, chanIndex, Addr(caller));
  return false;
}

void DumpChannel(int chfd, int level, const char* caller) {
  if (!DumpArgsOk(chfd, caller, "dump_channel")) return;
  // No null check on slots is needed: TakeSlot raises chanIndex only once the table exists, and
  // chanCleanup_ sets it back to 0.
  const chanData& ch = g_chan.slots[chfd];
  qr_syslog(level,
            "%s/%s: Dumping channel %d (handle %d type %d state %d prestate %d chanerr %d send %#lx recv %#lx "
            "revents2 %d flag %#x)",
            caller, "dump_channel", chfd, ch.handle, ch.type, ch.state, ch.prestate, ch.chanerr, Addr(ch.send),
            Addr(ch.recv), ch.revents2, static_cast<unsigned>(ch.flag));
  if (ch.send != nullptr) {
    qr_syslog(level, "%s/%s: Dumping sending buffer list of the channel :", caller, "dump_channel");
    DumpQueue(ch.send, level);
  }
  if (ch.recv != nullptr) {
    qr_syslog(level, "%s/%s: Dumping receiving buffer list of the channel :", caller, "dump_channel");
    DumpQueue(ch.recv, level);
  }
}

// QueueTotals sums a queue's nodes: their number, len, pos and len - pos.
struct QueueTotals {
  long nodes = 0;
  long len = 0;
  long sent = 0;
  long left = 0;
};

// The walk starts after the sentinel, which therefore adds nothing; q must not be null. Two nodes
// with len 100, pos 40 and len 50, pos 0 give nodes 2, len 150, sent 40, left 110.
QueueTotals Totals(const Buffer* q) {
  QueueTotals t;
  for (const Buffer* b = q->forw; b != q; b = b->forw) {
    ++t.nodes;
    t.len += b->len;
    t.sent += b->pos;
    // len is unsigned, so it is widened to long before the subtraction; otherwise a pos beyond len
    // would wrap to a huge number.
    t.left += static_cast<long>(b->len) - b->pos;
  }
  return t;
}

// Grow resizes one of the table's arrays to |n| elements, filling the new
// ones with |fill|; false (the array as it was) when memory runs out.
template <typename T>
bool Grow(T*& array, int old_n, int n, T fill) {
  auto* p = static_cast<T*>(Realloc(array, static_cast<size_t>(n) * sizeof(T)));
  if (p == nullptr) return false;
  // Only the elements from old_n up are filled, so old_n must be the number already in use and
  // must not exceed n.
  std::fill(p + old_n, p + n, fill);
  array = p;
  return true;
}

}  // namespace

// Tests against the capacity, not chanIndex, so a slot never handed out passes too; callers that
// need a socket must still look at its handle. Before the table exists every number is refused.
bool InTable(int chfd) { return g_chan.slots != nullptr && chfd >= 0 && chfd < g_chan.capacity; }

// Drops the queue pointers without freeing them and leaves the descriptor open, so the caller must
// have dealt with both. type and prestate keep their old values.
void ResetSlot(chanData& ch, chanState state) {
  ch.handle = -1;
  ch.state = state;
  ch.send = nullptr;
  ch.recv = nullptr;
  ch.chanerr = 0;
  ch.revents2 = 0;
  ch.flag = 0;
}

// Picks the lowest slot whose handle is -1, creating the table on first use: with handles 5, -1, 7
// and chanIndex 3 it returns 1 and chanIndex stays 3. The slot is not reserved; until the caller
// stores a handle in it, the next call returns the same one.
int TakeSlot() {
  if (!g_chan.made && chanInit_() < 0) return -1;
  int k = 0;
  while (k < chanIndex && g_chan.slots[k].handle != -1) ++k;
  if (k >= g_chan.capacity) return -1;
  if (k == chanIndex) ++chanIndex;
  ResetSlot(g_chan.slots[k], CH_FREE);
  return k;
}

// Allocates only the queues that are missing and attaches them once all are there, so on failure
// the channel is exactly as it was. The free calls accept the null of a queue that was not needed.
bool MakeQueues(chanData& ch) {
  Buffer* send = ch.send == nullptr ? newBuf() : nullptr;
  Buffer* recv = ch.recv == nullptr ? newBuf() : nullptr;
  if ((ch.send == nullptr && send == nullptr) || (ch.recv == nullptr && recv == nullptr)) {
    std::free(send);
    std::free(recv);
    return false;
  }
  if (send != nullptr) ch.send = send;
  if (recv != nullptr) ch.recv = recv;
  return true;
}

void FreeQueue(Buffer* sentinel) {
  if (sentinel == nullptr) return;
  for (Buffer* b = sentinel->forw; b != sentinel;) {
    // The link is read before the node is freed, since b->forw is gone afterwards.
    Buffer* next = b->forw;
    std::free(b->data);
    std::free(b);
    b = next;
  }
  std::free(sentinel);
}

// Reports a failure to whichever wait is running: the select side passes its channel masks,
// indexed by channel number and not by descriptor, while the poll side passes null and reads
// revents2.
void MarkFailed(int chfd, Masks* chanmask, int err) {
  g_chan.slots[chfd].chanerr = err;
  if (chanmask != nullptr) {
    CH_MASK_SET(chanmask->emask, chfd);
  } else {
    // Assigned, not or-ed in: PollChannel compares revents2 with CH_REVENT_ERR for equality, so
    // other bits must not remain beside it.
    g_chan.slots[chfd].revents2 = CH_REVENT_ERR;
  }
}

}  // namespace ovx

using ovx::g_chan;

extern "C" {

// Calling it again while the table exists changes nothing and returns 0. The globals are set only
// after all four blocks are there, so a failed call leaves no half-made table.
int chanInit_(void) {
  if (g_chan.made) return 0;
  const int capacity = ovx::ChannelCapacity();
  // At least one element, so an empty table still gets real blocks.
  const size_t n = static_cast<size_t>(std::max(capacity, 1));
  auto *slots = static_cast<chanData *>(ovx::Calloc(n, sizeof(chanData)));
  auto *accepted = static_cast<int *>(ovx::Calloc(n, sizeof(int)));
  auto **cluster_map = static_cast<void **>(ovx::Calloc(n, sizeof(void *)));
  auto **client_map = static_cast<void **>(ovx::Calloc(n, sizeof(void *)));
  if (slots == nullptr || accepted == nullptr || cluster_map == nullptr || client_map == nullptr) {
    // Nothing is kept: the table stays absent and a later call starts again.
    std::free(slots);
    std::free(accepted);
    std::free(cluster_map);
    std::free(client_map);
    return -1;
  }
  // Descriptor 0 is a valid number, so zeroed memory would look like slots in use; -1 is what
  // TakeSlot and LiftDescriptor look for.
  for (size_t i = 0; i < n; ++i) {
    slots[i].handle = -1;
    accepted[i] = -1;
  }
  g_chan.slots = slots;
  // The true capacity is kept even when it is 0 and the blocks hold one element; InTable and
  // TakeSlot then refuse every slot.
  g_chan.capacity = capacity;
  g_chan.alloc_size = capacity;
  g_chan.accepted_fds = accepted;
  g_chan.made = true;
  chanIndex = 0;
  channelClusterMap = cluster_map;
  channelClientMap = client_map;
  return 0;
}

// The table only grows; a limit that fell or stayed the same returns 0 with nothing changed.
// Channel numbers stay valid, but the arrays may move, so chanData pointers and references taken
// earlier must be fetched again.
int chanRealloc_(void) {
  if (!g_chan.made) return chanInit_();
  // Matches the one-element minimum of chanInit_: growing from capacity 0 to 64 keeps element 0,
  // already set, and fills 1 to 63.
  const int old_n = std::max(g_chan.alloc_size, 1);
  const int cap = ovx::ChannelCapacity();
  if (cap <= g_chan.capacity) return 0;
  chanData free_slot{};
  free_slot.handle = -1;
  // Each array that grows is kept, so a later failure loses nothing; the
  // capacity moves only once all of them are large enough.
  if (!ovx::Grow(g_chan.slots, old_n, cap, free_slot) || !ovx::Grow(g_chan.accepted_fds, old_n, cap, -1) ||
      !ovx::Grow(channelClusterMap, old_n, cap, static_cast<void *>(nullptr)) ||
      !ovx::Grow(channelClientMap, old_n, cap, static_cast<void *>(nullptr))) {
    // alloc_size still has the old count, so the next attempt fills the same new elements again;
    // none of them has been handed out yet.
    return -1;
  }
  g_chan.capacity = cap;
  g_chan.alloc_size = cap;
  return 0;
}

int chanCleanup_(void) {
  // Closing comes first because chanClose_ needs both the slots and the list of accepted
  // descriptors, which are freed next.
  if (g_chan.made) chanCloseAll_();
  std::free(g_chan.slots);
  std::free(g_chan.accepted_fds);
  std::free(channelClusterMap);
  std::free(channelClientMap);
  // Must run before g_chan is overwritten, or the pointers to the poll and ready arrays would be
  // lost with their memory.
  ovx::FreeMultiplexer();
  g_chan = ovx::ChanTable{};
  channelClusterMap = nullptr;
  channelClientMap = nullptr;
  chanIndex = 0;
  return 0;
}

int getChanMaxSize_(void) { return g_chan.capacity; }

long getChanMaxSize(void) { return g_chan.capacity; }

int chanIndex_(void) { return chanIndex; }

// Lends the table's own array. The pointer goes stale when chanRealloc_ moves the array or
// chanCleanup_ frees it.
int chanData_(chanData **outChan) {
  if (outChan == nullptr || g_chan.slots == nullptr) return -1;
  *outChan = g_chan.slots;
  return 0;
}

// Returns -1 both for a number outside the table and for a slot without a socket; only the first
// sets qrerrno.
int chanSock_(int chfd) {
  if (!ovx::InTable(chfd)) {
    qrerrno = QRE_BAD_CHAN;
    return -1;
  }
  return g_chan.slots[chfd].handle;
}

// Free and parked channels pass without a system call. A channel in another state but without a
// descriptor, such as one left in CH_DISC by a failed buffered connect, is reported as bad.
int checkChan_(int chfd) {
  if (!ovx::InTable(chfd)) {
    qrerrno = QRE_INTERNAL;
    return -1;
  }
  const chanData &ch = g_chan.slots[chfd];
  if (ch.state == CH_FREE || ch.state == CH_INACTIVE) return 0;
  if (ch.handle >= 0) {
    // Any pending error will do: the question is only whether the system
    // still knows the descriptor as a socket.
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so an error pending on the socket is not there for a later
    // reader.
    if (getsockopt(ch.handle, SOL_SOCKET, SO_ERROR, &err, &len) == 0) return 0;
    if (logclass & LC_COMM) {
      qr_syslog(LOG_DEBUG, "%s: Channel (%d) has bad socket (%d) errno (%d).", "checkChan_", chfd, ch.handle, errno);
    }
  }
  cherrno = 9;
  return -1;
}

// Discards unsent data in the send queue along with the rest; nothing is flushed. The slot becomes
// free for the next TakeSlot, so the number must not be used afterwards.
int chanClose_(int chfd) {
  if (!ovx::InTable(chfd)) {
    qrerrno = QRE_INTERNAL;
    return -1;
  }
  if (logclass & LC_COMM) ovx::DumpChannel(chfd, LOG_DEBUG, "chanClose_");
  chanData &ch = g_chan.slots[chfd];
  if (ch.handle < 0) {
    cherrno = 9;
    return -1;
  }
  // With CH_FLAG_FOREIGN_FD set the descriptor stays open, while the queues and the slot are still
  // released.
  if ((ch.flag & CH_FLAG_FOREIGN_FD) == 0) {
    if (g_chan.accepted_in_use) {
      // The list is searched by value because LiftDescriptor picks the entry independently of the
      // channel number. Clearing it lets that entry serve another accepted socket.
      for (int i = 0; i < g_chan.capacity; ++i) {
        if (g_chan.accepted_fds[i] == ch.handle) {
          g_chan.accepted_fds[i] = -1;
          break;
        }
      }
    }
    close(ch.handle);
  }
  ovx::FreeQueue(ch.send);
  ovx::FreeQueue(ch.recv);
  ovx::ResetSlot(ch, CH_FREE);
  return 0;
}

// The caller's variable becomes -1 only when the close worked, so a repeated call returns 0 and
// cannot close a channel that has since taken the same slot.
int chanClose2_(int *pChfd) {
  if (pChfd == nullptr) return -1;
  if (*pChfd == -1) return 0;
  const int rc = chanClose_(*pChfd);
  if (rc == 0) *pChfd = -1;
  return rc;
}

void chanCloseAll_(void) {
  // -1 matches no slot number, so no channel is spared.
  chanCloseAllBut_(-1);
  resetVaqChans_();
}

void chanCloseAllBut_(int chfd) {
  for (int k = 0; k < chanIndex; ++k) {
    if (k != chfd && g_chan.slots[k].state != CH_FREE) chanClose_(k);
  }
}

void clean_illchannels(int *openfd, int num, const char *caller) {
  if (openfd == nullptr || num <= 0 || caller == nullptr) {
    qr_syslog(LOG_ERR, "%s: Invalid argument.( openfd %#lx num %d caller %#lx)", "clean_illchannels",
              ovx::Addr(openfd), num, ovx::Addr(caller));
    return;
  }
  for (int k = 0; k < chanIndex; ++k) {
    chanData &ch = g_chan.slots[k];
    if (ch.state == CH_FREE || ch.handle < 0) continue;
    if (std::find(openfd, openfd + num, ch.handle) == openfd + num) continue;
    qr_syslog(LOG_WARNING, "%s/%s: Internal error. The handle %d in the channel is invalid. The channel will be freed.",
              caller, "clean_illchannels", ch.handle);
    ovx::DumpChannel(k, LOG_WARNING, caller);
    // The number is no longer one of the caller's open descriptors, so chanClose_ must not pass it
    // to close. ResetSlot clears the flag again at the end of that call.
    ch.flag |= CH_FLAG_FOREIGN_FD;
    chanClose_(k);
  }
}

// Takes the channel out of both waits, since Watched refuses CH_INACTIVE, while its socket and
// queues stay in place.
void chanInactivate_(int chfd) {
  if (!ovx::InTable(chfd)) return;
  chanData &ch = g_chan.slots[chfd];
  // Parked twice, it must still come back to the state it had first.
  if (ch.state == CH_INACTIVE) return;
  ch.prestate = ch.state;
  ch.state = CH_INACTIVE;
}

void chanActivate_(int chfd) {
  if (!ovx::InTable(chfd)) return;
  chanData &ch = g_chan.slots[chfd];
  // prestate is meaningful only while the channel is parked; restoring it at other times would
  // bring back an outdated state.
  if (ch.state == CH_INACTIVE) ch.state = ch.prestate;
}

void dump_channel_backlog(int chfd, int loglevel, const char *caller) {
  if (!ovx::DumpArgsOk(chfd, caller, "dump_channel_backlog")) return;
  const chanData &ch = g_chan.slots[chfd];
  if (ovx::QueueHasNodes(ch.send)) {
    const ovx::QueueTotals t = ovx::Totals(ch.send);
    // The size counts whole buffers, including bytes already passed, and rounds down: three
    // buffers of 500 bytes show as 1 K.
    qr_syslog(loglevel, "%s/%s: sending buffer of the channel [%d] has [%ld] buffers and [%ld K] data", caller,
              "dump_channel_backlog", chfd, t.nodes, t.len / 1024);
  }
  if (ovx::QueueHasNodes(ch.recv)) {
    const ovx::QueueTotals t = ovx::Totals(ch.recv);
    qr_syslog(loglevel, "%s/%s: receiving buffer of the channel [%d] has [%ld] buffers and [%ld K] data", caller,
              "dump_channel_backlog", chfd, t.nodes, t.len / 1024);
  }
}

void printChanData(const char *fname, int logLevel, int chanId) {
  if (chanId == -1 || !ovx::InTable(chanId)) return;
  const chanData &ch = g_chan.slots[chanId];
  qr_syslog(logLevel, "%s: channel id: <%d>, socket <%d>, type <%d>, state <%d>, prestate <%d>, chanerr<%d>.", fname,
            chanId, ch.handle, ch.type, ch.state, ch.prestate, ch.chanerr);
  // Pairs each queue with its label so that one loop prints both. An empty queue prints zeros, a
  // missing one prints no line.
  const struct {
    const char *name;
    const Buffer *q;
  } queues[] = {{"send", ch.send}, {"recv", ch.recv}};
  for (const auto &q : queues) {
    if (q.q == nullptr) continue;
    const ovx::QueueTotals t = ovx::Totals(q.q);
    qr_syslog(logLevel, "\t%s: totalLen <%d>, totalSent <%d>, totalLeft <%d>, totalNum <%d>", q.name,
              static_cast<int>(t.len), static_cast<int>(t.sent), static_cast<int>(t.left), static_cast<int>(t.nodes));
  }
}

int epoll_del(int, int) { return 0; }

// The argument is ignored and the switch stays 0.
void setUseEPoll(int) { ovx::g_useEPoll = 0; }

void closeEPollSocket(void) {
  if (ovx::g_epollFd >= 0) close(ovx::g_epollFd);
  ovx::g_epollFd = -1;
}

}  // extern "C"
