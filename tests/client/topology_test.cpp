// Attribute trees: building, searching, copies, comparing, printing and
// logging as tables of small trees; the wire form against the bytes that
// tests/fixtures/xdr/make_records.py wrote from the field order; the
// decoder's limits; release of trees of any depth.
#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/internal.h"
#include "lib.records.h"
#include "lib.syslog.h"
#include "lib.topology.h"
#include "lib.units.h"
#include "support.h"
#include "vectors.h"
#include "xdr_streams.h"

namespace {

using ovxtest::Encoded;
using ovxtest::Reader;
using ovxtest::Word;
using ovxtest::WordAt;

// V is a constant pointer to the function, not its result, so nothing is loaded at static
// initialisation; each test calls V() when it needs the bytes of a named record.
constexpr auto V = ovxtest::RecordVectors;

// Layout describes a small tree: type, id, optional memory (total, used),
// optional "Node in-use" value, children.
struct Layout {
  objtype_t type;
  objid_t id;
  std::vector<Layout> kids = {};
  // A negative value means that the attribute is not added at all. Zero is a real value: a node
  // with used 0 does carry a used-memory attribute.
  float mem = -1;
  float used = -1;
  int inuse = -1;
};

// Needs a node that xtree_init has set up. It returns void because the ASSERT macros return from
// the enclosing function; a failure in a child ends only that child's call, and the parent goes on
// with the next one.
void Fill(xtree_t* n, const Layout& s) {
  n->xtype = s.type;
  n->xid = s.id;
  if (s.mem >= 0) {
    // The value is passed with the C type that goes with its tag: double for XTYPE_FLOAT, int for
    // XTYPE_INT, int64_t for XTYPE_LONG64.
    ASSERT_EQ(xtree_new_attr(n, XATTR_NODE_MEMORY, XTYPE_FLOAT, static_cast<double>(s.mem)), 0);
  }
  if (s.used >= 0) {
    ASSERT_EQ(xtree_new_attr(n, XATTR_NODE_USED_MEMORY, XTYPE_FLOAT, static_cast<double>(s.used)), 0);
  }
  if (s.inuse >= 0) {
    ASSERT_EQ(xtree_new_attr(n, XATTR_NODE_INUSE, XTYPE_INT, s.inuse), 0);
  }
  for (const Layout& k : s.kids) {
    xtree_t* c = nullptr;
    // The child is linked to its parent before it is filled, so whatever was built by the time of
    // a failure is still released with the root.
    ASSERT_EQ(xtree_new_child(n, &c), 0);
    Fill(c, k);
  }
}

// Tree owns a tree built from a Layout (or handed over).
class Tree {
 public:
  // The root comes from malloc because xtree_destroy gives back the node itself as well, unlike
  // xtree_fini, which the tests use for nodes on the stack.
  explicit Tree(const Layout& s) : t_(static_cast<xtree_t*>(std::malloc(sizeof(xtree_t)))) {
    xtree_init(t_);
    Fill(t_, s);
  }
  // Takes over the pointer as it is, so the caller must not destroy the tree again. The copy tests
  // hand results over unchecked, and a null would go on to xtree_destroy.
  explicit Tree(xtree_t* t) : t_(t) {}
  ~Tree() { xtree_destroy(t_); }
  // A copied Tree would destroy the same nodes a second time.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  xtree_t* get() const { return t_; }

