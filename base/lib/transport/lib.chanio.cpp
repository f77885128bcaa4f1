// Buffered channel I/O: message buffers and the two queues, the writer and
// the framing reader of buffered channels, blocking and timed transfers,
// channel modes and the request/reply call.
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "lib.channel.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.rdwr.h"
#include "lib.sock.h"
#include "lib.syslog.h"
#include "ovx_alloc.h"

namespace ovx {
namespace {

// Consecutive messages share one send node up to this size.
constexpr uint64_t kJoinLimit = 0x200000;

// A receive node first grows by this much for the body, then doubles.
constexpr uint64_t kFirstBodyRoom = 0x10000;

// The flag bits of a header that announce a sealed body digest.
constexpr uint32_t kSealedBits = QRT_HDR_EXTENDED | QRT_HDR_NEW_STYLE | QRT_HDR_BODY_CHECKSUM;
// chanRpc_ asks only for the extension and the seal.
constexpr uint32_t kRpcSealedBits = QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM;

chanData& Slot(int chfd) { return g_chan.slots[chfd]; }

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// ReaderFailed: the cause left by an earlier failure of the reader. Such a
// channel is not repaired; its last node may look complete without being a
// message.
bool ReaderFailed(int chanerr) { return chanerr == CH_ERR_BADMSG || chanerr == CH_ERR_READ || chanerr == CH_ERR_NOMEM; }

void Unlink(Buffer* b) {
  b->back->forw = b->forw;
  b->forw->back = b->back;
  b->forw = b;
  b->back = b;
}

void FreeNode(Buffer* b) {
  std::free(b->data);
  std::free(b);
}

// NewRecvNode is a receive node holding room for the fixed header part.
Buffer* NewRecvNode(unsigned fixed) {
  Buffer* b = newBuf();
  if (b == nullptr) return nullptr;
  b->data = static_cast<char*>(Calloc(fixed + 1, 1));
  if (b->data == nullptr) {
    std::free(b);
    return nullptr;
  }
  b->len = fixed;
  return b;
}

// GrowNode makes the node |len| bytes long, with the spare zero byte behind
// them; false (node unchanged) when memory runs out.
bool GrowNode(Buffer* b, uint64_t len) {
  auto* p = static_cast<char*>(Realloc(b->data, static_cast<size_t>(len) + 1));
  if (p == nullptr) return false;
  p[len] = '\0';
  b->data = p;
  b->len = static_cast<unsigned>(len);
  return true;
}

void ReportMessage(int chfd, Masks* chanmask) {
  if (chanmask != nullptr) {
    CH_MASK_SET(chanmask->rmask, chfd);
  } else {
    Slot(chfd).revents2 |= CH_REVENT_MSG;
  }
}

// DecodeHeader decodes the first |len| bytes of a node as a header.
bool DecodeHeader(const Buffer* b, unsigned len, QRTHeader* hdr) {
  XDR xdrs;
  xdrmem_create(&xdrs, b->data, len, XDR_DECODE);
  const bool ok = xdr_OVXHeader(&xdrs, hdr);
  xdr_destroy(&xdrs);
  return ok;
}

// HeaderForm pre-decodes the first 16 bytes of a node into |hdr| (its body
// length among them): 1 when the 72-byte form follows, 0 when not, -1 when
// they do not decode.
int HeaderForm(const Buffer* b, QRTHeader* hdr) {
  XDR xdrs;
  xdrmem_create(&xdrs, b->data, QRT_HDR_LEN_SHORT, XDR_DECODE);
  const int r = xdr_PreDecodeHeader(&xdrs, hdr);
  xdr_destroy(&xdrs);
  return r;
}

bool BodySealOk(Buffer* b, QRTHeader* hdr) {
  XDR xdrs;
  xdrmem_create(&xdrs, b->data, b->len, XDR_DECODE);
  const int r = validateCheckSum(&xdrs, hdr, 1);
  xdr_destroy(&xdrs);
  return r >= 0;
}

enum class Step { kRead, kDone };

// Drop fails the channel at node |b|, whose bytes are no message, and
// takes the node off the queue, so that only whole messages are ever handed
// out; the messages before it stay to be taken.
void Drop(int chfd, Masks* chanmask, Buffer* b, int err) {
  MarkFailed(chfd, chanmask, err);
  Unlink(b);
  FreeNode(b);
}

// NextStage looks at a node whose current stage is complete and decides,
// from its bytes alone, what follows: more bytes to read (the node grown to
// the next stage, kRead), or the end of this call (a complete message
// reported, or the channel failed: kDone). Keeping no state of its own lets
// a stage arrive in any number of reads.
Step NextStage(int chfd, Masks* chanmask, Buffer* b, unsigned fixed) {
  QRTHeader hdr{};
  const int form = HeaderForm(b, &hdr);
  if (form < 0) {
    Drop(chfd, chanmask, b, CH_ERR_BADMSG);
    return Step::kDone;
  }
  // The 72-byte form is recognised in either short form, so a strict
  // reader meets a 72-byte peer's header whole.
  const unsigned hdrLen = form == 1 ? QRT_HDR_LEN_MAX : fixed;
  if (b->len < hdrLen) {
    if (!GrowNode(b, hdrLen)) {
      Drop(chfd, chanmask, b, CH_ERR_NOMEM);
      return Step::kDone;
    }
    return Step::kRead;
  }
  // The whole header, its check sum included, is checked before a peer's
  // length may size anything.
  if (!DecodeHeader(b, hdrLen, &hdr)) {
    Drop(chfd, chanmask, b, CH_ERR_BADMSG);
    return Step::kDone;
  }
  const uint64_t total = static_cast<uint64_t>(hdrLen) + hdr.length;
  if (b->len < total) {
    // Beyond the library's cap the length fails the channel. Below it the
    // block still grows only with what has come, doubling, so a peer that
    // announces much and sends little holds little.
    const uint64_t next = std::min<uint64_t>(total, std::max<uint64_t>(2 * uint64_t{b->len}, b->len + kFirstBodyRoom));
    if (hdr.length > g_messageCap || total > UINT_MAX || !GrowNode(b, next)) {
      Drop(chfd, chanmask, b, CH_ERR_NOMEM);
      return Step::kDone;
    }
    return Step::kRead;
  }
  if (b->len != total) {
    Drop(chfd, chanmask, b, CH_ERR_BADMSG);
    return Step::kDone;
  }
  if (hdr.length != 0 && (static_cast<uint32_t>(hdr.reserved1) & kSealedBits) == kSealedBits &&
      !BodySealOk(b, &hdr)) {
    qr_syslog(LOG_ERR, "%s: Checksum validation failed. ", "doread");
    Drop(chfd, chanmask, b, CH_ERR_BADMSG);
    return Step::kDone;
  }
  ReportMessage(chfd, chanmask);
  return Step::kDone;
}

void LogEofOnSignal() {
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5004,
                                   "doread: Hmm... looks like read(2) has returned EOF when interrupted by a signal, "
                                   "please report"));
}

