/* lock.h: the kernel library's lock hooks. In this library they are stubs:
 * the containers are used from one thread at a time. */
#ifndef OVX_KERNEL_LOCK_H
#define OVX_KERNEL_LOCK_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* dux_threadsafe tells whether the containers lock their node pool; it
 * answers 0. dux_mutex_lock and dux_mutex_unlock do nothing and return 0. */
OVX_API int dux_threadsafe(int init, void *mutex);
OVX_API int dux_mutex_lock(void *m);
OVX_API int dux_mutex_unlock(void *m);

OVX_EXTERN_C_END

#endif
