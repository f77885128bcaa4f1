// The name-service cache's file loaders against the least work on the same
// file, in the same run:
//   - loading a cluster hosts file of 10,000 and 100,000 lines into the name
//     cache (with no and with 4 preferred-address masks), and one of 10,000
//     lines that all name the same host, against a floor loader that reads
//     the same lines and builds the same entries with the same allocations a
//     name into a plain hash table, and against a getline(3) loop over it;
//   - merging a registered-hosts file of 20,000 lines into its table against
//     a getline loop that makes one hTab insert per line.
// The counter "ours/peer" is our time over the peer's (the goal for the hosts
// file: within 1.5 of the floor at both sizes); "ours/getline" is the second
// column for the hosts file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hTab.h"
#include "hostname.h"
#include "nscache.h"
#include "nscache_internal.h"

namespace {

namespace ns = ovx::nscache;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// TempFile writes |text| to a new file removed at exit; its path.
std::string TempFile(const std::string &text) {
  char tmpl[] = "/tmp/ovxbench.nscache.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  close(fd);
  static std::vector<std::string> made;
  if (made.empty()) std::atexit([] {
      for (const auto &p : made) unlink(p.c_str());
    });
  made.push_back(tmpl);
  return tmpl;
}

std::string Addr(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
  return buf;
}

// HostsFile: lines of an address, a name, its full form and an alias, as a
// cluster's file has them; |same| names one host on every line.
const std::string &HostsFile(int lines, bool same) {
  static std::map<std::pair<int, bool>, std::string> files;
  auto &path = files[{lines, same}];
  if (path.empty()) {
    std::string text = "# cluster hosts\n";
    char buf[160];
    for (int i = 0; i < lines; ++i) {
      if (same)
        std::snprintf(buf, sizeof buf, "%s samehost\n", Addr(i).c_str());
      else
        std::snprintf(buf, sizeof buf, "%s node%06d node%06d.site.test n%06d-ib\n", Addr(i).c_str(), i, i, i);
      text += buf;
    }
    path = TempFile(text);
  }
  return path;
}

double GetlineLoop(const std::string &path, void (*perLine)(char *, hTab *) = nullptr, hTab *tab = nullptr) {
  FILE *f = std::fopen(path.c_str(), "r");
  char *buf = nullptr;
  size_t cap = 0;
  auto t0 = Clock::now();
  size_t n = 0;
  while (getline(&buf, &cap, f) != -1) {
    if (perLine != nullptr) perLine(buf, tab);
    benchmark::DoNotOptimize(buf);
    ++n;
  }
  double t = Since(t0);
  benchmark::DoNotOptimize(n);
  std::fclose(f);
  std::free(buf);
  return t;
}

// FloorLoader is the least a load of a hosts file can do for the same
// result: the same lines read the same way, and per name the same blocks the
// cache keeps (a table node and key copy, the slot array record and its
// pointer array, the slot with its name, the address record, its address and
// the lower-cased canonical name), held in a std::unordered_map. It skips
// what the cache adds beyond that: logging, the host-attribute hook, the
// range expansion (the files here have no ranges) and the final ordering.
class FloorLoader {
 public:
  ~FloorLoader() { Clear(); }

