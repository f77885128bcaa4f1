// lib.windows.cpp: time windows of the definition files, and the zone
// abbreviations they may carry.
#include "lib.windows.h"

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.words.h"
#include "internal.h"
#include "ovx_alloc.h"
#include "ovx_ascii.h"

namespace {

using ovx::DefsLog;

struct Zone {
  const char *name;
  int minutes;  // east of UTC
};

// Sorted in byte order for the binary search; the abbreviations are upper
// case.
constexpr Zone kZones[] = {
    {"ACDT", 630},   {"ACST", 570},   {"ACWST", 525},  {"ADT", -180},   {"AEDT", 660},   {"AEST", 600},
    {"AFT", 270},    {"AKDT", -480},  {"AKST", -540},  {"ALMT", 360},   {"AMST", -180},  {"AMT", -240},
    {"ANAST", 720},  {"ANAT", 720},   {"AOE", -720},   {"AQTT", 300},   {"ART", -180},   {"AST", -240},
    {"AWDT", 540},   {"AWST", 480},   {"AZOST", 0},    {"AZOT", -60},   {"AZST", 300},   {"AZT", 240},
    {"BNT", 480},    {"BOT", -240},   {"BRST", -120},  {"BRT", -180},   {"BST", 60},     {"BTT", 360},
    {"CAST", 480},   {"CAT", 120},    {"CCT", 390},    {"CDT", -300},   {"CEST", 120},   {"CET", 60},
    {"CHADT", 825},  {"CHAST", 765},  {"CHOST", 540},  {"CHOT", 480},   {"CHST", 600},   {"CHUT", 600},
    {"CIDST", -240}, {"CIST", -300},  {"CKT", -600},   {"CLST", -180},  {"CLT", -240},   {"COT", -300},
    {"CST", 480},    {"CT", -360},    {"CVT", -60},    {"CXT", 420},    {"DAVT", 420},   {"DDUT", 600},
    {"EASST", -300}, {"EAST", -360},  {"EAT", 180},    {"ECT", -300},   {"EDT", -240},   {"EEST", 180},
    {"EET", 120},    {"EGST", 0},     {"EGT", -60},    {"EST", -300},   {"FET", 180},    {"FJST", 780},
    {"FJT", 720},    {"FKST", -180},  {"FKT", -240},   {"FNT", -120},   {"GALT", -360},  {"GAMT", -540},
    {"GET", 240},    {"GFT", -180},   {"GILT", 720},   {"GMT", 0},      {"GST", -120},   {"GYT", -240},
    {"HDT", -540},   {"HKT", 480},    {"HOVST", 480},  {"HOVT", 420},   {"HST", -600},   {"ICT", 420},
    {"IDT", 180},    {"IOT", 360},    {"IRDT", 270},   {"IRKST", 540},  {"IRKT", 480},   {"IRST", 210},
    {"IST", 330},    {"JST", 540},    {"KGT", 360},    {"KOST", 660},   {"KRAST", 480},  {"KRAT", 420},
    {"KST", 540},    {"KUYT", 240},   {"LHDT", 660},   {"LHST", 630},   {"LINT", 840},   {"MAGST", 720},
    {"MAGT", 660},   {"MART", -570},  {"MAWT", 300},   {"MDT", -360},   {"MHT", 720},    {"MMT", 390},
    {"MSD", 240},    {"MSK", 180},    {"MST", -420},   {"MUT", 240},    {"MVT", 300},    {"MYT", 480},
    {"NCT", 660},    {"NDT", -150},   {"NFT", 660},    {"NOVST", 420},  {"NOVT", 420},   {"NPT", 345},
    {"NRT", 720},    {"NST", -210},   {"NUT", -660},   {"NZDT", 780},   {"NZST", 720},   {"OMSST", 420},
    {"OMST", 360},   {"ORAT", 300},   {"PDT", -420},   {"PET", -300},   {"PETST", 720},  {"PETT", 720},
    {"PGT", 600},    {"PHOT", 780},   {"PHT", 480},    {"PKT", 300},    {"PMDT", -120},  {"PMST", -180},
    {"PONT", 660},   {"PST", -480},   {"PWT", 540},    {"PYST", -180},  {"PYT", -240},   {"QYZT", 360},
    {"RET", 240},    {"ROTT", -180},  {"SAKT", 660},   {"SAMT", 240},   {"SAST", 120},   {"SBT", 660},
    {"SCT", 240},    {"SGT", 480},    {"SRET", 660},   {"SRT", -180},   {"SST", -660},   {"SYOT", 180},
    {"TAHT", -600},  {"TFT", 300},    {"TJT", 300},    {"TKT", 780},    {"TLT", 540},    {"TMT", 300},
    {"TOST", 840},   {"TOT", 780},    {"TRT", 180},    {"TVT", 720},    {"ULAST", 540},  {"ULAT", 480},
    {"UTC", 0},      {"UYST", -120},  {"UYT", -180},   {"UZT", 300},    {"VET", -240},   {"VLAST", 660},
    {"VLAT", 600},   {"VOST", 360},   {"VUT", 660},    {"WAKT", 720},   {"WARST", -180}, {"WAST", 120},
    {"WAT", 60},     {"WEDT", 60},    {"WEST", 60},    {"WESZ", 60},    {"WET", 0},      {"WEZ", 0},
    {"WFT", 720},    {"WGST", -120},  {"WGT", -180},   {"WIB", 420},    {"WIT", 540},    {"WITA", 480},
    {"WST", 60},     {"WT", 0},       {"YAKST", 600},  {"YAKT", 540},   {"YAPT", 600},   {"YEKST", 360},
    {"YEKT", 300},
};
static_assert(sizeof kZones / sizeof kZones[0] == 199);

constexpr bool Sorted() {
  for (size_t i = 1; i < sizeof kZones / sizeof kZones[0]; ++i) {
    if (!(std::string_view(kZones[i - 1].name) < std::string_view(kZones[i].name))) return false;
  }
  return true;
}
static_assert(Sorted(), "the zone table is searched by halves");

// The longest abbreviation of the table has five letters; a longer word is
// no zone.
constexpr size_t kZoneWordMax = 8;

// EndPoint is one end of a window.
struct EndPoint {
  int day = 0;  // 1 to 7, 0 when none was given
  int hour = 0;
  int minute = 0;
};

// Number reads a part of an end point: an optional sign, then decimal
// digits and nothing else, with a value that is not negative.
bool Number(const char *s, int &out) {
  const char *p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!ovx::IsDigit(*p)) return false;
  long v = 0;
  for (; ovx::IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
  }
  if (*p != '\0') return false;
  if (negative && v != 0) return false;
  out = static_cast<int>(v);
  return true;
}

