// Administration and configuration records against the vectors of
// tests/fixtures/client/make_admin.py: every codec decodes its vectors and
// encodes back to the same bytes; hostile counts, lengths and truncations
// are refused with the record left empty; the live reconfiguration with
// authentication hands the received record to the caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib.adminrec.h"
#include "lib.err.h"
#include "lib.syslog.h"
#include "lib.users.h"
#include "nscache.h"
#include "seams.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Freed;
using ovxtest::Reader;
using ovxtest::Word;
using ovxtest::WordAt;

// The function-local static loads the vectors at the first call, and every later call returns the
// same object, so tests can ask for vectors in any order.
const ovxtest::Vectors& V() {
  static const ovxtest::Vectors v("client/admin.txt");
  return v;
}

// All header fields but the version stay zero. The version is narrowed to one byte, so an argument
// above 255 would wrap.
QRTHeader Header(int version) {
  QRTHeader h{};
  h.version = static_cast<unsigned char>(version);
  return h;
}

// Decode reads vector |name| into |rec| with |codec| and checks that the
// whole vector was read.
template <typename R, typename F>
bool Decode(const std::string& name, R* rec, F codec) {
  Reader r(V().Bytes(name));
  const bool ok = codec(r.x(), rec);
  // The position is checked only after success, because a refused decode may stop anywhere.
  // Leftover bytes record a test failure but do not change the return value, so the caller still
  // sees true and goes on with the record.
  if (ok) {
    EXPECT_EQ(r.pos(), V().Bytes(name).size()) << name;
  }
  return ok;
}

// RoundTrip decodes vector |name|, hands the record to |check|, encodes it
// again and expects the vector's bytes, then frees it.
template <typename R, typename F, typename C>
void RoundTrip(const std::string& name, F codec, C check) {
  SCOPED_TRACE(name);
  // The record starts zeroed so that the codec finds null pointers to fill. R appears only in the
  // body and cannot be deduced, which is why callers name it, as in RoundTrip<vaqLock>.
  R rec{};
  // A failed ASSERT returns from the function it stands in. Here that skips the check, the
  // encoding and the free; inside a check lambda it leaves only the lambda, so the record is still
  // encoded and freed.
  ASSERT_TRUE(Decode(name, &rec, codec));
  check(rec);
  EXPECT_EQ(Encoded([&](XDR* x) { return codec(x, &rec); }), V().Bytes(name));
  Freed([&](XDR* x) { return codec(x, &rec); });
}

// Shared by the adapters below and by tests that call a codec directly. It is not const because
// the codecs are handed a plain pointer to it; a test that needs another version builds its own
// header, as the version 8 case does.
QRTHeader v34 = Header(34);

// The adapters give codecs the two-argument form that Decode and RoundTrip call, supplying the
// version 34 header where the codec wants one.
auto Lock = [](XDR* x, vaqLock* r) { return xdr_vaqLock(x, r, &v34); };
auto UpdConf = [](XDR* x, qrtUpdConf* r) { return xdr_qrtUpdConf(x, r); };
auto LiveConf = [](XDR* x, qrtLiveConf* r) { return xdr_qrtLiveConf(x, r, &v34); };
auto LiveAuth = [](XDR* x, qrtLiveConfAuth* r) { return xdr_qrtLiveConf_auth(x, r, &v34); };

