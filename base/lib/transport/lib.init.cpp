// The pool of sockets parked from descriptor 20, and the test of whether a
// descriptor belongs to the library.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.h"
#include "lib.channel.h"
#include "lib.err.h"
#include "lib.hostvars.h"
#include "lib.logmask.h"
#include "lib.sock.h"
#include "lib.syslog.h"

extern "C" {
int totsockets_ = 0;
int currentsocket_ = ovx::kFirstReservedSocket;
}

namespace {

constexpr int kMaxReserved = 256;
constexpr int kDefaultReserved = 15;

// The daemon channels whose sockets count as the library's.
constexpr int kDaemonChannels = 3;

}  // namespace

extern "C" {

int opensocks_(int num) {
  totsockets_ = num >= 1 && num <= kMaxReserved ? num : kDefaultReserved;
  if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: try to allocate num <%d> of socks", "opensocks_", num);
  const int family = getMyAddressFamily();
  int parked = 0;
  for (int i = 0; i < totsockets_; ++i) {
    const int s = CreateSock_(family, SOCK_STREAM);
    if (s < 0) {
      if (logclass & LC_COMM) {
        qr_syslog(LOG_DEBUG, "%s: CreateSock_ failed, iter:<%d> %s", "opensocks_", i, std::strerror(errno));
      }
      break;
    }
    const int target = ovx::kFirstReservedSocket + i;
    if (s != target) {
      if (dup2(s, target) < 0) {
        if (logclass & LC_COMM) {
          qr_syslog(LOG_DEBUG, "%s: dup2() failed, old:<%d>, new<%d>, iter:<%d>  %s", "opensocks_", s, target, i,
                    std::strerror(errno));
        }
        close(s);
        qrerrno = 7;
        break;
      }
      fcntl(target, F_SETFD, FD_CLOEXEC);
      close(s);
    }
    ++parked;
  }
  if (parked < totsockets_) {
    totsockets_ = parked;
    if (parked == 0) return -1;
  }
  currentsocket_ = ovx::kFirstReservedSocket;
  if (logclass & LC_COMM) qr_syslog(LOG_DEBUG, "%s: returning num=<%d>", "opensocks_", totsockets_);
  return totsockets_;
}

int qr_fdbusy(int fd) {
  // No negative number is a descriptor, though closed channels and the
  // unset I/O server connection read -1.
  if (fd < 0) return 0;
  for (int i = 0; i < kDaemonChannels; ++i) {
    if (vaqchans_[i] >= 0 && chanSock_(vaqchans_[i]) == fd) return 1;
  }
  if (fd == cli_zews_fd[0]) return 1;
  if (ovx::ConnTableHasSocket(fd)) return 1;
  return rootuid_ && fd >= currentsocket_ && fd < totsockets_ + ovx::kFirstReservedSocket ? 1 : 0;
}

}  // extern "C"
