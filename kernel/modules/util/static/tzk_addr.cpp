// tzk_addr.cpp: preferred-address masks, reordering of resolver results by
// mask and by family, and the tzk_ resolver wrappers.
#include "tzkutil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ovx_alloc.h"
#include "tzk_addr_internal.h"

namespace ovx {
namespace {

// The longest usable mask; a mask buffer holds it and the terminator.
constexpr size_t kMaskMax = 46;
using MaskBuf = char[kMaskMax + 1];

// MaskReader hands out the blank-separated masks of a text. An overlong mask
// in the middle becomes an empty mask, the last one is cut instead; a blank
// at the end or two in a row give an empty mask. Next returns false once the
// last mask (the one without a blank after it) was handed out.
class MaskReader {
 public:
  explicit MaskReader(const char *text) : p_(text), done_(text == nullptr) {}

  bool Next(char *out) {
    if (done_) return false;
    const char *blank = std::strchr(p_, ' ');
    size_t len;
    if (blank != nullptr) {
      len = static_cast<size_t>(blank - p_);
      if (len > kMaskMax) len = 0;
      std::memcpy(out, p_, len);
      p_ = blank + 1;
    } else {
      len = std::strlen(p_);
      if (len > kMaskMax) len = kMaskMax;
      std::memcpy(out, p_, len);
      done_ = true;
    }
    out[len] = '\0';
    return true;
  }

