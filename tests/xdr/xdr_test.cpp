// XDR conventions and string codecs against vectors that Python's xdrlib
// wrote from the field order (tests/fixtures/xdr/make_vectors.py), in both
// directions.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ovx_alloc.h"
#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "lib.xdr.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Freed;
using ovxtest::Reader;
using ovxtest::Word;

// The vector file is loaded on the first call and kept in a function-local static, so the tests of
// one process share a single parsed copy.
const ovxtest::Vectors& V() {
  static const ovxtest::Vectors v("xdr/vectors.txt");
  return v;
}

// Leaves each header field zero except the version, which the string codecs consult to choose a
// wire form. The cast keeps the low eight bits, so a version above 255 would wrap.
QRTHeader Hdr(int version) {
  QRTHeader h;
  std::memset(&h, 0, sizeof h);
  h.version = static_cast<unsigned char>(version);
  return h;
}

// Element codecs in the variadic shape of xdrproc_t.
bool_t Ints(XDR* x, int* v, int n) {
  for (int i = 0; i < n; ++i) {
    // Stops at the first int the stream cannot supply or hold, so a short element shows up as a
    // failed codec.
    if (!xdr_int(x, &v[i])) return FALSE;
  }
  return TRUE;
}
// Takes its int pointer from the first variadic argument and ignores the header and extra argument
// that xdr_arrayElement passes after it.
bool_t ThreeInts(XDR* x, ...) {
  va_list ap;
  va_start(ap, x);
  int* v = va_arg(ap, int*);
  va_end(ap);
  return Ints(x, v, 3);
}
bool_t OneInt(XDR* x, ...) {
  va_list ap;
  va_start(ap, x);
  int* v = va_arg(ap, int*);
  va_end(ap);
  return xdr_int(x, v);
}
// Codes nothing, so an element that uses it consists of its offset word alone, 4 bytes.
bool_t NoFields(XDR*, ...) { return TRUE; }
// Records the last variadic argument TakesExtra received, for the test to compare afterwards.
void* g_extra = nullptr;
bool_t TakesExtra(XDR* x, ...) {
  va_list ap;
  va_start(ap, x);
  int* v = va_arg(ap, int*);
  (void)va_arg(ap, QRTHeader*);
  // The header has to be pulled off the list first; variadic arguments can only be reached in
  // order.
  g_extra = va_arg(ap, void*);
  va_end(ap);
  return xdr_int(x, v);
}

TEST(ArrayElement, OldReaderSkipsWhatANewerWriterAdded) {
  // The element is the offset word and three ints, 4 + 12 = 16 bytes. The tail value behind it
  // proves that the next read starts at the right place.
  QRTHeader h = Hdr(34);
  int newer[3] = {7, 8, 9};
  int tail = 0x55;
  EXPECT_EQ(Encoded([&](XDR* x) {
              return xdr_arrayElement(x, newer, &h, ThreeInts, nullptr) && xdr_int(x, &tail);
            }),
            V().Bytes("element.new"));

  Reader r(V().Bytes("element.new"));
  int known = 0;
  // OneInt consumes 4 + 4 = 8 bytes; the remaining 8 hold the ints 8 and 9, which must be skipped
  // to reach position 16.
  ASSERT_TRUE(xdr_arrayElement(r.x(), &known, &h, OneInt, nullptr));
  EXPECT_EQ(known, 7);
  EXPECT_EQ(r.pos(), 16u);  // the offset word counts itself
  int after = 0;
  ASSERT_TRUE(xdr_int(r.x(), &after));
  EXPECT_EQ(after, 0x55);

  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_arrayElement(x, nullptr, &h, NoFields, nullptr); }),
            V().Bytes("element.empty"));
  Reader empty(V().Bytes("element.empty"));
  EXPECT_TRUE(xdr_arrayElement(empty.x(), nullptr, &h, NoFields, nullptr));
  EXPECT_EQ(empty.pos(), 4u);
}

