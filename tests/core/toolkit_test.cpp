// The kernel library's toolkit: the checked open and its policy, the read and
// write loops under signals and short transfers, the replacement of a file
// through a new one, the owning secret types, and the character classes
// against the C library in the C locale.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ovx_ascii.h"
#include "ovx_fd.h"
#include "ovx_secret.h"
#include "support.h"

namespace {

using ovx::OpenPolicy;
using ovx::OpenResult;
using ovxtest::TempDir;

struct OpenCase {
  const char* name;
  const char* file;  // below the test directory
  OpenPolicy policy;
  int error;  // 0: opened
};

// Starts from a plain read-only policy and lets the row change it, so each table row states only
// what differs. The lambdas capture nothing, which is what lets them convert to this function
// pointer.
OpenPolicy Policy(void (*adjust)(OpenPolicy&)) {
  OpenPolicy p;
  p.flags = O_RDONLY;
  adjust(p);
  return p;
}

TEST(CheckedOpen, PolicyTable) {
  TempDir dir;
  dir.Write("plain", "0123456789", 0600);
  dir.Write("group_writable", "x", 0660);
  dir.Write("linked", "x", 0600);
  ASSERT_EQ(::link(dir.Join("linked").c_str(), dir.Join("second_link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("plain").c_str(), dir.Join("symlink").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Join("directory").c_str(), 0700), 0);
  // Nobody writes to the FIFO: a blocking open would never return.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  // chmod ignores the umask, while a mode given at creation does not: under umask 022, 0660 would
  // become 0640 and the refused-mode row would open.
  ASSERT_EQ(::chmod(dir.Join("group_writable").c_str(), 0660), 0);

  // The test's files belong to the effective user, so the row that demands root's file opens only
  // when the test itself runs as root.
  const bool root = ::geteuid() == 0;
  // The bounds are inclusive: "plain" holds 10 bytes, so a maximum of 10 opens and 9 gives EFBIG.
  // "linked" has two names, one more than max_links allows. The "created" row leaves "new" behind
  // for the mode check after the loop.
  const OpenCase cases[] = {
      {"regular file", "plain", Policy([](OpenPolicy&) {}), 0},
      {"missing", "none", Policy([](OpenPolicy&) {}), ENOENT},
      {"symbolic link", "symlink", Policy([](OpenPolicy&) {}), ELOOP},
      {"symbolic link followed", "symlink", Policy([](OpenPolicy& p) { p.follow_links = true; }), 0},
      {"directory", "directory", Policy([](OpenPolicy&) {}), EISDIR},
      {"fifo", "fifo", Policy([](OpenPolicy&) {}), EINVAL},
      {"fifo allowed", "fifo", Policy([](OpenPolicy& p) { p.regular_only = false; }), 0},
      {"refused mode bits", "group_writable", Policy([](OpenPolicy& p) { p.refused_mode = S_IWGRP | S_IWOTH; }),
       EACCES},
      {"mode bits clear", "plain", Policy([](OpenPolicy& p) { p.refused_mode = S_IRWXG | S_IRWXO; }), 0},
      {"own file for the real user", "plain", Policy([](OpenPolicy& p) { p.owner = OpenPolicy::Owner::kRealUser; }), 0},
      {"root's file only", "plain", Policy([](OpenPolicy& p) { p.owner = OpenPolicy::Owner::kRoot; }),
       root ? 0 : EACCES},
      {"one link only", "linked", Policy([](OpenPolicy& p) { p.max_links = 1; }), EMLINK},
      {"size within bound", "plain", Policy([](OpenPolicy& p) { p.max_size = 10; }), 0},
      {"size over bound", "plain", Policy([](OpenPolicy& p) { p.max_size = 9; }), EFBIG},
      {"created", "new", Policy([](OpenPolicy& p) { p.flags = O_WRONLY | O_CREAT | O_EXCL; }), 0},
      {"created again", "plain", Policy([](OpenPolicy& p) { p.flags = O_WRONLY | O_CREAT | O_EXCL; }), EEXIST},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an errno left by an earlier row cannot satisfy the check below.
    errno = 0;
    OpenResult r = ovx::OpenChecked(dir.Join(c.file).c_str(), c.policy);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(static_cast<bool>(r.fd), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      // These three errors come from the open call itself. The others are found by examining a
      // file that did open, such as a directory, which opens read-only without error, so they
      // count as refused.
      bool opened = c.error != ENOENT && c.error != ELOOP && c.error != EEXIST;
      EXPECT_EQ(r.status, opened ? OpenResult::Status::kRefused : OpenResult::Status::kOpenFailed);
      continue;
    }
    EXPECT_EQ(r.status, OpenResult::Status::kOk);
    int fl = ::fcntl(r.fd.Get(), F_GETFL);
    // Opening a FIFO for reading with no writer returns only with O_NONBLOCK, so the flag has to
    // be cleared again before the caller gets the descriptor.
    EXPECT_EQ(fl & O_NONBLOCK, 0) << "handed over blocking";
    EXPECT_NE(::fcntl(r.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("new").c_str(), &st), 0);
  // Leaves the permission bits other than owner read and write, which must all be off: a file made
  // 0644 would give 044 here.
  EXPECT_EQ(st.st_mode & 0777 & ~0600, 0u);
}

TEST(CheckedOpen, UniqueFdClosesOnceAndHandsOver) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    ovx::UniqueFd r(fds[0]);
    ovx::UniqueFd moved(std::move(r));
    EXPECT_FALSE(r);
    EXPECT_EQ(moved.Get(), fds[0]);
  }
  // F_GETFD fails on a closed number. This holds only while nothing is opened in between, since
  // the kernel would hand out the same number again.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "closed when its owner went away";
  ovx::UniqueFd w(fds[1]);
  int raw = w.Release();
  EXPECT_FALSE(w);
  EXPECT_NE(::fcntl(raw, F_GETFD), -1) << "released, not closed";
  // Takes back the same descriptor, so that Close has something to close and can report success.
  w.Reset(raw);
  EXPECT_TRUE(w.Close());
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

using Kind = ovx::ReplacementFile::Kind;
using Committed = ovx::ReplacementFile::Committed;

TEST(ReplacementFile, ReplacesWholeWithItsOwnModeAndNeverWritesThroughALink) {
  for (Kind kind : {Kind::kNamed, Kind::kUnnamed}) {
    SCOPED_TRACE(kind == Kind::kNamed ? "named" : "unnamed");
    TempDir dir;
    const std::string victim = dir.Write("victim", "untouched");
    const std::string path = dir.Join("file");
    // The path starts as a link to the victim: writing in place would change the victim, while a
    // rename replaces the link itself.
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ovx::ReplacementFile out;
    // This umask would cut 0644 to 0600 if the mode were left to creation. It is process-wide, so
    // it is put back at once; umask does not touch errno, which still holds the error from Create.
    mode_t old = ::umask(077);
    bool created = out.Create(path.c_str(), 0644, kind);
    ::umask(old);
    // Errors by which a filesystem or kernel without unnamed files turns the request down. Only
    // the unnamed kind is excused; a named file must be created.
    if (!created && kind == Kind::kUnnamed && (errno == EOPNOTSUPP || errno == EISDIR)) continue;
    ASSERT_TRUE(created) << std::strerror(errno);
    ASSERT_TRUE(out.Write("new ", 4));
    ASSERT_TRUE(out.Write("content", 7));
    if (kind == Kind::kNamed) {
      // Beside the path, under "<name>.<16 hex digits>".
      const std::string temp = out.TempPath();
      // 17 is the dot and the sixteen digits.
      ASSERT_EQ(temp.size(), path.size() + 17) << temp;
      EXPECT_EQ(temp.substr(0, path.size() + 1), path + ".");
      EXPECT_EQ(temp.find_first_not_of("0123456789abcdef", path.size() + 1), std::string::npos) << temp;
    } else {
      EXPECT_STREQ(out.TempPath(), "");
      EXPECT_EQ(ovxtest::Entries(dir.path()), (std::vector<std::string>{"file", "victim"})) << "nothing named while written";
    }
    ASSERT_EQ(out.Commit(), Committed::kOk);
    EXPECT_EQ(ovxtest::ReadFile(path), "new content");
    EXPECT_EQ(ovxtest::ReadFile(victim), "untouched");
    struct stat st;
    // lstat does not follow links, so a regular file here proves that the link is gone; stat would
    // also pass on a link to the victim.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the mode asked for, whatever the umask";
    EXPECT_EQ(ovxtest::Entries(dir.path()), (std::vector<std::string>{"file", "victim"}));
  }
}

// Whatever fails, the path keeps what it held and no new file stays behind.
TEST(ReplacementFile, FailuresLeaveThePathAndNoNewFile) {
  for (Kind kind : {Kind::kNamed, Kind::kUnnamed}) {
    SCOPED_TRACE(kind == Kind::kNamed ? "named" : "unnamed");
    TempDir dir;
    const std::string path = dir.Write("file", "old");
    {
      ovx::ReplacementFile dropped;
      // Where unnamed files are not supported the rest of this round is skipped, because the later
      // steps require Create to succeed.
      if (!dropped.Create(path.c_str(), 0600, kind) && kind == Kind::kUnnamed) continue;
      ASSERT_TRUE(dropped.Write("half", 4));
    }
    EXPECT_EQ(ovxtest::ReadFile(path), "old") << "dropped without Commit";
    EXPECT_EQ(ovxtest::Entries(dir.path()), std::vector<std::string>{"file"});

    // A directory at the path: the rename fails.
    const std::string sub = dir.Join("sub");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ovx::ReplacementFile out;
    // Create works beside the path and succeeds although a directory is there; the conflict shows
    // only at the rename in Commit.
    ASSERT_TRUE(out.Create(sub.c_str(), 0600, kind));
    ASSERT_TRUE(out.Write("x", 1));
    EXPECT_EQ(out.Commit(), Committed::kRenameFailed);
    EXPECT_EQ(errno, EISDIR);
    // The object is still alive here, so Commit itself must have removed the new file, not the
    // destructor.
    EXPECT_EQ(ovxtest::Entries(dir.path()), (std::vector<std::string>{"file", "sub"}));

    // No directory to make the new file in; a path too long for a name.
    EXPECT_FALSE(out.Create(dir.Join("none/file").c_str(), 0600, kind));
    EXPECT_EQ(errno, ENOENT);
    const std::string longer(PATH_MAX, 'a');
    EXPECT_FALSE(out.Create(longer.c_str(), 0600, kind));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(out.Commit(), Committed::kWriteFailed) << "nothing to commit";
  }
}

// Replace writes the file whole through the fill, unnamed where it can and
// named where the filesystem has no unnamed files; a failed fill or a new
// file that cannot be made leaves the path and nothing beside it.
TEST(ReplacementFile, ReplaceWritesThroughTheFillOrLeavesThePath) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    // With the seam false Replace has to take the named way, so that way is covered even where
    // unnamed files work.
    ovxtest::ScopedSeam<bool> seam(ovx::replaceSeams.unnamed, unnamed);
    TempDir dir;
    const std::string path = dir.Write("file", "old");
    ovx::ReplacementFile out;
    int runs = 0;
    EXPECT_EQ(out.Replace(path.c_str(), 0640,
                          [&](ovx::ReplacementFile& f) {
                            ++runs;
                            // Nothing is named while the file is written unnamed.
                            if (unnamed && ovxtest::Entries(dir.path()) != std::vector<std::string>{"file"}) return false;
                            return f.Write("new", 3);
                          }),
              Committed::kOk);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ovxtest::ReadFile(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(out.Replace(path.c_str(), 0600,
                          [](ovx::ReplacementFile& f) {
                            if (!f.Write("half", 4)) return false;
                            errno = ENOSPC;  // the next write failed
                            return false;
                          }),
              Committed::kWriteFailed);
    // Cleaning up after a failed fill must not overwrite the errno the fill left for the caller.
    EXPECT_EQ(errno, ENOSPC);
    // This fill would succeed, so the result can come only from the failed creation.
    EXPECT_EQ(out.Replace(dir.Join("none/file").c_str(), 0600, [](ovx::ReplacementFile&) { return true; }),
              Committed::kCreateFailed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ovxtest::ReadFile(path), "new");
    EXPECT_EQ(ovxtest::Entries(dir.path()), std::vector<std::string>{"file"});
  }
}

// The type a signal handler may write while the main code reads it.
volatile sig_atomic_t g_alarms = 0;
void CountAlarm(int) { g_alarms = g_alarms + 1; }

// Interrupts installs a repeating SIGALRM without SA_RESTART, so blocked reads
// and writes return EINTR, and takes it away again.
class Interrupts {
 public:
  Interrupts() {
    struct sigaction sa = {};
    sa.sa_handler = CountAlarm;
    // The handler goes in before the timer starts, because an alarm under the default action would
    // end the process.
    sigaction(SIGALRM, &sa, &old_);
    struct itimerval every = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interrupts() {
    struct itimerval off = {};
    // The timer stops before the old action returns, for the same reason in reverse.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }

 private:
  struct sigaction old_;
};

TEST(ReadWriteLoops, SurviveSignalsAndShortTransfers) {
  // More than a pipe holds, so the writer meets short writes and the reader
  // short reads; the other side works in small pieces, with pauses that let
  // the timer interrupt the blocked call.
  const size_t kSize = 256 * 1024;
  std::string data(kSize, '\0');
  // 131 is odd, so the byte values repeat only every 256 positions. Losing a piece of 1000 bytes
  // shifts the rest by 232 within that cycle and shows in the comparison.
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>(i * 131 + 7);

  for (bool ours_writes : {true, false}) {
    SCOPED_TRACE(ours_writes ? "WriteAll" : "ReadAll");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGALRM, SIG_IGN);
      int ok = 1;
      if (ours_writes) {
        ::close(p[1]);
        std::string got;
        char buf[1000];
        // Read returns 0 only when every write end is closed, so the child drops its own copy
        // first and the parent closes its end after writing.
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) {
          got.append(buf, static_cast<size_t>(n));
          // Pauses about once per 20000 bytes, for longer than the 1 ms timer period, so the
          // parent is interrupted while it waits on a full pipe.
          if (got.size() % 20000 < 1000) ::usleep(2000);
        }
        ok = got == data;
      } else {
        ::close(p[0]);
        ::usleep(20000);
        for (size_t off = 0; off < kSize; off += 1000) {
          // The last piece is shorter: 262144 bytes leave 144 after 262 pieces of 1000.
          size_t n = std::min<size_t>(1000, kSize - off);
          if (::write(p[1], data.data() + off, n) != static_cast<ssize_t>(n)) ok = 0;
          if (off % 20000 == 0) ::usleep(2000);
        }
      }
      ::_exit(ok ? 0 : 1);
    }
    g_alarms = 0;
    {
      Interrupts interrupts;
      if (ours_writes) {
        ::close(p[0]);
        EXPECT_TRUE(ovx::WriteAll(p[1], data.data(), data.size()));
        ::close(p[1]);
      } else {
        ::close(p[1]);
        // Ten bytes more than will arrive, so ReadAll must stop at the end of input and return the
        // true count, not fill the buffer.
        std::string got(kSize + 10, '\0');
        EXPECT_EQ(ovx::ReadAll(p[0], got.data(), got.size()), static_cast<ssize_t>(kSize)) << "stops at the end";
        got.resize(kSize);
        EXPECT_EQ(got, data);
        ::close(p[0]);
      }
    }
    int status = 0;
    // Waits after the timer is gone; an alarm could otherwise make waitpid fail with EINTR.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(g_alarms, 0) << "the loop was interrupted at least once";
  }
  // A failed transfer is reported, not retried for ever.
  char c = 0;
  EXPECT_EQ(ovx::ReadAll(-1, &c, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(ovx::WriteAll(-1, &c, 1));
}

TEST(Secrets, WipedWhenTheyGoAway) {
  // The object is built in the test's own bytes, so they can still be read after the explicit
  // destructor call. Placement new needs the alignment.
  alignas(ovx::Secret<32>) unsigned char storage[sizeof(ovx::Secret<32>)];
  auto* s = new (storage) ovx::Secret<32>;
  for (size_t i = 0; i < s->size(); ++i) EXPECT_EQ((*s)[i], 0) << "starts zeroed";
  std::memset(s->data(), 0xA5, s->size());
  s->~Secret();
  for (unsigned char b : storage) EXPECT_EQ(b, 0);

  unsigned char record[24];
  std::memset(record, 0x5A, sizeof record);
  { ovx::WipeOnExit wipe(record, sizeof record); }
  for (unsigned char b : record) EXPECT_EQ(b, 0);
}

// Recorded by RecordRelease: what a WipedBlock gave back, and how often.
std::vector<std::string> g_released;
void RecordRelease(void* p, size_t len) {
  if (p == nullptr) return;
  // Copied before FreeWiped clears the block, and by length, so the terminating NUL is recorded
  // too.
  g_released.emplace_back(static_cast<const char*>(p), len);
  ovx::FreeWiped(p, len);
}

TEST(Secrets, WipedBlockReleasesWhatItHoldsOnceUnlessHandedOver) {
  using Block = ovx::WipedBlock<RecordRelease>;
  g_released.clear();
  auto copy = [](const char* text) { return strdup(text); };
  {
    Block b(copy("first"), 6);
    b.Reset(copy("second"), 7);
    // No length is passed: "third" must be released as 6 bytes, its text and the NUL. Each
    // replacement releases the block before it, and the destructor releases this last one.
    b.AdoptText(copy("third"));
  }
  EXPECT_EQ(g_released, (std::vector<std::string>{std::string("first", 6), std::string("second", 7),
                                                   std::string("third", 6)}));
  g_released.clear();
  char* kept;
  {
    Block b(copy("kept"), 5);
    // Take leaves the block empty, so its destructor has nothing to release and the caller must
    // free the memory.
    kept = reinterpret_cast<char*>(b.Take());
    EXPECT_EQ(b.data, nullptr);
  }
  EXPECT_TRUE(g_released.empty()) << "handed over, not released";
  EXPECT_STREQ(kept, "kept");
  ovx::FreeWiped(kept, 5);
  ovx::FreeWiped(nullptr, 5);  // nothing to give back
}

TEST(Secrets, SecretTextKeepsItsTextAcrossGrowth) {
  ovx::SecretText t;
  EXPECT_STREQ(t.c_str(), "");
  std::string want;
  // The pieces add up to 1290 bytes: 10 of 5, 90 of 6 and 100 of 7.
  for (int i = 0; i < 200; ++i) {
    std::string piece = "key" + std::to_string(i) + ";";
    ASSERT_TRUE(t.Append(piece));
    want += piece;
  }
  EXPECT_EQ(t.view(), want);
  EXPECT_EQ(std::strlen(t.c_str()), want.size()) << "zero-terminated";
  ASSERT_TRUE(t.Assign("short"));
  EXPECT_EQ(t.view(), "short");
  ovx::SecretText moved(std::move(t));
  EXPECT_EQ(moved.view(), "short");
  EXPECT_TRUE(t.empty());
  // Room comes first, then the direct write, then Resize to set the length; the text held so far
  // is only 5 bytes long.
  ASSERT_TRUE(moved.Reserve(100));
  std::memcpy(moved.data(), "0123456789", 10);
  moved.Resize(10);
  EXPECT_EQ(moved.view(), "0123456789");
  moved.Reset();
  EXPECT_TRUE(moved.empty());
}

TEST(Ascii, ClassesMatchTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // From 128 up this is negative where char is signed, which the ovx functions must cope with.
    // The C functions get the int, as they accept only 0 to 255 and EOF.
    char ch = static_cast<char>(c);
    EXPECT_EQ(ovx::IsCSpace(ch), std::isspace(c) != 0);
    EXPECT_EQ(ovx::IsBlank(ch), std::isblank(c) != 0);
    EXPECT_EQ(ovx::IsBlankOrLineEnd(ch), c == ' ' || c == '\t' || c == '\r' || c == '\n');
    EXPECT_EQ(ovx::IsDigit(ch), std::isdigit(c) != 0);
    EXPECT_EQ(ovx::IsAlpha(ch), std::isalpha(c) != 0);
    EXPECT_EQ(ovx::IsHexDigit(ch), std::isxdigit(c) != 0);
    if (std::isxdigit(c)) {
      char text[2] = {ch, '\0'};
      EXPECT_EQ(ovx::HexDigitValue(ch), std::strtol(text, nullptr, 16));
    } else {
      EXPECT_EQ(ovx::HexDigitValue(ch), -1);
    }
  }
}

TEST(Ascii, DecodeHex) {
  struct Case {
    const char* text;
    // Counts output bytes, so the text must have exactly twice as many digits: 7 or 9 digits fail
    // for 4 bytes.
    size_t len;
    bool ok;
  };
  const Case cases[] = {
      {"00ff7F80", 4, true}, {"00ff7F8", 4, false}, {"00ff7F800", 4, false}, {"00fg7F80", 4, false},
      {"", 0, true},         {" 00ff7F8", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char out[4] = {9, 9, 9, 9};
    EXPECT_EQ(ovx::DecodeHex(c.text, out, c.len), c.ok);
    const unsigned char want[4] = {0x00, 0xff, 0x7f, 0x80};
    const unsigned char untouched[4] = {9, 9, 9, 9};
    // A failure must leave the output alone even when it comes late: "00fg7F80" starts with a
    // valid byte, yet all four nines must remain.
    EXPECT_EQ(std::memcmp(out, c.ok && c.len == 4 ? want : untouched, 4), 0);
  }
}

}  // namespace
