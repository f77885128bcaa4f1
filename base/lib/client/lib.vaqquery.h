/* lib.vaqquery.h: the public queries about the cluster as a whole (the
 * cluster-wide definitions, a model's CPU factor, the load-index names, the
 * cluster records, the shared resources, the administrators and two
 * platform checks), the placement queries, the daemon's check of a resource
 * requirement, and the container-image query with its settings.
 *
 * Results live in storage owned by the library and stay valid until the
 * next call of the same function (the two placement queries share one
 * result); callers copy what they keep and never free it. The exceptions
 * are qr_getDockerImgs, whose record the caller releases with
 * freeClsDockerImgs, and the count arguments, which are the caller's.
 * Failures return null (or -1) with qrerrno set: 3 bad arguments, 23
 * memory, 46 bad host name, 51 unknown cluster, 90 bad resource name, 1 a
 * reply that names entries its tables do not have, or any error of the call
 * pipeline and of the daemon's reply code. Single-threaded. */
#ifndef OVX_LIB_VAQQUERY_H
#define OVX_LIB_VAQQUERY_H

#include "hTab.h"
#include "lib.clusrec.h"
#include "lib.ovxhdr.h"
#include "lib.placerec.h"
#include "lib.records.h"
#include "lib.xdrcomplex.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Cluster-level queries. */

/* qr_info returns the cluster-wide definitions asked of the master, or
 * null. The record and its resource table are the library's until the next
 * qr_info, which releases the table first (also when it then fails). */
OVX_API qrInfo *qr_info(void);

/* qr_getmodelfactor returns the CPU factor of host model |modelname| (null:
 * the own host's, qr_gethostfactor(null)), in storage the next call
 * overwrites; null with qrerrno set (19 for an unknown model). */
OVX_API float *qr_getmodelfactor(char *modelname);

/* qr_indexnames returns the names of the load indices of |info| (null:
 * qr_info()), the resources whose flags have both 2 and 4 set, in table
 * order, ended by a null pointer. The array is the library's until the next
 * call; the names are |info|'s. Null with qrerrno set. */
OVX_API char **qr_indexnames(qrInfo *info);

/* qr_clusterinfo returns the records of the |listsize| clusters named in
 * |clusterList| (listsize 0: every cluster) that satisfy |resReq| (null:
 * none), *numclusters (may be null) getting their count. Every name must be
 * a known cluster (qrerrno 51 otherwise). The array and everything it points
 * to (name lists, administrators) are the library's until the next call,
 * which releases them first; they do not depend on any other query. */
OVX_API clusterInfo *qr_clusterinfo(char *resReq, int *numclusters, char **clusterList, int listsize, int options);

/* qr_sharedresourceinfo returns the shared resources named in |resources|
 * (*numResources of them; 0 with a null array: every one) as seen from
 * |hostName| (null: any host), storing their count in *numResources. A null
 * name or one of 39 characters or more gives qrerrno 90 with its index in
 * *numResources. The array is the library's until the next call. */
OVX_API qrSharedResourceInfo *qr_sharedresourceinfo(char **resources, int *numResources, char *hostName,
                                                    int options);

/* expandList_ stores in *tolist a new array of keys[bit] for each set bit
 * of |mask| (bits 0 to 31, so |keys| must have 32 entries) and returns
 * their count; none: *tolist null and 0; -1 with qrerrno 23. The caller
 * frees the array, not the keys. */
OVX_API int expandList_(char ***tolist, int mask, char **keys);

/* expandList1_ is expandList_ over the first |num| bits of the bit map
 * |bitmMaps| (num / 32 + 1 words), |keys| having |num| entries. |num| below
 * 1 or no bit map: 0 with *tolist untouched. */
OVX_API int expandList1_(char ***tolist, int num, int *bitmMaps, char **keys);

/* isMasterCrossPlatform returns 1 when exactly one of the master's and the
 * own host's types begins with "NT" (any case), else 0; 0 without keeping
 * an answer when either cannot be found, so the next call asks again. */
OVX_API int isMasterCrossPlatform(void);

/* isAllowCross returns 0 when |paramValue| is "NO" in any case, else 1 (also
 * for null). */
OVX_API int isAllowCross(char *paramValue);

