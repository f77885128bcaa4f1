/* lib.tasklist.h: the remote and local task lists: which commands may run
 * remotely (optionally with a resource requirement) and which must stay
 * local, read from up to three task files, queried, edited and written.
 *
 * The lists are two string-keyed tables keyed by task name, each value the
 * task's requirement (a heap string) or null. A task string is the name,
 * optionally followed by the separator and a requirement; the separator is
 * the first character of QRT_TRS when it is set and not empty, else '/'.
 *
 * The files are, in this order, <QRT_CONFDIR>/qrt.task,
 * <QRT_CONFDIR>/qrt.task.<cluster> and $HOME/.qrttask; each file read
 * applies its additions and removals over the earlier ones. Every public
 * function loads them at its first call (and after a failed load, or after
 * cleanupTaskTabs, at the next); when no file can be read the load fails
 * with qrerrno 9, the queries return 0 and the edit and list functions -1.
 * Edits change the lists of this process only; writetaskfile_ saves lists.
 *
 * A task file is read by logical lines in configuration format ('#'
 * comments, continuation lines), in sections "Begin LocalTasks" ... "End
 * LocalTasks" and "Begin RemoteTasks" ... "End RemoteTasks" (any case). A
 * line in a section is one entry: a task string, "+" or "-" followed by one,
 * or one prefixed with "+" or "-"; "-" removes. LocalTasks entries are
 * words; RemoteTasks entries are words or double-quoted values. */
#ifndef OVX_LIB_TASKLIST_H
#define OVX_LIB_TASKLIST_H

#include "hTab.h"
#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* qr_eligible_wrap: 1 when the task may run remotely, else 0 (also when the
 * lists cannot be loaded or task is null). Without QRT_TRS the task's base
 * name (after the last '/') is looked up. With mode 2 every task that is not
 * in the local list is eligible; with any other mode only those in the
 * remote list. When resreqstr is not null: a buffer the caller passes in
 * *resreqstr is emptied and receives nothing (its size is unknown); a null
 * *resreqstr receives a heap copy of the remote entry's requirement (the
 * caller frees it), or stays null. clustername names the cluster whose file
 * a first load reads (null: the local cluster). */
OVX_API int qr_eligible_wrap(char *task, char **resreqstr, char *clustername, int mode);
/* qr_eligible is qr_eligible_wrap with no cluster name. */
OVX_API int qr_eligible(char *task, char **resreqstr, int mode);
/* qr_resreq: the task's requirement as a heap string the caller frees, or
 * null when the task is not eligible (mode 1) or has none. */
OVX_API char *qr_resreq(char *task);
/* qr_insertrtask adds a task string to the remote list; a requirement after
 * the separator is first checked by the daemon, and a refused one fails
 * with the daemon's error. qr_insertltask adds to the local list without a
 * check. A task already listed takes the new requirement. 0, or -1 (qrerrno
 * 3 for null, 23 when memory runs out). */
OVX_API int qr_insertrtask(char *task);
OVX_API int qr_insertltask(char *task);
/* qr_deletertask, qr_deleteltask remove a task (the name before any
 * separator) from the remote or local list; 0, or -1 with qrerrno 3 when it
 * is not listed. */
OVX_API int qr_deletertask(char *task);
OVX_API int qr_deleteltask(char *task);
/* qr_listrtask, qr_listltask store in *taskList the task strings of the
 * remote or local list (byte order when sortflag is not 0), a
 * null-terminated array of the library's that stays valid until the next
 * list call; they return the count, 0 (with *taskList untouched) for an
 * empty list or when memory runs out, -1 when the lists cannot be loaded. */
OVX_API int qr_listrtask(char ***taskList, int sortflag);
OVX_API int qr_listltask(char ***taskList, int sortflag);
/* cleanupTaskTabs releases both lists and the kept task-string list, and
 * marks the lists not loaded, so the next task call reads the files again.
 * Returns 0; may be called any number of times. */
OVX_API int cleanupTaskTabs(void);

/* readtaskfile_ applies the task file filename to localList and remoteList
 * (tables initialised by the caller). A removal of a task that is not
 * listed goes, when useMinus is set, into minusListl or minusListr. 0, or
 * -1 with qrerrno 69 (cannot be opened; only regular files are read), 9
 * (text outside a section that is not a Begin line, or the end of the file
 * inside a section) or 21 (an End line naming another section, or a lone
 * sign without an entry). Entries applied before a failure stay applied. */
OVX_API int readtaskfile_(char *filename, hTab *minusListl, hTab *minusListr, hTab *localList, hTab *remoteList,
                          int useMinus);
/* writetaskfile_ writes the lists (any may be null) as a task file that
 * readtaskfile_ reads back to the same lists: a LocalTasks section with
 * "+ entry" per local task and "- entry" per local minus entry, then a
 * RemoteTasks section with "+ \"entry\"" per remote task and "- entry" per
 * remote minus entry, each list in byte order. An entry that would not read
 * back as written (empty, holding a control character, a double quote, a
 * backslash or a '#', white space in a word, or in a quoted entry white
 * space at an end or two blanks running) is refused: -1 with qrerrno 3 and
 * nothing written. The file is written beside filename and renamed over it
 * once whole (keeping the old file's permission bits, else 0644), so a
 * failed write leaves the old file as it was: -1 with qrerrno 69. 0 on
 * success. */
OVX_API int writetaskfile_(char *filename, hTab *minusListl, hTab *minusListr, hTab *localList, hTab *remoteList);
/* inserttask_ adds the task string to table: the key is the part before the
 * first separator, the value a copy of the part after it (null when it is
 * empty); an entry that existed has its old value released. 0, or -1
 * (qrerrno 3 for null arguments, 23 when memory runs out). */
OVX_API int inserttask_(char *taskstr, hTab *table);
/* deletetask_ removes the key of the task string from table with its
 * value; -1 with qrerrno 3 when it is not there. */
OVX_API int deletetask_(char *taskstr, hTab *table);
/* listtask_ stores in *taskList the entries of table as task strings (key,
 * and separator and value when there is a value) in a null-terminated
 * array kept by the library, replacing the one the last call kept; sorted
 * when sortflag is not 0. Returns the count; 0 with *taskList untouched for
 * an empty table; 0 when memory runs out (the kept list released). */
OVX_API int listtask_(char ***taskList, hTab *table, int sortflag);

OVX_EXTERN_C_END

#endif