 private:
  const char *p_;
  bool done_;
};

// ReadPrefix takes the prefix length after the first "/" of mask (digits
// only, empty is 0, at most 32) and cuts the "/" off, leaving the address
// part. False when there is no "/" or the number is not valid.
bool ReadPrefix(char *mask, int *bits) {
  char *slash = std::strchr(mask, '/');
  if (slash == nullptr) return false;
  int v = 0;
  for (const char *d = slash + 1; *d != '\0'; ++d) {
    if (*d < '0' || *d > '9') return false;
    v = v * 10 + (*d - '0');
    if (v > 32) return false;  // also keeps long digit runs from overflowing
  }
  *slash = '\0';
  *bits = v;
  return true;
}

// ParseV4Mask reads one IPv4 mask (the system's inet_aton forms accepted)
// into addr and bits; mask loses its "/" on success.
bool ParseV4Mask(char *mask, in_addr *addr, int *bits) {
  return ReadPrefix(mask, bits) && inet_aton(mask, addr) != 0;
}

// CountParts counts the non-empty "."-separated parts of text.
int CountParts(const char *text) {
  int n = 0;
  bool in_part = false;
  for (; *text != '\0'; ++text) {
    if (*text == '.') {
      in_part = false;
    } else if (!in_part) {
      in_part = true;
      ++n;
    }
  }
  return n;
}

// PrefixEqual says whether the first bits bits of a and b (network order,
// most significant bit first) agree.
bool PrefixEqual(const unsigned char *a, const unsigned char *b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned char m = static_cast<unsigned char>(0xFF << (8 - rest));
  return ((a[whole] ^ b[whole]) & m) == 0;
}

bool V4InMask(const void *addr4, const in_addr &mask, int bits) {
  return PrefixEqual(static_cast<const unsigned char *>(addr4),
                     reinterpret_cast<const unsigned char *>(&mask), bits);
}

// AddrBytes gives the address bytes of a well-formed IPv4 or IPv6 entry,
// else null.
const unsigned char *AddrBytes(const addrinfo *ai) {
  if (ai->ai_addr == nullptr) return nullptr;
  if (ai->ai_family == AF_INET && ai->ai_addr->sa_family == AF_INET &&
      ai->ai_addrlen >= sizeof(sockaddr_in))
    return reinterpret_cast<const unsigned char *>(
        &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr);
  if (ai->ai_family == AF_INET6 && ai->ai_addr->sa_family == AF_INET6 &&
      ai->ai_addrlen >= sizeof(sockaddr_in6))
    return reinterpret_cast<const unsigned char *>(
        &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr);
  return nullptr;
}

// MoveToFront unlinks the entry after prev (null: the entry is first) and
// puts it at the head of *pp.
void MoveToFront(addrinfo **pp, addrinfo *prev) {
  if (prev == nullptr) return;
  addrinfo *e = prev->ai_next;
  prev->ai_next = e->ai_next;
  e->ai_next = *pp;
  *pp = e;
}

// ReorderHostent is the host-entry reordering; matches(addr4) tells whether
// an address lies in one of the masks.
template <typename Match>
int ReorderHostent(hostent *he, Match matches) {
  if (he == nullptr || he->h_addr_list == nullptr) return 0;
  int n = 0;
  while (he->h_addr_list[n] != nullptr) ++n;
  // Only IPv4 entries can lie in an IPv4 mask; any other family matches nothing.
  if (he->h_addrtype == AF_INET && he->h_length == 4) {
    for (int i = 0; i < n; ++i) {
      if (!matches(he->h_addr_list[i])) continue;
      if (i != 0) {
        char *t = he->h_addr_list[0];
        he->h_addr_list[0] = he->h_addr_list[i];
        he->h_addr_list[i] = t;
      }
      return 1;
    }
  }
  return n == 1 ? 2 : 0;
}

// ReorderAddrinfo moves the first entry for which matches(entry) holds to
// the front; true when one matched.
template <typename Match>
bool ReorderAddrinfo(addrinfo **pp, Match matches) {
  if (pp == nullptr) return false;
  addrinfo *prev = nullptr;
  for (addrinfo *e = *pp; e != nullptr; prev = e, e = e->ai_next) {
    if (matches(e)) {
      MoveToFront(pp, prev);
      return true;
    }
  }
  return false;
}

bool InMaskList(const void *addr4, const tzkIPMaskList_t *list) {
  for (int i = 0; i < list->cnt; ++i) {
    const auto &m = list->masks[i];
    if (V4InMask(addr4, reinterpret_cast<const sockaddr_in *>(&m.addr)->sin_addr, m.bits)) return true;
  }
  return false;
}

}  // namespace

int FirstFamily(int v4, int v6, int options) {
  if (v4 == 1 && v6 != 1) return AF_INET;
  if (v4 != 1 && v6 == 1) return AF_INET6;
  return (options & 1) != 0 ? AF_INET6 : AF_INET;
}

void ReorderByFamily(addrinfo **pp, int first) {
  if (pp == nullptr || *pp == nullptr) return;
  int second = first == AF_INET ? AF_INET6 : AF_INET;
  const char *canon = nullptr;
  addrinfo *heads[3] = {nullptr, nullptr, nullptr};
  addrinfo **tails[3] = {&heads[0], &heads[1], &heads[2]};
  for (addrinfo *e = *pp, *next; e != nullptr; e = next) {
    next = e->ai_next;
    if (canon == nullptr) canon = e->ai_canonname;
    int g = e->ai_family == first ? 0 : e->ai_family == second ? 1 : 2;
    e->ai_next = nullptr;
    *tails[g] = e;
    tails[g] = &e->ai_next;
  }
  *tails[0] = heads[1];
  *(heads[1] != nullptr ? tails[1] : tails[0]) = heads[2];
  addrinfo *head = heads[0];  // the links above made it the head of all three
  if (canon != nullptr && head->ai_canonname != canon) {
    // Without memory for the copy the name stays where it was: nothing lost.
    if (char *copy = Strdup(canon)) {
      std::free(head->ai_canonname);
      head->ai_canonname = copy;
    }
  }
  *pp = head;
}

}  // namespace ovx

using ovx::MaskBuf;
using ovx::MaskReader;

int tzk_init_ip_mask_list(const char *mask, TZK_IP_MASK_LIST *ppMaskList) {
  if (mask == nullptr) return 0;
  if (ppMaskList == nullptr) return -1;
  *ppMaskList = nullptr;
  auto *list = static_cast<tzkIPMaskList_t *>(ovx::Calloc(1, sizeof(tzkIPMaskList_t)));
  if (list == nullptr) return -1;
  MaskReader reader(mask);
  MaskBuf m;
  while (reader.Next(m) && m[0] != '\0') {
    in_addr a;
    int bits;
    if (!ovx::ParseV4Mask(m, &a, &bits)) continue;
    auto *grown = static_cast<tzkIPMask_t *>(
        ovx::Realloc(list->masks, sizeof(tzkIPMask_t) * static_cast<size_t>(list->cnt + 1)));
    if (grown == nullptr) {
      list->cnt = 0;
      tzk_free_ip_mask_list(list);
      return -1;
    }
    list->masks = grown;
    tzkIPMask_t &e = list->masks[list->cnt++];
    std::memset(&e, 0, sizeof e);
    auto *in = reinterpret_cast<sockaddr_in *>(&e.addr);
    in->sin_family = AF_INET;
    in->sin_addr = a;
    e.bits = static_cast<uint8_t>(bits);
  }
  *ppMaskList = list;
  return 0;
}

