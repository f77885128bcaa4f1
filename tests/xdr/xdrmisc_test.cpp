// Shared record codecs against the bytes tests/fixtures/xdr/make_records.py
// wrote from the field order: the version gates as a table, 64-bit times in
// two halves, counts checked before allocating, and parameter lists that
// fail part-way.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "xdr/internal.h"
#include "lib.logmask.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "lib.xdrmisc.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Reader;
using ovxtest::Word;

// Holds the function itself, so each V() call fetches the vectors at the point of use and no test
// keeps a copy.
constexpr auto V = ovxtest::RecordVectors;

// Every field but these two is zero, so a gate sees only the version and the reserved1 bits passed
// in. The version is narrowed to an unsigned char, so only 0 to 255 survive.
QRTHeader Hdr(int version, int reserved1 = 0) {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = static_cast<unsigned char>(version);
  h.reserved1 = reserved1;
  return h;
}

// 4294967301: the low 32 bits are 5 and the high 32 bits are 1, so a decoder that drops the high
// half gives 5.
constexpr int64_t kUtime = (int64_t{1} << 32) + 5;

// The usage record make_records.py encodes.
struct Sample {
  // ru points into this object's own pids and pgids, so a copied Sample would still point at the
  // arrays of the first. The tests only encode from it and never run a freeing pass over it, since
  // nothing here is on the heap.
  pidInfo pids[2] = {{100, 1, 100, 5}, {101, 100, 100, 5}};
  int pgids[1] = {100};
  jRusage ru{};
  Sample() {
    // Above INT_MAX (2147483647), so it cannot travel as a signed 32-bit word; the decode below
    // expects 0 in its place.
    ru.mem = 3000000000;
    ru.swap = 1234;
    ru.utime = kUtime;
    ru.stime = 7;
    ru.npids = 2;
    ru.pidInfo = pids;
    ru.npgids = 1;
    ru.pgid = pgids;
    ru.nthreads = 3;
    ru.power = 12.5;
    const double c[] = {1.5, 2.5, 3.5, 4.5, 5.5};
    std::memcpy(ru.hwCounters, c, sizeof c);
  }
};

using Codec = bool_t (*)(XDR*, jRusage*, QRTHeader*);

