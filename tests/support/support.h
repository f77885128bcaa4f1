// Shared helpers for the test suites: temporary directories, environment
// guards, a child-process runner, and (seams.h) the guards for the library's
// seams, globals and settings.
#ifndef OVX_TEST_SUPPORT_H
#define OVX_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovxtest {

// TempDir is a fresh directory, removed with its contents when it goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Join returns path()/name.
  std::string Join(const std::string& name) const;
  // Write creates (or truncates) path()/name with |content| and |mode|; returns the path.
  std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644) const;

 private:
  std::string path_;
};

// ScopedEnv sets (or, with nullopt, unsets) one variable and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ScopedTimeZone sets TZ and has the C library read it again, both on the
// way in and on the way out (setting TZ alone changes no local time).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Destroyed after env_ has put the variable back.
  struct Reread {
    ~Reread();
  } reread_;
  ScopedEnv env_;
};

// ChildResult is how a child ended and what it wrote.
struct ChildResult {
  bool exited = false;     // ended by exit()
  int exit_code = -1;      // when exited
  int signal = 0;          // when killed by a signal
  std::string out;         // standard output
  std::string err;         // standard error
};

// RunChild runs |body| in a forked child whose exit code is body's result,
// capturing its standard output and error.
ChildResult RunChild(const std::function<int()>& body);

// RunChildWithin is RunChild with an alarm of |seconds| in the child, for a
// call that could block for ever: a regression shows as a child killed by
// SIGALRM instead of a suite that hangs. Set the bound generously; it is no
// timing assertion.
ChildResult RunChildWithin(unsigned seconds, const std::function<int()>& body);

// DefaultSigpipe gives SIGPIPE its default action (ending the process) and
// unblocks it, so a child shows whether a write raises it.
void DefaultSigpipe();

// SigpipePending: a SIGPIPE waits for the process (blocked, or not yet
// delivered).
bool SigpipePending();

// RunKilledWhileWriting is RunChild for a writer killed with SIGKILL part
// way: the moment a write would take a file past |bytes| bytes (a file-size
// limit whose SIGXFSZ raises SIGKILL), the child dies, at the byte the test
// chose.
ChildResult RunKilledWhileWriting(off_t bytes, const std::function<int()>& body);

// KillAlongTheWay runs |write| |times| times, each in a child killed part
// way (RunKilledWhileWriting) at one of |times| bytes spread evenly over the
// first |size| it writes, and runs |check| after each child. It returns how
// many of the children died of SIGKILL.
int KillAlongTheWay(off_t size, int times, const std::function<int()>& write, const std::function<void()>& check);

// kNoPrivateEtc is the exit code of a RunInPrivateEtc child that could not
// make its namespace (not root, or no mount namespaces here).
constexpr int kNoPrivateEtc = 77;

// RunInPrivateEtc is RunChild in a mount namespace of the child's own with an
// empty tmpfs over /etc, so a case may write the /etc files the library reads
// without touching the machine's. The child says why on standard error when
// it exits with kNoPrivateEtc.
ChildResult RunInPrivateEtc(const std::function<int()>& body);

// SetUserIdCopy copies this test program into |dir| as "probe", owned by
// nobody (65534) with the set-user-id bit, and returns its path; run as root
// it is a secure-execution process. Needs root.
std::string SetUserIdCopy(const TempDir& dir);

// RunProgram runs argv[0] (searched in PATH) with |input| on standard input.
ChildResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

// ReadFile returns the whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// Entries lists the names in |dir| but "." and "..", sorted.
std::vector<std::string> Entries(const std::string& dir);

// CountOf is how often |what| stands in |text| (overlaps counted).
size_t CountOf(const std::string& text, const std::string& what);

// Hex and Unhex convert between bytes and lower-case hexadecimal text.
std::string Hex(const void* data, size_t len);
std::string Unhex(const std::string& hex);

}  // namespace ovxtest

#include "seams.h"

#endif
