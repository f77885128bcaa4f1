// The self-describing structure encoding against messages that
// tests/fixtures/xdr/make_records.py wrote from the wire rules: every slot
// kind, the container-image lists, version skew in both directions, shared
// and cyclic pointers, hostile messages, exact release, and JSON output read
// back by Python's json.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib.ovxhdr.h"
#include "lib.syslog.h"
#include "lib.topology.h"
#include "lib.xdrcomplex.h"
#include "complex_tables.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"
#include "xdr/internal.h"

namespace {

using namespace ovxtest::tables;
using ovxtest::Encoded;
using ovxtest::Reader;
using ovxtest::Word;
using ovxtest::WordAt;

// A constant pointer to the loader function, so the tests can write V() for the record vectors.
constexpr auto V = ovxtest::RecordVectors;

// Without is a table of All without the named row; its own rows that lead
// to All lead to it.
std::vector<xdr_structinfo_t> Without(const std::string& name) {
  std::vector<xdr_structinfo_t> t;
  for (int i = 0; i <= kAllFields; ++i) {
    // The loop includes the closing row, whose name is null. Testing for null first keeps that row
    // in the copy and avoids building a comparison from a null pointer.
    if (kAll[i].name != nullptr && name == kAll[i].name) continue;
    t.push_back(kAll[i]);
  }
  return t;
}
// Rows that refer to All hold the address of kAll, and a copied table must name itself instead, or
// its self row would describe another table than the root's. Call this once the vector has its
// final contents: growing it would move the rows and leave these addresses stale.
void PointAtItself(std::vector<xdr_structinfo_t>& t) {
  for (auto& r : t) {
    if (r.structinfo == kAll) r.structinfo = t.data();
  }
}

// Holders of the graph make_records.py's all_record describes.
struct AllGraph {
  // The pointers in rec lead to the members beside it and back to rec itself. An AllGraph must
  // therefore stay where it was built; a copy would still point into the original.
  Leaf one{1, const_cast<char*>("one")};
  // The third leaf has no name, which puts a null string inside an array.
  Leaf leaves[3] = {{2, const_cast<char*>("two")}, {3, const_cast<char*>("three")}, {4, nullptr}};
  int ints[3] = {10, 20, 30};
  char opaque[3] = {'x', 'y', 'z'};
  All rec{};
  AllGraph() {
    rec.i = -7;
    // More than 32 bits, so a codec that dropped the high word would be noticed.
    rec.l = (1L << 40) + 3;
    rec.d = 2.5;
    rec.f = 1.5f;
    rec.t = 1700000000;
    rec.s = const_cast<char*>("hello");
    std::strcpy(rec.ca, "abc");
    rec.o = {3, opaque};
    // The tree has to be initialised before an attribute is added, and the destructor releases
    // what the attribute allocated.
    xtree_init(&rec.tree);
    rec.tree.xtype = XOBJ_HOST;
    rec.tree.xid = 1;
    xtree_new_attr(&rec.tree, XATTR_NODE_MEMORY, XTYPE_FLOAT, 8.0);
    rec.one = &one;
    rec.nLeaves = 3;
    rec.leaves = leaves;
    rec.nInts = 3;
    rec.ints = ints;
    // These two make the graph interesting: self closes a cycle through the root, and shared is a
    // second pointer to the object that one already refers to.
    rec.self = &rec;
    rec.shared = &one;
  }
  ~AllGraph() { xtree_fini(&rec.tree); }
};

// CheckAll compares a decoded All with all_record, the field |absent|
// expected empty (the sender or the receiver lacked it).
void CheckAll(const All& a, const std::string& absent = "") {
  // With the default empty name no field matches, so each one is expected to be present.
  auto want = [&](const char* f) { return absent != f; };
  EXPECT_EQ(a.i, want("i") ? -7 : 0);
  EXPECT_EQ(a.l, want("l") ? (1L << 40) + 3 : 0);
  EXPECT_EQ(a.d, want("d") ? 2.5 : 0);
  EXPECT_EQ(a.f, want("f") ? 1.5f : 0);
  EXPECT_EQ(a.t, want("t") ? 1700000000 : 0);
  if (want("s")) {
    ASSERT_NE(a.s, nullptr);
    EXPECT_STREQ(a.s, "hello");
  } else {
    EXPECT_EQ(a.s, nullptr);
  }
  EXPECT_STREQ(a.ca, want("ca") ? "abc" : "");
  if (want("o")) {
    ASSERT_EQ(a.o.size, 3);
    EXPECT_EQ(std::string(a.o.data, 3), "xyz");
  } else {
    EXPECT_EQ(a.o.data, nullptr);
  }
  EXPECT_EQ(a.tree.xtype, want("tree") ? static_cast<objtype_t>(XOBJ_HOST) : 0u);
  EXPECT_FLOAT_EQ(xnode_get_mem(const_cast<xtree_t*>(&a.tree)), want("tree") ? 8.0f : 0.0f);
  if (want("one")) {
    ASSERT_NE(a.one, nullptr);
    EXPECT_EQ(a.one->v, 1);
    EXPECT_STREQ(a.one->name, "one");
  } else {
    EXPECT_EQ(a.one, nullptr);
  }
  // Without its count an array is not linked.
  const bool leaves = want("leaves") && want("nLeaves");
  // The count is a field of its own and arrives even when the array is missing. The reverse does
  // not hold: an array needs its count.
  EXPECT_EQ(a.nLeaves, want("nLeaves") ? 3 : 0);
  if (leaves) {
    ASSERT_NE(a.leaves, nullptr);
    EXPECT_EQ(a.leaves[0].v, 2);
    EXPECT_STREQ(a.leaves[1].name, "three");
    EXPECT_EQ(a.leaves[2].v, 4);
    EXPECT_EQ(a.leaves[2].name, nullptr);
  } else {
    EXPECT_EQ(a.leaves, nullptr);
  }
  if (want("ints") && want("nInts")) {
    ASSERT_NE(a.ints, nullptr);
    EXPECT_EQ(a.ints[2], 30);
  } else {
    EXPECT_EQ(a.ints, nullptr);
  }
  // The back pointer must lead to the caller's own record and not to a decoded copy of it, which
  // is why the record is taken by reference.
  EXPECT_EQ(a.self, want("self") ? &a : nullptr);
  if (want("shared")) {
    ASSERT_NE(a.shared, nullptr);
    EXPECT_EQ(a.shared->v, 1);
    // When one is absent there is no second pointer to compare with, but the leaf must still
    // arrive through shared.
    if (want("one")) {
      EXPECT_EQ(a.shared, a.one) << "two pointers to one object decode to one block";
    }
  } else {
    EXPECT_EQ(a.shared, nullptr);
  }
}

// Decode runs xdr_complex over |bytes| into |rec|; the whole message must
// be read when it succeeds.
bool Decode(const std::string& bytes, void* rec, const xdr_structinfo_t* table) {
  Reader r(bytes);
  const bool ok = xdr_complex(r.x(), rec, table);
  if (ok) {
    // Checked on success only, since a refused message may stop anywhere.
    EXPECT_EQ(r.pos(), bytes.size());
  }
  return ok;
}

// Msg finds the words of a message: metadata triples and object headers.
struct Msg {
  // A message starts with the number of metadata entries. Each entry has two words, the second
  // being its field count, then 12 bytes per field. Objects follow until an identifier of -1. The
  // counts steer the walk, so the message must be well formed; tests parse it first and damage it
  // afterwards.
  explicit Msg(std::string bytes) : b(std::move(bytes)) {
    size_t p = 0;
    const int n = static_cast<int>(WordAt(b, p));
    p += 4;
    for (int e = 0; e < n; ++e) {
      const int nf = static_cast<int>(WordAt(b, p + 4));
      p += 8;
      std::vector<size_t> f;
      for (int j = 0; j < nf; ++j, p += 12) f.push_back(p);
      fields.push_back(f);
    }
    while (static_cast<int>(WordAt(b, p)) != -1) {
      objs.push_back(p);
      // The object header is four words: identifier, metadata index, element count and content
      // length. Adding 16 and the length leads to the next object.
      p += 16 + WordAt(b, p + 12);
    }
  }
  // Replaces four bytes by four, so the offsets already collected stay valid and several patches
  // can be applied in turn.
  void Set(size_t off, uint32_t w) { b.replace(off, 4, Word(w)); }
  // Field is the offset of field |fid| in element |elem| of object |obj|,
  // found by walking the contents by the sender's slot codes.
  size_t Field(int obj, int elem, int fid) const {
    // The object is chosen by its place in the message, not by its identifier. The second header
    // word selects the metadata that describes its fields.
    const size_t head = objs[static_cast<size_t>(obj)];
    const auto& f = fields[WordAt(b, head + 4)];
    size_t p = head + 16;
    for (int e = 0; e <= elem; ++e) {
      for (size_t off : f) {
        const int id = static_cast<int>(WordAt(b, off)), slot = static_cast<int>(WordAt(b, off + 4));
        // Tested before the field is stepped over, so the result is where its value or its length
        // word begins.
        if (e == elem && id == fid) return p;
        if (slot >= 0) {
          // A code of zero or more is the width of the slot itself.
          p += static_cast<size_t>(slot);
        } else if (slot == -1) {
          // Code -1 marks a length followed by exactly that many bytes, without padding.
          p += 4 + WordAt(b, p);
        } else {
          const int len = static_cast<int>(WordAt(b, p));
          // The other codes carry a length too, but the bytes are padded to a multiple of 4:
          // "hello" takes 4 + 8 = 12. A length of -1 means null and has no bytes behind it.
          p += 4 + (len == -1 ? 0 : (static_cast<size_t>(len) + 3) / 4 * 4);
        }
      }
    }
    ADD_FAILURE() << "no field " << fid;
    return 0;
  }
  std::string b;
  std::vector<std::vector<size_t>> fields;
  std::vector<size_t> objs;
};

TEST(Complex, OneIntIsTheBytesOfTheRules) {
  OneInt rec{7};
  const std::string want = V().Bytes("complex.oneint");
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_complex(x, &rec, kOneInt); }), want);
  // The 60 bytes are 4 for the metadata count, 8 + 12 for one entry with one field, 16 + 4 for the
  // object and 16 for the closing header.
  EXPECT_EQ(xdrsize_complex(&rec, kOneInt), 60);
  EXPECT_EQ(want.size(), 60u);
  OneInt got{0};
  ASSERT_TRUE(Decode(want, &got, kOneInt));
  EXPECT_EQ(got.n, 7);
  // A newer sender's fields this side does not know are passed over.
  got.n = 0;
  ASSERT_TRUE(Decode(V().Bytes("complex.oneint.newer"), &got, kOneInt));
  EXPECT_EQ(got.n, 9);
}

