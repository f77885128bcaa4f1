/* lib.xdrmisc.h: codecs of records that several of the product's daemons
 * and commands exchange: a job's resource usage (a base record in three
 * generations and an extension) and processes, the system resource-usage
 * record, file status, a ticket text, a 64-bit resource limit, parameter
 * lists and the debug request that switches a daemon's logging.
 *
 * Each codec takes the stream, the record and the message header, encodes,
 * decodes or frees as the stream's mode says, and returns 1 on success and
 * 0 on failure. Fields a later protocol version added are read only from a
 * sender whose header version has them and written only when
 * clientXdrVersion is -1 or has them. Counts from the wire are checked
 * against what the stream still holds before anything is allocated; a
 * decode that fails leaves a record that the free mode releases (the
 * variable-size ones hold nothing allocated then). */
#ifndef OVX_LIB_XDRMISC_H
#define OVX_LIB_XDRMISC_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>
#include <sys/stat.h>

#include "lib.misc.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* QRT_HDR_NO_POWER: a flag of the header's reserved1: the sender of
 * xdr_jRusage3 wrote no power and no hardware counters. */
#define QRT_HDR_NO_POWER 0x4

/* pidInfo: one process of a job. */
typedef struct pidInfo {
  int pid;
  int ppid;
  int pgid;
  int jobid;
} pidInfo;

/* hwCounters: the hardware counters of a job, by index. */
enum hwCounters {
  HOST_UNHALTED_CORE_CYCLES = 0,
  HOST_INSTRUCTIONS_RETIRED = 1,
  HOST_UNC_LLC_MISS_READ = 2,
  HOST_UNC_QMC_WRITES_FULL_ANY = 3,
  HOST_GFLOPS = 4,
  MAX_HARDWARE_COUNTERS = 5
};
typedef double HardwareCounters_T[MAX_HARDWARE_COUNTERS];

/* jRusage: the resource usage of a job. The record owns pidInfo and pgid. */
typedef struct jRusage {
  int64_t mem;   /* sent as 32 bits: a larger value as 0 */
  int64_t swap;
  int64_t utime; /* sent as a low word early and a high word at the end */
  int64_t stime;
  int npids;
  struct pidInfo *pidInfo;
  int npgids;
  int *pgid;
  int nthreads;  /* xdr_jRusage2 only */
  float unused_power;
  double power;  /* generations 2 and 3 as a float, the extension as a double */
  HardwareCounters_T hwCounters;
  int nHwCounters; /* the extension */
  float cpuUT;   /* cpuUT to KVP travel in none of these codecs */
  float ioRate;
  float diskIORate;
  int64_t io;
  int64_t diskIO;
  int64_t deltaIO;
  int64_t deltaDiskIO;
  KVPair KVP;
} jRusage;

/* qrtRusage: the system resource-usage record, nineteen doubles. */
typedef struct qrtRusage {
  double ru_utime, ru_stime, ru_maxrss, ru_ixrss, ru_ismrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt,
      ru_nswap, ru_inblock, ru_oublock, ru_ioch, ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw,
      ru_exutime;
} qrtRusage;

/* KTEXT_ST: a ticket text of at most QRT_KTEXT_LEN bytes; KTEXT points to
 * one. */
#define QRT_KTEXT_LEN 1250
typedef struct KTEXT_ST {
  int length;
  unsigned char dat[QRT_KTEXT_LEN];
  int64_t mbz; /* must be zero */
} KTEXT_ST;
typedef KTEXT_ST *KTEXT;

/* qrtLimit: a 64-bit soft and hard limit in 32-bit halves. */
typedef struct qrtLimit {
  unsigned int rlim_curl;
  unsigned int rlim_curh;
  unsigned int rlim_maxl;
  unsigned int rlim_maxh;
} qrtLimit;

/* param_entry: one parameter; flags bit 0: value present, bit 1:
 * default_value present. The entry owns its strings. */
typedef struct param_entry {
  int flags;
  char *key;
  char *value;
  char *default_value;
} param_entry;

/* PKVP: a parameter list; it owns daemon_time and the entries. */
typedef struct params_key_value_pair {
  int num_params;
  char *daemon_time;
  param_entry *param;
} params_key_value_pair, PKVP;

/* debugReq: a request to change a daemon's logging. */
#define QRT_DEBUG_HOSTNAME_LEN 256
#define QRT_DEBUG_LOGFILE_LEN 1024
typedef struct debugReq {
  int opCode;
  int level;
  int logClass;
  int options;
  char *hostName;
  char logFileName[QRT_DEBUG_LOGFILE_LEN];
  char *logClassStr;
  int logQueSize;
} debugReq;

