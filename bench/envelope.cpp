// The message envelope with the body check sum against its floor: the MD5
// digest of the same body bytes and the AES-128-CBC seal of that digest
// under a fresh random IV, both through OpenSSL, in the same run. The
// counter "ours/peer" is our time over the peer's (below 1: we are faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "lib.ovxhdr.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Body {
  std::vector<char> bytes;
};

bool_t BodyCodec(XDR* x, ...) {
  va_list ap;
  va_start(ap, x);
  Body* b = va_arg(ap, Body*);
  va_end(ap);
  return xdr_opaque(x, b->bytes.data(), static_cast<u_int>(b->bytes.size()));
}

qrtAuth Requester() {
  qrtAuth a;
  std::memset(&a, 0, sizeof a);
  a.uid = 1000;
  a.gid = 100;
  std::strcpy(a.qrtUserName, "alice");
  a.kind = CLIENT_SETUID;
  return a;
}

// Peer is the floor: digest the body, seal the digest.
void Peer(const unsigned char* body, size_t len, unsigned char out[48]) {
  unsigned char digest[16];
  unsigned int dlen = 0;
  EVP_Digest(body, len, digest, &dlen, EVP_md5(), nullptr);
  unsigned char key[16];
  std::memcpy(key, digest, 16);
  RAND_bytes(out, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, out);
  EVP_EncryptUpdate(ctx, out + 16, &n, digest, 16);
  EVP_EncryptFinal_ex(ctx, out + 16 + n, &m);
  EVP_CIPHER_CTX_free(ctx);
}

void BM_EnvelopeWithBodyCheckSum(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Body body;
  body.bytes.assign(size, 'x');
  std::vector<char> buf(size + 1024);
  qrtAuth auth = Requester();
  // The bytes the peer digests: what our envelope seals.
  const size_t sealed = size + 36;
  unsigned char block[48];
  double t_ours = 0, t_peer = 0;
  // Batches of about 64 KiB each, so clock reads do not weigh on small
  // messages.
  const size_t batch = size >= 65536 ? 1 : 65536 / size;
  for (auto _ : state) {
    auto a = Clock::now();
    for (size_t k = 0; k < batch; ++k) {
      XDR x;
      xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
      QRTHeader h;
      initOVXHeader_(&h);
      h.opCode = 1;
      benchmark::DoNotOptimize(xdr_encodeMsg_OVX(&x, &body, &h, BodyCodec, 0, &auth));
      xdr_destroy(&x);
    }
    auto b = Clock::now();
    for (size_t k = 0; k < batch; ++k) {
      Peer(reinterpret_cast<const unsigned char*>(buf.data()) + QRT_HDR_LEN_MAX, sealed, block);
      benchmark::DoNotOptimize(block);
    }
    auto c = Clock::now();
    t_ours += std::chrono::duration<double>(b - a).count();
    t_peer += std::chrono::duration<double>(c - b).count();
  }
  state.counters["ours/peer"] = t_ours / t_peer;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * size));
}

}  // namespace

BENCHMARK(BM_EnvelopeWithBodyCheckSum)->Arg(100)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
