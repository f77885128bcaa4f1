/* vaqout.h: the client side of the cluster-information daemon's request
 * protocol: request and reply codes, the master information record, the
 * call pipeline and its process-wide state, and the cluster and master name
 * queries.
 *
 * Every call returns 0 (or a pointer) on success and -1 (or null) with
 * qrerrno set on failure. A reply code other than VAQE_NO_ERR maps to
 * qrerrno through err_return_ (unmapped codes give 10000 + the code). The
 * pipeline and its state are process-global and single-threaded. */
#ifndef OVX_VAQOUT_H
#define OVX_VAQOUT_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "lib.ovxhdr.h"
#include "ovx_api.h"
#include "sockaddr.h"

OVX_EXTERN_C_BEGIN

/* vaqReqCode: the request codes a request header's opCode carries. */
typedef enum vaqReqCode {
  VAQ_PLACEMENT = 1,
  VAQ_LOAD_REQ = 2,
  VAQ_LOAD_ADJ = 3,
  VAQ_GET_CLUSNAME = 4,
  VAQ_GET_MASTINFO = 5,
  VAQ_GET_HOSTINFO = 6,
  VAQ_GET_CPUF = 7,
  VAQ_GET_INFO = 8,
  VAQ_GET_CLUSINFO = 9,
  VAQ_PING = 10,
  VAQ_CHK_RESREQ = 11,
  VAQ_GET_CLUSNAMES = 12,
  VAQ_DEBUGREQ = 13,
  VAQ_GET_RESOUINFO = 14,
  VAQ_VALID_HOST = 16,
  VAQ_SVAQCONF_REQ = 17,
  VAQ_GET_CONF = 19,
  VAQ_UPDATE_CONF = 20,
  VAQ_UPDATE_ADMINS = 21,
  VAQ_ADD_HOST = 22,
  VAQ_REMOVE_HOST = 23,
  VAQ_GET_ALLHOSTS = 24,
  VAQ_GET_CLUSNAME1 = 25,
  VAQ_GET_MASTINFO1 = 26,
  VAQ_GET_PASSWD = 27,
  VAQ_CHECK_PASSWD = 28,
  VAQ_REMOVE_PASSWD = 29,
  VAQ_RELOAD_PASSWD = 30,
  VAQ_SET_PASSWD = 31,
  VAQ_CMD_SHOWCONF = 32,
  VAQ_GET_SHUTDOWNCODE = 33,
  VAQ_LIVE_CONF = 35,
  VAQ_EVAQ_RESTART_NO_CHECK_PORT = 36,
  VAQ_REG_HOST = 39,
  VAQ_NO_OP = 40,
  VAQ_GPUTOPO_REQ = 41,
  VAQ_CPUBIND_INFO_REQ = 42,
  VAQ_GET_RESBITMAP = 43,
  VAQ_IMAGE_REQ = 44,
  VAQ_REBOOT = 50,
  VAQ_LOCK_HOST = 51,
  VAQ_SERV_AVAIL = 52,
  VAQ_SHUTDOWN = 53,
  VAQ_DYN_REMOVE_HOST = 54,
  VAQ_ACTIVE_MODE = 55,
  VAQ_INACTIVE_MODE = 56,
  VAQ_EVAQ_RESTART = 57,
  VAQ_ANNOUNCE_HOSTS = 58,
  VAQ_LOAD_UPD = 100,
  VAQ_JOB_XFER = 101,
  VAQ_MASTER_WHO = 102,
  VAQ_MASTER_ANN = 103,
  VAQ_CONF_INFO = 104,
  VAQ_CLUSTER_ANN = 105,
  VAQ_IMAGE_UPD = 107,
  VAQ_GPUINFO_UPD = 108,
  VAQ_CLUST_INFO = 200,
  VAQ_HINFO_REQ = 201,
  VAQ_HINFO_REPLY = 202,
  VAQ_LINFO_REQ = 203,
  VAQ_LINFO_REPLY = 204,
  VAQ_SHARED_RSC_INFO_REQ = 205,
  VAQ_SHARED_RSC_INFO_REPLY = 206,
  VAQ_ADD_HOSTPACK_REQ = 207,
  VAQ_ADD_HOSTPACK_ACK = 208,
  VAQ_ADD_HOSTPACK = 209,
  VAQ_GET_HOSTGPUINFO = 210
} vaqReqCode;

