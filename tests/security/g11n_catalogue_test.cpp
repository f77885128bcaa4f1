// The embedded catalogue: the package's layout, lookups and formatting
// through the machine's ICU, the key loader's texts from it, behaviour
// without ICU, and the iconv conversions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "../os/icu_testing.h"
#include "sec_ovx_g11n.h"
#include "sec_ovx_internal.h"
#include "support.h"

extern "C" const unsigned char ovxconsole_dat[];

namespace {

using ovxtest::RunChild;
using ovxtest::ScopedEnv;
using ovxtest::TempDir;

// Reads a 32-bit little-endian field of the package (this machine's order).
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The package layout, read by hand: a data header ("CmnD", version 1) and a
// table of contents with the one item ovxconsole/root.res, a "ResB" 2.x bundle.
TEST(Catalogue, PackageIsACommonDataFileWithTheRootBundle) {
  const unsigned char* d = ovxconsole_dat;
  uint16_t header = static_cast<uint16_t>(d[0] | d[1] << 8);
  EXPECT_EQ(d[2], 0xda);
  EXPECT_EQ(d[3], 0x27);
  EXPECT_EQ(d[8], 0) << "little-endian";
  EXPECT_EQ(d[9], 0) << "ASCII family";
  EXPECT_EQ(d[10], 2) << "UTF-16 units";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 12), 4), "CmnD");
  const unsigned char* toc = d + header;
  ASSERT_EQ(Le32(toc), 1u) << "one item";
  const char* name = reinterpret_cast<const char*>(toc + Le32(toc + 4));
  EXPECT_STREQ(name, "ovxconsole/root.res");
  const unsigned char* item = toc + Le32(toc + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item + 12), 4), "ResB");
  EXPECT_EQ(item[16], 2) << "format version 2";
}

std::string Narrow(const UChar* u) {
  char* s = austrdup(u);
  std::string out = s != nullptr ? s : "<null>";
  std::free(s);
  return out;
}

// ICU is bound (or given up) once per process: each case that reaches it
// runs in a process of its own, with QRT_LIBDIR already pointing at ICU.
class CatalogueTest : public testing::Test {
 protected:
  void SetUp() override {
    auto icu = ovxtest::FindSystemIcu();
    if (!icu) GTEST_SKIP() << "no ICU installed";
    env_.emplace("QRT_LIBDIR", icu->dir);
  }
  // Formats message |key| with the arguments as the key loader does.
  std::string Message(const char* key, const char* a0 = nullptr, const char* a1 = nullptr) {
    const UChar* pattern = getStringFromTable(nullptr, key, "cmdKey_m");
    EXPECT_NE(pattern, nullptr);
    if (pattern == nullptr) return "";
    UChar* f = a1 != nullptr ? i18n_formattedmsg_2(nullptr, pattern, a0, a1)
               : a0 != nullptr ? i18n_formattedmsg_1(nullptr, pattern, a0)
                               : nullptr;
    std::string out = Narrow(f != nullptr ? f : pattern);
    if (f != nullptr && *f != 0) std::free(f);
    return out;
  }
  std::optional<ScopedEnv> env_;
};

