// Session operations and the credential, on records set up directly; the
// results are checked with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto_internal.h"
#include "ovx_fd.h"
#include "sec_ovx_internal.h"
#include "support.h"
#include "test_host.h"

namespace {

using ovxtest::HostContext;
using ovxtest::ScopedEnv;
using ovxtest::TempDir;
using ovxtest::TestHost;

// Used both for the record and for OpenSSL's side of each check. Its 16 bytes make 24 Base64
// characters, the only key length set_cred accepts.
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// Base64 of kKey, written out by hand so the blob format is pinned.
const char kKeyB64[] = "K34VFiiu0qar9xWICc9PPA==";

// OpenSslOpen decrypts an IV-prefixed AES-128-CBC container.
std::string OpenSslOpen(const std::string& sealed, const unsigned char key[16]) {
  // The first 16 bytes are the IV and the rest is ciphertext, so the input must hold at least 16
  // bytes. The plaintext is never longer than the ciphertext, so a buffer of the full container
  // size is enough.
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  EVP_DecryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, in);
  std::string out(sealed.size(), '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The final step checks the padding, so a wrong key or damaged data normally ends here with
  // "<bad>", which no message in these tests equals.
  bool ok = EVP_DecryptUpdate(c, o, &n, in + 16, static_cast<int>(sealed.size() - 16)) == 1 &&
            EVP_DecryptFinal_ex(c, o + n, &m) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok ? out.substr(0, static_cast<size_t>(n + m)) : "<bad>";
}

std::string OpenSslSeal(const std::string& plain, const unsigned char key[16]) {
  unsigned char iv[16];
  // A fixed IV makes the container the same on every run. The largest value is 15 * 7 = 105, which
  // fits a byte.
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i * 7);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv);
  // Padding adds 1 to 16 bytes: a 16-byte message becomes 32 bytes of ciphertext, well within the
  // 48 reserved here.
  std::string out(plain.size() + 32, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(c, o, &n, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, o + n, &m);
  EVP_CIPHER_CTX_free(c);
  // The IV goes in front, unencrypted, because decrypt expects to find it there.
  return std::string(reinterpret_cast<char*>(iv), 16) + out.substr(0, static_cast<size_t>(n + m));
}

// Session is a host with one client record whose key and flags a test sets.
// With |linked_in| the operations are the test binary's own copy, so white-box
// switches of the library (the crypto allocator) reach them.
struct Session {
  explicit Session(bool linked_in = false) {
    EXPECT_EQ(linked_in ? sec_plugin_initialize(host.funcs(), nullptr, &p) : host.Initialize(nullptr, &p), SEC_OK);
    ctx = host.NewContext();
    EXPECT_EQ(p.client_initialize(ctx), SEC_OK);
  }
  ~Session() {
    // The destructor body runs before the members are destroyed, so the host is still there to
    // look up the record and take back its memory.
    p.client_finalize(ctx);
    host.funcs()->free(p.name);
  }
  // Valid only while the record is attached; after client_finalize the pointer would be null.
  default_data_t* rec() { return static_cast<default_data_t*>(ctx->plugindata); }
  // Sets the key and its flag together, as the operations go by the flag. The bits are added, so
  // DATA_CLIENT and anything set earlier stay.
  void Key(int extra_bits = 0) {
    std::memcpy(rec()->skey, kKey, 16);
    rec()->bits |= DATA_SKEY | extra_bits;
  }
  // Declared before the table and the context because both are obtained through it.
  TestHost host;
  sec_plugin_t p = {};
  HostContext* ctx = nullptr;
};

