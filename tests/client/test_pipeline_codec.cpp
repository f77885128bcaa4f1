// The call pipeline without a daemon: the reply-code table, the master
// information and configuration-file records against bytes written by hand
// from their field order, the try count, the daemon port, and a failed
// buffer allocation.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/internal.h"
#include "lib.err.h"
#include "lib.params.h"
#include "seams.h"
#include "vaqout.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Reader;
using ovxtest::ScopedParam;
using ovxtest::Word;

// Str is an XDR string: its length word, its bytes, zero padding to four.
std::string Str(const std::string& s) {
  // The outer remainder keeps a string whose length is already a multiple of four from gaining a
  // whole extra word: "hostb" has 5 bytes and gets (4 - 1) % 4 = 3 zeros, while "qrt.conf" has 8
  // and gets (4 - 0) % 4 = 0. An empty string is its zero length word alone.
  return Word(static_cast<uint32_t>(s.size())) + s + std::string((4 - s.size() % 4) % 4, '\0');
}

// The record codecs take a header beside the stream, and the version is the one field these tests
// set in it. Version 34 selects the configuration layout with resource names and version 17 the
// older one without them; the rest stays zero.
QRTHeader HeaderOfVersion(int version) {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = static_cast<unsigned char>(version);
  return h;
}

TEST(ReplyCodes, MapToErrorNumbers) {
  // The reply-code table; every code it leaves out gives 10000 + the code.
  const struct {
    // Codes 2 and 8 both give 4, so an error number does not lead back to a single reply code. The
    // rows such as 20, 23 and 99 cover the fallback: 10000 + 20 = 10020.
    int code, err;
  } cases[] = {{2, 4},    {3, 21},   {4, 10},   {5, 11},     {6, 3},      {7, 6},      {8, 4},     {9, 14},
               {10, 15},  {11, 16},  {12, 19},  {13, 17},    {14, 18},    {15, 56},    {16, 57},   {17, 58},
               {18, 59},  {20, 10020}, {21, 66}, {22, 64},   {23, 10023}, {24, 90},    {25, 89},   {26, 101},
               {27, 10027}, {28, 111}, {29, 118}, {30, 119}, {31, 120},   {32, 121},   {33, 25},   {34, 80},
               {35, 122}, {36, 10036}, {37, 123}, {38, 124}, {39, 125},   {40, 127},   {41, 128},  {42, 10042},
               {44, 135}, {45, 137},  {46, 138}, {47, 149},  {48, 150},   {49, 10049}, {50, 151},  {99, 10099}};
  ovxtest::ScopedSeam<int> err(qrerrno);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Cleared for each row, so that a number left by the row before cannot pass for this one's
    // result.
    qrerrno = 0;
    err_return_(c.code);
    EXPECT_EQ(qrerrno, c.err);
  }
}

// The port bytes 8c a1 are 0x8ca1 = 36001 in network order, followed by two zeros because a block
// of 2 bytes is padded to a whole word. For the name "h" the record is 8 + 4 + 4 + 4 + 4 = 24
// bytes.
std::string MasterBytes(const std::string& name) {
  // name, then the address and the port as counted blocks of 4 and 2 bytes.
  return Str(name) + Word(4) + std::string("\x7f\x00\x00\x02", 4) + Word(2) + std::string("\x8c\xa1\x00\x00", 4);
}

TEST(MasterInfo, EncodesFieldsInOrder) {
  masterInfo m;
  std::memset(&m, 0, sizeof m);
  std::strcpy(m.hostName, "hostb");
  // Address and port are stored in network order, and the expected bytes show them leaving in that
  // same order. A port assigned without htons would come out swapped on a little-endian machine.
  inet_pton(AF_INET, "127.0.0.2", &m.addr);
  m.portno = htons(36001);
  QRTHeader h = HeaderOfVersion(34);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_masterInfo(x, &m, &h); }), MasterBytes("hostb"));
}

