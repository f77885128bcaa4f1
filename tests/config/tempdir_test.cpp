// The temporary directory: QRT_TMPDIR when it names a directory, then TMPDIR,
// then /tmp, decided once per process: each case runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base.h"
#include "support.h"

namespace {

using ovxtest::ScopedEnv;
using ovxtest::ScopedParam;
using ovxtest::TempDir;

TEST(TempDir, ConfiguredDirectoryFirstAndKept) {
  OVX_FRESH_PROCESS();
  TempDir conf, env, later;
  ScopedParam p(GP_QRT_TMPDIR, conf.path());
  ScopedEnv e("TMPDIR", env.path());
  EXPECT_EQ(std::string(getTempDir_()), conf.path());
  // Decided once: neither setting is looked at again.
  ScopedParam p2(GP_QRT_TMPDIR, later.path());
  ScopedEnv e2("TMPDIR", "/");
  EXPECT_EQ(std::string(getTempDir_()), conf.path());
  EXPECT_EQ(getTempDir_(), getTempDir_());
}

TEST(TempDir, EnvironmentWhenTheSettingIsNoDirectory) {
  OVX_FRESH_PROCESS();
  TempDir env, conf;
  ScopedParam p(GP_QRT_TMPDIR, conf.Write("a-file", "x"));
  ScopedEnv e("TMPDIR", env.path());
  EXPECT_EQ(std::string(getTempDir_()), env.path());
}

TEST(TempDir, EnvironmentWhenUnset) {
  OVX_FRESH_PROCESS();
  TempDir env;
  ScopedEnv e("TMPDIR", env.path());
  EXPECT_EQ(std::string(getTempDir_()), env.path());
}

TEST(TempDir, SlashTmpWhenNeitherNamesADirectory) {
  OVX_FRESH_PROCESS();
  TempDir t;
  ScopedParam p(GP_QRT_TMPDIR, t.Join("missing"));
  ScopedEnv e("TMPDIR", t.Write("file", "x"));
  EXPECT_STREQ(getTempDir_(), "/tmp");
}

TEST(TempDir, SlashTmpForEmptyOrHugeValues) {
  OVX_FRESH_PROCESS();
  ScopedParam p(GP_QRT_TMPDIR, "/" + std::string(5000, 'd'));
  ScopedEnv e("TMPDIR", "");
  EXPECT_STREQ(getTempDir_(), "/tmp");
}

TEST(ConfigState, StartValues) {
  EXPECT_EQ(ovxEnabled, 1);
  EXPECT_EQ(qrTmpDir_, nullptr);
}

}  // namespace
