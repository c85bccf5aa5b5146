// Session cipher throughput against a bare OpenSSL ChaCha20-Poly1305 call on
// the same buffers in the same run (goal: at least 0.9 of it for 64 KiB and
// 1 MiB records), and full in-memory handshakes per second on one core, host
// and client side together.
#include "bench/support/summary_reporter.h"
#include "core/link/client_handshake.h"
#include "core/link/fingerprint.h"
#include "core/link/server_handshake.h"
#include "core/link/session_cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using zelvo::Bytes;
using zelvo::SessionCipher;

// Times the sealing and opening of records through SessionCipher and through direct EVP calls with
// the same key, nonces and plaintext, then times a complete handshake. The open benchmarks share a
// cache of sealed records, which has to be read in sealing order because the nonce follows from a
// record's position. Registration happens before main starts; main runs the benchmarks through the
// reporter and then finds the results again by name to print ratios. A ratio below the goal does
// not change the exit code.
constexpr std::int64_t kSizes[] = {1024, 64 * 1024, 1024 * 1024};

// About 64 MiB of distinct sealed records per size, opened in turn, so that
// both the wrapper and the bare call read records that are not in cache.
std::size_t recordCount(std::size_t size) { return std::max<std::size_t>(64, (64u << 20) / size); }

// One fixed key serves both directions, so a cipher built from it can open what another one
// sealed, and the bare calls can use it too.
const zelvo::SymmetricKey& key() {
  static const zelvo::SymmetricKey k = [] {
    zelvo::SymmetricKey made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      made.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return made;
  }();
  return k;
}

// The content depends on the index alone (0, 31, 62, ... modulo 256), so the benchmarks of one
// size work on identical bytes.
Bytes plaintext(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 31);
  }
  return bytes;
}

