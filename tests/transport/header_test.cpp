// Message headers in their three forms, the header and body check sums, the
// envelope, the readers and writers, and the authentication and security
// records, against vectors that Python wrote from the field order
// (tests/fixtures/xdr/make_vectors.py) and, for the sealed body digest, the
// openssl tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.ovxhdr.h"
#include "lib.rdwr.h"
#include "lib.syslog.h"
#include "header_option.h"
#include "support.h"
#include "transport/internal.h"
#include "vectors.h"
#include "xdr/internal.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Freed;
using ovxtest::Reader;
using ovxtest::Word;
using ovxtest::WordAt;

// The vector file is loaded on the first call and then kept for the life of the process, so the
// tests share one constant copy.
const ovxtest::Vectors& V() {
  static const ovxtest::Vectors v("xdr/vectors.txt");
  return v;
}

using ovxtest::UseOption;

// Pairs a security option with the encoded header length it must select. Tests that walk the table
// also use the length to decide which fields, flags and check sums to expect.
struct Form {
  securityMask option;
  int bytes;
};
const Form kForms[] = {{SECURITY_OPTION_NONE, 16}, {SECURITY_OPTION_STRICT, 24}, {SECURITY_OPTION_ENHANCED, 72}};

// Zeroes the whole struct, so a field that a decode leaves alone reads as 0 and not as leftover
// stack contents.
QRTHeader Blank() {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  return h;
}

// The codes are set after initOVXHeader_ because that call resets refCode to 0; it leaves opCode
// as it finds it.
QRTHeader Simple() {
  QRTHeader h = Blank();
  initOVXHeader_(&h);
  h.opCode = 5;
  h.refCode = 7;
  return h;
}

// Awkward values for the packing. The first eight encoded bytes carry several narrow fields, so a
// negative opCode or reserved0, or a refCode with its top bit set, would spill into a neighbour if
// it were sign-extended. The four different bytes of length expose a wrong byte order.
QRTHeader Wide() {
  QRTHeader h = Blank();
  initOVXHeader_(&h);
  h.opCode = -1;
  h.refCode = 0xfffe;
  h.pktNum = 3;
  h.reserved0 = -2;
  h.length = 0x01020304;
  h.reserved1 = 0x105;
  h.reserved2 = 0xa5a5a5a5;
  return h;
}

// Sockets is a connected stream pair: |ours| reads, |peer| writes.
struct Sockets {
  Sockets() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    ours = fds[0];
    peer = fds[1];
  }
  ~Sockets() {
    close(ours);
    ClosePeer();
  }
  // Nothing reads while this write runs, so the data has to fit the socket's buffer; the messages
  // here are a few hundred bytes at most.
  void Send(const std::string& b) const { EXPECT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // The descriptor becomes -1 once closed, so a second call, or the destructor after Rest(),
  // cannot close a number that the process has since reused.
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  // Returns what the code under test left unread. The peer is closed first because the loop ends
  // at end of file; with the peer open, the last read would block. Nothing can be sent on this
  // pair afterwards.
  std::string Rest() {
    ClosePeer();
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(ours, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  int ours;
  int peer;
};

TEST(HeaderForms, EachSecurityOptionWritesItsForm) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.bytes);
    UseOption use(f.option);
    EXPECT_EQ(getQrtHeaderLen(), f.bytes);
    // The old way has no 72-byte form: under the enhanced option it falls back to 16 bytes.
    EXPECT_EQ(getQrtHeaderLen_oldWay(), f.option == SECURITY_OPTION_STRICT ? 24 : 16);
    for (const char* variant : {"", ".wide"}) {
      SCOPED_TRACE(variant);
      const bool wide = *variant != '\0';
      QRTHeader h = wide ? Wide() : Simple();
      // Encoding writes into the header it is given, the check sum for example, so the values to
      // compare with are saved first.
      const QRTHeader before = h;
      const std::string want = V().Bytes("header." + std::to_string(f.bytes) + variant);
      EXPECT_EQ(Encoded([&](XDR* x) { return xdr_OVXHeader(x, &h); }), want);
      // The encoder leaves the sum in h, so h validates straight after encoding. The 16-byte form
      // has no room for a sum, and its result is not tested.
      EXPECT_TRUE(validateQrtHeaderCheckSum(&h) || f.bytes == 16);
      char packed[QRT_HDR_LEN_MAX];
      QRTHeader again = before;
      ASSERT_EQ(xdr_packOVXHeader(packed, &again), 1);
      EXPECT_EQ(std::string(packed, static_cast<size_t>(f.bytes)), want);

      QRTHeader got = Blank();
      Reader r(want);
      ASSERT_TRUE(xdr_OVXHeader(r.x(), &got));
      EXPECT_EQ(r.pos(), static_cast<u_int>(f.bytes));
      EXPECT_EQ(got.opCode, before.opCode);
      EXPECT_EQ(got.refCode, before.refCode);
      EXPECT_EQ(got.version, QRT_XDR_VERSION);
      EXPECT_EQ(got.pktNum, before.pktNum);
      EXPECT_EQ(got.reserved0, before.reserved0);
      EXPECT_EQ(got.length, before.length);
      // The decoded reserved1 holds the sender's bits plus the form bits the encoder added. For
      // Wide() in the 72-byte form that is 0x105 with both the new-style and the extended bit.
      const uint32_t flags = QRT_HDR_NEW_STYLE | (f.bytes == 72 ? QRT_HDR_EXTENDED : 0u);
      EXPECT_EQ(static_cast<uint32_t>(got.reserved1), static_cast<uint32_t>(before.reserved1) | flags);
      if (f.bytes > 16) {
        EXPECT_EQ(got.reserved2, before.reserved2);
      }
    }
  }
}

