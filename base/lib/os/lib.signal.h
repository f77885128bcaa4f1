/* lib.signal.h: the library's signal calls: handlers without restart
 * semantics, BSD-style masks and a portable numbering of signals. The
 * library also exports signal(), sigblock() and sigsetmask() under the
 * system's names and declarations (<signal.h>), so that a program linking it
 * gets them in place of the system's. */
#ifndef OVX_LIB_SIGNAL_H
#define OVX_LIB_SIGNAL_H

#include <signal.h>
#include <sys/select.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* SIGFUNCTYPE: a signal handler. */
typedef void (*SIGFUNCTYPE)(int);

/* NSIG_MAP: the number of portable signal numbers, 0 to 31. */
#define NSIG_MAP 32

/* Signal_ installs |handler| for |sig| without SA_RESTART (an interrupted
 * system call fails with EINTR) and with |sig| blocked while it runs; the
 * handler stays installed. Returns the previous handler, or SIG_ERR. */
OVX_API SIGFUNCTYPE Signal_(int sig, SIGFUNCTYPE handler);

/* Signal_mask is Signal_ with |sigb| blocked too while the handler runs. */
OVX_API SIGFUNCTYPE Signal_mask(int sig, SIGFUNCTYPE handler, int sigb);

/* blockALL_SIGS_ fills |newMask| with every signal but SIGTRAP, blocks them
 * all and stores the previous blocked set in |oldMask|; 0, or -1 on failure. */
OVX_API int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask);

/* sigmask returns the BSD mask of |signum| (bit signum-1), 0 outside 1 to 32.
 * The system header may define a sigmask macro; the parentheses keep the
 * function's name from expanding. */
OVX_API int(sigmask)(int signum);

/* BSDsigpause waits with the blocked set replaced by the BSD |mask| and
 * returns sigsuspend's result (-1 with EINTR once a handler has run). */
OVX_API int BSDsigpause(int mask);

/* sig_encode returns the portable number of the host signal |sig|: 0 for an
 * unlisted one below 32, |sig| itself when negative or 32 and above. */
OVX_API int sig_encode(int sig);

/* sig_decode returns the host signal of the portable number |sig|: |sig|
 * itself when negative or 32 to 48, 0 from 49 on. */
OVX_API int sig_decode(int sig);

/* getSigVal returns the host signal named by |sigString| ("TERM",
 * "SIGTERM"), or the number itself when it is a decimal integer of at most
 * 49; -1 for anything else. */
OVX_API int getSigVal(const char *sigString);

/* getSigSymbol returns the symbol of the portable number |sig| ("UNKNOWN"
 * outside 0 to 31) in a static buffer that the next call reuses. */
OVX_API char *getSigSymbol(int sig);

/* getSigSymbolList returns the symbols of portable numbers 1 to 31, each
 * followed by a blank, in a static buffer rebuilt at every call. */
OVX_API char *getSigSymbolList(void);

OVX_EXTERN_C_END

#endif
