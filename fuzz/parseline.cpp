// Fuzz target for the parameter-file syntax over arbitrary bytes.
//
// Input: a mode byte (bit 0: read with the filter "QRT_"), then the text. The
// first line goes through parseLine, the whole text through readfileconfenv
// into a small table. A parsed key holds no '=' and no white space; a failure
// carries one of the syntax codes; a stored value is a parsed value.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "base.h"
#include "memfile.h"

namespace {

char kA[] = "A", kB[] = "B", kQ[] = "QRT_X", kO[] = "OVX_Y", kE[] = "";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

  std::string line = text.substr(0, text.find_first_of(std::string("\n\0", 2)));
  std::string before = line;
  char *key = nullptr, *value = nullptr;
  if (parseLine(line.data(), &key, &value) == 0) {
    Check(std::strchr(key, '=') == nullptr);
    for (const char *k = key; *k != '\0'; ++k) Check(!std::isspace(static_cast<unsigned char>(*k)));
    Check(std::strlen(value) < 4096);
  } else {
    Check(qrerrno == 25 || qrerrno == 68);
  }
  Check(line == before);

  MemFile file(text);
  const std::string& path = file.path;
  config_param table[] = {{kA, nullptr}, {kB, nullptr}, {kQ, nullptr}, {kO, nullptr}, {kE, nullptr},
                          {nullptr, nullptr}};
  int rc = readfileconfenv(table, nullptr, path.c_str(), (data[0] & 1) ? "QRT_" : nullptr);
  if (rc != 0) Check((qrerrno == 25 || qrerrno == 68) && errLineNum_ > 0);
  else Check(errLineNum_ == 0);
  if (data[0] & 1) Check(table[2].paramValue == nullptr);
  for (config_param *r = table; r->paramName != nullptr; ++r) {
    if (r->paramValue != nullptr) Check(std::strlen(r->paramValue) < 4096);
    std::free(r->paramValue);
  }
  free4words();
  return 0;
}
