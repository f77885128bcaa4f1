// Weak definitions of what the OS shims, the timed I/O and the channel table
// call in units built elsewhere. Each real definition, once linked, wins.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base.h"
#include "standin.os.h"

extern "C" {

// Stand-in: the error number of the error-message unit.
__attribute__((weak)) int qrerrno = 0;

// Stand-in: the catalogue descriptor of the message-catalogue unit.
__attribute__((weak)) nl_catd qr_catd = nullptr;

// Stand-in: the catalogue lookup, answering as it does without a catalogue.
__attribute__((weak)) const char *_i18n_msg_get(nl_catd, int, int, const char *msgString) {
  return msgString;
}

// Stand-in: the integer check of the number helpers (whole text, 64-bit
// conversion, -2147483646 to 2147483647).
__attribute__((weak)) char isint_(const char *word) {
  if (word == nullptr || *word == '\0') return 0;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(word, &end, 10);
  if (errno == ERANGE || *end != '\0') return 0;
  return v > -2147483647L && v <= 2147483647L ? 1 : 0;
}

// Stand-in: the Shift-JIS-aware searches with their switch off.
__attribute__((weak)) char *tzk_strchr(const char *s, int c) {
  return s == nullptr ? nullptr : const_cast<char *>(std::strchr(s, c));
}
__attribute__((weak)) char *tzk_strrchr(const char *s, int c) {
  if (s == nullptr || c == 0) return nullptr;
  return const_cast<char *>(std::strrchr(s, c));
}

// Stand-in: the log class word of the log-class unit, no class enabled.
__attribute__((weak)) int logclass = 0;

// Stand-in: the log writer; before any log is open it writes nothing.
__attribute__((weak)) void qr_syslog(int, const char *, ...) {}

// Stand-in: the name-service cache's own host name, here the system's.
__attribute__((weak)) char *qr_getmyhostname2(void) {
  static char name[1025];
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return nullptr;
  name[sizeof name - 1] = '\0';
  return name;
}

// Stand-in: the main parameter table of the parameter-table unit, every
// parameter unset (159 rows and the ending row).
__attribute__((weak)) config_param genParams_[160] = {};

}  // extern "C"
