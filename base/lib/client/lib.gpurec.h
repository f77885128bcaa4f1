/* lib.gpurec.h: the GPU records a host reports (static attributes, load,
 * partitioning into instances, key/value lists and the GPU topology tree),
 * their two wire forms and the helpers that copy, log and release them.
 *
 * The first wire form is hand-coded with framed elements and carries a
 * subset of the fields; the second is the self-describing structure
 * encoding (lib.xdrcomplex.h) driven by the tables below and carries every
 * field. The sender marks the second form with QRT_HDR_GPU_COMPLEX in the
 * header's reserved0, and every codec here follows the header it is given.
 *
 * Decoders trust nothing they read: every count is checked against what the
 * stream still holds before anything is allocated from it, a topology flag
 * other than 0 or 1 is refused, and a self-describing reply must be a tree
 * (no record, array or string reached twice), with every count matching an
 * array that is there. A decode that fails releases everything it allocated
 * and leaves the record empty. A decoded record owns everything it points
 * to; release it with the codec in free mode (xdr_qrtfree). */
#ifndef OVX_LIB_GPUREC_H
#define OVX_LIB_GPUREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "lib.misc.h"
#include "lib.topology.h"
#include "lib.xdrcomplex.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* Flags of the header's reserved0 that GPU messages use. */
#define QRT_HDR_NO_GPU 0x1      /* a request that asks for no GPU data */
#define QRT_HDR_GPU_COMPLEX 0x2 /* the GPU records are self-describing */

/* Sizes of the character arrays held in the records. */
#define GPU_NAME_LEN 256
#define GPU_ERROR_LEN 1032

/* keyValue_t: one further property (the library's keyValue pair); the
 * entry owns both strings. */
typedef keyValue keyValue_t;

/* giProfileInfo: one GPU-instance profile. */
typedef struct giProfileInfo {
  int id;
  unsigned int sliceCount;
  float mem; /* MB */
  char *name;
} GiProfile_t;

/* gpuInstance: one GPU instance. */
typedef struct gpuInstance {
  unsigned int id;
  char *name;
  unsigned int profileId;
  unsigned int start;
  unsigned int size;
  float mem;
} GpuInstance_t;

/* computeInstance: one compute instance of a GPU instance. */
typedef struct computeInstance {
  unsigned int index;
  char *name;
  unsigned int id;
  unsigned int size;
  unsigned int giId;
} ComputeInstance_t;

/* migInfo: how one GPU is partitioned; owns its three arrays. */
typedef struct migInfo {
  int nGiProfile;
  GiProfile_t *giProfile;
  int nGpuInst;
  GpuInstance_t *gpuInst;
  int nComInst;
  ComputeInstance_t *comInst;
} MigInfo_t;

/* hostGpuStatus_t: a GPU's health. */
typedef enum hostGpuStatus { GPU_STATUS_OK = 0, GPU_STATUS_ERROR = 1, GPU_STATUS_WARNING = 2 } hostGpuStatus_t;

/* hostGpuAttr: one GPU's static attributes; owns nvlinkMasks, gKvs and
 * migInfo. */
typedef struct hostGpuAttr {
  int gID;
  char gBrand[GPU_NAME_LEN];
  char gModel[GPU_NAME_LEN];
  char gFactor[GPU_NAME_LEN];
  float gTotalMem;
  char gBusId[GPU_NAME_LEN];
  int nvlinkMaskC;
  int *nvlinkMasks;
  int gvendor;
  int gNumkvs;
  keyValue_t *gKvs;
  char driverVersion[GPU_NAME_LEN];
  int gFlag;
  MigInfo_t *migInfo;
} hostGpuAttr_t;

/* hostGpuLoad: one GPU's current load; owns gKvs. */
typedef struct hostGpuLoad {
  int gMode;
  float gUsedMem;
  hostGpuStatus_t gStatus;
  char gError[GPU_ERROR_LEN];
  int gPstate;
  int gTemp;
  float gEcc;
  float gUt;
  float gMut;
  float gPower;
  int gNumkvs;
  keyValue_t *gKvs;
} hostGpuLoad_t;

/* hostGpuInfo: the GPUs of one host; owns its arrays, the topology tree
 * and the key/value list. */
typedef struct hostGpuInfo {
  char hostName[GPU_NAME_LEN];
  char gDriver[GPU_NAME_LEN];
  int gpuC;
  float gMaxFactor;
  float gpu_shared_avg_ut;
  float gpu_shared_avg_mut;
  hostGpuAttr_t *gpuAttrV; /* gpuC records */
  hostGpuLoad_t *gpuLoadV; /* gpuC records */
  xtree_t *gpuTop;
  int gNumkvs;
  keyValue_t *gKvs;
} hostGpuInfo_t;

/* hostGpuInfoReply: the daemon's reply; owns the pointer array and each
 * record. */
typedef struct hostGpuInfoReply {
  int nHost;
  int nIndex; /* carried as received */
  hostGpuInfo_t **gpuInfo;
} hostGpuInfoReply;

/* Wrappers through which the tables see the reply's pointer array (an
 * array of one-pointer records) and the topology tree (a record). */
