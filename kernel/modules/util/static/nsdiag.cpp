// nsdiag.cpp: what the name cache holds for one host or for every host
// (ALL_HOSTS), as log lines (a file or the log hook, one line per key) or as
// a text table in a new buffer (one line per entry). Reads the name cache
// only.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "hTab.h"
#include "lib.logmask.h"
#include "nscache.h"
#include "nscache_internal.h"
#include "ovx_clock.h"
#include "ovx_fd.h"
#include "sockaddr.h"

using namespace ovx::nscache;

namespace {

// The comparison is exact and minds case, so "all_hosts" is looked up as an ordinary host name.
constexpr char kAllHosts[] = "ALL_HOSTS";
// This is 29 characters long; sizeof gives 30 because it counts the terminator.
constexpr char kHeader[] = "KEY HOSTNAME OFFICIALNAME IP\n";
constexpr char kTimeFormat[] = "%b %d %H:%M:%S %Y";

// The key of ns_logHostCache: it is not reentrant.
char logKey[kNameMax + 1];

// AddrText writes the text of the first record's address into buf: 1 for an
// IPv4 or IPv6 address, 0 when the record has none, -1 for another family
// or an address that cannot be written.
int AddrText(const addrinfo *ai, char (&buf)[INET6_ADDRSTRLEN + 8]) {
  AddrStorage_T ss;
  if (!RecordAddress(ai, &ss)) return 0;
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) return -1;
  return sockaddr_ntop_address(&ss, buf, sizeof buf, 0) != nullptr ? 1 : -1;
}

// Both outputs skip an entry that fails this test; for one that passes, ai->ai_canonname can be
// read without a further check.
bool Shown(const nameCacheEntry_t *e) { return e != nullptr && e->ai != nullptr && e->ai->ai_canonname != nullptr; }

// Counts by walking the table, so keys whose hData is null are included. The output walks skip
// those, which is how found can fall short of the total.
int KeyCount() {
  int n = 0;
  sTab it;
  for (hEnt *e = h_firstEnt_(&nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) ++n;
  return n;
}

// Summary ends an all-keys walk with its messages; 0 when every key was
// shown.
int Summary(const char *fn, int total, int found, int shown) {
  // With 5 keys of which one has no data, found and shown are both 4, so the error line is written
  // and -1 returned although 4 keys were handled.
  if (found == total && shown == total) {
    if (Trace()) Log(LOG_DEBUG, "%s: All host cache info logged", fn);
    return 0;
  }
  Log(LOG_ERR, "%s: Total %d entries, found %d, logged %d.", fn, total, found, shown);
  return -1;
}

}  // namespace

