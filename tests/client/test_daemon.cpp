// The scripted daemon (tests/support/vaqd.py) against raw sockets and
// hand-built messages, without the library: its replies in every header
// form byte for byte against make_pipeline.py's vectors, each script
// action, its request checks against transport/messages.txt (sealed with
// the openssl tool) and the sealed reply against OpenSSL's MD5 and AES.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netns.h"
#include "support.h"
#include "vaqd.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::DaemonRequest;
using ovxtest::InNetns;
using ovxtest::TestDaemon;
using ovxtest::WordAt;

// The vector file is loaded on the first call and then shared by every later one, so a test that
// needs no vectors does not read it.
const ovxtest::Vectors& Pipeline() {
  static const ovxtest::Vectors v("client/pipeline.txt");
  return v;
}

// Flag bits of the fourth header word. Request sets kNewStyle in each form and kExtended only for
// 72 bytes; kBodySum appears in the sealed messages, whose 48-byte block is then filled.
constexpr uint32_t kExtended = 0x80000000u, kNewStyle = 0x40000000u, kBodySum = 0x20000000u;
constexpr int kWait = 20000;  // ms; a bound for a reply that must come, not a timing check

// Joins the words in the order given. Strings placed between two calls must bring their own
// padding to a multiple of four bytes, as "b\0\0\0" does below, or the words after them shift.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) s += ovxtest::Word(w);
  return s;
}

// Request builds a message from the header's field order: w1-w4, then for
// 24 and 72 bytes reserved2 and the header sum, then the 48-byte block.
std::string Request(int form, int op, int ref, const std::string& body = "", int version = 34) {
  // The masks keep a negative or oversized op or ref inside its half of the word. Op 4 with ref 21
  // gives 0x00040015.
  const uint32_t w1 = (static_cast<uint32_t>(op & 0xffff) << 16) | static_cast<uint32_t>(ref & 0xffff);
  const uint32_t w2 = static_cast<uint32_t>(version) << 24;
  const uint32_t w3 = static_cast<uint32_t>(body.size());
  const uint32_t w4 = kNewStyle | (form == 72 ? kExtended : 0);
  std::string m = Words({w1, w2, w3, w4});
  // With reserved2 at zero the sum needs only the other four words. Request(72, 4, 1) has w1
  // 0x00040001, w2 0x22000000, w3 0 and w4 0xc0000000, so the sum is 0x00040001 | 0xe2000000 =
  // 0xe2040001.
  if (form >= 24) m += Words({0, (w1 ^ w3) | (w2 ^ w4)});
  // The block stays zero because w4 carries no kBodySum: these requests are unsealed, and sealed
  // ones come from the vector files.
  if (form == 72) m += std::string(48, '\0');
  return m + body;
}

// A reply taken apart by Parse. res1 is the fourth header word; res2 and sum stay 0 for a 16-byte
// header, and block stays empty unless the header has 72 bytes.
struct Reply {
  int code = 0, ref = 0, version = 0;
  uint32_t res1 = 0, res2 = 0, sum = 0;
  std::string block, body;
};

// Splits a reply whose header length the caller already knows, and checks the header sum and
// length word on the way. A message that breaks either on purpose has to be read with WordAt
// instead, or Parse itself fails the test.
Reply Parse(const std::string& m, int form) {
  Reply r;
  // This check comes before any WordAt, which needs a whole header. The failure is not fatal: the
  // caller gets a zeroed Reply and goes on to its own expectations.
  if (m.size() < static_cast<size_t>(form)) {
    ADD_FAILURE() << "short reply of " << m.size() << " bytes";
    return r;
  }
  const uint32_t w1 = WordAt(m, 0), w2 = WordAt(m, 4), w3 = WordAt(m, 8), w4 = WordAt(m, 12);
  // The narrowing to 16 signed bits turns a code with its high bit set negative, so 0xffff reads
  // as -1 and not 65535.
  r.code = static_cast<int16_t>(w1 >> 16);
  r.ref = static_cast<int>(w1 & 0xffff);
  r.version = static_cast<int>(w2 >> 24);
  r.res1 = w4;
  if (form >= 24) {
    r.res2 = WordAt(m, 16);
    r.sum = WordAt(m, 20);
    // Unlike the sum in Request, this one includes reserved2, which is not zero in a sealed reply.
    EXPECT_EQ(r.sum, (w1 ^ w3 ^ r.res2) | (w2 ^ w4)) << "header sum";
  }
  if (form == 72) r.block = m.substr(24, 48);
  r.body = m.substr(static_cast<size_t>(form));
  EXPECT_EQ(r.body.size(), w3) << "length word";
  return r;
}

