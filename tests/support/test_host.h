// The test host: loads the built libovxdefault.so the way the product's
// framework does and supplies its utility table, per-context storage and
// callbacks, each of which a test can count or make fail.
#ifndef OVX_TEST_HOST_H
#define OVX_TEST_HOST_H

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "secplugin.h"

namespace ovxtest {

// HostContext is one connection as the host sees it: the plug-in's record
// pointer, the callbacks' answers and the storage slots' failure switches.
struct HostContext {
  void* plugindata = nullptr;
  std::map<int, std::string> answers;  // callback id -> text handed back
  std::map<int, bool> fail_callback;   // callback id -> the callback fails
  bool fail_get = false;               // ctx_getplugindata fails
  bool fail_getcallbacks = false;      // ctx_getcallbacks fails
  bool fail_set = false;               // ctx_setplugindata fails
  int set_calls = 0;
};

// TestHost is one at a time (the utility slots are plain C function
// pointers). When it goes away it puts the plug-in's module state back as it
// found it: the utility table, the parameter copy and the credential window of
// the linked copy, and the loaded copy's parameter through its finalize.
class TestHost {
 public:
  enum class Alloc { kNull, kCounting };

  // Loads the library and looks up both entry points; aborts the test
  // process when it cannot.
  explicit TestHost(Alloc mode = Alloc::kCounting);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  static TestHost* Current();

  // The utility table handed to the plug-in.
  sec_utility_funcs_t* funcs() { return &funcs_; }
  // The loaded library, for dlsym of further exports.
  void* handle() const { return handle_; }

  int Initialize(const char* param, sec_plugin_t* plugin);
  int InitializeExt(int fw, const char* param, sec_plugin_t* plugin);

  // NewContext makes a connection whose handle is the returned pointer.
  HostContext* NewContext();

  // Allocation accounting (calloc, malloc, realloc of null, strdup and
  // callback answers count as allocations; free of non-null as releases).
  long allocations() const { return allocations_; }
  long releases() const { return releases_; }
  // FailAllocationAt makes the n-th allocation from now fail (1 = the next); 0 disarms.
  void FailAllocationAt(long n) { fail_at_ = n > 0 ? allocation_calls_ + n : 0; }

  // Counters used by the slot functions.
  bool NextAllocationFails();
  void CountAllocation() { ++allocations_; }
  void CountRelease() { ++releases_; }

 private:
  sec_utility_funcs_t funcs_{};
  void* handle_ = nullptr;
  int (*init_)(const sec_utility_funcs_t*, const char*, sec_plugin_t*) = nullptr;
  int (*init_ext_)(int, const sec_utility_funcs_t*, const char*, sec_plugin_t*) = nullptr;
  std::map<HostContext*, std::unique_ptr<HostContext>> contexts_;
  int (*loaded_finalize_)() = nullptr;
  sec_utility_funcs_t saved_funcs_{};
  char* saved_param_ = nullptr;
  int saved_period_ = 0;
  long allocations_ = 0;
  long releases_ = 0;
  long allocation_calls_ = 0;
  long fail_at_ = 0;
};

}  // namespace ovxtest

#endif