int tzk_free_ip_mask_list(TZK_IP_MASK_LIST masklist) {
  if (masklist == nullptr) return -1;
  std::free(masklist->masks);
  std::free(masklist);
  return 0;
}

int tzk_validatemask(const char *masklist) {
  MaskReader reader(masklist);
  MaskBuf m;
  while (reader.Next(m)) {
    in_addr a;
    int bits;
    if (m[0] == '\0' || !ovx::ParseV4Mask(m, &a, &bits) || ovx::CountParts(m) < 4) return -1;
  }
  return 0;
}

int tzk_reorderaddrlistbymask(struct hostent *he, const char *mask) {
  if (mask == nullptr) return 3;
  static MaskBuf m;
  return ovx::ReorderHostent(he, [mask](const void *addr4) {
    MaskReader reader(mask);
    while (reader.Next(m) && m[0] != '\0') {
      in_addr a;
      int bits;
      if (ovx::ParseV4Mask(m, &a, &bits) && ovx::V4InMask(addr4, a, bits)) return true;
    }
    return false;
  });
}

int tzk_reorderaddrlistbymask2(struct hostent *he, TZK_IP_MASK_LIST masklist) {
  if (masklist == nullptr) return 3;
  return ovx::ReorderHostent(he, [masklist](const void *addr4) { return ovx::InMaskList(addr4, masklist); });
}

int tzk_reorderaddrinfobymask(struct addrinfo **ppAddrInfo, const char *mask) {
  if (mask == nullptr) return 0;
  static MaskBuf m;
  return ovx::ReorderAddrinfo(ppAddrInfo, [mask](const addrinfo *e) {
           const unsigned char *bytes = ovx::AddrBytes(e);
           if (bytes == nullptr) return false;
           MaskReader reader(mask);
           while (reader.Next(m) && m[0] != '\0') {
             int bits;
             if (!ovx::ReadPrefix(m, &bits)) continue;
             addrinfo hints;
             std::memset(&hints, 0, sizeof hints);
             hints.ai_flags = AI_NUMERICHOST;
             addrinfo *res = nullptr;
             if (getaddrinfo(m, nullptr, &hints, &res) != 0) continue;
             bool hit = false;
             for (const addrinfo *r = res; r != nullptr && !hit; r = r->ai_next) {
               const unsigned char *mb = r->ai_family == e->ai_family ? ovx::AddrBytes(r) : nullptr;
               hit = mb != nullptr && ovx::PrefixEqual(bytes, mb, bits);
             }
             freeaddrinfo(res);
             if (hit) return true;
           }
           return false;
         })
             ? 1
             : 0;
}

int tzk_reorderaddrinfobymask2(struct addrinfo **ppAddrInfo, TZK_IP_MASK_LIST masklist) {
  if (masklist == nullptr) return 3;
  if (ppAddrInfo == nullptr || *ppAddrInfo == nullptr) return 0;
  if (ovx::ReorderAddrinfo(ppAddrInfo, [masklist](const addrinfo *e) {
        const unsigned char *bytes = e->ai_family == AF_INET ? ovx::AddrBytes(e) : nullptr;
        return bytes != nullptr && ovx::InMaskList(bytes, masklist);
      }))
    return 1;
  return (*ppAddrInfo)->ai_next == nullptr ? 2 : 0;
}

void tzk_reorderByOptions(struct addrinfo **ppAddrInfo, int options) {
  if (ppAddrInfo == nullptr) return;
  ovx::ReorderByFamily(ppAddrInfo, ovx::FirstFamily(ipv4enabled(), ipv6enabled(), options));
}

