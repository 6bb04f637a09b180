// Sealing and opening sync batches of 1, 100 and 10,000 ops (crypt_batch, open_batch) next to
// libsodium's raw XChaCha20-Poly1305 over the same op bytes (each op's skeleton, signature and
// payload fields laid end to end). The difference is the batch's framing: byte values written as
// arrays of integers, the zero padding to 1024, the header, the batch-key derivation, the two
// BLAKE3 digests and the Ed25519 signature (and on opening its verification and the op-list
// reader). Counters: ops a second, and the bytes a sealed batch (header, body, signature) takes
// beyond the raw box of the same bytes.
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "crypto/sign.hpp"
#include "sync/batch.hpp"

namespace {

using namespace tallyhand;

// An op as the log holds a typical one: a 180-byte skeleton, a signature, two payload rows.
std::vector<sync::Wire> bench_ops(std::size_t count) {
  std::vector<sync::Wire> ops(count);
  for (std::size_t i = 0; i < count; ++i) {
    sync::Wire& op = ops[i];
    op.skeleton.resize(180);
    // The cast keeps the low eight bits: op 20, byte 10 gives 140 + 130 = 270, stored as 14.
    // Neighbouring ops and bytes differ, yet each run builds the same data.
    for (std::size_t j = 0; j < op.skeleton.size(); ++j) op.skeleton[j] = static_cast<std::uint8_t>(i * 7 + j * 13);
    // Filler of one repeated byte rather than a real signature; only its length of 64 matters to
    // the sizes.
    op.signature.assign(64, static_cast<std::uint8_t>(i));
    op.payloads.push_back({0, "identity", std::vector<std::uint8_t>(16, 0x9c),
                           R"({"isrc":"FRZ032600001","title":"Une chanson d'été","version":"radio edit"})"});
    op.payloads.push_back({1, "money", std::vector<std::uint8_t>(16, 0x3e), R"({"advance":"1500.00","currency":"EUR"})"});
  }
  return ops;
}

std::vector<std::uint8_t> raw_bytes(const std::vector<sync::Wire>& ops) {
  // Fields are joined with no lengths or separators, so the result measures content alone and is
  // not meant to be parsed back.
  std::vector<std::uint8_t> out;
  for (const sync::Wire& op : ops) {
    out.insert(out.end(), op.skeleton.begin(), op.skeleton.end());
    out.insert(out.end(), op.signature.begin(), op.signature.end());
    for (const sync::WirePayload& p : op.payloads) {
      // Writes the change number as four bytes, low byte first, so 1 becomes 01 00 00 00. The
      // "money" payload then takes 4 + 5 + 16 + 38 = 63 bytes: number, group, salt, value.
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(p.change >> (8 * k)));
      out.insert(out.end(), p.group.begin(), p.group.end());
      out.insert(out.end(), p.salt.begin(), p.salt.end());
      out.insert(out.end(), p.value.begin(), p.value.end());
    }
  }
  return out;
}

sync::BatchHeader bench_header(std::size_t count) {
  sync::BatchHeader h;
  h.workspace.fill(0x01);
  h.stream = "authored";
  // BM_OpenBatch files its key under this same epoch number; change both together or the key will
  // not be found.
  h.epoch = 1;
  h.device.fill(0xd1);
  // Callers pass the size of the op list they seal with this header, so the two agree.
  h.count = static_cast<std::uint32_t>(count);
  return h;
}

crypto::SymmetricKey epoch_key() {
  crypto::SymmetricKey key;
  // A constant key, so separate calls return equal keys and a batch sealed with one opens with
  // another.
  for (auto& b : key.mutable_bytes()) b = 0x41;
  return key;
}

const crypto::SigningKey& device_key() {
  // The seed is expanded into a key pair on the first call only; later calls return a reference to
  // the same object.
  static const crypto::SigningKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0xd1);
    return crypto::signing_key_from_seed(seed);
  }();
  return key;
}

// Shared by sealing and opening so both report the same counters. raw_size is the length from
// raw_bytes() for the same ops, without nonce or tag.
void set_counters(benchmark::State& state, const sync::SealedBatch& batch, std::size_t raw_size) {
  const double sealed = static_cast<double>(batch.header.size() + batch.body.size() + batch.signature.size());
  // A raw box also needs its 24-byte nonce and 16-byte tag, so 40 bytes are added before
  // comparing. What remains in overhead_bytes is the batch format's own cost.
  const double raw_box = static_cast<double>(raw_size + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                                             crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // One iteration handles range(0) ops, so 50 iterations of 100 count as 5,000. kIsRate divides
  // that by the elapsed time.
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                               benchmark::Counter::kIsRate);
  state.counters["batch_bytes"] = sealed;
  state.counters["overhead_bytes"] = sealed - raw_box;
}

