// Ours against OpenSSL 3 in the same process and run: SHA-1, HMAC-SHA-1,
// the IV-prefixed CBC container, and the block and mode calls one block per
// call against OpenSSL's EVP driven one block per call. The counter
// "ours/openssl" is the median over the rounds of our throughput over
// OpenSSL's (above 1: we are faster).
//
// The program runs twice: first our hardware path against OpenSSL as it
// comes, then (re-executing itself with OPENSSL_ia32cap masking OpenSSL's
// SIMD and crypto-extension code) our portable path against OpenSSL's
// scalar code. Each stage ends with a table of ratios, headed with the build
// type this program was compiled in.
#include <benchmark/benchmark.h>
// HMAC_CTX is deprecated in OpenSSL 3 but remains its cheapest per-message
// HMAC (see BM_HmacSha1).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "aes.h"
#include "compare.h"
#include "crypto_internal.h"
#include "hmac.h"
#include "sechashalg.h"

#ifndef OVX_BUILD_TYPE
#define OVX_BUILD_TYPE "unknown"
#endif

namespace {

// Everything above the basic x86-64 instruction set: CPUID.1:ECX (SSE3,
// SSSE3, SSE4, AES-NI, PCLMULQDQ, AVX, ...) and CPUID.7 (AVX2, SHA, AVX-512).
constexpr const char* kScalarMask = "~0xFFFFFFFF00000000:~0xFFFFFFFFFFFFFFFF";

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

constexpr size_t kMiB = 1 << 20;

// A row of the closing table; |goal| marks the rows that must reach 0.8.
struct Row {
  double ours_mbps = 0, peer_mbps = 0, ratio = 0;
  bool goal = false;
};
std::map<std::string, Row> g_rows;
std::vector<std::string> g_order;

// Compare runs |ours| and |peer| (each doing |bytes| of work per call) in
// rounds of about 64 KiB or one call, whichever is more, so clock reads do
// not weigh on small messages.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, const std::string& name, size_t bytes, bool goal, Ours ours, Peer peer) {
  const size_t batch = bytes >= 65536 ? 1 : 65536 / (bytes > 0 ? bytes : 1);
  ovxbench::Rounds rounds;
  for (auto _ : state) {
    rounds.Run(
        [&] {
          for (size_t k = 0; k < batch; ++k) ours();
        },
        [&] {
          for (size_t k = 0; k < batch; ++k) peer();
        });
  }
  const double round_bytes = static_cast<double>(batch) * static_cast<double>(bytes);
  Row row{round_bytes / rounds.Ours() / 1e6, round_bytes / rounds.Peer() / 1e6, rounds.SpeedRatio(), goal};
  state.counters["ours_MB/s"] = row.ours_mbps;
  state.counters["openssl_MB/s"] = row.peer_mbps;
  state.counters["ours/openssl"] = row.ratio;
  if (!g_rows.count(name)) g_order.push_back(name);
  g_rows[name] = row;
}

std::string Size(size_t n) {
  if (n >= kMiB) return std::to_string(n / kMiB) + " MiB";
  if (n >= 1024) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " B";
}

std::vector<unsigned char> Message(size_t n) {
  std::vector<unsigned char> m(n);
  for (size_t k = 0; k < n; ++k) m[k] = static_cast<unsigned char>(k * 31 + 7);
  return m;
}

void BM_Sha1(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> msg = Message(n);
  unsigned char out[EVP_MAX_MD_SIZE];
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Compare(
      state, "SHA-1 " + Size(n), n, true,
      [&] {
        sha1Context c;
        sec_sha1Reset(&c);
        sec_sha1Input(&c, msg.data(), static_cast<unsigned>(n));
        sec_sha1Result(&c, out);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, msg.data(), n);
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
      });
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

// The HMAC peer fetches SHA-1 once and keys a reused context per message, as
// hmac_sha1 is keyed per call: of OpenSSL 3's interfaces, HMAC_CTX over a
// fetched digest is the cheapest way to do that (EVP_MAC copies the key into
// its own block at every init, and given the digest's name it fetches it
// again). With |keyed_once| the peer keeps its key schedule between messages
// instead, which hmac_sha1's interface cannot: a row without a goal.
void BM_HmacSha1(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool keyed_once = state.range(1) != 0;
  std::vector<unsigned char> msg = Message(n), key = Message(20);
  unsigned char out[EVP_MAX_MD_SIZE];
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  HMAC_CTX* ctx = HMAC_CTX_new();
  HMAC_Init_ex(ctx, key.data(), 20, md, nullptr);
  Compare(
      state, "HMAC-SHA-1 " + Size(n) + (keyed_once ? ", OpenSSL keyed once (no goal)" : ""), n, !keyed_once,
      [&] {
        hmac_sha1(msg.data(), static_cast<unsigned>(n), key.data(), 20, out);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        unsigned int len = 0;
        HMAC_Init_ex(ctx, keyed_once ? nullptr : key.data(), 20, md, nullptr);
        HMAC_Update(ctx, msg.data(), n);
        HMAC_Final(ctx, out, &len);
        benchmark::DoNotOptimize(out);
      });
  HMAC_CTX_free(ctx);
  EVP_MD_free(md);
}

