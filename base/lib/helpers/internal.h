// helpers/internal.h: what the helper-program units share (C++ only, not
// installed): the child's identity switch and clean slate, pipes whose ends
// are never 0, 1 or 2, and the output collector.
#ifndef OVX_HELPERS_INTERNAL_H
#define OVX_HELPERS_INTERNAL_H

#include <stddef.h>
#include <sys/types.h>

#include "lib.evund.h"

namespace ovx {

// kHelperExitFailed: the status of a child that never reached its program.
constexpr int kHelperExitFailed = 255;

// HelperUser: whom a helper child runs as, looked up before the fork.
struct HelperUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool havePw = false;  // gid and name come from a passwd entry
  char name[256] = {};
};

// LookUpHelperUser fills |u| for system user |uid| (havePw false when it has
// no passwd entry).
void LookUpHelperUser(uid_t uid, HelperUser *u);

// TakeIdentity, in a forked child, sets the group, the supplementary groups
// and then the user of |u|, checking each; on failure it returns false with
// the failed call's name in *|failed|. Without root there are no groups to
// set, and only the user switch (which must then be to oneself) is tried.
bool TakeIdentity(const HelperUser &u, const char **failed);

// ResetSignals gives every signal its default action, unblocks all of them
// and cancels any alarm.
void ResetSignals();

// CloseFrom3 closes every descriptor from 3 up.
void CloseFrom3();

// kHelperOutputMax: the most standard output a runner collects from one
// helper, far above what any hook or credential writes and well below what
// the int length of a lenData can count.
constexpr size_t kHelperOutputMax = 64u << 20;

// helperOutputMax: the bound in force, kHelperOutputMax unless a test makes
// it smaller (it must stay below INT_MAX).
extern size_t helperOutputMax;

// HelperPipe is pipe2 with O_CLOEXEC whose ends are never 0, 1 or 2: in a
// process started with its standard descriptors closed, a child could not
// otherwise move an end onto its standard input or output (dup2 of a
// descriptor onto itself keeps close-on-exec), and the process's own stray
// writes to 1 or 2 would reach the helper. Returns 0, or -1 with errno set.
int HelperPipe(int fds[2]);

// ExecChecked executes argv[0] with |argv| (a bare name is the file of that
// name in the current directory, never one found through PATH); it returns
// only when the exec failed.
void ExecChecked(char **argv);

// EzkarVerdict: what the server helper answered to one request.
enum class EzkarVerdict {
  kAccept,       // '1'
  kReject,       // '0': the helper stays
  kRestart,      // '2' without impersonation, '1' with it: out of date
  kUnexpected,   // any other character
  kReadFailed,   // the pipe broke or ended
  kBadLength,    // impersonation: the length is not three digits
  kNoLength,     // impersonation: a length of 000
  kNameTooLong,  // impersonation: more than 39 characters (read, then refused)
  kBadName,      // impersonation: a NUL or control character in the name
  kName,         // impersonation: '2' with a user name
  kTimedOut,     // no whole verdict within the time-out
};

// EzkarReply: the verdict with its character and, for kName, the name.
struct EzkarReply {
  EzkarVerdict verdict = EzkarVerdict::kReadFailed;
  char code = '\0';
  int nameLen = 0;
  char name[1024] = {};
};

// kEzkarNameMax: the longest impersonated name a record can hold.
constexpr int kEzkarNameMax = 39;

// ReadEzkarVerdict reads one verdict from |fd|: a single character, and with
// |impersonation| after a '2' a three-digit length and that many characters
// of user name (at most 999, so the name always fits). The whole verdict
// must arrive within |timeoutSec| seconds (kTimedOut otherwise).
void ReadEzkarVerdict(int fd, bool impersonation, int timeoutSec, EzkarReply *reply);

// WaitChild waits for |pid|, retrying on EINTR; returns waitpid's status
// (0 when waitpid fails).
int WaitChild(pid_t pid);

}  // namespace ovx

extern "C" {
// getEData runs |argv| as product user |user| with |ep| exported and
// collects its standard output (see runEClient_); |flag| is not read.
int getEData(lenData *out, char **argv, const char *user, int flag, ezkarparams *ep);
}

#endif