TEST(Complex, EverySlotKindBothWays) {
  AllGraph g;
  const std::string want = V().Bytes("complex.all");
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_complex(x, &g.rec, kAll); }), want);
  // The size pass may report more than is written, so it is an upper bound for a buffer and not
  // the message length.
  EXPECT_GE(xdrsize_complex(&g.rec, kAll), static_cast<int>(want.size()));
  // Two pointers to one object and a pointer back to the record: the
  // object and the record go out once each.
  EXPECT_EQ(Msg(want).objs.size(), 4u);

  // The size pass's map drives the same encoding.
  xdrMapTab* map = nullptr;
  ASSERT_GT(xdrsize_complex2(&g.rec, kAll, &map), 0);
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_complex2(x, &g.rec, kAll, map); }), want);
  // The map was built from the addresses in g.rec, so another record with the same table must be
  // turned away.
  All other{};
  std::vector<char> buf(4096);
  XDR x;
  xdrmem_create(&x, buf.data(), 4096, XDR_ENCODE);
  EXPECT_FALSE(xdr_complex2(&x, &other, kAll, map)) << "a map belongs to its record";
  xdr_destroy(&x);
  xdr_destroyMapTab(&map);
  EXPECT_EQ(map, nullptr);

  All got{};
  ASSERT_TRUE(Decode(want, &got, kAll));
  CheckAll(got);
  // Release has to happen before the comparison below, because it also clears the pointers, counts
  // and plain values.
  ASSERT_TRUE(xdrfree_complex(&got, kAll));
  All zero{};
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0) << "free mode leaves the record zeroed";
}

