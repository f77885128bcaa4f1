// The SHA-1 context's contract beyond the digests: argument checks, block
// boundaries, the finished state.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "aes.h"
#include "crypto_internal.h"
#include "crypto_testing.h"
#include "sechashalg.h"
#include "support.h"

namespace ovxtest {
namespace {

// Holds the SHA-1 context to its life cycle: a reset, then any number of inputs, then the result,
// after which it repeats the digest but refuses more input. The first two tests read the context's
// own fields between calls, as these show when a block is really hashed. The layout test compares
// field offsets in this build with those printed by a small C program that it compiles and runs.
// The last test checks which code path is in force before anything forces one.
TEST(CryptoSha1, NullArgumentsGiveMinusOneAndChangeNothing) {
  sha1Context ctx;
  unsigned char digest[20];
  EXPECT_EQ(sec_sha1Reset(nullptr), -1);
  EXPECT_EQ(sec_sha1Input(nullptr, digest, 1), -1);
  EXPECT_EQ(sec_sha1Result(nullptr, digest), -1);
  ASSERT_EQ(sec_sha1Reset(&ctx), 0);
  EXPECT_EQ(ctx.littleEndian, 1);  // x86-64
  // Copied after the reset, so the final memcmp shows that neither the refused calls nor the empty
  // input changed the record.
  sha1Context before = ctx;
  EXPECT_EQ(sec_sha1Input(&ctx, nullptr, 1), -1);
  // A null pointer is accepted when the length is zero; with a length of one it was refused above.
  EXPECT_EQ(sec_sha1Input(&ctx, nullptr, 0), 0);
  EXPECT_EQ(sec_sha1Result(&ctx, nullptr), -1);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST(CryptoSha1, CountersFollowTheInput) {
  // A block that is exactly full waits until more input or the result.
  std::string msg(200, 'q');
  sha1Context ctx;
  sec_sha1Reset(&ctx);
  // The block is full but not yet hashed: datalen stays at 64 and i, the count of hashed bytes, at
  // 0.
  sec_sha1Input(&ctx, reinterpret_cast<const unsigned char*>(msg.data()), 64);
  EXPECT_EQ(ctx.datalen, 64u);
  EXPECT_EQ(ctx.i, 0u);
  // With these 136 bytes the total is 200. The waiting block and two more are hashed, 3 * 64 =
  // 192, and 8 bytes stay in datalen.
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

// The record layouts hosts rely on, as this library sees them and as a C host
// built by the system's compiler from the public headers sees them.
TEST(CryptoAbi, RecordLayoutsAgreeWithACHost) {
  // The 40 hex digits and their zero take 41 bytes, the binary digest then runs to 61 and the
  // 64-byte block to 125, which alignment rounds up to 128 for datalen. The seventh number is the
  // size of the whole context, not an offset.
  const std::string want = "0 41 61 128 140 224 296 516";
  const std::string ours = std::to_string(offsetof(sha1Context, asciiDigest)) + " " +
                           std::to_string(offsetof(sha1Context, buffer)) + " " +
                           std::to_string(offsetof(sha1Context, data)) + " " +
                           std::to_string(offsetof(sha1Context, datalen)) + " " +
                           std::to_string(offsetof(sha1Context, H)) + " " +
                           std::to_string(offsetof(sha1Context, littleEndian)) + " " +
                           std::to_string(sizeof(sha1Context)) + " " +
                           std::to_string(offsetof(aes_mode_context_t, buf));
  EXPECT_EQ(ours, want);

  TempDir dir;
  // Prints the same eight numbers in the same order as ours above. A field added to one list has
  // to be added to the other and to want.
  const std::string src = dir.Write("layout.c",
                                    "#include <stddef.h>\n#include <stdio.h>\n"
                                    "#include \"aes.h\"\n#include \"sechashalg.h\"\n"
                                    "int main(void) {\n"
                                    "  printf(\"%zu %zu %zu %zu %zu %zu %zu %zu\",\n"
                                    "         offsetof(sha1Context, asciiDigest), offsetof(sha1Context, buffer),\n"
                                    "         offsetof(sha1Context, data), offsetof(sha1Context, datalen),\n"
                                    "         offsetof(sha1Context, H), offsetof(sha1Context, littleEndian),\n"
                                    "         sizeof(sha1Context), offsetof(aes_mode_context_t, buf));\n"
                                    "  return 0;\n}\n");
  const std::string src_dir = OVX_SOURCE_DIR;
  // Building as C99 with warnings as errors also checks that both headers can be used from plain
  // C.
  auto built = RunProgram({"cc", "-std=c99", "-Wall", "-Werror", "-I" + src_dir + "/kernel/modules/security/crypto",
                           "-I" + src_dir + "/kernel/lib", "-o", dir.Join("layout"), src});
  // 127 is the usual exit code for a command that was not found. A compiler that runs but rejects
  // the source fails the test instead.
  if (built.exit_code == 127) GTEST_SKIP() << "no C compiler";
  ASSERT_EQ(built.exit_code, 0) << built.err;
  auto run = RunProgram({dir.Join("layout")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, want);
}

}  // namespace
}  // namespace ovxtest

namespace ovxtest {
namespace {

TEST(CryptoPaths, HardwareIsChosenWhenTheCpuHasIt) {
  ScopedCryptoPath restore(ovx::ActiveCryptoPath, ovx::SetCryptoPath);
  // Reads the path before setting one, so it also relies on earlier tests in the process having
  // put theirs back.
  EXPECT_EQ(ovx::ActiveCryptoPath(),
            ovx::CryptoHardwareAvailable() ? ovx::CryptoPath::kHardware : ovx::CryptoPath::kPortable);
  EXPECT_TRUE(ovx::SetCryptoPath(ovx::CryptoPath::kPortable));
  EXPECT_EQ(ovx::ActiveCryptoPath(), ovx::CryptoPath::kPortable);
  ovx::SetCryptoPath(ovx::CryptoPath::kHardware);
}

}  // namespace
}  // namespace ovxtest
