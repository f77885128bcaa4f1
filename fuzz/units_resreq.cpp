// Resource-requirement texts come from users: the rewrite of their memory
// values, the limit and value parsers, and the name:value token readers
// must take any text without reading or writing out of bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));

  char* req = strdup(text.c_str());
  if (req == nullptr) return 0;
  convertCusValInResreq(&req);
  std::free(req);

  convCustomizedUnit4Limit(text.c_str(), 0);
  convCustomizedUnit4Limit64(text.c_str(), UNIT_KB);
  convCustomizedUnit4Resreq(text.c_str(), 0);

  std::string tokens = text;
  char* p = tokens.data();
  migReq_t mig;
  parseMigReq(&p, &mig);
  int v1, v2;
  // A token of 512 characters or more is not taken and leaves the cursor.
  for (char* before = nullptr; p != before && *p != '\0';) {
    before = p;
    if (getValPair(&p, &v1, &v2) != 0) break;
  }
  return 0;
}
