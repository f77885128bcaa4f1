// The password scrambler under installation settings, checked against
// AES-128-CBC from OpenSSL, and refusing to run unconfigured.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "crypto_internal.h"
#include "support.h"
#include "utils.h"

namespace ovxtest {
namespace {

// Checks the password scrambler against a second computation of the same text. Settings writes
// these constants into a settings file, the fixture points OVX_SETTINGS_FILE at it, Scramble and
// Unscramble call the library, and Oracle builds the expected text from the same constants through
// OpenSSL. The library keeps the settings after its first read, so a test that needs other values
// must make it forget them before the next call. kFill has to stay equal to the "1f" that Settings
// writes by default.
const char kKeyHex[] = "00112233445566778899aabbccddeeff";
const char kIvHex[] = "0f0e0d0c0b0a09080706050403020100";
const char kAlphabet[] = "QWERTYUIOPASDFGH";
const unsigned char kFill = 0x1F;

// Each argument replaces one value, so a case can spoil a single setting and keep the others
// valid. The comment line and the spaces around the first equals sign make the parser cope with
// both.
std::string Settings(const std::string& key = kKeyHex, const std::string& iv = kIvHex,
                     const std::string& alphabet = kAlphabet, const std::string& fill = "1f") {
  return "# scrambler\nOVX_SCRAMBLE_KEY = " + key + "\nOVX_SCRAMBLE_IV=" + iv + "\nOVX_SCRAMBLE_ALPHABET=" + alphabet +
         "\nOVX_SCRAMBLE_FILL=" + fill + "\n";
}

// Keeps errno next to the result, because later calls may overwrite it, and releases the text with
// free.
struct Owned {
  std::unique_ptr<char, decltype(&free)> p;
  int err;
};

Owned Scramble(const char* pass) {
  // Cleared first, so that err cannot hold a value left by an earlier call.
  errno = 0;
  char* r = encryptPassAES128(pass);
  return {{r, free}, errno};
}

Owned Unscramble(const char* text) {
  errno = 0;
  char* r = decryptPassAES128(text);
  return {{r, free}, errno};
}

// Expected text: OpenSSL's CBC of the fill-padded password, each byte as its
// low then high nibble's alphabet character.
std::string Oracle(const std::string& pass) {
  // Fill is added only up to the next multiple of 16: 17 characters get 15 fill bytes, while 0 and
  // 16 get none.
  std::string padded = pass;
  while (padded.size() % 16 != 0) padded += static_cast<char>(kFill);
  std::string key = Unhex(kKeyHex), iv = Unhex(kIvHex);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  // The fill bytes already complete the last block. OpenSSL's own padding would add another block,
  // and without it Update alone gives the whole ciphertext.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string c(padded.size(), '\0');
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(c.data()), &n,
                    reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  EVP_CIPHER_CTX_free(ctx);
  std::string text;
  for (unsigned char b : c) {
    // With this alphabet the byte 0x3A becomes "AR": A is at index 10, R at index 3.
    text += kAlphabet[b & 15];
    text += kAlphabet[b >> 4];
  }
  return text;
}

// ScopedScramblerSettings makes the scrambler read the settings afresh, and
// forgets what it read when the test ends.
struct ScopedScramblerSettings {
  ScopedScramblerSettings() { ovx::ForgetScramblerSettingsForTest(); }
  ~ScopedScramblerSettings() { ovx::ForgetScramblerSettingsForTest(); }
};

class CryptoScrambler : public ::testing::Test {
 protected:
  TempDir dir_;
  // The order of the members matters: dir_ must exist before the file is written into it.
  // Destruction runs in reverse, so the settings are forgotten before the variable and the
  // directory go.
  ScopedEnv env_{"OVX_SETTINGS_FILE", dir_.Write("settings", Settings(), 0600)};
  ScopedScramblerSettings fresh_;
};

TEST_F(CryptoScrambler, MatchesCbcUnderTheSettingsAndRoundTrips) {
  for (const std::string& pass : std::initializer_list<std::string>{"", "p", "sixteen chars!!!", "seventeen chars!!", "~ DEL\x7f and space",
                                 std::string(40, 'z')}) {
    SCOPED_TRACE(pass);
    Owned s = Scramble(pass.c_str());
    ASSERT_NE(s.p, nullptr);
    EXPECT_EQ(std::string(s.p.get()), Oracle(pass));
    // A started block of 16 becomes 32 characters: length 0 gives 0, 16 gives 32 and 17 gives 64.
    EXPECT_EQ(strlen(s.p.get()), (pass.size() + 15) / 16 * 32);
    if (pass.empty()) continue;  // an empty text cannot be unscrambled
    Owned back = Unscramble(s.p.get());
    ASSERT_NE(back.p, nullptr);
    EXPECT_EQ(std::string(back.p.get()), pass);
  }
}

TEST_F(CryptoScrambler, ReadsTheSettingsOncePerProcess) {
  Owned first = Scramble("secret");
  ASSERT_NE(first.p, nullptr);
  // Neither other values nor a missing file change what the process uses.
  dir_.Write("settings", Settings("ffeeddccbbaa99887766554433221100"), 0600);
  // Oracle still computes with kKeyHex, so equality shows that the new key in the file was not
  // picked up.
  EXPECT_EQ(std::string(Scramble("secret").p.get()), Oracle("secret"));
  ASSERT_EQ(::unlink(dir_.Join("settings").c_str()), 0);
  Owned back = Unscramble(first.p.get());
  ASSERT_NE(back.p, nullptr);
  EXPECT_STREQ(back.p.get(), "secret");
}

TEST_F(CryptoScrambler, RefusesBadInput) {
  // A tab and 0x80 lie outside the accepted characters, and 0x1f is the fill byte, which could not
  // be told from padding when unscrambling. DEL is accepted, as the round trip above shows.
  const char* bad_pass[] = {"tab\there", "high\x80", "\x1f"};
  for (const char* p : bad_pass) {
    Owned s = Scramble(p);
    EXPECT_EQ(s.p, nullptr) << p;
    EXPECT_EQ(s.err, EINVAL);
  }
  // One block is 32 characters, so 31 and 33 cannot be whole blocks.
  const std::string bad_text[] = {"", std::string(31, 'Q'), std::string(33, 'Q')};
  for (const std::string& t : bad_text) {
    Owned s = Unscramble(t.c_str());
    EXPECT_EQ(s.p, nullptr) << t.size();
    EXPECT_EQ(s.err, EINVAL);
  }
}

TEST_F(CryptoScrambler, MemoryFailureGivesNull) {
  auto fail = ovxtest::FailAllocation::After(0);
  Owned s = Scramble("secret");
  Owned u = Unscramble(Oracle("secret").c_str());
  EXPECT_EQ(s.p, nullptr);
  EXPECT_EQ(s.err, ENOMEM);
  EXPECT_EQ(u.p, nullptr);
  EXPECT_EQ(u.err, ENOMEM);
}

TEST(CryptoScramblerSettings, UnconfiguredOrMalformedIsAClearFailure) {
  TempDir dir;
  // A repeated alphabet character would stand for two nibbles, and a fill byte of 0x41 could be
  // the last letter of a password, so neither could be undone reliably.
  struct Case {
    const char* what;
    std::string file;  // empty: no settings file at all
    mode_t mode = 0600;
  } cases[] = {
      {"no settings file", ""},
      {"no scrambler settings", "OVX_OTHER=1\n"},
      {"short key", Settings("0011")},
      {"iv not hex", Settings(kKeyHex, "zz0e0d0c0b0a09080706050403020100")},
      {"alphabet of 15", Settings(kKeyHex, kIvHex, "QWERTYUIOPASDFG")},
      {"alphabet repeats a character", Settings(kKeyHex, kIvHex, "QWERTYUIOPASDFGQ")},
      {"printable fill byte", Settings(kKeyHex, kIvHex, kAlphabet, "41")},
      {"group-writable file", Settings(), 0620},
      {"file writable by others", Settings(), 0602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.file.empty() ? dir.Join("absent") : dir.Write("s", c.file, c.mode);
    // Write does not change the mode of a file that exists.
    if (!c.file.empty()) {
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    ScopedEnv env("OVX_SETTINGS_FILE", path);
    // Built after the variable is set and once per case, so the next call reads this case's file
    // and not the values of the one before.
    ScopedScramblerSettings fresh;
    Owned s = Scramble("secret");
    EXPECT_EQ(s.p, nullptr);
    EXPECT_EQ(s.err, ENOKEY);
    // 32 characters of the default alphabet have a valid form, so the error has to come from the
    // settings and not from the text.
    Owned u = Unscramble(std::string(32, 'Q').c_str());
    EXPECT_EQ(u.p, nullptr);
    EXPECT_EQ(u.err, ENOKEY);
  }
}

}  // namespace
}  // namespace ovxtest