// The versions sit on both sides of each gate: 12/13 for nthreads, 27/28 for power, 28/29 for the
// counters and 33/34 for the high halves of the times. A new gate needs a pair of rows and their
// vectors.
TEST(Rusage, VersionGates) {
  const struct {
    const char* vector;
    Codec codec;
    int version;
    bool noPower;
  } cases[] = {
      {"jrusage2.v12", xdr_jRusage2, 12, false}, {"jrusage2.v13", xdr_jRusage2, 13, false},
      {"jrusage2.v27", xdr_jRusage2, 27, false}, {"jrusage2.v28", xdr_jRusage2, 28, false},
      {"jrusage2.v29", xdr_jRusage2, 29, false}, {"jrusage2.v33", xdr_jRusage2, 33, false},
      {"jrusage2.v34", xdr_jRusage2, 34, false}, {"jrusage3.v27", xdr_jRusage3, 27, false},
      {"jrusage3.v28", xdr_jRusage3, 28, false}, {"jrusage3.v29", xdr_jRusage3, 29, false},
      {"jrusage3.v34", xdr_jRusage3, 34, false}, {"jrusage3.v34.nopower", xdr_jRusage3, 34, true},
      {"jrusage.v34", xdr_jRusage, 34, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    QRTHeader h = Hdr(c.version, c.noPower ? QRT_HDR_NO_POWER : 0);
    const std::string want = V().Bytes(c.vector);
    {
      // An encoder answering a peer of that version.
      ovxtest::ScopedSeam<int> peer(clientXdrVersion, c.version);
      Sample s;
      EXPECT_EQ(Encoded([&](XDR* x) { return c.codec(x, &s.ru, &h); }), want);
    }
    // Whatever the record held, fields the sender did not have arrive as 0.
    jRusage got;
    // Counts and pointers start as garbage, so the codec must overwrite them without first
    // reading, reusing or freeing what they appear to hold.
    std::memset(&got, 0x11, sizeof got);
    // Markers for fields that a decode may leave alone: 99 and 9.25 must survive wherever the
    // codec does not carry the field.
    got.nthreads = 99;
    got.hwCounters[4] = 9.25;
    Reader r(want);
    ASSERT_TRUE(c.codec(r.x(), &got, &h));
    // The whole vector must be consumed; a leftover byte would shift whatever record follows on
    // the same stream.
    EXPECT_EQ(r.pos(), want.size());
    EXPECT_EQ(got.mem, 0) << "3,000,000,000 does not fit the word";
    EXPECT_EQ(got.swap, 1234);
    EXPECT_EQ(got.utime, c.version >= 34 ? kUtime : 5);
    EXPECT_EQ(got.stime, 7);
    ASSERT_EQ(got.npids, 2);
    EXPECT_EQ(got.pidInfo[1].ppid, 100);
    ASSERT_EQ(got.npgids, 1);
    EXPECT_EQ(got.pgid[0], 100);
    // Plain xdr_jRusage ends before these fields, so after it they still hold the fill and there
    // is nothing to compare.
    if (c.codec != xdr_jRusage) {
      // nthreads is carried by xdr_jRusage2 from version 13 on. Otherwise it keeps the caller's
      // 99, unlike power and the first counters, which are set to 0.
      EXPECT_EQ(got.nthreads, c.codec == xdr_jRusage2 && c.version >= 13 ? 3 : 99);
      // QRT_HDR_NO_POWER switches off both groups whatever the version. At 28 without the flag,
      // power arrives as 12.5 while the counters are still 0.
      const bool power = c.version >= 28 && !c.noPower, counters = c.version >= 29 && !c.noPower;
      EXPECT_EQ(got.power, power ? 12.5 : 0);
      EXPECT_EQ(got.hwCounters[0], counters ? 1.5 : 0);
      EXPECT_EQ(got.hwCounters[3], counters ? 4.5 : 0);
      EXPECT_EQ(got.hwCounters[4], 9.25) << "HOST_GFLOPS never travels here";
    }
    ovxtest::Freed([&](XDR* x) { return c.codec(x, &got, &h); });
    EXPECT_EQ(got.pidInfo, nullptr);
    EXPECT_EQ(got.pgid, nullptr);
  }
}

TEST(Rusage, TimesTravelInTwoHalves) {
  // 2^32 + 5 goes out as 5 early and 1 at the end; the end of jrusage.v34
  // holds the high halves of utime and stime.
  const std::string v34 = V().Bytes("jrusage.v34");
  // Offset 8 skips the mem and swap words, which puts the low half of utime third.
  EXPECT_EQ(v34.substr(8, 4), Word(5));
  EXPECT_EQ(v34.substr(v34.size() - 8), Word(1) + Word(0));
  // The same low word 0xFFFFFFFF reads two ways. At 34 a high half of 0 follows, giving
  // 4294967295; at 33 there is none and the word is sign-extended to -1.
  const struct {
    const char* vector;
    int version;
    int64_t utime;
  } cases[] = {{"jrusage.allones.v34", 34, 4294967295}, {"jrusage.allones.v33", 33, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    QRTHeader h = Hdr(c.version);
    jRusage got{};
    Reader r(V().Bytes(c.vector));
    ASSERT_TRUE(xdr_jRusage(r.x(), &got, &h));
    EXPECT_EQ(got.utime, c.utime);
  }
  // Without a header an encoder writes everything; a decoder cannot decode.
  Sample s;
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_jRusage2(x, &s.ru, nullptr); }), V().Bytes("jrusage2.v34"));
  Reader r(V().Bytes("jrusage2.v34"));
  jRusage got{};
  EXPECT_FALSE(xdr_jRusage2(r.x(), &got, nullptr));
  int64_t t = 0;
  EXPECT_FALSE(xdr_rusage_time_low_half(r.x(), &t, nullptr));
}

