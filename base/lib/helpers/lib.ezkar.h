/* lib.ezkar.h: external authentication: the authentication record filled on
 * the client (setuid, ident or the ezkar -c helper's credential) and checked
 * on the server by one long-lived ezkar -s helper over two pipes. */
#ifndef OVX_LIB_EZKAR_H
#define OVX_LIB_EZKAR_H

#include "lib.evund.h"
#include "lib.ovxhdr.h"
#include "ovx_api.h"
#include "sockaddr.h"

OVX_EXTERN_C_BEGIN

/* EZKAR_LINE_LEN: the size of the server helper's request line, newline and
 * terminator included; a request whose line does not fit is refused. */
#define EZKAR_LINE_LEN 256

/* getAuth_ fills |auth| for a request to |host|: the real user and group,
 * the product user name and the kind QRT_AUTH names. With "ezkar" the
 * credential is the output of "ezkar -c <host>" (|ep| exported to it), owned
 * by the record (malloc'd). Returns 0, or -1 with qrerrno 29 (no product
 * user) or 79 (the helper failed or printed nothing). */
OVX_API int getAuth_(qrtAuth *auth, const char *host, ezkarparams *ep);

/* verifyEzkar_ checks |auth| from peer |from| with the server helper.
 * QRT_AUTH "none" accepts at once; anything but "ezkar" refuses. A request
 * whose fields hold a control character or do not fit the request line is
 * refused without asking. With impersonation on (QRB_KRB_IMPERSONATE "y")
 * the helper may name the user the record then takes (qrtUserName, uid,
 * gid). startmode "EZKAR_NO_DATA" only starts the helper and stores its
 * write and read descriptors in uid and gid. Returns 0 accepted, -1 not. */
OVX_API int verifyEzkar_(qrtAuth *auth, AddrStorage_T *from, ezkarparams *ep);

/* createPipes starts |argv| (argv[0] the path) as the helper user
 * (QRT_EZKAR_USER, else getQRTAdmin()) with |ep| exported, its standard
 * input fed by *|in| and its standard output read from *|out| (both
 * close-on-exec). Returns 0, or -1: no user, no passwd entry for it (the
 * process goes on), qrerrno 7 for a pipe, 75 for the fork. */
OVX_API int createPipes(char **argv, int *in, int *out, ezkarparams *ep);

/* areValidPipes returns 0 when the helper's output |out| has nothing to
 * read now (alive and idle), -1 when it is readable (it wrote unasked or
 * ended) or the poll failed. |in| is not examined. */
OVX_API int areValidPipes(int in, int out);

/* getQRTAdmin returns the user the server helper runs as when
 * QRT_EZKAR_USER is not set: the first cluster administrator with a passwd
 * entry, else the cluster manager; kept for the process (at most 39
 * characters) in storage the caller does not free; null when none. */
OVX_API char *getQRTAdmin(void);

/* ChangeSpace2Escape replaces every blank of |text| by '|' in place;
 * ChangeEscape2Space does the reverse. Both accept null. */
OVX_API void ChangeSpace2Escape(char *text);
OVX_API void ChangeEscape2Space(char *text);

/* getQRTAuthKind returns QRT_AUTH's value (the table's), null when unset. */
OVX_API char *getQRTAuthKind(void);

OVX_EXTERN_C_END

#endif