typedef struct hostGpuInfo_ref {
  hostGpuInfo_t *gpuInfo;
} hostGpuInfo_ref;
typedef struct my_xtree {
  xtree_t data;
} my_xtree;

/* The description tables of the self-describing form. */
OVX_API extern const xdr_structinfo_t _structinfo_hostGpuInfoReply[];
OVX_API extern const xdr_structinfo_t _structinfo_hostGpuInfo_ref[];
OVX_API extern const xdr_structinfo_t _structinfo_hostGpuInfo[];
OVX_API extern const xdr_structinfo_t _structinfo_my_xtree[];
OVX_API extern const xdr_structinfo_t _structinfo_keyVal_[];
OVX_API extern const xdr_structinfo_t _structinfo_hostGpuAttr[];
OVX_API extern const xdr_structinfo_t _structinfo_hostGpuLoad[];
OVX_API extern const xdr_structinfo_t _structinfo_migInfo[];
OVX_API extern const xdr_structinfo_t _structinfo_giProfileInfo[];
OVX_API extern const xdr_structinfo_t _structinfo_gpuInstance[];
OVX_API extern const xdr_structinfo_t _structinfo_computeInstance[];

/* xdr_hostGpuInfoReply codes the reply: self-describing when hdr's reserved0
 * has QRT_HDR_GPU_COMPLEX, else the first form (nHost, nIndex, each host a
 * framed element). 1, or 0 on a failed filter, a count the stream cannot
 * hold, a hostile graph or no memory (qrerrno 23); a failed decode leaves
 * the reply empty. Free mode releases every host and the array. A null
 * stream, reply or header fails. */
OVX_API bool_t xdr_hostGpuInfoReply(XDR *xdrs, hostGpuInfoReply *reply, struct QRTHeader *hdr);
/* xdr_hostGpuInfo codes one host in the form hdr chooses. The first form
 * carries the names, gpuC and, for gpuC > 0, the averages, the GPUs, the
 * topology (a flag word and the tree) and the host's key/value list; it
 * does not carry a GPU's gvendor, key/values, driverVersion, gFlag and
 * migInfo, nor gPower and key/values of its load. Decoding into a record
 * without a tree makes one when a tree arrives. */
OVX_API bool_t xdr_hostGpuInfo(XDR *xdrs, hostGpuInfo_t *info, struct QRTHeader *hdr);
/* xdr_hostGpuInfoReply2, xdr_hostGpuInfo2: the self-describing form alone
 * (the header is not read). */
OVX_API bool_t xdr_hostGpuInfoReply2(XDR *xdrs, hostGpuInfoReply *reply, struct QRTHeader *hdr);
OVX_API bool_t xdr_hostGpuInfo2(XDR *xdrs, hostGpuInfo_t *info, struct QRTHeader *hdr);
/* xdrsize_hostGpuInfoReply2, xdrsize_hostGpuInfo2: an upper bound of the
 * self-describing form's size; 0 for null, -1 for a graph that cannot be
 * encoded. */
OVX_API int xdrsize_hostGpuInfoReply2(hostGpuInfoReply *reply);
OVX_API int xdrsize_hostGpuInfo2(hostGpuInfo_t *info);
/* xdr_nvlinkMask_int: one mask word; 0 for a null stream or pointer. */
OVX_API bool_t xdr_nvlinkMask_int(XDR *xdrs, int *mask, struct QRTHeader *hdr);
/* xdrsize_keyValue: the two strings' sizes, each 8 for null, else ((length
 * + 1) rounded down to 4) + 8. 0 for a null pair. */
OVX_API int xdrsize_keyValue(keyValue_t *kv);
/* xdrsize_kvs: 0 for no pairs, else 4 + per pair xdrsize_keyValue + 4. */
OVX_API int xdrsize_kvs(keyValue_t *kvs, int count);

/* copyMigInfo fills dst (whose arrays are empty) with copies of src's three
 * arrays; a null name is copied as "". 1, or 0 for a null argument or when
 * memory runs out (LOG_ERR line; dst is then released and empty). */
OVX_API int copyMigInfo(MigInfo_t *dst, const MigInfo_t *src);
/* dumpMigInfo writes the partitioning as three boxed tables to the log at
 * level, each line starting with prefix ("dumpMigInfo()" for null). */
OVX_API void dumpMigInfo(const MigInfo_t *mig, int level, const char *prefix);
/* freeMigInfoField releases the three arrays and zeroes the record;
 * freeMigInfo also frees *migp and sets it to null. Null is ignored. */
OVX_API void freeMigInfoField(MigInfo_t *mig);
OVX_API void freeMigInfo(MigInfo_t **migp);
/* Release of one element's strings (set to null); null is ignored. They
 * take void * so they fit freeObjectArray. */
OVX_API void freeGpuInstanceProfileField(void *profile);
OVX_API void freeGpuInstanceField(void *inst);
OVX_API void freeComputeInstanceField(void *inst);
OVX_API void freeKeyValueFields(void *kv);

OVX_EXTERN_C_END

#endif
