// Cluster-wide and shared-resource records against the generator's
// vectors: the encoder writes every field, a decoder of an older peer's
// record gives the defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib.clusrec.h"
#include "lib.err.h"
#include "records_support.h"

namespace {

using ovxtest::ClientVectors;
using ovxtest::DecodeAll;
using ovxtest::EncodeHex;
using ovxtest::FreeRecord;
using ovxtest::Hdr;
using ovxtest::HexOf;
using ovxtest::Tables;

// QrInfo is the generator's qr_info, built by hand (the record is large).
struct QrInfo {
  // info->resTable points into this array, so the struct has to stay where it was built. A moved
  // QrInfo would carry a record that still refers to the old object's res.
  resItem res[2]{};
  std::unique_ptr<qrInfo> info = std::make_unique<qrInfo>();
  QrInfo() {
    // Zeroing leaves the unused slots of the fixed-size tables as empty strings and zero numbers,
    // so the encoding does not depend on what the memory held.
    std::memset(info.get(), 0, sizeof(qrInfo));
    res[0] = resItem{"mem", "Available memory", QR_NUMERIC, DECR, 3, 15};
    res[1] = resItem{"linux", "Linux host", QR_BOOLEAN, NA, 1, 0};
    info->nRes = 2;
    info->resTable = res;
    info->nTypes = 2;
    std::strcpy(info->hostTypes[0], "linux");
    std::strcpy(info->hostTypes[1], "aix");
    info->nModels = 2;
    std::strcpy(info->hostModels[0], "m1");
    std::strcpy(info->hostModels[1], "m2");
    std::strcpy(info->hostArchs[0], "x86_64");
    std::strcpy(info->hostArchs[1], "aarch64");
    info->modelRefs[0] = 3;
    info->modelRefs[1] = 4;
    info->cpuFactor[0] = 1.0f;
    info->cpuFactor[1] = 2.0f;
    info->numUsrIndx = 1;
    info->numIndx = 12;
  }
};

// Encodes the hand-built record at version 34, then decodes the vectors of versions 34 and 7. The
// two lie on either side of version 8, from which the architectures and model reference counts
// come from the stream instead of from defaults.
TEST(QrInfo, BothWaysAndOlderPeer) {
  QrInfo q;
  QRTHeader hdr = Hdr(34);
  EXPECT_EQ(EncodeHex(xdr_qrInfo, q.info.get(), &hdr), HexOf(ClientVectors().Bytes("qrinfo.v34.two")));
  for (int v : {34, 7}) {
    SCOPED_TRACE(v);
    QRTHeader h = Hdr(v);
    auto back = std::make_unique<qrInfo>();
    // The 0x5a fill makes a default that the decoder forgets to write show up as garbage, where a
    // zeroed record would hide it. resTable is then set to null because it is an owned pointer and
    // must not start out as a wild address.
    std::memset(back.get(), 0x5a, sizeof(qrInfo));
    back->resTable = nullptr;
    ASSERT_TRUE(DecodeAll(xdr_qrInfo, ClientVectors().Bytes("qrinfo.v" + std::to_string(v) + ".two"), back.get(), &h));
    ASSERT_EQ(back->nRes, 2);
    EXPECT_STREQ(back->resTable[0].des, "Available memory");
    EXPECT_EQ(back->resTable[0].orderType, DECR);
    EXPECT_EQ(back->resTable[1].valueType, QR_BOOLEAN);
    EXPECT_EQ(back->numUsrIndx, 1);
    EXPECT_EQ(back->numIndx, 12);
    EXPECT_STREQ(back->hostModels[1], "m2");
    EXPECT_EQ(back->cpuFactor[1], 2.0f);
    // The defaults are not all zero. A version 7 record gives an empty architecture name but a
    // reference count of 1 for the model, where version 34 delivers the encoded 3.
    EXPECT_STREQ(back->hostArchs[1], v >= 8 ? "aarch64" : "");
    EXPECT_EQ(back->modelRefs[0], v >= 8 ? 3 : 1);
    FreeRecord(xdr_qrInfo, back.get(), &h);
    EXPECT_EQ(back->resTable, nullptr);
  }
}

// A resource's value type and order are enumerations: the ends of each
// decode, a value outside either fails the record.
TEST(QrInfo, ResourceKindsOutsideTheirEnumerationsAreRefused) {
  QRTHeader h = Hdr(34);
  auto back = std::make_unique<qrInfo>();
  std::memset(back.get(), 0, sizeof(qrInfo));
  ASSERT_TRUE(DecodeAll(xdr_qrInfo, ClientVectors().Bytes("qrinfo.v34.kinds"), back.get(), &h));
  ASSERT_EQ(back->nRes, 2);
  EXPECT_EQ(back->resTable[0].valueType, QR_EXTERNAL);
  EXPECT_EQ(back->resTable[0].orderType, INCR);
  EXPECT_EQ(back->resTable[1].valueType, QR_DYNAMIC);
  EXPECT_EQ(back->resTable[1].orderType, NA);
  // The table has to be released here, since the memset in the loop below would overwrite the
  // pointer to it.
  FreeRecord(xdr_qrInfo, back.get(), &h);
  for (const char* name : {"qrinfo.bad.valuetype5", "qrinfo.bad.valuetype_negative", "qrinfo.bad.ordertype3",
                           "qrinfo.bad.ordertype_negative"}) {
    SCOPED_TRACE(name);
    std::memset(back.get(), 0, sizeof(qrInfo));
    EXPECT_FALSE(DecodeAll(xdr_qrInfo, ClientVectors().Bytes(name), back.get(), &h));
    // The free mode must also accept a record whose decode failed and leave resTable null, whether
    // or not the table had been allocated by then.
    FreeRecord(xdr_qrInfo, back.get(), &h);
    EXPECT_EQ(back->resTable, nullptr);
  }
}

// Both vectors must be refused before any memory is requested, so a count taken from the stream
// cannot drive an allocation.
TEST(QrInfo, RefusesTablesAboveCapacityAndHugeCounts) {
  for (const char* name : {"qrinfo.bad.types129", "qrinfo.bad.nres_huge"}) {
    SCOPED_TRACE(name);
    QRTHeader h = Hdr(34);
    auto back = std::make_unique<qrInfo>();
    std::memset(back.get(), 0, sizeof(qrInfo));
    // Created after the record itself, so that the record's own allocation stays out of the count.
    ovxtest::CountAllocs allocs;
    EXPECT_FALSE(DecodeAll(xdr_qrInfo, ClientVectors().Bytes(name), back.get(), &h));
    EXPECT_EQ(allocs.count(), 0);
    FreeRecord(xdr_qrInfo, back.get(), &h);
  }
}

TEST(ClusterInfoReq, BothWays) {
  QRTHeader hdr = Hdr(34);
  char r[] = "select[gpu]", a[] = "clA", b[] = "clB";
  char* names[] = {a, b};
  clusterInfoReq req{r, 2, names, 1};
  const std::string bytes = ClientVectors().Bytes("cluster.req.v34.two");
  EXPECT_EQ(EncodeHex(xdr_clusterInfoReq, &req, &hdr), HexOf(bytes));
  clusterInfoReq back{};
  ASSERT_TRUE(DecodeAll(xdr_clusterInfoReq, bytes, &back, &hdr));
  EXPECT_STREQ(back.resReq, "select[gpu]");
  ASSERT_EQ(back.listsize, 2);
  EXPECT_STREQ(back.clusters[1], "clB");
  EXPECT_EQ(back.options, 1);
  FreeRecord(xdr_clusterInfoReq, &back, &hdr);
  EXPECT_EQ(back.clusters, nullptr);
  // A null requirement and an empty list are valid input to the encoder and have their own vector.
  clusterInfoReq none{nullptr, 0, nullptr, 0};
  EXPECT_EQ(EncodeHex(xdr_clusterInfoReq, &none, &hdr), HexOf(ClientVectors().Bytes("cluster.req.v34.none")));
  clusterInfoReq bad{};
  // No free call follows this failure, so the decoder itself must leave both pointers null.
  EXPECT_FALSE(DecodeAll(xdr_clusterInfoReq, ClientVectors().Bytes("cluster.req.bad.count"), &bad, &hdr));
  EXPECT_EQ(bad.resReq, nullptr);
  EXPECT_EQ(bad.clusters, nullptr);
}

// The generator's two clusters, built by hand.
struct Clusters {
  // The pointers set below lead into the arrays of this same object, so a copy of Clusters would
  // still refer to the original's arrays. Keep the instance alive and in place while a reply uses
  // c.
  shortCInfo c[2]{};
  int ids[2] = {500, 501};
  char n0[8] = "admin", n1[8] = "ops";
  char* admins[2] = {n0, n1};
  // Entry i of a bitmap is bit i % 32 of word i / 32. resA marks entries 0 and 32 of 33, typesA
  // entry 1 of 2, resB entry 30 of 31, and modelsB entry 31 of 32. The sizes sit around the word
  // boundary: n entries take n / 32 + 1 words, so 31 needs one word while 32 already needs two,
  // the second being zero here.
  int resA[2] = {1, 1}, typesA[1] = {2}, resB[1] = {1 << 30}, modelsB[2] = {static_cast<int>(1u << 31), 0};
  Clusters() {
    for (int i = 0; i < 2; ++i) {
      shortCInfo& s = c[i];
      std::strcpy(s.clName, i == 0 ? "clA" : "clB");
      std::strcpy(s.masterName, i == 0 ? "hostA" : "hostB");
      std::strcpy(s.managerName, "admin");
      s.status = 1;
      s.numServers = 3;
      s.numClients = 2;
      s.managerId = 500;
      s.resClass = 4;
      s.typeClass = 5;
      s.modelClass = 6;
      s.numIndx = 2;
      s.numUsrIndx = 1;
      s.usrIndxClass = 7;
      s.reserved = 9;
    }
    shortCInfo& a = c[0];
    // nModels stays 0 with a null map in this cluster, and the second one has neither
    // administrators nor types, so the encoder meets both filled and empty lists.
    a.nAdmins = 2;
    a.adminIds = ids;
    a.admins = admins;
    a.nRes = 33;
    a.resBitMaps = resA;
    a.nTypes = 2;
    a.hostTypeBitMaps = typesA;
    std::strcpy(a.afterHoursWindow, "5:18:0-1:8:0");
    std::strcpy(a.preferAuthName, "ovx");
    std::strcpy(a.inUseAuthName, "ovx2");
    shortCInfo& b = c[1];
    b.nRes = 31;
    b.resBitMaps = resB;
    b.nModels = 32;
    b.hostModelBitMaps = modelsB;
  }
};

TEST(ClusterInfoReply, EncodesEveryField) {
  Clusters cs;
  Tables t;
  // The reply only borrows the tables and the cluster array, so t and cs must outlive the
  // encoding.
  clusterInfoReply reply{2, &t.info, cs.c};
  QRTHeader hdr = Hdr(34);
  EXPECT_EQ(EncodeHex(xdr_clusterInfoReply, &reply, &hdr), HexOf(ClientVectors().Bytes("cluster.reply.v34.two")));
}

// The parameter is the protocol version put in the header, which also selects the vector by name.
class ClusterReplyVersions : public testing::TestWithParam<int> {};

// Checks from which version a field is taken from the stream: administrators from 3, resources
// from 4, reserved from 6, host types and models from 8, the after-hours window from 9 and the
// authentication names from 11. Below its version a count is 0, a string is empty, and the
// administrator and resource pointers are null.
TEST_P(ClusterReplyVersions, DecodesWithDefaults) {
  const int v = GetParam();
  QRTHeader hdr = Hdr(v);
  shortQrInfo tables{};
  clusterInfoReply reply{};
  // The tables are reached through a pointer that the caller supplies. It has to be set before
  // decoding, as the decoder fills the caller's struct.
  reply.shortQrInfo = &tables;
  ASSERT_TRUE(DecodeAll(xdr_clusterInfoReply, ClientVectors().Bytes("cluster.reply.v" + std::to_string(v) + ".two"),
                        &reply, &hdr));
  ASSERT_EQ(reply.nClus, 2);
  EXPECT_STREQ(tables.hostModels[1], "m2");
  const shortCInfo& a = reply.clusterMatrix[0];
  const shortCInfo& b = reply.clusterMatrix[1];
  EXPECT_STREQ(a.clName, "clA");
  EXPECT_STREQ(b.masterName, "hostB");
  EXPECT_EQ(a.managerId, 500);
  EXPECT_EQ(a.numServers, 3);
  EXPECT_EQ(a.usrIndxClass, 7);
  EXPECT_EQ(a.nAdmins, v >= 3 ? 2 : 0);
  if (v >= 3) {
    EXPECT_STREQ(a.admins[1], "ops");
    EXPECT_EQ(a.adminIds[1], 501);
  } else {
    EXPECT_EQ(a.admins, nullptr);
  }
  EXPECT_EQ(a.nRes, v >= 4 ? 33 : 0);
  if (v >= 4) {
    EXPECT_EQ(a.resBitMaps[0], 1);  // a bitmap of 33 entries is two words
    EXPECT_EQ(a.resBitMaps[1], 1);
    EXPECT_EQ(b.resBitMaps[0], 1 << 30);  // of 31, one
  } else {
    EXPECT_EQ(a.resBitMaps, nullptr);
  }
  EXPECT_EQ(a.reserved, v >= 6 ? 9 : 0);
  EXPECT_EQ(a.nTypes, v >= 8 ? 2 : 0);
  EXPECT_EQ(b.nModels, v >= 8 ? 32 : 0);
  if (v >= 8) {
    EXPECT_EQ(a.hostModelBitMaps, nullptr);  // of 0 entries, none
    // Entry 31 occupies the sign bit of an int, so the comparison is made on unsigned values.
    EXPECT_EQ(static_cast<unsigned>(b.hostModelBitMaps[0]), 1u << 31);  // 32 entries: two words
    EXPECT_EQ(b.hostModelBitMaps[1], 0);
  }
  EXPECT_STREQ(a.afterHoursWindow, v >= 9 ? "5:18:0-1:8:0" : "");
  EXPECT_STREQ(a.preferAuthName, v >= 11 ? "ovx" : "");
  EXPECT_STREQ(a.inUseAuthName, v >= 11 ? "ovx2" : "");
  // Re-encoding the decoded record must reproduce the vector byte for byte, which also covers
  // fields not compared one by one above. The older versions are not re-encoded here.
  if (v == 34) {
    EXPECT_EQ(EncodeHex(xdr_clusterInfoReply, &reply, &hdr),
              HexOf(ClientVectors().Bytes("cluster.reply.v34.two")));
  }
  // Freeing the reply also empties the tables behind its pointer, so no separate call for them is
  // needed, unlike with cInfo below.
  FreeRecord(xdr_clusterInfoReply, &reply, &hdr);
  EXPECT_EQ(reply.clusterMatrix, nullptr);
  EXPECT_EQ(tables.resName, nullptr);
}

// The values step across the thresholds: 2 and 3 for administrators, 3 and 4 for resources, 4 and
// 6 for reserved, 6 and 8 for types and models, 8 and 9 for the window, 10 and 11 for the
// authentication names.
INSTANTIATE_TEST_SUITE_P(Versions, ClusterReplyVersions, testing::Values(34, 11, 10, 9, 8, 6, 4, 3, 2));

// Two decodes in a row: the second releases the first one's records (the
// asan build reports a leak otherwise); bad counts fail and keep nothing.
TEST(ClusterInfoReply, SecondDecodeAndBadVectors) {
  QRTHeader hdr = Hdr(34);
  shortQrInfo tables{};
  clusterInfoReply reply{};
  reply.shortQrInfo = &tables;
  const std::string bytes = ClientVectors().Bytes("cluster.reply.v34.two");
  ASSERT_TRUE(DecodeAll(xdr_clusterInfoReply, bytes, &reply, &hdr));
  ASSERT_TRUE(DecodeAll(xdr_clusterInfoReply, bytes, &reply, &hdr));
  // A count the stream cannot hold fails before the kept records go.
  EXPECT_FALSE(DecodeAll(xdr_clusterInfoReply, ClientVectors().Bytes("cluster.reply.bad.nclus"), &reply, &hdr));
  // Still the two clusters of the second decode, because the refused count came before anything
  // was released.
  EXPECT_EQ(reply.nClus, 2);
  // These counts belong to a cluster inside the reply, so the failure comes after the old records
  // are gone. The new ones must be dropped as well, leaving a count of 0 and a null matrix.
  for (const char* name : {"cluster.reply.bad.nadmins", "cluster.reply.bad.nres_negative"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DecodeAll(xdr_clusterInfoReply, ClientVectors().Bytes(name), &reply, &hdr));
    EXPECT_EQ(reply.nClus, 0);
    EXPECT_EQ(reply.clusterMatrix, nullptr);
  }
  // The same reply is reused over all the cuts without a free in between, so a decode that fails
  // midway must leave a state that the next decode can start from.
  for (size_t n = 0; n < bytes.size(); n += 8) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(DecodeAll(xdr_clusterInfoReply, bytes.substr(0, n), &reply, &hdr));
  }
  FreeRecord(xdr_clusterInfoReply, &reply, &hdr);
}