// Builds an IPv4 address from a dotted literal. Port 0 in a bind lets the kernel pick a free port.
sockaddr_in Addr(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

std::string Text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// One datagram socket, left unconnected so that it receives replies from whatever address sends
// them. A connected socket would drop the replies that the script sends from another address or
// another host.
class Udp {
 public:
  Udp() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    const sockaddr_in self = Addr("127.0.0.1", 0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self), 0);
  }
  ~Udp() { close(fd_); }
  void Send(const char* ip, int port, const std::string& m) {
    const sockaddr_in to = Addr(ip, port);
    EXPECT_EQ(sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(m.size()));
  }
  // Recv returns the next datagram and its sender; a missing one fails.
  std::string Recv(std::string* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    // A result other than 1 covers both a timeout and an error. The empty string returned then
    // makes a following Parse report a short reply too, and from is left untouched.
    if (poll(&p, 1, kWait) != 1) {
      ADD_FAILURE() << "no datagram";
      return "";
    }
    // Larger than any UDP payload over IPv4, so a reply is never cut and its size can be checked.
    char buf[65536];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (from != nullptr) *from = Text(peer);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_;
};

// Returns a connected stream socket that the caller closes, or -1 with the reason in *error if the
// caller asked for it.
int Connect(const char* ip, int port, int* error = nullptr) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in to = Addr(ip, port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // errno is saved before close, which may overwrite it.
    if (error != nullptr) *error = errno;
    close(s);
    return -1;
  }
  return s;
}

// ReadExactly reads n bytes; fewer (end of stream) give what came.
std::string ReadExactly(int s, size_t n) {
  std::string got;
  // TCP may deliver a message in pieces, so reading goes on until n bytes are there. The time
  // limit applies to each wait, not to the whole read.
  while (got.size() < n) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, kWait) != 1) break;
    char buf[4096];
    // Never asks for more than is still missing: bytes beyond n belong to the next message on the
    // connection and must stay in the socket.
    const ssize_t k = read(s, buf, std::min(sizeof buf, n - got.size()));
    if (k <= 0) break;
    got.append(buf, static_cast<size_t>(k));
  }
  return got;
}

// Reads one message off a stream: the header first, then as many bytes as its length word at
// offset 8 announces. With a length of 0 the second read returns at once.
std::string ReadMessage(int s, int form) {
  std::string m = ReadExactly(s, static_cast<size_t>(form));
  // Without a full header there is no length word to trust, so the fragment goes back as it is and
  // Parse reports it.
  if (m.size() < static_cast<size_t>(form)) return m;
  return m + ReadExactly(s, WordAt(m, 8));
}

void SendAll(int s, const std::string& m) {
  EXPECT_EQ(write(s, m.data(), m.size()), static_cast<ssize_t>(m.size()));
}

// --- Replies in every header form, over both transports ----------------------

struct FormCase {
  // Header length in bytes: 16, 24 or 72. It also picks the vectors, as in "hdr.24.getclusname".
  int form;
  bool tcp;
};

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// FormCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << (c.tcp ? "tcp " : "udp ") << c.form; }

class DaemonForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(DaemonForm, ReplyHasTheRequestsFormAndTheVectorsBytes) {
  SKIP_UNLESS_ROOT();
  const FormCase c = GetParam();
  // The body runs through InNetns, and an ASSERT in it returns only from the lambda.
  // EXPECT_CHILD_OK at the end is what carries its failures into the test, so the result must not
  // be dropped.
  ovxtest::ChildResult r = InNetns([&] {
    std::string script = "host a 127.0.0.2 36000\non a 4 * reply client/pipeline.txt:clusname.plain\n";
    // Only one of the six cases has the strict line, and it expects the same bytes as the others.
    if (c.tcp && c.form == 24) script += "strict\n";
    TestDaemon d(script);
    ASSERT_TRUE(d.ok());
    const std::string request = Pipeline().Bytes("hdr." + std::to_string(c.form) + ".getclusname");
    std::string reply;
    if (c.tcp) {
      const int s = Connect("127.0.0.2", 36000);
      ASSERT_GE(s, 0);
      SendAll(s, request);
      reply = ReadMessage(s, c.form);
      close(s);
    } else {
      Udp u;
      u.Send("127.0.0.2", 36000, request);
      reply = u.Recv();
    }
    // Both sides are compared as hex, so that a mismatch in binary data can be read in the failure
    // text.
    EXPECT_EQ(ovxtest::Hex(reply.data(), reply.size()),
              ovxtest::Hex(Pipeline().Bytes("hdr." + std::to_string(c.form) + ".reply.clusname").data(),
                           Pipeline().Bytes("hdr." + std::to_string(c.form) + ".reply.clusname").size()));
    // Called for its own checks of header sum and length word; the result is not needed.
    Parse(reply, c.form);
    const std::vector<DaemonRequest> log = d.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].host, "a");
    EXPECT_EQ(log[0].proto, c.tcp ? "tcp" : "udp");
    EXPECT_EQ(log[0].opcode, 4);
    EXPECT_EQ(log[0].ref, 21);
    EXPECT_EQ(log[0].version, 34);
    EXPECT_EQ(log[0].hdrlen, c.form);
    EXPECT_EQ(log[0].check, "ok");
    EXPECT_EQ(log[0].body, "");
    // rfind with position 0 tests for a prefix; the client's port is not known beforehand.
    EXPECT_EQ(log[0].peer.rfind("127.0.0.1:", 0), 0u) << log[0].peer;
  });
  EXPECT_CHILD_OK(r);
}

INSTANTIATE_TEST_SUITE_P(Forms, DaemonForm,
                         ::testing::Values(FormCase{16, false}, FormCase{24, false}, FormCase{72, false},
                                           FormCase{16, true}, FormCase{24, true}, FormCase{72, true}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, hence "udp16" without the space that PrintTo writes.
                           return std::string(info.param.tcp ? "tcp" : "udp") + std::to_string(info.param.form);
                         });

// --- Script actions over UDP -------------------------------------------------------

