// The SHA-1 context's contract beyond the digests: argument checks, block
// boundaries, the finished state.
#include <gtest/gtest.h>

#include <string>

#include "aes.h"
#include "crypto_internal.h"
#include "crypto_testing.h"
#include "sechashalg.h"
#include "support.h"

namespace ovxtest {
namespace {

TEST(CryptoSha1, NullArgumentsGiveMinusOneAndChangeNothing) {
  sha1Context ctx;
  unsigned char digest[20];
  EXPECT_EQ(sec_sha1Reset(nullptr), -1);
  EXPECT_EQ(sec_sha1Input(nullptr, digest, 1), -1);
  EXPECT_EQ(sec_sha1Result(nullptr, digest), -1);
  ASSERT_EQ(sec_sha1Reset(&ctx), 0);
  EXPECT_EQ(ctx.littleEndian, 1);  // x86-64
  sha1Context before = ctx;
  EXPECT_EQ(sec_sha1Input(&ctx, nullptr, 1), -1);
  EXPECT_EQ(sec_sha1Input(&ctx, nullptr, 0), 0);
  EXPECT_EQ(sec_sha1Result(&ctx, nullptr), -1);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST(CryptoSha1, CountersFollowTheInput) {
  // A block that is exactly full waits until more input or the result.
  std::string msg(200, 'q');
  sha1Context ctx;
  sec_sha1Reset(&ctx);
  sec_sha1Input(&ctx, reinterpret_cast<const unsigned char*>(msg.data()), 64);
  EXPECT_EQ(ctx.datalen, 64u);
  EXPECT_EQ(ctx.i, 0u);
  sec_sha1Input(&ctx, reinterpret_cast<const unsigned char*>(msg.data()), 136);
  EXPECT_EQ(ctx.cnt, 200u);
  EXPECT_EQ(ctx.i, 192u);
  EXPECT_EQ(ctx.datalen, 8u);
  unsigned char a[20], b[20];
  sec_sha1Result(&ctx, a);
  EXPECT_EQ(ctx.final, 1);
  // A finished context repeats its digest and takes no more input.
  EXPECT_EQ(sec_sha1Input(&ctx, a, 1), -1);
  sec_sha1Result(&ctx, b);
  EXPECT_EQ(Hex(a, 20), Hex(b, 20));
}

TEST(CryptoAbi, RecordLayouts) {
  static_assert(offsetof(sha1Context, asciiDigest) == 0);
  static_assert(offsetof(sha1Context, buffer) == 41);
  static_assert(offsetof(sha1Context, data) == 61);
  static_assert(offsetof(sha1Context, datalen) == 128);
  static_assert(offsetof(sha1Context, H) == 140);
  static_assert(offsetof(sha1Context, littleEndian) == 224);
  static_assert(sizeof(sha1Context) == 296);
  static_assert(offsetof(aes_mode_context_t, buf) == 516);
  SUCCEED();
}

}  // namespace
}  // namespace ovxtest

namespace ovxtest {
namespace {

TEST(CryptoPaths, HardwareIsChosenWhenTheCpuHasIt) {
  ScopedCryptoPath restore(ovx::ActiveCryptoPath, ovx::SetCryptoPath);
  EXPECT_EQ(ovx::ActiveCryptoPath(),
            ovx::CryptoHardwareAvailable() ? ovx::CryptoPath::kHardware : ovx::CryptoPath::kPortable);
  EXPECT_TRUE(ovx::SetCryptoPath(ovx::CryptoPath::kPortable));
  EXPECT_EQ(ovx::ActiveCryptoPath(), ovx::CryptoPath::kPortable);
}

}  // namespace
}  // namespace ovxtest
