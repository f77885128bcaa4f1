// Attribute trees: the growable array, nodes and attributes, copies,
// comparing, printing and logging, and the tree's XDR wire form.
#include "lib.topology.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib.logmask.h"
#include "lib.syslog.h"
#include "lib.units.h"
#include "ovx_alloc.h"
#include "xdr/internal.h"

// Programs compiled against the header and the library agree on every byte.
static_assert(sizeof(xdata_t) == 16 && offsetof(xdata_t, xvalue) == 8);
static_assert(sizeof(xattr_t) == 24 && offsetof(xattr_t, data) == 8);
static_assert(sizeof(xarray_t) == 40 && offsetof(xarray_t, data) == 16 && offsetof(xarray_t, objKill) == 32);
static_assert(sizeof(xtree_t) == 88 && offsetof(xtree_t, attrs) == 8 && offsetof(xtree_t, children) == 48);
static_assert(sizeof(optST) == 32 && offsetof(optST, hostName) == 16);

namespace {

// Each attribute and child array grows by this many slots when it is full: 0, 5, 10 and so on,
// unless Reserve is called directly with a known count.
constexpr int kGrowth = 5;

// The smallest wire forms: an attribute is a key word and a 4-byte value, a
// node its three header words and its child count.
constexpr uint64_t kMinAttrBytes = 8;
constexpr uint64_t kMinNodeBytes = 16;

// The PU list of a printed line starts at this size and grows by it.
constexpr size_t kPuListStep = 512;

// Values from 2^63 on are not memory sizes the formatter prints.
constexpr double kMemLimit = 9223372036854775808.0;

// The relative difference of two memory values that still compare equal.
constexpr double kMemTolerance = 0.00001;

// xtype_info_t: what each value type needs, by XTYPE_ number.
struct xtype_info_t {
  const char* typeName;
  int (*fassign)(xdata_t*, int, ...);
  void (*ffree)(xdata_t*);
  // Read only when fxdrsize is null, so a row fills in one of the two.
  int xdrsize;                   // fixed size of the value on the wire
  int (*fxdrsize)(xdata_t*);     // size of a variable value
  bool_t (*fxdr)(XDR*, xdata_t*);
};

// The rows are indexed directly by data.xtype, so a new type goes in the row of its number, and
// the order here is also the order on the wire.
const xtype_info_t kTypes[] = {
    {"unknown", nullptr, nullptr, 0, nullptr, default_xdr},
    {"int", default_assign, default_free, 4, nullptr, default_xdr},
    {"unsigned int", default_assign, default_free, 4, nullptr, default_xdr},
    {"float", default_assign, default_free, 4, nullptr, default_xdr},
    {"long64", default_assign, default_free, 8, nullptr, default_xdr},
    {"string", default_assign, default_free, 0, xdata_xdrsize_string, xdata_xdr_string},
};
constexpr unsigned kTypeCount = sizeof kTypes / sizeof kTypes[0];

// Guards each index into kTypes. A type read from the wire is 12 bits wide and can be as high as
// 4095, far past the table.
bool CodableType(unsigned t) { return t != XTYPE_UNKNOWN && t < kTypeCount; }

const char* const kObjNames[] = {"UNKNOWN", "Cluster", "Host", "NUMA", "Socket", "Cache",
                                 "core", "PU", "Group", "Bridge", "PCI Device"};
const char* const kAttrNames[] = {"UNKNOWN", "Name", "Flags", "Cache Size", "Node Memory",
                                  "Node Used Memory", "L", "Bind Enable", "Node in-use"};

// Reserve makes room for |want| objects in one step; the array is unchanged
// on failure.
int Reserve(xarray_t* a, int64_t want) {
  // |want| is 64 bits wide so that callers can add a step to a capacity near INT_MAX without
  // wrapping; the sum is then refused on the next line.
  if (want <= a->capacity) return 0;
  if (want > INT_MAX || a->datasz <= 0) return XARRAY_ENOMEM;
  const size_t bytes = static_cast<size_t>(want) * static_cast<size_t>(a->datasz);
  // The result goes to a local first, so on failure a->data still points at the old block. On
  // success the block may have moved, and pointers to its slots held from before are dead.
  void* p = ovx::Realloc(a->data, bytes);
  if (p == nullptr) return XARRAY_ENOMEM;
  a->data = p;
  a->capacity = static_cast<int>(want);
  return 0;
}

char* Slot(const xarray_t* a, int i) {
  return static_cast<char*>(a->data) + static_cast<size_t>(i) * static_cast<size_t>(a->datasz);
}

xattr_t* Attrs(const xtree_t* n) { return static_cast<xattr_t*>(n->attrs.data); }
xtree_t** Kids(const xtree_t* n) { return static_cast<xtree_t**>(n->children.data); }

// The slot holds only a pointer and the node is a separate allocation, so a node keeps its address
// when its parent's array grows.
int ChildInit(void* slot) {
  auto* n = static_cast<xtree_t*>(ovx::Malloc(sizeof(xtree_t)));
  if (n == nullptr) return XARRAY_ENOMEM;
  xtree_init(n);
  *static_cast<xtree_t**>(slot) = n;
  return 0;
}

void ChildKill(void* slot) {
  xtree_destroy(*static_cast<xtree_t**>(slot));
  *static_cast<xtree_t**>(slot) = nullptr;
}

void InitAttrs(xarray_t* a) { xarray_init(a, kGrowth, sizeof(xattr_t), xattr_init, xattr_fini); }
void InitChildren(xarray_t* a) { xarray_init(a, kGrowth, sizeof(xtree_t*), ChildInit, ChildKill); }

// ReleaseChildren destroys every child of |node| with its subtree, without
// recursion, so a tree of any depth is released: a node waiting for release
// has already lost its attributes, and its attribute array's data pointer
// links it into the list of waiting nodes.
void ReleaseChildren(xtree_t* node) {
  xtree_t* waiting = nullptr;
  // Moves the children of |n| onto the waiting list and frees the pointer array. With children A
  // and B under the root and C under A, the list becomes B, A; B is freed, then A puts C on the
  // list and is freed, then C.
  auto detach = [&waiting](xtree_t* n) {
    for (int i = 0; i < n->children.count; ++i) {
      xtree_t* c = Kids(n)[i];
      if (c == nullptr) continue;
      // This must come before the link is stored: it frees the strings and the attribute block,
      // after which attrs.data is free to carry the link.
      xarray_fini(&c->attrs);
      c->attrs.data = waiting;
      waiting = c;
    }
    std::free(n->children.data);
    n->children.data = nullptr;
    n->children.count = 0;
    n->children.capacity = 0;
  };
  detach(node);
  while (waiting != nullptr) {
    xtree_t* n = waiting;
    waiting = static_cast<xtree_t*>(n->attrs.data);
    n->attrs.data = nullptr;
    // The children have to be on the list before |n| is freed, since their pointers are reachable
    // only through it.
    detach(n);
    std::free(n);
  }
}

xtree_t* NewNode() {
  xtree_t* n = nullptr;
  return ChildInit(&n) == 0 ? n : nullptr;
}

// CopyBody gives |dst| the type, id and attributes of |src| (strings
// copied); false when memory runs out, with the attributes copied so far.
bool CopyBody(xtree_t* dst, const xtree_t* src) {
  dst->xtype = src->xtype;
  dst->xid = src->xid;
  for (int i = 0; i < src->attrs.count; ++i) {
    const xattr_t& from = Attrs(src)[i];
    xattr_t* to = nullptr;
    if (xarray_new_obj(&dst->attrs, reinterpret_cast<void**>(&to)) != 0) return false;
    to->key = from.key;
    // This copies the value bits, so for a string both nodes share one pointer until the lines
    // below replace it. If the copy of the string fails, the pointer is null and not the source's,
    // so neither tree frees the other's string.
    to->data = from.data;
    if (from.data.xtype == XTYPE_STRING && from.data.xvalue.stringv != nullptr) {
      to->data.xvalue.stringv = ovx::Strdup(from.data.xvalue.stringv);
      if (to->data.xvalue.stringv == nullptr) return false;
    }
  }
  return true;
}

// Null child slots are dropped, so the copy can have fewer slots than the source. At the depth
// limit the node is copied without its children and that still counts as success.
bool Duplicate(xtree_t* dst, const xtree_t* src, int depth) {
  if (!CopyBody(dst, src)) return false;
  if (depth + 1 >= XTREE_MAX_DEPTH) return true;
  for (int i = 0; i < src->children.count; ++i) {
    const xtree_t* c = Kids(src)[i];
    if (c == nullptr) continue;
    xtree_t* nc = nullptr;
    // The new child is linked into |dst| before it is filled, so a copy that stops halfway is
    // still wholly owned by its root and one xtree_destroy releases it.
    if (xtree_new_child(dst, &nc) != 0 || !Duplicate(nc, c, depth + 1)) return false;
  }
  return true;
}

bool FilterKeeps(objtype_t t) { return t == XOBJ_NUMA || t == XOBJ_SOCKET || t == XOBJ_CORE || t == XOBJ_PU; }

// Filter adds |node| under |parent| when its type is kept, and its children
// under it or, for a skipped type, under |parent|.
bool Filter(const xtree_t* node, xtree_t* parent, int depth) {
  if (depth >= XTREE_MAX_DEPTH) return true;
  // New nodes hang from |under|. For NUMA, Cache, core the Cache is skipped and |under| stays the
  // NUMA copy, so the core becomes a direct child of the NUMA node.
  xtree_t* under = parent;
  if (FilterKeeps(node->xtype)) {
    if (xtree_new_child(parent, &under) != 0 || !CopyBody(under, node)) return false;
  }
  for (int i = 0; i < node->children.count; ++i) {
    const xtree_t* c = Kids(node)[i];
    if (c != nullptr && !Filter(c, under, depth + 1)) return false;
  }
  return true;
}

// One state is shared by the whole recursion; once |failed| is set, the loops at all levels stop
// adding children. A |num| of INT_MAX keeps each PU, as inCpuList defines it.
struct TrimState {
  const unsigned short* list;
  int num;
  bool failed = false;
};

// Trim fills |tgt| from |src| and says whether it kept anything.
bool Trim(const xtree_t* src, xtree_t* tgt, TrimState* st, int depth) {
  bool kept = false;
  for (int i = 0; i < src->children.count && !st->failed && depth + 1 < XTREE_MAX_DEPTH; ++i) {
    const xtree_t* c = Kids(src)[i];
    if (c == nullptr) continue;
    if (c->xtype == XOBJ_PU && !inCpuList(static_cast<int>(c->xid), st->list, st->num)) continue;
    xtree_t* nc = nullptr;
    if (xtree_new_child(tgt, &nc) != 0) {
      st->failed = true;
      break;
    }
    // The answer is known only after the subtree has been walked, so the child is linked first and
    // taken back if nothing was kept. With the list {2}, a core holding PUs 0 and 1 is taken back,
    // while one holding PUs 2 and 3 stays with PU 2 alone.
    if (Trim(c, nc, st, depth + 1)) {
      kept = true;
    } else {
      xtree_destroy(nc);
      // |nc| sits in the last slot, so lowering the count is enough to remove it. Without this the
      // array would keep a pointer to a freed node; xarray_new_obj clears the slot before using it
      // again.
      --tgt->children.count;
    }
  }
  // Only a PU survives on its own account. Any other node needs a kept PU below it, so a PCI
  // device without one is dropped too.
  if (!kept && src->xtype != XOBJ_PU) return false;
  // The body is copied last, so a node that is about to be dropped costs no attribute copies.
  if (!CopyBody(tgt, src)) st->failed = true;
  return true;
}

// Returns 0 for equal and 1 for different. Children are matched by position, so the same children
// in another order differ. Apart from the memory of hosts and NUMA nodes, attributes are not
// compared.
int Compare(const xtree_t* a, const xtree_t* b, int depth) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr || b == nullptr) return 1;
  if (a->xtype != b->xtype || a->xid != b->xid || a->children.count != b->children.count) return 1;
  if (a->xtype == XOBJ_HOST || a->xtype == XOBJ_NUMA) {
    const double ma = xnode_get_mem(const_cast<xtree_t*>(a));
    const double mb = xnode_get_mem(const_cast<xtree_t*>(b));
    // The tolerance is relative to |b|: against 100000 a value of 100000.5 is equal and 100002 is
    // not. When |b| has no memory the tolerance is 0, and any non-zero value in |a| differs.
    if (std::fabs(mb - ma) > std::fabs(mb) * kMemTolerance) return 1;
  }
  // Children that lie past the depth limit cannot be compared, so the trees are reported as
  // different rather than equal.
  if (a->children.count > 0 && depth + 1 >= XTREE_MAX_DEPTH) return 1;
  for (int i = 0; i < a->children.count; ++i) {
    const xtree_t* ca = Kids(a)[i];
    const xtree_t* cb = Kids(b)[i];
    if (Compare(ca, cb, depth + 1) != 0) return 1;
  }
  return 0;
}

