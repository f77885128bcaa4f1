// Remote and local task lists: the task-file reader and writer, the tables'
// operations, the loading of the three task files and the public queries.
#include "lib.tasklist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.initenv.h"
#include "lib.misc.h"
#include "lib.params.h"
#include "lib.readers.h"
#include "lib.words.h"
#include "ovx_alloc.h"
#include "ovx_fd.h"
#include "lib.vaqquery.h"
#include "vaqout.h"

namespace {

// Paths of the task files are built in a buffer of this size; one that does
// not fit is skipped.
constexpr size_t kPathSize = 1024;

// Both tables are zeroed statics, so slotPtr stays null until the first h_initTab_, and FreeTable
// relies on that to skip a table not yet set up.
hTab rtaskTable;
hTab ltaskTable;
bool listsLoaded = false;
bool firstLoad = true;
// The array last handed out by listtask_, null-terminated. Remote and local listings share it, so
// a new listing of either kind replaces it.
char** keptList = nullptr;

// The environment is read at each call, so a process that changes QRT_TRS also changes how later
// task strings are split and joined. With QRT_TRS set to ":@" the separator is ':'.
char Separator() {
  const char* trs = std::getenv("QRT_TRS");
  return trs != nullptr && trs[0] != '\0' ? trs[0] : '/';
}

bool HaveTrs() {
  const char* trs = std::getenv("QRT_TRS");
  return trs != nullptr && trs[0] != '\0';
}

void ReleaseKept() {
  if (keptList == nullptr) return;
  // The walk stops at the first null, so it also releases an array that listtask_ had filled only
  // in part.
  for (char** p = keptList; *p != nullptr; ++p) std::free(*p);
  std::free(keptList);
  keptList = nullptr;
}

// FreeValues releases the tables' values (heap requirements or null).
void FreeTable(hTab* t) {
  if (t->slotPtr != nullptr) h_freeTab_(t, nullptr);
}

// Rebuilds both tables from empty and applies the files from the general to the personal, so
// $HOME/.qrttask has the last word. One file read to its end is enough for success. On failure
// listsLoaded stays false and the next EnsureLoaded tries again.
int InitTaskLists(const char* clustername) {
  if (!firstLoad) {
    FreeTable(&rtaskTable);
    FreeTable(&ltaskTable);
  }
  firstLoad = false;
  listsLoaded = false;
  h_initTab_(&rtaskTable, 0);
  h_initTab_(&ltaskTable, 0);
  if (initenv_(nullptr, nullptr) < 0) return -1;
  const char* confdir = genParams_[GP_QRT_CONFDIR].paramValue;
  const char* cluster = clustername;
  if (cluster == nullptr) cluster = qr_getclustername();
  const char* home = std::getenv("HOME");
  char path[kPathSize];
  auto apply = [&path](int n) {
    // n is the length snprintf wanted: negative on error, and 1024 or more when the path was cut.
    // The length test must come before access, which would otherwise probe a truncated path.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || access(path, R_OK) != 0) return;
    if (readtaskfile_(path, nullptr, nullptr, &ltaskTable, &rtaskTable, 0) == 0) listsLoaded = true;
  };
  if (confdir != nullptr) {
    apply(std::snprintf(path, sizeof path, "%s/qrt.task", confdir));
    if (cluster != nullptr) apply(std::snprintf(path, sizeof path, "%s/qrt.task.%s", confdir, cluster));
  }
  if (home != nullptr) apply(std::snprintf(path, sizeof path, "%s/.qrttask", home));
  if (!listsLoaded) {
    qrerrno = QRE_BAD_TASKF;
    return -1;
  }
  return 0;
}

// The cluster name matters only when a load is due; once the lists are loaded, a different name
// does not reload them.
bool EnsureLoaded(const char* clustername) { return listsLoaded || InitTaskLists(clustername) == 0; }

// Entry reads a section's next item: a word in LocalTasks, a word or a
// double-quoted value in RemoteTasks.
char* Item(char** line, bool remote) { return remote ? getNextValueQ_(line, '"', '"') : getNextWord_(line); }

// TaskText is the text of a task file as it is built.
class TaskText {
 public:
  ~TaskText() { std::free(p_); }
  TaskText() = default;
  TaskText(const TaskText&) = delete;
  TaskText& operator=(const TaskText&) = delete;
  // Appends up to three pieces, or none of them when memory runs out, in which case the earlier
  // text stays intact. No terminator is stored, so readers must go by size().
  bool Add(const char* a, const char* b = "", const char* c = "") {
    const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    if (n_ + la + lb + lc > cap_) {
      // Capacity starts at 4096 and doubles until the text fits: with 4000 bytes held and 200 to
      // add, 4200 exceeds 4096 and the buffer grows to 8192.
      size_t cap = cap_ == 0 ? 4096 : cap_;
      while (cap < n_ + la + lb + lc) cap *= 2;
      void* grown = ovx::Realloc(p_, cap);
      if (grown == nullptr) return false;
      p_ = static_cast<char*>(grown);
      cap_ = cap;
    }
    std::memcpy(p_ + n_, a, la);
    std::memcpy(p_ + n_ + la, b, lb);
    std::memcpy(p_ + n_ + la + lb, c, lc);
    n_ += la + lb + lc;
    return true;
  }
  const char* data() const { return p_ != nullptr ? p_ : ""; }
  size_t size() const { return n_; }

