// config/internal.h: what the configuration units share with each other and
// with the tests: the line readers' message hook, the process-wide state of
// the configuration environment that is not exported, and the seams through
// which the environment reaches the name-service cache and the master daemon
// (C++ only, not installed).
#ifndef OVX_CONFIG_INTERNAL_H
#define OVX_CONFIG_INTERNAL_H

#include <syslog.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib.misc.h"
#include "ovx_alloc.h"
#include "nscache.h"
#include "tzkutil.h"

struct addrinfo;

#include "lib.records.h"
#include "lib.sections.h"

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

// MapValuesInPlace is mapValues for a row line that the caller lets it cut:
// the same values, the same result and qrerrno, but each value points into
// |line| (or, for a row with bytes beyond ASCII, into |spare|) instead of a
// heap copy, valid until the caller's next row. The caller drops them with
// ClearValues, never frees them. A section reader takes thousands of rows,
// and a heap copy of every value was most of its cost.
// |columns|, when given, is PlaceColumns of the list, worked out once for
// all the rows of a section.
struct Columns {
  static constexpr int kTable = 16;
  int placed = 0;              // keys with a column
  int tabled = 0;              // columns found in |column|
  keymap *column[kTable] = {};  // the key of each column
};
void PlaceColumns(keymap *keyList, Columns &columns);
int MapValuesInPlace(keymap *keyList, char *line, std::string &spare, const Columns *columns = nullptr);

// ClearValues forgets the values of |keyList| without freeing them.
void ClearValues(keymap *keyList);

// PrematureEof logs set 33 number 33: the end of the input inside |section|.
void PrematureEof(const char *func, const char *file, int line, const char *section);

// CopyRecordName copies |name| into a record's fixed array |field| of |size|
// bytes when it fits with its terminator and returns true. A longer name is
// refused: the field is left as it was, and set 23 number 5412 is logged at
// LOG_ERR naming |func|, |file|, |line|, |what| (such as "host name") and the
// name. A null name is refused without a message.
bool CopyRecordName(char *field, size_t size, const char *name, const char *what, const char *func,
                    const char *file, int line);

// ConfigSeams: what the configuration environment asks of the layers beside
// it, replaceable by a test. Each starts as the real thing.
struct ConfigSeams {
  // nsInit starts the name-service cache (ns_init_).
  void (*nsInit)(ns_initarg_t *arg);
  // addrinfoByName, freeAddrinfo: the cache's forward look-up and its release
  // (ns_getAddrinfoByName_, ns_freeaddrinfo), for the master candidates.
  struct addrinfo *(*addrinfoByName)(const char *hname);
  void (*freeAddrinfo)(struct addrinfo *ai);
  // myHostName: the own host's official name, null when unknown
  // (qr_getmyhostname2).
  char *(*myHostName)(void);
  // fetchConf asks the master daemon for the text of |fileName| with the call
  // options |options| (0, or 4 for TCP to the master): 0 with *text a heap
  // string the caller frees (null when the reply carried no text), or -1
  // with qrerrno set. The default is FetchConfFromMaster.
  int (*fetchConf)(const char *fileName, int options, char **text);
  // sleepSeconds: the pause between two fetches.
  void (*sleepSeconds)(unsigned seconds);
};

extern ConfigSeams configSeams;

// FetchConfFromMaster sends one VAQ_GET_CONF request through the daemon call
// pipeline (the call and the qrtConfFile record's codec) and hands back the
// text of the reply, as ConfigSeams::fetchConf says. Defined beside the
// pipeline.
int FetchConfFromMaster(const char *fileName, int options, char **text);

// TrustedEnv is getenv for settings that choose files, directories or
// programs: in a set-user-id or set-group-id process it answers null, so
// whoever started the process cannot point it elsewhere.
const char *TrustedEnv(const char *name);

// ScanDate reads |text| as three whole numbers joined by '-' (leading blanks
// and a sign allowed before each, as "%d" reads them) with nothing after the
// third, into out[0..2]; false for anything else, a number outside int
// included. A null out only checks the form.
bool ScanDate(const char *text, int out[3]);