// The peer does what the container does: allocate, draw a random IV, key a
// CBC context and pad.
unsigned char* PeerSeal(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* in, size_t n,
                        size_t* outlen) {
  auto* out = static_cast<unsigned char*>(malloc(16 + (n / 16 + 1) * 16));
  RAND_bytes(out, 16);
  int a = 0, b = 0;
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, out);
  EVP_EncryptUpdate(ctx, out + 16, &a, in, static_cast<int>(n));
  EVP_EncryptFinal_ex(ctx, out + 16 + a, &b);
  *outlen = 16 + static_cast<size_t>(a + b);
  return out;
}

void BM_ContainerEncrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> msg = Message(n);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Compare(
      state, "container encrypt " + Size(n), n, n >= 1024,
      [&] {
        unsigned char* out = nullptr;
        unsigned int outlen = 0;
        aes_cbc_encrypt(msg.data(), static_cast<unsigned>(n), &out, &outlen, kKey);
        benchmark::DoNotOptimize(out);
        free(out);
      },
      [&] {
        size_t outlen = 0;
        unsigned char* out = PeerSeal(ctx, cipher, msg.data(), n, &outlen);
        benchmark::DoNotOptimize(out);
        free(out);
      });
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

void BM_ContainerDecrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> msg = Message(n);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  size_t clen = 0;
  unsigned char* container = PeerSeal(ctx, cipher, msg.data(), n, &clen);
  Compare(
      state, "container decrypt " + Size(n), n, n >= 1024,
      [&] {
        unsigned char* out = nullptr;
        unsigned int outlen = 0;
        aes_cbc_decrypt(container, static_cast<unsigned>(clen), &out, &outlen, kKey);
        benchmark::DoNotOptimize(out);
        free(out);
      },
      [&] {
        auto* out = static_cast<unsigned char*>(malloc(clen - 15));
        int a = 0, b = 0;
        EVP_DecryptInit_ex(ctx, cipher, nullptr, kKey, container);
        EVP_DecryptUpdate(ctx, out, &a, container + 16, static_cast<int>(clen - 16));
        EVP_DecryptFinal_ex(ctx, out + a, &b);
        benchmark::DoNotOptimize(out);
        free(out);
      });
  free(container);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

// The one-block calls process 1 MiB per round, a block per call. OpenSSL's
// side is an EVP context keyed once, without padding, given one block per
// EVP_EncryptUpdate or EVP_DecryptUpdate, as a caller of its one-shot
// interface would drive it.
constexpr const char* kModeNames[] = {"ECB", "CBC", "OFB"};
constexpr const char* kCiphers[] = {"AES-128-ECB", "AES-128-CBC", "AES-128-OFB"};

// BlocksCompare times |ours| (one block per call) against |ctx| fed one block
// per update call over 1 MiB.
template <typename Ours>
void BlocksCompare(benchmark::State& state, const std::string& name, bool decrypt, EVP_CIPHER_CTX* ctx,
                   Ours ours) {
  std::vector<unsigned char> in = Message(kMiB), out(kMiB);
  Compare(
      state, name, kMiB, true,
      [&] {
        for (size_t at = 0; at < kMiB; at += 16) ours(in.data() + at, out.data() + at);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        int n = 0;
        for (size_t at = 0; at < kMiB; at += 16) {
          if (decrypt) {
            EVP_DecryptUpdate(ctx, out.data() + at, &n, in.data() + at, 16);
          } else {
            EVP_EncryptUpdate(ctx, out.data() + at, &n, in.data() + at, 16);
          }
        }
        benchmark::DoNotOptimize(out.data());
      });
}

EVP_CIPHER_CTX* PeerContext(const char* cipher_name, bool decrypt, const unsigned char* iv) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, cipher_name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (decrypt) {
    EVP_DecryptInit_ex(ctx, cipher, nullptr, kKey, iv);
  } else {
    EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, iv);
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CIPHER_free(cipher);  // the context keeps its own reference
  return ctx;
}

