#include "ovx_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ovx_clock.h"

namespace ovx {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close reports EINTR, so it is
    // never retried.
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  int fd = Release();
  return ::close(fd) == 0;
}

int PollUntil(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - MonotonicMicros();
    const int64_t ms = left <= 0 ? 0 : (left + 999) / 1000;
    struct pollfd p = {fd, events, 0};
    const int r = ::poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && ms > 0 && deadline - MonotonicMicros() > 0) continue;  // woke early
    return r;
  }
}

ssize_t ReadAll(int fd, void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, p + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, const void* buf, size_t len) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

SigpipeHeld::SigpipeHeld() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

SigpipeHeld::~SigpipeHeld() {
  const int saved = errno;
  sigset_t pending;
  if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}

ssize_t WriteNoSigpipe(int fd, const void* buf, size_t len) {
  // Sockets, the common case, need no change of the signal mask.
  ssize_t n = ::send(fd, buf, len, MSG_NOSIGNAL);
  if (n >= 0 || errno != ENOTSOCK) return n;
  SigpipeHeld held;
  return ::write(fd, buf, len);
}

namespace {

bool OwnerPasses(OpenPolicy::Owner rule, uid_t uid) {
  switch (rule) {
    case OpenPolicy::Owner::kAny: return true;
    case OpenPolicy::Owner::kRealUser: return uid == ::getuid();
    case OpenPolicy::Owner::kRoot: return uid == 0;
    case OpenPolicy::Owner::kRootOrEffectiveUser: return uid == 0 || uid == ::geteuid();
  }
  return false;
}

// Refusal is the errno that names the first rule |st| breaks, 0 when none.
int Refusal(const OpenPolicy& policy, const struct stat& st) {
  if (policy.regular_only && !S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (!OwnerPasses(policy.owner, st.st_uid) || (st.st_mode & policy.refused_mode) != 0) return EACCES;
  if (policy.max_links > 0 && st.st_nlink > policy.max_links) return EMLINK;
  if (policy.max_size >= 0 && st.st_size > policy.max_size) return EFBIG;
  return 0;
}

}  // namespace

OpenResult OpenChecked(const char* path, const OpenPolicy& policy) {
  OpenResult r;
  int flags = policy.flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (!policy.follow_links) flags |= O_NOFOLLOW;
  int fd;
  // O_TMPFILE makes a file too and wants its mode.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  do {
    fd = creates ? ::open(path, flags, policy.create_mode) : ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  r.fd.Reset(fd);
  if (::fstat(fd, &r.st) != 0) {
    r.error = errno;
    r.fd.Reset();
    return r;
  }
  r.error = Refusal(policy, r.st);
  // Reads and writes of a file that passed block as the caller expects. The
  // status flags F_SETFL can change are the caller's, so no F_GETFL is needed.
  if (r.error == 0 && !policy.keep_nonblocking && ::fcntl(fd, F_SETFL, policy.flags) != 0) r.error = errno;
  if (r.error != 0) {
    r.status = OpenResult::Status::kRefused;
    r.fd.Reset();
    errno = r.error;
    return r;
  }
  r.status = OpenResult::Status::kOk;
  return r;
}

OpenPolicy ReadOnlyFilePolicy() {
  OpenPolicy p;
  p.flags = O_RDONLY;
  p.follow_links = true;
  return p;
}

OpenPolicy TrustedFilePolicy() {
  OpenPolicy p;
  p.flags = O_RDONLY;
  p.owner = OpenPolicy::Owner::kRootOrEffectiveUser;
  p.refused_mode = S_IWGRP | S_IWOTH;
  return p;
}

FILE* StreamOf(UniqueFd fd, const char* mode) {
  if (!fd) return nullptr;
  FILE* f = ::fdopen(fd.Get(), mode);
  if (f != nullptr) fd.Release();
  return f;
}

namespace {

// How many random names a new file tries before giving up.
constexpr int kNameAttempts = 8;

// TempName writes "<path>.<16 hex digits>" into |temp|. The digits need not
// be secret: the file is made exclusively, so a name someone guessed and
// took costs an attempt, never the file. Without random bytes (a kernel or
// sandbox without getrandom) the clock, the process and a counter still keep
// repeats rare.
void TempName(const char* path, char (&temp)[PATH_MAX + 18]) {
  uint64_t r = 0;
  ssize_t n;
  do {
    n = ::getrandom(&r, sizeof r, GRND_NONBLOCK);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof r)) {
    static std::atomic<uint64_t> counter{0};
    struct timespec ts = {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    r = (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
        (static_cast<uint64_t>(::getpid()) << 20) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  static const char kDigits[] = "0123456789abcdef";
  char suffix[17];
  for (int i = 0; i < 16; ++i) suffix[i] = kDigits[(r >> (4 * i)) & 15];
  suffix[16] = '\0';
  std::snprintf(temp, sizeof temp, "%s.%s", path, suffix);
}

}  // namespace

bool ReplacementFile::Create(const char* path, mode_t mode, Kind kind) {
  Discard();
  temp_[0] = '\0';
  size_t len = std::strlen(path);
  if (len >= sizeof path_) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path_, path, len + 1);
  OpenPolicy policy;
  policy.create_mode = 0600;
  OpenResult f;
  if (kind == Kind::kUnnamed) {
    char dir[PATH_MAX];
    const char* slash = std::strrchr(path_, '/');
    size_t n = slash == nullptr ? 0 : slash == path_ ? 1 : static_cast<size_t>(slash - path_);
    if (n == 0) {
      dir[n++] = '.';
    } else {
      std::memcpy(dir, path_, n);
    }
    dir[n] = '\0';
    policy.flags = O_TMPFILE | O_WRONLY;
    // The directory may be reached through a link; the file itself is new.
    policy.follow_links = true;
    f = OpenChecked(dir, policy);
  } else {
    // O_EXCL makes the file or fails, never opening what someone planted.
    policy.flags = O_WRONLY | O_CREAT | O_EXCL;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      TempName(path_, temp_);
      f = OpenChecked(temp_, policy);
      if (f.fd || f.error != EEXIST) break;
    }
    // Refused after the open means made by us: it goes again.
    named_ = static_cast<bool>(f.fd) || f.status == OpenResult::Status::kRefused;
    if (!f.fd) Discard();
  }
  if (!f.fd) {
    errno = f.error;
    return false;
  }
  fd_ = std::move(f.fd);
  synced_ = true;
  if (::fchmod(fd_.Get(), mode) != 0) {
    int err = errno;
    Discard();
    errno = err;
    return false;
  }
  return true;
}

bool ReplacementFile::Write(const void* buf, size_t len) {
  synced_ = false;
  return WriteAll(fd_.Get(), buf, len);
}

bool ReplacementFile::Sync() {
  if (::fsync(fd_.Get()) != 0) return false;
  synced_ = true;
  return true;
}

// Name links the unnamed file at a new random name beside the path.
bool ReplacementFile::Name() {
  // Linking through /proc needs no privilege; AT_EMPTY_PATH is the way
  // where /proc is not mounted.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.Get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    TempName(path_, temp_);
    int rc = ::linkat(AT_FDCWD, self, AT_FDCWD, temp_, AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = ::linkat(fd_.Get(), "", AT_FDCWD, temp_, AT_EMPTY_PATH);
    if (rc == 0) {
      named_ = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

ReplacementFile::Committed ReplacementFile::Commit() {
  if (!fd_) {
    errno = EBADF;
    return Committed::kWriteFailed;
  }
  Committed failed = Committed::kWriteFailed;
  if (synced_ || Sync()) {
    // Only a kill between the link and the rename leaves an unnamed file
    // behind.
    if (!named_ && !Name()) {
      failed = Committed::kNameFailed;
    } else if (fd_.Close()) {
      if (::rename(temp_, path_) == 0) {
        named_ = false;
        return Committed::kOk;
      }
      failed = Committed::kRenameFailed;
    }
  }
  int err = errno;
  Discard();
  errno = err;
  return failed;
}

ReplaceSeams replaceSeams;

ReplacementFile::Committed ReplacementFile::Replace(const char* path, mode_t mode, Fill fill, void* ctx) {
  for (Kind kind : {Kind::kUnnamed, Kind::kNamed}) {
    if (kind == Kind::kUnnamed && !replaceSeams.unnamed) continue;
    if (!Create(path, mode, kind)) {
      // EOPNOTSUPP: the filesystem has none; EISDIR: the kernel has none.
      if (kind == Kind::kUnnamed && (errno == EOPNOTSUPP || errno == EISDIR)) continue;
      return Committed::kCreateFailed;
    }
    if (!fill(*this, ctx)) {
      const int err = errno;
      Discard();
      errno = err;
      return Committed::kWriteFailed;
    }
    const Committed c = Commit();
    if (c != Committed::kNameFailed) return c;
  }
  // A named file never fails to be named.
  return Committed::kNameFailed;
}

void ReplacementFile::Discard() {
  fd_.Reset();
  if (named_) {
    int saved = errno;
    ::unlink(temp_);
    errno = saved;
    named_ = false;
  }
}

}  // namespace ovx