// SyncPair makes the pair of genParams_ rows |qrtRow| and |ovxRow| equal,
// the OVX_ side winning while the orchestration layer is enabled and the
// QRT_ side otherwise (a copy that cannot be made leaves the pair apart).
void SyncPair(int qrtRow, int ovxRow);

// StartNameService starts the name-service cache with the settings of the
// loaded tables (ns_initarg_t filled as the first load does, or, for
// ns_init_wrapper (forWrapper), looking at the other side of each pair too)
// and keeps a copy of its strip-domain list in stripDomains_; when the host
// program disabled the cache it only sets the strip-domain list. A notice
// names |caller| when the orchestration layer's configuration directory
// holds no hosts file. Sets ns_init_called.
void StartNameService(const char *caller, bool forWrapper);

// HasValues: some row of |list| (null: none) holds a value.
bool HasValues(const config_param *list);

// ReleaseValues frees every value of |list| (null: nothing) and unsets it.
void ReleaseValues(config_param *list);

// QuotesToBlanks turns every double quote of |text| (null: nothing) into a
// blank, in place.
void QuotesToBlanks(char *text);

// EqualNoCase: |text| is set and equals |word| without regard to case.
bool EqualNoCase(const char *text, const char *word);

// PathOf writes dir "/" name into the |size|-byte buffer; false when it does
// not fit (the buffer is then empty): a configuration path that does not fit
// is no path, never a shorter one.
bool PathOf(char *buf, size_t size, const char *dir, const char *name);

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

// secureConfigMasks: the secure-configuration mask of the process (bits of
// configMask); bits 0 and 1 are set while the configuration is loaded, the
// others by initSecureCfgBitMap.
extern uint64_t secureConfigMasks;

// ns_init_called: 1 once the name-service cache has been started (or only
// the strip-domain list set) by initenv_ or ns_init_wrapper; -1 after the
// library teardown stopped it, until a loaded initenv_ starts it again.
extern int ns_init_called;

// The library-internal switches of the environment loader.
int getOverride_(void);
int isInitenvMode(void);
void setInitenvMode(int mode);
int isCalledByqr_readconfenv(void);
void setCallByqr_readconfenv(int mode);

// splitString returns a new array of the pieces of |text| between separators
// (a single quote protects separators up to the next one; the quotes stay in
// the pieces; empty pieces are dropped) and their number in *count; the
// caller frees each piece and the array (free_strArray). Null with *count 0
// after a debug line when the text is null or empty, a quote is left open,
// no piece remains or memory runs out.
char **splitString(const char *text, char separator, int *count);

}  // extern "C"

// The shared-file reader (lib.conf.cpp) and the time windows
// (lib.windows.cpp): what the cluster-file reader and the tests use of them.

namespace ovx {

// OpenDefinitionFile opens |path| for reading as the definition-file readers
// do: the open does not wait, and only a regular file (or a link to one) is
// taken. Null with errno set otherwise; the caller closes the stream.
FILE *OpenDefinitionFile(const char *path);

// SharedQrInfo: the one qrInfo record that qr_readshared fills and its
// sharedConf points to. The resource functions below fill its table.
qrInfo &SharedQrInfo();

// ResTableCapacity: the entries the resource table has room for (0 before
// initResTable).
int ResTableCapacity();

}  // namespace ovx

