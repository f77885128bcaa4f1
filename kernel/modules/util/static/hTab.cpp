// hTab.cpp: string-keyed chained hash table with pluggable allocation.
#include "hTab.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovx {
namespace {

constexpr int kPrimes[] = {17,        37,        79,        163,       331,        673,        1361,
                           2729,      5471,      10949,     21911,     43853,      87719,      175447,
                           350899,    701819,    1403641,   2807303,   5614657,    11229331,   22458671,
                           44917381,  89834777,  179669557, 359339171, 718678369,  1437356741, 2147483647};

// A request of 0 or less asks for 16; one above the last prime gets the last.
int SlotCount(long long requested) {
  if (requested <= 0) requested = 16;
  for (int p : kPrimes) {
    if (p >= requested) return p;
  }
  return kPrimes[sizeof kPrimes / sizeof kPrimes[0] - 1];
}

// Each byte counts as a signed 8-bit value, so keys with high bytes land where
// they always have.
uint32_t Hash(const char *key) {
  uint32_t h = 5381;
  for (const char *p = key; *p != '\0'; ++p) h = h * 33u + static_cast<uint32_t>(static_cast<signed char>(*p));
  return h;
}

hLinks *SlotOf(const hTab *tab, uint32_t hash) { return &tab->slotPtr[hash % static_cast<uint32_t>(tab->size)]; }

hEnt *AsEnt(hLinks *l) { return reinterpret_cast<hEnt *>(l); }

// Node: an entry as the table allocates it, with its key's hash behind the
// public record, so that a search reads only the keys whose hash matches and
// growth relinks without reading any key: in a big table each key read is a
// cache miss of its own.
struct Node {
  hEnt ent;
  uint32_t hash;
};

uint32_t HashOf(hLinks *l) { return reinterpret_cast<Node *>(l)->hash; }

// Find walks the chain backward from its head, newest entry first.
hEnt *Find(hLinks *head, const char *key, uint32_t hash) {
  for (hLinks *l = head->bwPtr; l != head; l = l->bwPtr) {
    if (HashOf(l) == hash && std::strcmp(AsEnt(l)->keyname, key) == 0) return AsEnt(l);
  }
  return nullptr;
}

hLinks *NewSlots(hTab *tab, int count) {
  auto *slots = static_cast<hLinks *>(tab->malloc(static_cast<size_t>(count) * sizeof(hLinks)));
  if (slots == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) initList_(&slots[i]);
  return slots;
}

// Grow relinks every entry into a slot array of about twice the size. When
// the new array cannot be had, the table keeps its size: longer chains, but
// nothing lost.
void Grow(hTab *tab) {
  int count = SlotCount(2LL * tab->size);
  hLinks *slots = NewSlots(tab, count);
  if (slots == nullptr) return;
  hLinks *old = tab->slotPtr;
  int oldSize = tab->size;
  tab->slotPtr = slots;
  tab->size = count;
  tab->numEnts = 0;
  for (int i = 0; i < oldSize; ++i) {
    hLinks *head = &old[i];
    while (head->bwPtr != head) {
      hLinks *l = head->bwPtr;
      remList_(l);
      insList_(l, SlotOf(tab, HashOf(l)));
      ++tab->numEnts;
    }
  }
  tab->free(old);
}

hEnt *AddEnt(hTab *tab, const char *key, int *newPtr, bool listMode) {
  if (tab == nullptr || tab->slotPtr == nullptr) return nullptr;
  if (key == nullptr) key = "";
  if (listMode && tab->size > 1) tab->size = 1;
  const uint32_t hash = Hash(key);
  if (hEnt *found = Find(SlotOf(tab, hash), key, hash)) {
    if (newPtr != nullptr) *newPtr = 0;
    return found;
  }
  if (!listMode && tab->numEnts >= 1.5 * tab->size) Grow(tab);
  auto *node = static_cast<Node *>(tab->malloc(sizeof(Node)));
  if (node == nullptr) return nullptr;
  hEnt *ent = &node->ent;
  ent->keyname = tab->hstrdup(key);
  if (ent->keyname == nullptr) {
    tab->free(node);
    return nullptr;
  }
  ent->hData = nullptr;
  node->hash = hash;
  insList_(&ent->links, SlotOf(tab, hash));
  ++tab->numEnts;
  if (newPtr != nullptr) *newPtr = 1;
  return ent;
}

// Unlink takes |ent| out of its table and releases the entry and its key; the
// value is the caller's to deal with first.
void Unlink(hTab *tab, hEnt *ent) {
  remList_(&ent->links);
  --tab->numEnts;
  tab->free(ent->keyname);
  tab->free(ent);
}

// KeepsValues: the freeFunc value 1 leaves every value with the caller.
bool KeepsValues(void (*freeFunc)(void *)) { return reinterpret_cast<uintptr_t>(freeFunc) == 1; }

void NumberKey(uint64_t key, char (&text)[24]) {
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(key));
}

}  // namespace
}  // namespace ovx

