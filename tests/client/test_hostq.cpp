// The host-level queries: the expansion of host replies into hostInfo
// records (indexes and resource bits checked against the tables that came,
// copies that outlive the next decode of shared tables), the live host
// reply's host-information answer, the CPU-binding records and their export,
// and, against the scripted daemon, qr_gethostinfo with its shorthands,
// known cluster names, the GPU topology and the CPU-binding query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib.adminrec.h"
#include "lib.hostcache.h"
#include "lib.vaqhost.h"
#include "lib.vaqquery.h"
#include "records_support.h"
#include "test_pipeline_env.h"

namespace {

using ovxtest::ClientEnv;
using ovxtest::FreeRecord;
using ovxtest::InNetns;

// The vector file is loaded on the first call and shared by the tests after that, so a test asks
// only for a vector's bytes by name.
const ovxtest::Vectors& HostVectors() {
  static const ovxtest::Vectors v("client/queries_host.txt");
  return v;
}

// Decoded is a host reply decoded from a vector into its own tables.
struct Decoded {
  // The tables are declared before the reply because members are initialised in this order and the
  // reply keeps their address. A copied Decoded would still point at the tables of the original.
  shortQrInfo tables{};
  hostInfoReply reply{0, 0, &tables, nullptr};
  QRTHeader hdr = ovxtest::Hdr(34);
  // A constructor cannot use ASSERT, which returns from the enclosing function with no value, so
  // the outcome is kept here and each test asserts it before it reads the reply.
  bool ok;
  explicit Decoded(const std::string& name) {
    ok = ovxtest::DecodeAll(xdr_hostInfoReply, HostVectors().Bytes(name), &reply, &hdr);
  }
};

// The strings are copied, so a comparison is by content and the result outlives the list. With a
// count of 0 the list is not read and may be null.
std::vector<std::string> Names(char** list, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.emplace_back(list[i]);
  return v;
}

TEST(HostExpand, RecordsFromTheReplyAndItsTables) {
  Decoded d("hostinfo.two");
  ASSERT_TRUE(d.ok);
  hostInfo* h = expandSHinfo(&d.reply);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h[0].hostName, "hosta");
  EXPECT_STREQ(h[0].hostType, "aix");
  EXPECT_STREQ(h[0].hostModel, "m3");
  EXPECT_FLOAT_EQ(h[0].cpuFactor, 0.75f);
  EXPECT_EQ(h[0].isServer, 1);
  EXPECT_EQ(h[0].isVNode, 0);
  EXPECT_STREQ(h[0].windows, "8:0-18:0");
  EXPECT_STREQ(h[0].hostAddr, "10.0.0.1");
  // Bit 0 of a resource map stands for "mem" and bit 1 for "gpu", the order of the resource names
  // in the reply's tables.
  EXPECT_EQ(Names(h[0].resources, h[0].nRes), std::vector<std::string>{"mem"});
  EXPECT_EQ(Names(h[0].DResources, h[0].nDRes), std::vector<std::string>{"gpu"});
  ASSERT_EQ(h[0].numIndx, 3);
  EXPECT_FLOAT_EQ(h[0].busyThreshold[1], 2.0f);
  ASSERT_NE(h[0].top, nullptr);
  // The lookup gives null for an attribute the tree lacks, so it is asserted before its value is
  // read.
  xattr_t* mark = xtree_get_attr(h[0].top, 14);
  ASSERT_NE(mark, nullptr);  // flag 0x20
  EXPECT_EQ(mark->data.xvalue.intv, 1);
  EXPECT_EQ(d.reply.hostMatrix[0].top->attrs.count, 0);  // the reply's tree is emptied