TEST(Daemon, UdpActionsFollowTheScript) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    TestDaemon d(
        "host a 127.0.0.2 36000\n"
        "host b 127.0.0.3 36001 notcp   # a comment\n"
        "on a 4 1 silent\n"
        "on a 4 2 code 8\n"
        "on a 4 * code 26\n"
        "on a 5 1 wrongmaster b\n"
        "on a 5 2 masterinfo b 4242\n"
        "on a 6 1 stale reply client/pipeline.txt:clusname.plain\n"
        "on a 6 2 stale 3 code 1\n"
        "on a 7 1 from 127.0.0.9 code 1\n"
        "on a 7 2 from b code 1\n"
        "on a 8 1 delay 0.3 code 1\n"
        "on b 8 1 code 26\n"
        "on a 9 1 version 20 code 1\n"
        "on a 11 1 length 100 code 1\n"
        "on a 11 2 badsum code 1\n"
        "on a 13 1 from 127.0.0.9 code 2 ; delay 0.1 code 1\n"
        "on a * * code 41\n");
    ASSERT_TRUE(d.ok());
    Udp u;
    // The first request of code 4 gets silence, the second 8, every later one 26.
    for (int ref = 1; ref <= 3; ++ref) u.Send("127.0.0.2", 36000, Request(72, 4, ref));
    // Three requests are already sent, yet the first reply read has ref 2: silence leaves no
    // datagram behind, and the reference numbers tell which request was answered.
    Reply x = Parse(u.Recv(), 72);
    EXPECT_EQ(x.ref, 2);
    EXPECT_EQ(x.code, 8);
    // An exact comparison, so it also shows that an ordinary 72-byte reply does not claim a body
    // check sum.
    EXPECT_EQ(x.res1, kExtended | kNewStyle);
    x = Parse(u.Recv(), 72);
    EXPECT_EQ(x.ref, 3);
    EXPECT_EQ(x.code, 26);

    // Master information naming b: its name, address and port, or the port given.
    const std::string named_b = Words({1}) + std::string("b\0\0\0", 4) + Words({4, 0x7f000003, 2}) +
                                std::string("\x8c\xa1\0\0", 4);
    u.Send("127.0.0.2", 36000, Request(16, 5, 10));
    x = Parse(u.Recv(), 16);
    EXPECT_EQ(x.code, 2);
    EXPECT_EQ(ovxtest::Hex(x.body.data(), x.body.size()), ovxtest::Hex(named_b.data(), named_b.size()));
    u.Send("127.0.0.2", 36000, Request(16, 5, 11));
    x = Parse(u.Recv(), 16);
    EXPECT_EQ(x.code, 1);
    // Only the tail differs from the previous reply's layout: 4242 is 0x1092, so the script's port
    // replaces b's own 36001.
    EXPECT_EQ(x.body.substr(x.body.size() - 4), std::string("\x10\x92\0\0", 4));

    // A stale reply (the reference number below) first, then the real one.
    u.Send("127.0.0.2", 36000, Request(24, 6, 20));
    x = Parse(u.Recv(), 24);
    EXPECT_EQ(x.ref, 19);
    // The stale reply has a code of its own, 6 where the script gives no number and 3 for "stale
    // 3" below, and its body is empty although the real reply carries one.
    EXPECT_EQ(x.code, 6);
    EXPECT_EQ(x.body, "");
    x = Parse(u.Recv(), 24);
    EXPECT_EQ(x.ref, 20);
    EXPECT_EQ(x.code, 1);
    EXPECT_EQ(x.body, Pipeline().Bytes("clusname.plain"));
    u.Send("127.0.0.2", 36000, Request(24, 6, 1));
    x = Parse(u.Recv(), 24);
    // Below reference 1 the stale number wraps to 32759 instead of becoming 0.
    EXPECT_EQ(x.ref, 32759);
    EXPECT_EQ(x.code, 3);
    // The real reply has to be taken off the socket here, or the next Recv would return it in
    // place of the reply it waits for.
    EXPECT_EQ(Parse(u.Recv(), 24).ref, 1);

    // Replies from another address, or from another host's socket.
    std::string from;
    u.Send("127.0.0.2", 36000, Request(72, 7, 30));
    EXPECT_EQ(Parse(u.Recv(&from), 72).ref, 30);
    // No host of the script has this address and the script names no port for it, so only the
    // address can be checked.
    EXPECT_EQ(from.rfind("127.0.0.9:", 0), 0u) << from;
    u.Send("127.0.0.2", 36000, Request(72, 7, 31));
    EXPECT_EQ(Parse(u.Recv(&from), 72).ref, 31);
    // Naming a host uses that host's own address and port, so here the whole text is known.
    EXPECT_EQ(from, "127.0.0.3:36001");

    // A delayed reply does not hold up another host's.
    u.Send("127.0.0.2", 36000, Request(72, 8, 40));
    // Sent after the delayed request to a, but answered first: the 0.3 s wait for ref 40 must not
    // block b's reply to ref 41.
    u.Send("127.0.0.3", 36001, Request(72, 8, 41));
    x = Parse(u.Recv(&from), 72);
    EXPECT_EQ(x.ref, 41);
    EXPECT_EQ(from, "127.0.0.3:36001");
    EXPECT_EQ(Parse(u.Recv(&from), 72).ref, 40);
    EXPECT_EQ(from, "127.0.0.2:36000");

    // The reply's version echoes the request's unless the script says otherwise.
    u.Send("127.0.0.2", 36000, Request(72, 9, 50, "", 30));
    EXPECT_EQ(Parse(u.Recv(), 72).version, 20);
    u.Send("127.0.0.2", 36000, Request(72, 4, 51, "", 30));
    // This is the fourth request of code 4, so it meets the "*" rule, which sets no version; the
    // 30 comes from the request.
    EXPECT_EQ(Parse(u.Recv(), 72).version, 30);

    // A length word that lies (with a header sum that fits it), a wrong header sum.
    u.Send("127.0.0.2", 36000, Request(24, 11, 60));
    // Read raw, since Parse would fail on the length word: 24 bytes arrive where the header
    // announces 100 more.
    std::string m = u.Recv();
    ASSERT_EQ(m.size(), 24u);
    EXPECT_EQ(WordAt(m, 8), 100u);
    // The sum is computed over the false length, so a receiver that checks only the sum would
    // accept this header.
    EXPECT_EQ(WordAt(m, 20), (WordAt(m, 0) ^ WordAt(m, 8) ^ WordAt(m, 16)) | (WordAt(m, 4) ^ WordAt(m, 12)));
    u.Send("127.0.0.2", 36000, Request(72, 11, 61));
    m = u.Recv();
    ASSERT_EQ(m.size(), 72u);
    EXPECT_NE(WordAt(m, 20), (WordAt(m, 0) ^ WordAt(m, 8) ^ WordAt(m, 16)) | (WordAt(m, 4) ^ WordAt(m, 12)));
    // Steps run in order: a forged reply from elsewhere, then the real one.
    u.Send("127.0.0.2", 36000, Request(72, 13, 63));
    EXPECT_EQ(Parse(u.Recv(&from), 72).code, 2);
    EXPECT_EQ(from.rfind("127.0.0.9:", 0), 0u) << from;
    EXPECT_EQ(Parse(u.Recv(&from), 72).code, 1);
    EXPECT_EQ(from, "127.0.0.2:36000");

    // Any other code meets the catch-all rule.
    u.Send("127.0.0.2", 36000, Request(16, 12, 62));
    // Host a has no rule for code 12, so only "on a * *" applies.
    EXPECT_EQ(Parse(u.Recv(), 16).code, 41);

    // References 1, 2, 3 and 51. The silent one counts too, because requests are logged whether or
    // not they are answered.
    EXPECT_EQ(d.Count("a", 4), 4u);
    EXPECT_EQ(d.Count("b", 8), 1u);
    // One entry for each Send above, 17 in all, including the requests that got two replies.
    EXPECT_EQ(d.Requests().size(), 17u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(Daemon, ServesIpv6Hosts) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    TestDaemon d(
        "host six ::1 36002\n"
        "on six 4 1 code 1\n"
        "on six 4 2 from [::1]:36010 code 1\n");
    ASSERT_TRUE(d.ok());
    // Udp and Addr handle only IPv4, so this test keeps its own socket. It is not bound; the
    // kernel gives it a port at the first sendto.
    const int s = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(36002);
    to.sin6_addr = in6addr_loopback;
    for (int ref : {1, 2}) {
      const std::string m = Request(72, 4, ref);
      ASSERT_EQ(sendto(s, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(m.size()));
    }
    // The replies are expected in the order of the requests: the first from the host's own port,
    // the second from the port its script line names.
    for (int port : {36002, 36010}) {
      pollfd p{s, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, kWait), 1);
      char buf[512];
      sockaddr_in6 from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A failed recvfrom returns -1, which as a size would be huge; clamped to 0 it becomes an
      // empty message that Parse reports as short.
      EXPECT_EQ(Parse(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), 72).code, 1);
      EXPECT_EQ(ntohs(from.sin6_port), port);
    }
    close(s);
    // Makes sure both log entries exist before the first one is indexed.
    ASSERT_TRUE(d.WaitForRequests(2));
    EXPECT_EQ(d.Requests()[0].peer.rfind("[::1]:", 0), 0u) << d.Requests()[0].peer;
  });
  EXPECT_CHILD_OK(r);
}

