// GPU records against the vectors of tests/fixtures/client/make_gpu.py:
// both wire forms decode the independent encoder's bytes, the first form
// encodes back to them byte for byte, the self-describing form survives
// peers with fewer or more fields, hostile replies are refused empty, and
// the copy, log and release helpers hold under the asan build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib.gpurec.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "seams.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Freed;
using ovxtest::Reader;

// Loaded on the first call and kept, so all tests read the same copy.
const ovxtest::Vectors& V() {
  static const ovxtest::Vectors v("client/gpu.txt");
  return v;
}

// A header reduced to what the GPU routines are given here: the version, and the flag in reserved0
// that selects the self-describing form when set and the first form when clear.
QRTHeader Header(bool complex) {
  QRTHeader h{};
  h.version = QRT_XDR_VERSION;
  h.reserved0 = complex ? QRT_HDR_GPU_COMPLEX : 0;
  return h;
}

// Not const, because the XDR routines take a plain QRTHeader pointer. The tests share these two,
// so none of them should change one.
QRTHeader oldForm = Header(false);
QRTHeader newForm = Header(true);

// Decodes a whole reply. On success every byte must have been used, so a decoder that stops early
// fails even if its fields look right; after a refusal the position does not matter.
bool DecodeReply(const std::string& bytes, hostGpuInfoReply* r, QRTHeader* h) {
  Reader in(bytes);
  const bool ok = xdr_hostGpuInfoReply(in.x(), r, h);
  if (ok) {
    EXPECT_EQ(in.pos(), bytes.size());
  }
  return ok;
}

// Decodes a single host record without checking how far the stream was read; callers that need
// this compare a re-encoding instead.
bool DecodeHost(const std::string& bytes, hostGpuInfo_t* info, QRTHeader* h) {
  Reader in(bytes);
  return xdr_hostGpuInfo(in.x(), info, h);
}

// Releases a decoded reply by running the same routine over it as a freeing stream, with the
// header that chose its form, and checks that no pointer or count is left that could be used
// again.
void FreeReply(hostGpuInfoReply* r, QRTHeader* h) {
  Freed([&](XDR* x) { return xdr_hostGpuInfoReply(x, r, h); });
  EXPECT_EQ(r->gpuInfo, nullptr);
  EXPECT_EQ(r->nHost, 0);
}

// ExpectOldHost checks the fields the first form carries of the "full" host.
void ExpectOldHost(const hostGpuInfo_t& h) {
  EXPECT_STREQ(h.hostName, "hostA");
  EXPECT_STREQ(h.gDriver, "470.82");
  // ASSERT and not EXPECT, since element 0 is read below. It leaves only this helper, so the
  // calling test continues.
  ASSERT_EQ(h.gpuC, 1);
  EXPECT_FLOAT_EQ(h.gMaxFactor, 1.5f);
  const hostGpuAttr_t& a = h.gpuAttrV[0];
  EXPECT_STREQ(a.gBrand, "Tesla");
  EXPECT_STREQ(a.gBusId, "0000:3b:00.0");
  EXPECT_FLOAT_EQ(a.gTotalMem, 16384.0f);
  // Guards the read of mask 1 in the next check.
  ASSERT_EQ(a.nvlinkMaskC, 2);
  EXPECT_EQ(a.nvlinkMasks[1], 6);
  EXPECT_EQ(h.gpuLoadV[0].gTemp, 40);
  EXPECT_FLOAT_EQ(h.gpuLoadV[0].gMut, 0.25f);
  ASSERT_NE(h.gpuTop, nullptr);
  EXPECT_EQ(h.gpuTop->xtype, static_cast<objtype_t>(XOBJ_PCI_DEVICE));
  ASSERT_EQ(h.gNumkvs, 1);
  EXPECT_STREQ(h.gKvs[0].key, "numa");
}

