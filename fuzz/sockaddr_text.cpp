// Fuzz target for address text, as it comes from hosts and cache files.
//
// Input: the text (up to the first NUL). The recognisers and sockaddr_pton
// must agree; a parsed address is written back at every buffer length, and a
// result must fit its buffer and read back to the same address and port.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "sockaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = FuzzText(data, size);
  controlSupport4IPv6(1);

  AddrStorage_T ss;
  std::memset(&ss, 0, sizeof ss);
  const int is4 = straddr_isIPv4(text.c_str()), is6 = straddr_isIPv6(text.c_str());
  const int r = sockaddr_pton(&ss, text.c_str());
  Check(!(is4 && is6));
  Check(r == ((is4 || is6) ? 0 : -1));
  if (r != 0) {
    Check(ss.ss_family == 0);
    return 0;
  }
  Check(ss.ss_family == (is4 ? AF_INET : AF_INET6));
  const int port = static_cast<int>(size * 257 % 65536);
  Check(sockaddr_setport(&ss, port) == 0);

  // The bare text at a roomy buffer reads back to the same address.
  char ref[80];
  Check(sockaddr_ntop_address(&ss, ref, sizeof ref, 0) == ref);
  const std::string bare(ref);
  AddrStorage_T back;
  std::memset(&back, 0, sizeof back);
  Check(sockaddr_pton(&back, ref) == 0 && sockaddr_cmpaddr(&back, &ss) == 0);
  const std::string suffixed = port == 0 ? bare : bare + ":" + std::to_string(port);

  // At every length: no text when the address does not fit, the suffix only
  // when it fits too, and nothing written past the buffer.
  char buf[80];
  for (int len = 0; len < static_cast<int>(sizeof buf); ++len) {
    for (int flag = 0; flag <= 2; ++flag) {
      std::memset(buf, 'x', sizeof buf);
      char *out = sockaddr_ntop_address(&ss, buf, len, flag);
      if (len <= static_cast<int>(bare.size())) {
        Check(out == nullptr);
      } else {
        Check(out == buf);
        const bool withPort = flag == 1 && suffixed.size() < static_cast<size_t>(len);
        Check(std::string(buf) == (withPort ? suffixed : bare));
      }
      for (int i = len; i < static_cast<int>(sizeof buf); ++i) Check(buf[i] == 'x');
    }
  }
  controlSupport4IPv6(0);
  return 0;
}