TEST(ArrayElement, RefusesOffsetsThatLeaveTheElement) {
  struct Case {
    const char* name;
    uint32_t offset;
    xdrproc_t codec;
  } cases[] = {
      {"zero", 0, OneInt},
      {"inside its own word", 3, NoFields},
      {"past the stream", 100, OneInt},
      {"shorter than the fields read", 8, ThreeInts},
  };
  // The last two cases turn on sizes: 100 lies beyond the 16-byte stream, and 8 leaves room for
  // one int while ThreeInts reads on to byte 16. An offset of 3 is less than the 4 bytes of the
  // word that carries it.
  QRTHeader h = Hdr(34);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(Word(c.offset) + Word(1) + Word(2) + Word(3));
    int v[3] = {};
    EXPECT_FALSE(xdr_arrayElement(r.x(), v, &h, c.codec, nullptr));
  }
}

TEST(ArrayElement, PassesTheExtraArgumentAsAFourth) {
  QRTHeader h = Hdr(34);
  int v = 1;
  int marker = 0;
  // The encoded bytes are dropped, since only the argument recorded by the codec matters here.
  Encoded([&](XDR* x) { return xdr_arrayElement(x, &v, &h, TakesExtra, &marker); });
  EXPECT_EQ(g_extra, &marker);
}

TEST(SixtyFourBit, TheTwoWordOrders) {
  // The high word is 1 and the low word 2, so exchanging the words changes the bytes. The value -1
  // has two equal words and checks the sign instead.
  const int64_t big = (int64_t{1} << 32) + 2;
  struct Case {
    const char* vector;
    int64_t value;
  } signed_cases[] = {{"qrtlong.2p32plus2", big}, {"qrtlong.minus1", -1}};
  for (const auto& c : signed_cases) {
    SCOPED_TRACE(c.vector);
    int64_t v = c.value;
    EXPECT_EQ(Encoded([&](XDR* x) { return xdr_QRTlong(x, &v); }), V().Bytes(c.vector));
    // Encoding must leave the caller's value as it was, even though the codec takes a pointer it
    // could write through.
    EXPECT_EQ(v, c.value);
    Reader r(V().Bytes(c.vector));
    int64_t got = 0;
    ASSERT_TRUE(xdr_QRTlong(r.x(), &got));
    EXPECT_EQ(got, c.value);
  }
  uint64_t u = static_cast<uint64_t>(big);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_ulonglong(x, &u); }), V().Bytes("ulonglong.2p32plus2"));
  Reader r(V().Bytes("ulonglong.2p32plus2"));
  uint64_t got = 0;
  ASSERT_TRUE(xdr_ulonglong(r.x(), &got));
  EXPECT_EQ(got, static_cast<uint64_t>(big));
  EXPECT_FALSE(xdr_ulonglong(r.x(), nullptr));
  EXPECT_FALSE(xdr_ulonglong(nullptr, &got));
}

TEST(Times, ClampedAboveTheWordAndRefusedBelow) {
  // The logging setup and the expected message belong to a child process, whose standard error
  // comes back as text to search.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("xdr_test", nullptr, 1, "LOG_INFO");
    // One more than a signed 32-bit word can hold. It is encoded as 2147483647, and that clamped
    // value is also stored back into t.
    time_t t = time_t{2147483648};
    EXPECT_EQ(Encoded([&](XDR* x) { return xdr_time_t(x, &t); }), V().Bytes("time.clamped"));
    EXPECT_EQ(t, 2147483647);
    std::vector<char> buf(16);
    XDR x;
    xdrmem_create(&x, buf.data(), 16, XDR_ENCODE);
    // One below the smallest signed 32-bit value. Unlike the upper end this is an error, so
    // nothing is clamped and the call returns false.
    time_t low = -time_t{2147483649};
    EXPECT_FALSE(xdr_time_t(&x, &low));
    xdr_destroy(&x);
    time_t minus5 = -5;
    EXPECT_EQ(Encoded([&](XDR* y) { return xdr_time_t(y, &minus5); }), V().Bytes("time.minus5"));
    Reader d(V().Bytes("time.minus5"));
    time_t got = 0;
    EXPECT_TRUE(xdr_time_t(d.x(), &got));
    EXPECT_EQ(got, -5);
    // Expectations that fail in the child are counted there, so its exit code has to carry the
    // outcome to the parent.
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.err.find("xdr_time_t: The time value is not valid. Changing to the maximum allowed value "
                       "(2147483647)."),
            std::string::npos)
      << r.err;
}

