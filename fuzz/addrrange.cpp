// Fuzz target for the address-range filter parser.
//
// Input: a filter text, then a newline and an address text. Every answer must
// be 0 or 1, a null filter admits everything, and a filter must give the same
// answer twice (the calls keep no state between them).
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "lib.addrrange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = FuzzText(data, size);
  const size_t nl = text.find('\n');
  const std::string filter = text.substr(0, nl);
  const std::string address = nl == std::string::npos ? std::string("10.1.2.3") : text.substr(nl + 1);

  const int valid = validateAddrRange(filter.c_str());
  Check(valid == 0 || valid == 1);
  const int in = withinAddrRange(filter.c_str(), address.c_str());
  Check(in == 0 || in == 1);
  Check(withinAddrRange(filter.c_str(), address.c_str()) == in);
  Check(withinAddrRange(nullptr, address.c_str()) == 1);
  for (int family : {AF_INET, AF_INET6}) {
    const int f = isAddressRangeAvaileble4Family(filter.c_str(), family);
    Check(f == 0 || f == 1);
  }
  // Each field of the address against each field of the filter.
  for (int type : {1, 2}) {
    const int c = compareAddrValues(filter.c_str(), address.c_str(), type);
    Check(c == 0 || c == 1);
  }
  return 0;
}
