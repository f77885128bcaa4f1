// Task lists: the task-file reader's entries and errors, the writer's text
// read back (and what it refuses), a failed write that leaves the old file,
// and the three task files with their precedence, queries and edits. The
// cases that load the configuration run in a child of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib.err.h"
#include "lib.tasklist.h"
#include "support.h"

namespace {

using ovxtest::TempDir;

void Put(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Tables owns a local, a remote and two minus tables.
struct Tables {
  Tables() {
    for (hTab* t : {&local, &remote, &minusL, &minusR}) h_initTab_(t, 0);
  }
  ~Tables() {
    for (hTab* t : {&local, &remote, &minusL, &minusR}) h_freeTab_(t, nullptr);
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;
  int Read(const std::string& path, int useMinus = 1) {
    return readtaskfile_(const_cast<char*>(path.c_str()), &minusL, &minusR, &local, &remote, useMinus);
  }
  int Write(const std::string& path) {
    return writetaskfile_(const_cast<char*>(path.c_str()), &minusL, &minusR, &local, &remote);
  }
  hTab local, remote, minusL, minusR;
};

std::vector<std::string> List(hTab* t) {
  char** list = nullptr;
  const int n = listtask_(&list, t, 1);
  return n > 0 ? std::vector<std::string>(list, list + n) : std::vector<std::string>{};
}

using Strings = std::vector<std::string>;

TEST(TaskFile, ReaderAppliesEntries) {
  TempDir dir;
  const std::string f = dir.path() + "/tasks";
  Put(f,
      "# remote and local tasks\n"
      "begin RemoteTasks\n"
      "+ \"sim/swp>100\"   trailing words are ignored\n"
      "cc\n"
      "+make/mem>5\n"
      "\"ld\" # a comment\n"
      "- gone\n"
      "End REMOTETASKS\n"
      "\n"
      "Begin LocalTasks\n"
      "sim\n"
      "ls\n"
      "+ rm\n"
      "-sim\n"
      "-never\n"
      "end localtasks\n");
  Tables t;
  ASSERT_EQ(t.Read(f), 0) << qrerrno;
  EXPECT_EQ(List(&t.remote), (Strings{"cc", "ld", "make/mem>5", "sim/swp>100"}));
  EXPECT_EQ(List(&t.local), (Strings{"ls", "rm"}));
  // Removals of tasks that were not listed land in the minus lists.
  EXPECT_EQ(List(&t.minusR), (Strings{"gone"}));
  EXPECT_EQ(List(&t.minusL), (Strings{"never"}));
  // Without useMinus they are dropped.
  Tables u;
  ASSERT_EQ(u.Read(f, 0), 0);
  EXPECT_EQ(u.minusL.numEnts, 0);
}

TEST(TaskFile, ReaderErrors) {
  struct Case {
    const char* text;
    int err;
    Strings local;  // what was applied before the failure
  };
  const Case cases[] = {
      {"Begin LocalTasks\nls\nrm\n", QRE_BAD_TASKF, {"ls", "rm"}},
      {"ls\n", QRE_BAD_TASKF, {}},
      {"Begin Tasks\nEnd Tasks\n", QRE_BAD_TASKF, {}},
      {"Begin LocalTasks\nls\nEnd RemoteTasks\n", QRE_BAD_RESREQ, {"ls"}},
      {"Begin LocalTasks\nls\nEnd\n", QRE_BAD_RESREQ, {"ls"}},
      {"Begin LocalTasks\n+\nEnd LocalTasks\n", QRE_BAD_RESREQ, {}},
  };
  TempDir dir;
  const std::string f = dir.path() + "/tasks";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(f, c.text);
    Tables t;
    qrerrno = 0;
    EXPECT_EQ(t.Read(f), -1);
    EXPECT_EQ(qrerrno, c.err);
    EXPECT_EQ(List(&t.local), c.local);
  }
  Tables t;
  EXPECT_EQ(t.Read(dir.path() + "/missing"), -1);
  EXPECT_EQ(qrerrno, QRE_FILE_SYS);
  // Only regular files are read: a FIFO does not hold the reader.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(t.Read(fifo), -1);
  EXPECT_EQ(qrerrno, QRE_FILE_SYS);
  EXPECT_EQ(t.Read(dir.path()), -1);
}

TEST(TaskFile, WriterOutputReadsBack) {
  TempDir dir;
  const std::string f = dir.path() + "/qrt.task";
  Tables t;
  for (const char* s : {"vi", "ls/select[mem>1]"}) inserttask_(const_cast<char*>(s), &t.local);
  for (const char* s : {"sim/swp>100 && mem>5", "cc", "make/rusage[mem=100]"}) {
    inserttask_(const_cast<char*>(s), &t.remote);
  }
  inserttask_(const_cast<char*>("old"), &t.minusL);
  inserttask_(const_cast<char*>("gone"), &t.minusR);
  ASSERT_EQ(t.Write(f), 0) << qrerrno;
  EXPECT_EQ(ovxtest::ReadFile(f).value_or(""),
            "Begin LocalTasks\n"
            "+ ls/select[mem>1]\n"
            "+ vi\n"
            "- old\n"
            "End LocalTasks\n"
            "\n"
            "Begin RemoteTasks\n"
            "+ \"cc\"\n"
            "+ \"make/rusage[mem=100]\"\n"
            "+ \"sim/swp>100 && mem>5\"\n"
            "- gone\n"
            "End RemoteTasks\n"
            "\n");
  Tables back;
  ASSERT_EQ(back.Read(f), 0);
  for (auto [a, b] : {std::pair{&t.local, &back.local}, {&t.remote, &back.remote}, {&t.minusL, &back.minusL},
                      {&t.minusR, &back.minusR}}) {
    EXPECT_EQ(List(a), List(b));
  }
  // Empty or null lists make empty sections.
  ASSERT_EQ(writetaskfile_(const_cast<char*>(f.c_str()), nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ovxtest::ReadFile(f).value_or(""),
            "Begin LocalTasks\nEnd LocalTasks\n\nBegin RemoteTasks\nEnd RemoteTasks\n\n");
}

TEST(TaskFile, WriterRefusesWhatWouldNotReadBack) {
  struct Case {
    const char* entry;
    bool remote;
  };
  const Case cases[] = {
      {"two words", false}, {"tab\tbed", false},   {"hash#tag", false},   {"back\\slash", false},
      {"quo\"te", true},    {" leading", true},     {"trailing ", true},   {"two  blanks", true},
      {"new\nline", true},  {"comment#in", true},
  };
  TempDir dir;
  const std::string f = dir.path() + "/qrt.task";
  Put(f, "the old file\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Tables t;
    hTab* table = c.remote ? &t.remote : &t.local;
    // Put the key in directly: inserttask_ would cut it at a separator.
    hEnt* e = h_addEnt_(table, c.entry, nullptr);
    ASSERT_NE(e, nullptr);
    qrerrno = 0;
    EXPECT_EQ(t.Write(f), -1);
    EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    EXPECT_EQ(ovxtest::ReadFile(f).value_or(""), "the old file\n");
  }
  // A task both listed and in its minus list would read back removed.
  Tables both;
  inserttask_(const_cast<char*>("s"), &both.local);
  inserttask_(const_cast<char*>("s"), &both.minusL);
  EXPECT_EQ(both.Write(f), -1);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
  EXPECT_EQ(ovxtest::ReadFile(f).value_or(""), "the old file\n");
  EXPECT_EQ(ovxtest::Entries(dir.path()), (Strings{"qrt.task"}));
}

TEST(TaskFile, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  const std::string f = dir.path() + "/qrt.task";
  Put(f, "Begin LocalTasks\nls\nEnd LocalTasks\n");
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    // A file-size limit below the new text makes the write fail part way.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {16, 16};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    Tables t;
    for (int i = 0; i < 20; ++i) {
      const std::string task = "task" + std::to_string(i);
      inserttask_(const_cast<char*>(task.c_str()), &t.remote);
    }
    qrerrno = 0;
    if (t.Write(f) != -1 || qrerrno != QRE_FILE_SYS) return 1;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ovxtest::ReadFile(f).value_or(""), "Begin LocalTasks\nls\nEnd LocalTasks\n");
  EXPECT_EQ(ovxtest::Entries(dir.path()), (Strings{"qrt.task"}));
  // A write that succeeds keeps the old file's permission bits.
  Tables t;
  inserttask_(const_cast<char*>("cc"), &t.remote);
  ASSERT_EQ(t.Write(f), 0);
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A directory that is not there: nothing is written.
  EXPECT_EQ(t.Write(dir.path() + "/none/qrt.task"), -1);
  EXPECT_EQ(qrerrno, QRE_FILE_SYS);
}

// A writer killed part way, at whatever byte, leaves the old file and
// nothing beside it.
TEST(TaskFile, AKilledWriterLeavesNothingBehind) {
  TempDir dir, scratch;
  const std::string f = dir.path() + "/qrt.task";
  const std::string old = "Begin LocalTasks\nls\nEnd LocalTasks\n";
  Put(f, old);
  Tables t;
  for (int i = 0; i < 200; ++i) {
    const std::string task = "task" + std::to_string(i);
    inserttask_(const_cast<char*>(task.c_str()), &t.remote);
  }
  ASSERT_EQ(t.Write(scratch.path() + "/qrt.task"), 0);
  const off_t size = static_cast<off_t>(ovxtest::ReadFile(scratch.path() + "/qrt.task").value_or("").size());
  ASSERT_GT(size, 2000);
  EXPECT_EQ(ovxtest::KillAlongTheWay(size, 25, [&] { return t.Write(f); },
                                     [&] {
                                       EXPECT_EQ(ovxtest::Entries(dir.path()), (Strings{"qrt.task"}));
                                       EXPECT_EQ(ovxtest::ReadFile(f).value_or(""), old);
                                     }),
            25);
}

TEST(TaskTable, InsertDeleteAndSeparator) {
  Tables t;
  ASSERT_EQ(inserttask_(const_cast<char*>("sim/swp>100"), &t.remote), 0);
  ASSERT_EQ(inserttask_(const_cast<char*>("sim/mem>5"), &t.remote), 0);
  ASSERT_EQ(inserttask_(const_cast<char*>("cc/"), &t.remote), 0);
  EXPECT_EQ(List(&t.remote), (Strings{"cc", "sim/mem>5"}));
  EXPECT_EQ(deletetask_(const_cast<char*>("sim/whatever"), &t.remote), 0);
  qrerrno = 0;
  EXPECT_EQ(deletetask_(const_cast<char*>("sim"), &t.remote), -1);
  EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
  EXPECT_EQ(inserttask_(nullptr, &t.remote), -1);
  char** untouched = reinterpret_cast<char**>(&t);
  char** list = untouched;
  Tables empty;
  EXPECT_EQ(listtask_(&list, &empty.local, 1), 0);
  EXPECT_EQ(list, untouched);
  ovxtest::ScopedEnv trs("QRT_TRS", ":");
  ASSERT_EQ(inserttask_(const_cast<char*>("a/b:swp>1"), &t.local), 0);
  EXPECT_EQ(List(&t.local), (Strings{"a/b:swp>1"}));
}

// A configuration in |dir|: qrt.conf naming |dir| as the configuration
// directory, and the environment pointing at it, for a child's scope.
void Configure(const TempDir& dir, const TempDir& home) {
  Put(dir.path() + "/qrt.conf", "QRT_CONFDIR=" + dir.path() + "\nQRT_SERVERDIR=/s\nQRT_ENABLE_OVX=n\n");
  setenv("QRT_ENVDIR", dir.path().c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("QRT_TRS");
}

TEST(TaskLists, ThreeFilesInOrderQueriesAndEdits) {
  TempDir conf, home;
  Put(conf.path() + "/qrt.task",
      "Begin LocalTasks\nls\nrm\nEnd LocalTasks\n"
      "Begin RemoteTasks\n+ \"sim/swp>100\"\ncc\nEnd RemoteTasks\n");
  Put(conf.path() + "/qrt.task.alpha", "Begin RemoteTasks\n\"sim/mem>5\"\n-cc\nEnd RemoteTasks\n");
  Put(home.path() + "/.qrttask", "Begin LocalTasks\n-rm\nEnd LocalTasks\nBegin RemoteTasks\n+ make\nEnd RemoteTasks\n");
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    Configure(conf, home);
    char* req = nullptr;
    // The cluster file overrides the cluster-wide one; the user's file both.
    EXPECT_EQ(qr_eligible_wrap(const_cast<char*>("/usr/bin/sim"), &req, const_cast<char*>("alpha"), 1), 1);
    EXPECT_STREQ(req, "mem>5");
    std::free(req);
    EXPECT_EQ(qr_eligible(const_cast<char*>("cc"), nullptr, 1), 0);
    EXPECT_EQ(qr_eligible(const_cast<char*>("make"), nullptr, 1), 1);
    EXPECT_EQ(qr_eligible(const_cast<char*>("unlisted"), nullptr, 1), 0);
    EXPECT_EQ(qr_eligible(const_cast<char*>("unlisted"), nullptr, 2), 1);
    EXPECT_EQ(qr_eligible(const_cast<char*>("ls"), nullptr, 2), 0);
    EXPECT_EQ(qr_eligible(const_cast<char*>("rm"), nullptr, 2), 1);
    EXPECT_EQ(qr_eligible(nullptr, nullptr, 2), 0);
    // A caller's buffer is emptied and gets nothing.
    char buf[16] = "stale";
    char* bufp = buf;
    EXPECT_EQ(qr_eligible(const_cast<char*>("sim"), &bufp, 1), 1);
    EXPECT_STREQ(buf, "");
    char* rq = qr_resreq(const_cast<char*>("sim"));
    EXPECT_STREQ(rq, "mem>5");
    std::free(rq);
    EXPECT_EQ(qr_resreq(const_cast<char*>("make")), nullptr);
    char** list = nullptr;
    EXPECT_EQ(qr_listrtask(&list, 1), 2);
    EXPECT_EQ(Strings(list, list + 2), (Strings{"make", "sim/mem>5"}));
    EXPECT_EQ(list[2], nullptr);
    // Edits.
    EXPECT_EQ(qr_insertltask(const_cast<char*>("vi")), 0);
    EXPECT_EQ(qr_listltask(&list, 1), 2);
    EXPECT_EQ(Strings(list, list + 2), (Strings{"ls", "vi"}));
    EXPECT_EQ(qr_deletertask(const_cast<char*>("make")), 0);
    EXPECT_EQ(qr_deletertask(const_cast<char*>("make")), -1);
    EXPECT_EQ(qrerrno, QRE_BAD_ARGS);
    EXPECT_EQ(qr_deleteltask(const_cast<char*>("vi")), 0);
    EXPECT_EQ(qr_insertrtask(const_cast<char*>("gcc")), 0);
    // A requirement needs the daemon's check; with no daemon to ask the
    // insert fails and the list stays as it was.
    EXPECT_EQ(qr_insertrtask(const_cast<char*>("ld/swp>1")), -1);
    EXPECT_EQ(qr_listrtask(&list, 1), 2);
    EXPECT_EQ(Strings(list, list + 2), (Strings{"gcc", "sim/mem>5"}));
    // After the release the files are read again, as they are now.
    EXPECT_EQ(cleanupTaskTabs(), 0);
    EXPECT_EQ(cleanupTaskTabs(), 0);
    Put(home.path() + "/.qrttask", "Begin RemoteTasks\n+ \"ld/swp>2\"\nEnd RemoteTasks\n");
    EXPECT_EQ(qr_eligible(const_cast<char*>("ld"), nullptr, 1), 1);
    EXPECT_EQ(qr_eligible(const_cast<char*>("gcc"), nullptr, 1), 0);
    EXPECT_EQ(qr_listrtask(&list, 1), 3);
    EXPECT_EQ(Strings(list, list + 3), (Strings{"cc", "ld/swp>2", "sim/swp>100"}));
    cleanupTaskTabs();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(TaskLists, SeparatorFromTheEnvironment) {
  TempDir conf, home;
  Put(conf.path() + "/qrt.task", "Begin RemoteTasks\n+ \"sim:swp>100\"\n\"/usr/bin/cc\"\nEnd RemoteTasks\n");
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    Configure(conf, home);
    setenv("QRT_TRS", ":", 1);
    char* req = nullptr;
    EXPECT_EQ(qr_eligible(const_cast<char*>("sim"), &req, 1), 1);
    EXPECT_STREQ(req, "swp>100");
    std::free(req);
    // With a separator of its own the whole name is looked up.
    EXPECT_EQ(qr_eligible(const_cast<char*>("/usr/bin/sim"), nullptr, 1), 0);
    EXPECT_EQ(qr_eligible(const_cast<char*>("/usr/bin/cc"), nullptr, 1), 1);
    cleanupTaskTabs();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(TaskLists, NoFileFailsEveryCall) {
  TempDir conf, home;
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    Configure(conf, home);
    EXPECT_EQ(qr_eligible(const_cast<char*>("sim"), nullptr, 2), 0);
    char** list = nullptr;
    qrerrno = 0;
    EXPECT_EQ(qr_listrtask(&list, 0), -1);
    EXPECT_EQ(qrerrno, QRE_BAD_TASKF);
    EXPECT_EQ(qr_insertltask(const_cast<char*>("vi")), -1);
    // A file that appears later is read at the next call.
    Put(conf.path() + "/qrt.task", "Begin LocalTasks\nvi\nEnd LocalTasks\n");
    EXPECT_EQ(qr_listltask(&list, 0), 1);
    cleanupTaskTabs();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
