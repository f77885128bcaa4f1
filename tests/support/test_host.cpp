/*
 * Plays the host side of the plug-in interface for tests. The constructor fills a utility table
 * with the slot functions below and loads the library; Initialize and InitializeExt pass that
 * table to the plug-in's entry points. The slots find the live TestHost through one global pointer
 * to count allocations or fail a chosen one, while the storage and callback slots work on the
 * HostContext passed as the handle. The destructor runs the remembered finalize before it restores
 * the linked copy's globals.
 */
#include "test_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sec_ovx_internal.h"

namespace ovxtest {
namespace {

// The allocator slots take no context argument, so this is their only way to the counters. It is
// null outside a host's lifetime, when they must not be called.
TestHost* g_host = nullptr;

void* HostCalloc(size_t n, size_t s) {
  if (g_host->NextAllocationFails()) return nullptr;
  void* p = std::calloc(n, s);
  if (p != nullptr) g_host->CountAllocation();
  return p;
}

void* HostMalloc(size_t s) {
  if (g_host->NextAllocationFails()) return nullptr;
  void* p = std::malloc(s);
  if (p != nullptr) g_host->CountAllocation();
  return p;
}

void HostFree(void* p) {
  if (p != nullptr) g_host->CountRelease();
  std::free(p);
}

void* HostRealloc(void* p, size_t s) {
  if (g_host->NextAllocationFails()) return nullptr;
  void* q = std::realloc(p, s);
  // Resizing an existing block is no new allocation; counting it would upset the balance with
  // releases.
  if (q != nullptr && p == nullptr) g_host->CountAllocation();
  return q;
}

char* HostStrdup(const char* s) {
  if (g_host->NextAllocationFails()) return nullptr;
  char* p = ::strdup(s);
  if (p != nullptr) g_host->CountAllocation();
  return p;
}

int HostCallback(void* callbacks, int id, void** data, int* len) {
  auto* ctx = static_cast<HostContext*>(callbacks);
  // Looking up an id with no entry inserts false, so callbacks do not fail by default.
  if (ctx == nullptr || ctx->fail_callback[id]) return -1;
  auto it = ctx->answers.find(id);
  if (it == ctx->answers.end()) return -1;
  // The plug-in owns the block afterwards and releases it with the free rule.
  char* copy = static_cast<char*>(std::malloc(it->second.size() + 1));
  if (copy == nullptr) return -1;
  std::memcpy(copy, it->second.data(), it->second.size());
  copy[it->second.size()] = '\0';
  // Without a free slot the release would bypass HostFree and never be counted, so the allocation
  // is left out as well. Answers also skip NextAllocationFails and use up no place in its count.
  if (g_host->funcs()->free != nullptr) g_host->CountAllocation();
  *data = copy;
  *len = static_cast<int>(it->second.size());
  return 0;
}

int HostGetData(sec_context_t ctx, void** data) {
  auto* c = static_cast<HostContext*>(ctx);
  if (c == nullptr || c->fail_get) return -1;
  *data = c->plugindata;
  return 0;
}

int HostGetCallbacks(sec_context_t ctx, void** callbacks) {
  auto* c = static_cast<HostContext*>(ctx);
  if (c == nullptr || c->fail_getcallbacks) return -1;
  *callbacks = c;
  return 0;
}

int HostSetData(sec_context_t ctx, void* data) {
  auto* c = static_cast<HostContext*>(ctx);
  if (c == nullptr) return -1;
  // Counted before the failure switch, so refused calls show up too.
  ++c->set_calls;
  if (c->fail_set) return -1;
  c->plugindata = data;
  return 0;
}

}  // namespace

TestHost::TestHost(Alloc mode) : saved_funcs_(myfuncs), saved_param_(myparam), saved_period_(valid_period) {
  g_host = this;
  // In the other mode the allocator slots stay null from the table's zero initialization.
  if (mode == Alloc::kCounting) {
    funcs_.calloc = HostCalloc;
    funcs_.malloc = HostMalloc;
    funcs_.free = HostFree;
    funcs_.realloc = HostRealloc;
    funcs_.strdup = HostStrdup;
  }
  funcs_.callcallback = HostCallback;
  funcs_.ctx_getplugindata = HostGetData;
  funcs_.ctx_getcallbacks = HostGetCallbacks;
  funcs_.ctx_setplugindata = HostSetData;
  // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
  // library's symbols from resolving references in objects loaded later.
  handle_ = ::dlopen(OVX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    std::abort();
  }
  init_ = reinterpret_cast<decltype(init_)>(::dlsym(handle_, "sec_plugin_initialize"));
  init_ext_ = reinterpret_cast<decltype(init_ext_)>(::dlsym(handle_, "sec_plugin_initialize_ext"));
  if (init_ == nullptr || init_ext_ == nullptr) {
    std::fprintf(stderr, "entry points missing\n");
    std::abort();
  }
}

TestHost::~TestHost() {
  // The library stays loaded: libxml2 keeps global state that outlives it.
  if (loaded_finalize_ != nullptr) loaded_finalize_();
  // Every allocator a host hands out is malloc underneath.
  if (myparam != saved_param_) std::free(myparam);
  myparam = saved_param_;
  myfuncs = saved_funcs_;
  valid_period = saved_period_;
  // Cleared last, since finalize may still call slots that need it.
  g_host = nullptr;
}

TestHost* TestHost::Current() { return g_host; }

int TestHost::Initialize(const char* param, sec_plugin_t* plugin) {
  const int rc = init_(&funcs_, param, plugin);
  // Only a successful start is remembered, so the destructor does not finalize a plug-in that
  // never came up.
  if (rc == SEC_OK && plugin->finalize != nullptr) loaded_finalize_ = plugin->finalize;
  return rc;
}

int TestHost::InitializeExt(int fw, const char* param, sec_plugin_t* plugin) {
  const int rc = init_ext_(fw, &funcs_, param, plugin);
  if (rc == SEC_OK && plugin->finalize != nullptr) loaded_finalize_ = plugin->finalize;
  return rc;
}

// The map owns the context, so the pointer stays valid until the TestHost is destroyed.
HostContext* TestHost::NewContext() {
  auto c = std::make_unique<HostContext>();
  HostContext* raw = c.get();
  contexts_[raw] = std::move(c);
  return raw;
}

// Failed attempts count as calls too, and the match is exact, so the fault fires once:
// FailAllocationAt(2) after 5 calls sets 7, call 7 fails and call 8 goes through.
bool TestHost::NextAllocationFails() {
  ++allocation_calls_;
  return fail_at_ != 0 && allocation_calls_ == fail_at_;
}

}  // namespace ovxtest
