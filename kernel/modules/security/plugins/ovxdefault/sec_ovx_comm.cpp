// The user-database key loader, the plug-in's own ovx.conf reader and four
// small string utilities. These use the standard allocator only.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "ovx_ascii.h"
#include "ovx_fd.h"
#include "ovx_lines.h"
#include "ovx_secret.h"
#include "ovx_settings.h"
#include "sec_ovx_g11n.h"
#include "sec_ovx_internal.h"
#include "secplugin.h"

namespace ovx {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The loader's one-entry table; it keeps its value for the life of the process.
vars g_keyfile_vars[] = {{"OVX_KEYFILE", nullptr}, {nullptr, nullptr}};

// Messages go into the caller's buffer, which holds this many bytes.
constexpr size_t kErrMsgSize = 2048;

// BuiltInText: the catalogue's English pattern for message |id|, used when
// ICU cannot be bound; the catalogue then yields only empty texts, and an
// empty failure message would tell the operator nothing.
const char* BuiltInText(int id) {
  switch (id) {
    case 24038:
      return "Environment variable OVX_CONFDIR is not defined.";
    case 24039:
      return "Failed to open file {0} ({1}).";
    case 24040:
      return "Encryption key format in file {0} is not correct.";
    case 24041:
      return "Encryption key is not defined in file {0}.";
  }
  return "";
}

std::string FormatBuiltIn(int id, const char* arg0, const char* arg1) {
  std::string text;
  for (const char* p = BuiltInText(id); *p != '\0'; ++p) {
    if (p[0] == '{' && (p[1] == '0' || p[1] == '1') && p[2] == '}') {
      const char* arg = p[1] == '0' ? arg0 : arg1;
      text += arg != nullptr ? arg : "";
      p += 2;
      continue;
    }
    text += *p;
  }
  return text;
}

// WriteMessage puts message |id| of the catalogue's table cmdKey_m, formatted
// with the arguments, into |errmsg| when one is given.
void WriteMessage(char* errmsg, int id, const char* arg0 = nullptr, const char* arg1 = nullptr) {
  if (errmsg == nullptr) return;
  char key[16];
  std::snprintf(key, sizeof key, "%d", id);
  const UChar* pattern = getStringFromTable(nullptr, key, "cmdKey_m");
  if (pattern == nullptr) {
    std::snprintf(errmsg, kErrMsgSize, "%s", FormatBuiltIn(id, arg0, arg1).c_str());
    return;
  }
  UChar* formatted = nullptr;
  if (id == 24039) {
    formatted = i18n_formattedmsg_2(nullptr, pattern, arg0, arg1);
  } else if (id != 24038) {
    formatted = i18n_formattedmsg_1(nullptr, pattern, arg0);
  }
  char* text = austrdup(formatted != nullptr ? formatted : pattern);
  std::snprintf(errmsg, kErrMsgSize, "%s", text != nullptr ? text : "");
  std::free(text);
  // The formatter's shared empty result lives in its own storage.
  if (formatted != nullptr && *formatted != 0) std::free(formatted);
}

// CallerLine is the caller's growable buffer of _getNextLineC_r as the line
// core sees it: it grows by 512 bytes whenever only one free byte is left.
struct CallerLine {
  char** buffer;
  int* bufsize;
  char* data = *buffer;
  size_t size = static_cast<size_t>(*bufsize);
  size_t len = 0;
  bool Room(size_t n) {
    while (len + n >= size) {
      if (_extendBuffer_(buffer, bufsize, 512) != 0) return false;
      data = *buffer;
      size = static_cast<size_t>(*bufsize);
    }
    return true;
  }
};

}  // namespace

bool LoadDefaultUserDbKey(unsigned char* key) { return InstallHexSetting("OVX_DEFAULT_USERDB_KEY", key, 16); }

