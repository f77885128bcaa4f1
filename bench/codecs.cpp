// The table-driven structure encoding and the attribute-tree codec against
// named peers in the same run:
// - 1,000 container-image records through xdr_clsDockerImgs against a
//   hand-written XDR codec of the same records (same fields, counted arrays,
//   no metadata) and against cJSON building and printing (cJSON_Print) or
//   parsing (cJSON_Parse) the same data;
// - a tree of 1,003 nodes through xtree_xdr against a hand-written XDR codec
//   of a plain tree with the same wire form;
// - a host-information reply of 10,000 hosts through xdr_hostInfoReply
//   (decode and free) against a bare xdr_int loop over as many words as
//   the reply holds;
// - GPU information of 1,000 hosts (2 GPUs each, with key/values, one
//   partitioned GPU and a topology tree) in the self-describing form against
//   the first, hand-coded form of the same reply (which carries a subset);
// - a chain of 100,000 one-int records (2.4 MB) decoded against encoding the
//   same records.
// Counters are ours/peer time (below 1: we are faster), medians over rounds
// whose order alternates (compare.h).
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "compare.h"
#include "lib.gpurec.h"
#include "lib.hostrec.h"
#include "lib.ovxhdr.h"
#include "lib.topology.h"
#include "lib.xdrcomplex.h"
#include "xdr/internal.h"

