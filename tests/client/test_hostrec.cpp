// Host description records against the generator's vectors: the shared
// tables, the compact host record, the host-information reply at every
// version that changes its wire form, and the decision request.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib.hostrec.h"
#include "ovx_alloc.h"
#include "records_support.h"

namespace {

using ovxtest::ClientVectors;
using ovxtest::DecodeAll;
using ovxtest::EncodeHex;
using ovxtest::FreeRecord;
using ovxtest::Hdr;
using ovxtest::HexOf;
using ovxtest::Tables;

// Hosts is the generator's HOST_A and HOST_B, built by hand.
struct Hosts {
  shortHInfo h[2]{};
  float thrA[3] = {1.5f, 2.0f, 0.25f}, thrB[3] = {0, 0, 0};
  int resA[2] = {5, 0}, dresA[2] = {3, 0}, resB[2] = {0, 0}, dresB[2] = {0, 0};
  char winA[QR_WINDOW_LEN] = "8:0-18:0", winB[QR_WINDOW_LEN] = "-";
  xtree_t tree{};
  Hosts() {
    xtree_init(&tree);
    tree.xtype = XOBJ_HOST;
    xtree_new_attr(&tree, XATTR_FLAGS, XTYPE_INT, 7);
    shortHInfo& a = h[0];
    std::strcpy(a.hostName, "hostA");
    a.hTypeIndx = 30;
    a.hModelIndx = 200;
    a.maxCpus = 8;
    a.maxMem = 5000000000LL;
    a.maxSwap = 2048;
    a.maxTmp = 100;
    a.nDisks = 2;
    a.resClass = 9;
    a.windows = winA;
    a.busyThreshold = thrA;
    a.flags = SHINFO_SHARED_RES | SHINFO_SIZES64;
    a.rexPriority = 1;
    a.nRInt = 1;
    a.resBitMaps = resA;
    a.DResBitMaps = dresA;
    a.reserved1 = 11;
    a.reserved2 = 12;
    a.cores = 4;
    EXPECT_EQ(sockaddr_pton(&a.hostAddr, "10.0.0.1"), 0);
    a.pprocs = 1;
    a.cores_per_proc = 4;
    a.threads_per_core = 2;
    a.top = &tree;
    a.jointime = 1700000000;
    shortHInfo& b = h[1];
    std::strcpy(b.hostName, "hostB");
    b.maxCpus = 1;
    b.maxMem = 40000;
    b.windows = winB;
    b.busyThreshold = thrB;
    b.resBitMaps = resB;
    b.DResBitMaps = dresB;
    b.cores = 1;
    b.pprocs = b.cores_per_proc = b.threads_per_core = 1;
  }
  ~Hosts() { xtree_fini(&tree); }
};

std::string AddrText(shortHInfo& h) {
  char buf[64];
  return sockaddr_ntop_address(&h.hostAddr, buf, sizeof buf, 0) != nullptr ? buf : "";
}

class HostReplyVersions : public testing::TestWithParam<int> {};

// Our encoder writes, for a peer of each version, what that peer writes.
TEST_P(HostReplyVersions, EncodesTheVector) {
  const int v = GetParam();
  Tables t;
  Hosts hs;
  hostInfoReply reply{2, 3, &t.info, hs.h};
  QRTHeader hdr = Hdr(v);
  EXPECT_EQ(EncodeHex(xdr_hostInfoReply, &reply, &hdr),
            HexOf(ClientVectors().Bytes("hostinfo.reply.v" + std::to_string(v) + ".two")));
}

// Decoding gives each field, with the defaults of fields the version lacks,
// and the decoded reply encodes back to the same bytes.
TEST_P(HostReplyVersions, DecodesTheVector) {
  const int v = GetParam();
  const std::string bytes = ClientVectors().Bytes("hostinfo.reply.v" + std::to_string(v) + ".two");
  shortQrInfo tables{};
  hostInfoReply reply{};
  reply.shortQrInfo = &tables;
  QRTHeader hdr = Hdr(v);
  sharedResConfigured_ = 0;
  ASSERT_TRUE(DecodeAll(xdr_hostInfoReply, bytes, &reply, &hdr));
  EXPECT_EQ(sharedResConfigured_, 1);
  ASSERT_EQ(reply.nHost, 2);
  ASSERT_EQ(reply.nIndex, 3);
  EXPECT_STREQ(tables.resName[1], "gpu");
  EXPECT_STREQ(tables.hostTypes[0], "linux");
  EXPECT_STREQ(tables.hostModels[2], "m3");
  EXPECT_EQ(tables.cpuFactors[1], 2.5f);
  shortHInfo& a = reply.hostMatrix[0];
  shortHInfo& b = reply.hostMatrix[1];
  EXPECT_STREQ(a.hostName, "hostA");
  EXPECT_EQ(a.hTypeIndx, v <= 5 ? 25 : 30);
  EXPECT_EQ(a.hModelIndx, v <= 5 ? 30 : v <= 17 ? 128 : 200);
  EXPECT_EQ(a.maxCpus, 8);
  EXPECT_EQ(a.maxMem, 5000000000LL);  // the 64-bit trailer wins
  EXPECT_EQ(b.maxMem, v >= 7 ? 40000 : 0);
  EXPECT_STREQ(a.windows, "8:0-18:0");
  EXPECT_STREQ(b.windows, "-");
  EXPECT_EQ(a.busyThreshold[2], 0.25f);
  EXPECT_EQ(a.nRInt, v >= 4 ? 1 : 0);
  if (v >= 4) {
    EXPECT_EQ(a.resBitMaps[0], 5);
  }
  if (v >= 4) {
    EXPECT_EQ(a.DResBitMaps[0], v >= 14 ? 3 : 0);
  }
  EXPECT_EQ(a.cores, v >= 15 ? 4 : 1);
  EXPECT_EQ(AddrText(a), v >= 16 ? "10.0.0.1" : "");
  EXPECT_EQ(b.hostAddr.ss_family, 0);
  EXPECT_EQ(a.pprocs, v >= 18 ? 1 : -1);
  EXPECT_EQ(a.cores_per_proc, v >= 18 ? 4 : a.cores);
  EXPECT_EQ(a.threads_per_core, v >= 18 ? 2 : -1);
  EXPECT_EQ(a.top->xtype, v >= 26 ? unsigned{XOBJ_HOST} : 0u);
  EXPECT_EQ(b.top->xtype, 0u);
  EXPECT_EQ(a.jointime, 1700000000);
  EXPECT_EQ(EncodeHex(xdr_hostInfoReply, &reply, &hdr), HexOf(bytes));
  FreeRecord(xdr_hostInfoReply, &reply, &hdr);
  EXPECT_EQ(reply.hostMatrix, nullptr);
  EXPECT_EQ(tables.resName, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, HostReplyVersions,
                         testing::Values(34, 26, 25, 24, 18, 17, 16, 15, 14, 13, 7, 6, 5, 4, 3));

TEST(HostReply, EmptyReplyBothWays) {
  Tables t;
  hostInfoReply reply{0, 3, &t.info, nullptr};
  QRTHeader hdr = Hdr(34);
  const std::string bytes = ClientVectors().Bytes("hostinfo.reply.v34.empty");
  EXPECT_EQ(EncodeHex(xdr_hostInfoReply, &reply, &hdr), HexOf(bytes));
  shortQrInfo tables{};
  hostInfoReply back{};
  back.shortQrInfo = &tables;
  ASSERT_TRUE(DecodeAll(xdr_hostInfoReply, bytes, &back, &hdr));
  EXPECT_EQ(back.nHost, 0);
  EXPECT_EQ(back.hostMatrix, nullptr);
  FreeRecord(xdr_hostInfoReply, &back, &hdr);
}

// Refused counts, tables above their capacity, bitmaps above the record's,
// a bad address and a bad tree flag fail; what was allocated is released.
TEST(HostReply, RefusesBadVectors) {
  struct Case {
    const char* name;
    int allocs;  // at most this many allocations (the tables' block), -1 any
  };
  for (const Case& c : {Case{"types129", 0}, Case{"models1027", 0}, Case{"nhost_negative", 0},
                        Case{"nindex_negative", 0}, Case{"nhost_huge", 1}, Case{"overflow", 1}, Case{"nres_huge", 0},
                        Case{"nrint", -1}, Case{"addr", -1}, Case{"treeflag", -1}}) {
    const char* name = c.name;
    SCOPED_TRACE(name);
    shortQrInfo tables{};
    hostInfoReply reply{};
    reply.shortQrInfo = &tables;
    QRTHeader hdr = Hdr(34);
    {
      ovxtest::CountAllocs allocs;
      EXPECT_FALSE(DecodeAll(xdr_hostInfoReply, ClientVectors().Bytes(std::string("hostinfo.reply.bad.") + name),
                             &reply, &hdr));
      if (c.allocs >= 0) {
        EXPECT_LE(allocs.count(), c.allocs);
      }
    }
    EXPECT_EQ(reply.hostMatrix, nullptr);
    EXPECT_EQ(reply.nHost, 0);
    FreeRecord(xdr_hostInfoReply, &reply, &hdr);
    EXPECT_EQ(tables.resName, nullptr);
  }
}

// A long resource table sizes every host's bitmaps: a short message that
// announces many hosts after one is refused before the block is allocated.
TEST(HostReply, RefusesABlockOutOfProportionToTheMessage) {
  using ovxtest::Word;
  const int nRes = 20000, nHost = 2000;
  std::string bytes = Word(nHost) + Word(0) + Word(nRes) + Word(0) + Word(0);
  for (int i = 0; i < nRes; ++i) bytes += Word(0);  // empty names
  bytes += std::string(static_cast<size_t>(nHost) * 44, '\0');
  shortQrInfo tables{};
  hostInfoReply reply{};
  reply.shortQrInfo = &tables;
  QRTHeader hdr = Hdr(34);
  {
    ovxtest::CountAllocs allocs;
    EXPECT_FALSE(DecodeAll(xdr_hostInfoReply, bytes, &reply, &hdr));
    EXPECT_EQ(allocs.count(), 1);  // the tables only
  }
  FreeRecord(xdr_hostInfoReply, &reply, &hdr);
}

// Every cut of a full reply fails, and free mode then releases everything
// the partial decode made (the asan build's leak check holds us to it).
TEST(HostReply, EveryTruncationFailsAndFrees) {
  const std::string bytes = ClientVectors().Bytes("hostinfo.reply.v34.two");
  for (size_t n = 0; n < bytes.size(); n += 4) {
    SCOPED_TRACE(n);
    shortQrInfo tables{};
    hostInfoReply reply{};
    reply.shortQrInfo = &tables;
    QRTHeader hdr = Hdr(34);
    EXPECT_FALSE(DecodeAll(xdr_hostInfoReply, bytes.substr(0, n), &reply, &hdr));
    FreeRecord(xdr_hostInfoReply, &reply, &hdr);
    EXPECT_EQ(tables.resName, nullptr);
    EXPECT_EQ(reply.hostMatrix, nullptr);
  }
}

TEST(HostReply, FailedAllocationFailsTheDecode) {
  const std::string bytes = ClientVectors().Bytes("hostinfo.reply.v34.two");
  for (long nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE(nth);
    shortQrInfo tables{};
    hostInfoReply reply{};
    reply.shortQrInfo = &tables;
    QRTHeader hdr = Hdr(34);
    ovx::allocFaults.failNth = nth;
    EXPECT_FALSE(DecodeAll(xdr_hostInfoReply, bytes, &reply, &hdr));
    ovx::allocFaults.failNth = 0;
    FreeRecord(xdr_hostInfoReply, &reply, &hdr);
    EXPECT_EQ(reply.hostMatrix, nullptr);
  }
}

// The plain record carries maxMem's low 16 bits in the compact word.
TEST(ShortHInfo, PlainRecordBothWays) {
  Hosts hs;
  int nIndex = 3;
  QRTHeader hdr = Hdr(34);
  const std::string bytes = ClientVectors().Bytes("shorthinfo.plain.v34.hostB");
  EXPECT_EQ(ovxtest::HexOf(ovxtest::Encoded([&](XDR* x) { return xdr_shortHInfo(x, &hs.h[1], &hdr, &nIndex); })),
            HexOf(bytes));
  shortHInfo back{};
  float thr[3];
  int res[2], dres[2];
  char win[QR_WINDOW_LEN];
  back.busyThreshold = thr;
  back.resBitMaps = res;
  back.DResBitMaps = dres;
  back.bitMapWords = 2;
  back.windows = win;
  ovxtest::Reader r(bytes);
  ASSERT_TRUE(xdr_shortHInfo(r.x(), &back, &hdr, &nIndex));
  EXPECT_EQ(r.pos(), bytes.size());
  EXPECT_EQ(back.maxMem, 40000);
  EXPECT_STREQ(back.windows, "-");
}

TEST(ShortQrInfo, TablesBothWays) {
  Tables t;
  QRTHeader hdr = Hdr(34);
  const std::string bytes = ClientVectors().Bytes("shortqrinfo.v34.tables");
  EXPECT_EQ(EncodeHex(xdr_shortQrInfo, &t.info, &hdr), HexOf(bytes));
  shortQrInfo back{};
  ASSERT_TRUE(DecodeAll(xdr_shortQrInfo, bytes, &back, &hdr));
  EXPECT_EQ(back.nModels, 3);
  EXPECT_STREQ(back.hostModels[0], "m1");
  // The codec keeps one block: a second decode releases the first (the
  // asan build sees a double release or a leak otherwise).
  shortQrInfo again{};
  ASSERT_TRUE(DecodeAll(xdr_shortQrInfo, bytes, &again, &hdr));
  FreeRecord(xdr_shortQrInfo, &again, &hdr);
  EXPECT_EQ(again.resName, nullptr);
}

// The decision request as the generator writes it, with and without the
// side table, at versions 34 and 33.
struct DecisionCase {
  const char* vector;
  int version;
  std::string resReq;     // what we send
  std::string received;   // what a decoder gets
  int numPrefs;
};

class Decision : public testing::TestWithParam<DecisionCase> {};

const std::string kLongReq = "select[" + std::string(592, 'x') + "]";

TEST_P(Decision, BothWays) {
  const DecisionCase& c = GetParam();
  QRTHeader hdr = Hdr(c.version);
  std::string req = c.resReq;
  char me[] = "me", a[] = "hostA";
  char* prefs[] = {me, a};
  decisionReq d{};
  d.ofWhat = OF_HOSTS;
  d.options = 3;
  std::strcpy(d.hostType, "linux");
  d.numHosts = 2;
  d.resReq = req.data();
  d.numPrefs = c.numPrefs;
  d.preferredHosts = c.numPrefs > 0 ? prefs : nullptr;
  const std::string bytes = ClientVectors().Bytes(c.vector);
  EXPECT_EQ(EncodeHex(xdr_decisionReq, &d, &hdr), HexOf(bytes));
  EXPECT_GE(xdrsize_decisionReq(&d), static_cast<int>(bytes.size()));
  decisionReq back{};
  ASSERT_TRUE(DecodeAll(xdr_decisionReq, bytes, &back, &hdr));
  EXPECT_EQ(back.ofWhat, OF_HOSTS);
  EXPECT_STREQ(back.hostType, "linux");
  EXPECT_EQ(back.resReq, c.received);
  ASSERT_EQ(back.numPrefs, c.numPrefs);
  if (c.numPrefs > 0) {
    EXPECT_STREQ(back.preferredHosts[1], "hostA");
  }
  FreeRecord(xdr_decisionReq, &back, &hdr);
  EXPECT_EQ(back.resReq, nullptr);
  EXPECT_EQ(back.preferredHosts, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Decision,
                         testing::Values(DecisionCase{"decision.req.v34.short", 34, "select[mem>100]",
                                                      "select[mem>100]", 2},
                                         DecisionCase{"decision.req.v34.long", 34, kLongReq, kLongReq, 2},
                                         DecisionCase{"decision.req.v33.long", 33, kLongReq, "", 2},
                                         DecisionCase{"decision.req.v34.noprefs", 34, "", "", 0}));

// ofWhat is an enumeration: its ends decode, a value outside it fails the
// request before anything is allocated.
TEST(Decision, OfWhatOutsideItsEnumerationIsRefused) {
  QRTHeader hdr = Hdr(34);
  const struct {
    const char* vector;
    bool ok;
    ofWhat_t want;
  } cases[] = {{"decision.req.v34.ofany", true, OF_ANY},
               {"decision.req.v34.oftype", true, OF_TYPE},
               {"decision.req.bad.ofwhat3", false, OF_ANY},
               {"decision.req.bad.ofwhat_negative", false, OF_ANY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    decisionReq back{};
    ovxtest::CountAllocs allocs;
    ASSERT_EQ(DecodeAll(xdr_decisionReq, ClientVectors().Bytes(c.vector), &back, &hdr), c.ok);
    if (c.ok) {
      EXPECT_EQ(back.ofWhat, c.want);
      EXPECT_STREQ(back.resReq, "r");
    } else {
      EXPECT_EQ(allocs.count(), 0);
    }
    FreeRecord(xdr_decisionReq, &back, &hdr);
  }
}

TEST(Decision, SizeIsPinned) {
  char me[] = "me", r[] = "abc";
  char* prefs[] = {me};
  decisionReq d{};
  d.resReq = r;
  d.numPrefs = 1;
  d.preferredHosts = prefs;
  EXPECT_EQ(xdrsize_decisionReq(&d), 56 + 8 + 8);
}

TEST(Decision, RefusesACountTheStreamCannotHold) {
  QRTHeader hdr = Hdr(34);
  decisionReq back{};
  {
    ovxtest::CountAllocs allocs;
    EXPECT_FALSE(DecodeAll(xdr_decisionReq, ClientVectors().Bytes("decision.req.bad.nprefs"), &back, &hdr));
    EXPECT_LE(allocs.count(), 1);  // the requirement's string, released again
  }
  EXPECT_EQ(back.resReq, nullptr);
  EXPECT_EQ(back.preferredHosts, nullptr);
}

}  // namespace
