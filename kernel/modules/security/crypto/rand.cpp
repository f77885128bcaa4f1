// randbytes: the one source of nonces, IVs and session keys, so it never
// hands back a buffer it could not fill.
#include "rand.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include "crypto_internal.h"
#include "ovx_fd.h"

namespace ovx {
namespace {

ssize_t SystemGetrandom(void* buf, size_t len, unsigned int flags) { return ::getrandom(buf, len, flags); }

RandomSourceForTest g_source = {SystemGetrandom, "/dev/urandom"};

// FailureCode is the errno of a failed call, never 0: 0 means "filled".
int FailureCode(ssize_t n) { return n < 0 && errno != 0 ? errno : EIO; }

// FillFromKernel reads with getrandom, which waits until the kernel's pool is
// ready. Returns 0 once the buffer is full, or the errno that stopped it (the
// caller then tries the device file).
int FillFromKernel(unsigned char* buf, size_t len) {
  while (len > 0) {
    errno = 0;
    ssize_t n = g_source.getrandom_fn(buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<size_t>(n) > len) return FailureCode(n);
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// FillFromDevice is the fallback for kernels or sandboxes without getrandom.
int FillFromDevice(unsigned char* buf, size_t len) {
  OpenPolicy policy = ReadOnlyFilePolicy();
  policy.regular_only = false;  // a character device
  OpenResult f = OpenChecked(g_source.device, policy);
  if (!f.fd) return f.error != 0 ? f.error : EIO;
  errno = 0;
  ssize_t n = ReadAll(f.fd.Get(), buf, len);
  // A device that ends early is as unusable as one that fails.
  return n >= 0 && static_cast<size_t>(n) == len ? 0 : FailureCode(n);
}

}  // namespace

void SetRandomSourceForTest(const RandomSourceForTest* source) {
  g_source.getrandom_fn = source != nullptr && source->getrandom_fn != nullptr ? source->getrandom_fn : SystemGetrandom;
  g_source.device = source != nullptr && source->device != nullptr ? source->device : "/dev/urandom";
}

}  // namespace ovx

extern "C" int randbytes(unsigned char* buf, unsigned int buflen) {
  if (buflen == 0) return 0;
  int kernel_err = ovx::FillFromKernel(buf, buflen);
  if (kernel_err == 0) return static_cast<int>(buflen);
  // Whatever getrandom wrote is simply overwritten by the device's bytes.
  int device_err = ovx::FillFromDevice(buf, buflen);
  if (device_err == 0) return static_cast<int>(buflen);
  // Predictable nonces, IVs or keys would be worse than stopping.
  fprintf(stderr, "randbytes: no secure random source can be read (getrandom: %s; %s: %s); stopping\n",
          strerror(kernel_err), ovx::g_source.device, strerror(device_err));
  fflush(stderr);
  abort();
}
