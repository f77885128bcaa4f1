/* lib.placerec.h: the records with which a client asks the
 * cluster-information daemon to choose hosts and receives its choice, the
 * load report of hosts, the job-transfer record, their codecs and the size
 * estimates that callers use to size encode buffers.
 *
 * Each codec takes the stream, the record and the message header, encodes,
 * decodes or frees as the stream's mode says, and returns 1 on success and
 * 0 on failure. The header's version is the peer's protocol version in both
 * directions: fields a later version added are written and read only for
 * peers that have them, and a decoder gives them their defaults otherwise.
 * Counts from the wire are checked (not negative, no overflowing size, no
 * more items than the rest of the stream can hold) before anything is
 * allocated.
 *
 * The reply codecs xdr_placeReply, xdr_loadReply and xdr_jobXfer keep the
 * storage of their last decode until their next decode, which releases it
 * first: the decoded record points into it, so callers copy what they keep.
 * Free mode on a record that points at a codec's kept storage releases it. */
#ifndef OVX_LIB_PLACEREC_H
#define OVX_LIB_PLACEREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "lib.records.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* ofWhat_t: which hosts a decision request is about. */
typedef enum ofWhat { OF_ANY = 0, OF_HOSTS = 1, OF_TYPE = 2 } ofWhat_t;

/* decisionReq: a request for hosts (placement or host information); its
 * codec is xdr_decisionReq (lib.hostrec.h). A decoded record owns resReq,
 * preferredHosts and its strings. */
typedef struct decisionReq {
  ofWhat_t ofWhat;
  int options;                  /* passed to the daemon */
  char hostType[QR_NAME_LEN];
  int numHosts;                 /* hosts wanted */
  char *resReq;                 /* the resource requirement */
  int numPrefs;                 /* entries of preferredHosts */
  char **preferredHosts;        /* entry 0 the requesting host, the listed hosts after it */
} decisionReq;

/* placeInfo: one placement. */
typedef struct placeInfo {
  char hostName[QR_HOSTNAME_LEN];
  int numtask;                  /* tasks placed on the host */
} placeInfo;

/* placeReply: the daemon's choice of hosts. */
typedef struct placeReply {
  int numHosts;
  placeInfo *placeInfo;         /* numHosts entries */
} placeReply;

/* hostLoad: one host's load report; status holds nIndex / 32 + 2 words and
 * li nIndex values, nIndex being the reply's. */
typedef struct hostLoad {
  char hostName[QR_HOSTNAME_LEN];
  int *status;
  float *li;
} hostLoad;

/* loadReply: a load report. indicies has room for nIndex + 1 entries, the
 * last null; it belongs to the record and is reused across decodes. */
typedef struct loadReply {
  int nEntry;                   /* hosts */
  int nIndex;                   /* load indices */
  char **indicies;              /* index names */
  hostLoad *loadMatrix;         /* nEntry entries */
  int flags;
  unsigned int updHostInfoCnt;
} loadReply;

/* jobXfer: a placement with its resource requirement. */
typedef struct jobXfer {
  int numHosts;
  char *resReq;
  placeInfo *placeInfo;         /* numHosts entries */
} jobXfer;

/* xdr_placeInfo: the host name (at most 255 characters) and the task
 * count. Free mode does nothing. */
OVX_API bool_t xdr_placeInfo(XDR *xdrs, placeInfo *pi, struct QRTHeader *hdr);

/* xdr_placeReply: the count, then each placement as an element. A decode
 * releases the array the codec kept from its last decode and keeps a new
 * one; a failed decode releases it and leaves the record empty. */
OVX_API bool_t xdr_placeReply(XDR *xdrs, placeReply *reply, struct QRTHeader *hdr);

/* xdr_hostLoad: the host name, nIndex / 32 + 2 status words and nIndex load
 * values (*nIndex is the reply's count). The arrays must exist; free mode
 * does nothing. */
OVX_API bool_t xdr_hostLoad(XDR *xdrs, hostLoad *hl, struct QRTHeader *hdr, int *nIndex);

/* xdr_loadReply: the counts, the index names, each host as an element, then
 * flags (from version 5) and updHostInfoCnt (from 13); a decoder of an
 * older peer sets them to 0. A decode keeps one block with every host's
 * record, arrays and the index names until the next decode; a failed decode
 * releases it. Free mode releases the kept block and the indicies array. */
OVX_API bool_t xdr_loadReply(XDR *xdrs, loadReply *reply, struct QRTHeader *hdr);

/* xdr_jobXfer: the count, the requirement (a longer one than 511
 * characters travels empty and whole in the side table that follows from
 * version 34), then each placement as an element. The decoded placement
 * array is kept by the codec; resReq belongs to the record. A failed
 * allocation sets qrerrno to QRE_NO_MEM. */
OVX_API bool_t xdr_jobXfer(XDR *xdrs, jobXfer *xfer, struct QRTHeader *hdr);

/* xdrsize_jobXfer: an upper bound of the encoded size: 4, the requirement's
 * string size and 260 a host. */
OVX_API int xdrsize_jobXfer(jobXfer *xfer);

/* xdrsize_encodeHost_4HINFO: the size the daemon reserves for one host's
 * host-information record: 322 + 4 a load index + 8 a resource word +
 * S(hostName) + S(windows), S being 8 for null and else 8 + (length + 1)
 * rounded down to a multiple of 4. */
OVX_API int xdrsize_encodeHost_4HINFO(const char *hostName, const char *windows, int resNumIndx,
                                      int intResouceNum);

/* xdrsize_encodeHost_4LINFO: the same for one host's load record: 288 + 8 a
 * load index. */
OVX_API int xdrsize_encodeHost_4LINFO(int resNumIndx);

OVX_EXTERN_C_END

#endif