  // Load reads path; its time.
  double Load(const std::string &path) {
    auto t0 = Clock::now();
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) std::abort();
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      line[std::strcspn(line, "\n#")] = '\0';
      char *save = nullptr;
      char *addrText = strtok_r(line, " \t", &save);
      if (addrText == nullptr) continue;
      sockaddr_in sin;
      std::memset(&sin, 0, sizeof sin);
      sin.sin_family = AF_INET;
      if (inet_pton(AF_INET, addrText, &sin.sin_addr) != 1) continue;
      char canon[1025] = "";
      bool official = true;
      for (char *m = strtok_r(nullptr, " \t", &save); m != nullptr; m = strtok_r(nullptr, " \t", &save)) {
        if (official) std::snprintf(canon, sizeof canon, "%s", m);
        official = false;
        Add(m, canon, sin);
      }
    }
    std::fclose(f);
    double t = Since(t0);
    benchmark::DoNotOptimize(map_.size());
    return t;
  }

  void Clear() {
    for (auto &kv : map_) {
      cacheArray_t *arr = kv.second;
      for (int i = 0; i < arr->len; ++i) {
        ns_freeaddrinfo(arr->array[i]->ai);
        std::free(arr->array[i]);
      }
      std::free(arr->array);
      std::free(arr);
      std::free(const_cast<char *>(kv.first.data()));
    }
    map_.clear();
    long_.clear();
    held_.clear();
  }

 private:
  static addrinfo *Record(const sockaddr_in &sin) {
    auto *ai = static_cast<addrinfo *>(std::calloc(1, sizeof(addrinfo)));
    ai->ai_family = AF_INET;
    ai->ai_addrlen = sizeof sin;
    ai->ai_addr = static_cast<sockaddr *>(std::malloc(sizeof sin));
    std::memcpy(ai->ai_addr, &sin, sizeof sin);
    return ai;
  }

  // Holds: the slot's list has the address. Short lists are walked, and
  // *tail is left at their last record; a long one (a name on many lines) is
  // asked of a set of the addresses it holds, and *tail is its known tail.
  bool Holds(nameCacheEntry_t *s, const sockaddr_in &sin, addrinfo ***tail) {
    int n = 0;
    addrinfo *p = s->ai;
    addrinfo *last = nullptr;
    for (; p != nullptr && n < 8; last = p, p = p->ai_next, ++n)
      if (Same(p, sin)) return true;
    if (p == nullptr) {
      *tail = &last->ai_next;
      return false;
    }
    auto it = long_.find(s);
    if (it == long_.end()) {
      for (p = s->ai; p != nullptr; last = p, p = p->ai_next)
        held_.insert(HeldKey(s, reinterpret_cast<sockaddr_in *>(p->ai_addr)));
      it = long_.emplace(s, last).first;
    }
    if (held_.count(HeldKey(s, &sin)) != 0) return true;
    held_.insert(HeldKey(s, &sin));
    *tail = &it->second->ai_next;
    tailOwner_ = &it->second;
    return false;
  }
  static bool Same(const addrinfo *p, const sockaddr_in &sin) {
    return std::memcmp(&reinterpret_cast<sockaddr_in *>(p->ai_addr)->sin_addr, &sin.sin_addr, 4) == 0;
  }
  static std::string HeldKey(nameCacheEntry_t *s, const sockaddr_in *sin) {
    std::string k(reinterpret_cast<const char *>(&s), sizeof s);
    k.append(reinterpret_cast<const char *>(&sin->sin_addr), 4);
    return k;
  }

  // Append links a new record at *tail, or makes it the slot's first.
  void Append(nameCacheEntry_t *s, const sockaddr_in &sin, const char *canon, addrinfo **tail) {
    addrinfo *ai = Record(sin);
    if (tail == nullptr) {
      s->ai = ai;
      ai->ai_canonname = strdup(canon);
      for (char *c = ai->ai_canonname; *c != '\0'; ++c) *c = static_cast<char>(std::tolower(*c));
      return;
    }
    *tail = ai;
    if (tailOwner_ != nullptr) *tailOwner_ = ai;
    tailOwner_ = nullptr;
  }

  void Add(const char *member, const char *canon, const sockaddr_in &sin) {
    char key[1025];
    size_t n = std::strcspn(member, ".");
    std::memcpy(key, member, n);
    key[n] = '\0';
    for (char *c = key; *c != '\0'; ++c) *c = static_cast<char>(std::tolower(*c));
    auto it = map_.find(std::string_view(key, n));
    if (it == map_.end()) {
      char *k = strdup(key);
      it = map_.emplace(std::string_view(k, n), static_cast<cacheArray_t *>(std::calloc(1, sizeof(cacheArray_t))))
               .first;
    }
    cacheArray_t *arr = it->second;
    bool exact = false;
    for (int i = 0; i < arr->len; ++i) {
      nameCacheEntry_t *s = arr->array[i];
      if (std::strcmp(s->hname, member) == 0) exact = true;
      addrinfo **tail = nullptr;
      if (equalHost_(s->hname, member) && !Holds(s, sin, &tail)) Append(s, sin, canon, tail);
    }
    if (exact) return;
    size_t len = std::strlen(member);
    auto *s = static_cast<nameCacheEntry_t *>(std::malloc(sizeof(nameCacheEntry_t) + len + 1));
    std::memset(s, 0, sizeof *s);
    std::memcpy(s + 1, member, len + 1);
    s->hname = reinterpret_cast<char *>(s + 1);
    s->from = FROM_HOST_FILE;
    s->entryUpdateTime = loadTime_;
    arr->array = static_cast<nameCacheEntry_t **>(
        std::realloc(arr->array, sizeof(nameCacheEntry_t *) * static_cast<size_t>(arr->len + 1)));
    arr->array[arr->len++] = s;
    Append(s, sin, canon, nullptr);
  }

  std::unordered_map<std::string_view, cacheArray_t *> map_{5120};
  std::unordered_map<nameCacheEntry_t *, addrinfo *> long_;
  std::unordered_set<std::string> held_;
  addrinfo **tailOwner_ = nullptr;
  time_t loadTime_ = time(nullptr);
};

