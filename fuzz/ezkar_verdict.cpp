// Fuzzes the reader of the ezkar -s helper's verdicts: the bytes stand for
// what a misbehaving helper writes to its output pipe, read in both modes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "helpers/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool impersonation : {false, true}) {
    int fd = memfd_create("ezkar-verdict", 0);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
    lseek(fd, 0, SEEK_SET);
    ovx::EzkarReply r;
    ovx::ReadEzkarVerdict(fd, impersonation, 1, &r);
    close(fd);
    bool named = r.verdict == ovx::EzkarVerdict::kName;
    // A name handed on fits the record and is exactly the bytes read.
    if (named && (!impersonation || r.nameLen < 1 || r.nameLen > ovx::kEzkarNameMax ||
                  strlen(r.name) != static_cast<size_t>(r.nameLen) || size < static_cast<size_t>(4 + r.nameLen) ||
                  memcmp(r.name, data + 4, static_cast<size_t>(r.nameLen)) != 0))
      abort();
    if (size == 0 && r.verdict != ovx::EzkarVerdict::kReadFailed) abort();
  }
  return 0;
}