extern "C" {

// builtInResMap: one predefined external resource of builtInMap, in the order
// of the built-in external resources. isConfigured is only ever switched on,
// once per process, from OVX_PREDEFINED_RESOURCES (or from the start).
typedef struct builtInResMap {
  const char *resName;
  const char *LocationStr;  // "[default]" for tlu and llu, else null
  int isConfigured;
} builtInResMap;

// builtInMap: the rows, ended by a null resName.
extern builtInResMap builtInMap[];

// initResTable empties the resource table of SharedQrInfo() and fills it with
// the 23 built-in resources, room for 1000; 0, or -1 when memory runs out
// (the table is then empty).
int initResTable(void);

// The section readers of the shared file. Each takes the stream positioned
// after the Begin line, the line counter, the file name for messages and
// whether the file is an included one; 1 when the section was read, 0 when it
// was missing, empty or refused (or memory ran out).
int do_HostTypes(FILE *fp, int *lineNum, const char *fname, int includeFlag);
int do_HostModels(FILE *fp, int *lineNum, const char *fname, int includeFlag);
int do_Clusters(FILE *fp, int *lineNum, const char *fname, int includeFlag);
int do_Resources(FILE *fp, int *lineNum, const char *fname, int includeFlag);
int do_Index(FILE *fp, int *lineNum, const char *fname, int includeFlag);

// qr_doinclude hands the file that the #include line at *LineNum of qrfile
// names (cp: the text after the word #include) to qr_readIncludeshared; 1
// when it did, 0 when the line was refused (logged).
int qr_doinclude(FILE *fp, int *LineNum, const char *qrfile, char *cp, char *modelok, char *resok, char *clsok,
                 char *typeok);

// addHostType and addHostModel add one entry to SharedQrInfo(); 1 when added,
// 0 when refused (logged) or the name is null.
int addHostType(const char *type, const char *file, int line);
int addHostModel(const char *model, const char *arch, float factor, const char *file, int line);

// setIndex stores the index of a NewIndex key list and frees its values; 1
// when stored, 0 when refused (logged).
int setIndex(keymap *keyList, const char *fname, int linenum);

// resNameDefined: the position in the resource table of the resource named
// name (case counts), or -1 (also for null).
int resNameDefined(const char *name);

// validType: the kind a TYPE value names ("Boolean", "String", "Numeric" in
// any case, or exactly "!" for an external one), else -1.
int validType(const char *type);

// qr_isBuiltInExtRes: 1 when resName is a predefined external resource that
// is switched on, else 0; the first call reads OVX_PREDEFINED_RESOURCES.
int qr_isBuiltInExtRes(const char *resName);

// qr_initPredefinedExtRes switches on the predefined external resources that
// OVX_PREDEFINED_RESOURCES names (in any case).
void qr_initPredefinedExtRes(void);

// qr_addBuiltInExtRes appends the switched-on predefined external resources
// that the table does not hold yet; 1.
int qr_addBuiltInExtRes(void);

// _split cuts the writable text str in place into blank-separated words,
// keeping at most max of them in argv; their number, also in *argc. An
// empty text gives one empty word.
int _split(char *str, int *argc, char **argv, int max);

// validWindow: 0 when wordpair is a valid window, else -1 after a message
// naming context. wordpair is cut in place.
int validWindow(char *wordpair, const char *context);

// parse_time_conf and parse_time_conf2 read one end point of a window, cut
// in place: 0 when valid, else -1. The first gives the hour with the minutes
// as its fraction and the day (0 when none); the second day (0 when none),
// hour and minute.
int parse_time_conf(char *word, float *hour, int *day);
int parse_time_conf2(char *word, int *day, int *hour, int *min);

}  // extern "C"

