// Where the machine's ICU lives, for tests that bind it.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace ovxtest {

struct SystemIcu {
  std::string dir;  // holds libicuuc.so.<release> and its siblings
  int release = 0;
};

// FindSystemIcu looks for the installed ICU in the usual library folders.
inline std::optional<SystemIcu> FindSystemIcu() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    DIR* d = opendir(dir);
    if (d == nullptr) continue;
    int release = 0;
    while (struct dirent* e = readdir(d)) {
      const char* name = e->d_name;
      if (std::strncmp(name, "libicuuc.so.", 12) != 0) continue;
      char* end = nullptr;
      long n = std::strtol(name + 12, &end, 10);
      if (end != name + 12 && *end == '\0' && n > release) release = static_cast<int>(n);
    }
    closedir(d);
    if (release > 0) return SystemIcu{dir, release};
  }
  return std::nullopt;
}

}  // namespace ovxtest
