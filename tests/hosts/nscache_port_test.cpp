// ns_gethostbyport_: the sender's name, with ":port" when the port it speaks
// from (the header's, else the address's) differs from the configured one.
#include <string>

#include "lib.ovxhdr.h"
#include "nscache_fixture.h"
#include "resolver_ns.h"

namespace {

using namespace nstest;

class Port : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    initializeHostCache();
    // Both directions from the cluster hosts file: nothing is resolved.
    AddrStorage_T ss = Addr("10.4.0.1");
    putNameInAddrCache(&ss, "hostp", FROM_HOST_FILE);
    addrinfo *ai = List({{"10.4.0.1", "hostp"}});
    putAiInNameCache("hostp", ai, nullptr, 0, FROM_HOST_FILE);
    ns_freeaddrinfo(ai);
  }
};

TEST_F(Port, NameCarriesADifferingPort) {
  struct Case {
    bool header;
    short reserved0;
    int fromPort;
    const char *want;
  } cases[] = {
      {true, 6881, 5000, "hostp"},
      {true, static_cast<short>(40000), 6881, "hostp:40000"},  // read unsigned
      {false, 0, 6881, "hostp"},
      {false, 0, 5000, "hostp:5000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    AddrStorage_T from = Addr("10.4.0.1");
    sockaddr_setport(&from, c.fromPort);
    QRTHeader hdr{};
    hdr.reserved0 = c.reserved0;
    addrinfo *ai = ns_gethostbyport_(&from, c.header ? &hdr : nullptr, 6881);
    EXPECT_EQ(ListText(ai), std::string("10.4.0.1/") + c.want);
    ns_freeaddrinfo(ai);
  }
}

TEST_F(Port, UnknownSenderIsLogged) {
  OVX_RESOLVER_NAMESPACE(ns);  // the resolver knows no name for the address
  AddrStorage_T from = Addr("10.4.0.2");
  sockaddr_setport(&from, 7000);
  EXPECT_EQ(ns_gethostbyport_(&from, nullptr, 6881), nullptr);
  EXPECT_TRUE(Logged("ns_gethostbyport_: ns_getAddrinfoBySockaddr_() failed, for address 10.4.0.2:7000"));
  EXPECT_EQ(ns.Queries("PTR", ovxtest::ReverseName("10.4.0.2")), 1);
}

}  // namespace
