#include "ovx_settings.h"

#include <cstdlib>

#include "ovx_ascii.h"
#include "ovx_fd.h"

namespace ovx {
namespace {

constexpr size_t kMaxSettingsBytes = 64 * 1024;

std::string_view Strip(std::string_view s) {
  while (!s.empty() && IsBlankOrLineEnd(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankOrLineEnd(s.back())) s.remove_suffix(1);
  return s;
}

// ReadTrusted reads the settings file into |text| when its descriptor shows a
// file that only its owner (root or us) can change.
bool ReadTrusted(const std::string& path, SecretText* text) {
  OpenPolicy policy = TrustedFilePolicy();
  policy.max_size = kMaxSettingsBytes;
  OpenResult f = OpenChecked(path.c_str(), policy);
  // One byte more than the limit shows a file that grew since fstat. Sized
  // once, so no reallocation leaves a copy of a key behind.
  if (!f.fd || !text->Reserve(kMaxSettingsBytes + 1)) return false;
  ssize_t n = ReadAll(f.fd.Get(), text->data(), kMaxSettingsBytes + 1);
  if (n < 0 || static_cast<size_t>(n) > kMaxSettingsBytes) return false;
  text->Resize(static_cast<size_t>(n));
  return true;
}

// FindSetting puts the value of |name| in |text| into |value|: the last
// occurrence, blanks around it removed. False when |text| does not set |name|.
bool FindSetting(std::string_view text, std::string_view name, SecretText* value) {
  bool found = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = Strip(line);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || Strip(line.substr(0, eq)) != name) continue;
    found = value->Assign(Strip(line.substr(eq + 1)));
  }
  return found;
}

}  // namespace

std::string SettingsFilePath() {
  // The file holds keys, so a set-uid caller's environment must not pick it.
  if (const char* env = ::secure_getenv("OVX_SETTINGS_FILE"); env != nullptr && *env != '\0') return env;
  return OVX_SETTINGS_FILE_DEFAULT;
}

InstallSettingsText::InstallSettingsText() {
  ok_ = ReadTrusted(SettingsFilePath(), &text_);
  if (!ok_) text_.Reset();
}

std::optional<std::string> InstallSettingsText::Get(std::string_view name) const {
  SecretText value;
  if (!ok_ || !FindSetting(text_.view(), name, &value)) return std::nullopt;
  return std::string(value.view());
}

bool InstallSettingsText::GetHex(std::string_view name, unsigned char* out, size_t len) const {
  SecretText value;
  return ok_ && FindSetting(text_.view(), name, &value) && DecodeHex(value.view(), out, len);
}

std::optional<std::string> InstallSetting(std::string_view name) { return InstallSettingsText().Get(name); }

bool InstallHexSetting(std::string_view name, unsigned char* out, size_t len) {
  return InstallSettingsText().GetHex(name, out, len);
}

}  // namespace ovx
