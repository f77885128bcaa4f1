/* lib.records.h: the public records of clusters, hosts and resources.
 *
 * Two kinds of producer fill them: the readers of the shared and cluster
 * definition files, and the queries of the cluster-information daemon.
 * Programs compiled against this header and the library must agree on every
 * byte, so the records hold only fixed-size character arrays, 32-bit and
 * 64-bit integers, floats and pointers; the library pins their layout (field
 * order and widths) at compile time. A fixed array of N characters holds a
 * terminated string of at most N - 1 characters.
 *
 * The header sits with the core units so that the logger, which sits below
 * the configuration layer, sees the records it reads; base.h includes it. */
#ifndef OVX_LIB_RECORDS_H
#define OVX_LIB_RECORDS_H

#include <time.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* Sizes of the fixed character arrays. */
#define QR_NAME_LEN 40          /* resource, type, model, cluster, user names */
#define QR_HOSTNAME_LEN 256     /* host names */
#define QR_DESCRIPTION_LEN 256  /* resource descriptions */
#define QR_ARCH_LEN 128         /* architecture strings of host models */
#define QR_ADDR_LEN 46          /* text of an IPv4 or IPv6 address */
#define QR_WINDOW_LEN 512       /* a time window in text form */
#define QR_MAX_TYPES 128        /* host types of a cluster */
#define QR_MAX_MODELS 1026      /* host models of a cluster */

/* nDisks of a host that the cluster file does not give. */
#define QR_NDISKS_UNSET 2147483647

/* valueType: the kind of a resource's value. */
typedef enum valueType {
  QR_BOOLEAN = 0,
  QR_NUMERIC = 1,
  QR_STRING = 2,
  QR_DYNAMIC = 3,
  QR_EXTERNAL = 4
} valueType;

/* orderType: how a numeric index relates to load. INCR grows as a host gets
 * busier (busy above its threshold), DECR shrinks (busy below it), NA has no
 * order (strings, booleans, static facts). */
typedef enum orderType { INCR = 0, DECR = 1, NA = 2 } orderType;

/* Bits of resItem.flags that the library sets or tests; other bits travel
 * unchanged between the shared-file reader and the daemon's records. */
#define RESF_BUILTIN 0x1             /* built-in resource */
#define RESF_DYNAMIC 0x2             /* value reported by the daemon; numeric ones are load indices */
#define RESF_NO_INSTANCES 0x4        /* not (yet) given instances by a resource map */
#define RESF_SHARED 0x8              /* the resource map gave it instances */
#define RESF_RELEASE 0x40            /* released (RELEASE Y, or not given for a numeric one) */
#define RESF_NOT_CONSUMABLE 0x100    /* CONSUMABLE N, or not given for a non-numeric one */
#define RESF_MAP_REDEFINABLE 0x200   /* a built-in resource that a resource map may define */
#define RESF_MAPPED_ALL 0x100000     /* mapped with the location "all" */

/* xtree_t: the attribute tree of a host's topology, declared in full by the
 * attribute-tree header; the guard lets both declare the name. */
#ifndef OVX_XTREE_T_DECLARED
#define OVX_XTREE_T_DECLARED
typedef struct xtree xtree_t;
#endif

/* resItem: one resource definition. */
typedef struct resItem {
  char name[QR_NAME_LEN];        /* unique in its table */
  char des[QR_DESCRIPTION_LEN];  /* description */
  enum valueType valueType;
  enum orderType orderType;
  int flags;                     /* RESF_* bits */
  int interval;                  /* update interval of a dynamic resource, seconds; 0 for static ones */
} resItem;

/* qrInfo: the cluster-wide definitions. Its fixed arrays make it large
 * (about 186 KB): fillers keep it in static storage. Entry i of hostModels,
 * hostArchs, modelRefs and cpuFactor describe the same model. */
typedef struct qrInfo {
  int nRes;                                       /* entries of resTable */
  resItem *resTable;                              /* built-in resources first, then the site's */
  int nTypes;                                     /* at most QR_MAX_TYPES */
  char hostTypes[QR_MAX_TYPES][QR_NAME_LEN];
  int nModels;                                    /* at most QR_MAX_MODELS */
  char hostModels[QR_MAX_MODELS][QR_NAME_LEN];
  char hostArchs[QR_MAX_MODELS][QR_ARCH_LEN];     /* empty when none is given */
  int modelRefs[QR_MAX_MODELS];                   /* supplied by the daemon; 0 from the file */
  float cpuFactor[QR_MAX_MODELS];
  int numIndx;                                    /* load indices: dynamic numeric resources */
  int numUsrIndx;                                 /* of them, the site's (after the 11 built-in ones) */
} qrInfo;

