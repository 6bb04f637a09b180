/*
 * Turns a record's identifying values into a reproducible id: canonical_text joins them into one
 * text, and the hash functions cut its BLAKE3 hash to a fixed number of hex digits.
 */
#include "base/record_id.hpp"

#include "base/blake3.hpp"
#include "base/encoding.hpp"

namespace tallyhand::base {
namespace {

// The first `digits` hex digits of the hash: digits / 2 whole bytes (digits is even here).
std::string hash_prefix(std::string_view text, std::size_t digits) {
  const Blake3Digest digest = blake3_hash(text);
  return hex_encode(std::span<const std::uint8_t>(digest.data(), digits / 2));
}

}  // namespace

std::string short_hash_id(std::string_view text) { return hash_prefix(text, 16); }

std::string long_hash_id(std::string_view text) { return hash_prefix(text, 32); }

std::string record_id(std::string_view prefix, std::string_view text) {
  std::string id(prefix);
  id += short_hash_id(text);
  return id;
}

std::string canonical_text(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  // Counts one separator per part, one more than gets written: parts of 8 and 12 characters
  // reserve 22 for a text of 21.
  for (std::string_view part : parts) size += part.size() + 1;
  std::string text;
  text.reserve(size);
  bool first = true;
  for (std::string_view part : parts) {
    // A flag rather than text.empty(), so that an empty first part still gets its separator.
    if (!first) text += '\n';
    text += part;
    first = false;
  }
  return text;
}

}  // namespace tallyhand::base
