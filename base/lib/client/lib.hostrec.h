/* lib.hostrec.h: the compact form in which the cluster-information daemon
 * describes hosts: the shared tables of a reply (resource, host-type and
 * host-model names, CPU factors), the compact host record that indexes
 * them, the host-information reply with its trailer of per-host fields that
 * later protocol versions added, and the decision request's codec.
 *
 * Codecs take the stream, the record and the message header, whose version
 * is the peer's protocol version in both directions, and return 1 or 0.
 * Counts from the wire are checked (not negative, no overflowing size, no
 * more items than the rest of the stream can hold) before anything is
 * allocated. Decoded tables and host records live in storage the codecs
 * keep until their next decode (one block for the tables, one for the hosts
 * and their arrays); callers copy what they keep. Free mode on a record
 * that points at that storage releases it. */
#ifndef OVX_LIB_HOSTREC_H
#define OVX_LIB_HOSTREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <stdint.h>
#include <time.h>

#include "lib.placerec.h"
#include "lib.records.h"
#include "lib.topology.h"
#include "ovx_api.h"
#include "sockaddr.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* Bits of shortHInfo.flags that the codecs test. */
#define SHINFO_SHARED_RES 0x4  /* shared resources are configured */
#define SHINFO_SIZES64 0x40    /* the 64-bit sizes follow in the reply trailer */

/* shortQrInfo: the shared tables of a reply. The three name tables are
 * arrays of pointers to names of at most 39 characters; decoded ones point
 * into the codec's kept block, as does cpuFactors (one per model). */
typedef struct shortQrInfo {
  int nRes;
  char **resName;
  int nTypes;                  /* at most QR_MAX_TYPES */
  char **hostTypes;
  int nModels;                 /* at most QR_MAX_MODELS */
  char **hostModels;
  float *cpuFactors;
  int *stringResBitMaps;       /* not carried by the codec */
  int *numericResBitMaps;      /* not carried by the codec */
} shortQrInfo;

/* shortHInfo: one compact host record. windows is "-" for a host without
 * run windows (null encodes as "-"). bitMapWords is the room of each of the
 * two bitmaps, which a decoder does not exceed. */
typedef struct shortHInfo {
  char hostName[QR_HOSTNAME_LEN];
  int hTypeIndx;               /* into the reply's hostTypes */
  int hModelIndx;              /* into the reply's hostModels */
  int maxCpus;
  int64_t maxMem;
  int64_t maxSwap;
  int64_t maxTmp;
  int nDisks;
  int resClass;
  char *windows;               /* at most 511 characters */
  float *busyThreshold;        /* one per load index of the reply */
  int flags;                   /* SHINFO_* bits */
  int rexPriority;
  int nRInt;                   /* words of each bitmap in use */
  int *resBitMaps;
  int *DResBitMaps;
  int reserved1;
  int reserved2;
  int cores;
  AddrStorage_T hostAddr;      /* family 0 when unknown */
  int pprocs;
  int cores_per_proc;
  int threads_per_core;
  xtree_t *top;                /* topology, or null (an empty tree is none) */
  time_t jointime;
  int bitMapWords;
} shortHInfo;

/* hostInfoReply: the host-information reply. */
typedef struct hostInfoReply {
  int nHost;
  int nIndex;                  /* load indices per host */
  shortQrInfo *shortQrInfo;    /* the shared tables (the caller's record) */
  shortHInfo *hostMatrix;      /* nHost records */
} hostInfoReply;

/* sharedResConfigured_: set to 1 when a host record with SHINFO_SHARED_RES
 * passes through a host-record codec. */
OVX_API extern int sharedResConfigured_;

/* xdr_shortQrInfo: the three counts, the names (at most 39 characters),
 * the CPU factors. A decode releases the block kept from the last decode
 * and keeps a new one; more than QR_MAX_TYPES types or QR_MAX_MODELS models
 * fail. Not exported. */
bool_t xdr_shortQrInfo(XDR *xdrs, shortQrInfo *info, struct QRTHeader *hdr);

/* xdr_shortHInfo: one compact host record with *nIndex load thresholds.
 * Type and model indexes are clamped to what the peer's version knows; the
 * resource bitmaps travel from version 4, the second from version 24. A
 * decoder needs busyThreshold (*nIndex entries), windows (512 bytes) and
 * both bitmaps (bitMapWords each). Free mode does nothing. */
OVX_API bool_t xdr_shortHInfo(XDR *xdrs, shortHInfo *h, struct QRTHeader *hdr, int *nIndex);

/* xdr_shortHInfoEx: xdr_shortHInfo, with maxMem in the compact word only
 * when it is at most 32767, and from version 26 the topology (a flag word,
 * then the tree); a decoder of a tree needs top to point at an initialised
 * tree. */
OVX_API bool_t xdr_shortHInfoEx(XDR *xdrs, shortHInfo *h, struct QRTHeader *hdr, int *nIndex);

/* xdr_hostInfoReply: the counts, the tables, each host as an element, then
 * the trailer per host (maxMem from version 7, DResBitMaps from 14, cores
 * from 15, the address text from 16, the processor counts from 18, the join
 * time, and the 64-bit sizes for hosts with SHINFO_SIZES64). The decoded
 * host block is kept until the next decode; a failed decode releases it and
 * leaves hostMatrix null and nHost 0. */
OVX_API bool_t xdr_hostInfoReply(XDR *xdrs, hostInfoReply *reply, struct QRTHeader *hdr);

/* freeEachHostTop finalises the topology tree of the first nHosts records. */
OVX_API void freeEachHostTop(int nHosts, shortHInfo *hostMatrix);

/* xdr_decisionReq: the request's fixed fields, the requirement (a longer
 * one than 511 characters travels empty and whole in the side table that
 * follows from version 34) and the preferred hosts (at most 256 characters
 * each). A decoded record owns its strings; a failed decode leaves nothing
 * allocated in it. Free mode releases them. */
OVX_API bool_t xdr_decisionReq(XDR *xdrs, decisionReq *req, struct QRTHeader *hdr);

/* xdrsize_decisionReq: 56 plus the string sizes of resReq and of each
 * preferred host. */
OVX_API int xdrsize_decisionReq(decisionReq *req);

OVX_EXTERN_C_END

#endif
