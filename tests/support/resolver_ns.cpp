/*
 * Moves the calling process into its own network, mount and host-name namespaces and runs a
 * scripted DNS responder there. The constructor writes the resolver's files and the answer table
 * to a temporary directory, then Enter binds those files over /etc, and only then does
 * StartResponder fork the Python script. The directory is the channel between the two processes:
 * Table replaces the answers the script reads, and Queries counts lines in the log it writes. A
 * failing step leaves its reason in error_.
 */
#include "resolver_ns.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ovxtest {

namespace {

// Each name is both a file in dir_ and the file under /etc that it is bound over, so a name added
// here must also be written by the constructor.
const char *const kBound[] = {"hosts", "nsswitch.conf", "resolv.conf"};

// Escapes only the quote and the backslash, so strings must hold no control characters if the JSON
// is to stay valid.
std::string Quote(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string List(const std::vector<std::string> &v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i > 0 ? "," : "") + Quote(v[i]);
  return out + "]";
}

std::string Json(const DnsTable &table) {
  std::ostringstream out;
  out << "{\"names\": {";
  const char *sep = "";
  for (const auto &[name, d] : table) {
    out << sep << Quote(name) << ": {\"A\": " << List(d.a) << ", \"AAAA\": " << List(d.aaaa)
        << ", \"rcode\": " << d.rcode << ", \"delay_ms\": " << d.delayMs
        << ", \"silent\": " << (d.silent ? "true" : "false") << ", \"fail_first\": " << d.failFirst;
    // PTR and CNAME are left out when empty, while the other keys are written for each name.
    if (!d.ptr.empty()) out << ", \"PTR\": " << Quote(d.ptr);
    if (!d.cname.empty()) out << ", \"CNAME\": " << Quote(d.cname);
    out << "}";
    sep = ", ";
  }
  out << "}}\n";
  return out.str();
}

bool InPath(const char *program) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// The cast to unsigned char matters because tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ReverseName(const std::string &ipv4) {
  std::vector<std::string> parts;
  std::istringstream in(ipv4);
  std::string p;
  while (std::getline(in, p, '.')) parts.insert(parts.begin(), p);
  std::string out;
  // Each part brings its own dot, so the suffix is added without one.
  for (const auto &x : parts) out += x + ".";
  return out + "in-addr.arpa";
}

std::string ResolverNamespace::Unavailable() {
  // Worked out once per process; later calls return the same answer.
  static const std::string why = [] () -> std::string {
    if (geteuid() != 0) return "network and mount namespaces need root";
    if (!InPath("python3")) return "python3 (the scripted DNS responder) is not installed";
    for (const char *f : kBound) {
      struct stat st;
      if (stat((std::string("/etc/") + f).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string("no regular /etc/") + f + " to bind over";
    }
    // The trial runs in a child because unshare cannot simply be undone, and the caller must stay
    // in its own namespaces.
    ChildResult r = RunChild([] { return unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) == 0 ? 0 : 1; });
    if (!r.exited || r.exit_code != 0) return "this system refuses new network namespaces";
    return "";
  }();
  return why;
}

ResolverNamespace::ResolverNamespace(const DnsTable &table, const std::string &etcHosts) {
  dir_.Write("hosts", etcHosts.empty() ? "127.0.0.1 localhost\n::1 localhost\n" : etcHosts);
  dir_.Write("nsswitch.conf", "passwd: files\ngroup: files\nhosts: files dns\n");
  // A silent name holds the resolver for the longest wait glibc allows, so a
  // look-up that waits for it is plainly not bounded by the library.
  dir_.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  dir_.Write("queries", "");
  Table(table);
  // If Enter fails, no responder is started and responder_ stays -1.
  if (Enter()) StartResponder();
}

ResolverNamespace::~ResolverNamespace() {
  // The test also covers a failed fork: kill with -1 would signal every process the caller may
  // signal.
  if (responder_ > 0) {
    kill(responder_, SIGKILL);
    while (waitpid(responder_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ResolverNamespace::Enter() {
  auto fail = [&](const std::string &what) {
    error_ = what + ": " + std::strerror(errno);
    return false;
  };
  if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) return fail("unshare");
  // Must come before the bind mounts; with shared propagation they would spread to the machine's
  // own mount tree.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("mount --make-rprivate /");
  // A host name without a dot gives the resolver no default search domain, so
  // each look-up is one query for the name itself.
  if (sethostname("nstest", 6) != 0) return fail("sethostname");
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct ifreq ifr = {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  if (!up) return fail("bringing up lo");
  for (const char *f : kBound) {
    const std::string target = std::string("/etc/") + f;
    if (mount(dir_.Join(f).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("bind " + target);
  }
  // A name-service cache daemon would answer from outside the namespace.
  for (const char *d : {"/run/nscd", "/var/run/nscd"}) {
    struct stat st;
    // A path that is missing, or is itself a link, is passed over.
    if (lstat(d, &st) == 0 && S_ISDIR(st.st_mode) && mount("tmpfs", d, "tmpfs", 0, "size=16k") != 0)
      return fail(std::string("hiding ") + d);
  }
  return true;
}

bool ResolverNamespace::StartResponder() {
  int out[2];
  // Both ends close on exec, but the copy dup2 makes on descriptor 1 does not, so the script keeps
  // just its standard output.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return false;
  }
  const std::string script = std::string(OVX_SOURCE_DIR) + "/tests/support/dns_responder.py";
  const std::string table = dir_.Join("table.json"), log = dir_.Join("queries");
  std::fflush(nullptr);
  responder_ = fork();
  if (responder_ == 0) {
    // It goes with the case's process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    execlp("python3", "python3", script.c_str(), table.c_str(), log.c_str(), static_cast<char *>(nullptr));
    // Reached only if exec fails. The child's end of the pipe then closes, so the parent stops
    // waiting at once rather than after 20 seconds.
    _exit(127);
  }
  // While the parent held this end open, read could never report that the child had gone.
  close(out[1]);
  std::string said;
  struct pollfd p = {out[0], POLLIN, 0};
  // Generous: the responder only has to start Python and bind.
  while (said.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // The whole output up to here must be this one line; a timeout, an early exit or other text
  // counts as failure.
  if (said != "ready\n") {
    error_ = "the DNS responder did not start: <" + said + ">";
    return false;
  }
  return true;
}

void ResolverNamespace::Table(const DnsTable &table) {
  // Written beside and renamed, so the responder never reads half a table.
  dir_.Write("table.json.new", Json(table));
  // Going on after a failed rename would leave the responder with its former answers.
  if (rename(dir_.Join("table.json.new").c_str(), dir_.Join("table.json").c_str()) != 0) std::abort();
}

std::string ResolverNamespace::AllQueries() const { return ReadFile(dir_.Join("queries")).value_or(""); }

int ResolverNamespace::Queries(const std::string &type, const std::string &name) const {
  std::istringstream in(AllQueries());
  // Whole lines are compared, so type "A" and name "Foo.test" count "A foo.test" but not "AAAA
  // foo.test". Only the name is lowered; the type must be given in the log's own case.
  const std::string want = type + " " + Lower(name);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line == want) ++n;
  return n;
}

}  // namespace ovxtest
