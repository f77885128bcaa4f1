/* nscache.h: the name-service cache: forward answers (a host name and its
 * addresses) and reverse answers (an address and its official name) kept in
 * two tables, fed by the resolver, the cluster hosts file, the DNS caching
 * file and the registered-hosts cache file.
 *
 * One instance per process, used by one thread at a time. Address lists that
 * the cache hands out are private copies whose records, names and addresses
 * come from the malloc family; release them with ns_freeaddrinfo, never with
 * freeaddrinfo. */
#ifndef OVX_NSCACHE_H
#define OVX_NSCACHE_H

#include <sys/socket.h>
#include <time.h>

#include "ovx_api.h"
#include "sockaddr.h"

OVX_EXTERN_C_BEGIN

struct addrinfo;
struct hTab;

/* CacheEntryFrom: where a cached answer came from; the source decides how
 * long it is trusted. */
typedef enum {
  FROM_HOST_DNS_CACHE = 0, /* the resolver, or the DNS caching file */
  FROM_HOST_FILE = 1,      /* the cluster hosts file */
  FROM_REG_HOSTS_CACHE = 2 /* the registered-hosts cache file */
} CacheEntryFrom;

/* ns_initarg_t: the settings the configuration layer starts the cache with.
 * Every text may be null; ns_init_ copies what it keeps, except qrtTmpDir,
 * which it keeps by reference (it must outlive the cache). */
typedef struct ns_initarg {
  const char *confDir;             /* directory of the cluster hosts file */
  const char *pttl;                /* positive lifetime, decimal seconds */
  const char *nttl;                /* negative lifetime, decimal seconds */
  const char *hostCacheDisable;    /* y...: the hosts file stays out of the cache */
  const char *dhcpEnv;             /* y...: a DHCP environment */
  const char *stripDomain;         /* ':'-separated strip domains */
  const char *dualstackPreferIPv6; /* y...: IPv6 addresses first */
  const char *preferredIPMask;     /* preferred-address masks */
  void (*syslogFunctionP)(int level, const char *text); /* the log hook */
  int logclass;                    /* debug class bits */
  int simMode;                     /* not read */
  const char *sharedDir;           /* shared directory of the registered-hosts file */
  const char *lookupRegHostsCache;       /* y...: registered hosts as last resort */
  const char *lookupRegHostsCache_float; /* y...: registered hosts first */
  int nonShared;                   /* configuration comes from the master daemon */
  const char *qrtTmpDir;           /* the temporary directory, kept by reference */
  int qrtDnsCache;                 /* non-zero switches the DNS caching file on */
} ns_initarg_t;

/* nameCacheEntry_t: one forward answer. A null ai is a negative answer;
 * entryUpdateTime 0 marks a host kept by name without an address. |hname|,
 * the name looked up (at most 1024 characters), is fixed when the slot is
 * made and lies in the slot's own block, released with it. */
typedef struct nameCacheEntry {
  const char *hname;
  time_t entryUpdateTime;
  time_t attribUpdateTime;
  struct addrinfo *ai;
  int attrib;
  int eai;
  CacheEntryFrom from;
} nameCacheEntry_t;

/* cacheArray_t: the answers of every host with one short name, in the order
 * they were added; a slot may be null. */
typedef struct cacheArray {
  int len;
  nameCacheEntry_t **array;
} cacheArray_t;

/* addrCacheEntry_t: one reverse answer; an empty hname is a negative one. */
typedef struct addrCacheEntry {
  time_t entryUpdateTime;
  time_t attribUpdateTime;
  char hname[1025];
  int attrib;
  int eai;
  CacheEntryFrom from;
} addrCacheEntry_t;

/* --- Life cycle and hooks --- */

/* ns_init_ applies every setting of |arg| (a null arg changes nothing), then
 * loads the cluster hosts file and, in daemon mode with the file switched on,
 * the DNS caching file, each at most once per process. Lifetime texts that
 * are not a number of 0 or more keep the lifetime in force; a preferred mask
 * that does not validate is dropped with a warning kept for the caller. */
OVX_API void ns_init_(ns_initarg_t *arg);
/* ns_initThreadInfo sets a once-only mark; it does nothing else. */
OVX_API void ns_initThreadInfo(void);
/* isInDHCPEnv2 returns the DHCP flag (0 or 1), creating the tables first. */
OVX_API int isInDHCPEnv2(void);
/* destroyDnsCache releases both tables and the registered-hosts table and
 * forgets that the cluster hosts file and the DNS caching file were loaded,
 * so the next ns_init_ reads them again; returns 0. */
