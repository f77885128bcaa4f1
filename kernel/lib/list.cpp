// list.cpp: the kernel library's circular doubly linked list.
#include <cstdlib>
#include <cstring>

#include "kernel_internal.h"
#include "list.h"

extern "C" {

list_* listmake(const char* name) {
  auto* L = static_cast<list_*>(std::malloc(sizeof(list_)));
  OVX_KCHECK("list", L);
  return listmake4hash(name, L);
}

list_* listmake4hash(const char* name, list_* L) {
  OVX_KCHECK("list", L);
  L->forw = L;
  L->back = L;
  L->num = 0;
  L->name = strdup(name == nullptr ? "" : name);
  OVX_KCHECK("list", L->name);
  return L;
}

void listfree4hash(list_* L) {
  if (L == nullptr) return;
  std::free(L->name);
  L->name = nullptr;
}

int listinsert(list_* h, list_* e, list_* e2) {
  OVX_KCHECK("list", h && e && e2);
  e2->back = e->back;
  e2->forw = e;
  e->back->forw = e2;
  e->back = e2;
  return ++h->num;
}

int listpush(list_* h, list_* e) {
  OVX_KCHECK("list", h && e);
  listinsert(h, h, e);
  return 0;
}

int listenque(list_* h, list_* e) {
  OVX_KCHECK("list", h && e);
  listinsert(h, h->forw, e);
  return 0;
}

list_* listrm(list_* h, list_* e) {
  if (h == nullptr || e == nullptr || h->num == 0) return nullptr;
  e->back->forw = e->forw;
  e->forw->back = e->back;
  --h->num;
  return e;
}

list_* listpop(list_* h) {
  if (h == nullptr || h->back == h) return nullptr;
  return listrm(h, h->back);
}

list_* listdeque(list_* h) {
  if (h == nullptr) return nullptr;
  if (h->forw == h) {
    // An empty list must be empty both ways; anything else is a broken list.
    OVX_KCHECK("list", h->back == h);
    return nullptr;
  }
  return listrm(h, h->forw);
}

void listfree(list_* L, void (*f)(void*)) {
  if (L == nullptr) return;
  for (list_* e; (e = listpop(L)) != nullptr;) {
    if (f != nullptr)
      f(e);
    else
      std::free(e);
  }
  std::free(L->name);
  std::free(L);
}

int listinsertsort(list_* L, list_* e, void* extra, int (*_cmp_)(void*, void*, void*)) {
  if (L == nullptr) return -1;
  OVX_KCHECK("list", e && _cmp_);
  if (L->forw == L) return listpush(L, e);
  list_* q = L->back;
  while (q != L && _cmp_(e, q, extra) > 0) q = q->back;
  // q is the element to follow, or the head itself to put e at the front.
  listinsert(L, q->forw, e);
  return 0;
}

}  // extern "C"
