// lib.syslog.cpp: log files and log lines.
//
// Files are opened, checked and closed for every line, so there is no log
// stream to lose at a fork or a rotation. Every file is opened without
// following a symbolic link and checked on the descriptor; its mode and owner
// are set on the descriptor too, so nothing planted at a log path between a
// check and a use can redirect what a privileged process does.
#include "lib.syslog.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lib.err.h"
#include "lib.i18n.h"
#include "internal.h"
#include "ovx_fd.h"

const char *LOG_VERSION = "3.4.0";
int estMode = 0;

namespace ovx {

LogSeams logSeams = {qr_getmyhostname2, qr_readcluster, "/dev/log"};

namespace {

enum LogKind { kMainLog = 0, kPerfLog = 1, kQueryLog = 2 };
constexpr const char *kNameFormats[] = {"%s/%s.log.%s", "%s/%s.perflog.%s", "%s/%s.querylog.%s"};

constexpr size_t kMessageLen = 16384;  // a formatted file line's message
constexpr size_t kSysMessageLen = 32768;
constexpr int kRepeatWindow = 600;     // seconds within which a repeat is only counted
constexpr int kSysRepeatLimit = 10;

// Module state, process-wide.
char g_fileName[3][QR_LOGFILE_LEN];  // empty: that log goes to the system log
char g_logDir[QR_LOGFILE_LEN];
char g_ident[256];
char g_sysIdent[10];                 // the identity cut to 9 characters
unsigned g_logDest = LOG_DEST_SYSLOG;
int g_rotateSize = 0;                // megabytes; rotation is off while either is 0
int g_rotateBackup = 0;
time_t g_lastRotateCheck = 0;
QR_CRITSECT_T sysLogCs;

// The line writer's memory, shared by every stream it writes.
char g_lastLine[kMessageLen];
time_t g_lastLineTime = 0;
int g_repeats = 0;
time_t g_lastRepeatTime = 0;

// Work buffers: writing a line allocates nothing.
char g_format[QR_ERRSTR_BUFLEN];
char g_message[kMessageLen];
char g_line[kMessageLen + 1024];

// The system-log writer's memory and its connection. The identity lives in
// g_ident or g_sysIdent, never in the caller's storage, and is sent with every
// frame, so closing the connection after each message cannot lose it.
char g_sysMessage[kSysMessageLen];
char g_sysLast[kSysMessageLen];
bool g_sysHaveLast = false;
int g_sysRepeats = 0;
const char *g_sysLogIdent = nullptr;  // null: the program's own name
int g_sysFacility = LOG_USER;
int g_sysOption = 0;
int g_sysFd = -1;
char g_sysFrame[kSysMessageLen + 512];

// ForkWipedSlot is a process id's place in a page that the kernel empties in
// the child of every fork, whichever call made it (fork, _Fork or clone);
// null where there is no such page (kernels before 4.14).
pid_t *ForkWipedSlot() {
  const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  if (madvise(page, size, MADV_WIPEONFORK) != 0) {
    munmap(page, size);
    return nullptr;
  }
  return static_cast<pid_t *>(page);
}

// ProcessId is the process id that lines carry. The C library no longer
// caches it, and asking the kernel for it on every line costs a fifth of the
// line, so it is asked once per process.
pid_t ProcessId() {
  static pid_t *const cache = ForkWipedSlot();
  if (cache == nullptr) return getpid();
  if (*cache == 0) *cache = getpid();
  return *cache;
}

void CopyCut(char *dst, size_t size, const char *src) {
  if (src == nullptr) src = "";
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Appender fills a fixed buffer, cutting what does not fit.
class Appender {
 public:
  Appender(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  void Format(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    VFormat(fmt, ap);
    va_end(ap);
  }
  void VFormat(const char *fmt, va_list ap) {
    if (len_ + 1 >= size_) return;
    int n = std::vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    if (n < 0) {
      buf_[len_] = '\0';
      return;
    }
    len_ += static_cast<size_t>(n) < size_ - len_ ? static_cast<size_t>(n) : size_ - len_ - 1;
  }
  size_t size() const { return len_; }

 private:
  char *buf_;
  size_t size_;
  size_t len_ = 0;
};

// Stamp returns the log-line time stamp of |t|. One line usually needs the
// same second twice or more, so the last one is kept.
const char *Stamp(time_t t) {
  static time_t cached = -1;
  static char text[80];
  if (t != cached || text[0] == '\0') {
    i18n_ctime_r(qr_catd, 2, t, text, sizeof text);
    cached = t;
  }
  return text;
}

// Expand formats |fmt| with its marker expanded into |out|, with errno the
// caller's for "%m" and "%M".
void Expand(const char *fmt, va_list ap, int savedErrno, char *out, size_t size) {
  if (fmt == nullptr) fmt = "";
  errno = savedErrno;
  const char *format = err_str_(savedErrno, fmt, g_format);
  errno = savedErrno;
  if (std::vsnprintf(out, size, format, ap) < 0) out[0] = '\0';
}

// Sink is where a finished line goes: a stream (flushed) or a descriptor.
struct Sink {
  FILE *fp;
  int fd;
};

void Emit(Sink sink, const char *data, size_t len) {
  if (sink.fp != nullptr) {
    // A stream (standard error, say) may be a pipe whose reader has gone.
    ovx::SigpipeHeld held;
    std::fwrite(data, 1, len, sink.fp);
    std::fflush(sink.fp);
    return;
  }
  WriteAll(sink.fd, data, len);
}

// WriteLine is the line writer: a negative level writes the layout without a
// level (qr_errlog).
void WriteLine(int level, Sink sink, const char *fmt, va_list ap, int savedErrno) {
  Expand(fmt, ap, savedErrno, g_message, sizeof g_message);

  time_t now = Now();
  char realStamp[88] = "";
  if (estMode != 0) {
    if (estMode == 2) std::snprintf(realStamp, sizeof realStamp, "<%s>", Stamp(now));
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    now = tv.tv_sec;
  }

  if (g_lastLine[0] != '\0' && std::strcmp(g_lastLine, g_message) == 0 &&
      now - g_lastLineTime < kRepeatWindow) {
    ++g_repeats;
    g_lastRepeatTime = now;
    return;
  }

  const int pid = static_cast<int>(ProcessId());
  const char *version = LOG_VERSION != nullptr ? LOG_VERSION : "";
  Appender out(g_line, sizeof g_line);
  if (g_repeats > 0) {
    out.Format("%s %d ", Stamp(g_lastRepeatTime), pid);
    out.Format(_i18n_msg_get(nullptr, QR_NL_SETN, 1, "Last message repeated %d time(s).\n"), g_repeats);
  }
  if (level < 0) {
    out.Format("%s %d %s %s\n", Stamp(now), pid, version, g_message);
  } else if (estMode == 2) {
    out.Format("%s %d %d %s %s %s\n", Stamp(now), pid, level, version, realStamp, g_message);
  } else {
    out.Format("%s %d %d %s %s\n", Stamp(now), pid, level, version, g_message);
  }
  Emit(sink, g_line, out.size());

  std::memcpy(g_lastLine, g_message, std::strlen(g_message) + 1);
  g_lastLineTime = now;
  g_repeats = 0;
}

void WriteQueryLine(Sink sink, const char *fmt, va_list ap, int savedErrno) {
  Expand(fmt, ap, savedErrno, g_message, sizeof g_message);
  Appender out(g_line, sizeof g_line);
  out.Format("%s %s \n", Stamp(Now()), g_message);
  Emit(sink, g_line, out.size());
}

// The system-log client. Frames are those of the C library's syslog(3)
// ("<pri>Mmm dd hh:mm:ss ident[pid]: message"), sent to a socket whose path a
// test may change.

void SysLogOpen(const char *ident, int option, int facility) {
  g_sysLogIdent = ident;
  g_sysOption = option;
  g_sysFacility = facility;
}

void SysLogClose() {
  if (g_sysFd >= 0) close(g_sysFd);
  g_sysFd = -1;
}

bool g_sysStream = false;

bool SysLogConnect() {
  if (g_sysFd >= 0) return true;
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const char *path = logSeams.syslogPath;
  if (path == nullptr || std::strlen(path) >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, path);
  // A datagram socket first; some systems listen on a stream socket.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
      g_sysFd = fd;
      g_sysStream = type == SOCK_STREAM;
      return true;
    }
    const int err = errno;
    close(fd);
    if (err != EPROTOTYPE) return false;
  }
  return false;
}

void SysLogSend(int level, const char *message) {
  // The system's own priority mask, which qr_setlogmask and the opener set.
  if ((LOG_MASK(level) & setlogmask(0)) == 0) return;

  static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = Now();
  struct tm tm = {};
  localtime_r(&now, &tm);
  const char *ident = g_sysLogIdent != nullptr && g_sysLogIdent[0] != '\0'
                          ? g_sysLogIdent
                          : program_invocation_short_name;
  Appender frame(g_sysFrame, sizeof g_sysFrame - 1);
  frame.Format("<%d>%s %2d %02d:%02d:%02d %s", g_sysFacility | level,
               kMonths[tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0], tm.tm_mday, tm.tm_hour,
               tm.tm_min, tm.tm_sec, ident);
  if (g_sysOption & LOG_PID) frame.Format("[%d]", static_cast<int>(ProcessId()));
  frame.Format(": %s", message);
  size_t len = frame.size();

  // A connection the daemon has dropped is made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!SysLogConnect()) return;
    // A stream reader needs the terminator to find the end of a frame.
    const size_t sendLen = g_sysStream ? len + 1 : len;
    if (send(g_sysFd, g_sysFrame, sendLen, MSG_NOSIGNAL) >= 0) return;
    SysLogClose();
  }
}

void SysLogWrite(int level, const char *fmt, va_list ap, int savedErrno) {
  if (level > LOG_DEBUG) level = LOG_DEBUG;
  Expand(fmt, ap, savedErrno, g_sysMessage, sizeof g_sysMessage);
  if (!g_sysHaveLast || std::strcmp(g_sysMessage, g_sysLast) != 0) {
    SysLogSend(level, g_sysMessage);
    std::memcpy(g_sysLast, g_sysMessage, std::strlen(g_sysMessage) + 1);
    g_sysHaveLast = true;
    g_sysRepeats = 0;
  } else if (++g_sysRepeats > kSysRepeatLimit) {
    SysLogSend(level, g_sysMessage);
    g_sysRepeats = 0;
  }
  SysLogClose();
}

// Opening files.

enum class Open { kOk, kRefused, kCreateFailed, kError };

// LogFilePolicy: a log file is a regular file with exactly one link, reached
// without following a symbolic link. Every line opens it again, and a regular
// file ignores O_NONBLOCK, so the flag is left on rather than paid for.
OpenPolicy LogFilePolicy(int flags, mode_t mode = 0) {
  OpenPolicy p;
  p.flags = flags;
  p.create_mode = mode;
  p.max_links = 1;
  p.keep_nonblocking = true;
  return p;
}

// OpenOrCreate opens |path| for appending, creating it with |mode| when it is
// missing (*created is then true). A link, or anything but a regular file
// with one link, is refused.
Open OpenOrCreate(const char *path, mode_t mode, int *fd, bool *created) {
  *created = false;
  // Someone may create the file between the two opens; then take it as found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    OpenResult f = OpenChecked(path, LogFilePolicy(O_WRONLY | O_APPEND));
    if (f.fd) {
      *fd = f.fd.Release();
      return Open::kOk;
    }
    // A link (ELOOP), or a FIFO or socket that no one reads (ENXIO), is
    // there but is no plain file.
    if (f.status == OpenResult::Status::kRefused || f.error == ELOOP || f.error == ENXIO) return Open::kRefused;
    if (f.error != ENOENT) return Open::kError;
    f = OpenChecked(path, LogFilePolicy(O_WRONLY | O_APPEND | O_CREAT | O_EXCL, mode));
    if (f.fd) {
      *fd = f.fd.Release();
      *created = true;
      return Open::kOk;
    }
    if (f.error != EEXIST) return Open::kCreateFailed;
  }
  return Open::kRefused;
}

