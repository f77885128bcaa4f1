/* lib.hostcache.h: the host-entry cache. Up to 6000 IPv4 hosts kept as
 * hostent records (official name unified: strip domain cut, lower case),
 * filled from the cluster hosts file and then, guarded by the resolver child
 * (libHostLookupTimeout), from the system's name service, reduced by the host
 * network filters (qrtHostNetFilter). Server hosts (attribute 0x1 or 0x8) and
 * other hosts live a day; in DHCP mode (QRT_DHCP_ENV set) other hosts are
 * reloaded by every look-up that allows it. When all slots are used, the one
 * returned least recently is replaced.
 *
 * Results point into the cache (or into a static record of the function that
 * returns them) and stay valid until the entry is reloaded or replaced, the
 * cache is cleaned up, or the same function is called again; callers copy
 * what they keep and write nothing into them (the cache finds an entry by
 * the names it stored). Failures return null (or -1, or 0) with qrerrno 3
 * (null argument), 23 (no memory) or 46 (unknown host, or a name of 128
 * characters or more given to Gethostbyname_ex_). One thread at a time. */
#ifndef OVX_LIB_HOSTCACHE_H
#define OVX_LIB_HOSTCACHE_H

#include <netdb.h>
#include <netinet/in.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct QRTHeader;

/* getHostAttribFuncP: the host program's attribute hook, null by default:
 * the attribute bits of |hname| (-1 when it has none; a null name asks
 * whether attributes are available at all), refreshed at most every
 * |updateIntvl| seconds. */
OVX_API extern int (*getHostAttribFuncP)(const char *hname, int updateIntvl);
/* daemonId: which daemon the host program is; 0 until it says. */
OVX_API extern int daemonId;
/* virtualCluster: non-zero when the process serves a virtual cluster, whose
 * own host name is myVirtualHostname (or VIRTUAL_HOSTNAME). */
OVX_API extern int virtualCluster;
OVX_API extern char *myVirtualHostname;
/* nPERF_FindHostInCacheByNameCnt: slots examined by look-ups by name. */
OVX_API extern int nPERF_FindHostInCacheByNameCnt;

/* Gethostbyname_ex_: the entry of |hname| (looked up in lower case) with at
 * least one address, or null. |options| may hold 0x1 (hosts file only) and
 * 0x4 (reload even a fresh entry). */
OVX_API struct hostent *Gethostbyname_ex_(const char *hname, int options);
/* Gethostbyname_: Gethostbyname_ex_ with options 0. */
OVX_API struct hostent *Gethostbyname_(const char *hname);
/* isValidHost_: 1 when the cache can give an entry for |hname| (an
 * address-less DHCP entry too), else 0. */
OVX_API int isValidHost_(const char *hname);
/* getHostOfficialByName_: the official name of |hname|, or null. */
OVX_API char *getHostOfficialByName_(const char *hname);
/* getHostFirstAddr_: the first of the entry's 4-byte addresses, or null. */
OVX_API char *getHostFirstAddr_(const char *hname);
/* getHostEntryByName_: the entry of |hname| with at least one address. */
OVX_API struct hostent *getHostEntryByName_(const char *hname);
/* refreshHostAddr_: the first address after a forced reload (of the old
 * entry when the reload fails), or null. */
OVX_API char *refreshHostAddr_(const char *hname);
/* getHostOfficialByAddr_, getHostEntryByAddr_: by a 4-byte IPv4 address in
 * network byte order; refreshHostName_ reloads first (keeping the old entry
 * when the reload fails). */
OVX_API char *getHostOfficialByAddr_(const void *hostAddr);
OVX_API struct hostent *getHostEntryByAddr_(const void *hostAddr);
OVX_API char *refreshHostName_(const void *hostAddr);
/* Gethostbyaddr_: the entry of the 4-byte address |addr|; |len| and |type|
 * are only logged. */
OVX_API struct hostent *Gethostbyaddr_(const void *addr, int len, int type);
/* setHostEntry_: stores a copy of the caller's |hp| under its unified name
 * (an entry without address when it lists none) and returns the cached
 * entry, or null. */
OVX_API struct hostent *setHostEntry_(struct hostent *hp);
/* updateHostCacheAttrib_: in DHCP mode, at most once a day, refreshes every
 * entry's attributes from the hook. */
OVX_API void updateHostCacheAttrib_(void);
/* whichDaemonAmI: daemonId. isInDHCPEnv: 1 in DHCP mode, else 0. */
OVX_API int whichDaemonAmI(void);
OVX_API int isInDHCPEnv(void);
/* stripDomain_: cuts |hname| at its first dot, in place. */
OVX_API void stripDomain_(char *hname);
/* unifyOfficialName: a new lower-case copy of |hname| without the first
 * strip domain (stripDomains_) that ends it; the caller frees it. Null with
 * qrerrno 23 when no memory (or 3 for a null name). */
OVX_API char *unifyOfficialName(const char *hname);
/* getHostAttrib: the hook's answer for |hname|, -1 without a hook. */
OVX_API int getHostAttrib(const char *hname, int updateIntvl);
/* qr_getmyhostname: the own official host name (myVirtualHostname in a
 * virtual cluster, else VIRTUAL_HOSTNAME when set), found once and kept; null
 * when it cannot be found or is 128 characters or longer. */
OVX_API char *qr_getmyhostname(void);
/* sockAdd2Str_: "a.b.c.d:port" of an IPv4 socket address, in a buffer that
 * the next call overwrites. */
OVX_API char *sockAdd2Str_(struct sockaddr_in *from);
/* Gethostbyport_: the cached entry of the peer |from|, its official name
 * the host part alone when the peer's port (reserved0 of |hdr| when given,
 * else the address's) equals |confPort|, else "host:port"; null when the
 * peer is unknown or no memory. */
OVX_API struct hostent *Gethostbyport_(struct sockaddr_in *from, struct QRTHeader *hdr,
                                       unsigned short confPort);
/* Getportbyhost_: the number after the first ':' of |hostName| plus |servId|
 * (0 to 3; another id is logged and counts as 0); -1 without a ':'. */
OVX_API int Getportbyhost_(const char *hostName, int servId);
/* cleanupHostCache: releases every entry and the slots; 0. The next look-up
 * starts the cache again. */
OVX_API int cleanupHostCache(void);

/* The cluster hosts file (<QRT_CONFDIR or OVX_CONFDIR>/hosts) as the
 * host-entry cache reads it: lines "address name [names...]", the address in
 * dotted IPv4 form (a line with any other first word is skipped).
 *
 * my_gethostbyname: the entry of |name| from the file's table (built once per
 * process, unless QRT_HOST_CACHE_DISABLE or OVX_HOST_CACHE_DISABLE holds a
 * value) or, failing that, from the first matching line that the network
 * filter prefers; a static record, or null. */
OVX_API struct hostent *my_gethostbyname(const char *name);
/* getHashCacheEnt: the table's entry for a name written exactly as in the
 * file, or null. */
OVX_API struct hostent *getHashCacheEnt(const char *name);
/* filteredGetHostByName: the name service's entry for |name| (guarded by the
 * resolver child) in preferred-mask order without network filters, or with
 * filters a static record holding the most preferred address alone (names
 * cut to 127 characters, at most 35 aliases); null when the name is unknown
 * or no address passes the filters. */
OVX_API struct hostent *filteredGetHostByName(const char *name);

OVX_EXTERN_C_END

#endif
