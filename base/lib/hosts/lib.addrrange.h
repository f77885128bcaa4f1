/* lib.addrrange.h: address-range filters. A filter is a text of blank-separated
 * words such as 192.168.1-20.* or 2001:db8::*; each field of a word is a value,
 * a range lo-hi (either bound may be "*"; an empty bound is 0) or "*" alone.
 * IPv4 fields are decimal (0-255), IPv6 fields hexadecimal (0-ffff); a word of
 * fewer fields matches on its leading fields. Texts are handled in copies cut
 * at 2047 characters; the caller's texts are never written. None of these
 * functions sets qrerrno. */
#ifndef OVX_LIB_ADDRRANGE_H
#define OVX_LIB_ADDRRANGE_H

#include <stddef.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* withinAddrRange: 1 when |address| (IPv4, IPv4-mapped IPv6 or IPv6 text) lies
 * in a word of the filter |addrRange|, or when addrRange is null; 0 otherwise,
 * also for an empty filter, a null or empty address or an address of no known
 * form. Never logs. */
OVX_API int withinAddrRange(const char *addrRange, const char *address);

/* validateAddrRange: 1 when every word of |addrRange| is well formed, or when
 * it is null; 0 at the first bad word, after a LOG_ERR line naming it (a word
 * with "::" twice is refused without a line). */
OVX_API int validateAddrRange(const char *addrRange);

/* isAddressRangeAvaileble4Family: 1 when a word of |addrRanges| applies to
 * |family| (AF_INET: IPv4, mapped or colon-free words; AF_INET6: IPv6 words or
 * words that are neither IPv4 nor mapped); 0 otherwise, also for a null or
 * empty text or another family. */
OVX_API int isAddressRangeAvaileble4Family(const char *addrRanges, int family);

/* compareAddrValues: 1 when the address field |valueStr| lies in the range
 * field |rangeStr| ("v", "lo-hi", "*", a "*" bound), read in base 10 for
 * |filterType| 1 (IPv4) or 16 for 2 (IPv6); 0 otherwise, also for another
 * type or a negative value. */
OVX_API int compareAddrValues(const char *rangeStr, const char *valueStr, int filterType);

/* mystrncpy: copies at most |n| bytes of |src| to |dest| as strncpy does and,
 * when n is not 0, sets dest[n - 1] to NUL. Returns dest. */
OVX_API char *mystrncpy(char *dest, const char *src, size_t n);

OVX_EXTERN_C_END

#endif
