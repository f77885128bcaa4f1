/* lib.logmask.h: log levels, the log mask, and the log classes. */
#ifndef OVX_LIB_LOGMASK_H
#define OVX_LIB_LOGMASK_H

#include <syslog.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Levels 0 (LOG_EMERG) to 7 (LOG_DEBUG) are the system log's priorities;
 * these extend the debug range. */
#define LOG_DEBUG1 8
#define LOG_DEBUG2 9
#define LOG_DEBUG3 10

/* The bit of each log class in logclass. Some classes share a bit. The top
 * bit is unsigned: test it as (logclass & LC_XDRVERSION), never compare
 * logclass with it. */
#define LC_SCHED         0x1
#define LC_EXEC          0x2
#define LC_TRACE         0x4
#define LC_COMM          0x8
#define LC_XDR           0x10
#define LC_CHKPNT        0x20
#define LC_FILE          0x80
#define LC_AFS           0x100
#define LC_AUTH          0x200
#define LC_HANG          0x400
#define LC_MULTI         0x800
#define LC_SIGNAL        0x1000
#define LC_DCE           0x2000
#define LC_ZOP           0x4000
#define LC_MEMORY        0x4000
#define LC_SYS           0x8000
#define LC_JLIMIT        0x10000
#define LC_FAIR          0x20000
#define LC_PREEMPT       0x40000
#define LC_PEND          0x80000
#define LC_ESHIVD        0x100000
#define LC_LOADINDX      0x200000
#define LC_RESOURCE      0x200000
#define LC_JGRP          0x400000
#define LC_JARRAY        0x800000
#define LC_MPI           0x1000000
#define LC_EVAQ          0x2000000
#define LC_M_LOG         0x4000000
#define LC_PERFM         0x8000000
#define LC_DLOG          0x10000000
#define LC_HPC           0x20000000
#define LC_XDRVERSION    0x80000000U
#define LC_ADVRSV        0x10000000
#define LC_RESREQ        0x4000000

/* The index of each log class in logclassArray. The classes after
 * LC2_RESREQ have no bit in logclass and show only there. */
enum logClassIndex {
  LC2_SCHED                    = 1,
  LC2_EXEC                     = 2,
  LC2_TRACE                    = 3,
  LC2_COMM                     = 4,
  LC2_XDR                      = 5,
  LC2_CHKPNT                   = 6,
  LC2_FILE                     = 9,
  LC2_AFS                      = 10,
  LC2_AUTH                     = 11,
  LC2_HANG                     = 12,
  LC2_MULTI                    = 13,
  LC2_SIGNAL                   = 14,
  LC2_DCE                      = 15,
  LC2_ZOP                      = 16,
  LC2_MEMORY                   = 17,
  LC2_SYS                      = 18,
  LC2_JLIMIT                   = 19,
  LC2_FAIR                     = 20,
  LC2_PREEMPT                  = 21,
  LC2_PEND                     = 22,
  LC2_ESHIVD                   = 23,
  LC2_LOADINDX                 = 24,
  LC2_RESOURCE                 = 25,
  LC2_JGRP                     = 26,
  LC2_JARRAY                   = 27,
  LC2_MPI                      = 28,
  LC2_EVAQ                     = 29,
  LC2_M_LOG                    = 30,
  LC2_PERFM                    = 31,
  LC2_DLOG                     = 32,
  LC2_HPC                      = 33,
  LC2_XDRVERSION               = 35,
  LC2_ADVRSV                   = 37,
  LC2_RESREQ                   = 38,
  LC2_USER1                    = 39,
  LC2_USER2                    = 40,
  LC2_SCHMOD_DEFAULT           = 41,
  LC2_SCHMOD_FCFS              = 42,
  LC2_SCHMOD_FAIRSHARE         = 43,
  LC2_SCHMOD_LIMIT             = 44,
  LC2_SCHMOD_PARALLEL          = 45,
  LC2_SCHMOD_RESERVE           = 46,
  LC2_SCHMOD_ZQM               = 47,
  LC2_SCHMOD_PREEMPTION        = 48,
  LC2_SCHMOD_ADVRSV            = 49,
  LC2_SCHMOD_PS                = 50,
  LC2_SCHMOD_APS               = 51,
  LC2_SCHMOD_CPUSET            = 52,
  LC2_GUARANTEE                = 53,
  LC2_INTERNAL_TEST            = 54,
  LC2_LIVECONF                 = 55,
  LC2_PERFTIME                 = 56,
  LC2_ZQM_RESOURCE             = 57,
  LC2_KRB                      = 59,
  LC2_FQ                       = 60,
  LC2_CGROUP                   = 61,
  LC2_TOPOLOGY                 = 62,
  LC2_AFFINITY                 = 63,
  LC2_QRT_KWE                  = 64,
  LC2_G_FAIR                   = 65,
  LC2_HOST_POWER               = 66,
  LC2_FANOUT                   = 67,
  LC2_VORPEX                   = 68,
  LC2_EAS                      = 69,
  LC2_DAS                      = 70,
  LC2_EST                      = 71,
  LC2_JOBINFO_CACHE            = 72,
  LC2_RC                       = 73,
  LC2_DOCKER                   = 74,
  LC2_CONTAINER                = 74,
  LC2_QCX                      = 75,
  LC2_JDL                      = 76,
  LC2_GPU                      = 77,
  LC2_PLAN                     = 78,
  LC2_K8S                      = 79,
  LC2_DOCKER_JOB_EXEC_TRACE    = 80,
  LC2_HATTR                    = 81,
  LC2_GL                       = 82,
  LC2_ASKEDPTR_CACHE           = 83
};