/* getQRTAdmins_ reloads the administrator list from the first record of
 * qr_clusterinfo(every cluster), which replaces that function's result (so
 * do getPrimaryAdmin and isQRTAdmin, which call it); when the query fails
 * the old list stays, when a copy fails the list is empty. */
OVX_API void getQRTAdmins_(void);

/* getPrimaryAdmin copies the first administrator's name into |adminName|
 * (at most nameLength - 1 characters, terminated), reloading an empty list
 * first: 0, or -1 when there is none. */
OVX_API int getPrimaryAdmin(char *adminName, int nameLength);

/* isQRTAdmin_ returns 1 when |name| is in the administrator list as last
 * loaded (with QRT_USER_DOMAIN set, both sides without a listed domain),
 * else 0. It does not reload the list. */
OVX_API int isQRTAdmin_(char *name);

/* isQRTAdmin returns 1 for uid 0 and for a user the reloaded administrator
 * list names, else 0. It trusts |auth| as it stands: call it only with a
 * record whose identity the caller has authenticated (a record straight off
 * the wire would let anyone claim root or an administrator's name). */
OVX_API int isQRTAdmin(qrtAuth *auth);

/* Placement. */

/* qr_placereq places *numhosts tasks (null: 1; 0: as many as the daemon
 * finds, without option bit 0x1) that satisfy |resreq| (null: none), from
 * |fromhost| (null: the own host), preferring the hosts this process is
 * connected with. It returns one host-name pointer per placed task, a host
 * repeated for each of its tasks in the daemon's order, and stores their
 * number in *numhosts. The array and the names are the library's until the
 * next placement query or cleanupPlacement. Null with qrerrno set; a reply
 * with a negative task count, a sum past the int range or more tasks than
 * asked is refused (qrerrno 1). */
OVX_API char **qr_placereq(char *resreq, int *numhosts, int options, char *fromhost);

/* qr_placeofhosts is qr_placereq over the |listsize| hosts or clusters of
 * |hostlist| (0 wanted: listsize); host names are sent as their official
 * names. qrerrno 3 for an empty list or a name that does not resolve. */
OVX_API char **qr_placeofhosts(char *resreq, int *numhosts, int options, char *fromhost, char **hostlist,
                               int listsize);

/* placement_ fills slot 0 of |req|'s preferred hosts and its requirement,
 * sends it, releases every preferred host and the array (on every path)
 * and flattens the reply as qr_placereq says. */
OVX_API char **placement_(char *resReq, decisionReq *req, char *fromhost, int *numhosts);

/* cleanupPlacement releases the kept placement result. Returns 0. */
OVX_API int cleanupPlacement(void);

/* expSyntax_ asks the daemon whether |resReq| (null: the empty string) is a
 * valid requirement: 0, or -1 with qrerrno set (21 for a bad one). */
OVX_API int expSyntax_(char *resReq);

/* Container images. */

/* qr_getDockerImgs asks the daemon on |master| (null: the master) for the
 * cluster's images: a new record the caller releases with
 * freeClsDockerImgs, or null with qrerrno set. */
OVX_API clsDockerImgs *qr_getDockerImgs(char *master);

/* The release functions take the address of a record pointer, release
 * everything the record owns and the record, and null the pointer; a null
 * address or pointer is ignored. */
OVX_API void freeDockerImgVer(DockerImgVer **v);
OVX_API void freeDockerImgInfo(DockerImgInfo **info);
OVX_API void freeClsDockerImgs(clsDockerImgs **img);
OVX_API void freeHostDockerImgs(hostDockerImgs **img);

/* qr_setDockerImgXDRFlag keeps bit 0 of |val| as the image report flag,
 * which qr_vaqReportDockerImg returns; the master-information query sets it
 * from its reply's header. The library only keeps it. */
OVX_API void qr_setDockerImgXDRFlag(int val);
OVX_API int qr_vaqReportDockerImg(void);

/* The image update interval: stored, given no meaning here. */
OVX_API void qr_setDockerImgUpdInterval(int val);
OVX_API int qr_getDockerImgUpdInterval(void);

/* isDockerEnv returns 1 when |resTbl| has an entry "docker", else 0 (also
 * for null). */
OVX_API int isDockerEnv(hTab *resTbl);

OVX_EXTERN_C_END

#endif