// --- Script actions over TCP ---------------------------------------------------------

// Sealed checks a 72-byte reply's body check sum with OpenSSL: the digest
// word, and the block as IV and AES-128-CBC of the digest under the key
// built from the header sum and the digest.
void ExpectSealed(const Reply& x) {
  // An ASSERT in this helper ends only the helper, and the calling test goes on.
  ASSERT_EQ(x.res1 & (kExtended | kBodySum), kExtended | kBodySum);
  unsigned char d[MD5_DIGEST_LENGTH];
  EVP_Digest(x.body.data(), x.body.size(), d, nullptr, EVP_md5(), nullptr);
  // The digest word takes every fifth byte of the MD5, numbers 0, 5, 10 and 15, with byte 0
  // highest.
  EXPECT_EQ(x.res2, (uint32_t{d[0]} << 24) | (uint32_t{d[5]} << 16) | (uint32_t{d[10]} << 8) | d[15]);
  unsigned char key[16];
  // Bytes 0, 4, 8 and 12 of the key come from the header sum, lowest byte first, and the other
  // twelve from the same places in the digest. A sum of 0x11223344 puts 0x44 at 0 and 0x11 at 12.
  for (int i = 0; i < 16; ++i) key[i] = i % 4 == 0 ? static_cast<unsigned char>(x.sum >> (8 * (i / 4))) : d[i];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* iv = reinterpret_cast<const unsigned char*>(x.block.data());
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  // Room for the 32 bytes of input plus one cipher block, the most EVP_DecryptUpdate may write.
  unsigned char plain[48];
  int n = 0, m = 0;
  // The first 16 bytes of the block are the IV, the other 32 the ciphertext: a 16-byte digest
  // fills one AES block and its padding a second.
  EVP_DecryptUpdate(ctx, plain, &n, iv + 16, 32);
  // This step checks the padding, so a wrong key usually shows here, before the digests are
  // compared.
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, plain + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(n + m, 16);
  EXPECT_EQ(std::memcmp(plain, d, 16), 0);
}