TEST(AdminRecords, LockCarriesTheUserNameFromVersion9) {
  RoundTrip<vaqLock>("admin.vaqLock.v34", Lock, [](const vaqLock& l) {
    EXPECT_EQ(l.on, 1);
    EXPECT_EQ(l.time, 1700000000);
    EXPECT_EQ(l.uid, 1001);
    EXPECT_STREQ(l.qrtUserName, "alice");
  });
  // A version-8 sender sends no name: the decoder takes uid 0's product
  // user, and an encoder for such a peer leaves the name out.
  QRTHeader v8 = Header(8);
  vaqLock l{};
  // The field is filled beforehand so that a decoder which merely skips the missing name is
  // caught: "stale" would survive and differ from the name looked up for uid 0.
  std::strcpy(l.qrtUserName, "stale");
  ASSERT_TRUE(Decode("admin.vaqLock.v8", &l, [&](XDR* x, vaqLock* r) { return xdr_vaqLock(x, r, &v8); }));
  char root[QRT_USER_NAME_LEN];
  ASSERT_EQ(getQRTUserByUid_(0, root, sizeof root), 0);
  EXPECT_STREQ(l.qrtUserName, root);
  // The encode runs with both the client version and the header at 8. The returned value is put
  // back right after, so that the tests that follow, which encode version 34 vectors, do not run
  // under version 8.
  const int saved = setClientXdrVersion(8);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_vaqLock(x, &l, &v8); }), V().Bytes("admin.vaqLock.v8"));
  setClientXdrVersion(saved);
  // 40 characters do not fit the field with its terminator.
  vaqLock bad{};
  EXPECT_FALSE(Decode("admin.vaqLock.longname", &bad, Lock));
}

TEST(AdminRecords, ListsRoundTrip) {
  RoundTrip<qrtUpdConf>("admin.updConf.two", UpdConf, [](const qrtUpdConf& u) {
    ASSERT_EQ(u.numParams, 2);
    EXPECT_STREQ(u.paramNames[1], "OVX_VAQ_PORT");
    EXPECT_STREQ(u.paramValues[1], "7869");
  });
  // An empty list must decode to a null array rather than to an allocated one of length zero.
  RoundTrip<qrtUpdConf>("admin.updConf.empty", UpdConf, [](const qrtUpdConf& u) {
    EXPECT_EQ(u.numParams, 0);
    EXPECT_EQ(u.paramNames, nullptr);
  });
  RoundTrip<qrtUpdAdmins>("admin.updAdmins.three", xdr_qrtUpdAdmins, [](const qrtUpdAdmins& u) {
    ASSERT_EQ(u.numAdmins, 3);
    EXPECT_STREQ(u.admins[2], "DOMAIN\\ops");
  });
  RoundTrip<qrtAddHost>("admin.addHost.one", xdr_qrtAddHost, [](const qrtAddHost& a) {
    EXPECT_STREQ(a.hostName, "hostC");
    ASSERT_EQ(a.numParams, 1);
    EXPECT_STREQ(a.paramValues[0], "X86_64");
  });
  RoundTrip<qrtRemoveHost>("admin.removeHost.one", xdr_qrtRemoveHost,
                           [](const qrtRemoveHost& r) { EXPECT_STREQ(r.hostName, "hostD"); });
  RoundTrip<ovxEvaqEnv>("admin.evaqEnv.gpu", xdr_ovxEvaqEnv, [](const ovxEvaqEnv& e) {
    EXPECT_STREQ(e.envSuffix, "GPU");
    EXPECT_STREQ(e.envValue, "on");
  });
  RoundTrip<vaqHostAnnReq>("admin.hostAnn.two", xdr_vaqHostAnnReq, [](const vaqHostAnnReq& a) {
    ASSERT_EQ(a.nhosts, 2);
    EXPECT_EQ(a.count, 5);
    EXPECT_STREQ(a.hostnames[1], "hostB");
    // 8, then 8 + 4 per five-letter name: exactly the encoded size.
    EXPECT_EQ(xdrsize_vaqHostAnnReq(const_cast<vaqHostAnnReq*>(&a)), 32);
  });
  RoundTrip<qrtLiveConf>("admin.liveConf.update", LiveConf, [](const qrtLiveConf& c) {
    EXPECT_EQ(c.actions, LiC_ACTION_UPDATE);
    EXPECT_EQ(c.object_type, LiC_OBJECT_HOST);
    EXPECT_STREQ(c.identity, "hostA");
    ASSERT_EQ(c.numParams, 2);
    EXPECT_STREQ(c.paramNames[1], "MAXJOBS");
  });
  RoundTrip<qrtLiveConf>("admin.liveConf.noparams", LiveConf, [](const qrtLiveConf& c) {
    EXPECT_EQ(c.actions, LiC_ACTION_CREATE);
    EXPECT_EQ(c.object_type, LiC_OBJECT_QUEUE);
    EXPECT_EQ(c.numParams, 0);
  });
}