// False means that some branch reached the depth limit. The walk still goes on with the other
// branches, so the visitor has run on each node within the limit.
template <typename Visit>
bool PreOrder(xtree_t* n, int depth, Visit& visit) {
  if (depth >= XTREE_MAX_DEPTH) return false;
  visit(n);
  bool whole = true;
  for (int i = 0; i < n->children.count; ++i) {
    xtree_t* c = Kids(n)[i];
    if (c != nullptr && !PreOrder(c, depth + 1, visit)) whole = false;
  }
  return whole;
}

template <typename Visit>
bool PostOrder(xtree_t* n, int depth, Visit& visit) {
  if (depth >= XTREE_MAX_DEPTH) return false;
  bool whole = true;
  for (int i = 0; i < n->children.count; ++i) {
    xtree_t* c = Kids(n)[i];
    if (c != nullptr && !PostOrder(c, depth + 1, visit)) whole = false;
  }
  // The node comes after its whole subtree, so a callback can gather results from the children
  // that are already done.
  visit(n);
  return whole;
}

// Printing.

// PuList is the growable text of a node's processing units.
class PuList {
 public:
  PuList() = default;
  ~PuList() { std::free(buf_); }
  // The buffer is freed by the destructor, so a copied object would free it a second time.
  PuList(const PuList&) = delete;
  PuList& operator=(const PuList&) = delete;