void GiveToLogOwner(int fd) {
  uid_t uid;
  gid_t gid;
  if (getAdminID_r(&uid, &gid) == 0 && fchown(fd, uid, gid) != 0) {
    // The file keeps its creator; nothing else depends on the owner.
  }
}

bool BuildName(char *out, LogKind kind, const char *dir, const char *host) {
  int n = std::snprintf(out, QR_LOGFILE_LEN, kNameFormats[kind], dir, g_ident, host);
  // A cut name would be another file: such a log goes to the system log.
  return n > 0 && static_cast<size_t>(n) < QR_LOGFILE_LEN;
}

bool IsDebugMask(int mask) { return mask >= 255 && mask <= 2047; }

// EffectiveUserAsReal runs a scope with the effective user set to the real
// user, so a set-user-id program creates its log as the user who ran it.
class EffectiveUserAsReal {
 public:
  EffectiveUserAsReal() : saved_(geteuid()) { switched_ = saved_ != getuid() && seteuid(getuid()) == 0; }
  ~EffectiveUserAsReal() {
    if (switched_ && seteuid(saved_) != 0) {
      // Nothing to fall back on: the process goes on as the real user.
    }
  }

 private:
  uid_t saved_;
  bool switched_ = false;
};

// FinishPrepared gives an opened file its mode (and a new file of a root
// process its owner) and makes it the log of |kind|.
void FinishPrepared(LogKind kind, int fd, const char *name, bool created, mode_t mode) {
  fchmod(fd, mode);
  if (created && getuid() == 0) GiveToLogOwner(fd);
  close(fd);
  CopyCut(g_fileName[kind], sizeof g_fileName[kind], name);
}

