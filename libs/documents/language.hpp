// The guess of a text's natural language, behind an interface that tests replace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyhand::documents {

struct LanguageGuess {
  std::string code;         // ISO 639-1 where the language has one ("en", "ru", ...)
  double confidence = 0.0;  // 0 to 1
};

class LanguageDetector {
 public:
  virtual ~LanguageDetector() = default;
  // The most likely language of `text` (valid UTF-8), or none when there is no guess.
  virtual std::optional<LanguageGuess> detect(std::string_view text) const = 0;
};

// CLD2: the top language of its summary, with the confidence its percentage of the text / 100
// when CLD2 calls the guess reliable, else 0. Stateless; safe on any thread.
const LanguageDetector& cld2_detector();

// The language kept for a document: the guess's code when its confidence is above 0.9 and it
// is one of "en", "es", "pt", "it", "fr", "de", "nl"; else none.
std::optional<std::string> kept_language(const std::optional<LanguageGuess>& guess);

}  // namespace tallyhand::documents
