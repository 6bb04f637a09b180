#include "base/encoding.hpp"

#include <array>

#include <fmt/core.h>

namespace tallyhand::base {
namespace {

using Kind = EncodingError::Kind;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table(std::string_view digits, bool fold_case) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto c = static_cast<unsigned char>(digits[i]);
    table[c] = static_cast<std::uint8_t>(i);
    if (fold_case && c >= 'a' && c <= 'f') table[c - 'a' + 'A'] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kHexValues = make_table("0123456789abcdef", true);
constexpr auto kBase64Values = make_table(kBase64Digits, false);

std::unexpected<EncodingError> fail(Kind kind, std::string message) {
  return std::unexpected(EncodingError(kind, std::move(message)));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Decodes exactly out.size() bytes from text, whose length the caller has checked.
std::expected<void, EncodingError> hex_digits_to(std::string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kHexValues[static_cast<unsigned char>(text[2 * i])];
    const std::uint8_t lo = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    if (hi == kInvalid || lo == kInvalid) {
      const std::size_t at = hi == kInvalid ? 2 * i : 2 * i + 1;
      return fail(Kind::bad_character, fmt::format("character {} of the hex text is not a hex digit", at + 1));
    }
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return {};
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, EncodingError> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail(Kind::bad_length, fmt::format("hex text has an odd length ({} characters)", text.size()));
  }
  std::vector<std::uint8_t> bytes(text.size() / 2);
  const auto decoded = hex_digits_to(text, bytes);
  if (!decoded) return std::unexpected(decoded.error());
  return bytes;
}

std::expected<void, EncodingError> hex_decode_to(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) {
    return fail(Kind::bad_length,
                fmt::format("expected {} hex digits, got {} characters", out.size() * 2, text.size()));
  }
  return hex_digits_to(text, out);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    text += kBase64Digits[group >> 18];
    text += kBase64Digits[(group >> 12) & 0x3F];
    text += kBase64Digits[(group >> 6) & 0x3F];
    text += kBase64Digits[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text += kBase64Digits[group >> 18];
    text += kBase64Digits[(group >> 12) & 0x3F];
    text += rest == 2 ? kBase64Digits[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, EncodingError> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return fail(Kind::bad_length,
                fmt::format("base64 text is not a multiple of 4 characters long ({} characters)", text.size()));
  }
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return fail(Kind::bad_padding, "base64 text ends in more than two \"=\"");

  const std::size_t digits = text.size() - padding;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const std::uint8_t value = kBase64Values[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) {
      return fail(Kind::bad_character, fmt::format("character {} of the base64 text is not a base64 digit", i + 1));
    }
    bits = (bits << 6 | value) & 0xFFFFFF;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
    }
  }
  // One "=" leaves 2 unused bits, two leave 4: an encoder always writes them as zero.
  if ((bits & ((1u << bit_count) - 1)) != 0) {
    return fail(Kind::bad_padding, "base64 text has bits set after its last byte");
  }
  return bytes;
}

}  // namespace tallyhand::base