// UseTempDir records the temporary directory as the log directory and builds
// the log's name there.
bool UseTempDir(char *name, LogKind kind, const char *host) {
  if (qrTmpDir_ == nullptr) qrTmpDir_ = getTempDir_();
  CopyCut(g_logDir, sizeof g_logDir, qrTmpDir_);
  return BuildName(name, kind, qrTmpDir_, host);
}

// PrepareFile chooses and prepares the file of |kind| in |path| or in the
// temporary directory; false sends the log to the system log.
bool PrepareFile(LogKind kind, const char *path, int mask) {
  if (path == nullptr || path[0] == '\0') return false;
  const char *host = logSeams.hostName();
  if (host == nullptr || host[0] == '\0') return false;

  CopyCut(g_logDir, sizeof g_logDir, path);
  char name[QR_LOGFILE_LEN];
  if (!BuildName(name, kind, path, host)) return false;

  const mode_t mode =
      kind == kMainLog && (std::strcmp(g_ident, "drq") == 0 || IsDebugMask(mask)) ? 0666 : 0644;
  int fd = -1;
  bool created = false;
  switch (OpenOrCreate(name, mode, &fd, &created)) {
    case Open::kOk:
      break;
    case Open::kRefused:
      return false;
    case Open::kCreateFailed:
      // The directory takes no new file: the same name in the temporary one.
      if (!UseTempDir(name, kind, host) || OpenOrCreate(name, mode, &fd, &created) != Open::kOk)
        return false;
      break;
    case Open::kError:
      // The file is there but cannot be opened: the temporary directory,
      // where the log always gets 0644.
      if (!UseTempDir(name, kind, host) || OpenOrCreate(name, 0644, &fd, &created) != Open::kOk)
        return false;
      FinishPrepared(kind, fd, name, created, 0644);
      g_logDest = LOG_DEST_FILE;
      return true;
  }
  FinishPrepared(kind, fd, name, created, mode);
  if (kind == kMainLog) g_logDest = LOG_DEST_FILE;
  return true;
}