TEST(GpuOldForm, DecodesAndEncodesTheVectors) {
  for (const char* name : {"gpu.hostinfo.old.nogpu", "gpu.hostinfo.old.full", "gpu.hostinfo.old.notree"}) {
    SCOPED_TRACE(name);
    hostGpuInfo_t h{};
    ASSERT_TRUE(DecodeHost(V().Bytes(name), &h, &oldForm));
    // Encoding what was just decoded must give the input again, which would expose a field that is
    // decoded wrongly or dropped.
    EXPECT_EQ(Encoded([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); }), V().Bytes(name));
    Freed([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); });
    // Freeing clears the pointers inside the record as well, though the record itself lives on the
    // stack.
    EXPECT_EQ(h.gpuAttrV, nullptr);
    EXPECT_EQ(h.gpuTop, nullptr);
  }
  hostGpuInfoReply r{};
  ASSERT_TRUE(DecodeReply(V().Bytes("gpu.reply.old.two"), &r, &oldForm));
  ASSERT_EQ(r.nHost, 2);
  EXPECT_EQ(r.nIndex, 5);
  EXPECT_STREQ(r.gpuInfo[0]->hostName, "hostB");
  EXPECT_EQ(r.gpuInfo[0]->gpuC, 0);
  // A host without GPUs keeps its prepared, empty tree.
  ASSERT_NE(r.gpuInfo[0]->gpuTop, nullptr);
  EXPECT_EQ(r.gpuInfo[0]->gpuTop->children.count, 0);
  ExpectOldHost(*r.gpuInfo[1]);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_hostGpuInfoReply(x, &r, &oldForm); }), V().Bytes("gpu.reply.old.two"));
  FreeReply(&r, &oldForm);
}

TEST(GpuOldForm, CarriesOnlyItsSubset) {
  hostGpuInfo_t h{};
  ASSERT_TRUE(DecodeHost(V().Bytes("gpu.hostinfo.old.full"), &h, &oldForm));
  // From here on fields are filled that the first form has no place for; the encoding must not
  // change by a byte.
  std::strcpy(h.gpuAttrV[0].driverVersion, "470.82.01");
  h.gpuAttrV[0].gFlag = 3;
  h.gpuLoadV[0].gPower = 250.5f;
  h.gpuAttrV[0].migInfo = static_cast<MigInfo_t*>(calloc(1, sizeof(MigInfo_t)));
  const std::string enc = Encoded([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); });
  EXPECT_EQ(enc, V().Bytes("gpu.hostinfo.old.full"));
  hostGpuInfo_t back{};
  ASSERT_TRUE(DecodeHost(enc, &back, &oldForm));
  // What was not on the wire keeps the zero that back started with, so the receiver sees an empty
  // text, 0 or a null pointer and not the sender's value.
  EXPECT_STREQ(back.gpuAttrV[0].driverVersion, "");
  EXPECT_EQ(back.gpuAttrV[0].gFlag, 0);
  EXPECT_EQ(back.gpuAttrV[0].migInfo, nullptr);
  EXPECT_EQ(back.gpuLoadV[0].gPower, 0.0f);
  Freed([&](XDR* x) { return xdr_hostGpuInfo(x, &back, &oldForm); });
  Freed([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); });
}

// ExpectNewHost checks every field of the self-describing "full" host.
void ExpectNewHost(const hostGpuInfo_t& h, int gpus, bool power) {
  // gpus is the expected number of GPUs, and power tells whether the sender's message had the
  // gPower field.
  EXPECT_STREQ(h.hostName, "hostA");
  ASSERT_EQ(h.gpuC, gpus);
  for (int i = 0; i < gpus; ++i) {
    SCOPED_TRACE(i);
    const hostGpuAttr_t& a = h.gpuAttrV[i];
    const hostGpuLoad_t& l = h.gpuLoadV[i];
    EXPECT_EQ(a.gID, i);
    EXPECT_STREQ(a.gModel, "A100");
    EXPECT_STREQ(a.driverVersion, "470.82.01");
    EXPECT_EQ(a.gvendor, 1);
    EXPECT_EQ(a.gFlag, 3);
    ASSERT_EQ(a.nvlinkMaskC, 2);
    EXPECT_EQ(a.nvlinkMasks[0], 5);
    ASSERT_EQ(a.gNumkvs, 1);
    // The value differs between the GPUs, which shows that each one got its own list and not a
    // copy of the first.
    EXPECT_STREQ(a.gKvs[0].value, i == 0 ? "A0" : "A1");
    EXPECT_STREQ(l.gError, "ecc warning");
    EXPECT_EQ(l.gStatus, GPU_STATUS_WARNING);
    // A field the sender left out reads as 0.
    EXPECT_FLOAT_EQ(l.gPower, power ? 250.5f : 0.0f);
    ASSERT_EQ(l.gNumkvs, 3);
    EXPECT_STREQ(l.gKvs[2].key, "c");
  }
  const MigInfo_t* m = h.gpuAttrV[0].migInfo;
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->nGiProfile, 2);
  EXPECT_STREQ(m->giProfile[1].name, "7g.40gb");
  EXPECT_FLOAT_EQ(m->giProfile[1].mem, 40960.0f);
  ASSERT_EQ(m->nGpuInst, 1);
  EXPECT_EQ(m->gpuInst[0].profileId, 9u);
  ASSERT_EQ(m->nComInst, 1);
  EXPECT_EQ(m->comInst[0].giId, 1u);
  // Only the first GPU carries a MIG record; the second must stay null and not inherit it.
  if (gpus > 1) {
    EXPECT_EQ(h.gpuAttrV[1].migInfo, nullptr);
  }
  ASSERT_NE(h.gpuTop, nullptr);
  xattr_t* bus = xtree_get_attr(h.gpuTop, XATTR_GPU_BUSID);
  ASSERT_NE(bus, nullptr);
  EXPECT_STREQ(bus->data.xvalue.stringv, "0000:3b:00.0");
}

