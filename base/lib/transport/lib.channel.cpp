// The channel table: its process-wide state and its one-time creation.
#include "lib.channel.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "internal.h"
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
static_assert(offsetof(chanData, chanerr) == 16 && offsetof(chanData, send) == 24);
static_assert(offsetof(chanData, recv) == 32 && offsetof(chanData, revents2) == 40);
static_assert(offsetof(chanData, flag) == 44 && sizeof(chanData) == 48);

extern "C" {
int chanIndex = 0;
int cherrno = 0;
void **channelClusterMap = nullptr;
void **channelClientMap = nullptr;
}

namespace ovx {

ChanTable g_chan;

namespace {

long SystemOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > static_cast<rlim_t>(LONG_MAX)) return LONG_MAX;
  return static_cast<long>(rl.rlim_cur);
}

}  // namespace

long (*OpenFileLimit)() = SystemOpenFileLimit;

int ChannelCapacity() {
  const long limit = OpenFileLimit();
  if (limit < 0) return kDefaultChannels;
  return static_cast<int>(std::min<long>(limit, kMaxChannels));
}

}  // namespace ovx

extern "C" int chanInit_(void) {
  using ovx::g_chan;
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
  for (size_t i = 0; i < n; ++i) {
    slots[i].handle = -1;
    accepted[i] = -1;
  }
  g_chan.slots = slots;
  g_chan.capacity = capacity;
  g_chan.alloc_size = capacity;
  g_chan.accepted_fds = accepted;
  g_chan.made = true;
  chanIndex = 0;
  channelClusterMap = cluster_map;
  channelClientMap = client_map;
  return 0;
}