void OpenLog(LogKind kind, const char *ident_src, const char *path, int use_stderr,
             const char *logMask) {
  EffectiveUserAsReal asReal;

  const char *slash = ident_src != nullptr ? tzk_strrchr(ident_src, '/') : nullptr;
  CopyCut(g_ident, sizeof g_ident, slash != nullptr ? slash + 1 : ident_src);
  CopyCut(g_sysIdent, sizeof g_sysIdent, g_ident);
  // Until a fallback opens the system log with an identity of its choice,
  // lines sent there (a log without a file name) carry the system-log
  // identity rather than the program's name.
  SysLogOpen(g_sysIdent, LOG_PID, LOG_DAEMON);
  critSectInit_(&sysLogCs);
  // The mask is set before the directory is judged, so that a log sent to
  // the system log for a directory name too long for any file still writes.
  char *warning = nullptr;
  const int mask = getLogMask(&warning, logMask);
  SetCurLogMask(mask);

  if (use_stderr) {
    g_logDest = LOG_DEST_STDERR;
    return;
  }
  const bool tooLong = path != nullptr && std::strlen(path) > QR_LOGFILE_LEN;
  if (tooLong || !PrepareFile(kind, path, mask)) {
    g_logDest = LOG_DEST_SYSLOG;
    g_fileName[kind][0] = '\0';
    SysLogOpen(g_ident, LOG_PID, LOG_DAEMON);
    setlogmask(mask);
  }
  if (warning != nullptr) qr_syslog(LOG_ERR, "%s", warning);
}

