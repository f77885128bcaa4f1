// lock.cpp: the kernel library's lock hooks, stubs in this library.
#include "lock.h"

extern "C" {

int dux_threadsafe(int, void*) { return 0; }
int dux_mutex_lock(void*) { return 0; }
int dux_mutex_unlock(void*) { return 0; }

}  // extern "C"