void Report(benchmark::State &state, double ours, double peer) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n;
  state.counters["peer_ms"] = peer * 1e3 / n;
  state.counters["ours/peer"] = ours / peer;
}

void BM_LoadHostsFile(benchmark::State &state) {
  const int lines = static_cast<int>(state.range(0));
  const bool masks = state.range(1) != 0;
  const bool same = state.range(2) != 0;
  const std::string &path = HostsFile(lines, same);
  double ours = 0, peer = 0, getlines = 0;
  FloorLoader floor;
  for (auto _ : state) {
    // Each load starts from a heap that has given its memory back, as a
    // daemon's first load does, whatever the other left behind.
    ns::ResetForTest();
    floor.Clear();
    malloc_trim(0);
    if (masks) ns::preferIPMask = strdup("10.0.0.0/16 10.1.0.0/16 192.168.0.0/16 172.16.0.0/12");
    initializeHostCache();
    auto t0 = Clock::now();
    if (makeNameCacheFromFile(path.c_str(), FROM_HOST_FILE) != 0) std::abort();
    double t = Since(t0);
    ours += t;
    state.SetIterationTime(t);
    ns::ResetForTest();
    malloc_trim(0);
    peer += floor.Load(path);
    getlines += GetlineLoop(path);
  }
  ns::ResetForTest();
  Report(state, ours, peer);
  state.counters["getline_ms"] = getlines * 1e3 / static_cast<double>(state.iterations());
  state.counters["ours/getline"] = ours / getlines;
}

// PeerInsert makes the one table entry a line would need: the name as key,
// a copy of the address as value.
void PeerInsert(char *line, hTab *tab) {
  char *save = nullptr;
  char *name = strtok_r(line, " \t\n", &save);
  char *addr = name != nullptr ? strtok_r(nullptr, " \t\n", &save) : nullptr;
  if (addr == nullptr) return;
  hEnt *e = h_addEnt_(tab, name, nullptr);
  std::free(e->hData);
  e->hData = strdup(addr);
}

void BM_MergeRegHostsFile(benchmark::State &state) {
  const int lines = static_cast<int>(state.range(0));
  static std::string path;
  if (path.empty()) {
    std::string text;
    for (int i = 0; i < lines; ++i)
      text += "reghost" + std::to_string(i) + " " + Addr(i) + (i % 4 == 0 ? " SID" + std::to_string(i) : "") + "\n";
    path = TempFile(text);
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    ns::ResetForTest();
    auto t0 = Clock::now();
    loadRegHostsCacheFile(path.c_str());
    double t = Since(t0);
    if (ns::regHostsCacheFileMap.numEnts != lines) std::abort();
    ours += t;
    state.SetIterationTime(t);
    hTab tab;
    h_initTab_(&tab, 5120);
    peer += GetlineLoop(path, PeerInsert, &tab);
    h_delTab_(&tab);
  }
  ns::ResetForTest();
  Report(state, ours, peer);
}

BENCHMARK(BM_LoadHostsFile)
    ->ArgNames({"lines", "masks", "same"})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({10000, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_MergeRegHostsFile)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
