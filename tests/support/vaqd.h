// vaqd.h: the scripted cluster-information daemon (tests/support/vaqd.py)
// for the client tests. The script language and the log format are
// documented at the top of vaqd.py.
//
// A test enters a network namespace of its own first (InNetns of netns.h:
// loopback up, so the 127.0.0.N addresses bind), writes the hosts file that
// maps the simulated host names into its configuration directory, and then
// starts the daemon:
//
//   ovxtest::TempDir conf;
//   const std::string script = "host m1 127.0.0.2 36000\n"
//                              "on m1 4 * reply client/pipeline.txt:clusname.plain\n";
//   ovxtest::WriteDaemonHosts(conf.path(), script);
//   ovxtest::TestDaemon vaqd(script);
//   ... run the client ...
//   EXPECT_EQ(vaqd.Requests().size(), 1u);
//
// The daemon logs a request before it answers it, so once the client has
// its reply the request is in Requests(); for requests that get no answer
// (or a client that does not wait) use WaitForRequests. The own host's name
// (for calls that ask it first) goes into |extra| of WriteDaemonHosts.
#ifndef OVX_TEST_VAQD_H
#define OVX_TEST_VAQD_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support.h"

namespace ovxtest {

// DaemonRequest is one line of the daemon's log: a request it received.
struct DaemonRequest {
  std::string host;       // simulated host that received it
  std::string proto;      // "udp" or "tcp"
  int opcode = 0;         // request code
  int ref = 0;            // reference number
  int version = 0;        // protocol version of the header
  std::string body;       // body bytes (authentication record included)
  int hdrlen = 0;         // 16, 24 or 72
  int reserved0 = 0;      // header flag bits (bit 0: no GPU data)
  unsigned reserved1 = 0; // header flag word
  std::string check;      // "ok", "badsum", "badbody" or "badlen"
  std::string auth;       // "-" or UID:GID:NAME:KIND:OPTIONS
  std::string peer;       // sender as ADDR:PORT
};

// TestDaemon runs vaqd.py with |script| (the script's text) in the current
// network namespace, fixture vectors taken from the fixture directory
// (tests/fixtures), and waits until it has bound every host. A daemon that
// does not come up fails the test (with its standard error) and ok() is
// false. The destructor stops it.
class TestDaemon {
 public:
  explicit TestDaemon(const std::string& script);
  ~TestDaemon();
  TestDaemon(const TestDaemon&) = delete;
  TestDaemon& operator=(const TestDaemon&) = delete;

  bool ok() const { return pid_ > 0; }
  // Requests returns every request logged so far, in arrival order (bad
  // requests too: see DaemonRequest::check).
  std::vector<DaemonRequest> Requests() const;
  // WaitForRequests waits until at least |n| requests are logged (for a
  // client that sends without waiting for an answer); false when they do
  // not come within a generous bound (not a timing check).
  bool WaitForRequests(size_t n) const;
  // Count is how many logged requests |host| received with |opcode|.
  size_t Count(const std::string& host, int opcode) const;
  // Errors is what the daemon wrote on standard error so far.
  std::string Errors() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// ParseDaemonLog turns the daemon's log text into requests; a line that
// does not parse fails the test.
std::vector<DaemonRequest> ParseDaemonLog(const std::string& text);

// WriteDaemonHosts writes |dir|/hosts with an "ADDR NAME" line for every
// `host` line of |script|, then |extra| (more lines of the same form, such
// as the own host's name), and returns the file's path.
std::string WriteDaemonHosts(const std::string& dir, const std::string& script,
                             const std::string& extra = "");

}  // namespace ovxtest

#endif