class CInfoVersions : public testing::TestWithParam<int> {};

// Administrators and resources are present in all the tested versions. The load index names and
// the embedded tables arrive from version 5 on, and stay null in a version 4 record.
TEST_P(CInfoVersions, DecodesWithDefaults) {
  const int v = GetParam();
  QRTHeader hdr = Hdr(v);
  cInfo ci{};
  ASSERT_TRUE(DecodeAll(xdr_cInfo, ClientVectors().Bytes("cinfo.v" + std::to_string(v) + ".clA"), &ci, &hdr));
  EXPECT_STREQ(ci.clName, "clA");
  EXPECT_EQ(ci.numIndx, 2);
  EXPECT_EQ(ci.nAdmins, 2);
  EXPECT_EQ(ci.nRes, 33);
  if (v >= 5) {
    ASSERT_NE(ci.loadIndxNames, nullptr);
    EXPECT_STREQ(ci.loadIndxNames[1], "ut");
    EXPECT_EQ(ci.shortInfo.nModels, 3);
    EXPECT_STREQ(ci.shortInfo.hostTypes[1], "aix");
  } else {
    EXPECT_EQ(ci.loadIndxNames, nullptr);
    EXPECT_EQ(ci.shortInfo.resName, nullptr);
  }
  EXPECT_EQ(ci.reserved, v >= 6 ? 9 : 0);
  EXPECT_STREQ(ci.afterHoursWindow, v >= 9 ? "5:18:0-1:8:0" : "");
  EXPECT_STREQ(ci.preferAuthName, v >= 11 ? "ovx" : "");
  if (v == 34) {
    EXPECT_EQ(EncodeHex(xdr_cInfo, &ci, &hdr), HexOf(ClientVectors().Bytes("cinfo.v34.clA")));
  }
  FreeRecord(xdr_cInfo, &ci, &hdr);
  // The embedded shortInfo is released by its own call. Freeing the cInfo alone is not relied on
  // to release the tables.
  FreeRecord(xdr_shortQrInfo, &ci.shortInfo, &hdr);
  EXPECT_EQ(ci.admins, nullptr);
  EXPECT_EQ(ci.loadIndxNames, nullptr);
}

