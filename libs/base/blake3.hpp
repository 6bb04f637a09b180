// BLAKE3 hashing over the official C implementation: one-shot functions for the three modes
// (plain hash, keyed hash, key derivation) and an incremental hasher with extended output.
//
// Cost: several GB/s from 64 KiB inputs up, where the SIMD paths hash chunks side by side (about
// 7 GB/s with AVX-512); a 1 KiB input takes about 2 us. Each hasher is a ~1.9 KB state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blake3.h"

namespace tallyhand::base {

// The standard 32-byte BLAKE3 output.
using Blake3Digest = std::array<std::uint8_t, 32>;

// The BLAKE3 hash of the bytes (of the text's bytes, as they are: UTF-8 stays UTF-8).
Blake3Digest blake3_hash(std::span<const std::uint8_t> bytes);
Blake3Digest blake3_hash(std::string_view bytes);

// The keyed hash (BLAKE3 as a MAC or PRF) of the bytes under a 32-byte key. The hasher state
// is wiped afterwards.
Blake3Digest blake3_keyed_hash(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> bytes);

// Key derivation: 32 bytes derived from the key material in the domain named by the context
// text (a fixed, versioned, application-wide text; never a secret or a per-call value). The
// hasher state is wiped afterwards.
Blake3Digest blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material);

// The 64 lower-case hex digits of the plain hash of the bytes.
std::string blake3_hex(std::span<const std::uint8_t> bytes);
std::string blake3_hex(std::string_view bytes);

// Incremental hashing: feed the input in pieces of any size with `update`, then read the
// output with `finalize`. Finalizing does not change the state, so more input may follow and
// finalize may be called again. The state is wiped when the hasher is destroyed, as it holds
// the key (keyed mode) and buffered input. Copying forks the state.
class Blake3Hasher {
 public:
  // Plain hash.
  Blake3Hasher();
  static Blake3Hasher keyed(std::span<const std::uint8_t, 32> key);
  static Blake3Hasher derive_key(std::string_view context);

  Blake3Hasher(const Blake3Hasher&) = default;
  Blake3Hasher& operator=(const Blake3Hasher&) = default;
  ~Blake3Hasher();

  Blake3Hasher& update(std::span<const std::uint8_t> bytes);
  Blake3Hasher& update(std::string_view bytes);

  // The standard 32-byte output.
  Blake3Digest finalize() const;
  // Extended output: fills `out` with its first out.size() bytes (any length; the first 32
  // equal the standard output).
  void finalize(std::span<std::uint8_t> out) const;
  std::vector<std::uint8_t> finalize(std::size_t length) const;

  // Forgets (and wipes) the input, keeping the mode and key.
  void reset();

 private:
  blake3_hasher state_;
};

}  // namespace tallyhand::base
