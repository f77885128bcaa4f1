// lib.profile.cpp: the function profiler: configuration, enter and leave
// hooks, per-thread call-path records and the PROFILE report.
#include "lib.profile.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hTab.h"
#include "lib.logmask.h"
#include "lib.misc.h"
#include "lib.osal.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "internal.h"

// Times instrumented calls by thread and call path and writes the totals to a log at intervals. An
// enter hook pushes a site's address on the calling thread's stack; the matching leave hook turns
// the whole stack into a key, adds the measured times to the record under that key and pops one
// entry. A dump detaches the threads' record tables while holding profileLock and prints their
// path lines after releasing it, so the hooks need not wait for those lines. Profiling starts with
// funcProfile_init, which also starts the dump thread, and is tied to one process id: a forked
// child that calls a hook finds it switched off.
int funcProfileTimeLevel = 5;
int funcProfileInterval = 300;
float funcProfileThreshold = 0.01f;
int funcProfileLogLevel = LOG_INFO;
funcProfileLogFunc_t funcProfileLogFunc = qr_syslog;
int funcProfileEnabled = 0;
time_t funcProfileStartTime = 0;
pid_t myPid = 0;

namespace ovx {

namespace {

// Start value of a new record's minimum. It lies above the largest 32-bit signed value, so a first
// sample of 1500 replaces it at once.
constexpr int64_t kNewMinimum = 2147483648LL;
constexpr int kNameSlots = 100;
constexpr int kThreadSlots = 100;
constexpr int kPathSlots = 1000;
// A name with its "#" in the path text is cut to this many characters.
constexpr size_t kPathNameLen = 126;

// Times in microseconds, as the leave hook receives them. They are divided by 1000 only when a
// report is printed.
struct funcProfileTime {
  int64_t min;
  int64_t max;
  int64_t total;
};

// The totals of one call path. The stack is the record's own copy of the site addresses, outermost
// first, so it stays usable after the thread's live stack has changed or been freed.
struct funcProfileData {
  int nStack;
  int **stack;
  int count;
  funcProfileTime rtime;
  funcProfileTime utime;
  funcProfileTime stime;
};

// One thread's open calls and finished records. The stack holds nStack used entries out of
// maxStack. The profileData table belongs to this struct until a dump takes it, and it can be null
// when memory ran out.
struct threadData {
  int64_t tid;
  int nStack;
  int maxStack;
  int **stack;
  hTab *profileData;
  // Enters whose push failed for want of memory; their leaves only drop
  // this count, so the stack stays aligned with the caller's nesting.
  int nLost;
};

// Maps the printed address of a site's marker to its display name. It outlives dumps and clears,
// because a site whose marker is already 1 does not register its name again.
hTab funcNameTab;
hTab threadTab;
TS_MUTEX_T profileLock = nullptr;

// The thread found last, which spares a table lookup when one thread calls the hooks repeatedly.
// It is read and written with profileLock held, and must be forgotten before thread data is freed,
// or it would point to released memory.
long cachedTid = 0;
threadData *cachedThread = nullptr;

// What the hooks themselves have cost since the last reset, with times in milliseconds.
struct Overhead {
  int count;
  double rtime;
  double utime;
  double stime;
};
Overhead overhead;

void FreePathRecord(void *p) {
  auto *rec = static_cast<funcProfileData *>(p);
  std::free(rec->stack);
  std::free(rec);
}

// Returns null both when the table struct cannot be allocated and when its set-up fails, so
// callers need to test only the pointer.
hTab *NewPathTable() {
  auto *t = static_cast<hTab *>(std::malloc(sizeof(hTab)));
  if (t == nullptr) return nullptr;
  h_initTab_(t, kPathSlots);
  if (!h_tabReady_(t)) {
    std::free(t);
    return nullptr;
  }
  return t;
}

void FreePathTable(hTab *t) {
  if (t == nullptr) return;
  h_freeTab_(t, FreePathRecord);
  std::free(t);
}

// Also serves for half-built thread data: a null table is skipped and freeing a null stack does
// nothing.
void FreeThread(void *p) {
  auto *td = static_cast<threadData *>(p);
  FreePathTable(td->profileData);
  std::free(td->stack);
  std::free(td);
}

void Forget() {
  cachedTid = 0;
  cachedThread = nullptr;
}

std::string Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut to 63 characters, which is ample for the single address or number that the
// callers here format.
std::string Printf(const char *fmt, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return n > 0 ? std::string(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1)
               : std::string();
}

// The key uses addresses, not names, so two sites that share a name keep separate paths. Sites at
// 0x10 and 0x20, the second called from the first, give "0x10#0x20#". A recursive call gets a
// longer key and therefore its own record.
std::string PathKey(int *const *stack, int n) {
  std::string key;
  for (int i = 0; i < n; ++i) key += Printf("%p#", static_cast<void *>(stack[i]));
  return key;
}

// FindThread returns the calling thread's data, creating it when |create|;
// null when absent or out of memory.
threadData *FindThread(bool create) {
  long tid = ts_current_thread_id();
  // A cached id of 0 means nothing is cached, so only positive ids take this short cut.
  if (tid > 0 && cachedThread != nullptr && cachedTid == tid) return cachedThread;
  std::string key = Printf("%ld", tid);
  threadData *td = nullptr;
  if (hEnt *e = h_getEnt_(&threadTab, key.c_str())) {
    td = static_cast<threadData *>(e->hData);
  } else if (create) {
    td = static_cast<threadData *>(std::calloc(1, sizeof(threadData)));
    if (td == nullptr) return nullptr;
    td->tid = tid;
    td->profileData = NewPathTable();
    hEnt *ne = td->profileData != nullptr ? h_addEnt_(&threadTab, key.c_str(), nullptr) : nullptr;
    if (ne == nullptr) {
      FreeThread(td);
      return nullptr;
    }
    ne->hData = td;
  }
  if (td != nullptr && tid > 0) {
    cachedTid = tid;
    cachedThread = td;
  }
  return td;
}

// AddOverhead charges one hook call that began at |start|.
void AddOverhead(const ClockReading &start) {
  // The end is read before the lock is taken, so waiting here is not charged. Waiting for the lock
  // inside the hook is charged, because the hook reads its start time before locking.
  const ClockReading end = ReadClock();
  ts_mutex_lock(&profileLock);
  overhead.count++;
  overhead.rtime += static_cast<double>(end.real - start.real) / 1000.0;
  overhead.utime += static_cast<double>(end.user - start.user) / 1000.0;
  overhead.stime += static_cast<double>(end.sys - start.sys) / 1000.0;
  ts_mutex_unlock(&profileLock);
}

void AddTime(funcProfileTime *t, long v) {
  t->total += v;
  if (v > t->max) t->max = v;
  if (v < t->min) t->min = v;
}

// SiteName copies |name| with "#" as "!" and blanks as "_", so that names
// cannot break the "#"-separated path text.
char *SiteName(const char *name) {
  char *copy = strdup(name);
  if (copy == nullptr) return nullptr;
  for (char *p = copy; *p != '\0'; ++p) {
    if (*p == '#') *p = '!';
    else if (*p == ' ') *p = '_';
  }
  return copy;
}

// A site registers its name at its first leave. If a dump comes while an outer site is still in
// its first call, the inner paths already recorded show "<?>" for that outer site.
const char *NameOf(int *addr) {
  hEnt *e = h_getEnt_(&funcNameTab, Printf("%p", static_cast<void *>(addr)).c_str());
  return e != nullptr && e->hData != nullptr ? static_cast<const char *>(e->hData) : "<?>";
}

void ReportThread(hTab *paths, int64_t tid, time_t start, time_t end) {
  // The limit is in microseconds: an interval of 300 seconds at a threshold of 0.01 gives about
  // 3000000, so paths with less than 3 seconds of total real time are left out.
  double limit = static_cast<double>(end - start) * 1000000.0 * funcProfileThreshold;
  sTab it;
  for (hEnt *e = h_firstEnt_(paths, &it); e != nullptr; e = h_nextEnt_(&it)) {
    auto *rec = static_cast<funcProfileData *>(e->hData);
    if (rec == nullptr || rec->count <= 0 || rec->nStack <= 0) continue;
    if (static_cast<double>(rec->rtime.total) < limit) continue;
    std::string path;
    for (int i = 0; i < rec->nStack; ++i) {
      std::string part = std::string(NameOf(rec->stack[i])) + "#";
      if (part.size() > kPathNameLen) part.resize(kPathNameLen);
      path += part;
    }
    if (!path.empty() && path.back() == '#') path.pop_back();
    auto ms = [](int64_t us) { return static_cast<long>(us / 1000); };
    // Divides by the count first and then converts to milliseconds: 4500000 microseconds over 3
    // calls is printed as 1500. Fractions of a millisecond are dropped.
    auto avg = [rec](const funcProfileTime &t) { return static_cast<long>(t.total / rec->count / 1000); };
    funcProfileLogFunc(funcProfileLogLevel,
                       "PROFILE \"%s\": %d %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %d \"%s\"",
                       NameOf(rec->stack[rec->nStack - 1]), rec->count, ms(rec->rtime.min),
                       ms(rec->rtime.max), avg(rec->rtime), ms(rec->rtime.total), ms(rec->utime.min),
                       ms(rec->utime.max), avg(rec->utime), ms(rec->utime.total), ms(rec->stime.min),
                       ms(rec->stime.max), avg(rec->stime), ms(rec->stime.total), static_cast<long>(start),
                       static_cast<long>(end), static_cast<long>(tid), rec->nStack, path.c_str());
  }
}

// TurnOn makes fresh thread data (a forked child may hold its parent's) and
// keeps any names already registered, since the markers stay set.
void TurnOn() {
  // The old thread data must go before the table is set up again, and the cached pointer is
  // cleared for the same reason.
  if (h_tabReady_(&threadTab)) h_freeTab_(&threadTab, FreeThread);
  if (!h_tabReady_(&funcNameTab)) h_initTab_(&funcNameTab, kNameSlots);
  h_initTab_(&threadTab, kThreadSlots);
  Forget();
  overhead = Overhead{};
  funcProfileStartTime = ovx::Now();
  funcProfileEnabled = 1;
}

}  // namespace
}  // namespace ovx

