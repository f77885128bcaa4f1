// Fuzz target for the message header reader and the body check.
//
// Input: one byte choosing the reader's security option (0 none, 1 strict,
// 2 enhanced), then the bytes a peer sends. The reader must consume exactly
// 16, 24 or 72 bytes or fail; a decoded header must encode and decode to the
// same fields; the body check sum and the message reader must stay inside
// the bytes they are given, and free what they decode.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "lib.err.h"
#include "lib.ovxhdr.h"
#include "transport/internal.h"
#include "xdr/internal.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_left = 0;

unsigned FeedRead(int, void* buf, unsigned len) {
  const size_t n = len < g_left ? len : g_left;
  std::memcpy(buf, g_data, n);
  g_data += n;
  g_left -= n;
  return static_cast<unsigned>(n);
}

securityMask g_option = SECURITY_OPTION_ENHANCED;
int Option(securityMask m) { return m == g_option ? 1 : 0; }

// SameFields compares what a header of |bytes| carries.
bool SameFields(const QRTHeader& a, const QRTHeader& b, unsigned bytes) {
  return a.opCode == b.opCode && a.refCode == b.refCode && a.pktNum == b.pktNum &&
         a.reserved0 == b.reserved0 && a.length == b.length && (bytes == 16 || a.reserved2 == b.reserved2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const securityMask kOptions[] = {SECURITY_OPTION_NONE, SECURITY_OPTION_STRICT, SECURITY_OPTION_ENHANCED};
  g_option = kOptions[data[0] % 3];
  ovx::g_config.secOptionMask = Option;
  ovx::g_hdr = ovx::HeaderState{};
  g_data = data + 1;
  g_left = size - 1;

  char buf[QRT_HDR_LEN_MAX];
  XDR xdrs;
  xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
  QRTHeader hdr;
  std::memset(&hdr, 0, sizeof hdr);
  const size_t before = g_left;
  const int rc = readDecodeHdr_(0, buf, FeedRead, &xdrs, &hdr);
  xdr_destroy(&xdrs);
  Check(rc == 0 || rc == -1 || rc == -2);
  if (rc != 0) return 0;
  const size_t used = before - g_left;
  Check(used == 16 || used == 24 || used == 72);

  // The decoded header survives a round trip through the encoder.
  QRTHeader copy = hdr;
  char out[QRT_HDR_LEN_MAX];
  XDR enc;
  xdrmem_create(&enc, out, sizeof out, XDR_ENCODE);
  Check(xdr_OVXHeader(&enc, &copy));
  const u_int n = xdr_getpos(&enc);
  xdr_destroy(&enc);
  XDR dec;
  xdrmem_create(&dec, out, n, XDR_DECODE);
  QRTHeader again;
  std::memset(&again, 0, sizeof again);
  Check(xdr_OVXHeader(&dec, &again) && SameFields(again, hdr, n));
  xdr_destroy(&dec);

  // The body as it follows: its check sum, then an authentication record.
  std::vector<char> body(g_left > 0 ? g_left : 1);
  std::memcpy(body.data(), g_data, g_left);
  XDR b;
  xdrmem_create(&b, body.data(), static_cast<u_int>(g_left), XDR_DECODE);
  const int sum = validateCheckSum(&b, &hdr, 0);
  Check(sum >= -2 && sum <= 1);
  qrtAuth auth;
  std::memset(&auth, 0, sizeof auth);
  const int msg = readDecodeMsg_(0, body.data(), static_cast<unsigned>(body.size()), &hdr, FeedRead, &b,
                                 nullptr, nullptr, &auth);
  Check(msg == 0 || msg == -1 || msg == -2);
  xdr_qrtfree(ovx::RecordProc<qrtAuth, xdr_qrtAuth>, &auth, &hdr);
  Check(auth.k.authToken.data == nullptr);
  xdr_destroy(&b);
  return 0;
}
