/* lib.rdwr.h: timed descriptor I/O: fixed-length transfers, readiness
 * waits, connects with a time-out and accepts with most signals held off.
 * The fixed-length transfers return the requested length on success and 0
 * on failure, leaving the cause in errno (ECONNRESET for a peer that closed,
 * ETIMEDOUT for the clock limit, or the system's own code); bytes moved
 * before a failure are not reported, so callers treat the stream as broken. */
#ifndef OVX_LIB_RDWR_H
#define OVX_LIB_RDWR_H

#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* b_read_fix reads exactly |len| bytes from |s| in at most 3000 read calls
 * (30,000,000 above 3,072,000 bytes); an interrupted call counts. Returns
 * |len|, or 0: end of file (errno ECONNRESET), an error, or calls used up. */
OVX_API unsigned int b_read_fix(int s, void *buf, unsigned int len);

/* b_write_fix writes exactly |len| bytes in at most 3000 write calls.
 * Returns |len|, or 0 with qrerrno 7 on an error or when calls run out. */
OVX_API unsigned int b_write_fix(int s, const void *buf, unsigned int len);

/* nb_read_fix and nb_write_fix move exactly |len| bytes over a non-blocking
 * descriptor, napping a twentieth of the I/O time-out (QRT_IO_TIMEOUT, 2 s
 * by default) between tries; nb_read_fix2 and nb_write_fix2 take the
 * time-out in milliseconds and nap half of it. Returns |len|, or 0: end of
 * file (reads, errno ECONNRESET), the time-out (errno ETIMEDOUT) or an error
 * (a write that meets EPIPE also sets qrerrno 42). */
OVX_API unsigned int nb_read_fix(int s, void *buf, unsigned int len);
OVX_API unsigned int nb_read_fix2(int s, void *buf, unsigned int len, int timeout);
OVX_API unsigned int nb_write_fix(int s, const void *buf, unsigned int len);
OVX_API unsigned int nb_write_fix2(int s, const void *buf, unsigned int len, int timeout);

/* nb_read_timeout receives exactly |len| bytes from socket |s|, waiting up
 * to |timeout| seconds for each piece. Returns |len|, or 0: qrerrno 12 on a
 * time-out, 71 when the wait fails, errno ECONNRESET when the peer closed. */
OVX_API unsigned int nb_read_timeout(int s, void *buf, unsigned int len, int timeout);

/* fd_select waits until |fd| shows one of the events in *|rweEvent| (1
 * readable, 2 writable, 4 exceptional condition) or |timeout| passes (null:
 * no limit), and replaces *|rweEvent| by the events that occurred. Returns
 * the number of ready descriptors, 0 on time-out, -1 on failure (qrerrno 3
 * for a null event pointer or a negative descriptor). Descriptors below
 * 1024 use select(), restarted with the full time-out after a signal and
 * leaving the remaining time in *|timeout|; others use poll() with the
 * seconds of |timeout| only, reporting 4 for an error or hang-up. */
OVX_API int fd_select(int fd, int *rweEvent, struct timeval *timeout);

/* rd_select_ is fd_select for readability alone. */
OVX_API int rd_select_(int rd, struct timeval *timeout);

/* detectTimeout_ waits until |fd| is readable, at most |timeout| seconds (0:
 * no limit). Returns 0, or -1 with qrerrno 12 on time-out, 71 on failure. */
OVX_API int detectTimeout_(int fd, int timeout);

/* nb_connect connects the non-blocking socket |s|, waiting at most
 * |timeout| seconds (negative: no limit). Returns 0 when connected, -1
 * otherwise: qrerrno 3 for bad arguments, 12 on time-out, 71 when the wait
 * fails; a refused or failed connect leaves qrerrno alone and the cause in
 * errno. */
OVX_API int nb_connect(int s, const struct sockaddr *name, socklen_t namelen, int timeout);

/* b_connect_ connects |s| bounded by the process alarm (|timeout| seconds;
 * 0: no bound), then restores the previous alarm, interval timer, SIGALRM
 * action and signal mask; SIGALRM is left unblocked. Returns 0, or -1 with
 * errno kept (ETIMEDOUT when the alarm ended the wait). Nothing else may use
 * the alarm meanwhile. */
OVX_API int b_connect_(int s, const struct sockaddr *name, socklen_t namelen, int timeout);

/* b_accept_ is accept() with every signal but the ten of blockSigs_ held off
 * during the call. */
OVX_API int b_accept_(int s, struct sockaddr *addr, socklen_t *addrlen);

/* blockSigs_ fills |blockMask| with every signal except |sig| (when not 0)
 * and SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV,
 * SIGPIPE and SIGTERM, adds them to the blocked set and stores the previous
 * set in |oldMask|; returns sigprocmask's result. */
OVX_API int blockSigs_(int sig, sigset_t *blockMask, sigset_t *oldMask);

/* unblocksig unblocks the one signal |sig|. */
OVX_API void unblocksig(int sig);

OVX_EXTERN_C_END

#endif
