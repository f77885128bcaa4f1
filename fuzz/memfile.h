// memfile.h: a fuzz input as a file, for targets whose parser reads files.
#ifndef OVX_FUZZ_MEMFILE_H
#define OVX_FUZZ_MEMFILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"

// MemFile is an anonymous memory file with a descriptor and a path; the
// process stops when it cannot be made or filled. A target keeps one for the
// process and refills it per run, so a run creates no file.
struct MemFile {
  int fd = -1;
  std::string path;
  MemFile() {
    fd = memfd_create("fuzz", 0);
    if (fd < 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  explicit MemFile(const std::string& text) : MemFile() { Fill(text); }
  ~MemFile() { ::close(fd); }
  // Fill replaces the contents with |text|.
  void Fill(const std::string& text) const {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    WriteAllOrAbort(fd, text);
  }
  // Open gives a new read stream from the start of the contents.
  FILE* Open() const { return std::fopen(path.c_str(), "r"); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
};

#endif
