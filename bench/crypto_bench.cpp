// Throughput of sealing and opening next to libsodium's raw XChaCha20-Poly1305 on the same
// buffer (the difference is the nonce draw, the allocation of the box and the copy-out of the
// plaintext), AES-256-GCM sealing, and signatures, verifications, HPKE and key derivations a
// second.
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "crypto/bytes.hpp"
#include "crypto/hpke.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "crypto/sign.hpp"

namespace {

using namespace tallyhand::crypto;

// Sixteen bytes that the sealing, opening and raw cipher benchmarks all authenticate, so that work
// is the same on both sides of each comparison. Encryption and decryption must be given identical
// bytes, or the tag check fails.
const std::vector<std::uint8_t> kAssociatedData(16, 0x61);

// The same fixed key for each benchmark that takes a symmetric one, so runs repeat and no key
// generation enters the figures.
SymmetricKey bench_key() {
  SymmetricKey key;
  for (auto& b : key.mutable_bytes()) b = 0x42;
  return key;
}

// The benchmark's argument is the buffer's length in bytes: Arg(64 << 10) gives 65,536 bytes of
// 0x5a. Callers build it before their timed loop, so filling it costs nothing in the results.
std::vector<std::uint8_t> buffer_of(benchmark::State& state) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(state.range(0)), 0x5a);
}

void BM_Seal(benchmark::State& state) {
  const SymmetricKey key = bench_key();
  const auto plaintext = buffer_of(state);
  // The returned box is a temporary, so both its allocation and its release fall inside the
  // timing. DoNotOptimize keeps the compiler from dropping a result that nothing reads.
  for (auto _ : state) benchmark::DoNotOptimize(seal(key, kAssociatedData, plaintext));
  // Only plaintext bytes are counted, not the tag or nonce, so the rate compares directly with the
  // raw benchmarks at the same size.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Seal)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_OpenSealed(benchmark::State& state) {
  const SymmetricKey key = bench_key();
  // Sealed once before the loop; each iteration opens this same box, with the key and associated
  // data it was sealed under.
  const auto box = *seal(key, kAssociatedData, buffer_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(open_sealed(key, kAssociatedData, box));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenSealed)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// libsodium's XChaCha20-Poly1305 alone: fixed nonce, output buffer allocated once.
void BM_RawXChaChaEncrypt(benchmark::State& state) {
  // libsodium is called directly here, so it must be initialised first. sodium_init returns 1 when
  // that was already done, which is why only a negative result counts as failure.
  if (sodium_init() < 0) state.SkipWithError("libsodium did not initialise");
  const SymmetricKey key = bench_key();
  const auto plaintext = buffer_of(state);
  // The tag is appended to the ciphertext, so 1,024 bytes of plaintext need 1,040 here. The nonce
  // is kept apart and is not part of this buffer.
  std::vector<std::uint8_t> out(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // Repeating a nonce under one key is tolerable only because the message never changes and the
  // output is thrown away.
  const std::vector<std::uint8_t> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 7);
  for (auto _ : state) {
    unsigned long long written = 0;
    // The nullptr is the secret nonce parameter, which this construction does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                               kAssociatedData.data(), kAssociatedData.size(), nullptr, nonce.data(),
                                               key.bytes().data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawXChaChaEncrypt)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_RawXChaChaDecrypt(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium did not initialise");
  const SymmetricKey key = bench_key();
  const auto plaintext = buffer_of(state);
  std::vector<std::uint8_t> sealed(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // Sixteen bytes shorter than the sealed buffer, because decryption checks the tag and writes
  // only the plaintext.
  std::vector<std::uint8_t> out(plaintext.size());
  const std::vector<std::uint8_t> nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, 7);
  unsigned long long written = 0;
  // Encrypting fills the buffer exactly, which is why the loop can pass sealed.size() as the
  // ciphertext length.
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &written, plaintext.data(), plaintext.size(),
                                             kAssociatedData.data(), kAssociatedData.size(), nullptr, nonce.data(),
                                             key.bytes().data());
  for (auto _ : state) {
    // The unused secret nonce comes third here, before the ciphertext, unlike in the encrypt call.
    // The result is 0 when the tag matches and -1 when it does not.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                              kAssociatedData.data(), kAssociatedData.size(),
                                                              nonce.data(), key.bytes().data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawXChaChaDecrypt)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_SealAesGcm(benchmark::State& state) {
  const SymmetricKey key = bench_key();
  const auto plaintext = buffer_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(seal_aes_gcm(key, kAssociatedData, plaintext));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealAesGcm)->Arg(1 << 10)->Arg(1 << 20);

void BM_SignWithContext(benchmark::State& state) {
  // Only the first byte is 1; the other 31 are zero. A fixed seed gives the same key pair on each
  // run.
  const std::array<std::uint8_t, 32> seed{1};
  const SigningKey key = signing_key_from_seed(seed);
  const std::vector<std::uint8_t> op_id(32, 0xab);
  for (auto _ : state) benchmark::DoNotOptimize(sign_with_context(key, "op", op_id));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignWithContext);

void BM_VerifyWithContext(benchmark::State& state) {
  const std::array<std::uint8_t, 32> seed{1};
  const SigningKey key = signing_key_from_seed(seed);
  const std::vector<std::uint8_t> op_id(32, 0xab);
  // Made outside the loop with the same key, context "op" and id that the verification is given; a
  // difference in one of them would make it time a rejection instead.
  const Signature signature = sign_with_context(key, "op", op_id);
  for (auto _ : state) benchmark::DoNotOptimize(verify_with_context(key.public_key(), "op", op_id, signature));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyWithContext);

void BM_DeriveKey(benchmark::State& state) {
  const SymmetricKey key = bench_key();
  const std::vector<std::uint8_t> salt(32, 0x01);
  for (auto _ : state) benchmark::DoNotOptimize(derive_key(key, "blob", salt));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeriveKey);

void BM_HpkeSealAndOpen32(benchmark::State& state) {
  const std::array<std::uint8_t, 32> seed{2};
  const EncryptionKeyPair recipient = encryption_key_from_seed(seed);
  const std::vector<std::uint8_t> info(42, 0x10), secret(32, 0x20);
  // One item is a full round trip, sealing and then opening, so the reported rate is pairs a
  // second. Both sides must use the same info, and the box is made anew on each pass.
  for (auto _ : state) {
    const auto message = hpke_seal(recipient.public_key(), info, secret);
    benchmark::DoNotOptimize(hpke_open(recipient, info, *message));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HpkeSealAndOpen32);

}  // namespace