using namespace ovx;

int funcProfile_parseConfig(const char *str, funcProfileParams *pParam, const char **msg) {
  if (str == nullptr || pParam == nullptr) return -1;
  *pParam = funcProfileParams{};
  if (strcasecmp(str, "n") == 0) return 0;
  // Settings are collected in a local copy, so a bad pair late in the text leaves the caller's
  // struct cleared, not half filled.
  funcProfileParams p{};
  p.flags = FUNC_PROFILE_ENABLE;
  if (strcasecmp(str, "y") == 0) {
    *pParam = p;
    return 0;
  }
  std::string text(str);
  // The word reader moves this cursor through the text's own buffer, so the string must stay alive
  // and unchanged until the loop ends. Brackets count as separators like blanks: "INTERVAL[60]"
  // yields the words INTERVAL and 60.
  char *cursor = text.data();
  const char *error = nullptr;
  static const char kSeparators[] = "[] \t";
  while (error == nullptr) {
    char *word = getNextWordSet(&cursor, kSeparators);
    if (word == nullptr) break;
    std::string key(word);  // the next call reuses the word buffer
    const char *value = getNextWordSet(&cursor, kSeparators);
    if (value == nullptr) {
      error = "cannot parse this expression";
    } else if (strcasecmp(key.c_str(), "TIME_LEVEL") == 0) {
      // atoi returns 0 for text that does not start with a number, so the range test below rejects
      // that too. A value such as "5x" is read as 5.
      p.timeLevel = std::atoi(value);
      p.flags |= FUNC_PROFILE_TIMELEVEL;
      if (p.timeLevel < 1) error = "TIME_LEVEL must be an integer greater than 0";
    } else if (strcasecmp(key.c_str(), "INTERVAL") == 0) {
      p.interval = std::atoi(value);
      p.flags |= FUNC_PROFILE_INTERVAL;
      if (p.interval < 1) error = "INTERVAL must be an integer (seconds) greater than 0";
    } else if (strcasecmp(key.c_str(), "THRESHOLD") == 0) {
      p.threshold = my_atof(value, 1.0f, -1.0f);
      p.flags |= FUNC_PROFILE_THRESHOLD;
      // my_atof answers 2147483648.0 outside (-1, 1).
      if (!(p.threshold >= 0.0f && p.threshold < 1.0f))
        error = "THRESHOLD must be a number less than 1.0, and no less than 0.0";
    } else if (strcasecmp(key.c_str(), "LOG_LEVEL") == 0) {
      p.flags |= FUNC_PROFILE_LOGLEVEL;
      if (parseLogLevel(value, &p.logLevel) != 0) error = "unknown value for LOG_LEVEL";
    } else {
      error = "cannot parse this expression";
    }
  }
  if (error != nullptr) {
    if (msg != nullptr) *msg = error;
    return -1;
  }
  *pParam = p;
  return 0;
}

