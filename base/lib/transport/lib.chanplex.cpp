// Channel multiplexing: the select-based and the poll-based waits on the
// caller's descriptors and every active channel, which complete connections
// in progress and run the buffered reader and writer on the way.
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal.h"
#include "lib.channel.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "ovx_alloc.h"

namespace ovx {
namespace {

// The read-more step drains at most this many further messages a channel.
constexpr int kReadMoreSteps = 100;

chanData& Slot(int chfd) { return g_chan.slots[chfd]; }

// The masks are plain bit arrays in select's own layout; handing them to
// select directly keeps descriptors from 1024 up away from FD_SET, which a
// fortified C library refuses there.
fd_set* AsFdSet(uint64_t* set) { return reinterpret_cast<fd_set*>(set); }

bool InMask(int fd) { return fd >= 0 && fd < CH_MASK_BITS; }

void ClearSocketBits(Masks* m, int fd) {
  CH_MASK_CLR(m->rmask, fd);
  CH_MASK_CLR(m->wmask, fd);
  CH_MASK_CLR(m->emask, fd);
}

bool Failed(int k, const Masks* chanmask) { return CH_MASK_ISSET(chanmask->emask, k) != 0; }

// ReadAll is the read-more step: every message that has already arrived
// goes into its own node.
void ReadAll(int k, Masks* chanmask) {
  doread(k, chanmask, 1);
  for (int i = 0; i < kReadMoreSteps && !Failed(k, chanmask); ++i) {
    struct pollfd p = {Slot(k).handle, POLLIN | POLLPRI, 0};
    if (poll(&p, 1, 0) <= 0 || p.revents == 0) return;
    if (p.revents & POLLPRI) {
      CH_MASK_SET(chanmask->emask, k);
      return;
    }
    doread(k, chanmask, 1);
  }
}

int Select(Masks* sockmask, Masks* chanmask, Masks* readall, struct timeval* timeout, bool narrow) {
  CH_MASK_ZERO(sockmask->wmask);
  CH_MASK_ZERO(sockmask->emask);
  int highest = -1;
  for (int k = 0; k < chanIndex; ++k) {
    if (!Watched(k, "chanSelect_")) continue;
    const chanData& ch = Slot(k);
    // Outside the masks a socket cannot be watched here; chanPoll_ can.
    if (!InMask(ch.handle)) continue;
    if (logclass & LC_COMM) {
      qr_syslog(LOG_DEBUG3, "chanSelect_: Considering channel %d handle %d state %d type %d", k, ch.handle, ch.state,
                ch.type);
    }
    if (ch.state == CH_PRECONN) {
      CH_MASK_SET(sockmask->wmask, ch.handle);
    } else {
      if (logclass & LC_COMM) qr_syslog(LOG_DEBUG3, "chanSelect_: Adding channel %d handle %d ", k, ch.handle);
      CH_MASK_SET(sockmask->rmask, ch.handle);
      CH_MASK_SET(sockmask->emask, ch.handle);
      if (SendPending(ch)) CH_MASK_SET(sockmask->wmask, ch.handle);
    }
    highest = std::max(highest, ch.handle);
  }
  const int nfds = narrow ? highest + 1 : CH_MASK_BITS;
  int count = select(nfds, AsFdSet(sockmask->rmask), AsFdSet(sockmask->wmask), AsFdSet(sockmask->emask), timeout);
  if (count <= 0) return count;
  CH_MASK_ZERO(chanmask->rmask);
  CH_MASK_ZERO(chanmask->wmask);
  CH_MASK_ZERO(chanmask->emask);
  for (int k = 0; k < chanIndex; ++k) {
    chanData& ch = Slot(k);
    const int fd = ch.handle;
    if (!InMask(fd)) continue;
    if (CH_MASK_ISSET(sockmask->emask, fd)) {
      CH_MASK_SET(chanmask->emask, k);
      continue;
    }
    const bool readable = CH_MASK_ISSET(sockmask->rmask, fd) != 0;
    const bool writable = CH_MASK_ISSET(sockmask->wmask, fd) != 0;
    if (!HasQueues(ch) && ch.state != CH_PRECONN) {
      if (readable) CH_MASK_SET(chanmask->rmask, k);
      if (writable) CH_MASK_SET(chanmask->wmask, k);
      continue;
    }
    if (ch.state == CH_CONN) {
      if (readable) {
        if (readall != nullptr && CH_MASK_ISSET(readall->rmask, k)) {
          ReadAll(k, chanmask);
        } else {
          doread(k, chanmask, 0);
        }
        // Part of a message is nothing to report.
        if (!CH_MASK_ISSET(chanmask->rmask, k) && !CH_MASK_ISSET(chanmask->emask, k)) --count;
      }
      if (writable && SendPending(ch)) dowrite(k, chanmask);
      CH_MASK_SET(chanmask->wmask, k);
    } else if (ch.state == CH_PRECONN && writable) {
      if (CompleteConnect(ch)) {
        CH_MASK_SET(chanmask->wmask, k);
      } else {
        CH_MASK_SET(chanmask->emask, k);
      }
    }
    ClearSocketBits(sockmask, fd);
  }
  return count;
}

// PollRoom makes the poll set and its map hold |n| entries.
bool PollRoom(int n) {
  if (n <= g_chan.poll_size) return true;
  auto* set = static_cast<struct pollfd*>(Realloc(g_chan.poll_set, static_cast<size_t>(n) * sizeof(struct pollfd)));
  if (set == nullptr) return false;
  g_chan.poll_set = set;
  auto* map = static_cast<int*>(Realloc(g_chan.poll_map, static_cast<size_t>(n) * sizeof(int)));
  if (map == nullptr) return false;
  g_chan.poll_map = map;
  g_chan.poll_size = n;
  return true;
}

int PollMillis(const struct timeval* t) {
  if (t == nullptr) return -1;
  const long long ms = static_cast<long long>(t->tv_sec) * 1000 + t->tv_usec / 1000;
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// PollChannel handles the events poll gave channel |k|; true when the
// channel goes on the ready list.
bool PollChannel(int k, short revents, int* count) {
  chanData& ch = Slot(k);
  if (revents & POLLHUP) {
    // A connection in progress that hangs up was refused.
    if (ch.state == CH_PRECONN) {
      ch.chanerr = CH_ERR_READ;
      ch.state = CH_DISC;
    }
    ch.revents2 = CH_REVENT_ERR;
    return true;
  }
  const bool buffered = HasQueues(ch) || ch.state == CH_PRECONN;
  if (!buffered) {
    if (revents & POLLOUT) ch.revents2 |= CH_REVENT_WRITE;
    if (revents & POLLIN) {
      ch.revents2 |= CH_REVENT_MSG;
      return true;
    }
    return false;
  }
  bool ready = false;
  if (ch.state == CH_CONN) {
    if (revents & POLLIN) {
      doread(k, nullptr, 0);
      if (ch.revents2 & (CH_REVENT_MSG | CH_REVENT_ERR)) {
        ready = true;
      } else {
        --*count;
      }
    }
    if ((revents & POLLOUT) && SendPending(ch)) dowrite(k, nullptr);
  } else if (ch.state == CH_PRECONN && (revents & POLLOUT)) {
    if (!CompleteConnect(ch)) {
      ch.revents2 = CH_REVENT_ERR;
      return true;
    }
  }
  // A failure stands alone in revents2.
  if (ch.revents2 != CH_REVENT_ERR) ch.revents2 |= CH_REVENT_WRITE;
  return ready || ch.revents2 == CH_REVENT_ERR;
}

}  // namespace

bool Watched(int chfd, const char* caller) {
  const chanData& ch = Slot(chfd);
  if (ch.state == CH_INACTIVE || ch.handle < 0) return false;
  if (ch.state == CH_FREE) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5001, "%s: channel %d has socket %d but in %s state!"), caller,
              chfd, ch.handle, "CH_FREE");
    return false;
  }
  if (ch.type == CH_TYPE_UDP) return ch.state == CH_WAIT;
  // An adopted socket without queues is the caller's to watch.
  if (ch.type == CH_TYPE_TCP && !HasQueues(ch) && ch.state != CH_PRECONN) return false;
  return true;
}

