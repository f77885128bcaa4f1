// lib.masters.cpp: the configuration fetched from the master daemon, the
// master candidates and the daemons-run-as-administrator setting.
#include "lib.masters.h"

#include <netdb.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "hostname.h"
#include "internal.h"
#include "lib.confpair.h"
#include "lib.err.h"
#include "lib.initenv.h"
#include "lib.logmask.h"
#include "lib.params.h"
#include "lib.readers.h"
#include "lib.syslog.h"
#include "lib.words.h"
#include "ovx_alloc.h"

extern "C" {
int getvaqconfTries = 90;
int masterOvxEnabled = 1;
}

namespace {

char **m_masterCandidates = nullptr;
int m_numMasterCandidates = 0;
int m_slots = 0;  // slots of the array: one per word of the setting
int m_isMasterCandidate = 0;
int isMasterListInitialized = 0;
int callvaq = 1;
// For this flag and the next, -1 means not yet decided; the first query replaces it with 0 or 1,
// which then holds for the life of the process.
int runAsAdminConfigured = -1;
int runAsAdmin = -1;

char *&Value(int row) { return genParams_[row].paramValue; }

// The row follows ovxEnabled, the switch that also picks ovx.conf or qrt.conf in readvaqconfenv;
// the error code in Unreachable follows isOvxMode instead.
int MasterListRow() { return ovxEnabled == 1 ? GP_OVX_MASTER_LIST : GP_QRT_MASTER_LIST; }

bool IsEmpty(const char *text) { return text == nullptr || text[0] == '\0'; }

int Unreachable() {
  qrerrno = isOvxMode() == 1 ? QRE_MASTER_LIST : QRE_SERVER_HOSTS;
  return -1;
}

// AddCandidate resolves one word of the master list and appends its
// official name; false, with qrerrno 15, when the word is refused.
bool AddCandidate(const char *word) {
  if (equalHost_(word, "localhost")) {
    qrerrno = QRE_VAQ_IGNORE;
    return false;
  }
  struct addrinfo *ai = ovx::configSeams.addrinfoByName(word);
  const char *official = ai != nullptr ? ai->ai_canonname : nullptr;
  bool taken = false;
  if (official != nullptr && official[0] != '\0') {
    // Comparing official names instead of the configured words gives a host listed under two
    // aliases a single position. With three words of which the second is an alias of the first,
    // the candidates are 0 and 1 while m_slots is 3.
    bool seen = false;
    for (int i = 0; i < m_numMasterCandidates && !seen; ++i)
      seen = m_masterCandidates[i] != nullptr && strcasecmp(m_masterCandidates[i], official) == 0;
    if (!seen) {
      // The official name belongs to the resolver's result, which is freed below, so the list
      // needs its own copy.
      char *copy = putstr_(official);
      if (copy != nullptr) {
        m_masterCandidates[m_numMasterCandidates++] = copy;
        taken = true;
      }
    }
  }
  if (ai != nullptr) ovx::configSeams.freeAddrinfo(ai);
  if (!taken) qrerrno = QRE_VAQ_IGNORE;
  return taken;
}

}  // namespace

