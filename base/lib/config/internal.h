// config/internal.h: what the configuration units share with each other and
// with the tests: the line readers' message hook, the process-wide state of
// the configuration environment that is not exported, and the seams through
// which the environment reaches the name-service cache and the master daemon
// (C++ only, not installed).
#ifndef OVX_CONFIG_INTERNAL_H
#define OVX_CONFIG_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "lib.misc.h"
#include "nscache.h"
#include "tzkutil.h"

struct addrinfo;

namespace ovx {

// ReaderMessageFn writes one message of the readers: catalogue set and number,
// the default format, and its arguments (function, file, line and, for the
// formats that name it, path). The default looks the format up in the
// catalogue and writes it through qr_syslog; tests replace it to see which
// message was chosen.
using ReaderMessageFn = void (*)(int level, int set, int number, const char *format,
                                 const char *func, const char *file, int line, const char *path);
extern ReaderMessageFn ReaderMessage;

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

extern "C" {

// secureConfigMasks: the secure-configuration mask of the process (bits of
// configMask); bits 0 and 1 are set while the configuration is loaded, the
// others by initSecureCfgBitMap.
extern uint64_t secureConfigMasks;

// ovxPreferredIPMaskList: the preferred-address masks of OVX_PREFERRED_IP_MASK,
// built once by the first initenv_; null until then or when unset. The
// host-entry cache reorders resolver answers with it.
extern TZK_IP_MASK_LIST ovxPreferredIPMaskList;

// ns_init_called: the name-service cache has been started (or only the
// strip-domain list set) by initenv_ or ns_init_wrapper.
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

#endif
