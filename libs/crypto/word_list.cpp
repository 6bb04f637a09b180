/*
 * Serves the built-in word list and finds a word's index by binary search.
 */
#include "crypto/word_list.hpp"

#include <algorithm>

namespace tallyhand::crypto {

std::span<const std::string_view, kWordCount> bip39_english_words() { return detail::kBip39English; }

std::optional<std::uint16_t> bip39_word_index(std::string_view word) {
  const auto& words = detail::kBip39English;
  const auto it = std::ranges::lower_bound(words, word);
  // lower_bound stops at the first word not less: "aban" lands on "abandon".
  if (it == words.end() || *it != word) return std::nullopt;
  return static_cast<std::uint16_t>(it - words.begin());
}

}  // namespace tallyhand::crypto