// 5 and 4 are the two sides of the index name threshold, and 5 also shows the defaults of the
// fields added in versions 6, 9 and 11.
INSTANTIATE_TEST_SUITE_P(Versions, CInfoVersions, testing::Values(34, 5, 4));

TEST(ClusterList, BothWaysAndHugeCount) {
  QRTHeader hdr = Hdr(34);
  char a[] = "clA", b[] = "clB";
  char* names[] = {a, b};
  clusterList list{2, names};
  const std::string bytes = ClientVectors().Bytes("clusterlist.v34.two");
  EXPECT_EQ(EncodeHex(xdr_clusterList, &list, &hdr), HexOf(bytes));
  clusterList back{};
  ASSERT_TRUE(DecodeAll(xdr_clusterList, bytes, &back, &hdr));
  ASSERT_EQ(back.nClusters, 2);
  EXPECT_STREQ(back.clNames[0], "clA");
  FreeRecord(xdr_clusterList, &back, &hdr);
  // Counting starts after the good decode, so the zero below speaks for the refused count. back
  // was freed before, hence a null clNames shows that the failure stored nothing.
  ovxtest::CountAllocs allocs;
  EXPECT_FALSE(DecodeAll(xdr_clusterList, ClientVectors().Bytes("clusterlist.bad.count"), &back, &hdr));
  EXPECT_EQ(allocs.count(), 0);
  EXPECT_EQ(back.clNames, nullptr);
}

