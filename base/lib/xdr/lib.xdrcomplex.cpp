// The self-describing structure encoding: description tables compiled into
// layouts, the metadata, the object graph, encoding, the two-pass decoder
// with its typed links and exact release, free mode, sizes and JSON.
#include "lib.xdrcomplex.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "internal.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.syslog.h"
#include "lib.topology.h"
#include "lib.xdr.h"
#include "ovx_alloc.h"

static_assert(sizeof(xdr_primitive_t) == 48 && offsetof(xdr_primitive_t, xdrsize_val) == 24);
static_assert(sizeof(xdr_structinfo_t) == 48 && offsetof(xdr_structinfo_t, offset) == 16 &&
              offsetof(xdr_structinfo_t, type) == 24 && offsetof(xdr_structinfo_t, structinfo) == 40);
static_assert(sizeof(opaqueData) == 16 && offsetof(opaqueData, data) == 8);
static_assert(sizeof(DockerImgVer) == 24 && sizeof(DockerImgInfo) == 24);
static_assert(sizeof(hostDockerImgs) == 16 && sizeof(clsDockerImgs) == 32 && offsetof(clsDockerImgs, images) == 24);

namespace {

// What a decoder accepts from a peer: metadata entries, fields an entry,
// rows a local table, nesting of JSON output.
constexpr int kMaxMeta = 4096;
constexpr int kMaxFields = 4096;
constexpr int kMaxRows = 4096;
constexpr int kMaxJsonDepth = 256;

// Every XDR value takes at least one word: the least bytes of an element of
// a primitive object, and of a field whose slot is not fixed.
constexpr int64_t kMinValueBytes = 4;
constexpr int kPointerSlot = 4;
constexpr int kNoObject = -1;

// Vec is a growable array of plain values on the library's allocator, so
// that an exhausted memory fails the call instead of the process.
template <typename T>
class Vec {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Vec() = default;
  ~Vec() { std::free(p_); }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;

