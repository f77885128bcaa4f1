// lib.ezkar.cpp: external authentication: the client's record and the
// server's long-lived ezkar -s helper with its request line and verdicts.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "internal.h"
#include "lib.err.h"
#include "lib.ezkar.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.rdwr.h"
#include "lib.syslog.h"
#include "ovx_alloc.h"
#include "ovx_clock.h"
#include "ovx_fd.h"
#include "lib.users.h"
#include "lib.vaqquery.h"
#include "vaqout.h"

namespace {

const char kVerifyFn[] = "verifyEzkar/lib.ezkar";
const char kNoData[] = "EZKAR_NO_DATA";

// Helper: a helper the library started, with a pidfd on it where the
// kernel has them (-1 otherwise). The pidfd names that very process: once
// the host has reaped it (a SIGCHLD handler waiting for any child), its pid
// may be another child of the host's, which the pidfd never reaches.
struct Helper {
  pid_t pid = -1;
  int pidfd = -1;
};

// The server helper, one per process.
int connected = 0;
int toHelper = -1;
int fromHelper = -1;
Helper helper;

// Helpers let go (both pipes closed) that have not yet been seen to end. A
// helper ends once it meets the closed pipes, so a few slots suffice.
constexpr int kLetGoMax = 16;
Helper letGo[kLetGoMax];
int nLetGo = 0;

// kVerdictTimeout: seconds a verdict may take when QRT_API_RECVTIMEOUT is
// unset or not a positive number.
constexpr int kVerdictTimeout = 20;

char adminName[QRT_USER_NAME_LEN];

bool TraceOrAuth() { return (logclass & (LC_TRACE | LC_AUTH)) != 0; }
bool CommOrAuth() { return (logclass & (LC_COMM | LC_AUTH)) != 0; }

// EzkarPath builds QRT_EXT_SERVERDIR (else QRT_SERVERDIR) + "/ezkar".
void EzkarPath(char (&path)[EVUND_PATH_LEN]) {
  const char *dir = genParams_[GP_QRT_EXT_SERVERDIR].paramValue;
  if (dir == nullptr) dir = genParams_[GP_QRT_SERVERDIR].paramValue;
  snprintf(path, sizeof path, "%s/%s", dir != nullptr ? dir : "", "ezkar");
}

Helper Track(pid_t pid) {
  // A kernel without pidfds leaves the pid alone to go by.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return Helper{pid, fd};
}

void Forget(Helper *h) {
  if (h->pidfd >= 0) close(h->pidfd);
  *h = Helper{};
}

// WaitFor is waitid on helper |h| alone, retried on EINTR.
int WaitFor(const Helper &h, siginfo_t *info, int flags) {
  int r;
  do {
    info->si_pid = 0;
    r = h.pidfd >= 0 ? waitid(P_PIDFD, static_cast<id_t>(h.pidfd), info, flags)
                     : waitid(P_PID, static_cast<id_t>(h.pid), info, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Reap reaps helper |h| if it has ended (with |block|, once it has ended)
// and forgets it; true while it runs. One the host reaped already counts as
// ended. Only the library's own helpers are asked about.
bool Reap(Helper *h, bool block) {
  siginfo_t info;
  if (WaitFor(*h, &info, WEXITED | (block ? 0 : WNOHANG)) == 0 && info.si_pid == 0) return true;
  Forget(h);
  return false;
}

// Unreaped: |h| has not been reaped, so its pid, and the process group it
// leads, cannot belong to anyone else yet.
bool Unreaped(const Helper &h) {
  siginfo_t info;
  return WaitFor(h, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

void ReapLetGo() {
  int kept = 0;
  for (int i = 0; i < nLetGo; ++i)
    if (Reap(&letGo[i], false)) letGo[kept++] = letGo[i];
  nLetGo = kept;
}

// EndHelper kills a helper of ours that the host has not reaped and, where
// it set one up, its process group.
void EndHelper(const Helper &h) {
  // The host's own SIGCHLD handler must not reap the helper between the
  // check and the kill.
  sigset_t chld, saved;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &chld, &saved);
  if (Unreaped(h)) {
    kill(-h.pid, SIGKILL);
    if (h.pidfd >= 0)
      syscall(SYS_pidfd_send_signal, h.pidfd, SIGKILL, nullptr, 0);
    else
      kill(h.pid, SIGKILL);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// LetGo keeps |h| to be reaped once it has seen its closed pipes and ended,
// so the host is left with no zombie of ours and the next start need not
// wait for it.
void LetGo(Helper h) {
  if (h.pid <= 0) return;
  ReapLetGo();
  if (nLetGo == kLetGoMax) {
    // The oldest has outlived its closed pipes for many successors.
    EndHelper(letGo[0]);
    Reap(&letGo[0], true);
    std::copy(letGo + 1, letGo + nLetGo, letGo);
    --nLetGo;
  }
  letGo[nLetGo++] = h;
  ReapLetGo();
}

// Disconnect closes both pipes so that the next call starts a fresh helper;
// with |end| the helper is killed first, as one that stopped answering
// would not notice the closed pipes.
void Disconnect(bool end = false) {
  if (end && helper.pid > 0) EndHelper(helper);
  if (toHelper >= 0) close(toHelper);
  if (fromHelper >= 0) close(fromHelper);
  toHelper = fromHelper = -1;
  connected = 0;
  LetGo(helper);
  helper = Helper{};
}

// VerdictTimeout: QRT_API_RECVTIMEOUT in seconds, kVerdictTimeout when unset
// or below 1.
int VerdictTimeout() {
  const char *text = genParams_[GP_QRT_API_RECVTIMEOUT].paramValue;
  int v = text != nullptr ? atoi(text) : 0;
  return v < 1 ? kVerdictTimeout : v;
}

bool HasControl(const char *text, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Field copies one request-line field with its blanks escaped, "NULL" for
// an absent one. A control character would let the field split the line or
// end it early, and a field too long cannot fit the line: both are refused.
bool Field(const char *text, char (&out)[EZKAR_LINE_LEN]) {
  if (text == nullptr) text = "NULL";
  size_t len = strlen(text);
  if (len >= sizeof out || HasControl(text, len)) return false;
  memcpy(out, text, len + 1);
  ChangeSpace2Escape(out);
  return true;
}

// BuildRequestLine writes the request line; false when a field is refused
// or the line (newline included) does not fit.
bool BuildRequestLine(qrtAuth *auth, AddrStorage_T *from, ezkarparams *ep, char (&line)[EZKAR_LINE_LEN]) {
  char user[QRT_USER_NAME_LEN];
  size_t ulen = strnlen(auth->qrtUserName, sizeof user);
  if (ulen == sizeof user) return false;
  memcpy(user, auth->qrtUserName, ulen + 1);
  char addr[EZKAR_LINE_LEN] = "";
  if (from == nullptr || sockaddr_ntop_address(from, addr, sizeof addr, 0) == nullptr) addr[0] = '\0';
  int port = from != nullptr ? sockaddr_getport(from) : -1;
  char f[5][EZKAR_LINE_LEN];
  if (!Field(stripDomainFromUsrName(user), f[0]) || !Field(ep->client, f[1]) || !Field(ep->server, f[2]) ||
      !Field(ep->auxdata, f[3]) || !Field(ep->auxstatus, f[4]))
    return false;
  int n = snprintf(line, sizeof line, "%d %d %s %s %d %d %s %s %s %s\n", auth->uid, auth->gid, f[0], addr, port,
                   auth->k.ezkar.len, f[1], f[2], f[3], f[4]);
  return n > 0 && n < static_cast<int>(sizeof line);
}

enum class Got { kAll, kBroken, kLate };

// Transfer moves exactly |len| bytes to (|out|) or from |fd| unless the
// pipe breaks or ends, or the time-out clock passes |deadline| first. Each
// read or write waits for poll to say it can move something, so a reading
// end may block; a writing end must not, as a pipe that is not full may
// still not take a whole write.
Got Transfer(int fd, char *buf, unsigned len, bool out, int64_t deadline) {
  unsigned done = 0;
  while (done < len) {
    if (deadline - ovx::MonotonicMicros() <= 0) return Got::kLate;
    const int ready = ovx::PollUntil(fd, out ? POLLOUT : POLLIN, deadline);
    if (ready < 0) return Got::kBroken;
    if (ready == 0) return Got::kLate;
    ssize_t n = out ? ovx::WriteNoSigpipe(fd, buf + done, len - done) : read(fd, buf + done, len - done);
    if (n > 0) {
      done += static_cast<unsigned>(n);
    } else if (n == 0 && !out) {
      errno = ECONNRESET;
      return Got::kBroken;
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return Got::kBroken;
    }
  }
  return Got::kAll;
}

int64_t Deadline(int timeoutSec) { return ovx::MonotonicMicros() + static_cast<int64_t>(timeoutSec) * 1000000; }

int getEzkar(authBody *k, const char *host, ezkarparams *ep) {
  char path[EVUND_PATH_LEN];
  EzkarPath(path);
  char copt[] = "-c";
  char *argv[] = {path, copt, const_cast<char *>(host != nullptr ? host : ""), nullptr};
  if ((logclass & LC_TRACE) != 0) qr_syslog(LOG_DEBUG, "runEzkar(): path=<%s>", path);
  lenData out;
  if (runEClient_(&out, argv, ep) < 0) {
    if (TraceOrAuth())
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 5, "%s: %s(%s) failed."), "runEzkar", "runEClient", path);
    qrerrno = QRE_EAUTH;
    return -1;
  }
  if (out.len == 0) {
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "runEzkar: <%s> got no data", path);
    qrerrno = QRE_EAUTH;
    return -1;
  }
  // The collected block is already a private copy ending with a 0 byte.
  k->ezkar.data = out.data;
  k->ezkar.len = out.len;
  if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "runEzkar: <%s> got len=%d", path, out.len);
  return 0;
}

char kVuq[] = "vuq";
char kWvt[] = "wvt";
char kYes[] = "Y";

}  // namespace

namespace ovx {

void ReadEzkarVerdict(int fd, bool impersonation, int timeoutSec, EzkarReply *r) {
  *r = EzkarReply{};
  const int64_t deadline = Deadline(timeoutSec);
  // ReadFix reads one piece of the verdict, marking a late one.
  auto ReadFix = [&](char *buf, unsigned len) {
    Got got = Transfer(fd, buf, len, false, deadline);
    if (got == Got::kLate) r->verdict = EzkarVerdict::kTimedOut;
    return got == Got::kAll;
  };
  if (!ReadFix(&r->code, 1)) return;
  if (!impersonation) {
    r->verdict = r->code == '1'   ? EzkarVerdict::kAccept
                 : r->code == '0' ? EzkarVerdict::kReject
                 : r->code == '2' ? EzkarVerdict::kRestart
                                  : EzkarVerdict::kUnexpected;
    return;
  }
  if (r->code == '0' || r->code == '1') {
    r->verdict = r->code == '0' ? EzkarVerdict::kReject : EzkarVerdict::kRestart;
    return;
  }
  if (r->code != '2') {
    r->verdict = EzkarVerdict::kUnexpected;
    return;
  }
  char digits[3];
  if (!ReadFix(digits, 3)) return;
  int n = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') {
      r->verdict = EzkarVerdict::kBadLength;
      return;
    }
    n = n * 10 + (d - '0');
  }
  if (n == 0) {
    r->verdict = EzkarVerdict::kNoLength;
    return;
  }
  if (!ReadFix(r->name, static_cast<unsigned>(n))) {
    r->name[0] = '\0';
    return;
  }
  r->nameLen = n;
  if (HasControl(r->name, static_cast<size_t>(n))) {
    r->verdict = EzkarVerdict::kBadName;
  } else {
    r->verdict = n > kEzkarNameMax ? EzkarVerdict::kNameTooLong : EzkarVerdict::kName;
  }
}

}  // namespace ovx

namespace {

// Impersonate applies a '2' verdict's user name to the record.
int Impersonate(qrtAuth *auth, ezkarparams *ep, ovx::EzkarReply *r) {
  char *name = r->name;
  if ((logclass & LC_AUTH) != 0) qr_syslog(LOG_DEBUG, "%s: get user <%s> from KRB token", kVerifyFn, name);
  if (r->nameLen > 3 && auth->uid == 0 && strncmp(name, "VUQ_", 4) == 0) {
    ep->impersonate = kVuq;
    return 0;
  }
  if (r->nameLen > 3 && strncmp(name, "WVT_", 4) == 0) {
    ep->impersonate = kWvt;
    name = strchr(name, '_') + 1;
  }
  struct passwd *pw = my_getpwnamRetry(name, "lib.ezkar/verifyEzkar");
  if (pw == nullptr) {
    qr_syslog(LOG_ERR,
              _i18n_msg_get(qr_catd, 23, 5520,
                            "%s: user <%s> authenticated by ezkar from token does not exist on the server host"),
              kVerifyFn, name);
    return -1;
  }
  if (pw->pw_uid != 0 || static_cast<int>(pw->pw_uid) == auth->uid) {
    // The reader refused names longer than the field holds.
    size_t len = strnlen(name, sizeof auth->qrtUserName - 1);
    memcpy(auth->qrtUserName, name, len);
    auth->qrtUserName[len] = '\0';
    auth->uid = static_cast<int>(pw->pw_uid);
    auth->gid = static_cast<int>(pw->pw_gid);
    if ((logclass & LC_AUTH) != 0)
      qr_syslog(LOG_DEBUG, "%s: impersonated as user <%s> with uid <%d> and gid <%d> from KRB token", kVerifyFn,
                auth->qrtUserName, auth->uid, auth->gid);
    return 0;
  }
  if ((logclass & LC_AUTH) != 0) qr_syslog(LOG_DEBUG, "%s: normal user impersonate to root is not supported.", kVerifyFn);
  return -1;
}

// Verdict turns the helper's answer into the result, disconnecting where
// the helper can no longer be trusted to be in step.
int Verdict(qrtAuth *auth, ezkarparams *ep, bool impersonation, const char *line) {
  using ovx::EzkarVerdict;
  ovx::EzkarReply r;
  const int timeout = VerdictTimeout();
  ovx::ReadEzkarVerdict(fromHelper, impersonation, timeout, &r);
  switch (r.verdict) {
    case EzkarVerdict::kAccept:
      return 0;
    case EzkarVerdict::kReject:
      if (impersonation) {
        qr_syslog(LOG_ERR, "%s: failed ezkar -s", kVerifyFn);
      } else {
        qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5518, "%s: ezkar <%s> len=%d failed, rc=%c"), kVerifyFn, line,
                  auth->k.ezkar.len, r.code);
      }
      return -1;
    case EzkarVerdict::kRestart:
      if (impersonation) {
        qr_syslog(LOG_ERR,
                  "%s: maybe ezkar is old and need to upgrade to the latest one or the configuration of ezkar is out "
                  "of date and need be restart to synchronize configuration.",
                  kVerifyFn);
      } else {
        qr_syslog(LOG_ERR,
                  "%s: failed ezkar -s, the configuration of ezkar is out of date. ezkar need to be restart to "
                  "synchronize configuration.",
                  kVerifyFn);
      }
      break;
    case EzkarVerdict::kUnexpected:
      qr_syslog(LOG_ERR, "%s: unexpect return code <%c>, ezkar is unrecognized by server.", kVerifyFn, r.code);
      break;
    case EzkarVerdict::kReadFailed:
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5517, "%s: b_read_fix <%s> failed, cc=%d: %m"), kVerifyFn, line, 0);
      break;
    case EzkarVerdict::kNoLength:
      qr_syslog(LOG_ERR, "%s: can not get the length of username from <%s>.", kVerifyFn, line);
      return -1;
    case EzkarVerdict::kBadLength:
      // Digits that are not a length leave the stream at an unknown place.
      qr_syslog(LOG_ERR, "%s: can not get the length of username from <%s>.", kVerifyFn, line);
      break;
    case EzkarVerdict::kNameTooLong:
    case EzkarVerdict::kBadName:
      // The name was read whole, so the helper is still in step.
      qr_syslog(LOG_ERR, "%s: user name of %d characters from KRB token refused.", kVerifyFn, r.nameLen);
      return -1;
    case EzkarVerdict::kName:
      return Impersonate(auth, ep, &r);
    case EzkarVerdict::kTimedOut:
      qr_syslog(LOG_ERR, "%s: ezkar -s gave no verdict on <%s> within %d seconds; ended", kVerifyFn, line, timeout);
      Disconnect(true);
      return -1;
  }
  Disconnect();
  return -1;
}

}  // namespace

