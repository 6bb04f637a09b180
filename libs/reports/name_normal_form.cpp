#include "reports/name_normal_form.hpp"

#include "reports/normalise.hpp"
#include "reports/unicode.hpp"

namespace tallyhand::reports {
namespace {

char32_t folded_letter(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'í': case U'î': case U'ï': return U'i';
    case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

}  // namespace

std::string normalise_name(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (!is_alphanumeric(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    const auto lowered = lower_case_of(c);  // held here: the loop reads into it
    for (const char32_t letter : lowered.view()) append_utf8(out, folded_letter(letter));
  }
  return out;
}

}  // namespace tallyhand::reports
