// Command-line, environment and process helpers shared by the product's
// commands and daemons.
#include "lib.proc.h"
#include "nscache.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "ovx_ascii.h"
#include "lib.syslog.h"

namespace ovx {
namespace {

// Catalogue set of the base library's own messages.
constexpr int kMsgSet = 23;

// ReportOption writes one of my_getopt's messages: into the caller's buffer
// when one is given, bounded by its documented size, else to standard error.
void ReportOption(char **errMsg, int msgId, const char *text, const char *prog, const char *what) {
  // The catalogue text serves as the printf format, so a translated message has to keep two %s
  // fields, the program name first and the option second.
  const char *fmt = _i18n_msg_get(qr_catd, kMsgSet, msgId, text);
  if (errMsg != nullptr && *errMsg != nullptr) {
    std::snprintf(*errMsg, MY_GETOPT_ERRLEN, fmt, prog, what);
  } else {
    std::fprintf(stderr, fmt, prog, what);
  }
}

// FreeWords releases |count| strings and their array.
void FreeWords(char **words, size_t count) {
  for (size_t i = 0; i < count; ++i) std::free(words[i]);
  std::free(words);
}

}  // namespace
}  // namespace ovx

extern "C" {

// Matches the argument at optind against ostr, a list of names each closed by ':' (takes a value)
// or '|' (takes none). The first entry that fits the start of the word decides, so list order
// matters: with "f:foo|", the argument "-foo" is option "f" with value "oo". Returns the name, ":"
// on an error, or null when the options end. Errors leave optind where it was, so a repeated call
// meets the same argument again.
char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg) {
  static char name_buf[16];
  static char error_result[] = ":";
  // The index is checked before the argument is read: nargv holds nargc
  // entries and its end marker, nothing beyond.
  if (nargv == nullptr || optind < 0 || optind >= nargc) return nullptr;
  char *cand = nargv[optind];
  if (cand == nullptr || cand[0] != '-') return nullptr;
  // Any argument that starts with "--", not just a bare one, ends the options, and it is stepped
  // over so that optind names the first operand.
  if (cand[1] == '-') {
    ++optind;
    return nullptr;
  }
  // A lone "-" is looked up as the word "-"; the word stays inside the
  // argument so optarg can point into it.
  char *word = cand[1] == '\0' ? cand : cand + 1;
  if (ostr == nullptr) return nullptr;
  // Cleared only once there is a word to look up; the null returns above leave the value from the
  // previous call in place.
  optarg = nullptr;

  const char *prog = nargv[0] != nullptr ? nargv[0] : "";
  const size_t wlen = std::strlen(word);
  const char *p = ostr;
  for (;;) {
    if (*p == '\0') {
      ovx::ReportOption(errMsg, 652, "%s: illegal option -- %s\n", prog, word);
      return error_result;
    }
    const size_t n = std::strcspn(p, ":|");
    // The last entry needs its ':' or '|' too. Reaching one without it gives the error result with
    // no message.
    if (p[n] == '\0') return error_result;
    const bool takes_value = p[n] == ':';
    const std::string_view name(p, n);
    const bool begins = n <= wlen && std::memcmp(word, p, n) == 0;
    if (begins && n == wlen) {
      if (takes_value) {
        if (optind + 1 >= nargc) {
          ovx::ReportOption(errMsg, 650, "%s: option requires an argument -- %s\n", prog, word);
          return error_result;
        }
        // The next argument is taken as the value whatever it looks like, even when it begins with
        // '-'.
        optarg = nargv[optind + 1];
        optind += 2;
      } else {
        ++optind;
      }
    } else if (begins) {
      if (!takes_value) {
        const std::string shown(name);
        ovx::ReportOption(errMsg, 651, "%s: option cannot have an argument -- %s\n", prog,
                          shown.c_str());
        return error_result;
      }
      optarg = word + n;
      ++optind;
    } else {
      p += n + 1;
      continue;
    }
    // Names longer than 15 characters come back cut, and the next successful call overwrites the
    // buffer.
    const size_t keep = std::min(n, sizeof name_buf - 1);
    std::memcpy(name_buf, p, keep);
    name_buf[keep] = '\0';
    return name_buf;
  }
}

// A null val sets the variable to an empty string rather than removing it. A null or empty name
// changes nothing and still counts as success.
int putEnv(const char *env, const char *val) {
  if (env == nullptr || *env == '\0') return 0;
  return setenv(env, val != nullptr ? val : "", 1);
}