TEST(AdminRecords, PasswordBlocksAreSixtyFourBytes) {
  RoundTrip<userpass>("admin.userPasswd.bob", xdr_userPasswd, [](const userpass& u) {
    EXPECT_STREQ(u.username, "bob");
    // The last byte of the first block and the first byte of the second are checked, so a copy
    // that stops short or slips by one byte shows up.
    EXPECT_EQ(static_cast<unsigned char>(u.oldpass[63]), 63);
    EXPECT_EQ(static_cast<unsigned char>(u.newpass[0]), 64);
  });
  // Shorter blocks decode into full zeroed blocks, which go out whole.
  userpass u{};
  ASSERT_TRUE(Decode("admin.userPasswd.short", &u, xdr_userPasswd));
  // The explicit length 4 takes the zero after "abc" into the comparison; a plain string literal
  // would end before it.
  EXPECT_EQ(std::string(u.oldpass, 4), std::string("abc\0", 4));
  const std::string enc = Encoded([&](XDR* x) { return xdr_userPasswd(x, &u); });
  // The user name takes the first 8 bytes, a length word and one padded word, so offset 8 holds
  // the first block's length. Each block is 4 + 64 = 68 bytes, which makes 8 + 2 * 68 = 144 in
  // total.
  EXPECT_EQ(WordAt(enc, 8), 64u);
  EXPECT_EQ(enc.size(), 8u + 2 * 68);
  Freed([&](XDR* x) { return xdr_userPasswd(x, &u); });
  EXPECT_EQ(u.oldpass, nullptr);
  userpass big{};
  EXPECT_FALSE(Decode("admin.userPasswd.toolong", &big, xdr_userPasswd));
  // The name precedes the blocks in the stream, yet a refused record must not keep it.
  EXPECT_EQ(big.username, nullptr);

  RoundTrip<userpassWithAuth>(
      "admin.userPasswdWithAuth.bob", [](XDR* x, userpassWithAuth* r) { return xdr_userPasswdWithAuth(x, r, &v34); },
      [](const userpassWithAuth& w) {
        // Here auth is a pointer the decoder has to fill, unlike the embedded auth of
        // qrtLiveConfAuth, so it is asserted before the lines below dereference it.
        ASSERT_NE(w.auth, nullptr);
        EXPECT_EQ(w.auth->uid, 1001);
        EXPECT_EQ(w.auth->gid, 100);
        EXPECT_STREQ(w.auth->qrtUserName, "bob");
        EXPECT_EQ(w.auth->kind, CLIENT_SETUID);
      });
}

// The encoder is given a host name and still has to produce the vector's bytes, and the decoder
// leaves hostName null: the name never travels, so a receiver cannot rely on it.
TEST(AdminRecords, ActivationSendsThePriorityAlone) {
  ovxActivatePriority a{const_cast<char*>("hostA"), 7};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_ovxActivate(x, &a); }), V().Bytes("admin.activate.seven"));
  ovxActivatePriority got{nullptr, 0};
  ASSERT_TRUE(Decode("admin.activate.seven", &got, xdr_ovxActivate));
  EXPECT_EQ(got.priority, 7);
  EXPECT_EQ(got.hostName, nullptr);
}

TEST(AdminRecords, LiveHostReplyCarriesAnErrorMessage) {
  auto codec = [](XDR* x, liveHostReply* r) { return xdr_liveHostReplay(x, r, &v34); };
  RoundTrip<liveHostReply>("admin.liveReply.error", codec, [](const liveHostReply& r) {
    EXPECT_EQ(r.type, 3);
    EXPECT_STREQ(r.msg.errMsg, "no such host");
  });
  liveHostReply empty{5, {}};
  empty.msg.errMsg = nullptr;
  // A null message goes out as a zero length word, giving eight bytes in all: the type 5, then 0.
  EXPECT_EQ(Encoded([&](XDR* x) { return codec(x, &empty); }), Word(5) + Word(0));
  EXPECT_FALSE(xdr_liveHostReplay(nullptr, &empty, &v34));
}