TEST(SessionOps, EncryptAndDecryptNeedOnlyTheKey) {
  Session s;
  char* out = nullptr;
  int outlen = 0;
  // The missing key is reported before the input is judged: "abc" is no valid container, yet
  // decrypt answers SEC_ERR_NOKEY.
  EXPECT_EQ(s.p.encrypt(s.ctx, "abc", 3, &out, &outlen), SEC_ERR_NOKEY);
  EXPECT_EQ(s.p.decrypt(s.ctx, "abc", 3, &out, &outlen), SEC_ERR_NOKEY);
  s.Key();
  // The sizes sit on both sides of the 16-byte block boundary, where the padding changes the
  // length, and include the empty message.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    SCOPED_TRACE(n);
    std::string msg(n, 'm');
    ASSERT_EQ(s.p.encrypt(s.ctx, msg.data(), static_cast<int>(n), &out, &outlen), SEC_OK);
    std::string sealed(out, static_cast<size_t>(outlen));
    // The container comes from the C library's allocator, not the host's, so it is released with
    // std::free. The signature from sign goes back through the host's free slot.
    std::free(out);
    // The IV plus the message padded to the next whole block: 15 bytes give 16 + 16 = 32, while 16
    // bytes need a full extra block and give 48.
    EXPECT_EQ(outlen, static_cast<int>(16 + 16 * (n / 16 + 1)));
    EXPECT_EQ(OpenSslOpen(sealed, kKey), msg);
    // And what OpenSSL seals, decrypt opens.
    std::string theirs = OpenSslSeal(msg, kKey);
    ASSERT_EQ(s.p.decrypt(s.ctx, theirs.data(), static_cast<int>(theirs.size()), &out, &outlen), SEC_OK);
    EXPECT_EQ(std::string(out, static_cast<size_t>(outlen)), msg);
    std::free(out);
  }
  // An IV with no blocks after it is accepted as an empty message, and the result must still be
  // freed.
  std::string iv_only(16, 'i');
  ASSERT_EQ(s.p.decrypt(s.ctx, iv_only.data(), 16, &out, &outlen), SEC_OK);
  EXPECT_EQ(outlen, 0);
  std::free(out);
  // One byte after the IV is not a whole block, so the length alone makes this fail.
  EXPECT_EQ(s.p.decrypt(s.ctx, "seventeen bytes!!", 17, &out, &outlen), SEC_ERR);
}

TEST(SessionOps, SignAndVerifyNeedAuthentication) {
  Session s;
  char* sig = nullptr;
  int siglen = 0;
  const std::string msg = "the message";
  // With neither flag set the answer is SEC_ERR_NOTAUTH, so authentication is checked before the
  // key. Having the key alone does not change it.
  EXPECT_EQ(s.p.sign(s.ctx, msg.data(), static_cast<int>(msg.size()), &sig, &siglen), SEC_ERR_NOTAUTH);
  s.Key();
  EXPECT_EQ(s.p.sign(s.ctx, msg.data(), static_cast<int>(msg.size()), &sig, &siglen), SEC_ERR_NOTAUTH);
  // An assignment, not an OR: it drops the key flag that Key set and leaves a record that is
  // authenticated but has no key.
  s.rec()->bits = DATA_CLIENT | DATA_AUTHENTICATED;
  EXPECT_EQ(s.p.sign(s.ctx, msg.data(), static_cast<int>(msg.size()), &sig, &siglen), SEC_ERR_NOKEY);
  s.Key(DATA_AUTHENTICATED);
  ASSERT_EQ(s.p.sign(s.ctx, msg.data(), static_cast<int>(msg.size()), &sig, &siglen), SEC_OK);
  // The comparison below reads 20 bytes from the signature, so a shorter one must stop the test
  // here.
  ASSERT_EQ(siglen, 20);
  unsigned char want[20];
  unsigned int wantlen = 0;
  HMAC(EVP_sha1(), kKey, 16, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), want, &wantlen);
  EXPECT_EQ(ovxtest::Hex(sig, 20), ovxtest::Hex(want, 20));

  EXPECT_EQ(s.p.verify(s.ctx, msg.data(), static_cast<int>(msg.size()), sig, 20), SEC_OK);
  std::string changed = msg;
  changed[3] ^= 1;
  EXPECT_EQ(s.p.verify(s.ctx, changed.data(), static_cast<int>(changed.size()), sig, 20), SEC_ERR);
  // Changing the last byte shows that the comparison covers all 20 bytes and not just the leading
  // ones.
  sig[19] ^= 1;
  EXPECT_EQ(s.p.verify(s.ctx, msg.data(), static_cast<int>(msg.size()), sig, 20), SEC_ERR);
  // The first 19 bytes are still correct, so a comparison over the length passed in would accept
  // this call. It has to be refused for its length.
  EXPECT_EQ(s.p.verify(s.ctx, msg.data(), static_cast<int>(msg.size()), sig, 19), SEC_ERR);
  s.host.funcs()->free(sig);

  // The length is checked before the record is even looked for.
  HostContext* bare = s.host.NewContext();
  bare->fail_get = true;
  EXPECT_EQ(s.p.verify(bare, "x", 1, "0123456789012345678", 19), SEC_ERR);
  bare->fail_get = false;
  // The length is right this time, so the call gets as far as finding that the context has no
  // record.
  EXPECT_EQ(s.p.verify(bare, "x", 1, "01234567890123456789", 20), SEC_ERR);
}