OVX_API int destroyDnsCache(void);
/* cleanupInit releases the cache's copies of the configuration and shared
 * directory names; returns 0. */
OVX_API int cleanupInit(void);
/* ns_setSyslogFuncPointer installs the log hook; null turns logging off. */
OVX_API void ns_setSyslogFuncPointer(void (*syslogFuncP)(int level, const char *text));
/* ns_setGetHostAttribFuncPointer_ installs the host-attribute hook, asked
 * with a host name (or null) and the positive lifetime; -1 means unknown. */
OVX_API void ns_setGetHostAttribFuncPointer_(int (*hostAttribFuncP)(const char *hname, int updateIntvl));
/* ns_getLastEAI_ returns the last lookup error: 0, an EAI_ code of the
 * resolver, a file lookup's non-zero result, or -1. */
OVX_API int ns_getLastEAI_(void);
/* ns_freeaddrinfo releases a list the cache handed out; null is ignored. */
OVX_API void ns_freeaddrinfo(struct addrinfo *ai);
/* ns_setLogClass sets the cache's copy of the debug class bits. */
OVX_API void ns_setLogClass(int logclass);

/* --- Look-ups --- */

/* getAi looks the unified name |hname| up: a trusted cached answer, else the
 * registered-hosts file when it comes first, the cluster hosts file when the
 * host cache is disabled, and the resolver (guarded by the resolver child
 * when a time-out is set), storing what it found. Bit 1 of |options| is the
 * refresh option: only answers of the cluster hosts file are then trusted.
 * Returns a private list that the caller releases with ns_freeaddrinfo, or
 * null; sets the last lookup error (ns_getLastEAI_). Not reentrant. */
OVX_API struct addrinfo *getAi(const char *hname, int options);
/* getNi writes the unified official name of the IPv4 or IPv6 address |ss|
 * into dst (cut to dstlen - 1 characters and terminated) and returns 0, or
 * returns -1; |options| as for getAi. A name the resolver gives is taken only
 * when that name resolves forward to the address. Sets the last lookup
 * error. Not reentrant. */
OVX_API int getNi(AddrStorage_T *ss, char *dst, int dstlen, int options);
/* _getAddrinfoByName_ asks the resolver (guarded by the resolver child when
 * a time-out is set) for |hname| without the cache: a private list ordered
 * by the preferred masks and family options, its first canonical name
 * unified, that the caller releases with ns_freeaddrinfo; or null. Sets the
 * last lookup error. |caller| is not used. */
OVX_API struct addrinfo *_getAddrinfoByName_(const char *hname, const char *caller);

/* --- The cluster hosts file and the DNS caching file --- */

/* makeNameCacheFromQRTHostFile loads <confDir>/hosts into the name cache
 * once; a missing file leaves it to a later call. Nothing happens while the
 * host cache is disabled or no configuration directory is set. */
OVX_API void makeNameCacheFromQRTHostFile(void);
/* loadQRTDnsCacheFile loads the DNS caching file once, in daemon mode while
 * it is switched on; the file is used only when it is a regular file owned
 * by this user or root and not writable by group or others. */
OVX_API void loadQRTDnsCacheFile(void);
/* makeNameCacheFromFile merges the hosts-format file |filename| into the name
 * cache with source |from|; 0 when read (whatever lines were skipped), -1 for
 * a null name or a file that cannot be opened (or, for the DNS caching file,
 * is not trusted). */
OVX_API int makeNameCacheFromFile(const char *filename, CacheEntryFrom from);
/* insertCacheEntry appends the record |ai| (which the entry then owns) to the
 * entry's list; the first record of a list gets the unified |canonname|. */
OVX_API void insertCacheEntry(nameCacheEntry_t *cacheEntry, struct addrinfo *ai, const char *canonname);
/* getAiFromQRTHostFileByName reads the hosts file for |name|: one record per
 * matching line in file order, a line whose official name is the name first;
 * the caller releases it with ns_freeaddrinfo. Null when nothing matched. */
OVX_API struct addrinfo *getAiFromQRTHostFileByName(const char *name);
/* getNiFromQRTHostFileBySockaddr writes the official name of the first line
 * with address |ss| into dst (cut to dstlen - 1); 0, or -1. */
OVX_API int getNiFromQRTHostFileBySockaddr(AddrStorage_T *ss, char *dst, int dstlen);
/* getDNSCachingFilePath writes the DNS caching file's path into path (size
 * bytes, cut when longer). */