TEST(Complex, FloatsAndTimesTakeEightByteSlots) {
  struct OneTime {
    time_t t;
    float f;
  };
  const xdr_structinfo_t table[] = {
      {0, "t", offsetof(OneTime, t), FIELDTYPE_ELEM, &xdr_prim_time, nullptr},
      {1, "f", offsetof(OneTime, f), FIELDTYPE_ELEM, &xdr_prim_float, nullptr},
      {-1, nullptr, sizeof(OneTime), FIELDTYPE_END, nullptr, nullptr},
  };
  // Ten more than the largest value plus one that fits a signed 32-bit word, so the time is
  // clamped to 2147483647.
  OneTime rec{time_t{2147483648} + 10, 0.5f};
  const Msg m(Encoded([&](XDR* x) { return xdr_complex(x, &rec, table); }));
  // The contents start behind the 16-byte object header.
  const size_t c = m.objs[0] + 16;
  EXPECT_EQ(WordAt(m.b, m.objs[0] + 12), 16u);
  // Each value fills the first 4 bytes of its 8-byte slot and a zero word fills the rest;
  // 0x3F000000 is 0.5 as an IEEE float.
  EXPECT_EQ(m.b.substr(c, 16), Word(0x7FFFFFFF) + Word(0) + Word(0x3F000000) + Word(0));
  EXPECT_EQ(rec.t, 2147483647) << "the clamp is stored back, as xdr_time_t does";
}

