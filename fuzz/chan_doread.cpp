// Fuzz target for the buffered channel reader: arbitrary byte streams in
// arbitrary splits.
//
// Input: one byte choosing the reader's security option (0 none, 1 strict,
// 2 enhanced), one byte giving the number k (0 to 15) of split lengths that
// follow in the next k bytes (a length of 0 counts as 1), then the stream a
// peer sends. The stream reaches a channel piece by piece, the split lengths
// taken in turn, and the reader runs (asking for more) until each piece is
// used up; then the same stream is sent again in one piece.
//
// Properties: the complete messages are a prefix of the stream, each a
// header (16 or 24 bytes by the option, 72 when it says so) and the body its
// length gives; a node never holds more than its length; a failure leaves
// chanerr 7 or 23 (the peer never closes); and the outcome - messages,
// failure and the part of the next message received - does not depend on
// how the stream was split.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lib.channel.h"
#include "lib.ovxhdr.h"
#include "transport/internal.h"

namespace {

// A peer's length sizes the reader's block: keep the fuzzer's memory small.
constexpr unsigned kCap = 1u << 20;
constexpr size_t kMaxStream = 65536;

securityMask g_option = SECURITY_OPTION_ENHANCED;
int Option(securityMask m) { return m == g_option ? 1 : 0; }

struct Outcome {
  std::vector<std::string> messages;
  int chanerr = 0;
  int tailPos = 0;  // bytes of the next message received

  bool operator==(const Outcome& o) const {
    return messages == o.messages && chanerr == o.chanerr && tailPos == o.tailPos;
  }
};

uint32_t Word(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
}

// Framed checks a received message against the framing rules, read from
// its bytes here rather than through the library's decoder.
bool Framed(const std::string& m, unsigned fixed) {
  if (m.size() < QRT_HDR_LEN_SHORT) return false;
  const uint32_t both = QRT_HDR_EXTENDED | QRT_HDR_NEW_STYLE;
  const size_t hdrLen = (Word(m, 12) & both) == both ? QRT_HDR_LEN_MAX : fixed;
  return m.size() == hdrLen + Word(m, 8);
}

int Pending(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

Outcome Deliver(const std::string& stream, const std::vector<size_t>& splits) {
  Outcome out;
  int fds[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  const int buf = 1 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  const int k = chanOpenSock_(fds[0], CHAN_OP_NONBLOCK);
  Check(k >= 0);
  chanData& ch = ovx::g_chan.slots[k];
  size_t at = 0;
  // A failed channel reads no more: the rest of the stream is not sent, or
  // one-byte pieces would fill the socket and block the sender.
  for (size_t piece = 0; at < stream.size() && ch.revents2 != CH_REVENT_ERR; ++piece) {
    const size_t n = std::min(splits.empty() ? stream.size() : splits[piece % splits.size()], stream.size() - at);
    Check(write(fds[1], stream.data() + at, n) == static_cast<ssize_t>(n));
    at += n;
    // Every call with bytes waiting makes progress or fails the channel.
    while (Pending(fds[0]) > 0 && ch.revents2 != CH_REVENT_ERR) doread(k, nullptr, 1);
  }
  for (const Buffer* b = ch.recv->forw; b != ch.recv; b = b->forw) {
    Check(b->data != nullptr && b->pos >= 0 && static_cast<unsigned>(b->pos) <= b->len);
  }
  Buffer* m = nullptr;
  while (chanDequeue_(k, &m) == 0) {
    out.messages.emplace_back(m->data, m->len);
    chanFreeBuf_(m);
  }
  out.chanerr = ch.chanerr;
  const Buffer* tail = ch.recv->back;
  out.tailPos = tail != ch.recv ? tail->pos : 0;
  chanClose_(k);
  close(fds[1]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const securityMask kOptions[] = {SECURITY_OPTION_NONE, SECURITY_OPTION_STRICT, SECURITY_OPTION_ENHANCED};
  g_option = kOptions[data[0] % 3];
  ovx::g_config.secOptionMask = Option;
  ovx::g_hdr = ovx::HeaderState{};
  ovx::g_messageCap = kCap;
  Check(chanInit_() == 0);
  const size_t nsplits = data[1] % 16;
  if (size < 2 + nsplits) return 0;
  std::vector<size_t> splits;
  for (size_t i = 0; i < nsplits; ++i) splits.push_back(data[2 + i] == 0 ? 1 : data[2 + i]);
  const size_t skip = 2 + nsplits;
  const std::string stream(reinterpret_cast<const char*>(data) + skip, std::min(size - skip, kMaxStream));

  const Outcome split = Deliver(stream, splits);
  const unsigned fixed = static_cast<unsigned>(getQrtHeaderLen_oldWay());
  std::string joined;
  for (const std::string& m : split.messages) {
    Check(Framed(m, fixed));
    joined += m;
  }
  Check(stream.compare(0, joined.size(), joined) == 0);
  Check(split.chanerr == 0 || split.chanerr == CH_ERR_BADMSG || split.chanerr == CH_ERR_NOMEM);
  Check(Deliver(stream, {}) == split);
  return 0;
}