/* vaqReplyCode: the reply codes a reply header's opCode carries. */
typedef enum vaqReplyCode {
  VAQE_NO_ERR = 1,
  VAQE_WRONG_MASTER = 2,
  VAQE_BAD_RESREQ = 3,
  VAQE_NO_OKHOST = 4,
  VAQE_NO_ELHOST = 5,
  VAQE_BAD_DATA = 6,
  VAQE_BAD_REQ_CODE = 7,
  VAQE_MASTER_UNKNW = 8,
  VAQE_DENIED = 9,
  VAQE_IGNORED = 10,
  VAQE_UNKWN_HOST = 11,
  VAQE_UNKWN_MODEL = 12,
  VAQE_LOCKED_AL = 13,
  VAQE_NOT_LOCKED = 14,
  VAQE_BAD_SERVID = 15,
  VAQE_NAUTH_HOST = 16,
  VAQE_UNKWN_RNAME = 17,
  VAQE_UNKWN_RVAL = 18,
  VAQE_NO_ELCLUST = 20,
  VAQE_NO_MEM = 21,
  VAQE_BAD_FILTER = 22,
  VAQE_BAD_RESOURCE = 24,
  VAQE_NO_RESOURCE = 25,
  VAQE_CONF_NOTREADY = 26,
  VAQE_NO_DYNAMIC_HOST = 28,
  VAQE_BAD_PASSWD = 29,
  VAQE_UNKWN_USER = 30,
  VAQE_NOT_WINHOST = 31,
  VAQE_NOT_MASTERCAND = 32,
  VAQE_BAD_ENV = 33,
  VAQE_NO_FILE = 34,
  VAQE_HOST_UNAUTH = 35,
  VAQE_CONF_COLLECT = 36,
  VAQE_UNRESOLVABLE_HOST = 37,
  VAQE_RESOURCE_NOT_CONSUMABLE = 38,
  VAQE_SHUTDOWN = 39,
  VAQE_LIVE_PERSIST = 40,
  VAQE_LIVE_FAIL = 41,
  VAQE_REMOVE_JOBVM = 44,
  VAQE_IP_RESOLVABLE_HOST = 45,
  VAQE_FAILED_UPD_REGHOST_DATA = 46,
  VAQE_NO_SPACE = 47,
  VAQE_NO_GPUINFO = 48,
  VAQE_GPUINFO_NOT_READY = 49,
  VAQE_NO_CPUBIND_INFO = 50
} vaqReplyCode;

/* vaqSlot: the slots of sockIds_ and vaqchans_. */
typedef enum vaqSlot {
  PRIMARY = 0, /* the local daemon */
  MASTER = 1,  /* the master daemon over UDP */
  UNBOUND = 2, /* a named host's daemon; the socket multicasting listens on */
  TCP = 3      /* the master daemon's TCP address */
} vaqSlot;

/* Option bits of a call. */
#define VAQ_OPT_NOWAIT 1    /* UDP: send and do not wait for a reply */
#define VAQ_OPT_LOCAL 2     /* no host named: the local daemon when no server list is set */
#define VAQ_OPT_TCP 4       /* use the TCP transport */
#define VAQ_OPT_KEEPOPEN 8  /* TCP: keep the channel to the master open */
#define VAQ_OPT_PRIMARY 16  /* UDP: a named host through the PRIMARY slot */

/* QRT_MASTERNAME_LEN: the size of masterInfo's hostName, terminator
 * included, so a name has at most 255 characters (a longer one on the wire
 * fails the decode). */
#define QRT_MASTERNAME_LEN 256

/* masterInfo: the master daemon's identity. */
typedef struct masterInfo {
  char hostName[QRT_MASTERNAME_LEN];
  unsigned int addr;                 /* IPv4 address, as the bytes stand */
  unsigned short portno;             /* TCP port, as the bytes stand */
} masterInfo;

/* qrtConfFile: a configuration file's text asked of the master daemon. The
 * decoder allocates buffer and res_names; xdr_qrtConfFile in free mode
 * releases them. */
typedef struct qrtConfFile {
  char fileName[256]; /* at most 255 characters, as hostName */
  char *buffer;       /* the text, null when none */
  int size;           /* bytes of text */
  int num_resources;  /* -1 from a sender older than version 18 */
  char **res_names;   /* num_resources names, null when not positive */
} qrtConfFile;

/* sockIds_: the daemon addresses of the four slots. */
OVX_API extern AddrStorage_T sockIds_[4];
/* vaqchans_: the channel of each slot, -1 while closed. */
OVX_API extern int vaqchans_[4];
/* qrt_vaq_version: the version of the last reply header decoded; -1 before
 * the first. */
OVX_API extern int qrt_vaq_version;
/* masterInfo_: the last master record received; masterknown_: 1 once the
 * master's address has been learnt. */
OVX_API extern masterInfo masterInfo_;
OVX_API extern int masterknown_;
/* requestnogpu: nonzero sets the no-GPU bit (0x1 of reserved0) on every
 * request. */
OVX_API extern int requestnogpu;
/* flagFloatClient: 1 once a multicast found the own host's daemon silent. */
OVX_API extern int flagFloatClient;

/* vaqXdrSizeFunc: the encoded size of a request record. */
typedef int (*vaqXdrSizeFunc)(void *data);

/* callVaqVarXdrSize_ sends request |reqCode| with record |dsend| (encoded
 * by xdr_sfunc, called as (xdrs, dsend, hdr); null: header only) to a
 * daemon and decodes the reply record into |drecv| with xdr_rfunc (called
 * as (xdrs, drecv, replyHdr)). |xdrsize_sfunc| (may be null) sizes the send
 * buffer. |host|: a daemon host, or null for the local daemon or the
 * master as |options| say (VAQ_OPT_*). |hdr| (may be null) receives the
 * reply header of a successful call. 0, or -1 with qrerrno set. */
