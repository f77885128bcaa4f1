// Fuzz target for the shared definition file.
//
// Input: the main file, then optionally a zero byte and a file that the main
// file may include, which every "@INC@" of the main file names. The read
// must give a record that holds together: counts within their arrays, names
// within their fields and unique where the reader keeps them unique, the
// built-in resources first, every resource found by its name at its own
// position; a second read of the same input gives the same counts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base.h"
#include "config/internal.h"
#include "fuzz_util.h"
#include "memfile.h"

namespace {

void Quiet(int, int, int, const char *) {}
void QuietReader(int, int, int, const char *, const char *, const char *, int, const char *) {}

const char *const kBuiltIns[] = {"r15s",   "r1m",    "r15m",   "ut",     "pg",     "io",   "ls",     "it",
                                 "tmp",    "swp",    "mem",    "ncpus",  "ndisks", "maxmem", "maxswp", "maxtmp",
                                 "cpuf",   "type",   "model",  "status", "rexpri", "server", "hname"};

struct Counts {
  int types, models, res, indx, usrIndx, clusters;
  bool operator==(const Counts &) const = default;
};

Counts CheckRecord(const sharedConf *s) {
  Check(s != nullptr && s->qrinfo == &ovx::SharedQrInfo());
  const qrInfo &q = *s->qrinfo;
  Check(q.nTypes >= 0 && q.nTypes <= QR_MAX_TYPES);
  for (int i = 0; i < q.nTypes; ++i) {
    Check(strnlen(q.hostTypes[i], QR_NAME_LEN) < QR_NAME_LEN);
    for (int j = 0; j < i; ++j) Check(std::strcmp(q.hostTypes[i], q.hostTypes[j]) != 0);
  }
  Check(q.nModels >= 0 && q.nModels <= QR_MAX_MODELS);
  for (int i = 0; i < q.nModels; ++i) {
    Check(strnlen(q.hostModels[i], QR_NAME_LEN) < QR_NAME_LEN);
    Check(strnlen(q.hostArchs[i], QR_ARCH_LEN) < QR_ARCH_LEN);
    Check(q.cpuFactor[i] > 0.0f && q.modelRefs[i] == 0);
    if (q.hostArchs[i][0] == '\0') continue;
    for (int j = 0; j < i; ++j) Check(std::strcmp(q.hostArchs[i], q.hostArchs[j]) != 0);
  }
  Check(q.nRes >= 23 && q.resTable != nullptr && q.nRes <= ovx::ResTableCapacity());
  for (int i = 0; i < 23; ++i) Check(std::strcmp(q.resTable[i].name, kBuiltIns[i]) == 0);
  for (int i = 0; i < q.nRes; ++i) {
    const resItem &r = q.resTable[i];
    Check(strnlen(r.name, QR_NAME_LEN) < QR_NAME_LEN && r.name[0] != '\0');
    Check(strnlen(r.des, QR_DESCRIPTION_LEN) < QR_DESCRIPTION_LEN);
    Check(resNameDefined(r.name) == i);
    Check(r.valueType >= QR_BOOLEAN && r.valueType <= QR_EXTERNAL && r.interval >= 0);
    if (i >= 23) Check(std::strpbrk(r.name, ",.!-=+*/[]@:&|{}'`\"") == nullptr);
  }
  Check(q.numUsrIndx >= 0 && q.numUsrIndx <= q.numIndx && q.numIndx <= q.nRes);
  for (int i = 0; i < s->numCls; ++i) {
    Check(s->clusterNames[i] != nullptr && s->servers[i] != nullptr);
    for (int j = 0; j < i; ++j) Check(std::strcmp(s->clusterNames[i], s->clusterNames[j]) != 0);
  }
  return {q.nTypes, q.nModels, q.nRes, q.numIndx, q.numUsrIndx, s->numCls};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovx::DefsMessage = Quiet;
  ovx::ReaderMessage = QuietReader;
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\0');
  static MemFile mainFile, includeFile;
  std::string text = input.substr(0, cut);
  includeFile.Fill(cut == std::string::npos ? "" : input.substr(cut + 1));
  for (size_t at; (at = text.find("@INC@")) != std::string::npos;) text.replace(at, 5, includeFile.path);
  mainFile.Fill(text);

  const Counts first = CheckRecord(qr_readshared(mainFile.path.c_str()));
  const Counts second = CheckRecord(qr_readshared(mainFile.path.c_str()));
  Check(first == second);
  free4words();
  return 0;
}