// Puts this host's name into a local display entry: on a host named "hosta", "DISPLAY=unix:0.0"
// becomes "DISPLAY=hosta:0.0". Entries naming another host come back as the caller's own pointer;
// a rewritten one is in a static buffer that the next rewrite replaces.
char *chDisplay_(char *disp) {
  static char entry[266];
  // The value starts after "DISPLAY="; a shorter entry has none to rewrite.
  if (disp == nullptr || strnlen(disp, 8) < 8) return disp;
  const char *v = disp + 8;
  if (std::strncmp(v, "unix:", 5) == 0 || std::strncmp(v, "localhost:", 10) == 0) {
    // Moving to the colon drops the local name, so "unix:0", "localhost:0" and a bare ":0" are
    // handled alike below.
    v = std::strchr(v, ':');
  }
  if (*v != ':') return disp;
  const char *host = qr_getmyhostname2();
  if (host == nullptr) return disp;
  std::snprintf(entry, sizeof entry, "%s=%s%s", "DISPLAY", host, v);
  return entry;
}

int Bind_(int sockfd, const struct sockaddr *myaddr, socklen_t addrlen) {
  return bind(sockfd, myaddr, addrlen);
}

// The result points into cmdStr and is not terminated at the word's end, so callers need cmdLen.
// For '/a b/c' in quotes followed by -x, it points past the opening quote and the length is 6.
char *getCmdPathName_(const char *cmdStr, int *cmdLen) {
  if (cmdLen != nullptr) *cmdLen = 0;
  if (cmdStr == nullptr) return nullptr;
  const char *p = cmdStr;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  const char *start = p;
  const char *end;
  if (*p == '\'' || *p == '"') {
    start = p + 1;
    end = tzk_strchr(start, *p);
    // With no closing quote, the word runs to the end of the string.
    if (end == nullptr) end = start + std::strlen(start);
  } else {
    // Shell operators end the word as blanks do: "ls>out" gives "ls", length 2.
    end = p + std::strcspn(p, "; &><|\t\n");
  }
  if (cmdLen != nullptr) *cmdLen = static_cast<int>(end - start);
  return const_cast<char *>(start);
}

// Swaps only the command word and keeps the old arguments, along with any quotes around the old
// word; the new command's arguments are ignored. On -1 nothing has been written to outCmdArgs,
// which must not overlap the inputs.
int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs, int outLen) {
  if (oldCmdArgs == nullptr || newCmdArgs == nullptr || outCmdArgs == nullptr || outLen <= 0) {
    return -1;
  }
  int old_len = 0;
  int new_len = 0;
  const char *old_word = getCmdPathName_(oldCmdArgs, &old_len);
  const char *new_word = getCmdPathName_(newCmdArgs, &new_len);
  const size_t old_total = std::strlen(oldCmdArgs);
  // Old "ls -l" with new "/bin/ls -a" gives 5 - 2 + 7 = 10 characters, "/bin/ls -l", so outLen
  // must be at least 11 to hold the terminator.
  const size_t result = old_total - static_cast<size_t>(old_len) + static_cast<size_t>(new_len);
  if (result >= static_cast<size_t>(outLen)) return -1;
  const size_t before = static_cast<size_t>(old_word - oldCmdArgs);
  const char *after = old_word + old_len;
  std::memcpy(outCmdArgs, oldCmdArgs, before);
  std::memcpy(outCmdArgs + before, new_word, static_cast<size_t>(new_len));
  std::memcpy(outCmdArgs + before + new_len, after, std::strlen(after) + 1);
  return 0;
}

// Gives everything before the last separator, "/usr/bin" for "/usr/bin/ls", in a static buffer
// reused by the next call. Null when there is no separator or the only one is the first character,
// as in "/ls".
char *getLowestDir_(const char *filePath) {
  static char dir[4096];
  if (filePath == nullptr) return nullptr;
  const char *slash = tzk_strrchr(filePath, '/');
  const char *back = tzk_strrchr(filePath, '\\');
  const char *sep = slash == nullptr ? back : (back == nullptr ? slash : std::max(slash, back));
  if (sep == nullptr || sep == filePath) return nullptr;
  const size_t n = static_cast<size_t>(sep - filePath);
  // A directory part that does not fit is refused rather than cut: a cut
  // path would name some other directory.
  if (n >= sizeof dir) return nullptr;
  std::memcpy(dir, filePath, n);
  dir[n] = '\0';
  return dir;
}

