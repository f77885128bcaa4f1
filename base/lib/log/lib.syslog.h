/* lib.syslog.h: log files and log lines.
 *
 * A program opens its log once with _qr_openlog and then writes through
 * qr_syslog from anywhere. Lines go to standard error when the log was opened
 * with that flag, else to the file "<dir>/<ident>.log.<host>", and to the
 * system log when there is no directory, no host name or no usable file.
 * Nothing is written until a log is opened or a mask is set (lib.logmask.h).
 *
 * The format of every write follows the markers of err_str_ (lib.err.h): the
 * first "%M" becomes the library error text, or, when there is none, the first
 * "%m" (else "%k") the text of the errno the caller had on entry. Formats
 * begin with "%s: " filled with the caller's function name. */
#ifndef OVX_LIB_SYSLOG_H
#define OVX_LIB_SYSLOG_H

#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include "lib.logmask.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Destinations of log_dest (one destination shared by the three logs). */
#define LOG_DEST_SYSLOG 0
#define LOG_DEST_FILE 1
#define LOG_DEST_STDERR 2

/* QR_LOGFILE_LEN: the size of the log-file name, log-directory and
 * _qr_getSysLogInfo buffers (names hold up to QR_LOGFILE_LEN - 1 characters). */
#define QR_LOGFILE_LEN 1024

/* LOG_VERSION: the version text written in every line, "3.4.0" at start.
 * setLogVersion stores the caller's pointer; the text must outlive its use. */
OVX_API extern const char *LOG_VERSION;

/* estMode: the estimator log mode, 0 off (start), 1 on, 2 on with the real
 * time in angle brackets before each message. */
OVX_API extern int estMode;

/* Opening. |ident_src| is the program name (its part after the last '/' is
 * the identity), |path| the log directory (null or empty: the system log),
 * |use_stderr| non-zero to write the main log to standard error, |logMask|
 * the mask setting (a level name such as "LOG_INFO"; null gives LOG_WARNING).
 * Each sets the shared mask and destination and runs with the effective user
 * set to the real user. A directory in which the file cannot be opened moves
 * the log to the library's temporary directory; a file that is not a regular
 * file with exactly one link, or no usable file at all, moves it to the system
 * log. None reports failure. */

/* _qr_openlog: opens the main log "<path>/<ident>.log.<host>". */
OVX_API void _qr_openlog(const char *ident_src, const char *path, int use_stderr,
                         const char *logMask);
/* _qr_openperflog: opens the performance log "<path>/<ident>.perflog.<host>". */
OVX_API void _qr_openperflog(const char *ident_src, const char *path, int use_stderr,
                             const char *logMask);
/* _qr_openquerylog: opens the query log "<path>/<ident>.querylog.<host>". */
OVX_API void _qr_openquerylog(const char *ident_src, const char *path, int use_stderr,
                              const char *logMask);

/* Writing. |level| is LOG_EMERG (0) to LOG_DEBUG3 (10); a level the mask does
 * not hold writes nothing. None reports failure: a file that cannot be used
 * sends the line to the system log. errno is the caller's again on return. */

/* qr_syslog: a line in the main log. */
OVX_API void qr_syslog(int level, const char *fmt, ...);
/* qr_perflog: a line in the performance log. */
OVX_API void qr_perflog(int level, const char *fmt, ...);
/* qr_querylog: a line in the query log ("<time> <message> "), never
 * suppressed as a repeat. */
OVX_API void qr_querylog(int level, const char *fmt, ...);
/* qr_errlog: a line without level on the caller's stream |fp|, through the
 * same repeat suppression as the logs; not filtered by the mask. */
OVX_API void qr_errlog(FILE *fp, const char *fmt, ...);

/* verrlog_: the line writer behind the logs, standard error and qr_errlog:
 * writes "<time> <pid> <level> <version> <message>\n" on |fp| (without the
 * level when |level| is negative), unless it repeats the last line written on
 * any stream within 599 seconds, in which case it is only counted; the count
 * is reported before the next line written. */
OVX_API void verrlog_(int level, FILE *fp, const char *fmt, va_list ap);
/* verrlogQuery_: writes the query-log line "<time> <message> \n" on |fp|. */
OVX_API void verrlogQuery_(FILE *fp, const char *fmt, va_list ap);

/* Control and inspection. */

/* qr_closelog: closes the system-log connection when that is the
 * destination. */
OVX_API void qr_closelog(void);
/* qr_closelog_ext: empties the main log name; later main-log lines go to the
 * system log. */
OVX_API void qr_closelog_ext(void);
/* qr_changeDrqLog: when |change| is 1, a main log file is in use and the mask
 * is not a debug mask, gives the file mode 0644 and sets the destination to
 * the system log, so that the next file write returns to the file. */
