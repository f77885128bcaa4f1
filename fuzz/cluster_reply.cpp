// Fuzz target for the cluster-information reply and the other cluster-wide
// and shared-resource records.
//
// Input: a byte choosing the codec (by its value modulo 7: the
// cluster-information reply, qrInfo, cInfo, the shared-resource reply, the
// cluster-information request, the cluster list, the shared-resource
// request), the sender's protocol version, then the record's bytes. These
// encoders write every field whatever the version, so a record that decodes
// encodes again for a peer of the newest version and decodes from that,
// when it came from a sender that has every field (from version 11; an
// older sender's full cluster record lacks the index names its count
// announces, which an encoder refuses).
#include <cstdint>

#include "fuzz_records.h"
#include "lib.clusrec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RecordInput r(data, size);
  QRTHeader& hdr = r.hdr;
  const int v = hdr.version >= 11 ? QRT_XDR_VERSION : -1;
  switch (r.selector % 7) {
    case 0:
      Roundtrip<clusterInfoReply>(&r.in.x, Proc<clusterInfoReply, xdr_clusterInfoReply>, &hdr, v, size);
      break;
    case 1:
      Roundtrip<qrInfo>(&r.in.x, Proc<qrInfo, xdr_qrInfo>, &hdr, v, size);
      break;
    case 2:
      Roundtrip<cInfo>(&r.in.x, Proc<cInfo, xdr_cInfo>, &hdr, v, size);
      break;
    case 3:
      Roundtrip<resourceInfoReply>(&r.in.x, Proc<resourceInfoReply, xdr_resourceInfoReply>, &hdr, v,
                                   size);
      break;
    case 4:
      Roundtrip<clusterInfoReq>(&r.in.x, Proc<clusterInfoReq, xdr_clusterInfoReq>, &hdr, v, size);
      break;
    case 5:
      Roundtrip<clusterList>(&r.in.x, Proc<clusterList, xdr_clusterList>, &hdr, v, size);
      break;
    default:
      Roundtrip<resourceInfoReq>(&r.in.x, Proc<resourceInfoReq, xdr_resourceInfoReq>, &hdr, v, size);
      break;
  }
  return 0;
}