extern "C" {

char *getQRTAuthKind(void) { return genParams_[GP_QRT_AUTH].paramValue; }

void ChangeSpace2Escape(char *text) {
  if (text == nullptr) return;
  for (char *p = tzk_strchr(text, ' '); p != nullptr; p = tzk_strchr(p + 1, ' ')) *p = '|';
}

void ChangeEscape2Space(char *text) {
  if (text == nullptr) return;
  for (char *p = tzk_strchr(text, '|'); p != nullptr; p = tzk_strchr(p + 1, '|')) *p = ' ';
}

int getAuth_(qrtAuth *auth, const char *host, ezkarparams *ep) {
  auth->uid = static_cast<int>(getuid());
  if (getQRTUser_(auth->qrtUserName, sizeof auth->qrtUserName) < 0) {
    if (TraceOrAuth())
      qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 33, 3, "%s: %s() failed. %M."), "getAuth", "getQRTUser_");
    qrerrno = QRE_BAD_USER;
    return -1;
  }
  auth->gid = static_cast<int>(getgid());
  const char *kind = getQRTAuthKind();
  if (kind == nullptr) {
    auth->kind = CLIENT_SETUID;
  } else if (strcmp(kind, "ident") == 0) {
    auth->kind = CLIENT_IDENT;
  } else if (strcmp(kind, "ezkar") == 0) {
    auth->kind = CLIENT_EZKAR;
    return getEzkar(&auth->k, host, ep);
  } else if (strcasecmp(kind, "none") == 0) {
    auth->kind = CLIENT_NONE;
  } else {
    auth->kind = CLIENT_SETUID;
  }
  return 0;
}

