/* lib.sections.h: the section grammar of definition files.
 *
 * A definition file is divided into sections: a "Begin <name>" line, a body
 * and an "End <name>" line. The words Begin and End, section names and keys
 * compare without case; values keep theirs. A body is horizontal (KEY = value
 * lines) or vertical (a header line of keys, then one row of values per
 * line, a parenthesised group counting as one value and "-" as an empty one).
 * Nothing here stops a read: a bad line, row or section is logged and passed
 * over, and the caller decides what a failed section means.
 *
 * File arguments are open streams positioned at the next line; LineNum is the
 * caller's line counter, advanced as lines are read; qrfile, fileName and
 * confFileName name the file in messages. Lines handed out live in the line
 * readers' storage until their next read (lib.readers.h). Nothing here is
 * reentrant. */
#ifndef OVX_LIB_SECTIONS_H
#define OVX_LIB_SECTIONS_H

#include <stdio.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* keymap: one known key of a section. Arrays of them end with a null key and
 * belong to the reader that declares them. */
typedef struct keymap {
  const char *key; /* the keyword */
  char *val;       /* heap copy of the value read for the key, or null; the reader frees it */
  int position;    /* header column of the key in a vertical section, from 0; -1 when absent */
} keymap;

/* admins: an administrator list. The three arrays are parallel and have the
 * capacity the caller keeps in its own integer; the caller allocates the
 * first arrays, putInLists grows them. */
typedef struct admins {
  int nAdmins;        /* names held */
  int *adminIds;      /* system user ids, -1 where the name has no system user */
  int *adminGIds;     /* primary group ids, -1 likewise */
  char **adminNames;  /* heap copies of the product user names, in the order added */
} admins;

/* Finding and closing sections. */

/* getBeginLine returns the text after the first word of the next line whose
 * first word is "Begin" (so the caller's next word is the section name),
 * reading with comments stripped and passing over every other line; null at
 * the end of the file. */
OVX_API char *getBeginLine(FILE *fp, int *LineNum);

/* getBeginLineWarning is getBeginLine that logs each passed-over line whose
 * first word does not begin with '#' (set 23 number 5501, LOG_WARNING). */
OVX_API char *getBeginLineWarning(FILE *fp, int *LineNum, const char *fileName);

/* getBeginLineFilterInclude reads lines as they are (comments kept) and
 * returns either the text after "Begin" of the next Begin line, with its
 * continuations joined, setting *BeginFlag to 1, or a whole "#include" line,
 * or null at the end of the file. An #include line is refused, logged and
 * passed over, with *checkErrorFlag set to 1, when *includeFlag is 1 (the
 * file is itself included; set 23 number 5508) or else when *BeginFlag is 1
 * (a section has begun; number 5509). Other lines are passed over. */
OVX_API char *getBeginLineFilterInclude(FILE *fp, int *LineNum, int *BeginFlag, const char *confFileName,
                                        int *includeFlag, int *checkErrorFlag);

/* isSectionEnd returns 1 when the first word of linep is "End", else 0. An
 * End without a name (set 23 number 5400) or with a name other than
 * sectionName (5401) is logged, sets QRT_CONF_WARNING to "y" and still ends
 * the section. */
OVX_API int isSectionEnd(const char *linep, const char *qrfile, int *LineNum, const char *sectionName);

/* doSkipSection reads, with comments stripped, up to and including the next
 * line whose first word is "End"; an End without a name (5407) or with
 * another name (5408) is logged, and so is the end of the file before it
 * (set 33 number 33). */
OVX_API void doSkipSection(FILE *fp, int *LineNum, const char *qrfile, const char *sectionName);