TEST(Daemon, TcpActionsFollowTheScript) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    TestDaemon d(
        "host a 127.0.0.2 36000\n"
        "host b 127.0.0.3 36001 notcp\n"
        "on a 4 1 hang\n"
        "on a 4 2 code 1\n"
        "on a 5 1 close\n"
        "on a 6 * sealed reply client/pipeline.txt:conf.qrt\n"
        "on b 4 * code 1\n");
    ASSERT_TRUE(d.ok());
    int error = 0;
    // notcp leaves b with its UDP port only, so nothing listens on the TCP side and the kernel
    // refuses the connection.
    EXPECT_EQ(Connect("127.0.0.3", 36001, &error), -1);
    EXPECT_EQ(error, ECONNREFUSED);

    // hang reads on and never answers: the answer on the connection is the second request's.
    int s = Connect("127.0.0.2", 36000);
    ASSERT_GE(s, 0);
    // Both messages go out in one write, so the daemon has to find the border between them from
    // the first one's header.
    SendAll(s, Request(72, 4, 1) + Request(72, 4, 2));
    Reply x = Parse(ReadMessage(s, 72), 72);
    EXPECT_EQ(x.ref, 2);
    EXPECT_EQ(x.code, 1);
    // One connection carries one message after another.
    SendAll(s, Request(72, 6, 3));
    x = Parse(ReadMessage(s, 72), 72);
    EXPECT_EQ(x.ref, 3);
    EXPECT_EQ(x.body, Pipeline().Bytes("conf.qrt"));
    // The request was unsealed; it is the script's "sealed" that makes the reply carry a check
    // sum.
    ExpectSealed(x);
    close(s);

    // close ends the connection without an answer.
    s = Connect("127.0.0.2", 36000);
    ASSERT_GE(s, 0);
    SendAll(s, Request(16, 5, 4));
    EXPECT_EQ(ReadExactly(s, 1), "");
    close(s);

    const std::vector<DaemonRequest> log = d.Requests();
    // The two requests of code 4, then one of code 6 and one of code 5. The refused connection to
    // b adds nothing.
    ASSERT_EQ(log.size(), 4u);
    for (const auto& q : log) EXPECT_EQ(q.proto, "tcp");
    // The request that met "close" is logged as well, though it got no answer.
    EXPECT_EQ(log[3].hdrlen, 16);
  });
  EXPECT_CHILD_OK(r);
}

// --- Request checks and authentication records -------------------------------------------