  void Add(const char* prefix, int id) {
    char item[32];
    const int n = std::snprintf(item, sizeof item, "%s%d ", prefix, id);
    if (n <= 0 || !Room(static_cast<size_t>(n))) return;  // out of memory: the list stops here
    // The extra byte is the terminating NUL, so the buffer is a valid string after each Add; Room
    // has counted it as well.
    std::memcpy(buf_ + len_, item, static_cast<size_t>(n) + 1);
    len_ += static_cast<size_t>(n);
  }
  // Text drops the blank after the last id.
  const char* Text() {
    // The result is never null, so it can go straight to printf. It belongs to this object and
    // lasts until the next Add or the end of the object.
    if (buf_ == nullptr) return "";
    // This shortens the stored text itself, so Text is called after the last Add; an id added
    // later would run into the one before it.
    if (len_ > 0 && buf_[len_ - 1] == ' ') buf_[--len_] = '\0';
    return buf_;
  }

 private:
  bool Room(size_t n) {
    // The 1 leaves space for the NUL. The first item takes the capacity from 0 to 512, and cap_
    // changes only once the new block is there.
    if (len_ + n + 1 <= cap_) return true;
    size_t cap = cap_;
    while (len_ + n + 1 > cap) cap += kPuListStep;
    char* p = static_cast<char*>(ovx::Realloc(buf_, cap));
    if (p == nullptr) return false;
    buf_ = p;
    cap_ = cap;
    return true;
  }
  char* buf_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// MemText formats the node's total or used memory from |unit|.
void MemText(xtree_t* node, int unit, bool used, char* out, size_t size) {
  const xattr_t* a = xtree_get_attr(node, used ? XATTR_NODE_USED_MEMORY : XATTR_NODE_MEMORY);
  const float v = a != nullptr && a->data.xtype == XTYPE_FLOAT ? a->data.xvalue.floatv : 0.0f;
  const bool letter = unit >= UNIT_KB && unit <= UNIT_ZB;
  // A NaN fails both comparisons and is handled like zero, as are negative values and those from
  // kMemLimit on. The upper bound also keeps the cast to long below within range.
  if (v > 0 && static_cast<double>(v) < kMemLimit) {
    if (!letter) {
      // The cast drops the fraction, so 2047.75 prints as 2047M.
      std::snprintf(out, size, "%ldM", static_cast<long>(v));
      return;
    }
    float scaled = v;
    int to = unit;
    // |scaled| and |to| are outputs: the number to print and the unit it is now in. |to| may
    // differ from |unit|, so it is range-checked again before it picks a letter.
    adjScaledFloat2Float(v, unit, &scaled, &to);
    std::snprintf(out, size, "%g%c", static_cast<double>(scaled),
                  to >= 0 && to <= UNIT_ZB ? QRT_UNIT_C[to] : ' ');
    return;
  }
  // Nothing to scale: zero in the given unit (a blank letter for "none");
  // the whole-number form's unit -1 gives "0M".
  if (letter || unit == UNIT_UNDEFINED) {
    std::snprintf(out, size, "0%c", QRT_UNIT_C[letter ? unit : UNIT_UNDEFINED]);
  } else {
    std::snprintf(out, size, "0M");
  }
}

void PrintLine(xtree_t* node, int depth, const optST* opt) {
  const objtype_t t = node->xtype;
  if (t != XOBJ_HOST && t != XOBJ_NUMA && t != XOBJ_SOCKET && t != XOBJ_CORE) return;
  // Four blanks per level plus the caller's offset: depth 2 with an offset of 0 gives 8. printf
  // reads a negative width as left-justify with the positive width, so it would still print
  // blanks; hence the clamp to 0.
  int width = 4 * depth + opt->options;
  if (width < 0) width = 0;
  const char* name = xtree_objType2Name(t);
  // Bit 4 of cmdtype adds socket and core ids, used memory and the in-use marks; bit 1 adds the
  // host name.
  const bool detailed = (opt->cmdtype & 4) != 0;

  PuList pus;
  const xtree_t* first = xtree_nth_child(node, 0);
  // The first child alone decides whether there is a list; PUs that come after a first child of
  // another type are not listed.
  const bool hasList = first != nullptr && first->xtype == XOBJ_PU;
  if (hasList) {
    for (int i = 0; i < node->children.count; ++i) {
      xtree_t* c = Kids(node)[i];
      if (c == nullptr || c->xtype != XOBJ_PU) continue;
      const xattr_t* inuse = detailed ? xtree_get_attr(c, XATTR_NODE_INUSE) : nullptr;
      // A star marks a PU whose in-use attribute is 1. In the detailed form, core 3 with PU 6 free
      // and PU 7 in use prints as "core3(6 *7)"; in the plain form it is "core(6 7)".
      const char* prefix = inuse != nullptr && inuse->data.xvalue.intv == 1 ? "*" : "";
      pus.Add(prefix, static_cast<int>(c->xid));
    }
  }
  const char* list = pus.Text();
  // |id| stays empty in the plain form, so sockets and cores can use the same format string for
  // both forms.
  char total[64], usedMem[64], id[16] = "";
  MemText(node, opt->unifiedunit, false, total, sizeof total);
  MemText(node, opt->unifiedunit, true, usedMem, sizeof usedMem);
  if (detailed) std::snprintf(id, sizeof id, "%u", node->xid);
  const int nid = static_cast<int>(node->xid);

  switch (t) {
    case XOBJ_HOST: {
      const char* host = (opt->cmdtype & 1) != 0 && opt->hostName != nullptr ? opt->hostName : "";
      if (hasList) {
        std::printf("%*s%s[%s](%s) %s\n", width, "", name, total, list, host);
      } else {
        std::printf("%*s%s[%s] %s\n", width, "", name, total, host);
      }
      break;
    }
    case XOBJ_NUMA:
      // A NUMA line shows its id in both forms; the detailed one puts used memory before the
      // total, as in "NUMA[0: 1024M / 65536M] (0 1)".
      if (detailed && hasList) {
        std::printf("%*s%s[%d: %s / %s] (%s)\n", width, "", name, nid, usedMem, total, list);
      } else if (detailed) {
        std::printf("%*s%s[%d: %s / %s]\n", width, "", name, nid, usedMem, total);
      } else if (hasList) {
        std::printf("%*s%s[%d: %s] (%s)\n", width, "", name, nid, total, list);
      } else {
        std::printf("%*s%s[%d: %s]\n", width, "", name, nid, total);
      }
      break;
    case XOBJ_SOCKET:
      if (hasList) {
        std::printf("%*s%s%s (%s)\n", width, "", name, id, list);
      } else {
        std::printf("%*s%s%s\n", width, "", name, id);
      }
      break;
    default:  // core
      if (hasList) {
        std::printf("%*s%s%s(%s)\n", width, "", name, id, list);
      } else {
        std::printf("%*s%s%s\n", width, "", name, id);
      }
      break;
  }
}

// |depth| sets the indentation and |level| bounds the recursion. They are separate because |depth|
// starts where the caller wants and does not grow at a cache.
void Print(xtree_t* node, int depth, const optST* opt, int level) {
  PrintLine(node, depth, opt);
  if (level + 1 >= XTREE_MAX_DEPTH) return;
  for (int i = 0; i < node->children.count; ++i) {
    xtree_t* c = Kids(node)[i];
    if (c == nullptr) continue;
    // The parent's line has already listed the PUs, so the first one ends the walk over this
    // node's children.
    if (c->xtype == XOBJ_PU) break;
    if (c->xtype == XOBJ_CORE) {
      // A core is printed without descending, as its PUs are part of its own line. For a host at
      // depth 0 with a cache and a core below that, the core is printed at depth 1, just as if the
      // cache were not there.
      PrintLine(c, depth + 1, opt);
    } else {
      // A cache adds no line and no indentation.
      Print(c, c->xtype == XOBJ_CACHE ? depth : depth + 1, opt, level + 1);
    }
  }
}

void Dump(xtree_t* node, int depth, int level) {
  if (level >= XTREE_MAX_DEPTH) return;
  const char* name = xtree_objType2Name(node->xtype);
  // The bus id goes first: a PCI device is logged with it even if it also carries the
  // available-GPU attribute.
  if (node->xtype == XOBJ_PCI_DEVICE) {
    const xattr_t* bus = xtree_get_attr(node, XATTR_GPU_BUSID);
    const char* id = bus != nullptr && bus->data.xtype == XTYPE_STRING && bus->data.xvalue.stringv != nullptr
                         ? bus->data.xvalue.stringv
                         : "UNKOWN";
    qr_syslog(LOG_DEBUG2, "%s: level-%d %s, GPU busid = %s", "dumpHostTopology", depth, name, id);
  } else if (const xattr_t* gpus = xtree_get_attr(node, XATTR_AVAIL_GPUS)) {
    qr_syslog(LOG_DEBUG2, "%s: level-%d %s, avail gpus = %d", "dumpHostTopology", depth, name,
              gpus->data.xvalue.intv);
  } else {
    qr_syslog(LOG_DEBUG2, "%s: level-%d %s", "dumpHostTopology", depth, name);
  }
  for (int i = 0; i < node->children.count; ++i) {
    xtree_t* c = Kids(node)[i];
    if (c != nullptr) Dump(c, depth + 1, level + 1);
  }
}

// Wire form.

int NonNullChildren(const xtree_t* n) {
  // Null slots have no wire form. EncodeNode sends this number and not children.count, or the
  // reader would wait for nodes that are never written.
  int k = 0;
  for (int i = 0; i < n->children.count; ++i) k += Kids(n)[i] != nullptr;
  return k;
}

// The order on the wire is type, id, attribute count, attributes, child count, children.
// DecodeNode reads the same order and NodeSize adds up the same parts, so the three change
// together.
bool EncodeNode(XDR* xdrs, xtree_t* n, int depth) {
  if (depth >= XTREE_MAX_DEPTH) return false;
  u_int type = n->xtype, id = n->xid;
  int na = n->attrs.count;
  if (!xdr_u_int(xdrs, &type) || !xdr_u_int(xdrs, &id) || !xdr_int(xdrs, &na)) return false;
  for (int i = 0; i < na; ++i) {
    // An attribute whose type is unknown makes the whole encoding fail, since the reader would
    // refuse it.
    if (!xattr_xdr(xdrs, &Attrs(n)[i])) return false;
  }
  int nc = NonNullChildren(n);
  if (!xdr_int(xdrs, &nc)) return false;
  for (int i = 0; i < n->children.count; ++i) {
    xtree_t* c = Kids(n)[i];
    if (c != nullptr && !EncodeNode(xdrs, c, depth + 1)) return false;
  }
  return true;
}

// ReadCount reads a count and checks it against the limit and against what
// the stream can still hold, before anything is allocated for it.
bool ReadCount(XDR* xdrs, int limit, uint64_t minBytes, int* out) {
  int n = 0;
  if (!xdr_int(xdrs, &n) || n < 0 || n > limit) return false;
  // A count of 1000 attributes needs at least 8000 more bytes in the stream, so a short message
  // cannot cause a large allocation. The product is taken in 64 bits and cannot wrap.
  if (!ovx::XdrHasRoom(xdrs, static_cast<uint64_t>(n) * minBytes)) return false;
  *out = n;
  return true;
}

bool DecodeNode(XDR* xdrs, xtree_t* n, int depth) {
  if (depth >= XTREE_MAX_DEPTH) return false;
  // An array that holds nothing yet is (re)initialised; one that holds
  // something keeps it and is appended to.
  if (n->attrs.capacity == 0 && n->attrs.count == 0) InitAttrs(&n->attrs);
  if (n->children.capacity == 0 && n->children.count == 0) InitChildren(&n->children);
  // An array kept from before may have been set up for other elements. The slots below are used as
  // xattr_t and as node pointers, so any other element size is refused.
  if (n->attrs.datasz != static_cast<int>(sizeof(xattr_t)) ||
      n->children.datasz != static_cast<int>(sizeof(xtree_t*))) {
    return false;
  }
  u_int type = 0, id = 0;
  if (!xdr_u_int(xdrs, &type) || !xdr_u_int(xdrs, &id)) return false;
  n->xtype = type;
  n->xid = id;
  int na = 0;
  if (!ReadCount(xdrs, XTREE_MAX_ATTRS, kMinAttrBytes, &na)) return false;
  // Reserved at once: the count is known and checked, and five at a time
  // would copy a wide node over and over.
  if (Reserve(&n->attrs, static_cast<int64_t>(n->attrs.count) + na) != 0) return false;
  for (int i = 0; i < na; ++i) {
    xattr_t* a = nullptr;
    // The slot is counted before its value is read. If the read fails, it holds either the unknown
    // type or a value already set to zero, and both can be released with the rest of the tree.
    if (xarray_new_obj(&n->attrs, reinterpret_cast<void**>(&a)) != 0 || !xattr_xdr(xdrs, a)) return false;
  }
  int nc = 0;
  if (!ReadCount(xdrs, XTREE_MAX_CHILDREN, kMinNodeBytes, &nc)) return false;
  if (Reserve(&n->children, static_cast<int64_t>(n->children.count) + nc) != 0) return false;
  for (int i = 0; i < nc; ++i) {
    xtree_t* c = nullptr;
    // The child belongs to |n| before it is decoded, so after a failure at any depth the caller
    // still releases everything through the top node.
    if (xtree_new_child(n, &c) != 0 || !DecodeNode(xdrs, c, depth + 1)) return false;
  }
  return true;
}

// The sum is kept in 64 bits, and -1 from a subtree is passed up unchanged. A node with an int and
// a 3-character string takes 16 + 8 + 12 = 36 bytes; a child with no attributes adds 16 more.
int64_t NodeSize(xtree_t* n, int depth) {
  if (depth >= XTREE_MAX_DEPTH) return -1;
  int64_t size = 16;  // type, id, attribute count, child count
  for (int i = 0; i < n->attrs.count; ++i) size += xattr_xdrsize(&Attrs(n)[i]);
  for (int i = 0; i < n->children.count; ++i) {
    xtree_t* c = Kids(n)[i];
    if (c == nullptr) continue;
    const int64_t s = NodeSize(c, depth + 1);
    if (s < 0) return -1;
    size += s;
    if (size > INT_MAX) return -1;
  }
  return size;
}

}  // namespace

