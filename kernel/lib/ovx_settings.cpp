#include "ovx_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ovx {
namespace {

constexpr size_t kMaxSettingsBytes = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Strip(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ReadTrusted reads the settings file when its descriptor shows a file that
// only its owner (root or us) can change.
std::optional<std::string> ReadTrusted(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 0 &&
            static_cast<size_t>(st.st_size) <= kMaxSettingsBytes;
  std::string text;
  // Sized once, so no reallocation leaves a copy of a key behind.
  if (ok) text.reserve(kMaxSettingsBytes + sizeof(char[4096]));
  char buf[4096];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxSettingsBytes) ok = false;
    if (ok) text.append(buf, static_cast<size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);
  ::close(fd);
  if (!ok) {
    explicit_bzero(text.data(), text.size());
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::string SettingsFilePath() {
  // The file holds keys, so a set-uid caller's environment must not pick it.
  if (const char* env = ::secure_getenv("OVX_SETTINGS_FILE"); env != nullptr && *env != '\0') return env;
  return OVX_SETTINGS_FILE_DEFAULT;
}

InstallSettingsText::InstallSettingsText() : text_(ReadTrusted(SettingsFilePath())) {}

InstallSettingsText::~InstallSettingsText() {
  // The copy of the file holds secrets.
  if (text_) explicit_bzero(text_->data(), text_->size());
}

std::optional<std::string> InstallSettingsText::Get(std::string_view name) const {
  if (!text_) return std::nullopt;
  std::optional<std::string> found;
  std::string_view rest = *text_;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = Strip(line);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || Strip(line.substr(0, eq)) != name) continue;
    if (found) explicit_bzero(found->data(), found->size());
    found = std::string(Strip(line.substr(eq + 1)));
  }
  return found;
}

bool InstallSettingsText::GetHex(std::string_view name, unsigned char* out, size_t len) const {
  std::optional<std::string> v = Get(name);
  bool ok = v && v->size() == 2 * len;
  for (size_t i = 0; ok && i < v->size(); ++i) ok = HexValue((*v)[i]) >= 0;
  if (ok) {
    for (size_t i = 0; i < len; ++i) {
      out[i] = static_cast<unsigned char>(HexValue((*v)[2 * i]) * 16 + HexValue((*v)[2 * i + 1]));
    }
  }
  if (v) explicit_bzero(v->data(), v->size());
  return ok;
}

std::optional<std::string> InstallSetting(std::string_view name) { return InstallSettingsText().Get(name); }

bool InstallHexSetting(std::string_view name, unsigned char* out, size_t len) {
  return InstallSettingsText().GetHex(name, out, len);
}

}  // namespace ovx
