// helpers/internal.h: what the helper-program units share (C++ only, not
// installed): the child's identity switch and clean slate, pipe writes that
// cannot raise SIGPIPE, and the output collector.
#ifndef OVX_HELPERS_INTERNAL_H
#define OVX_HELPERS_INTERNAL_H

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

// WriteNoSigpipe is b_write_fix that cannot raise SIGPIPE in this process: a
// reader that went away shows as a short write with errno EPIPE.
unsigned WriteNoSigpipe(int fd, const void *buf, unsigned len);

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