  EXPECT_STREQ(h[1].hostType, "linux");
  EXPECT_STREQ(h[1].hostModel, "m2");
  EXPECT_FLOAT_EQ(h[1].cpuFactor, 2.5f);
  EXPECT_EQ(h[1].isServer, 2);  // 0x8 wins over 0x1
  EXPECT_EQ(h[1].isVNode, 1);
  EXPECT_STREQ(h[1].windows, "-");
  // A host without a topology has a null tree, not an empty one, so a reader of the record must
  // test top first.
  EXPECT_EQ(h[1].top, nullptr);
  // Class bits 0, 1 and 5: bit 5 lies past the two resources.
  EXPECT_EQ(Names(h[1].resources, h[1].nRes), (std::vector<std::string>{"mem", "gpu"}));
  // A map that names no resource leaves the list null.
  EXPECT_EQ(h[1].DResources, nullptr);

  // Another decode of shared tables (as the cluster query makes) replaces
  // the codec's block; the records keep their own copies.
  Decoded other("hostinfo.hostile.index");
  ASSERT_TRUE(other.ok);
  EXPECT_STREQ(h[0].hostType, "aix");
  EXPECT_STREQ(h[0].resources[0], "mem");
  EXPECT_STREQ(h[1].windows, "-");
  // This releases the records behind h, so no check on h may follow it.
  free4hostinfo();
  FreeRecord(xdr_hostInfoReply, &other.reply, &other.hdr);
}

TEST(HostExpand, IndexesAndBitsPastTheTablesAreUnknown) {
  // Type 5 of 2 types, model 7 of 3 models, class bits 1 and 31 of 2 resources.
  Decoded d("hostinfo.hostile.index");
  ASSERT_TRUE(d.ok);
  hostInfo* h = expandSHinfo(&d.reply);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h[0].hostType, "unknown");
  EXPECT_STREQ(h[0].hostModel, "unknown");
  // Model 7 has no entry among three CPU factors either, so the factor falls back to the neutral
  // 1.0 instead of being read past the table.
  EXPECT_FLOAT_EQ(h[0].cpuFactor, 1.0f);
  // Bit 1 is below the resource count of 2 and gives "gpu"; bit 31 is not and is dropped without
  // failing the record.
  EXPECT_EQ(Names(h[0].resources, h[0].nRes), std::vector<std::string>{"gpu"});
  free4hostinfo();
  FreeRecord(xdr_hostInfoReply, &d.reply, &d.hdr);
}

// Each round makes a later allocation of the expansion fail and checks that the caller still holds
// the old records. The round that meets no failure ends the loop.
TEST(HostExpand, FailedExpansionKeepsThePreviousResult) {
  Decoded d("hostinfo.two");
  ASSERT_TRUE(d.ok);
  hostInfo* first = expandSHinfo(&d.reply);
  ASSERT_NE(first, nullptr);
  Decoded again("hostinfo.one");
  ASSERT_TRUE(again.ok);
  for (long n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    // Round 0 fails the first allocation, round 1 the second, and so on, so each allocation step
    // is cut once until the expansion runs through.
    ovx::allocFaults.failNth = n + 1;
    hostInfo* h = expandSHinfo(&again.reply);
    // A counter back at 0 means that the planned failure happened; a value left over means that
    // the expansion made fewer allocations than that. It has to be read before the reset below.
    const bool failed = ovx::allocFaults.failNth == 0;
    // The fault is switched off before any check, since the checks allocate too and would
    // otherwise take the failure themselves.
    ovx::allocFaults.failNth = 0;
    if (!failed) {
      ASSERT_NE(h, nullptr);
      // The loop stops here without reading first, because a successful expansion replaces the
      // result that first points to.
      break;
    }
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(qrerrno, QRE_NO_MEM);
    EXPECT_STREQ(first[0].hostType, "aix");
  }
  free4hostinfo();
  free4hostinfo();  // twice is harmless
  FreeRecord(xdr_hostInfoReply, &again.reply, &again.hdr);
}

