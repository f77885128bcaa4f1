#include "ovx_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
  do {
    fd = (flags & O_CREAT) != 0 ? ::open(path, flags, policy.create_mode) : ::open(path, flags);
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

FILE* StreamOf(UniqueFd fd, const char* mode) {
  if (!fd) return nullptr;
  FILE* f = ::fdopen(fd.Get(), mode);
  if (f != nullptr) fd.Release();
  return f;
}

}  // namespace ovx
