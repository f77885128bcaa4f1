// lib.initenv.cpp: process-wide configuration state and the temporary
// directory.
#include "lib.initenv.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "lib.params.h"

int ovxEnabled = 1;
char *qrTmpDir_ = nullptr;

namespace {

// A directory name longer than this cannot be opened anyway, so it is never
// chosen and the copy below never needs the heap.
char g_tempDir[4096];
bool g_tempDirChosen = false;

bool IsUsableDir(const char *path) {
  struct stat st;
  return path != nullptr && path[0] != '\0' && std::strlen(path) < sizeof g_tempDir &&
         stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

char *getTempDir_(void) {
  if (!g_tempDirChosen) {
    const char *dir = genParams_[GP_QRT_TMPDIR].paramValue;
    if (!IsUsableDir(dir)) {
      // secure_getenv: a privileged process does not take its temporary
      // directory from whoever started it.
      dir = secure_getenv("TMPDIR");
      if (!IsUsableDir(dir)) dir = "/tmp";
    }
    std::strcpy(g_tempDir, dir);
    g_tempDirChosen = true;
  }
  return g_tempDir;
}
