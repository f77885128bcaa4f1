// The temporary directory: QRT_TMPDIR when it names a directory, then TMPDIR,
// then /tmp, decided once per process (each case runs in its own process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base.h"
#include "support.h"

namespace {

using ovxtest::ScopedEnv;
using ovxtest::TempDir;

// ScopedParam sets a genParams_ row for the test and releases it after.
class ScopedParam {
 public:
  ScopedParam(int row, const std::string &value) : row_(row) {
    genParams_[row_].paramValue = strdup(value.c_str());
  }
  ~ScopedParam() {
    std::free(genParams_[row_].paramValue);
    genParams_[row_].paramValue = nullptr;
  }

 private:
  int row_;
};

TEST(TempDir, ConfiguredDirectoryFirstAndKept) {
  TempDir conf, env, later;
  ScopedParam p(GP_QRT_TMPDIR, conf.path());
  ScopedEnv e("TMPDIR", env.path());
  EXPECT_EQ(std::string(getTempDir_()), conf.path());
  // Decided once: neither setting is looked at again.
  std::free(genParams_[GP_QRT_TMPDIR].paramValue);
  genParams_[GP_QRT_TMPDIR].paramValue = strdup(later.path().c_str());
  ScopedEnv e2("TMPDIR", "/");
  EXPECT_EQ(std::string(getTempDir_()), conf.path());
  EXPECT_EQ(getTempDir_(), getTempDir_());
}

TEST(TempDir, EnvironmentWhenTheSettingIsNoDirectory) {
  TempDir env, conf;
  ScopedParam p(GP_QRT_TMPDIR, conf.Write("a-file", "x"));
  ScopedEnv e("TMPDIR", env.path());
  EXPECT_EQ(std::string(getTempDir_()), env.path());
}

TEST(TempDir, EnvironmentWhenUnset) {
  TempDir env;
  ScopedEnv e("TMPDIR", env.path());
  EXPECT_EQ(std::string(getTempDir_()), env.path());
}

TEST(TempDir, SlashTmpWhenNeitherNamesADirectory) {
  TempDir t;
  ScopedParam p(GP_QRT_TMPDIR, t.Join("missing"));
  ScopedEnv e("TMPDIR", t.Write("file", "x"));
  EXPECT_STREQ(getTempDir_(), "/tmp");
}

TEST(TempDir, SlashTmpForEmptyOrHugeValues) {
  ScopedParam p(GP_QRT_TMPDIR, "/" + std::string(5000, 'd'));
  ScopedEnv e("TMPDIR", "");
  EXPECT_STREQ(getTempDir_(), "/tmp");
}

TEST(ConfigState, StartValues) {
  EXPECT_EQ(ovxEnabled, 1);
  EXPECT_EQ(qrTmpDir_, nullptr);
}

}  // namespace