OVX_API void getDNSCachingFilePath(char *path, int size);
/* flushHostDNSNameCacheToFile writes the resolver answers of the name cache
 * to the DNS caching file through a new file renamed over it; 0 when written
 * or nothing to write, -1 when it could not be written (the old file stays).
 * Outside daemon mode or while switched off it removes the file instead. */
OVX_API int flushHostDNSNameCacheToFile(void);
/* checkDNSCacheFlush flushes when more than |interval_ptr| seconds (decimal;
 * null: 86400; 0 or less: never) passed since the last flush. */
OVX_API void checkDNSCacheFlush(const char *interval_ptr);
/* delDnsCacheFile removes the DNS caching file in daemon mode while the file
 * is switched off. */
OVX_API void delDnsCacheFile(void);
/* setDNSCacheFlushTime, getDNSCacheFlushTime: the time of the last flush. */
OVX_API void setDNSCacheFlushTime(time_t t);
OVX_API time_t getDNSCacheFlushTime(void);
/* freeAliasNameTbl releases an alias table of the DNS cache writer and the
 * hTab record itself. */
OVX_API void freeAliasNameTbl(void *data);

/* --- The registered-hosts cache file --- */

/* modifiedTime4RegHostsCache: the file's modification time at its last load. */
OVX_API extern time_t modifiedTime4RegHostsCache;

/* ns_setQVRegHostsCache sets (or, for null, clears) the cluster name and
 * merges the file when it changed. */
OVX_API void ns_setQVRegHostsCache(const char *myClusterName);
/* getRegHostsCacheFilePath returns the file's path (module storage, fixed
 * once found), or null when the file is not used or no directory is known. */
OVX_API char *getRegHostsCacheFilePath(void);
/* setLastModifiedTime4RegHostsCache merges the file when its modification
 * time grew since the last load: 1 then, else 0. */
OVX_API int setLastModifiedTime4RegHostsCache(const char *regHostsCacheFile);
/* loadRegHostsCacheFile merges the records of the file into the table. */
OVX_API void loadRegHostsCacheFile(const char *regHostsCacheFile);
/* updateRegHostsCacheFileMapItem stores hName at ip (with SID, may be null):
 * 0 stored, 1 already there, -1 refused (a SID guards the name's other
 * address) or out of memory; a refused update changes nothing. */
OVX_API int updateRegHostsCacheFileMapItem(const char *hName, const char *ip, const char *SID);
/* dumpRegHostsCacheFile writes the table to the file through a new file
 * renamed over it, mode 0644; 0, or -1. */
OVX_API int dumpRegHostsCacheFile(void);
/* existInRegHostsCahe returns 1 when hostName has a record, else 0. */
OVX_API int existInRegHostsCahe(const char *hostName);
/* getAddrFromRegHostsCacheFilebyName returns a new record for the name
 * (looked up as given) that the caller releases with ns_freeaddrinfo, or
 * null. */
OVX_API struct addrinfo *getAddrFromRegHostsCacheFilebyName(const char *hname);
/* getNiFromRegHostsCacheFileBySockaddr writes the name that holds |ss| into
 * dst (cut to dstlen - 1); 0, or -1. */
OVX_API int getNiFromRegHostsCacheFileBySockaddr(AddrStorage_T *ss, char *dst, int dstlen);
/* initRegHostHashTable creates the registered-hosts table once. */
OVX_API void initRegHostHashTable(void);

/* --- The interface: forward look-ups ---
 *
 * Every look-up below starts by setting the last lookup error to 0; a name
 * that does not resolve gives null (or 0), its reason in ns_getLastEAI_.
 * Lists handed out are private copies released with ns_freeaddrinfo; names
 * written into a caller's buffer are cut to dstlen - 1 characters and
 * terminated. Bad arguments (null or empty names, null buffers, dstlen <= 0,
 * families other than IPv4 and IPv6) give null, 0 or -1 and log nothing. */

/* ns_getAddrinfoByNameEx_ unifies hname and looks it up (getAi); bit 1 of
 * options is the refresh option. Returns the list or null. */