/* hostInfo: the static description of one host. The cluster-file reader
 * fills hostName, hostType, hostModel, nDisks, nRes and resources, windows,
 * numIndx and busyThreshold, isServer and rexPriority, and leaves the rest
 * zero; the host queries fill all but the reserved fields. */
typedef struct hostInfo {
  char hostName[QR_HOSTNAME_LEN];  /* official name (a vnode: as written) */
  char *hostType;
  char *hostModel;
  float cpuFactor;                 /* of the host's model */
  int maxCpus;
  long maxMem;                     /* as the daemon reports it */
  long maxSwap;
  long maxTmp;
  int nDisks;                      /* QR_NDISKS_UNSET when not given */
  int nRes;                        /* entries of resources */
  char **resources;                /* the boolean resources the host has */
  int nDRes;                       /* entries of DResources */
  char **DResources;               /* the daemon's second list of resource names */
  char *windows;                   /* run windows, null when none */
  int numIndx;                     /* entries of busyThreshold */
  float *busyThreshold;            /* per load index, in load-index order */
  char isServer;                   /* 1 server, 0 client; the host queries also give 2 */
  char reserved0;
  int rexPriority;                 /* 0 when not given */
  int reserved1;
  int reserved2;
  int cores;
  char hostAddr[QR_ADDR_LEN];      /* the address as text, no port */
  int pprocs;                      /* physical processors */
  int cores_per_proc;
  int threads_per_core;
  xtree_t *top;                    /* hardware topology, or null */
  time_t jointime;                 /* as the daemon reports it */
  int isVNode;                     /* 1 for a virtual node */
} hostInfo;

/* clusterInfo: the description of one cluster. The cluster-file reader fills
 * only the administrators; the cluster query fills the rest. */
typedef struct clusterInfo {
  char clusterName[QR_NAME_LEN];
  int status;                          /* as the daemon reports it; 0 from the file */
  char masterName[QR_HOSTNAME_LEN];
  char managerName[QR_NAME_LEN];       /* the primary administrator */
  int managerId;                       /* its system user id */
  int numServers;
  int numClients;
  int nRes;
  char **resources;
  int nTypes;
  char **hostTypes;
  int nModels;
  char **hostModels;
  int nAdmins;
  int *adminIds;                       /* -1 for a name without a system user */
  char **admins;                       /* the first is the primary administrator */
  int reserved0;
  int reserved1;
  char afterHoursWindow[QR_WINDOW_LEN];
  char preferAuthName[QR_NAME_LEN];
  char inUseAuthName[QR_NAME_LEN];
} clusterInfo;

/* sharedConf: what the shared definition file gives. */
typedef struct sharedConf {
  qrInfo *qrinfo;
  int numCls;            /* clusters named by the Cluster section */
  char **clusterNames;   /* in file order */
  char **servers;        /* each cluster's servers column ("" when absent) */
} sharedConf;

/* qrSharedResourceInstance: one instance of a shared resource. */
typedef struct qrSharedResourceInstance {
  char *value;      /* as written; empty for a dynamic resource */
  int nHosts;
  char **hostList;  /* as written between the brackets ("all", "default" kept) */
} qrSharedResourceInstance;
typedef qrSharedResourceInstance QR_SHARED_RESOURCE_INST_T;

/* qrSharedResourceInfo: one shared resource; it owns every string and array
 * it points to. */
typedef struct qrSharedResourceInfo {
  char *resourceName;
  int nInstances;
  qrSharedResourceInstance *instances;
} qrSharedResourceInfo;
typedef qrSharedResourceInfo QR_SHARED_RESOURCE_INFO_T;

/* clusterConf: what a cluster definition file gives. Every block a host of
 * hosts points to belongs to that host alone. */
typedef struct clusterConf {
  clusterInfo *clinfo;                /* the administrators */
  int numHosts;
  hostInfo *hosts;                    /* the Host section, in file order, each host once */
  int reserved0;
  int numShareRes;
  qrSharedResourceInfo *shareRes;     /* in the order added */
} clusterConf;

OVX_EXTERN_C_END

#endif
