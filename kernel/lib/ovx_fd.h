// ovx_fd.h: descriptors and files, the one toolkit every unit uses
// (OVX_INTERNAL_HEADER: C++ only, not installed): an owning descriptor,
// read and write loops that survive signals and short transfers, and the one
// checked open that judges a file on its descriptor.
#ifndef OVX_FD_H
#define OVX_FD_H

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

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

// SigpipeHeld blocks SIGPIPE in the calling thread for its scope, so a write
// to a pipe or socket whose other end has gone fails with EPIPE instead of
// raising the signal in the host process. A SIGPIPE that a write left
// pending is consumed before the old mask returns; one that was pending
// before is the host's and stays.
class SigpipeHeld {
 public:
  SigpipeHeld();
  ~SigpipeHeld();
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

// WriteNoSigpipe is one write(2) that never raises SIGPIPE: a socket is
// written with send and MSG_NOSIGNAL, anything else with SIGPIPE held.
// Its result and errno are write's, EPIPE where the other end has gone.
ssize_t WriteNoSigpipe(int fd, const void* buf, size_t len);

// PollUntil waits until |fd| is ready for |events| (or poll reports an error
// or hang-up on it), at most until the time-out clock (MonotonicMicros)
// reaches |deadline|, however often a signal interrupts the wait. poll's
// result: above 0 ready, 0 when the deadline has passed, below 0 an error.
// poll, not select: the descriptor may be above 1023.
int PollUntil(int fd, short events, int64_t deadline);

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

// ReadOnlyFilePolicy is the policy of a file the library only reads (a
// configuration, a hosts file, a file to copy): a regular file, a link to
// one will do. The open does not wait, so a FIFO at the path cannot hold the
// caller.
OpenPolicy ReadOnlyFilePolicy();

// TrustedFilePolicy is the policy of a file whose content is trusted (the
// settings file, the key file, answers kept for the life of a process): a
// regular file, not reached through a link, that only its owner, root or the
// effective user, can change (not writable by group or others).
OpenPolicy TrustedFilePolicy();

// StreamOf hands |fd| over to a new stream opened with |mode| ("r", say),
// which the caller closes with fclose; null, with the descriptor closed, when
// there is none or the stream cannot be made.
FILE* StreamOf(UniqueFd fd, const char* mode);

// ReplacementFile is a new file written beside |path| that takes the place
// of |path| whole or not at all: a reader sees the old file or the whole new
// one, and a link or another user's file planted at |path| is replaced,
// never written through. The new file is made exclusively in the same
// directory under a random name, or unnamed where asked for and the system
// has unnamed files, so that a process killed while writing leaves nothing
// behind. Until Commit succeeds, the new file is removed when this goes away
// and |path| stays as it was.
class ReplacementFile {
 public:
  enum class Kind {
    kNamed,    // "<path>.<16 hex digits>", made with O_EXCL
    kUnnamed,  // O_TMPFILE in the directory of |path|, named at Commit
  };
  enum class Committed {
    kOk,
    kWriteFailed,   // a write, fsync or close failed
    kNameFailed,    // an unnamed file could not be given a name
    kRenameFailed,  // the rename over |path| failed
    kCreateFailed,  // Replace: no new file could be made
  };
  // Fill writes the whole content of a new file through Write (each time it
  // runs); false, with errno set, when a write failed.
  using Fill = bool (*)(ReplacementFile& out, void* ctx);

  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Create makes the new file with the permission bits |mode|, set on the
  // descriptor whatever the umask. False with errno set when it cannot be
  // made: ENAMETOOLONG for a |path| of PATH_MAX bytes or more; for kUnnamed,
  // EOPNOTSUPP or EISDIR where the filesystem or the kernel has no unnamed
  // files.
  bool Create(const char* path, mode_t mode, Kind kind = Kind::kNamed);
  // The descriptor of the new file (-1 before Create), for fchown and the
  // like; the content goes through Write, so Commit knows what to sync.
  int Get() const { return fd_.Get(); }
  // Write writes all |len| bytes (WriteAll); false with errno set.
  bool Write(const void* buf, size_t len);
  // Sync forces what was written to disk; Commit then need not again.
  bool Sync();
  // TempPath names the new file, or the last name tried when Create or
  // Commit failed; "" while an unnamed file has no name.
  const char* TempPath() const { return temp_; }
  // Commit forces the file to disk, names it when unnamed, closes it and
  // renames it over |path|. On failure errno says why and the new file is
  // gone; after kNameFailed a caller may write a named file instead.
  Committed Commit();
  // Discard closes and removes the new file; nothing once committed.
  void Discard();

  // Replace is the one way a file is written anew: it makes the new file
  // with the permission bits |mode|, has |fill| write it and commits it.
  // The new file is unnamed until it is whole, so a writer killed on the way
  // leaves nothing behind; only where the filesystem or the kernel has no
  // unnamed files, or an unnamed file cannot be given a name, is it a named
  // file, for which |fill| runs again. kOk, or what failed with errno set
  // (kWriteFailed also when |fill| failed); the new file is gone either way.
  Committed Replace(const char* path, mode_t mode, Fill fill, void* ctx);
  // Replace with any callable bool(ReplacementFile&) as the fill.
  template <typename F>
  Committed Replace(const char* path, mode_t mode, F&& fill) {
    using Fn = std::remove_reference_t<F>;
    return Replace(
        path, mode, [](ReplacementFile& out, void* f) { return (*static_cast<Fn*>(f))(out); },
        const_cast<void*>(static_cast<const void*>(&fill)));
  }

 private:
  bool Name();

  UniqueFd fd_;
  char path_[PATH_MAX] = "";
  char temp_[PATH_MAX + 18] = "";  // and ".", 16 hex digits, the terminator
  bool named_ = false;   // temp_ is our file on disk
  bool synced_ = false;  // nothing written since the last fsync
};

// ReplaceSeams: how ReplacementFile::Replace makes the new file, for tests.
// |unnamed| false takes the way of filesystems without unnamed files.
struct ReplaceSeams {
  bool unnamed = true;
};
extern ReplaceSeams replaceSeams;

}  // namespace ovx

#endif