namespace ovx {

// PositionIndex finds entries of an array by name in constant time, keeping
// positions so the array may move and copying no name. Traits gives
// Hash(name), Name(pos) (the name stored at a position) and Equal(stored,
// name). Open addressing, at most half full.
template <class Traits>
class PositionIndex {
 public:
  // Reset empties the index with room for twice |entries| before it grows
  // (four slots an entry, at most half full); false when memory runs out
  // (the index then finds nothing).
  bool Reset(size_t entries = 0) {
    Release();
    return entries == 0 || Rehash(SlotsFor(entries));
  }
  void Release() {
    std::free(slots_);
    slots_ = nullptr;
    size_ = used_ = 0;
  }
  // ForEachEqual calls |f| with the position of every entry equal to
  // |name| (equality need not be transitive: all of them, not the first).
  template <class F>
  void ForEachEqual(const char *name, F f) const {
    if (slots_ == nullptr) return;
    const size_t hash = Traits::Hash(name);
    for (size_t i = hash & (size_ - 1);; i = (i + 1) & (size_ - 1)) {
      const int pos = slots_[i].pos - 1;
      if (pos < 0) return;
      if (slots_[i].hash == Tag(hash) && Traits::Equal(Traits::Name(pos), name)) f(pos);
    }
  }
  // Find: the position of an entry equal to |name|, or -1; |hash|, when
  // given, is Traits::Hash(name), for a caller that files the name next.
  int Find(const char *name) const { return Find(name, Traits::Hash(name)); }
  int Find(const char *name, size_t hash) const {
    if (slots_ == nullptr) return -1;
    for (size_t i = hash & (size_ - 1);; i = (i + 1) & (size_ - 1)) {
      const int pos = slots_[i].pos - 1;
      if (pos < 0) return -1;
      if (slots_[i].hash == Tag(hash) && Traits::Equal(Traits::Name(pos), name)) return pos;
    }
  }
  // Prefetch starts loading the slot a look-up of |hash| begins with, for a
  // caller with other work to do first.
  void Prefetch(size_t hash) const {
    if (slots_ != nullptr) __builtin_prefetch(&slots_[hash & (size_ - 1)]);
  }
  // Add files the entry at |pos|; false when memory runs out, the index then
  // unchanged.
  bool Add(int pos) { return Add(pos, Traits::Hash(Traits::Name(pos))); }
  bool Add(int pos, size_t hash) {
    if (slots_ == nullptr || (used_ + 1) * 2 > size_) {
      if (!Rehash(SlotsFor(used_ + 1))) return false;
    }
    Place(Slot{Tag(hash), pos + 1});
    ++used_;
    return true;
  }

 private:
  // A slot keeps the low half of its name's hash beside the position: names
  // that only share a probe sequence are told apart without being read, and
  // growing reads none.
  struct Slot {
    uint32_t hash;
    int pos;  // position + 1; 0 is an empty slot
  };
  static uint32_t Tag(size_t hash) { return static_cast<uint32_t>(hash); }
  // SlotsFor: a power of two at least four times |entries|.
  static size_t SlotsFor(size_t entries) {
    size_t n = 64;
    while (n < entries * 4) n *= 2;
    return n;
  }
  void Place(Slot s) {
    size_t i = s.hash & (size_ - 1);
    while (slots_[i].pos != 0) i = (i + 1) & (size_ - 1);
    slots_[i] = s;
  }
  bool Rehash(size_t size) {
    // The slots' sizes are powers of two far below 2^32, so the kept half of
    // the hash places them.
    auto *fresh = static_cast<Slot *>(Calloc(size, sizeof(Slot)));
    if (fresh == nullptr) return false;
    Slot *old = slots_;
    const size_t oldSize = size_;
    slots_ = fresh;
    size_ = size;
    for (size_t i = 0; i < oldSize; ++i) {
      if (old[i].pos != 0) Place(old[i]);
    }
    std::free(old);
    return true;
  }

  Slot *slots_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};

// Or: |s|, or "" for null.
inline const char *Or(const char *s) { return s != nullptr ? s : ""; }

// Stream owns a FILE* and closes it.
struct StreamCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// NoMemory logs set 33 number 2: |call| failed in |func|, with errno's text.
inline void NoMemory(const char *func, const char *call) {
  DefsLog(LOG_ERR, 33, 2, "%s: %s() failed, %m.", func, call);
}

}  // namespace ovx

// The cluster definition file (lib.cluster.cpp, lib.resmap.cpp,
// lib.hostsect.cpp): what its units share with each other and the tests.

#include "lib.cluster.h"

