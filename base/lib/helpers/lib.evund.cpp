// lib.evund.cpp: the helper-program runners and the process-identity helpers.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.masters.h"
#include "lib.params.h"
#include "lib.proc.h"
#include "lib.rdwr.h"
#include "lib.syslog.h"
#include "ovx_alloc.h"
#include "lib.users.h"
#include "lib.vaqquery.h"

namespace {

int estimatorMode = 0;

constexpr int kReadChunk = 16384;

// kUserNameLen: a product user name with its terminator.
constexpr int kUserNameLen = 40;

bool TraceOrAuth() { return (logclass & (LC_TRACE | LC_AUTH)) != 0; }

const char *ServerDir() {
  const char *d = genParams_[GP_QRT_SERVERDIR].paramValue;
  return d != nullptr ? d : "";
}

// BuildPath writes dir/name (or the bare name for an empty dir); false when
// it does not fit, which callers treat as a missing file.
bool BuildPath(char (&path)[EVUND_PATH_LEN], const char *dir, const char *name) {
  int n = dir[0] == '\0' ? snprintf(path, sizeof path, "%s", name) : snprintf(path, sizeof path, "%s/%s", dir, name);
  if (n < 0 || n >= static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// ChildFail ends a helper child that could not reach its program.
[[noreturn]] void ChildFail() { _exit(ovx::kHelperExitFailed); }

void EmptyOut(lenData *out) {
  out->len = 0;
  out->data = nullptr;
}

struct SubmitHook {
  const char *name;
  const char *traceFmt;
  const char *statFmt;
  bool traceRunFailure;
};

constexpr SubmitHook kEvund{"evund", "runEvund(): evund=<%s>", "runEvund: stat(%s) failed: %m", false};
constexpr SubmitHook kMevund{"mevund", "runMevund_(): mevund=<%s>", "runMevund_(): stat(%s) failed: %m", true};

int RunSubmitHook(const SubmitHook &hook, lenData *out, const char *dir) {
  EmptyOut(out);
  char path[EVUND_PATH_LEN];
  bool fits = BuildPath(path, dir != nullptr ? dir : ServerDir(), hook.name);
  if ((logclass & LC_TRACE) != 0) qr_syslog(LOG_DEBUG, hook.traceFmt, path);
  struct stat st;
  if (!fits || stat(path, &st) < 0) {
    if ((logclass & LC_TRACE) != 0) qr_syslog(LOG_DEBUG, hook.statFmt, path);
    qrerrno = QRE_HOOK_FILE;
    return -1;
  }
  char rflag[] = "-r";
  char *argv[] = {path, dir != nullptr ? rflag : nullptr, nullptr};
  if (runEClient_(out, argv, nullptr) < 0) {
    if (hook.traceRunFailure && (logclass & LC_TRACE) != 0) qr_syslog(LOG_DEBUG, "runMevund_(): runEClient <%s>", path);
    return -2;
  }
  return 0;
}

// KillAndReap ends a child whose output can no longer be kept.
void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  ovx::WaitChild(pid);
}

// AbortRequested: QRB_SUB_ABORT_VALUE is set and the child exited with it
// or died by a signal.
bool AbortRequested(int status) {
  const char *v = getenv("QRB_SUB_ABORT_VALUE");
  if (v == nullptr) return false;
  if (WIFSIGNALED(status)) return true;
  return WIFEXITED(status) && WEXITSTATUS(status) == atoi(v);
}

// PickEplaxUser: QRT_EPLAX_USER, else QRTUSER (both mapped as product
// users), else USER. Logs and returns false when there is none usable.
bool PickEplaxUser(ovx::HelperUser *u) {
  static const char kFn[] = "runEplax";
  const char *name = sudoParams_[SP_QRT_EPLAX_USER].paramValue;
  if (name == nullptr) name = getenv("QRTUSER");
  struct passwd *pw = nullptr;
  if (name != nullptr) {
    uid_t uid;
    if (getOSUid_(name, &uid) < 0) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 7, "%s: %s(%s) failed. %M"), kFn, "getOSUid_", name);
      return false;
    }
    pw = getpwnam(name);
  } else {
    name = getenv("USER");
    if (name != nullptr) pw = getpwnam(name);
  }
  if (pw == nullptr) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "getpwnam",
              name != nullptr ? name : "USER");
    return false;
  }
  u->uid = pw->pw_uid;
  u->gid = pw->pw_gid;
  u->havePw = true;
  snprintf(u->name, sizeof u->name, "%s", pw->pw_name);
  return true;
}

