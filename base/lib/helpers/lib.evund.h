/* lib.evund.h: the product's helper programs (evund, mevund, eplax, emolt and
 * the client side of ezkar), run as the right user with their arguments and
 * environment, their standard output collected; effective-user switching,
 * the exec wrapper and its audit line, and the label-security stubs. */
#ifndef OVX_LIB_EVUND_H
#define OVX_LIB_EVUND_H

#include <sys/types.h>

#include "lib.xdr.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* ezkarparams: the texts handed to the authentication helper through its
 * environment (and, on the server, its request line); any may be null. */
typedef struct ezkarparams {
  char *client;
  char *server;
  char *startmode; /* "EZKAR_NO_DATA": only start the server helper */
  char *auxdata;
  char *auxstatus;
  char *auxpass;
  char *chunk;
  char *cluster;
  char *impersonate;
} ezkarparams;

/* EVUND_PATH_LEN: the size of the buffer a program path is built in. */
#define EVUND_PATH_LEN 1024

/* runEvund_ runs the submission hook "evund": with a null |dir| the one in
 * QRT_SERVERDIR with no arguments, else the one in |dir| (the current
 * directory for an empty |dir|) with "-r". Its output lands in |out| (see
 * runEClient_). Returns 0, -1 when the file is missing (qrerrno 77), -2 when
 * the run failed or was aborted. */
OVX_API int runEvund_(lenData *out, const char *dir);

/* runMevund_ is runEvund_ for "mevund". */
OVX_API int runMevund_(lenData *out, const char *dir);

/* runEClient_ runs |argv| (null-terminated, argv[0] the path) as the calling
 * process's product user with |ep| exported (null: none) and collects its
 * standard output into |out|: a malloc'd block the caller frees, ending with
 * a NUL byte not counted in len; no output gives data null and len 0.
 * Returns 0, or -1 on failure or when QRB_SUB_ABORT_VALUE asked for an
 * abort (|out| then empty). */
OVX_API int runEClient_(lenData *out, char **argv, ezkarparams *ep);

/* runEplax_ runs the execution hook "eplax" with |in|'s bytes on its
 * standard input: for |option| "-r" the one in |dir| (current directory when
 * empty) with "-r", else the one in QRT_SERVERDIR with no arguments. The
 * hook's exit status is not examined. Returns 0 once it ran, -1 when it could
 * not be started (qrerrno 77, 76 or 75). */
OVX_API int runEplax_(const char *option, int jobId, lenData *in, const char *dir);

/* runEmolt_ runs "emolt <type> <group>" from QRT_SERVERDIR and returns its
 * output as a malloc'd NUL-terminated string that the caller frees, or null
 * (no output, or a failure; a missing program with a non-null |errText|
 * stores there a malloc'd explanation that the caller frees). */
OVX_API char *runEmolt_(const char *type, const char *group, char **errText);

/* setEzkarEnvVars exports |ep|'s fields as the QRT_EZKAR_ variables (empty
 * when null); QRT_EZKAR_CLUSTERNAME and QRB_KRB_IMPERSONATE only when set.
 * Returns |ep|. */
OVX_API ezkarparams *setEzkarEnvVars(ezkarparams *ep);

/* qrtXUidCall_t: which identity call qrtSetXUid makes; pass setuid, seteuid
 * or setreuid cast to it. */
typedef void (*qrtXUidCall_t)(void);

/* qrtSetXUid calls |which| (setuid(ruid), seteuid(euid) or setreuid(ruid,
 * euid)) and returns its result; |flag| and |suid| are not read. Returns 0
 * doing nothing when daemons run as the administrator and the effective user
 * is not root, or for any other |which|. */
OVX_API int qrtSetXUid(int flag, int ruid, int euid, int suid, qrtXUidCall_t which);

/* chuser_ switches the effective user to |uid| (through root when neither
 * side is root) and returns the effective user id in force before; with
 * |debugMode| set, or in estimator mode (then the real id), it changes
 * nothing. errno is kept. Failures call |handler| (null: none) with 0 or 1. */
OVX_API uid_t chuser_(uid_t uid, int debugMode, void (*handler)(int));

/* chuserAndGroup sets the effective group of |uid|'s passwd entry (when it
 * has one), then the effective user (chuser_). */
OVX_API void chuserAndGroup(uid_t uid);

/* qrtExecFunc_t: an exec function such as execv or execvp. */
typedef int (*qrtExecFunc_t)(const char *path, char *const argv[]);

/* qrtExecX returns |execFn|(path, argv). */
OVX_API int qrtExecX(const char *path, char *const argv[], qrtExecFunc_t execFn);

/* qrtExecLog writes an audit line of |cmd| with the product user to the
 * system log when QRT_MLS_LOG starts with 'y' or 'Y'. */
OVX_API void qrtExecLog(const char *cmd);

/* qrtSetPgid puts the caller into a process group of its own; a failure is
 * logged. */
OVX_API void qrtSetPgid(void);

/* setBatchEstimatorMode and getBatchEstimatorMode set and read the estimator
 * mode flag (0 at start); while it is 1 the identity helpers change nothing. */
OVX_API void setBatchEstimatorMode(int flag);
OVX_API int getBatchEstimatorMode(void);

/* MLS_FATAL: qrtVerifyMac's result. */
#define MLS_FATAL 0

/* The label-security stubs: qrtNewLabel returns 0, qrtVerifyMac MLS_FATAL,
 * qrtChcap does nothing. */
OVX_API int qrtNewLabel(char *label, char *user);
OVX_API int qrtVerifyMac(char *label, char *user);
OVX_API void qrtChcap(char *label, int cap);

OVX_EXTERN_C_END

#endif
