/* hash.h: the kernel library's chained hash table with string keys,
 * duplicate keys, a process-wide node pool and growth through prime sizes.
 * Misuse and exhausted memory stop the process. */
#ifndef OVX_KERNEL_HASH_H
#define OVX_KERNEL_HASH_H

#include "list.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* hash_: one entry of a bucket list, laid out like list_ in its first two
 * fields. The table owns the key copy; the value belongs to the caller. */
typedef struct __attribute__((__may_alias__)) hash_ {
  struct hash_ *forw;
  struct hash_ *back;
  char *key;
  void *e;
} hash_;

/* hashTab: a table. Every bucket is null or a list_ head named "ulist". */
typedef struct hashTab {
  int size;   /* number of buckets, a prime of the size list */
  int num;    /* entries stored */
  int resize; /* growths so far */
  int flags;  /* 1 for host-name keys */
  list_ **h;  /* |size| buckets */
  int (*cmp)(const char *stored, const char *looked_up); /* 0 when equal */
  int (*hash)(const char *key, int size);                 /* bucket index */
} hashTab;

/* hashwalk_: an iterator owned by the caller. */
typedef struct hashwalk_ {
  int z;        /* current bucket */
  hash_ *h;     /* next entry to return in that bucket, or null */
  hashTab *T;
} hashwalk_;

/* hashstat_: usage statistics of one table. */
typedef struct hashstat_ {
  int size;
  int num;
  int colls;  /* entries beyond the first in each bucket */
  int uslots; /* buckets that have a head */
  int resize;
} hashstat_;

/* enableHashEulerRelease: when non-zero, the node pool returns a batch of
 * nodes to the system whenever it holds more than one batch free. 0 unless
 * the loading program sets it. */
OVX_API extern int enableHashEulerRelease;

/* hashmake returns an empty table with the smallest prime size of the size
 * list that is at least |size|; hashmake_host makes one whose keys are host
 * names, a short name equal to each of its qualified forms, case ignored.
 * The caller releases it with hashfree or hashreffree. */
OVX_API hashTab *hashmake(int size);
OVX_API hashTab *hashmake_host(int size);

/* hashinstall adds an entry with a copy of |key| and the value |e| and
 * returns |e|. Duplicate keys are kept; the later one is found first. */
OVX_API void *hashinstall(hashTab *T, const char *key, void *e);

/* hashlookup returns the value of the newest entry whose key equals |ukey|,
 * or null. hashlookup2 returns that entry's whole bucket list, so the caller
 * can visit every entry of the key, or null. */
OVX_API void *hashlookup(hashTab *T, const char *ukey);
OVX_API list_ *hashlookup2(hashTab *T, const char *ukey);

/* hashrm removes the newest entry whose key equals |ukey| and returns its
 * value; null when there is none. */
OVX_API void *hashrm(hashTab *T, const char *ukey);

/* hashpop2 removes the oldest entry of the first bucket that holds one,
 * copies its key into |buf| (at most |buflen| - 1 characters, terminated)
 * when |buf| is given and |buflen| positive, and returns its value; null for
 * an empty or null table. hashpop does not copy the key. */
OVX_API void *hashpop2(hashTab *T, char *buf, int buflen);
OVX_API void *hashpop(hashTab *T);

/* hashempty removes every entry, leaving the values alone. */
OVX_API void hashempty(hashTab *T);

/* hashfree releases the table, handing every value to |f| (or releasing it
 * with free when |f| is null); hashreffree leaves the values alone. */
OVX_API void hashfree(hashTab *T, void (*f)(void *));
OVX_API void hashreffree(hashTab *T);

/* hashwalkstart prepares |w| to visit every value of |T|: buckets in index
 * order, oldest entry first within a bucket. hashwalk returns the next value
 * or null at the end; the caller may remove the entry just returned.
 * hashwalk2 also copies the key into |buf| (at most |len| - 1 characters,
 * terminated); hashwalk3 with |verify| non-zero first checks that the entry
 * the walk continues with is still in its bucket and ends the walk when it is
 * not. hashwalkend clears the iterator. */
OVX_API void hashwalkstart(hashTab *T, hashwalk_ *w);
OVX_API void *hashwalk(hashwalk_ *w);
OVX_API void *hashwalk2(hashwalk_ *w, char *buf, int len);
OVX_API void *hashwalk3(hashwalk_ *w, char *buf, int len, int verify);
OVX_API void hashwalkend(hashwalk_ *w);

/* hashstats measures |T| into a record of the module, valid until the next
 * call; the caller does not free it. */
OVX_API hashstat_ *hashstats(hashTab *T);

/* hash_efree returns a node of the pool to it; nothing for null. A pointer
 * that is not a node of the pool, or a node already returned, stops the
 * process. */
OVX_API void hash_efree(void *e);

/* hashstring and hashstringhost hash a key to a bucket of a table of |size|;
 * compareHost is 0 when two host names are equal, else -1. Not exported. */
int hashstring(const char *p, int size);
int hashstringhost(const char *p, int size);
int compareHost(const char *host1, const char *host2);

/* equalhost2 is 1 when the shorter of two non-empty host names matches the
 * start of the longer, case ignored, and each continues with '.' or ends
 * there; else 0. Not exported. */
int equalhost2(const char *host1, const char *host2);

OVX_EXTERN_C_END

#endif
