// A fast, well-mixed 64-bit hash of a short text's bytes, for the in-memory indexes of the
// readers and the engine (texts seen many times: ids, codes, store names). Not a cryptographic
// hash and not stable across versions: never stored or sent.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tallyhand::base {

namespace detail {
inline std::uint64_t mix_bits(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
}  // namespace detail

// Eight bytes at a time; the length takes part, so "a" and "a\0" differ.
inline std::uint64_t hash_text(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ULL * (n + 1);
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = detail::mix_bits(h ^ word);
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = detail::mix_bits(h ^ word ^ (std::uint64_t{n} << 56));
  }
  return h;
}

// Mixes `value` into `seed`.
inline std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) {
  return detail::mix_bits(seed ^ (value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2)));
}

}  // namespace tallyhand::base
