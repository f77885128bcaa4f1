/* hTab.h: the base library's string-keyed chained hash table.
 *
 * Slots are circular doubly linked lists with the slot as sentinel; slot
 * counts are primes, the table grows to about twice its size once it holds
 * 1.5 entries per slot, and an iteration survives removal of the entry it
 * just returned. Keys are compared byte for byte and are unique; a null key
 * stands for "". The caller owns the hTab and sTab records; the table owns its
 * slot array, entries and key copies; who owns the values the releasing call
 * says. Not thread-safe. */
#ifndef OVX_HTAB_H
#define OVX_HTAB_H

#include <stddef.h>
#include <stdint.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

typedef void *(*calloc_t)(size_t, size_t);
typedef void *(*malloc_t)(size_t);
typedef void (*free_t)(void *);
typedef char *(*strdup_t)(const char *);

/* hLinks: one node of a circular doubly linked list; an empty circle is a
 * head pointing at itself both ways. */
typedef struct hLinks {
  struct hLinks *fwPtr;
  struct hLinks *bwPtr;
} hLinks;

/* hEnt: one entry. |hData| is the caller's value, null in a new entry;
 * |keyname| is the table's copy of the key. */
typedef struct hEnt {
  hLinks links;
  void *hData;
  char *keyname;
} hEnt;

/* hTab: the table. Entries and the slot array come from |malloc|, key copies
 * from |hstrdup|, and all return through |free|; |calloc| only makes the
 * table record that h_dupTab_ creates. */
typedef struct hTab {
  hLinks *slotPtr;
  int numEnts;
  int size;
  calloc_t calloc;
  malloc_t malloc;
  free_t free;
  strdup_t hstrdup;
} hTab;

/* sTab: the state of one iteration. */
typedef struct sTab {
  hTab *tabPtr;
  int nIndex;
  hLinks *hEntPtr;
  hLinks *hList;
} sTab;

/* h_initTab_: makes |tabPtr| an empty table of the smallest listed prime not
 * below |numSlots| (17 for 0 or less) using the standard allocator. When the
 * slot array cannot be allocated the table is left without one: it then finds
 * nothing and adds nothing. */
OVX_API void h_initTab_(hTab *tabPtr, int numSlots);
/* h_initTab2_: h_initTab_ with the given allocation functions. */
OVX_API void h_initTab2_(hTab *tabPtr, int numSlots, calloc_t calloc_func, malloc_t malloc_func,
                         free_t free_func, strdup_t strdup_func);
/* h_addEnt_: the entry of |key|, found or created with a null value; *newPtr
 * (when given) is 1 when created, 0 when found. Null when no entry can be made
 * (no slot array, or memory exhausted), the table then unchanged. */
OVX_API hEnt *h_addEnt_(hTab *tabPtr, const char *key, int *newPtr);
/* lh_addEnt_: h_addEnt_ for a table kept as a single list: every key in the
 * first slot, no growth, iteration from newest to oldest. Not to be mixed
 * with h_addEnt_ on the same table. */
OVX_API hEnt *lh_addEnt_(hTab *tabPtr, const char *key, int *newPtr);
/* h_getEnt_: the entry of |key|, or null when absent, the table is null or
 * empty. */
OVX_API hEnt *h_getEnt_(hTab *tabPtr, const char *key);
/* h_addEntByNumber, h_getEntByNumber: the same with the key's "%llu" text. */
OVX_API hEnt *h_addEntByNumber(hTab *tabPtr, uint64_t key, int *newPtr);
OVX_API hEnt *h_getEntByNumber(hTab *tabPtr, uint64_t key);
/* h_delEnt_: removes |hEntPtr| and releases its key, its value (when not null)
 * and the entry; a null entry is ignored. */
OVX_API void h_delEnt_(hTab *tabPtr, hEnt *hEntPtr);
/* h_rmEnt_, h_delRef_: remove |hEntPtr| and release its key and the entry; the
 * value stays the caller's. */
OVX_API void h_rmEnt_(hTab *tabPtr, hEnt *hEntPtr);
OVX_API void h_delRef_(hTab *tabPtr, hEnt *hEntPtr);
/* h_firstEnt_: starts an iteration in |sPtr|; the first entry or null. Slots
 * come in index order, each chain from its newest entry to its oldest. */
OVX_API hEnt *h_firstEnt_(hTab *tabPtr, sTab *sPtr);
/* h_nextEnt_: the next entry or null. The entry last returned may be removed
 * between calls; adding entries during an iteration is not supported. */
OVX_API hEnt *h_nextEnt_(sTab *sPtr);
/* h_freeTab_: releases every entry, key copy and the slot array, leaving the
 * allocation functions so the table can be initialised again. Values are
 * released with the table's free when |freeFunc| is null, left alone when it
 * is the pointer value 1, else passed to freeFunc. A null table, or one
 * without a slot array, is left alone. */
OVX_API void h_freeTab_(hTab *tabPtr, void (*freeFunc)(void *));
/* h_delTab_: h_freeTab_ with a null freeFunc. */
OVX_API void h_delTab_(hTab *tabPtr);
/* h_freeRefTab_: h_freeTab_ that never releases a value. */
OVX_API void h_freeRefTab_(hTab *tabPtr);
/* h_dupTab_: adds every entry of |srcTabPtr| to *desTabPtr, creating that
 * table (with the source's functions and slot count) when it is null. A value
 * already under the key in the destination is released first, unless it is
 * the very value being copied. The new value is cpFunc(value) when cpFunc is
 * given (null stays null), else the source's pointer, then shared. Nothing
 * happens for null arguments, a source without a slot array, or a table
 * copied into itself. */
OVX_API void h_dupTab_(hTab **desTabPtr, hTab *srcTabPtr, void *(*cpFunc)(void *));
/* h_TabEmpty_: 1 when the table holds no entries, else 0. */
OVX_API int h_TabEmpty_(hTab *tabPtr);
/* h_tabReady_: 1 when |tab| is not null and has a slot array, else 0. */
OVX_API int h_tabReady_(hTab *tab);
/* initList_: makes |headPtr| the head of an empty circle (null ignored). */
OVX_API void initList_(hLinks *headPtr);
/* insList_: links |elemPtr| in just before |destPtr| (ignored when either is
 * null or they are the same node). */
OVX_API void insList_(hLinks *elemPtr, hLinks *destPtr);
/* remList_: unlinks |elemPtr| from its circle, leaving its own pointers as
 * they were (ignored for null or a node that points back to itself). */
OVX_API void remList_(hLinks *elemPtr);

OVX_EXTERN_C_END

#endif