TEST(Complex, ContainerImageLists) {
  char* hosts[2] = {const_cast<char*>("hostA"), const_cast<char*>("hostB")};
  int map0[1] = {3}, map1[1] = {1};
  DockerImgVer vers[2] = {{const_cast<char*>("1.25"), 1, map0}, {const_cast<char*>("1.24"), 1, map1}};
  // The nesting is three levels deep: the image holds two versions, each with its own counted bit
  // map. Each array is sized by a count in the same structure.
  DockerImgInfo img{const_cast<char*>("nginx"), 2, vers};
  clsDockerImgs cls{2, hosts, 1, &img};
  hostDockerImgs host{1, &img};
  QRTHeader hdr{};
  hdr.version = QRT_XDR_VERSION;
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_clsDockerImgs(x, &cls, &hdr); }), V().Bytes("complex.cls"));
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_hostDockerImgs(x, &host, &hdr); }), V().Bytes("complex.host"));
  EXPECT_GE(xdrsize_clsDockerImgs(&cls), static_cast<int>(V().Bytes("complex.cls").size()));
  EXPECT_EQ(xdrsize_clsDockerImgs(nullptr), 0);

  clsDockerImgs got{};
  Reader r(V().Bytes("complex.cls"));
  ASSERT_TRUE(xdr_clsDockerImgs(r.x(), &got, &hdr));
  ASSERT_EQ(got.hostNum, 2);
  EXPECT_STREQ(got.hosts[1], "hostB");
  ASSERT_EQ(got.imageNum, 1);
  EXPECT_STREQ(got.images[0].imageName, "nginx");
  ASSERT_EQ(got.images[0].versionNum, 2);
  EXPECT_STREQ(got.images[0].versions[1].version, "1.24");
  EXPECT_EQ(got.images[0].versions[0].hostBitMap[0], 3);
  // RecordProc adapts the typed codec to the variadic form xdr_qrtfree expects. The comparison
  // that follows requires a fully cleared record.
  xdr_qrtfree(ovx::RecordProc<clsDockerImgs, xdr_clsDockerImgs>, &got, &hdr);
  clsDockerImgs zero{};
  EXPECT_EQ(std::memcmp(&got, &zero, sizeof got), 0);
  EXPECT_FALSE(xdr_clsDockerImgs(r.x(), &got, nullptr));
}

// The version-skew table: for each field, a receiver that lacks it reads the
// full message, and a full receiver reads a sender's message without it.
TEST(Complex, VersionSkewEachFieldMissingOnEitherSide) {
  // The bound leaves out the closing row, so each name used here is a real field.
  for (int i = 0; i < kAllFields; ++i) {
    const std::string name = kAll[i].name;
    SCOPED_TRACE(name);
    std::vector<xdr_structinfo_t> older = Without(name);
    // Done here, on the vector that is passed to the decoder, so that the stored address is the
    // table in use.
    PointAtItself(older);
    All got{};
    ASSERT_TRUE(Decode(V().Bytes("complex.all"), &got, older.data())) << "receiver without the field";
    CheckAll(got, name);
    // The record must be freed with the table that decoded it, since that table says which
    // pointers are owned.
    EXPECT_TRUE(xdrfree_complex(&got, older.data()));

    All full{};
    // The sender's side is a separate vector for each field, named after the field that was left
    // out.
    ASSERT_TRUE(Decode(V().Bytes("complex.all.without." + name), &full, kAll)) << "sender without the field";
    CheckAll(full, name);
    EXPECT_TRUE(xdrfree_complex(&full, kAll));
  }
}

