// lib.err.cpp: error number, its texts, qr_sysmsg, qr_perror and the marker
// expansion of log formats.
#include "lib.err.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib.i18n.h"

extern "C" {

int qrerrno = 0;
int qr_nerr = QRE_NERR;
int masterVaqDown = 0;

#define QR_ERR_TEXT_(code, name, kind, text) text,
#define QR_ERR_GAP_TEXT_(code) "Error " #code,
const char *qr_errmsg[] = {QR_ERROR_LIST(QR_ERR_TEXT_, QR_ERR_GAP_TEXT_)};

#define QR_ERR_ID_(code, name, kind, text) 100 + (code),
#define QR_ERR_GAP_ID_(code) 100 + (code),
const int qr_errmsg_ID[] = {QR_ERROR_LIST(QR_ERR_ID_, QR_ERR_GAP_ID_)};

}  // extern "C"

namespace ovx {
namespace {

#define QR_ERR_KIND_(code, name, kind, text) (kind) == QR_SYSCALL,
#define QR_ERR_GAP_KIND_(code) false,
constexpr bool kSysCallCode[] = {QR_ERROR_LIST(QR_ERR_KIND_, QR_ERR_GAP_KIND_)};

#define QR_ERR_LISTED_(code, name, kind, text) true,
#define QR_ERR_GAP_LISTED_(code) false,
constexpr bool kHasText[] = {QR_ERROR_LIST(QR_ERR_LISTED_, QR_ERR_GAP_LISTED_)};

#define QR_ERR_CODE_(code, name, kind, text) code,
#define QR_ERR_GAP_CODE_(code) code,
constexpr int kListedCode[] = {QR_ERROR_LIST(QR_ERR_CODE_, QR_ERR_GAP_CODE_)};

// The tables are indexed by code, so the list must name every code once, in order.
constexpr bool CodesInOrder() {
  for (int i = 0; i < QRE_NERR; ++i) {
    if (kListedCode[i] != i) return false;
  }
  return true;
}
static_assert(sizeof kListedCode / sizeof kListedCode[0] == QRE_NERR, "one list entry per code");
static_assert(CodesInOrder(), "error list out of order");
static_assert(sizeof qr_errmsg / sizeof qr_errmsg[0] == QRE_NERR, "one text per code");

// Catalogue numbers of the generic texts in set 23.
constexpr int kMsgUnknownCode = 2;
constexpr int kMsgUnknownSysError = 3;

char sysmsgBuf[256];

// CodeText: the catalogue's text of a valid code.
const char *CodeText(int code) { return _i18n_msg_get(qr_catd, QR_NL_SETN, qr_errmsg_ID[code], qr_errmsg[code]); }

// SystemText: the system's text for |err|, or null when it has none.
const char *SystemText(int err) { return strerrordesc_np(err) != nullptr ? std::strerror(err) : nullptr; }

// AppendLiteral copies |text| into [*out, end) with every "%" doubled, never
// splitting a doubled pair, and advances *out.
void AppendLiteral(char **out, char *end, const char *text) {
  for (; *text != '\0'; ++text) {
    size_t need = *text == '%' ? 2 : 1;
    if (static_cast<size_t>(end - *out) < need) return;
    if (*text == '%') *(*out)++ = '%';
    *(*out)++ = *text;
  }
}

void AppendRaw(char **out, char *end, const char *text, size_t len) {
  size_t n = std::min(len, static_cast<size_t>(end - *out));
  std::memcpy(*out, text, n);
  *out += n;
}

const char *SysMsg(int code, int err) {
  char *buf = sysmsgBuf;
  // A number without a code reads as an unknown one; so does any number past
  // the tables, whatever a host has stored in qr_nerr.
  if (code < 0 || code >= qr_nerr || code >= QRE_NERR || !kHasText[code]) {
    std::snprintf(buf, sizeof sysmsgBuf, _i18n_msg_get(qr_catd, QR_NL_SETN, kMsgUnknownCode, "Error %d"), code);
    return buf;
  }
  if (kSysCallCode[code]) {
    const char *sys = err > 0 ? SystemText(err) : nullptr;
    if (sys != nullptr) {
      std::snprintf(buf, sizeof sysmsgBuf, "%s: %s", CodeText(code), sys);
    } else {
      std::snprintf(buf, sizeof sysmsgBuf,
                    _i18n_msg_get(qr_catd, QR_NL_SETN, kMsgUnknownSysError, "%s: unknown system error %d"),
                    qr_errmsg[code], err);
    }
    return buf;
  }
  if (code == QRE_VAQ_DOWN && masterVaqDown == 1) return CodeText(QRE_MASTER_VAQ_DOWN);
  return CodeText(code);
}

}  // namespace
}  // namespace ovx

extern "C" {

char *qr_sysmsg(void) {
  // Captured first: the lookups below may change errno.
  const int err = errno;
  const char *text = ovx::SysMsg(qrerrno, err);
  errno = err;
  return const_cast<char *>(text);
}

void qr_perror(const char *usrMsg) {
  const char *text = qr_sysmsg();
  if (usrMsg != nullptr) std::fprintf(stderr, "%s: %s\n", usrMsg, text);
  else std::fprintf(stderr, "%s\n", text);
}

const char *err_str_(int errnum, const char *fmt, char *buf) {
  if (fmt == nullptr || buf == nullptr) return fmt;
  const char *marker = std::strstr(fmt, "%M");
  const char *text = nullptr;
  char unknown[32];
  if (marker != nullptr) {
    // The caller saved errno before anything else ran; qr_sysmsg reads it.
    const int saved = errno;
    errno = errnum;
    text = qr_sysmsg();
    errno = saved;
  } else {
    marker = std::strstr(fmt, "%m");
    if (marker == nullptr) marker = std::strstr(fmt, "%k");
    if (marker == nullptr) return fmt;
    text = ovx::SystemText(errnum);
    if (text == nullptr) {
      std::snprintf(unknown, sizeof unknown, "error %d", errnum);
      text = unknown;
    }
  }
  char *out = buf;
  char *end = buf + QR_ERRSTR_BUFLEN - 1;
  ovx::AppendRaw(&out, end, fmt, static_cast<size_t>(marker - fmt));
  ovx::AppendLiteral(&out, end, text);
  const char *rest = marker + 2;
  ovx::AppendRaw(&out, end, rest, std::strlen(rest));
  *out = '\0';
  return buf;
}

}  // extern "C"
