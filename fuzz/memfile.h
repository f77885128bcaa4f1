// memfile.h: a fuzz input as a file, for targets whose parser reads files.
#ifndef OVX_FUZZ_MEMFILE_H
#define OVX_FUZZ_MEMFILE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"

// MemFile is |text| in an anonymous memory file with a descriptor and a path;
// the process stops when it cannot be made.
struct MemFile {
  int fd = -1;
  std::string path;
  explicit MemFile(const std::string& text) {
    fd = memfd_create("fuzz", 0);
    if (fd < 0) std::abort();
    WriteAllOrAbort(fd, text);
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemFile() { ::close(fd); }
  // Open gives a new read stream from the start of the text.
  FILE* Open() const { return std::fopen(path.c_str(), "r"); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
};

#endif
