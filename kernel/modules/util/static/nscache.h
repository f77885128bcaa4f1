/* nscache.h: the name-service cache's interface (only what other units call
 * so far). */
#ifndef OVX_NSCACHE_H
#define OVX_NSCACHE_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* ns_setLogClass hands the base library's log-class word to the cache, which
 * tests its own debug classes against its copy. */
void ns_setLogClass(int logclass);

/* qr_getmyhostname2 returns the own host's name in storage of the cache (the
 * caller does not free it), or null when it cannot be found. */
char *qr_getmyhostname2(void);

struct addrinfo;

/* ns_getAddrinfoByName_ returns the address list of |hname|, its first
 * record's canonical name the host's official name, as a private copy that
 * the caller releases with ns_freeaddrinfo; null when the name does not
 * resolve. */
OVX_API struct addrinfo *ns_getAddrinfoByName_(const char *hname);

/* ns_freeaddrinfo releases a list handed out by the cache: each record's
 * address, canonical name and the record itself (null ignored). */
OVX_API void ns_freeaddrinfo(struct addrinfo *ai);

OVX_EXTERN_C_END

#endif