TEST(Complex, HostileMessagesFailAndLeaveTheRecordAsItWas) {
  const Msg all(V().Bytes("complex.all"));
  const Msg one(V().Bytes("complex.oneint"));
  const size_t root = all.objs[0];
  // The message is taken by value, so each case damages a fresh copy in exactly one word.
  auto patched = [](Msg m, size_t off, uint32_t w) {
    m.Set(off, w);
    return m.b;
  };
  // The offsets follow the wire form: a field's slot code is 4 bytes into its triple, and an
  // object's metadata index, element count and length are 4, 8 and 12 bytes into its header.
  // Negative values are written as unsigned words, so 0xFFFFFFFB is a slot code of -5.
  const struct {
    const char* name;
    std::string bytes;
    const xdr_structinfo_t* table;
  } cases[] = {
      {"object 0 with 2 elements", patched(one, one.objs[0] + 8, 2), kOneInt},
      {"no metadata", Word(0) + Word(0xFFFFFFFF), kOneInt},
      {"more metadata entries than the stream holds", patched(one, 0, 1000000), kOneInt},
      {"a negative field count", patched(one, 8, 0xFFFFFFFF), kOneInt},
      {"an int in an 8-byte slot", patched(one, one.fields[0][0] + 4, 8), kOneInt},
      {"an int in a variable slot", patched(one, one.fields[0][0] + 4, 0xFFFFFFFF), kOneInt},
      {"a slot code below -3", patched(one, one.fields[0][0] + 4, 0xFFFFFFFB), kOneInt},
      {"a metadata index outside the metadata", patched(one, one.objs[0] + 4, 7), kOneInt},
      {"contents past the stream's end", patched(one, one.objs[0] + 12, 4000), kOneInt},
      {"no object 0", patched(one, one.objs[0], 5), kOneInt},
      {"an unknown object id in a pointer", patched(all, all.Field(0, 0, 9), 99), kAll},
      {"a pointer to an object of another type", patched(all, all.Field(0, 0, 9), 3), kAll},
      {"an array count above its object's elements", patched(all, all.Field(0, 0, 10), 4), kAll},
      {"a repeated object id", patched(all, all.objs[3], 2), kAll},
      {"a negative element count", patched(all, all.objs[2] + 8, 0xFFFFFFFF), kAll},
      {"more elements than the contents hold", patched(all, all.objs[3] + 8, 1000), kAll},
      {"a field identifier sent twice", patched(all, all.fields[0][1], 0), kAll},
      {"a string as long as its character array", patched(all, all.Field(0, 0, 6), 16), kAll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is raw bytes filled with a pattern, large enough for either table. Comparing all
    // of them afterwards shows that a failed decode wrote nothing, not even the fields it had read
    // before the bad one.
    std::vector<unsigned char> rec(sizeof(All), 0xA5);
    const std::vector<unsigned char> before = rec;
    EXPECT_FALSE(Decode(c.bytes, rec.data(), c.table));
    EXPECT_EQ(rec, before);
  }
  (void)root;
}

TEST(Complex, WhatTheRecordCannotReachIsReleasedAtDecode) {
  Msg m(V().Bytes("complex.all"));
  // Neither pointer to the shared leaf is kept, and the array of leaves is
  // said to hold one: the leaf and two elements of the array (one owning a
  // string) are no longer reachable and must not leak.
  m.Set(m.Field(0, 0, 9), 0xFFFFFFFF);
  m.Set(m.Field(0, 0, 15), 0xFFFFFFFF);
  m.Set(m.Field(0, 0, 10), 1);
  All got{};
  ASSERT_TRUE(Decode(m.b, &got, kAll));
  EXPECT_EQ(got.one, nullptr);
  EXPECT_EQ(got.nLeaves, 1);
  EXPECT_STREQ(got.leaves[0].name, "two");
  // Freeing follows the stored pointers and counts, so with a count of 1 it could not find the
  // other two leaves. They must already be gone by now.
  EXPECT_TRUE(xdrfree_complex(&got, kAll));
}

TEST(Complex, EveryFailedAllocationReleasesExactly) {
  // Each round makes the next allocation fail. The loop ends with the first round in which the
  // injector does not fire, because by then the decoder has completed with all its allocations
  // granted.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    All got{};
    // A pattern other than zero makes a partial write visible; the copy taken next is what the
    // record must still equal after a failure.
    std::memset(&got, 0x5A, sizeof got);
    const All before = got;
    bool ok, fired;
    {
      // The inner block disarms the injector before the checks and the release run. Whether it
      // fired has to be read while it still exists.
      auto fail = ovxtest::FailAllocation::Nth(n);
      ok = Decode(V().Bytes("complex.all"), &got, kAll);
      fired = fail.Fired();
    }
    if (!fired) {
      ASSERT_TRUE(ok);
      CheckAll(got);
      EXPECT_TRUE(xdrfree_complex(&got, kAll));
      break;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
  }
  AllGraph g;
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // One injector spans the encoding and the size pass, so n first moves through the allocations
    // of the former and then those of the latter. While it fires, either call may fail, so the
    // results are checked only in the round without a fault.
    auto fail = ovxtest::FailAllocation::Nth(n);
    std::vector<char> buf(4096);
    XDR x;
    xdrmem_create(&x, buf.data(), 4096, XDR_ENCODE);
    const bool ok = xdr_complex(&x, &g.rec, kAll);
    xdr_destroy(&x);
    xdrMapTab* map = nullptr;
    const int size = xdrsize_complex2(&g.rec, kAll, &map);
    // Runs whether or not the size pass produced a map, so the pointer may still be null here.
    xdr_destroyMapTab(&map);
    if (!fail.Fired()) {
      EXPECT_TRUE(ok);
      EXPECT_GT(size, 0);
      break;
    }
  }
}

