/* lib.profile.h: the function profiler.
 *
 * An instrumented site keeps an int marker in static storage, 0 at start; its
 * address names the site. When funcProfile_trackTime says the site's timing
 * level is tracked, the site calls funcProfile_enterFunc before its work and
 * funcProfile_leaveFunc after it with its display name and the measured real,
 * user and system microseconds. The profiler accumulates count, minimum,
 * maximum and total per thread and per call path (the chain of sites open at
 * that moment); funcProfile_dump writes one "PROFILE" line per path whose real
 * time is large enough and starts a new interval. The state is process-wide
 * and unsynchronised, like the rest of the base library. */
#ifndef OVX_LIB_PROFILE_H
#define OVX_LIB_PROFILE_H

#include <sys/types.h>
#include <time.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Bits of funcProfileParams.flags. */
#define FUNC_PROFILE_ENABLE 0x1
#define FUNC_PROFILE_TIMELEVEL 0x2
#define FUNC_PROFILE_INTERVAL 0x4
#define FUNC_PROFILE_THRESHOLD 0x8
#define FUNC_PROFILE_LOGLEVEL 0x10
#define FUNC_PROFILE_LOGFUNC 0x20

/* funcProfileLogFunc_t: a log writer with the signature of qr_syslog. */
typedef void (*funcProfileLogFunc_t)(int level, const char *fmt, ...);

/* funcProfileParams: the settings handed to funcProfile_init; a field counts
 * only when its bit is set in |flags|. */
typedef struct funcProfileParams {
  int flags;
  int timeLevel;
  int interval;  /* seconds */
  float threshold;
  int logLevel;
  funcProfileLogFunc_t logfunc;
} funcProfileParams;

/* The process-wide settings, with their start values: the timing level below
 * which calls are tracked (5), the dump interval in seconds (300), the share
 * of the interval a path's real time must reach to be reported (0.01), the
 * level (LOG_INFO) and writer (qr_syslog) of the report. */
OVX_API extern int funcProfileTimeLevel;
OVX_API extern int funcProfileInterval;
OVX_API extern float funcProfileThreshold;
OVX_API extern int funcProfileLogLevel;
OVX_API extern funcProfileLogFunc_t funcProfileLogFunc;
/* funcProfileEnabled: 1 while profiling is on, 0 at start. */
OVX_API extern int funcProfileEnabled;
/* funcProfileStartTime: the start of the current interval (seconds since the
 * epoch). */
OVX_API extern time_t funcProfileStartTime;
/* myPid: the process that enabled (or last cleared) profiling. */
OVX_API extern pid_t myPid;

/* funcProfile_parseConfig clears *pParam and parses |str| into it: "n" (any
 * case) leaves everything off, "y" sets only the enable bit, anything else
 * sets the enable bit and reads keyword[value] pairs (TIME_LEVEL, INTERVAL,
 * THRESHOLD, LOG_LEVEL, any case). Returns 0; -1 for a null |str| or |pParam|,
 * or with *pParam cleared and *msg (when |msg| is not null) pointing at a
 * static error text for the first bad pair. */
OVX_API int funcProfile_parseConfig(const char *str, funcProfileParams *pParam, const char **msg);

/* funcProfile_init applies the given settings and, with the enable bit, turns
 * profiling on for the rest of the process; without it nothing is turned off.
 * Returns 0; -1 for a null argument or an out-of-range setting (nothing
 * stored then). Its own messages go to qr_syslog. */
OVX_API int funcProfile_init(funcProfileParams *pParam);

/* funcProfile_enabled returns 1 while profiling is on in this process; in a
 * forked child it turns profiling off for good and returns 0. */
OVX_API int funcProfile_enabled(void);

/* funcProfile_trackTime returns 1 when profiling is on and |level| is below
 * funcProfileTimeLevel, else 0. */
OVX_API int funcProfile_trackTime(int level);

/* funcProfile_enterFunc opens the site whose marker is at |addr| in the
 * calling thread. Does nothing while profiling is off. */
OVX_API void funcProfile_enterFunc(int *addr);

/* funcProfile_leaveFunc closes the innermost open site and adds the measured
 * microseconds to the record of the call path; |name| (copied, "#" shown as
 * "!" and blanks as "_") names the site the first time. A caller that lost
 * track of its times passes zeros. Does nothing while profiling is off, for a
 * thread without open sites, or when memory runs out (the site is closed). */
OVX_API void funcProfile_leaveFunc(int *addr, const char *name, long rtime, long utime, long stime);

/* funcProfile_dump writes, through funcProfileLogFunc at funcProfileLogLevel,
 * the report of the interval since the previous dump (a line on the hooks'
 * own cost when it exceeds the threshold share, then one PROFILE line per
 * large enough call path), discards that data and starts a new interval.
 * Returns 0, or -1 when profiling is off. */
OVX_API int funcProfile_dump(void);

/* funcProfile_clear records the current process as the profiling one and
 * drops all collected data, restarting the interval. Returns 0, or -1 when
 * profiling is off. */
OVX_API int funcProfile_clear(void);

/* perodicProfileDump sleeps funcProfileInterval seconds and dumps, forever;
 * the body of a dump thread. Never returns. */
OVX_API void *perodicProfileDump(void *nothing);

OVX_EXTERN_C_END

#endif
