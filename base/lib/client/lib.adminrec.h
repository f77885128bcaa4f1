/* lib.adminrec.h: the records with which the product's administration
 * commands and daemons reconfigure the cluster-information daemon: host
 * locking, parameter updates, administrator lists, dynamic host addition
 * and removal, password registration, activation priority, the environment
 * of the load-information programs, host announcement, live
 * reconfiguration and its reply.
 *
 * Each codec takes the stream, the record and (where it says so) the
 * message header, encodes, decodes or frees as the stream's mode says, and
 * returns 1 on success and 0 on failure. Strings travel with their own
 * length word; decoding allocates them and free mode (xdr_qrtfree) releases
 * them and nulls the pointers. A count from the wire is checked against
 * what the stream still holds before anything is allocated from it, and a
 * decode that fails releases what it allocated, leaving counts 0 and
 * pointers null. */
#ifndef OVX_LIB_ADMINREC_H
#define OVX_LIB_ADMINREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <time.h>

#include "lib.ovxhdr.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct hostInfoReply;

/* vaqLock: a host lock or unlock; the daemon gives on and time meaning. */
typedef struct vaqLock {
  int uid;
  int on;
  time_t time;
  char qrtUserName[QRT_USER_NAME_LEN]; /* at most 39 characters */
} vaqLock;

/* qrtUpdConf: numParams parameter names and values. */
typedef struct qrtUpdConf {
  int numParams;
  char **paramNames;
  char **paramValues;
} qrtUpdConf;

/* qrtUpdAdmins: a list of administrators. */
typedef struct qrtUpdAdmins {
  int numAdmins;
  char **admins;
} qrtUpdAdmins;

/* qrtAddHost: a host to add, with its parameters. */
typedef struct qrtAddHost {
  char *hostName;
  int numParams;
  char **paramNames;
  char **paramValues;
} qrtAddHost;

/* qrtRemoveHost: a host to remove. */
typedef struct qrtRemoveHost {
  char *hostName;
} qrtRemoveHost;

/* QRT_PASSWD_BLOCK: the bytes of a password block; its content is for the
 * commands and the daemon to agree on. */
#define QRT_PASSWD_BLOCK 64

/* userpass: a password change; oldpass and newpass are heap blocks of
 * QRT_PASSWD_BLOCK bytes. */
typedef struct userpass {
  char *username;
  char *oldpass;
  char *newpass;
} userpass;

/* userpassWithAuth: userpass with the requester's authentication record,
 * which the record owns (auth and its credential data). */
typedef struct userpassWithAuth {
  char *username;
  char *oldpass;
  char *newpass;
  qrtAuth *auth;
} userpassWithAuth;

/* ovxActivatePriority: a daemon's activation priority; only priority
 * travels. */
typedef struct ovxActivatePriority {
  char *hostName;
  int priority;
} ovxActivatePriority;

/* ovxEvaqEnv: one environment entry of the load-information programs;
 * hostName does not travel. */
typedef struct ovxEvaqEnv {
  char *hostName;
  char *envSuffix;
  char *envValue;
} ovxEvaqEnv;

/* vaqHostAnnReq: a host announcement. */
typedef struct vaqHostAnnReq {
  int nhosts;
  char **hostnames;
  int count;
} vaqHostAnnReq;

/* liveHostReply: the daemon's answer to a live host change: type 0 carries
 * a host-information reply (with its shared tables), any other type an
 * error message. */
typedef struct liveHostReply {
  int type;
  union {
    struct hostInfoReply *hostInfo;
    char *errMsg;
  } msg;
} liveHostReply;

/* Live reconfiguration actions and objects. */
typedef enum livConfAction {
  LiC_ACTION_ADDMEMBER = 0,
  LiC_ACTION_RMMEMBER = 1,
  LiC_ACTION_UPDATE = 2,
  LiC_ACTION_CREATE = 3,
  LiC_ACTION_DELETE = 4,
  LiC_ACTION_ENFORCEDELETE = 5,
  LiC_ACTION_DISABLE = 6,
  LiC_ACTION_SET = 7,
  LiC_ACTION_END = 8
} livConfAction_t;

typedef enum livConfObject {
  LiC_OBJECT_USER = 0,
  LiC_OBJECT_USERGROUP = 1,
  LiC_OBJECT_HOST = 2,
  LiC_OBJECT_HOSTGROUP = 3,
  LiC_OBJECT_HOSTPARTITION = 4,
  LiC_OBJECT_QUEUE = 5,
  LiC_OBJECT_LIMIT = 6,
  LiC_OBJECT_APPLICATION = 7,
  LiC_OBJECT_COMPUTEUNIT = 8,
  LiC_OBJECT_GUARPOOL = 9,
  LiC_OBJECT_SERVICECLASS = 10,
  LiC_OBJECT_ADVRSV = 11,
  LiC_OBJECT_RESOURCEMAP = 12,
  LiC_OBJECT_RESOURCERSV = 13,
  LiC_OBJECT_BASE_HOST = 14,
  LiC_OBJECT_END = 15
} livConfObject_t;