extern "C" {

// Appends at most nchar characters of src to a heap string and takes over dest: the result may be
// a moved block, and null means dest has already been freed. The caller must replace its pointer
// with the result. *buffSize is the capacity and is updated when the block grows.
char *stringCat(char *dest, const char *src, int nchar, int *buffSize) {
  static const char fn[] = "stringCat";
  if (dest == nullptr) {
    Log(LOG_ERR, "%s: dest pointer is null.", fn);
    return nullptr;
  }
  if (src == nullptr) {
    Log(LOG_ERR, "%s: src pointer is null.", fn);
    std::free(dest);
    return nullptr;
  }
  const size_t len = std::strlen(dest);
  // nchar is a limit and may exceed the length of src. With 250 characters held, nchar 12 and a
  // capacity of 256, need is 263 and the buffer grows by 256 to 512. One growth of at least nchar
  // + 1 is enough because the held text and its terminator already fit.
  const size_t need = len + static_cast<size_t>(nchar) + 1;
  if (static_cast<size_t>(*buffSize) < need) {
    const int grow = nchar + 1 > 256 ? nchar + 1 : 256;
    auto *p = static_cast<char *>(NsRealloc(dest, static_cast<size_t>(*buffSize) + static_cast<size_t>(grow)));
    // A failed realloc leaves the old block allocated, so it is freed here to keep the rule that
    // null means nothing is left.
    if (p == nullptr) {
      Log(LOG_ERR, "%s: realloc memory failed.", fn);
      std::free(dest);
      return nullptr;
    }
    dest = p;
    *buffSize += grow;
  }
  std::strncat(dest, src, static_cast<size_t>(nchar));
  return dest;
}

// Returns 0 both when the line was written and when no slot of the key can be shown. Title 1 asks
// for the one-host heading, 2 for the all-hosts heading, and 0 for none.
int logOneHostCache(cacheArray_t *cacheEnt, const char *key, const char *logFileName, int title) {
  static const char fn[] = "logOneHostCache";
  if (cacheEnt == nullptr || key == nullptr) {
    Log(LOG_ERR, "%s: cacheEnt/key null.", fn);
    return -1;
  }
  const nameCacheEntry_t *e = nullptr;
  for (int i = 0; i < cacheEnt->len && e == nullptr; ++i)
    if (Shown(cacheEnt->array[i])) e = cacheEnt->array[i];
  if (e == nullptr) return 0;

  int size = 256;
  auto *line = static_cast<char *>(NsMalloc(static_cast<size_t>(size)));
  if (line == nullptr) {
    Log(LOG_ERR, "%s: Failed in malloc.", fn);
    return -1;
  }
  std::strcpy(line, "Key:");
  // After a failed append line is null and the later calls do nothing, so one check after the last
  // piece covers them all.
  auto cat = [&](const char *piece, int nchar) {
    if (line != nullptr) line = stringCat(line, piece, nchar, &size);
  };
  cat(key, static_cast<int>(std::strlen(key)) + 1);
  cat(" Host name:", 12);
  cat(e->ai->ai_canonname, static_cast<int>(std::strlen(e->ai->ai_canonname)) + 1);
  cat(" IP:", 5);
  char addr[INET6_ADDRSTRLEN + 8];
  switch (AddrText(e->ai, addr)) {
    case 1: cat(addr, 46); break;
    case -1: cat("Unknown", 8); break;
    // A record without an address leaves the IP field blank here, whereas the table writes Unknown
    // for it.
    default: break;
  }
  cat(" Update time:", 14);
  struct tm tm;
  char when[64];
  if (localtime_r(&e->entryUpdateTime, &tm) == nullptr) {
    Log(LOG_ERR, "%s: localtime() failed.", fn);
    std::snprintf(when, sizeof when, "%ld", static_cast<long>(e->entryUpdateTime));
    cat(when, static_cast<int>(std::strlen(when)) + 1);
  } else if (std::strftime(when, sizeof when, kTimeFormat, &tm) == 0) {
    // The contents of the buffer are unspecified when strftime returns 0, so a fixed text is
    // appended instead.
    Log(LOG_ERR, "%s: strftime() returned 0.", fn);
    cat("0", 2);
  } else {
    cat(when, static_cast<int>(std::strlen(when)) + 1);
  }
  if (line == nullptr) return -1;
  // The line owns heap memory from here on: every return releases it.
  struct Free {
    char *p;
    ~Free() { std::free(p); }
  } owner{line};

  std::string head;
  if (title == 1) head = std::string("Host cache information for host ") + key + ":";
  if (title == 2) head = "Host cache information for all hosts:";

  // The name must not be null; an empty one sends the heading and the line to the log instead of a
  // file.
  if (*logFileName == '\0') {
    if (!head.empty()) Log(LOG_ERR, "%s", head.c_str());
    Log(LOG_ERR, "%s", line);
    return 0;
  }
  if (!head.empty()) {
    const time_t now = ovx::Now();
    // tm can be reused because the entry's update time is already part of the line; the heading
    // carries the time of writing.
    if (localtime_r(&now, &tm) == nullptr) {
      Log(LOG_ERR, "%s: localtime() failed.", fn);
      return -1;
    }
    char stamp[64];
    if (std::strftime(stamp, sizeof stamp, "\n%b %d %H:%M:%S %Y ", &tm) == 0) {
      Log(LOG_ERR, "%s: strftime() failed.", fn);
      return -1;
    }
    head = stamp + head;
  }
  // The file is opened anew for each key, so appending is what preserves the earlier lines of an
  // ALL_HOSTS walk.
  ovx::OpenPolicy policy;
  policy.flags = O_WRONLY | O_APPEND | O_CREAT;
  policy.create_mode = 0644;
  ovx::OpenResult f = ovx::OpenChecked(logFileName, policy);
  if (f.status != ovx::OpenResult::Status::kOk) {
    Log(LOG_ERR, "%s: fopen(%s) Error!", fn, logFileName);
    return -1;
  }
  if (!head.empty()) {
    head += '\n';
    if (!ovx::WriteAll(f.fd.Get(), head.data(), head.size())) {
      Log(LOG_ERR, "%s: fwrite(titleBuff) Error!", fn);
      return -1;
    }
  }
  std::string text = std::string(line) + "\n";
  if (!ovx::WriteAll(f.fd.Get(), text.data(), text.size())) {
    Log(LOG_ERR, "%s: fwrite(hostCacheBuff) Error!", fn);
    return -1;
  }
  return 0;
}

int logAllHostCache(const char *logFileName) {
  static const char fn[] = "logAllHostCache";
  const int total = initFlag ? KeyCount() : 0;
  if (total == 0) {
    Log(LOG_ERR, "%s: HTAB_NUM_ELEMENTS = 0. There is no entry in host cache.", fn);
    return -1;
  }
  if (Trace()) Log(LOG_DEBUG, "%s: Total number of entries in host cache is %d", fn, total);
  // The all-hosts heading is requested until one key succeeds; title 0 then keeps it from being
  // repeated above every line.
  int title = 2, found = 0, logged = 0;
  sTab it;
  for (hEnt *e = h_firstEnt_(&nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
    if (e->hData == nullptr) continue;
    ++found;
    if (logOneHostCache(static_cast<cacheArray_t *>(e->hData), e->keyname, logFileName, title) == 0) {
      ++logged;
      title = 0;
    }
  }
  return Summary(fn, total, found, logged);
}

int ns_logHostCache(const char *hostName, const char *logFileName) {
  static const char fn[] = "ns_logHostCache";
  if (hostName == nullptr || *hostName == '\0') {
    Log(LOG_ERR, "%s: Failed due to host name is empty.", fn);
    return -1;
  }
  if (std::strcmp(hostName, kAllHosts) == 0) return logAllHostCache(logFileName);
  ShortName(hostName, logKey);
  if (Trace()) Log(LOG_DEBUG, "key=%s:", logKey);
  // This is a get and not an add, so asking for an unknown host leaves no empty key in the table.
  hEnt *e = initFlag ? h_getEnt_(&nameCache, logKey) : nullptr;
  if (e == nullptr || e->hData == nullptr) {
    Log(LOG_ERR, "%s: h_getEnt_() failed. Host %s not found in cache.", fn, logKey);
    return -1;
  }
  return logOneHostCache(static_cast<cacheArray_t *>(e->hData), logKey, logFileName, 1);
}

// Appends one row per showable slot at *datalen and returns 0 even if it added none. After -1,
// *buf is still the caller's to free.
int getOneHostCacheStr_(cacheArray_t *cacheEnt, const char *key, char **buf, int *bufSize, int *datalen) {
  static const char fn[] = "getOneHostCacheStr_";
  if (cacheEnt == nullptr || key == nullptr || buf == nullptr || *buf == nullptr || bufSize == nullptr ||
      datalen == nullptr) {
    Log(LOG_ERR, "%s: input parameters null.", fn);
    return -1;
  }
  for (int i = 0; i < cacheEnt->len; ++i) {
    const nameCacheEntry_t *e = cacheEnt->array[i];
    if (e == nullptr) {
      if (Trace()) Log(LOG_DEBUG, "%s: nameEnt empty for key <%s>", fn, key);
      continue;
    }
    if (!Shown(e)) {
      if (Trace()) Log(LOG_DEBUG, "%s: nameEnt->ai/nameEnt->ai->ai_canonname empty for key <%s>", fn, key);
      continue;
    }
    std::string row = std::string(key) + " " + e->hname + " " + e->ai->ai_canonname;
    char addr[INET6_ADDRSTRLEN + 8];
    if (AddrText(e->ai, addr) == 1) {
      row += std::string(" ") + addr + "\n";
    } else {
      row += " Unknown\n";
      if (Trace()) Log(LOG_DEBUG, "%s: The ip cached in nameCache is NULL for key <%s>, set it unknown.", fn, key);
    }
    const int n = static_cast<int>(row.size());
    // With a capacity of 1024, 1000 characters held and a row of 40, the 1041 bytes do not fit and
    // cap becomes 1536.
    int cap = *bufSize;
    while (*datalen + n + 1 >= cap) cap += 512;
    if (cap != *bufSize) {
      auto *p = static_cast<char *>(NsRealloc(*buf, static_cast<size_t>(cap)));
      if (p == nullptr) {
        Log(LOG_ERR, "%s: realloc memory failed.", fn);
        return -1;
      }
      *buf = p;
      *bufSize = cap;
    }
    // The terminator is copied but not counted in *datalen, so the next row overwrites it and the
    // text is complete after each row.
    std::memcpy(*buf + *datalen, row.c_str(), static_cast<size_t>(n) + 1);
    *datalen += n;
  }
  return 0;
}

int getAllHostCacheStr_(char **buf, int *bufSize, int *datalen) {
  static const char fn[] = "getAllHostCacheStr_";
  if (buf == nullptr || bufSize == nullptr || datalen == nullptr) return -1;
  const int total = initFlag ? KeyCount() : 0;
  if (total == 0) {
    Log(LOG_ERR, "%s: HTAB_NUM_ELEMENTS = 0. There is no entry in host cache.", fn);
    return -1;
  }
  if (Trace()) Log(LOG_DEBUG, "%s: Total number of entries in host cache is %d", fn, total);
  int found = 0, shown = 0;
  sTab it;
  for (hEnt *e = h_firstEnt_(&nameCache, &it); e != nullptr; e = h_nextEnt_(&it)) {
    if (e->hData == nullptr) continue;
    ++found;
    if (getOneHostCacheStr_(static_cast<cacheArray_t *>(e->hData), e->keyname, buf, bufSize, datalen) >= 0) ++shown;
  }
  // A single key without data, or one that failed, makes this -1, and ns_getHostCacheStr then
  // drops the whole table.
  return Summary(fn, total, found, shown);
}

// Returns the length of the text without its terminator; on success the caller has to free *buf.
int ns_getHostCacheStr(const char *hostName, char **buf) {
  static const char fn[] = "ns_getHostCacheStr";
  // Cleared before the checks, so rejected arguments cannot leave an old pointer in the caller's
  // variable.
  if (buf != nullptr) *buf = nullptr;
  if (hostName == nullptr || *hostName == '\0' || buf == nullptr) {
    Log(LOG_ERR, "%s: Failed due to host name or buf is empty.", fn);
    return -1;
  }
  int size = 1024;
  *buf = static_cast<char *>(NsCalloc(1, static_cast<size_t>(size)));
  if (*buf == nullptr) {
    Log(LOG_ERR, "%s: malloc memory failed.", fn);
    return -1;
  }
  std::memcpy(*buf, kHeader, sizeof kHeader);
  int len = static_cast<int>(sizeof kHeader) - 1;
  int r;
  if (std::strcmp(hostName, kAllHosts) == 0) {
    r = getAllHostCacheStr_(buf, &size, &len);
  } else {
    char key[kNameMax + 1];
    ShortName(hostName, key);
    hEnt *e = initFlag ? h_getEnt_(&nameCache, key) : nullptr;
    if (e == nullptr || e->hData == nullptr) {
      Log(LOG_ERR, "%s: Cannot find <%s> in hosts cache inside QRT daemons.", fn, key);
      r = -1;
    } else {
      r = getOneHostCacheStr_(static_cast<cacheArray_t *>(e->hData), key, buf, &size, &len);
    }
  }
  if (r == -1) {
    std::free(*buf);
    *buf = nullptr;
    return -1;
  }
  return len;
}

}  // extern "C"