TEST(ResourceInfoReq, BothWays) {
  QRTHeader hdr = Hdr(34);
  char a[] = "licA", b[] = "licB", h[] = "hostA";
  char* names[] = {a, b};
  resourceInfoReq req{2, names, h, 8};
  const std::string bytes = ClientVectors().Bytes("resource.req.v34.two");
  EXPECT_EQ(EncodeHex(xdr_resourceInfoReq, &req, &hdr), HexOf(bytes));
  resourceInfoReq back{};
  ASSERT_TRUE(DecodeAll(xdr_resourceInfoReq, bytes, &back, &hdr));
  ASSERT_EQ(back.numResourceNames, 2);
  EXPECT_STREQ(back.resourceNames[1], "licB");
  EXPECT_STREQ(back.hostName, "hostA");
  EXPECT_EQ(back.options, 8);
  FreeRecord(xdr_resourceInfoReq, &back, &hdr);
  EXPECT_EQ(back.numResourceNames, 0);
  // A cut after the first name keeps that one for the free mode.
  resourceInfoReq cut{};
  EXPECT_FALSE(DecodeAll(xdr_resourceInfoReq, bytes.substr(0, 20), &cut, &hdr));
  // The count reports the names actually decoded, 1, and not the 2 announced in the stream. The
  // free mode walks the list by this count, so a larger value would send it to entries that were
  // never filled.
  EXPECT_EQ(cut.numResourceNames, 1);
  FreeRecord(xdr_resourceInfoReq, &cut, &hdr);
}

