// Texts for report lines built by hand in tests: held in one pool that lives as long as the test
// program, so that such lines may be kept and compared anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reports/texts.hpp"

namespace tallyhand::reports::testing {

inline Text text(std::string_view characters) {
  static TextPool pool;
  return pool.intern(characters);
}

inline OptionalText optional_text(const std::optional<std::string>& characters) {
  return characters ? OptionalText(text(*characters)) : OptionalText();
}

}  // namespace tallyhand::reports::testing
