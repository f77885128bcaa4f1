// What the name-service cache tests share: a fixture that starts every case
// from the cache's start values with a capturing log hook, hand-built address
// lists, and a text dump of both tables to compare states.
#ifndef OVX_TESTS_NSCACHE_FIXTURE_H
#define OVX_TESTS_NSCACHE_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hTab.h"
#include "support.h"
#include "hostname.h"
#include "ovx_alloc.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "sockaddr.h"

namespace nstest {

namespace ns = ovx::nscache;

inline std::vector<std::pair<int, std::string>> &Lines() {
  static std::vector<std::pair<int, std::string>> lines;
  return lines;
}
inline void CaptureLog(int level, const char *text) { Lines().emplace_back(level, text); }
inline bool Logged(const std::string &part) {
  return std::any_of(Lines().begin(), Lines().end(), [&](const auto &l) { return l.second.find(part) != std::string::npos; });
}

// Addr parses numeric IPv4 or IPv6 text (independently of the library).
inline AddrStorage_T Addr(const char *text) {
  AddrStorage_T ss{};
  auto *in = reinterpret_cast<sockaddr_in *>(&ss);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
  if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
    ss.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
    ss.ss_family = AF_INET6;
  } else {
    ADD_FAILURE() << "bad address " << text;
  }
  return ss;
}

// List builds an address list of (address, canonical name or null) with the
// malloc family, as the cache's own lists are; release with ns_freeaddrinfo.
inline addrinfo *List(std::initializer_list<std::pair<const char *, const char *>> recs) {
  addrinfo *head = nullptr, **tail = &head;
  for (const auto &[addr, canon] : recs) {
    auto *ai = static_cast<addrinfo *>(std::calloc(1, sizeof(addrinfo)));
    AddrStorage_T ss = Addr(addr);
    ai->ai_family = ss.ss_family;
    ai->ai_socktype = SOCK_STREAM;
    ai->ai_addrlen = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    ai->ai_addr = static_cast<sockaddr *>(std::malloc(ai->ai_addrlen));
    std::memcpy(ai->ai_addr, &ss, ai->ai_addrlen);
    ai->ai_canonname = canon != nullptr ? strdup(canon) : nullptr;
    *tail = ai;
    tail = &ai->ai_next;
  }
  return head;
}

// AddrText: the address of one record as text, "-" for none.
inline std::string AddrText(const addrinfo *ai) {
  char buf[INET6_ADDRSTRLEN] = "-";
  if (ai->ai_addr != nullptr) {
    const void *b = ai->ai_family == AF_INET
                        ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr)
                        : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr);
    inet_ntop(ai->ai_family, b, buf, sizeof buf);
  }
  return buf;
}

// Text of one list: "addr/canon addr ..." (canon only where set).
inline std::string ListText(const addrinfo *ai) {
  std::string out;
  for (; ai != nullptr; ai = ai->ai_next) {
    if (!out.empty()) out += ' ';
    out += AddrText(ai);
    if (ai->ai_canonname != nullptr) out += std::string("/") + ai->ai_canonname;
  }
  return out;
}

// Slots returns the slot array under a short name, or null.
inline cacheArray_t *Slots(const char *key) {
  hEnt *e = h_getEnt_(&ns::nameCache, key);
  return e != nullptr ? static_cast<cacheArray_t *>(e->hData) : nullptr;
}

// Slot finds the slot whose hname is exactly hname under its short name
// (lower-cased, as keys are when no strip domain is set).
inline nameCacheEntry_t *Slot(const std::string &hname) {
  std::string key = hname.substr(0, hname.find('.'));
  for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  cacheArray_t *arr = Slots(key.c_str());
  if (arr == nullptr) return nullptr;
  for (int i = 0; i < arr->len; ++i)
    if (arr->array[i] != nullptr && hname == arr->array[i]->hname) return arr->array[i];
  return nullptr;
}

// Dump is both tables as sorted text: every key, slot, source and list.
inline std::string Dump() {
  std::vector<std::string> rows;
  sTab it;
  for (hEnt *e = h_firstEnt_(&ns::nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
    std::string row = std::string("N ") + e->keyname + ":";
    if (auto *arr = static_cast<cacheArray_t *>(e->hData)) {
      for (int i = 0; i < arr->len; ++i) {
        nameCacheEntry_t *s = arr->array[i];
        if (s == nullptr) continue;
        row += " [" + std::string(s->hname) + " from=" + std::to_string(s->from) + " " + ListText(s->ai) + "]";
      }
    } else {
      row += " (no array)";
    }
    rows.push_back(row);
  }
  for (hEnt *e = h_firstEnt_(&ns::addrCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
    auto *r = static_cast<addrCacheEntry_t *>(e->hData);
    rows.push_back(std::string("A ") + e->keyname + ": " + (r != nullptr ? r->hname : "(none)"));
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto &r : rows) out += r + "\n";
  return out;
}

// Cache resets the cache before and after every case, with the log captured.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    ns::ResetForTest();
    Lines().clear();
    ns_setSyslogFuncPointer(CaptureLog);
  }
  void TearDown() override {
    ovx::allocFaults.failNth = 0;
    controlSupport4IPv6(0);
    ns::ResetForTest();
  }
};

}  // namespace nstest

#endif
