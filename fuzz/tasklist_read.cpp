// Fuzz target for the task-file reader and writer.
//
// Input: the text of a task file. The reader applies it to fresh tables
// (with the minus lists); whatever it made, the writer either refuses it or
// writes a file that reads back to exactly the same lists. Nothing is left
// in TMPDIR.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lib.tasklist.h"
#include "memfile.h"

namespace {

struct Tables {
  Tables() {
    for (hTab* t : {&local, &remote, &minusL, &minusR}) h_initTab_(t, 0);
  }
  ~Tables() {
    for (hTab* t : {&local, &remote, &minusL, &minusR}) h_freeTab_(t, nullptr);
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;
  hTab local, remote, minusL, minusR;
};

std::vector<std::string> List(hTab* t) {
  char** list = nullptr;
  const int n = listtask_(&list, t, 1);
  return n > 0 ? std::vector<std::string>(list, list + n) : std::vector<std::string>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemFile file;
  file.Fill(std::string(reinterpret_cast<const char*>(data), size));
  Tables t;
  readtaskfile_(const_cast<char*>(file.path.c_str()), &t.minusL, &t.minusR, &t.local, &t.remote, 1);
  const char* tmp = std::getenv("TMPDIR");
  const std::string out = std::string(tmp != nullptr ? tmp : "/tmp") + "/tasklist_read." + std::to_string(getpid());
  if (writetaskfile_(const_cast<char*>(out.c_str()), &t.minusL, &t.minusR, &t.local, &t.remote) == 0) {
    Tables back;
    Check(readtaskfile_(const_cast<char*>(out.c_str()), &back.minusL, &back.minusR, &back.local, &back.remote, 1) == 0);
    Check(List(&t.local) == List(&back.local) && List(&t.remote) == List(&back.remote));
    Check(List(&t.minusL) == List(&back.minusL) && List(&t.minusR) == List(&back.minusR));
    unlink(out.c_str());
  }
  return 0;
}