[[noreturn]] void EplaxChild(const char *path, char **argv, int pipeIn[2]) {
  static const char kFn[] = "runEplax";
  ovx::HelperUser u;
  if (!PickEplaxUser(&u)) ChildFail();
  const char *failed = nullptr;
  if (!ovx::TakeIdentity(u, &failed)) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), kFn, failed, static_cast<int>(u.uid));
    ChildFail();
  }
  if (setpgid(0, getpid()) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "setpgid");
    ChildFail();
  }
  ovx::ResetSignals();
  close(pipeIn[1]);
  if (dup2(pipeIn[0], STDIN_FILENO) < 0)
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "dup2(stdin,0)");
  int ld = removeLDenvVariables();
  if (ld < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 4, "%s: %s() failed, %s."), kFn, "removeLDenvVariables()",
              ld == -1 ? "LD_LIBRARY_PATH" : "LD_PRELOAD");
    ChildFail();
  }
  qrtSetPgid();
  const char *execUser = getenv("QRB_JOB_EXECUSER");
  if (execUser == nullptr || execUser[0] == '\0') putEnv("QRB_JOB_EXECUSER", u.name);
  ovx::CloseFrom3();
  ovx::ExecChecked(argv);
  qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "execvp", path);
  ChildFail();
}

}  // namespace

namespace ovx {

static_assert(kHelperOutputMax < INT_MAX, "a collected length is an int");
size_t helperOutputMax = kHelperOutputMax;

int HelperPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) < 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > STDERR_FILENO) continue;
    int high = fcntl(fds[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) {
      int saved = errno;
      close(fds[0]);
      close(fds[1]);
      errno = saved;
      return -1;
    }
    close(fds[i]);
    fds[i] = high;
  }
  return 0;
}

void ExecChecked(char **argv) {
  char path[EVUND_PATH_LEN];
  const char *p = argv[0];
  if (strchr(p, '/') == nullptr && snprintf(path, sizeof path, "./%s", p) < static_cast<int>(sizeof path)) p = path;
  qrtExecX(p, argv, execv);
}

void LookUpHelperUser(uid_t uid, HelperUser *u) {
  *u = HelperUser{};
  u->uid = uid;
  struct passwd *pw = getpwuid(uid);
  if (pw == nullptr || strlen(pw->pw_name) >= sizeof u->name) return;
  u->gid = pw->pw_gid;
  u->havePw = true;
  strcpy(u->name, pw->pw_name);
}

bool TakeIdentity(const HelperUser &u, const char **failed) {
  if (geteuid() == 0) {
    // Root must drop its group and root's supplementary groups before the
    // user, or the helper keeps gid 0 and every group root was in.
    if (!u.havePw) {
      errno = ENOENT;
      *failed = "getpwuid";
      return false;
    }
    if (setgid(u.gid) < 0) {
      *failed = "setgid";
      return false;
    }
    if (initgroups(u.name, u.gid) < 0) {
      *failed = "initgroups";
      return false;
    }
  }
  if (qrtSetXUid(0, static_cast<int>(u.uid), static_cast<int>(u.uid), 0, reinterpret_cast<qrtXUidCall_t>(&setuid)) < 0) {
    *failed = "setuid";
    return false;
  }
  // A switch away from root that left root anywhere is a failure, whatever
  // the call reported.
  if (u.uid != 0 && (getuid() == 0 || geteuid() == 0)) {
    errno = EPERM;
    *failed = "setuid";
    return false;
  }
  return true;
}

void ResetSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  alarm(0);
}

void CloseFrom3() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  struct rlimit rl;
  long limit = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur) : 65536;
  limit = std::min(limit, 65536L);
  for (int fd = 3; fd < limit; ++fd) close(fd);
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace ovx

extern "C" {

int getEData(lenData *out, char **argv, const char *user, int, ezkarparams *ep) {
  static const char kFn[] = "getEData";
  EmptyOut(out);
  uid_t uid;
  if (user == nullptr || getOSUid_(user, &uid) < 0) {
    if (TraceOrAuth())
      qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 33, 7, "%s: %s(%s) failed. %M"), kFn, "getOSUid_",
                user != nullptr ? user : "");
    return -1;
  }
  ovx::HelperUser who;
  ovx::LookUpHelperUser(uid, &who);
  int fds[2];
  if (ovx::HelperPipe(fds) < 0) {
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: pipe failed: %m", kFn);
    qrerrno = QRE_PIPE;
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) ChildFail();
    const char *failed = nullptr;
    if (!ovx::TakeIdentity(who, &failed)) ChildFail();
    ovx::ResetSignals();
    ovx::CloseFrom3();
    setEzkarEnvVars(ep);
    ovx::ExecChecked(argv);
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: execvp(%s) failed: %m", kFn, argv[0]);
    ChildFail();
  }
  close(fds[1]);
  if (pid < 0) {
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: fork failed aborting child", kFn);
    close(fds[0]);
    qrerrno = QRE_FORK;
    return -1;
  }
  // The block doubles as it fills, up to room for one byte past the bound:
  // reading that byte is how a helper that writes too much is caught.
  const size_t bound = ovx::helperOutputMax;
  size_t cap = kReadChunk + 1;
  size_t len = 0;
  auto *block = static_cast<char *>(ovx::Malloc(cap));
  bool failed = block == nullptr;
  if (failed) {
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: malloc failed: %m", kFn);
  }
  while (!failed) {
    if (len + 1 == cap) {
      size_t next = std::min(cap * 2, bound + 2);
      auto *grown = static_cast<char *>(ovx::Realloc(block, next));
      if (grown == nullptr) {
        if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: realloc failed: %m", kFn);
        free(block);
        block = nullptr;
        failed = true;
        break;
      }
      block = grown;
      cap = next;
    }
    size_t want = std::min(cap - 1 - len, static_cast<size_t>(kReadChunk));
    ssize_t n = read(fds[0], block + len, want);
    if (n > 0) {
      len += static_cast<size_t>(n);
      if (len > bound) {
        qr_syslog(LOG_ERR, "%s: <%s> wrote more than %zu bytes; ended", kFn, argv[0], bound);
        free(block);
        block = nullptr;
        failed = true;
      }
      continue;
    }
    if (n == 0) break;
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: read error: %m", kFn);
    if (errno == EINTR) continue;
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5552, "%s: <%s> read(%d): %m"), kFn, argv[0], static_cast<int>(want));
    break;
  }
  close(fds[0]);
  if (failed) {
    // Output past the bound is memory the runner will not spend.
    qrerrno = QRE_NO_MEM;
    KillAndReap(pid);
    return -1;
  }
  bool aborted = AbortRequested(ovx::WaitChild(pid));
  if (aborted || len == 0) {
    free(block);
    return aborted ? -1 : 0;
  }
  block[len] = '\0';
  out->data = block;
  out->len = static_cast<int>(len);
  return 0;
}

int runEClient_(lenData *out, char **argv, ezkarparams *ep) {
  char user[kUserNameLen];
  if (getQRTUser_(user, sizeof user) < 0) {
    EmptyOut(out);
    return -1;
  }
  return getEData(out, argv, user, 0, ep);
}

int runEvund_(lenData *out, const char *dir) { return RunSubmitHook(kEvund, out, dir); }

int runMevund_(lenData *out, const char *dir) { return RunSubmitHook(kMevund, out, dir); }