TEST(Daemon, ChecksRequestSumsAndDecodesAuthentication) {
  SKIP_UNLESS_ROOT();
  ovxtest::ChildResult r = InNetns([] {
    TestDaemon d(
        "host a 127.0.0.2 36000\n"
        "auth 30\n"
        "on a 9 1 code 1\n"
        "on a 9 * code 26\n"
        "on a 2 * code 1\n"
        "on a 99 * code 1\n");
    ASSERT_TRUE(d.ok());
    const ovxtest::Vectors messages("transport/messages.txt");
    Udp u;
    // The vectors are sent in this order and the checks and lens tables below list the log in the
    // same order, so a change here needs one there.
    for (const char* name : {"chan.72.badsum", "chan.72.badbody", "chan.72.sealed", "chan.24.body", "chan.16.body",
                             "chan.24.badsum"}) {
      u.Send("127.0.0.2", 36000, messages.Bytes(name));
    }
    // Records of a set-uid requester and of one with a token, in a version-34
    // and a version-5 header (no options word before version 6).
    const std::string setuid = Words({1000, 100, 5}) + std::string("alice\0\0\0", 8) + Words({0, 8, 0, 2});
    // The two numbers before "token" are followed by eight bytes, as strings are padded to four;
    // the last word is the one that ends up last in the log's auth text.
    const std::string token = Words({0, 0, 0, 3, 5, 5}) + std::string("token\0\0\0", 8) + Words({2});
    const std::string old = Words({7, 7, 0, 1, 8, 0});
    u.Send("127.0.0.2", 36000, Request(16, 30, 60, setuid));
    u.Send("127.0.0.2", 36000, Request(16, 30, 61, token));
    // The final argument puts version 5 in the header, which decides how the record's end is read.
    u.Send("127.0.0.2", 36000, Request(16, 30, 62, old, 5));
    u.Send("127.0.0.2", 36000, Request(72, 99, 70));
    // Bad requests are neither counted nor answered: the sealed one is the
    // first of code 9, then the two good ones of code 2, then the last.
    Reply x = Parse(u.Recv(), 72);
    // Code 1 and not 26 shows that the two bad messages before it were not counted: the rule for
    // the first request of code 9 was still unused.
    EXPECT_EQ(x.code, 1);
    EXPECT_EQ(x.ref, 11);
    EXPECT_EQ(Parse(u.Recv(), 24).ref, 5);
    EXPECT_EQ(Parse(u.Recv(), 16).ref, 3);
    // The three requests of code 30 have no rule to answer them, so the next datagram after ref 3
    // is already that of the last request.
    EXPECT_EQ(Parse(u.Recv(), 72).ref, 70);

    const std::vector<DaemonRequest> log = d.Requests();
    // Six vectors, three authentication records and the last request. Bad messages are logged even
    // though they are not answered.
    ASSERT_EQ(log.size(), 10u);
    const char* checks[] = {"badsum", "badbody", "ok", "ok", "ok", "badsum", "ok", "ok", "ok", "ok"};
    const int lens[] = {72, 72, 72, 24, 16, 24, 16, 16, 16, 72};
    for (size_t i = 0; i < log.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(log[i].check, checks[i]);
      EXPECT_EQ(log[i].hdrlen, lens[i]);
    }
    // The log keeps the body as it was sent, which is everything after the 72-byte header.
    EXPECT_EQ(log[2].body, std::string(messages.Bytes("chan.72.sealed")).substr(72));
    EXPECT_EQ(log[2].reserved1, kExtended | kNewStyle | kBodySum);
    // The record's name is a length of 5 and "alice" padded to eight bytes. The words 0 and 2
    // after it appear in the text, while the 8 between them does not.
    EXPECT_EQ(log[6].auth, "1000:100:alice:0:2");
    EXPECT_EQ(log[7].auth, "0:0::3:2");
    // With an empty name nothing stands between the colons, and the missing options word is shown
    // as -1.
    EXPECT_EQ(log[8].auth, "7:7::1:-1");
    EXPECT_EQ(log[8].version, 5);
    EXPECT_EQ(log[9].auth, "-");
  });
  EXPECT_CHILD_OK(r);
}

// --- Start, stop and the hosts file ---------------------------------------------------------