TEST(GpuNewForm, DecodesEveryField) {
  hostGpuInfoReply r{};
  ASSERT_TRUE(DecodeReply(V().Bytes("gpu.reply.new.two"), &r, &newForm));
  ASSERT_EQ(r.nHost, 2);
  EXPECT_STREQ(r.gpuInfo[0]->hostName, "hostB");
  EXPECT_EQ(r.gpuInfo[0]->gpuC, 0);
  // This differs from the first form, where a host without GPUs ends up with an empty tree instead
  // of a null pointer.
  EXPECT_EQ(r.gpuInfo[0]->gpuTop, nullptr);
  ExpectNewHost(*r.gpuInfo[1], 1, true);
  // Our encoder's message decodes to the same graph, and the size bound
  // holds it.
  const int bound = xdrsize_hostGpuInfoReply2(&r);
  // The result is decoded again instead of being compared with the vector, so this form is held to
  // the same content and not to the same bytes. The buffer is 65536 bytes.
  const std::string enc = Encoded([&](XDR* x) { return xdr_hostGpuInfoReply(x, &r, &newForm); }, 1 << 16);
  EXPECT_LE(enc.size(), static_cast<size_t>(bound));
  hostGpuInfoReply back{};
  ASSERT_TRUE(DecodeReply(enc, &back, &newForm));
  ASSERT_EQ(back.nHost, 2);
  ExpectNewHost(*back.gpuInfo[1], 1, true);
  // back was decoded from its own bytes and is released separately from r.
  FreeReply(&back, &newForm);
  FreeReply(&r, &newForm);

  hostGpuInfo_t h{};
  ASSERT_TRUE(DecodeHost(V().Bytes("gpu.hostinfo.new.full"), &h, &newForm));
  // This vector has two GPUs, so it is the one that reaches the per-GPU checks for index 1.
  ExpectNewHost(h, 2, true);
  Freed([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &newForm); });
  EXPECT_EQ(h.gpuAttrV, nullptr);
}

TEST(GpuNewForm, PeersWithOtherFields) {
  // A sender without gPower: the rest decodes; one with a field this side
  // does not know: it is skipped.
  for (const char* name : {"gpu.reply.new.nopower", "gpu.reply.new.newer"}) {
    SCOPED_TRACE(name);
    hostGpuInfoReply r{};
    ASSERT_TRUE(DecodeReply(V().Bytes(name), &r, &newForm));
    ASSERT_EQ(r.nHost, 1);
    // Power is expected only from the newer sender; the other vector is the one without that
    // field.
    ExpectNewHost(*r.gpuInfo[0], 1, std::strcmp(name, "gpu.reply.new.newer") == 0);
    FreeReply(&r, &newForm);
  }
}

TEST(GpuForms, TheHeaderChoosesTheForm) {
  hostGpuInfoReply r{};
  // Each form's bytes are offered to the other form's decoder. Both must be refused, and the same
  // r stays empty through both attempts.
  EXPECT_FALSE(DecodeReply(V().Bytes("gpu.reply.new.two"), &r, &oldForm));
  EXPECT_FALSE(DecodeReply(V().Bytes("gpu.reply.old.two"), &r, &newForm));
  EXPECT_EQ(r.gpuInfo, nullptr);
  // A null stream or a null header is answered with false and not dereferenced.
  EXPECT_FALSE(xdr_hostGpuInfoReply(nullptr, &r, &oldForm));
  Reader in(V().Bytes("gpu.reply.old.two"));
  EXPECT_FALSE(xdr_hostGpuInfoReply(in.x(), &r, nullptr));
}

