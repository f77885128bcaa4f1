/* lib.osal.h: the OS layer: its one-time start, path and process calls,
 * shared objects by path, a millisecond sleep, and thread, mutex, condition
 * and critical-section calls that do nothing (the base library runs on one
 * thread at a time). */
#ifndef OVX_LIB_OSAL_H
#define OVX_LIB_OSAL_H

#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

struct timespec;

/* QR_CRITSECT_T: a critical-section handle; its operations do nothing. */
typedef int QR_CRITSECT_T;

/* SO_HANDLE_T: the handle of a loaded shared object. */
typedef void *SO_HANDLE_T;

/* Handles of the thread layer; no operation reads or writes them. */
typedef void *TS_MUTEX_T;
typedef void *TS_THREAD_T;
typedef void *TS_COND_T;
typedef void *TS_EVENT_T;
typedef void *TS_ONCE_T;
typedef void *TS_MUTEX_ATTR_T;

/* clockticks: the clock ticks per second, set by osInit_. */
OVX_API extern int clockticks;

/* osInit_ starts the OS layer once: sets clockticks and creates the channel
 * table. Returns 0; -1 with qrerrno 23 when the table cannot be made (the
 * next call tries again). Later calls return 0 at once. */
OVX_API int osInit_(void);

/* osPathName_ returns |pathname| unchanged. */
OVX_API char *osPathName_(char *pathname);

/* osHomeEnvVar_ returns the value of HOME, or null. */
OVX_API char *osHomeEnvVar_(void);

/* osConvertPath_ turns every backslash of |pathname| into a slash, in place,
 * within its first 4096 characters. */
OVX_API void osConvertPath_(char *pathname);

/* osProcAlive_ returns 0 when signal 0 can be sent to |pid|, else -1. */
OVX_API int osProcAlive_(pid_t pid);

/* osIsVista returns 0. */
OVX_API int osIsVista(void);

/* critSectInit_, critSectEnter_, critSectLeave_ do nothing. */
OVX_API void critSectInit_(QR_CRITSECT_T *cs);
OVX_API void critSectEnter_(QR_CRITSECT_T *cs);
OVX_API void critSectLeave_(QR_CRITSECT_T *cs);

/* soOpen_ loads the shared object at |libFileName| with lazy binding and
 * global symbols; null when the file's status cannot be read (the loader is
 * not asked then) or loading fails. soClose_ releases it. */
OVX_API SO_HANDLE_T soOpen_(const char *libFileName);
OVX_API void soClose_(SO_HANDLE_T handle);

/* soSym_ returns the address of |entryName| in |handle|, or null (also for
 * a null handle). */
OVX_API void *soSym_(SO_HANDLE_T handle, const char *entryName);

/* soError_ returns the text of the last loading error, or null; the text
 * belongs to the loader. */
OVX_API char *soError_(void);

/* millisleep_ waits |msec| milliseconds when it is above 0; a signal ends
 * the wait early. */
OVX_API void millisleep_(int msec);

/* The thread layer: nothing happens; the int calls return 0,
 * ts_current_thread_id returns 0, ts_thread_create starts nothing,
 * ts_thread_once does not call |init|, ts_thread_exit returns. */
OVX_API int ts_event_wait(TS_EVENT_T *event, int msec);
OVX_API int ts_event_create(TS_EVENT_T *event);
OVX_API int ts_event_destroy(TS_EVENT_T *event);
OVX_API int ts_event_trigger(TS_EVENT_T *event);
OVX_API long ts_current_thread_id(void);
OVX_API int ts_mutex_init(TS_MUTEX_T *mutex, TS_MUTEX_ATTR_T *attr);
OVX_API int ts_mutex_lock(TS_MUTEX_T *mutex);
OVX_API int ts_mutex_unlock(TS_MUTEX_T *mutex);
OVX_API int ts_mutex_destroy(TS_MUTEX_T *mutex);
OVX_API int ts_mutex_create(TS_MUTEX_T *mutex);
OVX_API int ts_mutexRecursive_create(TS_MUTEX_T *mutex);
OVX_API int ts_thread_create(TS_THREAD_T *thread, void *(*start)(void *), void *arg);
OVX_API int ts_thread_join(TS_THREAD_T thread, void **result);
OVX_API int ts_thread_detach(TS_THREAD_T thread);
OVX_API int ts_thread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void));
OVX_API void ts_thread_exit(void *result);
OVX_API int ts_cond_init(TS_COND_T *cond);
OVX_API int ts_cond_destroy(TS_COND_T *cond);
OVX_API int ts_cond_wait(TS_COND_T *cond, TS_MUTEX_T *mutex);
OVX_API int ts_cond_timedwait(TS_COND_T *cond, TS_MUTEX_T *mutex, const struct timespec *abstime);
OVX_API int ts_cond_signal(TS_COND_T *cond);
OVX_API int ts_cond_broadcast(TS_COND_T *cond);
OVX_API int ts_thread_sigmask(int how, const sigset_t *set, sigset_t *oldset);
OVX_API int ts_thread_once(TS_ONCE_T *once, void (*init)(void));
OVX_API int ts_block_signals(void);

OVX_EXTERN_C_END

#endif