 private:
  char* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// Readable says whether an entry reads back as written: a word must hold
// no white space; a quoted value is read as words joined by single blanks.
// Neither may hold what the line reader or the value reader takes for
// syntax: '#' starts a comment outside quotes, a backslash escapes, a
// double quote ends the value.
bool Readable(const char* s, bool quoted) {
  if (s == nullptr || s[0] == '\0') return false;
  const size_t n = std::strlen(s);
  if (quoted && (s[0] == ' ' || s[n - 1] == ' ')) return false;
  for (size_t i = 0; i < n; ++i) {
    // The unsigned cast keeps bytes from 0x80 up out of the control-character test where char is
    // signed, so names outside ASCII pass.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '#') return false;
    // Tabs and newlines were refused above, leaving the blank as the one white space to judge. In
    // a quoted value "a b" passes and "a  b" does not. Reading s[i + 1] stays in bounds because
    // the last character is followed by the terminator.
    if (c == ' ' && (!quoted || s[i + 1] == ' ')) return false;
  }
  return true;
}

// Overlaps says whether a key is both in |list| and in its minus list: the
// reader would apply the addition and then the removal, so such lists do
// not read back as written.
bool Overlaps(hTab* list, hTab* minus) {
  if (list == nullptr || minus == nullptr || list->slotPtr == nullptr || minus->slotPtr == nullptr) return false;
  sTab iter;
  // Keys are bare task names, so two entries overlap even when their requirements differ.
  for (hEnt* e = h_firstEnt_(minus, &iter); e != nullptr; e = h_nextEnt_(&iter)) {
    if (h_getEnt_(list, e->keyname) != nullptr) return true;
  }
  return false;
}

// AddList appends a list's entries as "<sign> <entry>" lines.
bool AddList(TaskText* out, hTab* table, const char* sign, bool quoted, bool* refused) {
  if (table == nullptr || table->slotPtr == nullptr) return true;
  char** list = nullptr;
  // This goes through the shared kept list, so writing a task file invalidates an array the caller
  // got from an earlier list call.
  const int n = listtask_(&list, table, 1);
  // listtask_ returns 0 both for an empty table and when memory runs out; the entry count tells
  // them apart. *refused stays false here, so writetaskfile_ reports QRE_NO_MEM.
  if (n == 0 && table->numEnts != 0) return false;
  for (int i = 0; i < n; ++i) {
    if (!Readable(list[i], quoted)) {
      *refused = true;
      return false;
    }
    // The sign is written as a word of its own, so a task named "end" or one starting with '-' is
    // read back as an entry and not as syntax.
    if (!(quoted ? out->Add(sign, " \"", list[i]) && out->Add("\"\n") : out->Add(sign, " ", list[i]) && out->Add("\n"))) {
      return false;
    }
  }
  return true;
}

// KeyCopy copies a task string and cuts the copy at the first separator:
// the copy is the key, *req the rest ("" when there is none). Null with
// qrerrno 3 for null arguments, 23 when memory runs out.
char* KeyCopy(const char* taskstr, const hTab* table, const char** req) {
  if (taskstr == nullptr || table == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return nullptr;
  }
  char* copy = putstr_(taskstr);
  if (copy == nullptr) {
    qrerrno = QRE_NO_MEM;
    return nullptr;
  }
  // *req points into the copy, so it is valid only until the caller frees the key. With '/' as
  // separator, "sort/mem>10" gives the key "sort" and the rest "mem>10".
  if (char* sep = tzk_strchr(copy, Separator()); sep != nullptr) {
    *sep = '\0';
    *req = sep + 1;
  }
  return copy;
}

}  // namespace

extern "C" {

int readtaskfile_(char* filename, hTab* minusListl, hTab* minusListr, hTab* localList, hTab* remoteList,
                  int useMinus) {
  if (filename == nullptr || localList == nullptr || remoteList == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  FILE* fp = ovx::StreamOf(ovx::OpenChecked(filename, ovx::ReadOnlyFilePolicy()).fd, "r");
  if (fp == nullptr) {
    qrerrno = QRE_FILE_SYS;
    return -1;
  }
  // The section is the reader's whole state: outside one only a Begin line is accepted, inside one
  // each line is an entry or the matching End. Sections may repeat and come in either order.
  enum Section { kNone, kLocal, kRemote } section = kNone;
  int rc = 0;
  char* line;
  while ((line = getNextLine_(fp, 1)) != nullptr) {
    if (section == kNone) {
      const char* begin = getNextWord_(&line);
      if (begin == nullptr || strcasecmp(begin, "begin") != 0) {
        rc = QRE_BAD_TASKF;
        break;
      }
      const char* name = getNextWord_(&line);
      if (name != nullptr && strcasecmp(name, "localtasks") == 0) {
        section = kLocal;
      } else if (name != nullptr && strcasecmp(name, "remotetasks") == 0) {
        section = kRemote;
      } else {
        rc = QRE_BAD_TASKF;
        break;
      }
      continue;
    }
    const bool remote = section == kRemote;
    char* item = Item(&line, remote);
    if (item == nullptr) continue;
    // Tested before the signs, so a bare "end" closes the section, while "+ end" adds a task of
    // that name.
    if (strcasecmp(item, "end") == 0) {
      const char* name = getNextWord_(&line);
      if (name == nullptr || strcasecmp(name, remote ? "remotetasks" : "localtasks") != 0) {
        rc = QRE_BAD_RESREQ;
        break;
      }
      section = kNone;
      continue;
    }
    bool minus = false;
    char* entry = item;
    // A lone sign takes the next item as its entry; otherwise the sign is the item's first
    // character and the entry starts after it. Thus "- sort" and "-sort" both remove sort.
    if ((item[0] == '+' || item[0] == '-') && item[1] == '\0') {
      minus = item[0] == '-';
      if ((entry = Item(&line, remote)) == nullptr) {
        rc = QRE_BAD_RESREQ;
        break;
      }
    } else if (item[0] == '+' || item[0] == '-') {
      minus = item[0] == '-';
      entry = item + 1;
    }
    hTab* table = remote ? remoteList : localList;
    if (!minus) {
      // A later line for the same name replaces the earlier requirement, which is how a later file
      // overrides an earlier one.
      inserttask_(entry, table);
    } else if (deletetask_(entry, table) < 0 && useMinus) {
      hTab* minusList = remote ? minusListr : minusListl;
      if (minusList != nullptr) inserttask_(entry, minusList);
    }
  }
  std::fclose(fp);
  // The end of the file inside a section is an error, but it must not hide one already found,
  // hence the test of rc.
  if (rc == 0 && section != kNone) rc = QRE_BAD_TASKF;
  if (rc != 0) {
    qrerrno = rc;
    return -1;
  }
  return 0;
}

int writetaskfile_(char* filename, hTab* minusListl, hTab* minusListr, hTab* localList, hTab* remoteList) {
  if (filename == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  // Checked before any text is built, since the additions are written ahead of the removals and a
  // shared name would be lost on reading back.
  if (Overlaps(localList, minusListl) || Overlaps(remoteList, minusListr)) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  TaskText out;
  bool refused = false;
  // The chain stops at the first failure, and the whole text exists in memory before the target
  // file is touched.
  const bool built = out.Add("Begin LocalTasks\n") && AddList(&out, localList, "+", false, &refused) &&
                     AddList(&out, minusListl, "-", false, &refused) && out.Add("End LocalTasks\n\n") &&
                     out.Add("Begin RemoteTasks\n") && AddList(&out, remoteList, "+", true, &refused) &&
                     AddList(&out, minusListr, "-", false, &refused) && out.Add("End RemoteTasks\n\n");
  if (!built) {
    qrerrno = refused ? QRE_BAD_ARGS : QRE_NO_MEM;
    return -1;
  }
  struct stat st {};
  const mode_t mode = stat(filename, &st) == 0 ? (st.st_mode & 07777) : 0644;
  ovx::ReplacementFile file;
  if (file.Replace(filename, mode, [&](ovx::ReplacementFile& f) { return f.Write(out.data(), out.size()); }) !=
      ovx::ReplacementFile::Committed::kOk) {
    qrerrno = QRE_FILE_SYS;
    return -1;
  }
  return 0;
}

int inserttask_(char* taskstr, hTab* table) {
  const char* req = "";
  char* copy = KeyCopy(taskstr, table, &req);
  if (copy == nullptr) return -1;
  char* value = nullptr;
  // The value is copied before the table is changed, so running out of memory here leaves an
  // existing entry with its old requirement.
  if (req[0] != '\0' && (value = putstr_(req)) == nullptr) {
    std::free(copy);
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  int isNew = 0;
  hEnt* ent = h_addEnt_(table, copy, &isNew);
  std::free(copy);
  if (ent == nullptr) {
    std::free(value);
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  // Only an entry that was already there has a value to release. Inserting plain "sort" over
  // "sort/mem>10" stores null and so drops the requirement.
  if (!isNew) std::free(ent->hData);
  ent->hData = value;
  return 0;
}

// Any requirement in the task string is ignored: "sort/mem>10" removes sort whatever requirement
// it holds.
int deletetask_(char* taskstr, hTab* table) {
  const char* req = "";
  char* copy = KeyCopy(taskstr, table, &req);
  if (copy == nullptr) return -1;
  hEnt* ent = h_getEnt_(table, copy);
  std::free(copy);
  if (ent == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  h_delEnt_(table, ent);
  return 0;
}

int listtask_(char*** taskList, hTab* table, int sortflag) {
  // Returning before ReleaseKept means that listing an empty table leaves the previous array
  // valid.
  if (taskList == nullptr || table == nullptr || table->slotPtr == nullptr || table->numEnts <= 0) return 0;
  ReleaseKept();
  const int n = table->numEnts;
  // The extra zeroed slot is the terminator, and the zeroed rest lets ReleaseKept clean up after a
  // failure midway.
  keptList = static_cast<char**>(ovx::Calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
  if (keptList == nullptr) return 0;
  const char sep[2] = {Separator(), '\0'};
  sTab iter;
  int i = 0;
  for (hEnt* e = h_firstEnt_(table, &iter); e != nullptr && i < n; e = h_nextEnt_(&iter), ++i) {
    const char* req = static_cast<const char*>(e->hData);
    // Key "sort" with requirement "mem" needs 4 + 1 + 3 = 8 bytes, plus one for the terminator.
    // Without a requirement no separator is counted or written.
    const size_t len = std::strlen(e->keyname) + (req != nullptr ? 1 + std::strlen(req) : 0);
    char* s = static_cast<char*>(ovx::Malloc(len + 1));
    if (s == nullptr) {
      ReleaseKept();
      return 0;
    }
    std::snprintf(s, len + 1, "%s%s%s", e->keyname, req != nullptr ? sep : "", req != nullptr ? req : "");
    keptList[i] = s;
  }
  if (sortflag != 0) {
    // Sorts the i strings actually filled in, so strcmp never meets a null slot. The order covers
    // the whole task string, requirement included.
    std::qsort(keptList, static_cast<size_t>(i), sizeof(char*),
               [](const void* a, const void* b) { return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b)); });
  }
  *taskList = keptList;
  return i;
}

// Arrays obtained from the list functions die here too, as ReleaseKept frees them.
int cleanupTaskTabs(void) {
  FreeTable(&rtaskTable);
  FreeTable(&ltaskTable);
  ReleaseKept();
  listsLoaded = false;
  return 0;
}

int qr_eligible_wrap(char* task, char** resreqstr, char* clustername, int mode) {
  // Emptied before the load, so the caller's buffer holds no stale requirement even when the lists
  // cannot be loaded.
  if (resreqstr != nullptr && *resreqstr != nullptr) (*resreqstr)[0] = '\0';
  if (!EnsureLoaded(clustername)) return 0;
  // A successful load can leave qrerrno set, for instance by a file that removes an unlisted task.
  // Clearing it lets a caller tell "not eligible" (0) from a failed load.
  qrerrno = 0;
  if (task == nullptr) return 0;
  const char* name = task;
  if (!HaveTrs()) {
    // With no QRT_TRS, "/usr/bin/sort" is looked up as "sort"; with it set, the task is looked up
    // as given.
    if (const char* slash = tzk_strrchr(task, '/'); slash != nullptr) name = slash + 1;
  }
  // In mode 2 the local list wins, even over an entry in the remote list.
  if (mode == 2 && h_getEnt_(&ltaskTable, name) != nullptr) return 0;
  hEnt* ent = h_getEnt_(&rtaskTable, name);
  if (ent != nullptr && ent->hData != nullptr && resreqstr != nullptr && *resreqstr == nullptr) {
    *resreqstr = putstr_(static_cast<const char*>(ent->hData));
  }
  return mode == 2 || ent != nullptr ? 1 : 0;
}

int qr_eligible(char* task, char** resreqstr, int mode) { return qr_eligible_wrap(task, resreqstr, nullptr, mode); }

char* qr_resreq(char* task) {
  char* req = nullptr;
  // Mode 1 demands a remote entry. A listed task without a requirement also gives null, so null
  // alone does not mean the task is ineligible.
  if (!qr_eligible(task, &req, 1)) {
    std::free(req);
    return nullptr;
  }
  return req;
}

int qr_insertrtask(char* task) {
  if (!EnsureLoaded(nullptr)) return -1;
  if (task == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  // The requirement is checked before the insert, so a refused one leaves the list unchanged. The
  // null test above must come first because this line searches the string.
  if (char* sep = tzk_strchr(task, Separator()); sep != nullptr && expSyntax_(sep + 1) < 0) return -1;
  return inserttask_(task, &rtaskTable);
}

int qr_insertltask(char* task) {
  if (!EnsureLoaded(nullptr)) return -1;
  return inserttask_(task, &ltaskTable);
}

int qr_deletertask(char* task) {
  if (!EnsureLoaded(nullptr)) return -1;
  return deletetask_(task, &rtaskTable);
}

int qr_deleteltask(char* task) {
  if (!EnsureLoaded(nullptr)) return -1;
  return deletetask_(task, &ltaskTable);
}

int qr_listrtask(char*** taskList, int sortflag) {
  if (!EnsureLoaded(nullptr)) return -1;
  return listtask_(taskList, &rtaskTable, sortflag);
}

// Shares the kept array with qr_listrtask: a caller that needs both lists must copy the first
// before asking for the second.
int qr_listltask(char*** taskList, int sortflag) {
  if (!EnsureLoaded(nullptr)) return -1;
  return listtask_(taskList, &ltaskTable, sortflag);
}

}  // extern "C"
