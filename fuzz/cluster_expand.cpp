// Fuzz target for the expansion of decoded cluster-information replies into
// the public cluster records: every index a reply's records carry must stay
// within its tables, whatever the bit maps and class masks say.
//
// Input: the sender's protocol version, then a cluster-information reply.
#include <cstdint>
#include <cstring>

#include "client/internal.h"
#include "fuzz_xdr.h"
#include "lib.clusrec.h"
#include "lib.records.h"

namespace {

// Touch reads every name of a list, so a pointer past a table shows.
size_t Touch(char **names, int n) {
  size_t sum = 0;
  for (int i = 0; i < n; ++i) sum += std::strlen(names[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.version = data[0];
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<uint8_t*>(data + 1)), static_cast<u_int>(size - 1),
                XDR_DECODE);
  shortQrInfo tables;
  std::memset(&tables, 0, sizeof tables);
  clusterInfoReply reply;
  std::memset(&reply, 0, sizeof reply);
  reply.shortQrInfo = &tables;
  const auto proc = ovx::RecordProc<clusterInfoReply, xdr_clusterInfoReply>;
  if (proc(&xdrs, &reply, &hdr)) {
    if (clusterInfo* ci = ovx::ExpandClusterReply(&reply)) {
      size_t sum = 0;
      for (int i = 0; i < reply.nClus; ++i) {
        sum += Touch(ci[i].resources, ci[i].nRes) + Touch(ci[i].hostTypes, ci[i].nTypes) +
               Touch(ci[i].hostModels, ci[i].nModels) + Touch(ci[i].admins, ci[i].nAdmins);
      }
      // Keep the reads.
      asm volatile("" : : "r"(sum));
    }
    ovx::ReleaseClusterRecords();
  }
  xdr_qrtfree(proc, &reply, &hdr);
  xdr_destroy(&xdrs);
  return 0;
}
