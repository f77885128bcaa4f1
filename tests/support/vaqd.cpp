/*
 * Runs the Python daemon as a child process and turns the log it writes into request records. The
 * constructor puts the script and an empty log into a temporary directory, forks, and blocks until
 * the child prints its ready line on a pipe. After that the tests learn about the child from its
 * files: Requests reads and parses the whole log afresh on each call, and WaitForRequests and
 * Count build on it. The destructor stops and reaps the child. WriteDaemonHosts needs no running
 * daemon.
 */
#include "vaqd.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace ovxtest {
namespace {

// Generous bounds for the start and for awaited requests: python starts
// slowly on a loaded machine. Not timing assertions.
constexpr int kReadyMillis = 60000;

// The line may arrive in pieces, so bytes are gathered until a newline is seen. A timeout, an
// error or end of file gives false; an interrupted call is retried with the full timeout again.
bool ReadReady(int fd) {
  std::string got;
  while (got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kReadyMillis);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.rfind("ready\n", 0) == 0;
}

}  // namespace

TestDaemon::TestDaemon(const std::string& script) {
  const std::string script_path = dir_.Write("script", script);
  const std::string log_path = dir_.Write("log", "");
  const std::string err_path = dir_.Join("stderr");
  const std::string program = std::string(OVX_SOURCE_DIR) + "/tests/support/vaqd.py";
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The daemon must not outlive a test that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl, so a parent lost between fork
    // and prctl is caught here by the changed parent id.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    FILE* err = std::freopen(err_path.c_str(), "w", stderr);
    if (err == nullptr) ::_exit(127);
    // in[1] has to go too: a child holding the write end of its own standard input would never see
    // end of file there.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    const char* argv[] = {"python3", program.c_str(), "--script", script_path.c_str(), "--log",
                          log_path.c_str(), "--fixtures", OVX_FIXTURE_DIR, nullptr};
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  pid_ = pid;
  // The parent's copy of the write end is closed by now, so a daemon that exits early shows as end
  // of file instead of a full timeout.
  const bool ready = ReadReady(out[0]);
  ::close(out[0]);
  if (!ready) {
    ADD_FAILURE() << "the test daemon did not start: " << Errors();
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The child is already reaped; -1 makes ok() false and keeps the destructor from signalling a
    // process id that may have been reused.
    pid_ = -1;
  }
}

TestDaemon::~TestDaemon() {
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

std::vector<DaemonRequest> TestDaemon::Requests() const {
  const auto text = ReadFile(dir_.Join("log"));
  return ParseDaemonLog(text ? *text : std::string());
}

bool TestDaemon::WaitForRequests(size_t n) const {
  for (int waited = 0; waited < kReadyMillis; waited += 10) {
    if (Requests().size() >= n) return true;
    ::usleep(10000);
  }
  // One last look, for requests logged during the final sleep.
  return Requests().size() >= n;
}

size_t TestDaemon::Count(const std::string& host, int opcode) const {
  size_t n = 0;
  for (const auto& r : Requests()) n += r.host == host && r.opcode == opcode;
  return n;
}

std::string TestDaemon::Errors() const {
  const auto text = ReadFile(dir_.Join("stderr"));
  return text ? *text : std::string();
}

std::vector<DaemonRequest> ParseDaemonLog(const std::string& text) {
  std::vector<DaemonRequest> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream in(line);
    DaemonRequest r;
    std::string body, res1;
    if (!(in >> r.host >> r.proto >> r.opcode >> r.ref >> r.version >> body >> r.hdrlen >>
          r.reserved0 >> res1 >> r.check >> r.auth >> r.peer)) {
      ADD_FAILURE() << "bad daemon log line: " << line;
      continue;
    }
    // An empty body is logged as "-", because an empty field would vanish between blanks and shift
    // the ones after it.
    r.body = body == "-" ? std::string() : Unhex(body);
    r.reserved1 = static_cast<unsigned>(std::strtoul(res1.c_str(), nullptr, 16));
    out.push_back(r);
  }
  return out;
}

std::string WriteDaemonHosts(const std::string& dir, const std::string& script,
                             const std::string& extra) {
  std::string hosts;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string word, name, addr;
    if (in >> word >> name >> addr && word == "host") hosts += addr + " " + name + "\n";
  }
  hosts += extra;
  const std::string path = dir + "/hosts";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fwrite(hosts.data(), 1, hosts.size(), f) != hosts.size()) {
    ADD_FAILURE() << "cannot write " << path;
  }
  if (f != nullptr) std::fclose(f);
  return path;
}

}  // namespace ovxtest
