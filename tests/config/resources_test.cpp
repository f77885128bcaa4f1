// Resource definitions of the shared file: the built-in resources, the
// Resource and NewIndex sections, the table's growth and the predefined
// external resources. Messages are asserted by their catalogue tags.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared_fixture.h"

namespace {

using sharedtest::CatalogueTest;
using sharedtest::g_msgs;
using sharedtest::Strings;
using sharedtest::Tags;
using sharedtest::Texts;

// Returns a reference to the shared information, so a count read through it after a section has
// been parsed is the current one. Tests that compare before and after copy the old value into a
// local first.
const qrInfo &Info() { return ovx::SharedQrInfo(); }

// Resources reads one Resource section body with do_Resources into a table
// that holds only the built-in resources.
class Resources : public CatalogueTest {
 protected:
  // The base fixture is set up before the table is reset to the built-in rows. A fatal assertion
  // here keeps the test body from running on a half-built table, where fixed positions such as 23
  // for the first added row would mean nothing.
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_EQ(initResTable(), 0);
  }
  int Read(const std::string &body, int (*reader)(FILE *, int *, const char *, int) = do_Resources) {
    FILE *fp = Open(body);
    int line = 1;
    return reader(fp, &line, "qrt.shared", 0);
  }
  // Gives a pointer into the table itself, or null for an undefined name. Growing the table may
  // move it, so look a row up after the last Read() that matters and don't keep the pointer across
  // another one.
  const resItem *Find(const char *name) {
    const int i = resNameDefined(name);
    return i >= 0 ? &Info().resTable[i] : nullptr;
  }
};

// Expected values of one built-in row. The first eleven rows have a non-zero interval and make up
// numIndx; the twelve after them have interval 0 and are not counted as indices.
struct BuiltIn {
  const char *name, *des;
  valueType kind;
  orderType order;
  int flags, interval;
};

// As the resource table must hold them, position by position.
const BuiltIn kBuiltIns[] = {
    {"r15s", "15-second CPU run queue length", QR_NUMERIC, INCR, 0x47, 15},
    {"r1m", "1-minute CPU run queue length (alias: cpu)", QR_NUMERIC, INCR, 0x47, 15},
    {"r15m", "15-minute CPU run queue length", QR_NUMERIC, INCR, 0x47, 15},
    {"ut", "1-minute CPU utilization (0.0 to 1.0)", QR_NUMERIC, INCR, 0x7, 15},
    {"pg", "Paging rate (pages/second)", QR_NUMERIC, INCR, 0x7, 15},
    {"io", "Disk IO rate (Kbytes/second)", QR_NUMERIC, INCR, 0x7, 15},
    {"ls", "Number of login sessions (alias: login)", QR_NUMERIC, INCR, 0x7, 30},
    {"it", "Idle time (minutes) (alias: idle)", QR_NUMERIC, DECR, 0x7, 30},
    {"tmp", "Disk space in /tmp (Mbytes)", QR_NUMERIC, DECR, 0x7, 120},
    {"swp", "Available swap space (Mbytes) (alias: swap)", QR_NUMERIC, DECR, 0x7, 15},
    {"mem", "Available memory (Mbytes)", QR_NUMERIC, DECR, 0x7, 15},
    {"ncpus", "Number of CPUs", QR_NUMERIC, DECR, 0x105, 0},
    {"ndisks", "Number of local disks", QR_NUMERIC, DECR, 0x105, 0},
    {"maxmem", "Maximum memory (Mbytes)", QR_NUMERIC, DECR, 0x105, 0},
    {"maxswp", "Maximum swap space (Mbytes)", QR_NUMERIC, DECR, 0x105, 0},
    {"maxtmp", "Maximum /tmp space (Mbytes)", QR_NUMERIC, DECR, 0x105, 0},
    {"cpuf", "CPU factor", QR_NUMERIC, DECR, 0x105, 0},
    {"type", "Host type", QR_STRING, NA, 0x105, 0},
    {"model", "Host model", QR_STRING, NA, 0x105, 0},
    {"status", "Host status", QR_STRING, NA, 0x105, 0},
    {"rexpri", "Remote execution priority", QR_NUMERIC, NA, 0x105, 0},
    {"server", "QRT server host", QR_BOOLEAN, NA, 0x105, 0},
    {"hname", "Host name", QR_STRING, NA, 0x105, 0},
};

