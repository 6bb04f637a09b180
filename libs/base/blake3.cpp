#include "base/blake3.hpp"

#include <sodium.h>

#include "base/encoding.hpp"

namespace tallyhand::base {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Blake3Digest blake3_hash(std::span<const std::uint8_t> bytes) {
  blake3_hasher state;
  blake3_hasher_init(&state);
  blake3_hasher_update(&state, bytes.data(), bytes.size());
  Blake3Digest digest;
  blake3_hasher_finalize(&state, digest.data(), digest.size());
  return digest;
}

Blake3Digest blake3_hash(std::string_view bytes) { return blake3_hash(as_bytes(bytes)); }

Blake3Digest blake3_keyed_hash(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> bytes) {
  return Blake3Hasher::keyed(key).update(bytes).finalize();
}

Blake3Digest blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  return Blake3Hasher::derive_key(context).update(material).finalize();
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) { return hex_encode(blake3_hash(bytes)); }

std::string blake3_hex(std::string_view bytes) { return hex_encode(blake3_hash(bytes)); }

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(&state_); }

Blake3Hasher Blake3Hasher::keyed(std::span<const std::uint8_t, 32> key) {
  Blake3Hasher hasher;
  blake3_hasher_init_keyed(&hasher.state_, key.data());
  return hasher;
}

Blake3Hasher Blake3Hasher::derive_key(std::string_view context) {
  Blake3Hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher.state_, context.data(), context.size());
  return hasher;
}

Blake3Hasher::~Blake3Hasher() { sodium_memzero(&state_, sizeof state_); }

Blake3Hasher& Blake3Hasher::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
  return *this;
}

Blake3Hasher& Blake3Hasher::update(std::string_view bytes) { return update(as_bytes(bytes)); }

Blake3Digest Blake3Hasher::finalize() const {
  Blake3Digest digest;
  blake3_hasher_finalize(&state_, digest.data(), digest.size());
  return digest;
}

void Blake3Hasher::finalize(std::span<std::uint8_t> out) const {
  blake3_hasher_finalize(&state_, out.data(), out.size());
}

std::vector<std::uint8_t> Blake3Hasher::finalize(std::size_t length) const {
  std::vector<std::uint8_t> out(length);
  finalize(out);
  return out;
}

void Blake3Hasher::reset() {
  blake3_hasher_reset(&state_);
  sodium_memzero(state_.cv_stack, sizeof state_.cv_stack);
}

}  // namespace tallyhand::base
