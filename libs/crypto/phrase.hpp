// BIP-39 phrases over the English word list: bytes to words and words back to bytes, and the
// white-space rules for reading typed words. The recovery phrase and the invite codes are built
// on these (recovery.hpp, invite.hpp).
//
// A phrase encodes 16 to 32 bytes of entropy (a multiple of 4) followed by a checksum of one bit
// per 4 bytes, the leading bits of the SHA-256 hash of the entropy; the whole is read as groups
// of 11 bits, most significant bit first, each group a word's index.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"
#include "crypto/error.hpp"

namespace tallyhand::crypto {

// The words of the text: the pieces between runs of white space, empty pieces dropped. White
// space is every character with the Unicode White_Space property (U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). The
// views point into `text`. Bytes that are not valid UTF-8 are kept inside words.
std::vector<std::string_view> split_phrase_words(std::string_view text);

// The words separated by single spaces (U+0020), nothing before the first or after the last.
std::string join_phrase_words(std::span<const std::string_view> words);

// The phrase of the entropy (16, 20, 24, 28 or 32 bytes: 12 to 24 words). The views point into
// the built-in word list, so no copy of the words is made. Any other size is a programming
// error and ends the process.
std::vector<std::string_view> bip39_phrase_words(std::span<const std::uint8_t> entropy);

// Reads typed words as a BIP-39 English phrase: split on white space, lower-cased with the
// Unicode lower-case mapping, 12, 15, 18, 21 or 24 words, each a list word written in full, and
// a checksum that matches. Gives the entropy, or bad_phrase with no hint of what was wrong.
// No copy of the words or the entropy is left behind but the returned buffer.
std::expected<base::Secret, CryptoError> read_bip39_phrase(std::string_view text);

}  // namespace tallyhand::crypto
