/* lib.bitset.h: a growable set of bits. */
#ifndef OVX_LIB_BITSET_H
#define OVX_LIB_BITSET_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* QR_BITSET: bit n lives in word n / 32 at position n % 32. The record and
 * its array belong to the caller of newQRBitSet, who releases both with
 * freeQRBitSet. */
typedef struct QR_BITSET {
  unsigned int *bitmask; /* |width| 32-bit words */
  unsigned int width;
} QR_BITSET;

/* newQRBitSet returns an empty set of |bitsize| bits rounded up to whole
 * words (2048 bits when |bitsize| is below 1), or null with qrerrno 23 when
 * memory runs out. */
OVX_API QR_BITSET *newQRBitSet(int bitsize);

/* freeQRBitSet releases the set and its array; nothing for null. */
OVX_API void freeQRBitSet(QR_BITSET *bitset);

/* qrBitIsSet is non-zero when |bit| is set; 0 for a null set or a bit outside
 * the set. */
OVX_API int qrBitIsSet(const QR_BITSET *bitset, int bit);

/* qrAddBit sets |bit|, growing the set when the bit lies beyond it, and
 * returns 0; -1 for a null set or a negative bit, or -1 with qrerrno 23 when
 * the set cannot grow (it is then unchanged). */
OVX_API int qrAddBit(QR_BITSET *bitset, int bit);

/* qrRemoveBit clears |bit| when it lies within the set. */
OVX_API void qrRemoveBit(QR_BITSET *bitset, int bit);

/* qrZeroBitSet clears every bit; nothing for null. */
OVX_API void qrZeroBitSet(QR_BITSET *bitset);

OVX_EXTERN_C_END

#endif
