/* lib.windows.h: time windows and time-zone abbreviations.
 *
 * A time window is a start and an end joined by '-', each end an hour
 * (0-23), an hour and a minute ("h:m", minute 0-59) or a day of the week, an
 * hour and a minute ("d:h:m", day 0-7, 0 and 7 both meaning 7); both ends
 * carry a day or neither does. A window text is a blank-separated list of
 * windows; when the text holds a letter anywhere, the word after each window
 * is that window's time zone, an abbreviation such as EST or CET, and the
 * window is translated into the local standard time of the host. Nothing
 * here is reentrant. */
#ifndef OVX_LIB_WINDOWS_H
#define OVX_LIB_WINDOWS_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* QR_UNKNOWN_ZONE: what validTimeZone gives for a word outside its table. */
#define QR_UNKNOWN_ZONE 1440

/* parsewindow checks the window text linep and returns a new heap string,
 * which the caller frees, of the accepted windows in their order, separated
 * by single blanks, zone words removed and zone-qualified windows translated
 * to local time. A bad window, or one with an unknown zone, is logged
 * (naming fname, the line *lineNum and section), dropped, and sets qrerrno
 * to 68; an accepted one leaves qrerrno alone. Null when linep is null, when
 * no window was accepted, or when memory runs out. */
OVX_API char *parsewindow(const char *linep, const char *fname, const int *lineNum, const char *section);

/* validTimeZone returns the offset in minutes east of UTC of the zone
 * abbreviation timezone, in any case; QR_UNKNOWN_ZONE (1440) for a word
 * (or null) the table does not hold. */
OVX_API int validTimeZone(const char *timezone);

/* transTimeZone translates the valid window timepair, given in a zone tdif
 * minutes east of UTC, into the local standard time of the host, as the
 * time-zone setting (TZ, read again at each call) gives it; daylight saving
 * is not considered. Every end point comes out whole: hours 0-23 and days 1-7
 * (a day shows only when the window carries days), however far apart the
 * zones are. A new heap string of at most 19 characters that the caller
 * frees; null when timepair is not a valid window or memory runs out.
 * timepair is changed in place. */
OVX_API char *transTimeZone(char *timepair, int tdif);

OVX_EXTERN_C_END

#endif
