// In a secure-execution process (set-user-id), the environment does not get
// to choose which key file the plug-in trusts.
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ovx_settings.h"
#include "sec_ovx_internal.h"
#include "support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Probe runs inside the set-user-id copy of this binary; elsewhere it skips.
TEST(SecureExec, Probe) {
  if (std::getenv("OVX_SECURE_PROBE") == nullptr) GTEST_SKIP() << "runs only inside the set-user-id copy";
  // A file system mounted nosuid gives no secure execution; the parent skips then.
  if (getauxval(AT_SECURE) != 1) GTEST_SKIP() << "no-secure-execution";
  EXPECT_EQ(ovx::SettingsFilePath(), OVX_SETTINGS_FILE_DEFAULT);
  unsigned char key[16] = {};
  char msg[2048] = "";
  // OVX_CONFDIR is set but must not count.
  EXPECT_EQ(getenckey(nullptr, key, msg), -1);
  EXPECT_STREQ(msg, "Environment variable OVX_CONFDIR is not defined.");
  EXPECT_EQ(_getOvxConfFilePath(), nullptr);
  vars table[] = {{"OVX_KEYFILE", nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(_setConfEnvs_(table), 0);
  EXPECT_EQ(table[0].value, nullptr);
  // Nor does OVXCC_FILE pick the credential cache.
  char cache[1025];
  ASSERT_NE(credfilename(cache), nullptr);
  EXPECT_EQ(std::string(cache), "/tmp/secovxcc_" + std::to_string(::getuid()));
}

TEST(SecureExec, EnvironmentIsIgnoredWhenSetUserId) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id copy";
  if (kSanitized) GTEST_SKIP() << "sanitizer runtimes refuse set-user-id programs";
  ovxtest::TempDir dir;
  dir.Write("ovx.conf", "OVX_KEYFILE=" + dir.Join("key") + "\n");
  dir.Write("key", "00112233445566778899aabbccddeeff\n");
  const std::string copy = ovxtest::SetUserIdCopy(dir);
  ovxtest::ScopedEnv probe("OVX_SECURE_PROBE", "1");
  ovxtest::ScopedEnv conf("OVX_CONFDIR", dir.path());
  ovxtest::ScopedEnv envdir("OVX_ENVDIR", dir.path());
  ovxtest::ScopedEnv keyfile("OVX_KEYFILE", dir.Join("key"));
  ovxtest::ScopedEnv cache("OVXCC_FILE", dir.Join("cache"));
  ovxtest::ScopedEnv settings("OVX_SETTINGS_FILE", dir.Join("settings"));
  ovxtest::ChildResult r = ovxtest::RunProgram({copy, "--gtest_filter=SecureExec.Probe"});
  if (r.out.find("no-secure-execution") != std::string::npos) GTEST_SKIP() << "set-user-id has no effect here";
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
