// The parameter tables: sizes, distinct keys, and the rows the library reads
// by number.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base.h"

namespace {

// Rows count up to the null-named end row; every value starts unset.
size_t Rows(const config_param *table) {
  // Counts the rows before the end row and checks on the way that their values are null. The end
  // row is what stops the loop, so a table without one would be read past its end.
  size_t n = 0;
  for (; table[n].paramName != nullptr; ++n) EXPECT_EQ(table[n].paramValue, nullptr) << n;
  EXPECT_EQ(table[n].paramValue, nullptr);
  return n;
}

// Compares keys exactly and within one table. A key may still stand in two tables, as
// OVX_PREDEFINED_RESOURCES does in genParams_ and qrt_ovx_params.
void ExpectDistinct(const config_param *table) {
  std::set<std::string> seen;
  for (size_t i = 0; table[i].paramName != nullptr; ++i)
    EXPECT_TRUE(seen.insert(table[i].paramName).second) << table[i].paramName << " twice";
}

TEST(ParamTables, SizesAndDistinctKeys) {
  EXPECT_EQ(Rows(genParams_), 159u);
  EXPECT_EQ(Rows(sudoParams_), 18u);
  EXPECT_EQ(Rows(qrt_ovx_params), 12u);
  // The constants are checked apart from the tables, because adding a row without raising the
  // count, or the reverse, would let the two drift apart.
  EXPECT_EQ(GP_COUNT, 159);
  EXPECT_EQ(SP_COUNT, 18);
  for (const config_param *t : {genParams_, sudoParams_, qrt_ovx_params}) ExpectDistinct(t);
}

struct Row {
  int index;
  const char *key;
};

TEST(ParamTables, RowsReadByNumber) {
  // A sample of rows spread over the table. Inserting a key in the middle shifts all later ones: a
  // new row before 100 would move QRT_ENABLE_OVX to 101 and fail here.
  const Row gen[] = {
      {0, "QRT_CONFDIR"}, {1, "QRT_SERVERDIR"}, {7, "QRT_LOG_MASK"},
      {8, "QRT_SERVER_HOSTS"}, {10, "QRT_KRB_SERVICE"}, {11, "QRT_KRB_SRVTAB_FILE"},
      {12, "QRT_AUTH"}, {21, "QRT_TMPDIR"}, {30, "QRT_MASTER_LIST"},
      {39, "QRT_GET_CONF"}, {40, "QRT_GETCONF_MAX"}, {45, "QRT_STRICT_CHECKING"},
      {50, "QRT_NON_PRIVILEGED_PORTS"}, {55, "QRT_SHIFT_JIS_INPUT"}, {56, "OVX_CONFDIR"},
      {57, "OVX_SERVERDIR"}, {61, "OVX_LOG_MASK"}, {62, "OVX_MASTER_LIST"},
      {68, "OVX_GET_CONF"}, {69, "OVX_GETCONF_MAX"}, {72, "OVX_PREFERRED_IP_MASK"},
      {88, "QRT_OVX_ENVDIR"}, {89, "QRT_UNIT_FOR_LIMITS"}, {97, "OVX_SIMPLIFIED_WEM"},
      {99, "OVX_PREDEFINED_RESOURCES"}, {100, "QRT_ENABLE_OVX"}, {107, "OVX_LOGFILE_OWNER"},
      {108, "QRT_LOGFILE_OWNER"}, {126, "QRT_FQ_TIMEOUT"}, {130, "QRT_GETPWNAM_RETRY"},
      {138, "QRT_ENABLE_TMP_UNIT"}, {139, "QRT_CALL_VAQ_WITH_TCP"}, {141, "QRT_DNS_CACHE"},
      {143, "QRT_EXT_SERVERDIR"}, {144, "QRT_MQ_BROKER_HOSTS"}, {145, "MQTT_BROKER_HOST"},
      {146, "MQTT_BROKER_PORT"}, {154, "QRB_KRB_IMPERSONATE"}, {155, "QRT_DAEMONS_RUN_AS_ADMIN"},
      {156, "QRT_LD_SECURITY"}, {157, "QRT_ROOT_USER"}, {158, "QRT_AUTH_QUERY_COMMANDS"},
  };
  for (const Row &r : gen) EXPECT_STREQ(genParams_[r.index].paramName, r.key) << r.index;
  // Ties the named indexes to the same positions as the rows above, so a name and its row cannot
  // move separately unnoticed.
  EXPECT_EQ(GP_QRT_TMPDIR, 21);
  EXPECT_EQ(GP_QRT_ENABLE_OVX, 100);
  EXPECT_EQ(GP_OVX_LOGFILE_OWNER, 107);
  EXPECT_EQ(GP_QRT_LOGFILE_OWNER, 108);
  EXPECT_EQ(GP_QRT_ENABLE_TMP_UNIT, 138);
  EXPECT_EQ(GP_QRT_AUTH_QUERY_COMMANDS, 158);

  const Row sudo[] = {
      {0, "QRT_STARTUP_USERS"}, {4, "QRT_EZKAR_USER"},          {5, "QRT_EZKAR_KEY"},
      {8, "OVX_STARTUP_USERS"}, {15, "QRB_IMPERSONATION_USERS"}, {16, "QRT_EZKAR_OLDKEY"},
      {17, "QRT_EZKAR_OLDKEY_EXPIRY"},
  };
  for (const Row &r : sudo) EXPECT_STREQ(sudoParams_[r.index].paramName, r.key) << r.index;
  // The last row, one below SP_COUNT.
  EXPECT_EQ(SP_QRT_EZKAR_OLDKEY_EXPIRY, 17);
}

TEST(ParamTables, QrtMayCarryOnlyTheseOvxKeys) {
  // The order counts too, since the comparison goes position by position. A new key needs a change
  // here, in the loop bound of 12 and in the size test.
  const char *want[] = {
      "OVX_PREDEFINED_RESOURCES",      "OVX_WORKDIR",           "OVX_DAEMONS_CPUS",
      "OVX_DEFINE_NCPUS",              "OVX_SLAVE_CTRL_REMOTE_HOST", "OVX_ZOP_SWAP_REPORT",
      "OVX_DISABLE_UNRESOLVABLE_HOST", "OVX_ESVAQ_TIMEOUT",     "OVX_ENABLE_AUTO_DAEMON_SHUTDOWN",
      "OVX_STATIC_EVAQ_TIMEOUT",       "OVX_VAQ_PG_SMOOTH_FACTOR", "OVX_SERVER_CTRL_REMOTE_HOST",
  };
  for (size_t i = 0; i < 12; ++i) EXPECT_STREQ(qrt_ovx_params[i].paramName, want[i]) << i;
}

TEST(ParamTables, KeysHaveTheirFamilyPrefix) {
  // Relies on GP_COUNT matching the real number of rows; one too many would hand the null name of
  // the end row to strncmp.
  for (size_t i = 0; i < GP_COUNT; ++i) {
    const char *k = genParams_[i].paramName;
    // DAEMON_SHUTDOWN_DELAY has no family prefix and is accepted by its whole name. A new family
    // needs its own line here, with the length matching the prefix.
    bool known = !std::strncmp(k, "QRT_", 4) || !std::strncmp(k, "OVX_", 4) ||
                 !std::strncmp(k, "QRB_", 4) || !std::strncmp(k, "SIMU_", 5) ||
                 !std::strncmp(k, "MQTT_", 5) || !std::strcmp(k, "DAEMON_SHUTDOWN_DELAY");
    EXPECT_TRUE(known) << k;
  }
}

}  // namespace
