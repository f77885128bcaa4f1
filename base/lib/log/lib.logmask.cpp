// lib.logmask.cpp: log levels, the log mask, and the log classes.
#include "lib.logmask.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib.words.h"
#include "internal.h"
#include "lib.err.h"
#include "lib.i18n.h"
#include "lib.misc.h"
#include "nscache.h"

// Turns log settings given as text into the state that decides what is logged. A level name
// becomes a cumulative mask, which a caller installs with qr_setlogmask or SetCurLogMask and
// checkLogMask then compares against. Class names take a separate path: getLogClass_ rebuilds the
// class bits, the per-class flags and the timing level together. All of this is plain process-wide
// state without locking.
int logclass = 0;
int timinglevel = 0;

namespace {

char g_classFlags[LOG_CLASS_FLAGS];
int g_logMask = 0;  // nothing is written until a mask is set
// Holds the latest warning from getLogMask; the next warning overwrites it, so callers must not
// free it or keep the pointer.
char g_maskWarning[512];

struct Level {
  const char *name;
  int level;
};

// The # operator keeps the spelling while the second use expands to the number, so LOG_ERR yields
// {"LOG_ERR", 3}.
#define LEVEL(name) {#name, name}
constexpr Level kLevels[] = {
    LEVEL(LOG_EMERG),   LEVEL(LOG_ALERT),  LEVEL(LOG_CRIT),   LEVEL(LOG_ERR),
    LEVEL(LOG_WARNING), LEVEL(LOG_NOTICE), LEVEL(LOG_INFO),   LEVEL(LOG_DEBUG),
    LEVEL(LOG_DEBUG1),  LEVEL(LOG_DEBUG2), LEVEL(LOG_DEBUG3),
};
#undef LEVEL

struct LogClass {
  const char *name;   // LC_ name, null for classes without a bit
  const char *name2;  // LC2_ name
  uint32_t bit;
  int index;
};

#define CLASS(n) {"LC_" #n, "LC2_" #n, LC_##n, LC2_##n}
// The zero bit leaves the class mask unchanged, so such a class shows up only in the flag array.
#define CLASS2(n) {nullptr, "LC2_" #n, 0, LC2_##n}
constexpr LogClass kClasses[] = {
    CLASS(SCHED),
    CLASS(EXEC),
    CLASS(TRACE),
    CLASS(COMM),
    CLASS(XDR),
    CLASS(CHKPNT),
    CLASS(FILE),
    CLASS(AFS),
    CLASS(AUTH),
    CLASS(HANG),
    CLASS(MULTI),
    CLASS(SIGNAL),
    CLASS(DCE),
    CLASS(ZOP),
    CLASS(MEMORY),
    CLASS(SYS),
    CLASS(JLIMIT),
    CLASS(FAIR),
    CLASS(PREEMPT),
    CLASS(PEND),
    CLASS(ESHIVD),
    CLASS(LOADINDX),
    CLASS(RESOURCE),
    CLASS(JGRP),
    CLASS(JARRAY),
    CLASS(MPI),
    CLASS(EVAQ),
    CLASS(M_LOG),
    CLASS(PERFM),
    CLASS(DLOG),
    CLASS(HPC),
    CLASS(XDRVERSION),
    CLASS(ADVRSV),
    CLASS(RESREQ),
    CLASS2(USER1),
    CLASS2(USER2),
    CLASS2(SCHMOD_DEFAULT),
    CLASS2(SCHMOD_FCFS),
    CLASS2(SCHMOD_FAIRSHARE),
    CLASS2(SCHMOD_LIMIT),
    CLASS2(SCHMOD_PARALLEL),
    CLASS2(SCHMOD_RESERVE),
    CLASS2(SCHMOD_ZQM),
    CLASS2(SCHMOD_PREEMPTION),
    CLASS2(SCHMOD_ADVRSV),
    CLASS2(SCHMOD_PS),
    CLASS2(SCHMOD_APS),
    CLASS2(SCHMOD_CPUSET),
    CLASS2(GUARANTEE),
    CLASS2(INTERNAL_TEST),
    CLASS2(LIVECONF),
    CLASS2(PERFTIME),
    CLASS2(ZQM_RESOURCE),
    CLASS2(KRB),
    CLASS2(FQ),
    CLASS2(CGROUP),
    CLASS2(TOPOLOGY),
    CLASS2(AFFINITY),
    CLASS2(QRT_KWE),
    CLASS2(G_FAIR),
    CLASS2(HOST_POWER),
    CLASS2(FANOUT),
    CLASS2(VORPEX),
    CLASS2(EAS),
    CLASS2(DAS),
    CLASS2(EST),
    CLASS2(JOBINFO_CACHE),
    CLASS2(RC),
    CLASS2(DOCKER),
    CLASS2(CONTAINER),
    CLASS2(QCX),
    CLASS2(JDL),
    CLASS2(GPU),
    CLASS2(PLAN),
    CLASS2(K8S),
    CLASS2(DOCKER_JOB_EXEC_TRACE),
    CLASS2(HATTR),
    CLASS2(GL),
    CLASS2(ASKEDPTR_CACHE),
};
#undef CLASS
#undef CLASS2

// 34 CLASS rows plus 45 CLASS2 rows; adding or dropping a row fails the build until the matching
// count is changed.
static_assert(sizeof kClasses / sizeof kClasses[0] == 34 + 45);

bool Named(const char *candidate, const char *word) {
  return candidate != nullptr && std::strcmp(candidate, word) == 0;
}

const Level *FindLevel(const char *name) {
  if (name == nullptr) return nullptr;
  for (const Level &l : kLevels)
    if (std::strcmp(l.name, name) == 0) return &l;
  return nullptr;
}

// Sets the bits of the level and of all more severe ones: LOG_WARNING is 4, so (1 << 5) - 1 = 31.
// Level 30 is the highest whose mask fits an int.
int MaskOf(int level) { return static_cast<int>((1U << (level + 1)) - 1); }

}  // namespace

