// Ours against OpenSSL's EVP in the same process and run: SHA-1, HMAC-SHA-1
// and the IV-prefixed CBC container. The counter "ours/openssl" is our
// throughput over OpenSSL's (above 1: we are faster).
//
// The program runs twice: first our hardware path against OpenSSL as it
// comes, then (re-executing itself with OPENSSL_ia32cap masking OpenSSL's
// SIMD and crypto-extension code) our portable path against OpenSSL's
// scalar code. Each stage ends with a table of ratios.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "aes.h"
#include "crypto_internal.h"
#include "hmac.h"
#include "sechashalg.h"

namespace {

// Everything above the basic x86-64 instruction set: CPUID.1:ECX (SSE3,
// SSSE3, SSE4, AES-NI, PCLMULQDQ, AVX, ...) and CPUID.7 (AVX2, SHA, AVX-512).
constexpr const char* kScalarMask = "~0xFFFFFFFF00000000:~0xFFFFFFFFFFFFFFFF";

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

struct Row {
  double ours_mbps = 0, peer_mbps = 0;
};
std::map<std::string, Row> g_rows;
std::vector<std::string> g_order;

using Clock = std::chrono::steady_clock;

// Compare times |ours| and |peer| alternately in batches that cover about
// 64 KiB each, so clock reads do not weigh on small messages.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, const std::string& name, size_t bytes, Ours ours, Peer peer) {
  const size_t batch = bytes >= 65536 ? 1 : 65536 / (bytes > 0 ? bytes : 1);
  double t_ours = 0, t_peer = 0;
  for (auto _ : state) {
    auto a = Clock::now();
    for (size_t k = 0; k < batch; ++k) ours();
    auto b = Clock::now();
    for (size_t k = 0; k < batch; ++k) peer();
    auto c = Clock::now();
    t_ours += std::chrono::duration<double>(b - a).count();
    t_peer += std::chrono::duration<double>(c - b).count();
  }
  double total = static_cast<double>(state.iterations()) * static_cast<double>(batch) * static_cast<double>(bytes);
  Row row{total / t_ours / 1e6, total / t_peer / 1e6};
  state.counters["ours_MB/s"] = row.ours_mbps;
  state.counters["openssl_MB/s"] = row.peer_mbps;
  state.counters["ours/openssl"] = t_peer / t_ours;
  if (!g_rows.count(name)) g_order.push_back(name);
  g_rows[name] = row;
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
      state, "SHA-1 " + std::to_string(n) + " B", n,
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

void BM_HmacSha1(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> msg = Message(n), key = Message(20);
  unsigned char out[EVP_MAX_MD_SIZE];
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  Compare(
      state, "HMAC-SHA-1 " + std::to_string(n) + " B", n,
      [&] {
        hmac_sha1(msg.data(), static_cast<unsigned>(n), key.data(), 20, out);
        benchmark::DoNotOptimize(out);
      },
      [&] {
        // Keyed per message, as hmac_sha1 is.
        size_t len = 0;
        EVP_MAC_init(ctx, key.data(), 20, params);
        EVP_MAC_update(ctx, msg.data(), n);
        EVP_MAC_final(ctx, out, &len, sizeof out);
        benchmark::DoNotOptimize(out);
      });
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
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
      state, "container encrypt " + std::to_string(n) + " B", n,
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
      state, "container decrypt " + std::to_string(n) + " B", n,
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

BENCHMARK(BM_Sha1)->Arg(64)->Arg(1024)->Arg(8192);
BENCHMARK(BM_HmacSha1)->Arg(16)->Arg(1024);
BENCHMARK(BM_ContainerEncrypt)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ContainerDecrypt)->Arg(16)->Arg(1024)->Arg(65536);

void PrintTable(const char* title) {
  std::printf("\n%s\n\n| operation | ours MB/s | OpenSSL MB/s | ours/OpenSSL |\n|---|---:|---:|---:|\n", title);
  for (const std::string& name : g_order) {
    const Row& r = g_rows[name];
    std::printf("| %s | %.0f | %.0f | %.2f |\n", name.c_str(), r.ours_mbps, r.peer_mbps, r.ours_mbps / r.peer_mbps);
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
    std::printf("this CPU lacks SHA-NI or AES-NI: the first stage runs the portable path\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  if (portable_stage) {
    PrintTable((std::string("Portable path against OpenSSL with OPENSSL_ia32cap=") + kScalarMask).c_str());
    return 0;
  }
  PrintTable("Hardware path (SHA-NI, AES-NI) against OpenSSL as installed");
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