extern "C" {

int getConfFromVaq(void) {
  ovx::SyncPair(GP_QRT_GET_CONF, GP_OVX_GET_CONF);
  return ovx::EqualNoCase(Value(GP_OVX_GET_CONF), "VAQ") && callvaq != 0 ? 1 : 0;
}

void setCallvaq(int value) { callvaq = value; }

int readvaqconfenv(config_param *list1, config_param *list2) {
  if (IsEmpty(Value(GP_QRT_MASTER_LIST)) && IsEmpty(Value(GP_OVX_MASTER_LIST)) &&
      IsEmpty(Value(GP_QRT_SERVER_HOSTS)))
    return Unreachable();
  ns_init_wrapper();
  const char *fileName = ovxEnabled == 1 ? "ovx.conf" : "qrt.conf";
  char *text = nullptr;
  int rc = ovx::configSeams.fetchConf(fileName, 0, &text);
  ovx::SyncPair(GP_QRT_GETCONF_MAX, GP_OVX_GETCONF_MAX);
  const char *max = Value(GP_OVX_GETCONF_MAX);
  // The limit is read after the first fetch, so it governs only the retries. A value that is not a
  // number above 0 leaves the current limit; with 90 a silent master costs 91 fetches and 900
  // seconds of sleep.
  if (max != nullptr && isint_(max) && std::atoi(max) > 0) getvaqconfTries = std::atoi(max);
  const bool tcp = ovx::EqualNoCase(Value(GP_QRT_CALL_VAQ_WITH_TCP), "y");
  for (int retry = 1; rc < 0 && retry <= getvaqconfTries; ++retry) {
    if (logclass & (LC_TRACE | LC_COMM))
      qr_syslog(LOG_DEBUG, "%s", "readvaqconfenv: fails to get conf from master: retry in 10 seconds");
    ovx::configSeams.sleepSeconds(10);
    // The first retry repeats the plain request; from the second on, the option becomes 4 if
    // QRT_CALL_VAQ_WITH_TCP is "y".
    rc = ovx::configSeams.fetchConf(fileName, retry >= 2 && tcp ? 4 : 0, &text);
  }
  if (rc < 0) return Unreachable();
  if (text == nullptr) {
    qrerrno = QRE_INTERNAL;
    return -1;
  }

  errLineNum_ = 0;
  int lineNum = 0;
  int firstError = 0;
  char *cursor = text;
  while (char *line = getBufNextLineC_(&cursor, &lineNum, 1)) {
    char *key;
    char *value;
    // The key and value lie in parser storage that the next parseLine overwrites, so they must be
    // used or copied within this pass.
    if (parseLine(line, &key, &value) != 0) {
      // Only the first bad line is remembered, and its code is kept aside because later calls may
      // change qrerrno. Reading goes on so that the good lines after it are still stored.
      if (firstError == 0) {
        firstError = qrerrno;
        errLineNum_ = lineNum;
      }
      continue;
    }
    // This test stands before the key filter so that the master's switch is noticed even if
    // neither list has a row for it.
    if (std::strcmp(key, "QRT_ENABLE_OVX") == 0 && strcasecmp(value, "N") == 0) masterOvxEnabled = 0;
    if (!matchEnv(key, list1) && !matchEnv(key, list2)) continue;
    // What the local files set stays: the master only fills what they left
    // unset, the security settings (strict checking, the authentication key,
    // impersonation users) included.
    if (setConfEnvOv(key, value, list1, 0) == 0 || setConfEnvOv(key, value, list2, 0) == 0) {
      // Only a lack of memory leads here: setConfEnvOv also returns 1 for a null list, a missing
      // row or a value it keeps. Values from earlier lines stay in the lists.
      std::free(text);
      return -1;
    }
  }
  std::free(text);
  if (firstError != 0) {
    qrerrno = firstError;
    return -1;
  }
  // The comparison comes last, so on a mismatch the lists are already filled although the call
  // returns -1.
  if (ovxEnabled != masterOvxEnabled) {
    const bool master = masterOvxEnabled == 1;
    qr_syslog(LOG_ERR,
              "readvaqconfenv(): The administrator has %s OVX for this cluster. You cannot %s OVX on a compute "
              "host only. Modify QRT_ENABLE_OVX in qrt.conf on this host to match what is set on the master host "
              "for this cluster (QRT_ENABLE_OVX=%s).",
              master ? "enabled" : "disabled", ovxEnabled == 1 ? "enable" : "disable", master ? "Y" : "N");
    return -1;
  }
  return 0;
}

int initMasterList_(void) {
  if (m_masterCandidates != nullptr) return 0;
  char *setting = Value(MasterListRow());
  // Without a setting no array is allocated: the candidate count stays 0 while the own host still
  // counts as a candidate.
  if (setting == nullptr) {
    m_isMasterCandidate = 1;
    isMasterListInitialized = 1;
    return 0;
  }
  ovx::QuotesToBlanks(setting);
  char *cursor = setting;
  int words = 0;
  while (getNextWord_(&cursor) != nullptr) ++words;
  if (words == 0) {
    qrerrno = QRE_NO_HOSTS;
    return -1;
  }
  // One slot per word is enough, since AddCandidate appends at most one name for each; it does no
  // bounds check of its own and relies on this size.
  m_masterCandidates = static_cast<char **>(ovx::Calloc(static_cast<size_t>(words), sizeof(char *)));
  if (m_masterCandidates == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  m_slots = words;
  m_numMasterCandidates = 0;
  cursor = setting;
  while (char *word = getNextWord_(&cursor)) (void)AddCandidate(word);
  const char *me = m_numMasterCandidates > 0 ? ovx::configSeams.myHostName() : nullptr;
  if (me == nullptr) {
    qrerrno = QRE_NO_HOSTS;
    return -1;
  }
  // The search reads the finished list, so this must follow the loop that fills it.
  m_isMasterCandidate = isAMasterCandidate(me);
  isMasterListInitialized = 1;
  return 0;
}

int isAMasterCandidate(const char *hostName) { return getMasterCandidateNoByName_(hostName) >= 0 ? 1 : 0; }

// Emptied slots are skipped. Candidates that differ only in their domain are separate entries, but
// a search by short name finds the first of them.
short getMasterCandidateNoByName_(const char *hostName) {
  if (hostName == nullptr) return -1;
  for (int i = 0; i < m_numMasterCandidates; ++i) {
    if (m_masterCandidates[i] != nullptr && equalHost_(m_masterCandidates[i], hostName))
      return static_cast<short>(i);
  }
  return -1;
}

char *getMasterCandidateNameByNo_(short position) {
  if (position < 0 || position >= m_numMasterCandidates) return nullptr;
  return m_masterCandidates[position];
}

int getNumMasterCandidates_(void) { return m_numMasterCandidates; }

int getIsMasterCandidate_(void) { return m_isMasterCandidate; }

int getMasterCandidateList(char ***list) {
  if (list == nullptr) return 0;
  *list = m_numMasterCandidates >= 1 ? m_masterCandidates : nullptr;
  return m_numMasterCandidates;
}

// The gap is not closed and the count is not lowered, so the other candidates keep their positions
// and users of the array must expect null entries.
void freeupMasterCandidate_(short position) {
  if (position < 0 || position >= m_slots || m_masterCandidates == nullptr) return;
  std::free(m_masterCandidates[position]);
  m_masterCandidates[position] = nullptr;
}

// The setting is read afresh, so this works before initMasterList_ has run, and the first word
// counts even if the list refused it.
int isFirstMaster(const char *hostName) {
  char *setting = Value(MasterListRow());
  if (setting == nullptr) return 0;
  ovx::QuotesToBlanks(setting);
  char *cursor = setting;
  const char *first = getNextWord_(&cursor);
  return first != nullptr && equalHost_(hostName, first) ? 1 : 0;
}

// The parameter table must be loaded before the first call: an unset value gives 0, and that
// answer is kept.
int isDaemonsRunAsAdminConfigured(void) {
  if (runAsAdminConfigured == -1) {
    const char *v = Value(GP_QRT_DAEMONS_RUN_AS_ADMIN);
    runAsAdminConfigured = ovx::EqualNoCase(v, "Y") ? 1 : 0;
    if (logclass & (LC_EXEC | LC_TRACE))
      qr_syslog(LOG_DEBUG, "%s: %s=%s", "isDaemonsRunAsAdminConfigured", "QRT_DAEMONS_RUN_AS_ADMIN",
                v != nullptr ? v : "not defined");
  }
  return runAsAdminConfigured;
}

int isDaemonsRunAsAdmin(void) {
  if (runAsAdmin == -1) {
    int yes = 0;
    if (isDaemonsRunAsAdminConfigured() == 1) {
      // The list is built only when the setting asks for it, which spares other processes the name
      // lookups. If building fails, m_isMasterCandidate is still 0 and the answer is fixed at 0.
      if (isMasterListInitialized == 0) (void)initMasterList_();
      yes = m_isMasterCandidate;
    }
    runAsAdmin = yes;
    if (logclass & (LC_EXEC | LC_TRACE))
      qr_syslog(LOG_DEBUG, "%s: m_isMasterCandidate=%d", "isDaemonsRunAsAdmin", m_isMasterCandidate);
  }
  return runAsAdmin;
}

}  // extern "C"