TEST(HostExpand, ListHelpers) {
  // There are 33 keys so that the last one, index 32, needs a second 32-bit map word.
  char* keys[33];
  char names[33][4];
  for (int i = 0; i < 33; ++i) {
    // The longest name, "k32", fills the four bytes exactly with its terminator.
    std::snprintf(names[i], sizeof names[i], "k%d", i);
    keys[i] = names[i];
  }
  char** list = nullptr;
  EXPECT_EQ(expandList_(&list, 0, keys), 0);
  EXPECT_EQ(list, nullptr);
  // 0x80000009 has bits 0, 3 and 31 set. Bit 31 is the sign bit of the int, so this also checks
  // that a negative map is expanded in full.
  ASSERT_EQ(expandList_(&list, static_cast<int>(0x80000009u), keys), 3);
  EXPECT_EQ(Names(list, 3), (std::vector<std::string>{"k0", "k3", "k31"}));
  std::free(list);
  // The second word starts at key 32: bit 0 of word 1 is 32 * 1 + 0 = 32, the last index that a
  // count of 33 admits.
  int maps[2] = {0x2, 0x1};  // bits 1 and 32
  list = nullptr;
  ASSERT_EQ(expandList1_(&list, 33, maps, keys), 2);
  EXPECT_EQ(Names(list, 2), (std::vector<std::string>{"k1", "k32"}));
  std::free(list);
  // The pointer starts as something other than null to tell two results of 0 apart: a count of 0
  // leaves it as it was, while a map with no bit set stores null.
  char** untouched = keys;
  EXPECT_EQ(expandList1_(&untouched, 0, maps, keys), 0);
  EXPECT_EQ(untouched, keys);
  EXPECT_EQ(expandList1_(&untouched, 1, maps, keys), 0);  // bit 0 is clear
  EXPECT_EQ(untouched, nullptr);
}

// Here the caller supplies no tables: the codec makes the host reply and its tables itself, unlike
// xdr_hostInfoReply, which is given a place for them.
TEST(LiveHostReply, TypeZeroCarriesTheHostAnswer) {
  const std::string bytes = HostVectors().Bytes("livehost.type0");
  liveHostReply r{};
  QRTHeader hdr = ovxtest::Hdr(34);
  ASSERT_TRUE(ovxtest::DecodeAll(xdr_liveHostReplay, bytes, &r, &hdr));
  // The type says which member of msg was filled, so it is checked before hostInfo is used.
  ASSERT_EQ(r.type, 0);
  ASSERT_NE(r.msg.hostInfo, nullptr);
  ASSERT_EQ(r.msg.hostInfo->nHost, 2);
  EXPECT_STREQ(r.msg.hostInfo->hostMatrix[1].hostName, "hostb");
  EXPECT_EQ(r.msg.hostInfo->shortQrInfo->nModels, 3);
  EXPECT_STREQ(r.msg.hostInfo->shortQrInfo->hostModels[2], "m3");
  // The encoder writes the generator's bytes again.
  EXPECT_EQ(ovxtest::EncodeHex(xdr_liveHostReplay, &r, &hdr), ovxtest::Hex(bytes.data(), bytes.size()));
  FreeRecord(xdr_liveHostReplay, &r, &hdr);
  EXPECT_EQ(r.msg.hostInfo, nullptr);

  // A cut reply fails and leaves nothing behind.
  liveHostReply cut{};
  // Dropping 8 bytes removes two whole XDR words, so the data ends early but stays aligned. No
  // FreeRecord follows, which leaves the release of the partial decode to the codec.
  ovxtest::Reader rd(bytes.substr(0, bytes.size() - 8));
  EXPECT_FALSE(xdr_liveHostReplay(rd.x(), &cut, &hdr));
  EXPECT_EQ(cut.msg.hostInfo, nullptr);
}