TEST(SideTableStrings, StringLen2AtItsLimitAndVersions) {
  // A name of 255 characters arrives under both versions, while one of 256 needs version 17 on the
  // wire.
  for (int n : {255, 256}) {
    for (int version : {16, 17}) {
      const std::string name = "stringLen2." + std::to_string(n) + ".v" + std::to_string(version);
      SCOPED_TRACE(name);
      QRTHeader h = Hdr(version);
      std::string text(static_cast<size_t>(n), 'a');
      std::vector<char> buf(text.begin(), text.end());
      buf.resize(301, '\0');
      // The length field gives the room in the buffer, 300 characters with one more byte for the
      // terminator, and not the length of the text.
      stringLen sl = {buf.data(), 300};
      EXPECT_EQ(Encoded([&](XDR* x) { return xdr_stringLen2(x, &sl, &h); }), V().Bytes(name));

      // The old contents matter for 256 characters under version 16: the result must be an empty
      // string, so the decoder has to overwrite them.
      char out[301] = "junk";
      stringLen d = {out, 300};
      Reader r(V().Bytes(name));
      ASSERT_TRUE(xdr_stringLen2(r.x(), &d, &h));
      // Before version 17 an over-long name reaches the peer empty.
      EXPECT_EQ(std::string(out), n < 256 || version >= 17 ? text : std::string());
      // The reader must end behind the whole message, side table included, or the next field of a
      // larger record would be read from the wrong place.
      EXPECT_EQ(r.pos(), V().Bytes(name).size());
    }
  }
  // A side-table name that the buffer cannot hold fails rather than arrive cut.
  QRTHeader h = Hdr(17);
  char small[101];
  stringLen d = {small, 100};
  Reader r(V().Bytes("stringLen2.256.v17"));
  EXPECT_FALSE(xdr_stringLen2(r.x(), &d, &h));
  // A name sent without needing the side table is held to the same limit: 255 characters do not
  // fit in 100.
  Reader direct(V().Bytes("stringLen2.255.v17"));
  EXPECT_FALSE(xdr_stringLen2(direct.x(), &d, &h));
}

TEST(SideTableStrings, StringLen3AtItsLimitAndVersions) {
  // 511 is the last length that reaches a peer of either version; 512 and 600 arrive intact from
  // version 34 on and empty before it.
  for (int n : {511, 512, 600}) {
    for (int version : {33, 34}) {
      const std::string name = "stringLen3." + std::to_string(n) + ".v" + std::to_string(version);
      SCOPED_TRACE(name);
      QRTHeader h = Hdr(version);
      std::string text(static_cast<size_t>(n), 'b');
      // The name is allocated on the heap because the free-mode call below releases it, so the
      // test must not free it a second time.
      stringLen sl = {strdup(text.c_str()), n};
      EXPECT_EQ(Encoded([&](XDR* x) { return xdr_stringLen3(x, &sl, &h); }), V().Bytes(name));
      Freed([&](XDR* x) { return xdr_stringLen3(x, &sl, &h); });
      EXPECT_EQ(sl.name, nullptr);

      // This decoder allocates the name itself, unlike xdr_stringLen2, which fills a buffer the
      // caller supplies. It therefore starts from a null pointer.
      stringLen d = {nullptr, 0};
      Reader r(V().Bytes(name));
      ASSERT_TRUE(xdr_stringLen3(r.x(), &d, &h));
      ASSERT_NE(d.name, nullptr);
      EXPECT_EQ(std::string(d.name), n < 512 || version >= 34 ? text : std::string());
      Freed([&](XDR* x) { return xdr_stringLen3(x, &d, &h); });
      EXPECT_EQ(d.name, nullptr);
    }
  }
  // Entries of other identifiers are dropped; of several entries 33 the
  // last wins.
  QRTHeader h = Hdr(34);
  stringLen d = {nullptr, 0};
  Reader r(V().Bytes("stringLen3.lastwins"));
  ASSERT_TRUE(xdr_stringLen3(r.x(), &d, &h));
  EXPECT_STREQ(d.name, "second");
  Freed([&](XDR* x) { return xdr_stringLen3(x, &d, &h); });
  // A null name goes as the empty string.
  stringLen none = {nullptr, 0};
  // The first zero is the length of the empty name, the second the number of side-table entries.
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_stringLen3(x, &none, &h); }), Word(0) + Word(0));
}

