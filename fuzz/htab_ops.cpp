// Fuzzes sequences of table operations against a std::unordered_map of the
// same keys: adds, look-ups, removals (also during iteration), copies and
// releases.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <string>

#include "hTab.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Reader {
  const uint8_t *p;
  size_t left;
  bool Empty() const { return left == 0; }
  uint8_t Byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  std::string Key() {
    std::string k;
    for (size_t n = Byte() % 6; n > 0 && left > 0; --n) k.push_back(static_cast<char>(Byte() | 1));
    return k;
  }
};

void *Value(int v) {
  int *p = static_cast<int *>(std::malloc(sizeof(int)));
  *p = v;
  return p;
}

void *CopyValue(void *p) { return Value(*static_cast<int *>(p)); }

// Matches compares the table with the model by a full iteration.
void Matches(hTab *t, const std::unordered_map<std::string, int> &model) {
  Check(t->numEnts == static_cast<int>(model.size()));
  size_t seen = 0;
  sTab it;
  for (hEnt *e = h_firstEnt_(t, &it); e != nullptr; e = h_nextEnt_(&it)) {
    auto m = model.find(e->keyname);
    Check(m != model.end() && *static_cast<int *>(e->hData) == m->second);
    ++seen;
  }
  Check(seen == model.size());
}

}  // namespace

// Every copy and full comparison costs the table's size, so a run's cost
// grows with the square of its length; 512 bytes still grow a table of 17
// slots three times.
constexpr size_t kMaxBytes = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, std::min(size, kMaxBytes)};
  hTab t;
  h_initTab_(&t, in.Byte() % 40 - 4);
  std::unordered_map<std::string, int> model;
  int next = 0;
  while (!in.Empty()) {
    uint8_t op = in.Byte() % 6;
    std::string key = in.Key();
    switch (op) {
      case 0:
      case 1: {
        int isNew = -1;
        hEnt *e = h_addEnt_(&t, key.c_str(), &isNew);
        Check(e != nullptr && e->keyname == key);
        Check((isNew == 1) == (model.count(key) == 0));
        if (isNew) {
          e->hData = Value(next);
          model[key] = next++;
        }
        break;
      }
      case 2: {
        hEnt *e = h_getEnt_(&t, key.c_str());
        Check((e != nullptr) == (model.count(key) == 1));
        if (e != nullptr) {
          h_delEnt_(&t, e);
          model.erase(key);
        }
        break;
      }
      case 3: {
        // Remove every entry whose key starts with the key's first byte.
        sTab it;
        for (hEnt *e = h_firstEnt_(&t, &it); e != nullptr; e = h_nextEnt_(&it)) {
          if (!key.empty() && e->keyname[0] == key[0]) {
            model.erase(e->keyname);
            std::free(e->hData);
            h_rmEnt_(&t, e);
          }
        }
        break;
      }
      case 4: {
        hTab *copy = nullptr;
        h_dupTab_(&copy, &t, CopyValue);
        Check(copy != nullptr);
        Matches(copy, model);
        h_delTab_(copy);
        std::free(copy);
        break;
      }
      default:
        Matches(&t, model);
        break;
    }
  }
  Matches(&t, model);
  h_freeTab_(&t, nullptr);
  Check(t.slotPtr == nullptr && t.numEnts == 0);
  return 0;
}
