// rdwr_internal.h: the timed I/O's internals, for white-box tests
// (OVX_INTERNAL_HEADER).
#ifndef OVX_RDWR_INTERNAL_H
#define OVX_RDWR_INTERNAL_H

#include <sys/types.h>

extern "C" {
// getIOTimeOut returns the I/O time-out in milliseconds, read once from
// QRT_IO_TIMEOUT (seconds); 2000 when it is unset or not positive.
int getIOTimeOut(void);
}

namespace ovx {

// RdwrCalls are the system calls the fixed-length transfers make, so a test
// can count attempts.
struct RdwrCalls {
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
};

extern RdwrCalls g_rdwr;

}  // namespace ovx

#endif
