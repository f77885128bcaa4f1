// Functions that sockets, message headers and channels call whose own units
// are not built yet: the host-entry cache's peer text. Each weak body gives
// way to the real definition; the issue that builds it deletes the stand-in
// here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "ovx_api.h"

extern "C" {

// Stand-in: the host-entry cache's text of an IPv4 peer, "a.b.c.d:port" in
// one buffer that the next call overwrites.
OVX_API __attribute__((weak)) char *sockAdd2Str_(struct sockaddr_in *from) {
  static char text[24];
  char addr[INET_ADDRSTRLEN] = "";
  if (from != nullptr) inet_ntop(AF_INET, &from->sin_addr, addr, sizeof addr);
  std::snprintf(text, sizeof text, "%s:%d", addr, from != nullptr ? ntohs(from->sin_port) : 0);
  return text;
}

}  // extern "C"
