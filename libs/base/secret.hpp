// Buffers for secrets (keys, seeds, passwords) that wipe their bytes when they are released.
//
// `Secret` holds any number of bytes on the heap; `SecretKey32` holds exactly 32 bytes inline
// (keys and seeds). Both are move-only: a secret has one owner, and moving it leaves no copy of
// the bytes behind. They are never printable: no stream operator, no fmt formatter, no
// conversion to text; the bytes are reached only through `bytes()`. Equality is constant-time,
// so comparing a secret with a guess does not leak how many bytes matched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tallyhand::base {

// Calls sodium_init() once for the process (thread-safe; later calls are free). Every use of
// libsodium's random bytes or primitives must come after it.
void ensure_sodium();

class Secret {
 public:
  // No bytes.
  Secret() noexcept = default;
  // `size` zero bytes, to be filled through mutable_bytes().
  explicit Secret(std::size_t size);

  // A secret holding a copy of the bytes; the caller wipes its own copy if it must.
  static Secret copy_of(std::span<const std::uint8_t> bytes);
  static Secret copy_of(std::string_view bytes);
  // `size` bytes from the system's secure random source.
  static Secret random(std::size_t size);

  Secret(Secret&& other) noexcept;
  // Wipes the bytes held so far, then takes the other's; the other is left empty.
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
  std::span<std::uint8_t> mutable_bytes() noexcept { return {data_.get(), size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Wipes and releases the bytes; the secret is empty afterwards.
  void clear() noexcept;

  // Constant-time in the bytes; secrets of different sizes are unequal (the size is not secret).
  friend bool operator==(const Secret& a, const Secret& b) noexcept;

  friend std::ostream& operator<<(std::ostream&, const Secret&) = delete;

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

class SecretKey32 {
 public:
  static constexpr std::size_t kSize = 32;

  // 32 zero bytes, to be filled through mutable_bytes().
  SecretKey32() noexcept;
  static SecretKey32 copy_of(std::span<const std::uint8_t, kSize> bytes) noexcept;
  // A copy of the bytes when there are exactly 32 of them.
  static std::optional<SecretKey32> from_bytes(std::span<const std::uint8_t> bytes) noexcept;
  // 32 bytes from the system's secure random source.
  static SecretKey32 random();

  // Copies the bytes and wipes the other's.
  SecretKey32(SecretKey32&& other) noexcept;
  SecretKey32& operator=(SecretKey32&& other) noexcept;
  SecretKey32(const SecretKey32&) = delete;
  SecretKey32& operator=(const SecretKey32&) = delete;
  ~SecretKey32();

  std::span<const std::uint8_t, kSize> bytes() const noexcept { return std::span<const std::uint8_t, kSize>(bytes_, kSize); }
  std::span<std::uint8_t, kSize> mutable_bytes() noexcept { return std::span<std::uint8_t, kSize>(bytes_, kSize); }

  // Constant-time.
  friend bool operator==(const SecretKey32& a, const SecretKey32& b) noexcept;

  friend std::ostream& operator<<(std::ostream&, const SecretKey32&) = delete;

 private:
  std::uint8_t bytes_[kSize];
};

// GoogleTest prints values of failed assertions, falling back to a dump of the object's raw
// bytes (which would be the key itself for SecretKey32); these print only the size.
void PrintTo(const Secret& secret, std::ostream* out);
void PrintTo(const SecretKey32& key, std::ostream* out);

}  // namespace tallyhand::base