namespace {

// The two counts below and this one give 2,000 versions in total, each with a one-word bit map.
constexpr int kImages = 1000;
constexpr int kHosts = 16;
constexpr int kVersions = 2;

// Images owns the records of a cluster's container images.
struct Images {
  // These vectors own the text and arrays, and |cls| and the pointer vectors only point into them.
  // A copy of the struct would therefore still point into the vectors of its source.
  std::vector<std::string> hostNames, imageNames, versionNames;
  std::vector<char*> hosts;
  std::vector<int> maps;
  std::vector<DockerImgVer> vers;
  std::vector<DockerImgInfo> infos;
  clsDockerImgs cls{};
  Images() {
    for (int h = 0; h < kHosts; ++h) hostNames.push_back("host" + std::to_string(h) + ".example.org");
    for (int i = 0; i < kImages; ++i) imageNames.push_back("registry.example.org/team/image-" + std::to_string(i));
    for (int i = 0; i < kImages * kVersions; ++i) versionNames.push_back("1." + std::to_string(i % 40) + ".3");
    // Pointers are taken only once |hostNames| is full. Short strings keep their text inside the
    // string object, so a later push_back that moved the strings would leave these pointers
    // dangling.
    for (auto& h : hostNames) hosts.push_back(h.data());
    maps.resize(kImages * kVersions);
    vers.resize(kImages * kVersions);
    infos.resize(kImages);
    for (int i = 0; i < kImages * kVersions; ++i) {
      // The int is converted to unsigned, so the product wraps modulo 2^32 and the mask keeps the
      // low 16 bits: i = 1 gives 0x79B1 (31153), i = 2 gives 0xF362 (62306). The values are spread
      // out but the same on each run, and none is negative.
      maps[i] = (i * 2654435761u) & 0xFFFF;
      vers[i] = {versionNames[i].data(), 1, &maps[i]};
    }
    // Image i takes the slice of |vers| that starts at i * 2, so image 3 has entries 6 and 7.
    for (int i = 0; i < kImages; ++i) infos[i] = {imageNames[i].data(), kVersions, &vers[i * kVersions]};
    cls = {kHosts, hosts.data(), kImages, infos.data()};
  }
};

// The hand-written peer: the same fields in order, arrays as counts and
// elements.
bool HandString(XDR* x, char** s) { return xdr_string(x, s, 65535) != 0; }

// One routine serves both directions: the stream's x_op decides whether each call writes or reads.
// When decoding, a count is read first, then its array is allocated, then the elements are filled.
// On false, whatever was allocated so far stays attached to |c|.
bool HandImages(XDR* x, clsDockerImgs* c) {
  if (!xdr_int(x, &c->hostNum)) return false;
  if (x->x_op == XDR_DECODE) {
    // calloc rather than malloc, because xdr_string allocates the text itself only when the
    // pointer it is handed is null. The same holds for the image and version arrays below.
    c->hosts = static_cast<char**>(std::calloc(static_cast<size_t>(c->hostNum), sizeof(char*)));
    if (c->hosts == nullptr) return false;
  }
  for (int h = 0; h < c->hostNum; ++h) {
    if (!HandString(x, &c->hosts[h])) return false;
  }
  if (!xdr_int(x, &c->imageNum)) return false;
  if (x->x_op == XDR_DECODE) {
    c->images = static_cast<DockerImgInfo*>(std::calloc(static_cast<size_t>(c->imageNum), sizeof(DockerImgInfo)));
    if (c->images == nullptr) return false;
  }
  for (int i = 0; i < c->imageNum; ++i) {
    DockerImgInfo& img = c->images[i];
    if (!HandString(x, &img.imageName) || !xdr_int(x, &img.versionNum)) return false;
    if (x->x_op == XDR_DECODE) {
      img.versions = static_cast<DockerImgVer*>(std::calloc(static_cast<size_t>(img.versionNum), sizeof(DockerImgVer)));
      if (img.versions == nullptr) return false;
    }
    for (int v = 0; v < img.versionNum; ++v) {
      DockerImgVer& ver = img.versions[v];
      if (!HandString(x, &ver.version) || !xdr_int(x, &ver.bitMapLen)) return false;
      if (x->x_op == XDR_DECODE) {
        ver.hostBitMap = static_cast<int*>(std::calloc(static_cast<size_t>(ver.bitMapLen), sizeof(int)));
        if (ver.hostBitMap == nullptr) return false;
      }
      for (int b = 0; b < ver.bitMapLen; ++b) {
        if (!xdr_int(x, &ver.hostBitMap[b])) return false;
      }
    }
  }
  return true;
}

// Releases what a decoding HandImages allocated, inner blocks before the arrays that hold their
// pointers. It must not be used on Images::cls, whose pointers belong to vectors and strings.
void HandFree(clsDockerImgs* c) {
  for (int h = 0; h < c->hostNum; ++h) std::free(c->hosts[h]);
  std::free(c->hosts);
  for (int i = 0; i < c->imageNum; ++i) {
    for (int v = 0; v < c->images[i].versionNum; ++v) {
      std::free(c->images[i].versions[v].version);
      std::free(c->images[i].versions[v].hostBitMap);
    }
    std::free(c->images[i].imageName);
    std::free(c->images[i].versions);
  }
  std::free(c->images);
  *c = {};
}

// The format's floor: the same bytes as xdr_clsDockerImgs, written by code
// that knows the graph's shape (no tables, no object map): the metadata
// copied from a first encode, then each object's header and contents in the
// numbering the encoder uses (the record, the host names, the images, then
// each image's versions followed by their bit maps).
struct Floor {
  // The leading bytes of a real encode, replayed unchanged by FloorImages.
  std::vector<char> meta;
};

// Space set aside for one string, which can exceed what XDR writes (a length word plus the text
// rounded up to 4). Length 17 gives 16 + 8 = 24, exactly the 4 + 20 written; length 35 gives 36 +
// 8 = 44 against 4 + 36 = 40. The surplus is 4 bytes when the length modulo 4 is 0 or 3, otherwise
// none, and Pad fills it.
int StrBound(const char* s) { return static_cast<int>(((std::strlen(s) + 1) & ~size_t{3}) + 8); }

// For encoding only: |v| is a copy that exists to give xdr_int an address, so a decoded value
// would be lost.
bool Words(XDR* x, std::initializer_list<int> w) {
  for (int v : w) {
    if (!xdr_int(x, &v)) return false;
  }
  return true;
}

// Fills an object's contents with zeros up to the |size| announced in its header. The final
// comparison also fails when the contents already ran past that size, so a bound that is too small
// is reported instead of shifting everything after it.
bool Pad(XDR* x, u_int start, int size) {
  const u_int end = start + static_cast<u_int>(size);
  char zero[64] = {};
  for (u_int pos = xdr_getpos(x); pos < end; pos = xdr_getpos(x)) {
    // Writes at most 64 bytes a turn. For this data the image array needs 3,600 bytes of padding
    // (900 names with a surplus of 4), which takes 56 full blocks and one of 16.
    if (!XDR_PUTBYTES(x, zero, end - pos < sizeof zero ? end - pos : sizeof zero)) return false;
  }
  return xdr_getpos(x) == end;
}

// Each object is four header words (id, kind, element count, content bytes) followed by its
// contents, and a pointer is written as the id of the object it refers to. For the records of
// Images the total is 164 bytes of metadata, 32 for the record, 400 for the hosts, 51,616 for the
// images, 96 for each image's versions and maps, and 16 for the end: 148,228.
bool FloorImages(XDR* x, const Floor& f, clsDockerImgs* c) {
  if (!XDR_PUTBYTES(x, const_cast<char*>(f.meta.data()), static_cast<u_int>(f.meta.size()))) return false;
  // Object 0 has 16 bytes of contents: the host count, id 1 for the host names, the image count
  // and id 2 for the images.
  if (!Words(x, {0, 0, 1, 16, c->hostNum, 1, c->imageNum, 2})) return false;
  int hosts = 0;
  // The size goes into the header ahead of the contents, so it has to be summed in a pass of its
  // own.
  for (int h = 0; h < c->hostNum; ++h) hosts += StrBound(c->hosts[h]);
  if (!Words(x, {1, 1, c->hostNum, hosts})) return false;
  u_int start = xdr_getpos(x);
  for (int h = 0; h < c->hostNum; ++h) {
    if (!HandString(x, &c->hosts[h])) return false;
  }
  if (!Pad(x, start, hosts)) return false;
  // Image i's versions get id 3 + i * (1 + versions), their bit maps the ids
  // after it.
  int images = 0;
  // The extra 8 bytes are the version count and the versions' id, which follow each name.
  for (int i = 0; i < c->imageNum; ++i) images += StrBound(c->images[i].imageName) + 8;
  if (!Words(x, {2, 2, c->imageNum, images})) return false;
  start = xdr_getpos(x);
  // Ids 0, 1 and 2 are taken by the record, the host names and the images. With two versions an
  // image uses three ids: image 0 has 3 for its versions and 4 and 5 for their maps, and image 1
  // starts at 6.
  int next = 3;
  for (int i = 0; i < c->imageNum; ++i) {
    if (!HandString(x, &c->images[i].imageName) || !Words(x, {c->images[i].versionNum, next})) return false;
    next += 1 + c->images[i].versionNum;
  }
  if (!Pad(x, start, images)) return false;
  // Starts the numbering again, because this pass writes the objects whose ids the image array has
  // just announced. Both passes must advance |next| by the same step or the references would point
  // at other objects.
  next = 3;
  for (int i = 0; i < c->imageNum; ++i) {
    DockerImgInfo& img = c->images[i];
    int vers = 0;
    for (int v = 0; v < img.versionNum; ++v) vers += StrBound(img.versions[v].version) + 8;
    const int id = next;
    if (!Words(x, {id, 3, img.versionNum, vers})) return false;
    start = xdr_getpos(x);
    for (int v = 0; v < img.versionNum; ++v) {
      // The map of version v is id + 1 + v: for image 1, with id 6, the maps are 7 and 8. The maps
      // are written after the whole version array, in that order.
      if (!HandString(x, &img.versions[v].version) || !Words(x, {img.versions[v].bitMapLen, id + 1 + v})) return false;
    }
    if (!Pad(x, start, vers)) return false;
    for (int v = 0; v < img.versionNum; ++v) {
      const DockerImgVer& ver = img.versions[v];
      if (!Words(x, {id + 1 + v, 4, ver.bitMapLen, 4 * ver.bitMapLen})) return false;
      for (int b = 0; b < ver.bitMapLen; ++b) {
        if (!Words(x, {ver.hostBitMap[b]})) return false;
      }
    }
    next += 1 + img.versionNum;
  }
  // A header of four -1 words closes the stream.
  return Words(x, {-1, -1, -1, -1});
}

// The cJSON peer builds the same document the structure encoding's JSON
// output gives.
cJSON* ImagesJson(const clsDockerImgs& c) {
  // Adding an item hands it to its parent, so the caller deletes only the root. cJSON_CreateString
  // copies its text, which leaves the tree independent of |c|.
  cJSON* root = cJSON_CreateObject();
  cJSON_AddItemToObject(root, "hostNum", cJSON_CreateNumber(c.hostNum));
  cJSON* hosts = cJSON_CreateArray();
  for (int h = 0; h < c.hostNum; ++h) cJSON_AddItemToArray(hosts, cJSON_CreateString(c.hosts[h]));
  cJSON_AddItemToObject(root, "hosts", hosts);
  cJSON_AddItemToObject(root, "imageNum", cJSON_CreateNumber(c.imageNum));
  cJSON* images = cJSON_CreateArray();
  for (int i = 0; i < c.imageNum; ++i) {
    cJSON* img = cJSON_CreateObject();
    cJSON_AddItemToObject(img, "imageName", cJSON_CreateString(c.images[i].imageName));
    cJSON_AddItemToObject(img, "versionNum", cJSON_CreateNumber(c.images[i].versionNum));
    cJSON* vers = cJSON_CreateArray();
    for (int v = 0; v < c.images[i].versionNum; ++v) {
      const DockerImgVer& ver = c.images[i].versions[v];
      cJSON* o = cJSON_CreateObject();
      cJSON_AddItemToObject(o, "version", cJSON_CreateString(ver.version));
      cJSON_AddItemToObject(o, "bitMapLen", cJSON_CreateNumber(ver.bitMapLen));
      cJSON* map = cJSON_CreateArray();
      for (int b = 0; b < ver.bitMapLen; ++b) cJSON_AddItemToArray(map, cJSON_CreateNumber(ver.hostBitMap[b]));
      cJSON_AddItemToObject(o, "hostBitMap", map);
      cJSON_AddItemToArray(vers, o);
    }
    cJSON_AddItemToObject(img, "versions", vers);
    cJSON_AddItemToArray(images, img);
  }
  cJSON_AddItemToObject(root, "images", images);
  return root;
}

// Encoder runs |codec| over a buffer of |size| bytes and returns the length.
template <typename F>
u_int Encode(std::vector<char>& buf, F codec) {
  // A codec that fails aborts the process, since the time of a partial encode would say nothing.
  // The returned length is the stream position, which may be less than the buffer's size.
  XDR x;
  xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  if (!codec(&x)) std::abort();
  const u_int n = xdr_getpos(&x);
  xdr_destroy(&x);
  return n;
}

// The stream ends after |n| bytes, not at the end of |buf|, so a codec that reads past the encoded
// data fails and aborts. What the codec allocates belongs to the caller; xdr_destroy ends only the
// stream.
template <typename F>
void Decode(std::vector<char>& buf, u_int n, F codec) {
  XDR x;
  xdrmem_create(&x, buf.data(), n, XDR_DECODE);
  if (!codec(&x)) std::abort();
  xdr_destroy(&x);
}

// Works in two stages. First the floor is proved to write the same bytes as the table-driven
// encoder, then that encoder is timed against each of the three peers in turn, with a Rounds
// object for each so that every ratio compares runs made next to each other.
void BM_ImagesEncode(benchmark::State& state) {
  Images im;
  QRTHeader hdr{};
  hdr.version = QRT_XDR_VERSION;
  std::vector<char> buf(static_cast<size_t>(xdrsize_clsDockerImgs(&im.cls)));
  std::vector<char> check(buf.size());
  // The floor must write exactly our bytes.
  const u_int n = Encode(check, [&](XDR* x) { return xdr_clsDockerImgs(x, &im.cls, &hdr); });
  Floor fl;
  // 4 + 40 + 120 = 164 bytes from the front of the first encode. With another length FloorImages
  // would start the record's header at the wrong place, which the comparison below detects.
  fl.meta.assign(check.begin(), check.begin() + 4 + 5 * 8 + 12 * (4 + 3 + 3));
  // The left side of || fills |buf| before the right side reads it. Whole buffers can be compared
  // because both have the same size and start out zeroed, so the bytes after the end match too.
  if (Encode(buf, [&](XDR* x) { return FloorImages(x, fl, &im.cls); }) != n || buf != check) {
    state.SkipWithError("the floor does not write the encoder's bytes");
    return;
  }
  ovxbench::Rounds hand, floor, json;
  u_int ours = 0, peer = 0;
  for (auto _ : state) {
    // Our side is repeated for each peer instead of being timed once, so each ratio has its own
    // baseline.
    auto table = [&] { ours = Encode(buf, [&](XDR* x) { return xdr_clsDockerImgs(x, &im.cls, &hdr); }); };
    hand.Run(table, [&] { peer = Encode(buf, [&](XDR* x) { return HandImages(x, &im.cls); }); });
    floor.Run(table, [&] { Encode(buf, [&](XDR* x) { return FloorImages(x, fl, &im.cls); }); });
    // The tree is built and deleted inside the timed part, because our encoder also starts from
    // the plain structures.
    json.Run(table, [&] {
      cJSON* tree = ImagesJson(im.cls);
      char* text = cJSON_Print(tree);
      benchmark::DoNotOptimize(text);
      // cJSON allocates the text with malloc unless other hooks are installed, so free matches it.
      std::free(text);
      cJSON_Delete(tree);
    });
  }
  state.counters["bytes_table"] = ours;
  state.counters["bytes_hand"] = peer;
  // Our time is taken from the rounds against the hand codec; the other two Rounds contribute only
  // their ratios.
  state.counters["ours_us"] = hand.Ours() * 1e6;
  state.counters["hand_us"] = hand.Peer() * 1e6;
  state.counters["ours/hand"] = hand.TimeRatio();
  state.counters["ours/floor"] = floor.TimeRatio();
  state.counters["ours/cJSON_Print"] = json.TimeRatio();
}
BENCHMARK(BM_ImagesEncode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Both inputs and the JSON text are prepared once before the loop. Each timed run then decodes
// into an empty record and releases it again, so the cost of freeing counts on our side and on
// both peers' sides.
void BM_ImagesDecode(benchmark::State& state) {
  Images im;
  QRTHeader hdr{};
  hdr.version = QRT_XDR_VERSION;
  // The hand form has no size function here, so it gets 1 MiB. It needs 4 + 384 bytes for the
  // hosts, 4 for the image count and 84 per image: 84,392.
  std::vector<char> table(static_cast<size_t>(xdrsize_clsDockerImgs(&im.cls))), handBuf(1 << 20);
  const u_int nt = Encode(table, [&](XDR* x) { return xdr_clsDockerImgs(x, &im.cls, &hdr); });
  const u_int nh = Encode(handBuf, [&](XDR* x) { return HandImages(x, &im.cls); });
  cJSON* tree = ImagesJson(im.cls);
  // Printed without whitespace, so the parser spends no time skipping indentation.
  char* text = cJSON_PrintUnformatted(tree);
  cJSON_Delete(tree);
  ovxbench::Rounds hand, json;
  for (auto _ : state) {
    auto ours = [&] {
      clsDockerImgs got{};
      Decode(table, nt, [&](XDR* x) { return xdr_clsDockerImgs(x, &got, &hdr); });
      // Runs the same record procedure over |got| to release it, with the header it was decoded
      // with.
      xdr_qrtfree(ovx::RecordProc<clsDockerImgs, xdr_clsDockerImgs>, &got, &hdr);
    };
    hand.Run(ours, [&] {
      clsDockerImgs got{};
      Decode(handBuf, nh, [&](XDR* x) { return HandImages(x, &got); });
      HandFree(&got);
    });
    json.Run(ours, [&] { cJSON_Delete(cJSON_Parse(text)); });
  }
  std::free(text);
  state.counters["ours_us"] = hand.Ours() * 1e6;
  state.counters["hand_us"] = hand.Peer() * 1e6;
  state.counters["ours/hand"] = hand.TimeRatio();
  state.counters["ours/cJSON_Parse"] = json.TimeRatio();
}
BENCHMARK(BM_ImagesDecode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A host of 2 NUMA nodes, 4 sockets with a cache each, 31 cores a cache and
// 7 processing units a core: 1,003 nodes.
xtree_t* HostTree() {
  // The root is a heap block of its own, which the caller gives back with xtree_destroy. The count
  // is 1 host + 2 NUMA nodes + 4 sockets + 4 caches + 124 cores + 868 processing units = 1,003.
  auto* host = static_cast<xtree_t*>(std::malloc(sizeof(xtree_t)));
  xtree_init(host);
  host->xtype = XOBJ_HOST;
  xtree_new_attr(host, XATTR_NODE_MEMORY, XTYPE_FLOAT, 524288.0);
  xtree_new_attr(host, XATTR_NAME, XTYPE_STRING, "node0042.example.org");
  // Both counters run on across the whole host, so cores are numbered 0 to 123 and processing
  // units 0 to 867.
  int pu = 0, core = 0;
  for (int n = 0; n < 2; ++n) {
    xtree_t *numa, *sock, *cache, *c, *p;
    xtree_new_child(host, &numa);
    numa->xtype = XOBJ_NUMA;
    numa->xid = static_cast<objid_t>(n);
    xtree_new_attr(numa, XATTR_NODE_MEMORY, XTYPE_FLOAT, 262144.0);
    xtree_new_attr(numa, XATTR_NODE_USED_MEMORY, XTYPE_FLOAT, 1024.0);
    for (int s = 0; s < 2; ++s) {
      xtree_new_child(numa, &sock);
      sock->xtype = XOBJ_SOCKET;
      // Numbers the sockets across the host: node 1 has sockets 2 and 3.
      sock->xid = static_cast<objid_t>(2 * n + s);
      xtree_new_child(sock, &cache);
      cache->xtype = XOBJ_CACHE;
      // The value is an int64_t to go with the XTYPE_LONG64 tag: 32 << 20 is 33,554,432.
      xtree_new_attr(cache, XATTR_CACHE_SIZE, XTYPE_LONG64, int64_t{32} << 20);
      for (int k = 0; k < 31; ++k) {
        xtree_new_child(cache, &c);
        c->xtype = XOBJ_CORE;
        c->xid = static_cast<objid_t>(core++);
        for (int u = 0; u < 7; ++u) {
          xtree_new_child(c, &p);
          p->xtype = XOBJ_PU;
          p->xid = static_cast<objid_t>(pu++);
          // Units 1, 3 and 5 of each core are marked in use, 3 out of 7.
          xtree_new_attr(p, XATTR_NODE_INUSE, XTYPE_INT, u & 1);
        }
      }
    }
  }
  return host;
}

// The plain tree of the hand-written peer.
struct PAttr {
  // The attribute's type in the bits from 20 up, with its key below them, as one wire word.
  u_int word;
  int64_t value;
  std::string text;
};
// Children are held by value, so dropping the root releases the whole tree. That release falls
// inside the timed decode.
struct PNode {
  u_int type = 0, id = 0;
  std::vector<PAttr> attrs;
  std::vector<PNode> kids;
};

// Copies an attribute tree into the peer's form, one recursive call per child. Strings are copied,
// so the result does not depend on |t|.
PNode Plain(xtree_t* t) {
  PNode n{t->xtype, t->xid, {}, {}};
  for (int i = 0; i < t->attrs.count; ++i) {
    const xattr_t* a = xtree_nth_attr(t, i);
    // HandNode gets the type back with a shift by 20, so a key has to stay below 2^20.
    PAttr pa{(static_cast<u_int>(a->data.xtype) << 20) | a->key, 0, ""};
    if (a->data.xtype == XTYPE_STRING) {
      pa.text = a->data.xvalue.stringv;
    } else {
      pa.value = a->data.xtype == XTYPE_LONG64 ? a->data.xvalue.longv : a->data.xvalue.intv;
    }
    n.attrs.push_back(pa);
  }
  for (int i = 0; i < t->children.count; ++i) n.kids.push_back(Plain(xtree_nth_child(t, i)));
  return n;
}

// Encodes or decodes one node, then its children depth first. When decoding, the vectors are
// resized to the counts just read, so the loops that walk existing elements on encode fill new
// ones here.
bool HandNode(XDR* x, PNode* n) {
  int na = static_cast<int>(n->attrs.size());
  if (!xdr_u_int(x, &n->type) || !xdr_u_int(x, &n->id) || !xdr_int(x, &na)) return false;
  if (x->x_op == XDR_DECODE) n->attrs.resize(static_cast<size_t>(na));
  for (PAttr& a : n->attrs) {
    if (!xdr_u_int(x, &a.word)) return false;
    const u_int t = a.word >> 20;
    if (t == XTYPE_STRING) {
      char buf[256];
      // |p| is not null, so xdr_string decodes into |buf| instead of allocating. The limit of 255
      // leaves room for the terminating zero in its 256 bytes.
      char* p = buf;
      if (x->x_op == XDR_ENCODE) std::snprintf(buf, sizeof buf, "%s", a.text.c_str());
      if (!xdr_string(x, &p, 255)) return false;
      if (x->x_op == XDR_DECODE) a.text = buf;
    } else if (t == XTYPE_LONG64) {
      int hi = static_cast<int>(a.value >> 32), lo = static_cast<int>(a.value & 0x7FFFFFFF);
      if (!xdr_int(x, &hi) || !xdr_int(x, &lo)) return false;
      a.value = (static_cast<int64_t>(hi) << 32) | lo;
    } else {
      int v = static_cast<int>(a.value);
      if (!xdr_int(x, &v)) return false;
      a.value = v;
    }
  }
  int nc = static_cast<int>(n->kids.size());
  if (!xdr_int(x, &nc)) return false;
  if (x->x_op == XDR_DECODE) n->kids.resize(static_cast<size_t>(nc));
  for (PNode& k : n->kids) {
    if (!HandNode(x, &k)) return false;
  }
  return true;
}

// Both codecs share |buf|, which works only because they have the same wire form: whichever side
// encoded last, either decoder can read the result with the length |n|.
void BM_TreeCodec(benchmark::State& state) {
  xtree_t* host = HostTree();
  PNode plain = Plain(host);
  std::vector<char> buf(static_cast<size_t>(xtree_xdrsize(host)));
  ovxbench::Rounds enc, dec;
  u_int n = 0;
  for (auto _ : state) {
    // Has to come before the decode rounds, as it sets |n| and fills the buffer they read.
    enc.Run([&] { n = Encode(buf, [&](XDR* x) { return xtree_xdr(x, host); }); },
            [&] { Encode(buf, [&](XDR* x) { return HandNode(x, &plain); }); });
    dec.Run(
        [&] {
          // The tree is initialised before decoding and emptied after it, all within the timed
          // run, as the peer's PNode is built and destroyed in its own.
          xtree_t t;
          xtree_init(&t);
          Decode(buf, n, [&](XDR* x) { return xtree_xdr(x, &t); });
          xtree_fini(&t);
        },
        [&] {
          PNode p;
          Decode(buf, n, [&](XDR* x) { return HandNode(x, &p); });
        });
  }
  xtree_destroy(host);
  state.counters["bytes"] = n;
  state.counters["encode ours/hand"] = enc.TimeRatio();
  state.counters["decode ours/hand"] = dec.TimeRatio();
}
BENCHMARK(BM_TreeCodec)->Unit(benchmark::kMicrosecond)->MinTime(1.0);


// GPU information of many hosts.
constexpr int kGpuHosts = 1000;
constexpr int kGpusPerHost = 2;

// Owns everything the reply points to. All vectors are sized up front and not grown after their
// addresses are taken.
struct GpuHosts {
  std::vector<hostGpuInfo_t> hosts;
  std::vector<hostGpuInfo_t*> ptrs;
  std::vector<std::vector<hostGpuAttr_t>> attrs;
  std::vector<std::vector<hostGpuLoad_t>> loads;
  std::vector<xtree_t> trees;
  // Every array has an owner of its own: a decoder refuses a reply whose
  // graph reaches one block twice.
  struct PerGpu {
    int masks[2] = {5, 6};
    // The structures declare plain char pointers, hence the casts. These are string literals, so
    // nothing may write to them or free them.
    keyValue_t attrKvs[2] = {{const_cast<char*>("serial"), const_cast<char*>("0324017012345")},
                             {const_cast<char*>("uuid"), const_cast<char*>("GPU-8e0c6e4f-77a1")}};
    keyValue_t loadKvs[2] = {{const_cast<char*>("clock"), const_cast<char*>("1410")},
                             {const_cast<char*>("fan"), const_cast<char*>("30")}};
    GiProfile_t prof[1] = {{9, 1, 4864.0f, const_cast<char*>("1g.5gb")}};
    GpuInstance_t inst[1] = {{1, const_cast<char*>("gi1"), 9, 0, 1, 4864.0f}};
    ComputeInstance_t ci[1] = {{0, const_cast<char*>("ci0"), 0, 1, 1}};
    MigInfo_t mig{1, prof, 1, inst, 1, ci};
  };
  std::vector<PerGpu> per;
  hostGpuInfoReply reply{};
  GpuHosts()
      : hosts(kGpuHosts), ptrs(kGpuHosts), attrs(kGpuHosts), loads(kGpuHosts), trees(kGpuHosts),
        per(kGpuHosts * kGpusPerHost) {
    // Points each |mig| at the arrays of its own element at its final address in |per|.
    for (PerGpu& p : per) p.mig = {1, p.prof, 1, p.inst, 1, p.ci};
    for (int h = 0; h < kGpuHosts; ++h) {
      hostGpuInfo_t& g = hosts[h];
      std::snprintf(g.hostName, sizeof g.hostName, "gpuhost%04d.example.org", h);
      std::snprintf(g.gDriver, sizeof g.gDriver, "535.104.05");
      g.gpuC = kGpusPerHost;
      attrs[h].resize(kGpusPerHost);
      loads[h].resize(kGpusPerHost);
      for (int i = 0; i < kGpusPerHost; ++i) {
        // GPUs are laid out host by host: host 3, GPU 1 is element 3 * 2 + 1 = 7.
        PerGpu& p = per[h * kGpusPerHost + i];
        hostGpuAttr_t& a = attrs[h][i];
        a.gID = i;
        std::snprintf(a.gBrand, sizeof a.gBrand, "Tesla");
        std::snprintf(a.gModel, sizeof a.gModel, "A100-SXM4-40GB");
        std::snprintf(a.gFactor, sizeof a.gFactor, "8.0");
        // Gives the two GPUs of a host the bus ids 0000:3b:00.0 and 0000:3c:00.0.
        std::snprintf(a.gBusId, sizeof a.gBusId, "0000:%02x:00.0", 0x3b + i);
        std::snprintf(a.driverVersion, sizeof a.driverVersion, "535.104.05");
        a.gTotalMem = 40960;
        a.nvlinkMaskC = 2;
        a.nvlinkMasks = p.masks;
        a.gNumkvs = 2;
        a.gKvs = p.attrKvs;
        // Only the first GPU is partitioned; the second has a null pointer, so both cases are
        // encoded for each host.
        a.migInfo = i == 0 ? &p.mig : nullptr;
        hostGpuLoad_t& l = loads[h][i];
        l.gUsedMem = 1024;
        l.gTemp = 40 + i;
        l.gUt = 0.5f;
        l.gPower = 250.5f;
        l.gNumkvs = 2;
        l.gKvs = p.loadKvs;
      }
      g.gpuAttrV = attrs[h].data();
      g.gpuLoadV = loads[h].data();
      xtree_init(&trees[h]);
      trees[h].xtype = XOBJ_HOST;
      for (int i = 0; i < kGpusPerHost; ++i) {
        xtree_t* dev = nullptr;
        xtree_new_child(&trees[h], &dev);
        dev->xtype = XOBJ_PCI_DEVICE;
        dev->xid = static_cast<objid_t>(i);
        // The topology names each device by the bus id stored in its attributes, so |gBusId| must
        // be set before this point.
        xtree_new_attr(dev, XATTR_GPU_BUSID, XTYPE_STRING, attrs[h][i].gBusId);
      }
      g.gpuTop = &trees[h];
      ptrs[h] = &g;
    }
    reply = {kGpuHosts, 0, ptrs.data()};
  }
  ~GpuHosts() {
    // xtree_fini rather than xtree_destroy, because the root nodes are elements of the vector and
    // not heap blocks of their own.
    for (xtree_t& t : trees) xtree_fini(&t);
  }
  // A copied reply would still point into the source, and both destructors would release the same
  // tree nodes.
  GpuHosts(const GpuHosts&) = delete;
  GpuHosts& operator=(const GpuHosts&) = delete;
};

// The flag in reserved0 selects the form, for encoding, decoding and freeing alike. A buffer must
// be read with the same kind of header it was written with.
QRTHeader GpuHeader(bool complex) {
  QRTHeader h{};
  h.version = QRT_XDR_VERSION;
  h.reserved0 = complex ? QRT_HDR_GPU_COMPLEX : 0;
  return h;
}

// Here "ours" is the self-describing form and the peer is the older one. Both go through
// xdr_hostGpuInfoReply, and only the header differs.
void BM_GpuHosts(benchmark::State& state) {
  GpuHosts g;
  QRTHeader oldHdr = GpuHeader(false), newHdr = GpuHeader(true);
  // The old form gets a fixed 8 MiB; the new one is sized from the reply itself.
  std::vector<char> oldBuf(8 << 20), newBuf(static_cast<size_t>(xdrsize_hostGpuInfoReply2(&g.reply)));
  u_int nOld = Encode(oldBuf, [&](XDR* x) { return xdr_hostGpuInfoReply(x, &g.reply, &oldHdr); });
  u_int nNew = Encode(newBuf, [&](XDR* x) { return xdr_hostGpuInfoReply(x, &g.reply, &newHdr); });
  ovxbench::Rounds enc, dec;
  for (auto _ : state) {
    enc.Run([&] { nNew = Encode(newBuf, [&](XDR* x) { return xdr_hostGpuInfoReply(x, &g.reply, &newHdr); }); },
            [&] { nOld = Encode(oldBuf, [&](XDR* x) { return xdr_hostGpuInfoReply(x, &g.reply, &oldHdr); }); });
    // Takes the header as a parameter because the release has to follow the same form as the
    // decode.
    auto decode = [&](std::vector<char>& buf, u_int n, QRTHeader* h) {
      hostGpuInfoReply got{};
      Decode(buf, n, [&](XDR* x) { return xdr_hostGpuInfoReply(x, &got, h); });
      xdr_qrtfree(ovx::RecordProc<hostGpuInfoReply, xdr_hostGpuInfoReply>, &got, h);
    };
    dec.Run([&] { decode(newBuf, nNew, &newHdr); }, [&] { decode(oldBuf, nOld, &oldHdr); });
  }
  state.counters["bytes_new"] = nNew;
  state.counters["bytes_old"] = nOld;
  state.counters["new_encode_us"] = enc.Ours() * 1e6;
  state.counters["old_encode_us"] = enc.Peer() * 1e6;
  state.counters["new/old_encode"] = enc.TimeRatio();
  state.counters["new/old_decode"] = dec.TimeRatio();
}
BENCHMARK(BM_GpuHosts)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A chain of one-int records: as many objects as the form allows per byte
// (24 bytes an object), so the decoder's cost per object shows.
constexpr int kChain = 100000;

// The smallest record that can form a chain: one value and one pointer.
struct Link {
  int v;
  Link* next;
};
extern const xdr_structinfo_t kLink[];
// One row per field with its offset and kind, ended by a row of index -1 that carries the record's
// size. The row for |next| names this same table, which is what lets the codec follow the chain
// from link to link.
const xdr_structinfo_t kLink[] = {
    {0, "v", offsetof(Link, v), FIELDTYPE_ELEM, &xdr_prim_int, nullptr},
    {1, "next", offsetof(Link, next), FIELDTYPE_PTR, nullptr, kLink},
    {-1, nullptr, sizeof(Link), FIELDTYPE_END, nullptr, nullptr},
};

void BM_ChainDecode(benchmark::State& state) {
  std::vector<Link> chain(kChain);
  // Each link points to the following element and the last one to null, which ends the chain. The
  // vector already has its full size, so the addresses hold.
  for (int i = 0; i < kChain; ++i) chain[i] = {i, i + 1 < kChain ? &chain[i + 1] : nullptr};
  std::vector<char> enc(static_cast<size_t>(xdrsize_complex(chain.data(), kLink)));
  const u_int n = Encode(enc, [&](XDR* x) { return xdr_complex(x, chain.data(), kLink); });
  // A separate copy, cut to the encoded length: the timed encode keeps overwriting |enc| while
  // decoding reads from here.
  std::vector<char> dec(enc.begin(), enc.begin() + n);
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    // The decoded chain is released outside the timed part: the row compares
    // decoding with encoding, not with encoding plus nothing.
    const bool oursFirst = rounds.OursFirst();
    // The pair is timed by hand instead of through Rounds::Run, because the release has to fall
    // between the two timings without being counted in either.
    double ours = 0, peer = 0;
    auto encode = [&] {
      peer = ovxbench::Rounds::Time([&] { Encode(enc, [&](XDR* x) { return xdr_complex(x, chain.data(), kLink); }); });
    };
    // Encoding runs before or after the decode depending on whose turn it is, so neither side
    // always finds the caches warmed by the other.
    if (!oursFirst) encode();
    Link got{};
    ours = ovxbench::Rounds::Time([&] { Decode(dec, n, [&](XDR* x) { return xdr_complex(x, &got, kLink); }); });
    // |got| itself is on the stack; this releases the 99,999 links behind it. It comes before a
    // trailing encode, so that encode does not run with the decoded chain still allocated.
    xdrfree_complex(&got, kLink);
    if (oursFirst) encode();
    rounds.Add(ours, peer);
  }
  state.counters["objects"] = kChain;
  state.counters["bytes"] = n;
  state.counters["decode_ms"] = rounds.Ours() * 1e3;
  state.counters["encode_ms"] = rounds.Peer() * 1e3;
  state.counters["decode/encode"] = rounds.TimeRatio();
}
BENCHMARK(BM_ChainDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

// HostReply owns a reply of kReplyHosts hosts as the daemon sends it: 12
// load indices, one resource word, an address, every other host with a
// window, no topology.
constexpr int kReplyHosts = 10000;
// Must match the length of |thr|, since each host's busyThreshold points at that one array.
constexpr int kReplyIndices = 12;

// The members point at one another (|ptrs| into |names|, |tables| into |ptrs|), so an object has
// to stay where it was built.
struct HostReply {
  char names[4][QR_NAME_LEN] = {"mem", "linux", "m1", "m2"};
  char* ptrs[4] = {names[0], names[1], names[2], names[3]};
  float factors[2] = {1.0f, 2.0f};
  // The four names are divided into one, one and two, with |factors| holding a value for each of
  // the last two.
  shortQrInfo tables{1, ptrs, 1, ptrs + 1, 2, ptrs + 2, factors, nullptr, nullptr};
  std::vector<shortHInfo> hosts;
  std::vector<float> thr;
  std::vector<int> words;
  char window[16] = "5:8:0-5:18:0";
  char none[2] = "-";
  HostReply() : hosts(kReplyHosts), thr(kReplyIndices, 1.5f), words(2, 0x5) {
    for (int i = 0; i < kReplyHosts; ++i) {
      shortHInfo& h = hosts[i];
      std::snprintf(h.hostName, sizeof h.hostName, "host%05d.example.org", i);
      // Alternates between the two models of |tables|; an index of 2 or more would have no entry
      // there.
      h.hModelIndx = i % 2;
      h.maxCpus = 64;
      h.maxMem = 262144;
      h.maxSwap = 8192;
      h.maxTmp = 100000;
      h.windows = i % 2 ? window : none;
      h.busyThreshold = thr.data();
      h.flags = SHINFO_SIZES64;
      h.nRInt = 1;
      // All hosts share one set of words, and both maps of a host are the same array. This is
      // enough for encoding, which only reads them; a decoded reply is released separately.
      h.resBitMaps = h.DResBitMaps = words.data();
      h.cores = 32;
      char addr[32];
      std::snprintf(addr, sizeof addr, "10.%d.%d.%d", i >> 16, (i >> 8) & 255, i & 255);
      sockaddr_pton(&h.hostAddr, addr);
      h.pprocs = 2;
      h.cores_per_proc = 16;
      h.threads_per_core = 2;
      h.jointime = 1700000000;
    }
  }
};

// The peer sets a lower mark: it reads as many words as the reply has, storing nothing and
// allocating nothing, so the ratio shows what building and freeing the hosts adds.
void BM_HostInfoReplyDecode(benchmark::State& state) {
  HostReply r;
  QRTHeader hdr{};
  hdr.version = QRT_XDR_VERSION;
  hostInfoReply reply{kReplyHosts, kReplyIndices, &r.tables, r.hosts.data()};
  std::vector<char> buf(16 << 20);
  const u_int n = Encode(buf, [&](XDR* x) { return xdr_hostInfoReply(x, &reply, &hdr); });
  // XDR data comes in units of 4 bytes, so the division leaves no remainder.
  const u_int wordCount = n / 4;
  ovxbench::Rounds bare;
  for (auto _ : state) {
    bare.Run(
        [&] {
          // The caller provides the tables and attaches them before decoding. They have to live
          // until the freeing pass below, which reaches them through |got|.
          shortQrInfo tables{};
          hostInfoReply got{};
          got.shortQrInfo = &tables;
          Decode(buf, n, [&](XDR* x) { return xdr_hostInfoReply(x, &got, &hdr); });
          XDR fx;
          // A stream in XDR_FREE mode reads no bytes, so it needs no buffer; running the same
          // procedure over it releases what the decode allocated.
          xdrmem_create(&fx, nullptr, 0, XDR_FREE);
          xdr_hostInfoReply(&fx, &got, &hdr);
          xdr_destroy(&fx);
        },
        [&] {
          Decode(buf, n, [&](XDR* x) {
            int w = 0;
            long sum = 0;
            for (u_int k = 0; k < wordCount; ++k) {
              if (!xdr_int(x, &w)) return false;
              sum += w;
            }
            // Makes the sum count as used, so that the compiler cannot drop the loop's work.
            benchmark::DoNotOptimize(sum);
            return true;
          });
        });
  }
  state.counters["words"] = wordCount;
  state.counters["ours_us"] = bare.Ours() * 1e6;
  state.counters["xdr_int_us"] = bare.Peer() * 1e6;
  state.counters["ours/xdr_int"] = bare.TimeRatio();
}
BENCHMARK(BM_HostInfoReplyDecode)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
