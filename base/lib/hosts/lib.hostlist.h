/* lib.hostlist.h: condensed host lists. A name such as node[1-4,07-09]x
 * stands for node1x ... node4x, node07x, node08x, node09x; several bracket
 * groups multiply out. Failing calls set qrerrno and a result code:
 * 341 digit expected after '[', 342 after '-' or ':', 343 after ',',
 * 344 malformed name, 345 range start above its end, 346 index of 10 or more
 * characters, 347 range end shorter than its start, 348 range end with more
 * leading zeros than its start, 349 bad character after an index, 375 host
 * limit exceeded, 55 no memory. */
#ifndef OVX_LIB_HOSTLIST_H
#define OVX_LIB_HOSTLIST_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* myerr: the result code of the last memory failure of an expansion (55),
 * 0 at load. */
OVX_API extern int myerr;

/* checkHostPattern_ext returns the number of hosts that pattern stands for
 * (1 for a name without brackets; a single bracket group only), or -1 with
 * *result and qrerrno set. */
OVX_API long long checkHostPattern_ext(const char *pattern, int *result);

/* expandCondensedHosts_ext expands hosts (any number of bracket groups) into
 * a list of host names. *numHosts 0 starts a new list; the count the previous
 * call returned appends to the list that call returned. Returns the list (heap
 * blocks the caller frees, names and array) with its length in *numHosts; on
 * failure null, *numHosts 0, *result and qrerrno set, and the whole list
 * released, earlier names included. Fails with 375 when the list would hold
 * more than limit names. */
OVX_API char **expandCondensedHosts_ext(const char *hosts, int *numHosts, int limit, int *result);

/* convert_multi_to_single_range is expandCondensedHosts_ext that leaves the
 * last bracket group of each name unexpanded: a[1-2]b[3-4] gives a1b[3-4] and
 * a2b[3-4]. */
OVX_API char **convert_multi_to_single_range(const char *hosts, int *numHosts, int limit, int *result);

/* expandCondensedHostName appends the names of a single-group hostName (the
 * index texts alone when flag is not 0) to the accumulated list as
 * expandCondensedHosts_ext does, without checking it first; callers check it
 * with checkHostPattern_ext. Null, list released, *numHosts 0, myerr and
 * qrerrno set when memory runs out. */
OVX_API char **expandCondensedHostName(const char *hostName, int *numHosts, int flag);

/* expandCondensedHostName_r appends the names of hostName to the caller's
 * list *hostList of *numHosts names. When memory runs out the list is
 * released, *hostList becomes null, *numHosts 0, myerr 55 and qrerrno 98. */
OVX_API void expandCondensedHostName_r(const char *hostName, int *numHosts, char ***hostList);

/* expandCondensedHosts_ext_r checks the single-group hosts and appends its
 * names to the caller's list. 0 on success; -1 with *result set when the
 * check fails, when the list would exceed limit (375, *numHosts 0, the list
 * still the caller's) or when memory runs out (the list then released). */
OVX_API int expandCondensedHosts_ext_r(const char *hosts, int *numHosts, int limit, int *result, char ***hostList);

/* expandHostlist expands every entry of hostlist_old that holds '[' (words
 * separated by blanks, each condensed) and copies the others (a null entry
 * stays a null slot). Returns the number of names in the new array stored in
 * *hostlist_new (heap blocks the caller frees); 0 with null for an empty or
 * null array; -1 with qrerrno set on failure, *hostlist_new null, and for a
 * bad entry its index in *badidx and the expansion's code in *result. */
OVX_API int expandHostlist(char **hostlist_old, int oldsize, char ***hostlist_new, int *badidx, int *result);

OVX_EXTERN_C_END

#endif