// BM_Block: aes_encrypt (0) or aes_decrypt (1) against ECB one block a call.
void BM_Block(benchmark::State& state) {
  const bool decrypt = state.range(0) != 0;
  aes_context_t ctx;
  aes_set_key(&ctx, kKey, AES_128);
  EVP_CIPHER_CTX* peer = PeerContext("AES-128-ECB", decrypt, nullptr);
  BlocksCompare(state, std::string(decrypt ? "aes_decrypt" : "aes_encrypt") + ", 1 block a call, 1 MiB", decrypt,
                peer, [&](const unsigned char* in, unsigned char* out) {
                  if (decrypt) {
                    aes_decrypt(&ctx, in, out);
                  } else {
                    aes_encrypt(&ctx, in, out);
                  }
                });
  EVP_CIPHER_CTX_free(peer);
}

// BM_Mode: aes_mode_encrypt or aes_mode_decrypt (range 1) in mode range 0.
void BM_Mode(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const bool decrypt = state.range(1) != 0;
  const unsigned char iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  aes_mode_context_t ctx;
  aes_mode_set_key(&ctx, kKey, AES_128, static_cast<block_mode_t>(mode), iv);
  EVP_CIPHER_CTX* peer = PeerContext(kCiphers[mode], decrypt, iv);
  BlocksCompare(state,
                std::string(decrypt ? "aes_mode_decrypt " : "aes_mode_encrypt ") + kModeNames[mode] +
                    ", 1 block a call, 1 MiB",
                decrypt, peer, [&](const unsigned char* in, unsigned char* out) {
                  if (decrypt) {
                    aes_mode_decrypt(&ctx, in, out);
                  } else {
                    aes_mode_encrypt(&ctx, in, out);
                  }
                });
  EVP_CIPHER_CTX_free(peer);
}

BENCHMARK(BM_Sha1)->Arg(64)->Arg(1024)->Arg(kMiB);
BENCHMARK(BM_HmacSha1)->ArgsProduct({{16, 1024, kMiB}, {0}})->Args({16, 1})->Args({1024, 1});
BENCHMARK(BM_ContainerEncrypt)->Arg(16)->Arg(1024)->Arg(65536)->Arg(kMiB);
BENCHMARK(BM_ContainerDecrypt)->Arg(16)->Arg(1024)->Arg(65536)->Arg(kMiB);
BENCHMARK(BM_Block)->Arg(0)->Arg(1);
BENCHMARK(BM_Mode)->ArgsProduct({{MODE_ECB, MODE_CBC, MODE_OFB}, {0, 1}});

// PrintTable closes a stage; with |goals|, rows under 0.8 are marked.
void PrintTable(const std::string& title, bool goals) {
  std::printf("\n%s (%s build)\n\n| operation | ours MB/s | OpenSSL MB/s | ours/OpenSSL |%s\n|---|---:|---:|---:|%s\n",
              title.c_str(), OVX_BUILD_TYPE, goals ? " goal 0.8 |" : "", goals ? "---|" : "");
  for (const std::string& name : g_order) {
    const Row& r = g_rows[name];
    const char* verdict = !r.goal ? " |" : r.ratio >= 0.8 ? " met |" : " MISSED |";
    std::printf("| %s | %.0f | %.0f | %.2f |%s\n", name.c_str(), r.ours_mbps, r.peer_mbps, r.ratio,
                goals ? verdict : "");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool portable_stage = std::getenv("OVX_BENCH_PORTABLE_STAGE") != nullptr;
  std::vector<char*> child_argv(argv, argv + argc);
  child_argv.push_back(nullptr);
  benchmark::Initialize(&argc, argv);
  if (portable_stage) {
    ovx::SetCryptoPath(ovx::CryptoPath::kPortable);
  } else if (!ovx::SetCryptoPath(ovx::CryptoPath::kHardware)) {
    std::printf("this CPU has neither SHA-NI nor AES-NI: the first stage runs the portable path\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  if (portable_stage) {
    PrintTable(std::string("Portable path against OpenSSL with OPENSSL_ia32cap=") + kScalarMask, false);
    return 0;
  }
  PrintTable("Hardware path (SHA-NI, AES-NI) against OpenSSL as installed", true);
  std::fflush(nullptr);
  // OpenSSL reads its capability mask once at start-up, so the portable
  // stage needs a fresh process.
  pid_t pid = fork();
  if (pid == 0) {
    setenv("OPENSSL_ia32cap", kScalarMask, 1);
    setenv("OVX_BENCH_PORTABLE_STAGE", "1", 1);
    execv("/proc/self/exe", child_argv.data());
    std::perror("execv");
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
