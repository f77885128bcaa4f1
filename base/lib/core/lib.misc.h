/* lib.misc.h: number checks, bounded conversions, string, key/value and
 * array helpers of the base library. None of them sets qrerrno or logs. */
#ifndef OVX_LIB_MISC_H
#define OVX_LIB_MISC_H

#include <stddef.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* config_param: one parameter row. The table does not own paramName; it owns
 * paramValue (a heap copy, null when unset). Tables end with a null name. */
typedef struct config_param {
  char *paramName;
  char *paramValue;
} config_param;


/* QR_LONG_INT, QR_UNS_LONG_INT: the 64-bit integers of sizes and limits. */
typedef long long QR_LONG_INT;
typedef unsigned long long QR_UNS_LONG_INT;

/* keyValue: one pair of a KVPair list; both strings are heap copies owned by
 * the list. */
typedef struct keyValue {
  char *key;
  char *value;
} keyValue;

/* KVPair: a counted list of string pairs, owned by whoever holds the record.
 * |array| holds at least |numKVP| entries and is null when the list is empty
 * (it may stay allocated after a failed addition). */
typedef struct KVPair {
  int numKVP;
  keyValue *array;
} KVPair;

/* Number checks: 1 when the text is a number of that kind, else 0 (also for a
 * null text). A stale ERANGE in errno does not make the first three fail. */

/* isanumber_: the whole non-empty |word| is a decimal (or exponent) number
 * within the range of a float, -FLT_MAX < v <= FLT_MAX. */
OVX_API char isanumber_(const char *word);
/* isint_: the whole non-empty |word| is a base-10 integer in -2147483646 ..
 * 2147483647. */
OVX_API char isint_(const char *word);
/* islongint_: |word| is all decimal digits (no sign) and fits 64 bits. */
OVX_API char islongint_(const char *word);
/* isdigitstr_: |string| is non-empty and made only of digits 0 to 9. */
OVX_API int isdigitstr_(const char *string);
/* isfloatstr_: |string| is digits with at most one '.'; "" and "." qualify. */
OVX_API int isfloatstr_(const char *string);

/* Bounded conversions: bounds are exclusive on both sides; every failure gives
 * the function's sentinel, so callers test with the matching check first. */

/* my_atoi: the value of |arg| when isint_ holds and botBound < v < upBound,
 * else 2147483647. */
OVX_API int my_atoi(const char *arg, int upBound, int botBound);
/* my_atoll: the value when islongint_ holds and botBound < v < upBound, else
 * 9223372036854775807. */
OVX_API QR_LONG_INT my_atoll(const char *arg, QR_LONG_INT upBound, QR_LONG_INT botBound);
/* my_atof: the value in single precision when isanumber_ holds and botBound <
 * v < upBound, else 2147483648.0 (2^63 when upBound is 2^63 or more). */
OVX_API float my_atof(const char *arg, float upBound, float botBound);
/* atoi64_: the leading base-10 integer of |word|, trailing text ignored; 0 for
 * a null or empty word, no leading integer, a range error or a value of
 * -9223372036854775807 or less. */
OVX_API QR_LONG_INT atoi64_(const char *word);
/* my_strtopf, my_strtodf: the value when isanumber_ holds and it is not
 * negative, else 0. */
OVX_API float my_strtopf(const char *sources);
OVX_API double my_strtodf(const char *sources);

/* parseZewsPortRange: reads "min-max" (at most 511 characters, two integers)
 * into the two ports; a value outside 0..65535 is stored as 0. Leaves both
 * unchanged when the text is null, too long or not of that form. */
OVX_API void parseZewsPortRange(const char *zewsRange, unsigned short *zewsMinPortNumber,
                                unsigned short *zewsMaxPortNumber);

/* putstr_: a new heap copy of |s| ("" for null) that the caller frees; null
 * when memory is exhausted. */
OVX_API char *putstr_(const char *s);
/* strToLower_: lower-cases |name| in place (null ignored). */
OVX_API void strToLower_(char *name);
/* upperStr: writes the upper-cased |in| and a terminator into |out|, which
 * holds at least strlen(in) + 1 bytes. */
