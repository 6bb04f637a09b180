// Small helpers for passing texts where the crypto layer takes bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tallyhand::crypto {

// The bytes of a text as they are (ASCII labels, UTF-8 texts), without a terminator.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tallyhand::crypto