TEST(Rusage, CountsAreCheckedBeforeAnythingIsAllocated) {
  QRTHeader h = Hdr(34);
  // The mem, swap, utime and stime words; the next word is the process count.
  const std::string head = Word(0) + Word(0) + Word(5) + Word(7);
  // 0x10000000 processes of 16 bytes come to 2^32 bytes, a product that wraps to 0 in 32 bits, so
  // a count has to be weighed against the bytes left in the stream before it is multiplied into a
  // size.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"more processes than the stream holds", head + Word(0x10000000) + Word(20)},
      {"a negative process count", head + Word(0xFFFFFFFF)},
      {"more process groups than the stream holds", head + Word(0) + Word(0x7FFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jRusage got{};
    Reader r(c.bytes);
    // The failing call is set so far off that it is not reached; the object serves here only to
    // count allocations.
    auto count = ovxtest::FailAllocation::After(1 << 30);
    EXPECT_FALSE(xdr_jRusage(r.x(), &got, &h));
    EXPECT_EQ(count.Calls(), 0);
    EXPECT_EQ(got.npids, 0);
    EXPECT_EQ(got.pidInfo, nullptr);
  }
  // A process that fails part-way releases the array.
  std::string cut = V().Bytes("jrusage.v34");
  // 16 bytes of leading words, 4 for the process count, 20 for the first process, then 8 bytes of
  // the second, which therefore fails after the array exists.
  cut.resize(16 + 4 + 20 + 8);
  jRusage got{};
  Reader r(cut);
  EXPECT_FALSE(xdr_jRusage(r.x(), &got, &h));
  EXPECT_EQ(got.npids, 0);
  EXPECT_EQ(got.pidInfo, nullptr);

  // Each pass fails one later allocation. The loop ends when n exceeds the number the decode
  // makes, so every allocation gets its turn without the count being written here.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    jRusage ru{};
    Reader all(V().Bytes("jrusage.v34"));
    auto fail = ovxtest::FailAllocation::Nth(n);
    const bool ok = xdr_jRusage(all.x(), &ru, &h);
    // Runs after failed decodes too, so a failure must leave the record in a state that can be
    // freed again.
    xdr_qrtfree(ovx::RecordProc<jRusage, xdr_jRusage>, &ru, &h);
    if (!fail.Fired()) {
      EXPECT_TRUE(ok);
      break;
    }
    EXPECT_FALSE(ok);
  }
}

TEST(Rusage, Extension) {
  Sample s;
  QRTHeader v29 = Hdr(29), v30 = Hdr(30), v34 = Hdr(34);
  // Below version 30 the extension takes no bytes: encoding writes nothing, and decoding an empty
  // stream succeeds.
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_jRusageExtension(x, &s.ru, &v29); }), "");
  Reader none("");
  EXPECT_TRUE(xdr_jRusageExtension(none.x(), &s.ru, &v29));
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_jRusageExtension(x, &s.ru, &v30); }), V().Bytes("jrusageext.v30"));
  // Encoding writes to the caller's record: Sample leaves nHwCounters at 0 and the codec sets it
  // to 5.
  EXPECT_EQ(s.ru.nHwCounters, 5);

  jRusage got{};
  Reader r(V().Bytes("jrusageext.v30"));
  ASSERT_TRUE(xdr_jRusageExtension(r.x(), &got, &v30));
  EXPECT_EQ(got.power, 12.5);
  EXPECT_EQ(got.nHwCounters, 5);
  EXPECT_EQ(got.hwCounters[4], 5.5);
  // A newer sender's seven counters: five kept, the rest read past.
  const std::string seven = V().Bytes("jrusageext.seven");
  Reader r7(seven);
  ASSERT_TRUE(xdr_jRusageExtension(r7.x(), &got, &v34));
  EXPECT_EQ(r7.pos(), seven.size());
  EXPECT_EQ(got.nHwCounters, 5);
  // got still held 5.5 here from the previous decode, so 4.0 shows that the fifth slot was
  // refilled from the new stream.
  EXPECT_EQ(got.hwCounters[4], 4.0);
  EXPECT_FALSE(xdr_jRusageExtension(r7.x(), &got, nullptr));
  EXPECT_EQ(xdrsize_jRusageExtension(&got), 72);
  EXPECT_EQ(xdrsize_jRusageExtension(nullptr), 0);
  EXPECT_EQ(xdrsize_jRusage2(&s.ru), 2 * (16 + 4) + 8 + 132);
  EXPECT_EQ(xdrsize_jRusage3(&s.ru), 2 * (16 + 4) + 8 + 232);
}

