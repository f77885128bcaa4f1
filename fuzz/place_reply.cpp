// Fuzz target for the placement, load and transfer records and the
// decision request.
//
// Input: a byte choosing the codec (placeReply, loadReply, jobXfer,
// decisionReq, by its value modulo 4), the sender's protocol version, then
// the record's bytes. A record that decodes encodes again for a peer of
// that version and decodes again.
#include <cstdint>

#include "fuzz_records.h"
#include "lib.placerec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RecordInput r(data, size);
  QRTHeader& hdr = r.hdr;
  switch (r.selector % 4) {
    case 0:
      Roundtrip<placeReply>(&r.in.x, Proc<placeReply, xdr_placeReply>, &hdr, hdr.version, size);
      break;
    case 1:
      Roundtrip<loadReply>(&r.in.x, Proc<loadReply, xdr_loadReply>, &hdr, hdr.version, size);
      break;
    case 2:
      Roundtrip<jobXfer>(&r.in.x, Proc<jobXfer, xdr_jobXfer>, &hdr, hdr.version, size);
      break;
    default:
      Roundtrip<decisionReq>(&r.in.x, Proc<decisionReq, xdr_decisionReq>, &hdr, hdr.version, size);
      break;
  }
  return 0;
}