OVX_API void qr_changeDrqLog(int change);
/* qr_setlogRotation: rotate the main log above |size| megabytes, keeping
 * |backup| copies; ignored unless both are above 0. */
OVX_API void qr_setlogRotation(int size, int backup);
/* qr_rotatelog: the rotation check of the main log; see qr_rotatelog_r. */
OVX_API int qr_rotatelog(void);
/* qr_rotatelog_r: records the current time in *|lastRotateTime| (when not
 * null) and, when rotation is on and |logfile| is larger than |logmaxsize|
 * megabytes, removes copy "<logfile>.<logbackup>", moves each copy k-1 to k
 * and the file to "<logfile>.1". |dirpath| and |logident| are not used.
 * Returns 0, or -1 when the file's status cannot be read. */
OVX_API int qr_rotatelog_r(const char *logfile, int logmaxsize, int logbackup,
                           const char *dirpath, const char *logident, time_t *lastRotateTime);
/* _qr_getSysLogInfo: copies the main log name, the 9-character system-log
 * identity and the log directory into the caller's QR_LOGFILE_LEN-byte
 * buffers and the rotation settings into the two integers (null arguments
 * are skipped). Returns 0. */
OVX_API int _qr_getSysLogInfo(char *file, char *ident, char *dir, int *maxsize, int *backup);
/* getLogFile: the main log name buffer (empty: the system log); it belongs to
 * the library. */
OVX_API char *getLogFile(void);
/* setLogFile: replaces the main log name. Null, or a name of QR_LOGFILE_LEN
 * characters or more (which, cut, would name another file), empties it. */
OVX_API void setLogFile(const char *logFilePath);
/* setLogVersion: makes |LogVersion| (not copied) the version of every line. */
OVX_API void setLogVersion(const char *LogVersion);
/* setLog_dest, getLog_dest: set and read the destination (LOG_DEST_*). */
OVX_API void setLog_dest(unsigned int log_dt);
OVX_API unsigned int getLog_dest(void);
/* setEstimatorLogMode: 0 turns the estimator mode off; any other value turns
 * it on, as 2 when the mask holds the LOG_DEBUG bit, else 1. */
OVX_API void setEstimatorLogMode(int mode);
/* getEstimatorLogMode: estMode. */
OVX_API int getEstimatorLogMode(void);

/* Helpers that live with the logger. */

/* argvmsg_: the first |argc| arguments joined with single blanks, cut to 127
 * characters, in a static buffer that the next call replaces. */
OVX_API char *argvmsg_(int argc, char **argv);

struct clusterConf;
struct sharedConf;
/* findMyQrtCluster: the record of the cluster file |clusterFile|, read with
 * the shared definitions of |mySharedConf|, when the own host is one of its
 * hosts; null when it is not (qrerrno unchanged), when the own host name is
 * unknown, or when the file cannot be read (qrerrno set, 25 when the reader
 * left it 0). The record belongs to the cluster-file reader and stays valid
 * until its next read. A null mySharedConf gives null with qrerrno 3. */
OVX_API struct clusterConf *findMyQrtCluster(char *clusterFile, struct sharedConf *mySharedConf);

/* localCopyFile: copies |ifile| to |ofile| (created, or truncated when it is
 * a regular file; a symbolic link at ofile is refused). 0 on success; -1 when
 * both are the same pointer, a file cannot be opened, ifile is no regular
 * file (a link to one will do; a FIFO is refused without waiting, and ofile
 * is left alone), or a read, write or close fails. */
OVX_API int localCopyFile(const char *ifile, const char *ofile);
/* createFile: does nothing and returns -100. */
OVX_API int createFile(const char *name, uid_t uid, gid_t gid, mode_t mode, int flag);

/* getAdminID_r: the owner that a root process gives its new log files: the
 * user of OVX_LOGFILE_OWNER, else QRT_LOGFILE_OWNER, else the owner of
 * ovx.conf (in $OVX_CONFDIR or /etc; skipped when QRT_ENABLE_OVX is "n") or
 * of qrt.conf (in $QRT_ENVDIR or /etc). 0 with the ids stored through |uid|
 * and |gid|; -1 when there is none. */
OVX_API int getAdminID_r(uid_t *uid, gid_t *gid);

/* Audit hooks, which do nothing: qr_CC_openAudit returns 2, the others 0. */
OVX_API int qr_CC_openAudit(void);
OVX_API int qr_CC_doAudit(void);
OVX_API int qr_CC_logEvent(int event_type, const char *format, ...);
OVX_API int qr_CC_bkConfig(void);

OVX_EXTERN_C_END

#endif
