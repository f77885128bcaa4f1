/* hostname.h: host-name rules of the name-service cache: short-name and
 * official-name equality, alphanumeric host ranges such as node[1-5,7] or
 * rack[a-c], the strip-domain list and small text helpers. */
#ifndef OVX_HOSTNAME_H
#define OVX_HOSTNAME_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* equalHost_ returns 1 when host1 and host2 name the same host by their
 * short names: the shorter name equals the start of the longer one ignoring
 * case, and the longer one ends or has a '.' right there (hosta equals
 * HostA.site.test, not hostab). 0 otherwise, also when either is null. */
OVX_API int equalHost_(const char *host1, const char *host2);

/* sameHost_ returns 1 when the two texts are equal, or when both resolve
 * through the name-service cache to the same official name; 0 otherwise,
 * also when either lookup fails or either name is null. */
OVX_API int sameHost_(const char *hname1, const char *hname2);

/* checkRangeSyntax returns 1 when sRange is a valid alphanumeric host range
 * (prefix '[' items ']', items of decimal numbers or of single letters, never
 * both); 0 otherwise, also for a token without '[' (a plain host name). */
OVX_API int checkRangeSyntax(const char *sRange);

/* chkRangeField checks one value of a range, trimming its trailing white
 * space in place: 0 for a decimal number, 1 for one letter, -1 otherwise. */
OVX_API int chkRangeField(char *field);

/* nodeInAlphaNumericRange returns 1 when the host name is a member of the
 * range sRange (a domain after the number is ignored: node3.site.test is a
 * member of node[1-5]); 0 otherwise, also for an invalid range. */
OVX_API int nodeInAlphaNumericRange(const char *name, const char *sRange);

/* nextAlphaNumericRange steps through the members of sRange. Start with an
 * empty string in name, a buffer of at least strlen(sRange) + 1 bytes; each
 * call writes the member after the one in name into it and returns name, or
 * returns null when there is none. An invalid range or a plain name yields
 * the token itself once. A value that occurs twice is yielded once. */
OVX_API char *nextAlphaNumericRange(char *name, const char *sRange);

/* setStripDomain_ replaces the strip-domain list by the ':'-separated domains
 * of d_str (null: no list, nothing is stripped). Returns 1, or 0 when memory
 * runs out, leaving no list. A domain longer than 127 characters cannot be
 * encoded and is left out with an error line. */
int setStripDomain_(const char *d_str);

/* ns_setStripDomain_ is setStripDomain_ for callers outside the cache. */
OVX_API int ns_setStripDomain_(const char *d_str);

/* ns_getDupOfStripDomain_ returns a heap copy of the encoded strip-domain
 * list (a length byte and that many characters per domain, a 0 byte at the
 * end) that the caller frees; null when no list is set or memory runs out. */
OVX_API char *ns_getDupOfStripDomain_(void);

/* myStripDomain is the cache's encoded strip-domain list, or null. */
extern char *myStripDomain;

/* my_qr_strcat appends strToAdd to the text in trustedBuffer, a buffer of
 * bufferLength bytes. 0 when it was appended whole; -1 when the buffer's text
 * is already longer than bufferLength, strToAdd is null or bufferLength is not
 * positive (buffer unchanged), or when it had to be cut (the buffer then ends
 * in a terminator at its last byte). */
OVX_API int my_qr_strcat(char *trustedBuffer, int bufferLength, const char *strToAdd);

/* my_getNextWordSet skips the characters of set at *line and returns the run
 * up to the next one in a buffer of this unit (overwritten by the next call;
 * at most 2047 characters, a longer run comes back in pieces), leaving the
 * cursor on the separator or the end. Null when no character was taken. */
OVX_API char *my_getNextWordSet(char **line, const char *set);

/* The cache core's log hook and its copy of the log-class word: my_syslog
 * passes a finished line to the hook the process installed, if any. */
void my_syslog(int level, const char *msg);
extern int my_logclass;

OVX_EXTERN_C_END

#endif