bool MaskAdmits(int level) {
  return level >= 0 && level <= 30 && (getCurLogMask() & (1 << level)) != 0;
}

// OpenForLine opens the log file for one line, or gives -1 when the line must
// go to the system log.
int OpenForLine(const char *name) {
  int fd = -1;
  bool created = false;
  if (OpenOrCreate(name, 0666, &fd, &created) != Open::kOk) return -1;
  if (created) {
    if (getuid() == 0) GiveToLogOwner(fd);
  } else if (Now() - g_lastRotateCheck >= 1) {
    // The descriptor stays open across a rotation: the line that triggers it
    // ends the moved file, and the next line starts a new one.
    qr_rotatelog();
  }
  return fd;
}

void WriteLog(LogKind kind, int level, const char *fmt, va_list ap) {
  const int savedErrno = errno;
  if (g_logDest == LOG_DEST_STDERR && kind == kMainLog) {
    critSectEnter_(&sysLogCs);
    WriteLine(level, Sink{stderr, -1}, fmt, ap, savedErrno);
    critSectLeave_(&sysLogCs);
  } else if (g_fileName[kind][0] == '\0') {
    SysLogWrite(level, fmt, ap, savedErrno);
  } else {
    critSectEnter_(&sysLogCs);
    const int fd = OpenForLine(g_fileName[kind]);
    if (fd < 0) {
      if (g_logDest == LOG_DEST_FILE) {
        g_logDest = LOG_DEST_SYSLOG;
        SysLogOpen(g_sysIdent, LOG_PID, LOG_DAEMON);
        setlogmask(getCurLogMask());
      }
      critSectLeave_(&sysLogCs);
      SysLogWrite(level, fmt, ap, savedErrno);
    } else {
      if (g_logDest == LOG_DEST_SYSLOG) {
        SysLogClose();
        g_logDest = LOG_DEST_FILE;
      }
      if (kind == kQueryLog) {
        WriteQueryLine(Sink{nullptr, fd}, fmt, ap, savedErrno);
      } else {
        WriteLine(level, Sink{nullptr, fd}, fmt, ap, savedErrno);
      }
      close(fd);
      critSectLeave_(&sysLogCs);
    }
  }
  errno = savedErrno;
}

// ConfOwner stores the owner of "<dir>/<file>" with dir from |envName| or
// /etc; false when there is none.
enum class Owner { kFound, kMissing, kNone };
Owner ConfOwner(const char *envName, const char *file, uid_t *uid, gid_t *gid) {
  const char *dir = std::getenv(envName);
  if (dir == nullptr) dir = "/etc";
  if (std::strlen(dir) > QR_LOGFILE_LEN) return Owner::kNone;
  char path[QR_LOGFILE_LEN + 32];
  std::snprintf(path, sizeof path, "%s/%s", dir, file);
  struct stat st;
  if (stat(path, &st) != 0) return Owner::kMissing;
  *uid = st.st_uid;
  *gid = st.st_gid;
  return Owner::kFound;
}

}  // namespace
}  // namespace ovx

using namespace ovx;

