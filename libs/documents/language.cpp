/*
 * Guesses a text's language with CLD2 and narrows the guess to a short list of codes; the
 * detector's optional answer can go straight into the filter, which passes "none" through.
 */
#include "documents/language.hpp"

#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>

#include <algorithm>
#include <array>
#include <climits>

namespace tallyhand::documents {
namespace {

class Cld2Detector final : public LanguageDetector {
 public:
  std::optional<LanguageGuess> detect(std::string_view text) const override {
    if (text.empty()) return std::nullopt;
    // CLD2 leaves the lists as they were when it refuses the text (bytes it does not take as
    // interchange UTF-8, such as some control characters).
    CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    // CLD2 takes an int length, so a longer text is cut at INT_MAX bytes instead of overflowing.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), length, true, nullptr, 0, languages, percents, scores,
                                            nullptr, &text_bytes, &reliable, &valid_prefix);
    // One refused byte leaves the valid prefix short of the length and discards the guess for the
    // whole text.
    if (valid_prefix < length || languages[0] == CLD2::UNKNOWN_LANGUAGE) return std::nullopt;
    const char* code = CLD2::LanguageCode(languages[0]);
    if (code == nullptr) return std::nullopt;
    // An unreliable guess keeps its code, but its 0.0 fails the filter below.
    return LanguageGuess{code, reliable ? percents[0] / 100.0 : 0.0};
  }
};

}  // namespace

const LanguageDetector& cld2_detector() {
  static const Cld2Detector detector;
  return detector;
}

std::optional<std::string> kept_language(const std::optional<LanguageGuess>& guess) {
  static constexpr std::array<std::string_view, 7> kKept = {"en", "es", "pt", "it", "fr", "de", "nl"};
  // Strictly above: 91 percent passes, 90 does not; the negated comparison also rejects NaN.
  if (!guess || !(guess->confidence > 0.9)) return std::nullopt;
  if (std::find(kKept.begin(), kKept.end(), guess->code) == kKept.end()) return std::nullopt;
  return guess->code;
}

}  // namespace tallyhand::documents
