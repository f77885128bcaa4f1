// Fuzz target for the host-information reply and its shared tables.
//
// Input: a byte choosing the codec (even: the reply, odd: the tables
// alone), the sender's protocol version, then the record's bytes. A record
// that decodes encodes again for a peer of that version and decodes again.
#include <cstdint>

#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RecordInput r(data, size);
  QRTHeader& hdr = r.hdr;
  if (r.selector % 2 == 0) {
    Roundtrip<hostInfoReply>(&r.in.x, Proc<hostInfoReply, xdr_hostInfoReply>, &hdr, hdr.version, size);
  } else {
    Roundtrip<shortQrInfo>(&r.in.x, Proc<shortQrInfo, xdr_shortQrInfo>, &hdr, hdr.version, size);
  }
  return 0;
}