TEST(SessionOps, AllocationFailuresReportNoMemory) {
  // The crypto allocator that fails below belongs to this binary, so the session must use the
  // linked-in operations.
  Session s(true);
  s.Key(DATA_AUTHENTICATED);
  char* out = nullptr;
  int outlen = 0;
  // sign takes its result buffer from the host, which is why this failure is set on the host and
  // not on the crypto allocator.
  s.host.FailAllocationAt(1);
  EXPECT_EQ(s.p.sign(s.ctx, "m", 1, &out, &outlen), SEC_ERR_NOMEM);
  // The container allocates through the library's allocation seam.
  auto fail = ovxtest::FailAllocation::After(0);
  EXPECT_EQ(s.p.encrypt(s.ctx, "m", 1, &out, &outlen), SEC_ERR_NOMEM);
  // 32 bytes are an IV and one block, a valid length. A bad length would give SEC_ERR before any
  // memory was asked for.
  std::string iv_only(32, 'i');
  EXPECT_EQ(s.p.decrypt(s.ctx, iv_only.data(), 32, &out, &outlen), SEC_ERR_NOMEM);
}

// A blob as get_cred writes it, assembled by hand.
std::string Blob(const std::string& user, const std::string& expiry, const std::string& cred,
                 const std::string& key = kKeyB64) {
  // The fields are user, expiry, credential and key, each divided from the next by a double quote.
  // None of them can therefore contain one.
  return user + "\"" + expiry + "\"" + cred + "\"" + key;
}

TEST(Credential, GetAndSetCarryTheBlob) {
  Session s;
  char* blob = nullptr;
  int len = 0;
  // A new record has no credential, so there is nothing to put in a blob.
  EXPECT_EQ(s.p.get_cred(s.ctx, &blob, &len), SEC_ERR);
  const std::string want = Blob("alice", "2100-01-02T03:04:05Z", "c3MdDNGso4LwyrZ3");
  // The length passed is 0 and the call still succeeds, so the blob is read up to its terminating
  // NUL and not by that argument.
  ASSERT_EQ(s.p.set_cred(s.ctx, want.c_str(), 0), SEC_OK);
  EXPECT_STREQ(s.rec()->localuser, "alice");
  // An exact match, which also shows that loading a credential does not mark the record as
  // authenticated.
  EXPECT_EQ(s.rec()->bits, DATA_CLIENT | DATA_LOCALUSER | DATA_SKEY);
  EXPECT_EQ(ovxtest::Hex(s.rec()->skey, 16), ovxtest::Hex(kKey, 16));
  EXPECT_STREQ(s.rec()->credential.data, "c3MdDNGso4LwyrZ3");
  // The stored length counts the terminating NUL: 16 characters and one more.
  EXPECT_EQ(s.rec()->credential.len, 17u);
  // The expiry in seconds since the epoch, read as UTC: 4102444800 for the start of 2100, plus
  // 86400 for one day and 11045 for 03:04:05.
  EXPECT_EQ(s.rec()->cred_expire, 4102542245);

  ASSERT_EQ(s.p.get_cred(s.ctx, &blob, &len), SEC_OK);
  // The length returned by get_cred counts the terminating NUL as well.
  ASSERT_EQ(len, static_cast<int>(want.size() + 1));
  EXPECT_EQ(std::string(blob, static_cast<size_t>(len)), want + '\0');
  s.host.funcs()->free(blob);

  // A blob of its own replaces the credential; clear_cred drops only that.
  const std::string other = Blob("bob", "2100-01-02T03:04:05Z", "b3RoZXI=");
  ASSERT_EQ(s.p.set_cred(s.ctx, other.c_str(), 0), SEC_OK);
  EXPECT_STREQ(s.rec()->localuser, "bob");
  EXPECT_EQ(s.p.clear_cred(s.ctx), SEC_OK);
  EXPECT_EQ(s.rec()->credential.data, nullptr);
  EXPECT_EQ(s.rec()->credential.len, 0u);
  EXPECT_STREQ(s.rec()->localuser, "bob");
  EXPECT_NE(s.rec()->bits & DATA_SKEY, 0);
  // The user and the key are still there, but without the credential itself no blob is produced.
  EXPECT_EQ(s.p.get_cred(s.ctx, &blob, &len), SEC_ERR);

  // A name with a double quote makes a blob no one could read back.
  ASSERT_EQ(s.p.set_cred(s.ctx, want.c_str(), 0), SEC_OK);
  // Written straight into the record because set_cred refuses such a name and could not be used to
  // put it there.
  std::strcpy(s.rec()->localuser, "dq\"name");
  EXPECT_EQ(s.p.get_cred(s.ctx, &blob, &len), SEC_ERR);
}