TEST(CpuBind, CodecAgainstTheGeneratorAndHostileCounts) {
  QRTHeader hdr = ovxtest::Hdr(34);
  const std::string bytes = HostVectors().Bytes("cpubind.two");
  cpuBindInfoList_t list{};
  ASSERT_TRUE(ovxtest::DecodeAll(xdr_cpuBindInfoList, bytes, &list, &hdr));
  ASSERT_EQ(list.num, 2);
  EXPECT_EQ(list.cpubindinfos[0].daemon, 1);
  ASSERT_EQ(list.cpubindinfos[0].ncpus, 3);
  EXPECT_EQ(list.cpubindinfos[0].cpus[2], 5);
  EXPECT_EQ(list.cpubindinfos[1].tagId, 5);
  EXPECT_EQ(ovxtest::EncodeHex(xdr_cpuBindInfoList, &list, &hdr), ovxtest::Hex(bytes.data(), bytes.size()));
  FreeRecord(xdr_cpuBindInfoList, &list, &hdr);
  EXPECT_EQ(list.num, 0);
  EXPECT_EQ(list.cpubindinfos, nullptr);

  // The three inputs are a negative count, a count of 2147483647 with no data behind it, and a
  // good message without its last word.
  for (const std::string& bad : {HostVectors().Bytes("cpubind.bad.negative"), std::string("\x7f\xff\xff\xff", 4),
                                bytes.substr(0, bytes.size() - 4)}) {
    cpuBindInfoList_t l{};
    EXPECT_FALSE(ovxtest::DecodeAll(xdr_cpuBindInfoList, bad, &l, &hdr));
    // The list is not freed after a failed decode, so the codec has to release what it made and
    // leave the pointer null.
    EXPECT_EQ(l.cpubindinfos, nullptr);
  }
}

TEST(CpuBind, ExportToTheEnvironment) {
  const char* vars[] = {"MQZD_MAIN", "VAQ_UDP", "MQZSD_OTHER", "QRT_INTELLIGENT_CPU_BIND_ENABLED"};
  std::vector<std::unique_ptr<ovxtest::ScopedEnv>> keep;
  // The export writes to the environment of the whole test process, so each variable checked below
  // is held by a guard that lives until the test returns.
  for (const char* v : vars) keep.push_back(std::make_unique<ovxtest::ScopedEnv>(v, std::nullopt));
  // 200 ids of six characters do not fit the 512-byte value: cut, not overrun.
  std::vector<int> many(200, 123456);
  int main[] = {0, 2, 5};
  int udp[] = {7};
  // The last record shares its first field with the third, and its 200 ids are what MQZSD_OTHER
  // must hold at the end, whatever the earlier record did.
  cpuBindInfo_t b[] = {{1, 0, 3, main}, {3, 5, 1, udp}, {2, 9, 1, udp}, {4, 0, 1, udp},
                       {2, 6, static_cast<int>(many.size()), many.data()}};
  cpuBindInfoList_t list{5, b};
  cpuBindInfo2Env(&list);
  EXPECT_STREQ(getenv("MQZD_MAIN"), "0 2 5");
  EXPECT_STREQ(getenv("VAQ_UDP"), "7");
  ASSERT_NE(getenv("MQZSD_OTHER"), nullptr);
  const std::string cut = getenv("MQZSD_OTHER");
  // The 512 bytes include the terminator, which leaves 511. Each id after the first costs seven
  // characters, so 73 ids with 72 blanks take 510 and the 74th no longer fits.
  EXPECT_LE(cut.size(), 511u);
  EXPECT_EQ(cut.substr(0, 14), "123456 123456 ");
  EXPECT_NE(cut.back(), ' ');
  EXPECT_STREQ(getenv("QRT_INTELLIGENT_CPU_BIND_ENABLED"), "Y");

  // Every level is allocated on its own because the destroy call frees the list itself as well as
  // its arrays. The list on the stack above must not be given to it.
  auto* heap = static_cast<cpuBindInfoList_t*>(std::calloc(1, sizeof(cpuBindInfoList_t)));
  heap->num = 1;
  heap->cpubindinfos = static_cast<cpuBindInfo_t*>(std::calloc(1, sizeof(cpuBindInfo_t)));
  heap->cpubindinfos[0].ncpus = 1;
  heap->cpubindinfos[0].cpus = static_cast<int*>(std::calloc(1, sizeof(int)));
  destroyCpuBindInfoList(heap);
  destroyCpuBindInfoList(nullptr);
}

// --- Against the scripted daemon --------------------------------------------

constexpr char kHosts[] =
    "host local 127.0.0.1 36000\n"
    "host me 127.0.0.10 36000\n"
    "host m1 127.0.0.2 36000\n"
    "host hosta 127.0.0.20 36000\n"
    "host hostb 127.0.0.21 36000\n"
    "on local 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on m1 12 * reply client/queries_host.txt:clusterlist.two\n"
    "on local 5 * masterinfo m1\n";