TEST(GpuForms, HostileRepliesAreRefusedEmpty) {
  // host selects the single-record decoder over the reply decoder, and complex selects the form to
  // decode with.
  struct Case {
    const char* name;
    bool host;
    bool complex;
  };
  const Case cases[] = {
      {"gpu.hostinfo.old.topoflag2", true, false}, {"gpu.hostinfo.old.hugegpus", true, false},
      {"gpu.hostinfo.old.neggpus", true, false},   {"gpu.hostinfo.old.hugekvs", true, false},
      {"gpu.hostinfo.old.hugemasks", true, false}, {"gpu.hostinfo.old.longname", true, false},
      {"gpu.reply.old.hugehosts", false, false},   {"gpu.reply.old.truncated", false, false},
      {"gpu.reply.new.sharedhost", false, true},   {"gpu.reply.new.nullhost", false, true},
      {"gpu.reply.new.nullattrs", false, true},    {"gpu.reply.new.negkvs", false, true},
      {"gpu.reply.new.sharedkvs", false, true},    {"gpu.hostinfo.old.badstatus", true, false},
      {"gpu.reply.new.badstatus", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QRTHeader* h = c.complex ? &newForm : &oldForm;
    if (c.host) {
      // Nothing is freed after these refusals: the decoder has to release what it had built, and
      // the checks below confirm that no count or pointer remains.
      hostGpuInfo_t info{};
      EXPECT_FALSE(DecodeHost(V().Bytes(c.name), &info, h));
      EXPECT_EQ(info.gpuC, 0);
      EXPECT_EQ(info.gpuAttrV, nullptr);
      EXPECT_EQ(info.gpuTop, nullptr);
      EXPECT_EQ(info.gKvs, nullptr);
    } else {
      hostGpuInfoReply r{};
      EXPECT_FALSE(DecodeReply(V().Bytes(c.name), &r, h));
      EXPECT_EQ(r.nHost, 0);
      EXPECT_EQ(r.gpuInfo, nullptr);
    }
  }
  // Every prefix of a good reply fails and leaves nothing behind.
  const std::string whole = V().Bytes("gpu.reply.old.two");
  // XDR items are multiples of four bytes, so steps of three cut the message at each of the four
  // offsets within a word, both between items and inside them.
  for (size_t n = 0; n < whole.size(); n += 3) {
    hostGpuInfoReply r{};
    EXPECT_FALSE(DecodeReply(whole.substr(0, n), &r, &oldForm)) << n;
    EXPECT_EQ(r.gpuInfo, nullptr);
  }
}

TEST(GpuForms, AllocationFailuresReleaseWhatWasBuilt) {
  for (bool complex : {false, true}) {
    QRTHeader* h = complex ? &newForm : &oldForm;
    const std::string bytes = V().Bytes(complex ? "gpu.reply.new.two" : "gpu.reply.old.two");
    // Has no upper limit of its own. The n-th allocation fails in round n, and once n exceeds the
    // number the decoder makes, the decode succeeds and the loop ends.
    for (long n = 1;; ++n) {
      SCOPED_TRACE(n);
      hostGpuInfoReply r{};
      bool ok;
      {
        // The inner braces end the injected failure before the result is checked or released.
        ovxtest::FailAllocation f = ovxtest::FailAllocation::Nth(n);
        ok = DecodeReply(bytes, &r, h);
      }
      if (ok) {
        FreeReply(&r, h);
        break;
      }
      EXPECT_EQ(r.gpuInfo, nullptr);
    }
  }
}

TEST(GpuKeyValues, SizesMatchTheWire) {
  // The casts are needed because the fields are plain char pointers. The strings are literals, so
  // this pair must never reach a freeing call.
  keyValue_t ab{const_cast<char*>("a"), const_cast<char*>("b")};
  // Each one-letter string takes 4 bytes for its length and 4 for the padded text, so a pair takes
  // 16.
  EXPECT_EQ(xdrsize_keyValue(&ab), 16);
  EXPECT_EQ(xdrsize_kvs(&ab, 1), 24);
  // An empty list counts as 0 here, although the wire still carries its count word.
  EXPECT_EQ(xdrsize_kvs(&ab, 0), 0);
  keyValue_t none{nullptr, nullptr};
  // A null string is sized like a one-letter one, 8 bytes.
  EXPECT_EQ(xdrsize_keyValue(&none), 16);
  // The host's list is the last item of a first-form host: one pair costs
  // 24 bytes where an empty list costs the count word.
  hostGpuInfo_t h{};
  ASSERT_TRUE(DecodeHost(V().Bytes("gpu.hostinfo.old.notree"), &h, &oldForm));
  const size_t empty = Encoded([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); }).size();
  // h only borrows the pair from the stack.
  h.gKvs = &ab;
  h.gNumkvs = 1;
  const size_t one = Encoded([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); }).size();
  // The empty list already cost 4 bytes, so adding the pair makes the message 20 bytes longer, not
  // 24.
  EXPECT_EQ(one - empty, 24u - 4u);
  // The borrowed pair has to be taken out again before Freed, which would otherwise try to release
  // stack memory and literals.
  h.gKvs = nullptr;
  h.gNumkvs = 0;
  Freed([&](XDR* x) { return xdr_hostGpuInfo(x, &h, &oldForm); });
}