TEST(Rusage, FailedValuesAreLogged) {
  // The log settings are process-wide, so they are changed in a child, whose error output is then
  // searched for the messages.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("xdrmisc_test", nullptr, 1, "LOG_DEBUG3");
    logclass = LC_TRACE;
    QRTHeader h = Hdr(34);
    std::string cut = V().Bytes("jrusage3.v34");
    // Keeps the whole jRusage part and 2 bytes more, so the first value after it, a 4-byte float,
    // is the one that runs short.
    cut.resize(V().Bytes("jrusage.v34").size() + 2);
    jRusage got{};
    Reader rd(cut);
    const bool ok = xdr_jRusage3(rd.x(), &got, &h);
    Sample s;
    Encoded([&](XDR* x) { return xdr_rusage_time_low_half(x, &s.ru.utime, &h); });
    // The failure comes after the process array was decoded, so a null pidInfo shows that a late
    // error releases earlier allocations too.
    return ok || got.pidInfo != nullptr ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("xdr_jRusage3: xdr_float(tmp_fp_energy) failed."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("xdr_rusage_time_low_half: encode as 5(0x5), current timeval: 4294967301(0x100000005), "
                       "hdr version: 34, clientXdr version -1"),
            std::string::npos);
}

TEST(FixedRecords, MatchTheFieldOrder) {
  QRTHeader h = Hdr(34);
  pidInfo pi{100, 1, 100, 5};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_pidInfo(x, &pi, &h); }), V().Bytes("pidinfo"));
  EXPECT_EQ(xdrsize_pidInfo(&pi), 16);
  EXPECT_EQ(xdrsize_pidInfo(nullptr), 0);

  qrtRusage ru;
  // Fills the record as 19 consecutive doubles, 0.5 to 18.5. This relies on qrtRusage holding
  // nothing else, with ru_exutime last, which is why 18.5 is expected there.
  double* d = reinterpret_cast<double*>(&ru);
  for (int i = 0; i < 19; ++i) d[i] = i + 0.5;
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_qrtRusage(x, &ru); }), V().Bytes("qrtrusage"));
  qrtRusage back{};
  Reader rr(V().Bytes("qrtrusage"));
  ASSERT_TRUE(xdr_qrtRusage(rr.x(), &back));
  EXPECT_EQ(back.ru_exutime, 18.5);

  struct stat st;
  std::memset(&st, 0, sizeof st);
  st.st_dev = 2049;
  // The low 32 bits are 0xFFFFFFFE, which is -2 as a signed word; widening it on decode gives the
  // ino_t value expected below.
  st.st_ino = 0x1FFFFFFFE;  // cut to 32 bits
  st.st_mode = 0100644;
  st.st_nlink = 1;
  st.st_uid = 1000;
  st.st_gid = 100;
  st.st_size = 4096;
  st.st_atim.tv_sec = 1700000001;
  st.st_mtim.tv_sec = 1700000002;
  st.st_ctim.tv_sec = 1700000003;
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_stat(x, &st, &h); }), V().Bytes("stat"));
  struct stat sb;
  Reader rs(V().Bytes("stat"));
  ASSERT_TRUE(xdr_stat(rs.x(), &sb, &h));
  EXPECT_EQ(sb.st_ino, static_cast<ino_t>(-2)) << "sign-extended";
  EXPECT_EQ(sb.st_mtim.tv_sec, 1700000002);
  EXPECT_EQ(sb.st_mode, 0100644u);

  qrtLimit lim{1, 2, 3, 4};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_qrtLimit(x, &lim, &h); }), V().Bytes("qrtlimit"));
}

