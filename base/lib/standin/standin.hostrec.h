// standin.hostrec.h: the host-information answer that a live host reply
// carries, whose records (the compact host records and their reply) are not
// on this branch yet (OVX_INTERNAL_HEADER: C++ only). Stand-in: when the
// host records arrive, define ovx::HostInfoAnswer in lib.adminrec.cpp with
// them and delete this file and standin.hostrec.cpp.
#ifndef OVX_STANDIN_HOSTREC_H
#define OVX_STANDIN_HOSTREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>

struct QRTHeader;
struct hostInfoReply;

namespace ovx {

// HostInfoAnswer codes a host-information reply with its shared tables:
// decoding allocates both into *answer; free mode releases them (tables
// first) and nulls *answer; a failed decode releases what it allocated.
bool HostInfoAnswer(XDR* xdrs, hostInfoReply** answer, QRTHeader* hdr);

}  // namespace ovx

#endif