namespace ovx {

// ClusterConf: the one record that every cluster-file read empties and
// fills (static storage; its clinfo points to the reader's clusterInfo).
// The resource map and the Host section append to it.
clusterConf &ClusterConf();

// ClusterSeams: what the cluster-file reader asks of the name service,
// replaceable by a fuzz target; starts as the real thing.
struct ClusterSeams {
  // officialName: the official name of |hname| written into |dst|, or null
  // (ns_getHostNameByName_).
  char *(*officialName)(const char *hname, char *dst, int dstlen);
};
extern ClusterSeams clusterSeams;

// ResetHostIndex forgets the short-name index of the record's hosts (the
// host array is being emptied).
void ResetHostIndex();

// MarkEqualHosts sets excluded[i] for every host i of the record that
// equalHost_ finds equal to |name|; |excluded| holds numHosts entries.
void MarkEqualHosts(const char *name, unsigned char *excluded);

// CheckAndAddRow is checkAndAddResourceMap for a row whose two values the
// caller keeps: |location| may be cut in place, and nothing is freed.
int CheckAndAddRow(const char *name, char *location, const char *qrfile, int LineNum);

// DirectWord: the Host row word |name|=|value|, whose shared resource is
// |res| (null when none is named so), can be placed without the text its
// location would be: no check of the map row can fail for it.
bool DirectWord(const char *name, const resItem *res, const std::string &value);

// AddHostInstance is CheckAndAddRow for the location "value@[host]" (or
// "[host]" when |value| is empty) that a Host row gives its host; |res| is
// the shared resource named |name| when DirectWord holds for the word
// (null: the row goes as text). |location| is scratch.
int AddHostInstance(const char *name, resItem *res, const std::string &value, const char *host, const char *qrfile,
                    int LineNum, std::string &location);

}  // namespace ovx

extern "C" {

// doResourceMap reads one ResourceMap section after its Begin line; 0 when
// read, -1 when it failed.
int doResourceMap(FILE *fp, const char *qrfile, int *LineNum);

// checkAndAddResourceMap checks the row {RESOURCENAME, LOCATION} of keyList
// and adds its instances: 0 when added, 1 when refused (logged), -1 when
// memory ran out. The two values are freed (null) in every case.
int checkAndAddResourceMap(keymap *keyList, const char *qrfile, int LineNum);

// addResourceMap parses |location| (its host lists are cut in place) and
// adds the resource's instances; 0, or -1 on a refusal of the whole text.
int addResourceMap(char *resName, char *location, const char *qrfile, int LineNum);

// parseHostList stores heap copies of the words of hostList in a new array
// *hosts; their number, or -1 when there are none or memory ran out.
int parseHostList(char *hostList, const char *qrfile, int LineNum, char ***hosts);

// addResource appends a shared resource with one instance to the record;
// the new entry, or null.
qrSharedResourceInfo *addResource(const char *resName, int nHosts, char **hosts, const char *value,
                                  const char *fileName, int LineNum);

// addHostInstance appends an instance (copies of value and the names); 0 or
// -1.
int addHostInstance(qrSharedResourceInfo *sharedResource, int nHosts, char **hostNames, const char *value);

// resolveBaseNegHosts turns the text of one all-but group ("all ~a ~b")
// into the blank-separated hosts of array it keeps (*outHosts, a heap
// string); their number, or -1.
int resolveBaseNegHosts(char *inHosts, char **outHosts, HostsArray *array, char ***negativeHostNamesAddr,
                        int *nNegativeHostNamesAddr);

// qr_addBuiltInExtResourceMap adds the default map of the switched-on
// built-in external resources.
void qr_addBuiltInExtResourceMap(void);

// do_Hosts reads one Host section after its Begin line with the load
// indices of info; 1 when read, 0 when it failed.
int do_Hosts(FILE *fp, const char *fname, int *lineNum, qrInfo *info);

// putThreshold sets busyThreshold[indx] of host from val, or to def when
// the column is absent (position -1) or the value empty.
void putThreshold(int indx, hostInfo *host, int position, const char *val, float def);

// addHost appends host to the record (which then owns its blocks); 1, or 0
// for a host already there (its blocks released) or exhausted memory.
int addHost(hostInfo *host, const char *fname, int lineNum);

// The administrator sections.
int do_Manager(FILE *fp, const char *fname, int *lineNum, const char *secName, int lookupAdmins);
int getClusAdmins(char *line, const char *fname, int lineNum, const char *secName, int lookupAdmins);
admins *getAdmins(char *line, const char *fname, int lineNum, const char *secName, int lookupAdmins);
int setAdmins(admins *list, int mOrA);

}  // extern "C"

#endif
