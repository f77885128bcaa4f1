/* lib.proc.h: command-line, environment and process helpers. */
#ifndef OVX_LIB_PROC_H
#define OVX_LIB_PROC_H

#include <sys/socket.h>

#include "ovx_api.h"

OVX_EXTERN_C_BEGIN

/* MY_GETOPT_ERRLEN: the size of the buffer that my_getopt's |errMsg| names;
 * a message is cut to fit it. */
#define MY_GETOPT_ERRLEN 256

/* my_getopt returns the name of the next option of |nargv| as listed in
 * |ostr| (names each ended by ':' when the option takes a value, '|' when it
 * takes none), null when the options are over, or ":" after an error. It
 * advances optind and sets optarg. Messages go to standard error when
 * |errMsg| or *|errMsg| is null, else into the MY_GETOPT_ERRLEN-byte buffer
 * *|errMsg|. The name lies in a static buffer that the next call reuses. */
OVX_API char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg);

/* putEnv sets the environment variable |env| to |val| (empty for null),
 * replacing an old value; returns setenv's result, or 0 doing nothing when
 * |env| is null or empty. */
OVX_API int putEnv(const char *env, const char *val);

/* chDisplay_ returns, for a DISPLAY entry whose display is local (":0",
 * "unix:0", "localhost:0"), a new entry naming the own host, in a static
 * buffer that the next call reuses; otherwise, or when the own host is
 * unknown, |disp| itself. */
OVX_API char *chDisplay_(char *disp);

/* Bind_ is bind(); its result is passed through. */
OVX_API int Bind_(int sockfd, const struct sockaddr *myaddr, socklen_t addrlen);

/* getCmdPathName_ returns a pointer to the first command word of the command
 * line |cmdStr| (inside its quotes when it is quoted) and stores its length
 * in *|cmdLen|; null with length 0 for a null line. */
OVX_API char *getCmdPathName_(const char *cmdStr, int *cmdLen);

/* replace1stCmd_ writes into |outCmdArgs| (|outLen| bytes) the line
 * |oldCmdArgs| with its first command word replaced by that of |newCmdArgs|;
 * returns 0, or -1 (nothing written) when the result does not fit or an
 * argument is missing. */
OVX_API int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs,
                           int outLen);

/* getLowestDir_ returns the directory part of |filePath| (up to its last '/'
 * or '\\') in a static buffer that the next call reuses; null when there is
 * no separator, the only one starts the path, or the part does not fit in
 * 4096 bytes. */
OVX_API char *getLowestDir_(const char *filePath);

/* parseString2Tokens splits |string| into words (a word in single quotes
 * loses its quotes), stores in *|tokenVP| a new array of new strings with
 * |extra| more null entries when |extra| is above 0, stores the count in
 * *|tokenCP| and returns it. The caller frees each string and the array.
 * Returns -1 for a missing argument, -2 for an unmatched quote, no word or
 * exhausted memory (nothing is handed over then). */
OVX_API int parseString2Tokens(const char *string, int extra, char ***tokenVP, int *tokenCP);

/* getTicksPerSec returns the clock ticks per second, read once. */
OVX_API int getTicksPerSec(void);

/* removeLDenvVariables sets LD_LIBRARY_PATH and LD_PRELOAD, where set, to a
 * blank when the real user is root; returns 0, or -1 (-2) when
 * LD_LIBRARY_PATH (LD_PRELOAD) could not be changed. */
OVX_API int removeLDenvVariables(void);

/* exitStatus2str describes a wait status ("Exited with code 0", "Terminated
 * by signal 9", ...) in a static buffer that the next call reuses. */
OVX_API char *exitStatus2str(int status);

OVX_EXTERN_C_END

#endif