/* checkSectionIntegrity scans the rest of the file, comments stripped, and
 * returns 1 when every section is closed before the next opens. At the first
 * fault it returns 0 with *sectionName a heap copy (the caller frees it) of
 * the section at fault: the open one for a Begin inside it, for an End with
 * another name and for the end of the file inside it; the End's own name for
 * an End while none is open. An End without a name is passed over; a Begin
 * without a name opens nothing. 1 at once when an argument is null. When
 * the copy cannot be made the result is 0 with *sectionName null and qrerrno
 * 23. */
OVX_API int checkSectionIntegrity(FILE *fp, int *lineNum, char **sectionName);

/* Column tables. */

/* keyMatch places the keys named by the header line: every position becomes
 * -1, then the i-th word of line (from 0) gives position i to the key it
 * names without case. 0 at a word that names no key or a key already placed,
 * and, when exact is non-zero, when some key is not placed; else 1. */
OVX_API int keyMatch(keymap *keyList, const char *line, int exact);

/* mapValues frees every val, then gives the i-th value of the row (from 0,
 * taken with getNextValue) to the key at position i as a heap copy, "-"
 * giving "". 0 when the row has exactly one value per placed key; -1, with
 * every val freed and null, when it has more or fewer, when a group is not
 * closed, or when memory runs out. */
OVX_API int mapValues(keymap *keyList, const char *line);

/* mapValuesNoStrip is mapValues whose first step only sets every val to null
 * (the caller has released or kept the last row's values) and whose values
 * are taken with getNextValueQLong_, so a parenthesised value keeps the
 * spacing it has in the row. */
OVX_API int mapValuesNoStrip(keymap *keyList, const char *line);

/* getNextValue is getNextValueQ_ with '(' and ')': the next word, or a
 * parenthesised group returned without its parentheses, its words joined by
 * one blank; null at the end of the line, or with qrerrno 68 when the group
 * is not closed. */
OVX_API char *getNextValue(char **line);

/* freeKeyList frees the val of every key whose position is not -1 and sets
 * it to null; nothing for a null list. */
OVX_API void freeKeyList(keymap *keyList);

/* Horizontal sections. */

/* readHvalues reads a horizontal section from its first body line linep (the
 * caller has read it) to its End line, storing each KEY = value with
 * putValue. Lines without '=' (set 23 number 5402), with nothing after it
 * (5403; the key then receives "") and with an unknown key (5404) are logged
 * and set QRT_CONF_WARNING to "y"; a key given twice keeps the later value.
 * 0 on success. -1 at the end of the file before End (values kept), when
 * memory runs out, or, when exact is non-zero and some key has no value
 * (each logged, 5405), with every val freed and null. */
OVX_API int readHvalues(keymap *keyList, const char *linep, FILE *fp, const char *qrfile, int *LineNum,
                        int exact, const char *section);

/* putValue stores a heap copy of value ("-" giving "") for key, found with
 * LiC_checkKeywords, freeing the old one; 0. -1 changing nothing for an
 * unknown key, and with qrerrno 23 when memory runs out. */
OVX_API int putValue(keymap *keyList, const char *key, const char *value);

/* LiC_checkKeywords returns the index of the first key equal to key without
 * case, or -1. */
OVX_API int LiC_checkKeywords(const keymap *keyList, const char *key);

/* Administrator lists. */

/* putInLists adds the product user name word, with the user and group ids of
 * its system user (-1 when there is none), to the list whose arrays have the
 * capacity *numAds; the capacity doubles when the list is full. A name
 * already held is refused with a warning naming forWhat. 0, also for a
 * refused name; -1 with qrerrno 23 when memory runs out, after which the list
 * is empty and its arrays are released (null), so the caller allocates new
 * ones before it adds again. -1 with qrerrno 3 and nothing changed for a null
 * argument. */
OVX_API int putInLists(const char *word, admins *list, int *numAds, const char *forWhat);

/* isInlist returns 1 when one of the first actAds names equals userName
 * exactly, else 0. */
OVX_API int isInlist(char **adminNames, const char *userName, int actAds);

OVX_EXTERN_C_END

#endif