TEST(Credential, SetRefusesMalformedBlobs) {
  const std::string later = "2100-01-02T03:04:05Z";
  struct Case {
    const char* name;
    std::string blob;
    int status;
  };
  // Names may have up to 64 characters. The key must be exactly 24 characters and decode to 16
  // bytes: "key_not_16_bytes" has the right length, but without padding it decodes to 18. In
  // "quote_in_the_name" the extra quote shifts the fields, so "name" is taken for the expiry and
  // cannot be read.
  const Case cases[] = {
      {"user_64", Blob(std::string(64, 'u'), later, "Y3JlZA=="), SEC_OK},
      {"user_65", Blob(std::string(65, 'u'), later, "Y3JlZA=="), SEC_ERR_USERLEN},
      {"no_separator", "alice", SEC_ERR},
      {"no_time_end", "alice\"" + later, SEC_ERR},
      {"time_too_long", Blob("alice", later + "-000000", "Y3JlZA=="), SEC_ERR},
      {"no_cred_end", "alice\"" + later + "\"Y3JlZA==", SEC_ERR},
      {"key_23", Blob("alice", later, "Y3JlZA==", std::string(kKeyB64).substr(1)), SEC_ERR},
      {"key_25", Blob("alice", later, "Y3JlZA==", std::string(kKeyB64) + "A"), SEC_ERR},
      {"key_not_16_bytes", Blob("alice", later, "Y3JlZA==", "K34VFiiu0qar9xWICc9PPAAA"), SEC_ERR},
      {"key_bad_chars", Blob("alice", later, "Y3JlZA==", "K34VFiiu0q*r9xWICc9PPA=="), SEC_ERR},
      {"expired", Blob("alice", "2000-01-01T00:00:00Z", "Y3JlZA=="), SEC_ERR_CREDEXPIRED},
      // A time that cannot be read is a damaged blob, not an expired one.
      {"unreadable_time", Blob("alice", "soon", "Y3JlZA=="), SEC_ERR},
      {"quote_in_the_name", Blob("dq\"name", later, "Y3JlZA=="), SEC_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, so DATA_CLIENT alone is what an untouched record must show.
    Session s;
    EXPECT_EQ(s.p.set_cred(s.ctx, c.blob.c_str(), static_cast<int>(c.blob.size())), c.status);
    if (c.status != SEC_OK) {
      // Nothing of a refused blob is kept.
      EXPECT_EQ(s.rec()->bits, DATA_CLIENT);
      EXPECT_EQ(s.rec()->credential.data, nullptr);
    }
  }
  {
    // A credential too large for the cache is refused before anything is kept.
    Session big;
    EXPECT_EQ(big.p.set_cred(big.ctx, Blob("alice", later, std::string(70000, 'c')).c_str(), 0), SEC_ERR);
    EXPECT_EQ(big.rec()->bits, DATA_CLIENT);
  }
  Session s;
  // The blob used next is a good one, so the refusal comes from the flag: an authenticated record
  // does not take a new identity or key.
  s.rec()->bits |= DATA_AUTHENTICATED;
  EXPECT_EQ(s.p.set_cred(s.ctx, Blob("alice", later, "Y3JlZA==").c_str(), 0), SEC_ERR);
}

TEST(Credential, AllocationFailuresKeepWhatWasThere) {
  Session s;
  const std::string first = Blob("alice", "2100-01-02T03:04:05Z", "Zmlyc3Q=");
  ASSERT_EQ(s.p.set_cred(s.ctx, first.c_str(), 0), SEC_OK);
  // The memory for the new credential must be obtained before the record is changed. Otherwise the
  // failure would leave bob's name beside alice's credential.
  s.host.FailAllocationAt(1);
  EXPECT_EQ(s.p.set_cred(s.ctx, Blob("bob", "2100-01-02T03:04:05Z", "c2Vjb25k").c_str(), 0), SEC_ERR_NOMEM);
  EXPECT_STREQ(s.rec()->localuser, "alice");
  EXPECT_STREQ(s.rec()->credential.data, "Zmlyc3Q=");
  char* blob = nullptr;
  int len = 0;
  s.host.FailAllocationAt(1);
  EXPECT_EQ(s.p.get_cred(s.ctx, &blob, &len), SEC_ERR_NOMEM);
  EXPECT_EQ(blob, nullptr);
}

// Cache is a Session whose cache file lives in a test directory.
struct Cache : Session {
  // Members are built in the order they are declared, after the Session base: the directory, then
  // the path inside it, then the variable that holds the path. Reordering the declarations would
  // use a path or directory that does not exist yet.
  explicit Cache(bool linked_in = false) : Session(linked_in), path(dir.Join("cc")), env("OVXCC_FILE", path) {}
  void Load() {
    // A failed assertion returns only from Load, so the calling test carries on and fails at its
    // next check.
    ASSERT_EQ(p.set_cred(ctx, Blob("alice", "2100-01-02T03:04:05Z", "Y3JlZA==").c_str(), 0), SEC_OK);
  }
  TempDir dir;
  std::string path;
  ScopedEnv env;
};

TEST(CredentialCache, SaveThenReadInANewProcess) {
  Cache c;
  c.Load();
  // A known mask is set so that the check after the save can tell whether save_cred put back any
  // change it made.
  mode_t old = ::umask(022);
  ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
  // umask returns the mask it replaces, so this one call reads what save_cred left and also
  // restores the test's own.
  EXPECT_EQ(::umask(old), 022);
  struct stat st;
  ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
  // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly owner read and
  // write.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());
  const std::string blob = Blob("alice", "2100-01-02T03:04:05Z", "Y3JlZA==");
  // The file holds the blob's length in decimal, a newline, the blob and its NUL. The length
  // counts the NUL: this 60-character blob is stored after "61".
  EXPECT_EQ(ovxtest::ReadFile(c.path), std::to_string(blob.size() + 1) + "\n" + blob + '\0');

  // The child starts with an empty record, so what it finds can only come from the file. Each exit
  // code names the check that failed, and stopping at the first keeps later ones from reading
  // fields that were not set.
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    Session fresh;
    if (fresh.p.read_cred(fresh.ctx) != SEC_OK) return 1;
    if (std::string(fresh.rec()->localuser) != "alice") return 2;
    if (std::memcmp(fresh.rec()->skey, kKey, 16) != 0) return 3;
    if (std::string(fresh.rec()->credential.data) != "Y3JlZA==") return 4;
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Restores save_cred's seams.
struct SeamsRestored {
  // Done in a destructor because a failed ASSERT returns early, and changed seams would then carry
  // over into the tests that follow.
  ~SeamsRestored() {
    ovx::cacheSaveSeams = ovx::CacheSaveSeams{};
    ovx::replaceSeams = ovx::ReplaceSeams{};
  }
};

TEST(CredentialCache, BothWaysOfSavingWriteTheWholeFile) {
  SeamsRestored restore;
  for (bool tmpfile : {true, false}) {
    SCOPED_TRACE(tmpfile ? "unnamed temporary file" : "named temporary file");
    // Picks which of the two ways of making the temporary file is used; the result must be the
    // same either way.
    ovx::replaceSeams.unnamed = tmpfile;
    // The seams are variables of this binary, so only the linked-in operations see them.
    Cache c(true);
    c.Load();
    // An older cache readable by others is in place, so the mode checked below shows that the new
    // file does not inherit the old one's 0644.
    c.dir.Write("cc", "old cache", 0644);
    mode_t old = ::umask(077);
    ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
    ::umask(old);
    const std::string blob = Blob("alice", "2100-01-02T03:04:05Z", "Y3JlZA==");
    EXPECT_EQ(ovxtest::ReadFile(c.path), std::to_string(blob.size() + 1) + "\n" + blob + '\0');
    struct stat st;
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The cache must be the only entry left, which rules out a forgotten temporary file.
    EXPECT_EQ(ovxtest::Entries(c.dir.path()), std::vector<std::string>{"cc"});
    EXPECT_EQ(c.p.read_cred(c.ctx), SEC_OK);
  }
}

TEST(CredentialCache, AKilledSaveLeavesNothingBehind) {
  Cache c(true);
  c.Load();
  ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
  // Kept to show later that the killed save did not change the cache.
  const std::string before = *ovxtest::ReadFile(c.path);
  // Killed once the new copy, session key and all, is whole on disk: that
  // copy must not be visible beside the cache, before or after.
  ovxtest::ChildResult r = ovxtest::RunChild([&] {
    // Static so that the hook can use it without a capture.
    static std::string dir;
    dir = c.dir.path();
    ovx::cacheSaveSeams.written = [] {
      std::printf("%zu", ovxtest::Entries(dir).size());
      // SIGKILL ends the process without flushing stdio, so the count would be lost if it were
      // still in the buffer.
      std::fflush(stdout);
      ::raise(SIGKILL);
    };
    c.p.set_cred(c.ctx, Blob("bob", "2100-01-02T03:04:05Z", "bmV3").c_str(), 0);
    c.p.save_cred(c.ctx);
    // Reached only if the hook did not end the process; the parent then sees an exit and not the
    // signal it expects.
    return 1;
  });
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "1") << "only the old cache while the new one is written";
  EXPECT_EQ(ovxtest::Entries(c.dir.path()), std::vector<std::string>{"cc"});
  EXPECT_EQ(ovxtest::ReadFile(c.path), before);
}

TEST(CredentialCache, SaveWithoutCredentialKeepsTheGoodCache) {
  Cache c;
  c.Load();
  ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
  std::string before = *ovxtest::ReadFile(c.path);
  ASSERT_EQ(c.p.clear_cred(c.ctx), SEC_OK);
  // With the credential cleared, get_cred has nothing to return, and the save must stop before it
  // touches the file.
  EXPECT_EQ(c.p.save_cred(c.ctx), SEC_ERR);
  EXPECT_EQ(ovxtest::ReadFile(c.path), before);
  // No temporary file is left beside it.
  EXPECT_EQ(ovxtest::RunProgram({"sh", "-c", "ls " + c.dir.path() + " | wc -l"}).out, "1\n");
}

TEST(CredentialCache, FailedSavesLeaveTheCacheAndNoTemporaryFile) {
  Cache c;
  c.Load();
  ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
  std::string before = *ovxtest::ReadFile(c.path);
  // get_cred's failure comes back as it is, with the cache untouched.
  c.host.FailAllocationAt(1);
  EXPECT_EQ(c.p.save_cred(c.ctx), SEC_ERR_NOMEM);
  EXPECT_EQ(ovxtest::ReadFile(c.path), before);
  // A directory at the cache path makes the rename fail.
  ScopedEnv env("OVXCC_FILE", c.dir.Join("sub"));
  // A regular file cannot be renamed over a directory, so the save fails at its last step, after
  // the temporary file has been written.
  ASSERT_EQ(::mkdir(c.dir.Join("sub").c_str(), 0700), 0);
  EXPECT_EQ(c.p.save_cred(c.ctx), SEC_ERR);
  struct stat st;
  ASSERT_EQ(::stat(c.dir.Join("sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The two entries are the first cache and the directory; a third would be a leftover temporary
  // file.
  EXPECT_EQ(ovxtest::RunProgram({"sh", "-c", "ls " + c.dir.path() + " | wc -l"}).out, "2\n");
}

TEST(CredentialCache, SaveReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  Cache c;
  c.Load();
  std::string target = c.dir.Write("target", "untouched");
  // The link stands where the cache belongs. Opening that path for writing would follow it and
  // overwrite the target, whereas renaming a new file over it replaces the link itself.
  ASSERT_EQ(::symlink(target.c_str(), c.path.c_str()), 0);
  ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
  EXPECT_EQ(ovxtest::ReadFile(target), "untouched");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report a regular file even if
  // the link were still there.
  ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(CredentialCache, ReadRefusesFilesThatAreNotTheUsersOwn) {
  // The content is well formed and not expired, so each refusal below must come from the kind,
  // mode or owner of the file.
  const std::string good_blob = Blob("mallory", "2100-01-02T03:04:05Z", "Y3JlZA==");
  const std::string content = std::to_string(good_blob.size() + 1) + "\n" + good_blob + '\0';
  struct Case {
    const char* name;
    bool needs_root;
  };
  for (Case k : {Case{"group_readable", false}, Case{"symlink", false}, Case{"directory", false},
                 Case{"foreign_owner", true}}) {
    SCOPED_TRACE(k.name);
    // Only root can give a file to another user, so this case is passed over otherwise.
    if (k.needs_root && ::geteuid() != 0) continue;
    Cache c;
    std::string name = k.name;
    if (name == "group_readable") {
      c.dir.Write("cc", content, 0644);
    } else if (name == "symlink") {
      std::string target = c.dir.Write("planted", content, 0600);
      ASSERT_EQ(::symlink(target.c_str(), c.path.c_str()), 0);
    } else if (name == "directory") {
      ASSERT_EQ(::mkdir(c.path.c_str(), 0700), 0);
    } else {
      c.dir.Write("cc", content, 0600);
      ASSERT_EQ(::chown(c.path.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(c.p.read_cred(c.ctx), SEC_ERR);
    // The record must be as new: nothing from the planted content, such as the name, may have been
    // taken over.
    EXPECT_EQ(c.rec()->bits, DATA_CLIENT);
    struct stat st;
    EXPECT_EQ(::lstat(c.path.c_str(), &st), 0);  // left where it was
  }
}

TEST(CredentialCache, ReadRefusesDamagedFilesAndPassesExpiryThrough) {
  const std::string expired = Blob("alice", "2000-01-01T00:00:00Z", "Y3JlZA==");
  const std::string good = Blob("alice", "2100-01-02T03:04:05Z", "Y3JlZA==");
  struct Case {
    const char* name;
    std::string content;
    int status;
  };
  // "short" promises 100 bytes but holds 3, and the "absurd_length" number does not fit in 64
  // bits. "long_user" announces only 80 of its 113 bytes, so its later fields are cut off; the
  // answer is still SEC_ERR_USERLEN because the name's length is judged first. The two specific
  // statuses must come through read_cred and not be turned into SEC_ERR.
  const Case cases[] = {
      {"empty", "", SEC_ERR},
      {"zero_length", "0\n", SEC_ERR},
      {"no_newline", "12 abc", SEC_ERR},
      {"short", "100\nabc", SEC_ERR},
      {"absurd_length", "99999999999999999999\nabc", SEC_ERR},
      // More digits than any length the cache can hold, even when they read
      // as a good one: the reader never walks a run of zeros.
      {"padded_length", std::string(1000, '0') + std::to_string(good.size() + 1) + "\n" + good + '\0', SEC_ERR},
      {"expired", std::to_string(expired.size() + 1) + "\n" + expired + '\0', SEC_ERR_CREDEXPIRED},
      {"long_user", "80\n" + Blob(std::string(65, 'u'), "2100-01-02T03:04:05Z", "") + '\0', SEC_ERR_USERLEN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cache c;
    c.dir.Write("cc", k.content, 0600);
    EXPECT_EQ(c.p.read_cred(c.ctx), k.status);
  }
}

TEST(CredentialCache, PathAndRemoval) {
  {
    ScopedEnv unset("OVXCC_FILE", std::nullopt);
    // Room for the longest path accepted, 1024 characters, and its NUL.
    char buf[1025];
    ASSERT_NE(credfilename(buf), nullptr);
    EXPECT_EQ(std::string(buf), "/tmp/secovxcc_" + std::to_string(::getuid()));
  }
  Cache c;
  c.Load();
  ASSERT_EQ(c.p.save_cred(c.ctx), SEC_OK);
  // Removal needs only the path, so a null context is accepted. The second call fails because the
  // file is already gone.
  EXPECT_EQ(c.p.remove_cred(nullptr), SEC_OK);
  EXPECT_EQ(c.p.remove_cred(nullptr), SEC_ERR);

  // One slash and 1024 more characters make 1025, one over the limit, and all three cache
  // operations must refuse the path.
  ScopedEnv too_long("OVXCC_FILE", "/" + std::string(1024, 'x'));
  EXPECT_EQ(c.p.save_cred(c.ctx), SEC_ERR);
  EXPECT_EQ(c.p.read_cred(c.ctx), SEC_ERR);
  EXPECT_EQ(c.p.remove_cred(c.ctx), SEC_ERR);
  // The directory, a slash and the padding come to exactly 1024 characters. Only the path is built
  // and no file is made, since a single name this long exceeds the 255 bytes that common file
  // systems allow.
  ScopedEnv just_fits("OVXCC_FILE", c.dir.Join(std::string(1024 - c.dir.path().size() - 1, 'y')));
  char buf[1025];
  EXPECT_NE(credfilename(buf), nullptr);
}

}  // namespace
