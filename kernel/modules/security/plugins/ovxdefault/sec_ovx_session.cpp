// Session operations (seal, open, sign, verify under the session key) and the
// client's credential: taking it out, putting it back, and the per-user cache
// file that keeps it between runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "aes.h"
#include "base64.h"
#include "hmac.h"
#include "ovx_ascii.h"
#include "ovx_fd.h"
#include "ovx_secret.h"
#include "sec_ovx_internal.h"
#include "sec_ovx_token.h"

namespace ovx {
namespace {

constexpr size_t kSessionKeyB64 = 24;

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// DecodeSessionKey accepts exactly 22 Base64 characters and "==", the form
// of a 16-byte key.
bool DecodeSessionKey(const char* text, unsigned char key[16]) {
  if (std::strlen(text) != kSessionKeyB64) return false;
  for (size_t i = 0; i < 22; ++i) {
    if (!IsBase64Char(text[i])) return false;
  }
  if (text[22] != '=' || text[23] != '=') return false;
  Secret<18> out;
  if (s_b64_decode(out.data(), text, kSessionKeyB64) != 16) return false;
  std::memcpy(key, out.data(), 16);
  return true;
}

// ReadByte reads one byte; false at the end of the file or on an error.
bool ReadByte(int fd, char* c) { return ReadAll(fd, c, 1) == 1; }

// kMaxCredentialLengthDigits: the digits of kMaxCredentialBlob.
constexpr int kMaxCredentialLengthDigits = [] {
  int n = 0;
  for (long v = kMaxCredentialBlob; v > 0; v /= 10) ++n;
  return n;
}();

// ReadExactly reads exactly |len| bytes; false on a short read or an error.
bool ReadExactly(int fd, char* p, size_t len) {
  ssize_t n = ReadAll(fd, p, len);
  return n >= 0 && static_cast<size_t>(n) == len;
}

// WriteCache gives the new cache file its owner (its mode came with the
// file), writes the length line and the blob with plain writes (no stdio
// buffer keeps a copy of the key) and forces it to disk.
bool WriteCache(ReplacementFile& out, const char* blob, int len) {
  (void)::fchown(out.Get(), ::getuid(), ::getgid());
  char line[16];
  int n = std::snprintf(line, sizeof line, "%d\n", len);
  bool ok = out.Write(line, static_cast<size_t>(n)) && out.Write(blob, static_cast<size_t>(len)) && out.Sync();
  if (ok && cacheSaveSeams.written != nullptr) cacheSaveSeams.written();
  return ok;
}

// SaveCache writes the cache anew (ReplacementFile::Replace): a save killed
// on the way leaves nothing behind, and a link planted at the path is
// replaced, never written through.
bool SaveCache(const char* path, const char* blob, int len) {
  ReplacementFile out;
  return out.Replace(path, 0600, [&](ReplacementFile& f) { return WriteCache(f, blob, len); }) ==
         ReplacementFile::Committed::kOk;
}

// OpenOwnCache opens the cache for reading only when the descriptor shows the
// user's own private regular file; anything else is left alone.
UniqueFd OpenOwnCache(const char* path) {
  OpenPolicy policy;
  policy.flags = O_RDONLY;
  policy.owner = OpenPolicy::Owner::kRealUser;
  policy.refused_mode = S_IRWXG | S_IRWXO;
  return OpenChecked(path, policy).fd;
}

// KeyedRecord is the record of |ctx| for an operation on the |len| bytes at
// |p| under the session key; |outs_ok| says the caller's result pointers are
// usable. Null with |*rc| set when the operation cannot run: SEC_ERR for no
// record or bad arguments, SEC_ERR_NOTAUTH when |need_auth| and the context
// is not authenticated, SEC_ERR_NOKEY without a session key.
default_data_t* KeyedRecord(sec_context_t ctx, const char* p, int len, bool outs_ok, bool need_auth, int* rc) {
  default_data_t* d = GetRecord(ctx);
  *rc = SEC_ERR;
  if (d == nullptr || len < 0 || (p == nullptr && len > 0) || !outs_ok) return nullptr;
  if (need_auth && (d->bits & DATA_AUTHENTICATED) == 0) {
    *rc = SEC_ERR_NOTAUTH;
    return nullptr;
  }
  if ((d->bits & DATA_SKEY) == 0) {
    *rc = SEC_ERR_NOKEY;
    return nullptr;
  }
  return d;
}

}  // namespace

CacheSaveSeams cacheSaveSeams;

char* CredFileName(char* filename) {
  // The environment names the cache only outside set-user-id processes.
  if (const char* env = ::secure_getenv("OVXCC_FILE")) {
    if (std::strlen(env) > kCachePathSize - 1) return nullptr;
    std::memcpy(filename, env, std::strlen(env) + 1);
    return filename;
  }
  // The default path has at most 1023 characters.
  int n = std::snprintf(filename, kCachePathSize - 1, "%s/secovxcc_%d", "/tmp", static_cast<int>(::getuid()));
  return n > 0 && static_cast<size_t>(n) < kCachePathSize - 1 ? filename : nullptr;
}

}  // namespace ovx