int runEplax_(const char *option, int jobId, lenData *in, const char *dir) {
  static const char kFn[] = "runEplax";
  bool rerun = option != nullptr && strcmp(option, "-r") == 0;
  char path[EVUND_PATH_LEN];
  bool fits = BuildPath(path, rerun && dir != nullptr ? dir : ServerDir(), "eplax");
  int inLen = in != nullptr ? in->len : 0;
  if ((logclass & LC_TRACE) != 0)
    qr_syslog(LOG_DEBUG, "%s: eplax path, option and data length of job/task <%d> are <%s>, <%s> and <%d>", kFn,
              jobId, path, option != nullptr ? option : "", inLen);
  struct stat st;
  if (!fits || stat(path, &st) < 0) {
    if ((logclass & LC_TRACE) != 0)
      qr_syslog(LOG_DEBUG, "%s: Job/task <%d> eplax will not be run, stat(%s) failed: %m", kFn, jobId, path);
    qrerrno = QRE_HOOK_FILE;
    return -1;
  }
  int fds[2];
  if (ovx::HelperPipe(fds) < 0) {
    qrerrno = QRE_PIPE;
    return -1;
  }
  char rflag[] = "-r";
  char *argv[] = {path, rerun ? rflag : nullptr, nullptr};
  pid_t pid = fork();
  if (pid == 0) EplaxChild(path, argv, fds);
  close(fds[0]);
  if (pid < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "fork");
    close(fds[1]);
    qrerrno = QRE_FORK;
    return -1;
  }
  if (inLen > 0) {
    unsigned n = b_write_fix(fds[1], in->data, static_cast<unsigned>(inLen));
    if (n < static_cast<unsigned>(inLen) && strcmp(option != nullptr ? option : "", "-p") != 0)
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), kFn, "b_write_fix", inLen);
  }
  close(fds[1]);
  ovx::WaitChild(pid);
  return 0;
}

char *runEmolt_(const char *type, const char *group, char **errText) {
  static const char kFn[] = "runEmolt_";
  char user[kUserNameLen];
  const char *manager = getenv("QRB_MANAGERID");
  if (getuid() == 0 && manager != nullptr) {
    int id = atoi(manager);
    if (getQRTUserByUid_(static_cast<uid_t>(id), user, sizeof user) < 0) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 10, "%s: %s(%d) failed. %M."), kFn, "getQRTUserByUid_", id);
      return nullptr;
    }
  } else if (getQRTUser_(user, sizeof user) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 3, "%s: %s() failed. %M."), kFn, "getQRTUser_");
    return nullptr;
  }
  char path[EVUND_PATH_LEN];
  bool fits = BuildPath(path, ServerDir(), "emolt");
  struct stat st;
  if (!fits || stat(path, &st) < 0) {
    if (errText != nullptr) {
      const char *why = strerror(errno);
      size_t size = strlen(path) + strlen(why) + 64;
      *errText = static_cast<char *>(ovx::Malloc(size));
      if (*errText != nullptr) {
        snprintf(*errText, size, "Checking file %s, %s", path, why);
      } else {
        if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: malloc failed: %m", kFn);
        qrerrno = QRE_NO_MEM;
      }
    } else {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "stat", path);
    }
    return nullptr;
  }
  char *argv[] = {path, const_cast<char *>(type != nullptr ? type : ""), const_cast<char *>(group != nullptr ? group : ""),
                  nullptr};
  lenData out;
  if (getEData(&out, argv, user, 0, nullptr) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "getEData", path);
    return nullptr;
  }
  return out.data;
}