TEST(MasterInfo, DecodesAndRefusesWhatDoesNotFit) {
  QRTHeader h = HeaderOfVersion(34);
  {
    Reader r(MasterBytes("hostb"));
    masterInfo m;
    // Filled with letters rather than zeros, so that the string comparison holds only if the
    // decoder writes the terminator itself.
    std::memset(&m, 'x', sizeof m);
    ASSERT_TRUE(xdr_masterInfo(r.x(), &m, &h));
    EXPECT_STREQ(m.hostName, "hostb");
    EXPECT_EQ(ntohs(m.portno), 36001);
    char text[16];
    EXPECT_STREQ(inet_ntop(AF_INET, &m.addr, text, sizeof text), "127.0.0.2");
  }
  // Each row breaks one rule. A name of 256 characters leaves no room for its terminator, although
  // the bytes are otherwise well formed. The "no port" row keeps 16 of 24 bytes, which is the name
  // (8), the address length (4) and the address (4), so the stream ends before the port's length
  // word.
  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"name of 256 characters", MasterBytes(std::string(256, 'a'))},
      {"name above the bound", Str(std::string(300, 'a')) + Word(4) + Word(0) + Word(2) + Word(0)},
      {"no port", MasterBytes("h").substr(0, 16)},
      {"empty", ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    Reader r(c.bytes);
    masterInfo m;
    std::memset(&m, 0, sizeof m);
    EXPECT_FALSE(xdr_masterInfo(r.x(), &m, &h));
  }
  // 255 characters fit the field with the terminator.
  Reader r(MasterBytes(std::string(255, 'a')));
  // Left unset on purpose of the check below: a length of exactly 255 needs a terminator written
  // by the decode at the last place of the field.
  masterInfo m;
  EXPECT_TRUE(xdr_masterInfo(r.x(), &m, &h));
  EXPECT_EQ(std::strlen(m.hostName), 255u);
}

// The same records in the vectors of make_pipeline.py (Python's xdrlib).
TEST(MasterInfo, PipelineVectors) {
  const ovxtest::Vectors v("client/pipeline.txt");
  QRTHeader h = HeaderOfVersion(34);
  // A null host means that the name is not compared. That covers the refused records and also
  // mastinfo.name255, which must decode but whose long text is not repeated here.
  const struct {
    const char* name;
    bool ok;
    const char* host;
  } cases[] = {{"mastinfo.m1", true, "m1"},     {"mastinfo.fqdn", true, "master.cluster.test"},
               {"mastinfo.empty", true, ""},    {"mastinfo.name255", true, nullptr},
               {"mastinfo.name256", false, nullptr}, {"mastinfo.name257", false, nullptr},
               {"mastinfo.cut", false, nullptr}, {"mastinfo.nameonly", false, nullptr},
               {"mastinfo.addr5", false, nullptr}, {"wrongmaster.cut", false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(v.Bytes(c.name));
    masterInfo m;
    std::memset(&m, 0, sizeof m);
    EXPECT_EQ(xdr_masterInfo(r.x(), &m, &h), c.ok);
    if (c.host != nullptr) {
      EXPECT_STREQ(m.hostName, c.host);
    }
  }
  // The other direction: a record filled in by hand must encode to exactly the stored bytes, so
  // encoder and decoder cannot agree on a layout that differs from the vectors.
  masterInfo m;
  std::memset(&m, 0, sizeof m);
  std::strcpy(m.hostName, "m2");
  inet_pton(AF_INET, "127.0.0.3", &m.addr);
  m.portno = htons(36001);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_masterInfo(x, &m, &h); }), v.Bytes("wrongmaster.m2"));
}

TEST(ConfFile, PipelineVectors) {
  const ovxtest::Vectors v("client/pipeline.txt");
  QRTHeader v34 = HeaderOfVersion(34);
  QRTHeader v17 = HeaderOfVersion(17);
  qrtConfFile req;
  std::memset(&req, 0, sizeof req);
  std::strcpy(req.fileName, "ovx.conf");
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_qrtConfFile(x, &req, &v34); }), v.Bytes("conf.request.ovx"));
  // The resources column is the expected count after decoding. It is -1 for the version 17 record,
  // which has no count on the wire, and so differs from 0, a count that was sent and is empty.
  const struct {
    const char* name;
    QRTHeader* hdr;
    int resources;
  } cases[] = {{"conf.qrt", &v34, 0}, {"conf.qrt.resources", &v34, 2}, {"conf.qrt.v17", &v17, -1},
               {"conf.empty", &v34, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(v.Bytes(c.name));
    qrtConfFile f;
    std::memset(&f, 0, sizeof f);
    ASSERT_TRUE(xdr_qrtConfFile(r.x(), &f, c.hdr));
    EXPECT_STREQ(f.fileName, "qrt.conf");
    EXPECT_EQ(f.num_resources, c.resources);
    // With size 0 the buffer may be null, so strlen must not run. Otherwise the equal lengths show
    // that the text was terminated right after its last byte.
    if (f.size > 0) {
      EXPECT_EQ(std::strlen(f.buffer), static_cast<size_t>(f.size));
    }
    if (c.resources == 2) {
      EXPECT_STREQ(f.res_names[1], "license_a");
    }
    // The reader must stand at the end of the record. Bytes left over would mean that a field was
    // skipped or that the wrong version's layout was used.
    EXPECT_EQ(r.pos(), v.Bytes(c.name).size());
    // Releases what the decode allocated, with the same header as the decode, since the version
    // decides which fields the record has.
    ovxtest::Freed([&](XDR* x) { return xdr_qrtConfFile(x, &f, c.hdr); });
  }
}