// A header decoded from a 72-byte peer and written again in a shorter form
// drops the bits that announce the extension and the seal.
TEST(HeaderForms, ShorterFormsDropTheLongFormBits) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.bytes);
    UseOption use(f.option);
    for (bool old : {false, true}) {
      // The old writer has no 72-byte form to compare with.
      if (old && f.bytes == 72) continue;
      QRTHeader h = Simple();
      h.reserved1 = static_cast<int>(QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM | 0x8);
      const std::string bytes =
          Encoded([&](XDR* x) { return old ? xdr_OVXHeader_oldWay(x, &h) : xdr_OVXHeader(x, &h); });
      // Word 12 holds reserved1. Bit 0x8 is an ordinary bit and must survive in all forms, while
      // the extension and seal bits stay just in the 72-byte form. The old writer does not add the
      // new-style bit either, so it leaves 0x8 alone.
      const uint32_t kept = f.bytes == 72 ? QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM : 0u;
      EXPECT_EQ(WordAt(bytes, 12), (old ? 0u : QRT_HDR_NEW_STYLE) | kept | 0x8);
      QRTHeader got = Blank();
      Reader r(bytes);
      EXPECT_TRUE(xdr_OVXHeader(r.x(), &got));
      // The reader picks the form from the flag bits, so a leftover extension bit on a short
      // header would send it looking for bytes that were never written.
      EXPECT_EQ(r.pos(), bytes.size());
    }
  }
}

TEST(HeaderForms, TheLengthIsRaisedTo72ButNeverLowered) {
  UseOption use(SECURITY_OPTION_NONE);
  EXPECT_EQ(getQrtHeaderLen(), 16);
  use.Set(SECURITY_OPTION_ENHANCED);
  EXPECT_EQ(getQrtHeaderLen(), 72);
  use.Set(SECURITY_OPTION_STRICT);
  // The strict option alone gives 24, but here the length was already raised by the enhanced
  // option and stays there.
  EXPECT_EQ(getQrtHeaderLen(), 72);
}

// Flipping one bit of w1-w4 or reserved2 makes the decode fail, unless the
// OR between the two halves of the sum has a 1 there already.
TEST(HeaderCheckSum, EveryBitTheSumSeesFailsTheDecode) {
  for (const Form& f : kForms) {
    if (f.bytes == 16) continue;
    for (const char* variant : {"", ".wide"}) {
      SCOPED_TRACE(testing::Message() << f.bytes << variant);
      UseOption use(f.option);
      const std::string good = V().Bytes("header." + std::to_string(f.bytes) + variant);
      const uint32_t w[5] = {WordAt(good, 0), WordAt(good, 4), WordAt(good, 8), WordAt(good, 12), WordAt(good, 16)};
      // The sum ORs two halves: w2^w4 and w1^w3^w5, where w5 is reserved2. Flipping a bit in one
      // half goes unnoticed when the other half has a 1 in that place, since 0|1 and 1|1 are
      // equal. With a 0 there, the flip changes the sum.
      const uint32_t halves[2] = {w[1] ^ w[3], w[0] ^ w[2] ^ w[4]};
      int seen = 0, hidden = 0;
      for (int word = 0; word < 5; ++word) {
        for (int bit = 0; bit < 32; ++bit) {
          // Bit 31 of w4 chooses the form itself.
          if (word == 3 && bit == 31) continue;
          SCOPED_TRACE(testing::Message() << "word " << word << " bit " << bit);
          // Words 1 and 3 feed the first half, so the second half can hide their changes; for
          // words 0, 2 and 4 it is the other way round.
          const bool covered = ((word == 1 || word == 3 ? halves[1] : halves[0]) >> bit & 1) != 0;
          std::string bad = good;
          // Words are big-endian, so bit 0 lies in the last of the four bytes. Bit 9 of word 1 is
          // in byte 1*4+3-1 = 6, under mask 0x02.
          bad[static_cast<size_t>(word * 4 + 3 - bit / 8)] ^= static_cast<char>(1 << (bit % 8));
          QRTHeader got = Blank();
          Reader r(bad);
          EXPECT_EQ(xdr_OVXHeader(r.x(), &got) != 0, covered);
          ++(covered ? hidden : seen);
        }
      }
      // Guards against a vector that would make the loop pass without testing much: of the 159
      // flips per header, many must be caught and at least one must be hidden.
      EXPECT_GT(seen, 50);
      EXPECT_GT(hidden, 0);
    }
  }
  // Runs in a child so that its log output can be captured from standard error and the log setup
  // does not reach the other tests. Exit code 0 means that the decode refused the header.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("header_test", nullptr, 1, "LOG_ERR");
    UseOption use(SECURITY_OPTION_ENHANCED);
    std::string bad = V().Bytes("header.72");
    bad[3] ^= 1;
    QRTHeader got = Blank();
    Reader rd(bad);
    return xdr_OVXHeader(rd.x(), &got) ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("xdr_OVXHeader: Checksum validation failed. "), std::string::npos) << r.err;
}