extern "C" {

void h_initTab_(hTab *tabPtr, int numSlots) { h_initTab2_(tabPtr, numSlots, std::calloc, std::malloc, std::free, strdup); }

void h_initTab2_(hTab *tabPtr, int numSlots, calloc_t calloc_func, malloc_t malloc_func, free_t free_func,
                 strdup_t strdup_func) {
  if (tabPtr == nullptr) return;
  tabPtr->numEnts = 0;
  tabPtr->calloc = calloc_func;
  tabPtr->malloc = malloc_func;
  tabPtr->free = free_func;
  tabPtr->hstrdup = strdup_func;
  int count = ovx::SlotCount(numSlots);
  tabPtr->slotPtr = ovx::NewSlots(tabPtr, count);
  tabPtr->size = tabPtr->slotPtr != nullptr ? count : 0;
}

hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newPtr) { return ovx::AddEnt(tabPtr, key, newPtr, false); }

hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newPtr) { return ovx::AddEnt(tabPtr, key, newPtr, true); }

hEnt *h_getEnt_(hTab *tabPtr, const char *key) {
  if (tabPtr == nullptr || tabPtr->slotPtr == nullptr || tabPtr->numEnts == 0) return nullptr;
  if (key == nullptr) key = "";
  const uint32_t hash = ovx::Hash(key);
  return ovx::Find(ovx::SlotOf(tabPtr, hash), key, hash);
}

hEnt *h_addEntByNumber(hTab *tabPtr, uint64_t key, int *newPtr) {
  char text[24];
  ovx::NumberKey(key, text);
  return h_addEnt_(tabPtr, text, newPtr);
}

hEnt *h_getEntByNumber(hTab *tabPtr, uint64_t key) {
  char text[24];
  ovx::NumberKey(key, text);
  return h_getEnt_(tabPtr, text);
}

void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr) {
  if (tabPtr == nullptr || hEntPtr == nullptr) return;
  if (hEntPtr->hData != nullptr) tabPtr->free(hEntPtr->hData);
  ovx::Unlink(tabPtr, hEntPtr);
}

void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr) {
  if (tabPtr == nullptr || hEntPtr == nullptr) return;
  ovx::Unlink(tabPtr, hEntPtr);
}

void h_delRef_(hTab *tabPtr, hEnt *hEntPtr) { h_rmEnt_(tabPtr, hEntPtr); }

hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr) {
  if (sPtr == nullptr) return nullptr;
  sPtr->tabPtr = tabPtr;
  sPtr->nIndex = 0;
  sPtr->hEntPtr = nullptr;
  sPtr->hList = nullptr;
  if (tabPtr == nullptr || tabPtr->slotPtr == nullptr) return nullptr;
  return h_nextEnt_(sPtr);
}

