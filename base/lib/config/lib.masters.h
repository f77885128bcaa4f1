/* lib.masters.h: configuration fetched from the master daemon, and the list
 * of master candidates (QRT_MASTER_LIST or OVX_MASTER_LIST).
 *
 * One thread at a time: the list, the caches and the counters are
 * process-wide. */
#ifndef OVX_LIB_MASTERS_H
#define OVX_LIB_MASTERS_H

#include "lib.misc.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* getvaqconfTries: how often a failed fetch is retried (90 at start;
 * OVX_GETCONF_MAX above 0 replaces it). */
OVX_API extern int getvaqconfTries;

/* masterOvxEnabled: 1 until a fetched text sets QRT_ENABLE_OVX to "N" in any
 * case. */
OVX_API extern int masterOvxEnabled;

/* getConfFromVaq makes QRT_GET_CONF and OVX_GET_CONF equal (the layer's side
 * winning) and returns 1 when OVX_GET_CONF is "VAQ" in any case and fetching
 * is allowed (setCallvaq), else 0. */
OVX_API int getConfFromVaq(void);

/* setCallvaq allows (non-zero, the start value) or forbids (0) fetching the
 * configuration from the master daemon. */
OVX_API void setCallvaq(int value);

/* readvaqconfenv asks the master daemon for the text of ovx.conf (while the
 * layer is enabled) or qrt.conf, retrying getvaqconfTries times 10 seconds
 * apart, and stores each line's value in |list1| and |list2| where the row
 * has none yet: a value from the local files, or from an earlier line, is
 * never replaced. 0; -1 with qrerrno 116 (orchestration-layer mode) or 109
 * when no server hosts or master list are configured or the master never
 * answered, 83 when the reply carries no text, 23 when memory runs out, the
 * code of the first bad line (its number in errLineNum_; the good lines are
 * stored), or after an error line when the master's QRT_ENABLE_OVX differs
 * from this host's. */
OVX_API int readvaqconfenv(config_param *list1, config_param *list2);

/* initMasterList_ builds the list of master candidates once: the official
 * names of the words of the master list, in order, without "localhost",
 * names that do not resolve and second names of one host (each refused with
 * qrerrno 15). Without a master list every host is a candidate. 0; -1 with
 * qrerrno 10 when no candidate remains or the own host's name is unknown, 23
 * when memory runs out. */
OVX_API int initMasterList_(void);

/* isAMasterCandidate returns 1 when a candidate has the short name of
 * |hostName| (equalHost_), else 0, also for null. */
OVX_API int isAMasterCandidate(const char *hostName);

/* getMasterCandidateNoByName_ returns the position of the first candidate
 * with the short name of |hostName|, or -1. */
OVX_API short getMasterCandidateNoByName_(const char *hostName);

/* getMasterCandidateNameByNo_ returns the candidate at |position| (library
 * storage; null for an emptied slot or a position outside the list). */
OVX_API char *getMasterCandidateNameByNo_(short position);

/* getNumMasterCandidates_ returns the number of candidates;
 * getIsMasterCandidate_ 1 when the own host is one (or no list is set). */
OVX_API int getNumMasterCandidates_(void);
OVX_API int getIsMasterCandidate_(void);

/* getMasterCandidateList stores the library's array of candidates in *list
 * (null when there are none) and returns their number; 0 for a null address.
 * The caller neither frees nor changes it. */
OVX_API int getMasterCandidateList(char ***list);

/* freeupMasterCandidate_ frees the candidate at |position| and leaves its
 * slot null; a position outside the list is ignored. */
OVX_API void freeupMasterCandidate_(short position);

/* isFirstMaster returns 1 when |hostName| has the short name of the first
 * word of the master list, else 0 (also without a list). */
OVX_API int isFirstMaster(const char *hostName);

/* isDaemonsRunAsAdminConfigured returns 1 when QRT_DAEMONS_RUN_AS_ADMIN is
 * "Y" in any case, else 0; isDaemonsRunAsAdmin returns 1 when it is and the
 * own host is a master candidate (the list is built first). Both decide at
 * their first call. */
OVX_API int isDaemonsRunAsAdminConfigured(void);
OVX_API int isDaemonsRunAsAdmin(void);

OVX_EXTERN_C_END

#endif
