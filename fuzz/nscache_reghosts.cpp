// Fuzz target for the registered-hosts cache file: arbitrary text merged into
// the table, checked against a model of the update rules written here, then
// written back and read again.
//
// The model: lines are read in pieces of at most 1023 characters, cut at a
// newline or '#', split at blanks and tabs into name, address and SID; the
// key is the lower-cased name; an address held by the same key changes
// nothing; a key whose value carries a SID moves only with that SID, and a
// refused line removes nothing; otherwise the address leaves its old holder.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "hTab.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "nscache_scratch.h"

namespace ns = ovx::nscache;

namespace {

using Table = std::map<std::string, std::string>;

Table Model(const std::string& text) {
  Table t;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (end - pos > 1023) end = pos + 1023;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    line = line.substr(0, line.find_first_of("\n#"));
    line = line.substr(0, line.find('\0'));  // the reader stops at a zero byte
    std::vector<std::string> w;
    for (size_t i = 0; i < line.size();) {
      size_t j = line.find_first_of(" \t", i);
      if (j == std::string::npos) j = line.size();
      if (j > i) w.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (w.size() < 2) continue;
    std::string key = w[0];
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string& ip = w[1];
    std::string holder;
    for (const auto& [k, v] : t)
      if (v.substr(0, v.find('\t')) == ip) holder = k;
    if (holder == key) continue;
    auto mine = t.find(key);
    if (mine != t.end() && mine->second.find('\t') != std::string::npos &&
        (w.size() < 3 || w[2] != mine->second.substr(mine->second.find('\t') + 1)))
      continue;
    if (!holder.empty()) t.erase(holder);
    t[key] = w.size() >= 3 ? ip + "\t" + w[2] : ip;
  }
  return t;
}

Table Records() {
  Table t;
  sTab it;
  for (hEnt* e = h_firstEnt_(&ns::regHostsCacheFileMap, &it); e != nullptr; e = h_nextEnt_(&it)) {
    Check(e->hData != nullptr);
    t[e->keyname] = static_cast<const char*>(e->hData);
  }
  return t;
}

// Load starts the cache with the file in the parent of a configuration
// directory inside the scratch directory, holding |text|, and merges it.
Table Load(const std::string& text) {
  ns::ResetForTest();
  static const std::string conf = [] {
    std::string d = ScratchDir() + "/conf";
    mkdir(d.c_str(), 0700);
    return d;
  }();
  ns_initarg_t arg{};
  arg.confDir = conf.c_str();
  arg.lookupRegHostsCache = "y";
  ns_init_(&arg);
  const char* path = getRegHostsCacheFilePath();
  Check(path != nullptr && std::string(path) == conf + "/../reghostscache");
  WriteScratch("reghostscache", text);
  Check(setLastModifiedTime4RegHostsCache(path) == 1);
  return Records();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Table loaded = Load(text);
  Check(loaded == Model(text));
  // Every address names its record.
  for (const auto& [k, v] : loaded) {
    AddrStorage_T ss{};
    std::string addr = v.substr(0, v.find('\t'));
    if (sockaddr_pton(&ss, addr.c_str()) != 0) continue;
    char back[64];
    if (sockaddr_ntop_address(&ss, back, sizeof back, 0) == nullptr || addr != back) continue;
    char name[1025];
    Check(getNiFromRegHostsCacheFileBySockaddr(&ss, name, sizeof name) == 0 && k == name);
  }
  // The table written out is the table read back.
  Check(dumpRegHostsCacheFile() == 0);
  std::string out = ReadScratch(ScratchDir() + "/reghostscache");
  bool fits = true;
  for (const auto& [k, v] : loaded) fits = fits && k.size() + v.size() + 2 <= 1023;
  if (fits) Check(Load(out) == loaded);
  ns::ResetForTest();
  return 0;
}
