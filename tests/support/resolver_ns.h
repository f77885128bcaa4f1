// resolver_ns.h: the resolver stand-in. A case that resolves names enters a
// network, mount and host-name namespace of its own, where the system's own
// resolver (nsswitch "files dns") reads a bound-over /etc/hosts and asks a
// scripted DNS responder (dns_responder.py) on the namespace's loopback.
//
// Why the real resolver in a namespace rather than an interposed getaddrinfo:
// the library's resolver child is a forked process, and the system resolver
// also runs in processes the library does not control; a responder outside
// both counts every query whichever process sent it, with no shared memory
// and no symbol games that the library's own binding could bypass. Invented
// names never leave the namespace: its loopback is its only network.
#ifndef OVX_TEST_RESOLVER_NS_H
#define OVX_TEST_RESOLVER_NS_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace ovxtest {

// DnsName: what the responder answers for one name (lower case, no final
// dot). Defaults: a name with no records answers "no data".
struct DnsName {
  std::vector<std::string> a = {};     // IPv4 addresses
  std::vector<std::string> aaaa = {};  // IPv6 addresses
  std::string ptr = {};                // the name of an in-addr.arpa name
  std::string cname = {};              // answer as an alias of this name
  int rcode = 0;                  // 3 NXDOMAIN, 2 SERVFAIL, ...
  int delayMs = 0;                // answer this much later
  bool silent = false;            // never answer
  int failFirst = 0;              // the first n queries get NXDOMAIN
};

// DnsTable: names and what they answer; anything else is NXDOMAIN.
using DnsTable = std::map<std::string, DnsName>;

// ReverseName: the in-addr.arpa name of dotted IPv4 text ("10.0.0.1" gives
// "1.0.0.10.in-addr.arpa").
std::string ReverseName(const std::string &ipv4);

class ResolverNamespace {
 public:
  // Unavailable says why this process cannot make one ("" when it can).
  static std::string Unavailable();

  // Enters the namespaces (for the rest of the process's life: a case using
  // it runs in a process of its own, OVX_RESOLVER_NAMESPACE) and starts the
  // responder with |table|. error() tells what failed.
  explicit ResolverNamespace(const DnsTable &table = {}, const std::string &etcHosts = "");
  ~ResolverNamespace();
  ResolverNamespace(const ResolverNamespace &) = delete;
  ResolverNamespace &operator=(const ResolverNamespace &) = delete;

  const std::string &error() const { return error_; }

  // Table replaces what the responder answers, from its next query on.
  void Table(const DnsTable &table);
  // Queries counts the queries of |type| ("A", "AAAA", "PTR") for |name|
  // (compared in lower case) the responder has received.
  int Queries(const std::string &type, const std::string &name) const;
  // AllQueries is the responder's log, one "TYPE name" a line.
  std::string AllQueries() const;

 private:
  bool Enter();
  bool StartResponder();

  TempDir dir_;
  std::string error_;
  pid_t responder_ = -1;
};

}  // namespace ovxtest

// OVX_RESOLVER_NAMESPACE(var): skips the case when no namespace can be made,
// runs it in a process of its own, and declares |var|, the namespace, with
// its arguments.
#define OVX_RESOLVER_NAMESPACE(var, ...)                                              \
  if (const std::string why_ = ::ovxtest::ResolverNamespace::Unavailable(); !why_.empty()) \
    GTEST_SKIP() << why_;                                                             \
  OVX_FRESH_PROCESS();                                                                \
  ::ovxtest::ResolverNamespace var{__VA_ARGS__};                                      \
  ASSERT_EQ(var.error(), "")

#endif