extern "C" {

char* credfilename(char* filename) { return ovx::CredFileName(filename); }

int my_encrypt(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen) {
  int rc;
  default_data_t* d = ovx::KeyedRecord(ctx, in, inlen, out != nullptr && outlen != nullptr, false, &rc);
  if (d == nullptr) return rc;
  unsigned char* sealed = nullptr;
  unsigned int sealed_len = 0;
  if (aes_cbc_encrypt(reinterpret_cast<const unsigned char*>(in), static_cast<unsigned int>(inlen), &sealed,
                      &sealed_len, d->skey) != 0) {
    return SEC_ERR_NOMEM;
  }
  *out = reinterpret_cast<char*>(sealed);
  *outlen = static_cast<int>(sealed_len);
  return SEC_OK;
}

int decrypt(sec_context_t ctx, const char* in, int inlen, char** out, int* outlen) {
  int rc;
  default_data_t* d = ovx::KeyedRecord(ctx, in, inlen, out != nullptr && outlen != nullptr, false, &rc);
  if (d == nullptr) return rc;
  unsigned char* plain = nullptr;
  unsigned int plain_len = 0;
  rc = aes_cbc_decrypt(reinterpret_cast<const unsigned char*>(in), static_cast<unsigned int>(inlen), &plain,
                       &plain_len, d->skey);
  if (rc == -1) return SEC_ERR_NOMEM;
  if (rc != 0) return SEC_ERR;
  *out = reinterpret_cast<char*>(plain);
  *outlen = static_cast<int>(plain_len);
  return SEC_OK;
}

int sign(sec_context_t ctx, const char* msg, int msglen, char** sig, int* siglen) {
  int rc;
  default_data_t* d = ovx::KeyedRecord(ctx, msg, msglen, sig != nullptr && siglen != nullptr, true, &rc);
  if (d == nullptr) return rc;
  auto* out = static_cast<unsigned char*>(ovx::HostMalloc(20));
  if (out == nullptr) return SEC_ERR_NOMEM;
  hmac_sha1(reinterpret_cast<const unsigned char*>(msg), static_cast<unsigned int>(msglen), d->skey, 16, out);
  *sig = reinterpret_cast<char*>(out);
  *siglen = 20;
  return SEC_OK;
}

int verify(sec_context_t ctx, const char* msg, int msglen, const char* sig, int siglen) {
  if (siglen != 20 || sig == nullptr) return SEC_ERR;
  int rc;
  default_data_t* d = ovx::KeyedRecord(ctx, msg, msglen, true, true, &rc);
  if (d == nullptr) return rc;
  ovx::Secret<20> mac;
  hmac_sha1(reinterpret_cast<const unsigned char*>(msg), static_cast<unsigned int>(msglen), d->skey, 16, mac.data());
  return ovx::ConstantTimeEqual(mac.data(), sig, mac.size()) ? SEC_OK : SEC_ERR;
}

int get_cred(sec_context_t ctx, char** cred, int* credlen) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr || cred == nullptr || credlen == nullptr) return SEC_ERR;
  if (d->credential.data == nullptr || d->credential.len == 0) return SEC_ERR;
  // The blob's fields are separated by double quotes: a name with one would
  // make a blob that set_cred cannot take apart.
  if (std::memchr(d->localuser, '"', ::strnlen(d->localuser, sizeof d->localuser)) != nullptr) return SEC_ERR;
  char expire[32];
  if (gettimestr(expire, d->cred_expire) < 0) return SEC_ERR;
  size_t user_len = ::strnlen(d->localuser, sizeof d->localuser - 1);
  size_t time_len = std::strlen(expire);
  size_t cred_len = ::strnlen(d->credential.data, d->credential.len - 1);
  size_t size = (user_len + 1) + (time_len + 1) + 25 + (cred_len + 1);
  if (size > INT_MAX) return SEC_ERR;
  auto* blob = static_cast<char*>(ovx::HostMalloc(size));
  if (blob == nullptr) return SEC_ERR_NOMEM;
  char* p = blob;
  std::memcpy(p, d->localuser, user_len);
  p += user_len;
  *p++ = '"';
  std::memcpy(p, expire, time_len);
  p += time_len;
  *p++ = '"';
  std::memcpy(p, d->credential.data, cred_len);
  p += cred_len;
  *p++ = '"';
  p += s_b64_encode(p, d->skey, 16);
  *p = '\0';
  *cred = blob;
  *credlen = static_cast<int>(size);
  return SEC_OK;
}

