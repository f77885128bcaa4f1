// Fuzz target for the host-information reply and its shared tables.
//
// Input: a byte choosing the codec (even: the reply, odd: the tables
// alone), the sender's protocol version, then the record's bytes. A record
// that decodes encodes again for a peer of that version and decodes again.
#include <cstdint>

#include "fuzz_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.version = data[1];
  XdrInput in(data + 2, size - 2, XDR_DECODE);
  if (data[0] % 2 == 0) {
    Roundtrip<hostInfoReply>(&in.x, Proc<hostInfoReply, xdr_hostInfoReply>, &hdr, hdr.version, size);
  } else {
    Roundtrip<shortQrInfo>(&in.x, Proc<shortQrInfo, xdr_shortQrInfo>, &hdr, hdr.version, size);
  }
  return 0;
}
