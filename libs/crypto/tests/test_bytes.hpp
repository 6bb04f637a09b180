// Hex helpers shared by the crypto tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.hpp"

namespace tallyhand::crypto::testing {

// Text that does not decode gives an empty vector, the same result as empty text, so a mistyped
// constant shows only through a later mismatch.
inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  auto bytes = base::hex_decode(text);
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// Zeros throughout when the decoded length is not N; the caller gets no other sign of it.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  const std::vector<std::uint8_t> bytes = from_hex(text);
  if (bytes.size() == N) std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return base::hex_encode(bytes); }

inline std::vector<std::uint8_t> ascii(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace tallyhand::crypto::testing