TEST(Complex, CyclesAndLongChains) {
  Node b{2, nullptr}, a{1, &b};
  b.next = &a;
  const std::string bytes = Encoded([&](XDR* x) { return xdr_complex(x, &a, kNode); });
  // Following the cycle a, b, a gives two objects; the second link back to a is sent as the
  // identifier of the root.
  EXPECT_EQ(Msg(bytes).objs.size(), 2u);
  Node got{};
  ASSERT_TRUE(Decode(bytes, &got, kNode));
  ASSERT_NE(got.next, nullptr);
  EXPECT_EQ(got.next->v, 2);
  // The cycle must close on the caller's record. Freeing then has to cope with a pointer that
  // leads back to where it started.
  EXPECT_EQ(got.next->next, &got);
  EXPECT_TRUE(xdrfree_complex(&got, kNode));

  // A list far longer than any stack a recursion could use.
  std::vector<Node> list(200000);
  for (size_t i = 0; i < list.size(); ++i) list[i] = {static_cast<int>(i), i + 1 < list.size() ? &list[i + 1] : nullptr};
  // Used as the buffer size, which works because it is at least as large as the encoding.
  const int size = xdrsize_complex(list.data(), kNode);
  ASSERT_GT(size, 0);
  std::vector<char> buf(static_cast<size_t>(size));
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(size), XDR_ENCODE);
  ASSERT_TRUE(xdr_complex(&x, list.data(), kNode));
  // The number of bytes really written, taken before the stream is destroyed. Decode insists on
  // reading its whole input, so the unused end of the buffer must be cut off.
  const u_int used = xdr_getpos(&x);
  xdr_destroy(&x);
  Node head{};
  ASSERT_TRUE(Decode(std::string(buf.data(), used), &head, kNode));
  int n = 0;
  for (Node* p = &head; p != nullptr; p = p->next) ++n;
  EXPECT_EQ(n, 200000);
  // Releasing the chain has to manage without one stack frame per record, as encoding and decoding
  // do.
  EXPECT_TRUE(xdrfree_complex(&head, kNode));
}

// ChainMessage is a chain of |n| one-int records (v = position, next the
// following record) written from the wire form: one metadata entry, the
// objects in |order| of chain positions, object ids from |idOf|.
template <typename IdOf>
std::string ChainMessage(const std::vector<int>& order, IdOf idOf) {
  // The order must contain each position from 0 to n - 1 once, and idOf(0) must be 0, because the
  // decoder takes object 0 as the root.
  const int n = static_cast<int>(order.size());
  // These nine words are the metadata: one entry with index 0 and two fields. Field 0 is a 4-byte
  // value that refers to no structure (-1); field 1 is a 4-byte pointer whose target uses entry 0
  // again.
  std::string b = Word(1) + Word(0) + Word(2) + Word(0) + Word(4) + Word(-1) + Word(1) + Word(4) + Word(0);
  b.reserve(b.size() + 24 * order.size() + 16);
  for (int i : order) {
    // Each record takes 24 bytes, a 16-byte header and 8 bytes of contents. The last position has
    // no successor and sends -1.
    b += Word(idOf(i)) + Word(0) + Word(1) + Word(8) + Word(i) + Word(i + 1 < n ? idOf(i + 1) : -1);
  }
  // The end is marked by a whole object header of -1 words.
  return b + Word(-1) + Word(-1) + Word(-1) + Word(-1);
}

// A reply of 100,000 objects (2.4 MB) decodes whatever the order of its
// objects and their ids.
TEST(Complex, HundredThousandObjectsDecode) {
  constexpr int kN = 100000;
  std::vector<Node> list(kN);
  for (int i = 0; i < kN; ++i) list[i] = {i, i + 1 < kN ? &list[i + 1] : nullptr};
  std::vector<int> order(kN);
  for (int i = 0; i < kN; ++i) order[i] = i;
  const std::string forward = ChainMessage(order, [](int i) { return i; });
  // 36 bytes of metadata, 100,000 records of 24 bytes and 16 closing bytes make 2,400,052.
  EXPECT_EQ(forward.size(), 2400052u);
  // The encoder is expected to number the objects in chain order from 0. Comparing inside
  // EXPECT_TRUE keeps a mismatch from printing both messages of 2.4 MB.
  EXPECT_TRUE(Encoded([&](XDR* x) { return xdr_complex(x, list.data(), kNode); }, forward.size()) == forward);

  // The root last, each id far from its place.
  for (int i = 0; i < kN; ++i) order[i] = kN - 1 - i;
  // Position 1 gets identifier 299,998 and position 99,999 gets 4. The identifiers have gaps and
  // exceed the number of objects, so a decoder cannot use them directly as indexes, and each link
  // points to an object it has already passed.
  const std::string reversed = ChainMessage(order, [](int i) { return i == 0 ? 0 : 3 * (kN - i) + 1; });
  for (const std::string* msg : {&forward, &reversed}) {
    Node head{};
    ASSERT_TRUE(Decode(*msg, &head, kNode));
    int n = 0;
    for (Node* p = &head; p != nullptr; p = p->next, ++n) {
      if (p->v != n) {
        ADD_FAILURE() << "record " << n << " holds " << p->v;
        // The first wrong record ends the walk; otherwise one slip could report thousands of
        // failures.
        break;
      }
    }
    EXPECT_EQ(n, kN);
    EXPECT_TRUE(xdrfree_complex(&head, kNode));
  }
}

