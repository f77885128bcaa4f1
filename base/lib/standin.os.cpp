// Weak stand-ins for what the OS units call before its own unit is built.
#include "standin.os.h"

extern "C" {

// Stand-in: the log writer; before any log is open it writes nothing.
__attribute__((weak)) void qr_syslog(int, const char *, ...) {}

}  // extern "C"