TEST(Strings, PlainStringsAndTheirSizes) {
  char* abc = strdup("abc");
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_var_string(x, &abc); }), V().Bytes("var_string.abc"));
  // Encoding does not take over the string, so the caller still has to free it.
  std::free(abc);
  char* got = nullptr;
  Reader r(V().Bytes("var_string.abc"));
  ASSERT_TRUE(xdr_var_string(r.x(), &got));
  EXPECT_STREQ(got, "abc");
  Freed([&](XDR* x) { return xdr_var_string(x, &got); });
  EXPECT_EQ(got, nullptr);

  std::vector<char> buf(16);
  XDR x;
  xdrmem_create(&x, buf.data(), 16, XDR_ENCODE);
  // The two string codecs differ on a null string: xdr_var_string refuses it, while xdr_var_errMsg
  // has an encoding for it. A null address of the string pointer is refused by xdr_var_errMsg as
  // well.
  char* none = nullptr;
  EXPECT_FALSE(xdr_var_string(&x, &none));
  EXPECT_FALSE(xdr_var_errMsg(&x, nullptr));
  xdr_destroy(&x);
  EXPECT_EQ(Encoded([&](XDR* y) { return xdr_var_errMsg(y, &none); }), V().Bytes("errmsg.null"));

  // A string costs a 4-byte length plus its characters rounded up to a multiple of 4, so "abcde"
  // takes 4 + 8 = 12. Null is sized like the empty string.
  struct Size {
    const char* s;
    int bytes;
  } sizes[] = {{nullptr, 4}, {"", 4}, {"abc", 8}, {"abcd", 8}, {"abcde", 12}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.s != nullptr ? c.s : "null");
    EXPECT_EQ(getXdrStrlen(c.s), c.bytes);
    if (c.s != nullptr) {
      char* s = strdup(c.s);
      // Ties the computed size to what the encoder really writes; a buffer sized from getXdrStrlen
      // depends on the two agreeing.
      EXPECT_EQ(static_cast<int>(Encoded([&](XDR* y) { return xdr_var_string(y, &s); }).size()), c.bytes);
      std::free(s);
    }
  }
}

