// standin.readers.cpp: weak stand-ins for functions whose own units are being
// built on other branches. Each real definition, when it arrives, wins over
// the weak one here; then this file goes.
#include "standin.readers.h"

// Stand-in: the log writer; until it exists, lines are dropped.
__attribute__((weak)) void qr_syslog(int, const char *, ...) {}
