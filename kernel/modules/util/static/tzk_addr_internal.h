// tzk_addr_internal.h: pieces of the preferred-address unit that tests reach.
// OVX_INTERNAL_HEADER (C++ only, not part of the installed C surface).
#ifndef OVX_TZK_ADDR_INTERNAL_H
#define OVX_TZK_ADDR_INTERNAL_H

struct addrinfo;

namespace ovx {

// FirstFamily decides which family comes first from the probe results v4
// and v6 (1 usable) and the options' bit 0 (IPv6 preferred).
int FirstFamily(int v4, int v6, int options);

// ReorderByFamily rebuilds *pp as the entries of family first, then those of
// the other of AF_INET/AF_INET6, then the rest, and carries the first
// canonical name to the new first entry.
void ReorderByFamily(struct addrinfo **pp, int first);

}  // namespace ovx

#endif