// Codecs that read a length or count from the wire check it against what
// the stream holds before they allocate anything.
TEST(WireCounts, CheckedBeforeAnythingIsAllocated) {
  QRTHeader h = Hdr(34);
  struct Case {
    const char* name;
    std::string bytes;
    bool (*decode)(XDR*, QRTHeader*);
  } cases[] = {
      {"string longer than the stream", Word(1000) + "abc", [](XDR* x, QRTHeader*) -> bool {
         char* s = nullptr;
         const bool ok = xdr_var_string(x, &s);
         // A refused length must leave the pointer null, so the caller has nothing to release.
         EXPECT_EQ(s, nullptr);
         return ok;
       }},
      {"block longer than the stream", Word(1000) + Word(1000) + "abcd", [](XDR* x, QRTHeader*) -> bool {
         lenData ld = {0, nullptr};
         return xdr_lenData(x, &ld);
       }},
      {"negative block length", Word(0xffffffff) + Word(0xffffffff), [](XDR* x, QRTHeader*) -> bool {
         lenData ld = {0, nullptr};
         return xdr_lenData(x, &ld);
       }},
      {"41 side-table entries", Word(41) + std::string(41 * 8, '\0'), [](XDR* x, QRTHeader*) -> bool {
         // Each entry needs 8 bytes here, an identifier and a zero length, and 41 * 8 are present.
         // The stream is therefore long enough, and the limit of 40 entries is what makes this
         // fail.
         id_VarStringSet set{};
         return xdr_id_VarStringSet(x, &set);
       }},
      {"negative side-table count", Word(0xffffffff), [](XDR* x, QRTHeader*) -> bool {
         id_VarStringSet set{};
         return xdr_id_VarStringSet(x, &set);
       }},
      {"three entries, room for one", Word(3) + Word(33) + Word(1) + "x" + std::string(3, '\0'),
       [](XDR* x, QRTHeader*) -> bool {
         // Twelve bytes follow the count, while three entries need at least 8 bytes each, 24 in
         // all. The count is refused and must not be stored in the set.
         id_VarStringSet set{};
         const bool ok = xdr_id_VarStringSet(x, &set);
         EXPECT_EQ(set.setC, 0);
         return ok;
       }},
      {"side table of a long name", Word(0) + Word(1) + Word(33) + Word(2000) + "abcd",
       [](XDR* x, QRTHeader* hp) -> bool {
         stringLen sl = {nullptr, 0};
         const bool ok = xdr_stringLen3(x, &sl, hp);
         // The empty name was already allocated when the table failed, so free mode still has
         // something to release.
         Freed([&](XDR* y) { return xdr_stringLen3(y, &sl, hp); });
         return ok;
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader is set up before the injector is armed, so that its own setup stays out of the
    // count.
    Reader r(c.bytes);
    // Armed far ahead, the injector only counts.
    auto counter = ovxtest::FailAllocation::Nth(1000000);
    EXPECT_FALSE(c.decode(r.x(), &h));
    // The one allocation allowed is the empty name that precedes the table.
    EXPECT_LE(counter.Calls(), std::string(c.name) == "side table of a long name" ? 1 : 0);
  }
}

TEST(WireCounts, AFailedAllocationLeavesTheCallersPointer) {
  Reader r(V().Bytes("var_string.abc"));
  char* s = nullptr;
  // The fault setting is global. It makes the first allocation fail and is put back to 0 at once,
  // so that later allocations in this process are unaffected.
  ovx::allocFaults.failNth = 1;
  EXPECT_FALSE(xdr_var_string(r.x(), &s));
  ovx::allocFaults.failNth = 0;
  EXPECT_EQ(s, nullptr);
}

TEST(CountedBlocks, LenDataPortsAddressesAndPasswords) {
  lenData hello = {5, const_cast<char*>("hello")};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_lenData(x, &hello); }), V().Bytes("lenData.hello"));
  lenData none = {0, nullptr};
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_lenData(x, &none); }), V().Bytes("lenData.empty"));

  lenData got = {0, nullptr};
  Reader r(V().Bytes("lenData.hello"));
  ASSERT_TRUE(xdr_lenData(r.x(), &got));
  EXPECT_EQ(std::string(got.data, static_cast<size_t>(got.len)), "hello");
  Freed([&](XDR* x) { return xdr_lenData(x, &got); });
  EXPECT_EQ(got.data, nullptr);
  // Both fields start with stale values, so the checks below prove that decoding an empty block
  // resets the length and the pointer.
  lenData empty = {7, reinterpret_cast<char*>(&got)};
  Reader e(V().Bytes("lenData.empty"));
  ASSERT_TRUE(xdr_lenData(e.x(), &empty));
  EXPECT_EQ(empty.len, 0);
  EXPECT_EQ(empty.data, nullptr);
  // The length travels twice; the two must agree.
  lenData mismatch = {0, nullptr};
  Reader m(Word(5) + Word(4) + "hell");
  EXPECT_FALSE(xdr_lenData(m.x(), &mismatch));
  EXPECT_EQ(mismatch.data, nullptr);

  // 4660 is 0x1234, whose two bytes differ, so a lost byte swap would show. The port is kept in
  // network order in memory, as is the address further down.
  unsigned short port = htons(4660);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_portno(x, &port); }), V().Bytes("portno.4660"));
  unsigned short gotPort = 1;
  Reader p(V().Bytes("portno.4660"));
  ASSERT_TRUE(xdr_portno(p.x(), &gotPort));
  EXPECT_EQ(gotPort, htons(4660));
  // Free mode leaves the caller's port alone.
  Freed([&](XDR* x) { return xdr_portno(x, &gotPort); });
  EXPECT_EQ(gotPort, htons(4660));

  unsigned int addr = htonl(0x7f000001);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_address(x, &addr); }), V().Bytes("address.loopback"));
  unsigned int gotAddr = 0;
  Reader a(V().Bytes("address.loopback"));
  ASSERT_TRUE(xdr_address(a.x(), &gotAddr));
  EXPECT_EQ(gotAddr, htonl(0x7f000001));

  char pw[65] = "secret";
  int size = 6;
  // The password travels as its length, its 6 bytes and 2 bytes of padding up to a multiple of 4.
  const std::string enc = Encoded([&](XDR* x) { return xdr_passwd(x, pw, &size); });
  EXPECT_EQ(enc, Word(6) + "secret" + std::string(2, '\0'));
  char back[65] = {};
  int backSize = 0;
  Reader w(enc);
  ASSERT_TRUE(xdr_passwd(w.x(), back, &backSize));
  EXPECT_EQ(std::string(back, static_cast<size_t>(backSize)), "secret");
  // The stream holds all 66 bytes and their padding to 68, so the refusal comes from the length
  // limit and not from a short read.
  Reader tooLong(Word(66) + std::string(68, 'p'));
  EXPECT_FALSE(xdr_passwd(tooLong.x(), back, &backSize));
}