// Splits into words, with single quotes keeping blanks together: "a 'b c' d" gives three. The
// caller owns the array and each string. Returns the count, -1 for a null argument, or -2 for an
// unmatched quote, no words or no memory; the outputs are set only on success.
int parseString2Tokens(const char *string, int extra, char ***tokenVP, int *tokenCP) {
  static const char fname[] = "parseString2Tokens";
  if (logclass & LC_TRACE) {
    qr_syslog(LOG_DEBUG, "%s: Entering...", fname);
    qr_syslog(LOG_DEBUG, "%s: string=%s extra=%d", fname, string != nullptr ? string : "(null)",
              extra);
  }
  if (string == nullptr || tokenVP == nullptr || tokenCP == nullptr) return -1;

  char **words = nullptr;
  size_t count = 0;
  size_t cap = 0;
  const char *p = string;
  for (;;) {
    while (*p != '\0' && ovx::IsCSpace(*p)) ++p;
    if (*p == '\0') break;
    const char *start = p;
    const char *end;
    if (*p == '\'') {
      start = p + 1;
      end = std::strchr(start, '\'');
      if (end == nullptr) {
        if (logclass & LC_TRACE) qr_syslog(LOG_DEBUG, "%s: Unmatched '", fname);
        ovx::FreeWords(words, count);
        return -2;
      }
      p = end + 1;
    } else {
      // A quote also ends a plain word, so "a'b c'" is two tokens, while a tab inside a word stays
      // part of it.
      end = p + std::strcspn(p, " '");
      p = end;
    }
    // The count is handed back as an int.
    if (count == static_cast<size_t>(INT_MAX)) {
      ovx::FreeWords(words, count);
      return -2;
    }
    if (count == cap) {
      const size_t grown = cap == 0 ? 8 : cap * 2;
      // The result goes to a separate pointer so that, on failure, words still holds the old array
      // for FreeWords.
      auto **more = static_cast<char **>(ovx::Realloc(words, grown * sizeof *words));
      if (more == nullptr) {
        ovx::FreeWords(words, count);
        return -2;
      }
      words = more;
      cap = grown;
    }
    const size_t len = static_cast<size_t>(end - start);
    char *w = static_cast<char *>(ovx::Malloc(len + 1));
    if (w == nullptr) {
      ovx::FreeWords(words, count);
      return -2;
    }
    std::memcpy(w, start, len);
    w[len] = '\0';
    words[count++] = w;
  }
  if (count == 0) {
    std::free(words);
    return -2;
  }
  // Reserves null slots after the words for the caller to fill; they are not in the returned
  // count. Three words with extra 2 need 5 slots, which the first block of 8 already holds. With
  // extra at 0 the array has no null end marker.
  if (extra > 0) {
    const size_t need = count + static_cast<size_t>(extra);
    if (need > cap) {
      auto **more = static_cast<char **>(ovx::Realloc(words, need * sizeof *words));
      if (more == nullptr) {
        ovx::FreeWords(words, count);
        return -2;
      }
      words = more;
    }
    std::fill(words + count, words + need, nullptr);
  }
  *tokenVP = words;
  *tokenCP = static_cast<int>(count);
  return static_cast<int>(count);
}

// The value is read once and kept; -1 marks it as not yet known, so a failed sysconf is tried
// again on the next call.
int getTicksPerSec(void) {
  static int ticks = -1;
  if (ticks < 0) ticks = static_cast<int>(sysconf(_SC_CLK_TCK));
  return ticks;
}

// Acts only when the real user is root. The variables stay set, with a single space as their
// value. On -2, LD_LIBRARY_PATH may already have been replaced.
int removeLDenvVariables(void) {
  if (getuid() != 0) return 0;
  if (std::getenv("LD_LIBRARY_PATH") != nullptr && putEnv("LD_LIBRARY_PATH", " ") != 0) return -1;
  if (std::getenv("LD_PRELOAD") != nullptr && putEnv("LD_PRELOAD", " ") != 0) return -2;
  return 0;
}

// Decodes a wait status: 256 is "Exited with code 1", 9 is "Terminated by signal 9", and 0x137f is
// "Stopped by signal 19". The text is static and lasts until the next call.
char *exitStatus2str(int status) {
  static char text[128];
  const int low = status & 0xff;
  const int next = (status >> 8) & 0xff;
  if (low == 0) {
    std::snprintf(text, sizeof text, "Exited with code %d", next);
  } else if (next == 0) {
    // The mask drops the core flag, so 139 (0x8b) reads as signal 11; the core dump text below is
    // reached only when the second byte is not zero.
    std::snprintf(text, sizeof text, "Terminated by signal %d", low & 0x7f);
  } else if (low == 0x7f) {
    std::snprintf(text, sizeof text, "Stopped by signal %d", next);
  } else if (status & 0x80) {
    std::snprintf(text, sizeof text, "Core dump");
  } else {
    std::snprintf(text, sizeof text, "Invalid status %d", status);
  }
  return text;
}

}  // extern "C"
