// Command lines, words, paths and option lists from outside: the input up to
// its first zero byte is a line (its newlines split it into arguments for
// the option parser), what follows is a second line and the option list.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string line = in.substr(0, cut);
  std::string second = cut == std::string::npos ? "" : in.substr(cut + 1);
  second = second.substr(0, second.find('\0'));

  char** words = nullptr;
  int count = 0;
  if (parseString2Tokens(line.c_str(), 2, &words, &count) > 0) {
    for (int i = 0; i < count; ++i) std::free(words[i]);
    std::free(words);
  }
  int len = 0;
  getCmdPathName_(line.c_str(), &len);
  char out[256];
  replace1stCmd_(line.c_str(), second.c_str(), out, sizeof out);
  getLowestDir_(line.c_str());
  std::string disp = "DISPLAY=" + line;
  chDisplay_(disp.data());
  getSigVal(line.c_str());

  std::vector<std::string> args = {"prog"};
  size_t start = 0;
  while (start <= line.size()) {
    const size_t nl = line.find('\n', start);
    args.push_back(line.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char msg[MY_GETOPT_ERRLEN];
  char* m = msg;
  optind = 1;
  for (int i = 0; i < 64; ++i) {
    const char* r = my_getopt(static_cast<int>(args.size()), argv.data(), second.c_str(), &m);
    // An error does not advance, so the same call would answer the same.
    if (r == nullptr || std::strcmp(r, ":") == 0) break;
  }
  return 0;
}
