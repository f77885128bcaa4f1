// ovx_settings.h: installation settings of the plug-in (OVX_INTERNAL_HEADER).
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

namespace ovx {

// SettingsFilePath returns the settings file this process would read.
std::string SettingsFilePath();

// InstallSetting returns the value of |name| from the settings file (blanks
// around it removed), or nullopt when the file is missing, untrusted or does
// not set |name|. The last occurrence wins.
std::optional<std::string> InstallSetting(std::string_view name);

// InstallHexSetting decodes a setting of exactly 2*|len| hexadecimal digits
// into |out|; false (|out| untouched) when it is unset or malformed.
bool InstallHexSetting(std::string_view name, unsigned char* out, size_t len);

}  // namespace ovx

#endif
