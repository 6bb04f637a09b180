/*
 * Rebuilds a name in one pass from folded letters and digits, writing a separating space only once
 * another kept character follows.
 */
#include "reports/name_normal_form.hpp"

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {

std::string normalise_name(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (!is_alphanumeric(c)) {
      // Stays false while nothing has been written, so leading separators leave no space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    const auto lowered = lower_case_of(c);  // held here: the loop reads into it
    for (const char32_t letter : lowered.view()) append_utf8(out, fold_accent(letter));
  }
  return out;
}

}  // namespace tallyhand::reports