// ParseEndPoint splits |word| in place at its last ':' (and, for a day, at
// the last one before that) and checks each part.
bool ParseEndPoint(char *word, EndPoint &out) {
  out = EndPoint{};
  char *colon = std::strrchr(word, ':');
  if (colon == nullptr) return Number(word, out.hour) && out.hour <= 23;
  *colon = '\0';
  if (!Number(colon + 1, out.minute) || out.minute > 59) return false;
  char *dayColon = std::strrchr(word, ':');
  const char *hour = word;
  if (dayColon != nullptr) {
    *dayColon = '\0';
    hour = dayColon + 1;
    if (!Number(word, out.day)) return false;
    if (out.day == 0) out.day = 7;
    if (out.day > 7) return false;
  }
  return Number(hour, out.hour) && out.hour <= 23;
}

// SplitWindow cuts |pair| at its first '-'; the end follows it.
char *SplitWindow(char *pair) {
  char *dash = std::strchr(pair, '-');
  if (dash == nullptr) return nullptr;
  *dash = '\0';
  return dash + 1;
}

// LocalStandardOffset: minutes east of UTC of the local standard time, the
// zone setting read again first.
int LocalStandardOffset() {
  tzset();
  return static_cast<int>(-(timezone / 60));
}

// Shift moves |p| by |minutes| and brings it back into hours 0-23 and, when
// it carries a day, days 1-7. A shift of more than a day (possible between
// the table's extreme zones and an extreme local zone) moves the day on as
// many times as it takes.
void Shift(EndPoint &p, int minutes) {
  long total = static_cast<long>(p.hour) * 60 + p.minute + minutes;
  long days = total / 1440;
  total %= 1440;
  if (total < 0) {
    total += 1440;
    --days;
  }
  p.hour = static_cast<int>(total / 60);
  p.minute = static_cast<int>(total % 60);
  if (p.day != 0) {
    long d = (p.day - 1 + days) % 7;
    if (d < 0) d += 7;
    p.day = static_cast<int>(d) + 1;
  }
}

char *Copy(const char *s) {
  const size_t n = std::strlen(s);
  char *c = static_cast<char *>(ovx::Malloc(n + 1));
  if (c != nullptr) std::memcpy(c, s, n + 1);
  return c;
}

bool HasLetter(const char *s) {
  for (; *s != '\0'; ++s) {
    if (ovx::IsAlpha(*s)) return true;
  }
  return false;
}

// Result is the growing text of accepted windows.
struct Result {
  char *text = nullptr;
  size_t len = 0;
  size_t cap = 0;
  bool failed = false;

  ~Result() { std::free(text); }
  void Append(const char *w) {
    const size_t n = std::strlen(w), need = len + (len > 0) + n + 1;
    if (failed) return;
    if (need > cap) {
      size_t want = cap > 0 ? cap : 64;
      while (want < need) want *= 2;
      void *p = ovx::Realloc(text, want);
      if (p == nullptr) {
        failed = true;
        return;
      }
      text = static_cast<char *>(p);
      cap = want;
    }
    if (len > 0) text[len++] = ' ';
    std::memcpy(text + len, w, n + 1);
    len += n;
  }
  char *Take() {
    if (failed || len == 0) return nullptr;
    char *t = text;
    text = nullptr;
    return t;
  }
};

}  // namespace