TEST(ResourceInfoReply, BothWays) {
  QRTHeader hdr = Hdr(34);
  char v10[] = "10", empty[] = "", ha[] = "hostA", hb[] = "hostB", la[] = "licA", lb[] = "licB";
  char* hosts[] = {ha, hb};
  // Covers the uneven shapes: an instance with two hosts, one with an empty value and no hosts,
  // and a resource without instances. The empty lists are null pointers with a count of 0.
  qrSharedResourceInstance inst[] = {{v10, 2, hosts}, {empty, 0, nullptr}};
  qrSharedResourceInfo res[] = {{la, 2, inst}, {lb, 0, nullptr}};
  // badResource is -1 here, so the test also shows that a negative number survives the trip.
  resourceInfoReply reply{2, res, -1};
  const std::string bytes = ClientVectors().Bytes("resource.reply.v34.two");
  EXPECT_EQ(EncodeHex(xdr_resourceInfoReply, &reply, &hdr), HexOf(bytes));
  resourceInfoReply back{};
  ASSERT_TRUE(DecodeAll(xdr_resourceInfoReply, bytes, &back, &hdr));
  ASSERT_EQ(back.numResources, 2);
  EXPECT_EQ(back.badResource, -1);
  ASSERT_EQ(back.resources[0].nInstances, 2);
  EXPECT_STREQ(back.resources[0].instances[0].hostList[1], "hostB");
  EXPECT_EQ(back.resources[0].instances[1].nHosts, 0);
  EXPECT_EQ(back.resources[1].nInstances, 0);
  FreeRecord(xdr_resourceInfoReply, &back, &hdr);
  EXPECT_EQ(back.resources, nullptr);
}

