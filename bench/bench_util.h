// bench_util.h: what the benchmarks share.
#ifndef OVX_BENCH_UTIL_H
#define OVX_BENCH_UTIL_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchutil {

// RunFile makes a temporary file "/tmp/ovxbench.<tag>.XXXXXX", fills it
// with |write| and returns its path; the file is the run's own and goes when
// the run ends.
inline std::string RunFile(const char *tag, void (*write)(FILE *)) {
  std::string tmpl = std::string("/tmp/ovxbench.") + tag + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) std::abort();
  FILE *f = fdopen(fd, "w");
  write(f);
  std::fclose(f);
  static std::vector<std::string> made;
  if (made.empty()) std::atexit([] {
      for (const std::string &p : made) ::unlink(p.c_str());
    });
  made.emplace_back(name.data());
  return made.back();
}

}  // namespace benchutil

#endif