/* xdr_pidInfo: four ints. xdrsize_pidInfo: 16, 0 for null. */
OVX_API bool_t xdr_pidInfo(XDR *xdrs, pidInfo *pi, struct QRTHeader *hdr);
OVX_API int xdrsize_pidInfo(pidInfo *pi);

/* xdr_jRusage: the base record: mem and swap as words, the low halves of
 * utime and stime, the processes and process groups (each an element), the
 * high halves. Decoding allocates the arrays; after a failed decode the
 * record holds none and both counts are 0. Free mode frees the arrays and
 * zeroes the counts. */
OVX_API bool_t xdr_jRusage(XDR *xdrs, jRusage *ru, struct QRTHeader *hdr);
/* xdr_jRusage2: the base, nthreads (not for a header below version 13),
 * power as a float (from 28), four counters (from 29). A decoder needs the
 * header. */
OVX_API bool_t xdr_jRusage2(XDR *xdrs, jRusage *ru, struct QRTHeader *hdr);
/* xdr_jRusage3: the base, power and four counters, which neither side codes
 * when the header carries QRT_HDR_NO_POWER. A decoder needs the header. */
OVX_API bool_t xdr_jRusage3(XDR *xdrs, jRusage *ru, struct QRTHeader *hdr);
/* Size bounds: 0 for null. */
OVX_API int xdrsize_jRusage2(jRusage *ru);
OVX_API int xdrsize_jRusage3(jRusage *ru);
/* xdr_jRusageExtension: from version 30, power as a double, the counter
 * count (5 when encoding) and the counters; a decoder keeps five and reads
 * past more. The header is required; below 30 nothing travels. */
OVX_API bool_t xdr_jRusageExtension(XDR *xdrs, jRusage *ru, struct QRTHeader *hdr);
OVX_API int xdrsize_jRusageExtension(jRusage *ru);
/* The halves of a 64-bit usage time: the low word (unsigned from version
 * 34, sign-extended before) and, for version 34 and later, the high word. */
OVX_API bool_t xdr_rusage_time_low_half(XDR *xdrs, int64_t *t, struct QRTHeader *hdr);
OVX_API bool_t xdr_rusage_time_high_half(XDR *xdrs, int64_t *t, struct QRTHeader *hdr);

/* xdr_qrtRusage: the nineteen doubles in order. */
OVX_API bool_t xdr_qrtRusage(XDR *xdrs, qrtRusage *ru);
/* xdr_stat: eleven words (device, inode, mode, links, owner, group, device
 * number, size and the seconds of the three times), each field cut to 32
 * bits when encoding and sign-extended when decoding. A decode fills the
 * record only when it succeeds; the fields that do not travel become 0. */
OVX_API bool_t xdr_stat(XDR *xdrs, struct stat *st, struct QRTHeader *hdr);
/* xdr_ktext: the length, then the bytes as a counted block of that length
 * (at most QRT_KTEXT_LEN). A decode fills the record only when it
 * succeeds, with mbz 0. */
OVX_API bool_t xdr_ktext(XDR *xdrs, KTEXT ktext, struct QRTHeader *hdr);
/* xdr_qrtLimit: the four words in order. */
OVX_API bool_t xdr_qrtLimit(XDR *xdrs, qrtLimit *lim, struct QRTHeader *hdr);

/* xdr_param_entry: flags (recomputed when encoding), key (a null key cannot
 * be encoded), then value and default_value when flagged. Decoding zeroes
 * the entry first; free mode frees the strings and nulls them. */
OVX_API bool_t xdr_param_entry(XDR *xdrs, param_entry *pe, struct QRTHeader *hdr);
OVX_API int xdrsize_param_entry(param_entry *pe);
/* xdr_PKVPs: num_params, daemon_time, then each entry as an element. A
 * failed decode releases all it decoded and leaves num_params 0. Free mode
 * releases the entries, daemon_time and the array. */
OVX_API bool_t xdr_PKVPs(XDR *xdrs, PKVP *pkvp, struct QRTHeader *hdr);
OVX_API int xdrsize_PKVPs(PKVP *pkvp);

/* xdr_debugReq: four ints, the host name (at most 255 characters), the log
 * file name (at most 1023), from version 24 the log-class string, from 34
 * the log queue size. A decoded record's hostName and logClassStr belong to
 * the codec and stay valid until its next decode; the caller does not free
 * them, and free mode does nothing. Decodes must not overlap. */
OVX_API bool_t xdr_debugReq(XDR *xdrs, debugReq *req, struct QRTHeader *hdr);

OVX_EXTERN_C_END

#endif