// Adapts b_read_fix to the reader signature that readDecodeHdrChan takes, using the descriptor
// stored in the channel.
unsigned ChanRead(chanData* chan, void* buf, unsigned len) { return b_read_fix(chan->handle, buf, len); }

TEST(HeaderReaders, ConsumeExactlyTheHeader) {
  // The reader's own option need not match the form sent: a plain reader must take a 72-byte
  // header and an enhanced reader a 16-byte one. The strict reader is paired with its own 24-byte
  // form.
  struct Case {
    securityMask reader;
    int sent;
  } cases[] = {
      {SECURITY_OPTION_NONE, 16},     {SECURITY_OPTION_NONE, 72}, {SECURITY_OPTION_STRICT, 24},
      {SECURITY_OPTION_ENHANCED, 16}, {SECURITY_OPTION_ENHANCED, 72},
  };
  for (const auto& c : cases) {
    for (bool channel : {false, true}) {
      SCOPED_TRACE(testing::Message() << "reader " << c.reader << ", sent " << c.sent << (channel ? ", channel" : ""));
      UseOption use(c.reader);
      Sockets s;
      // The tail stands for the body that follows a header. Reading too much would swallow part of
      // it, and reading too little would leave header bytes in front of it.
      s.Send(V().Bytes("header." + std::to_string(c.sent)) + "TAIL");
      char buf[QRT_HDR_LEN_MAX];
      XDR x;
      xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
      QRTHeader h = Blank();
      chanData chan{};
      chan.handle = s.ours;
      const int rc = channel ? readDecodeHdrChan(&chan, buf, ChanRead, &x, &h)
                             : readDecodeHdr_(s.ours, buf, b_read_fix, &x, &h);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(h.opCode, 5);
      EXPECT_EQ(h.refCode, 7);
      // The stream position is not the number of bytes taken from the socket. After a 72-byte
      // header the socket has given up all 72, yet the stream stands at 16.
      EXPECT_EQ(xdr_getpos(&x), c.reader == SECURITY_OPTION_STRICT ? 24u : 16u);
      xdr_destroy(&x);
      EXPECT_EQ(s.Rest(), "TAIL");
    }
  }
  for (const Form& f : kForms) {
    if (f.bytes == 72) continue;
    SCOPED_TRACE(f.bytes);
    UseOption use(f.option);
    Sockets s;
    QRTHeader old = Simple();
    const std::string bytes = Encoded([&](XDR* x) { return xdr_OVXHeader_oldWay(x, &old); });
    EXPECT_EQ(static_cast<int>(bytes.size()), f.bytes);
    EXPECT_EQ(WordAt(bytes, 12), 0u);  // no flag bits in the old form
    s.Send(bytes + "TAIL");
    char buf[QRT_HDR_LEN_MAX];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    QRTHeader h = Blank();
    EXPECT_EQ(readDecodeHdr_oldWay(s.ours, buf, b_read_fix, &x, &h), 0);
    xdr_destroy(&x);
    EXPECT_EQ(h.refCode, 7);
    EXPECT_EQ(s.Rest(), "TAIL");
  }
}