// WaitWritable waits, without a limit, for a non-blocking socket to take
// more; false when the wait itself fails.
bool WaitWritable(int s) {
  struct pollfd p = {s, POLLOUT, 0};
  for (;;) {
    const int n = poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

struct timeval MillisToTimeval(int ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

bool RpcLog() { return (logclass & (LC_PERFM | LC_COMM)) != 0; }

// SendExtra writes chanRpc_'s extra block: its length in the host's byte
// order, then its bytes.
bool SendExtra(int chfd, const Buffer* extra) {
  if (logclass & LC_COMM) {
    qr_syslog(LOG_DEBUG1, "%s: sending %d extra bytes", "chanRpc_()", static_cast<int>(extra->len));
  }
  const uint32_t n = extra->len;
  return chanWrite_(chfd, &n, sizeof n) == sizeof n && chanWrite_(chfd, extra->data, extra->len) == extra->len;
}

// WriteStep is the writer: one write of the unsent part of the first send
// node. False when it failed the channel.
bool WriteStep(int chfd, Masks* chanmask) {
  chanData& ch = Slot(chfd);
  if (!SendPending(ch)) return true;
  Buffer* b = ch.send->forw;
  const ssize_t n = g_rdwr.write(ch.handle, b->data + b->pos, b->len - static_cast<unsigned>(b->pos));
  if (n < 0) {
    if (WouldBlock(errno)) return true;
    MarkFailed(chfd, chanmask, CH_ERR_WRITE);
    return false;
  }
  if (logclass & LC_PERFM) {
    qr_syslog(LOG_DEBUG2, "dowrite(): write %d bytes to channel %d socket %d", static_cast<int>(n), chfd, ch.handle);
  }
  b->pos += static_cast<int>(n);
  if (static_cast<unsigned>(b->pos) < b->len) return true;
  Unlink(b);
  FreeNode(b);
  return true;
}

}  // namespace
}  // namespace ovx

using ovx::g_chan;

extern "C" {

Buffer* newBuf(void) {
  auto* b = static_cast<Buffer*>(ovx::Calloc(1, sizeof(Buffer)));
  if (b == nullptr) return nullptr;
  b->forw = b;
  b->back = b;
  return b;
}

int chanAllocBuf_(Buffer** buf, int size) {
  if (buf == nullptr) return -1;
  *buf = nullptr;
  if (size < 0) return -1;
  Buffer* b = newBuf();
  if (b == nullptr) return -1;
  // One byte at least, so an empty message still has data to free.
  b->data = static_cast<char*>(ovx::Calloc(size > 0 ? static_cast<size_t>(size) : 1, 1));
  if (b->data == nullptr) {
    std::free(b);
    return -1;
  }
  *buf = b;
  return 0;
}

int chanFreeBuf_(Buffer* buf) {
  if (buf == nullptr || buf->stashed != 0) return 0;
  ovx::FreeNode(buf);
  return 0;
}

int chanFreeStashedBuf_(Buffer* buf) {
  if (buf == nullptr) return -1;
  buf->stashed = 0;
  return chanFreeBuf_(buf);
}

void enqueueTail_(Buffer* entry, Buffer* pred) {
  entry->forw = pred;
  entry->back = pred->back;
  pred->back->forw = entry;
  pred->back = entry;
}

void dequeue_(Buffer* entry) { ovx::Unlink(entry); }

int chanQueueOk_(int chfd) {
  if (!ovx::InTable(chfd)) {
    cherrno = 8;
    return -1;
  }
  const chanData& ch = g_chan.slots[chfd];
  if (ch.handle < 0 || ch.state == CH_PRECONN || !ovx::HasQueues(ch)) {
    cherrno = 2;
    return -1;
  }
  return 0;
}

int chanEnqueue_(int chfd, Buffer* msg) {
  if (chanQueueOk_(chfd) < 0) return -1;
  enqueueTail_(msg, g_chan.slots[chfd].send);
  return 0;
}

int chanEnqueue3_(int chfd, Buffer* msg, int flag) {
  if (chanQueueOk_(chfd) < 0) return -1;
  chanData& ch = g_chan.slots[chfd];
  if (!ovx::SendPending(ch)) {
    enqueueTail_(msg, ch.send);
    return 0;
  }
  Buffer* last = ch.send->back;
  const uint64_t joined = static_cast<uint64_t>(last->len) + msg->len;
  // A node's position is an int: no join may carry it past INT_MAX.
  if ((joined > ovx::kJoinLimit && flag == 0) || joined > INT_MAX) {
    enqueueTail_(msg, ch.send);
    return 0;
  }
  // The last node may be partly written already: its pos stays, so the
  // joined bytes go out after the rest of it. Its block grows by half again
  // at least, so a run of small messages is not copied once per message.
  char* grown = last->data;
  if (last->data == nullptr || malloc_usable_size(last->data) < joined) {
    const uint64_t room = std::min<uint64_t>(std::max<uint64_t>(joined, last->len + last->len / 2), INT_MAX);
    grown = static_cast<char*>(ovx::Realloc(last->data, static_cast<size_t>(room)));
    if (grown == nullptr) {
      cherrno = 6;
      return -1;
    }
  }
  if (msg->len > 0) std::memcpy(grown + last->len, msg->data, msg->len);
  last->data = grown;
  last->len = static_cast<unsigned>(joined);
  ovx::FreeNode(msg);
  return 0;
}

int chanEnqueue2_(int chfd, Buffer* msg) { return chanEnqueue3_(chfd, msg, 0); }

int chanDequeue_(int chfd, Buffer** buf) {
  if (chanQueueOk_(chfd) < 0) return -1;
  Buffer* q = g_chan.slots[chfd].recv;
  Buffer* first = q->forw;
  if (first == q || first->data == nullptr || static_cast<unsigned>(first->pos) != first->len) {
    cherrno = 10;
    return -1;
  }
  ovx::Unlink(first);
  *buf = first;
  return 0;
}

int chanNoMsg(int chfd) {
  if (chanQueueOk_(chfd) < 0) return 1;
  const Buffer* q = g_chan.slots[chfd].recv;
  const Buffer* first = q->forw;
  return first == q || first->data == nullptr || static_cast<unsigned>(first->pos) != first->len ? 1 : 0;
}

void dowrite(int chfd, Masks* chanmask) { ovx::WriteStep(chfd, chanmask); }

void doread(int chfd, Masks* chanmask, int more) {
  chanData& ch = g_chan.slots[chfd];
  if (ch.recv == nullptr) return;
  if (ovx::ReaderFailed(ch.chanerr)) {
    ovx::MarkFailed(chfd, chanmask, ch.chanerr);
    return;
  }
  const unsigned fixed = static_cast<unsigned>(getQrtHeaderLen_oldWay());
  Buffer* b = ch.recv->back;
  if (b == ch.recv) {
    b = ovx::NewRecvNode(fixed);
    if (b == nullptr) {
      ovx::MarkFailed(chfd, chanmask, CH_ERR_NOMEM);
      return;
    }
    enqueueTail_(b, ch.recv);
  }
  // Every stage is handled in the call whose read completes it, so a node
  // that is complete on entry holds a whole message.
  if (static_cast<unsigned>(b->pos) == b->len) {
    ovx::ReportMessage(chfd, chanmask);
    // Without |more| nothing further is read while the newest message
    // still waits to be taken off.
    if (more == 0) return;
    b = ovx::NewRecvNode(fixed);
    if (b == nullptr) {
      ovx::MarkFailed(chfd, chanmask, CH_ERR_NOMEM);
      return;
    }
    enqueueTail_(b, ch.recv);
  }
  for (;;) {
    errno = 0;
    const ssize_t n = ovx::g_rdwr.read(ch.handle, b->data + b->pos, b->len - static_cast<unsigned>(b->pos));
    if (n == 0 && errno == EINTR) {
      ovx::LogEofOnSignal();
      return;
    }
    if (n < 0 && ovx::WouldBlock(errno)) return;
    if (n <= 0) {
      ovx::MarkFailed(chfd, chanmask, CH_ERR_READ);
      return;
    }
    if (logclass & LC_PERFM) qr_syslog(LOG_DEBUG2, "doread: read %d bytes", static_cast<int>(n));
    b->pos += static_cast<int>(n);
    // A stage that came in part waits, with its position, for the next call.
    if (static_cast<unsigned>(b->pos) < b->len) return;
    if (ovx::NextStage(chfd, chanmask, b, fixed) == ovx::Step::kDone) return;
  }
}

unsigned int chanRead_(int chfd, void* buf, unsigned int len) {
  if (!ovx::InTable(chfd)) {
    errno = EBADF;
    return 0;
  }
  return b_read_fix(g_chan.slots[chfd].handle, buf, len);
}

unsigned int chanWrite_(int chfd, const void* buf, unsigned int len) {
  if (!ovx::InTable(chfd)) {
    errno = EBADF;
    return 0;
  }
  return b_write_fix(g_chan.slots[chfd].handle, buf, len);
}

int chanReadNonBlock_(int chfd, char* buf, int len, int timeout) {
  const int s = ovx::InTable(chfd) ? g_chan.slots[chfd].handle : -1;
  if (s < 0 || io_nonblock_(s) < 0) {
    qrerrno = QRE_FILE_SYS;
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), "chanReadNonBlock_", "io_nonblock_");
    return -1;
  }
  return static_cast<int>(nb_read_timeout(s, buf, static_cast<unsigned>(len), timeout));
}

