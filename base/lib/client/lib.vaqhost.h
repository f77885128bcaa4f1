/* lib.vaqhost.h: the queries that describe hosts (static host information
 * and its single-host shorthands, known cluster names, the own host's GPU
 * topology, CPU bindings) and the GPU information query.
 *
 * Results live in storage of the library, valid until the next call of the
 * same function (qr_gethostinfo and its four shorthands share one result;
 * the GPU query's result stays valid until its next successful call); the
 * caller copies what it keeps and frees none of it, except where a function
 * says it hands over an allocated result. Every function returns null or -1
 * with qrerrno set on failure, and uses the library from one thread. */
#ifndef OVX_LIB_VAQHOST_H
#define OVX_LIB_VAQHOST_H

#include "lib.gpurec.h"
#include "lib.hostrec.h"
#include "lib.records.h"
#include "lib.topology.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Options of qr_gethostinfo and qr_gethostgpuinfo that the library acts on. */
#define HOSTINFO_LOCAL_ONLY 0x40000   /* only the own host, asked of its own daemon */
#define HOSTINFO_SKIP_UNKNOWN 0x80000 /* skip unknown names with a line on standard error */
#define HOSTINFO_TOPOLOGY_FLAG 0x20   /* shortHInfo flag: mark the copied topology (key 14 = 1) */

/* cpuBindInfo_t: the CPUs one thread or process of a daemon is bound to.
 * daemon: 1 the master batch daemon, 2 the batch scheduler, 3 the
 * cluster-information daemon. */
typedef struct cpuBindInfo {
  int daemon;
  int tagId;
  int ncpus;
  int *cpus; /* ncpus ids */
} cpuBindInfo_t;

/* cpuBindInfoList_t: the bindings a daemon reports. The caller owns the
 * record; its arrays are allocated by the decoder and released with
 * destroyCpuBindInfoList (or the codec's free mode). */
typedef struct cpuBindInfoList {
  int num;
  cpuBindInfo_t *cpubindinfos;
} cpuBindInfoList_t;

/* qr_gethostinfo asks the master for the static description of the hosts
 * of hostlist (listsize names: single names, condensed patterns, cluster
 * names, host@cluster; null when listsize is 0) or of the hosts that satisfy
 * resReq (null: any). Returns the cached array of *numhosts records (count
 * stored when numhosts is not null), valid until the next qr_gethostinfo,
 * shorthand or free4hostinfo; every string and array of a record is the
 * library's, independent of later replies of other queries. Null with
 * qrerrno: 3 bad arguments, 46 unknown host, 51 unknown cluster, 23 no
 * memory, 139 to 148 a bad pattern (printed), or the pipeline's. A failed
 * call leaves the previous array valid. */
OVX_API hostInfo *qr_gethostinfo(char *resReq, int *numhosts, char **hostlist, int listsize, int options);

/* qr_gethosttype, qr_gethostmodel: the host's type or model name (the own
 * host for null) in a 40-byte buffer of the function, overwritten by its
 * next call; null on failure. */
OVX_API char *qr_gethosttype(char *hostname);
OVX_API char *qr_gethostmodel(char *hostname);
/* qr_gethostfactor: pointer to the function's float holding the host's CPU
 * factor, overwritten by the next call; null on failure. */
OVX_API float *qr_gethostfactor(char *hostname);
/* qr_gethostfactor4Varnhold sets *cpufactor to 0.0, then to the host's CPU
 * factor: 0, -2 when the name yields two or more hosts, -1 on failure. */
OVX_API int qr_gethostfactor4Varnhold(char *hostname, float *cpufactor);

/* free4hostinfo releases the cached hostInfo array and the cached list of
 * cluster names, so that the next qr_isclustername asks the daemon again.
 * Returns 0; harmless when nothing is cached. */
OVX_API int free4hostinfo(void);

/* expandSHinfo builds and caches the hostInfo array of a decoded reply
 * (replacing the previous one); type and model indexes outside the reply's
 * tables give "unknown" (and CPU factor 1.0), resource bits past the
 * resource table are ignored. Null with qrerrno 23 when memory runs out
 * (the previous array stays). */
OVX_API hostInfo *expandSHinfo(hostInfoReply *reply);

/* qr_isclustername: 1 when name is a cluster the daemon lists (the list is
 * fetched once, and again after free4hostinfo), 0 when not (or for null),
 * -1 when the list cannot be fetched. */
OVX_API int qr_isclustername(char *name);

/* qr_getGpuTopo stores in *gpuTopo a new tree with the own host's GPU
 * topology, which the caller releases with xtree_destroy. 0 (also when the
 * host has none: *gpuTopo is then left as it was), or -1. */
OVX_API int qr_getGpuTopo(xtree_t **gpuTopo);

/* qr_bindinfo fills the caller's list with the CPU bindings the own host's
 * daemon reports (option is passed to it): the list's num, or -1. */
OVX_API int qr_bindinfo(int option, cpuBindInfoList_t *bindingInfoList);

/* xdr_cpuBindInfo: daemon, tagId, ncpus, then the ncpus ids (decoding
 * allocates them; free mode releases them and sets ncpus 0).
 * xdr_cpuBindInfoList: num, then num records one after another. A count the
 * stream cannot hold fails before anything is allocated. */
OVX_API bool_t xdr_cpuBindInfo(XDR *xdrs, cpuBindInfo_t *info, struct QRTHeader *hdr);
OVX_API bool_t xdr_cpuBindInfoList(XDR *xdrs, cpuBindInfoList_t *list, struct QRTHeader *hdr);

/* destroyCpuBindInfoList releases the arrays of list, then list itself;
 * null is ignored. */
OVX_API void destroyCpuBindInfoList(cpuBindInfoList_t *list);

/* cpuBindInfo2Env exports each binding as an environment variable named by
 * its daemon and tag (MQZD_MAIN, VAQ_UDP, ...), the CPU ids separated by
 * single blanks; ids that would take the value past 511 characters are left
 * out (logged). Then sets QRT_INTELLIGENT_CPU_BIND_ENABLED=Y. */
OVX_API void cpuBindInfo2Env(cpuBindInfoList_t *list);

/* qr_gethostgpuinfo asks for the GPU information of hosts, chosen as
 * qr_gethostinfo chooses them (same options and errors; 0x800000 is added
 * to options). Returns the library's array of *numhosts records, valid
 * until the next successful qr_gethostgpuinfo; null with qrerrno set (150
 * no GPU topology, 10049 GPU information not ready, or the pipeline's). */
OVX_API hostGpuInfo_t *qr_gethostgpuinfo(char *resReq, int *numhosts, char **hostlist, int listsize, int options);

/* expandHostGpuInfo builds and keeps a new array of records copied from
 * reply (replacing the previous one, and emptying the reply's trees); null
 * with qrerrno 23, the previous array kept. */
OVX_API hostGpuInfo_t *expandHostGpuInfo(hostGpuInfoReply *reply);

/* qr_freeHostGpuInfoFields releases what one record owns and empties it;
 * qr_freeHostGpuInfo also frees the record *info and sets *info to null.
 * Not for the array qr_gethostgpuinfo returns. Null is ignored. */
OVX_API void qr_freeHostGpuInfoFields(hostGpuInfo_t *info);
OVX_API void qr_freeHostGpuInfo(hostGpuInfo_t **info);

OVX_EXTERN_C_END

#endif
