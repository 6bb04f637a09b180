// The BIP-39 English word list (2048 words), compiled into the library from
// data/bip39-english.txt. A word stands for its 11-bit index in the list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tallyhand::crypto {

inline constexpr std::size_t kWordCount = 2048;

// The words in list order; the list is in ascending ASCII order, all lower-case ASCII letters.
std::span<const std::string_view, kWordCount> bip39_english_words();

// The index of a list word written in full and in lower case; nothing for any other text
// (no abbreviation, no prefix matching, no case folding). A binary search: 11 comparisons.
std::optional<std::uint16_t> bip39_word_index(std::string_view word);

namespace detail {
// Defined in the source file generated at build time.
extern const std::array<std::string_view, kWordCount> kBip39English;
}  // namespace detail

}  // namespace tallyhand::crypto
