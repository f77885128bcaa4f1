/* lib.getconf.h: the conditional configuration reader.
 *
 * Some configuration files hold lines that apply only under named
 * conditions, marked with "#define", "#if", "#elif", "#else" and "#endif".
 * qr_getconf reads such a file once into a tree of text blocks and condition
 * nodes; the caller switches the conditions listed in the record on or off
 * (values[i] non-zero makes conds[i] hold) and reads the lines back with
 * getNextLineC_conf, which returns, in file order and with their line
 * numbers, only the lines of the branches whose conditions hold. A condition
 * is tested when the walk enters its node, so a switch applies to the nodes
 * entered afterwards. The walk is made once; a second read needs a new
 * record. Nothing here is reentrant. */
#ifndef OVX_LIB_GETCONF_H
#define OVX_LIB_GETCONF_H

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* confNode: one node of the tree, a text block (cond null) or a condition. */
typedef struct confNode {
  struct confNode *leftPtr;  /* condition: first node of the branch read when it holds */
  struct confNode *rightPtr; /* condition: first node read when it does not (the #elif node, or after #else) */
  struct confNode *fwPtr;    /* the node after this one at its level (after a whole #if ... #endif block) */
  char *cond;                /* heap condition name; null for a text block */
  int beginLineNum;          /* text: line number of its first line, from 1 */
  int numLines;              /* text: its number of lines */
  char **lines;              /* text: heap copies of its lines as the line reader gives them */
  unsigned char tag;         /* building: 0 first branch open, 1 after #elif/#else, 2 after #endif;
                                reading: 3 while one of its branches is read, 0 after */
  char *fname;               /* the file of the lines; null: the handle's */
} confNode;

/* pStack: a growable stack of node pointers. */
typedef struct pStack {
  int top;           /* index of the top element, -1 when empty */
  int size;          /* capacity: 5 at first, doubling when full */
  confNode **nodes;
} pStack;

/* confHandle: the tree and the reading position. */
typedef struct confHandle {
  confNode *rootNode; /* the first node (null for an empty file) */
  char *fname;        /* heap copy of the file name */
  confNode *curNode;  /* the node being read */
  int lineCount;      /* next line to return within curNode */
  pStack *ptrStack;   /* condition nodes whose branch is being read */
} confHandle;

/* qrConf: what qr_getconf gives. */
typedef struct qrConf {
  confHandle *confhandle;
  int numConds;        /* distinct condition names of the file */
  char **conds;        /* in order of first appearance (after #define substitution) */
  int *values;         /* parallel to conds, all 0 after the read; the caller sets them */
  int hasIncludeFile;  /* 0 */
} qrConf;

/* qr_getconf reads the file fname into a new record, which the caller
 * releases with qr_freeconf. Null on failure, with qrerrno 80 for a null name
 * or a file that cannot be opened, 23 when memory runs out, 83 for an
 * internal fault, and 0 after a syntax error in the directives (the logged
 * message says which and where): a #define without a name or value, an #if
 * or #elif without a condition, an #elif, #else or #endif outside a block, a
 * second #else or an #elif after #else in one block, or a block left open at
 * the end of the file. Nothing of the file is kept after a failure. */
OVX_API qrConf *qr_getconf(const char *fname);

/* qr_freeconf releases the record with its tree, lines, handle and condition
 * lists; nothing for null. */
OVX_API void qr_freeconf(qrConf *conf);

/* getNextLineC_conf returns the next line of the branches that hold, or null
 * at the end (or for a null record); *LineCount (when not null) receives the
 * line number of the (last) physical line used. With confFormat 0 it is the
 * next non-empty stored line as it is. With confFormat 1 it is the next
 * non-empty logical line: a '#' ends a line (quotes give no protection), a
 * backslash before white space is dropped with it, a backslash that ends a
 * stored line joins the next stored line of the walk directly (a line still
 * continued at the end is not returned), other backslashes stay, and the
 * trailing blanks of the last part are cut; Shift-JIS pairs are copied
 * whole while that input mode is on. Mode 0 returns a stored line, mode 1 a
 * buffer shared by all records; either stays valid until the next call (a
 * stored line until qr_freeconf). */
OVX_API char *getNextLineC_conf(qrConf *conf, int *LineCount, int confFormat);

/* getNextLine_conf is getNextLineC_conf without the line number. */
OVX_API char *getNextLine_conf(qrConf *conf, int confFormat);

/* getBeginLine_conf reads with getNextLineC_conf in mode 1 and returns the
 * text after the first word of the next line whose first word is "Begin"
 * (any case), or null. *linesIgnored (when not null) is set to 0 and counts
 * the other lines passed over, each logged (set 23 number 5421). */
OVX_API char *getBeginLine_conf(qrConf *conf, int *LineNum, int *linesIgnored);

/* doSkipSection_conf reads with getNextLineC_conf in mode 1 up to and
 * including the next line whose first word is "End"; an End without a name
 * (5419) or with another name (5420) is logged, and so is the end of the
 * lines before it (set 33 number 33). Nothing for a null record. */
OVX_API void doSkipSection_conf(qrConf *conf, int *LineNum, const char *qrfile, const char *sectionName);

/* Stack operations. initStack returns a new empty stack, or null when memory
 * runs out. pushStack returns 0, or -1 for a null stack or node or when the
 * stack cannot grow (logged). popStack removes and returns the top node, or
 * null for a null or empty stack. freeStack releases the stack (not the
 * nodes); nothing for null. */
OVX_API pStack *initStack(void);
OVX_API int pushStack(pStack *stack, confNode *node);
OVX_API confNode *popStack(pStack *stack);
OVX_API void freeStack(pStack *stack);

OVX_EXTERN_C_END

#endif
