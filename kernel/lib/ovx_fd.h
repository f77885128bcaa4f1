// ovx_fd.h: descriptors and files, the one toolkit every unit uses
// (OVX_INTERNAL_HEADER: C++ only, not installed): an owning descriptor,
// read and write loops that survive signals and short transfers, and the one
// checked open that judges a file on its descriptor.
#ifndef OVX_FD_H
#define OVX_FD_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace ovx {

// UniqueFd owns a descriptor and closes it when it goes away; -1 is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Release hands the descriptor over (to fdopen, say); this owns none after.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Reset closes the descriptor held, if any, and takes |fd|.
  void Reset(int fd = -1);
  // Close closes now and says whether close() succeeded: the last write
  // error of some filesystems shows only there.
  bool Close();

 private:
  int fd_ = -1;
};

// ReadAll reads up to |len| bytes, retrying interrupted and short reads until
// |len| bytes or the end of the file. Returns the number read (less than
// |len| only at the end of the file), or -1 with errno set on an error.
ssize_t ReadAll(int fd, void* buf, size_t len);

// WriteAll writes all |len| bytes, retrying interrupted and short writes.
// False with errno set when a write fails (or writes nothing).
bool WriteAll(int fd, const void* buf, size_t len);

// OpenPolicy says what a file must be for OpenChecked to hand it over. Every
// rule is judged with fstat on the opened descriptor, so the file judged is
// the file used.
struct OpenPolicy {
  enum class Owner {
    kAny,
    kRealUser,                // the process's real user
    kRoot,                    // user id 0
    kRootOrEffectiveUser,     // user id 0 or the process's effective user
  };
  // Access mode and flags of open(2) (O_RDONLY, O_WRONLY | O_APPEND, ...;
  // O_CREAT | O_EXCL with |create_mode|). O_NONBLOCK, O_NOCTTY and O_CLOEXEC
  // are always added, and O_NONBLOCK is cleared again once the file passed.
  int flags = 0;
  mode_t create_mode = 0600;
  // Leaves O_NONBLOCK on, saving a system call, where the descriptor only
  // ever meets regular files (which ignore it) and the call is paid per use.
  bool keep_nonblocking = false;
  // A symbolic link at the path itself is refused (ELOOP) unless this is set.
  bool follow_links = false;
  bool regular_only = true;
  Owner owner = Owner::kAny;
  // Permission bits that must all be clear (S_IWGRP | S_IWOTH, say).
  mode_t refused_mode = 0;
  // The largest link count accepted; 0 accepts any.
  nlink_t max_links = 0;
  // The largest size in bytes accepted; negative accepts any.
  off_t max_size = -1;
};

// OpenResult is what OpenChecked found: the descriptor when the file passed,
// and its status either way once it was opened.
struct OpenResult {
  enum class Status {
    kOk,
    kOpenFailed,  // open(2) failed; |error| is its errno
    kRefused,     // opened, but the policy refused it; |error| says which rule
  };
  UniqueFd fd;
  Status status = Status::kOpenFailed;
  // The errno of a failed open, or for a refusal: EISDIR (a directory) or
  // EINVAL (any other file that is not regular), EACCES (owner or permission
  // bits), EMLINK (link count), EFBIG (size). 0 on success.
  int error = 0;
  struct stat st = {};
};

// OpenChecked opens |path| under |policy|. The open itself is non-blocking, so
// a FIFO or a device planted at the path cannot stall the caller; a file that
// passes is handed over blocking. On failure errno is |error| as well.
OpenResult OpenChecked(const char* path, const OpenPolicy& policy);

// StreamOf hands |fd| over to a new stream opened with |mode| ("r", say),
// which the caller closes with fclose; null, with the descriptor closed, when
// there is none or the stream cannot be made.
FILE* StreamOf(UniqueFd fd, const char* mode);

}  // namespace ovx

#endif
