// config/internal.h: internals of the line readers shared with the parameter-file
// reader and the tests (C++ only, not installed).
#ifndef OVX_CONFIG_INTERNAL_H
#define OVX_CONFIG_INTERNAL_H

#include <cstddef>

namespace ovx {

// ReaderMessageFn writes one message of the readers: catalogue set and number,
// the default format, and its arguments (function, file, line and, for the
// formats that name it, path). The default looks the format up in the
// catalogue and writes it through qr_syslog; tests replace it to see which
// message was chosen.
using ReaderMessageFn = void (*)(int level, int set, int number, const char *format,
                                 const char *func, const char *file, int line, const char *path);
extern ReaderMessageFn ReaderMessage;

}  // namespace ovx

#endif