int chanFlush_(int chfd) {
  if (!ovx::InTable(chfd)) {
    cherrno = 8;
    return -1;
  }
  chanData& ch = g_chan.slots[chfd];
  while (ovx::SendPending(ch)) {
    Buffer* b = ch.send->forw;
    while (static_cast<unsigned>(b->pos) < b->len) {
      const ssize_t n = ovx::g_rdwr.write(ch.handle, b->data + b->pos, b->len - static_cast<unsigned>(b->pos));
      if (n > 0) {
        // What went out is accounted for at once: a later failure or a
        // later call must never send it again.
        b->pos += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ovx::WaitWritable(ch.handle)) continue;
      qrerrno = QRE_SOCK_SYS;
      return -1;
    }
    ovx::Unlink(b);
    ovx::FreeNode(b);
  }
  return 0;
}

int chanWriteMore(int chfd, int maxbuf, Masks* chanmask) {
  if (chanQueueOk_(chfd) < 0) return -1;
  chanData& ch = g_chan.slots[chfd];
  int steps = 0;
  while (ovx::SendPending(ch) && steps < maxbuf) {
    ++steps;
    // A failed write is not repaired by the next one.
    if (!ovx::WriteStep(chfd, chanmask)) break;
  }
  if (logclass & LC_PERFM) {
    qr_syslog(LOG_DEBUG, "chanWriteMore(): write %d buffers from channel %d to socket %d", steps, chfd, ch.handle);
  }
  return steps;
}

