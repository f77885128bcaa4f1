// bench_util.h: what the benchmarks share.
#ifndef OVX_BENCH_UTIL_H
#define OVX_BENCH_UTIL_H

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace benchutil {

// RunFile makes a temporary file "/tmp/ovxbench.<tag>.XXXXXX", fills it
// with |write| (called with the open FILE*) and returns its path; the file is
// the run's own and goes when the run ends.
inline std::string RunFile(const char *tag, const std::function<void(FILE *)> &write) {
  std::string tmpl = std::string("/tmp/ovxbench.") + tag + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) std::abort();
  FILE *f = fdopen(fd, "w");
  write(f);
  std::fclose(f);
  static std::vector<std::string> made;
  if (made.empty()) std::atexit([] {
      for (const std::string &p : made) ::unlink(p.c_str());
    });
  made.emplace_back(name.data());
  return made.back();
}

// HostsLine: the hosts-file line that gives |name| the IPv4 address |addr|
// (host order).
inline std::string HostsLine(uint32_t addr, const std::string &name) {
  char buf[INET_ADDRSTRLEN];
  const in_addr a{htonl(addr)};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return std::string(buf) + " " + name + "\n";
}

// PrivateHosts puts a hosts file of the given text over /etc/hosts while it
// lives, so that the system's resolver answers invented names from its files
// backend and the machine's own /etc is never touched: the first one moves
// the calling thread (and what it starts later) into a mount namespace of its
// own, propagation cut off, whose
// nsswitch.conf is also replaced when its hosts line names any source but
// "files", so that a miss never reaches DNS. That stays for the rest of the
// run; the destructor puts the system's /etc/hosts back. Needs root; error()
// says why it could not, and is empty when the file is in place.
class PrivateHosts {
 public:
  explicit PrivateHosts(const std::string &text) {
    if (!Enter()) return;
    if (!Mount(FileOf("hosts", text), "/etc/hosts")) return;
    mounted_ = true;
  }
  ~PrivateHosts() {
    if (mounted_) ::umount2("/etc/hosts", MNT_DETACH);
  }
  PrivateHosts(const PrivateHosts &) = delete;
  PrivateHosts &operator=(const PrivateHosts &) = delete;
  const std::string &error() const { return error_; }

 private:
  static std::string FileOf(const char *tag, const std::string &text) {
    return RunFile(tag, [&](FILE *f) { std::fwrite(text.data(), 1, text.size(), f); });
  }

  bool Fail(const std::string &what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
  }

  bool Mount(const std::string &from, const char *to) {
    return ::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) == 0 || Fail(std::string("bind-mounting ") + to);
  }

  // Enter makes the namespace once per process.
  bool Enter() {
    static bool entered = false;
    if (entered) return true;
    if (::geteuid() != 0) {
      error_ = "not root: the system resolver's peer needs /etc/hosts replaced in a private mount namespace";
      return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail("making / private");
    entered = true;
    std::ifstream in("/etc/nsswitch.conf");
    std::ostringstream conf;
    bool found = false, other_source = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("hosts:", 0) == 0) {
        std::istringstream sources(line.substr(6));
        std::string s;
        while (sources >> s) other_source = other_source || s != "files";
        line = "hosts: files";
        found = true;
      }
      conf << line << '\n';
    }
    // Without a hosts line the C library asks DNS first.
    if (!found) conf << "hosts: files\n";
    return (found && !other_source) || Mount(FileOf("nsswitch", conf.str()), "/etc/nsswitch.conf");
  }

  std::string error_;
  bool mounted_ = false;
};

}  // namespace benchutil

#endif