TEST(FixedRecords, TicketText) {
  QRTHeader h = Hdr(34);
  KTEXT_ST kt;
  std::memset(&kt, 0, sizeof kt);
  kt.length = 5;
  std::memcpy(kt.dat, "tick!", 5);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_ktext(x, &kt, &h); }), V().Bytes("ktext"));
  KTEXT_ST got;
  // With every byte preset to 0x7E, the zero expected in mbz has to come from the decoder.
  std::memset(&got, 0x7E, sizeof got);
  Reader r(V().Bytes("ktext"));
  ASSERT_TRUE(xdr_ktext(r.x(), &got, &h));
  EXPECT_EQ(got.length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.dat), 5), "tick!");
  EXPECT_EQ(got.mbz, 0);

  // The length travels twice, once as the field and once in front of the block, and the two must
  // agree. Blocks are padded to 4 bytes: 1251 becomes 1252, and 6 becomes 8.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"longer than the record holds", Word(1251) + Word(1251) + std::string(1252, 'a')},
      {"a block longer than its length", Word(5) + Word(6) + "abcdef" + std::string(2, '\0')},
      {"a negative length", Word(0xFFFFFFFF) + Word(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KTEXT_ST k;
    std::memset(&k, 0x7E, sizeof k);
    const KTEXT_ST before = k;
    // The comparison is made inside the child, where the decode ran: a refused length must leave
    // all of k as it was. The exit code carries the result out.
    ovxtest::ChildResult res = ovxtest::RunChild([&] {
      Reader rd(c.bytes);
      return xdr_ktext(rd.x(), &k, &h) || std::memcmp(&k, &before, sizeof k) != 0 ? 1 : 0;
    });
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_NE(res.err.find("xdr_ktext: failed length"), std::string::npos);
  }
}

TEST(Params, EntriesAndLists) {
  QRTHeader h = Hdr(34);
  // Starts with flags of 3 although only the key is set; encoding recalculates them and stores the
  // 0 back in this entry.
  param_entry pe{3, const_cast<char*>("QRT_KEY"), nullptr, nullptr};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_param_entry(x, &pe, &h); }), V().Bytes("param.keyonly"));
  EXPECT_EQ(pe.flags, 0) << "the flags follow the strings";
  EXPECT_EQ(xdrsize_param_entry(&pe), 4 + 16 + 8 + 8);

  // One entry has only a value and the other only a default, so the round trip must keep a null
  // string apart from a present one.
  param_entry entries[2] = {{0, const_cast<char*>("A"), const_cast<char*>("1"), nullptr},
                            {0, const_cast<char*>("B"), nullptr, const_cast<char*>("2")}};
  PKVP list{2, const_cast<char*>("20240301"), entries};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_PKVPs(x, &list, &h); }), V().Bytes("pkvps.two"));
  // The size is an upper bound, so it may exceed the encoded bytes but must not fall below them.
  EXPECT_GE(xdrsize_PKVPs(&list), static_cast<int>(V().Bytes("pkvps.two").size()));

  PKVP got{};
  Reader r(V().Bytes("pkvps.two"));
  ASSERT_TRUE(xdr_PKVPs(r.x(), &got, &h));
  ASSERT_EQ(got.num_params, 2);
  EXPECT_STREQ(got.daemon_time, "20240301");
  EXPECT_STREQ(got.param[0].value, "1");
  EXPECT_EQ(got.param[1].value, nullptr);
  EXPECT_STREQ(got.param[1].default_value, "2");
  xdr_qrtfree(ovx::RecordProc<PKVP, xdr_PKVPs>, &got, &h);
  EXPECT_EQ(got.param, nullptr);
  EXPECT_EQ(got.daemon_time, nullptr);

  // The second entry fails part-way: the first entry, the partial second,
  // daemon_time and the array are released.
  Reader bad(V().Bytes("pkvps.badsecond"));
  ASSERT_FALSE(xdr_PKVPs(bad.x(), &got, &h));
  EXPECT_EQ(got.num_params, 0);
  EXPECT_EQ(got.param, nullptr);
  EXPECT_EQ(got.daemon_time, nullptr);
  // Freeing after a failed decode must be harmless, which the null pointers and zero count checked
  // above make possible.
  xdr_qrtfree(ovx::RecordProc<PKVP, xdr_PKVPs>, &got, &h);

  // The count is read first, but the array is allocated after daemon_time, so a single allocation
  // happens before the oversized count is refused.
  Reader huge(Word(0x10000000) + Word(0) + Word(0));
  auto count = ovxtest::FailAllocation::After(1 << 30);
  EXPECT_FALSE(xdr_PKVPs(huge.x(), &got, &h));
  EXPECT_EQ(count.Calls(), 1) << "daemon_time only";
}

