/* lib.cleanup.h: the library teardown, which releases the base library's
 * caches and tables. */
#ifndef OVX_LIB_CLEANUP_H
#define OVX_LIB_CLEANUP_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* cleanup4Base releases, in this order, the host-entry cache (with its table
 * of the cluster hosts file), the channel table (closing every channel), the
 * name-service cache's tables, the cached host records and cluster names,
 * the line and word readers' buffers, the cached configuration-file paths,
 * both task tables, the name-service cache's directory names, the master
 * list with the cached host and master names, and the kept placement reply.
 * Returns 0; calling it again (or before anything was used) is harmless.
 *
 * Whatever the library handed out from these caches is invalid afterwards:
 * host entries, lines and words, configuration paths, task lists, host and
 * placement records; channel numbers are closed, and a call on one fails as
 * on a closed channel. The configuration tables stay loaded.
 *
 * Afterwards every cache starts again at its next use; no call fails
 * because of the teardown:
 * - host-entry cache look-ups (Gethostbyname_ex_, Gethostbyaddr_, ...)
 *   allocate the cache again and read the hosts file anew;
 * - channel calls create the table again at the next channel opened;
 * - the name-service cache is started again, with the loaded settings, by
 *   the next initenv_ (the queries, host-entry look-ups and task functions
 *   run it first, the call pipeline before it resolves a host), which reads
 *   the hosts file and the DNS caching file again; until then a direct ns_
 *   look-up behaves as in a process that never started the cache;
 * - the line and word readers allocate their buffers again;
 * - getQrtConfPath_ and getOvxConfPath_ search for the files again;
 * - the task functions load the task files again;
 * - the call pipeline builds its master list and discovers the master
 *   again. */
OVX_API int cleanup4Base(void);

OVX_EXTERN_C_END

#endif
