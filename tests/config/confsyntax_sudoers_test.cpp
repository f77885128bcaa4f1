// The sudoers files at their /etc paths must be root's alone. Each case runs
// in a child with a mount namespace of its own and an empty tmpfs over /etc,
// so the machine's /etc is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "base.h"
#include "support.h"

namespace {

constexpr int kSkip = ovxtest::kNoPrivateEtc;

void Write(const std::string &path, const std::string &text, mode_t mode, uid_t owner) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) std::abort();
  std::fputs(text.c_str(), f);
  std::fclose(f);
  if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner, 0) != 0) std::abort();
}

struct SudoersCase {
  const char *name;
  const char *path;
  mode_t mode;
  uid_t owner;
  bool present;
  int result;
  int error;
};

void PrintTo(const SudoersCase &c, std::ostream *os) { *os << c.name; }

// Check writes the case's file, reads it into sudoParams_ and reports what
// went wrong on standard error; 0 when all was as expected.
int Check(const SudoersCase &c) {
  const std::string text = "QRT_EZKAR_USER=ezkar\nOVX_STARTUP_USERS=\"a b\"\nQRT_AUDIT_DIR=/var/audit\n";
  if (c.present) Write(c.path, text, c.mode, c.owner);
  qrerrno = 0;
  int rc = readfileconfenv(sudoParams_, nullptr, c.path, "OVX_");
  int failures = 0;
  auto expect = [&](bool ok, const char *what) {
    if (!ok) {
      std::fprintf(stderr, "%s: %s (rc %d, qrerrno %d)\n", c.name, what, rc, qrerrno);
      ++failures;
    }
  };
  expect(rc == c.result, "result");
  if (c.result == 0) {
    const char *user = sudoParams_[SP_QRT_EZKAR_USER].paramValue;
    expect(user != nullptr && std::strcmp(user, "ezkar") == 0, "QRT_EZKAR_USER stored");
    expect(sudoParams_[SP_OVX_STARTUP_USERS].paramValue == nullptr, "OVX_ line filtered");
  } else {
    expect(qrerrno == c.error, "error number");
    for (const config_param *r = sudoParams_; r->paramName != nullptr; ++r)
      expect(r->paramValue == nullptr, "nothing stored");
  }
  cleanupConfParams4Base();
  return failures;
}

class Sudoers : public ::testing::TestWithParam<SudoersCase> {};

TEST_P(Sudoers, OwnerAndModeAtTheEtcPaths) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and file owners";
  const SudoersCase c = GetParam();
  ovxtest::ChildResult r = ovxtest::RunInPrivateEtc([&] { return Check(c); });
  if (r.exited && r.exit_code == kSkip) GTEST_SKIP() << r.err;
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

const SudoersCase kSudoersCases[] = {
    {"qrt_root_0600", "/etc/qrt.sudoers", 0600, 0, true, 0, 0},
    {"qrt_root_0400", "/etc/qrt.sudoers", 0400, 0, true, 0, 0},
    {"qrt_root_0640", "/etc/qrt.sudoers", 0640, 0, true, -1, 94},
    {"qrt_root_0604", "/etc/qrt.sudoers", 0604, 0, true, -1, 94},
    {"qrt_foreign_owner", "/etc/qrt.sudoers", 0600, 4242, true, -1, 94},
    {"qrt_missing", "/etc/qrt.sudoers", 0600, 0, false, -1, 93},
    {"ovx_root_0600", "/etc/ovx.sudoers", 0600, 0, true, 0, 0},
    {"ovx_root_0660", "/etc/ovx.sudoers", 0660, 0, true, -1, 94},
    {"ovx_foreign_owner", "/etc/ovx.sudoers", 0600, 4242, true, -1, 94},
    {"ovx_missing", "/etc/ovx.sudoers", 0600, 0, false, -1, 93},
    // Any other path is an ordinary parameter file.
    {"other_etc_name", "/etc/qrt.sudoers.bak", 0644, 4242, true, 0, 0},
    {"other_missing", "/etc/qrt.sudoers.bak", 0644, 0, false, -1, 24},
};

INSTANTIATE_TEST_SUITE_P(EtcPaths, Sudoers, ::testing::ValuesIn(kSudoersCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SudoersNotAFile, DirectoryOrFifoCannotBeOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  struct Case {
    const char *name;
    int (*make)(const char *path);
  };
  for (Case k : {Case{"directory", [](const char *p) { return ::mkdir(p, 0700); }},
                 // Nobody writes to the FIFO: a blocking open would never return.
                 Case{"fifo", [](const char *p) { return ::mkfifo(p, 0600); }}}) {
    SCOPED_TRACE(k.name);
    ovxtest::ChildResult r = ovxtest::RunInPrivateEtc([&] {
      ::alarm(60);
      if (k.make("/etc/qrt.sudoers") != 0) return 2;
      qrerrno = 0;
      int rc = readfileconfenv(sudoParams_, nullptr, "/etc/qrt.sudoers", "OVX_");
      if (rc != -1 || qrerrno != 93) {
        std::fprintf(stderr, "rc %d, qrerrno %d\n", rc, qrerrno);
        return 1;
      }
      return 0;
    });
    if (r.exited && r.exit_code == kSkip) GTEST_SKIP() << r.err;
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(SudoersElsewhere, SameFileAtAnotherPathIsNotChecked) {
  // Needs no root: the checks do not apply outside the two /etc paths.
  ovxtest::TempDir dir;
  std::string path = dir.Write("qrt.sudoers", "QRT_EZKAR_USER=ezkar\n", 0666);
  EXPECT_EQ(readfileconfenv(sudoParams_, nullptr, path.c_str(), "OVX_"), 0);
  EXPECT_STREQ(sudoParams_[SP_QRT_EZKAR_USER].paramValue, "ezkar");
  cleanupConfParams4Base();
}

}  // namespace
