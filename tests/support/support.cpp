/*
 * Gives tests scratch files, environment guards, child processes and small text helpers. Two
 * functions fork: RunChild runs a callable in the child, RunProgram executes a program, and both
 * leave the parent to Finish, which drains the output pipes and then reaps the child. The other
 * runners wrap RunChild and prepare the child (an alarm, a file-size limit, a private mount)
 * before calling the body, so the test process keeps its own state. Several setup failures, such
 * as a failed pipe or fork, abort the whole test program instead of being reported to the caller.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovxtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ovxtest.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits contents before their directory, which must be empty to be removed, and
  // FTW_PHYS keeps the walk from following symbolic links out of the tree. The callback returns 0
  // even when a removal fails, so the walk goes on to the remaining entries.
  nftw(path_.c_str(),
       [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 16,
       FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Join(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::string& content, mode_t mode) const {
  std::string p = Join(name);
  // The umask trims this mode, and an existing file keeps its old one; the fchmod after the
  // writing sets exactly the mode asked for.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) {
    std::perror(p.c_str());
    std::abort();
  }
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from the count done so far.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
  return p;
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
  // The value is copied before the environment changes. If the variable was not set, old_ stays
  // empty, which tells the destructor to unset it; an empty string is kept as a real value.
  if (const char* v = std::getenv(name.c_str())) old_ = v;
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) : env_("TZ", tz) { ::tzset(); }

ScopedTimeZone::Reread::~Reread() { ::tzset(); }

namespace {

// Drain reads both pipes to their ends without letting either fill up.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  // Both pipes are polled together, because reading one to its end first could leave the child
  // blocked on the other once that is full.
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 means that every write end is closed. A read error also retires the pipe, so
      // the loop cannot spin on it.
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can still be waited for with the
        // same array.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? out : err)->append(buf, static_cast<size_t>(n));
    }
  }
}

// Reaping comes after draining: a child with much output could not exit while its pipe was full.
// Both read ends are closed by Drain as they reach their ends.
ChildResult Finish(pid_t pid, int out_fd, int err_fd) {
  ChildResult r;
  Drain(out_fd, err_fd, &r.out, &r.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace

ChildResult RunChild(const std::function<int()>& body) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  // Text still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    int rc = body();
    // _exit skips the stdio flush, exit handlers and static destructors inherited from the test
    // program, so output is flushed by hand. Only the low 8 bits of rc reach the parent: 256
    // arrives as 0.
    std::fflush(nullptr);
    ::_exit(rc);
  }
  ::close(out[1]);
  ::close(err[1]);
  return Finish(pid, out[0], err[0]);
}

ChildResult RunChildWithin(unsigned seconds, const std::function<int()>& body) {
  // The alarm is set inside the child, so the test process never receives it; 0 seconds would set
  // none.
  return RunChild([&] {
    ::alarm(seconds);
    return body();
  });
}

namespace {
// SIGKILL cannot be caught, so the writer gets no chance to clean up.
void KillSelf(int) { ::raise(SIGKILL); }
}  // namespace

ChildResult RunKilledWhileWriting(off_t bytes, const std::function<int()>& body) {
  return RunChild([&] {
    ::signal(SIGXFSZ, KillSelf);
    // A write that crosses the limit is cut short at it, and the next one raises the signal: with
    // a limit of 10, a 16-byte write stores 10 bytes and the attempt at the rest kills the child.
    // Pipes are not subject to the limit, so captured output is unaffected.
    const struct rlimit lim = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 125;
    return body();
  });
}

int KillAlongTheWay(off_t size, int times, const std::function<int()>& write, const std::function<void()>& check) {
  int kills = 0;
  for (int i = 0; i < times; ++i) {
    // Multiplying first keeps the spread even: size 10 and 4 times give bytes 0, 2, 5 and 7. The
    // full size is never tried.
    const off_t at = size * i / times;
    SCOPED_TRACE("killed at byte " + std::to_string(at));
    const ChildResult r = RunKilledWhileWriting(at, write);
    // A child that ends without reaching its limit is not counted, but the check still runs after
    // it.
    if (r.signal == SIGKILL) ++kills;
    check();
  }
  return kills;
}

ChildResult RunInPrivateEtc(const std::function<int()>& body) {
  return RunChild([&] {
    // A new namespace can still share mount events with the old one, so the whole tree is made
    // private before the tmpfs goes over /etc; otherwise the mount could show outside the child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("ovxtest-etc", "/etc", "tmpfs", 0, "mode=0755") != 0) {
      std::fprintf(stderr, "no private /etc: %s\n", std::strerror(errno));
      return kNoPrivateEtc;
    }
    return body();
  });
}

std::string SetUserIdCopy(const TempDir& dir) {
  ::chmod(dir.path().c_str(), 0755);
  // mkdtemp makes the directory accessible to its owner alone, so it is opened up above for other
  // users to reach the copy.
  const std::string copy = dir.Join("probe");
  std::optional<std::string> self = ReadFile("/proc/self/exe");
  if (!self) std::abort();
  dir.Write("probe", *self, 0755);
  // The owner changes first, because chown clears the set-user-id bit.
  if (::chown(copy.c_str(), 65534, 65534) != 0 || ::chmod(copy.c_str(), 04755) != 0) std::abort();
  return copy;
}

ChildResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its own copy of in[1], or it would never see the end of its standard
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Inputs here are small; a pipe holds them without blocking the child.
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(in[1]);
  return Finish(pid, out[0], err[0]);
}

std::optional<std::string> ReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives the same empty list as an empty one.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each match, so "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Hex(const void* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  // Unsigned bytes keep the shifted value within 0 to 15; 0xaf becomes "af".
  const auto* p = static_cast<const unsigned char*>(data);
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

std::string Unhex(const std::string& hex) {
  std::string s;
  // A last digit without a partner is dropped: "abc" gives the single byte 0xab. A pair that does
  // not start with a hexadecimal number makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return s;
}

// An ignored disposition and a blocked mask both survive fork and exec, so each is reset.
void DefaultSigpipe() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeSet, nullptr);
}

bool SigpipePending() {
  sigset_t p;
  sigpending(&p);
  return sigismember(&p, SIGPIPE) == 1;
}

}  // namespace ovxtest