// No free follows a failed pass here, so xdr_PKVPs itself has to release whatever it had built by
// then.
TEST(Params, EveryFailedAllocationLeavesNothingAllocated) {
  QRTHeader h = Hdr(34);
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    PKVP got{};
    Reader r(V().Bytes("pkvps.two"));
    auto fail = ovxtest::FailAllocation::Nth(n);
    const bool ok = xdr_PKVPs(r.x(), &got, &h);
    if (!fail.Fired()) {
      ASSERT_TRUE(ok);
      xdr_qrtfree(ovx::RecordProc<PKVP, xdr_PKVPs>, &got, &h);
      break;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(got.num_params, 0);
    EXPECT_EQ(got.param, nullptr);
    EXPECT_EQ(got.daemon_time, nullptr);
  }
}

TEST(DebugRequest, VersionGates) {
  // Two pairs around the gates: logClassStr travels from 24 on, logQueSize from 34 on.
  const int versions[] = {23, 24, 33, 34};
  for (int v : versions) {
    SCOPED_TRACE(v);
    QRTHeader h = Hdr(v);
    debugReq req;
    std::memset(&req, 0, sizeof req);
    req.opCode = 1;
    req.level = 7;
    req.logClass = 0x18;
    req.options = 2;
    req.hostName = const_cast<char*>("hostA");
    std::strcpy(req.logFileName, "/var/log/x.log");
    req.logClassStr = const_cast<char*>("LC_COMM LC_XDR");
    req.logQueSize = 500;
    const std::string want = V().Bytes("debugreq.v" + std::to_string(v));
    EXPECT_EQ(Encoded([&](XDR* x) { return xdr_debugReq(x, &req, &h); }), want);

    debugReq got;
    std::memset(&got, 0, sizeof got);
    // Must survive a decode from a sender older than 34, since the codec then leaves logQueSize
    // alone.
    got.logQueSize = 77;
    Reader r(want);
    ASSERT_TRUE(xdr_debugReq(r.x(), &got, &h));
    EXPECT_STREQ(got.hostName, "hostA");
    EXPECT_STREQ(got.logFileName, "/var/log/x.log");
    // Without the field on the wire the decoder supplies an empty string, not a null pointer, so
    // readers can use it as text for any version.
    EXPECT_STREQ(got.logClassStr, v >= 24 ? "LC_COMM LC_XDR" : "");
    EXPECT_EQ(got.logQueSize, v >= 34 ? 500 : 77);
    // The header is the one used to decode, so the freeing pass goes through the same version
    // gates.
    ovxtest::Freed([&](XDR* x) { return xdr_debugReq(x, &got, &h); });
  }
  QRTHeader h = Hdr(34);
  debugReq got;
  // Four words precede the host name, whose 256 bytes are all in the stream.
  Reader longHost(Word(1) + Word(7) + Word(0) + Word(0) + Word(256) + std::string(256, 'h'));
  EXPECT_FALSE(xdr_debugReq(longHost.x(), &got, &h));
}

}  // namespace