/* LOG_CLASS_FLAGS: the number of entries of logclassArray. */
#define LOG_CLASS_FLAGS 1024

/* logclass: the bit set of enabled log classes (LC_ bits), 0 at start. Debug
 * lines are written only while the bit they test is set. */
OVX_API extern int logclass;

/* logclassArray: LOG_CLASS_FLAGS flags indexed by LC2_ index, '1' for an
 * enabled class and 0 for every other entry. The array belongs to the
 * library. */
OVX_API extern char *logclassArray;

/* timinglevel: above 0, timing lines are written; 0 at start. */
OVX_API extern int timinglevel;

/* getLogMask returns the log mask for the setting logMask: the mask of a
 * level name (LOG_EMERG .. LOG_DEBUG3, exact case), the LOG_WARNING mask 31
 * for a null setting, the LOG_DEBUG mask for "LOG_TRACE", and 31 for anything
 * else. *msg is set to null, or, for "LOG_TRACE" and unknown settings, to a
 * warning for the log that lives in a static buffer the next call replaces. */
OVX_API int getLogMask(char **msg, const char *logMask);

/* isLogMaskValid returns 1 when logMask is one of the eleven level names,
 * else 0 (also for null). */
OVX_API int isLogMaskValid(const char *logMask);

/* parseLogLevel stores the level of the level name logMask in *level and
 * returns 0; -1 (level untouched) for an unknown name or a null argument. */
OVX_API int parseLogLevel(const char *logMask, int *level);

/* convertInt2StrLogMask returns the level name of level, or null when it is
 * no level. The text is static. */
OVX_API const char *convertInt2StrLogMask(int level);

/* qr_setlogmask sets the log mask to maskpri, also as the system log's
 * priority mask, and returns the system's previous mask. */
OVX_API int qr_setlogmask(int maskpri);

/* getCurLogMask returns the current log mask (0 until a log is opened or a
 * mask is set: nothing is written). */
OVX_API int getCurLogMask(void);

/* checkLogMask returns 1 when the current mask is at least the mask of level
 * (the bits 0 to level), else 0; 0 for a negative level. */
OVX_API int checkLogMask(int level);

/* getLogClass_ replaces the log classes and the timing level: logclass and
 * logclassArray from the blank-separated class names in classes (unknown
 * names are ignored), timinglevel from timing when it is a decimal integer.
 * Either may be null, which clears it. The class word is also handed to the
 * name-service cache. Returns 0. */
OVX_API int getLogClass_(const char *classes, const char *timing);

/* getCurLogClass returns logclass. */
OVX_API int getCurLogClass(void);

OVX_EXTERN_C_END

#endif