TEST(StringArrays, CountedStringsAndAFailureHalfWay) {
  const char* in[3] = {"ab", "", "xyz"};
  // 40 is the maximum length of one string and 3 the number of strings. The number is not read
  // from the wire, so both sides must pass the same one.
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_array_string(x, const_cast<char**>(in), 40, 3); }),
            V().Bytes("array_string.three"));

  char* out[3] = {};
  Reader r(V().Bytes("array_string.three"));
  ASSERT_TRUE(xdr_array_string(r.x(), out, 40, 3));
  EXPECT_STREQ(out[0], "ab");
  EXPECT_STREQ(out[1], "");
  EXPECT_STREQ(out[2], "xyz");
  Freed([&](XDR* x) { return xdr_array_string(x, out, 40, 3); });
  for (char* s : out) EXPECT_EQ(s, nullptr);

  // The third string is cut off, or longer than allowed: the copies made so
  // far are released.
  const std::string whole = V().Bytes("array_string.three");
  struct Case {
    const char* name;
    std::string bytes;
    int maxlen;
  } cases[] = {{"truncated", whole.substr(0, whole.size() - 4), 40}, {"over the maximum", whole, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char* part[3] = {};
    Reader t(c.bytes);
    EXPECT_FALSE(xdr_array_string(t.x(), part, c.maxlen, 3));
    for (char* s : part) EXPECT_EQ(s, nullptr);
  }
  Reader big(whole);
  // The same bytes decode with a maximum of 40; a maximum of 512 is refused whatever the strings
  // are.
  EXPECT_FALSE(xdr_array_string(big.x(), out, 512, 3));
}