// Two kinds of failure are kept apart: a stream that ends inside the header gives -2 with qrerrno
// 2, while a complete header with a wrong check sum gives -1 with qrerrno 1.
TEST(HeaderReaders, ShortAndCorruptHeaders) {
  std::string flipped = V().Bytes("header.72");
  flipped[3] ^= 1;
  struct Case {
    const char* name;
    securityMask reader;
    std::string sent;
    int rc;
    int err;
  } cases[] = {
      {"ten bytes", SECURITY_OPTION_NONE, V().Bytes("header.16").substr(0, 10), -2, 2},
      {"16 of 24", SECURITY_OPTION_STRICT, V().Bytes("header.16"), -2, 2},
      {"40 of 72", SECURITY_OPTION_ENHANCED, V().Bytes("header.72").substr(0, 40), -2, 2},
      {"a changed bit", SECURITY_OPTION_ENHANCED, flipped, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseOption use(c.reader);
    Sockets s;
    s.Send(c.sent);
    // Without the close, the reader would wait for the missing bytes instead of meeting the end of
    // the stream.
    s.ClosePeer();
    char buf[QRT_HDR_LEN_MAX];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    QRTHeader h = Blank();
    qrerrno = 0;
    EXPECT_EQ(readDecodeHdr_(s.ours, buf, b_read_fix, &x, &h), c.rc);
    EXPECT_EQ(qrerrno, c.err);
    xdr_destroy(&x);
  }
}

// The result tells the caller whether more header follows the first 16 bytes: 0 for the short
// form, 1 for the long one, and -1 when the stream is not a decoding one.
TEST(HeaderReaders, PreDecodeTellsTheLongForm) {
  UseOption use(SECURITY_OPTION_NONE);
  QRTHeader h = Blank();
  Reader shortForm(V().Bytes("header.16"));
  EXPECT_EQ(xdr_PreDecodeHeader(shortForm.x(), &h), 0);
  EXPECT_EQ(h.refCode, 7);
  Reader longForm(V().Bytes("header.72"));
  EXPECT_EQ(xdr_PreDecodeHeader(longForm.x(), &h), 1);
  char buf[16];
  XDR enc;
  xdrmem_create(&enc, buf, sizeof buf, XDR_ENCODE);
  EXPECT_EQ(xdr_PreDecodeHeader(&enc, &h), -1);
  xdr_destroy(&enc);
}

// The body of the envelope tests: 100 fixed bytes.
bool_t HundredBytes(XDR* x, ...) {
  // The body pointer is the first variadic argument; any further ones are ignored. As 100 is a
  // multiple of four, xdr_opaque adds no padding and the body takes exactly 100 bytes.
  va_list ap;
  va_start(ap, x);
  char* body = va_arg(ap, char*);
  va_end(ap);
  return xdr_opaque(x, body, 100);
}

qrtAuth Alice() {
  qrtAuth a;
  std::memset(&a, 0, sizeof a);
  a.uid = 1000;
  a.gid = 100;
  std::strcpy(a.qrtUserName, "alice");
  a.kind = CLIENT_SETUID;
  return a;
}

// Keeps the header as the encoder left it, with length and flag bits filled in, next to the bytes
// it produced.
struct Message {
  std::string bytes;
  QRTHeader hdr;
};

Message EncodeMessage(bool withAuth, int options = 0) {
  char body[100];
  for (int i = 0; i < 100; ++i) body[i] = static_cast<char>(i);
  qrtAuth auth = Alice();
  Message m;
  m.hdr = Blank();
  initOVXHeader_(&m.hdr);
  m.hdr.opCode = 9;
  m.hdr.refCode = 11;
  m.bytes = Encoded(
      [&](XDR* x) { return xdr_encodeMsg_OVX(x, body, &m.hdr, HundredBytes, options, withAuth ? &auth : nullptr); });
  return m;
}

// Per the tests below, the result is 1 when the digest matches, 0 when the header carries no seal,
// -1 for a changed body and -2 for a length beyond the buffer. hasHdrOffset is 1 when the bytes
// start with the 72-byte header and 0 when they hold the body alone.
int ValidateOver(std::string bytes, QRTHeader* h, int hasHdrOffset) {
  Reader r(std::move(bytes));
  return validateCheckSum(r.x(), h, hasHdrOffset);
}

TEST(Envelope, EnhancedCheckingSealsTheBodyDigest) {
  UseOption use(SECURITY_OPTION_ENHANCED);
  Message m = EncodeMessage(true);
  const std::string body = V().Bytes("msg.body");
  ASSERT_EQ(m.bytes.size(), 72 + body.size());
  EXPECT_EQ(m.hdr.length, body.size());
  // Just the first 24 bytes are compared with a vector. The other 48 are a 16-byte IV and 32 bytes
  // of ciphertext, and are checked by decrypting them: the 16-byte digest fills one block, so
  // padding adds a second.
  EXPECT_EQ(m.bytes.substr(0, 24), V().Bytes("msg.72.head"));
  EXPECT_EQ(m.bytes.substr(72), body);
  const uint32_t all = QRT_HDR_EXTENDED | QRT_HDR_NEW_STYLE | QRT_HDR_BODY_CHECKSUM;
  EXPECT_EQ(static_cast<uint32_t>(m.hdr.reserved1) & all, all);

  // The block is the IV and the AES-128-CBC encryption of the MD5 digest
  // under the key rebuilt from the header sum and the digest.
  ovxtest::ChildResult r = ovxtest::RunProgram(
      {"openssl", "enc", "-d", "-aes-128-cbc", "-K", ovxtest::Hex(V().Bytes("msg.72.key").data(), 16), "-iv",
       ovxtest::Hex(m.bytes.data() + 24, 16)},
      m.bytes.substr(40, 32));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, V().Bytes("msg.72.digest"));

  // The receiving side: the decoded header validates the message and its
  // body alone; one changed byte anywhere in the body is caught.
  QRTHeader got = Blank();
  Reader head(m.bytes.substr(0, 72));
  ASSERT_TRUE(xdr_OVXHeader(head.x(), &got));
  EXPECT_EQ(ValidateOver(m.bytes, &got, 1), 1);
  EXPECT_EQ(ValidateOver(body, &got, 0), 1);
  for (size_t at : {size_t{0}, size_t{40}, body.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = m.bytes;
    changed[72 + at] ^= 0x10;
    EXPECT_EQ(ValidateOver(changed, &got, 1), -1);
  }
  // A changed IV byte or digest block is caught whatever the IV was: the
  // padding rule reads only the last byte, which a garbled last block may
  // still make look right.
  for (size_t at : {size_t{0}, size_t{16}, size_t{31}}) {
    SCOPED_TRACE(at);
    QRTHeader sealedBad = got;
    sealedBad.bodyCheckSum[at] ^= 1;
    // Any negative result will do, because the failure may show in the padding or in the digest
    // comparison. Changing byte 31, the end of the first cipher block, also turns the last padding
    // byte from 0x10 into 0x11; changing byte 0 alters the digest alone.
    EXPECT_LT(ValidateOver(m.bytes, &sealedBad, 1), 0);
  }
  QRTHeader unsealed = got;
  unsealed.reserved1 &= ~static_cast<int>(QRT_HDR_BODY_CHECKSUM);
  // With the seal bit cleared there is nothing to compare, which is reported as 0 and not as a
  // failure.
  EXPECT_EQ(ValidateOver(m.bytes, &unsealed, 1), 0);
  // A length that reaches past the buffer is refused, not read.
  QRTHeader overlong = got;
  overlong.length = 1000;
  EXPECT_EQ(ValidateOver(m.bytes, &overlong, 1), -2);
}

TEST(Envelope, StrictAndPlainFormsCarryNoBodyCheckSum) {
  struct Case {
    securityMask option;
    const char* vector;
  } cases[] = {{SECURITY_OPTION_STRICT, "msg.24"}, {SECURITY_OPTION_NONE, "msg.16"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    UseOption use(c.option);
    Message m = EncodeMessage(true);
    EXPECT_EQ(m.bytes, V().Bytes(c.vector));
    EXPECT_EQ(ValidateOver(m.bytes, &m.hdr, 0), 0);
    Reader r(m.bytes);
    QRTHeader h = m.hdr;
    // Asking for a body check sum outright makes no difference in these forms: the result is 0 and
    // neither long-form bit gets set.
    EXPECT_EQ(calculateCheckSum(r.x(), &h), 0);
    EXPECT_EQ(static_cast<uint32_t>(h.reserved1) & (QRT_HDR_EXTENDED | QRT_HDR_BODY_CHECKSUM), 0u);
  }
  // Without an authentication record no body check sum is made.
  UseOption use(SECURITY_OPTION_ENHANCED);
  Message bare = EncodeMessage(false);
  EXPECT_EQ(static_cast<uint32_t>(bare.hdr.reserved1) & QRT_HDR_BODY_CHECKSUM, 0u);
  // The 72-byte header plus the 100-byte body, with no authentication record between or after
  // them.
  EXPECT_EQ(bare.bytes.size(), 172u);
}

TEST(Envelope, KeptLengthAndTheOldForm) {
  UseOption use(SECURITY_OPTION_ENHANCED);
  char body[100] = {};
  QRTHeader h = Blank();
  initOVXHeader_(&h);
  // Deliberately not the real body length of 100, so that the encoded word shows whether the
  // caller's value was kept or recomputed.
  h.length = 1234;
  const std::string kept = Encoded(
      [&](XDR* x) { return xdr_encodeMsg_OVX(x, body, &h, HundredBytes, QRT_ENCODE_KEEP_LENGTH, nullptr); });
  EXPECT_EQ(WordAt(kept, 8), 1234u);

  qrtAuth auth = Alice();
  QRTHeader old = Blank();
  initOVXHeader_(&old);
  const std::string oldForm = Encoded([&](XDR* x) {
    return xdr_encodeMsg_OVX(x, body, &old, HundredBytes, static_cast<int>(QRT_ENCODE_OLD_HEADER), &auth);
  });
  // The vector holds the authentication record together with the 100 body bytes, so the difference
  // is the size of the record. The old form counts both in its length field, although its header
  // shrinks to 16 bytes under the enhanced option.
  const size_t authBytes = V().Bytes("msg.body").size() - 100;
  EXPECT_EQ(oldForm.size(), 16 + authBytes + 100);
  EXPECT_EQ(WordAt(oldForm, 8), authBytes + 100);
  EXPECT_EQ(WordAt(oldForm, 12), 0u);
}

TEST(Messages, WrittenAndReadOverASocket) {
  UseOption use(SECURITY_OPTION_ENHANCED);
  char body[100];
  for (int i = 0; i < 100; ++i) body[i] = static_cast<char>(i);
  // One message as it goes over the wire.
  std::string wire;
  {
    Sockets s;
    char out[4096];
    QRTHeader h = Blank();
    initOVXHeader_(&h);
    h.opCode = 3;
    ASSERT_EQ(writeEncodeMsg_(s.peer, out, sizeof out, &h, body, b_write_fix, HundredBytes, 0), 0);
    wire = s.Rest();
    ASSERT_EQ(wire.size(), 172u);
  }
  // The limits apply to the 100-byte body, not the 172-byte message: a 100-byte buffer fits and 99
  // does not. Sending 122 bytes delivers the whole header and half of the body. A refused length
  // gives -1, a broken stream -2.
  struct Case {
    const char* name;
    size_t sent;
    unsigned bufsize;
    unsigned cap;
    int rc;
    int err;
  } cases[] = {
      {"fits", 172, 100, ovx::kMessageCap, 0, 0},
      {"larger than the buffer", 172, 99, ovx::kMessageCap, -1, 1},
      {"larger than the cap", 172, 4096, 64, -1, 1},
      {"peer gone", 122, 4096, ovx::kMessageCap, -2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sockets s;
    s.Send(wire.substr(0, c.sent));
    s.ClosePeer();
    char buf[4096];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    QRTHeader got = Blank();
    ASSERT_EQ(readDecodeHdr_(s.ours, buf, b_read_fix, &x, &got), 0);
    EXPECT_EQ(got.opCode, 3);
    EXPECT_EQ(got.length, 100u);
    // The cap is a process-wide variable, so it is put back right after the call; a leftover 64
    // would make later messages fail.
    ovx::g_messageCap = c.cap;
    char back[100] = {};
    qrerrno = 0;
    EXPECT_EQ(readDecodeMsg_(s.ours, buf, c.bufsize, &got, b_read_fix, &x, back, HundredBytes, nullptr), c.rc);
    ovx::g_messageCap = ovx::kMessageCap;
    EXPECT_EQ(qrerrno, c.err);
    if (c.rc == 0) {
      EXPECT_EQ(std::memcmp(back, body, 100), 0);
    }
    // A refused length reads nothing: the body is still on the wire.
    if (c.rc == -1) {
      EXPECT_EQ(s.Rest(), std::string(body, 100));
    }
    xdr_destroy(&x);
  }

  // The buffer is too small for the message, and a write that falls short.
  char tiny[80];
  QRTHeader h = Blank();
  // Eighty bytes hold the 72-byte header but not the body as well. The result is -1, not the -2 of
  // a short write, so encoding fails before the invalid descriptor matters.
  EXPECT_EQ(writeEncodeMsg_(-1, tiny, sizeof tiny, &h, body, b_write_fix, HundredBytes, 0), -1);
  EXPECT_EQ(qrerrno, 1);
  char big[4096];
  auto shortWrite = [](int, const void*, unsigned len) { return len - 1; };
  EXPECT_EQ(writeEncodeMsg_(-1, big, sizeof big, &h, body, shortWrite, HundredBytes, 0), -2);
  EXPECT_EQ(qrerrno, 2);

  Sockets s;
  // A header sent by itself announces no body, so the writer must replace this stale length with
  // 0.
  h.length = 55;
  ASSERT_EQ(writeEncodeHdr_OVX_(s.peer, &h, b_write_fix), 0);
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(s.Rest().size(), 72u);
}

TEST(Messages, GetMsgBufferTakesTheWholeBody) {
  UseOption use(SECURITY_OPTION_ENHANCED);
  auto headerFor = [](unsigned length) {
    QRTHeader h = Blank();
    initOVXHeader_(&h);
    h.length = length;
    return Encoded([&](XDR* x) { return xdr_OVXHeader(x, &h); });
  };
  // failAlloc picks the allocation to fail, with 0 for none. The size is reported as soon as the
  // header is accepted, so a short body or a failed allocation still gives 5, while a bad header
  // or a length over the cap gives -1. An empty body returns null with size 0 and no error.
  struct Case {
    const char* name;
    std::string sent;
    unsigned cap;
    long failAlloc;
    bool block;
    int size;
    int err;
  } cases[] = {
      {"a body", headerFor(5) + "hello", ovx::kMessageCap, 0, true, 5, 0},
      {"no body", headerFor(0), ovx::kMessageCap, 0, false, 0, 0},
      {"over the cap", headerFor(5) + "hello", 4, 0, false, -1, 1},
      {"short body", headerFor(5) + "hel", ovx::kMessageCap, 0, false, 5, 2},
      {"short header", headerFor(5).substr(0, 20), ovx::kMessageCap, 0, false, -1, 2},
      {"no memory", headerFor(5) + "hello", ovx::kMessageCap, 1, false, 5, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sockets s;
    s.Send(c.sent);
    s.ClosePeer();
    ovx::g_messageCap = c.cap;
    ovx::allocFaults.failNth = c.failAlloc;
    int size = 99;
    // Neither 99 nor 77 is an expected outcome, so a size or error code that the call fails to set
    // shows up. The empty body must therefore clear qrerrno to 0.
    qrerrno = 77;
    char* got = getMsgBuffer_(s.ours, &size);
    ovx::allocFaults.failNth = 0;
    ovx::g_messageCap = ovx::kMessageCap;
    EXPECT_EQ(got != nullptr, c.block);
    if (got != nullptr) {
      EXPECT_EQ(std::string(got, 5), "hello");
    }
    // The caller owns the returned block; free() accepts the null of the failing rows.
    std::free(got);
    EXPECT_EQ(size, c.size);
    if (!c.block) {
      EXPECT_EQ(qrerrno, c.err);
    }
  }
}

TEST(AuthRecord, AgainstTheVectors) {
  QRTHeader h = Blank();
  h.version = QRT_XDR_VERSION;
  qrtAuth empty = Alice();
  empty.qrtUserName[0] = '\0';
  const std::string setuid = Encoded([&](XDR* x) { return xdr_qrtAuth(x, &empty, &h); });
  EXPECT_EQ(setuid, V().Bytes("auth.setuid.empty"));
  // Seven words: uid, gid, the length of the empty name, the kind, two words for the kind's own
  // data, and the options.
  EXPECT_EQ(setuid.size(), 28u);
  // Encoding sets bit 2 in the caller's record as well as on the wire: 0 becomes 2 here, and 0x10
  // becomes 0x12 below.
  EXPECT_EQ(empty.options, 2);
  EXPECT_EQ(xdr_qrtAuthSize(&empty), 44);
  EXPECT_EQ(xdr_qrtAuthSize(nullptr), 0);

  qrtAuth ezkar = Alice();
  ezkar.kind = CLIENT_EZKAR;
  ezkar.k.ezkar.len = 5;
  ezkar.k.ezkar.data = const_cast<char*>("token");
  ezkar.options = 0x10;
  const std::string enc = Encoded([&](XDR* x) { return xdr_qrtAuth(x, &ezkar, &h); });
  EXPECT_EQ(enc, V().Bytes("auth.ezkar"));
  EXPECT_EQ(ezkar.options, 0x12);
  // The size function gives an upper bound, not the exact length: the 28-byte record above reports
  // 44.
  EXPECT_GE(xdr_qrtAuthSize(&ezkar), static_cast<int>(enc.size()));

  qrtAuth got;
  // Filled with junk so that the decode cannot rely on a zeroed record, above all on the token
  // pointer, which it must replace and not follow.
  std::memset(&got, 0x5a, sizeof got);
  Reader r(enc);
  ASSERT_TRUE(xdr_qrtAuth(r.x(), &got, &h));
  EXPECT_EQ(got.uid, 1000);
  EXPECT_STREQ(got.qrtUserName, "alice");
  EXPECT_EQ(got.kind, CLIENT_EZKAR);
  ASSERT_EQ(got.k.ezkar.len, 5);
  EXPECT_EQ(std::string(got.k.ezkar.data, 5), "token");
  EXPECT_EQ(got.options, 0x12);
  // Releases the token that the decode allocated and resets its pointer. The header is passed
  // along because xdr_qrtAuth takes it as an argument.
  xdr_qrtfree(ovx::RecordProc<qrtAuth, xdr_qrtAuth>, &got, &h);
  EXPECT_EQ(got.k.ezkar.data, nullptr);

  // A sender older than version 6 sends no options.
  QRTHeader v5 = Blank();
  v5.version = 5;
  qrtAuth bob;
  Reader old(V().Bytes("auth.setuid.v5"));
  ASSERT_TRUE(xdr_qrtAuth(old.x(), &bob, &v5));
  EXPECT_STREQ(bob.qrtUserName, "bob");
  EXPECT_EQ(bob.options, -1);
  EXPECT_EQ(old.pos(), V().Bytes("auth.setuid.v5").size());
}

TEST(AuthRecord, NamesThatDoNotFitAndTokensLongerThanTheStream) {
  QRTHeader h = Blank();
  h.version = QRT_XDR_VERSION;
  // 40 characters leave no room for the terminator.
  const std::string forty(40, 'n');
  qrtAuth got;
  // The fields after the name are well formed, so the name alone can make the decode fail.
  Reader r(Word(1) + Word(2) + Word(40) + forty + Word(0) + Word(8) + Word(0) + Word(2));
  EXPECT_FALSE(xdr_qrtAuth(r.x(), &got, &h));
  qrtAuth unterminated = Alice();
  std::memset(unterminated.qrtUserName, 'n', sizeof unterminated.qrtUserName);
  char buf[256];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_FALSE(xdr_qrtAuth(&x, &unterminated, &h));
  xdr_destroy(&x);

  // A kind outside the enumeration fails the decode, the field untouched.
  for (const uint32_t bad : {6u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(bad);
    qrtAuth odd = Alice();
    Reader k(Word(1) + Word(2) + Word(0) + Word(bad) + Word(8) + Word(0) + Word(2));
    EXPECT_FALSE(xdr_qrtAuth(k.x(), &odd, &h));
    EXPECT_EQ(odd.kind, CLIENT_SETUID);
  }

  // Announces a token of 100000 bytes but supplies four.
  Reader big(Word(1) + Word(2) + Word(0) + Word(CLIENT_DCE) + Word(100000) + Word(100000) + "abcd");
  qrtAuth dce;
  std::memset(&dce, 0, sizeof dce);
  {
    // Armed far ahead, the injector only counts.
    auto counter = ovxtest::FailAllocation::Nth(1000000);
    EXPECT_FALSE(xdr_qrtAuth(big.x(), &dce, &h));
    // No allocation at all: the announced length has to be checked against what is left in the
    // stream before memory is requested.
    EXPECT_EQ(counter.Calls(), 0);
  }
  EXPECT_EQ(dce.k.authToken.data, nullptr);
}

TEST(SecurityInfo, OneFramedElement) {
  QRTHeader h = Blank();
  h.version = QRT_XDR_VERSION;
  securityInfo info = {0x12, 0x207, 20250131};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_securityInfo(x, &info, &h); }), V().Bytes("securityInfo"));
  securityInfo got = {};
  Reader r(V().Bytes("securityInfo"));
  ASSERT_TRUE(xdr_securityInfo(r.x(), &got, &h));
  EXPECT_EQ(got.secOption, 0x12);
  EXPECT_EQ(got.cfgMasks, 0x207);
  EXPECT_EQ(got.keyExpiry, 20250131);
  EXPECT_EQ(xdrsize_securityInfo(&info), 36);
  EXPECT_EQ(xdrsize_securityInfo(nullptr), 0);

  char buf[64];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_FALSE(xdr_securityInfo(&x, &info, nullptr));
  EXPECT_FALSE(xdr_securityInfo(&x, nullptr, &h));
  // A mask that one signed word cannot carry is refused, never cut.
  for (int64_t masks : {int64_t{1} << 32, int64_t{0x80000000}, -(int64_t{1} << 31) - 1}) {
    SCOPED_TRACE(masks);
    securityInfo wide = {0, static_cast<uint64_t>(masks), 0};
    // Rewinds the 64-byte buffer so that a refusal cannot come from space used up by an earlier
    // attempt.
    xdr_setpos(&x, 0);
    EXPECT_FALSE(xdr_securityInfo(&x, &wide, &h));
  }
  xdr_destroy(&x);
}

TEST(ReferenceNumbers, StartPerProcessAndWrap) {
  UseOption use(SECURITY_OPTION_ENHANCED);
  // The start is spread by process id: pid 5000 gives 5000 % 1638 = 86, and 86*20+1 = 1721. The
  // largest start is 1637*20+1 = 32741, which still fits a short and lies below the wrap at 32759.
  const short first = static_cast<short>((getpid() % 1638) * 20 + 1);
  EXPECT_EQ(getRefNum_(), first);
  EXPECT_EQ(getRefNum_(), first + 1);
  ovx::g_hdr.refNum = 32758;
  EXPECT_EQ(getRefNum_(), 32759);
  // After 32759 the count restarts at 1, so the wrap hands out neither 0 nor a negative number.
  EXPECT_EQ(getRefNum_(), 1);

  int code = 5;
  packRefNum_(&code);
  // The number goes into the upper 16 bits and the caller's code stays in the lower ones. This
  // counter is separate from the one behind getRefNum_, so it still starts at 1.
  EXPECT_EQ(code, 5 | (1 << 16));
  code = 0;
  packRefNum_(&code);
  EXPECT_EQ(code, 2 << 16);
  ovx::g_hdr.packRefNum = 32759;
  code = 0;
  packRefNum_(&code);
  // Stopping at 32759 keeps the shifted value inside a positive int: 32759<<16 is 2146893824.
  EXPECT_EQ(code, 32759 << 16);
  code = 0;
  packRefNum_(&code);
  EXPECT_EQ(code, 1 << 16);
}

TEST(HeaderInit, WhatInitialisingClears) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(f.bytes);
    UseOption use(f.option);
    QRTHeader h;
    // A nonzero fill makes a field that was cleared distinguishable from one that was left alone.
    std::memset(&h, 0x77, sizeof h);
    h.reserved1 = static_cast<int>(QRT_HDR_EXTENDED | QRT_HDR_NEW_STYLE | QRT_HDR_BODY_CHECKSUM | 0x4);
    initHeaderSecurity_(&h);
    EXPECT_EQ(static_cast<uint32_t>(h.reserved1), QRT_HDR_NEW_STYLE | 0x4);
    const bool cleared = f.option == SECURITY_OPTION_ENHANCED;
    // The fields of the long form are cleared under the enhanced option. For the other options the
    // comparison expects false, which shows that at least one of them kept its fill.
    EXPECT_EQ(h.reserved2 == 0 && h.checkSum == 0 && h.bodyCheckSum[47] == 0, cleared);
    std::memset(&h, 0x77, sizeof h);
    initOVXHeader_(&h);
    // Initialising does not touch opCode, so a caller has to set it.
    EXPECT_EQ(h.opCode, 0x7777);
    EXPECT_EQ(h.refCode, 0);
    EXPECT_EQ(h.version, QRT_XDR_VERSION);
    EXPECT_EQ(h.length, 0u);
    EXPECT_EQ(h.reserved1, 0);
    EXPECT_EQ(h.reserved2 == 0 && h.bodyCheckSum[0] == 0, cleared);
  }
}

}  // namespace
