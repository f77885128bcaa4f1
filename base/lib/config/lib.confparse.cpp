// lib.confparse.cpp: the syntax of the parameter files (qrt.conf, ovx.conf and
// the sudoers files), the reader of one such file, and the small operations on
// parameter tables.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "lib.params.h"
#include "lib.err.h"
#include "lib.initenv.h"
#include "lib.misc.h"
#include "lib.readers.h"
#include "lib.words.h"
#include "internal.h"
#include "ovx_ascii.h"
#include "ovx_fd.h"

int errLineNum_ = 0;

namespace {

constexpr size_t kFieldSize = 4096;  // key and value storage of parseLine
constexpr size_t kLongLine = 4095;   // lines this long or longer are refused

char g_key[kFieldSize];
char g_value[kFieldSize];

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

config_param *FindRow(const char *name, const config_param *list) {
  if (name == nullptr || list == nullptr) return nullptr;
  for (const config_param *r = list; r->paramName != nullptr; ++r) {
    if (std::strcmp(r->paramName, name) == 0) return const_cast<config_param *>(r);
  }
  return nullptr;
}

// Only these two exact paths carry the ownership and mode checks; a copy of
// the same file anywhere else is an ordinary parameter file.
bool IsSudoersPath(const char *path) {
  return std::strcmp(path, "/etc/ovx.sudoers") == 0 || std::strcmp(path, "/etc/qrt.sudoers") == 0;
}

bool StartsWith(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" {

int parseLine(char *line, char **key, char **value) {
  if (line == nullptr || key == nullptr || value == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  if (std::strlen(line) >= kLongLine) {
    qrerrno = QRE_BAD_ENV;
    return -1;
  }
  char *cursor = line;
  char *word = getNextWord_(&cursor);
  char *sign = word != nullptr ? std::strchr(word, '=') : nullptr;
  if (sign == nullptr) {
    qrerrno = QRE_CONF_SYNTAX;
    return -1;
  }
  size_t klen = static_cast<size_t>(sign - word);
  std::memcpy(g_key, word, klen);
  g_key[klen] = '\0';
  // The first word starts the line, so its sign is the line's first one.
  char *after = std::strchr(line, '=') + 1;
  g_value[0] = '\0';
  if (*after == ' ' || *after == '\t') {
    qrerrno = QRE_CONF_SYNTAX;
    return -1;
  }
  if (*after != '\0') {
    char *rest = after;
    char *v = getNextValueQ_(&rest, '"', '"');
    if (v == nullptr && qrerrno != 0) return -1;
    if (v != nullptr) {
      size_t vlen = std::strlen(v);
      if (vlen >= kFieldSize) vlen = kFieldSize - 1;  // cannot happen: the line is shorter
      std::memcpy(g_value, v, vlen);
      g_value[vlen] = '\0';
    }
    while (ovx::IsCSpace(*rest)) ++rest;
    if (*rest != '\0') {
      qrerrno = QRE_CONF_SYNTAX;
      return -1;
    }
  }
  *key = g_key;
  *value = g_value;
  return 0;
}

int readfileconfenv(config_param *list1, config_param *list2, const char *path, const char *filter) {
  if (path == nullptr) {
    qrerrno = QRE_BAD_ARGS;
    return -1;
  }
  // Only a regular file (or a link to one) is read, and the open does not
  // wait: a FIFO at the path would otherwise hold the caller for good. A
  // sudoers file is also checked to be root's alone, on the open descriptor,
  // so the file judged is the file read.
  const bool sudoers = IsSudoersPath(path);
  ovx::OpenPolicy policy = ovx::ReadOnlyFilePolicy();
  if (sudoers) {
    policy.owner = ovx::OpenPolicy::Owner::kRoot;
    policy.refused_mode = S_IRWXG | S_IRWXO;
  }
  ovx::OpenResult opened = ovx::OpenChecked(path, policy);
  File f(ovx::StreamOf(std::move(opened.fd), "r"));
  if (f == nullptr) {
    const bool notRoots = opened.status == ovx::OpenResult::Status::kRefused && opened.error == EACCES;
    qrerrno = !sudoers ? QRE_NO_QRT_CONF : notRoots ? QRE_SUDOERS_ROOT : QRE_SUDOERS_CONF;
    return -1;
  }
  errLineNum_ = 0;
  int lineNum = 0;
  int firstError = 0;
  bool filtered = filter != nullptr && filter[0] != '\0';
  for (;;) {
    char *line = getNextLineC_(f.get(), &lineNum, 1);
    if (line == nullptr) {
      if (qrerrno == QRE_NO_MEM) return -1;  // out of memory, not the end of the file
      break;
    }
    char *key;
    char *value;
    if (parseLine(line, &key, &value) != 0) {
      // The tokeniser's own buffer reports 98; the caller hears 23 for any
      // exhausted memory.
      if (qrerrno == QRE_NO_MEM || qrerrno == QRE_NO_MALLOC) {
        qrerrno = QRE_NO_MEM;
        return -1;
      }
      // A bad line is passed over; the first one is what the caller hears of.
      if (firstError == 0) {
        firstError = qrerrno;
        errLineNum_ = lineNum;
      }
      continue;
    }
    if (filtered && StartsWith(key, filter)) continue;
    if (!matchEnv(key, list1) && !matchEnv(key, list2)) continue;
    if (setConfEnv(key, value, list1) == 0 || setConfEnv(key, value, list2) == 0) {
      qrerrno = QRE_NO_MEM;
      return -1;
    }
  }
  // The readers end a line at a read error as at the end of the file; a file
  // that could not be read to its end (a directory, an I/O error) is not a
  // good file with fewer lines.
  if (std::ferror(f.get()) != 0) {
    qrerrno = sudoers ? QRE_SUDOERS_CONF : QRE_NO_QRT_CONF;
    return -1;
  }
  if (firstError != 0) {
    qrerrno = firstError;
    return -1;
  }
  return 0;
}

int matchEnv(const char *name, const config_param *list) { return FindRow(name, list) != nullptr; }

int setConfEnvOv(const char *name, const char *value, config_param *list, int overwrite) {
  config_param *row = FindRow(name, list);
  if (row == nullptr) return 1;
  if (overwrite == 0 && row->paramValue != nullptr) return 1;
  char *copy = putstr_(value);
  if (copy == nullptr) {
    qrerrno = QRE_NO_MEM;
    return 0;
  }
  std::free(row->paramValue);
  row->paramValue = copy;
  return 1;
}

int setConfEnv(const char *name, const char *value, config_param *list) {
  return setConfEnvOv(name, value, list, 1);
}

int setConfEnv2(const char *name, const char *value, config_param *list) {
  return setConfEnv(name, value, list != nullptr ? list : genParams_);
}

int getConfParam(const char *name, char *buffer, int size) {
  if (buffer == nullptr) return 0;
  const config_param *row = FindRow(name, genParams_);
  if (row == nullptr) return 0;
  if (row->paramValue != nullptr) {
    ssnprintf(buffer, size, "%s", row->paramValue);  // too long: left empty
  } else if (size > 0) {
    buffer[0] = '\0';
  }
  return 1;
}

int setConfParam(const char *name, const char *value) {
  config_param *row = FindRow(name, genParams_);
  if (row == nullptr) return -1;
  char *copy = nullptr;
  if (value != nullptr && (copy = putstr_(value)) == nullptr) {
    qrerrno = QRE_NO_MEM;
    return -1;
  }
  std::free(row->paramValue);
  row->paramValue = copy;
  return 0;
}

int doEnvParams_(config_param *list) {
  if (list == nullptr) return 0;
  const char *pack = std::getenv("QRB_INTERNAL_DISABLE_PACK_ENV");
  bool packOff = pack != nullptr && pack[0] != '\0';
  for (config_param *row = list; row->paramName != nullptr; ++row) {
    const char *k = row->paramName;
    if (ovxEnabled == 0 && StartsWith(k, "OVX_")) continue;
    if (packOff && (std::strcmp(k, "QRB_PACK_MEVUND") == 0 || std::strcmp(k, "QRB_MAX_PACK_JOBS") == 0 ||
                    std::strcmp(k, "QRB_PACK_SKIP_ERROR") == 0))
      continue;
    // The cluster-wide unit must be the same on every host.
    if (std::strcmp(k, "QRT_UNIT_FOR_LIMITS") == 0) continue;
    // A set-user-id or set-group-id program takes no setting from whoever
    // started it: the directories and programs it would trust are among them.
    const char *v = ovx::TrustedEnv(k);
    if (v == nullptr) continue;
    char *copy = putstr_(v);
    if (copy == nullptr) {
      qrerrno = QRE_NO_MEM;
      return -1;
    }
    std::free(row->paramValue);
    row->paramValue = copy;
  }
  return 0;
}

int matchOVXInQRTPara(const char *key) { return matchEnv(key, qrt_ovx_params); }

int cleanupConfParams4Base(void) {
  ovx::ReleaseValues(genParams_);
  ovx::ReleaseValues(sudoParams_);
  return 0;
}

}  // extern "C"
