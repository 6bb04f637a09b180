/*
 * Keeps secret bytes in buffers that are overwritten with zeros before they are given up: Secret
 * owns a heap buffer of a chosen size, SecretKey32 holds its 32 bytes inside the object. Moving a
 * Secret hands over its buffer, while moving a SecretKey32 copies the bytes and wipes the source.
 * Random values are drawn after ensure_sodium has run, and contents are compared with
 * sodium_memcmp, whose time does not depend on where they differ.
 */
#include "base/secret.hpp"

#include <exception>
#include <cstring>
#include <ostream>

#include <sodium.h>

namespace tallyhand::base {

void ensure_sodium() {
  // sodium_init() is itself safe to call from several threads; the static makes later calls free.
  static const int result = sodium_init();
  // -1 means libsodium could not initialise (no random source): no key can be made safely, and
  // going on would only defer the failure into libsodium itself.
  if (result < 0) std::terminate();
}

// ---- Secret ----

Secret::Secret(std::size_t size) : data_(size ? std::make_unique<std::uint8_t[]>(size) : nullptr), size_(size) {}

Secret Secret::copy_of(std::span<const std::uint8_t> bytes) {
  Secret secret(bytes.size());
  // An empty Secret has a null buffer, so there is nothing to copy into.
  if (!bytes.empty()) std::memcpy(secret.data_.get(), bytes.data(), bytes.size());
  return secret;
}

Secret Secret::copy_of(std::string_view bytes) {
  return copy_of(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Secret Secret::random(std::size_t size) {
  ensure_sodium();
  Secret secret(size);
  randombytes_buf(secret.data_.get(), size);
  return secret;
}

// Moving data_ nulls only the pointer; the size is reset by hand so that the source becomes a
// proper empty Secret.
Secret::Secret(Secret&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) { other.size_ = 0; }

Secret& Secret::operator=(Secret&& other) noexcept {
  // Without this check a self-move would wipe and free the bytes it is meant to keep.
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

Secret::~Secret() { clear(); }

void Secret::clear() noexcept {
  // Unlike a plain memset before a free, sodium_memzero is not optimised away. It needs size_, so
  // the resets come after it.
  if (data_) sodium_memzero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool operator==(const Secret& a, const Secret& b) noexcept {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0) return true;
  return sodium_memcmp(a.data_.get(), b.data_.get(), a.size_) == 0;
}

// ---- SecretKey32 ----

SecretKey32::SecretKey32() noexcept : bytes_{} {}

SecretKey32 SecretKey32::copy_of(std::span<const std::uint8_t, kSize> bytes) noexcept {
  SecretKey32 key;
  std::memcpy(key.bytes_, bytes.data(), kSize);
  return key;
}

std::optional<SecretKey32> SecretKey32::from_bytes(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() != kSize) return std::nullopt;
  return copy_of(bytes.first<kSize>());
}

SecretKey32 SecretKey32::random() {
  ensure_sodium();
  SecretKey32 key;
  randombytes_buf(key.bytes_, kSize);
  return key;
}

SecretKey32::SecretKey32(SecretKey32&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, kSize);
  sodium_memzero(other.bytes_, kSize);
}

SecretKey32& SecretKey32::operator=(SecretKey32&& other) noexcept {
  // Moving a key onto itself would otherwise end with its bytes zeroed.
  if (this != &other) {
    std::memcpy(bytes_, other.bytes_, kSize);
    sodium_memzero(other.bytes_, kSize);
  }
  return *this;
}

SecretKey32::~SecretKey32() { sodium_memzero(bytes_, kSize); }

bool operator==(const SecretKey32& a, const SecretKey32& b) noexcept {
  return sodium_memcmp(a.bytes_, b.bytes_, SecretKey32::kSize) == 0;
}

// Prints the size only, so the secret's bytes stay out of the output.
void PrintTo(const Secret& secret, std::ostream* out) { *out << "Secret(" << secret.size() << " bytes)"; }

void PrintTo(const SecretKey32&, std::ostream* out) { *out << "SecretKey32(32 bytes)"; }

}  // namespace tallyhand::base