// Request is a decoded host-query request the daemon logged.
struct Request {
  decisionReq req{};
  QRTHeader hdr = ovxtest::Hdr(34);
  // The decode allocates the strings inside req, and the destructor releases them with the same
  // header. A copy of a Request would release them twice.
  explicit Request(const std::string& body) { EXPECT_TRUE(ovxtest::DecodeAll(xdr_decisionReq, body, &req, &hdr)); }
  ~Request() { FreeRecord(xdr_decisionReq, &req, &hdr); }
  std::vector<std::string> Prefs() const { return Names(req.preferredHosts, req.numPrefs); }
};

// The search runs backwards to find the newest request with this opcode, or null. The pointer
// leads into the caller's log and is good only while that vector lives unchanged.
const ovxtest::DaemonRequest* Last(const std::vector<ovxtest::DaemonRequest>& log, int opcode) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->opcode == opcode) return &*it;
  }
  return nullptr;
}

TEST(HostQuery, ListedHostsAndByRequirement) {
  SKIP_UNLESS_ROOT();
  // The body runs in a child with a network namespace of its own, which needs root. An ASSERT in
  // it leaves only the lambda, and the parent learns of failures through EXPECT_CHILD_OK.
  auto r = InNetns([] {
    // In the script 6 is the opcode of the host query and the star answers every such request; a
    // number in its place picks one request by its turn.
    ClientEnv env(std::string(kHosts) + "on m1 6 * reply client/queries_host.txt:hostinfo.two\n");
    char a[] = "hosta", b[] = "hostb";
    char* list[] = {a, b};
    int n = 0;
    hostInfo* h = qr_gethostinfo(nullptr, &n, list, 2, 0);
    ASSERT_NE(h, nullptr) << qr_sysmsg();
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(h[0].hostName, "hosta");
    EXPECT_STREQ(h[1].hostModel, "m2");
    auto log = env.daemon().Requests();
    const auto* q = Last(log, VAQ_GET_HOSTINFO);
    ASSERT_NE(q, nullptr);
    // With other hosts in the list the query goes over TCP to m1, the master that the local daemon
    // named in its answer to request 5.
    EXPECT_EQ(q->host, "m1");
    EXPECT_EQ(q->proto, "tcp");
    {
      Request req(q->body);
      EXPECT_EQ(req.req.ofWhat, OF_HOSTS);
      // A null requirement and an unset host type travel as a single blank, not as empty strings.
      EXPECT_STREQ(req.req.resReq, " ");
      EXPECT_STREQ(req.req.hostType, " ");
      // The client puts its own host name before the names it was given, so two listed hosts are
      // sent as three.
      EXPECT_EQ(req.Prefs(), (std::vector<std::string>{ovxtest::OwnHostName(), "hosta", "hostb"}));
    }

    char rr[] = "select[mem>100]";
    h = qr_gethostinfo(rr, &n, nullptr, 0, 0x10);
    ASSERT_NE(h, nullptr) << qr_sysmsg();
    log = env.daemon().Requests();
    Request req(Last(log, VAQ_GET_HOSTINFO)->body);
    // Without a host list the request asks for any host, and the own host name is the only one
    // sent.
    EXPECT_EQ(req.req.ofWhat, OF_ANY);
    EXPECT_EQ(req.req.options, 0x10);
    EXPECT_STREQ(req.req.resReq, "select[mem>100]");
    EXPECT_EQ(req.Prefs(), std::vector<std::string>{ovxtest::OwnHostName()});
    free4hostinfo();
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, NamesClustersAndUnknownHosts) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on m1 6 * reply client/queries_host.txt:hostinfo.two\n");
    // A refused call must fail before anything is sent. Skipping unknown hosts turns three names
    // into two, but a list with no known host left is still refused. A cluster name and a
    // host@cluster name are passed on as they stand.
    struct Case {
      std::vector<std::string> names;
      int options;
      std::vector<std::string> sent;  // after the own host; empty: refused with err
      // The value -1 accepts any error of the host expression range, as for the bracket left open
      // in "host[1-".
      int err;
    } cases[] = {
        {{"clA", "hosta@clB"}, 0, {"clA", "hosta@clB"}, 0},
        {{"hosta", "nowhere", "hostb"}, HOSTINFO_SKIP_UNKNOWN, {"hosta", "hostb"}, 0},
        {{"hosta", "nowhere"}, 0, {}, QRE_BAD_HOST},
        {{"nowhere"}, HOSTINFO_SKIP_UNKNOWN, {}, QRE_BAD_HOST},
        {{"hosta@nocluster"}, 0, {}, QRE_BAD_CLUSTER},
        {{"hosta"}, HOSTINFO_LOCAL_ONLY, {}, QRE_BAD_ARGS},
        {{"host[1-"}, 0, {}, -1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.names[0] + " " + std::to_string(c.names.size()));
      // The query takes writable strings, so the names are copied first. The store must not grow
      // once its pointers are in the list.
      std::vector<std::string> store = c.names;
      std::vector<char*> list;
      for (auto& s : store) list.push_back(s.data());
      // The count taken before the call shows afterwards whether a refused call still reached the
      // master.
      const size_t before = env.daemon().Count("m1", VAQ_GET_HOSTINFO);
      hostInfo* h = qr_gethostinfo(nullptr, nullptr, list.data(), static_cast<int>(list.size()), c.options);
      if (c.sent.empty()) {
        EXPECT_EQ(h, nullptr);
        if (c.err > 0) {
          EXPECT_EQ(qrerrno, c.err);
        } else {
          EXPECT_TRUE(qrerrno >= QRE_CONDHOST_OPEN_BRACKET && qrerrno <= QRE_ASKED_HOSTS) << qrerrno;
        }
        EXPECT_EQ(env.daemon().Count("m1", VAQ_GET_HOSTINFO), before);
        continue;
      }
      ASSERT_NE(h, nullptr) << qr_sysmsg();
      // The log is a temporary here, but it lives until the end of this statement, and Request has
      // decoded the body by then.
      Request req(Last(env.daemon().Requests(), VAQ_GET_HOSTINFO)->body);
      std::vector<std::string> want{ovxtest::OwnHostName()};
      want.insert(want.end(), c.sent.begin(), c.sent.end());
      EXPECT_EQ(req.Prefs(), want);
    }
    // The null list with names, and the own host alone from its own daemon.
    EXPECT_EQ(qr_gethostinfo(nullptr, nullptr, nullptr, 2, 0), nullptr);
    EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    free4hostinfo();
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, OwnHostAloneGoesToItsOwnDaemon) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) + "on local 6 * reply client/queries_host.txt:hostinfo.one\n");
    std::string me = ovxtest::OwnHostName();
    char* list[] = {me.data()};
    int n = 0;
    // The local-only option is accepted because the one listed name is the own host; the same
    // option with "hosta" is refused as a bad argument.
    hostInfo* h = qr_gethostinfo(nullptr, &n, list, 1, HOSTINFO_LOCAL_ONLY | 0x2);
    ASSERT_NE(h, nullptr) << qr_sysmsg();
    const auto log = env.daemon().Requests();
    const auto* q = Last(log, VAQ_GET_HOSTINFO);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->host, "local");  // the own host's daemon, not the master
    EXPECT_EQ(q->proto, "udp");
    Request req(q->body);
    EXPECT_EQ(req.req.options, 0x2);  // the local-only bit is not sent
    free4hostinfo();
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, ShorthandsShareTheResult) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // The shorthands below send one query each, so their order matters: the fourth gets two hosts
    // and the others get one. Another query placed before it would move the two-host reply to the
    // wrong call.
    ClientEnv env(std::string(kHosts) + "on m1 6 4 reply client/queries_host.txt:hostinfo.two\n"
                                        "on m1 6 * reply client/queries_host.txt:hostinfo.one\n");
    char b[] = "hostb";
    EXPECT_STREQ(qr_gethosttype(b), "linux");
    EXPECT_STREQ(qr_gethostmodel(nullptr), "m2");
    // The factor is returned as a pointer, not as a value, so it is read before the next query can
    // replace the shared result.
    float* f = qr_gethostfactor(b);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(*f, 2.5f);
    // The start value of -1 shows that the failing call itself writes 0 to the factor.
    float factor = -1;
    EXPECT_EQ(qr_gethostfactor4Varnhold(b, &factor), -2);  // the fourth reply names two hosts
    EXPECT_EQ(factor, 0.0f);
    EXPECT_EQ(qr_gethostfactor4Varnhold(b, &factor), 0);
    EXPECT_FLOAT_EQ(factor, 2.5f);
    const auto log = env.daemon().Requests();
    Request req(Last(log, VAQ_GET_HOSTINFO)->body);
    // The shorthands send "-" as their requirement, where a plain query without one sends a blank.
    EXPECT_STREQ(req.req.resReq, "-");
    EXPECT_EQ(req.Prefs(), (std::vector<std::string>{ovxtest::OwnHostName(), "hostb"}));
    free4hostinfo();
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, ReplyCodesAndHostileRepliesKeepTheLastResult) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(std::string(kHosts) +
                  "on m1 6 1 reply client/queries_host.txt:hostinfo.two\n"
                  "on m1 6 2 reply client/queries_host.txt:hostinfo.bad.negative\n"
                  "on m1 6 3 code 11\n"
                  "on m1 6 4 code 3\n"
                  "on m1 6 5 reply client/queries_host.txt:hostinfo.hostile.index\n");
    char a[] = "hosta";
    char* list[] = {a};
    hostInfo* first = qr_gethostinfo(nullptr, nullptr, list, 1, 0);
    ASSERT_NE(first, nullptr) << qr_sysmsg();
    struct Case {
      int code;
    } codes[] = {{-1}, {VAQE_UNKWN_HOST}, {VAQE_BAD_RESREQ}};
    for (const Case& c : codes) {
      SCOPED_TRACE(c.code);
      int want = QRE_XDR;
      if (c.code > 0) {
        // The expected error comes from the library's own mapping of the daemon code, which leaves
        // it in qrerrno.
        err_return_(c.code);
        want = qrerrno;
      }
      // The mapping has just set qrerrno, so without this reset the check below would pass even if
      // the query set no error.
      qrerrno = 0;
      EXPECT_EQ(qr_gethostinfo(nullptr, nullptr, list, 1, 0), nullptr);
      EXPECT_EQ(qrerrno, want);
      EXPECT_STREQ(first[0].hostType, "aix");  // still valid
    }
    int n = 0;
    // The fifth request succeeds and replaces the shared result, so first is not read from here
    // on.
    hostInfo* h = qr_gethostinfo(nullptr, &n, list, 1, 0);
    ASSERT_NE(h, nullptr) << qr_sysmsg();
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(h[0].hostType, "unknown");
    EXPECT_STREQ(h[0].hostModel, "unknown");
    free4hostinfo();
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, ClusterNamesAreAskedAgainAfterFree4hostinfo) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    ClientEnv env(kHosts);
    char clA[] = "clA", clC[] = "clC";
    EXPECT_EQ(qr_isclustername(clA), 1);
    EXPECT_EQ(qr_isclustername(clC), 0);
    EXPECT_EQ(qr_isclustername(nullptr), 0);
    // The names may come from the local daemon or from the master, so requests to both are added
    // up.
    auto asked = [&] { return env.daemon().Count("local", 12) + env.daemon().Count("m1", 12); };
    // Three lookups, one of them for an unknown name and one for null, cost a single request: a
    // miss is answered from the names already held.
    EXPECT_EQ(asked(), 1u);
    // Besides the host records this drops the cluster names, which is why the next lookup asks
    // again.
    EXPECT_EQ(free4hostinfo(), 0);
    EXPECT_EQ(qr_isclustername(clA), 1);
    EXPECT_EQ(asked(), 2u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, ClusterNamesUnavailable) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // Both daemons refuse their first cluster request, so the first lookup finds no names
    // whichever of them it asks.
    ClientEnv env("host local 127.0.0.1 36000\nhost me 127.0.0.10 36000\non local 12 1 code 9\non me 12 1 code 9\n"
                  "on local 12 * reply client/queries_host.txt:clusterlist.two\n"
                  "on me 12 * reply client/queries_host.txt:clusterlist.two\n");
    char clA[] = "clA";
    // The result has three values: -1 says that the names could not be had, which is different
    // from 0 for a name that is no cluster.
    EXPECT_EQ(qr_isclustername(clA), -1);
    EXPECT_EQ(qr_isclustername(clA), 1);  // the flag stayed set: asked again
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, GpuTopologyOfTheOwnHost) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // Named with the local-daemon option, the own host is asked through the
    // loopback daemon.
    ClientEnv env(std::string(kHosts) + "on local 41 1 reply client/queries_host.txt:gputopo.tree\n"
                                        "on local 41 2 code 48\non local 41 3 code 7\non local 41 4 code 9\n");
    xtree_t* t = nullptr;
    ASSERT_EQ(qr_getGpuTopo(&t), 0) << qr_sysmsg();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->xtype, 2u);
    ASSERT_EQ(t->attrs.count, 1);
    EXPECT_EQ(xtree_get_attr(t, 2)->data.xvalue.intv, 7);
    // The tree belongs to the caller, who has to destroy it.
    xtree_destroy(t);
    xtree_t marker;
    // Only the address of marker is used, to show that the call leaves the pointer alone. Codes 48
    // and 7 both return 0 without a tree, so a caller must set its pointer to null first to tell
    // this from a tree received.
    xtree_t* keep = &marker;
    EXPECT_EQ(qr_getGpuTopo(&keep), 0);  // no GPU topology
    EXPECT_EQ(keep, &marker);
    EXPECT_EQ(qr_getGpuTopo(&keep), 0);  // a daemon without the request
    EXPECT_EQ(keep, &marker);
    EXPECT_EQ(qr_getGpuTopo(&keep), -1);
    EXPECT_EQ(qr_getGpuTopo(nullptr), -1);
    // The four requests are the tree and the three codes; the null pointer was refused without
    // asking.
    EXPECT_EQ(env.daemon().Count("local", VAQ_GPUTOPO_REQ), 4u);
  });
  EXPECT_CHILD_OK(r);
}

