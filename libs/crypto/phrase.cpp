#include "crypto/phrase.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <openssl/sha.h>
#include <sodium.h>

#include "crypto/fatal.hpp"
#include "crypto/word_list.hpp"

namespace tallyhand::crypto {
namespace {

constexpr std::size_t kBitsPerWord = 11;
constexpr std::size_t kMaxEntropySize = 32;
constexpr std::size_t kLongestWord = 8;  // the longest list words have 8 letters

// The length of the white-space character that starts `rest`, or 0. Every White_Space
// character's UTF-8 form begins with a lead byte, never a continuation byte, so scanning byte
// by byte finds exactly the characters a UTF-8 decoder would.
std::size_t white_space_length(std::string_view rest) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char first = byte(0);
  if ((first >= 0x09 && first <= 0x0d) || first == 0x20) return 1;
  if (rest.size() >= 2 && first == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (rest.size() < 3) return 0;
  const unsigned char second = byte(1), third = byte(2);
  if (first == 0xe1 && second == 0x9a && third == 0x80) return 3;  // U+1680
  if (first == 0xe2 && second == 0x80 &&
      ((third >= 0x80 && third <= 0x8a) || third == 0xa8 || third == 0xa9 || third == 0xaf)) {
    return 3;  // U+2000 to U+200A, U+2028, U+2029, U+202F
  }
  if (first == 0xe2 && second == 0x81 && third == 0x9f) return 3;  // U+205F
  if (first == 0xe3 && second == 0x80 && third == 0x80) return 3;  // U+3000
  return 0;
}

// A fixed buffer that wipes itself, for the bits of a phrase and lower-cased words.
template <std::size_t N>
struct WipedBuffer {
  std::array<std::uint8_t, N> bytes{};
  WipedBuffer() = default;
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

// The index of a typed word after Unicode lower-casing, or nothing. All list words are ASCII
// letters, and the only non-ASCII character whose lower-case form is ASCII is U+212A KELVIN
// SIGN (lower case "k"); any other non-ASCII character leaves a non-ASCII letter behind, which
// no list word contains. So mapping A-Z and U+212A and refusing everything else non-ASCII is
// exactly "lower-case, then look up".
std::optional<std::uint16_t> typed_word_index(std::string_view word) {
  WipedBuffer<kLongestWord> lower;
  std::size_t length = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (word.substr(i, 3) != "\xE2\x84\xAA") return std::nullopt;
      c = 'k';
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (length == kLongestWord) return std::nullopt;
    lower.bytes[length++] = static_cast<std::uint8_t>(c);
  }
  return bip39_word_index(std::string_view(reinterpret_cast<const char*>(lower.bytes.data()), length));
}

bool bit_at(std::span<const std::uint8_t> bytes, std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

void set_bit(std::span<std::uint8_t> bytes, std::size_t i) { bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8)); }

// The first byte of SHA-256(entropy): the checksum needs at most 8 bits.
std::uint8_t checksum_byte(std::span<const std::uint8_t> entropy) {
  WipedBuffer<SHA256_DIGEST_LENGTH> digest;
  SHA256(entropy.data(), entropy.size(), digest.bytes.data());
  return digest.bytes[0];
}

CryptoError bad_phrase() { return CryptoError(CryptoError::Kind::bad_phrase); }

}  // namespace

std::vector<std::string_view> split_phrase_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t space = white_space_length(text.substr(i));
    if (space == 0) {
      ++i;
      continue;
    }
    if (i > word_start) words.push_back(text.substr(word_start, i - word_start));
    i += space;
    word_start = i;
  }
  if (text.size() > word_start) words.push_back(text.substr(word_start));
  return words;
}

std::string join_phrase_words(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text.push_back(' ');
    text.append(word);
  }
  return text;
}

std::vector<std::string_view> bip39_phrase_words(std::span<const std::uint8_t> entropy) {
  if (entropy.size() < 16 || entropy.size() > kMaxEntropySize || entropy.size() % 4 != 0) {
    detail::fatal("a BIP-39 phrase holds 16 to 32 bytes of entropy, a multiple of 4");
  }
  // Entropy, then the checksum byte, of which the leading bits (one per 4 bytes) are used.
  WipedBuffer<kMaxEntropySize + 1> bits;
  std::ranges::copy(entropy, bits.bytes.begin());
  bits.bytes[entropy.size()] = checksum_byte(entropy);

  const std::size_t word_count = (entropy.size() * 8 + entropy.size() / 4) / kBitsPerWord;
  const auto list = bip39_english_words();
  std::vector<std::string_view> words;
  words.reserve(word_count);
  for (std::size_t w = 0; w < word_count; ++w) {
    std::size_t index = 0;
    for (std::size_t b = 0; b < kBitsPerWord; ++b) index = (index << 1) | bit_at(bits.bytes, w * kBitsPerWord + b);
    words.push_back(list[index]);
  }
  return words;
}

std::expected<base::Secret, CryptoError> read_bip39_phrase(std::string_view text) {
  // Splitting, joining with single spaces and splitting again gives the same words, so the
  // words are taken straight from the text; each is lower-cased on its own.
  const std::vector<std::string_view> words = split_phrase_words(text);
  const std::size_t word_count = words.size();
  if (word_count < 12 || word_count > 24 || word_count % 3 != 0) return std::unexpected(bad_phrase());

  WipedBuffer<kMaxEntropySize + 1> bits;
  for (std::size_t w = 0; w < word_count; ++w) {
    const std::optional<std::uint16_t> index = typed_word_index(words[w]);
    if (!index) return std::unexpected(bad_phrase());
    for (std::size_t b = 0; b < kBitsPerWord; ++b) {
      if ((*index >> (kBitsPerWord - 1 - b)) & 1) set_bit(bits.bytes, w * kBitsPerWord + b);
    }
  }

  const std::size_t entropy_size = word_count * 4 / 3;
  const std::size_t checksum_bits = word_count / 3;
  const auto entropy = std::span<const std::uint8_t>(bits.bytes).first(entropy_size);
  const unsigned shift = static_cast<unsigned>(8 - checksum_bits);
  if ((checksum_byte(entropy) >> shift) != (bits.bytes[entropy_size] >> shift)) return std::unexpected(bad_phrase());
  return base::Secret::copy_of(entropy);
}

}  // namespace tallyhand::crypto
