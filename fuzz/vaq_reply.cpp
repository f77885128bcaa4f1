// Fuzzes the client's reply decoders with a daemon's reply: the message
// header, then the master information record (of a master-information or
// wrong-master reply, read within the datagram as UDP does and within the
// header's length as TCP does) and the configuration-file record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/internal.h"
#include "vaqout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<char> buf(data, data + size);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  if (!xdr_OVXHeader(&xdrs, &hdr)) {
    xdr_destroy(&xdrs);
    return 0;
  }
  const u_int headerLen = xdr_getpos(&xdrs);
  masterInfo m;
  std::memset(&m, 0x5a, sizeof m);
  if (xdr_masterInfo(&xdrs, &m, &hdr) && strnlen(m.hostName, sizeof m.hostName) == sizeof m.hostName) abort();
  xdr_destroy(&xdrs);

  // The body as TCP hands it over: a block of exactly the header's length.
  const size_t rest = size - headerLen;
  const size_t bodyLen = hdr.length < rest ? hdr.length : rest;
  std::vector<char> body(buf.begin() + headerLen, buf.begin() + static_cast<long>(headerLen + bodyLen));
  if (ovx::DecodeMasterInfo(body.empty() ? nullptr : body.data(), static_cast<unsigned>(body.size()), &hdr) &&
      strnlen(masterInfo_.hostName, sizeof masterInfo_.hostName) == sizeof masterInfo_.hostName)
    abort();

  qrtConfFile conf;
  std::memset(&conf, 0, sizeof conf);
  XDR cx;
  xdrmem_create(&cx, buf.data() + headerLen, static_cast<u_int>(rest), XDR_DECODE);
  if (xdr_qrtConfFile(&cx, &conf, &hdr)) {
    if (conf.size > 0 && conf.buffer == nullptr) abort();
    if (conf.num_resources > 0 && conf.res_names == nullptr) abort();
    XDR fx;
    xdrmem_create(&fx, nullptr, 0, XDR_FREE);
    xdr_qrtConfFile(&fx, &conf, &hdr);
    xdr_destroy(&fx);
  } else if (conf.buffer != nullptr || conf.res_names != nullptr) {
    abort();
  }
  xdr_destroy(&cx);
  return 0;
}