OVX_API struct addrinfo *ns_getAddrinfoByNameEx_(const char *hname, int options);
/* ns_getAddrinfoByName_ is ns_getAddrinfoByNameEx_ with options 0. */
OVX_API struct addrinfo *ns_getAddrinfoByName_(const char *hname);
/* ns_isValidHost_ returns 1 when hname resolves, else 0. */
OVX_API int ns_isValidHost_(const char *hname);
/* ns_getHostNameByName_ writes the official (unified) name of hname into dst
 * and returns dst, or null. With the host-name check switched off
 * (ns_setIgnoreHostNameCheck) hname itself is copied, nothing resolved. */
OVX_API char *ns_getHostNameByName_(const char *hname, char *dst, int dstlen);
/* ns_getHostNameByNameNoCache_ is ns_getHostNameByName_ from the cluster
 * hosts file, else the resolver, without reading or filling the tables. */
OVX_API char *ns_getHostNameByNameNoCache_(const char *hname, char *dst, int dstlen);
/* ns_refreshEntryByName_ drops the cached resolver answers of hname and
 * looks it up again (answers of the cluster hosts file stay). */
OVX_API struct addrinfo *ns_refreshEntryByName_(const char *hname);
/* ns_addHostCacheEntrys refreshes each non-null name of hlist[0..count). */
OVX_API void ns_addHostCacheEntrys(char **hlist, unsigned int count);
/* ns_setHostEntry_ stores a copy of ai under its first unified canonical
 * name as a resolver answer and returns the answer now cached (a private
 * list), or null. The caller keeps ai. */
OVX_API struct addrinfo *ns_setHostEntry_(struct addrinfo *ai);
/* ns_deleteEntryByName_ forgets every host whose short name (hname up to its
 * first dot, taken as given: pass unified names) is hname's. */
OVX_API void ns_deleteEntryByName_(const char *hname);
/* ns_updateAddrInfoByName replaces the cached list of hostName (taken as
 * given) by the single address addr (port 0) under the old official name:
 * 1 replaced, 0 already that address, -1 not cached or out of memory (the
 * old answer then stays). */
OVX_API int ns_updateAddrInfoByName(const char *hostName, AddrStorage_T *addr);
/* ns_updateCache asks the attribute hook again, in a DHCP environment, for
 * every cached host whose attribute is older than the positive lifetime. */
OVX_API void ns_updateCache(void);

/* --- Reverse look-ups --- */

/* ns_getHostNameBySockaddrEx_ writes the official name of ss into dst and
 * returns dst, or null. A loopback address names the own host without any
 * look-up; a reverse name that does not resolve forward is not given out. */
OVX_API char *ns_getHostNameBySockaddrEx_(AddrStorage_T *ss, char *dst, int dstlen, int options);
/* ns_getHostNameBySockaddr_ is ns_getHostNameBySockaddrEx_ with options 0. */
OVX_API char *ns_getHostNameBySockaddr_(AddrStorage_T *ss, char *dst, int dstlen);
/* ns_getAddrinfoBySockaddrEx_ is the forward answer for the name of ss, or
 * null (not exported). */
struct addrinfo *ns_getAddrinfoBySockaddrEx_(AddrStorage_T *ss, int options);
/* ns_getAddrinfoBySockaddr_ is ns_getAddrinfoBySockaddrEx_ with options 0. */
OVX_API struct addrinfo *ns_getAddrinfoBySockaddr_(AddrStorage_T *ss);
/* ns_refreshEntryBySockaddr_ is ns_getAddrinfoBySockaddrEx_ with refresh. */
OVX_API struct addrinfo *ns_refreshEntryBySockaddr_(AddrStorage_T *ss);
struct QRTHeader;
/* ns_gethostbyport_ returns the forward answer for the sender |from| (a
 * private list), its first canonical name replaced by the sender's host name
 * (up to a colon, at most 255 characters), followed by ":port" when the port
 * differs from confPort; null when the address has no name (logged). The port
 * is hdr->reserved0, read as unsigned 16 bits, when hdr is given, else the
 * port of |from|. Pass only headers of messages whose reserved0 carries the
 * sender's port: other messages use that field for request flags. Defined
 * with the base library's host units (it reads the transport's header). */
OVX_API struct addrinfo *ns_gethostbyport_(AddrStorage_T *from, struct QRTHeader *hdr, unsigned short confPort);
/* ns_getnameinfo is nb_getnameinfo: an uncached reverse look-up, guarded by
 * the resolver child when a time-out is set. */
OVX_API int ns_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, socklen_t hostlen, char *serv,
                           socklen_t servlen, int flags);

/* --- The own host --- */

/* qr_getmyhostname2 returns the own host's name: the virtual host name when
 * the virtual-cluster flag is set, else VIRTUAL_HOSTNAME (read at every
 * call), else the official name of the system's host name, resolved once.
 * Storage of the library, valid for the process; null when unknown (the next
 * call tries again). Does not set qrerrno. */
OVX_API char *qr_getmyhostname2(void);
/* ns_setVirtualCluster_ sets the virtual-cluster flag and replaces the
 * virtual host name by a copy of vhname (null: none). */
OVX_API void ns_setVirtualCluster_(int flag, const char *vhname);

/* --- Switches and maintenance --- */

/* ns_logIPv6Options writes the cache's settings line (LC_TRACE). */
OVX_API void ns_logIPv6Options(void);
/* ns_setNSLookupTimeout sets the resolver time-out in milliseconds; negative
 * means no resolver child. */
OVX_API void ns_setNSLookupTimeout(int val);
/* setCacheMasterNameFlag, getCacheMasterNameFlag: 0 makes forward look-ups
 * bypass the name cache; 1 at start. */
OVX_API void setCacheMasterNameFlag(int cached);
OVX_API int getCacheMasterNameFlag(void);
/* setDaemonMode, getDaemonMode: the daemon-mode flag (0 at start); the DNS
 * caching file and the rebuild work only in daemon mode. */
OVX_API void setDaemonMode(int mode);
OVX_API int getDaemonMode(void);
/* ns_setIgnoreHostNameCheck switches the host-name check off for good;
 * ns_getIgnoreHostNameCheck returns 1 once it is, else 0. */
OVX_API void ns_setIgnoreHostNameCheck(void);
OVX_API int ns_getIgnoreHostNameCheck(void);
/* getLasLogMsg returns the warning ns_init_ kept, or null (static text). */
OVX_API const char *getLasLogMsg(void);
/* ns_rebuildHostCache, in daemon mode with the DNS caching file switched on
 * and loaded, rebuilds both tables from the cluster hosts file alone,
 * forgetting every resolver answer; the caching file is not read again. */
OVX_API void ns_rebuildHostCache(void);
/* dumpAddrinfo writes ai to the log hook at debuglevel, one line per record,
 * each starting with caller (null: "dumpAddrinfo"), after note if given. */
OVX_API void dumpAddrinfo(struct addrinfo *ai, const char *caller, int debuglevel, const char *note);

/* --- Diagnostics: what the name cache holds ---
 *
 * hostName is a host name (its key is the name up to the first dot, taken as
 * given) or "ALL_HOSTS" for every key. Problems are logged through the log
 * hook; the cache is not changed. */

/* ns_logHostCache logs one line per key (the first entry with a canonical
 * name) after a title, appended to logFileName, or through the log hook when
 * logFileName is empty (not null). 0 done, -1 failure. Not reentrant. */
OVX_API int ns_logHostCache(const char *hostName, const char *logFileName);
/* ns_getHostCacheStr sets *buf to a new text table (a header line, then one
 * line per entry: key, name, official name, address or Unknown) that the
 * caller frees, and returns its length; -1 with *buf null on failure. */
OVX_API int ns_getHostCacheStr(const char *hostName, char **buf);
/* logAllHostCache is ns_logHostCache for every key: 0 when every key was
 * logged, else -1. */
OVX_API int logAllHostCache(const char *logFileName);
/* logOneHostCache logs the line of one key; title 1 (one host), 2 (first of
 * all hosts) or 0 (none). 0 done (also when nothing qualifies), -1 failure. */
OVX_API int logOneHostCache(cacheArray_t *cacheEnt, const char *key, const char *logFileName, int title);
/* stringCat appends at most nchar characters of src to the heap text dest
 * whose capacity is *buffSize, growing it by max(256, nchar + 1) when they do
 * not fit; returns the text, possibly moved, or null (dest released unless it
 * was null). */
OVX_API char *stringCat(char *dest, const char *src, int nchar, int *buffSize);
/* getAllHostCacheStr_ appends the lines of every key to *buf (capacity
 * *bufSize, text length *datalen); 0 when every key was shown, else -1. */
OVX_API int getAllHostCacheStr_(char **buf, int *bufSize, int *datalen);
/* getOneHostCacheStr_ appends the lines of one key's entries; 0, or -1 (the
 * buffer then as it was). */
OVX_API int getOneHostCacheStr_(cacheArray_t *cacheEnt, const char *key, char **buf, int *bufSize, int *datalen);

OVX_EXTERN_C_END

#endif
