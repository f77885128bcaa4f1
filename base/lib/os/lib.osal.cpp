// The OS layer: one-time start, path and process calls, shared objects,
// the millisecond sleep, and the thread shims that do nothing.
#include "lib.osal.h"
#include "internal.h"
#include "lib.proc.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>

#include <cstdlib>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.syslog.h"

extern "C" {

int clockticks = 0;

int osInit_(void) {
  // Set at start, cleared once a run has succeeded: a failed start is tried
  // again by the next call.
  static bool first = true;
  if (!first) return 0;
  clockticks = getTicksPerSec();
  if (chanInit_() < 0) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  first = false;
  return 0;
}

char *osPathName_(char *pathname) { return pathname; }

char *osHomeEnvVar_(void) { return std::getenv("HOME"); }

void osConvertPath_(char *pathname) {
  if (pathname == nullptr) return;
  for (int i = 0; i < 4096 && pathname[i] != '\0'; ++i) {
    if (pathname[i] == '\\') pathname[i] = '/';
  }
}

int osProcAlive_(pid_t pid) { return kill(pid, 0) == 0 ? 0 : -1; }

int osIsVista(void) { return 0; }

void critSectInit_(QR_CRITSECT_T *) {}
void critSectEnter_(QR_CRITSECT_T *) {}
void critSectLeave_(QR_CRITSECT_T *) {}

SO_HANDLE_T soOpen_(const char *libFileName) {
  struct stat st;
  // A file that is not there is refused before the loader is asked.
  if (libFileName == nullptr || stat(libFileName, &st) != 0) return nullptr;
  return dlopen(libFileName, RTLD_LAZY | RTLD_GLOBAL);
}

void soClose_(SO_HANDLE_T handle) {
  if (handle != nullptr) dlclose(handle);
}

void *soSym_(SO_HANDLE_T handle, const char *entryName) {
  // A null handle would mean "every loaded object" to the loader.
  if (handle == nullptr || entryName == nullptr) return nullptr;
  return dlsym(handle, entryName);
}

char *soError_(void) { return dlerror(); }

void millisleep_(int msec) {
  if (msec <= 0) return;
  struct timeval tv;
  tv.tv_sec = msec / 1000;
  tv.tv_usec = (msec % 1000) * 1000;
  select(0, nullptr, nullptr, nullptr, &tv);
}

int ts_event_wait(TS_EVENT_T *, int) { return 0; }
int ts_event_create(TS_EVENT_T *) { return 0; }
int ts_event_destroy(TS_EVENT_T *) { return 0; }
int ts_event_trigger(TS_EVENT_T *) { return 0; }
long ts_current_thread_id(void) { return 0; }
int ts_mutex_init(TS_MUTEX_T *, TS_MUTEX_ATTR_T *) { return 0; }
int ts_mutex_lock(TS_MUTEX_T *) { return 0; }
int ts_mutex_unlock(TS_MUTEX_T *) { return 0; }
int ts_mutex_destroy(TS_MUTEX_T *) { return 0; }
int ts_mutex_create(TS_MUTEX_T *) { return 0; }
int ts_mutexRecursive_create(TS_MUTEX_T *) { return 0; }
int ts_thread_create(TS_THREAD_T *, void *(*)(void *), void *) { return 0; }
int ts_thread_join(TS_THREAD_T, void **) { return 0; }
int ts_thread_detach(TS_THREAD_T) { return 0; }
int ts_thread_atfork(void (*)(void), void (*)(void), void (*)(void)) { return 0; }
void ts_thread_exit(void *) {}
int ts_cond_init(TS_COND_T *) { return 0; }
int ts_cond_destroy(TS_COND_T *) { return 0; }
int ts_cond_wait(TS_COND_T *, TS_MUTEX_T *) { return 0; }
int ts_cond_timedwait(TS_COND_T *, TS_MUTEX_T *, const struct timespec *) { return 0; }
int ts_cond_signal(TS_COND_T *) { return 0; }
int ts_cond_broadcast(TS_COND_T *) { return 0; }
int ts_thread_sigmask(int, const sigset_t *, sigset_t *) { return 0; }
int ts_thread_once(TS_ONCE_T *, void (*)(void)) { return 0; }
int ts_block_signals(void) { return 0; }

}  // extern "C"