TEST(HostQuery, CpuBindingsOfTheOwnHost) {
  SKIP_UNLESS_ROOT();
  auto r = InNetns([] {
    // This request is scripted at the own host's address, not at the loopback daemon that answers
    // the topology request.
    ClientEnv env(std::string(kHosts) + "on me 42 1 reply client/queries_host.txt:cpubind.two\n"
                                        "on me 42 2 reply client/queries_host.txt:cpubind.bad.negative\n"
                                        "on me 42 3 code 50\n");
    cpuBindInfoList_t list{};
    // The result is the number of records, and the first argument is sent as the whole body, one
    // big-endian word.
    ASSERT_EQ(qr_bindinfo(3, &list), 2) << qr_sysmsg();
    EXPECT_EQ(list.cpubindinfos[0].cpus[1], 2);
    const auto log = env.daemon().Requests();
    const auto* q = Last(log, VAQ_CPUBIND_INFO_REQ);
    // The length is given because the body starts with zero bytes, which would end a plain C
    // string at once.
    EXPECT_EQ(q->body, std::string("\0\0\0\3", 4));
    QRTHeader hdr = ovxtest::Hdr(34);
    // The records belong to the caller and are released before the same list is passed in again.
    FreeRecord(xdr_cpuBindInfoList, &list, &hdr);
    EXPECT_EQ(qr_bindinfo(0, &list), -1);
    EXPECT_EQ(qrerrno, QRE_XDR);
    EXPECT_EQ(list.cpubindinfos, nullptr);
    EXPECT_EQ(qr_bindinfo(0, &list), -1);
    EXPECT_EQ(qr_bindinfo(0, nullptr), -1);
  });
  EXPECT_CHILD_OK(r);
}

}  // namespace
