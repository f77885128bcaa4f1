// config/internal.h: internals of the configuration units shared with one
// another and the tests (C++ only, not installed).
#ifndef OVX_CONFIG_INTERNAL_H
#define OVX_CONFIG_INTERNAL_H

#include <cstddef>

#include "lib.records.h"

namespace ovx {

// ReaderMessageFn writes one message of the readers: catalogue set and number,
// the default format, and its arguments (function, file, line and, for the
// formats that name it, path). The default looks the format up in the
// catalogue and writes it through qr_syslog; tests replace it to see which
// message was chosen.
using ReaderMessageFn = void (*)(int level, int set, int number, const char *format,
                                 const char *func, const char *file, int line, const char *path);
extern ReaderMessageFn ReaderMessage;

// DefsMessageFn receives one formatted message of the definition-file
// readers (section grammar, conditional reader, records): its level, its
// catalogue set and number, and the text. The default writes the text with
// qr_syslog; tests replace it to see which messages were written.
using DefsMessageFn = void (*)(int level, int set, int number, const char *text);
extern DefsMessageFn DefsMessage;

// DefsLog formats message |number| of |set| and hands it to DefsMessage. The
// catalogue's text is the format only when it takes the same arguments as
// |format| (CatalogueFormat); "%m" is the text of errno as the caller had it.
void DefsLog(int level, int set, int number, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// DefsLogText is DefsLog for a fixed format whose catalogue text, if any, is
// one of its arguments: |set| and |number| only name the message.
void DefsLogText(int level, int set, int number, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Words of definition-file lines: getNextWord_ gives at most 4095
// characters.
constexpr size_t kWordSize = 4096;

// FirstWord copies the first word of |line| into |out| and points |*rest|
// (when not null) just after it; false, with |out| empty, when the line has
// no word.
bool FirstWord(const char *line, char (&out)[kWordSize], char **rest = nullptr);

// FirstWordIs: whether the first word of |line| is |keyword| without regard
// to case; |*rest| as for FirstWord.
bool FirstWordIs(const char *line, const char *keyword, char **rest = nullptr);

// EndOfSkippedSection: whether |line| is an End line, for the readers that
// skip a section. An End without a name is logged with set 23 number
// |noName|, one with a name other than |section| with number |wrongName|.
bool EndOfSkippedSection(const char *line, const char *qrfile, int lineNum, const char *section, int noName,
                         int wrongName);

// PrematureEof logs set 33 number 33: the end of the input inside |section|.
void PrematureEof(const char *func, const char *file, int line, const char *section);

// CopyRecordName copies |name| into a record's fixed array |field| of |size|
// bytes when it fits with its terminator and returns true. A longer name is
// refused: the field is left as it was, and set 23 number 5412 is logged at
// LOG_ERR naming |func|, |file|, |line|, |what| (such as "host name") and the
// name. A null name is refused without a message.
bool CopyRecordName(char *field, size_t size, const char *name, const char *what, const char *func,
                    const char *file, int line);

}  // namespace ovx

// The record functions of the cluster-file reader, internal to the library.
// Each does nothing for a null record.
extern "C" {

// initHostInfo sets every byte of |host| to zero.
void initHostInfo(hostInfo *host);

// freeHostInfo releases hostType, hostModel, the first nRes names of
// resources and the array, windows, busyThreshold and the topology tree top,
// and sets each released pointer to null. DResources and the counts are left
// alone.
void freeHostInfo(hostInfo *host);

// initClusterInfo empties clusterName, masterName, managerName and
// afterHoursWindow, sets status, managerId, numServers, numClients, nRes,
// nTypes, nModels and nAdmins to 0 and the five list pointers to null; the
// reserved words and the two authentication names are left as they are.
void initClusterInfo(clusterInfo *cls);

// freeClusterInfo releases the first nRes resources, nTypes hostTypes,
// nModels hostModels and nAdmins admins names, then the admins and adminIds
// arrays, setting each released pointer to null; the counts stay.
void freeClusterInfo(clusterInfo *cls);

}  // extern "C"

#endif
