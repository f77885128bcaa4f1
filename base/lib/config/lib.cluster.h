/* lib.cluster.h: the reader of a cluster definition file.
 *
 * A cluster definition file (qrt.cluster.<cluster>, or the orchestration
 * layer's ovx.cluster.<cluster>) is read in Begin/End sections
 * (lib.sections.h): ClusterManager and ClusterAdmins name the administrators,
 * Host lists the hosts with their static attributes, ResourceMap places
 * shared resources on hosts. A bad row or section is logged and passed over.
 * Nothing here is reentrant. */
#ifndef OVX_LIB_CLUSTER_H
#define OVX_LIB_CLUSTER_H

#include "lib.records.h"
#include "lib.sections.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qr_readcluster_ex reads the cluster file fname against the cluster-wide
 * definitions info (as qr_readshared returns them) and returns the library's
 * one clusterConf record, emptied and refilled by every read; the record and
 * all it points to stay valid until the next read. lookupAdmins non-zero
 * resolves administrator words against the user and group databases and
 * requires an administrator section. Null with qrerrno 80 for a null
 * argument or a file that cannot be opened, 23 when memory runs out, 0 when
 * lookupAdmins asks for administrators and the file has none; null with
 * qrerrno as the section readers left it when a section failed in a file
 * with hosts. A file without hosts gives the record (message 5104). */
OVX_API clusterConf *qr_readcluster_ex(char *fname, qrInfo *info, int lookupAdmins);

/* qr_readcluster is qr_readcluster_ex with lookupAdmins 1. */
OVX_API clusterConf *qr_readcluster(char *fname, qrInfo *info);

/* getmyclustername returns the element of cls (the caller's string) whose
 * cluster file lists the own host, trying ovx.cluster.<name> in the
 * orchestration layer's configuration directory before qrt.cluster.<name>
 * in QRT_CONFDIR for each name in order; null when none does (message 5193)
 * or the environment cannot be loaded. */
OVX_API char *getmyclustername(char **cls, int numCls, qrInfo *info);

/* initkeylist empties the keys of entries 0 to m - 1 of keyList (an empty
 * key names no column), clears val and position of entries 0 to n - 1, and
 * fills keys from entry 0 with the load-index names: those of info's
 * resource table that are dynamic and numeric, at most info->numIndx of
 * them, storing each one's table position in loc (when not null); with a
 * null info, the dynamic rows of the built-in resources. */
OVX_API void initkeylist(keymap *keyList, int *loc, int m, int n, qrInfo *info);

/* freekeyval frees the val of every entry up to the end entry and sets it
 * to null. */
OVX_API void freekeyval(keymap *keylist);

/* convertNegNotation_ expands every all-but group "[all ~h1 ~h2 ...]" of
 * the heap string *value (replaced by a new one) against the hosts of
 * array: each group becomes the hosts of array that none of its "~" words
 * names (equalHost_), in array order; "all" counts only as the first word
 * after "[". array keeps the hosts that no group excluded. Returns the
 * number of hosts the groups kept (at least 1), 0 when a group excluded
 * every host (its list is then empty), or a negative value, *value and
 * array unchanged, for a syntax error (no all-but group, no closing
 * bracket, a "~" not followed by a letter or digit) or exhausted memory
 * (qrerrno 23). When negativeHostNamesAddr is not null it receives a heap
 * array of the excluded names (freed with freeSA_, or with free when
 * *nNegativeHostNamesAddr is 0). */
typedef struct HostsArray {
  int size;
  char **hosts;
} HostsArray;
OVX_API int convertNegNotation_(char **value, HostsArray *array, char ***negativeHostNamesAddr,
                                int *nNegativeHostNamesAddr);

/* freeSA_ frees the first num strings of list and list; nothing for a null
 * list or a num that is not positive. */
OVX_API void freeSA_(char **list, int num);

OVX_EXTERN_C_END

#endif
