// resolverchild_internal.h: the resolver child's state and results, for the
// name-service cache's interface and for tests.
// OVX_INTERNAL_HEADER (C++ only, not part of the installed C surface).
#ifndef OVX_RESOLVERCHILD_INTERNAL_H
#define OVX_RESOLVERCHILD_INTERNAL_H

#include <sys/types.h>

#include "resolverchild.h"

namespace ovx::resolver {

// dnsRetCode: the result of one guarded look-up.
enum dnsRetCode {
  DNS_HOST_OK = 0,    // the child resolved it in time
  DNS_HOST_FAIL = 1,  // the child answered in time: it does not resolve
  DNS_TIMEOUT = 2,    // no answer in time
  NON_DNS_ERR = 3,    // a pipe, fork, wait or transfer failed: look up directly
};

// nsHostLookupTimeout: the name-service copy's time-out in milliseconds;
// negative means no child. ns_setNSLookupTimeout sets it.
extern int nsHostLookupTimeout;

// ChildState: one copy's child. serverPid is -1 while there is none;
// connected is 1 while the parent holds requestFd (it writes) and replyFd
// (it reads).
struct ChildState {
  pid_t serverPid = -1;
  int connected = 0;
  int requestFd = -1;
  int replyFd = -1;
};

// The two copies' children.
const ChildState &NameServiceChild();
const ChildState &HostEntryChild();

// ResolveByName, ResolveByAddr run the name-service copy's guarded check
// alone (resolveHostByDNS) with |timeout| milliseconds.
dnsRetCode ResolveByName(const char *host, int timeout);
dnsRetCode ResolveByAddr(const char *host, int timeout);

// ResetForTest stops both children, reaps them and puts both time-outs back
// to -1.
void ResetForTest();

}  // namespace ovx::resolver

#endif