int LoadUserDbKey(const char* keyfile, unsigned char* enckey, char* errmsg, KeyLoad* outcome) {
  *outcome = KeyLoad::kNothing;
  std::string path;
  if (keyfile != nullptr && *keyfile != '\0') {
    path = keyfile;
  } else {
    // The configuration directory chooses which key is trusted, so a set-uid
    // caller's environment does not get to name it.
    const char* confdir = ::secure_getenv("OVX_CONFDIR");
    if (confdir == nullptr) {
      WriteMessage(errmsg, 24038);
      *outcome = KeyLoad::kNoConfDir;
      return -1;
    }
    std::string conf = std::string(confdir) + "/" + "ovx.conf";
    initovxenv(conf.c_str(), g_keyfile_vars);
    const char* named = g_keyfile_vars[0].value;
    if (named == nullptr || *named == '\0') return 0;
    path = named;
  }
  struct stat st;
  // Longer key-file paths are refused like a file that cannot be opened.
  if (path.size() <= kKeyFilePathMax && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;

  FILE* fp = nullptr;
  int err = ENAMETOOLONG;
  if (path.size() <= kKeyFilePathMax) {
    // Whoever can rewrite the key file chooses the key the passwords are
    // sealed with: it must be as private as the settings file.
    // The installation may place it behind a link.
    OpenPolicy policy = TrustedFilePolicy();
    policy.follow_links = true;
    OpenResult f = OpenChecked(path.c_str(), policy);
    err = f.error;
    fp = StreamOf(std::move(f.fd), "r");
    if (fp == nullptr && err == 0) err = errno;
  }
  if (fp == nullptr) {
    WriteMessage(errmsg, 24039, path.c_str(), std::strerror(err));
    *outcome = KeyLoad::kUnusableKept;
    return -2;
  }
  // The stream's buffer holds the key's text too; it is ours so it can be
  // wiped, after the stream is closed (the guards go in the reverse order).
  Secret<BUFSIZ> stream_buf;
  Secret<512> line;
  std::unique_ptr<FILE, FileCloser> stream(fp);
  std::setvbuf(fp, stream_buf.chars(), _IOFBF, stream_buf.size());
  int rc = 0;
  if (std::fgets(line.chars(), static_cast<int>(line.size()), fp) == nullptr) {
    WriteMessage(errmsg, 24041, path.c_str());
    *outcome = KeyLoad::kUnusableKept;
    rc = -2;
  } else {
    if (convert2Key(enckey, 16, line.chars()) == 0) {
      *outcome = KeyLoad::kLoaded;
    } else {
      WriteMessage(errmsg, 24040, path.c_str());
      // convert2Key has cut the line's trailing blanks; too long a key leaves
      // the key as it was, a short or invalid one resets it to the default.
      *outcome = std::strlen(line.chars()) > 32 ? KeyLoad::kUnusableKept : KeyLoad::kUnusableDefault;
      rc = -2;
    }
  }
  return rc;
}

}  // namespace ovx

