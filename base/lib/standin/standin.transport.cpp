// Functions that sockets, message headers and channels call whose own units
// are not built yet: the cluster-information client's channels and address
// family. Each weak body gives way to the real
// definition; the issue that builds it deletes the stand-in here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "ovx_api.h"

extern "C" {

// Stand-in: the cluster-information client's daemon channels, all closed
// until the client exists.
OVX_API __attribute__((weak)) int vaqchans_[4] = {-1, -1, -1, -1};

// Stand-in: the client forgetting its channels once the channel layer has
// closed them all.
OVX_API __attribute__((weak)) void resetVaqChans_(void) {
  for (int &chan : vaqchans_) chan = -1;
}

// Stand-in: the client's address family; until it probes and reads its
// setting, IPv4.
OVX_API __attribute__((weak)) int getMyAddressFamily(void) { return AF_INET; }

}  // extern "C"