OVX_API void upperStr(const char *in, char *out);
/* myrealloc: resizes |ptr| (allocates when null); null on failure with the old
 * block unchanged. A size of 0 is taken as 1, so the block is never freed. */
OVX_API void *myrealloc(void *ptr, size_t size);
/* safe_calloc: null when |number| is 0 or memory is exhausted, else a zeroed
 * block of number * size bytes that the caller frees. */
OVX_API void *safe_calloc(unsigned number, unsigned size);
/* setZero: zeroes bytes |start| to |end| inclusive of |ptr|; nothing when ptr
 * is null, start is negative or start > end. */
OVX_API void setZero(int start, int end, void *ptr);
/* qr_strcat: appends |strToAdd| to the text in the |bufferLength|-byte buffer.
 * 0 when all of it fitted; -1 when it was cut (the buffer then holds the first
 * bufferLength - 1 characters of the concatenation), when strToAdd is null,
 * the text is already longer than the buffer, or bufferLength is 0 or less
 * (nothing written). */
OVX_API int qr_strcat(char *trustedBuffer, int bufferLength, const char *strToAdd);
/* sstrncpy: copies |src| into |dst| of |size| bytes; 0, or -1 (dst empty) when
 * src has size characters or more; -1 for null pointers or size 0. */
OVX_API int sstrncpy(char *dst, const char *src, size_t size);
/* ssnprintf: snprintf into |buf|; 0, or -1 with buf empty when formatting
 * fails or needs |size| bytes or more; -1 for a null buf or size <= 0. */
OVX_API int ssnprintf(char *buf, int size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* sstrnlen: the length of |buf| when its terminator lies within |size| bytes,
 * else -1 (also for a null buf). */
OVX_API int sstrnlen(const char *buf, int size);
/* snprintfcat: appends formatted text to the |size|-byte buffer; 0, or -1 when
 * the buffer holds no terminator, has no room for a character, formatting
 * fails or the text was cut (the cut text stays). */
OVX_API int snprintfcat(char *buf, int size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* qr_appendstring: returns |dst| (heap, possibly moved) with |src| appended;
 * a heap copy of src when dst is null; dst unchanged when src is null or
 * memory is exhausted. */
OVX_API char *qr_appendstring(char *dst, const char *src);
/* dumpmallinfo: does nothing. */
OVX_API void dumpmallinfo(int loglevel, const char *caller);
/* repeatedName: 1 when |s| equals one of the first |n| entries of |ss|; the
 * scan stops with 0 at the first null entry. */
OVX_API int repeatedName(const char *s, char **ss, int n);
/* endswith, startswith: 1 when |src| ends (begins) with |substr|, 0 when not,
 * -1 when either is null. */
OVX_API int endswith(const char *src, const char *substr);
OVX_API int startswith(const char *src, const char *substr);
/* indexof: the index of the first of |len| entries that is non-null and equal
 * to |key|, else -1. */
OVX_API int indexof(char **array, int len, const char *key);
/* in_array: 1 when one of the first |len| entries equals |str|, else 0. */
OVX_API int in_array(const char *str, char **array, int len);

/* Key/value lists: each does nothing for a null list. */

/* addKVPairs: appends heap copies of |key| and |value| (nothing when either is
 * null or empty); a duplicate key is added again. On exhausted memory the
 * list is left as it was. */
OVX_API void addKVPairs(KVPair *KVP, const char *key, const char *value);
/* removeKVPairs: removes the first pair whose key equals |key|. */
OVX_API void removeKVPairs(KVPair *KVP, const char *key);
/* freeKVPairs: releases every string and the array; the record stays. */
OVX_API void freeKVPairs(KVPair *KVP);
/* copyKVPairs: replaces |dst| by a deep copy of |src|; nothing when src is
 * null or empty, and dst unchanged when memory is exhausted. */
OVX_API void copyKVPairs(KVPair *dst, const KVPair *src);

/* freeObjectArray: calls |freeFunc| on each of the |num| records of |size|
 * bytes in *objs (none when *objs is null), frees the array and sets *objs to
 * null; nothing when objs or freeFunc is null. Returns num. */
OVX_API int freeObjectArray(int num, void **objs, size_t size, void (*freeFunc)(void *));

OVX_EXTERN_C_END

#endif