OVX_API int callVaqVarXdrSize_(int reqCode, void *dsend, xdrproc_t xdr_sfunc, vaqXdrSizeFunc xdrsize_sfunc,
                               void *drecv, xdrproc_t xdr_rfunc, char *host, int options, QRTHeader *hdr);

/* callVaq_ is callVaqVarXdrSize_ without a size function. */
OVX_API int callVaq_(int reqCode, void *dsend, xdrproc_t xdr_sfunc, void *drecv, xdrproc_t xdr_rfunc, char *host,
                     int options, QRTHeader *hdr);

/* daemonCallVaq_ is callVaq_ over TCP to the master (option 4 added). */
OVX_API int daemonCallVaq_(int reqCode, void *dsend, xdrproc_t xdr_sfunc, void *drecv, xdrproc_t xdr_rfunc,
                           char *host, int options, QRTHeader *hdr);

/* cmdCallVAQ_ sends an encoded request (request_len bytes, header included)
 * over a new TCP connection to |vaq_host|'s daemon. *reply_buf receives the
 * reply body (the caller frees it) or null, *replyHdr the reply header.
 * Returns the body length, or -1 with qrerrno set. */
OVX_API int cmdCallVAQ_(char *vaq_host, char *request_buf, int request_len, char **reply_buf,
                        QRTHeader *replyHdr);

/* pingVaq asks |hostname|'s daemon (null: as a request without a host
 * goes) for VAQ_PING: 0 when it answered without error, else -1. */
OVX_API int pingVaq(char *hostname);

/* initVaqSock_ reads the daemon port and the address family and resets the
 * four slots: 0, or -1 (qrerrno 26: no port). */
OVX_API int initVaqSock_(void);

/* get_vaq_port returns the daemon's TCP port, 65535 on failure. */
OVX_API unsigned short get_vaq_port(void);

/* getMyAddressFamily returns AF_INET, AF_INET6 or -1 when neither is usable. */
OVX_API int getMyAddressFamily(void);

/* err_return_ sets qrerrno from reply code |code|. */
OVX_API void err_return_(int code);

/* resetVaqChans_ forgets the four channels (sets them to -1) without
 * closing anything. */
OVX_API void resetVaqChans_(void);

/* cleanupMasterList frees the master-list cache and the cached host and
 * master names. Returns 0. */
OVX_API int cleanupMasterList(void);

/* The UDP optimisation switch, which makes qr_getmastername multicast. */
OVX_API void qr_callVaqUdpOptimize(int val);
OVX_API int qr_isCallVaqUdpOptimize(void);

/* The enforce-multicast switch of the UDP transport. */
OVX_API void callVaqUdpEnforceMulticast_(int val);
OVX_API int isCallVaqUdpEnforceMulticast_(void);

/* setVaqMode stores |mode|; nothing reads it. */
OVX_API void setVaqMode(int mode);

/* qr_setgpuoption stores |flag| in requestnogpu. */
OVX_API void qr_setgpuoption(int flag);

/* createVaqSock_ creates the UNBOUND slot's datagram channel: its number,
 * or -1. */
OVX_API int createVaqSock_(void);

/* rcvreply_ receives one datagram on |chan| within the receive time-out:
 * 0, or -1 with qrerrno set (12 on time-out). */
OVX_API int rcvreply_(int chan, char *buf, int len);

/* getIpAddrString returns the printable address of |ss| with ":port" when
 * the port is set, in a buffer the next call overwrites; "" for null. */
OVX_API char *getIpAddrString(AddrStorage_T *ss);

/* hostNeedRefresh returns 1 the first time it sees |host| (and for null),
 * 0 afterwards. */
OVX_API int hostNeedRefresh(char *host);

/* xdr_masterInfo is the codec of masterInfo: a string bounded by 256, the address (4 bytes) and the port (2 bytes) as counted
 * byte blocks. Decoding empties hostName first. 1, or 0. */
OVX_API bool_t xdr_masterInfo(XDR *xdrs, masterInfo *mInfoPtr, QRTHeader *hdr);

/* xdr_qrtConfFile is the codec of qrtConfFile: the name (bounded by
 * 256), size, the text when size is positive, and from version 18
 * num_resources and that many names. Decoding allocates; a failed decode
 * leaves nothing allocated. Free mode releases buffer and res_names. */
OVX_API bool_t xdr_qrtConfFile(XDR *xdrs, qrtConfFile *conf, QRTHeader *hdr);

/* qr_getclustername returns the cluster name (asked once, then kept; the
 * library owns it), or null with qrerrno set. */
OVX_API char *qr_getclustername(void);

/* qr_getmastername returns the master host's name, asked on every call, in
 * storage overwritten by the next call; null with qrerrno set. */
OVX_API char *qr_getmastername(void);

OVX_EXTERN_C_END

#endif
