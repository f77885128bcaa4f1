/* lib.units.h: size units of limits and resource values, their conversions,
 * parsers, the resource-requirement rewrite and scaling for display. */
#ifndef OVX_LIB_UNITS_H
#define OVX_LIB_UNITS_H

#include "lib.misc.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* QRT_UNIT: a size unit; each step is a factor of 1024. */
typedef enum QRT_UNIT {
  UNIT_UNCHECKED = -1, /* the unit for limits has not been read yet */
  UNIT_UNDEFINED = 0,
  UNIT_KB = 1,
  UNIT_MB = 2,
  UNIT_GB = 3,
  UNIT_TB = 4,
  UNIT_PB = 5,
  UNIT_EB = 6,
  UNIT_ZB = 7 /* the largest; scaling never goes past it */
} QRT_UNIT;

/* QRT_UNIT_C: the letter of each unit, indexed by QRT_UNIT from
 * UNIT_UNDEFINED (a blank) to UNIT_ZB; not a terminated string. */
OVX_API extern const char QRT_UNIT_C[8];

/* unifiedUnit: the process-wide unit for limits, UNIT_UNCHECKED until
 * getUnifiedUnit fixes it. Not exported. */
extern int unifiedUnit;

/* getUnifiedUnit fixes the unit for limits from the QRT_UNIT_FOR_LIMITS
 * setting |paramStr| (K, M, G, T, P, E or Z in either case, optionally
 * followed by B or b) and returns 0. Null or empty sets UNIT_UNDEFINED and
 * returns 0; any other text sets UNIT_UNDEFINED, qrerrno 25 and returns -1.
 * Once the unit is fixed, later calls change nothing and return 0. */
OVX_API int getUnifiedUnit(const char *paramStr);

/* convUnifiedUnit divides |llval| by 1024 |unit| times, rounding values below
 * 1048576 to the nearest and truncating larger ones, and stops at 0. Values
 * of 0 or less, and units -1 and 0, come back unchanged. */
OVX_API QR_LONG_INT convUnifiedUnit(QR_LONG_INT llval, int unit);

/* convBase2UnifiedUnit converts |llval| from unit |from| to unit |to|: to a
 * larger unit with the rounding of convUnifiedUnit, to a smaller one by
 * multiplying; a product beyond 9223372036854775807 gives that value. */
OVX_API QR_UNS_LONG_INT convBase2UnifiedUnit(QR_UNS_LONG_INT llval, int from, int to);

/* convFloat2UnifiedUnit and convDouble2UnifiedUnit convert |val| from unit
 * |from| to unit |to| by factors of 1024; towards a larger unit a value that
 * becomes 0 or less gives 0. */
OVX_API float convFloat2UnifiedUnit(float val, int from, int to);
OVX_API double convDouble2UnifiedUnit(double val, int from, int to);

/* convUnifiedUnit2Bytes multiplies |llval| by 1024 |unit| times; a result
 * that would exceed |max| gives |max|. 0 gives 0; units -1 and 0 leave the
 * value unchanged. */
OVX_API QR_UNS_LONG_INT convUnifiedUnit2Bytes(QR_UNS_LONG_INT llval, int unit, QR_UNS_LONG_INT max);

/* convertLongInt2FloatByUnit scales |llval| from unit |from| (0 and -1 count
 * as UNIT_KB) to unit |to| and rounds it to two decimals; a value below 1 or
 * equal units give the value unchanged. */
OVX_API float convertLongInt2FloatByUnit(QR_LONG_INT llval, int from, int to);

/* convCustomized2UnifiedUnit parses |llval|, a non-negative number followed
 * by an upper-case unit letter (K to Z) and an optional B, stores its value in
 * unit |to| in |*convVal| and returns 0; -1 for any other text. */
OVX_API int convCustomized2UnifiedUnit(const char *llval, int to, double *convVal);

/* convCustomizedUnit4Limit parses a limit such as 1.5G into the unit
 * |enforceUnit| when it is positive, else the unit for limits when set, else
 * UNIT_KB, rounded up to a whole number; -1 when the text does not parse or
 * the result exceeds 2147483646. convCustomizedUnit4Limit64 does the same
 * with results below 2^63. */
OVX_API int convCustomizedUnit4Limit(const char *optarg, int enforceUnit);
OVX_API QR_LONG_INT convCustomizedUnit4Limit64(const char *optarg, int enforceUnit);

/* convCustomizedUnit4Resreq parses a resource value such as 512M into the
 * unit |enforceUnit| when positive, else the unit for limits when set, else
 * UNIT_MB; -1.0 when the text does not parse. */
OVX_API double convCustomizedUnit4Resreq(const char *optarg, int enforceUnit);

/* convCustomizedUnitString4Resreq converts every word of |orgptr| that
 * carries a unit letter (see convCustomizedUnit4Resreq), keeping plain
 * integers, unparsable words and the blanks as they are. |istmp| marks
 * temporary space, |isgpumem| and |isgpumodel| GPU memory (six decimals
 * instead of two). Returns a heap string the caller frees, or null when
 * memory runs out. Not exported. */
char *convCustomizedUnitString4Resreq(const char *orgptr, int istmp, int isgpumem, int isgpumodel);

/* convertCusValInResreq rewrites the heap string |*orgresreq| in place
 * (reallocating it when it grows) so that the memory, swap, temporary-space
 * and GPU-memory values that carry a unit letter are written in the cluster's
 * unit. When memory runs out the string stays as it was. */
OVX_API void convertCusValInResreq(char **orgresreq);

/* adjScaled*: scale |value| of unit |baseUnit| to the largest unit that keeps
 * it below 1024 (never past UNIT_ZB), store the scaled value in |*scaled| and
 * its unit in |*unit|, and return 0. The integer forms round as
 * convUnifiedUnit; the *2Float forms keep one decimal, cut, and leave a
 * negative value unchanged in |baseUnit|; adjScaledFloatValue does not cut. */
OVX_API int adjScaledIntValue(int value, int baseUnit, int *scaled, int *unit);
OVX_API int adjScaledLongIntValue(QR_LONG_INT value, int baseUnit, QR_LONG_INT *scaled, int *unit);
OVX_API int adjScaledInt2Float(int value, int baseUnit, float *scaled, int *unit);
OVX_API int adjScaledLongInt2Float(QR_LONG_INT value, int baseUnit, float *scaled, int *unit);
OVX_API int adjScaledFloat2Float(float value, int baseUnit, float *scaled, int *unit);
OVX_API int adjScaledFloatValue(float value, int baseUnit, float *scaled, int *unit);

/* dataSize2String writes |size| of unit |baseUnit| (UNIT_UNDEFINED: bytes) for
 * display, such as "1.5 GB" or "512 B". The text lives in a buffer of the
 * module, valid until the next call; the caller does not free it. */
OVX_API char *dataSize2String(QR_LONG_INT size, int baseUnit);

OVX_EXTERN_C_END

#endif
