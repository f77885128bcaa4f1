// Fuzz target for the DNS caching file: arbitrary text loaded as a daemon
// loads it at start, written back, and loaded and written once more.
//
// What is written must be lines of an address other than 127.0.0.1 and tab
// separated names. Reading that back and writing it again keeps every name
// and adds no address (when no line is long enough to be read back in
// pieces); which address a name on several lines keeps first depends on the
// order of the lines, so the lines themselves may differ.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "fuzz_util.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "nscache_scratch.h"

namespace ns = ovx::nscache;

namespace {

// LoadAndFlush starts a daemon's cache on the scratch directory holding
// |text| as its DNS caching file and writes the file again; the new text.
std::string LoadAndFlush(const std::string& text) {
  ns::ResetForTest();
  std::string path = WriteScratch(".hosts.dnscache", text);
  setDaemonMode(1);
  ns_initarg_t arg{};
  arg.confDir = ScratchDir().c_str();
  arg.qrtDnsCache = 1;
  ns_init_(&arg);
  Check(ns::dnsCacheFileLoaded == 1);
  ::unlink(path.c_str());
  Check(flushHostDNSNameCacheToFile() == 0);
  return ReadScratch(path);
}

std::set<std::string> Lines(const std::string& text, bool* shortLines) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= 1000) *shortLines = false;
    out.insert(line);
  }
  return out;
}

// Fields gives the addresses (first fields) and the names (the others).
void Fields(const std::set<std::string>& lines, std::set<std::string>* addrs, std::set<std::string>* names) {
  for (const std::string& l : lines) {
    size_t tab = l.find('\t');
    addrs->insert(l.substr(0, tab));
    for (size_t i = tab; i != std::string::npos;) {
      size_t j = l.find('\t', i + 1);
      names->insert(l.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1));
      i = j;
    }
  }
}

bool Includes(const std::set<std::string>& big, const std::set<std::string>& small) {
  return std::includes(big.begin(), big.end(), small.begin(), small.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string first = LoadAndFlush(std::string(reinterpret_cast<const char*>(data), size));
  Check(first.empty() || first.back() == '\n');
  bool shortLines = true;
  std::set<std::string> lines = Lines(first, &shortLines);
  for (const std::string& l : lines) {
    size_t tab = l.find('\t');
    Check(tab != std::string::npos && tab + 1 < l.size());
    std::string addr = l.substr(0, tab);
    unsigned char buf[16];
    Check(inet_pton(AF_INET, addr.c_str(), buf) == 1);  // IPv6 is off
    Check(addr != "127.0.0.1");
    Check(l.find("\t\t") == std::string::npos && l.back() != '\t');
  }
  if (shortLines) {
    bool again = true;
    std::set<std::string> addrs1, names1, addrs2, names2;
    Fields(lines, &addrs1, &names1);
    Fields(Lines(LoadAndFlush(first), &again), &addrs2, &names2);
    Check(Includes(names2, names1));
    Check(Includes(addrs1, addrs2));
  }
  ns::ResetForTest();
  return 0;
}