/* qrtLiveConf: one live reconfiguration request. */
typedef struct qrtLiveConf {
  livConfAction_t actions;
  livConfObject_t object_type;
  char *identity;
  int numParams;
  char **paramNames;
  char **paramValues;
} qrtLiveConf;

/* qrtLiveConfAuth: a live reconfiguration request with the requester's
 * authentication record in front, as xdr_qrtLiveConf_auth codes it; the
 * record owns the credential data in auth. */
typedef struct qrtLiveConfAuth {
  qrtAuth auth;
  qrtLiveConf conf;
} qrtLiveConfAuth;

/* xdr_vaqLock: on, time, uid, the user name. From a sender older than
 * version 9 no name travels: the decoder takes the product user of uid and
 * fails when there is none. Free mode does nothing. */
OVX_API bool_t xdr_vaqLock(XDR *xdrs, vaqLock *lock, struct QRTHeader *hdr);
/* xdr_qrtUpdConf: the count, then the name and value of each parameter. */
OVX_API bool_t xdr_qrtUpdConf(XDR *xdrs, qrtUpdConf *upd);
/* xdr_qrtUpdAdmins: the count, then the names. */
OVX_API bool_t xdr_qrtUpdAdmins(XDR *xdrs, qrtUpdAdmins *upd);
/* xdr_qrtAddHost: the host name, the count, then the name/value pairs. */
OVX_API bool_t xdr_qrtAddHost(XDR *xdrs, qrtAddHost *add);
/* xdr_qrtRemoveHost: the host name. */
OVX_API bool_t xdr_qrtRemoveHost(XDR *xdrs, qrtRemoveHost *rm);
/* xdr_userPasswd: the user name, then each password block as variable
 * opaque data of QRT_PASSWD_BLOCK bytes (a received block may be shorter;
 * the decoder allocates a zeroed full block). A null block fails to
 * encode. */
OVX_API bool_t xdr_userPasswd(XDR *xdrs, userpass *up);
/* xdr_userPasswdWithAuth: userpass, then the authentication record
 * (xdr_qrtAuth with the header); decoding allocates auth; free mode
 * releases it with its credential data. */
OVX_API bool_t xdr_userPasswdWithAuth(XDR *xdrs, userpassWithAuth *up, struct QRTHeader *hdr);
/* xdr_ovxActivate: the priority alone (4 bytes). */
OVX_API bool_t xdr_ovxActivate(XDR *xdrs, ovxActivatePriority *act);
/* xdr_ovxEvaqEnv: the suffix and the value. */
OVX_API bool_t xdr_ovxEvaqEnv(XDR *xdrs, ovxEvaqEnv *env);
/* xdrsize_vaqHostAnnReq: 8 plus per host name 8 for null, else 8 + ((length
 * + 1) rounded down to 4); 0 for null. */
OVX_API int xdrsize_vaqHostAnnReq(vaqHostAnnReq *req);
/* xdr_vaqHostAnnReq: nhosts, count, then the host names. */
OVX_API bool_t xdr_vaqHostAnnReq(XDR *xdrs, vaqHostAnnReq *req);
/* xdr_liveHostReplay: type, then for type 0 the host-information reply
 * (decoding allocates it with its tables), else the error message (a null
 * message goes out empty). A null stream, record or header fails. */
OVX_API bool_t xdr_liveHostReplay(XDR *xdrs, liveHostReply *reply, struct QRTHeader *hdr);
/* xdr_qrtLiveConf: action, object type, identity, the count and the
 * name/value pairs. A null stream, record or header fails. */
OVX_API bool_t xdr_qrtLiveConf(XDR *xdrs, qrtLiveConf *conf, struct QRTHeader *hdr);
/* xdr_qrtLiveConf_auth: the requester's authentication record, then the
 * request. Encoding builds the record for this process (getAuth_ with
 * client "user" and server "vaq"; rec->auth is not read) and fails when the
 * own host's name is unknown. Decoding hands the received record to the
 * caller in rec->auth, which the caller releases with this codec in free
 * mode together with the request. */
OVX_API bool_t xdr_qrtLiveConf_auth(XDR *xdrs, qrtLiveConfAuth *rec, struct QRTHeader *hdr);
/* freeupQrtLiveConf releases what conf owns and empties it: identity, and
 * the names and values when both arrays are there; with parameters but a
 * missing array it logs one LOG_ERR line and keeps the other array. Null
 * is ignored. */
OVX_API void freeupQrtLiveConf(qrtLiveConf *conf);

OVX_EXTERN_C_END

#endif
