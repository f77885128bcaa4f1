// Fuzz target for the shared record codecs.
//
// Input: a byte choosing the codec, the sender's protocol version, a byte of
// header flags (reserved1), then the record's bytes. A decode that fails
// leaves a record that the free mode releases (the fixed-size ones
// unchanged); one that succeeds encodes again for a peer of that version and
// decodes again.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "fuzz_xdr.h"
#include "lib.ovxhdr.h"
#include "lib.xdrmisc.h"
#include "xdr/internal.h"

namespace {

// Roundtrip decodes |rec| with |codec|; on success it encodes it for a peer of
// the header's version, decodes that into |copy|, and frees both.
template <typename R>
void Roundtrip(XDR* in, xdrproc_t codec, R* rec, R* copy, QRTHeader* hdr, bool fixed) {
  std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(rec),
                                    reinterpret_cast<unsigned char*>(rec) + sizeof(R));
  const bool ok = codec(in, rec, hdr);
  if (!ok && fixed) Check(std::memcmp(before.data(), rec, sizeof(R)) == 0);
  if (ok) {
    const int saved = clientXdrVersion;
    clientXdrVersion = hdr->version;
    std::vector<char> buf(1 << 16);
    XDR out;
    xdrmem_create(&out, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    const bool enc = codec(&out, rec, hdr);
    const u_int used = xdr_getpos(&out);
    xdr_destroy(&out);
    clientXdrVersion = saved;
    Check(enc);
    XDR back;
    xdrmem_create(&back, buf.data(), used, XDR_DECODE);
    Check(codec(&back, copy, hdr));
    Check(xdr_getpos(&back) == used);
    xdr_destroy(&back);
    xdr_qrtfree(codec, copy, hdr);
  }
  xdr_qrtfree(codec, rec, hdr);
}

bool_t QrtRusage(XDR* x, qrtRusage* ru, QRTHeader*) { return xdr_qrtRusage(x, ru); }

template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
constexpr xdrproc_t Proc = ovx::RecordProc<R, F>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.version = data[1];
  hdr.reserved1 = data[2];
  XdrInput in(data + 3, size - 3, XDR_DECODE);
  switch (data[0] % 12) {
    case 0:
    case 1:
    case 2: {
      const xdrproc_t codecs[] = {Proc<jRusage, xdr_jRusage>, Proc<jRusage, xdr_jRusage2>, Proc<jRusage, xdr_jRusage3>};
      jRusage ru{}, copy{};
      Roundtrip(&in.x, codecs[data[0] % 12], &ru, &copy, &hdr, false);
      Check(ru.pidInfo == nullptr && ru.pgid == nullptr && ru.npids == 0);
      break;
    }
    case 3: {
      jRusage ru{}, copy{};
      Roundtrip(&in.x, Proc<jRusage, xdr_jRusageExtension>, &ru, &copy, &hdr, false);
      Check(ru.nHwCounters >= 0 && ru.nHwCounters <= MAX_HARDWARE_COUNTERS);
      break;
    }
    case 4: {
      pidInfo pi{}, copy{};
      Roundtrip(&in.x, Proc<pidInfo, xdr_pidInfo>, &pi, &copy, &hdr, true);
      break;
    }
    case 5: {
      qrtRusage ru{}, copy{};
      Roundtrip(&in.x, Proc<qrtRusage, QrtRusage>, &ru, &copy, &hdr, true);
      break;
    }
    case 6: {
      struct stat st{}, copy{};
      Roundtrip(&in.x, Proc<struct stat, xdr_stat>, &st, &copy, &hdr, true);
      break;
    }
    case 7: {
      KTEXT_ST kt{}, copy{};
      Roundtrip(&in.x, Proc<KTEXT_ST, xdr_ktext>, &kt, &copy, &hdr, true);
      Check(kt.length >= 0 && kt.length <= QRT_KTEXT_LEN);
      break;
    }
    case 8: {
      qrtLimit lim{}, copy{};
      Roundtrip(&in.x, Proc<qrtLimit, xdr_qrtLimit>, &lim, &copy, &hdr, true);
      break;
    }
    case 9: {
      param_entry pe{}, copy{};
      Roundtrip(&in.x, Proc<param_entry, xdr_param_entry>, &pe, &copy, &hdr, false);
      Check(pe.key == nullptr && pe.value == nullptr && pe.default_value == nullptr);
      break;
    }
    case 10: {
      PKVP p{}, copy{};
      Roundtrip(&in.x, Proc<PKVP, xdr_PKVPs>, &p, &copy, &hdr, false);
      Check(p.num_params == 0 && p.param == nullptr && p.daemon_time == nullptr);
      break;
    }
    case 11: {
      debugReq req, copy;
      std::memset(&req, 0, sizeof req);
      std::memset(&copy, 0, sizeof copy);
      if (xdr_debugReq(&in.x, &req, &hdr)) {
        Check(std::strlen(req.hostName) < QRT_DEBUG_HOSTNAME_LEN && req.logClassStr != nullptr);
        // The codec's buffers change with the next decode: encode from copies.
        char host[QRT_DEBUG_HOSTNAME_LEN];
        std::strcpy(host, req.hostName);
        std::vector<char> cls(req.logClassStr, req.logClassStr + std::strlen(req.logClassStr) + 1);
        req.hostName = host;
        req.logClassStr = cls.data();
        std::vector<char> buf(1 << 16);
        XDR out;
        xdrmem_create(&out, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        Check(xdr_debugReq(&out, &req, &hdr));
        xdr_destroy(&out);
      }
      break;
    }
  }
  return 0;
}
