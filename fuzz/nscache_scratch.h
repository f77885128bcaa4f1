// nscache_scratch.h: a scratch directory for the name-service cache's fuzz
// targets, whose readers take file names; removed with its files at exit.
#ifndef OVX_FUZZ_NSCACHE_SCRATCH_H
#define OVX_FUZZ_NSCACHE_SCRATCH_H

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"

// ScratchDir is the directory, made at the first call.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/ovxfuzz.nscache.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    static std::string made = tmpl;
    std::atexit([] {
      nftw(made.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p), 0; }, 8,
           FTW_DEPTH | FTW_PHYS);
    });
    return made;
  }();
  return dir;
}

// WriteScratch replaces ScratchDir()/name with |text| (mode 0600); returns
// the path.
inline std::string WriteScratch(const char* name, const std::string& text) {
  std::string path = ScratchDir() + "/" + name;
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  WriteAllOrAbort(fd, text);
  ::close(fd);
  return path;
}

// ReadScratch returns the file's text, empty when it cannot be read.
inline std::string ReadScratch(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

#endif