extern "C" {

OVX_API int getenckey(const char* keyfile, unsigned char* enckey, char* errmsg) {
  ovx::KeyLoad outcome;
  return ovx::LoadUserDbKey(keyfile, enckey, errmsg, &outcome);
}

int convert2Key(unsigned char* key, int size, char* line) {
  size_t len = std::strlen(line);
  // Blanks and newlines only: a carriage return is part of the text.
  while (len > 0 && (ovx::IsBlank(line[len - 1]) || line[len - 1] == '\n')) line[--len] = '\0';
  if (size < 0 || len > 2 * static_cast<size_t>(size)) return -1;
  for (int i = 0; i < size; ++i) {
    char hi = line[2 * i];
    char lo = hi != '\0' ? line[2 * i + 1] : '\0';
    if (!ovx::IsHexDigit(hi) || !ovx::IsHexDigit(lo)) {
      // Malformed text falls back to the installation's default key; an
      // installation without one gets an all-zero key that HaveUserDbKey
      // reports as absent.
      ovx::Secret<16> def;
      bool have = ovx::LoadDefaultUserDbKey(def.data());
      for (int j = 0; j < size; ++j) key[j] = have ? def[static_cast<size_t>(j) % 16] : 0;
      return -1;
    }
    key[i] = static_cast<unsigned char>(ovx::HexDigitValue(hi) * 16 + ovx::HexDigitValue(lo));
  }
  return 0;
}

OVX_API int initovxenv(const char* file, vars* v) {
  if (v == nullptr) return 0;
  readovxconf(file, v);
  _setConfEnvs_(v);
  return 0;
}

int readovxconf(const char* file, vars* v) {
  char* found = nullptr;
  if (file == nullptr) {
    found = _getOvxConfFilePath();
    if (found == nullptr) return -1;
    file = found;
  }
  bool empty = v != nullptr;
  for (vars* e = v; empty && e->key != nullptr; ++e) empty = e->value == nullptr;
  if (!empty) {
    std::free(found);
    return -1;
  }
  FILE* fp = ovx::StreamOf(ovx::OpenChecked(file, ovx::ReadOnlyFilePolicy()).fd, "r");
  if (fp == nullptr) {
    char* other = _getOvxConfFilePath();
    if (other != nullptr) fp = ovx::StreamOf(ovx::OpenChecked(other, ovx::ReadOnlyFilePolicy()).fd, "r");
    std::free(other);
  }
  std::free(found);
  if (fp == nullptr) return -1;

  int rc = 0;
  int lines = 0;
  char* buffer = nullptr;
  int bufsize = 0;
  char* key = nullptr;
  int keysize = 0;
  char* value = nullptr;
  int valuesize = 0;
  while (char* line = _getNextLineC_r(fp, &lines, 1, &buffer, &bufsize)) {
    int need = static_cast<int>(std::strlen(line)) + 1;
    if ((keysize < need && _extendBuffer_(&key, &keysize, need - keysize) != 0) ||
        (valuesize < need && _extendBuffer_(&value, &valuesize, need - valuesize) != 0)) {
      rc = -1;
      break;
    }
    if (_parseKeyValue_(line, key, value) != 0) continue;
    if (_setKeyValue_(v, key, value) != 0) {
      rc = -1;
      break;
    }
  }
  if (rc != 0) _freeValues_(v);
  std::fclose(fp);
  std::free(buffer);
  std::free(key);
  std::free(value);
  return rc;
}

char* _getOvxConfFilePath(void) {
  for (const char* var : {"OVX_ENVDIR", "OVX_CONFDIR"}) {
    const char* dir = ::secure_getenv(var);
    if (dir == nullptr) continue;
    char path[ovx::kOvxConfPathSize];
    int n = std::snprintf(path, sizeof path, "%s/ovx.conf", dir);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    struct stat st;
    if (::stat(path, &st) == 0) return ::strdup(path);
  }
  return nullptr;
}

char* _getNextLineC_r(FILE* fp, int* LineCount, int confFormat, char** buffer, int* bufsize) {
  if (fp == nullptr || buffer == nullptr || bufsize == nullptr) return nullptr;
  if (*buffer == nullptr) {
    *buffer = static_cast<char*>(std::malloc(512));
    if (*buffer == nullptr) return nullptr;
    *bufsize = 512;
  }
  int unused = 0;
  ovx::CallerLine line{buffer, bufsize};
  ovx::lines::FileSource src{fp};
  flockfile(fp);
  for (;;) {
    line.len = 0;
    ovx::lines::LineEnd end = ovx::lines::ReadLogical<false, ovx::lines::PlainDialect>(
        src, line, static_cast<ovx::CallerLine*>(nullptr), LineCount != nullptr ? LineCount : &unused,
        confFormat == 1);
    if (end == ovx::lines::LineEnd::kFull) break;
    while (line.len > 0 && (*buffer)[line.len - 1] == ' ') --line.len;
    (*buffer)[line.len] = '\0';
    if (line.len > 0) {
      funlockfile(fp);
      return *buffer;
    }
    // An empty logical line is skipped; at the end of the file there is no more.
    if (end != ovx::lines::LineEnd::kNewline) break;
  }
  funlockfile(fp);
  return nullptr;
}

int _parseKeyValue_(const char* line, char* key, char* value) {
  const char* p = line;
  while (*p == ' ') ++p;
  const char* k = p;
  while (*p != '\0' && *p != '=' && *p != ' ') ++p;
  if (*p != '=' || p == k) return -1;
  size_t klen = static_cast<size_t>(p - k);
  ++p;
  if (*p == ' ') return -1;
  const char* v;
  size_t vlen;
  if (*p == '"') {
    v = ++p;
    while (*p != '\0' && *p != '"') ++p;
    vlen = static_cast<size_t>(p - v);
    if (*p == '"') ++p;
  } else {
    v = p;
    while (*p != '\0' && *p != ' ') ++p;
    vlen = static_cast<size_t>(p - v);
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return -1;
  std::memcpy(key, k, klen);
  key[klen] = '\0';
  std::memcpy(value, v, vlen);
  value[vlen] = '\0';
  return 0;
}

int _setKeyValue_(vars* v, const char* key, const char* value) {
  if (v == nullptr || key == nullptr) return 0;
  for (vars* e = v; e->key != nullptr; ++e) {
    if (std::strcmp(e->key, key) != 0) continue;
    char* copy = nullptr;
    if (value != nullptr) {
      copy = ::strdup(value);
      if (copy == nullptr) return -1;
    }
    std::free(e->value);
    e->value = copy;
  }
  return 0;
}

int _setConfEnvs_(vars* v) {
  if (v == nullptr) return 0;
  for (vars* e = v; e->key != nullptr; ++e) {
    const char* env = ::secure_getenv(e->key);
    if (env != nullptr && _setKeyValue_(e, e->key, env) != 0) return -1;
  }
  return 0;
}

void _freeValues_(vars* v) {
  if (v == nullptr) return;
  for (vars* e = v; e->key != nullptr; ++e) {
    std::free(e->value);
    e->value = nullptr;
  }
}

int _extendBuffer_(char** buffer, int* bufsize, int extsize) {
  if (extsize < 0 || *bufsize > INT32_MAX - extsize) return -1;
  void* p = std::realloc(*buffer, static_cast<size_t>(*bufsize + extsize));
  if (p == nullptr) return -1;
  *buffer = static_cast<char*>(p);
  *bufsize += extsize;
  return 0;
}

OVX_API int isdigitstr(const char* string) {
  if (string == nullptr) return 0;
  for (const char* p = string; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  return 1;
}

OVX_API char* trim(char* pszSource) {
  if (pszSource == nullptr) return nullptr;
  char* start = pszSource;
  while (*start != '\0' && ovx::IsCSpace(*start)) ++start;
  char* end = start + std::strlen(start);
  while (end > start && ovx::IsCSpace(end[-1])) --end;
  *end = '\0';
  return start;
}

OVX_API char** convertstr2array(const char* originalstr) {
  if (originalstr == nullptr) return nullptr;
  size_t fields = 1;
  for (const char* p = originalstr; *p != '\0'; ++p) fields += *p == ',';
  char** out = static_cast<char**>(std::calloc(fields + 1, sizeof(char*)));
  char* copy = ::strdup(originalstr);
  if (out == nullptr || copy == nullptr) {
    std::free(out);
    std::free(copy);
    return nullptr;
  }
  size_t n = 0;
  char* field = copy;
  for (;;) {
    char* comma = std::strchr(field, ',');
    if (comma != nullptr) *comma = '\0';
    if (*field != '\0') {
      out[n] = ::strdup(trim(field));
      if (out[n] == nullptr) {
        for (size_t i = 0; i < n; ++i) std::free(out[i]);
        std::free(out);
        std::free(copy);
        return nullptr;
      }
      ++n;
    }
    if (comma == nullptr) break;
    field = comma + 1;
  }
  std::free(copy);
  return out;
}

OVX_API int isexludedusergroup(const char* usergroupname, char** excludedlist) {
  if (usergroupname == nullptr || excludedlist == nullptr) return 0;
  for (char** e = excludedlist; *e != nullptr; ++e) {
    if (std::strcmp(*e, usergroupname) == 0) return 1;
  }
  return 0;
}

}  // extern "C"
