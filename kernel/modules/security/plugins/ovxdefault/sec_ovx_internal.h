// sec_ovx_internal.h: state and helpers shared by the plug-in's units
// (OVX_INTERNAL_HEADER: C++ only, not installed).
#ifndef OVX_SEC_OVX_INTERNAL_H
#define OVX_SEC_OVX_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "ovx_clock.h"
#include "secplugin.h"

extern "C" {

// Module-wide state, written by the entry points and finalize only.
extern sec_utility_funcs_t myfuncs;
extern char* myparam;
extern int valid_period;
extern unsigned char my_k[16];

// data_new returns a zero-filled record whose bits hold the side bit
// (DATA_SERVER or DATA_CLIENT), or null when allocation fails.
default_data_t* data_new(int context);
// data_del releases the record and the blocks it owns; null is ignored.
void data_del(default_data_t* data);
// adjust_datablock grows |block| to at least |minsize| bytes; returns the
// block's length, or -1 (block unchanged) when resizing fails.
int adjust_datablock(datablock_t* block, unsigned int minsize);

// The operations of the table.
int finalize(void);
int client_init(sec_context_t ctx);
int client_fini(sec_context_t ctx);
int server_init(sec_context_t ctx);
int server_fini(sec_context_t ctx);
int server_step(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen);
int get_localuser(sec_context_t ctx, char** user);
int get_remoteuser(sec_context_t ctx, char** user);
int failreason(sec_context_t ctx, int* reason);
int authtokentype(sec_context_t ctx, int* tokentype);

int client_start(sec_context_t ctx, char** out, int* outlen);
int client_step(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen);
int server_start(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen);
int my_encrypt(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen);
int decrypt(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen);
int sign(sec_context_t ctx, const char* msg, int msglen, char** sig, int* siglen);
int verify(sec_context_t ctx, const char* msg, int msglen, const char* sig, int siglen);
int get_cred(sec_context_t ctx, char** cred, int* credlen);
int set_cred(sec_context_t ctx, const char* cred, int credlen);
int save_cred(sec_context_t ctx);
int read_cred(sec_context_t ctx);
int remove_cred(sec_context_t ctx);
// credfilename writes the credential cache path into |filename| (at least
// ovx::kCachePathSize bytes) and returns it; null when OVXCC_FILE is longer
// than 1024 characters.
char* credfilename(char* filename);

// Time strings of the handshake documents and the credential blob.
int gettimestr(char* timestr, time_t t);
time_t gettime(const char* timestr);
int clear_cred(sec_context_t ctx);

// The key loader's parts.
int convert2Key(unsigned char* key, int size, char* line);
int readovxconf(const char* file, vars* v);
char* _getOvxConfFilePath(void);
char* _getNextLineC_r(FILE* fp, int* LineCount, int confFormat, char** buffer, int* bufsize);
int _parseKeyValue_(const char* line, char* key, char* value);
int _setKeyValue_(vars* v, const char* key, const char* value);
int _setConfEnvs_(vars* v);
void _freeValues_(vars* v);
int _extendBuffer_(char** buffer, int* bufsize, int extsize);

// Calls into the base library's logger (base/lib/log, in the same library):
// the plug-in writes the rare line an operator must see into the host's log.
OVX_API void qr_syslog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

namespace ovx {

// The allocation rule: the host's slot when it is set at the moment of the
// call, the standard function otherwise.
void* HostCalloc(size_t n, size_t size);
void* HostMalloc(size_t size);
void HostFree(void* p);
void* HostRealloc(void* p, size_t size);
char* HostStrdup(const char* s);

// GetRecord finds the context's record; null when the host's look-up fails
// or the context has none.
default_data_t* GetRecord(sec_context_t ctx);

// HaveUserDbKey tells whether my_k holds a key an installation chose: the
// key file's, or the installation's default key. Without one, whatever needs
// the user-database key fails instead of using a key anyone could know.
bool HaveUserDbKey();

// LoadDefaultUserDbKey reads the installation's default user-database key
// (setting OVX_DEFAULT_USERDB_KEY) into |key|; false when none is configured.
bool LoadDefaultUserDbKey(unsigned char* key);

// Outcome of one run of the key loader, for the entry point's bookkeeping.
enum class KeyLoad { kLoaded, kNothing, kNoConfDir, kUnusableKept, kUnusableDefault };

// LoadUserDbKey is getenckey that also says what became of |enckey|.
int LoadUserDbKey(const char* keyfile, unsigned char* enckey, char* errmsg, KeyLoad* outcome);

// ConstantTimeEqual compares |n| bytes without a data-dependent branch, for
// digests and signatures.
bool ConstantTimeEqual(const void* a, const void* b, size_t n);

// kMaxCredentialBlob bounds a credential blob (and so the credential text):
// read_cred accepts every blob up to it, and nothing larger is stored.
constexpr long kMaxCredentialBlob = 64 * 1024;

// The credential validity (the creation-time window) in seconds, unless the
// parameter string sets it.
inline constexpr int kDefaultValidPeriod = 36000;

// User names and time strings as the documents and the credential carry them.
inline constexpr size_t kMaxUserName = 64;
// The longest expiry text a credential or a credential blob may carry.
inline constexpr size_t kMaxExpiryText = 25;
// A written time string's buffer: at most 24 characters and the zero byte.
inline constexpr size_t kTimeStrSize = 25;

// Path bounds, each counting the zero byte: the credential cache (OVXCC_FILE
// up to 1024 characters), users.xml in the parameter directory (up to 1023),
// the key file (up to 1024) and an ovx.conf found through the environment (up
// to 255).
inline constexpr size_t kCachePathSize = 1025;
inline constexpr size_t kUsersXmlPathSize = 1024;
inline constexpr size_t kKeyFilePathMax = 1024;
inline constexpr size_t kOvxConfPathSize = 256;

// UsersXmlPath writes "<myparam>/users.xml" into |path|; false when there is
// no parameter directory or the path does not fit.
bool UsersXmlPath(char (&path)[kUsersXmlPathSize]);

// CredFileName is credfilename.
char* CredFileName(char* filename);

// CacheSaveSeams: how save_cred writes, for tests. |written| runs once the
// new cache is whole on disk, before it has a name.
struct CacheSaveSeams {
  void (*written)() = nullptr;
};
extern CacheSaveSeams cacheSaveSeams;

}  // namespace ovx

#endif