 private:
  xtree_t* t_;
};

// Shape writes a tree as "Host0(NUMA0(PU0 PU1))".
std::string Shape(xtree_t* n) {
  // Null has a text of its own, so a missing tree fails a comparison with a readable message
  // instead of being dereferenced.
  if (n == nullptr) return "null";
  std::string s = std::string(xtree_objType2Name(n->xtype)) + std::to_string(n->xid);
  if (n->children.count == 0) return s;
  s += "(";
  for (int i = 0; i < n->children.count; ++i) {
    if (i > 0) s += " ";
    s += Shape(xtree_nth_child(n, i));
  }
  return s + ")";
}

// A host with two NUMA nodes, sockets, a cache and cores over processing
// units.
Layout Host() {
  // The fields are positional: the -1, -1 are absent memory values that have to be written to
  // reach inuse. pu0 is in use, pu3 has the attribute with value 0, and pu1 and pu2 lack it. In
  // the detailed print only pu0 gets a star: "core0(*0 1)" but "core2(3)".
  Layout pu0{XOBJ_PU, 0, {}, -1, -1, 1}, pu1{XOBJ_PU, 1}, pu2{XOBJ_PU, 2}, pu3{XOBJ_PU, 3, {}, -1, -1, 0};
  Layout core0{XOBJ_CORE, 0, {pu0, pu1}}, core1{XOBJ_CORE, 1, {pu2}}, core2{XOBJ_CORE, 2, {pu3}};
  // 32768 total and 1024 used print as "1G / 32G" in the detailed form. numa1 below has 0 used,
  // which prints as "0M / 32G".
  Layout numa0{XOBJ_NUMA, 0, {{XOBJ_SOCKET, 0, {{XOBJ_CACHE, 0, {core0, core1}}}}}, 32768, 1024};
  Layout numa1{XOBJ_NUMA, 1, {{XOBJ_SOCKET, 1, {core2}}}, 32768, 0};
  return Layout{XOBJ_HOST, 0, {numa0, numa1}, 65536};
}

TEST(Arrays, GrowByTheirStepAndStayWholeWhenMemoryRunsOut) {
  xarray_t a;
  xarray_init(&a, 5, sizeof(int), nullptr, nullptr);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(xarray_add_obj(&a, &i), 0);
  EXPECT_EQ(a.count, 6);
  // The step is 5, so the sixth element takes the capacity from 5 to 10.
  EXPECT_EQ(a.capacity, 10);
  for (int i = 6; i < 10; ++i) ASSERT_EQ(xarray_add_obj(&a, &i), 0);
  {
    // The array is full at 10 of 10, so the next add has to allocate, and that is the request
    // refused. Filling it up first matters: with a free slot the add would not need memory.
    auto fail = ovxtest::FailAllocation::Nth(1);
    int v = 99;
    EXPECT_EQ(xarray_add_obj(&a, &v), XARRAY_ENOMEM);
    void* slot = nullptr;
    EXPECT_EQ(xarray_new_obj(&a, &slot), 0) << "the next allocation is not refused";
  }
  // Ten elements plus the one that xarray_new_obj made; the refused add was not counted.
  EXPECT_EQ(a.count, 11);
  // The last element from before the refused growth has kept its value, also through the
  // successful growth after it.
  EXPECT_EQ(static_cast<int*>(a.data)[9], 9);
  xarray_fini(&a);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.data, nullptr);

  // A refusing init hook: its result comes back and nothing is added.
  xarray_init(&a, 5, sizeof(int), [](void*) { return -3; }, nullptr);
  void* slot = nullptr;
  EXPECT_EQ(xarray_new_obj(&a, &slot), -3);
  EXPECT_EQ(a.count, 0);
  xarray_fini(&a);
}

TEST(Trees, AttributesAndNames) {
  Tree t(Layout{XOBJ_PCI_DEVICE, 3});
  xtree_t* n = t.get();
  ASSERT_EQ(xtree_new_attr(n, XATTR_GPU_BUSID, XTYPE_STRING, "0000:3b:00.0"), 0);
  ASSERT_EQ(xtree_new_attr(n, XATTR_AVAIL_GPUS, XTYPE_INT, 2), 0);
  ASSERT_EQ(xtree_new_attr(n, XATTR_GPU_BUSID, XTYPE_STRING, "0000:af:00.0"), 0);  // replaces, frees the old
  ASSERT_EQ(xtree_new_attr(n, XATTR_L, XTYPE_LONG64, int64_t{1} << 40), 0);
  // Four calls leave three attributes, because the second bus id took the place of the first.
  EXPECT_EQ(n->attrs.count, 3);
  EXPECT_STREQ(xtree_get_attr(n, XATTR_GPU_BUSID)->data.xvalue.stringv, "0000:af:00.0");
  // 1 << 40 has only zero bits in its low 32, so a value cut to an int anywhere on the way would
  // read back as 0.
  EXPECT_EQ(xtree_get_attr(n, XATTR_L)->data.xvalue.longv, int64_t{1} << 40);
  EXPECT_EQ(xtree_get_attr(n, 99), nullptr);
  // Index 3 is one past the last of the three attributes. Both ends of the range give null, not an
  // error.
  EXPECT_EQ(xtree_nth_attr(n, 3), nullptr);
  EXPECT_EQ(xtree_nth_attr(n, -1), nullptr);
  EXPECT_EQ(xtree_nth_child(n, 0), nullptr);
  EXPECT_EQ(xnode_get_mem(n), 0.0f);

  // Each number is looked up twice, as an object type and as an attribute key. The two numberings
  // are unrelated: 4 is "Socket" as a type and "Node Memory" as a key.
  const struct {
    unsigned v;
    const char* type;
    const char* key;
  } names[] = {{0, "UNKNOWN", "UNKNOWN"}, {1, "Cluster", "Name"},     {4, "Socket", "Node Memory"},
               {6, "core", "L"},         {8, "Group", "Node in-use"}, {9, "Bridge", "UNKNOWN"},
               {10, "PCI Device", "UNKNOWN"}, {11, "UNKNOWN", "UNKNOWN"}};
  for (const auto& c : names) {
    SCOPED_TRACE(c.v);
    EXPECT_STREQ(xtree_objType2Name(c.v), c.type);
    EXPECT_STREQ(xtree_attrKey2Name(c.v), c.key);
  }
}

