/* lib.clusrec.h: the records with which the cluster-information daemon
 * describes the cluster as a whole: resource definitions, the cluster-wide
 * definitions, the cluster-information request and reply with the compact
 * and the full wire cluster record, the list of cluster names, and the
 * shared-resource request and reply.
 *
 * Codecs take the stream, the record and the message header and return 1
 * or 0. An encoder writes every field; a decoder reads a field that a later
 * protocol version added only from a peer whose header version has it, and
 * gives it zero, an empty string or a null pointer otherwise (qrInfo: an
 * empty architecture and model reference 1). Counts from the wire are
 * checked (not negative, no overflowing size, no more items than the rest
 * of the stream can hold) before anything is allocated. What a decode
 * allocates belongs to the record and free mode releases it, also after a
 * decode that failed part-way; the array of cluster records of a reply is
 * kept by the reply codec until its next decode. */
#ifndef OVX_LIB_CLUSREC_H
#define OVX_LIB_CLUSREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "lib.hostrec.h"
#include "lib.records.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* clusterInfoReq: a request for cluster information. */
typedef struct clusterInfoReq {
  char *resReq;         /* a resource requirement */
  int listsize;         /* entries of clusters */
  char **clusters;      /* cluster names */
  int options;
} clusterInfoReq;

/* shortCInfo: the compact record of one cluster; the bitmaps mark entries
 * of the reply's tables (n / 32 + 1 words for n entries, none for 0). */
typedef struct shortCInfo {
  char clName[QR_NAME_LEN];
  char masterName[QR_HOSTNAME_LEN];
  char managerName[QR_NAME_LEN];
  int managerId;
  int status;
  int resClass;
  int typeClass;
  int modelClass;
  int numIndx;
  int numUsrIndx;
  int usrIndxClass;
  int numServers;
  int numClients;
  int nAdmins;
  int *adminIds;
  char **admins;
  int nRes;
  int *resBitMaps;
  int nTypes;
  int *hostTypeBitMaps;
  int nModels;
  int *hostModelBitMaps;
  int reserved;
  char afterHoursWindow[QR_WINDOW_LEN];
  char preferAuthName[QR_NAME_LEN];
  char inUseAuthName[QR_NAME_LEN];
} shortCInfo;

/* clusterInfoReply: the cluster-information reply. */
typedef struct clusterInfoReply {
  int nClus;
  shortQrInfo *shortQrInfo;    /* the tables the records index (the caller's record) */
  shortCInfo *clusterMatrix;   /* nClus records, kept by the codec */
} clusterInfoReply;

/* cInfo: the full wire record of one cluster. Its window travels with a
 * bound of 40 characters. */
typedef struct cInfo {
  char clName[QR_NAME_LEN];
  char masterName[QR_HOSTNAME_LEN];
  char managerName[QR_NAME_LEN];
  int managerId;
  int status;
  int resClass;
  int typeClass;
  int modelClass;
  int numIndx;
  int numUsrIndx;
  int usrIndxClass;
  int numServers;
  int numClients;
  int nAdmins;
  int *adminIds;
  char **admins;
  int nRes;
  int *resBitMaps;
  char **loadIndxNames;        /* numIndx names */
  shortQrInfo shortInfo;       /* its names live in xdr_shortQrInfo's kept block */
  int reserved;
  int nTypes;
  int *hostTypeBitMaps;
  int nModels;
  int *hostModelBitMaps;
  char afterHoursWindow[QR_WINDOW_LEN];
  char preferAuthName[QR_NAME_LEN];
} cInfo;

/* clusterList: cluster names. */
typedef struct clusterList {
  int nClusters;
  char **clNames;
} clusterList;

/* resourceInfoReq: a request for shared resources. */
typedef struct resourceInfoReq {
  int numResourceNames;
  char **resourceNames;
  char *hostName;
  int options;
} resourceInfoReq;

/* resourceInfoReply: the shared resources. */
typedef struct resourceInfoReply {
  int numResources;
  qrSharedResourceInfo *resources;
  int badResource;
} resourceInfoReply;

/* xdr_resItem: name, description, value and order type, flags, interval.
 * Free mode does nothing. */
OVX_API bool_t xdr_resItem(XDR *xdrs, resItem *item, struct QRTHeader *hdr);

/* xdr_qrInfo: the resources (each an element), host types, host models,
 * the index counts (the site's first), the CPU factors and, from version 8,
 * the architectures and model references. A decode allocates resTable;
 * free mode releases only resTable. */
OVX_API bool_t xdr_qrInfo(XDR *xdrs, qrInfo *info, struct QRTHeader *hdr);

/* xdr_clusterInfoReq: the requirement (at most 512 characters), the count,
 * the options and the names (at most 40 characters each). A failed decode
 * leaves resReq and clusters null. */
OVX_API bool_t xdr_clusterInfoReq(XDR *xdrs, clusterInfoReq *req, struct QRTHeader *hdr);

/* xdr_clusterInfoReply: the count, the tables (an element), each cluster
 * record as an element. A decode releases the records it kept from its last
 * decode and keeps the new ones; a failed decode keeps none. */
OVX_API bool_t xdr_clusterInfoReply(XDR *xdrs, clusterInfoReply *reply, struct QRTHeader *hdr);

/* xdr_shortCInfo: one compact cluster record. Free mode releases the
 * record's arrays (freeUpMemp does the same for an array of records). */
OVX_API bool_t xdr_shortCInfo(XDR *xdrs, shortCInfo *ci, struct QRTHeader *hdr);

/* xdr_cInfo: one full cluster record. Free mode releases the record's
 * arrays; its tables are xdr_shortQrInfo's. */
OVX_API bool_t xdr_cInfo(XDR *xdrs, cInfo *ci, struct QRTHeader *hdr);

/* xdr_clusterList: the count and the names (at most 40 characters). */
OVX_API bool_t xdr_clusterList(XDR *xdrs, clusterList *list, struct QRTHeader *hdr);

/* xdr_resourceInfoReq: the count, the options, the names, the host name.
 * A failed allocation sets qrerrno to QRE_NO_MEM. */
OVX_API bool_t xdr_resourceInfoReq(XDR *xdrs, resourceInfoReq *req, struct QRTHeader *hdr);

/* xdr_resourceInfoReply: the count, badResource, each resource as an
 * element. A failed element leaves the count of those fully decoded. */
OVX_API bool_t xdr_resourceInfoReply(XDR *xdrs, resourceInfoReply *reply, struct QRTHeader *hdr);

/* xdr_qrResourceInfo: the name, the count, each instance as an element. */
OVX_API bool_t xdr_qrResourceInfo(XDR *xdrs, qrSharedResourceInfo *info, struct QRTHeader *hdr);

/* xdr_qrResourceInstance: the value, the count, the host names (at most 256
 * characters); a failed host list is released at once and nHosts is 0. */
OVX_API bool_t xdr_qrResourceInstance(XDR *xdrs, qrSharedResourceInstance *inst, struct QRTHeader *hdr);

/* freeUpMemp releases the arrays of the first count records and then the
 * array records itself; null is ignored. */
OVX_API void freeUpMemp(shortCInfo *records, int count);

OVX_EXTERN_C_END

#endif