bool CompleteConnect(chanData& ch) {
  // Writable says only that the attempt ended; a refused connect is
  // writable too, with the cause left in the socket's pending error.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(ch.handle, SOL_SOCKET, SO_ERROR, &err, &len) < 0 || err != 0) {
    ch.chanerr = CH_ERR_READ;
    ch.state = CH_DISC;
    return false;
  }
  if (!MakeQueues(ch)) {
    ch.chanerr = CH_ERR_NOMEM;
    ch.state = CH_DISC;
    return false;
  }
  ch.state = CH_CONN;
  return true;
}

void FreeMultiplexer() {
  std::free(g_chan.poll_set);
  std::free(g_chan.poll_map);
  std::free(g_chan.ready);
  g_chan.poll_set = nullptr;
  g_chan.poll_map = nullptr;
  g_chan.ready = nullptr;
  g_chan.poll_size = 0;
  g_chan.ready_size = 0;
}

}  // namespace ovx

using ovx::g_chan;

extern "C" {

int chanSelect_(Masks* sockmask, Masks* chanmask, struct timeval* timeout) {
  return ovx::Select(sockmask, chanmask, nullptr, timeout, false);
}

int chanSelect2_(Masks* sockmask, Masks* chanmask, struct timeval* timeout) {
  return ovx::Select(sockmask, chanmask, nullptr, timeout, true);
}

int chanSelectReadMore(Masks* sockmask, Masks* chanmask, Masks* readallmask, struct timeval* timeout) {
  return ovx::Select(sockmask, chanmask, readallmask, timeout, false);
}

int chanPoll2_(struct pollfd* plx, int nplx, chanData** outChan, int* nr, int* readys, struct timeval* t) {
  if (nplx < 0 || (nplx > 0 && plx == nullptr)) nplx = 0;
  if (!ovx::PollRoom(std::max(nplx + chanIndex, 1))) {
    qrerrno = QRE_NO_MALLOC;
    return -1;
  }
  if (nr != nullptr) *nr = 0;
  if (outChan != nullptr) *outChan = g_chan.slots;
  struct pollfd* set = g_chan.poll_set;
  int* map = g_chan.poll_map;
  int n = 0;
  for (int i = 0; i < nplx; ++i) {
    if (plx[i].fd < 0) continue;
    set[n] = {plx[i].fd, plx[i].events, 0};
    map[n++] = -(i + 1);
  }
  for (int k = 0; k < chanIndex; ++k) {
    chanData& ch = g_chan.slots[k];
    ch.revents2 = 0;
    if (!ovx::Watched(k, "chanPoll2_()")) continue;
    short events = POLLOUT;
    if (ch.state != CH_PRECONN) events = static_cast<short>(POLLIN | (ovx::SendPending(ch) ? POLLOUT : 0));
    set[n] = {ch.handle, events, 0};
    map[n++] = k;
  }
  if (n == 0) return 0;
  int count = poll(set, static_cast<nfds_t>(n), ovx::PollMillis(t));
  if (count <= 0) return count;
  int ready = 0;
  for (int j = 0; j < n; ++j) {
    const short revents = set[j].revents;
    if (map[j] < 0) {
      plx[-map[j] - 1].revents = revents;
      continue;
    }
    const int k = map[j];
    if (g_chan.slots[k].handle < 0) continue;
    if ((logclass & LC_COMM) && revents != 0) {
      qr_syslog(LOG_DEBUG, "%s: max %d nready %d chan %d z %d revents %d", "chanPoll2_()", g_chan.capacity, count, k,
                j, revents);
    }
    if (ovx::PollChannel(k, revents, &count)) {
      if (readys != nullptr) readys[ready] = k;
      ++ready;
    }
  }
  if (nr != nullptr) *nr = ready;
  return count;
}

int chanPoll_(struct pollfd* plx, int nplx, chanData** outChan, struct timeval* t) {
  if (g_chan.ready_size < std::max(chanIndex, 1)) {
    const int n = std::max(g_chan.capacity, std::max(chanIndex, 1));
    auto* list = static_cast<int*>(ovx::Realloc(g_chan.ready, static_cast<size_t>(n) * sizeof(int)));
    if (list == nullptr) {
      qrerrno = QRE_NO_MALLOC;
      return -1;
    }
    g_chan.ready = list;
    g_chan.ready_size = n;
  }
  int nr = 0;
  return chanPoll2_(plx, nplx, outChan, &nr, g_chan.ready, t);
}

}  // extern "C"