// Pins the starting state that the other tests build on: 23 rows, 11 of them indices, none added
// by a user, and room for 1000. Adding or moving a built-in row shifts the literal positions used
// further down.
TEST_F(Resources, BuiltInRowsWithCatalogueDescriptions) {
  const qrInfo &q = Info();
  ASSERT_EQ(q.nRes, 23);
  EXPECT_EQ(q.numIndx, 11);
  EXPECT_EQ(q.numUsrIndx, 0);
  EXPECT_EQ(ovx::ResTableCapacity(), 1000);
  for (int i = 0; i < 23; ++i) {
    const BuiltIn &b = kBuiltIns[i];
    const resItem &r = q.resTable[i];
    SCOPED_TRACE(b.name);
    EXPECT_STREQ(r.name, b.name);
    // The catalogue number follows the position in the table, so mem at position 10 must carry
    // [23/1310]. Two rows that change places would fail here even if their texts moved with them.
    EXPECT_EQ(r.des, "[23/" + std::to_string(1300 + i) + "] " + b.des);
    EXPECT_EQ(r.valueType, b.kind);
    EXPECT_EQ(r.orderType, b.order);
    EXPECT_EQ(r.flags, b.flags);
    EXPECT_EQ(r.interval, b.interval);
    EXPECT_EQ(resNameDefined(b.name), i);
  }
  // Lookup respects case, and a null name counts as undefined instead of being dereferenced.
  EXPECT_EQ(resNameDefined("MEM"), -1);
  EXPECT_EQ(resNameDefined(nullptr), -1);
}

// Puts accepted and refused names into one section, so the test also shows that a refused row does
// not stop the rows after it. Where a name breaks two rules, the expected tag tells which check
// comes first.
TEST_F(Resources, NameChecksInTheirOrder) {
  struct Case {
    std::string name;
    const char *tag;  // "" accepted, "-" a warning written as it is
  } cases[] = {
      {std::string(38, 'a'), ""},
      {std::string(39, 'b'), "23/5088"},
      {std::string(39, '1'), "23/5088"},  // too long before it begins with a digit
      {"nthreads", "-"},                  // predefined and switched on from the start
      {"slots", "-"},
      {"maxslots", "-"},
      {"Slots", ""},  // case counts
      {"cpu", "23/5254"},
      {"login", "23/5254"},
      {"swap", "23/5254"},
      {"idle", "23/5254"},
      {"CPU", ""},
      {"mem", "23/5089"},
      {"MEM", ""},
      {"a,b", "23/5090"},
      {"9.b", "23/5090"},  // an illegal character before a leading digit
      {"x`y", "23/5090"},
      {"q\"r", "23/5090"},
      {"3d", "23/5091"},
      {"d3", ""},
  };
  std::string body = "RESOURCENAME TYPE\n";
  for (const Case &c : cases) body += c.name + " Boolean\n";
  // The section still succeeds although many of its rows are dropped.
  EXPECT_EQ(Read(body + "End Resource\n"), 1);
  Strings want, added;
  for (const Case &c : cases) {
    // A case gives either one message or one new row, so the two lists split the cases between
    // them. Both keep the order of the rows, which is what the comparisons with the log and the
    // table rely on.
    if (c.tag[0] != '\0') want.push_back(c.tag);
    if (c.tag[0] == '\0') added.push_back(c.name);
  }
  EXPECT_EQ(Tags(), want);
  Strings got;
  // Starts at 23 to pass over the built-in rows; what follows must be the accepted names in file
  // order.
  for (int i = 23; i < Info().nRes; ++i) got.push_back(Info().resTable[i].name);
  EXPECT_EQ(got, added);
  const Strings texts = Texts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], "[23/5088] do_Resources: qrt.shared(4): Resource name " + std::string(39, 'b') +
                          " too long in section resource. Should be less than 39 characters,  ignoring line");
  // Messages run one behind the cases because the first case is accepted silently: texts[2]
  // belongs to the case at index 3.
  EXPECT_EQ(texts[2], "do_Resource: qrt.shared(6): Predefined external resource <nthreads> cannot be overridden. "
                      "Ignoring line");
  EXPECT_EQ(g_msgs[2].level, LOG_WARNING);
  EXPECT_EQ(texts[3], "do_Resource: qrt.shared(7): Batch built-in resource <slots> cannot be defined. Ignoring line");
}