int set_cred(sec_context_t ctx, const char* cred, int) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr || cred == nullptr) return SEC_ERR;
  if ((d->bits & DATA_AUTHENTICATED) != 0) return SEC_ERR;

  const char* user_end = std::strchr(cred, '"');
  if (user_end == nullptr) return SEC_ERR;
  size_t user_len = static_cast<size_t>(user_end - cred);
  if (user_len > ovx::kMaxUserName) return SEC_ERR_USERLEN;

  const char* time_start = user_end + 1;
  const char* time_end = std::strchr(time_start, '"');
  if (time_end == nullptr || static_cast<size_t>(time_end - time_start) > ovx::kMaxExpiryText) return SEC_ERR;
  char expire_text[ovx::kMaxExpiryText + 1];
  std::memcpy(expire_text, time_start, static_cast<size_t>(time_end - time_start));
  expire_text[time_end - time_start] = '\0';
  time_t expire = gettime(expire_text);
  // A time that cannot be read is a damaged blob (a name with a double quote
  // makes one), not an expired credential.
  if (expire == 0) return SEC_ERR;
  if (ovx::Now() > expire) return SEC_ERR_CREDEXPIRED;

  const char* cred_start = time_end + 1;
  const char* cred_end = std::strchr(cred_start, '"');
  if (cred_end == nullptr) return SEC_ERR;
  size_t cred_len = static_cast<size_t>(cred_end - cred_start);
  // A credential whose blob could not be cached is refused up front.
  if (cred_len > static_cast<size_t>(ovx::kMaxCredentialBlob)) return SEC_ERR;
  ovx::HostBlock copy(ovx::HostMalloc(cred_len + 1), cred_len + 1);
  if (copy.data == nullptr) return SEC_ERR_NOMEM;
  std::memcpy(copy.data, cred_start, cred_len);
  copy.data[cred_len] = '\0';

  ovx::Secret<16> key;
  if (!ovx::DecodeSessionKey(cred_end + 1, key.data())) return SEC_ERR;
  ovx::WipeAndFree(d->credential.data, d->credential.len);
  std::memcpy(d->localuser, cred, user_len);
  d->localuser[user_len] = '\0';
  d->bits |= DATA_LOCALUSER | DATA_SKEY;
  std::memcpy(d->skey, key.data(), key.size());
  d->credential.data = copy.text();
  d->credential.len = static_cast<uint32_t>(cred_len + 1);
  copy.Take();
  d->cred_expire = expire;
  return SEC_OK;
}

int clear_cred(sec_context_t ctx) {
  default_data_t* d = ovx::GetRecord(ctx);
  if (d == nullptr) return SEC_ERR;
  ovx::WipeAndFree(d->credential.data, d->credential.len);
  d->credential.data = nullptr;
  d->credential.len = 0;
  return SEC_OK;
}

int save_cred(sec_context_t ctx) {
  char path[ovx::kCachePathSize];
  if (credfilename(path) == nullptr) return SEC_ERR;
  // The credential comes first: a save with nothing to write leaves a good
  // cache in place.
  char* blob_text = nullptr;
  int len = 0;
  int rc = get_cred(ctx, &blob_text, &len);
  if (rc != SEC_OK) return rc;
  ovx::HostBlock blob(blob_text, static_cast<size_t>(len));
  // read_cred would refuse a larger one; keep the cache that works.
  if (len > ovx::kMaxCredentialBlob) return SEC_ERR;

  // A new file written beside the cache and renamed over it: a reader sees
  // the old file or the whole new one, and a name planted at the cache path
  // (a link, another user's file) is replaced, never written through.
  return ovx::SaveCache(path, blob.text(), len) ? SEC_OK : SEC_ERR;
}

int read_cred(sec_context_t ctx) {
  char path[ovx::kCachePathSize];
  if (credfilename(path) == nullptr) return SEC_ERR;
  ovx::UniqueFd fd = ovx::OpenOwnCache(path);
  if (!fd) return SEC_ERR;
  // The length line: a decimal number above 0 and a newline. It is read a
  // byte at a time so nothing of the blob is read ahead, and no further than
  // the digits of the longest blob: a line of a million zeros is refused
  // after a few reads.
  long len = 0;
  int digits = 0;
  char c = 0;
  bool more = ovx::ReadByte(fd.Get(), &c);
  while (more && ovx::IsDigit(c) && digits < ovx::kMaxCredentialLengthDigits) {
    len = len * 10 + (c - '0');
    ++digits;
    more = ovx::ReadByte(fd.Get(), &c);
  }
  if (!more || digits == 0 || c != '\n' || len <= 0 || len > ovx::kMaxCredentialBlob) return SEC_ERR;
  size_t size = static_cast<size_t>(len) + 1;
  ovx::HostBlock buf(ovx::HostMalloc(size), size);
  if (buf.data == nullptr || !ovx::ReadExactly(fd.Get(), buf.text(), static_cast<size_t>(len))) return SEC_ERR;
  fd.Reset();
  buf.data[len] = '\0';
  return set_cred(ctx, buf.text(), static_cast<int>(len));
}

int remove_cred(sec_context_t) {
  char path[ovx::kCachePathSize];
  if (credfilename(path) == nullptr) return SEC_ERR;
  return ::unlink(path) == 0 ? SEC_OK : SEC_ERR;
}

}  // extern "C"