TEST(Trees, SearchAndCount) {
  Tree host(Host());
  // The device stands before the NUMA node, and its type number, 10, is the greater one. The
  // search gives up at the device and does not reach NUMA5, although that is at position 1.
  Tree mixed(Layout{XOBJ_HOST, 0, {{XOBJ_PCI_DEVICE, 0}, {XOBJ_NUMA, 5}}});
  // idx is a position among siblings, not a running number over the tree. core1 is found at 1
  // because it is the second child of its cache; the host has three cores, but no parent has one
  // at position 2.
  const struct {
    const char* name;
    xtree_t* top;
    int idx;
    objtype_t type;
    const char* want;
  } cases[] = {
      {"first NUMA", host.get(), 0, XOBJ_NUMA, "NUMA0"},
      {"second NUMA", host.get(), 1, XOBJ_NUMA, "NUMA1"},
      {"a core at position 1 under a cache", host.get(), 1, XOBJ_CORE, "core1"},
      {"no core at position 2 anywhere", host.get(), 2, XOBJ_CORE, "null"},
      {"first processing unit", host.get(), 0, XOBJ_PU, "PU0"},
      {"a greater type ends the level", mixed.get(), 1, XOBJ_NUMA, "null"},
      {"a null top", nullptr, 0, XOBJ_NUMA, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xtree_t* hit = xtree_getSpecificNode(c.top, c.idx, c.type);
    EXPECT_EQ(hit == nullptr ? "null" : std::string(xtree_objType2Name(hit->xtype)) + std::to_string(hit->xid),
              c.want);
  }
  EXPECT_EQ(xtree_getNodeAmt(host.get(), XOBJ_PU), 4);
  EXPECT_EQ(xtree_getNodeAmt(host.get(), XOBJ_CORE), 3);
  EXPECT_EQ(xtree_getNodeAmt(host.get(), XOBJ_NUMA), 2);
  // The top node is not counted, only what lies below it.
  EXPECT_EQ(xtree_getNodeAmt(host.get(), XOBJ_HOST), 0);
  EXPECT_EQ(xtree_getNodeAmt(nullptr, XOBJ_PU), 0);
  EXPECT_FLOAT_EQ(xnode_get_mem(host.get()), 65536.0f);

  // xtree_traverse passes its callback nothing but the node, so the lambda can't capture and needs
  // a static to write to. A static outlives the test body, hence the clear before use.
  // xtree_traverse_backRoot hands a pointer through instead.
  static std::string order;
  order.clear();
  // The shape is cut to four characters to drop the subtree: "Socket1(core2(PU3))" becomes "Sock".
  // This walk visits a parent before its children; the one below visits children first.
  EXPECT_EQ(xtree_traverse(xtree_nth_child(host.get(), 1), [](xtree_t* n) { order += Shape(n).substr(0, 4) + " "; }), 0);
  EXPECT_EQ(order, "NUMA Sock core PU3 ");
  order.clear();
  EXPECT_EQ(xtree_traverse_backRoot(xtree_nth_child(host.get(), 1), &order,
                                    [](xtree_t* n, void* p) {
                                      *static_cast<std::string*>(p) += Shape(n).substr(0, 4) + " ";
                                    }),
            0);
  EXPECT_EQ(order, "PU3 core Sock NUMA ");
  EXPECT_EQ(xtree_traverse(nullptr, [](xtree_t*) {}), -1);
}

TEST(Trees, CopiesFilterAndTrim) {
  // Has one of each kind that the filter leaves out. The children of a skipped group or cache move
  // up to the nearest kept node, so NUMA0 ends up directly under the host and core0 directly under
  // NUMA0.
  const Layout deep{XOBJ_HOST, 0, {{XOBJ_GROUP, 0, {{XOBJ_NUMA, 0, {{XOBJ_CACHE, 0, {{XOBJ_CORE, 0, {{XOBJ_PU, 0}, {XOBJ_PU, 1}}}}}}}}},
                                 {XOBJ_PCI_DEVICE, 9}}, 100};
  // Trimming to these two drops PU0 and PU3, and with PU3 the whole of NUMA1, since a branch left
  // without a processing unit is not copied. The root stays even when nothing is left under it. A
  // count of INT_MAX stands for every CPU, and the list may then be null.
  const unsigned short one_two[] = {1, 2};
  const struct {
    const char* name;
    Layout in;
    // A std::function, because one of the cases captures the CPU list while others are plain
    // functions.
    std::function<xtree_t*(xtree_t*)> op;
    const char* want;
  } cases[] = {
      {"duplicate", Host(), xtree_duplicate,
       "Host0(NUMA0(Socket0(Cache0(core0(PU0 PU1) core1(PU2)))) NUMA1(Socket1(core2(PU3))))"},
      {"filter skips groups, caches and devices", deep, xtree_filter, "Host0(NUMA0(core0(PU0 PU1)))"},
      {"filter of a NUMA root adds it once more", Layout{XOBJ_NUMA, 4, {{XOBJ_PU, 0}}}, xtree_filter,
       "NUMA4(NUMA4(PU0))"},
      {"trim to PUs 1 and 2", Host(), [&](xtree_t* t) { return xtree_trim(t, one_two, 2); },
       "Host0(NUMA0(Socket0(Cache0(core0(PU1) core1(PU2)))))"},
      {"trim with every CPU", Host(), [](xtree_t* t) { return xtree_trim(t, nullptr, INT_MAX); },
       "Host0(NUMA0(Socket0(Cache0(core0(PU0 PU1) core1(PU2)))) NUMA1(Socket1(core2(PU3))))"},
      {"trim with an empty list", Host(), [](xtree_t* t) { return xtree_trim(t, nullptr, 0); }, "Host0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree in(c.in);
    Tree out(c.op(in.get()));
    EXPECT_EQ(Shape(out.get()), c.want);
    // The root keeps the source's attributes, as copies.
    EXPECT_EQ(out.get()->attrs.count, in.get()->attrs.count);
    EXPECT_FLOAT_EQ(xnode_get_mem(out.get()), xnode_get_mem(in.get()));
  }
  EXPECT_EQ(xtree_duplicate(nullptr), nullptr);
  EXPECT_EQ(xtree_filter(nullptr), nullptr);
  EXPECT_EQ(xtree_trim(nullptr, nullptr, 0), nullptr);

  Tree named(Layout{XOBJ_PCI_DEVICE, 1});
  ASSERT_EQ(xtree_new_attr(named.get(), XATTR_GPU_BUSID, XTYPE_STRING, "bus"), 0);
  Tree copy(xtree_duplicate(named.get()));
  const char* a = xtree_get_attr(named.get(), XATTR_GPU_BUSID)->data.xvalue.stringv;
  const char* b = xtree_get_attr(copy.get(), XATTR_GPU_BUSID)->data.xvalue.stringv;
  EXPECT_STREQ(a, b);
  // The copy must have a string of its own: both trees are destroyed at the end, and each frees
  // its strings.
  EXPECT_NE(a, b);
}

TEST(Trees, CopiesStopWhenMemoryRunsOut) {
  Tree in(Host());
  // Refuses the first allocation, then the second, and so on. The three copies share one counter,
  // so as n grows the refusal moves from the duplicate to the trim and then to the filter. Partial
  // results are only released, not inspected.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    auto fail = ovxtest::FailAllocation::Nth(n);
    Tree out(xtree_duplicate(in.get()));
    Tree trimmed(xtree_trim(in.get(), nullptr, INT_MAX));
    Tree filtered(xtree_filter(in.get()));
    // Nothing was refused, so n has passed the last allocation the three copies make. This is the
    // only way out of the loop.
    if (!fail.Fired()) {
      EXPECT_EQ(Shape(out.get()), Shape(in.get()));
      break;
    }
  }
}

TEST(Trees, Compare) {
  // The same memory value goes on the host and on its NUMA node. extraPu adds a second processing
  // unit under the NUMA node, not under the host.
  auto host = [](float mem, objid_t numaId, int extraPu) {
    Layout s{XOBJ_HOST, 0, {{XOBJ_NUMA, numaId, {{XOBJ_PU, 0}}, mem}}, mem};
    if (extraPu) s.kids[0].kids.push_back({XOBJ_PU, 1});
    return s;
  };
  // The memory cases fix the tolerance from both sides: 1 in 1000000 still counts as equal, 1 in
  // 10000 does not. The result only tells equal from different and gives no order, as the null
  // cases below show with 1 both ways round.
  const struct {
    const char* name;
    Layout a, b;
    int want;
  } cases[] = {
      {"equal", host(1000, 0, 0), host(1000, 0, 0), 0},
      {"memory one part in a million apart", host(1000000, 0, 0), host(1000001, 0, 0), 0},
      {"memory one part in ten thousand apart", host(10000, 0, 0), host(10001, 0, 0), 1},
      {"another NUMA id", host(1000, 0, 0), host(1000, 1, 0), 1},
      {"another child count", host(1000, 0, 0), host(1000, 0, 1), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree a(c.a), b(c.b);
    EXPECT_EQ(xtree_compare(a.get(), b.get()), c.want);
  }
  Tree a(host(1, 0, 0));
  EXPECT_EQ(xtree_compare(nullptr, nullptr), 0);
  EXPECT_EQ(xtree_compare(a.get(), nullptr), 1);
  EXPECT_EQ(xtree_compare(nullptr, a.get()), 1);
}

// WireHost builds the tree make_records.py writes as tree.host; the caller
// owns it.
xtree_t* WireHost() {
  // The checks here are EXPECT, as ASSERT can't be used in a function that returns a value. The
  // order in which attributes and children are added has to follow the fixture, because the
  // encoded bytes are compared one for one.
  auto* h = static_cast<xtree_t*>(std::malloc(sizeof(xtree_t)));
  xtree_init(h);
  h->xtype = XOBJ_HOST;
  EXPECT_EQ(xtree_new_attr(h, XATTR_NODE_MEMORY, XTYPE_FLOAT, 65536.0), 0);
  EXPECT_EQ(xtree_new_attr(h, XATTR_NAME, XTYPE_STRING, "hostA"), 0);
  EXPECT_EQ(xtree_new_attr(h, XATTR_L, XTYPE_LONG64, int64_t{1} << 40), 0);
  xtree_t* numa = nullptr;
  EXPECT_EQ(xtree_new_child(h, &numa), 0);
  Fill(numa, Layout{XOBJ_NUMA, 0,
                  {{XOBJ_SOCKET, 0,
                    {{XOBJ_CACHE, 0,
                      {{XOBJ_CORE, 0, {{XOBJ_PU, 0, {}, -1, -1, 1}, {XOBJ_PU, 1}}},
                       {XOBJ_CORE, 1, {{XOBJ_PU, 2}, {XOBJ_PU, 3, {}, -1, -1, 0}}}}}}}},
                  32768, 1024});
  // The path is NUMA node, socket, cache. The cache size is added by hand because Layout has no
  // field for it.
  xtree_t* cache = xtree_nth_child(xtree_nth_child(numa, 0), 0);
  EXPECT_EQ(xtree_new_attr(cache, XATTR_CACHE_SIZE, XTYPE_UINT, 1048576u), 0);
  xtree_t* gpu = nullptr;
  EXPECT_EQ(xtree_new_child(h, &gpu), 0);
  gpu->xtype = XOBJ_PCI_DEVICE;
  gpu->xid = 7;
  EXPECT_EQ(xtree_new_attr(gpu, XATTR_GPU_BUSID, XTYPE_STRING, "0000:3b:00.0"), 0);
  EXPECT_EQ(xtree_new_attr(gpu, XATTR_AVAIL_GPUS, XTYPE_INT, 2), 0);
  return h;
}

TEST(Wire, MatchesTheIndependentEncoderBothWays) {
  Tree t(WireHost());
  const std::string want = V().Bytes("tree.host");
  EXPECT_EQ(Encoded([&](XDR* x) { return xtree_xdr(x, t.get()); }), want);
  EXPECT_EQ(xtree_xdrsize(t.get()), static_cast<int>(want.size()));

  // Decodes the fixture's bytes rather than the encoder's output, so a mistake made alike in both
  // directions can't cancel itself out.
  Reader r(want);
  xtree_t got;
  xtree_init(&got);
  ASSERT_TRUE(xtree_xdr(r.x(), &got));
  // The decoder has to stop exactly at the end of the record, with nothing left over.
  EXPECT_EQ(r.pos(), want.size());
  EXPECT_EQ(Shape(&got), Shape(t.get()));
  EXPECT_EQ(xtree_compare(&got, t.get()), 0);
  // Shape shows only types and ids, so attribute values are checked one by one.
  EXPECT_STREQ(xtree_get_attr(&got, XATTR_NAME)->data.xvalue.stringv, "hostA");
  EXPECT_EQ(xtree_get_attr(&got, XATTR_L)->data.xvalue.longv, int64_t{1} << 40);
  xtree_t* gpu = xtree_nth_child(&got, 1);
  EXPECT_STREQ(xtree_get_attr(gpu, XATTR_GPU_BUSID)->data.xvalue.stringv, "0000:3b:00.0");
  EXPECT_EQ(xtree_get_attr(gpu, XATTR_AVAIL_GPUS)->data.xvalue.intv, 2);
  // Free mode releases what the decode built and keeps the node.
  ovxtest::Freed([&](XDR* x) { return xtree_xdr(x, &got); });
  EXPECT_EQ(got.children.count, 0);
  EXPECT_EQ(got.attrs.count, 0);
  xtree_fini(&got);
}

TEST(Wire, PinnedWordsAndSizes) {
  // The attribute word of a float under key 4.
  Tree t(Layout{XOBJ_HOST, 0, {}, 1.0f});
  const std::string b = Encoded([&](XDR* x) { return xtree_xdr(x, t.get()); });
  // Byte 12 follows three words: type, id and attribute count. The attribute word holds the value
  // type from bit 20 up and the key in the low bits, so 0x00300004 is value type 3 with key 4.
  EXPECT_EQ(WordAt(b, 12), 0x00300004u);

  Tree s(Layout{XOBJ_PCI_DEVICE, 2});
  ASSERT_EQ(xtree_new_attr(s.get(), XATTR_GPU_BUSID, XTYPE_STRING, "abcde"), 0);
  // 4 bytes of attribute word, 4 of string length, and 5 characters padded to 8 make 16. The null
  // string below has only the first two parts, 8 bytes.
  EXPECT_EQ(xattr_xdrsize(xtree_nth_attr(s.get(), 0)), 16);
  EXPECT_EQ(Encoded([&](XDR* x) { return xtree_xdr(x, s.get()); }), V().Bytes("tree.string5"));

  // A null string goes out empty.
  ASSERT_EQ(xtree_new_attr(s.get(), XATTR_GPU_BUSID, XTYPE_STRING, nullptr), 0);
  EXPECT_EQ(xattr_xdrsize(xtree_nth_attr(s.get(), 0)), 8);
  EXPECT_EQ(Encoded([&](XDR* x) { return xtree_xdr(x, s.get()); }), V().Bytes("tree.nullstring"));

  const struct {
    const char* name;
    int64_t sent;
    int64_t arrives;
  } longs[] = {{"minus1", -1, -1}, {"2p31plus5", (int64_t{1} << 31) + 5, 5}, {"2p40", int64_t{1} << 40, int64_t{1} << 40}};
  for (const auto& c : longs) {
    SCOPED_TRACE(c.name);
    Tree n(Layout{XOBJ_HOST, 1});
    ASSERT_EQ(xtree_new_attr(n.get(), XATTR_L, XTYPE_LONG64, c.sent), 0);
    const std::string want = V().Bytes(std::string("tree.long64.") + c.name);
    EXPECT_EQ(Encoded([&](XDR* x) { return xtree_xdr(x, n.get()); }), want);
    Reader r(want);
    xtree_t got;
    xtree_init(&got);
    ASSERT_TRUE(xtree_xdr(r.x(), &got));
    EXPECT_EQ(xtree_get_attr(&got, XATTR_L)->data.xvalue.longv, c.arrives);
    xtree_fini(&got);
  }
  EXPECT_EQ(xtree_xdrsize(nullptr), 0);
  EXPECT_FALSE(xtree_xdr(nullptr, nullptr));
}

// Chain is a message of |depth| nested nodes, each with one child but the
// last.
std::string Chain(int depth) {
  // A node is four words here: type, id, no attributes, and the child count. A child follows its
  // parent's count directly, so nesting is plain concatenation: 16 bytes a level, with a count of
  // 1 in all but the last.
  std::string b;
  for (int i = 0; i < depth; ++i) b += Word(XOBJ_GROUP) + Word(i) + Word(0) + Word(i + 1 < depth ? 1 : 0);
  return b;
}

TEST(Wire, DecoderRefusesWhatAPeerCannotMean) {
  const std::string head = Word(XOBJ_HOST) + Word(0);
  // The names matter: those containing "than" must be refused without any allocation. In the case
  // of too many attributes for a node, the stream does hold 8 bytes for each of them, so only the
  // limit per node can refuse it.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"negative attribute count", head + Word(0xFFFFFFFF) + Word(0)},
      {"more attributes than the stream holds", head + Word(1000) + Word(0x00100001) + Word(5)},
      {"more attributes than a node takes", head + Word(XTREE_MAX_ATTRS + 1) + std::string(8 * (XTREE_MAX_ATTRS + 1), '\0')},
      {"more children than the stream holds", head + Word(0) + Word(0x7FFFFFFF)},
      {"an unknown value type", head + Word(1) + Word(0x00000004) + Word(0)},
      {"a value type above 5", head + Word(1) + Word(0x00600004) + Word(0)},
      {"a string past the stream's end", head + Word(1) + Word(0x0050000B) + Word(100) + "abcd"},
      {"a truncated child", head + Word(0) + Word(1) + Word(XOBJ_NUMA)},
      {"one level too deep", Chain(XTREE_MAX_DEPTH + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.bytes);
    xtree_t t;
    xtree_init(&t);
    // Counts are refused before anything is allocated for them.
    auto count = ovxtest::FailAllocation::After(1 << 30);
    EXPECT_FALSE(xtree_xdr(r.x(), &t));
    if (std::string(c.name).find("than") != std::string::npos) {
      EXPECT_EQ(count.Calls(), 0);
    }
    // Still needed after a refusal, since a case such as the truncated child may have built part
    // of the tree.
    xtree_fini(&t);
  }
  // The deepest chain that must pass; together with the case one level deeper it pins the limit on
  // both sides.
  Reader ok(Chain(XTREE_MAX_DEPTH));
  xtree_t t;
  xtree_init(&t);
  EXPECT_TRUE(xtree_xdr(ok.x(), &t));
  xtree_fini(&t);
}

TEST(Wire, EveryFailedAllocationLeavesAReleasableTree) {
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    Reader r(V().Bytes("tree.host"));
    xtree_t t;
    xtree_init(&t);
    bool ok;
    {
      // Set up after the reader and the fixture bytes, so that only the decoder's allocations are
      // refused. The scope ends before the tree is released.
      auto fail = ovxtest::FailAllocation::Nth(n);
      ok = xtree_xdr(r.x(), &t);
      if (!fail.Fired()) {
        EXPECT_TRUE(ok);
        xtree_fini(&t);
        break;
      }
    }
    // A single refused allocation must fail the whole decode; a tree with a part missing may not
    // be reported as good.
    EXPECT_FALSE(ok);
    xtree_fini(&t);
  }
}

// OnSmallStack runs |f| on a thread with a 256 KiB stack, which a
// recursion over a deep tree would overrun.
void OnSmallStack(void (*f)(void*), void* arg) {
  // Lives on this function's stack, which is sound only because the thread is joined before the
  // function returns.
  struct Call {
    void (*f)(void*);
    void* arg;
  } call{f, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  ASSERT_EQ(pthread_create(
                &th, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->f(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Release, TreesOfAnyDepthWithoutRecursion) {
  constexpr int kDepth = 50000;
  // Not held in a Tree, whose destructor would release it on the main thread's larger stack.
  xtree_t* root = static_cast<xtree_t*>(std::malloc(sizeof(xtree_t)));
  xtree_init(root);
  xtree_t* n = root;
  for (int i = 0; i < kDepth; ++i) {
    xtree_t* c = nullptr;
    ASSERT_EQ(xtree_new_child(n, &c), 0);
    // Gives each level an attribute as well as a child, so the release has both to free all the
    // way down.
    ASSERT_EQ(xtree_new_attr(c, XATTR_NAME, XTYPE_STRING, "level"), 0);
    c->xtype = XOBJ_GROUP;
    n = c;
  }
  // Walks stop at the limit instead of running out of stack.
  EXPECT_EQ(xtree_xdrsize(root), -1);
  // A level below the root takes 32 bytes, 16 for the node and 16 for the "level" attribute, so 64
  // KiB holds about 2047 levels. With a depth limit above that, a full buffer would refuse the
  // tree before the limit did.
  std::vector<char> buf(1 << 16);
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  EXPECT_FALSE(xtree_xdr(&x, root));
  xdr_destroy(&x);
  // Even a tree compared with itself counts as different once the depth limit is hit.
  EXPECT_EQ(xtree_compare(root, root), 1);
  EXPECT_EQ(xtree_traverse(root, [](xtree_t*) {}), -1);
  Tree copy(xtree_duplicate(root));
  int levels = 0;
  for (xtree_t* c = copy.get(); c != nullptr; c = xtree_nth_child(c, 0)) ++levels;
  // Unlike the other walks, the copy does not fail at the limit; it is cut there, with the root
  // counted as the first level.
  EXPECT_EQ(levels, XTREE_MAX_DEPTH);
  OnSmallStack([](void* t) { xtree_destroy(static_cast<xtree_t*>(t)); }, root);
}

TEST(Print, LinesOfHostsNumaNodesSocketsAndCores) {
  const struct {
    const char* name;
    int cmdtype;
    int unit;
    const char* want;
  } cases[] = {
      {"detailed, host name, gigabytes", 1 | 4, UNIT_MB,
       "  Host[64G] hostA\n"
       "      NUMA[0: 1G / 32G]\n"
       "          Socket0\n"
       "              core0(*0 1)\n"
       "              core1(2)\n"
       "      NUMA[1: 0M / 32G]\n"
       "          Socket1\n"
       "              core2(3)\n"},
      {"plain, whole megabytes", 0, UNIT_UNDEFINED,
       "  Host[65536M] \n"
       "      NUMA[0: 32768M]\n"
       "          Socket\n"
       "              core(0 1)\n"
       "              core(2)\n"
       "      NUMA[1: 32768M]\n"
       "          Socket\n"
       "              core(3)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(Host());
    char host[] = "hostA";
    optST opt = {c.cmdtype, 2, c.unit, host, nullptr};
    ovxtest::ChildResult r = ovxtest::RunChild([&] {
      xtree_print(t.get(), 0, &opt);
      // Null options must print nothing: the expected text holds the tree once.
      xtree_print(t.get(), 0, nullptr);
      // Output to something other than a terminal is buffered, so it is flushed before the child
      // ends.
      std::fflush(stdout);
      return 0;
    });
    EXPECT_EQ(r.out, c.want);
  }
  // A host whose first child is a processing unit prints its list.
  Tree flat(Layout{XOBJ_HOST, 0, {{XOBJ_PU, 4}, {XOBJ_PU, 5}}, 2048});
  optST opt = {0, 0, -1, nullptr, nullptr};
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    xtree_print(flat.get(), 1, &opt);
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(r.out, "    Host[2048M](4 5) \n");
}

TEST(Log, DumpWritesALineANode) {
  // The log is opened in a child process, which keeps it out of the other tests and lets its error
  // output be captured.
  ovxtest::ChildResult r = ovxtest::RunChild([] {
    _qr_openlog("topology_test", nullptr, 1, "LOG_DEBUG2");
    Tree t(WireHost());
    // A device without a bus id, which makes the dump use its fallback text.
    xtree_t* bare = nullptr;
    xtree_new_child(t.get(), &bare);
    bare->xtype = XOBJ_PCI_DEVICE;
    dumpHostTopology(t.get(), 0);
    return 0;
  });
  EXPECT_NE(r.err.find("dumpHostTopology: level-0 Host\n"), std::string::npos) << r.err;
  // The level is the depth below the start: host 0, NUMA node 1, socket 2, cache 3, core 4.
  EXPECT_NE(r.err.find("dumpHostTopology: level-4 core\n"), std::string::npos);
  EXPECT_NE(r.err.find("dumpHostTopology: level-1 PCI Device, GPU busid = 0000:3b:00.0\n"), std::string::npos);
  EXPECT_NE(r.err.find("dumpHostTopology: level-1 PCI Device, GPU busid = UNKOWN\n"), std::string::npos);
}

TEST(HostRecords, FreeHostInfoReleasesTheTopology) {
  hostInfo h;
  // Zeroed so that freeHostInfo finds no stray pointers in the fields the test leaves unset.
  std::memset(&h, 0, sizeof h);
  Reader r(V().Bytes("tree.host"));
  // From malloc, as freeHostInfo releases the top node along with its contents.
  h.top = static_cast<xtree_t*>(std::malloc(sizeof(xtree_t)));
  xtree_init(h.top);
  ASSERT_TRUE(xtree_xdr(r.x(), h.top));
  freeHostInfo(&h);
  EXPECT_EQ(h.top, nullptr);
}

}  // namespace
