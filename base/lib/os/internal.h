// os/internal.h: what the OS units share (C++ only, not installed).
#ifndef OVX_OS_INTERNAL_H
#define OVX_OS_INTERNAL_H

#include "lib.misc.h"

// Calls into higher layers. The OS shims sit below the configuration and
// transport layers but must start them: the ICU binding reads its library
// directory through the configuration reader, and the OS layer's start makes
// the channel table. These are the functions those layers define.
extern "C" {
int readconfenv_(config_param *pList1, config_param *pList2, char *confPath);
int chanInit_(void);
}

#endif