int chanReadMore(int chfd, int maxbuf, Masks*, int timeout) {
  if (chanQueueOk_(chfd) < 0) return -1;
  chanData& ch = g_chan.slots[chfd];
  int steps = 0;
  for (;;) {
    struct timeval tv = ovx::MillisToTimeval(timeout);
    if (rd_select_(ch.handle, &tv) <= 0) break;
    doread(chfd, nullptr, 1);
    ++steps;
    if (steps >= maxbuf || ch.revents2 == CH_REVENT_ERR) break;
  }
  if (logclass & LC_PERFM) {
    qr_syslog(LOG_DEBUG, "chanReadMore(): read %d buffers from socket %d, and store at channel %d", steps, ch.handle,
              chfd);
  }
  return steps;
}

int chanSetMode_(int chfd, int mode) {
  if (!ovx::InTable(chfd) || g_chan.slots[chfd].state == CH_FREE || g_chan.slots[chfd].handle < 0) {
    qrerrno = QRE_BAD_CHAN;
    return -1;
  }
  chanData& ch = g_chan.slots[chfd];
  if (mode & 2) {
    if (io_nonblock_(ch.handle) < 0) {
      qrerrno = QRE_SOCK_SYS;
      return -1;
    }
    if (!ovx::MakeQueues(ch)) {
      qrerrno = QRE_NO_MEM;
      return -1;
    }
  }
  if ((mode & 1) && io_block_(ch.handle) < 0) {
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  return 0;
}

int chanRpc_(int chfd, Buffer* in, Buffer* out, struct QRTHeader* outhdr, int timeout) {
  static const char kFunc[] = "chanRpc_()";
  if (logclass & LC_COMM) qr_syslog(LOG_DEBUG1, "%s: Entering ... chfd=%d", kFunc, chfd);
  if (in != nullptr) {
    if (ovx::RpcLog()) qr_syslog(LOG_DEBUG2, "%s: sending %d bytes", kFunc, static_cast<int>(in->len));
    if (chanWrite_(chfd, in->data, in->len) != in->len) return -1;
    if (in->forw != nullptr && !ovx::SendExtra(chfd, in->forw)) return -1;
  }
  if (out == nullptr) return 0;
  const int s = ovx::InTable(chfd) ? g_chan.slots[chfd].handle : -1;
  if (ovx::RpcLog()) qr_syslog(LOG_DEBUG, "%s: waiting for reply timeout=%d ms", kFunc, timeout);
  struct timeval tv = ovx::MillisToTimeval(timeout);
  const int ready = rd_select_(s, timeout > 0 ? &tv : nullptr);
  if (ready <= 0) {
    qrerrno = ready == 0 ? QRE_TIME_OUT : QRE_SELECT_SYS;
    return -1;
  }
  if (ovx::RpcLog()) qr_syslog(LOG_DEBUG2, "%s: reading reply header", kFunc);
  QRTHeader local{};
  QRTHeader* hdr = outhdr != nullptr ? outhdr : &local;
  char head[QRT_HDR_LEN_MAX];
  XDR xdrs;
  xdrmem_create(&xdrs, head, sizeof head, XDR_DECODE);
  const int rc = readDecodeHdr_(chfd, head, chanRead_, &xdrs, hdr);
  xdr_destroy(&xdrs);
  if (rc < 0) return -1;
  if (hdr->length > 0x100000 && ovx::RpcLog()) {
    qr_syslog(LOG_DEBUG2, "%s: reading reply size=%d", kFunc, static_cast<int>(hdr->length));
  }
  // The reply's length sizes a block the peer fills: every channel type is
  // held to the library's cap.
  if (hdr->length > ovx::g_messageCap) {
    qrerrno = QRE_PROTOCOL;
    return -1;
  }
  out->len = hdr->length;
  out->data = nullptr;
  if (hdr->length == 0) return 0;
  out->data = static_cast<char*>(ovx::Malloc(hdr->length));
  if (out->data == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  const unsigned got = chanRead_(chfd, out->data, hdr->length);
  if (got != hdr->length) {
    std::free(out->data);
    out->data = nullptr;
    if (ovx::RpcLog()) qr_syslog(LOG_DEBUG, "%s: read only %d bytes", kFunc, static_cast<int>(got));
    qrerrno = QRE_MSGSYS;
    return -1;
  }
  if ((static_cast<uint32_t>(hdr->reserved1) & ovx::kRpcSealedBits) == ovx::kRpcSealedBits) {
    XDR body;
    xdrmem_create(&body, out->data, out->len, XDR_DECODE);
    const int sum = validateCheckSum(&body, hdr, 0);
    xdr_destroy(&body);
    if (sum < 0) {
      qr_syslog(LOG_ERR, "%s: Checksum validation failed. ", kFunc);
      qrerrno = QRE_XDR;
      return -1;
    }
  }
  if (ovx::RpcLog()) qr_syslog(LOG_DEBUG, "%s: Leaving...repy_size=%d", kFunc, static_cast<int>(out->len));
  return 0;
}

}  // extern "C"