TEST(GpuMig, CopyDumpAndRelease) {
  GiProfile_t profiles[2] = {{9, 1, 4864.0f, const_cast<char*>("1g.5gb")}, {0, 7, 40960.0f, nullptr}};
  GpuInstance_t inst[1] = {{1, const_cast<char*>("gi1"), 9, 0, 1, 4864.0f}};
  ComputeInstance_t ci[1] = {{0, const_cast<char*>("ci0"), 0, 1, 1}};
  MigInfo_t src{2, profiles, 1, inst, 1, ci};
  // On the heap because freeMigInfo releases the structure along with its contents and nulls the
  // caller's pointer.
  MigInfo_t* dst = static_cast<MigInfo_t*>(calloc(1, sizeof(MigInfo_t)));
  ASSERT_EQ(copyMigInfo(dst, &src), 1);
  ASSERT_EQ(dst->nGiProfile, 2);
  EXPECT_STREQ(dst->giProfile[0].name, "1g.5gb");
  // The address must differ: the copy owns its strings and outlives the source.
  EXPECT_NE(dst->giProfile[0].name, profiles[0].name);
  // A null name in the source becomes an empty string in the copy.
  EXPECT_STREQ(dst->giProfile[1].name, "");
  EXPECT_EQ(dst->giProfile[1].sliceCount, 7u);
  EXPECT_STREQ(dst->comInst[0].name, "ci0");
  EXPECT_EQ(copyMigInfo(nullptr, &src), 0);
  EXPECT_EQ(copyMigInfo(dst, nullptr), 0);
  freeMigInfo(&dst);
  EXPECT_EQ(dst, nullptr);
  // Called again with dst now null, which must do nothing.
  freeMigInfo(&dst);

  // Out of memory at each step: the destination ends empty.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    MigInfo_t d{};
    int ok;
    {
      ovxtest::FailAllocation f = ovxtest::FailAllocation::Nth(n);
      ok = copyMigInfo(&d, &src);
    }
    if (ok == 1) {
      // d is on the stack, so only its members are released here, unlike dst above.
      freeMigInfoField(&d);
      break;
    }
    EXPECT_EQ(d.giProfile, nullptr);
    EXPECT_EQ(d.gpuInst, nullptr);
    EXPECT_EQ(d.nComInst, 0);
  }

  // Opening the log changes state for the whole process, so it happens in a child, whose error
  // output is then searched.
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    _qr_openlog("gpu_test", nullptr, 1, "LOG_DEBUG");
    dumpMigInfo(&src, LOG_INFO, nullptr);
    // A null record must be tolerated as well; the child's exit status of 0 shows that it was.
    dumpMigInfo(nullptr, LOG_INFO, "x");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  // Memory is printed in units of 1024 with one decimal: 4864 / 1024 = 4.75 appears as 4.8, and
  // 40960 as 40.0.
  EXPECT_NE(r.err.find("dumpMigInfo(): |  1g.5gb                   9         1    4.8 |"), std::string::npos) << r.err;
  // The second profile has no name, so its column is blank and the others stay aligned.
  EXPECT_NE(r.err.find("dumpMigInfo(): |                           0         7   40.0 |"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dumpMigInfo(): |  gi1                      9          1         0:1 |"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("dumpMigInfo(): |  ci0                     1        0        0 |"), std::string::npos) << r.err;
  // Counted over the output of both calls, so an additional table from the null record would show
  // up here.
  EXPECT_EQ(ovxtest::CountOf(r.err, "dumpMigInfo(): +--"), 6u);
}

}  // namespace