extern "C" {

void _qr_openlog(const char *ident_src, const char *path, int use_stderr, const char *logMask) {
  OpenLog(kMainLog, ident_src, path, use_stderr, logMask);
}

void _qr_openperflog(const char *ident_src, const char *path, int use_stderr, const char *logMask) {
  OpenLog(kPerfLog, ident_src, path, use_stderr, logMask);
}

void _qr_openquerylog(const char *ident_src, const char *path, int use_stderr, const char *logMask) {
  OpenLog(kQueryLog, ident_src, path, use_stderr, logMask);
}

// The three log writers differ only in the log they write. The common case of
// a debug line nobody asked for costs one test.
#define OVX_DEFINE_LOG_WRITER(name, kind)          \
  void name(int level, const char *fmt, ...) {     \
    if (!MaskAdmits(level)) return;                \
    va_list ap;                                    \
    va_start(ap, fmt);                             \
    WriteLog(kind, level, fmt, ap);                \
    va_end(ap);                                    \
  }
OVX_DEFINE_LOG_WRITER(qr_syslog, kMainLog)
OVX_DEFINE_LOG_WRITER(qr_perflog, kPerfLog)
OVX_DEFINE_LOG_WRITER(qr_querylog, kQueryLog)
#undef OVX_DEFINE_LOG_WRITER

void qr_errlog(FILE *fp, const char *fmt, ...) {
  if (fp == nullptr) return;
  const int savedErrno = errno;
  va_list ap;
  va_start(ap, fmt);
  WriteLine(-1, Sink{fp, -1}, fmt, ap, savedErrno);
  va_end(ap);
  errno = savedErrno;
}

void verrlog_(int level, FILE *fp, const char *fmt, va_list ap) {
  if (fp == nullptr) return;
  const int savedErrno = errno;
  WriteLine(level, Sink{fp, -1}, fmt, ap, savedErrno);
  errno = savedErrno;
}

void verrlogQuery_(FILE *fp, const char *fmt, va_list ap) {
  if (fp == nullptr) return;
  const int savedErrno = errno;
  WriteQueryLine(Sink{fp, -1}, fmt, ap, savedErrno);
  errno = savedErrno;
}

void qr_closelog(void) {
  if (g_logDest == LOG_DEST_SYSLOG) SysLogClose();
}

void qr_closelog_ext(void) { g_fileName[kMainLog][0] = '\0'; }

void qr_changeDrqLog(int change) {
  if (change != 1 || g_fileName[kMainLog][0] == '\0' || IsDebugMask(getCurLogMask())) return;
  // The mode is set on the checked descriptor, never by name.
  if (OpenResult f = OpenChecked(g_fileName[kMainLog], LogFilePolicy(O_RDONLY)); f.fd) fchmod(f.fd.Get(), 0644);
  g_logDest = LOG_DEST_SYSLOG;
}

void qr_setlogRotation(int size, int backup) {
  if (size <= 0 || backup <= 0) return;
  g_rotateSize = size;
  g_rotateBackup = backup;
}

int qr_rotatelog(void) {
  return qr_rotatelog_r(g_fileName[kMainLog], g_rotateSize, g_rotateBackup, g_logDir, g_ident,
                        &g_lastRotateCheck);
}

int qr_rotatelog_r(const char *logfile, int logmaxsize, int logbackup, const char *, const char *,
                   time_t *lastRotateTime) {
  if (lastRotateTime != nullptr) *lastRotateTime = Now();
  if (logfile == nullptr || logmaxsize <= 0 || logbackup <= 0) return 0;
  struct stat st;
  if (lstat(logfile, &st) != 0) return errno == ENOENT ? 0 : -1;
  if (static_cast<int64_t>(st.st_size) <= static_cast<int64_t>(logmaxsize) * 1048576) return 0;

  // The file's status was read, so its name is shorter than PATH_MAX and
  // every copy's name fits: a cut name would move or remove another file.
  char from[PATH_MAX + 16];
  char to[PATH_MAX + 16];
  std::snprintf(to, sizeof to, "%s.%d", logfile, logbackup);
  unlink(to);
  for (int k = logbackup; k >= 2; --k) {
    std::snprintf(from, sizeof from, "%s.%d", logfile, k - 1);
    std::snprintf(to, sizeof to, "%s.%d", logfile, k);
    rename(from, to);
  }
  std::snprintf(to, sizeof to, "%s.1", logfile);
  rename(logfile, to);
  return 0;
}

int _qr_getSysLogInfo(char *file, char *ident, char *dir, int *maxsize, int *backup) {
  if (file != nullptr) CopyCut(file, QR_LOGFILE_LEN, g_fileName[kMainLog]);
  if (ident != nullptr) CopyCut(ident, QR_LOGFILE_LEN, g_sysIdent);
  if (dir != nullptr) CopyCut(dir, QR_LOGFILE_LEN, g_logDir);
  if (maxsize != nullptr) *maxsize = g_rotateSize;
  if (backup != nullptr) *backup = g_rotateBackup;
  return 0;
}

char *getLogFile(void) { return g_fileName[kMainLog]; }

void setLogFile(const char *logFilePath) {
  // A cut name would be another file: an overlong one sends the main log to
  // the system log.
  if (logFilePath != nullptr && std::strlen(logFilePath) >= sizeof g_fileName[kMainLog]) logFilePath = "";
  CopyCut(g_fileName[kMainLog], sizeof g_fileName[kMainLog], logFilePath);
}

void setLogVersion(const char *LogVersion) { LOG_VERSION = LogVersion; }

void setLog_dest(unsigned int log_dt) { g_logDest = log_dt; }

unsigned int getLog_dest(void) { return g_logDest; }

void setEstimatorLogMode(int mode) {
  if (mode == 0) {
    estMode = 0;
  } else {
    estMode = (getCurLogMask() & 0x80) != 0 ? 2 : 1;
  }
}

int getEstimatorLogMode(void) { return estMode; }

char *argvmsg_(int argc, char **argv) {
  static char text[128];
  Appender out(text, sizeof text);
  for (int i = 0; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
    out.Format(i == 0 ? "%s" : " %s", argv[i]);
  }
  return text;
}

struct clusterConf *findMyQrtCluster(char *clusterFile, struct sharedConf *mySharedConf) {
  if (mySharedConf == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  const char *me = logSeams.hostName();
  if (me == nullptr) {
    qr_perror("qr_getmyhostname2");
    return nullptr;
  }
  clusterConf *conf = logSeams.readCluster(clusterFile, mySharedConf->qrinfo);
  if (conf == nullptr) {
    if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "qr_readcluster <%s> failed: %M", clusterFile);
    if (qrerrno == 0) qrerrno = QRE_BAD_ENV;
    return nullptr;
  }
  for (int i = 0; i < conf->numHosts; ++i) {
    const char *name = conf->hosts[i].hostName;
    if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, " Host[%d]: %s", i, name);
    if (std::strcmp(name, me) != 0) continue;
    if (logclass & LC_TRACE) {
      const clusterInfo *cl = conf->clinfo;
      const int nAdmins = cl != nullptr ? cl->nAdmins : 0;
      qr_syslog(LOG_DEBUG, "Local host %s belongs to cluster %s, nAdmins %d", me, clusterFile, nAdmins);
      for (int a = 0; a < nAdmins && cl->admins != nullptr; ++a)
        qr_syslog(LOG_DEBUG, "Admin[%d]: %s", a, cl->admins[a]);
    }
    return conf;
  }
  return nullptr;
}

