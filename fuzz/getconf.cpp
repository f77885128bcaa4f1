// Fuzz target for the conditional configuration reader.
//
// Input: a byte whose bits switch the conditions (condition i takes bit
// i % 8), then the file. A read either fails with qrerrno 0 (syntax), 23 or
// 80, never with an internal fault, or gives a record whose walk in mode 0
// returns lines in file order, each the very physical line of its number;
// a second record is read in mode 1 through the section operations, whose
// line numbers never go back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base.h"
#include "config/internal.h"
#include "fuzz_util.h"
#include "memfile.h"
#include "ovx_ascii.h"

namespace {

void Quiet(int, int, int, const char *) {}

// PhysicalLines: the lines as the reader stores them, white space as blanks
// and trailing blanks cut.
std::vector<std::string> PhysicalLines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string l = text.substr(start, end - start);
    for (char &c : l) {
      if (ovx::IsCSpace(c)) c = ' ';
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
    start = end + 1;
  }
  return out;
}

void Switch(qrConf *conf, uint8_t bits) {
  for (int i = 0; i < conf->numConds; ++i) conf->values[i] = (bits >> (i % 8)) & 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  ovx::DefsMessage = Quiet;
  const uint8_t bits = data[0];
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  const bool hasNul = text.find('\0') != std::string::npos;
  const std::vector<std::string> physical = PhysicalLines(text);
  MemFile mem(text);

  qrConf *conf = qr_getconf(mem.path.c_str());
  if (conf == nullptr) {
    Check(qrerrno == 0 || qrerrno == 23 || qrerrno == 80);
    free4words();
    return 0;
  }
  for (int i = 0; i < conf->numConds; ++i) {
    Check(conf->values[i] == 0 && conf->conds[i][0] != '\0');
    for (int j = i + 1; j < conf->numConds; ++j) Check(std::strcmp(conf->conds[i], conf->conds[j]) != 0);
  }
  Switch(conf, bits);
  int last = 0, n = 0;
  while (char *l = getNextLineC_conf(conf, &n, 0)) {
    Check(n > last && n <= static_cast<int>(physical.size()) && *l != '\0');
    if (!hasNul) Check(physical[static_cast<size_t>(n - 1)] == l);
    last = n;
  }
  Check(getNextLineC_conf(conf, &n, 1) == nullptr);
  qr_freeconf(conf);

  conf = qr_getconf(mem.path.c_str());
  Check(conf != nullptr);
  Switch(conf, static_cast<uint8_t>(~bits));
  last = 0;
  int line = 0, ignored = 0;
  while (char *rest = getBeginLine_conf(conf, &line, &ignored)) {
    Check(line >= last && line <= static_cast<int>(physical.size()));
    last = line;
    std::string copy = rest;
    char *c = copy.data();
    char *name = getNextWord_(&c);
    doSkipSection_conf(conf, &line, "fuzz", name != nullptr ? name : "unknown");
    Check(line >= last);
    last = line;
  }
  qr_freeconf(conf);
  free4words();
  return 0;
}