TEST(ConfFile, EncodesRequestForEachVersion) {
  qrtConfFile c;
  std::memset(&c, 0, sizeof c);
  std::strcpy(c.fileName, "qrt.conf");
  QRTHeader v34 = HeaderOfVersion(34);
  QRTHeader v17 = HeaderOfVersion(17);
  // With nothing to send, version 34 still writes two zero words, the size and the name count;
  // version 17 stops after the size.
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_qrtConfFile(x, &c, &v34); }), Str("qrt.conf") + Word(0) + Word(0));
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_qrtConfFile(x, &c, &v17); }), Str("qrt.conf") + Word(0));
  char text[] = "A=1\n";
  char r1[] = "mem";
  char* names[] = {r1};
  c.buffer = text;
  c.size = 4;
  c.num_resources = 1;
  c.res_names = names;
  // The text's length appears twice, once as the record's size field and once as the length word
  // of the string itself.
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_qrtConfFile(x, &c, &v34); }),
            Str("qrt.conf") + Word(4) + Str("A=1\n") + Word(1) + Str("mem"));
}

TEST(ConfFile, DecodesTextAndNamesByVersion) {
  QRTHeader v34 = HeaderOfVersion(34);
  QRTHeader v17 = HeaderOfVersion(17);
  // The common start of both layouts is 12 + 4 + 16 = 32 bytes: the file name, the size 9, and the
  // text with its own length word and 3 bytes of padding.
  const std::string body = Str("ovx.conf") + Word(9) + Str("QRT_A=b\nx");
  {
    Reader r(body + Word(2) + Str("r1") + Str("r22"));
    qrtConfFile c;
    std::memset(&c, 0, sizeof c);
    ASSERT_TRUE(xdr_qrtConfFile(r.x(), &c, &v34));
    EXPECT_STREQ(c.fileName, "ovx.conf");
    EXPECT_EQ(c.size, 9);
    EXPECT_STREQ(c.buffer, "QRT_A=b\nx");
    ASSERT_EQ(c.num_resources, 2);
    EXPECT_STREQ(c.res_names[1], "r22");
    ovxtest::Freed([&](XDR* x) { return xdr_qrtConfFile(x, &c, &v34); });
    EXPECT_EQ(c.buffer, nullptr);
    EXPECT_EQ(c.res_names, nullptr);
  }
  {
    // An older peer's record ends after the text: no names, count -1.
    Reader r(body);
    qrtConfFile c;
    std::memset(&c, 0, sizeof c);
    ASSERT_TRUE(xdr_qrtConfFile(r.x(), &c, &v17));
    EXPECT_EQ(c.num_resources, -1);
    EXPECT_EQ(c.res_names, nullptr);
    ovxtest::Freed([&](XDR* x) { return xdr_qrtConfFile(x, &c, &v17); });
  }
  {
    // Size 0 carries no text.
    Reader r(Str("qrt.conf") + Word(0) + Word(0));
    qrtConfFile c;
    std::memset(&c, 0, sizeof c);
    ASSERT_TRUE(xdr_qrtConfFile(r.x(), &c, &v34));
    EXPECT_EQ(c.buffer, nullptr);
    EXPECT_EQ(c.num_resources, 0);
  }
  // A decode that fails part-way leaves the record as it was and nothing
  // allocated (the sanitizer build checks the second half).
  const std::string cut[] = {body.substr(0, body.size() - 4), body + Word(3) + Str("r1"),
                             Str(std::string(256, 'f')) + Word(0) + Word(0), body + Word(0x7fffffff)};
  // The four inputs fail at different depths: text cut after 8 of its 9 bytes, three names
  // promised and one present, a file name too long for its field, and a huge name count with no
  // names behind it.
  for (const auto& bytes : cut) {
    SCOPED_TRACE(bytes.size());
    Reader r(bytes);
    qrtConfFile c;
    std::memset(&c, 0, sizeof c);
    // A marker in the record: if the decoder stored the new file name before the later fields had
    // been read, it would be overwritten here.
    std::strcpy(c.fileName, "kept");
    EXPECT_FALSE(xdr_qrtConfFile(r.x(), &c, &v34));
    EXPECT_STREQ(c.fileName, "kept");
    EXPECT_EQ(c.buffer, nullptr);
  }
}