hEnt *h_nextEnt_(sTab *sPtr) {
  if (sPtr == nullptr || sPtr->tabPtr == nullptr || sPtr->tabPtr->slotPtr == nullptr) return nullptr;
  hTab *tab = sPtr->tabPtr;
  hLinks *l = sPtr->hEntPtr;
  while (l == nullptr || l == sPtr->hList) {
    if (sPtr->nIndex >= tab->size) return nullptr;
    sPtr->hList = &tab->slotPtr[sPtr->nIndex++];
    l = sPtr->hList->bwPtr;
  }
  // Fetched before returning, so the caller may remove the returned entry.
  sPtr->hEntPtr = l->bwPtr;
  return ovx::AsEnt(l);
}

void h_freeTab_(hTab *tabPtr, void (*freeFunc)(void *)) {
  if (tabPtr == nullptr || tabPtr->slotPtr == nullptr) return;
  for (int i = 0; i < tabPtr->size; ++i) {
    hLinks *head = &tabPtr->slotPtr[i];
    while (head->bwPtr != head) {
      hEnt *ent = ovx::AsEnt(head->bwPtr);
      if (ent->hData != nullptr && !ovx::KeepsValues(freeFunc)) {
        if (freeFunc == nullptr) {
          tabPtr->free(ent->hData);
          ent->hData = nullptr;
        } else {
          freeFunc(ent->hData);
        }
      }
      ovx::Unlink(tabPtr, ent);
    }
  }
  tabPtr->free(tabPtr->slotPtr);
  tabPtr->slotPtr = nullptr;
  tabPtr->numEnts = 0;
  tabPtr->size = 0;
}

void h_delTab_(hTab *tabPtr) { h_freeTab_(tabPtr, nullptr); }

void h_freeRefTab_(hTab *tabPtr) { h_freeTab_(tabPtr, reinterpret_cast<void (*)(void *)>(1)); }

void h_dupTab_(hTab **desTabPtr, hTab *srcTabPtr, void *(*cpFunc)(void *)) {
  if (desTabPtr == nullptr || srcTabPtr == nullptr || srcTabPtr->slotPtr == nullptr || *desTabPtr == srcTabPtr) {
    return;
  }
  if (*desTabPtr == nullptr) {
    auto *tab = static_cast<hTab *>(srcTabPtr->calloc(1, sizeof(hTab)));
    if (tab == nullptr) return;
    h_initTab2_(tab, srcTabPtr->size, srcTabPtr->calloc, srcTabPtr->malloc, srcTabPtr->free, srcTabPtr->hstrdup);
    *desTabPtr = tab;
  }
  hTab *des = *desTabPtr;
  sTab iter;
  for (hEnt *src = h_firstEnt_(srcTabPtr, &iter); src != nullptr; src = h_nextEnt_(&iter)) {
    int isNew = 0;
    hEnt *ent = h_addEnt_(des, src->keyname, &isNew);
    if (ent == nullptr) continue;
    // A value shared with the source, from an earlier copy, is still the source's.
    if (!isNew && ent->hData != nullptr && ent->hData != src->hData) des->free(ent->hData);
    ent->hData = cpFunc != nullptr && src->hData != nullptr ? cpFunc(src->hData) : src->hData;
  }
}

int h_TabEmpty_(hTab *tabPtr) { return tabPtr == nullptr || tabPtr->numEnts == 0 ? 1 : 0; }

int h_tabReady_(hTab *tab) { return tab != nullptr && tab->slotPtr != nullptr ? 1 : 0; }

void initList_(hLinks *headPtr) {
  if (headPtr == nullptr) return;
  headPtr->fwPtr = headPtr;
  headPtr->bwPtr = headPtr;
}

void insList_(hLinks *elemPtr, hLinks *destPtr) {
  if (elemPtr == nullptr || destPtr == nullptr || elemPtr == destPtr) return;
  elemPtr->bwPtr = destPtr->bwPtr;
  elemPtr->fwPtr = destPtr;
  destPtr->bwPtr->fwPtr = elemPtr;
  destPtr->bwPtr = elemPtr;
}

void remList_(hLinks *elemPtr) {
  if (elemPtr == nullptr || elemPtr->fwPtr == elemPtr) return;
  elemPtr->bwPtr->fwPtr = elemPtr->fwPtr;
  elemPtr->fwPtr->bwPtr = elemPtr->bwPtr;
}

}  // extern "C"
