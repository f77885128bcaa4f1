// Placement, load and transfer records against the generator's vectors,
// and the size estimates against actual encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib.hostrec.h"
#include "lib.err.h"
#include "lib.placerec.h"
#include "records_support.h"

namespace {

using ovxtest::ClientVectors;
using ovxtest::DecodeAll;
using ovxtest::EncodeHex;
using ovxtest::FreeRecord;
using ovxtest::Hdr;
using ovxtest::HexOf;

// Value-initialising zeroes whatever the name does not fill. The copy has no length check, so the
// name must fit hostName.
placeInfo Place(const char* name, int tasks) {
  placeInfo p{};
  std::strcpy(p.hostName, name);
  p.numtask = tasks;
  return p;
}

TEST(PlaceReply, BothWays) {
  placeInfo places[] = {Place("hostA", 3), Place("hostB", 1)};
  // The record borrows the stack array, so it must not go to FreeRecord. Only decoded records own
  // memory that free mode may release.
  placeReply reply{2, places};
  QRTHeader hdr = Hdr(34);
  // One vector pins both directions: the encoder must produce exactly these bytes, and the decoder
  // must recover the fields from them.
  const std::string bytes = ClientVectors().Bytes("place.reply.v34.two");
  EXPECT_EQ(EncodeHex(xdr_placeReply, &reply, &hdr), HexOf(bytes));
  placeReply back{};
  ASSERT_TRUE(DecodeAll(xdr_placeReply, bytes, &back, &hdr));
  // An assertion rather than an expectation, because the lines below index the array up to element
  // 1.
  ASSERT_EQ(back.numHosts, 2);
  EXPECT_STREQ(back.placeInfo[1].hostName, "hostB");
  EXPECT_EQ(back.placeInfo[0].numtask, 3);
  // A second decode releases the first one's array and keeps its own.
  placeReply second{};
  ASSERT_TRUE(DecodeAll(xdr_placeReply, ClientVectors().Bytes("place.reply.v34.empty"), &second, &hdr));
  EXPECT_EQ(second.numHosts, 0);
  EXPECT_EQ(second.placeInfo, nullptr);
  FreeRecord(xdr_placeReply, &second, &hdr);
}

TEST(PlaceReply, RefusesCountsBeforeAllocating) {
  for (const char* name : {"place.reply.bad.count", "place.reply.bad.negative", "load.reply.bad.count",
                           "load.reply.bad.overflow", "jobxfer.bad.count"}) {
    SCOPED_TRACE(name);
    QRTHeader hdr = Hdr(34);
    const std::string bytes = ClientVectors().Bytes(name);
    // Counting starts only after the header and vector bytes exist, so their allocations do not
    // disturb the expected zero. Anything that allocates between here and the final check would
    // break the test.
    ovxtest::CountAllocs allocs;
    // The prefix of the vector's name picks the record type. Whatever starts with neither "place"
    // nor "load" is decoded as a jobXfer, so a new vector has to follow that naming.
    if (std::strncmp(name, "place", 5) == 0) {
      placeReply r{};
      EXPECT_FALSE(DecodeAll(xdr_placeReply, bytes, &r, &hdr));
      EXPECT_EQ(r.placeInfo, nullptr);
    } else if (std::strncmp(name, "load", 4) == 0) {
      loadReply r{};
      EXPECT_FALSE(DecodeAll(xdr_loadReply, bytes, &r, &hdr));
      EXPECT_EQ(r.loadMatrix, nullptr);
      // Free mode must cope with a record whose decode failed, and it runs inside the counted
      // stretch.
      FreeRecord(xdr_loadReply, &r, &hdr);
    } else {
      jobXfer r{};
      EXPECT_FALSE(DecodeAll(xdr_jobXfer, bytes, &r, &hdr));
      EXPECT_EQ(r.resReq, nullptr);
    }
    EXPECT_EQ(allocs.count(), 0);
  }
}

// The load report at three versions: 33 indices send 3 status words, 31
// send 2; flags arrive from version 5, updHostInfoCnt from 13.
struct LoadCase {
  const char* vector;
  int version;
  int nIndex;
  int nEntry;
};

class LoadReplyVectors : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadReplyVectors, BothWays) {
  const LoadCase& c = GetParam();
  QRTHeader hdr = Hdr(c.version);
  // Integer division sets the word count: 33 / 32 + 2 = 3, while 31 and 2 both give 2. Exactly 32
  // indices would already give 3.
  const int words = c.nIndex / 32 + 2;
  std::vector<std::string> names;
  std::vector<char*> ptrs;
  for (int i = 0; i < c.nIndex; ++i) names.push_back("li" + std::to_string(i));
  // Pointers are taken in a second pass, once names has stopped growing. A push_back that
  // reallocates moves the strings, and the characters of short ones move with them.
  for (auto& n : names) ptrs.push_back(n.data());
  // The array holds nIndex + 1 pointers and ends in null; the decoded one is checked for the same
  // terminator.
  ptrs.push_back(nullptr);
  std::vector<std::vector<int>> status(c.nEntry, std::vector<int>(words));
  std::vector<std::vector<float>> li(c.nEntry, std::vector<float>(c.nIndex));
  std::vector<hostLoad> hosts(c.nEntry);
  for (int k = 0; k < c.nEntry; ++k) {
    std::strcpy(hosts[k].hostName, k == 0 ? "hostA" : "hostB");
    // With at most 3 words per host, steps of 16 keep every value distinct, so a swapped host or
    // word shows up: host 1, word 2 holds 18.
    for (int j = 0; j < words; ++j) status[k][j] = k * 16 + j;
    // Quarters are exact in binary floating point, which lets the decoded value be compared with
    // plain equality. Host 1, index 32 gives 1 + 8 = 9.
    for (int i = 0; i < c.nIndex; ++i) li[k][i] = static_cast<float>(k) + static_cast<float>(i) / 4.0f;
    hosts[k].status = status[k].data();
    hosts[k].li = li[k].data();
  }
  loadReply reply{c.nEntry, c.nIndex, ptrs.data(), hosts.data(), 5, 7};
  const std::string bytes = ClientVectors().Bytes(c.vector);
  EXPECT_EQ(EncodeHex(xdr_loadReply, &reply, &hdr), HexOf(bytes));
  loadReply back{};
  // The preset 99 proves that the decoder itself writes zero to a field its version does not
  // carry. At version 12, flags becomes 5 and updHostInfoCnt 0; at version 4 both become 0.
  back.flags = back.updHostInfoCnt = 99;
  ASSERT_TRUE(DecodeAll(xdr_loadReply, bytes, &back, &hdr));
  ASSERT_EQ(back.nEntry, c.nEntry);
  ASSERT_EQ(back.nIndex, c.nIndex);
  EXPECT_STREQ(back.indicies[c.nIndex - 1], names.back().c_str());
  EXPECT_EQ(back.indicies[c.nIndex], nullptr);
  // The last word of the last host lies behind all the others, so a wrong word count would shift
  // it. The three cases expect 18, 1 and 17.
  EXPECT_EQ(back.loadMatrix[c.nEntry - 1].status[words - 1], (c.nEntry - 1) * 16 + words - 1);
  EXPECT_EQ(back.loadMatrix[c.nEntry - 1].li[c.nIndex - 1], li[c.nEntry - 1][c.nIndex - 1]);
  EXPECT_EQ(back.flags, c.version >= 5 ? 5 : 0);
  EXPECT_EQ(back.updHostInfoCnt, c.version >= 13 ? 7u : 0u);
  FreeRecord(xdr_loadReply, &back, &hdr);
  EXPECT_EQ(back.loadMatrix, nullptr);
  EXPECT_EQ(back.indicies, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, LoadReplyVectors,
                         testing::Values(LoadCase{"load.reply.v34.idx33", 34, 33, 2},
                                         LoadCase{"load.reply.v12.idx31", 12, 31, 1},
                                         LoadCase{"load.reply.v4.idx2", 4, 2, 2}));

// The indicies array is the record's: a decode with more indices grows
// it, every cut of a report fails and free mode releases what was made.
TEST(LoadReply, ReusesTheNameArrayAndFreesAfterAnyCut) {
  QRTHeader hdr = Hdr(34);
  QRTHeader old = Hdr(4);
  loadReply r{};
  // The same record takes 2 names and then 33 with no free in between, so the second decode meets
  // an array that is too short for it.
  ASSERT_TRUE(DecodeAll(xdr_loadReply, ClientVectors().Bytes("load.reply.v4.idx2"), &r, &old));
  ASSERT_TRUE(DecodeAll(xdr_loadReply, ClientVectors().Bytes("load.reply.v34.idx33"), &r, &hdr));
  EXPECT_STREQ(r.indicies[32], "li32");
  FreeRecord(xdr_loadReply, &r, &hdr);
  const std::string bytes = ClientVectors().Bytes("load.reply.v34.idx33");
  // The cuts fall on every third 4-byte XDR unit, from an empty input up to just below the full
  // length, so the whole report is never among them.
  for (size_t n = 0; n < bytes.size(); n += 12) {
    SCOPED_TRACE(n);
    loadReply cut{};
    EXPECT_FALSE(DecodeAll(xdr_loadReply, bytes.substr(0, n), &cut, &hdr));
    // A cut can strike after some arrays were made, so a failed decode still needs free mode.
    FreeRecord(xdr_loadReply, &cut, &hdr);
    EXPECT_EQ(cut.indicies, nullptr);
  }
}

// When arrivesWhole is false, the decoded requirement must be the empty string, not a shortened
// one.
struct XferCase {
  const char* vector;
  int version;
  bool longReq;
  bool arrivesWhole;
};

class JobXferVectors : public testing::TestWithParam<XferCase> {};

TEST_P(JobXferVectors, BothWays) {
  const XferCase& c = GetParam();
  QRTHeader hdr = Hdr(c.version);
  // The long form is 7 + 592 + 1 = 600 characters, the short one 15.
  std::string req = c.longReq ? "select[" + std::string(592, 'x') + "]" : "select[mem>100]";
  placeInfo places[] = {Place("hostA", 2), Place("hostB", 1)};
  jobXfer x{2, req.data(), places};
  const std::string bytes = ClientVectors().Bytes(c.vector);
  EXPECT_EQ(EncodeHex(xdr_jobXfer, &x, &hdr), HexOf(bytes));
  // The estimate may exceed the encoding but must never fall below it.
  EXPECT_GE(xdrsize_jobXfer(&x), static_cast<int>(bytes.size()));
  jobXfer back{};
  ASSERT_TRUE(DecodeAll(xdr_jobXfer, bytes, &back, &hdr));
  EXPECT_EQ(back.resReq, c.arrivesWhole ? req : "");
  ASSERT_EQ(back.numHosts, 2);
  EXPECT_STREQ(back.placeInfo[0].hostName, "hostA");
  EXPECT_EQ(back.placeInfo[1].numtask, 1);
  FreeRecord(xdr_jobXfer, &back, &hdr);
  EXPECT_EQ(back.resReq, nullptr);
  EXPECT_EQ(back.placeInfo, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Vectors, JobXferVectors,
                         testing::Values(XferCase{"jobxfer.v34.short", 34, false, true},
                                         XferCase{"jobxfer.v34.long", 34, true, true},
                                         XferCase{"jobxfer.v33.long", 33, true, false}));

TEST(JobXfer, FailedAllocationSetsNoMem) {
  QRTHeader hdr = Hdr(34);
  jobXfer back{};
  qrerrno = 0;
  ovx::allocFaults.failNth = 2;  // the placements, after the requirement
  EXPECT_FALSE(DecodeAll(xdr_jobXfer, ClientVectors().Bytes("jobxfer.v34.short"), &back, &hdr));
  // The fault setting outlives this test's scope, so it is reset before anything else allocates.
  ovx::allocFaults.failNth = 0;
  EXPECT_EQ(qrerrno, QRE_NO_MEM);
  qrerrno = 0;
  // The requirement was allocated before the failure, so a null here shows that the failed decode
  // leaves no pointer to it.
  EXPECT_EQ(back.resReq, nullptr);
}

TEST(SizeEstimates, Pinned) {
  // 338 is 322 plus 8 for each null string, which is what the rounding rule below gives for length
  // zero.
  EXPECT_EQ(xdrsize_encodeHost_4HINFO(nullptr, nullptr, 0, 0), 338);
  EXPECT_EQ(xdrsize_encodeHost_4LINFO(0), 288);
  EXPECT_EQ(xdrsize_encodeHost_4LINFO(33), 288 + 8 * 33);
  // 8 + (5 + 1) & ~3 = 12 for "hostA"; 8 + (8 + 1) & ~3 = 16 for the window.
  EXPECT_EQ(xdrsize_encodeHost_4HINFO("hostA", "8:0-18:0", 3, 1), 322 + 12 + 8 + 12 + 16);
  char r[] = "abc";
  jobXfer x{3, r, nullptr};
  // The placements pointer is null, so the estimate must work from numHosts alone: 4 + 8 + 780 =
  // 792.
  EXPECT_EQ(xdrsize_jobXfer(&x), 4 + 8 + 3 * 260);
}

// The host estimates hold what the encoders write for such a host: the
// host-information element with its trailer, and a load element.
TEST(SizeEstimates, CoverActualEncodings) {
  QRTHeader hdr = Hdr(34);
  for (int nIndex : {0, 3, 33, 200}) {
    SCOPED_TRACE(nIndex);
    // The first term is zero, so the four index counts give 2, 2, 3 and 8 words.
    const int words = 2 / 32 + nIndex / 32 + 2;
    std::vector<float> thr(nIndex, 1.0f), li(nIndex, 0.5f);
    std::vector<int> res(words, -1), dres(words, -1), status(nIndex / 32 + 2, 1);
    char win[QR_WINDOW_LEN] = "5:8:0-5:18:0";
    char name[] = "a-rather-long-host-name.example.site";
    shortQrInfo tables{};
    shortHInfo h{};
    std::strcpy(h.hostName, name);
    h.windows = win;
    h.busyThreshold = thr.data();
    h.flags = SHINFO_SIZES64;
    // This count has to match the length of both bit maps, and the same number goes to the
    // estimate.
    h.nRInt = words;
    h.resBitMaps = res.data();
    h.DResBitMaps = dres.data();
    EXPECT_EQ(sockaddr_pton(&h.hostAddr, "192.168.100.200"), 0);
    hostInfoReply one{1, nIndex, &tables, &h};
    const std::string whole = ovxtest::Encoded([&](XDR* x) { return xdr_hostInfoReply(x, &one, &hdr); }, 1 << 16);
    // The same reply without hosts encodes just what surrounds the element; subtracting its length
    // from the full reply leaves the bytes of one host.
    hostInfoReply none{0, nIndex, &tables, nullptr};
    const std::string head = ovxtest::Encoded([&](XDR* x) { return xdr_hostInfoReply(x, &none, &hdr); });
    EXPECT_GE(xdrsize_encodeHost_4HINFO(name, win, nIndex, words), static_cast<int>(whole.size() - head.size()));
    hostLoad hl{};
    std::strcpy(hl.hostName, name);
    hl.status = status.data();
    hl.li = li.data();
    int n = nIndex;
    const std::string load = ovxtest::Encoded([&](XDR* x) { return xdr_hostLoad(x, &hl, &hdr, &n); });
    // The load estimate has to leave 4 bytes beyond the element itself.
    EXPECT_GE(xdrsize_encodeHost_4LINFO(nIndex), static_cast<int>(load.size()) + 4);
  }
}

}  // namespace
