// Fuzz target for the administration and configuration record decoders.
//
// Input: a byte choosing the codec (the order of make_admin.py's
// SELECTORS), the sender's protocol version, then the record. A decode that
// fails leaves a record that the free mode releases exactly (the
// sanitizers report double frees and leaks); one that succeeds encodes again for a peer of that version, decodes that, and both
// are freed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "fuzz_xdr.h"
#include "lib.adminrec.h"
#include "lib.ovxhdr.h"
#include "xdr/internal.h"

namespace {

QRTHeader hdr;

template <typename R, bool_t (*F)(XDR*, R*, QRTHeader*)>
bool_t WithHeader(XDR* x, R* r) {
  return F(x, r, &hdr);
}

template <typename R>
void Roundtrip(XDR* in, bool_t (*codec)(XDR*, R*), bool encode = true, bool exact = true) {
  R rec{};
  // A failed decode leaves a record that the free mode releases: a pointer
  // left dangling would be freed twice, one left allocated would leak.
  const bool ok = codec(in, &rec);
  if (ok && encode) {
    const int saved = clientXdrVersion;
    clientXdrVersion = hdr.version;
    std::vector<char> buf(1 << 18);
    XDR out;
    xdrmem_create(&out, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    const bool enc = codec(&out, &rec);
    const u_int used = xdr_getpos(&out);
    xdr_destroy(&out);
    clientXdrVersion = saved;
    Check(enc);
    R copy{};
    XDR back;
    xdrmem_create(&back, buf.data(), used, XDR_DECODE);
    Check(codec(&back, &copy));
    Check(!exact || xdr_getpos(&back) == used);
    xdr_destroy(&back);
    XDR f;
    xdrmem_create(&f, nullptr, 0, XDR_FREE);
    codec(&f, &copy);
    xdr_destroy(&f);
  }
  XDR f;
  xdrmem_create(&f, nullptr, 0, XDR_FREE);
  codec(&f, &rec);
  xdr_destroy(&f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.version = data[1];
  XdrInput in(data + 2, size - 2, XDR_DECODE);
  XDR* x = &in.x;
  switch (data[0] % 13) {
    case 0: {
      // The name of an old sender's lock comes from the user database; the
      // lock owns nothing.
      vaqLock l{};
      xdr_vaqLock(x, &l, &hdr);
      break;
    }
    case 1: Roundtrip<qrtUpdConf>(x, xdr_qrtUpdConf); break;
    case 2: Roundtrip<qrtUpdAdmins>(x, xdr_qrtUpdAdmins); break;
    case 3: Roundtrip<qrtAddHost>(x, xdr_qrtAddHost); break;
    case 4: Roundtrip<qrtRemoveHost>(x, xdr_qrtRemoveHost); break;
    case 5: Roundtrip<userpass>(x, xdr_userPasswd); break;
    // The authentication record's options word is written for the newest
    // reader, and a sender older than version 6 has none to read.
    case 6: Roundtrip<userpassWithAuth>(x, WithHeader<userpassWithAuth, xdr_userPasswdWithAuth>, true, false); break;
    case 7: Roundtrip<ovxActivatePriority>(x, xdr_ovxActivate); break;
    case 8: Roundtrip<ovxEvaqEnv>(x, xdr_ovxEvaqEnv); break;
    case 9: Roundtrip<vaqHostAnnReq>(x, xdr_vaqHostAnnReq); break;
    case 10: Roundtrip<liveHostReply>(x, WithHeader<liveHostReply, xdr_liveHostReplay>); break;
    case 11: Roundtrip<qrtLiveConf>(x, WithHeader<qrtLiveConf, xdr_qrtLiveConf>); break;
    // Encoding builds this process's own record; only the decode is fuzzed.
    case 12: Roundtrip<qrtLiveConfAuth>(x, WithHeader<qrtLiveConfAuth, xdr_qrtLiveConf_auth>, false); break;
  }
  return 0;
}