ezkarparams *setEzkarEnvVars(ezkarparams *ep) {
  if (ep == nullptr) return ep;
  putEnv("QRT_EZKAR_CLIENT", ep->client);
  putEnv("QRT_EZKAR_SERVER", ep->server);
  putEnv("QRT_EZKAR_AUX_DATA", ep->auxdata);
  putEnv("QRT_EZKAR_AUX_STATUS", ep->auxstatus);
  putEnv("QRT_EZKAR_AUX_PASS", ep->auxpass);
  putEnv("QRT_EZKAR_CHUNK", ep->chunk);
  if (ep->cluster != nullptr) putEnv("QRT_EZKAR_CLUSTERNAME", ep->cluster);
  if (ep->impersonate != nullptr) putEnv("QRB_KRB_IMPERSONATE", ep->impersonate);
  return ep;
}

int qrtSetXUid(int, int ruid, int euid, int, qrtXUidCall_t which) {
  if ((logclass & LC_TRACE) != 0) qr_syslog(LOG_DEBUG3, "%s: entering...", "qrtSetXUid");
  if (isDaemonsRunAsAdmin() && geteuid() != 0) return 0;
  if (which == reinterpret_cast<qrtXUidCall_t>(&setuid)) return setuid(static_cast<uid_t>(ruid));
  if (which == reinterpret_cast<qrtXUidCall_t>(&seteuid)) return seteuid(static_cast<uid_t>(euid));
  if (which == reinterpret_cast<qrtXUidCall_t>(&setreuid))
    return setreuid(static_cast<uid_t>(ruid), static_cast<uid_t>(euid));
  return 0;
}

}  // extern "C"

namespace {

int chuserId(uid_t uid, void (*handler)(int)) {
  static const char kFn[] = "chuserId";
  if (estimatorMode == 1) return static_cast<int>(getuid());
  int id = static_cast<int>(uid);
  if (qrtSetXUid(0, 0, id, 0, reinterpret_cast<qrtXUidCall_t>(&seteuid)) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), kFn, "setresuid/seteuid", id);
    if (handler != nullptr) handler(0);
    return -1;
  }
  if (uid == 0 && qrtSetXUid(0, 0, 0, 0, reinterpret_cast<qrtXUidCall_t>(&setreuid)) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), kFn, "setresuid/setreuid", id);
    if (handler != nullptr) handler(1);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

uid_t chuser_(uid_t uid, int debugMode, void (*handler)(int)) {
  int savedErrno = errno;
  if (estimatorMode == 1) return getuid();
  uid_t before = geteuid();
  if (debugMode != 0) return before;
  if (before == uid || (isDaemonsRunAsAdmin() && before != 0)) return before;
  if (before != 0 && uid != 0) chuserId(0, handler);
  chuserId(uid, handler);
  errno = savedErrno;
  return before;
}

void chuserAndGroup(uid_t uid) {
  struct passwd *pw = getpwuid(uid);
  if (pw != nullptr && setegid(pw->pw_gid) < 0) {
    // The user switch below still happens; the log says why the group did not.
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), "chuserAndGroup", "setegid",
              static_cast<int>(pw->pw_gid));
  }
  chuser_(uid, 0, nullptr);
}

int qrtExecX(const char *path, char *const argv[], qrtExecFunc_t execFn) { return execFn(path, argv); }

void qrtExecLog(const char *cmd) {
  const char *mls = genParams_[GP_QRT_MLS_LOG].paramValue;
  if (mls == nullptr || (mls[0] != 'y' && mls[0] != 'Y')) return;
  char user[kUserNameLen];
  if (getQRTUser_(user, sizeof user) < 0) user[0] = '\0';
  syslog(LOG_INFO, _i18n_msg_get(qr_catd, 23, 6259, "%s: user - %s cmd - '%s'"), "qrtExecLog", user,
         cmd != nullptr ? cmd : "");
}

void qrtSetPgid(void) {
  if (setpgid(0, getpid()) < 0)
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), "qrtSetPgid", "setpgid");
}

void setBatchEstimatorMode(int flag) { estimatorMode = flag; }

int getBatchEstimatorMode(void) { return estimatorMode; }

int qrtNewLabel(char *, char *) { return 0; }

int qrtVerifyMac(char *, char *) { return MLS_FATAL; }

void qrtChcap(char *, int) {}

}  // extern "C"
