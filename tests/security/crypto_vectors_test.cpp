// Published vectors (FIPS 180-4, RFC 2202, RFC 4648, FIPS-197, SP 800-38A)
// through every call path, on the portable and the hardware code.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aes.h"
#include "base64.h"
#include "crypto_testing.h"
#include "hmac.h"
#include "sechashalg.h"
#include "support.h"

namespace ovxtest {

// Reads published vectors from fixture files and runs them through the library's calls, comparing
// the results as hex or plain text. Blank lines separate the records that ReadVectors returns, and
// a name repeated within one record keeps its last value. The tests fetch fields with at, so a
// missing name throws instead of passing as empty. SHA-1, HMAC and AES cases run once per code
// path through the shared fixture, while Base64 runs once.
std::vector<VectorRecord> ReadVectors(const std::string& name) {
  std::ifstream in(std::string(OVX_FIXTURE_DIR) + "/crypto/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<VectorRecord> out;
  VectorRecord cur;
  std::string line;
  // Ignores an empty group, so several blank lines in a row add no empty record.
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    size_t eq = line.find(" = ");
    // An empty value may lack the space after the equals sign, so the search for " = " misses it.
    // "Msg =" is stored as Msg with an empty string.
    if (eq == std::string::npos && line.size() >= 2 && line.substr(line.size() - 2) == " =") {
      cur[line.substr(0, line.size() - 2)] = "";
    } else if (eq != std::string::npos) {
      cur[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  // The last record need not have a blank line behind it.
  flush();
  return out;
}

// The result becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string CryptoPathName(const ::testing::TestParamInfo<ovx::CryptoPath>& info) {
  return info.param == ovx::CryptoPath::kHardware ? "Hardware" : "Portable";
}

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

enum class Feed { kOneShot, kChunked, kByteByByte };

// Checks the digest in three places: the bytes returned, the binary copy in the context and its
// hex text must agree however the message was fed.
std::string Sha1Hex(const std::string& msg, Feed feed) {
  sha1Context ctx;
  EXPECT_EQ(sec_sha1Reset(&ctx), 0);
  // An empty message still gets one input call here; the chunked and bytewise feeds make none for
  // it.
  if (feed == Feed::kOneShot) {
    EXPECT_EQ(sec_sha1Input(&ctx, U(msg), static_cast<unsigned>(msg.size())), 0);
  }
  for (size_t pos = 0, turn = 0; feed != Feed::kOneShot && pos < msg.size(); ++turn) {
    // The sizes begin with 0, so turn has to advance even when pos does not. A message of 100
    // bytes is fed as 0, 1, 15, 16, 17 and 31, then 20, where the 32 is cut to what is left.
    size_t n = feed == Feed::kByteByByte ? 1 : kChunkSizes[turn % kChunkSizes.size()];
    n = std::min(n, msg.size() - pos);
    EXPECT_EQ(sec_sha1Input(&ctx, U(msg) + pos, static_cast<unsigned>(n)), 0);
    pos += n;
  }
  unsigned char digest[20];
  EXPECT_EQ(sec_sha1Result(&ctx, digest), 0);
  std::string hex = Hex(digest, 20);
  EXPECT_EQ(std::string(ctx.asciiDigest), hex);
  EXPECT_EQ(Hex(ctx.buffer, 20), hex);
  return hex;
}

using CryptoVectors = CryptoPathTest;

TEST_P(CryptoVectors, Sha1EveryFeedingGivesThePublishedDigest) {
  for (const VectorRecord& v : ReadVectors("sha1.txt")) {
    std::string unit = Unhex(v.at("Msg")), msg;
    for (int k = std::stoi(v.at("Repeat")); k > 0; --k) msg += unit;
    SCOPED_TRACE(v.at("MD"));
    EXPECT_EQ(Sha1Hex(msg, Feed::kOneShot), v.at("MD"));
    EXPECT_EQ(Sha1Hex(msg, Feed::kChunked), v.at("MD"));
    EXPECT_EQ(Sha1Hex(msg, Feed::kByteByByte), v.at("MD"));
  }
}

TEST_P(CryptoVectors, HmacSha1Rfc2202) {
  std::vector<VectorRecord> vs = ReadVectors("hmac_sha1.txt");
  // Fewer records would otherwise go unnoticed, since the loop simply runs less often.
  ASSERT_EQ(vs.size(), 7u);
  for (const VectorRecord& v : vs) {
    std::string key = Unhex(v.at("Key")), data = Unhex(v.at("Data"));
    SCOPED_TRACE(v.at("MAC"));
    unsigned char mac[20];
    hmac_sha1(U(data), static_cast<unsigned>(data.size()), U(key), static_cast<unsigned>(key.size()), mac);
    EXPECT_EQ(Hex(mac, 20), v.at("MAC"));
  }
}

TEST_P(CryptoVectors, Aes128BlockModes) {
  for (const VectorRecord& v : ReadVectors("aes128.txt")) {
    std::string key = Unhex(v.at("Key")), plain = Unhex(v.at("Plaintext")), cipher = Unhex(v.at("Ciphertext"));
    // A record without an IV still needs 16 readable bytes to pass to aes_mode_set_key.
    std::string iv = v.count("IV") ? Unhex(v.at("IV")) : std::string(16, '\0');
    const std::string& mode_name = v.at("Mode");
    // Any name other than ECB and CBC is treated as OFB, so a new mode in the fixture needs a
    // branch here.
    block_mode_t mode = mode_name == "ECB" ? MODE_ECB : mode_name == "CBC" ? MODE_CBC : MODE_OFB;
    SCOPED_TRACE(mode_name + " " + v.at("Ciphertext"));
    ASSERT_EQ(plain.size() % 16, 0u);

    // Both directions need a context of their own, because chaining state moves on with the
    // blocks.
    aes_mode_context_t enc, dec;
    ASSERT_EQ(aes_mode_set_key(&enc, U(key), AES_128, mode, U(iv)), 0);
    ASSERT_EQ(aes_mode_set_key(&dec, U(key), AES_128, mode, U(iv)), 0);
    EXPECT_EQ(enc.aes_ctx.nr, 10);
    std::string got_c(plain.size(), '\0'), got_p(plain.size(), '\0');
    for (size_t b = 0; b < plain.size(); b += 16) {
      aes_mode_encrypt(&enc, U(plain) + b, reinterpret_cast<unsigned char*>(got_c.data()) + b);
      // Starts from the published ciphertext and not from got_c, so an encryption error cannot
      // hide or cause a decryption error.
      aes_mode_decrypt(&dec, U(cipher) + b, reinterpret_cast<unsigned char*>(got_p.data()) + b);
    }
    EXPECT_EQ(Hex(got_c.data(), got_c.size()), v.at("Ciphertext"));
    EXPECT_EQ(Hex(got_p.data(), got_p.size()), v.at("Plaintext"));

    if (mode == MODE_ECB) {
      // The bare block calls agree with ECB.
      aes_context_t ctx;
      ASSERT_EQ(aes_set_key(&ctx, U(key), AES_128), 0);
      unsigned char c[16], p[16];
      aes_encrypt(&ctx, U(plain), c);
      aes_decrypt(&ctx, c, p);
      EXPECT_EQ(Hex(c, 16), v.at("Ciphertext").substr(0, 32));
      EXPECT_EQ(Hex(p, 16), Hex(plain.data(), 16));
    }
    if (mode == MODE_CBC) {
      // The published plaintext's last byte is 0x10, so IV || ciphertext is a
      // container whose last block is all padding.
      ASSERT_EQ(plain.back(), '\x10');
      std::string container = iv + cipher;
      unsigned char* out = nullptr;
      unsigned int outlen = 0;
      ASSERT_EQ(aes_cbc_decrypt(U(container), static_cast<unsigned>(container.size()), &out, &outlen, U(key)), 0);
      EXPECT_EQ(outlen, plain.size() - 16);
      // Compares beyond outlen on purpose: the padding stays in the buffer behind the message, and
      // one zero byte follows it.
      EXPECT_EQ(Hex(out, plain.size()), v.at("Plaintext"));
      EXPECT_EQ(out[plain.size()], 0);
      free(out);
    }
  }
}

TEST_P(CryptoVectors, Aes128KeySchedulesHaveTheDefinedForm) {
  // FIPS-197 appendix A.1: the last round key of 2b7e1516...; the decryption
  // schedule starts with it and ends with the cipher key.
  std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  aes_context_t ctx;
  ASSERT_EQ(aes_set_key(&ctx, U(key), AES_128), 0);
  EXPECT_EQ(ctx.erk[0], 0x2b7e1516u);
  EXPECT_EQ(ctx.erk[4], 0xa0fafe17u);
  EXPECT_EQ(ctx.erk[43], 0xb6630ca6u);
  // Decryption takes the round keys in reverse, so the first four words of drk are erk[40] to
  // erk[43] and its last four are erk[0] to erk[3]. The words between are not compared.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(ctx.drk[k], ctx.erk[40 + k]);
    EXPECT_EQ(ctx.drk[40 + k], ctx.erk[k]);
  }
}

TEST(CryptoBase64, Rfc4648Vectors) {
  for (const VectorRecord& v : ReadVectors("base64.txt")) {
    const std::string& text = v.at("Text");
    const std::string& enc = v.at("Encoded");
    SCOPED_TRACE(text);
    // The four extra '#' characters show whether the encoder writes past its result.
    std::string out(enc.size() + 4, '#');
    EXPECT_EQ(s_b64_encode(out.data(), U(text), static_cast<unsigned>(text.size())), static_cast<int>(enc.size()));
    EXPECT_EQ(out.substr(0, enc.size()), enc);
    EXPECT_EQ(out[enc.size()], '#') << "no terminating zero is written";
    // Room for full groups and one more byte. Padded text decodes to fewer, so only the first n
    // characters are compared.
    std::string dec(enc.size() / 4 * 3 + 1, '#');
    int n = s_b64_decode(reinterpret_cast<unsigned char*>(dec.data()), enc.data(), static_cast<unsigned>(enc.size()));
    EXPECT_EQ(dec.substr(0, static_cast<size_t>(n)), text);
    // The same, one group per call.
    std::string by_group, back;
    for (size_t pos = 0; pos < text.size(); pos += 3) {
      char group[4];
      // The last group may have one or two bytes and still gives four characters: "f" becomes
      // "Zg==".
      encodeblock(U(text) + pos, group, static_cast<int>(std::min<size_t>(3, text.size() - pos)));
      by_group.append(group, 4);
    }
    EXPECT_EQ(by_group, enc);
    for (size_t pos = 0; pos < enc.size(); pos += 4) {
      unsigned char bytes[3];
      // decodeblock runs while the arguments are evaluated, so bytes is filled before append
      // copies from it. Its result is the number of bytes in the group, fewer than 3 when the
      // group is padded.
      back.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(decodeblock(enc.data() + pos, bytes)));
    }
    EXPECT_EQ(back, text);
  }
}

OVX_INSTANTIATE_CRYPTO_PATHS(CryptoVectors);

}  // namespace
}  // namespace ovxtest