int funcProfile_init(funcProfileParams *pParam) {
  static const char fname[] = "funcProfile_init";
  if (pParam == nullptr) {
    qr_syslog(LOG_DEBUG, "%s: function called with NULL input", fname);
    return -1;
  }
  // This must be asked before myPid is updated below. With the order reversed, a forked child
  // would pass for already enabled and would get neither fresh thread data nor a dump thread of
  // its own.
  bool on = funcProfile_enabled() != 0;
  bool enable = (pParam->flags & FUNC_PROFILE_ENABLE) != 0;
  if (!enable && !on) {
    qr_syslog(LOG_INFO, "%s: function profiler is not enabled", fname);
    return 0;
  }
  ts_mutex_lock(&profileLock);
  myPid = getpid();
  if (enable) {
    int f = pParam->flags;
    // All ranges are tested before the first setting is stored, so a refused call changes none of
    // them. The threshold test is written as a negated range so that a NaN fails it as well.
    if (((f & FUNC_PROFILE_TIMELEVEL) && pParam->timeLevel < 0) ||
        ((f & FUNC_PROFILE_INTERVAL) && pParam->interval < 0) ||
        ((f & FUNC_PROFILE_THRESHOLD) && !(pParam->threshold >= 0.0f && pParam->threshold < 1.0f))) {
      ts_mutex_unlock(&profileLock);
      return -1;
    }
    if (f & FUNC_PROFILE_TIMELEVEL) funcProfileTimeLevel = pParam->timeLevel;
    if (f & FUNC_PROFILE_INTERVAL) funcProfileInterval = pParam->interval;
    if (f & FUNC_PROFILE_THRESHOLD) funcProfileThreshold = pParam->threshold;
    if (f & FUNC_PROFILE_LOGLEVEL) funcProfileLogLevel = pParam->logLevel;
    // A null writer would crash the first dump; it means the default.
    if (f & FUNC_PROFILE_LOGFUNC)
      funcProfileLogFunc = pParam->logfunc != nullptr ? pParam->logfunc : qr_syslog;
    // Only the change from off to on resets the data and starts a dump thread. A later call in the
    // same process just replaces settings, so a second dump thread is not started.
    if (!on) {
      TurnOn();
      TS_THREAD_T thread = nullptr;
      ts_thread_create(&thread, perodicProfileDump, nullptr);
    }
  } else {
    qr_syslog(LOG_WARNING, "%s: You must restart the process to disable function profiling", fname);
  }
  // The log level is not range-checked above, so the name can be null here and is then printed as
  // "<unknown>".
  const char *level = convertInt2StrLogMask(funcProfileLogLevel);
  qr_syslog(LOG_INFO,
            "%s: function profiler initialized with TIME_LEVEL=<%d>, INTERVAL=<%d>, THRESHOLD=<%f>, "
            "LOG_LEVEL=<%s>",
            fname, funcProfileTimeLevel, funcProfileInterval, static_cast<double>(funcProfileThreshold),
            level != nullptr ? level : "<unknown>");
  ts_mutex_unlock(&profileLock);
  return 0;
}