// Every cut, the bad counts and every failing allocation leave a record
// that free mode releases whole (the asan build checks it).
TEST(ResourceInfoReply, PartialDecodesFreeCleanly) {
  QRTHeader hdr = Hdr(34);
  const std::string bytes = ClientVectors().Bytes("resource.reply.v34.two");
  // XDR data is laid out in units of four bytes, so this step cuts at each unit boundary,
  // including the empty stream. The full length is left out because it would decode.
  for (size_t n = 0; n < bytes.size(); n += 4) {
    SCOPED_TRACE(n);
    resourceInfoReply r{};
    EXPECT_FALSE(DecodeAll(xdr_resourceInfoReply, bytes.substr(0, n), &r, &hdr));
    FreeRecord(xdr_resourceInfoReply, &r, &hdr);
  }
  for (const char* name : {"resource.reply.bad.count", "resource.reply.bad.nhosts"}) {
    SCOPED_TRACE(name);
    resourceInfoReply r{};
    EXPECT_FALSE(DecodeAll(xdr_resourceInfoReply, ClientVectors().Bytes(name), &r, &hdr));
    FreeRecord(xdr_resourceInfoReply, &r, &hdr);
  }
  // Fails the first allocation, then the second, and so on up to the twelfth. An nth beyond what
  // the decode needs never fires, and that decode must succeed.
  for (long nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    resourceInfoReply r{};
    qrerrno = 0;
    ovx::allocFaults.failNth = nth;
    const bool ok = DecodeAll(xdr_resourceInfoReply, bytes, &r, &hdr);
    // A value back at 0 means the armed failure fired; otherwise it is still positive. The decode
    // must fail exactly when it fired, so ok and hit have to differ: both true would mean a failed
    // allocation went unnoticed, both false a failure without a cause.
    const bool hit = ovx::allocFaults.failNth == 0;
    // Disarms a failure that did not fire, so that it cannot strike a later allocation outside the
    // decode.
    ovx::allocFaults.failNth = 0;
    EXPECT_NE(ok, hit);
    FreeRecord(xdr_resourceInfoReply, &r, &hdr);
  }
  // The failed decodes may leave an error number behind, and qrerrno outlives this test.
  qrerrno = 0;
}

}  // namespace