int areValidPipes(int, int out) {
  struct timeval zero {};
  int rc = rd_select_(out, &zero);
  if (rc == 0) return 0;
  if (rc > 0) {
    if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: got exception", "areValidPipes");
  } else {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), "areValidPipes", "rd_select");
  }
  return -1;
}

}  // extern "C"

namespace {

// StartHelper is createPipes that also hands back the helper's pid.
int StartHelper(char **argv, int *in, int *out, ezkarparams *ep, Helper *started) {
  static const char kFn[] = "createPipes";
  if (argv == nullptr || argv[0] == nullptr || in == nullptr || out == nullptr) return -1;
  const char *user = sudoParams_[SP_QRT_EZKAR_USER].paramValue;
  if (user == nullptr) user = getQRTAdmin();
  if (user == nullptr) return -1;
  int toChild[2], fromChild[2];
  if (ovx::HelperPipe(toChild) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "pipe(in)");
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  if (ovx::HelperPipe(fromChild) < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "pipe(out)");
    close(toChild[0]);
    close(toChild[1]);
    qrerrno = QRE_SOCK_SYS;
    return -1;
  }
  struct passwd *pw = getpwqrtuser_r(user);
  if (pw == nullptr) {
    // A daemon must outlive a helper user that has gone from passwd.
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "getpwqrtuser_r", user);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
    return -1;
  }
  ovx::HelperUser who;
  who.uid = pw->pw_uid;
  who.gid = pw->pw_gid;
  who.havePw = strlen(pw->pw_name) < sizeof who.name;
  if (who.havePw) strcpy(who.name, pw->pw_name);
  pid_t pid = fork();
  if (pid == 0) {
    const char *failed = nullptr;
    if (!ovx::TakeIdentity(who, &failed)) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 9, "%s: %s(%d) failed, %m."), kFn, failed,
                static_cast<int>(who.uid));
      _exit(ovx::kHelperExitFailed);
    }
    ovx::ResetSignals();
    if (dup2(toChild[0], STDIN_FILENO) < 0)
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "dup2(in[0])");
    if (dup2(fromChild[1], STDOUT_FILENO) < 0)
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 2, "%s: %s() failed, %m."), kFn, "dup2(out[1])");
    ovx::CloseFrom3();
    qrtSetPgid();
    setEzkarEnvVars(ep);
    ovx::ExecChecked(argv);
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "execvp", argv[0]);
    _exit(ovx::kHelperExitFailed);
  }
  freepw(pw);
  close(toChild[0]);
  close(fromChild[1]);
  if (pid < 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "fork", argv[0]);
    close(toChild[1]);
    close(fromChild[0]);
    qrerrno = QRE_FORK;
    return -1;
  }
  *in = toChild[1];
  *out = fromChild[0];
  *started = Track(pid);
  return 0;
}

}  // namespace

