// standin.units.cpp: weak stand-ins for what the units, bit-set and
// GPU-request code needs from modules built elsewhere. The real definitions
// win at link time; delete each stand-in when its module lands, because a
// hidden weak definition would also hide the real export.

// Stand-ins stay out of the dynamic symbol table, even where a shared header
// marks the real symbol for export.
#undef OVX_BUILDING_LIBRARY

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base.h"

extern "C" {

// Stand-in: the main parameter table of the configuration layer (159 rows and
// the null row that ends it), every value unset.
__attribute__((weak)) config_param genParams_[160] = {};

// Stand-in: the error number of the error module.
__attribute__((weak)) int qrerrno = 0;

// Stand-in: the log-class word of the log-class module; no class is on.
__attribute__((weak)) int logclass = 0;

// Stand-in: the log writer of the log-file module, not built yet; writes
// nothing, as the real one does before a log is opened.
__attribute__((weak)) void qr_syslog(int, const char*, ...) {}

// Stand-in: the message catalogue of the catalogue module; none is open.
__attribute__((weak)) nl_catd qr_catd = nullptr;

// Stand-in: the catalogue lookup; without a catalogue it gives the default.
__attribute__((weak)) char* _i18n_msg_get(nl_catd, int, int, char* msgString) { return msgString; }

// Stand-in: the number check of the number helpers.
__attribute__((weak)) char isanumber_(char* word) {
  if (word == nullptr || *word == '\0') return 0;
  if (errno == ERANGE) errno = 0;
  char* end = nullptr;
  double v = std::strtod(word, &end);
  if (*end != '\0' || errno == ERANGE) return 0;
  return (v > -FLT_MAX && v <= FLT_MAX) ? 1 : 0;
}

// Stand-in: the integer check of the number helpers.
__attribute__((weak)) char isint_(char* word) {
  if (word == nullptr || *word == '\0') return 0;
  if (errno == ERANGE) errno = 0;
  char* end = nullptr;
  long v = std::strtol(word, &end, 10);
  if (*end != '\0' || errno == ERANGE) return 0;
  return (v >= -2147483646L && v <= 2147483647L) ? 1 : 0;
}

// Stand-in: the heap copy of the string helpers.
__attribute__((weak)) char* putstr_(const char* s) { return strdup(s == nullptr ? "" : s); }

// Stand-in: the separator search of the catalogue module, without the
// Shift-JIS input mode.
__attribute__((weak)) char* tzk_strchr(const char* s, int c) { return const_cast<char*>(std::strchr(s, c)); }

// Stand-in: the word tokeniser of the tokeniser module.
__attribute__((weak)) char* getNextWord_(char** line) {
  static char word[4096];
  if (line == nullptr || *line == nullptr) return nullptr;
  char* p = *line;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  *line = p;
  if (*p == '\0') return nullptr;
  size_t n = 0;
  while (p[n] != '\0' && !std::isspace(static_cast<unsigned char>(p[n])) && n < sizeof word - 1) ++n;
  std::memcpy(word, p, n);
  word[n] = '\0';
  *line = p + n;
  return word;
}

}  // extern "C"