// Compares process ids because a fork copies the enabled flag but not the dump thread. The child
// therefore turns its own copy of the flag off at its first call here.
int funcProfile_enabled(void) {
  if (funcProfileEnabled && getpid() != myPid) funcProfileEnabled = 0;
  return funcProfileEnabled;
}

// With the start value 5, levels 0 to 4 are tracked and 5 is not. The enter and leave hooks do not
// test the level again, so a call already entered is still closed normally if the setting changes
// meanwhile.
int funcProfile_trackTime(int level) {
  return funcProfile_enabled() && level < funcProfileTimeLevel ? 1 : 0;
}

void funcProfile_enterFunc(int *addr) {
  if (!funcProfile_enabled()) return;
  const ClockReading start = ReadClock();
  ts_mutex_lock(&profileLock);
  if (threadData *td = FindThread(true)) {
    if (td->nStack == td->maxStack) {
      // Capacity grows from 0 to 100, then 300, then 700. If realloc fails, the old stack remains
      // valid and unchanged.
      int cap = td->maxStack * 2 + 100;
      auto *grown = static_cast<int **>(std::realloc(td->stack, sizeof(int *) * static_cast<size_t>(cap)));
      if (grown != nullptr) {
        td->stack = grown;
        td->maxStack = cap;
      }
    }
    if (td->nStack < td->maxStack) td->stack[td->nStack++] = addr;
    else td->nLost++;
  }
  ts_mutex_unlock(&profileLock);
  AddOverhead(start);
}

