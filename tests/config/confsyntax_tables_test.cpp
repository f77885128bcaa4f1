// Operations on parameter tables: lookups, setters, the copy into a caller's
// buffer, environment overrides with their exceptions, and the teardown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <cstring>
#include <optional>
#include <string>

#include "base.h"
#include "support.h"

namespace {

// Finds the row with exactly this key, or null. The table must end in a row with a null name.
config_param *Row(config_param *table, const char *key) {
  for (config_param *r = table; r->paramName != nullptr; ++r)
    if (std::strcmp(r->paramName, key) == 0) return r;
  return nullptr;
}

// The global tables outlive a case, so each teardown empties them and the next case starts with
// unset rows.
class Tables : public ::testing::Test {
 protected:
  void TearDown() override { cleanupConfParams4Base(); }
};

TEST_F(Tables, MatchAndSet) {
  char a[] = "A", b[] = "B";
  config_param t[] = {{a, nullptr}, {b, nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(matchEnv("A", t), 1);
  EXPECT_EQ(matchEnv("a", t), 0);  // keys are compared exactly
  EXPECT_EQ(matchEnv("C", t), 0);
  EXPECT_EQ(matchEnv(nullptr, t), 0);
  EXPECT_EQ(matchEnv("A", nullptr), 0);

  // Setting a row twice replaces its value.
  EXPECT_EQ(setConfEnv("A", "1", t), 1);
  EXPECT_STREQ(t[0].paramValue, "1");
  EXPECT_EQ(setConfEnv("A", "2", t), 1);
  EXPECT_STREQ(t[0].paramValue, "2");
  // With 0 as the last argument a value already present wins, so "3" is dropped.
  EXPECT_EQ(setConfEnvOv("A", "3", t, 0), 1);
  EXPECT_STREQ(t[0].paramValue, "2");  // kept
  EXPECT_EQ(setConfEnvOv("B", nullptr, t, 0), 1);
  EXPECT_STREQ(t[1].paramValue, "");  // an unset row takes it, null as ""
  // The setter also returns 1 when no row matches and when key or table is null. The result
  // therefore cannot tell a stored value from an ignored one; only the row can.
  EXPECT_EQ(setConfEnv("C", "x", t), 1);
  EXPECT_EQ(setConfEnv(nullptr, "x", t), 1);
  EXPECT_EQ(setConfEnv("A", "x", nullptr), 1);
  // This table is local and the fixture's cleanup does not reach it, so its values are freed here.
  std::free(t[0].paramValue);
  std::free(t[1].paramValue);

  // Given no table, the value lands in genParams_.
  EXPECT_EQ(setConfEnv2("QRT_LOGDIR", "/var/log/qrt", nullptr), 1);
  EXPECT_STREQ(genParams_[GP_QRT_LOGDIR].paramValue, "/var/log/qrt");
  EXPECT_EQ(matchOVXInQRTPara("OVX_WORKDIR"), 1);
  EXPECT_EQ(matchOVXInQRTPara("OVX_SERVER_CTRL_REMOTE_HOST"), 1);
  EXPECT_EQ(matchOVXInQRTPara("OVX_CONFDIR"), 0);
  EXPECT_EQ(matchOVXInQRTPara(nullptr), 0);
}

TEST_F(Tables, GetConfParamCopiesOrLeavesEmpty) {
  char buf[8];
  // Filled with a non-null byte so that the empty string below proves the call wrote to the
  // buffer.
  std::memset(buf, 'z', sizeof buf);
  // 1 says that the key has a row, not that it has a value.
  EXPECT_EQ(getConfParam("QRT_TMPDIR", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");  // unset
  ASSERT_EQ(setConfParam("QRT_TMPDIR", "/tmp/x"), 0);
  EXPECT_EQ(getConfParam("QRT_TMPDIR", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "/tmp/x");
  // Eleven characters and the null byte need 12 bytes and the buffer has 8. The value is not cut:
  // the buffer becomes empty and the result stays 1, just as for an unset row.
  ASSERT_EQ(setConfParam("QRT_TMPDIR", "/tmp/longer"), 0);
  EXPECT_EQ(getConfParam("QRT_TMPDIR", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");  // does not fit
  // Seven characters and the null byte fill the 8 bytes.
  ASSERT_EQ(setConfParam("QRT_TMPDIR", "1234567"), 0);
  EXPECT_EQ(getConfParam("QRT_TMPDIR", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "1234567");  // exactly fits
  EXPECT_EQ(getConfParam("NO_SUCH_KEY", buf, sizeof buf), 0);
  EXPECT_EQ(getConfParam(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(getConfParam("QRT_TMPDIR", nullptr, 8), 0);

  // Null clears the row back to unset, unlike setConfEnvOv above, which stores null as "".
  EXPECT_EQ(setConfParam("QRT_TMPDIR", nullptr), 0);
  EXPECT_EQ(genParams_[GP_QRT_TMPDIR].paramValue, nullptr);
  // Here an unknown or null key is reported with -1, where setConfEnv returns 1.
  EXPECT_EQ(setConfParam("NO_SUCH_KEY", "v"), -1);
  EXPECT_EQ(setConfParam(nullptr, "v"), -1);
}

// In packSwitch, nullopt means the variable is unset and "" that it is set to nothing; both leave
// the pack keys open to the environment.
struct EnvCase {
  const char *name;
  int ovx;                    // ovxEnabled during the override
  std::optional<std::string> packSwitch;  // QRB_INTERNAL_DISABLE_PACK_ENV
  const char *key;
  bool overridden;
};

TEST_F(Tables, EnvironmentOverridesWithTheirExceptions) {
  const EnvCase cases[] = {
      {"plain key", 1, std::nullopt, "QRT_LOGDIR", true},
      {"unit for limits never", 1, std::nullopt, "QRT_UNIT_FOR_LIMITS", false},
      {"OVX_ key while enabled", 1, std::nullopt, "OVX_LOGDIR", true},
      {"OVX_ key while disabled", 0, std::nullopt, "OVX_LOGDIR", false},
      {"QRT_ key while disabled", 0, std::nullopt, "QRT_LOGDIR", true},
      {"pack key", 1, std::nullopt, "QRB_PACK_MEVUND", true},
      {"pack key switched off", 1, "1", "QRB_PACK_MEVUND", false},
      {"pack jobs switched off", 1, "y", "QRB_MAX_PACK_JOBS", false},
      {"pack errors switched off", 1, "y", "QRB_PACK_SKIP_ERROR", false},
      {"empty switch keeps pack keys", 1, "", "QRB_PACK_SKIP_ERROR", true},
      {"switch leaves other keys", 1, "y", "QRT_LOGDIR", true},
  };
  for (const EnvCase &c : cases) {
    SCOPED_TRACE(c.name);
    char key[64];
    std::snprintf(key, sizeof key, "%s", c.key);
    char other[] = "OVX_TEST_UNSET_KEY";
    // Both rows start with a value from putstr_, which free can release. The second one's variable
    // is unset, so its value must survive every case.
    config_param t[] = {{key, putstr_("file value")}, {other, putstr_("kept")}, {nullptr, nullptr}};
    ovxtest::ScopedEnv var(c.key, "from env");
    ovxtest::ScopedEnv unset(other, std::nullopt);
    ovxtest::ScopedEnv pack("QRB_INTERNAL_DISABLE_PACK_ENV", c.packSwitch);
    {
      // The block limits the changed ovxEnabled to this one call.
      ovxtest::ScopedSeam layer(ovxEnabled, c.ovx);
      EXPECT_EQ(doEnvParams_(t), 0);
    }
    EXPECT_STREQ(t[0].paramValue, c.overridden ? "from env" : "file value");
    EXPECT_STREQ(t[1].paramValue, "kept");
    std::free(t[0].paramValue);
    std::free(t[1].paramValue);
  }
  EXPECT_EQ(doEnvParams_(nullptr), 0);
}

TEST_F(Tables, EmptyVariableStillOverridesAndUnsetRowsFill) {
  ovxtest::ScopedEnv empty("QRT_LOGDIR", "");
  ovxtest::ScopedEnv dir("QRT_CONFDIR", "/env/conf");
  ovxtest::ScopedEnv unit("QRT_UNIT_FOR_LIMITS", "GB");
  ASSERT_EQ(setConfParam("QRT_LOGDIR", "/file/log"), 0);
  EXPECT_EQ(doEnvParams_(genParams_), 0);
  // A variable set to nothing counts as present and replaces the file's value with "".
  EXPECT_STREQ(genParams_[GP_QRT_LOGDIR].paramValue, "");
  EXPECT_STREQ(genParams_[GP_QRT_CONFDIR].paramValue, "/env/conf");
  // QRT_UNIT_FOR_LIMITS is passed over even when its row is unset and the variable exists.
  EXPECT_EQ(genParams_[GP_QRT_UNIT_FOR_LIMITS].paramValue, nullptr);
}

TEST_F(Tables, CleanupEmptiesBothTables) {
  ASSERT_EQ(setConfParam("QRT_CONFDIR", "/c"), 0);
  ASSERT_EQ(setConfEnv("QRT_EZKAR_KEY", "k", sudoParams_), 1);
  EXPECT_EQ(cleanupConfParams4Base(), 0);
  for (const config_param *t : {genParams_, sudoParams_})
    for (const config_param *r = t; r->paramName != nullptr; ++r) EXPECT_EQ(r->paramValue, nullptr);
  // A second cleanup finds only null values and must still succeed.
  EXPECT_EQ(cleanupConfParams4Base(), 0);
  // Cleanup drops values and keeps the rows, so keys can be looked up and set again.
  EXPECT_NE(Row(genParams_, "QRT_CONFDIR"), nullptr);
}

TEST(RegistryNames, InTheirOrderAndUnset) {
  const char *const want[] = {"QRT_SERVERDIR", "QRT_BINDIR", "QRT_LIBDIR", "QRT_GLOBAL_ADMIN_GROUP",
                              "QRT_LOCAL_ADMIN_GROUP", "QRT_TMPDIR", "QRT_USE_ZVN", "QRT_CONFDIR",
                              "QRT_LOGDIR", "OVX_SERVERDIR", "OVX_BINDIR", "OVX_LIBDIR",
                              "OVX_TMPDIR", "OVX_LOGDIR"};
  size_t n = 0;
  for (const config_param *r = registryParams_; r->paramName != nullptr; ++r, ++n) {
    // Stops before want is indexed past its end if the table has grown; the count after the loop
    // catches one that has shrunk.
    ASSERT_LT(n, std::size(want));
    EXPECT_STREQ(r->paramName, want[n]);
    EXPECT_EQ(r->paramValue, nullptr);
  }
  EXPECT_EQ(n, std::size(want));
}

TEST(HostVariables, StartValues) {
  EXPECT_EQ(rootuid_, 0);
  // -1 is no valid descriptor, so neither end counts as open at the start.
  EXPECT_EQ(cli_zews_fd[0], -1);
  EXPECT_EQ(cli_zews_fd[1], -1);
}

}  // namespace