int localCopyFile(const char *ifile, const char *ofile) {
  if (ifile == nullptr || ofile == nullptr || ifile == ofile) return -1;
  // Only a regular file (or a link to one) is copied, and the open does not
  // wait: a FIFO at the input would otherwise hold the caller.
  ovx::OpenResult in = ovx::OpenChecked(ifile, ovx::ReadOnlyFilePolicy());
  if (!in.fd) return -1;
  // The output is created or truncated only after it proved a regular file
  // that is not a symbolic link.
  ovx::OpenPolicy policy;
  policy.flags = O_WRONLY | O_CREAT;
  policy.create_mode = 0666;
  ovx::OpenResult out = ovx::OpenChecked(ofile, policy);
  if (!out.fd || ftruncate(out.fd.Get(), 0) != 0) return -1;
  char buf[4096];
  for (;;) {
    ssize_t n = ovx::ReadAll(in.fd.Get(), buf, sizeof buf);
    if (n < 0 || (n > 0 && !ovx::WriteAll(out.fd.Get(), buf, static_cast<size_t>(n)))) return -1;
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  return out.fd.Close() ? 0 : -1;
}

int createFile(const char *, uid_t, gid_t, mode_t, int) { return -100; }

int getAdminID_r(uid_t *uid, gid_t *gid) {
  if (uid == nullptr || gid == nullptr) return -1;
  if (const char *owner = ovx::LogFileOwnerSetting()) {
    if (const struct passwd *pw = getpwqrtuser_(stripDomainFromUsrName(const_cast<char *>(owner)))) {
      *uid = pw->pw_uid;
      *gid = pw->pw_gid;
      return 0;
    }
  }
  const char *enable = ovx::OvxLayerSetting();
  if (enable == nullptr || strcasecmp(enable, "n") != 0) {
    switch (ConfOwner("OVX_CONFDIR", "ovx.conf", uid, gid)) {
      case Owner::kFound:
        return 0;
      case Owner::kNone:
        return -1;
      case Owner::kMissing:
        break;
    }
  }
  return ConfOwner("QRT_ENVDIR", "qrt.conf", uid, gid) == Owner::kFound ? 0 : -1;
}

int qr_CC_openAudit(void) { return 2; }
int qr_CC_doAudit(void) { return 0; }
int qr_CC_logEvent(int, const char *, ...) { return 0; }
int qr_CC_bkConfig(void) { return 0; }

}  // extern "C"
