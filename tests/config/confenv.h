// confenv.h: what the configuration-environment tests share. The environment
// is loaded once per process, so every case that loads it runs in a child of
// its own (a fresh process when the binary runs whole), whose /etc is a
// tmpfs of its own when the case needs /etc files; the child checks with
// EXPECT_* and its verdict and output come back to the parent.
#ifndef OVX_TEST_CONFENV_H
#define OVX_TEST_CONFENV_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "base.h"
#include "support.h"

namespace confenv {

// Verdict is a child's exit code: 0 when none of its checks failed.
inline int Verdict() { return ::testing::Test::HasFailure() ? 1 : 0; }

// LogToStderr sends the library's log lines to standard error, every level
// admitted, so a child's captured error output is its log.
inline void LogToStderr() { _qr_openlog("confenv", nullptr, 1, "LOG_DEBUG"); }

// InEtc runs |body| in a child with a private /etc and its log on standard
// error; the body checks with EXPECT_*.
inline ovxtest::ChildResult InEtc(const std::function<void()>& body) {
  return ovxtest::RunInPrivateEtc([&] {
    LogToStderr();
    body();
    return Verdict();
  });
}

// InChild is InEtc without the namespace, for cases that need no /etc file.
inline ovxtest::ChildResult InChild(const std::function<void()>& body) {
  return ovxtest::RunChild([&] {
    LogToStderr();
    body();
    return Verdict();
  });
}

// Put writes |text| to |path| with |mode| and |owner|; aborts on failure.
inline void Put(const std::string& path, const std::string& text, mode_t mode = 0644, uid_t owner = 0) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) std::abort();
  std::fputs(text.c_str(), f);
  std::fclose(f);
  // The owner first: a change of owner clears the set-user-id bit.
  if (::chown(path.c_str(), owner, 0) != 0 || ::chmod(path.c_str(), mode) != 0) std::abort();
}

// Str is a possibly null text as a string, "(null)" for null.
inline std::string Str(const char* s) { return s != nullptr ? s : "(null)"; }

// Count is the number of times |needle| occurs in |hay|.
inline int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// CaseName names an instance of a table of cases by its |name| field.
template <typename Param>
std::string CaseName(const ::testing::TestParamInfo<Param>& info) {
  return info.param.name;
}

}  // namespace confenv

// CONFENV_NEEDS_ROOT skips a case that makes mount namespaces or owns files.
#define CONFENV_NEEDS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and file owners"

// EXPECT_CHILD_PASSED reports a child's failures here, and skips the case
// when the child could not make its namespace.
#define EXPECT_CHILD_PASSED(r)                                                   \
  do {                                                                           \
    const ::ovxtest::ChildResult& r_ = (r);                                      \
    if (r_.exited && r_.exit_code == ::ovxtest::kNoPrivateEtc) GTEST_SKIP() << r_.err; \
    EXPECT_TRUE(r_.exited) << "signal " << r_.signal << "\n" << r_.out << r_.err; \
    EXPECT_EQ(r_.exit_code, 0) << r_.out << r_.err;                             \
  } while (0)

#endif