extern "C" {

int createPipes(char **argv, int *in, int *out, ezkarparams *ep) {
  Helper started;
  int rc = StartHelper(argv, in, out, ep, &started);
  // The caller owns this helper; the pid is what it goes by.
  Forget(&started);
  return rc;
}

int verifyEzkar_(qrtAuth *auth, AddrStorage_T *from, ezkarparams *ep) {
  if ((logclass & LC_TRACE) != 0) qr_syslog(LOG_DEBUG, "%s ...", kVerifyFn);
  const char *kind = getQRTAuthKind();
  if (kind != nullptr && strcmp(kind, "none") == 0) return 0;
  if (kind == nullptr || strcmp(kind, "ezkar") != 0) return -1;
  ezkarparams empty{};
  if (ep == nullptr) ep = &empty;
  bool noData = ep->startmode != nullptr && strcmp(ep->startmode, kNoData) == 0;
  char line[EZKAR_LINE_LEN] = "";
  if (!noData && !BuildRequestLine(auth, from, ep, line)) {
    qr_syslog(LOG_ERR, "%s: request of user <%.39s> refused: a field holds a control character or the line is too long",
              kVerifyFn, auth->qrtUserName);
    return -1;
  }
  char path[EVUND_PATH_LEN];
  EzkarPath(path);
  if ((logclass & LC_AUTH) != 0) qr_syslog(LOG_DEBUG, "%s: <%s> path <%s> connected=%d", kVerifyFn, line, path, connected);
  const char *imp = genParams_[GP_QRB_KRB_IMPERSONATE].paramValue;
  bool impersonation = imp != nullptr && strcasecmp(imp, "y") == 0;
  if (impersonation) ep->impersonate = kYes;
  if (connected && areValidPipes(toHelper, fromHelper) < 0) {
    qr_syslog(LOG_INFO, _i18n_msg_get(qr_catd, 33, 5, "%s: %s(%s) failed."), kVerifyFn, "areValidPipes", line);
    Disconnect();
  }
  if (!connected) {
    ReapLetGo();
    char sopt[] = "-s";
    char *argv[] = {path, sopt, nullptr};
    if (StartHelper(argv, &toHelper, &fromHelper, ep, &helper) < 0) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 7, "%s: %s(%s) failed. %M"), kVerifyFn, "createPipes", line);
      return -1;
    }
    connected = 1;
    if ((logclass & LC_AUTH) != 0) qr_syslog(LOG_DEBUG, "%s: ezkar server created with FD <%d>", kVerifyFn, fromHelper);
  }
  if (noData) {
    auth->uid = toHelper;
    auth->gid = fromHelper;
    return 0;
  }
  unsigned lineLen = static_cast<unsigned>(strlen(line));
  int credLen = auth->k.ezkar.len;
  // A helper that stopped reading must not hold the caller past the time-out
  // once the pipe is full, so the writes do not block.
  const int timeout = VerdictTimeout();
  const int64_t deadline = Deadline(timeout);
  int flags = fcntl(toHelper, F_GETFL);
  fcntl(toHelper, F_SETFL, flags | O_NONBLOCK);
  Got got = Transfer(toHelper, line, lineLen, true, deadline);
  if (got == Got::kBroken) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5513, "%s: b_write_fix <%s> failed, cc=%d, i=%d: %m"), kVerifyFn,
              line, 0, static_cast<int>(lineLen));
  } else if (got == Got::kAll && CommOrAuth()) {
    qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 23, 5514, "%s: b_write_fix <%s> ok, cc=%d, i=%d"), kVerifyFn, line,
              static_cast<int>(lineLen), static_cast<int>(lineLen));
  }
  if (got == Got::kAll && credLen > 0) {
    got = Transfer(toHelper, auth->k.ezkar.data, static_cast<unsigned>(credLen), true, deadline);
    if (got == Got::kBroken) {
      qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 23, 5515, "%s: b_write_fix <%s> failed, ezkar.len=%d, cc=%d"),
                kVerifyFn, line, credLen, 0);
    } else if (got == Got::kAll && CommOrAuth()) {
      qr_syslog(LOG_DEBUG, _i18n_msg_get(qr_catd, 23, 5516, "%s: b_write_fix <%s> credential ok, ezkar.len=%d, cc=%d"),
                kVerifyFn, line, credLen, credLen);
    }
  }
  if (got == Got::kLate)
    qr_syslog(LOG_ERR, "%s: ezkar -s did not take <%s> within %d seconds; ended", kVerifyFn, line, timeout);
  if (got != Got::kAll) {
    Disconnect(got == Got::kLate);
    return -1;
  }
  fcntl(toHelper, F_SETFL, flags);
  return Verdict(auth, ep, impersonation, line);
}

