/* rand.h: bytes from the operating system's secure random source. */
#ifndef OVX_RAND_H
#define OVX_RAND_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* randbytes fills all |buflen| bytes of |buf| from the kernel's secure random
 * source (waiting until it is ready) and returns |buflen|. It never returns a
 * partly filled buffer: when no source can be read at all the process ends
 * with a message on standard error. */
OVX_API int randbytes(unsigned char *buf, unsigned int buflen);

OVX_EXTERN_C_END

#endif