TEST(Daemon, RefusesABadScriptAndStopsWhenItsInputCloses) {
  SKIP_UNLESS_ROOT();
  ovxtest::TempDir dir;
  const std::string program = std::string(OVX_SOURCE_DIR) + "/tests/support/vaqd.py";
  // Each script holds one mistake: no port, a rule for an undeclared host, an unknown vector, an
  // unknown action, an unknown directive, an empty step after ";" and master information for an
  // IPv6 host.
  for (const char* bad : {"host a 127.0.0.2\n", "host a 127.0.0.2 1\non b 4 * code 1\n",
                          "host a 127.0.0.2 1\non a 4 * reply client/pipeline.txt:nosuch\n",
                          "host a 127.0.0.2 1\non a 4 * shout\n", "listen a\n", "host a 127.0.0.2 1\non a 4 * code 1 ;\n",
                          "host a ::1 1\non a 5 * masterinfo a\n"}) {
    SCOPED_TRACE(bad);
    const std::string path = dir.Write("script", bad);
    const ovxtest::ChildResult c = ovxtest::RunProgram(
        {"python3", program, "--script", path, "--log", dir.Join("log"), "--fixtures", OVX_FIXTURE_DIR});
    // A refused script ends with status 2 and, as the next check shows, without the "ready" line
    // that a started daemon prints.
    EXPECT_EQ(c.exit_code, 2) << c.err;
    EXPECT_EQ(c.out, "");
  }
  ovxtest::ChildResult r = InNetns([&] {
    const std::string path = dir.Write("script", "host a 127.0.0.2 36000\n");
    const ovxtest::ChildResult c = ovxtest::RunProgram(
        {"python3", program, "--script", path, "--log", dir.Join("log"), "--fixtures", OVX_FIXTURE_DIR});
    // Nothing signals the daemon here; it starts, says "ready" and ends by itself with status 0
    // once its input is closed.
    EXPECT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(c.out, "ready\n");
    // With --ignore-stdin only the signal ends it (timeout's code 124).
    const ovxtest::ChildResult t =
        ovxtest::RunProgram({"timeout", "-s", "TERM", "3", "python3", program, "--script", path, "--log",
                             dir.Join("log"), "--fixtures", OVX_FIXTURE_DIR, "--ignore-stdin"});
    // timeout returns 124 when its limit of 3 seconds ran out, so the daemon was still running
    // then.
    EXPECT_EQ(t.exit_code, 124) << t.err;
  });
  EXPECT_CHILD_OK(r);
}

TEST(Daemon, HostsFileMapsTheScriptsHosts) {
  ovxtest::TempDir dir;
  const std::string path = ovxtest::WriteDaemonHosts(
      dir.path(), "# hosts\nhost m1 127.0.0.2 36000\n  host m2 127.0.0.3 36001 notcp # second\non m1 4 * silent\n",
      "127.0.0.1 myself\n");
  EXPECT_EQ(path, dir.Join("hosts"));
  // Only host lines are taken over, with address and name swapped and port, options and comments
  // dropped; the extra text follows unchanged. Leading spaces before "host" do not matter.
  EXPECT_EQ(ovxtest::ReadFile(path).value_or(""), "127.0.0.2 m1\n127.0.0.3 m2\n127.0.0.1 myself\n");
}

TEST(Daemon, LogLinesParse) {
  // The fields are host, protocol, opcode, reference, version, body in hex, header length, the two
  // reserved values, check result, authentication and peer. A "-" stands for an empty body or for
  // no authentication.
  const auto log = ovxtest::ParseDaemonLog(
      "m1 udp 4 21 34 - 72 1 0xc0000000 ok - 127.0.0.1:40000\n"
      "m2 tcp -1 7 33 0a0b 24 0 0x40000000 badsum 0:0::5:2 127.0.0.1:40001\n");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].reserved0, 1);
  EXPECT_EQ(log[0].reserved1, 0xc0000000u);
  // Opcodes are read as signed numbers.
  EXPECT_EQ(log[1].opcode, -1);
  EXPECT_EQ(log[1].body, std::string("\x0a\x0b"));
  EXPECT_EQ(log[1].auth, "0:0::5:2");
  EXPECT_EQ(log[1].peer, "127.0.0.1:40001");
}

}  // namespace