TEST(SideTables, FortyEntriesAtMost) {
  id_VarStringSet set{};
  // Adding returns 1 on success and 0 once the table is full, and a refused entry leaves the count
  // unchanged.
  for (int i = 0; i < VARSTRING_SET_MAX; ++i) ASSERT_EQ(add_VarStringSet(&set, i, "x"), 1);
  EXPECT_EQ(add_VarStringSet(&set, 40, "x"), 0);
  EXPECT_EQ(set.setC, VARSTRING_SET_MAX);
  // A count that claims more entries than the table has releases the 40.
  set.setC = 50;
  EXPECT_EQ(freeId_VarStringSet(&set), &set);
  // The walk is bounded by the table's size, yet the caller's count stays as it was. The function
  // returns its argument, which for null is null again.
  EXPECT_EQ(set.setC, 50);
  for (const auto& e : set.idVarStringV) EXPECT_EQ(e.varString, nullptr);
  EXPECT_EQ(freeId_VarStringSet(nullptr), nullptr);
}

TEST(ClientXdrVersion, SetReturnsThePrevious) {
  // -1 stands for no version set. The value is process-wide, so this holds only while nothing
  // before it has set one, and the last line puts -1 back.
  EXPECT_EQ(getClientXdrVersion(), -1);
  EXPECT_EQ(setClientXdrVersion(28), -1);
  EXPECT_EQ(getClientXdrVersion(), 28);
  EXPECT_EQ(setClientXdrVersion(-1), 28);
}

// A record that owns a string, a block, a string array and a long name; under
// the sanitizers any byte that free mode misses is reported.
struct Owned {
  char* s = nullptr;
  lenData block = {0, nullptr};
  char* names[3] = {};
  stringLen longName = {nullptr, 0};
};

// One codec serves decoding and freeing. The field order must match the order in which the test
// joins its vectors, and the chain stops at the first field that fails.
bool_t OwnedCodec(XDR* x, ...) {
  va_list ap;
  va_start(ap, x);
  Owned* o = va_arg(ap, Owned*);
  QRTHeader* h = va_arg(ap, QRTHeader*);
  va_end(ap);
  return xdr_var_string(x, &o->s) && xdr_lenData(x, &o->block) && xdr_array_string(x, o->names, 40, 3) &&
         xdr_stringLen3(x, &o->longName, h);
}

TEST(FreeMode, ReleasesWhatDecodingAllocated) {
  QRTHeader h = Hdr(34);
  Owned o;
  Reader r(V().Bytes("var_string.abc") + V().Bytes("lenData.hello") + V().Bytes("array_string.three") +
           V().Bytes("stringLen3.600.v34"));
  ASSERT_TRUE(OwnedCodec(r.x(), &o, &h));
  // A length of 600 shows that the name came through the side table, since the plain form stops at
  // 511.
  EXPECT_EQ(std::strlen(o.longName.name), 600u);
  // xdr_qrtfree hands the header on to the codec, which xdr_stringLen3 needs in free mode too.
  xdr_qrtfree(OwnedCodec, &o, &h);
  EXPECT_EQ(o.s, nullptr);
  EXPECT_EQ(o.block.data, nullptr);
  for (char* s : o.names) EXPECT_EQ(s, nullptr);
  EXPECT_EQ(o.longName.name, nullptr);
}

TEST(Vectors, TheGeneratorWritesTheCheckedInFile) {
  ovxtest::ChildResult r =
      ovxtest::RunProgram({"python3", std::string(OVX_FIXTURE_DIR) + "/xdr/make_vectors.py"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An unreadable file compares as empty text, so it fails here rather than passing unnoticed.
  EXPECT_EQ(r.out, ovxtest::ReadFile(std::string(OVX_FIXTURE_DIR) + "/xdr/vectors.txt").value_or(""));
}

}  // namespace
