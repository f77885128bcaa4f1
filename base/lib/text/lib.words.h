/* lib.words.h: word and value tokenisers over configuration text.
 *
 * Every tokeniser works on a cursor, the address of a pointer into a
 * terminated text, and leaves the cursor on the first character it did not
 * consume, so successive calls walk the line. White space is isspace() of the
 * byte taken as unsigned. The word tokenisers never change the text. Unless a
 * comment says otherwise, a result lives in storage of this unit that the next
 * call of the same function replaces: callers copy what they keep. None of it
 * is reentrant. */
#ifndef OVX_LIB_WORDS_H
#define OVX_LIB_WORDS_H

#include <stdio.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* getNextWord_ skips white space and returns the next run of other characters
 * (at most 4095; a longer word comes back in pieces), or null when the text is
 * used up (the cursor then rests on the terminator) or the cursor or the text
 * is null. */
OVX_API char *getNextWord_(char **line);

/* getNextWord_r is getNextWord_ writing into the caller's word of maxSize
 * bytes (at most maxSize - 1 characters); null also when word is null or
 * maxSize is not positive. */
OVX_API char *getNextWord_r(char **line, char *word, int maxSize);

/* getNextWord1_ is getNextWord_ (at most 4607 characters) that also ends a
 * word before ',', '[' and ']'. When one of those follows the white space the
 * result is null and the cursor rests on it: the caller steps over it. */
OVX_API char *getNextWord1_(char **line);

/* getNextWord2_ is getNextWord_ where a '[' opens and a ']' closes a bracketed
 * part: white space inside it is dropped and does not end the word; the
 * brackets are kept. getNextWord2_r writes into the caller's buffer as
 * getNextWord_r does. */
OVX_API char *getNextWord2_(char **line);
OVX_API char *getNextWord2_r(char **line, char *word, int maxSize);

/* getNextWordNoStrip_ is getNextWord_ that keeps the white space before the
 * word (4095 characters in all); null when only white space is left. */
OVX_API char *getNextWordNoStrip_(char **line);

/* getNextWordSet skips the characters of set and returns the run up to the
 * next one (at most 40959 characters; a longer run comes back in pieces). A
 * null set separates nothing. */
OVX_API char *getNextWordSet(char **line, const char *set);

/* getNextWordSet2 is getNextWordSet without a bound: the word lives in a heap
 * buffer that each call releases and allocates anew. Null with qrerrno 23 when
 * memory runs out. */
OVX_API char *getNextWordSet2(char **line, const char *set);

/* getNextStr_ skips blanks and reads a string that is either enclosed between
 * a character of set and the first member of set (taken in the order of set)
 * that occurs in the rest of the text, or bare, ending before a blank, a
 * member of set or the end. An enclosed string leaves the cursor past its end,
 * a bare one on the character after it. At most 2047 characters: a bare
 * string comes back in pieces, an enclosed one that does not fit fails. Null
 * with qrerrno 126 (cursor unchanged) for an unclosed, empty, all-blank or
 * too long enclosed string; null without an error when the text is used up. */
OVX_API char *getNextStr_(char **line, const char *set);

/* getNextValueQ_ returns the next value of a configuration line: a bare word,
 * or, when the word begins with ch1, the words up to the one that ends with
 * ch2, joined by single blanks, without ch1 and ch2. It clears qrerrno first
 * (a null cursor or text gives null and leaves it alone). Null with qrerrno 0
 * when the line is used up; with 68 when the value is never closed or text
 * follows the closing character in its word; with 98 or 23 when memory runs
 * out. On failure the cursor is unchanged. The result stays valid until the
 * next call or ovx::ReleaseTokenBuffers. */
OVX_API char *getNextValueQ_(char **line, char ch1, char ch2);

/* getNextValueQEx_ is getNextValueQ_ for nested values: inside the value each
 * ch1 opens a level and each ch2 closes one, and the ch2 met while no level is
 * open ends it; text after that ch2 in its word is dropped. A lone ch2 word
 * ends the value whatever levels are open. A bare word is returned in the
 * storage of getNextWord_. */
OVX_API char *getNextValueQEx_(char **line, char ch1, char ch2);

/* getNextValueQLong_ is getNextValueQ_ that keeps the white space between the
 * words of an enclosed value as the line has it, and drops text after the
 * closing character in its word. A bare word is returned in the storage of
 * getNextWord_. */
OVX_API char *getNextValueQLong_(char **line, char ch1, char ch2);

/* getNextValueQ2_ scans characters instead of words: when the next non-blank
 * character is ch1 it returns everything up to the next ch2 with the white
 * space left out (possibly empty) and moves the cursor past ch2, or gives
 * null with qrerrno 68 and an unchanged cursor when no ch2 follows. Otherwise
 * it returns the bare run up to the next white space with qrerrno 126 as the
 * sign that the value was not enclosed. Null with qrerrno 0 for an empty or
 * used-up text; 23 when memory runs out. */
OVX_API char *getNextValueQ2_(char **line, char ch1, char ch2);

/* addQStr writes a blank and str in double quotes to log_fp, every double
 * quote of str doubled. 0 on success; -1 when str or log_fp is null or a
 * write fails. */
OVX_API int addQStr(FILE *log_fp, const char *str);

/* stripQStr undoes addQStr: it copies what follows the first double quote of
 * q into str (which must hold strlen(q) + 1 bytes), a doubled quote becoming
 * one, up to the first single quote. It returns the number of characters of q
 * up to and including that closing quote; -1 when q has no quote (str
 * untouched) or no closing one (str then holds what was copied). */
OVX_API int stripQStr(const char *q, char *str);

/* charInSet returns 1 when c is one of the characters of set, never for the
 * terminator; 0 otherwise or for a null set. */
OVX_API int charInSet(char c, const char *set);

/* setInStr returns 1 when a character of set occurs in line, else 0. */
OVX_API int setInStr(const char *set, const char *line);

/* stripBlanksBetweenBrackets returns null for a null string; for a string
 * without '[' a heap copy that the caller frees; otherwise a copy in storage
 * of this unit (replaced at the next call; the caller does not free it) with
 * every blank between a '[' and the following ']' removed. Null when memory
 * runs out. */
OVX_API char *stripBlanksBetweenBrackets(const char *string);

/* reverse_strstr returns the last occurrence of needle in haystack
 * (occurrences may overlap), the end of haystack for an empty needle, or null
 * when there is none or an argument is null. */
OVX_API char *reverse_strstr(const char *haystack, const char *needle);

OVX_EXTERN_C_END

#endif