// The path comes from the thread's stack, while the address passed here serves only to register
// the name. Enters and leaves must therefore nest strictly within a thread, or times are added to
// the wrong path.
void funcProfile_leaveFunc(int *addr, const char *name, long rtime, long utime, long stime) {
  if (!funcProfile_enabled()) return;
  const ClockReading start = ReadClock();
  ts_mutex_lock(&profileLock);
  // The marker becomes 1 only once the name is stored. After a failed allocation it stays 0, and
  // the next leave of this site tries again.
  if (addr != nullptr && *addr == 0 && name != nullptr) {
    std::string key = Printf("%p", static_cast<void *>(addr));
    hEnt *e = h_addEnt_(&funcNameTab, key.c_str(), nullptr);
    if (e != nullptr && e->hData == nullptr) e->hData = SiteName(name);
    if (e != nullptr && e->hData != nullptr) *addr = 1;
  }
  threadData *td = FindThread(false);
  // No data exists for this thread, for example when a clear dropped it while the call was open,
  // so there is nothing to record or pop.
  if (td == nullptr) {
    ts_mutex_unlock(&profileLock);
    return;
  }
  if (td->nLost > 0) {
    td->nLost--;
  } else if (td->nStack > 0) {
    if (td->profileData == nullptr) td->profileData = NewPathTable();
    // The key is built before the pop at the end of this branch, so it includes the site that is
    // being left.
    std::string key = PathKey(td->stack, td->nStack);
    hEnt *e = td->profileData != nullptr ? h_addEnt_(td->profileData, key.c_str(), nullptr) : nullptr;
    auto *rec = e != nullptr ? static_cast<funcProfileData *>(e->hData) : nullptr;
    if (e != nullptr && rec == nullptr) {
      rec = static_cast<funcProfileData *>(std::calloc(1, sizeof(funcProfileData)));
      int **copy = static_cast<int **>(std::malloc(sizeof(int *) * static_cast<size_t>(td->nStack)));
      if (rec == nullptr || copy == nullptr) {
        std::free(rec);
        std::free(copy);
        // The entry was just added and has no record, so it is removed again; the next leave on
        // this path can then start afresh.
        h_delEnt_(td->profileData, e);
        rec = nullptr;
      } else {
        std::memcpy(copy, td->stack, sizeof(int *) * static_cast<size_t>(td->nStack));
        rec->nStack = td->nStack;
        rec->stack = copy;
        // Only the minimums need a start value; calloc has already set the maximums, totals and
        // count to 0.
        rec->rtime.min = rec->utime.min = rec->stime.min = kNewMinimum;
        e->hData = rec;
      }
    }
    if (rec != nullptr) {
      AddTime(&rec->rtime, rtime);
      AddTime(&rec->utime, utime);
      AddTime(&rec->stime, stime);
      rec->count++;
    }
    td->nStack--;
  }
  ts_mutex_unlock(&profileLock);
  AddOverhead(start);
}

