/* lib.readers.h: logical-line readers over configuration text.
 *
 * A reader turns physical lines into logical lines: it joins continued lines,
 * drops comments (when asked), turns every white-space byte into a blank, cuts
 * trailing blanks and adds the physical lines it consumed to the caller's
 * counter. A returned line lives in storage of this unit and stays valid until
 * the next call of a reader of the same family (file, text buffer, descriptor,
 * windowed) or free4words; callers copy what they keep. None of this is
 * reentrant: one thread at a time, and one file at a time per family.
 *
 * Readers that return null clear qrerrno at entry, so a null result with
 * qrerrno 0 is the end of input and one with qrerrno 23 is exhausted memory. */
#ifndef OVX_LIB_READERS_H
#define OVX_LIB_READERS_H

#include <stdint.h>
#include <stdio.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* getNextLineD2_ returns the next logical line of fp, or null at the end of
 * input or when memory runs out (qrerrno 23). With confFormat non-zero a '#'
 * outside double quotes starts a comment that runs to the end of the physical
 * line, and a backslash escapes the byte after it: before a newline it joins
 * the next physical line with one blank, before other white space it is
 * dropped, before anything else both are kept and the byte loses any special
 * meaning. A line of blanks comes back as one blank, an empty line as "". A
 * last line without a newline counts as a line. When keepOrigin is non-zero,
 * *originLine receives the same line as read (white space unchanged, without
 * its newline), valid as long as the result. */
OVX_API char *getNextLineD2_(FILE *fp, int *LineCount, int confFormat, char **originLine, int keepOrigin);

/* getNextLineD_ is getNextLineD2_ without the copy as read. */
OVX_API char *getNextLineD_(FILE *fp, int *LineCount, int confFormat);

/* getNextLineC_ is getNextLineD_ that skips (and counts) lines of blanks. */
OVX_API char *getNextLineC_(FILE *fp, int *LineCount, int confFormat);

/* getNextLine_ is getNextLineC_ with a counter of its own. */
OVX_API char *getNextLine_(FILE *fp, int confFormat);

/* getBufNextLineD_ reads the next logical line from the text at *sp, which it
 * advances; the text ends at its terminator. A last line without a newline
 * adds nothing to the counter. Null at the end of the text, or for a null
 * cursor or text. */
OVX_API char *getBufNextLineD_(char **sp, int *LineCount, int confFormat);

/* getBufNextLineC_ is getBufNextLineD_ that skips lines of blanks. */
OVX_API char *getBufNextLineC_(char **sp, int *LineCount, int confFormat);

/* getbufc returns the byte at *buf as an unsigned value and advances the
 * cursor, or -1 at the terminator (the cursor then stays there). */
OVX_API int getbufc(char **buf);

/* _getNextLine_ is getNextLineD_ reading the descriptor of fp directly
 * through getc2; a last line without a newline adds nothing to the counter.
 * Null at once for a null fp. */
OVX_API char *_getNextLine_(FILE *fp, int *LineCount, int confFormat);

/* getc2 returns the next byte of the descriptor of fp from a read-ahead block
 * of 32768 bytes shared by the whole process, or -1 when a read returns 0 or
 * less (the block is then empty). The block is not tied to fp: read one stream
 * this way to its end before starting another. */
OVX_API int getc2(FILE *fp);

/* spliceLine copies line and, wherever a backslash ends the text or stands
 * before a carriage return, reads the next non-blank physical line of fp with
 * getNextLineC_ in raw mode (counted in *LineCount) and goes on with it after
 * one blank in place of the backslash. The result is always terminated and
 * lives until the next call; null only for a null line or exhausted memory
 * (qrerrno 23). */
OVX_API char *spliceLine(char *line, FILE *fp, int *LineCount);

/* checkLineFeed returns 1 when the text holds a backslash that is its last
 * byte or stands before a carriage return, else 0. */
OVX_API int checkLineFeed(const char *line);

/* subNewLine_ removes every newline from the text in place. */
OVX_API void subNewLine_(char *instr);

