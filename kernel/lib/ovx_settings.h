// ovx_settings.h: installation settings (OVX_INTERNAL_HEADER), read by the
// plug-in and by crypto, so it sits below both.
//
// Values an installation chooses (its default user-database key, the password
// scrambler's parameters) live in one settings file instead of the program:
// KEY=VALUE lines, "#" comments and blank lines ignored. The file is the path
// built in at configure time (OVX_SETTINGS_FILE), or the environment variable
// OVX_SETTINGS_FILE outside secure-execution processes. It is trusted only when
// it is a regular file, not a symbolic link, owned by root or the effective
// user, and not writable by group or others.
#ifndef OVX_SETTINGS_H
#define OVX_SETTINGS_H

#include <optional>
#include <string>
#include <string_view>

#include "ovx_secret.h"

namespace ovx {

// SettingsFilePath returns the settings file this process would read.
std::string SettingsFilePath();

// InstallSettingsText is the settings file read once, so that a caller
// needing several values opens and checks the file once. ok() is false when
// the file is missing or untrusted; the text is wiped when dropped.
class InstallSettingsText {
 public:
  InstallSettingsText();
  InstallSettingsText(const InstallSettingsText&) = delete;
  InstallSettingsText& operator=(const InstallSettingsText&) = delete;

  bool ok() const { return ok_; }

  // Get and GetHex answer as InstallSetting and InstallHexSetting do.
  std::optional<std::string> Get(std::string_view name) const;
  bool GetHex(std::string_view name, unsigned char* out, size_t len) const;

 private:
  SecretText text_;
  bool ok_ = false;
};

// InstallSetting returns the value of |name| from the settings file (blanks
// around it removed), or nullopt when the file is missing, untrusted or does
// not set |name|. The last occurrence wins.
std::optional<std::string> InstallSetting(std::string_view name);

// InstallHexSetting decodes a setting of exactly 2*|len| hexadecimal digits
// into |out|; false (|out| untouched) when it is unset or malformed.
bool InstallHexSetting(std::string_view name, unsigned char* out, size_t len);

}  // namespace ovx

#endif
