/* list.h: the kernel library's circular doubly linked list with a named head.
 * Misuse and exhausted memory stop the process. */
#ifndef OVX_KERNEL_LIST_H
#define OVX_KERNEL_LIST_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* list_: a list head, and the header every element begins with. An empty
 * list is a head whose forw and back point to itself. */
typedef struct __attribute__((__may_alias__)) list_ {
  struct list_ *forw; /* head: the first element */
  struct list_ *back; /* head: the last element */
  int num;            /* head only: number of elements */
  char *name;         /* head only: heap copy of the list's name */
} list_;

/* listmake returns a new empty head with a copy of |name| (null: ""). The
 * caller releases it with listfree. */
OVX_API list_ *listmake(const char *name);

/* listmake4hash makes the caller's block |L| an empty head with a copy of
 * |name| and returns |L|; listfree4hash releases only that copy. */
OVX_API list_ *listmake4hash(const char *name, list_ *L);
OVX_API void listfree4hash(list_ *L);

/* listinsert links |e2| just before |e| in the list of head |h| and returns
 * the new count. */
OVX_API int listinsert(list_ *h, list_ *e, list_ *e2);

/* listpush appends |e| at the tail, listenque puts it at the front; both
 * return 0. */
OVX_API int listpush(list_ *h, list_ *e);
OVX_API int listenque(list_ *h, list_ *e);

/* listrm unlinks |e| and returns it; null when the list is empty. */
OVX_API list_ *listrm(list_ *h, list_ *e);

/* listpop removes the last element, listdeque the first; null when the list
 * is empty. The element goes back to the caller. */
OVX_API list_ *listpop(list_ *h);
OVX_API list_ *listdeque(list_ *h);

/* listfree removes the elements from the tail, handing each to |f| (or
 * releasing it with free when |f| is null), then releases the name and the
 * head; nothing for null. */
OVX_API void listfree(list_ *L, void (*f)(void *));

/* listinsertsort links |e| just after the element nearest the tail for which
 * _cmp_(e, element, extra) is 0 or less, or at the front when there is none;
 * with a comparison giving the sign of e minus the element, the list stays
 * non-increasing and equal elements keep their order of arrival. 0, or -1
 * for a null head. */
OVX_API int listinsertsort(list_ *L, list_ *e, void *extra, int (*_cmp_)(void *, void *, void *));

OVX_EXTERN_C_END

#endif