TEST_F(CatalogueTest, KeyLoaderMessagesFormatTheirArguments) {
  OVX_FRESH_PROCESS();
  struct Case {
    const char *key, *a0, *a1, *want;
  } cases[] = {
      {"24038", nullptr, nullptr, "Environment variable OVX_CONFDIR is not defined."},
      {"24039", "/etc/ovx/key", "No such file or directory",
       "Failed to open file /etc/ovx/key (No such file or directory)."},
      {"24040", "/etc/ovx/key", nullptr, "Encryption key format in file /etc/ovx/key is not correct."},
      {"24041", "/etc/ovx/key", nullptr, "Encryption key is not defined in file /etc/ovx/key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Message(c.key, c.a0, c.a1), c.want);
  }
  // A second lookup registers the package again and finds the same string.
  EXPECT_EQ(getStringFromTable(nullptr, "24040", "cmdKey_m"), getStringFromTable(nullptr, "24040", "cmdKey_m"));
  std::string long_arg(700, 'p');
  EXPECT_EQ(Message("24041", long_arg.c_str()), "Encryption key is not defined in file " + long_arg + ".");
  // Arguments the pattern names but the call does not give come out empty.
  EXPECT_EQ(Message("24039", "/k", nullptr), "Failed to open file /k ().");
}

TEST_F(CatalogueTest, BundleOpenedByLocaleServesLookups) {
  OVX_FRESH_PROCESS();
  UResourceBundle* rb = getRBByLocale("ovxconsole", "");
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(Narrow(getStringFromTable(rb, "24038", "cmdKey_m")), "Environment variable OVX_CONFDIR is not defined.");
  closeRB(rb);
}

TEST_F(CatalogueTest, MissingKeyOrTableEndsTheProcess) {
  OVX_FRESH_PROCESS();
  struct Case {
    const char *key, *table, *out;
  } cases[] = {
      {"99999", "cmdKey_m", "ERROR: U_MISSING_RESOURCE_ERROR (get string from key error)\n"},
      {"24038", "noSuchTable", "ERROR: U_MISSING_RESOURCE_ERROR (get table by key error)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto r = RunChild([&] {
      getStringFromTable(nullptr, c.key, c.table);
      return 0;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
  check(-128 /* a warning */, "passes");
  check(0, "passes");
}

TEST_F(CatalogueTest, KeyLoaderTextsComeFromTheCatalogue) {
  OVX_FRESH_PROCESS();
  TempDir dir;
  std::string bad = dir.Write("bad.key", "0011\n");
  unsigned char key[16] = {};
  char msg[2048];
  EXPECT_EQ(getenckey(bad.c_str(), key, msg), -2);
  EXPECT_EQ(std::string(msg), "Encryption key format in file " + bad + " is not correct.");
  EXPECT_EQ(icuSoLoaded, 1) << "the text came through ICU";
  std::string long_path = "/" + std::string(1500, 'k');
  EXPECT_EQ(getenckey(long_path.c_str(), key, msg), -2);
  EXPECT_EQ(std::string(msg), "Failed to open file " + long_path + " (File name too long).");
}

TEST(CatalogueWithoutIcu, LookupsAreEmptyAndTheKeyLoaderKeepsItsTexts) {
  OVX_FRESH_PROCESS();
  ScopedEnv qrt("QRT_LIBDIR", std::nullopt);
  ScopedEnv ovx("OVX_LIBDIR", std::nullopt);
  testing::internal::CaptureStderr();
  EXPECT_EQ(getStringFromTable(nullptr, "24038", "cmdKey_m"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load ICU library shared objects.\n");
  const UChar pattern[] = {'x', 0};
  UChar* f1 = i18n_formattedmsg_1(nullptr, pattern, "a");
  UChar* f3 = i18n_formattedmsg_3(nullptr, pattern, "a", "b", "c");
  EXPECT_EQ(f1, f3) << "the shared empty string";
  EXPECT_EQ(f1[0], 0);
  EXPECT_EQ(Narrow(pattern), "");
  EXPECT_EQ(getRBByLocale("ovxconsole", nullptr), nullptr);

  unsigned char key[16] = {};
  char msg[2048];
  TempDir dir;
  std::string empty = dir.Write("key", "", 0600);
  EXPECT_EQ(getenckey(empty.c_str(), key, msg), -2);
  EXPECT_EQ(std::string(msg), "Encryption key is not defined in file " + empty + ".");
}

TEST(CodeSets, Gb18030AndUtf8) {
  // "中文" in GB18030 (two bytes each) and in UTF-8 (three bytes each).
  std::string gb = "\xd6\xd0\xce\xc4", utf8 = "\xe4\xb8\xad\xe6\x96\x87";
  char* u = ANSI_2_UTF8(gb.data());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(std::string(u), utf8);
  std::free(u);
  char* g = UTF8_2_ANSI(utf8.data());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::string(g), gb);
  std::free(g);

  // Bytes that are not UTF-8: the input itself comes back.
  std::string bad = "ok\xff";
  EXPECT_EQ(UTF8_2_ANSI(bad.data()), bad.data());

  auto r = RunChild([] {
    char text[] = "abc";
    return ANSI2UTF8("NO-SUCH-SET", "UTF-8", text) == nullptr ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "ICONV_open: Can't convert abc from NO-SUCH-SET to UTF-8\n");
}

}  // namespace
