// Fuzz target for preferred-address mask texts, as they come from the
// configuration.
//
// Input: the mask text (up to the first NUL). Parsing must agree with
// validation, the text and parsed forms must reorder a host entry alike, and
// every reordering must keep the same addresses.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "tzkutil.h"

namespace {

const char *const kAddrs[] = {"192.168.5.9", "10.1.2.3", "0.0.0.0", "255.255.255.255", "10.1.0.5"};
constexpr int kN = sizeof kAddrs / sizeof kAddrs[0];

struct Entry {
  in_addr addrs[kN];
  char *list[kN + 1];
  hostent he{};
  Entry() {
    for (int i = 0; i < kN; ++i) {
      inet_pton(AF_INET, kAddrs[i], &addrs[i]);
      list[i] = reinterpret_cast<char *>(&addrs[i]);
    }
    list[kN] = nullptr;
    he.h_addrtype = AF_INET;
    he.h_length = 4;
    he.h_addr_list = list;
  }
};

// Nodes are static storage: the reorderings only relink them.
struct Nodes {
  addrinfo ai[4]{};
  sockaddr_in6 sa[4]{};
  addrinfo *head = nullptr;
  Nodes() {
    const char *texts[4] = {"10.1.2.3", "2001:db8::1", "192.168.5.9", "::ffff:10.1.2.3"};
    for (int i = 0; i < 4; ++i) {
      bool v6 = std::strchr(texts[i], ':') != nullptr;
      ai[i].ai_family = v6 ? AF_INET6 : AF_INET;
      sa[i].sin6_family = static_cast<sa_family_t>(ai[i].ai_family);
      ai[i].ai_addrlen = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      ai[i].ai_addr = reinterpret_cast<sockaddr *>(&sa[i]);
      inet_pton(ai[i].ai_family, texts[i],
                v6 ? static_cast<void *>(&sa[i].sin6_addr) : &reinterpret_cast<sockaddr_in *>(&sa[i])->sin_addr);
      ai[i].ai_next = i < 3 ? &ai[i + 1] : nullptr;
    }
    head = &ai[0];
  }
  std::vector<addrinfo *> Sorted() const {
    std::vector<addrinfo *> v;
    for (addrinfo *e = head; e != nullptr && v.size() <= 4; e = e->ai_next) v.push_back(e);
    std::sort(v.begin(), v.end());
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = FuzzText(data, size);

  TZK_IP_MASK_LIST list = nullptr;
  Check(tzk_init_ip_mask_list(text.c_str(), &list) == 0 && list != nullptr);
  for (int i = 0; i < list->cnt; ++i) Check(list->masks[i].addr.ss_family == AF_INET && list->masks[i].bits <= 32);
  // A valid text has no empty mask, so every one of its masks is in the list.
  if (tzk_validatemask(text.c_str()) == 0) Check(list->cnt == static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1);

  Entry a, b;
  int ra = tzk_reorderaddrlistbymask(&a.he, text.c_str());
  int rb = tzk_reorderaddrlistbymask2(&b.he, list);
  Check(ra == rb && (ra == 0 || ra == 1));
  for (int i = 0; i < kN; ++i)
    Check(a.list[i] - reinterpret_cast<char *>(a.addrs) == b.list[i] - reinterpret_cast<char *>(b.addrs));

  Nodes n1, n2;
  const auto want1 = n1.Sorted(), want2 = n2.Sorted();
  int r1 = tzk_reorderaddrinfobymask(&n1.head, text.c_str());
  int r2 = tzk_reorderaddrinfobymask2(&n2.head, list);
  Check((r1 == 0 || r1 == 1) && (r2 == 0 || r2 == 1));
  Check(n1.Sorted() == want1 && n2.Sorted() == want2);
  tzk_free_ip_mask_list(list);
  return 0;
}