// Hostile and broken input: each decode fails and leaves nothing behind
// (the asan build checks the last part).
TEST(AdminRecords, HostileInputIsRefusedEmpty) {
  for (const char* name : {"admin.updConf.hugecount", "admin.updConf.negative", "admin.updConf.truncated"}) {
    SCOPED_TRACE(name);
    qrtUpdConf u{};
    EXPECT_FALSE(Decode(name, &u, UpdConf));
    EXPECT_EQ(u.numParams, 0);
    EXPECT_EQ(u.paramNames, nullptr);
    EXPECT_EQ(u.paramValues, nullptr);
  }
  for (const char* name : {"admin.liveConf.badaction", "admin.liveConf.badobject"}) {
    SCOPED_TRACE(name);
    qrtLiveConf c{};
    EXPECT_FALSE(Decode(name, &c, LiveConf));
    EXPECT_EQ(c.identity, nullptr);
  }
  vaqHostAnnReq a{};
  EXPECT_FALSE(Decode("admin.hostAnn.hugecount", &a, xdr_vaqHostAnnReq));
  EXPECT_EQ(a.hostnames, nullptr);
  // Every prefix of a good record fails cleanly.
  const std::string whole = V().Bytes("admin.liveConf.update");
  // The loop stops one short of the full size, since the whole record decodes. The cuts fall
  // before, inside and after each field, so whatever was already read has to be released. The
  // codec is called directly because Decode takes only whole named vectors.
  for (size_t n = 0; n < whole.size(); ++n) {
    qrtLiveConf c{};
    Reader r(whole.substr(0, n));
    EXPECT_FALSE(xdr_qrtLiveConf(r.x(), &c, &v34)) << n;
    EXPECT_EQ(c.identity, nullptr);
    EXPECT_EQ(c.paramNames, nullptr);
  }
}

TEST(AdminRecords, ListAllocationFailuresLeaveTheRecordEmpty) {
  // Round n makes the nth allocation fail, starting from a fresh record. The loop has no upper
  // bound: it ends when n passes the number of allocations the decode makes and the decode
  // succeeds.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    qrtUpdConf u{};
    // Cleared in each round so that an error left by the round before cannot satisfy the
    // QRE_NO_MEM check.
    qrerrno = 0;
    bool ok;
    {
      // The injector lives only in this inner scope, so freeing the record and the checks below
      // run with normal allocation.
      ovxtest::FailAllocation f = ovxtest::FailAllocation::Nth(n);
      ok = Decode("admin.updConf.two", &u, UpdConf);
    }
    if (ok) {
      Freed([&](XDR* x) { return xdr_qrtUpdConf(x, &u); });
      // Success in round 1 or 2 would mean that the failure of a pointer array went unnoticed.
      EXPECT_GT(n, 2);
      break;
    }
    EXPECT_EQ(u.numParams, 0);
    EXPECT_EQ(u.paramNames, nullptr);
    // The two pointer arrays are the first two allocations.
    if (n <= 2) {
      EXPECT_EQ(qrerrno, QRE_NO_MEM);
    }
  }
}