extern "C" {

// Nothing is allocated until the first object is added. Nothing is released either, so calling
// this on an array that owns a block loses that block.
int xarray_init(xarray_t* array, int capdelta, int datasz, xarray_obj_init_func_t objInit,
                xarray_obj_kill_func_t objKill) {
  array->count = 0;
  array->capacity = 0;
  array->capdelta = capdelta;
  array->datasz = datasz;
  array->data = nullptr;
  array->objInit = objInit;
  array->objKill = objKill;
  return 0;
}

// The pointer handed back goes straight into the array's block and is valid only until the array
// next grows. On failure |objp| is not written.
int xarray_new_obj(xarray_t* array, void** objp) {
  if (array->count >= array->capacity) {
    const int step = array->capdelta > 0 ? array->capdelta : 1;
    const int r = Reserve(array, static_cast<int64_t>(array->capacity) + step);
    if (r != 0) return r;
  }
  char* slot = Slot(array, array->count);
  // objInit may set only part of the object, and the slot may hold old bytes from realloc or from
  // a removed child, so it is cleared first.
  std::memset(slot, 0, static_cast<size_t>(array->datasz));
  if (array->objInit != nullptr) {
    const int r = array->objInit(slot);
    // The count has not been raised yet, so xarray_fini never runs objKill on a slot whose init
    // failed.
    if (r < 0) return r;
  }
  ++array->count;
  *objp = slot;
  return 0;
}

// Copies the bytes without calling objInit, yet xarray_fini will run objKill on the slot, so
// whatever the object owns passes to the array. |obj| must not point into this same array, because
// growing can move the block before the copy.
int xarray_add_obj(xarray_t* array, const void* obj) {
  if (array->count >= array->capacity) {
    const int step = array->capdelta > 0 ? array->capdelta : 1;
    const int r = Reserve(array, static_cast<int64_t>(array->capacity) + step);
    if (r != 0) return r;
  }
  std::memcpy(Slot(array, array->count), obj, static_cast<size_t>(array->datasz));
  ++array->count;
  return 0;
}

void xarray_fini(xarray_t* array) {
  if (array->objKill != nullptr) {
    // The kill function runs while the block still exists, and only on counted slots. The element
    // size, step and callbacks are left in place, so the array can be filled again without another
    // init.
    for (int i = 0; i < array->count; ++i) array->objKill(Slot(array, i));
  }
  std::free(array->data);
  array->data = nullptr;
  array->count = 0;
  array->capacity = 0;
}

int xattr_init(void* attr) {
  // The unknown type makes default_free leave the value alone, so an attribute that was never
  // assigned can be released.
  static_cast<xattr_t*>(attr)->data.xtype = XTYPE_UNKNOWN;
  return 0;
}

void xattr_fini(void* attr) { default_free(&static_cast<xattr_t*>(attr)->data); }

// The old value is overwritten and not freed, so a caller that replaces a string calls
// default_free first, as xtree_new_attr does. An unlisted type is stored and reads no argument.
int xdata_va_assign(xdata_t* data, xtype_id_t type, va_list args) {
  data->xtype = type;
  switch (type) {
    case XTYPE_INT:
      data->xvalue.intv = va_arg(args, int);
      break;
    case XTYPE_UINT:
      data->xvalue.uintv = va_arg(args, unsigned int);
      break;
    case XTYPE_FLOAT:
      // A float passed through "..." arrives as a double, so reading it as float would be
      // undefined.
      data->xvalue.floatv = static_cast<float>(va_arg(args, double));
      break;
    case XTYPE_LONG64:
      // The caller has to pass a real 64-bit value; a plain int is not widened when it goes
      // through "...".
      data->xvalue.longv = va_arg(args, int64_t);
      break;
    case XTYPE_STRING: {
      const char* s = va_arg(args, const char*);
      // The attribute owns its own copy. A null string is stored as null and is not an error,
      // whereas a failed copy is.
      data->xvalue.stringv = s != nullptr ? ovx::Strdup(s) : nullptr;
      if (s != nullptr && data->xvalue.stringv == nullptr) return XARRAY_ENOMEM;
      break;
    }
    default:
      break;
  }
  return 0;
}

int default_assign(xdata_t* data, int type, ...) {
  va_list ap;
  va_start(ap, type);
  const int r = xdata_va_assign(data, static_cast<xtype_id_t>(type), ap);
  va_end(ap);
  return r;
}

void default_free(xdata_t* data) {
  if (data->xtype == XTYPE_STRING) {
    std::free(data->xvalue.stringv);
    // The type stays a string, so the null is what makes a second call free nothing.
    data->xvalue.stringv = nullptr;
  }
}

int xtree_init(xtree_t* node) {
  node->xtype = 0;
  node->xid = 0;
  InitAttrs(&node->attrs);
  InitChildren(&node->children);
  return 0;
}

// Releases what the node holds but not the node, for trees embedded in another record. Both arrays
// keep their setup, so the node can be filled again; its type and id are unchanged.
void xtree_fini(xtree_t* node) {
  if (node == nullptr) return;
  ReleaseChildren(node);
  xarray_fini(&node->attrs);
}

// For nodes that live on the heap by themselves. A child still linked to a parent must not be
// passed here, as the parent would release it again.
void xtree_destroy(xtree_t* node) {
  if (node == nullptr) return;
  xtree_fini(node);
  std::free(node);
}

// A linear search that returns the first match. The pointer goes into the attribute array, so
// adding an attribute may invalidate it.
xattr_t* xtree_get_attr(xtree_t* node, xkey_t key) {
  if (node == nullptr) return nullptr;
  for (int i = 0; i < node->attrs.count; ++i) {
    if (Attrs(node)[i].key == key) return &Attrs(node)[i];
  }
  return nullptr;
}

// Sets the attribute, replacing the value if the key exists, so keys added this way stay unique.
// |node| must not be null, and the argument after |xtype| must have the type that |xtype| names.
int xtree_new_attr(xtree_t* node, xkey_t key, int xtype, ...) {
  xattr_t* a = xtree_get_attr(node, key);
  if (a == nullptr) {
    const int r = xarray_new_obj(&node->attrs, reinterpret_cast<void**>(&a));
    if (r != 0) return r;
    a->key = key;
  } else {
    // The old string is gone before the new one is copied, so the argument must not be this
    // attribute's own current string.
    default_free(&a->data);
  }
  va_list ap;
  va_start(ap, xtype);
  const int r = xdata_va_assign(&a->data, static_cast<xtype_id_t>(xtype), ap);
  va_end(ap);
  return r;
}

xattr_t* xtree_nth_attr(xtree_t* node, int n) {
  if (node == nullptr || n < 0 || n >= node->attrs.count) return nullptr;
  return &Attrs(node)[n];
}

// The new node belongs to |node|, and |*childp| stays valid when more siblings are added, unlike
// the pointers into the attribute array.
int xtree_new_child(xtree_t* node, xtree_t** childp) {
  void* slot = nullptr;
  const int r = xarray_new_obj(&node->children, &slot);
  if (r != 0) return r;
  *childp = *static_cast<xtree_t**>(slot);
  return 0;
}

// On success |node| owns |child| and will destroy it, so it must not hang in a second tree; on
// failure it remains the caller's. A null child is stored as an empty slot, which is why the walks
// test for null.
int xtree_add_child(xtree_t* node, xtree_t* child) { return xarray_add_obj(&node->children, &child); }

xtree_t* xtree_nth_child(xtree_t* node, int n) {
  if (node == nullptr || n < 0 || n >= node->children.count) return nullptr;
  return Kids(node)[n];
}

const char* xtree_objType2Name(objtype_t type) {
  return type < sizeof kObjNames / sizeof kObjNames[0] ? kObjNames[type] : kObjNames[0];
}

const char* xtree_attrKey2Name(xkey_t key) {
  return key < sizeof kAttrNames / sizeof kAttrNames[0] ? kAttrNames[key] : kAttrNames[0];
}

xtree_t* xtree_getSpecificNode(xtree_t* top, int idx, objtype_t xtype) {
  struct Finder {
    int idx;
    objtype_t type;
    xtree_t* Find(xtree_t* n, int depth) const {
      if (depth >= XTREE_MAX_DEPTH) return nullptr;
      for (int i = 0; i < n->children.count; ++i) {
        xtree_t* c = Kids(n)[i];
        if (c == nullptr) continue;
        if (c->xtype == type) {
          // |idx| is the position among one parent's children, not a running number over the tree.
          // With two sockets of four cores each, index 2 gives the third core of the first socket.
          // If a parent has too few children, the search goes on to the next one.
          if (i == idx) return c;
          continue;
        }
        // Relies on type numbers growing from the top of the tree downward: a child already past
        // the wanted type cannot contain it. The break also skips the siblings after it.
        if (c->xtype > type) break;
        if (xtree_t* hit = Find(c, depth + 1)) return hit;
      }
      return nullptr;
    }
  };
  if (top == nullptr) return nullptr;
  return Finder{idx, xtype}.Find(top, 0);
}

int xtree_traverse(xtree_t* node, void (*func)(xtree_t*)) {
  if (node == nullptr || func == nullptr) return -1;
  auto visit = [func](xtree_t* n) { func(n); };
  // -1 can also mean that a branch was cut at the depth limit; by then |func| has been called on
  // the nodes within it.
  return PreOrder(node, 0, visit) ? 0 : -1;
}

int xtree_traverse_backRoot(xtree_t* node, void* ptr, void (*func)(xtree_t*, void*)) {
  if (node == nullptr || func == nullptr) return -1;
  auto visit = [func, ptr](xtree_t* n) { func(n, ptr); };
  return PostOrder(node, 0, visit) ? 0 : -1;
}

int xtree_getNodeAmt(xtree_t* top, objtype_t xtype) {
  struct Counter {
    objtype_t type;
    int Count(const xtree_t* n, int depth) const {
      if (depth >= XTREE_MAX_DEPTH) return 0;
      int k = 0;
      for (int i = 0; i < n->children.count; ++i) {
        const xtree_t* c = Kids(n)[i];
        if (c == nullptr) continue;
        // A match is counted and not searched further, so a Group inside a Group counts once.
        // |top| itself is not counted.
        k += c->xtype == type ? 1 : Count(c, depth + 1);
      }
      return k;
    }
  };
  if (top == nullptr) return 0;
  return Counter{xtype}.Count(top, 0);
}

// A missing attribute and one of another type both read as 0, so two nodes without memory compare
// as equal.
float xnode_get_mem(xtree_t* node) {
  const xattr_t* a = xtree_get_attr(node, XATTR_NODE_MEMORY);
  return a != nullptr && a->data.xtype == XTYPE_FLOAT ? a->data.xvalue.floatv : 0.0f;
}

int inCpuList(int id, const unsigned short* cpu_list, int num) {
  // INT_MAX stands for "all CPUs" and is tested before the list, which may then be null.
  if (num == INT_MAX) return 1;
  if (cpu_list == nullptr) return 0;
  for (int i = 0; i < num; ++i) {
    if (cpu_list[i] == id) return 1;
  }
  return 0;
}

// The caller owns the result and releases it with xtree_destroy. It is null when |from| is null or
// the root cannot be allocated; if memory runs out later, the part copied so far is returned.
xtree_t* xtree_duplicate(xtree_t* from) {
  if (from == nullptr) return nullptr;
  xtree_t* root = NewNode();
  if (root != nullptr) Duplicate(root, from, 0);
  return root;
}

xtree_t* xtree_filter(xtree_t* from) {
  if (from == nullptr) return nullptr;
  xtree_t* root = NewNode();
  // The root takes the body of |from| whatever its type. For a host, Filter then skips the host
  // itself and hangs the kept nodes directly under this root.
  if (root != nullptr && CopyBody(root, from)) Filter(from, root, 0);
  return root;
}

xtree_t* xtree_trim(xtree_t* old, const unsigned short* cpu_list, int num) {
  if (old == nullptr) return nullptr;
  xtree_t* root = NewNode();
  if (root == nullptr) return nullptr;
  // The root is returned even when no PU matched; it then has the body of |old| and no children.
  TrimState st{cpu_list, num};
  // A root that kept something has its body already.
  if (!Trim(old, root, &st, 0) && !st.failed) CopyBody(root, old);
  return root;
}

int xtree_compare(xtree_t* oldTop, xtree_t* newTop) { return Compare(oldTop, newTop, 0); }

void xtree_print(xtree_t* node, int depth, optST* optSt) {
  if (node == nullptr || optSt == nullptr) return;
  Print(node, depth, optSt, 0);
}

void dumpHostTopology(xtree_t* node, int depth) {
  if (node != nullptr) Dump(node, depth, 0);
}

bool_t xtree_xdr(XDR* xdrs, xtree_t* tree) {
  if (xdrs == nullptr || tree == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return EncodeNode(xdrs, tree, 0);
    case XDR_DECODE:
      // |tree| must be zeroed or initialised beforehand, because DecodeNode looks at its counts
      // and capacities to decide whether to set up the arrays. After a failure it holds what had
      // arrived and still has to be released.
      return DecodeNode(xdrs, tree, 0);
    case XDR_FREE:
      // A tree embedded in a decoded record owns what it decoded.
      xtree_fini(tree);
      return TRUE;
  }
  return FALSE;
}

// Gives 0 for a null tree and -1 for one that NodeSize finds too deep or too large, so the result
// is checked before it is used as a buffer size.
int xtree_xdrsize(xtree_t* tree) {
  if (tree == nullptr) return 0;
  return static_cast<int>(NodeSize(tree, 0));
}

bool_t xattr_xdr(XDR* xdrs, xattr_t* attr) {
  if (xdrs == nullptr || attr == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      xattr_fini(attr);
      return TRUE;
    case XDR_ENCODE: {
      const unsigned t = attr->data.xtype;
      if (!CodableType(t)) return FALSE;
      // One word carries both: the type in the upper 12 bits and the key in the lower 20. A float,
      // row 3 of kTypes, with key 4 becomes 0x300004. Keys therefore have to fit in 20 bits.
      u_int word = (t << 20) | (attr->key & 0xFFFFFu);
      return xdr_u_int(xdrs, &word) && kTypes[t].fxdr(xdrs, &attr->data);
    }
    case XDR_DECODE: {
      u_int word = 0;
      if (!xdr_u_int(xdrs, &word)) return FALSE;
      const unsigned t = word >> 20;
      // Checked before |attr| is touched and before the type indexes kTypes, so a refused
      // attribute is left as it was.
      if (!CodableType(t)) return FALSE;
      attr->key = word & 0xFFFFFu;
      attr->data.xtype = static_cast<xtype_id_t>(t);
      attr->data.xvalue.longv = 0;  // a string that fails to arrive stays null
      return kTypes[t].fxdr(xdrs, &attr->data);
    }
  }
  return FALSE;
}

int xattr_xdrsize(xattr_t* attr) {
  if (attr == nullptr || !CodableType(attr->data.xtype)) return 0;
  const xtype_info_t& info = kTypes[attr->data.xtype];
  // The 4 is the key word. An int attribute takes 8 bytes, a long64 12, and the string "eth0" 4 +
  // 4 + 4 = 12.
  return 4 + (info.fxdrsize != nullptr ? info.fxdrsize(&attr->data) : info.xdrsize);
}

// data->xtype selects the member of the union, so it has to be set before decoding; xattr_xdr does
// this from the key word.
bool_t default_xdr(XDR* xdrs, xdata_t* data) {
  if (xdrs == nullptr || data == nullptr) return FALSE;
  switch (data->xtype) {
    case XTYPE_INT:
      return xdr_int(xdrs, &data->xvalue.intv);
    case XTYPE_UINT:
      return xdr_u_int(xdrs, &data->xvalue.uintv);
    case XTYPE_FLOAT:
      return xdr_float(xdrs, &data->xvalue.floatv);
    case XTYPE_LONG64:
      return xdr_LONG64(xdrs, &data->xvalue.longv);
    case XTYPE_STRING:
      return xdata_xdr_string(xdrs, data);
    default:
      return FALSE;
  }
}

bool_t xdata_xdr_string(XDR* xdrs, xdata_t* data) {
  if (xdrs == nullptr || data == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      default_free(data);
      return TRUE;
    case XDR_ENCODE: {
      char empty[] = "";
      // A null string is sent as an empty one, so the reader cannot tell the two apart. It takes
      // the 4 bytes that xdata_xdrsize_string reports for null.
      char* s = data->xvalue.stringv != nullptr ? data->xvalue.stringv : empty;
      return xdr_string(xdrs, &s, XTREE_MAX_STRING);
    }
    case XDR_DECODE: {
      char* s = nullptr;
      if (!ovx::XdrHeapString(xdrs, &s, XTREE_MAX_STRING)) return FALSE;
      // The old pointer is overwritten and not freed, so |data| must not own a string at this
      // point; xattr_xdr has set the value to zero.
      data->xvalue.stringv = s;
      return TRUE;
    }
  }
  return FALSE;
}

int xdata_xdrsize_string(xdata_t* data) {
  if (data == nullptr || data->xvalue.stringv == nullptr) return 4;
  const size_t n = std::strlen(data->xvalue.stringv);
  // Leaves room for the length word and up to 3 bytes of padding, so the sum below fits in an int.
  // A 5-character string gives 4 + 8 = 12.
  if (n > static_cast<size_t>(INT_MAX) - 8) return INT_MAX;
  return 4 + static_cast<int>(ovx::XdrPadded(n));
}

bool_t xdr_LONG64(XDR* xdrs, int64_t* value) {
  if (xdrs == nullptr || value == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE) return TRUE;
  int hi = 0, lo = 0;
  if (xdrs->x_op == XDR_ENCODE) {
    if (*value == -1) {
      // -1 travels as the words 0 and -1, the one case in which a negative word is sent.
      lo = -1;
    } else {
      // Bits 63 and 31 do not travel: each word stays a non-negative int.
      const uint64_t u = static_cast<uint64_t>(*value);
      hi = static_cast<int>((u >> 32) & 0x7FFFFFFFu);
      lo = static_cast<int>(u & 0x7FFFFFFFu);
    }
  }
  // The high word goes first, and the two make up the 8 bytes that kTypes gives for long64.
  if (!xdr_int(xdrs, &hi) || !xdr_int(xdrs, &lo)) return FALSE;
  // The low word is sign-extended before it is merged: words 0 and -1 give 64 one bits, which is
  // -1 again. A non-negative low word adds nothing above bit 31, so 5000000000 goes out as 1 and
  // 0x2A05F200 and comes back unchanged.
  if (xdrs->x_op == XDR_DECODE) {
    *value = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) |
                                  static_cast<uint64_t>(static_cast<int64_t>(lo)));
  }
  return TRUE;
}

}  // extern "C"