// The records a peer sealed with counters 0, 1, ...; kept per size.
const std::vector<Bytes>& sealedRecords(std::size_t size) {
  static std::map<std::size_t, std::vector<Bytes>> cache;
  // Indexing creates an empty vector for a new size, and empty then means not yet sealed. The
  // returned reference survives later insertions because std::map does not move its elements.
  auto& records = cache[size];
  if (records.empty()) {
    // A single sender seals the whole set, so record i carries counter i: 65536 records at 1 KiB,
    // 1024 at 64 KiB and 64 at 1 MiB.
    SessionCipher sender(key(), key());
    const Bytes text = plaintext(size);
    for (std::size_t i = 0; i < recordCount(size); ++i) {
      records.push_back(sender.seal(text));
    }
  }
  return records;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

void BM_Seal(benchmark::State& state) {
  const Bytes text = plaintext(static_cast<std::size_t>(state.range(0)));
  SessionCipher cipher(key(), key());
  for (auto _ : state) {
    // seal returns a new buffer, so its allocation and release are part of the measured time,
    // unlike in BM_BareSeal.
    Bytes sealed = cipher.seal(text);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same sealing with OpenSSL directly: one context keyed per call, the
// output written into a buffer allocated once.
void BM_BareSeal(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const Bytes text = plaintext(size);
  Bytes out(size + 16);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::uint64_t counter = 0;
  for (auto _ : state) {
    const zelvo::ChaChaNonce nonce = SessionCipher::nonce(counter++);
    int length = 0;
    // The tag can be fetched only after the final step. Its offset is size, not length, since the
    // final call overwrites length with the bytes it wrote itself, 0 for this stream cipher.
    if (EVP_EncryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key().data(), nonce.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &length, text.data(), static_cast<int>(size)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + size) != 1) {
      state.SkipWithError("seal failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
  const auto& records = sealedRecords(static_cast<std::size_t>(state.range(0)));
  auto cipher = std::make_unique<SessionCipher>(key(), key());
  // Has to advance in step with the counter inside the cipher, which is why going back to record 0
  // also replaces the cipher.
  std::size_t index = 0;
  for (auto _ : state) {
    if (index == records.size()) {
      // Start over on the same records with a fresh counter.
      state.PauseTiming();
      cipher = std::make_unique<SessionCipher>(key(), key());
      index = 0;
      state.ResumeTiming();
    }
    Bytes opened = cipher->open(records[index++]);
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareOpen(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const auto& records = sealedRecords(size);
  Bytes out(size);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::size_t index = 0;
  for (auto _ : state) {
    if (index == records.size()) {
      // The nonce is worked out from index alone, so starting over needs no new context here.
      index = 0;
    }
    const Bytes& record = records[index];
    const zelvo::ChaChaNonce nonce = SessionCipher::nonce(index++);
    std::uint8_t tag[16];
    // The tag is the last 16 bytes of a record. It is copied because the control call takes a
    // non-const pointer and the record is const.
    std::copy(record.end() - 16, record.end(), tag);
    int length = 0;
    // Only the first size bytes are decrypted. The tag has to be set before the final step, which
    // compares it and fails on a mismatch.
    if (EVP_DecryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key().data(), nonce.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &length, record.data(), static_cast<int>(size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &length) != 1) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each size becomes part of the benchmark's name, as in BM_Seal/65536, and main rebuilds these
// names to look up results.
void sizes(benchmark::internal::Benchmark* bench) {
  for (const std::int64_t size : kSizes) {
    bench->Arg(size);
  }
}

BENCHMARK(BM_Seal)->Apply(sizes);
BENCHMARK(BM_BareSeal)->Apply(sizes);
BENCHMARK(BM_Open)->Apply(sizes);
BENCHMARK(BM_BareOpen)->Apply(sizes);

// Both ends of a whole handshake with a known device: hello, answer, check
// of the answer, sealed authentication, its check, sealed result.
void BM_Handshake(benchmark::State& state) {
  // Identities and the admission answer are made once, outside the timed loop; the handshake
  // objects are new in each iteration.
  const auto hostIdentity = zelvo::Ed25519PrivateKey::generate();
  const auto deviceIdentity = zelvo::Ed25519PrivateKey::generate();
  const std::string fingerprint = zelvo::Fingerprint::of(hostIdentity.publicKey());
  zelvo::AuthResult admitted;
  admitted.ok = true;
  admitted.hostName = "Desk";
  admitted.sessionID = 1;
  admitted.features = std::vector<std::string>{"apps", "audio"};
  for (auto _ : state) {
    zelvo::ClientHandshake client;
    const Bytes hello = client.makeHello();
    auto host = zelvo::ServerHandshake::respond(hello, hostIdentity);
    auto established = client.receive(host.serverHello, fingerprint);
    // The client uses its own transcript here and the host checks against its own below, so both
    // ends must have arrived at the same one.
    const auto auth = zelvo::ClientHandshake::makeAuth(deviceIdentity, "Phone", established.transcript, std::nullopt);
    const auto received = zelvo::ClientAuth::decode(host.cipher.open(established.cipher.seal(auth.encode())));
    if (!zelvo::ServerHandshake::verifyDeviceSignature(received, host.transcript)) {
      state.SkipWithError("signature did not verify");
      return;
    }
    const auto result = zelvo::AuthResult::decode(established.cipher.open(host.cipher.seal(admitted.encode())));
    benchmark::DoNotOptimize(result.ok);
  }
  // The library divides a rate counter by the measured time, which is CPU time here because real
  // time is not requested.
  state.counters["handshakes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.run(argc, argv)) {
    return 1;
  }

  for (const char* operation : {"Seal", "Open"}) {
    for (const std::int64_t size : kSizes) {
      const std::string suffix = "/" + std::to_string(size);
      // A benchmark without a result, for instance one that was filtered out, counts as 0. Its
      // line is then left out, which also avoids a division by zero.
      const double ours = reporter.counter(std::string("BM_") + operation + suffix, "bytes_per_second").value_or(0);
      const double bare = reporter.counter(std::string("BM_Bare") + operation + suffix, "bytes_per_second").value_or(0);
      if (ours > 0 && bare > 0) {
        std::printf("%s %7lld bytes: %.2f GB/s, bare OpenSSL %.2f GB/s, ratio %.2f%s\n", operation,
                    static_cast<long long>(size), ours / 1e9, bare / 1e9, ours / bare,
                    size >= 64 * 1024 ? " (goal >= 0.9)" : "");
      }
    }
  }
  const double handshakes = reporter.counter("BM_Handshake", "handshakes_per_second").value_or(0);
  if (handshakes > 0) {
    std::printf("full handshakes, host and client on one core: %.0f per second\n", handshakes);
  }
  return 0;
}
