// lib.i18n.cpp: message catalogue lookup, time stamps, Shift-JIS-aware
// separator search and escape conversions.
#include "lib.i18n.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "internal.h"
#include "ovx_alloc.h"
#include "lib.err.h"
#include "lib.misc.h"
#include "ovx_ascii.h"

extern "C" {

nl_catd qr_catd = nullptr;
int I18nInitFlag = 0;
int I18nRunningFlag = 0;

const char *const i18n_ct_format[7] = {"%Ec\n",        "%a %b %d %T %Y", "%b %d %T %Y", "%a %b %d %T",
                                       "%b %d %H:%M", "%m/%d/%Y",        "%H:%M:%S"};
const int i18n_ct_format_ID[7] = {1, 2, 3, 4, 5, 6, 7};
char *i18nCTFormatStr[7] = {};

}  // extern "C"

namespace ovx {
namespace {

int shiftJisMode = 0;
// Whether i18nCTFormatStr holds heap copies that a refill must release.
bool ctFormatsOwned = false;
char **lastMsgArray = nullptr;

// glibc's catgets and catclose crash on a null descriptor, and -1 is what a
// failed catopen returns: neither is a catalogue.
bool IsCatalogue(nl_catd cat) { return cat != nullptr && cat != reinterpret_cast<nl_catd>(-1); }

char *CatalogueText(nl_catd cat, int setID, int msgID, const char *dflt) {
  char *d = const_cast<char *>(dflt);
  return IsCatalogue(cat) ? catgets(cat, setID, msgID, d) : d;
}

void FreeMsgArray(char **array) {
  if (array == nullptr) return;
  for (char **p = array; *p != nullptr; ++p) std::free(*p);
  std::free(array);
}

void ReleaseCtFormats() {
  for (char *&f : i18nCTFormatStr) {
    if (ctFormatsOwned) std::free(f);
    f = nullptr;
  }
  ctFormatsOwned = false;
}

// SjisPair: the byte at |p| leads a two-byte character while the mode is on.
bool SjisPair(const unsigned char *p) { return shiftJisMode && isSJIS1(p[0]) && isSJIS2(p[1]); }

// EncodeUtf8 writes code point |cp| (0 to 0xFFFF) and returns the byte count.
// Zero takes the two-byte form so that it never ends the text.
int EncodeUtf8(unsigned cp, char *out) {
  auto *o = reinterpret_cast<unsigned char *>(out);
  if (cp >= 0x01 && cp <= 0x7F) {
    o[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp <= 0x7FF) {
    o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
  o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 3;
}

// RewriteEscapes scans |text| for a backslash followed by |marker|; where
// |decode| recognises the characters after the marker it returns how many it
// consumed and writes the replacement bytes, else 0 and the text stays. The
// replacement is never longer than the escape, so the rewrite is in place.
template <typename Decode>
void RewriteEscapes(char *text, char marker, Decode decode) {
  char *out = text;
  for (const char *in = text; *in != '\0';) {
    if (in[0] == '\\' && in[1] == marker) {
      char bytes[4];
      int written = 0;
      int used = decode(in + 2, bytes, &written);
      if (used > 0) {
        std::memcpy(out, bytes, static_cast<size_t>(written));
        out += written;
        in += 2 + used;
        continue;
      }
      // Not an escape: keep both characters and go on after them.
      *out++ = *in++;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

// The text without a catalogue: cut from the system's ctime_r text, or built
// from the local time for the two numeric forms.
void FixedStamp(int formatID, time_t timer, char *out, size_t outSize) {
  out[0] = '\0';
  struct tm tm;
  if (formatID == 5 || formatID == 6) {
    if (localtime_r(&timer, &tm) == nullptr) return;
    if (formatID == 5) {
      std::snprintf(out, outSize, "%.2d/%.2d/%.4d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    } else {
      std::snprintf(out, outSize, "%.2d:%.2d:%.2d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return;
  }
  char text[64];
  if (ctime_r(&timer, text) == nullptr) return;
  struct Cut {
    size_t from, len;
  };
  // Www Mmm dd hh:mm:ss yyyy\n: offsets of the forms 0 to 4.
  static constexpr Cut kCuts[5] = {{0, 25}, {0, 24}, {4, 20}, {0, 19}, {4, 12}};
  const Cut &c = kCuts[formatID];
  std::snprintf(out, outSize, "%.*s", static_cast<int>(c.len), text + c.from);
}

}  // namespace
}  // namespace ovx

extern "C" {

int _i18n_init(int modId) {
  if (I18nInitFlag == 1) return 0;
  if (std::getenv("NLSPATH") == nullptr) {
    I18nRunningFlag = 0;
    return 0;
  }
  I18nRunningFlag = 1;
  if (modId < 1 || modId > 12) return -1;
  qr_catd = nullptr;
  I18nInitFlag = 1;
  return 0;
}

int _i18n_end(void) {
  nl_catd cat = qr_catd;
  // A closed descriptor left in place would be used by the next lookup.
  qr_catd = nullptr;
  if (!ovx::IsCatalogue(cat)) {
    errno = EBADF;
    return -1;
  }
  return catclose(cat);
}

char *_i18n_msg_get(nl_catd catID, int setID, int msgID, const char *msgString) {
  if (I18nInitFlag == 0) {
    _i18n_init(1);
    I18nInitFlag = 1;
  }
  if (!I18nRunningFlag) return const_cast<char *>(msgString);
  return ovx::CatalogueText(catID != nullptr ? catID : qr_catd, setID, msgID, msgString);
}

char **_i18n_msgArray_get(nl_catd catID, int setID, int *msgIdArray, char **msgArray) {
  if (!I18nRunningFlag) return msgArray;
  ovx::FreeMsgArray(ovx::lastMsgArray);
  ovx::lastMsgArray = nullptr;
  if (msgArray == nullptr || msgIdArray == nullptr) return nullptr;
  size_t n = 0;
  while (msgArray[n] != nullptr) ++n;
  auto **texts = static_cast<char **>(ovx::Calloc(n + 1, sizeof(char *)));
  if (texts == nullptr) {
    qrerrno = QRE_I18N_CATOPEN;
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    texts[i] = putstr_(ovx::CatalogueText(catID, setID, msgIdArray[i], msgArray[i]));
    if (texts[i] == nullptr) {
      ovx::FreeMsgArray(texts);
      qrerrno = QRE_I18N_CATOPEN;
      return nullptr;
    }
  }
  ovx::lastMsgArray = texts;
  return texts;
}

void _i18n_ctime_init(nl_catd catID) {
  ovx::ReleaseCtFormats();
  if (!I18nRunningFlag) {
    for (int i = 0; i < 7; ++i) i18nCTFormatStr[i] = const_cast<char *>(i18n_ct_format[i]);
    return;
  }
  ovx::ctFormatsOwned = true;
  for (int i = 0; i < 7; ++i) {
    // Without memory the entry stays null and the built-in form serves.
    i18nCTFormatStr[i] = putstr_(_i18n_msg_get(catID, QR_NL_CTIMEN, i18n_ct_format_ID[i], i18n_ct_format[i]));
  }
}

void i18n_ctime_r(nl_catd, int formatID, time_t timer, char *dstString, int dstLen) {
  if (dstString == nullptr || dstLen < 2) return;
  dstString[0] = '\0';
  if (formatID < 0 || formatID > 6) formatID = 0;
  const size_t limit = static_cast<size_t>(dstLen) - 1;
  if (I18nRunningFlag) {
    const char *fmt = i18nCTFormatStr[formatID] != nullptr ? i18nCTFormatStr[formatID] : i18n_ct_format[formatID];
    struct tm tm;
    if (localtime_r(&timer, &tm) == nullptr || std::strftime(dstString, limit, fmt, &tm) == 0) {
      dstString[0] = '\0';
    }
    return;
  }
  char stamp[64];
  ovx::FixedStamp(formatID, timer, stamp, sizeof stamp);
  std::strncpy(dstString, stamp, limit);
  dstString[limit] = '\0';
}

char *i18n_ctime(nl_catd catID, int formatID, time_t timer) {
  static char buf[80];
  i18n_ctime_r(catID, formatID, timer, buf, sizeof buf);
  return buf;
}

char *_i18n_printf(const char *format, ...) {
  static char buf[1024];
  va_list ap;
  va_start(ap, format);
  if (std::vsnprintf(buf, sizeof buf, format, ap) < 0) buf[0] = '\0';
  va_end(ap);
  return buf;
}

int isSJIS1(unsigned char c) { return (c >= SJIS1_S1 && c <= SJIS1_E1) || (c >= SJIS1_S2 && c <= SJIS1_E2); }

int isSJIS2(unsigned char c) { return (c >= SJIS2_S1 && c <= SJIS2_E1) || (c >= SJIS2_S2 && c <= SJIS2_E2); }

void tzk_set_shift_jis(int flag) { ovx::shiftJisMode = flag != 0; }

char *tzk_strchr(const char *s, int c) {
  if (s == nullptr) return nullptr;
  // Without two-byte characters every byte stands for itself.
  if (!ovx::shiftJisMode) return const_cast<char *>(std::strchr(s, c));
  const char ch = static_cast<char>(c);
  for (auto *p = reinterpret_cast<const unsigned char *>(s);; ++p) {
    if (static_cast<char>(*p) == ch) return const_cast<char *>(reinterpret_cast<const char *>(p));
    if (*p == '\0') return nullptr;
    if (ovx::SjisPair(p)) ++p;
  }
}

char *tzk_strrchr(const char *s, int c) {
  if (s == nullptr) return nullptr;
  if (!ovx::shiftJisMode && static_cast<char>(c) != '\0') return const_cast<char *>(std::strrchr(s, c));
  const char ch = static_cast<char>(c);
  const char *last = nullptr;
  for (auto *p = reinterpret_cast<const unsigned char *>(s); *p != '\0'; ++p) {
    if (static_cast<char>(*p) == ch) last = reinterpret_cast<const char *>(p);
    if (ovx::SjisPair(p)) ++p;
  }
  return const_cast<char *>(last);
}

int isSHIFT_JIS(const char *sp) {
  return sp != nullptr && ovx::SjisPair(reinterpret_cast<const unsigned char *>(sp)) ? 1 : 0;
}

void convertToUTF8(char *org) {
  if (org == nullptr || std::strstr(org, "\\u") == nullptr) return;
  ovx::RewriteEscapes(org, 'u', [](const char *digits, char *bytes, int *written) {
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
      int v = ovx::HexDigitValue(digits[i]);
      if (v < 0) return 0;  // also stops at the terminator
      cp = cp << 4 | static_cast<unsigned>(v);
    }
    *written = ovx::EncodeUtf8(cp, bytes);
    return 4;
  });
}

void qr_convertInput(int argc, char **argv) {
  const char *mode = std::getenv("QRT_CONVERT_8BIT_INPUT");
  if (mode == nullptr || (std::strcmp(mode, "y") != 0 && std::strcmp(mode, "Y") != 0) || argv == nullptr) return;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr || std::strstr(argv[i], "\\x") == nullptr) continue;
    ovx::RewriteEscapes(argv[i], 'x', [](const char *d, char *bytes, int *written) {
      auto octal = [](char c) { return c >= '0' && c <= '7'; };
      if ((d[0] != '2' && d[0] != '3') || !octal(d[1]) || !octal(d[2])) return 0;
      bytes[0] = static_cast<char>((d[0] - '0') << 6 | (d[1] - '0') << 3 | (d[2] - '0'));
      *written = 1;
      return 3;
    });
  }
}

}  // extern "C"

namespace ovx {

bool ShiftJisOn() { return shiftJisMode != 0; }

namespace {

// ArgKinds lists the arguments a printf format takes, one letter per
// argument by its class in a call (int, long, double, string, ...), and a
// letter per marker that takes none ("%m", "%M", "%k"). False for a format
// that is not trusted: "%n", numbered arguments, an unknown conversion, or
// more than fits.
struct ArgKinds {
  char kinds[64];
  size_t n = 0;

  bool Add(char k) {
    if (n == sizeof kinds) return false;
    kinds[n++] = k;
    return true;
  }

  bool Parse(const char *f) {
    for (const char *p = f; *p != '\0'; ++p) {
      if (*p != '%') continue;
      ++p;
      if (*p == '%') continue;
      while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) ++p;
      // A width or precision of digits followed by '$' numbers an argument.
      auto digits = [&p] {
        const char *s = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p != s;
      };
      if (digits() && *p == '$') return false;
      if (*p == '*') {
        ++p;
        if (digits() && *p == '$') return false;
        if (!Add('i')) return false;
      }
      if (*p == '.') {
        ++p;
        if (*p == '*') {
          ++p;
          if (digits() && *p == '$') return false;
          if (!Add('i')) return false;
        } else {
          digits();
        }
      }
      // Length modifier: 0 none, else the letter that classes the argument.
      char len = 0;
      switch (*p) {
        case 'h':
          ++p;
          if (*p == 'h') ++p;
          break;
        case 'l':
          ++p;
          len = 'l';
          if (*p == 'l') {
            ++p;
            len = 'q';
          }
          break;
        case 'q': case 'L': len = 'q'; ++p; break;
        case 'j': len = 'j'; ++p; break;
        case 'z': case 'Z': len = 'z'; ++p; break;
        case 't': len = 't'; ++p; break;
        default: break;
      }
      char k;
      switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
          k = len == 0 ? 'i' : len;
          break;
        case 'c': k = len == 'l' ? 'w' : 'i'; break;
        case 'C': k = 'w'; break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
          k = len == 'q' ? 'D' : 'd';
          break;
        case 's': k = len == 'l' ? 'S' : 's'; break;
        case 'S': k = 'S'; break;
        case 'p': k = 'p'; break;
        case 'm': k = 'm'; break;
        case 'M': k = 'M'; break;
        case 'k': k = 'k'; break;
        default: return false;  // "%n", an unknown letter, or the end
      }
      if (!Add(k)) return false;
    }
    return true;
  }
};

}  // namespace

bool SameConversions(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  ArgKinds ka, kb;
  return ka.Parse(a) && kb.Parse(b) && ka.n == kb.n && std::memcmp(ka.kinds, kb.kinds, ka.n) == 0;
}

const char *CatalogueFormat(int set, int number, const char *dflt) {
  const char *text = _i18n_msg_get(nullptr, set, number, dflt);
  if (text == dflt || text == nullptr) return dflt;
  return SameConversions(text, dflt) ? text : dflt;
}

}  // namespace ovx
