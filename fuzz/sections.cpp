// Fuzz target for the section grammar of definition files.
//
// Input: a flag byte (bit 0: the file is an included one, bit 1: sections
// need every key, bit 2: find sections with getBeginLine instead of the
// include-aware reader), then the file. The target reads it as every section
// reader does (Begin lines, #include lines, horizontal and vertical bodies,
// skipped sections), checks the file's integrity, and builds an
// administrator list from its words. Counters never pass the number of
// physical lines; a failed row leaves no value behind; a placed key has a
// column of the header; the list stays within its capacity without
// duplicates.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base.h"
#include "config/internal.h"
#include "fuzz_util.h"
#include "memfile.h"

namespace {

void Quiet(int, int, int, const char *) {}

constexpr int kKeys = 4;

struct Keys {
  keymap k[kKeys + 1] = {{"NAME", nullptr, -1}, {"TYPE", nullptr, -1}, {"MODEL", nullptr, -1},
                         {"VALUE", nullptr, -1}, {nullptr, nullptr, -1}};
  ~Keys() {
    for (keymap &m : k) std::free(m.val);
  }
  int Values() const {
    int n = 0;
    for (int i = 0; i < kKeys; ++i) n += k[i].val != nullptr;
    return n;
  }
  int Placed() const {
    int n = 0;
    for (int i = 0; i < kKeys; ++i) n += k[i].position != -1;
    return n;
  }
};

int WordCount(const char *line) {
  std::string copy = line;
  char *c = copy.data();
  int n = 0;
  while (getNextWord_(&c) != nullptr) ++n;
  return n;
}

void ReadSections(FILE *fp, int limit, int flags) {
  int line = 0, begun = 0, included = flags & 1, err = 0;
  const int exact = (flags >> 1) & 1;
  for (;;) {
    char *rest = (flags & 4) ? getBeginLine(fp, &line) : getBeginLineFilterInclude(fp, &line, &begun, "fuzz", &included, &err);
    Check(line <= limit);
    if (rest == nullptr) break;
    std::string restCopy = rest;
    char *cursor = restCopy.data();
    char *word = getNextWord_(&cursor);
    if (word != nullptr && strcasecmp(word, "#include") == 0) {
      // The whole #include line came back.
      char name[4096];
      char *after = cursor;
      if (getIncludeFileName(&after, name, "fuzz", line) == 1) Check(std::strlen(name) <= 4095);
      continue;
    }
    if (word == nullptr) {
      doSkipSection(fp, &line, "fuzz", "unknown");
      continue;
    }
    const std::string section = word;
    char *first = getNextLineFilterInclude(fp, &line, 0, "fuzz", &included, &err);
    Check(line <= limit);
    if (first == nullptr) break;
    const std::string body = first;
    if (isSectionEnd(body.c_str(), "fuzz", &line, section.c_str())) continue;
    Keys keys;
    if (body.find('=') != std::string::npos) {
      int rc = readHvalues(keys.k, body.c_str(), fp, "fuzz", &line, exact, section.c_str());
      Check(rc == 0 || rc == -1);
      if (rc == 0 && exact) Check(keys.Values() == kKeys);
      Check(line <= limit);
      continue;
    }
    if (keyMatch(keys.k, body.c_str(), exact) == 0) {
      doSkipSection(fp, &line, "fuzz", section.c_str());
      continue;
    }
    const int columns = WordCount(body.c_str());
    for (const keymap &m : keys.k) Check(m.key == nullptr || m.position < columns);
    if (exact) Check(keys.Placed() == kKeys);
    while (char *row = getNextLineFilterInclude(fp, &line, 0, "fuzz", &included, &err)) {
      Check(line <= limit);
      const std::string r = row;
      if (isSectionEnd(r.c_str(), "fuzz", &line, section.c_str())) break;
      int rc = mapValues(keys.k, r.c_str());
      Check(rc == 0 ? keys.Values() == keys.Placed() : keys.Values() == 0);
      // The spacing-keeping variant takes the same values apart.
      keymap kept[kKeys];
      std::memcpy(kept, keys.k, sizeof kept);
      int rc2 = mapValuesNoStrip(keys.k, r.c_str());
      Check(rc2 == 0 ? keys.Values() == keys.Placed() : keys.Values() == 0);
      freeKeyList(keys.k);
      for (keymap &m : kept) {
        if (m.key != nullptr) std::free(m.val);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ovx::DefsMessage = Quiet;
  const int flags = data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  int newlines = 0;
  for (char c : text) newlines += c == '\n';
  const int limit = newlines + 1;
  MemFile mem(text);

  FILE *fp = mem.Open();
  Check(fp != nullptr);
  ReadSections(fp, limit, flags);
  std::fclose(fp);

  fp = mem.Open();
  int line = 0;
  char *name = nullptr;
  if (checkSectionIntegrity(fp, &line, &name) == 0) Check(name != nullptr);
  Check(line <= limit);
  std::free(name);
  std::fclose(fp);

  int capacity = 1;
  admins list = {0, static_cast<int *>(std::malloc(sizeof(int))), static_cast<int *>(std::malloc(sizeof(int))),
                 static_cast<char **>(std::malloc(sizeof(char *)))};
  std::string words = text.substr(0, 2048);
  char *cursor = words.data();
  for (int i = 0; i < 64; ++i) {
    char *w = getNextWord_(&cursor);
    if (w == nullptr) break;
    const std::string word = w;
    Check(putInLists(word.c_str(), &list, &capacity, "fuzz") == 0);
    Check(list.nAdmins < capacity && isInlist(list.adminNames, word.c_str(), list.nAdmins) == 1);
  }
  for (int i = 0; i < list.nAdmins; ++i) {
    for (int j = i + 1; j < list.nAdmins; ++j) Check(std::strcmp(list.adminNames[i], list.adminNames[j]) != 0);
    std::free(list.adminNames[i]);
  }
  std::free(list.adminNames);
  std::free(list.adminIds);
  std::free(list.adminGIds);
  free4words();
  return 0;
}