// Compared with each other, the rows show what sets the bits: 0x2 goes with an interval, 0x40 with
// a numeric resource whose RELEASE is not N, and 0x100 with a non-numeric type or CONSUMABLE N. So
// "Numeric - Y N -" ends as 0x4 and "Numeric - Y - N" as 0x144.
TEST_F(Resources, FlagBitsPerRow) {
  struct Case {
    const char *row;   // TYPE INTERVAL INCREASING RELEASE CONSUMABLE
    const char *tag;   // "" accepted without a message
    // Not the opposite of having a tag: a row with 23/5095 is reported and still added, because
    // just its INCREASING value is dropped. When this is false, the remaining expected values are
    // placeholders that the loop doesn't look at.
    bool added;
    valueType kind;
    orderType order;
    int flags, interval;
    // True if the row also raises numIndx and numUsrIndx. That takes a numeric type together with
    // an interval; the Boolean row with interval 30 gets bit 0x2 but is not counted.
    bool loadIndex;
  } cases[] = {
      {"Boolean - - - -", "", true, QR_BOOLEAN, NA, 0x104, 0, false},
      {"- - - - -", "", true, QR_BOOLEAN, NA, 0x104, 0, false},
      {"bOOLEAN 30 - - -", "", true, QR_BOOLEAN, NA, 0x106, 30, false},
      {"Boolean - Y - -", "23/5095", true, QR_BOOLEAN, NA, 0x104, 0, false},
      {"String - n - -", "23/5095", true, QR_STRING, NA, 0x104, 0, false},
      {"! - - - -", "", true, QR_EXTERNAL, NA, 0x104, 0, false},
      {"Boolean - - Y -", "23/5213", false, {}, {}, 0, 0, false},
      {"String - - - N", "23/5215", false, {}, {}, 0, 0, false},
      {"Numeric - N - -", "", true, QR_NUMERIC, DECR, 0x44, 0, false},
      {"numeric 60 Y - -", "", true, QR_NUMERIC, INCR, 0x46, 60, true},
      {"NUMERIC +7 y - -", "", true, QR_NUMERIC, INCR, 0x46, 7, true},
      {"Numeric - Y N -", "", true, QR_NUMERIC, INCR, 0x4, 0, false},
      {"Numeric - Y y -", "", true, QR_NUMERIC, INCR, 0x44, 0, false},
      {"Numeric - Y - N", "", true, QR_NUMERIC, INCR, 0x144, 0, false},
      {"Numeric - Y - y", "", true, QR_NUMERIC, INCR, 0x44, 0, false},
      {"Numeric - - - -", "23/5096", false, {}, {}, 0, 0, false},
      {"Numeric - maybe - -", "23/5094", false, {}, {}, 0, 0, false},
      {"Numeric - Y maybe -", "23/5212", false, {}, {}, 0, 0, false},
      {"Numeric - Y - maybe", "23/5214", false, {}, {}, 0, 0, false},
      {"Numeric 0 Y - -", "23/5093", false, {}, {}, 0, 0, false},
      {"Numeric -5 Y - -", "23/5093", false, {}, {}, 0, 0, false},
      {"Numeric soon Y - -", "23/5093", false, {}, {}, 0, 0, false},
      {"Bool - - - -", "23/5092", false, {}, {}, 0, 0, false},
      {"!! - - - -", "23/5092", false, {}, {}, 0, 0, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row);
    g_msgs.clear();
    // The table is not reset between cases, so accepted rows pile up. The counts are taken before
    // the read and compared as differences.
    const int nRes = Info().nRes, numIndx = Info().numIndx, numUsrIndx = Info().numUsrIndx;
    // A fresh name for each case, since a repeated one would be refused as a duplicate and hide
    // the tag under test.
    const std::string name = "res" + std::to_string(n++);
    EXPECT_EQ(Read("RESOURCENAME TYPE INTERVAL INCREASING RELEASE CONSUMABLE DESCRIPTION\n" + name + " " + c.row +
                   " (A resource)\nEnd Resource\n"),
              1);
    EXPECT_EQ(Tags(), c.tag[0] != '\0' ? Strings{c.tag} : Strings{});
    const resItem *r = Find(name.c_str());
    // Fatal, because the checks below dereference the row. A refused case leaves the loop body
    // after the count has been compared.
    ASSERT_EQ(r != nullptr, c.added);
    EXPECT_EQ(Info().nRes, nRes + (c.added ? 1 : 0));
    if (!c.added) continue;
    EXPECT_EQ(r->valueType, c.kind);
    EXPECT_EQ(r->orderType, c.order);
    EXPECT_EQ(r->flags, c.flags);
    EXPECT_EQ(r->interval, c.interval);
    EXPECT_STREQ(r->des, "A resource");
    EXPECT_EQ(Info().numIndx, numIndx + (c.loadIndex ? 1 : 0));
    EXPECT_EQ(Info().numUsrIndx, numUsrIndx + (c.loadIndex ? 1 : 0));
  }
  // The refusal texts, as the table gives their arguments.
  g_msgs.clear();
  // RELEASE stands before INCREASING here, the reverse of the table above, so the messages also
  // show that values are matched by the header's keys and not by a fixed column order.
  Read("RESOURCENAME TYPE RELEASE INCREASING\nb1 Boolean Y -\nn1 Numeric Q Y\ns1 String - N\nEnd Resource\n");
  EXPECT_EQ(Texts(), (Strings{
                         "[23/5213] doresources:qrt.shared(3): RELEASE cannot be defined for resource <b1> which "
                         "isn't a numeric resource; ignoring resource <b1> in section resource",
                         "[23/5212] doresources:qrt.shared(4): RELEASE defined for resource <n1> should be 'Y', 'y', "
                         "'N' or 'n' not <Q>; ignoring resource <n1> in section resource",
                         "[23/5095] do_Resources: qrt.shared(5): INCREASING <N> is not used by the resource <s1> "
                         "with type <STRING>; ignoring INCREASING",
                     }));
}

