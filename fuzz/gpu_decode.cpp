// Fuzz target for the GPU record decoders in both wire forms.
//
// Input: a byte choosing the codec (even: one host, odd: the reply), a byte
// of the header's reserved0 (bit 0x2: self-describing), then the record. A
// decode that fails leaves the record empty and nothing allocated (the
// sanitizers report leaks); one that succeeds is encoded again in the same
// form, and when that succeeds it decodes again; both are freed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "fuzz_xdr.h"
#include "lib.gpurec.h"
#include "lib.ovxhdr.h"

namespace {

template <typename R>
void Roundtrip(XDR* in, bool_t (*codec)(XDR*, R*, QRTHeader*), QRTHeader* hdr, bool (*empty)(const R&)) {
  R rec{};
  if (!codec(in, &rec, hdr)) {
    Check(empty(rec));
    return;
  }
  std::vector<char> buf(1 << 20);
  XDR out;
  xdrmem_create(&out, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
  const bool enc = codec(&out, &rec, hdr);
  const u_int used = xdr_getpos(&out);
  xdr_destroy(&out);
  if (enc) {
    R copy{};
    XDR back;
    xdrmem_create(&back, buf.data(), used, XDR_DECODE);
    Check(codec(&back, &copy, hdr));
    xdr_destroy(&back);
    XDR f;
    xdrmem_create(&f, nullptr, 0, XDR_FREE);
    codec(&f, &copy, hdr);
    xdr_destroy(&f);
  }
  XDR f;
  xdrmem_create(&f, nullptr, 0, XDR_FREE);
  codec(&f, &rec, hdr);
  xdr_destroy(&f);
  Check(empty(rec));
}

bool EmptyHost(const hostGpuInfo_t& h) { return h.gpuAttrV == nullptr && h.gpuLoadV == nullptr && h.gKvs == nullptr && h.gpuTop == nullptr; }
bool EmptyReply(const hostGpuInfoReply& r) { return r.gpuInfo == nullptr && r.nHost == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.version = QRT_XDR_VERSION;
  hdr.reserved0 = static_cast<short>(data[1]);
  XdrInput in(data + 2, size - 2, XDR_DECODE);
  if (data[0] % 2 == 0) {
    Roundtrip<hostGpuInfo_t>(&in.x, xdr_hostGpuInfo, &hdr, EmptyHost);
  } else {
    Roundtrip<hostGpuInfoReply>(&in.x, xdr_hostGpuInfoReply, &hdr, EmptyReply);
  }
  return 0;
}
