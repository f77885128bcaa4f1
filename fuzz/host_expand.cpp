// Fuzz target for the expansion of decoded host replies into the records
// the host queries return.
//
// Input: a byte choosing the reply (even: host information, expanded with
// expandSHinfo and released with free4hostinfo; odd: GPU information,
// expanded with expandHostGpuInfo), the sender's protocol version (for GPU
// replies, bit 7 selects the self-describing form), then the reply's bytes.
// Every record of an expansion is read through, so an index or count that
// escaped its table shows under the sanitizers.
#include <cstdint>
#include <cstring>

#include "fuzz_records.h"
#include "lib.vaqhost.h"

namespace {

volatile size_t sink;

void Add(size_t v) { sink = sink + v; }

void Touch(const char* s) {
  if (s != nullptr) Add(std::strlen(s));
}

void TouchFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  Add(bits);
}

void ReadHosts(const hostInfo* h, int n) {
  for (int i = 0; i < n; ++i) {
    Touch(h[i].hostType);
    Touch(h[i].hostModel);
    Touch(h[i].windows);
    for (int k = 0; k < h[i].nRes; ++k) Touch(h[i].resources[k]);
    for (int k = 0; k < h[i].nDRes; ++k) Touch(h[i].DResources[k]);
    for (int k = 0; k < h[i].numIndx; ++k) TouchFloat(h[i].busyThreshold[k]);
  }
}

void ReadGpus(const hostGpuInfo_t* g, int n) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < g[i].gpuC; ++j) {
      for (int k = 0; k < g[i].gpuAttrV[j].nvlinkMaskC; ++k) Add(static_cast<size_t>(g[i].gpuAttrV[j].nvlinkMasks[k]));
      for (int k = 0; k < g[i].gpuAttrV[j].gNumkvs; ++k) Touch(g[i].gpuAttrV[j].gKvs[k].value);
      for (int k = 0; k < g[i].gpuLoadV[j].gNumkvs; ++k) Touch(g[i].gpuLoadV[j].gKvs[k].key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  RecordInput r(data, size);
  QRTHeader& hdr = r.hdr;
  if (r.selector % 2 == 0) {
    Holder<hostInfoReply> h;
    if (xdr_hostInfoReply(&r.in.x, &h.rec, &hdr)) {
      hostInfo* hosts = expandSHinfo(&h.rec);
      if (hosts != nullptr) ReadHosts(hosts, h.rec.nHost);
      free4hostinfo();
    }
    FreeAll(Proc<hostInfoReply, xdr_hostInfoReply>, &h, &hdr);
  } else {
    if (hdr.version & 0x80) hdr.reserved0 |= QRT_HDR_GPU_COMPLEX;
    hdr.version &= 0x7f;
    hostGpuInfoReply reply;
    std::memset(&reply, 0, sizeof reply);
    if (xdr_hostGpuInfoReply(&r.in.x, &reply, &hdr)) {
      hostGpuInfo_t* g = expandHostGpuInfo(&reply);
      if (g != nullptr) ReadGpus(g, reply.nHost);
    }
    xdr_qrtfree(Proc<hostGpuInfoReply, xdr_hostGpuInfoReply>, &reply, &hdr);
    // The expansion's kept array goes with an empty reply's expansion.
    hostGpuInfoReply none;
    std::memset(&none, 0, sizeof none);
    expandHostGpuInfo(&none);
  }
  return 0;
}
