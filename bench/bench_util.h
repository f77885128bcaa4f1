// bench_util.h: what the benchmarks share.
#ifndef OVX_BENCH_UTIL_H
#define OVX_BENCH_UTIL_H

#include <unistd.h>

#include <chrono>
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

// Seconds since |from| on the steady clock.
inline double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// GetlineSeconds reads the file at |path| to its end with getline(3), the
// peer of the line readers, into the caller's buffer, and returns how long
// that took.
inline double GetlineSeconds(const std::string &path, char **buf, size_t *cap) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) std::abort();
  auto t0 = std::chrono::steady_clock::now();
  size_t lines = 0;
  while (getline(buf, cap, f) != -1) ++lines;
  double t = Seconds(t0);
  std::fclose(f);
  if (lines == 0) std::abort();  // also keeps the loop
  return t;
}

}  // namespace benchutil

#endif