void BM_CryptBatch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto ops = bench_ops(count);
  const auto header = bench_header(count);
  const auto key = epoch_key();
  for (auto _ : state) benchmark::DoNotOptimize(sync::crypt_batch(header, ops, key, device_key()));
  // One further seal, after the timed loop, supplies the sizes; rebuilding the raw bytes is
  // outside the measurement too.
  set_counters(state, sync::crypt_batch(header, ops, key, device_key()).value(), raw_bytes(ops).size());
}
// Each Arg is a batch size and reaches the function as state.range(0).
BENCHMARK(BM_CryptBatch)->Arg(1)->Arg(100)->Arg(10000);

void BM_OpenBatch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto ops = bench_ops(count);
  const auto key = epoch_key();
  // Sealed once before the loop, so the iterations time opening alone.
  const sync::SealedBatch batch = sync::crypt_batch(bench_header(count), ops, key, device_key()).value();
  sync::EpochKeys keys;
  keys.emplace(1, epoch_key());
  const crypto::PublicKey signer = device_key().public_key();
  // Answers with the same public key whatever device is asked for, which suffices as the batch has
  // one signer. It captures by reference, so signer must outlive it.
  const sync::DeviceSigningKeys signing_keys = [&](const sync::Id16&) { return std::optional(signer); };
  for (auto _ : state) {
    auto opened = sync::open_batch(batch.header, batch.body, batch.signature, signing_keys, keys);
    if (!opened) state.SkipWithError("the batch did not open");
    benchmark::DoNotOptimize(opened);
  }
  set_counters(state, batch, raw_bytes(ops).size());
}
BENCHMARK(BM_OpenBatch)->Arg(1)->Arg(100)->Arg(10000);

// libsodium's XChaCha20-Poly1305 alone over the ops' own bytes: fixed nonce, buffer allocated once.
void BM_RawBatchSeal(benchmark::State& state) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) state.SkipWithError("libsodium did not initialise");
  const auto raw = raw_bytes(bench_ops(static_cast<std::size_t>(state.range(0))));
  const auto key = epoch_key();
  // The sealed output is the ciphertext followed by its tag, hence the extra ABYTES.
  std::vector<std::uint8_t> out(raw.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  const std::vector<std::uint8_t> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 7);
  for (auto _ : state) {
    unsigned long long written = 0;
    // No additional data is bound in (nullptr, 0), and the next nullptr is the secret nonce, which
    // this construction does not use. Every iteration seals the same input over the same buffer.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, raw.data(), raw.size(), nullptr, 0, nullptr,
                                               nonce.data(), key.bytes().data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                               benchmark::Counter::kIsRate);
  // Ciphertext, tag and nonce: the same sum as raw_box in set_counters, so the two benchmarks'
  // sizes can be compared directly.
  state.counters["box_bytes"] = static_cast<double>(out.size() + nonce.size());
}
BENCHMARK(BM_RawBatchSeal)->Arg(1)->Arg(100)->Arg(10000);

void BM_RawBatchOpen(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium did not initialise");
  const auto raw = raw_bytes(bench_ops(static_cast<std::size_t>(state.range(0))));
  const auto key = epoch_key();
  std::vector<std::uint8_t> box(raw.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  const std::vector<std::uint8_t> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 7);
  unsigned long long written = 0;
  // The box is prepared once, outside the timing, with the key and nonce that the loop then uses
  // to open it.
  crypto_aead_xchacha20poly1305_ietf_encrypt(box.data(), &written, raw.data(), raw.size(), nullptr, 0, nullptr,
                                             nonce.data(), key.bytes().data());
  // Opening writes to a separate buffer, so the box stays intact for the next iteration.
  std::vector<std::uint8_t> out(raw.size());
  for (auto _ : state) {
    unsigned long long opened = 0;
    // A non-zero result means the tag did not verify. box.size() is the exact sealed length, since
    // the buffer was sized for ciphertext plus tag.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &opened, nullptr, box.data(), box.size(), nullptr, 0,
                                                   nonce.data(), key.bytes().data()) != 0) {
      state.SkipWithError("the box did not open");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawBatchOpen)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace
