// Functions that sockets and message headers call whose own units are not
// built yet: the channel table's operations, the cluster-information client's
// channels and address family. Each weak body gives way to the real
// definition; the issue that builds it deletes the stand-in here.
#include <sys/socket.h>

#include "lib.err.h"
#include "ovx_api.h"

extern "C" {

// Stand-in: the channel table's socket look-up; until channels can be
// opened every number is outside the table.
OVX_API __attribute__((weak)) int chanSock_(int) {
  qrerrno = 82;
  return -1;
}

// Stand-in: the cluster-information client's daemon channels, all closed
// until the client exists.
OVX_API __attribute__((weak)) int vaqchans_[4] = {-1, -1, -1, -1};

// Stand-in: the client's address family; until it probes and reads its
// setting, IPv4.
OVX_API __attribute__((weak)) int getMyAddressFamily(void) { return AF_INET; }

}  // extern "C"
