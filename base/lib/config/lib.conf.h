/* lib.conf.h: the reader of the shared definition file.
 *
 * The shared definition file (qrt.shared) holds what every cluster of a site
 * shares: host types, host models with their CPU factors and architectures,
 * resources, the site's load indices and the list of clusters with their
 * servers. It is read in Begin/End sections (lib.sections.h); before its
 * first section it may name further files of sections with
 * '#include "/absolute/path"' lines, one level deep. A bad row or section is
 * logged and passed over. Nothing here is reentrant. */
#ifndef OVX_LIB_CONF_SHARED_H
#define OVX_LIB_CONF_SHARED_H

#include "lib.records.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qr_readshared reads the shared definition file fname and returns the
 * library's one sharedConf record, whose qrinfo points to the library's one
 * qrInfo record: the built-in resources first, then what the included files
 * and the file itself define (included files first), then the predefined
 * external resources that are switched on. A missing or failed HostType,
 * HostModel, Resource or Cluster section is logged and the record returned
 * all the same. The record and all it points to belong to the library and
 * stay valid until the next call, which empties and refills them; callers
 * copy what they keep. Null with qrerrno 80 for a null name or a file that
 * cannot be opened as a regular file, 23 when memory runs out before the
 * first section. */
OVX_API sharedConf *qr_readshared(const char *fname);

/* qr_readIncludeshared reads the sections of the included file qrtIncFile,
 * named by the #include line at qrtLineNum of qrfile, into the records of
 * qr_readshared, setting *modelok, *resok, *clsok and *typeok to 1 when a
 * section of that kind was read. A file whose sections are not all closed
 * is not read at all. Always null; failures are logged, and a file that
 * cannot be opened sets qrerrno 80. */
OVX_API sharedConf *qr_readIncludeshared(const char *qrfile, int qrtLineNum, const char *qrtIncFile,
                                         char *modelok, char *resok, char *clsok, char *typeok);

OVX_EXTERN_C_END

#endif
