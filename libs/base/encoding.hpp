// Hexadecimal and base64 (standard alphabet, with padding) encoding of bytes.
//
// Encoders cannot fail. Decoders are strict and give an `EncodingError` for any text that the
// matching encoder would not have produced (case aside for hex), so that one byte string has
// one accepted text where it matters (keys, digests, ids). Error messages name positions,
// never the text itself: the text may be a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhand::base {

class EncodingError {
 public:
  enum class Kind {
    bad_length,     // hex: odd length or not the expected length; base64: not a multiple of 4
    bad_character,  // a character outside the alphabet (or "=" where no padding may stand)
    bad_padding,    // base64: more than two "=", or bits set in the unused part of the last digit
  };

  EncodingError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// Lower-case hex, two digits a byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// Decodes hex digits in either case; refuses an odd length and any other character.
std::expected<std::vector<std::uint8_t>, EncodingError> hex_decode(std::string_view text);

// Decodes into `out`, which the text must fill exactly (2 * out.size() digits). For fixed-size
// values such as keys, so that no heap copy of them is left behind. On failure `out` may hold
// part of the bytes; callers of secrets wipe it.
std::expected<void, EncodingError> hex_decode_to(std::string_view text, std::span<std::uint8_t> out);

// Standard base64 (RFC 4648 section 4: "+" and "/") with "=" padding to a multiple of 4.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict decoding: the length is a multiple of 4, padding is exactly what the encoder writes
// (none, "=" or "==", only at the end), no blanks or line breaks, and the unused low bits of the
// last digit before the padding are zero. The empty text decodes to no bytes.
std::expected<std::vector<std::uint8_t>, EncodingError> base64_decode(std::string_view text);

}  // namespace tallyhand::base
