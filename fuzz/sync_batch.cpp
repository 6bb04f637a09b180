// The opening of sealed batches and keyrings. The first byte picks what the rest is:
//   0: a pulled batch as the relay gives it: byte 1 is the header's length, byte 2 the
//      signature's, then header, signature and body; opened with fixed keys, it fails with the
//      error of one of the six steps (a forged signature cannot pass);
//   1: an op list: sealed with crypt_batch and opened again, it gives the same ops back;
//   2: a batch plaintext of the fuzzer's, sealed and signed by the target: the length and the op
//      list are read from it (steps 5 and 6) with nothing but the decode error;
//   3: a keyring plaintext, sealed by the target: load_keyrings gives keys whose highest epoch is
//      the one it was sent for, or the decode or chain error; what reads seals again to the same
//      keys.
#include "crypto/hpke.hpp"
#include "crypto/seal.hpp"
#include "fuzz_support.hpp"
#include "sync/batch.hpp"
#include "sync/keyring.hpp"

using namespace tallyhand;

namespace {

std::array<std::uint8_t, 32> seed(std::uint8_t tag) {
  std::array<std::uint8_t, 32> out{};
  out.fill(tag);
  return out;
}

const crypto::SigningKey& device_key() {
  static const crypto::SigningKey key = crypto::signing_key_from_seed(seed(0xd1));
  return key;
}
const crypto::EncryptionKeyPair& wrap_key() {
  static const crypto::EncryptionKeyPair key = crypto::encryption_key_from_seed(seed(0x77));
  return key;
}

sync::Id16 id(std::uint8_t tag) {
  sync::Id16 out{};
  out.fill(tag);
  return out;
}

sync::BatchHeader header() {
  sync::BatchHeader h;
  h.workspace = id(0x01);
  h.stream = "authored";
  h.epoch = 1;
  h.device = id(0xd1);
  return h;
}

sync::EpochKeys epoch_keys() {
  sync::EpochKeys keys;
  keys.emplace(1, crypto::SymmetricKey::copy_of(seed(0x41)));
  return keys;
}

std::optional<crypto::PublicKey> signer(const sync::Id16& device) {
  if (device == id(0xd1)) return device_key().public_key();
  return std::nullopt;
}

bool opening_error(const sync::SyncError& e) {
  using K = sync::SyncError::Kind;
  return e.kind() == K::undecodable || e.kind() == K::log_refused || e.kind() == K::crypto;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fuzz::Bytes input(data + 1, size - 1);
  const sync::EpochKeys keys = epoch_keys();

  switch (data[0] % 4) {
    case 0: {
      if (input.size() < 2) return 0;
      const std::size_t header_size = std::min<std::size_t>(input[0], input.size() - 2);
      const std::size_t signature_size = std::min<std::size_t>(input[1], input.size() - 2 - header_size);
      const auto rest = input.subspan(2);
      const auto opened = sync::open_batch(rest.first(header_size), rest.subspan(header_size + signature_size),
                                           rest.subspan(header_size, signature_size), signer, keys);
      FUZZ_CHECK(!opened && opening_error(opened.error()));
      break;
    }
    case 1: {
      const auto ops = sync::decode_op_list(input);
      if (!ops) break;
      const auto before = sync::detail::batch_key_tally();
      const auto batch = sync::crypt_batch(header(), *ops, keys.at(1), device_key());
      FUZZ_CHECK(batch.has_value());
      FUZZ_CHECK(batch->body.size() >= 1024 + crypto::kSealOverhead && (batch->body.size() - 40) % 1024 == 0);
      const auto opened = sync::open_batch(batch->header, batch->body, batch->signature, signer, keys);
      FUZZ_CHECK(opened && opened->ops == *ops && opened->header == header());
      const auto after = sync::detail::batch_key_tally();
      FUZZ_CHECK(after.derived - before.derived == 2 && after.wiped - before.wiped == 2);
      break;
    }
    case 2: {
      sync::SealedBatch batch;
      batch.header = sync::encode_batch_header(header());
      const auto batch_key = sync::derive_batch_key(keys.at(1), "authored", id(0x01));
      batch.body = crypto::seal(batch_key, batch.header, input).value();
      batch.signature =
          crypto::sign_with_context(device_key(), "batch", sync::batch_signed_message(batch.header, batch.body));
      const auto opened = sync::open_batch(batch.header, batch.body, batch.signature, signer, keys);
      FUZZ_CHECK(opened || opened.error().kind() == sync::SyncError::Kind::undecodable);
      break;
    }
    default: {
      if (input.empty()) return 0;
      // The epoch the keyring is sent for comes from the first byte.
      const std::uint32_t epoch = input[0];
      const auto info = sync::keyring_info(id(0x01), epoch, id(0xd2));
      const auto box = crypto::hpke_seal(wrap_key().public_key(), info, input.subspan(1)).value();
      const auto loaded = sync::load_keyrings(id(0x01), epoch, id(0xd2), wrap_key(), box);
      if (!loaded) {
        using K = sync::SyncError::Kind;
        FUZZ_CHECK(loaded.error().kind() == K::undecodable || loaded.error().kind() == K::chain_invalid);
        break;
      }
      FUZZ_CHECK((loaded->empty() ? 0 : loaded->rbegin()->first) == epoch);
      const auto again = sync::seal_keyring(*loaded, id(0x01), id(0xd2), wrap_key().public_key()).value();
      const auto reloaded = sync::load_keyrings(id(0x01), epoch, id(0xd2), wrap_key(), again);
      FUZZ_CHECK(reloaded && reloaded->size() == loaded->size());
      for (const auto& [e, key] : *loaded) FUZZ_CHECK(reloaded->at(e) == key);
      break;
    }
  }
  return 0;
}
