/* tzkutil.h: preferred-address masks (OVX_PREFERRED_IP_MASK), the reordering
 * of resolver results by mask and by address family, and the tzk_ resolver
 * wrappers that hand back results already reordered.
 *
 * A mask is written address "/" prefix length (0 to 32, empty counts as 0);
 * a mask text holds masks separated by single blanks. Nothing here logs or
 * sets qrerrno. One thread at a time: the text forms keep the current mask in
 * static buffers and the host-entry wrappers return the system's static
 * entry. */
#ifndef OVX_TZKUTIL_H
#define OVX_TZKUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "ovx_api.h"
#include "sockaddr.h"

OVX_EXTERN_C_BEGIN

struct hostent;
struct addrinfo;

/* tzkIPMask_t: one parsed mask, an IPv4 socket address (port 0) and its
 * prefix length. */
typedef struct _tzkPreferredIPMask {
  AddrStorage_T addr;
  uint8_t bits;
} tzkIPMask_t;

/* tzkIPMaskList_t: cnt masks in the order of the text. */
typedef struct _tzkPreferredIPMaskList {
  int cnt;
  tzkIPMask_t *masks;
} tzkIPMaskList_t;

/* TZK_IP_MASK_LIST: a parsed list, owned by whoever built it and released
 * with tzk_free_ip_mask_list. */
typedef tzkIPMaskList_t *TZK_IP_MASK_LIST;

/* tzk_init_ip_mask_list parses the IPv4 masks of mask into a new list stored
 * in *ppMaskList (masks that do not parse are skipped, an empty mask ends the
 * text; the list may be empty). Returns 0, also for a null mask (which leaves
 * *ppMaskList untouched); -1 when ppMaskList is null or memory runs out (then
 * *ppMaskList is null). The caller frees the list with tzk_free_ip_mask_list. */
OVX_API int tzk_init_ip_mask_list(const char *mask, TZK_IP_MASK_LIST *ppMaskList);

/* tzk_free_ip_mask_list releases masklist and its array. Returns 0, or -1 for
 * null. */
OVX_API int tzk_free_ip_mask_list(TZK_IP_MASK_LIST masklist);

/* tzk_validatemask returns 0 when every mask of masklist is a valid IPv4 mask
 * with a four-part address (also for null), else -1 (an empty mask, from two
 * blanks in a row or a blank at the end, is invalid). */
OVX_API int tzk_validatemask(const char *masklist);

/* tzk_reorderaddrlistbymask moves the first address of the IPv4 entry he
 * that lies in a mask of the text mask to the front, exchanging it with the
 * first address. Returns 1 when an address matched (moved or already first),
 * 2 when the entry has exactly one address and it matched nothing, 0 when
 * nothing matched (also for a null or non-IPv4 entry), 3 for a null mask. */
OVX_API int tzk_reorderaddrlistbymask(struct hostent *he, const char *mask);

/* tzk_reorderaddrlistbymask2 is tzk_reorderaddrlistbymask with a parsed
 * list; 3 when the list is null. */
OVX_API int tzk_reorderaddrlistbymask2(struct hostent *he, TZK_IP_MASK_LIST masklist);

/* tzk_reorderaddrinfobymask moves the first entry of *ppAddrInfo that lies
 * in a mask of the text mask (IPv4 or IPv6 masks, numeric only, each applying
 * to entries of its own family) to the front of the list; the others keep
 * their order. Returns 1 when an entry matched (moved or already first), else
 * 0 (also for a null list or mask). */
OVX_API int tzk_reorderaddrinfobymask(struct addrinfo **ppAddrInfo, const char *mask);

/* tzk_reorderaddrinfobymask2 is tzk_reorderaddrinfobymask with a parsed list
 * (applying to IPv4 entries only). Returns 1 matched, 2 when the list has
 * exactly one entry and it matched nothing, 0 nothing matched, 3 when
 * masklist is null. */
OVX_API int tzk_reorderaddrinfobymask2(struct addrinfo **ppAddrInfo, TZK_IP_MASK_LIST masklist);

/* tzk_reorderByOptions puts the entries of the family that comes first
 * (the one family this host can use, else IPv6 when bit 0 of options is set,
 * else IPv4) before those of the other family, and any other entries last,
 * each group in its order; the first canonical name moves to the new first
 * entry. Does nothing for a null ppAddrInfo. */
OVX_API void tzk_reorderByOptions(struct addrinfo **ppAddrInfo, int options);

/* tzk_gethostbynameex returns the system's static host entry for name
 * (valid until the next lookup; not freed), reordered by the mask text, or
 * null when the lookup fails. */
OVX_API struct hostent *tzk_gethostbynameex(const char *name, const char *mask);

/* tzk_gethostbynameex2 is tzk_gethostbynameex with a parsed list. */
OVX_API struct hostent *tzk_gethostbynameex2(const char *name, TZK_IP_MASK_LIST masklist);

/* tzk_gethostbyaddrex returns the system's static host entry for the
 * address addr of len bytes and family type, reordered by the mask text, or
 * null on failure. */
OVX_API struct hostent *tzk_gethostbyaddrex(const void *addr, int len, int type, const char *mask);

/* tzk_gethostbyaddrex2 is tzk_gethostbyaddrex with a parsed list. */
OVX_API struct hostent *tzk_gethostbyaddrex2(const void *addr, int len, int type,
                                             TZK_IP_MASK_LIST masklist);

/* tzk_gethostbyname_r looks name up with gethostbyname_r in the caller's ret
 * and buf; when the host is found it stores the entry in *result and
 * reorders it by the mask text, otherwise *result is unchanged. Returns the
 * system call's result, or EINVAL when a pointer argument is null. */
OVX_API int tzk_gethostbyname_r(const char *name, struct hostent *ret, char *buf, size_t buflen,
                                struct hostent **result, int *h_errnop, const char *mask);

/* tzk_gethostbyname_r2 is tzk_gethostbyname_r with a parsed list. */
OVX_API int tzk_gethostbyname_r2(const char *name, struct hostent *ret, char *buf, size_t buflen,
                                 struct hostent **result, int *h_errnop, TZK_IP_MASK_LIST masklist);

/* tzk_getaddrinfoex calls getaddrinfo and, when it succeeds, reorders *res by
 * the mask text and then by options (tzk_reorderByOptions). Returns the
 * resolver's code; a null res gives EAI_SYSTEM with errno EINVAL. The caller
 * frees *res with tzk_freeaddrinfo. */
OVX_API int tzk_getaddrinfoex(const char *node, const char *service, const struct addrinfo *hints,
                              struct addrinfo **res, const char *mask, int options);

/* tzk_getaddrinfoex2 is tzk_getaddrinfoex with a parsed list. */
OVX_API int tzk_getaddrinfoex2(const char *node, const char *service, const struct addrinfo *hints,
                               struct addrinfo **res, TZK_IP_MASK_LIST masklist, int options);

/* tzk_freeaddrinfo releases a list with freeaddrinfo; null is ignored. */
OVX_API void tzk_freeaddrinfo(struct addrinfo *ai);

OVX_EXTERN_C_END

#endif