struct hostent *tzk_gethostbynameex(const char *name, const char *mask) {
  if (name == nullptr) return nullptr;
  hostent *he = gethostbyname(name);
  if (he != nullptr) tzk_reorderaddrlistbymask(he, mask);
  return he;
}

struct hostent *tzk_gethostbynameex2(const char *name, TZK_IP_MASK_LIST masklist) {
  if (name == nullptr) return nullptr;
  hostent *he = gethostbyname(name);
  if (he != nullptr) tzk_reorderaddrlistbymask2(he, masklist);
  return he;
}

struct hostent *tzk_gethostbyaddrex(const void *addr, int len, int type, const char *mask) {
  if (addr == nullptr || len < 0) return nullptr;
  hostent *he = gethostbyaddr(addr, static_cast<socklen_t>(len), type);
  if (he != nullptr) tzk_reorderaddrlistbymask(he, mask);
  return he;
}

struct hostent *tzk_gethostbyaddrex2(const void *addr, int len, int type, TZK_IP_MASK_LIST masklist) {
  if (addr == nullptr || len < 0) return nullptr;
  hostent *he = gethostbyaddr(addr, static_cast<socklen_t>(len), type);
  if (he != nullptr) tzk_reorderaddrlistbymask2(he, masklist);
  return he;
}

namespace {

// LookupR runs gethostbyname_r into the caller's storage and hands a found
// entry to reorder; *result is touched only when the host was found.
template <typename Reorder>
int LookupR(const char *name, hostent *ret, char *buf, size_t buflen, hostent **result, int *h_errnop,
            Reorder reorder) {
  if (name == nullptr || ret == nullptr || buf == nullptr || result == nullptr || h_errnop == nullptr)
    return EINVAL;
  hostent *found = nullptr;
  int rc = gethostbyname_r(name, ret, buf, buflen, &found, h_errnop);
  if (rc == 0 && found != nullptr) {
    *result = found;
    reorder(found);
  }
  return rc;
}

// GetaddrinfoEx resolves and, on success, applies the mask and then the
// family order, so that the family order wins.
template <typename Reorder>
int GetaddrinfoEx(const char *node, const char *service, const addrinfo *hints, addrinfo **res,
                  int options, Reorder reorder) {
  if (res == nullptr) {
    errno = EINVAL;
    return EAI_SYSTEM;
  }
  int rc = getaddrinfo(node, service, hints, res);
  if (rc == 0) {
    reorder(res);
    tzk_reorderByOptions(res, options);
  }
  return rc;
}

}  // namespace

int tzk_gethostbyname_r(const char *name, struct hostent *ret, char *buf, size_t buflen,
                        struct hostent **result, int *h_errnop, const char *mask) {
  return LookupR(name, ret, buf, buflen, result, h_errnop,
                 [mask](hostent *he) { tzk_reorderaddrlistbymask(he, mask); });
}

int tzk_gethostbyname_r2(const char *name, struct hostent *ret, char *buf, size_t buflen,
                         struct hostent **result, int *h_errnop, TZK_IP_MASK_LIST masklist) {
  return LookupR(name, ret, buf, buflen, result, h_errnop,
                 [masklist](hostent *he) { tzk_reorderaddrlistbymask2(he, masklist); });
}

int tzk_getaddrinfoex(const char *node, const char *service, const struct addrinfo *hints,
                      struct addrinfo **res, const char *mask, int options) {
  return GetaddrinfoEx(node, service, hints, res, options,
                       [mask](addrinfo **pp) { tzk_reorderaddrinfobymask(pp, mask); });
}

int tzk_getaddrinfoex2(const char *node, const char *service, const struct addrinfo *hints,
                       struct addrinfo **res, TZK_IP_MASK_LIST masklist, int options) {
  return GetaddrinfoEx(node, service, hints, res, options,
                       [masklist](addrinfo **pp) { tzk_reorderaddrinfobymask2(pp, masklist); });
}

void tzk_freeaddrinfo(struct addrinfo *ai) {
  if (ai != nullptr) freeaddrinfo(ai);
}