int funcProfile_dump(void) {
  static const char fname[] = "funcProfile_dump";
  if (!funcProfile_enabled()) return -1;
  ts_mutex_lock(&profileLock);
  // The loop below may free the thread data that the cache points to.
  Forget();
  // Returning here leaves the start time as it was, so an idle stretch becomes part of the next
  // reported interval.
  if (h_TabEmpty_(&threadTab)) {
    ts_mutex_unlock(&profileLock);
    return 0;
  }
  struct Snapshot {
    int64_t tid;
    hTab *paths;
  };
  std::vector<Snapshot> snaps;
  sTab it;
  for (hEnt *e = h_firstEnt_(&threadTab, &it); e != nullptr; e = h_nextEnt_(&it)) {
    auto *td = static_cast<threadData *>(e->hData);
    // The id is copied along with the table because the thread data itself may be freed a few
    // lines below.
    snaps.push_back({td->tid, td->profileData});
    td->profileData = nullptr;
    // A thread with no open calls is dropped entirely, so finished threads do not pile up. If it
    // is still running, its next enter creates new data. A thread with open calls keeps its stack,
    // and those calls are counted in the interval in which they end.
    if (td->nStack == 0 && td->nLost == 0) {
      h_rmEnt_(&threadTab, e);
      FreeThread(td);
      continue;
    }
    // Without a table (memory exhausted) the next leave tries again.
    td->profileData = NewPathTable();
  }
  time_t start = funcProfileStartTime;
  time_t end = ovx::Now();
  funcProfileStartTime = end;
  // Both sides are in milliseconds: 300 seconds at a threshold of 0.01 gives about 3000, so the
  // line appears when the hooks took more than 3 seconds of real time in total.
  if (overhead.rtime > static_cast<double>(end - start) * 1000.0 * funcProfileThreshold) {
    funcProfileLogFunc(funcProfileLogLevel, "%s: profiling overhead: count=%d rtime=%f utime=%f stime=%f",
                       fname, overhead.count, overhead.rtime, overhead.utime, overhead.stime);
  }
  overhead = Overhead{};
  ts_mutex_unlock(&profileLock);
  for (Snapshot &s : snaps) {
    if (s.paths == nullptr) continue;
    ReportThread(s.paths, s.tid, start, end);
    FreePathTable(s.paths);
  }
  return 0;
}

int funcProfile_clear(void) {
  // Set before the enabled test, unlike in funcProfile_init: a forked child that calls this before
  // any other profiler function keeps profiling on under its own id. Once the test has turned the
  // flag off, this call does not turn it on again.
  myPid = getpid();
  if (!funcProfile_enabled()) return -1;
  ts_mutex_lock(&profileLock);
  Forget();
  if (!h_TabEmpty_(&threadTab)) {
    // Open calls lose their stacks here. Their later leaves find no thread data or an empty stack
    // and record nothing.
    h_freeTab_(&threadTab, FreeThread);
    h_initTab_(&threadTab, kThreadSlots);
    funcProfileStartTime = ovx::Now();
    overhead = Overhead{};
  }
  ts_mutex_unlock(&profileLock);
  return 0;
}

void *perodicProfileDump(void *) {
  for (;;) {
    time_t begin = time(nullptr);
    // A signal can end sleep early, so the time waited is measured again and only the remainder is
    // slept. The interval is also read again on each pass, so a new setting takes effect when the
    // current sleep ends.
    for (;;) {
      time_t waited = time(nullptr) - begin;
      if (waited >= funcProfileInterval) break;
      sleep(static_cast<unsigned>(funcProfileInterval - waited));
    }
    funcProfile_dump();
  }
  return nullptr;
}