char *logclassArray = g_classFlags;

namespace ovx {

void SetCurLogMask(int mask) { g_logMask = mask; }

}  // namespace ovx

// Only computes a mask; installing it is up to the caller. A null name gives the LOG_WARNING mask
// with no message, while an unknown name gives the same mask plus a warning in *msg.
int getLogMask(char **msg, const char *logMask) {
  if (msg != nullptr) *msg = nullptr;
  if (logMask == nullptr) return MaskOf(LOG_WARNING);
  if (const Level *l = FindLevel(logMask)) return MaskOf(l->level);

  if (std::strcmp(logMask, "LOG_TRACE") == 0) {
    std::snprintf(g_maskWarning, sizeof g_maskWarning, "%s",
                  "Vaq not supported the log mask setting of LOG_TRACE. The log mask has now "
                  "been automatically set to LOG_DEBUG.");
    if (msg != nullptr) *msg = g_maskWarning;
    return MaskOf(LOG_DEBUG);
  }

  const char *file = ovxEnabled ? "ovx.conf" : "qrt.conf";
  const char *key = ovxEnabled ? "OVX_LOG_MASK" : "QRT_LOG_MASK";
  // A translated format must take the same five strings in the same order as the default text.
  const char *fmt = _i18n_msg_get(nullptr, 23, 5950,
                                  "Invalid log mask %s defined in the %s file, system will default "
                                  "to %s. To change the log mask, modify the %s setting in the %s "
                                  "file.");
  std::snprintf(g_maskWarning, sizeof g_maskWarning, fmt, logMask, file, "LOG_WARNING", key, file);
  if (msg != nullptr) *msg = g_maskWarning;
  return MaskOf(LOG_WARNING);
}

// Stricter than getLogMask: LOG_TRACE is not in the table, so it yields 0 here although getLogMask
// maps it to LOG_DEBUG.
int isLogMaskValid(const char *logMask) { return FindLevel(logMask) != nullptr ? 1 : 0; }

// On -1 *level is left untouched, so a caller's preset default survives.
int parseLogLevel(const char *logMask, int *level) {
  const Level *l = FindLevel(logMask);
  if (l == nullptr || level == nullptr) return -1;
  *level = l->level;
  return 0;
}

const char *convertInt2StrLogMask(int level) {
  for (const Level &l : kLevels)
    if (l.level == level) return l.name;
  return nullptr;
}

// The return value is the system log's previous priority mask, not the library's.
int qr_setlogmask(int maskpri) {
  g_logMask = maskpri;
  return setlogmask(maskpri);
}

int getCurLogMask(void) { return g_logMask; }

int checkLogMask(int level) {
  if (level < 0) return 0;
  // A level whose mask does not fit an int is above every mask.
  if (level > 30) return 0;
  // Compares by size rather than testing one bit, which works because masks are cumulative. With
  // mask 31, level 4 passes (31 >= 31) and level 5 fails (31 < 63); mask 0 passes nothing.
  return g_logMask >= MaskOf(level) ? 1 : 0;
}

// Each call replaces the earlier selection, so null arguments switch everything off. Unknown class
// names are skipped and the result is 0 regardless.
int getLogClass_(const char *classes, const char *timing) {
  timinglevel = 0;
  logclass = 0;
  std::memset(g_classFlags, 0, sizeof g_classFlags);

  if (timing != nullptr && isint_(timing)) {
    std::sscanf(timing, "%d", &timinglevel);
  }

  uint32_t mask = 0;
  if (classes != nullptr) {
    // A buffer of our own: the caller may be walking a line with getNextWord_.
    char word[4096];
    char *cursor = const_cast<char *>(classes);
    while (getNextWord_r(&cursor, word, sizeof word) != nullptr) {
      for (const LogClass &c : kClasses) {
        // Either spelling selects the same row: LC_EXEC and LC2_EXEC both set the bit and the
        // flag, and repeating a name changes nothing.
        if (Named(c.name, word) || Named(c.name2, word)) {
          mask |= c.bit;
          g_classFlags[c.index] = '1';
        }
      }
    }
  }
  logclass = static_cast<int>(mask);
  ns_setLogClass(logclass);
  return 0;
}

int getCurLogClass(void) { return logclass; }
