// Fuzz target for the alphanumeric host-range functions and the strip-domain
// encoder over arbitrary text.
//
// Input: a host name, a newline, then a range pattern (both up to the first
// NUL). The pattern is checked, the name tested against it, and the pattern
// iterated in a buffer of exactly its length plus one: every member must be a
// member by the membership test, and the walk must end. The whole input is
// also encoded as a strip-domain setting, whose entries must be 1 to 127
// characters long.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "hostname.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = FuzzText(data, size);
  size_t nl = text.find('\n');
  std::string name = nl == std::string::npos ? std::string() : text.substr(0, nl);
  std::string pattern = nl == std::string::npos ? text : text.substr(nl + 1);

  int valid = checkRangeSyntax(pattern.c_str());
  Check(valid == 0 || valid == 1);
  int member = nodeInAlphaNumericRange(name.c_str(), pattern.c_str());
  Check(member == 0 || (member == 1 && valid == 1));

  std::vector<char> field(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
  int kind = chkRangeField(field.data());
  Check(kind >= -1 && kind <= 1);

  std::vector<char> buf(pattern.size() + 1, '\0');
  size_t steps = 0;
  while (steps < 4096 && nextAlphaNumericRange(buf.data(), pattern.c_str()) != nullptr) {
    Check(std::strlen(buf.data()) <= pattern.size());
    if (valid == 1) Check(nodeInAlphaNumericRange(buf.data(), pattern.c_str()) == 1);
    ++steps;
  }
  Check(valid == 1 || pattern.empty() || steps == 1);

  Check(setStripDomain_(text.c_str()) == 1);
  for (const char *p = myStripDomain; *p != '\0'; p += 1 + *p) {
    Check(*p > 0);
    Check(std::memchr(p + 1, '\0', static_cast<size_t>(*p)) == nullptr);
  }
  setStripDomain_(nullptr);
  return 0;
}