TEST(Pipeline, FailedBufferAllocationSetsNoMemory) {
  // The first allocation of a call is the send buffer, the second the
  // receive buffer; neither call reaches the network.
  ovxtest::ScopedSeam<int> err(qrerrno);
  for (long nth : {1L, 2L}) {
    SCOPED_TRACE(nth);
    qrerrno = 0;
    auto fail = ovxtest::FailAllocation::Nth(nth);
    EXPECT_EQ(callVaq_(VAQ_PING, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -1);
    // Shows that the injected failure was really reached; without it, a -1 from some other cause
    // could pass.
    EXPECT_TRUE(fail.Fired());
    EXPECT_EQ(qrerrno, QRE_NO_MEM);
  }
}

// The pair is the setting's text, null for no setting, and the try count expected from it.
class RetryNum : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(RetryNum, ReadOnceFromSetting) {
  // The count is read once, so a value remembered from an earlier case would answer for this one;
  // each case therefore starts in a process that has not read it.
  OVX_FRESH_PROCESS();
  ScopedParam p(GP_QRT_VAQ_API_NTRIES, GetParam().first != nullptr ? std::optional<std::string>(GetParam().first)
                                                                    : std::nullopt);
  EXPECT_EQ(getRetryNum(), GetParam().second);
}

// The rows accept 3 and the upper limit 65535. Zero, 65536, a negative number, a word and a number
// with a trailing blank all fall back to 1, the same as no setting.
INSTANTIATE_TEST_SUITE_P(Values, RetryNum,
                         ::testing::Values(std::pair<const char*, int>{nullptr, 1}, std::pair{"3", 3},
                                           std::pair{"65535", 65535}, std::pair{"0", 1}, std::pair{"65536", 1},
                                           std::pair{"-2", 1}, std::pair{"three", 1}, std::pair{"3 ", 1}));

TEST(DaemonPort, FromSettingOrRefused) {
  ovxtest::ScopedSeam<int> err(qrerrno);
  const struct {
    const char* port;
    int rc;
    int err;
  } cases[] = {{"36123", 0, 0}, {"0", -1, QRE_VAQ_NOT_SERVICE}, {"none", -1, QRE_VAQ_NOT_SERVICE},
               {"65536", -1, QRE_VAQ_NOT_SERVICE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Both port settings get the same text, so the outcome does not depend on which of them is
    // consulted.
    ScopedParam qrt(GP_QRT_VAQ_PORT, c.port);
    ScopedParam ovx(GP_OVX_VAQ_PORT, c.port);
    qrerrno = 0;
    EXPECT_EQ(initVaqSock_(), c.rc);
    EXPECT_EQ(qrerrno, c.err);
    if (c.rc == 0) {
      // A good port must reach the address slots as well as the getter. The MASTER slot starts at
      // the loopback address and the TCP slot at the wildcard address.
      EXPECT_EQ(sockaddr_getport(&sockIds_[PRIMARY]), 36123);
      EXPECT_EQ(sockaddr_getport(&sockIds_[UNBOUND]), 36123);
      EXPECT_TRUE(sockaddr_isaddrspecial(&sockIds_[MASTER], ADDR_SPECIAL_LOOPBACK));
      EXPECT_TRUE(sockaddr_isaddrspecial(&sockIds_[TCP], ADDR_SPECIAL_ANY));
      EXPECT_EQ(get_vaq_port(), 36123);
    }
  }
}

}  // namespace