  bool Reserve(size_t n) {
    if (n <= cap_) return true;
    if (n > SIZE_MAX / 2 / sizeof(T)) return false;
    size_t c = cap_ != 0 ? cap_ : 8;
    while (c < n) c *= 2;
    T* q = static_cast<T*>(ovx::Realloc(p_, c * sizeof(T)));
    if (q == nullptr) return false;
    p_ = q;
    cap_ = c;
    return true;
  }
  bool Push(const T& v) {
    if (n_ == cap_ && !Reserve(n_ + 1)) return false;
    p_[n_++] = v;
    return true;
  }
  // Zeroed grows the array to |n| zeroed values.
  bool Zeroed(size_t n) {
    if (!Reserve(n)) return false;
    if (n > n_) std::memset(static_cast<void*>(p_ + n_), 0, (n - n_) * sizeof(T));
    n_ = n;
    return true;
  }
  void Pop() { --n_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  T& Back() { return p_[n_ - 1]; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

 private:
  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// IndexTable maps keys to indexes into the caller's own array, by open
// addressing. A slot holds the index and 32 bits of the key's hash (which
// also place it); the caller's keyOf(index) gives the key, read only when
// those bits agree.
class IndexTable {
 public:
  IndexTable() = default;
  ~IndexTable() { std::free(slots_); }
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;

  template <typename KeyOf>
  int Find(uint64_t key, KeyOf keyOf) const {
    size_t at = 0;
    return Probe(key, Hash(key), keyOf, &at);
  }

  // Add finds |key| or, when it is not there, stores |value| for it and
  // returns -1. -2 when memory runs out.
  template <typename KeyOf>
  int Add(uint64_t key, int value, KeyOf keyOf) {
    if ((used_ + 1) * 4 > cap_ * 3 && !Grow()) return -2;
    const uint32_t h = Hash(key);
    size_t at = 0;
    const int found = Probe(key, h, keyOf, &at);
    if (found >= 0) return found;
    slots_[at] = Slot(h, value);
    ++used_;
    return -1;
  }

 private:
  static uint32_t Hash(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<uint32_t>(k);
  }
  static uint64_t Slot(uint32_t h, int value) {
    return (static_cast<uint64_t>(h) << 32) | (static_cast<uint64_t>(static_cast<uint32_t>(value)) + 1);
  }
  // Probe returns the key's index, or -1 with the empty slot it would take.
  template <typename KeyOf>
  int Probe(uint64_t key, uint32_t h, KeyOf keyOf, size_t* at) const {
    if (cap_ == 0) return -1;
    for (size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
      const uint64_t s = slots_[i];
      if (s == 0) {
        *at = i;
        return -1;
      }
      const int v = static_cast<int>(static_cast<uint32_t>(s) - 1);
      if ((s >> 32) == h && keyOf(v) == key) return v;
    }
  }
  bool Grow() {
    const size_t cap = cap_ != 0 ? cap_ * 2 : 32;
    auto* s = static_cast<uint64_t*>(ovx::Calloc(cap, sizeof(uint64_t)));
    if (s == nullptr) return false;
    for (size_t i = 0; i < cap_; ++i) {
      if (slots_[i] == 0) continue;
      size_t j = (slots_[i] >> 32) & (cap - 1);
      while (s[j] != 0) j = (j + 1) & (cap - 1);
      s[j] = slots_[i];
    }
    std::free(slots_);
    slots_ = s;
    cap_ = cap;
    return true;
  }
  uint64_t* slots_ = nullptr;
  size_t cap_ = 0;
  size_t used_ = 0;
};

uint64_t AddrKey(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uint64_t IdKey(int id) { return static_cast<uint64_t>(static_cast<uint32_t>(id)) + 1; }

// Desc is what the elements of an object are: records of a table or values
// of a primitive (exactly one is set).
struct Desc {
  const xdr_structinfo_t* table;
  const xdr_primitive_t* prim;
  bool operator==(const Desc& o) const { return table == o.table && prim == o.prim; }
  const void* Key() const { return table != nullptr ? static_cast<const void*>(table) : prim; }
};

enum class Kind : uint8_t { kCharArray, kString, kVariable, kFixed, kPointer, kArray };

// Row is one compiled table row.
// Leaf types whose codec the engine calls directly, not through the
// descriptor's variadic slot.
enum class Builtin : uint8_t { kNone, kInt, kLong, kDouble, kFloat, kTime };

struct Row {
  int fieldId;
  Kind kind;
  Builtin builtin;       // of a fixed element
  int slot;              // slot code on the wire: -3, -2, -1 or bytes
  int capacity;          // of a character array
  int64_t offset;
  int64_t countOffset;   // of an array's count field, -1 when it has none
  Desc target;           // what a pointer or array leads to
  const xdr_primitive_t* prim;  // of an element
  const char* name;
  mutable const struct Info* targetInfo;  // |target|'s, once asked for
  int pointer;           // the row's place among the table's pointer rows
};

// Layout is one compiled table.
struct Layout {
  const xdr_structinfo_t* table;
  int64_t recordSize;
  Row* rows;
  int nrows;
  int npointers;       // pointer and array rows
  int64_t fixedBytes;  // contents bytes of an element that do not depend on its values
  bool variable;       // some row's size depends on the element's values
};

// Info is one table or primitive as a call knows it: its layout (tables)
// and its metadata entry in the message being encoded (-1: none yet).
struct Info {
  Desc desc;
  const Layout* layout;
  int entry;
};

bool IsPointer(Kind k) { return k == Kind::kPointer || k == Kind::kArray; }

void LogFailed(int level, const char* fn, const char* call) {
  qr_syslog(level, _i18n_msg_get(qr_catd, QR_NL_FAILN, 1, "%s: %s() failed."), fn, call);
}

// Tables compiles each table once per call and keeps the layouts.
class Tables {
 public:
  Tables() = default;
  ~Tables() {
    for (size_t i = 0; i < layouts_.size(); ++i) {
      std::free(layouts_[i]->rows);
      std::free(layouts_[i]);
    }
    for (size_t i = 0; i < infos_.size(); ++i) std::free(infos_[i]);
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  // Get returns the layout of |table|, valid as long as the Tables, or null
  // for a malformed table or no memory.
  const Layout* Get(const xdr_structinfo_t* table) {
    auto keyOf = [this](int v) { return AddrKey(layouts_[static_cast<size_t>(v)]->table); };
    const int i = index_.Find(AddrKey(table), keyOf);
    if (i >= 0) return layouts_[static_cast<size_t>(i)];
    auto* l = static_cast<Layout*>(ovx::Malloc(sizeof(Layout)));
    if (l == nullptr) return nullptr;
    if (!Compile(table, l)) {
      std::free(l);
      return nullptr;
    }
    if (!layouts_.Push(l)) {
      std::free(l->rows);
      std::free(l);
      return nullptr;
    }
    // Without the index entry the layout stays owned; the next Get compiles
    // the table again.
    if (index_.Add(AddrKey(table), static_cast<int>(layouts_.size() - 1), keyOf) != -1) return nullptr;
    return l;
  }

  // InfoOf returns the one Info of |d|, or null (malformed table, no memory).
  Info* InfoOf(const Desc& d) {
    auto keyOf = [this](int v) { return AddrKey(infos_[static_cast<size_t>(v)]->desc.Key()); };
    const int i = infoIndex_.Find(AddrKey(d.Key()), keyOf);
    if (i >= 0) return infos_[static_cast<size_t>(i)];
    const Layout* l = nullptr;
    if (d.table != nullptr && (l = Get(d.table)) == nullptr) return nullptr;
    auto* info = static_cast<Info*>(ovx::Malloc(sizeof(Info)));
    if (info == nullptr) return nullptr;
    *info = {d, l, -1};
    if (!infos_.Push(info)) {
      std::free(info);
      return nullptr;
    }
    if (infoIndex_.Add(AddrKey(d.Key()), static_cast<int>(infos_.size() - 1), keyOf) != -1) return nullptr;
    return info;
  }

  // Target is the Info of what a pointer row leads to.
  Info* Target(const Row& r) {
    if (r.targetInfo == nullptr) r.targetInfo = InfoOf(r.target);
    return const_cast<Info*>(r.targetInfo);
  }

 private:
  static bool Compile(const xdr_structinfo_t* t, Layout* out) {
    int n = 0;
    while (t[n].type != FIELDTYPE_END) {
      if (++n > kMaxRows) return false;
    }
    const int64_t recordSize = t[n].offset;
    if (recordSize <= 0) return false;
    Row* rows = n > 0 ? static_cast<Row*>(ovx::Calloc(static_cast<size_t>(n), sizeof(Row))) : nullptr;
    if (n > 0 && rows == nullptr) return false;
    *out = Layout{t, recordSize, rows, n, 0, 0, false};
    for (int i = 0; i < n; ++i) {
      if (!CompileRow(t, i, recordSize, &rows[i])) {
        std::free(rows);
        out->rows = nullptr;
        return false;
      }
      const Row& r = rows[i];
      for (int j = 0; j < i; ++j) {
        if (rows[j].fieldId == r.fieldId) {  // identifiers are unique in a table
          std::free(rows);
          out->rows = nullptr;
          return false;
        }
      }
      switch (r.kind) {
        case Kind::kCharArray:
          out->fixedBytes += r.capacity + 16;
          break;
        case Kind::kString:
        case Kind::kVariable:
          out->variable = true;
          break;
        case Kind::kFixed:
          out->fixedBytes += r.slot;
          break;
        default:
          out->fixedBytes += kPointerSlot;
          rows[i].pointer = out->npointers++;
      }
    }
    // Count fields, found once the whole table is known.
    for (int i = 0; i < n; ++i) {
      Row& r = rows[i];
      if (r.kind != Kind::kArray) continue;
      for (int j = 0; j < n; ++j) {
        if (rows[j].fieldId == t[i].type && t[j].type == FIELDTYPE_ELEM && t[j].primitive == &xdr_prim_int) {
          r.countOffset = rows[j].offset;
        }
      }
    }
    return true;
  }

  static bool CompileRow(const xdr_structinfo_t* t, int i, int64_t recordSize, Row* r) {
    const xdr_structinfo_t& s = t[i];
    if (s.fieldId < 0 || s.offset < 0 || s.offset >= recordSize) return false;
    *r = Row{s.fieldId, Kind::kFixed, Builtin::kNone, 0, 0, s.offset, -1, {nullptr, nullptr}, s.primitive, s.name,
             nullptr, -1};
    if (s.type == FIELDTYPE_ELEM) {
      const xdr_primitive_t* p = s.primitive;
      if (p == nullptr) {
        qr_syslog(LOG_DEBUG,
                  "%s: field <%s> of type FIELDTYPE_ELEM must reference a primitive, and not reference STRUCTINFO",
                  "createMetadata", s.name != nullptr ? s.name : "");
        return false;
      }
      if (s.structinfo != nullptr) return false;
      int64_t width = static_cast<int64_t>(p->size);
      if (p == &xdr_prim_char_array || (p->xdrsize_val == XDRSIZE_CHARARRAY && p->xdrsize_func == nullptr)) {
        r->kind = Kind::kCharArray;
        r->slot = -3;
        width = t[i + 1].offset - s.offset;
        if (width > INT_MAX - 16) return false;
        r->capacity = static_cast<int>(width);
      } else if (p == &xdr_prim_string || (p->xdrsize_val == XDRSIZE_STRING && p->xdrsize_func == nullptr)) {
        r->kind = Kind::kString;
        r->slot = -2;
        width = sizeof(char*);
      } else if (p->xdrfunc == nullptr) {
        return false;
      } else if (p->xdrsize_func != nullptr) {
        r->kind = Kind::kVariable;
        r->slot = -1;
      } else {
        if (p->xdrsize_val > static_cast<uint64_t>(INT_MAX)) return false;
        r->slot = static_cast<int>(p->xdrsize_val);
        r->builtin = p == &xdr_prim_int      ? Builtin::kInt
                     : p == &xdr_prim_long   ? Builtin::kLong
                     : p == &xdr_prim_double ? Builtin::kDouble
                     : p == &xdr_prim_float  ? Builtin::kFloat
                     : p == &xdr_prim_time   ? Builtin::kTime
                                             : Builtin::kNone;
      }
      return width >= 0 && s.offset + width <= recordSize;
    }
    if (s.type != FIELDTYPE_PTR && s.type < 0) return false;
    // A pointer names exactly one of a table and a primitive with a codec.
    if ((s.primitive == nullptr) == (s.structinfo == nullptr)) return false;
    if (s.primitive != nullptr && s.primitive->xdrfunc == nullptr) return false;
    r->kind = s.type == FIELDTYPE_PTR ? Kind::kPointer : Kind::kArray;
    r->slot = kPointerSlot;
    r->target = {s.structinfo, s.structinfo != nullptr ? nullptr : s.primitive};
    r->prim = nullptr;
    return s.offset + static_cast<int64_t>(sizeof(void*)) <= recordSize;
  }

  Vec<Layout*> layouts_;
  IndexTable index_;
  Vec<Info*> infos_;
  IndexTable infoIndex_;
};

char* Field(void* base, const Layout* l, int elem, const Row& r) {
  return static_cast<char*>(base) + static_cast<int64_t>(elem) * l->recordSize + r.offset;
}

// CountOf is the array's element count held in element |elem|; -1 without
// a count field.
int CountOf(void* base, const Layout* l, int elem, const Row& r) {
  if (r.countOffset < 0) return -1;
  int n;
  std::memcpy(&n, static_cast<char*>(base) + static_cast<int64_t>(elem) * l->recordSize + r.countOffset, sizeof n);
  return n;
}

void* PointerAt(const char* field) {
  void* p;
  std::memcpy(&p, field, sizeof p);
  return p;
}

int64_t ElemSize(const Desc& d, const Layout* l) {
  return l != nullptr ? l->recordSize : static_cast<int64_t>(d.prim->size);
}

// Meta is the metadata an encoder writes: one entry per table or primitive
// the root table reaches, the root first, numbered in the order first
// reached.
class Meta {
 public:
  bool Build(Tables* tables, const xdr_structinfo_t* root) {
    tables_ = tables;
    Info* r = tables->InfoOf({root, nullptr});
    if (r == nullptr || !Add(r)) return false;
    for (size_t k = 0; k < entries_.size(); ++k) {
      const Layout* l = entries_[k]->layout;
      if (l == nullptr) continue;
      for (int i = 0; i < l->nrows; ++i) {
        if (!IsPointer(l->rows[i].kind)) continue;
        Info* t = tables->Target(l->rows[i]);
        if (t == nullptr || (t->entry < 0 && !Add(t))) return false;
      }
    }
    return true;
  }

  int64_t WireSize() const {
    int64_t n = 4;
    for (size_t k = 0; k < entries_.size(); ++k) {
      n += 8 + 12 * static_cast<int64_t>(entries_[k]->layout != nullptr ? entries_[k]->layout->nrows : 0);
    }
    return n;
  }

  bool Write(XDR* xdrs) const {
    int n = static_cast<int>(entries_.size());
    if (!xdr_int(xdrs, &n)) return false;
    for (int k = 0; k < n; ++k) {
      const Layout* l = entries_[static_cast<size_t>(k)]->layout;
      int id = k, fields = l != nullptr ? l->nrows : 0;
      if (!xdr_int(xdrs, &id) || !xdr_int(xdrs, &fields)) return false;
      for (int i = 0; i < fields; ++i) {
        const Row& r = l->rows[i];
        int fid = r.fieldId, slot = r.slot, child = IsPointer(r.kind) ? tables_->Target(r)->entry : -1;
        if (!xdr_int(xdrs, &fid) || !xdr_int(xdrs, &slot) || !xdr_int(xdrs, &child)) return false;
      }
    }
    return true;
  }

 private:
  bool Add(Info* info) {
    if (!entries_.Push(info)) return false;
    info->entry = static_cast<int>(entries_.size() - 1);
    return true;
  }
  Tables* tables_ = nullptr;
  Vec<Info*> entries_;
};

// Obj is one object of a graph: its first element, what the elements are
// and how many, and its encoded contents size.
struct Obj {
  void* data;
  const Info* info;
  int numEnt;
  int contents;
  int links;  // where its elements' pointer targets start in the graph's links
};

int64_t ContentsSize(const Obj& o);

// Graph collects the objects a record reaches, each address once, numbered
// depth first with each object before the objects it leads to. An address
// reached again with a larger count has its further elements walked too; one
// reached as another type fails the walk.
class Graph {
 public:
  // Collect walks the graph; with |sizes| it also bounds each object's
  // encoded contents, while its elements are at hand.
  bool Collect(Tables* tables, void* root, const xdr_structinfo_t* table, bool sizes) {
    sizes_ = sizes;
    const Info* r = tables->InfoOf({table, nullptr});
    int id = 0;
    if (r == nullptr || !Visit(root, r, 1, &id)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.Back();
      if (f.elem >= f.end) {
        stack_.Pop();
        continue;
      }
      const int obj = f.obj;
      const Obj& o = objs_[static_cast<size_t>(obj)];
      const Layout* l = o.info->layout;
      if (f.row >= l->nrows) {
        ++f.elem;
        f.row = 0;
        continue;
      }
      const int elem = f.elem;
      const Row& row = l->rows[f.row++];
      if (!IsPointer(row.kind)) continue;
      void* p = PointerAt(Field(o.data, l, elem, row));
      if (p == nullptr) continue;
      int count = row.kind == Kind::kPointer ? 1 : CountOf(o.data, l, elem, row);
      if (count < 0) count = 0;
      const Info* t = tables->Target(row);
      // May push a frame and move the links: |f| and |o| are not used after
      // this.
      if (t == nullptr || !Visit(p, t, count, &id)) return false;
      links_[LinkAt(obj, elem, row)] = id;
    }
    return true;
  }

  // Link is the object id a pointer row of an element leads to, -1 for null.
  int Link(int obj, int elem, const Row& row) const { return links_[LinkAt(obj, elem, row)]; }
  size_t size() const { return objs_.size(); }
  Obj& operator[](size_t i) { return objs_[i]; }

 private:
  struct Frame {
    int obj;
    int elem;
    int row;
    int end;
  };

  struct ObjKey {
    const Vec<Obj>* objs;
    uint64_t operator()(int v) const { return AddrKey((*objs)[static_cast<size_t>(v)].data); }
  };
  ObjKey KeyOf() const { return {&objs_}; }

  size_t LinkAt(int obj, int elem, const Row& row) const {
    const Obj& o = objs_[static_cast<size_t>(obj)];
    return static_cast<size_t>(o.links) + static_cast<size_t>(elem) * static_cast<size_t>(o.info->layout->npointers) +
           static_cast<size_t>(row.pointer);
  }

  // Links gives the object's elements a block of pointer targets, all -1,
  // keeping the targets already found for the first |keep| elements.
  bool Links(Obj& o, int keep) {
    const size_t per = static_cast<size_t>(o.info->layout->npointers);
    const size_t base = links_.size();
    if (!links_.Zeroed(base + per * static_cast<size_t>(o.numEnt))) return false;
    for (size_t i = 0; i < per * static_cast<size_t>(o.numEnt); ++i) {
      links_[base + i] = i < per * static_cast<size_t>(keep) ? links_[static_cast<size_t>(o.links) + i] : kNoObject;
    }
    o.links = static_cast<int>(base);
    return true;
  }

  bool Visit(void* p, const Info* info, int count, int* id) {
    // The object is entered before it is looked up, so that one probe finds
    // or adds it; a known address takes it off again.
    const int next = static_cast<int>(objs_.size());
    if (!objs_.Push({p, info, count, 0, 0})) return false;
    const int seen = index_.Add(AddrKey(p), next, KeyOf());
    if (seen == -2) return false;
    if (seen >= 0) {
      objs_.Pop();
      *id = seen;
      Obj& o = objs_[static_cast<size_t>(seen)];
      if (o.info != info) return false;
      if (count <= o.numEnt) return true;
      const int from = o.numEnt;
      o.numEnt = count;
      Size(o);
      return info->layout == nullptr || (Links(o, from) && stack_.Push({seen, from, 0, count}));
    }
    *id = next;
    Size(objs_.Back());
    return info->layout == nullptr || (Links(objs_.Back(), 0) && stack_.Push({*id, 0, 0, count}));
  }

  // Size keeps the object's contents bound, -1 for one that cannot be
  // written.
  void Size(Obj& o) const {
    if (!sizes_) return;
    const int64_t n = ContentsSize(o);
    o.contents = n > INT_MAX ? -1 : static_cast<int>(n);
  }

  Vec<Obj> objs_;
  IndexTable index_;
  Vec<Frame> stack_;
  Vec<int> links_;
  bool sizes_ = false;
};

// Context is what one call builds; a map handed out by xdrsize_complex2 is
// one kept for the encoder.
struct Context {
  Tables tables;
  Meta meta;
  Graph graph;
  void* root = nullptr;
  const xdr_structinfo_t* rootTable = nullptr;
};

int64_t SizeOfValue(const xdr_primitive_t* p, void* value) {
  if (p->xdrsize_func != nullptr) return p->xdrsize_func(value);
  if (p->xdrsize_val > static_cast<uint64_t>(INT_MAX)) return -1;
  return static_cast<int64_t>(p->xdrsize_val);
}

// ContentsSize is the upper bound of an object's encoded contents; -1 when
// a size function fails.
int64_t ContentsSize(const Obj& o) {
  if (o.numEnt <= 0) return 0;
  int64_t n = 0;
  const xdr_primitive_t* prim = o.info->desc.prim;
  if (o.info->layout == nullptr) {
    for (int i = 0; i < o.numEnt; ++i) {
      const int64_t s =
          SizeOfValue(prim, static_cast<char*>(o.data) + static_cast<int64_t>(i) * static_cast<int64_t>(prim->size));
      if (s < 0) return -1;
      n += s;
    }
    return n > INT_MAX ? -1 : n;
  }
  const Layout* l = o.info->layout;
  n = l->fixedBytes * o.numEnt;
  if (!l->variable) return n > INT_MAX ? -1 : n;
  for (int i = 0; i < o.numEnt; ++i) {
    for (int k = 0; k < l->nrows; ++k) {
      const Row& r = l->rows[k];
      if (r.kind == Kind::kString) {
        n += xdrsize_STRING_(reinterpret_cast<char**>(Field(o.data, l, i, r)));
      } else if (r.kind == Kind::kVariable) {
        const int s = r.prim->xdrsize_func(Field(o.data, l, i, r));
        if (s < 0) return -1;
        n += 4 + s;
      }
    }
    if (n > INT_MAX) return -1;
  }
  return n;
}

// A nested stream over exactly one object's contents: nothing coded inside
// can pass the contents' end. Over a memory stream it works in place;
// otherwise through a copy.
class Contents {
 public:
  Contents() = default;
  ~Contents() {
    if (open_) xdr_destroy(&sub_);
    std::free(copy_);
  }
  Contents(const Contents&) = delete;
  Contents& operator=(const Contents&) = delete;

  bool Open(XDR* outer, u_int size) {
    char* p = size > 0 ? reinterpret_cast<char*>(xdr_inline(outer, size)) : nullptr;
    if (p == nullptr && size > 0) {
      if (!ovx::XdrHasRoom(outer, size)) return false;
      copy_ = static_cast<char*>(ovx::Malloc(size));
      if (copy_ == nullptr || !XDR_GETBYTES(outer, copy_, size)) return false;
      p = copy_;
    }
    xdrmem_create(&sub_, p, size, XDR_DECODE);
    open_ = true;
    return true;
  }
  XDR* x() { return &sub_; }

 private:
  XDR sub_{};
  char* copy_ = nullptr;
  bool open_ = false;
};

// SkipTo moves to |n| bytes after |from|, never backwards. An encoder
// writes the bytes it passes over as zeros, never as whatever the buffer
// held before (where the stream gives no access to its buffer they are
// passed over unwritten).
bool SkipTo(XDR* x, u_int from, int64_t n) {
  if (n < 0 || static_cast<uint64_t>(n) > UINT_MAX - from) return false;
  const u_int to = from + static_cast<u_int>(n);
  const u_int pos = xdr_getpos(x);
  if (pos > to) return false;
  if (pos == to) return true;
  if (x->x_op == XDR_ENCODE) {
    if (void* gap = xdr_inline(x, to - pos)) {
      std::memset(gap, 0, to - pos);
      return true;
    }
  }
  return xdr_setpos(x, to);
}

// PutWords writes big-endian words, in one piece where the stream allows.
bool PutWords(XDR* x, const int* w, int n) {
  if (char* p = reinterpret_cast<char*>(xdr_inline(x, static_cast<u_int>(4 * n)))) {
    for (int i = 0; i < n; ++i) {
      const uint32_t be = htonl(static_cast<uint32_t>(w[i]));
      std::memcpy(p + 4 * i, &be, 4);
    }
    return true;
  }
  for (int i = 0; i < n; ++i) {
    int v = w[i];
    if (!xdr_int(x, &v)) return false;
  }
  return true;
}

// CodeInPlace codes a field whose form is the same in both directions: a
// character array, a string, or a value in its fixed slot.
bool CodeInPlace(XDR* x, const Row& r, char* f) {
  switch (r.kind) {
    case Kind::kCharArray:
      return xdr_CHAR_ARRAY(x, &f, r.capacity) != 0;
    case Kind::kString:
      return xdr_STRING_(x, reinterpret_cast<char**>(f)) != 0;
    default:
      break;
  }
  // The built-in leaves fill their slots exactly, but for the word a float
  // and a time leave empty: written as zero, read and passed over.
  u_int pad = 0;
  switch (r.builtin) {
    case Builtin::kInt:
      return xdr_int(x, reinterpret_cast<int*>(f)) != 0;
    case Builtin::kLong:
      return xdr_ulonglong(x, reinterpret_cast<uint64_t*>(f)) != 0;
    case Builtin::kDouble:
      return xdr_double(x, reinterpret_cast<double*>(f)) != 0;
    case Builtin::kFloat:
      return xdr_float(x, reinterpret_cast<float*>(f)) && xdr_u_int(x, &pad);
    case Builtin::kTime:
      return xdr_time_t(x, reinterpret_cast<time_t*>(f)) && xdr_u_int(x, &pad);
    case Builtin::kNone:
      break;
  }
  const u_int start = xdr_getpos(x);
  return r.prim->xdrfunc(x, f) && SkipTo(x, start, r.slot);
}

bool EncodeElement(XDR* x, const Obj& o, int obj, int elem, const Graph& g) {
  const Layout* l = o.info->layout;
  for (int k = 0; k < l->nrows; ++k) {
    const Row& r = l->rows[k];
    char* f = Field(o.data, l, elem, r);
    switch (r.kind) {
      case Kind::kVariable: {
        int n = r.prim->xdrsize_func(f);
        if (n < 0 || !xdr_int(x, &n)) return false;
        const u_int value = xdr_getpos(x);
        if (!r.prim->xdrfunc(x, f) || !SkipTo(x, value, n)) return false;
        break;
      }
      case Kind::kCharArray:
      case Kind::kString:
      case Kind::kFixed:
        if (!CodeInPlace(x, r, f)) return false;
        break;
      default: {
        int id = g.Link(obj, elem, r);
        if (!xdr_int(x, &id)) return false;
      }
    }
  }
  return true;
}

bool EncodeObject(XDR* xdrs, Obj& o, int id, int entry, const Graph& g) {
  const int words[4] = {id, entry, o.numEnt, o.contents};
  if (!PutWords(xdrs, words, 4)) return false;
  // The contents are written in place; whatever a bound left over is padded
  // to the size announced, and a codec that wrote more fails.
  const u_int start = xdr_getpos(xdrs);
  for (int i = 0; i < o.numEnt; ++i) {
    if (o.info->layout == nullptr) {
      const xdr_primitive_t* p = o.info->desc.prim;
      void* v = static_cast<char*>(o.data) + static_cast<int64_t>(i) * static_cast<int64_t>(p->size);
      if (!p->xdrfunc(xdrs, v)) return false;
    } else if (!EncodeElement(xdrs, o, id, i, g)) {
      return false;
    }
  }
  return SkipTo(xdrs, start, o.contents);
}

bool WriteEnd(XDR* xdrs) {
  const int end[4] = {-1, -1, -1, -1};
  return PutWords(xdrs, end, 4);
}

bool Encode(XDR* xdrs, Context* ctx) {
  Graph& g = ctx->graph;
  if (!ctx->meta.Write(xdrs)) return false;
  for (size_t i = 0; i < g.size(); ++i) {
    Obj& o = g[i];
    const int entry = o.info->entry;
    if (entry < 0) return false;
    // An object without elements cannot be written.
    if (o.contents < 1) return false;
    if (!EncodeObject(xdrs, o, static_cast<int>(i), entry, g)) return false;
  }
  return WriteEnd(xdrs);
}

// Releasing what elements own.

void FreeValue(const xdr_primitive_t* p, void* v) {
  if (p == nullptr || p->xdrfunc == nullptr) return;
  XDR f;
  xdrmem_create(&f, nullptr, 0, XDR_FREE);
  p->xdrfunc(&f, v);
  xdr_destroy(&f);
}

// FreeElements releases what elements [from, to) of an object own (strings,
// byte blocks, trees: never the objects their pointers lead to) and zeroes
// them.
void FreeElements(void* data, const Desc& d, const Layout* l, int from, int to) {
  const int64_t size = ElemSize(d, l);
  for (int i = from; i < to; ++i) {
    char* e = static_cast<char*>(data) + static_cast<int64_t>(i) * size;
    if (l == nullptr) {
      FreeValue(d.prim, e);
    } else {
      for (int k = 0; k < l->nrows; ++k) {
        const Row& r = l->rows[k];
        if (r.kind == Kind::kString) {
          char** s = reinterpret_cast<char**>(e + r.offset);
          std::free(*s);
          *s = nullptr;
        } else if (r.kind == Kind::kVariable || r.kind == Kind::kFixed) {
          FreeValue(r.prim, e + r.offset);
        }
      }
    }
  }
  if (to > from) std::memset(static_cast<char*>(data) + from * size, 0, static_cast<size_t>((to - from) * size));
}

// Decoding.

// WireEntry is one metadata entry as the sender wrote it, with what this
// side makes of it.
struct WireEntry {
  int numFields;
  int firstField;  // index into the field arrays
  Desc desc;
  const Layout* layout;
  bool conflict;   // reached as a table and as a primitive
  bool planned;
  int64_t minBytes;  // the least contents bytes of one element
};

struct WireField {
  int fieldId;
  int slot;
  int child;
  int row;  // the local row, -1 when this side does not know the field
};

struct Decoded {
  int id;
  int entry;
  int numEnt;
  u_int pos;       // of the contents
  u_int contents;  // their size
  void* block;
  int firstEdge;
  int endEdge;
};

// Edge is one pointer the decoder stored: from element |elem| of object
// |from| to object |to|, covering |count| of its elements.
struct Edge {
  int from;
  int elem;
  int to;
  int count;            // kArrayPending until the element is whole
  char* slot;
  int64_t countOffset;  // of the count field of an array's element
};

class Decoder {
 public:
  Decoder(XDR* xdrs, void* record, const xdr_structinfo_t* table) : x_(xdrs), record_(record), table_(table) {}
  ~Decoder() {
    if (failed_) ReleaseAll();
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool Run() {
    failed_ = true;
    if (!ReadMeta() || !MapMeta() || !FirstPass() || !SecondPass()) return false;
    if (!Finish()) return false;
    failed_ = false;
    return true;
  }

 private:
  bool ReadMeta() {
    int n = 0;
    if (!xdr_int(x_, &n) || n < 1 || n > kMaxMeta || !ovx::XdrHasRoom(x_, static_cast<uint64_t>(n) * 8)) {
      return false;
    }
    if (!entries_.Zeroed(static_cast<size_t>(n))) return false;
    for (int k = 0; k < n; ++k) {
      int id = 0, nf = 0;
      if (!xdr_int(x_, &id) || !xdr_int(x_, &nf)) return false;
      if (nf < 0 || nf > kMaxFields || !ovx::XdrHasRoom(x_, static_cast<uint64_t>(nf) * 12)) return false;
      WireEntry& e = entries_[static_cast<size_t>(k)];
      e.numFields = nf;
      e.firstField = static_cast<int>(fields_.size());
      for (int j = 0; j < nf; ++j) {
        WireField f{0, 0, 0, -1};
        if (!xdr_int(x_, &f.fieldId) || !xdr_int(x_, &f.slot) || !xdr_int(x_, &f.child)) return false;
        // A slot code outside the four kinds cannot even be skipped.
        if (f.slot < -3) return false;
        if (!fields_.Push(f)) return false;
      }
    }
    return true;
  }

  WireField& FieldOf(const WireEntry& e, int j) { return fields_[static_cast<size_t>(e.firstField + j)]; }

  // MapMeta gives the sender's entries this side's descriptions, from the
  // root table down through the pointer and array rows both sides know.
  bool MapMeta() {
    Vec<int> work;
    entries_[0].desc.table = table_;
    if (!work.Push(0)) return false;
    while (!work.empty()) {
      const int k = work.Back();
      work.Pop();
      WireEntry& e = entries_[static_cast<size_t>(k)];
      if ((e.layout = tables_.Get(e.desc.table)) == nullptr) return false;
      for (int i = 0; i < e.layout->nrows; ++i) {
        const Row& r = e.layout->rows[i];
        if (!IsPointer(r.kind)) continue;
        for (int j = 0; j < e.numFields; ++j) {
          const WireField& f = FieldOf(e, j);
          if (f.fieldId != r.fieldId || f.child < 0 || f.child >= static_cast<int>(entries_.size())) continue;
          WireEntry& c = entries_[static_cast<size_t>(f.child)];
          if (r.target.table != nullptr) {
            if (c.desc.table == nullptr) {
              c.desc.table = r.target.table;
              if (!work.Push(f.child)) return false;
            }
          } else {
            c.desc.prim = r.target.prim;
          }
        }
      }
    }
    for (size_t k = 0; k < entries_.size(); ++k) {
      if (!Plan(entries_[k])) return false;
    }
    return true;
  }

  // Plan matches the sender's fields of an entry with the local rows and
  // checks that each known field comes in the slot its row calls for.
  bool Plan(WireEntry& e) {
    if (e.desc.table == nullptr && e.desc.prim == nullptr) return true;  // skipped
    e.planned = true;
    if (e.desc.table != nullptr && e.desc.prim != nullptr) {
      e.conflict = true;
      return true;
    }
    if (e.desc.prim != nullptr) {
      // Values of a primitive carry no fields.
      if (e.numFields != 0) return false;
      e.minBytes = kMinValueBytes;
      return true;
    }
    const Layout* l = e.layout;
    for (int j = 0; j < e.numFields; ++j) {
      WireField& f = FieldOf(e, j);
      e.minBytes += f.slot >= 0 ? f.slot : kMinValueBytes;
      for (int i = 0; i < l->nrows; ++i) {
        if (l->rows[i].fieldId != f.fieldId) continue;
        if (l->rows[i].slot != f.slot) return false;
        for (int m = 0; m < j; ++m) {
          if (FieldOf(e, m).row == i) return false;  // one field sent twice
        }
        f.row = i;
      }
    }
    return true;
  }

  bool FirstPass() {
    for (;;) {
      int w[4];
      for (int& v : w) {
        if (!xdr_int(x_, &v)) return false;
      }
      const int id = w[0], entry = w[1], numEnt = w[2], contents = w[3];
      if (id == kNoObject) break;
      if (entry < 0 || entry >= static_cast<int>(entries_.size()) || contents < 0) return false;
      const u_int pos = xdr_getpos(x_);
      if (!ovx::XdrHasRoom(x_, static_cast<uint64_t>(contents))) return false;
      const WireEntry& e = entries_[static_cast<size_t>(entry)];
      if (e.planned) {
        if (e.conflict || !Allocate(id, entry, numEnt, pos, static_cast<u_int>(contents))) return false;
      }
      if (!xdr_setpos(x_, pos + static_cast<u_int>(contents))) return false;
    }
    end_ = xdr_getpos(x_);
    return root_ >= 0;
  }

  bool Allocate(int id, int entry, int numEnt, u_int pos, u_int contents) {
    const WireEntry& e = entries_[static_cast<size_t>(entry)];
    // Counts are checked before anything is allocated: at least one element,
    // and no more than the contents can hold.
    if (numEnt < 1 || e.minBytes < 1 || numEnt > static_cast<int64_t>(contents) / e.minBytes) return false;
    if (id == 0 && (entry != 0 || numEnt != 1)) return false;
    const int64_t size = ElemSize(e.desc, e.layout);
    void* block = ovx::Calloc(static_cast<size_t>(numEnt), static_cast<size_t>(size));
    if (block == nullptr) return false;
    // The caller's record is filled only once the whole message decoded; the
    // root is decoded into a block of its own until then.
    if (!objs_.Push({id, entry, numEnt, pos, contents, block, 0, 0})) {
      std::free(block);
      return false;
    }
    const int k = static_cast<int>(objs_.size() - 1);
    // A repeated id fails.
    if (ids_.Add(IdKey(id), k, IdOf()) != -1) return false;
    if (id == 0) root_ = k;
    return true;
  }

  bool SecondPass() {
    for (size_t k = 0; k < objs_.size(); ++k) {
      Decoded& d = objs_[k];
      const WireEntry& e = entries_[static_cast<size_t>(d.entry)];
      d.firstEdge = static_cast<int>(edges_.size());
      if (!xdr_setpos(x_, d.pos)) return false;
      Contents c;
      if (!c.Open(x_, d.contents)) return false;
      for (int i = 0; i < d.numEnt; ++i) {
        if (!DecodeElement(c.x(), static_cast<int>(k), e, i)) return false;
      }
      d.endEdge = static_cast<int>(edges_.size());
    }
    return xdr_setpos(x_, end_);
  }

  bool DecodeElement(XDR* x, int k, const WireEntry& e, int elem) {
    Decoded& d = objs_[static_cast<size_t>(k)];
    if (e.layout == nullptr) {
      void* v = static_cast<char*>(d.block) + static_cast<int64_t>(elem) * static_cast<int64_t>(e.desc.prim->size);
      return e.desc.prim->xdrfunc(x, v) != 0;
    }
    const size_t firstEdge = edges_.size();
    for (int j = 0; j < e.numFields; ++j) {
      const WireField& f = FieldOf(e, j);
      if (f.row < 0) {
        if (!SkipUnknown(x, f.slot)) return false;
        continue;
      }
      const Row& r = e.layout->rows[f.row];
      char* fp = Field(d.block, e.layout, elem, r);
      switch (r.kind) {
        case Kind::kCharArray:
        case Kind::kString:
        case Kind::kFixed:
          if (!CodeInPlace(x, r, fp)) return false;
          break;
        case Kind::kVariable: {
          int n = 0;
          if (!xdr_int(x, &n) || n < 0) return false;
          const u_int value = xdr_getpos(x);
          if (!ovx::XdrHasRoom(x, static_cast<uint64_t>(n))) return false;
          if (!r.prim->xdrfunc(x, fp) || !SkipTo(x, value, n)) return false;
          break;
        }
        default:
          if (!Link(x, k, elem, r, fp)) return false;
      }
    }
    // The element is whole: every array it links must be covered by its
    // target's elements, as its count field now says. An array whose count
    // is missing or below 1 is not linked (its object, unreachable, is
    // released at the end).
    size_t kept = firstEdge;
    for (size_t i = firstEdge; i < edges_.size(); ++i) {
      Edge ed = edges_[i];
      if (ed.count == kArrayPending) {
        int count = -1;
        if (ed.countOffset >= 0) {
          std::memcpy(&count,
                      static_cast<char*>(d.block) + static_cast<int64_t>(elem) * e.layout->recordSize + ed.countOffset,
                      sizeof count);
        }
        if (count > objs_[static_cast<size_t>(ed.to)].numEnt) return false;
        if (count < 1) {
          std::memset(ed.slot, 0, sizeof(void*));
          continue;
        }
        ed.count = count;
      }
      edges_[kept++] = ed;
    }
    while (edges_.size() > kept) edges_.Pop();
    return true;
  }

  static constexpr int kArrayPending = -2;

  struct IdOfObject {
    const Vec<Decoded>* objs;
    uint64_t operator()(int v) const { return IdKey((*objs)[static_cast<size_t>(v)].id); }
  };
  IdOfObject IdOf() const { return {&objs_}; }

  bool Link(XDR* x, int k, int elem, const Row& r, char* fp) {
    int id = 0;
    if (!xdr_int(x, &id)) return false;
    if (id == kNoObject) return true;
    const int t = ids_.Find(IdKey(id), IdOf());
    if (t < 0) return false;
    const Decoded& to = objs_[static_cast<size_t>(t)];
    // The pointer leads only to an object of the type its row names.
    if (!(entries_[static_cast<size_t>(to.entry)].desc == r.target)) return false;
    std::memcpy(fp, &to.block, sizeof to.block);
    return edges_.Push({k, elem, t, r.kind == Kind::kPointer ? 1 : kArrayPending, fp, r.countOffset});
  }

  static bool SkipUnknown(XDR* x, int slot) {
    const u_int start = xdr_getpos(x);
    switch (slot) {
      case -3:
      case -2: {
        int len = 0;
        if (!xdr_int(x, &len)) return false;
        if (slot == -2 && len == -1) return true;
        return len >= 0 && SkipTo(x, start + 4, static_cast<int64_t>(ovx::XdrPadded(static_cast<uint64_t>(len))));
      }
      case -1: {
        int n = 0;
        return xdr_int(x, &n) && n >= 0 && SkipTo(x, start + 4, n);
      }
      default:
        return SkipTo(x, start, slot);
    }
  }

  // Finish keeps what the record reaches and releases the rest: objects no
  // chain of pointers from the record leads to, and elements beyond what
  // every pointer into an object covers. Then the record takes the root.
  bool Finish() {
    const size_t n = objs_.size();
    Vec<int> reach, cursor, queue;
    if (!reach.Zeroed(n) || !cursor.Zeroed(n)) return false;
    for (size_t k = 0; k < n; ++k) cursor[k] = objs_[k].firstEdge;
    reach[static_cast<size_t>(root_)] = 1;
    if (!queue.Push(root_)) return false;
    while (!queue.empty()) {
      const size_t k = static_cast<size_t>(queue.Back());
      queue.Pop();
      // Edges are in element order: those of newly reached elements follow
      // the cursor.
      while (cursor[k] < objs_[k].endEdge) {
        const Edge& ed = edges_[static_cast<size_t>(cursor[k])];
        if (ed.elem >= reach[k]) break;
        ++cursor[k];
        const size_t t = static_cast<size_t>(ed.to);
        if (ed.count > reach[t]) {
          reach[t] = ed.count;
          if (!queue.Push(ed.to)) return false;
        }
      }
    }
    for (size_t k = 0; k < n; ++k) {
      Decoded& d = objs_[k];
      const WireEntry& e = entries_[static_cast<size_t>(d.entry)];
      if (reach[k] < d.numEnt) FreeElements(d.block, e.desc, e.layout, reach[k], d.numEnt);
      if (reach[k] == 0) {
        std::free(d.block);
        d.block = nullptr;
      }
    }
    // Pointers to the root now lead to the caller's record.
    Decoded& root = objs_[static_cast<size_t>(root_)];
    for (size_t i = 0; i < edges_.size(); ++i) {
      const Edge& ed = edges_[i];
      if (ed.to != root_ || reach[static_cast<size_t>(ed.from)] <= ed.elem) continue;
      std::memcpy(ed.slot, &record_, sizeof record_);
    }
    std::memcpy(record_, root.block, static_cast<size_t>(entries_[0].layout->recordSize));
    std::free(root.block);
    root.block = nullptr;
    return true;
  }

  // ReleaseAll undoes a failed decode: every object it allocated, the root's
  // stand-in block included, with what their elements own.
  void ReleaseAll() {
    for (size_t k = 0; k < objs_.size(); ++k) {
      Decoded& d = objs_[k];
      if (d.block == nullptr) continue;
      const WireEntry& e = entries_[static_cast<size_t>(d.entry)];
      FreeElements(d.block, e.desc, e.layout, 0, d.numEnt);
      std::free(d.block);
      d.block = nullptr;
    }
  }

  XDR* x_;
  void* record_;
  const xdr_structinfo_t* table_;
  Tables tables_;
  Vec<WireEntry> entries_;
  Vec<WireField> fields_;
  Vec<Decoded> objs_;
  Vec<Edge> edges_;
  IndexTable ids_;
  int root_ = -1;
  u_int end_ = 0;
  bool failed_ = false;
};

}  // namespace

namespace {

// Free mode: every object the record reaches, once.
bool FreeGraph(void* record, const xdr_structinfo_t* table) {
  Context ctx;
  if (!ctx.graph.Collect(&ctx.tables, record, table, false)) return false;
  Graph& g = ctx.graph;
  for (size_t i = 0; i < g.size(); ++i) FreeElements(g[i].data, g[i].info->desc, g[i].info->layout, 0, g[i].numEnt);
  // Object 0 is the caller's record: zeroed (above), never released.
  for (size_t i = 1; i < g.size(); ++i) std::free(g[i].data);
  return true;
}

// Json builds the cJSON tree of a graph; an object reached a second time
// adds nothing.
class Json {
 public:
  explicit Json(Tables* tables) : tables_(tables) {}

  bool First(const void* p) {
    auto keyOf = [this](int v) { return AddrKey(seenAt_[static_cast<size_t>(v)]); };
    if (seen_.Find(AddrKey(p), keyOf) >= 0) return false;
    if (!seenAt_.Push(p) || seen_.Add(AddrKey(p), static_cast<int>(seenAt_.size() - 1), keyOf) != -1) failed = true;
    return !failed;
  }

  cJSON* Element(char* e, const Layout* l, int depth) {
    if (depth > kMaxJsonDepth) {
      failed = true;
      return nullptr;
    }
    cJSON* obj = nullptr;
    for (int k = 0; k < l->nrows && !failed; ++k) {
      const Row& r = l->rows[k];
      char* f = e + r.offset;
      cJSON* node = nullptr;
      if (!IsPointer(r.kind)) {
        node = Value(r.prim, f);
      } else if (void* p = PointerAt(f); p != nullptr && First(p)) {
        node = r.kind == Kind::kPointer ? Object(r.target, p, depth) : Array(r, p, CountOf(e, l, 0, r), depth);
      }
      if (node == nullptr) continue;
      if (obj == nullptr && (obj = cJSON_CreateObject()) == nullptr) {
        cJSON_Delete(node);
        failed = true;
        break;
      }
      if (!cJSON_AddItemToObject(obj, r.name != nullptr ? r.name : "", node)) {
        cJSON_Delete(node);
        failed = true;
      }
    }
    if (failed) {
      cJSON_Delete(obj);
      return nullptr;
    }
    return obj;
  }

  bool failed = false;

 private:
  static cJSON* Value(const xdr_primitive_t* p, void* v) {
    return p != nullptr && p->json_func != nullptr ? p->json_func(v) : nullptr;
  }

  cJSON* Object(const Desc& d, void* p, int depth) {
    if (d.prim != nullptr) return Value(d.prim, p);
    const Layout* l = tables_->Get(d.table);
    if (l == nullptr) {
      failed = true;
      return nullptr;
    }
    return Element(static_cast<char*>(p), l, depth + 1);
  }

  cJSON* Array(const Row& r, void* p, int count, int depth) {
    const Layout* l = r.target.table != nullptr ? tables_->Get(r.target.table) : nullptr;
    cJSON* arr = cJSON_CreateArray();
    if (arr == nullptr || (r.target.table != nullptr && l == nullptr)) {
      cJSON_Delete(arr);
      failed = true;
      return nullptr;
    }
    const int64_t size = ElemSize(r.target, l);
    for (int i = 0; i < count && !failed; ++i) {
      char* e = static_cast<char*>(p) + static_cast<int64_t>(i) * size;
      cJSON* item = l != nullptr ? Element(e, l, depth + 1) : Value(r.target.prim, e);
      if (item != nullptr && !cJSON_AddItemToArray(arr, item)) {
        cJSON_Delete(item);
        failed = true;
      }
    }
    if (failed) {
      cJSON_Delete(arr);
      return nullptr;
    }
    return arr;
  }

  Tables* tables_;
  Vec<const void*> seenAt_;
  IndexTable seen_;
};

bool_t DockerCodec(const char* fn, XDR* xdrs, void* rec, const xdr_structinfo_t* table, QRTHeader* hdr) {
  if (xdrs == nullptr || rec == nullptr || hdr == nullptr) return FALSE;
  if (xdr_complex(xdrs, rec, table)) return TRUE;
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, QR_NL_FAILN, 6, "%s: %s(%s) failed, %m."), fn, "xdr_complex",
            xdrs->x_op == XDR_ENCODE ? "XDR_ENCODE" : "XDR_DECODE");
  return FALSE;
}

// The primitives' codecs and size functions in the shapes their descriptor
// slots have.
template <typename T, bool_t (*F)(XDR*, T*)>
bool_t PrimCodec(XDR* xdrs, ...) {
  va_list ap;
  va_start(ap, xdrs);
  T* v = va_arg(ap, T*);
  va_end(ap);
  return F(xdrs, v);
}

template <typename T, int (*F)(T*)>
int PrimSize(void* v) {
  return F(static_cast<T*>(v));
}

}  // namespace

struct xdrMapTab {
  Context ctx;
};

extern "C" {

constinit const xdr_primitive_t xdr_prim_int = {"int", sizeof(int), PrimCodec<int, xdr_int>, 4, nullptr,
                                                xdr_prim2json_int};
constinit const xdr_primitive_t xdr_prim_long = {"long", sizeof(long), PrimCodec<uint64_t, xdr_ulonglong>, 8,
                                                 nullptr, xdr_prim2json_long};
constinit const xdr_primitive_t xdr_prim_double = {"double", sizeof(double), PrimCodec<double, xdr_double>, 8,
                                                   nullptr, xdr_prim2json_double};
constinit const xdr_primitive_t xdr_prim_float = {"float", sizeof(float), PrimCodec<float, xdr_float>, 8, nullptr,
                                                  xdr_prim2json_float};
constinit const xdr_primitive_t xdr_prim_time = {"time_t", sizeof(time_t), PrimCodec<time_t, xdr_time_t>, 8,
                                                 nullptr, xdr_prim2json_time};
constinit const xdr_primitive_t xdr_prim_string = {"string", sizeof(char*), PrimCodec<char*, xdr_STRING_>,
                                                   XDRSIZE_STRING, PrimSize<char*, xdrsize_STRING_>,
                                                   xdr_prim2json_string};
constinit const xdr_primitive_t xdr_prim_char_array = {"char_array", 1024, nullptr, XDRSIZE_CHARARRAY, nullptr,
                                                       nullptr};
constinit const xdr_primitive_t xdr_prim_opaque = {"opaque", sizeof(opaqueData),
                                                   PrimCodec<opaqueData, xdr_OPAQUEDATA_>, XDRSIZE_VARIABLE,
                                                   PrimSize<opaqueData, xdrsize_OPAQUEDATA_>, nullptr};
constinit const xdr_primitive_t xdr_prim_xtree = {"xtree_t", sizeof(xtree_t), PrimCodec<xtree_t, xtree_xdr>,
                                                  XDRSIZE_VARIABLE, PrimSize<xtree_t, xtree_xdrsize>, nullptr};

constinit const xdr_structinfo_t _structinfo_DockerImgVer[] = {
    {0, "version", offsetof(DockerImgVer, version), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {1, "bitMapLen", offsetof(DockerImgVer, bitMapLen), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {2, "hostBitMap", offsetof(DockerImgVer, hostBitMap), 1, &xdr_prim_int, nullptr},
    {-1, nullptr, sizeof(DockerImgVer), FIELDTYPE_END, nullptr, nullptr},
};
constinit const xdr_structinfo_t _structinfo_DockerImgInfo[] = {
    {0, "imageName", offsetof(DockerImgInfo, imageName), FIELDTYPE_ELEM, &xdr_prim_string, nullptr},
    {1, "versionNum", offsetof(DockerImgInfo, versionNum), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {2, "versions", offsetof(DockerImgInfo, versions), 1, nullptr, _structinfo_DockerImgVer},
    {-1, nullptr, sizeof(DockerImgInfo), FIELDTYPE_END, nullptr, nullptr},
};
constinit const xdr_structinfo_t _structinfo_hostDockerImgs[] = {
    {0, "imageNum", offsetof(hostDockerImgs, imageNum), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "images", offsetof(hostDockerImgs, images), 0, nullptr, _structinfo_DockerImgInfo},
    {-1, nullptr, sizeof(hostDockerImgs), FIELDTYPE_END, nullptr, nullptr},
};
constinit const xdr_structinfo_t _structinfo_clsDockerImgs[] = {
    {0, "hostNum", offsetof(clsDockerImgs, hostNum), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "hosts", offsetof(clsDockerImgs, hosts), 0, &xdr_prim_string, nullptr},
    {2, "imageNum", offsetof(clsDockerImgs, imageNum), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {3, "images", offsetof(clsDockerImgs, images), 2, nullptr, _structinfo_DockerImgInfo},
    {-1, nullptr, sizeof(clsDockerImgs), FIELDTYPE_END, nullptr, nullptr},
};

// xdr_complex3 is the common body of xdr_complex and xdr_complex2; the JSON
// output pointer is always null here.
static bool_t xdr_complex3(XDR* xdrs, void* record, const xdr_structinfo_t* table, xdrMapTab* map, cJSON** json) {
  (void)json;
  if (xdrs == nullptr || record == nullptr || table == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_ENCODE: {
      if (map != nullptr) {
        if (map->ctx.root != record || map->ctx.rootTable != table) return FALSE;
        return Encode(xdrs, &map->ctx);
      }
      Context ctx;
      if (!ctx.meta.Build(&ctx.tables, table)) {
        LogFailed(LOG_WARNING, "xdr_complex3", "createMetadata");
        return FALSE;
      }
      return ctx.graph.Collect(&ctx.tables, record, table, true) && Encode(xdrs, &ctx);
    }
    case XDR_DECODE: {
      Decoder d(xdrs, record, table);
      return d.Run();
    }
    case XDR_FREE:
      return FreeGraph(record, table);
  }
  return FALSE;
}

bool_t xdr_complex(XDR* xdrs, void* record, const xdr_structinfo_t* table) {
  return xdr_complex3(xdrs, record, table, nullptr, nullptr);
}

bool_t xdr_complex2(XDR* xdrs, void* record, const xdr_structinfo_t* table, xdrMapTab* map) {
  return xdr_complex3(xdrs, record, table, map, nullptr);
}

int xdrsize_complex(void* record, const xdr_structinfo_t* table) { return xdrsize_complex2(record, table, nullptr); }

int xdrsize_complex2(void* record, const xdr_structinfo_t* table, xdrMapTab** mapp) {
  if (mapp != nullptr) *mapp = nullptr;
  if (record == nullptr || table == nullptr) return -1;
  void* mem = ovx::Malloc(sizeof(xdrMapTab));
  if (mem == nullptr) return -1;
  xdrMapTab* map = new (mem) xdrMapTab;
  map->ctx.root = record;
  map->ctx.rootTable = table;
  int64_t total = -1;
  if (!map->ctx.meta.Build(&map->ctx.tables, table)) {
    LogFailed(LOG_WARNING, "xdrsize_complex2", "createMetadata");
  } else if (!map->ctx.graph.Collect(&map->ctx.tables, record, table, true)) {
    LogFailed(LOG_WARNING, "xdrsize_complex2", "collectComplex");
  } else {
    Graph& g = map->ctx.graph;
    total = map->ctx.meta.WireSize() + 16;
    for (size_t i = 0; i < g.size() && total >= 0; ++i) {
      total = g[i].contents < 0 ? -1 : total + 16 + g[i].contents;
      if (total > INT_MAX) total = -1;
    }
  }
  if (total >= 0 && mapp != nullptr) {
    *mapp = map;
  } else {
    xdr_destroyMapTab(&map);
  }
  return static_cast<int>(total);
}

void xdr_destroyMapTab(xdrMapTab** mapp) {
  if (mapp == nullptr || *mapp == nullptr) return;
  (*mapp)->~xdrMapTab();
  std::free(*mapp);
  *mapp = nullptr;
}

bool_t xdrfree_complex(void* record, const xdr_structinfo_t* table) {
  XDR x;
  xdrmem_create(&x, nullptr, 0, XDR_FREE);
  const bool_t ok = xdr_complex(&x, record, table);
  xdr_destroy(&x);
  return ok;
}

int convertCtoJSON(void* record, const xdr_structinfo_t* table, cJSON** json) {
  if (record == nullptr || table == nullptr || json == nullptr) return -1;
  *json = nullptr;
  Tables tables;
  const Layout* l = tables.Get(table);
  if (l == nullptr) return -1;
  Json j(&tables);
  if (!j.First(record)) return -1;
  cJSON* tree = j.Element(static_cast<char*>(record), l, 0);
  if (j.failed) return -1;
  *json = tree;
  return 0;
}

int convertCtoJSON_string(void* record, const xdr_structinfo_t* table, char** out) {
  if (out == nullptr) return -1;
  cJSON* tree = nullptr;
  if (convertCtoJSON(record, table, &tree) != 0 || tree == nullptr) return -1;
  char* text = cJSON_Print(tree);
  cJSON_Delete(tree);
  if (text == nullptr) return -1;
  *out = text;
  return 0;
}

bool_t xdr_STRING_(XDR* xdrs, char** sp) {
  if (xdrs == nullptr || sp == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(*sp);
      *sp = nullptr;
      return TRUE;
    case XDR_ENCODE: {
      if (*sp == nullptr) {
        int null = -1;
        return xdr_int(xdrs, &null);
      }
      // The form of xdr_string, without measuring the string twice.
      const size_t n = std::strlen(*sp);
      u_int len = static_cast<u_int>(n);
      if (n < INT_MAX && xdr_u_int(xdrs, &len) && xdr_opaque(xdrs, *sp, len)) return TRUE;
      break;
    }
    case XDR_DECODE: {
      uint32_t len = 0;
      if (!ovx::XdrPeekWord(xdrs, &len)) break;
      if (len == UINT32_MAX) {
        u_int skip = 0;
        *sp = nullptr;
        return xdr_u_int(xdrs, &skip);
      }
      // XdrHeapString checks that the stream holds the string before it
      // allocates length + 1 bytes.
      if (len < INT_MAX && ovx::XdrHeapString(xdrs, sp, len)) return TRUE;
      break;
    }
  }
  LogFailed(LOG_ERR, "xdr_VAR_string", "xdr_string");
  return FALSE;
}

int xdrsize_STRING_(char** sp) {
  if (sp == nullptr || *sp == nullptr) return 4;
  const size_t n = std::strlen(*sp);
  if (n > static_cast<size_t>(INT_MAX) - 16) return INT_MAX;
  return static_cast<int>(((n + 1) & ~static_cast<size_t>(3)) + 8);
}

bool_t xdr_CHAR_ARRAY(XDR* xdrs, char** ap, int capacity) {
  if (xdrs == nullptr || ap == nullptr) return FALSE;
  if (xdrs->x_op == XDR_FREE || capacity < 1) return TRUE;
  char* a = *ap;
  if (a == nullptr) return FALSE;
  if (xdrs->x_op == XDR_DECODE) a[0] = '\0';
  const u_int max = static_cast<u_int>(capacity - 1);
  if ((xdrs->x_op != XDR_ENCODE || strnlen(a, static_cast<size_t>(capacity)) <= max) && xdr_string(xdrs, &a, max)) {
    return TRUE;
  }
  LogFailed(LOG_ERR, "xdr_CHAR_ARRAY", "xdr_string");
  return FALSE;
}

bool_t xdr_OPAQUEDATA_(XDR* xdrs, opaqueData* od) {
  if (xdrs == nullptr || od == nullptr) return FALSE;
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(od->data);
      od->data = nullptr;
      return TRUE;
    case XDR_ENCODE: {
      int size = od->size > 0 && od->data != nullptr ? od->size : 0;
      if (od->size < 0 || !xdr_int(xdrs, &size)) return FALSE;
      if (size == 0 || xdr_opaque(xdrs, od->data, static_cast<u_int>(size))) return TRUE;
      LogFailed(LOG_ERR, "xdr_OPAQUEDATA_", "xdr_opaque");
      return FALSE;
    }
    case XDR_DECODE: {
      int size = 0;
      if (!xdr_int(xdrs, &size)) return FALSE;
      od->data = nullptr;
      if (size < 1) {
        od->size = 0;
        return TRUE;
      }
      od->size = 0;
      if (!ovx::XdrHasRoom(xdrs, ovx::XdrPadded(static_cast<uint64_t>(size)))) {
        LogFailed(LOG_ERR, "xdr_OPAQUEDATA_", "xdr_opaque");
        return FALSE;
      }
      char* data = static_cast<char*>(ovx::Calloc(static_cast<size_t>(size), 1));
      if (data == nullptr) {
        LogFailed(LOG_ERR, "xdr_OPAQUEDATA_", "calloc");
        return FALSE;
      }
      if (!xdr_opaque(xdrs, data, static_cast<u_int>(size))) {
        std::free(data);
        LogFailed(LOG_ERR, "xdr_OPAQUEDATA_", "xdr_opaque");
        return FALSE;
      }
      od->size = size;
      od->data = data;
      return TRUE;
    }
  }
  return FALSE;
}

int xdrsize_OPAQUEDATA_(opaqueData* od) {
  if (od == nullptr || od->data == nullptr || od->size <= 0) return 8;
  if (od->size > (INT_MAX - 8) / 4) return -1;
  return 8 + 4 * od->size;
}

cJSON* xdr_prim2json_int(void* v) { return v != nullptr ? cJSON_CreateNumber(*static_cast<int*>(v)) : nullptr; }
cJSON* xdr_prim2json_long(void* v) {
  return v != nullptr ? cJSON_CreateNumber(static_cast<double>(*static_cast<long*>(v))) : nullptr;
}
cJSON* xdr_prim2json_float(void* v) { return v != nullptr ? cJSON_CreateNumber(*static_cast<float*>(v)) : nullptr; }
cJSON* xdr_prim2json_double(void* v) { return v != nullptr ? cJSON_CreateNumber(*static_cast<double*>(v)) : nullptr; }
cJSON* xdr_prim2json_time(void* v) {
  return v != nullptr ? cJSON_CreateNumber(static_cast<double>(*static_cast<time_t*>(v))) : nullptr;
}
cJSON* xdr_prim2json_string(void* v) {
  if (v == nullptr || *static_cast<char**>(v) == nullptr) return nullptr;
  return cJSON_CreateString(*static_cast<char**>(v));
}

bool_t xdr_hostDockerImgs(XDR* xdrs, hostDockerImgs* imgs, QRTHeader* hdr) {
  return DockerCodec("xdr_hostDockerImgs", xdrs, imgs, _structinfo_hostDockerImgs, hdr);
}

bool_t xdr_clsDockerImgs(XDR* xdrs, clsDockerImgs* imgs, QRTHeader* hdr) {
  return DockerCodec("xdr_clsDockerImgs", xdrs, imgs, _structinfo_clsDockerImgs, hdr);
}

int xdrsize_hostDockerImgs(hostDockerImgs* imgs) {
  return imgs != nullptr ? xdrsize_complex(imgs, _structinfo_hostDockerImgs) : 0;
}

int xdrsize_clsDockerImgs(clsDockerImgs* imgs) {
  return imgs != nullptr ? xdrsize_complex(imgs, _structinfo_clsDockerImgs) : 0;
}

}  // extern "C"
