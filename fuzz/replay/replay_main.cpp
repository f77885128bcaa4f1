// Replays every file of the given corpus folders (or single files) through the
// fuzz target once, so the seeds run as an ordinary test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Path arguments are taken in order, and a folder gives its entries without descending further.
// All inputs run in this one process, so state the target keeps carries over from file to file,
// and a failed check that aborts ends the whole run. An unreadable path stops the replay with
// status 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so a target without an initializer still links; its address is then null, which main tests
// before calling.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReplayFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!ReplayFile(argv[i])) return 1;
      ++files;
      continue;
    }
    DIR* d = opendir(argv[i]);
    if (d == nullptr) return 1;
    while (dirent* e = readdir(d)) {
      // Passes over "." and ".." along with hidden files.
      if (e->d_name[0] == '.') continue;
      if (!ReplayFile(std::string(argv[i]) + "/" + e->d_name)) {
        closedir(d);
        return 1;
      }
      ++files;
    }
    closedir(d);
  }
  std::printf("replayed %d inputs\n", files);
  // Replaying nothing counts as failure, so an empty corpus folder cannot pass as a good run.
  return files > 0 ? 0 : 1;
}