extern "C" {

int parse_time_conf2(char *word, int *day, int *hour, int *min) {
  if (word == nullptr) return -1;
  EndPoint p;
  if (!ParseEndPoint(word, p)) return -1;
  if (day != nullptr) *day = p.day;
  if (hour != nullptr) *hour = p.hour;
  if (min != nullptr) *min = p.minute;
  return 0;
}

int parse_time_conf(char *word, float *hour, int *day) {
  int d, h, m;
  if (parse_time_conf2(word, &d, &h, &m) != 0) return -1;
  if (hour != nullptr) *hour = static_cast<float>(h) + static_cast<float>(m) / 60.0f;
  if (day != nullptr) *day = d;
  return 0;
}

int validWindow(char *wordpair, const char *context) {
  const char *where = context != nullptr ? context : "";
  char *end = wordpair != nullptr ? SplitWindow(wordpair) : nullptr;
  float startHour, endHour;
  int startDay, endDay;
  if (end == nullptr || parse_time_conf(end, &endHour, &endDay) != 0 ||
      parse_time_conf(wordpair, &startHour, &startDay) != 0) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5166, "Bad time expression in %s", where);
    return -1;
  }
  if ((startDay == 0) != (endDay == 0)) {
    DefsLog(LOG_ERR, QR_NL_SETN, 5169, "Ambiguous time in %s", where);
    return -1;
  }
  return 0;
}

int validTimeZone(const char *tz) {
  if (tz == nullptr) return QR_UNKNOWN_ZONE;
  const size_t n = strnlen(tz, kZoneWordMax + 1);
  if (n > kZoneWordMax) return QR_UNKNOWN_ZONE;
  char upper[kZoneWordMax + 1];
  for (size_t i = 0; i <= n; ++i) upper[i] = tz[i] >= 'a' && tz[i] <= 'z' ? static_cast<char>(tz[i] - 32) : tz[i];
  int lo = 0, hi = static_cast<int>(sizeof kZones / sizeof kZones[0]) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = std::strcmp(upper, kZones[mid].name);
    if (c == 0) return kZones[mid].minutes;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return QR_UNKNOWN_ZONE;
}

char *transTimeZone(char *timepair, int tdif) {
  char *endText = timepair != nullptr ? SplitWindow(timepair) : nullptr;
  EndPoint start, end;
  if (endText == nullptr || !ParseEndPoint(timepair, start) || !ParseEndPoint(endText, end)) return nullptr;
  const int shift = LocalStandardOffset() - tdif;
  Shift(start, shift);
  Shift(end, shift);
  char out[20];
  if (start.day != 0) {
    std::snprintf(out, sizeof out, "%d:%02d:%02d-%d:%02d:%02d", start.day, start.hour, start.minute, end.day,
                  end.hour, end.minute);
  } else if (start.minute != 0 || end.minute != 0) {
    std::snprintf(out, sizeof out, "%d:%02d-%d:%02d", start.hour, start.minute, end.hour, end.minute);
  } else {
    std::snprintf(out, sizeof out, "%d-%d", start.hour, end.hour);
  }
  return Copy(out);
}

char *parsewindow(const char *linep, const char *fname, const int *lineNum, const char *section) {
  if (linep == nullptr) return nullptr;
  const char *file = fname != nullptr ? fname : "", *sect = section != nullptr ? section : "";
  const int line = lineNum != nullptr ? *lineNum : 0;
  const bool zoned = HasLetter(linep);
  char *cursor = const_cast<char *>(linep);
  Result result;
  while (char *w = getNextWord_(&cursor)) {
    // The word reader's storage is reused by the next word; the checks cut
    // their own copies.
    char *window = Copy(w);
    char *check = window != nullptr ? Copy(window) : nullptr;
    if (check == nullptr) {
      std::free(window);
      return nullptr;
    }
    const int valid = validWindow(check, sect);
    std::free(check);
    if (valid != 0) {
      DefsLog(LOG_ERR, QR_NL_SETN, 5165, "File %s section %s at line %d: Bad time expression <%s>; ignored.", file,
              sect, line, window);
      qrerrno = QRE_CONF_SYNTAX;
      std::free(window);
      continue;
    }
    char *zone = zoned ? getNextWord_(&cursor) : nullptr;
    if (zone != nullptr) {
      const int offset = validTimeZone(zone);
      if (offset == QR_UNKNOWN_ZONE) {
        // The invalid zone has a number of its own: the bad-window text
        // takes the same arguments, so a translation of one must not stand
        // for the other.
        DefsLog(LOG_ERR, QR_NL_SETN, 5167, "File %s section %s at line %d: Invalid time zone <%s>; ignored.", file,
                sect, line, zone);
        qrerrno = QRE_CONF_SYNTAX;
        std::free(window);
        continue;
      }
      char *translated = transTimeZone(window, offset);
      std::free(window);
      if (translated == nullptr) return nullptr;
      window = translated;
    }
    result.Append(window);
    std::free(window);
    if (result.failed) return nullptr;
  }
  return result.Take();
}

}  // extern "C"
