/* lib.initenv.h: finding and loading the configuration environment: qrt.conf
 * and ovx.conf, the sudoers files and the environment overrides, the process
 * mode flags and the temporary directory.
 *
 * One thread at a time: all of this state is process-wide and unguarded. */
#ifndef OVX_LIB_INITENV_H
#define OVX_LIB_INITENV_H

#include "lib.misc.h"
#include "ovx_api.h"
#include "tzkutil.h"

OVX_EXTERN_C_BEGIN

/* ovxEnabled: 1 while the orchestration layer is enabled (the start value),
 * 0 once qrt.conf has set QRT_ENABLE_OVX to "n". It chooses between the OVX_
 * and the QRT_ form of paired settings. */
OVX_API extern int ovxEnabled;

/* qrTmpDir_: the library's temporary directory, null until the configuration
 * load or the log opener stores the result of getTempDir_ in it. The text
 * belongs to the library. */
OVX_API extern char *qrTmpDir_;

/* ovxPreferredIPMaskList: the preferred-address masks of
 * OVX_PREFERRED_IP_MASK, built once by the first initenv_; null until then
 * or when unset. The host-entry cache reorders resolver answers with it. The
 * list belongs to the library. */
OVX_API extern TZK_IP_MASK_LIST ovxPreferredIPMaskList;

/* confFullPath: the path of the last configuration file that could not be
 * opened (qrt.conf or ovx.conf); empty until one could not. */
OVX_API extern char confFullPath[256];

/* errOfOpenQrtConf: the errno of the last failed open of qrt.conf; 0 after a
 * successful read of ovx.conf. */
OVX_API extern int errOfOpenQrtConf;

/* initenv_ loads the configuration environment. The first call of a process
 * reads qrt.conf (and, while the orchestration layer is enabled, ovx.conf)
 * into genParams_ and |userEnv|, applies the environment overrides, checks
 * the mandatory keys, reads the sudoers files into sudoParams_, makes the
 * QRT_/OVX_ pairs equal, sets the defaults and the derived settings and
 * starts the name-service cache. Later calls only read |userEnv| (null:
 * nothing) from the same files and override it from the environment.
 * |userEnv| is a list of the caller's whose values must all be null;
 * |pathname| a directory searched for qrt.conf, or null. 0 on success; -1
 * with qrerrno 3 (a value already set), 23 (memory), 24 (qrt.conf cannot be
 * opened), 25 (line too long, or QRT_CONFDIR/QRT_SERVERDIR missing), 68 (bad
 * line), 113, 114, 115 (the same for ovx.conf; 114 also for OVX_CONFDIR/
 * OVX_SERVERDIR missing in orchestration-layer mode). A first call that
 * fails to load leaves the process failed: every later call returns -1 with
 * that first code. */
OVX_API int initenv_(config_param *userEnv, char *pathname);

/* readconfenv_ reads qrt.conf and then, while the orchestration layer is
 * enabled, ovx.conf into |pList1| and |pList2| (either may be null; every
 * value must be null on entry). |confPath| null: the files are searched for;
 * a directory: qrt.conf is read from it; "/etc/ovx.sudoers" or
 * "/etc/qrt.sudoers": the sudoers files are read instead (their failures are
 * not reported). 0, or -1 with qrerrno set (3 for a list that holds a
 * value; otherwise as initenv_). */
OVX_API int readconfenv_(config_param *pList1, config_param *pList2, char *confPath);

/* qr_readconfenv reads the caller's |paramList| (values null on entry) from
 * qrt.conf and ovx.conf of |confPath| (null: searched for), falling back to
 * /etc; the environment overrides nothing here. 0, or -1 with qrerrno set as
 * readconfenv_ says. */
OVX_API int qr_readconfenv(config_param *paramList, char *confPath);

/* getQrtConfPathExt_ finds qrt.conf once per process and then answers the
 * same: the /etc copy when it exists and overrides are not allowed, else the
 * first that exists of QRT_ENVDIR's copy (not in a set-user-id or
 * set-group-id process), |dirname|'s and /etc's (taken even when missing).
 * 0 with *filename the path (library storage, valid until free4initVar) and
 * *secureFile 1 when it is the existing /etc copy, else 0 (secureFile may be
 * null); -1 with qrerrno 23 when memory runs out. */
OVX_API int getQrtConfPathExt_(char *dirname, char **filename, int *secureFile);

/* getQrtConfPath_ is getQrtConfPathExt_ without the flag. */
OVX_API int getQrtConfPath_(char *dirname, char **filename);

/* getOvxConfPath_ finds ovx.conf once per process: the first that exists of
 * the copies in OVX_ENVDIR, OVX_CONFDIR (neither read in a set-user-id or
 * set-group-id process), QRT_OVX_ENVDIR (from qrt.conf) and |dirname|, else
 * /etc/ovx.conf. 0 with *filename the path (library storage), or -1 with
 * qrerrno 23. */
OVX_API int getOvxConfPath_(char *dirname, char **filename);

/* getTempDir_ returns the library's temporary directory: the value of
 * QRT_TMPDIR in genParams_ when it names an existing directory, else the
 * environment variable TMPDIR when it names one, else "/tmp". The choice is
 * made at the first call and kept for the life of the process; it never
 * fails. The text belongs to the library: the caller neither changes nor
 * frees it. */
OVX_API char *getTempDir_(void);

/* free4initVar forgets the two cached configuration paths (the next search
 * runs again); 0. */
OVX_API int free4initVar(void);

/* getAllowOverride returns 1 when the /etc copy of qrt.conf sets
 * QRT_ENV_OVERRIDE to "y" in any case, else 0, reading that file first while
 * the answer is not known. */
OVX_API int getAllowOverride(void);

/* The process mode: isOvxMode is 1 while the program has declared itself part
 * of the orchestration layer (setOvxMode; unsetOvxMode undoes it) and the
 * layer is enabled, else 0. */
OVX_API int isOvxMode(void);
OVX_API void setOvxMode(void);
OVX_API void unsetOvxMode(void);

/* setOvxOperationMode, getOvxOperationMode: a value the host program keeps
 * here; the library does not interpret it. */
OVX_API void setOvxOperationMode(int mode);
OVX_API int getOvxOperationMode(void);

/* setDisableDNSCache takes |flag| as the process's switch when it is 0 or 1
 * (1: initenv_ does not start the name-service cache, it only sets the
 * strip-domain list) and returns |flag|; isDNSCacheDisabled returns the
 * switch, 0 until set. */
OVX_API int setDisableDNSCache(int flag);
OVX_API int isDNSCacheDisabled(void);

/* qr_checkOptionV sets QRT_INVOKE_CMD to the last path component of argv[0]
 * and, when argv[1] is exactly "-V", writes the version banner to standard
 * error and ends the process with status 0; otherwise it returns. */
OVX_API void qr_checkOptionV(int argc, char **argv);

/* isQRTVostrandCompatible returns 1 when qrt.conf of the directory in
 * QRT_ENVDIR (or /etc when it is not set) sets QRT_VOSTRAND_COMPATIBILITY to
 * "y" in any case, else 0. */
OVX_API int isQRTVostrandCompatible(void);

OVX_EXTERN_C_END

#endif