/* getNextLineFilterInclude returns the next non-blank line of a section body
 * read in raw mode with its continuations joined, cut at its first '#' and
 * starting at its first non-blank byte. Lines whose first non-blank byte is
 * '#' are passed over; when the first word of such a line is "#include" (any
 * case) it is logged as refused, naming qrfile and the line, and
 * *checkErrorFlag is set to 1. *includeFlag 1 says the file is itself
 * included. confFormat is not used. Null at the end of input. */
OVX_API char *getNextLineFilterInclude(FILE *fp, int *LineCount, int confFormat,
                                       const char *qrfile, int *includeFlag, int *checkErrorFlag);

/* getIncludeFileName reads the path that follows an "#include" word at *line:
 * it must stand between double quotes before any '#', hold no continuation
 * backslash and have at most 4095 bytes. 1 with the path in fileName (at least
 * 4096 bytes); 0 after logging why the line is ignored (naming qrfile and
 * LineNum). The cursor is left after the white space it skipped. */
OVX_API int getIncludeFileName(char **line, char *fileName, const char *qrfile, int LineNum);

/* checkFilePathAndPermission returns 0 when qrtIncFile is an absolute path to
 * a regular file (links followed); -1 after logging why not (naming localFile
 * and lineNum). */
OVX_API int checkFilePathAndPermission(const char *localFile, const char *qrtIncFile, int lineNum);

/* isRelativePath returns 1 unless path begins with '/' (also for null). */
OVX_API int isRelativePath(const char *path);

/* free4words releases the storage of the line readers and the word
 * tokenisers; every line and value they handed out becomes invalid. 0. */
OVX_API int free4words(void);

/* FILEHANDLER: a windowed reader over a byte range of one file, owned by the
 * caller from _openfile_ to _closefile_. */
typedef struct FILEHANDLER {
  char *path;     /* heap copy of the file name */
  FILE *fp;       /* the open stream; its descriptor is read directly */
  int bufsize;    /* size of the read block */
  char *buf;      /* the read block */
  int pos;        /* read position in buf */
  int length;     /* valid bytes in buf */
  int64_t spos;   /* where the window starts in the file */
  int64_t epos;   /* most bytes taken from spos on (0 or less: no bound) */
  int offset;     /* bytes consumed since spos, skipped NUL bytes included */
  char *linebuf;  /* line of _getNextLine3_ */
  int linesize;   /* size of linebuf */
} FILEHANDLER;

/* _openfile_ opens path with mode and positions it at spos (when positive)
 * with a read block of bufsize bytes (32768 for 0). A new handler that the
 * caller closes with _closefile_, or null for a null path or mode, a negative
 * bufsize, or when the file cannot be opened or positioned or memory runs
 * out. */
OVX_API FILEHANDLER *_openfile_(const char *path, const char *mode, int bufsize, int64_t spos, int64_t epos);

/* _closefile_ closes the stream and releases the handler with its buffers;
 * nothing for null. */
OVX_API void _closefile_(FILEHANDLER *handler);

/* _getNextLine3_ returns the next logical line of the window in the
 * handler's line buffer (valid until the next call or _closefile_). NUL bytes
 * at the start of a block and whole blocks of NUL bytes are skipped. Null at
 * the end of input (*eof 1), at the end of the window (*eof 0), or when memory
 * runs out (qrerrno 23). eof may be null. */
OVX_API char *_getNextLine3_(FILEHANDLER *handler, int *LineCount, int confFormat, int *eof);

/* getNextWord3_ stores the next word of the window (ended by a blank, tab or
 * newline, which is consumed, or by the end) in word, at most wordlen - 1
 * bytes; the rest of a longer word comes with the next call. Newlines are
 * counted. Null at the end of input (*eof 1) or of the window, or when
 * wordlen is 1 or less or a pointer is null. eof may be null. */
OVX_API char *getNextWord3_(FILEHANDLER *handler, char *word, int wordlen, int *LineCount, int *eof);

/* read3_ copies up to len bytes of the file at the handler's position into
 * buf (no NUL skipping, no window bound) and counts their newlines. The
 * number of bytes copied (*eof 1 when none), or -1 when len is not positive
 * or a pointer is null. eof may be null. */
OVX_API int read3_(FILEHANDLER *handler, char *buf, int len, int *LineCount, int *eof);

OVX_EXTERN_C_END

#endif