TEST(AdminRecords, LiveConfWithAuthHandsTheRecordToTheCaller) {
  qrtLiveConfAuth rec{};
  ASSERT_TRUE(Decode("admin.liveConfAuth.ezkar", &rec, LiveAuth));
  EXPECT_EQ(rec.auth.uid, 1002);
  EXPECT_EQ(rec.auth.gid, 200);
  EXPECT_STREQ(rec.auth.qrtUserName, "carol");
  EXPECT_EQ(rec.auth.kind, CLIENT_EZKAR);
  ASSERT_EQ(rec.auth.k.ezkar.len, 8);
  // The token is compared by its length of 8, as counted bytes, without relying on a terminator.
  EXPECT_EQ(std::string(rec.auth.k.ezkar.data, 8), "ticket-1");
  EXPECT_EQ(rec.auth.options, 2);
  EXPECT_STREQ(rec.conf.identity, "hostA");
  ASSERT_EQ(rec.conf.numParams, 1);
  Freed([&](XDR* x) { return LiveAuth(x, &rec); });
  EXPECT_EQ(rec.auth.k.ezkar.data, nullptr);
  EXPECT_EQ(rec.conf.identity, nullptr);

  qrtLiveConfAuth root{};
  ASSERT_TRUE(Decode("admin.liveConfAuth.setuid", &root, LiveAuth));
  EXPECT_EQ(root.auth.kind, CLIENT_SETUID);
  EXPECT_EQ(root.conf.object_type, LiC_OBJECT_BASE_HOST);
  Freed([&](XDR* x) { return LiveAuth(x, &root); });

  // A truncated token fails and keeps nothing.
  const std::string whole = V().Bytes("admin.liveConfAuth.ezkar");
  qrtLiveConfAuth cut{};
  Reader r(whole.substr(0, 40));
  EXPECT_FALSE(LiveAuth(r.x(), &cut));
  EXPECT_EQ(cut.auth.k.ezkar.data, nullptr);
}

TEST(AdminRecords, LiveConfWithAuthEncodesThisProcess) {
  // The own host name loads the configuration once for the process, which
  // later cases of this binary load their own way.
  OVX_FRESH_PROCESS();
  if (qr_getmyhostname2() == nullptr) GTEST_SKIP() << "the own host name is unknown here";
  qrtLiveConfAuth rec{};
  // Only the conf half is decoded and auth stays zeroed; the identity in the encoded bytes has to
  // come from the running process, not from the record.
  ASSERT_TRUE(Decode("admin.liveConf.update", &rec.conf, LiveConf));
  const std::string enc = Encoded([&](XDR* x) { return LiveAuth(x, &rec); });
  // The request follows the record of this process, unchanged.
  const std::string tail = V().Bytes("admin.liveConf.update");
  ASSERT_GT(enc.size(), tail.size());
  // The request is located from the end, because the length of the part before it depends on the
  // user running the test.
  EXPECT_EQ(enc.substr(enc.size() - tail.size()), tail);
  EXPECT_EQ(WordAt(enc, 0), static_cast<uint32_t>(getuid()));
  EXPECT_EQ(WordAt(enc, 4), static_cast<uint32_t>(getgid()));
  qrtLiveConfAuth back{};
  Reader r(enc);
  ASSERT_TRUE(LiveAuth(r.x(), &back));
  EXPECT_EQ(back.auth.uid, static_cast<int>(getuid()));
  EXPECT_STREQ(back.conf.identity, "hostA");
  // back was decoded from the encoded bytes and holds its own memory, so it and rec.conf are freed
  // separately.
  Freed([&](XDR* x) { return LiveAuth(x, &back); });
  Freed([&](XDR* x) { return LiveConf(x, &rec.conf); });
}

TEST(AdminRecords, FreeupKeepsNamesWhenValuesAreMissing) {
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("admin_test", nullptr, 1, "LOG_INFO");
    qrtLiveConf c{};
    EXPECT_TRUE(Decode("admin.liveConf.update", &c, LiveConf));
    // The array is set aside because the record is about to lose its only pointer to it. Putting
    // it back later lets the second freeupQrtLiveConf call release names and values together.
    char** values = c.paramValues;
    c.paramValues = nullptr;
    freeupQrtLiveConf(&c);
    EXPECT_EQ(c.identity, nullptr);
    EXPECT_NE(c.paramNames, nullptr);
    EXPECT_STREQ(c.paramNames[0], "RES");
    c.paramValues = values;
    freeupQrtLiveConf(&c);
    EXPECT_EQ(c.paramNames, nullptr);
    EXPECT_EQ(c.numParams, 0);
    freeupQrtLiveConf(nullptr);
    // Failed expectations in the child do not reach the parent's results, so they are passed on
    // through the exit code.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Of the three freeupQrtLiveConf calls in the child, exactly one may log this message.
  EXPECT_EQ(ovxtest::CountOf(r.err, "freeupQrtLiveConf: Parameter invalid"), 1u) << r.err;
}

}  // namespace
