/* lib.gpu.h: tokens of name:value resource texts and GPU partition
 * (multi-instance GPU) requests. */
#ifndef OVX_LIB_GPU_H
#define OVX_LIB_GPU_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* migReq_t: a GPU partition request. */
typedef struct migReq_t {
  int giSlice; /* GPU-instance slices */
  int ciSlice; /* compute-instance slices */
} migReq_t;

/* GI_slice_map: 1 where a GPU-instance slice count (index) is a valid size. */
extern const int GI_slice_map[8];

/* getNextToken returns the next token of |*sp|, a text whose names and values
 * are joined by ':' or '=', trimmed of white space (possibly empty), and moves
 * the cursor onto the separator that ended it. Null at the end of the text or
 * for a token of 512 characters or more (the cursor then stays). The token
 * lives in a buffer of the module, valid until the next call. */
OVX_API char *getNextToken(char **sp);

/* getValPair reads a token "a", "a,b", "a/b", ",b" or "/b" and stores its
 * integers in |*val1| and |*val2|, 2147483647 for one not given; 0, also when
 * no token is left, or -1 when a part is no integer, neither is given or the
 * token is too long for getNextToken (the cursor then stays). */
OVX_API int getValPair(char **resReq, int *val1, int *val2);

/* parseMigReq reads a token "gi/ci" or "n" (for n/n) and stores it in
 * |*migReq| when isValidMigReq accepts it: 0. Otherwise |*migReq| is
 * untouched and the result is -12 (no token, blank token or null |migReq|),
 * -5 (no memory) or -3 (not integers, or not a valid pair). */
OVX_API int parseMigReq(char **resreq, migReq_t *migReq);

/* isValidMigReq is 1 when |gi_slice| is a valid GPU-instance size (1, 2, 3,
 * 4 or 7), |ci_slice| lies in 1 .. |gi_slice| and the pair is none of (4, 3),
 * (7, 5) and (7, 6); else 0. */
OVX_API int isValidMigReq(int gi_slice, int ci_slice);

/* trimSpaces overwrites the leading and trailing white space of |*str| with
 * NUL bytes and moves |*str| past the leading part; 0 when a non-empty text
 * remains, -1 for a null address, a null or empty text or white space only. */
OVX_API int trimSpaces(char **str);

OVX_EXTERN_C_END

#endif