// Covers the limit on a description's length, then separates faults of the header, which fail the
// section with 0, from faults of a row, which skip that row and leave the result at 1.
TEST_F(Resources, DescriptionsAreCutAndHeadersChecked) {
  // The 300 characters must come back as 255. The parentheses only delimit the value and are not
  // stored.
  EXPECT_EQ(Read("DESCRIPTION RESOURCENAME\n(" + std::string(300, 'd') + ") long\nEnd Resource\n"), 1);
  ASSERT_NE(Find("long"), nullptr);
  EXPECT_EQ(std::string(Find("long")->des), std::string(255, 'd'));

  struct Case {
    const char *name, *body;
    int result;
    Strings tags;
  } cases[] = {
      {"no name column", "TYPE\nBoolean\nEnd Resource\n", 0, {"23/5097"}},
      {"unknown key", "RESOURCENAME WIDTH\na 1\nEnd Resource\n", 0, {"23/5086", "-"}},
      {"a short row", "RESOURCENAME TYPE\na\nEnd Resource\n", 1, {"23/5087"}},
      {"a dash for a name", "RESOURCENAME TYPE\n- Boolean\nEnd Resource\n", 1, {"23/5098"}},
      {"empty section", "End Resource\n", 0, {}},
      {"end of file", "RESOURCENAME\nz1\n", 1, {"33/33"}},
      {"end of file at once", "", 0, {"33/33"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_msgs.clear();
    EXPECT_EQ(Read(c.body), c.result);
    EXPECT_EQ(Tags(), c.tags);
  }
  // The row read before the premature end of file stays in the table, which fits the result 1
  // expected for that case.
  EXPECT_NE(Find("z1"), nullptr);
}

// Mixes rows that rewrite, add and fail. A name of 39 characters is still accepted here, while a
// Resource section already refuses one of that length.
TEST_F(Resources, NewIndexRows) {
  const int numIndx = Info().numIndx;
  EXPECT_EQ(Read("NAME INTERVAL INCREASING DESCRIPTION\n"
                 "r15s 30 n (Redefined)\n"
                 "ncpus 15 y (Not dynamic)\n"
                 "gpu 20 Y (A new index)\n"
                 + std::string(39, 'i') + " 5 y x\n"
                 + std::string(40, 'j') + " 5 y x\n"
                 "a/b 5 y x\n"
                 "short 5\n"
                 "End NewIndex\n",
                 do_Index),
            1);
  // Five messages for seven rows: gpu and the 39-character name pass silently. The first message
  // belongs to r15s, which is reported and rewritten all the same.
  EXPECT_EQ(Tags(), (Strings{"23/5068", "23/5067", "23/5065", "23/5066", "23/5063"}));
  EXPECT_EQ(Texts()[2], "[23/5065] setIndex: qrt.shared(7): Name " + std::string(40, 'j') +
                            " is too long (maximum is 39 chars); ignoring index");
  // A rewritten built-in index keeps its place and loses bits 0x1 and 0x40.
  const resItem &r15s = Info().resTable[0];
  EXPECT_STREQ(r15s.name, "r15s");
  // 0x47 without 0x41 leaves 0x6, the same flags a newly added index such as gpu gets.
  EXPECT_EQ(r15s.flags, 0x6);
  EXPECT_EQ(r15s.interval, 30);
  EXPECT_EQ(r15s.orderType, DECR);
  EXPECT_STREQ(r15s.des, "Redefined");
  // Position 11 is ncpus, which is not an index: its row was refused and the old flags remain.
  EXPECT_EQ(Info().resTable[11].flags, 0x105);
  const resItem *gpu = Find("gpu");
  ASSERT_NE(gpu, nullptr);
  // The distance between the pointers is the position in the table, here the first one after the
  // built-in rows.
  EXPECT_EQ(gpu - Info().resTable, 23);
  EXPECT_EQ(gpu->flags, 0x6);
  EXPECT_EQ(gpu->valueType, QR_NUMERIC);
  EXPECT_EQ(gpu->orderType, INCR);
  EXPECT_NE(Find(std::string(39, 'i').c_str()), nullptr);
  EXPECT_EQ(Info().nRes, 25);
  // Just the two new names count. Rewriting r15s must not count it a second time.
  EXPECT_EQ(Info().numIndx, numIndx + 2);
  EXPECT_EQ(Info().numUsrIndx, 2);
}

// The section may also be written as KEY = value lines that describe one index. In either form a
// missing key fails the whole section with 0 and adds nothing.
TEST_F(Resources, NewIndexForms) {
  struct Case {
    const char *name, *body;
    int result;
    Strings tags;
    // How far nRes grows. At a premature end of file the row already read is kept, so that case
    // expects both a message and one added row.
    int added;
  } cases[] = {
      {"horizontal", "NAME = h1\nINTERVAL = 10\nINCREASING = n\nDESCRIPTION = (A horizontal one)\nEnd NewIndex\n", 1, {}, 1},
      {"horizontal without DESCRIPTION", "NAME = h2\nINTERVAL = 10\nINCREASING = y\nEnd NewIndex\n", 0, {"23/5405"}, 0},
      {"empty", "End NewIndex\n", 0, {"23/5061"}, 0},
      {"a key missing from the header", "NAME INTERVAL INCREASING\nv1 5 y\nEnd NewIndex\n", 0, {"23/5062"}, 0},
      {"end of file", "NAME INTERVAL INCREASING DESCRIPTION\nv2 5 y d\n", 1, {"33/33"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_msgs.clear();
    const int nRes = Info().nRes;
    EXPECT_EQ(Read(c.body, do_Index), c.result);
    EXPECT_EQ(Tags(), c.tags);
    EXPECT_EQ(Info().nRes, nRes + c.added);
  }
  ASSERT_NE(Find("h1"), nullptr);
  EXPECT_STREQ(Find("h1")->des, "A horizontal one");
  EXPECT_EQ(Find("h1")->orderType, DECR);
  EXPECT_EQ(g_msgs.size(), 1u);
  EXPECT_EQ(Texts()[0], "[33/33] do_Index: qrt.shared(3): Premature EOF in section index");
}

// Starting from 23 built-in rows, 978 more make 1001, one above the first capacity, so exactly one
// doubling takes place.
TEST_F(Resources, TableDoublesAtTheThousandAndFirst) {
  std::string body = "RESOURCENAME\n";
  for (int i = 0; i < 978; ++i) body += "r" + std::to_string(i) + "x\n";
  EXPECT_EQ(Read(body + "End Resource\n"), 1);
  EXPECT_EQ(Info().nRes, 1001);
  EXPECT_EQ(ovx::ResTableCapacity(), 2000);
  EXPECT_TRUE(g_msgs.empty());
  // Looks up each stored name again after the growth. A lost, damaged or repeated row would give
  // another index, and the fatal assertion stops at the first one.
  for (int i = 0; i < Info().nRes; ++i) ASSERT_EQ(resNameDefined(Info().resTable[i].name), i);
}

// Adds 977 rows to the 23 built-in ones, which fills the table to exactly 1000 without growing it.
// The next row is then the one that needs more room.
TEST_F(Resources, GrowingFailsTheSection) {
  std::string body = "RESOURCENAME\n";
  for (int i = 0; i < 977; ++i) body += "r" + std::to_string(i) + "x\n";
  ASSERT_EQ(Read(body + "End Resource\n"), 1);
  ASSERT_EQ(Info().nRes, 1000);
  // Each allocation of the next row fails in turn, up to the one that grows
  // the table: that fails the section and leaves the table as it was.
  bool grew = false;
  // Which allocation grows the table depends on how many the reader makes before it, so the loop
  // searches for it by its effect and not by a fixed number.
  for (long n = 1; !grew; ++n) {
    SCOPED_TRACE(n);
    // Bounds the search, so the loop ends even if no failure ever gives the expected message.
    ASSERT_LT(n, 50);
    g_msgs.clear();
    int result;
    {
      // Lives just inside this block, so that the checks after it, which allocate strings
      // themselves, run once it is gone.
      ovxtest::FailAllocation fail = ovxtest::FailAllocation::Nth(n);
      result = Read("RESOURCENAME\nmore\nEnd Resource\n");
    }
    // The row got in, so the table grew without the failure having been seen. The loop ends with
    // grew still false and the assertion after it fails.
    if (Info().nRes > 1000) break;
    // Some other allocation was hit; try the next one.
    if (Tags() != Strings{"33/2"}) continue;
    grew = true;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ovx::ResTableCapacity(), 1000);
  }
  ASSERT_TRUE(grew);
  // rfind with position 0 tests for a prefix. The rest of the message is left open and printed if
  // the check fails.
  EXPECT_EQ(Texts()[0].rfind("[33/2] do_Resources: realloc() failed, ", 0), 0u) << Texts()[0];
}

// Blank or empty text gives one empty word, not zero words, and words beyond the maximum are
// dropped: "a b c" with a maximum of 2 gives a and b.
TEST(ResourceHelpers, SplitAndValidType) {
  struct SplitCase {
    const char *text;
    int max;
    Strings words;
  } splits[] = {
      {"tlu llu", 256, {"tlu", "llu"}},
      {"  a\tb \n c  ", 256, {"a", "b", "c"}},
      {"a b c", 2, {"a", "b"}},
      {"", 256, {""}},
      {"   ", 256, {""}},
  };
  for (const SplitCase &c : splits) {
    SCOPED_TRACE(c.text);
    // _split takes a writable buffer, so it gets a copy of the literal.
    std::string text = c.text;
    char *argv[256];
    // Starts at a value that no split yields, so an argc that was never written shows up as a
    // mismatch.
    int argc = -1;
    EXPECT_EQ(_split(text.data(), &argc, argv, c.max), static_cast<int>(c.words.size()));
    EXPECT_EQ(argc, static_cast<int>(c.words.size()));
    // Guards the range against a negative argc, so a failure above is reported instead of building
    // a list from bad pointers.
    Strings got(argv, argv + (argc > 0 ? argc : 0));
    EXPECT_EQ(got, c.words);
  }
  // Type names match in any case but must match whole: "! " with a trailing space is no type, and
  // neither are an empty or a null one.
  struct TypeCase {
    const char *type;
    int kind;
  } types[] = {{"Boolean", QR_BOOLEAN}, {"BOOLEAN", QR_BOOLEAN}, {"string", QR_STRING}, {"Numeric", QR_NUMERIC},
               {"nUmErIc", QR_NUMERIC}, {"!", QR_EXTERNAL},      {"! ", -1},             {"Dynamic", -1},
               {"", -1},                {nullptr, -1}};
  for (const TypeCase &c : types) EXPECT_EQ(validType(c.type), c.kind) << (c.type != nullptr ? c.type : "null");
}

// The predefined external resources are switched once per process, so each
// variant runs in a process of its own.
using Predefined = CatalogueTest;

// Names of the last n rows in table order; n must not exceed nRes.
Strings LastResources(const qrInfo &q, int n) {
  Strings out;
  for (int i = q.nRes - n; i < q.nRes; ++i) out.push_back(q.resTable[i].name);
  return out;
}

// The file defines nthreads, which is predefined and so refused, and tlu, which is not switched on
// here and so is an ordinary resource. The three predefined rows are appended after the file's
// own.
TEST_F(Predefined, WithoutTheSettingThreeAreOn) {
  OVX_FRESH_PROCESS();
  ovxtest::ScopedParam setting(GP_OVX_PREDEFINED_RESOURCES, std::nullopt);
  const std::string path = WriteFile("qrt.shared",
                                     "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING\n"
                                     "nthreads Numeric - N\ntlu Numeric 15 Y\nEnd Resource\n");
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(LastResources(*s->qrinfo, 4), (Strings{"tlu", "nprocs", "ncores", "nthreads"}));
  EXPECT_EQ(qr_isBuiltInExtRes("nthreads"), 1);
  // Being defined by the file does not make a resource predefined. The next line shows that this
  // lookup respects case.
  EXPECT_EQ(qr_isBuiltInExtRes("tlu"), 0);
  EXPECT_EQ(qr_isBuiltInExtRes("NPROCS"), 0);
  // Third from the end, since the last three rows are nprocs, ncores and nthreads.
  const resItem &nprocs = s->qrinfo->resTable[s->qrinfo->nRes - 3];
  EXPECT_EQ(nprocs.flags, 0x4);
  EXPECT_EQ(nprocs.orderType, DECR);
  EXPECT_EQ(nprocs.interval, 0);
  EXPECT_STREQ(nprocs.des, "Number of physical processors");
  EXPECT_EQ(Tags(), (Strings{"-", "23/5053", "23/5055", "23/5056"}));
  EXPECT_EQ(builtInMap[0].isConfigured + builtInMap[1].isConfigured, 0);
  EXPECT_STREQ(builtInMap[0].LocationStr, "[default]");
  EXPECT_EQ(builtInMap[2].LocationStr, nullptr);
}

TEST_F(Predefined, TheSettingSwitchesOnceInAnyCase) {
  OVX_FRESH_PROCESS();
  // Two spaces, an upper-case name and an unknown one: the first two names are switched on, and
  // the last one is passed over without spoiling them.
  ovxtest::ScopedParam setting(GP_OVX_PREDEFINED_RESOURCES, "tlu  LLU bogus");
  const std::string path =
      WriteFile("qrt.shared", "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING\ntlu Numeric 15 Y\nEnd Resource\n");
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  const qrInfo &q = *s->qrinfo;
  EXPECT_EQ(LastResources(q, 5), (Strings{"tlu", "llu", "nprocs", "ncores", "nthreads"}));
  // 23 built-in rows plus five. Of these tlu and llu count as indices, which takes numIndx from 11
  // to 13.
  EXPECT_EQ(q.nRes, 28);
  EXPECT_EQ(q.numIndx, 13);
  EXPECT_EQ(q.numUsrIndx, 2);
  const resItem &tlu = q.resTable[23];
  EXPECT_EQ(tlu.flags, 0x6);
  EXPECT_EQ(tlu.interval, 15);
  EXPECT_EQ(tlu.orderType, INCR);
  // The predefined text shows that this row was not made from the file's tlu line, which was
  // refused.
  EXPECT_STREQ(tlu.des, "Time span since last update (Seconds)");
  ASSERT_FALSE(g_msgs.empty());
  EXPECT_EQ(Texts()[0], "do_Resource: " + path + "(3): Predefined external resource <tlu> cannot be overridden. "
                        "Ignoring line");

  // A later change of the setting changes nothing.
  ovxtest::ScopedParam later(GP_OVX_PREDEFINED_RESOURCES, "");
  // Reads the same file again in the same process, now with an empty setting in force; the five
  // names must come out as before.
  s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(LastResources(*s->qrinfo, 5), (Strings{"tlu", "llu", "nprocs", "ncores", "nthreads"}));
}

TEST_F(Predefined, NoValidNameIsLoggedForTheExecClass) {
  OVX_FRESH_PROCESS();
  ovxtest::ScopedParam setting(GP_OVX_PREDEFINED_RESOURCES, "bogus other");
  // Set before the first query, because that query is what evaluates the setting and writes the
  // message. No shared file is read in this test.
  ovxtest::ScopedSeam<int> classes(logclass, LC_EXEC);
  EXPECT_EQ(qr_isBuiltInExtRes("tlu"), 0);
  EXPECT_EQ(Texts(), Strings{"There is no valid predefined resource in OVX_PREDEFINED_RESOURCES"});
  EXPECT_EQ(g_msgs[0].level, LOG_DEBUG);
}

// Unlike a row in a Resource section, a NewIndex row of a predefined name is not refused. It keeps
// position 23 with its own text and interval, and just the other three resources are appended.
TEST_F(Predefined, AnIndexOfThatNameKeepsItsPlace) {
  OVX_FRESH_PROCESS();
  ovxtest::ScopedParam setting(GP_OVX_PREDEFINED_RESOURCES, "tlu");
  const std::string path = WriteFile("qrt.shared",
                                     "Begin NewIndex\nNAME INTERVAL INCREASING DESCRIPTION\ntlu 30 y (Site's own)\n"
                                     "End NewIndex\n");
  sharedConf *s = qr_readshared(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(LastResources(*s->qrinfo, 4), (Strings{"tlu", "nprocs", "ncores", "nthreads"}));
  EXPECT_STREQ(s->qrinfo->resTable[23].des, "Site's own");
  EXPECT_EQ(s->qrinfo->resTable[23].interval, 30);
  ASSERT_FALSE(g_msgs.empty());
  EXPECT_EQ(Texts().back(), "qr_addBuiltInExtRes: resource tlu has defined in external resource, evaq will override "
                            "predefined external resource");
  EXPECT_EQ(g_msgs.back().level, LOG_WARNING);
}

}  // namespace