char *getQRTAdmin(void) {
  static const char kFn[] = "getQRTAdmin";
  if (adminName[0] != '\0') return adminName;
  char *cluster = qr_getclustername();
  if (cluster == nullptr) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 3, "%s: %s() failed. %M."), kFn, "qr_getclustername");
    return nullptr;
  }
  int n = 0;
  clusterInfo *info = qr_clusterinfo(nullptr, &n, nullptr, 0, 0);
  if (info == nullptr || n <= 0) {
    qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 3, "%s: %s() failed. %M."), kFn, "qr_clusterinfo");
    return nullptr;
  }
  const char *found = nullptr;
  if (info->nAdmins > 0) {
    char names[EZKAR_LINE_LEN * 4] = "";
    for (int i = 0; i < info->nAdmins && found == nullptr; ++i) {
      errno = 0;
      if (getpwqrtuser_(info->admins[i]) != nullptr) {
        found = info->admins[i];
      } else {
        if (TraceOrAuth()) qr_syslog(LOG_DEBUG, "%s: getpwqrtuser_(admin) failed for %s", kFn, info->admins[i]);
        size_t used = strlen(names);
        snprintf(names + used, sizeof names - used, "%s%s", used > 0 ? " " : "", info->admins[i]);
      }
    }
    if (found == nullptr) {
      if (errno != 0)
        qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "getpwqrtuser_", names);
      else
        qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 7, "%s: %s(%s) failed. %M"), kFn, "getpwqrtuser_", names);
      return nullptr;
    }
  } else {
    errno = 0;
    if (my_getpwnamRetry(info->managerName, "lib.ezkar/getQRTAdmin") == nullptr) {
      if (errno != 0)
        qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 6, "%s: %s(%s) failed, %m."), kFn, "my_getpwnamRetry",
                  info->managerName);
      else
        qr_syslog(LOG_ERR, _i18n_msg_get(qr_catd, 33, 7, "%s: %s(%s) failed. %M"), kFn, "my_getpwnamRetry",
                  info->managerName);
      return nullptr;
    }
    found = info->managerName;
  }
  snprintf(adminName, sizeof adminName, "%s", found);
  return adminName;
}

}  // extern "C"