TEST(Complex, WhatCannotBeEncoded) {
  char* hosts[1] = {const_cast<char*>("h")};
  // A null array sends no object, whatever its count says.
  clsDockerImgs none{3, nullptr, 0, nullptr};
  const Msg m(Encoded([&](XDR* x) { return xdr_complex(x, &none, _structinfo_clsDockerImgs); }));
  // The record itself is the single object, and its pointer field holds -1 although the count
  // beside it says 3.
  EXPECT_EQ(m.objs.size(), 1u);
  EXPECT_EQ(WordAt(m.b, m.Field(0, 0, 1)), 0xFFFFFFFFu);

  // Both cases keep a non-null array, so the count alone makes the record impossible to encode.
  const struct {
    const char* name;
    clsDockerImgs rec;
  } cases[] = {{"a non-null array of no elements", {0, hosts, 0, nullptr}},
               {"a negative count", {-2, hosts, 0, nullptr}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clsDockerImgs rec = c.rec;
    std::vector<char> buf(1024);
    XDR x;
    xdrmem_create(&x, buf.data(), 1024, XDR_ENCODE);
    EXPECT_FALSE(xdr_complex(&x, &rec, _structinfo_clsDockerImgs));
    xdr_destroy(&x);
  }

  // A character array with no terminator.
  AllGraph g;
  // Overwrites the terminator too. The encoder must refuse instead of searching past the array for
  // the end of the string.
  std::memset(g.rec.ca, 'x', sizeof g.rec.ca);
  std::vector<char> buf(4096);
  XDR x;
  xdrmem_create(&x, buf.data(), 4096, XDR_ENCODE);
  EXPECT_FALSE(xdr_complex(&x, &g.rec, kAll));
  xdr_destroy(&x);

  // An element row without a primitive fails the metadata, with a line.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("xdrcomplex_test", nullptr, 1, "LOG_DEBUG");
    const xdr_structinfo_t bad[] = {{0, "bad", 0, FIELDTYPE_ELEM, nullptr, nullptr},
                                    {-1, nullptr, sizeof(int), FIELDTYPE_END, nullptr, nullptr}};
    int v = 0;
    std::vector<char> b(256);
    XDR y;
    xdrmem_create(&y, b.data(), 256, XDR_ENCODE);
    const bool ok = xdr_complex(&y, &v, bad);
    xdr_destroy(&y);
    // The exit code is 0 only if the encoder refuses and the size pass reports -1 for the same
    // table.
    return !ok && xdrsize_complex(&v, bad) == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("createMetadata: field <bad> of type FIELDTYPE_ELEM must reference a primitive, and not "
                       "reference STRUCTINFO"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("xdr_complex3: createMetadata() failed."), std::string::npos);
}

TEST(Complex, PrimitiveCodecs) {
  char* null = nullptr;
  char* abc = const_cast<char*>("abc");
  EXPECT_EQ(Encoded([&](XDR* x) { return xdr_STRING_(x, &null); }), Word(0xFFFFFFFF));
  EXPECT_EQ(xdrsize_STRING_(&null), 4);
  // On the wire "abc" takes 8 bytes, as the next reader shows; the size function may answer with
  // more but not with less.
  EXPECT_EQ(xdrsize_STRING_(&abc), 12);
  Reader r(Word(0xFFFFFFFF) + Word(3) + "abc" + std::string(1, '\0'));
  // Starts non-null so that decoding a null string has to overwrite the pointer.
  char* got = abc;
  ASSERT_TRUE(xdr_STRING_(r.x(), &got));
  EXPECT_EQ(got, nullptr);
  ASSERT_TRUE(xdr_STRING_(r.x(), &got));
  EXPECT_STREQ(got, "abc");
  ovxtest::Freed([&](XDR* x) { return xdr_STRING_(x, &got); });
  EXPECT_EQ(got, nullptr);

  opaqueData od{5, nullptr};
  // With a null data pointer the size of 5 is disregarded, and the answer is smaller than for the
  // same size with real bytes.
  EXPECT_EQ(xdrsize_OPAQUEDATA_(&od), 8);
  char bytes[5] = {1, 2, 3, 4, 5};
  od.data = bytes;
  EXPECT_EQ(xdrsize_OPAQUEDATA_(&od), 28);
  // As a signed word this is -16. A negative size is read as an empty block and not as an error,
  // and it replaces both stale fields of the target.
  Reader neg(Word(0xFFFFFFF0));
  opaqueData back{9, bytes};
  ASSERT_TRUE(xdr_OPAQUEDATA_(neg.x(), &back));
  EXPECT_EQ(back.size, 0);
  EXPECT_EQ(back.data, nullptr);
  Reader big(Word(1000) + "abcd");
  EXPECT_FALSE(xdr_OPAQUEDATA_(big.x(), &back)) << "a size the stream cannot hold";

  char arr[4] = "ab";
  char* ap = arr;
  EXPECT_TRUE(xdr_CHAR_ARRAY(Reader("").x(), &ap, 0)) << "a capacity below 1 codes nothing";
}

TEST(Complex, JsonReadBackByPython) {
  char* hosts[2] = {const_cast<char*>("hostA"), const_cast<char*>("hostB")};
  int map0[1] = {3}, map1[1] = {1};
  DockerImgVer vers[2] = {{const_cast<char*>("1.25"), 1, map0}, {const_cast<char*>("1.24"), 1, map1}};
  DockerImgInfo img{const_cast<char*>("nginx"), 2, vers};
  clsDockerImgs cls{2, hosts, 1, &img};
  AllGraph g;
  // Python compares the parsed values, so spacing and member order play no part. A null string
  // leaves its member out, as the third leaf with just "v": 4 shows.
  const struct {
    const char* name;
    void* rec;
    const xdr_structinfo_t* table;
    const char* want;
  } cases[] = {
      {"container images", &cls, _structinfo_clsDockerImgs,
       R"({"hostNum": 2, "hosts": ["hostA", "hostB"], "imageNum": 1, "images": [{"imageName": "nginx",
          "versionNum": 2, "versions": [{"version": "1.25", "bitMapLen": 1, "hostBitMap": [3]},
          {"version": "1.24", "bitMapLen": 1, "hostBitMap": [1]}]}]})"},
      // Character arrays, byte blocks and trees have no JSON form; the shared
      // leaf and the record itself appear once.
      {"every slot kind", &g.rec, kAll,
       R"({"i": -7, "l": 1099511627779, "d": 2.5, "f": 1.5, "t": 1700000000, "s": "hello",
          "one": {"v": 1, "name": "one"}, "nLeaves": 3,
          "leaves": [{"v": 2, "name": "two"}, {"v": 3, "name": "three"}, {"v": 4}],
          "nInts": 3, "ints": [10, 20, 30]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char* text = nullptr;
    ASSERT_EQ(convertCtoJSON_string(c.rec, c.table, &text), 0);
    const std::string json = text;
    // The text is handed over to the caller, who releases it with free once it has been copied.
    std::free(text);
    // The expected text is pasted into a raw triple-quoted Python string, so it must not contain
    // three single quotes itself. The produced JSON goes through standard input and needs no
    // quoting.
    const std::string script = std::string("import json, sys\nwant = json.loads(r'''") + c.want +
                               "''')\ngot = json.load(sys.stdin)\nprint('same' if got == want else 'differs: %r' % got)\n";
    ovxtest::ChildResult r = ovxtest::RunProgram({"python3", "-c", script}, json);
    EXPECT_EQ(r.out, "same\n") << json << r.err;
  }
  // A marker that is not dereferenced; it lets the last check prove that the conversion stored a
  // null pointer.
  cJSON* tree = reinterpret_cast<cJSON*>(1);
  EXPECT_EQ(convertCtoJSON(nullptr, kAll, &tree), -1);
  OneInt none{0};
  // The single row is a character array, which has no JSON form. Converting it succeeds with 0 and
  // yields no tree, so callers must test the pointer as well as the result.
  const xdr_structinfo_t quiet[] = {{0, "ca", 0, FIELDTYPE_ELEM, &xdr_prim_char_array, nullptr},
                                    {-1, nullptr, sizeof(OneInt), FIELDTYPE_END, nullptr, nullptr}};
  ASSERT_EQ(convertCtoJSON(&none, quiet, &tree), 0);
  EXPECT_EQ(tree, nullptr) << "a record without members produces nothing";
}

}  // namespace
