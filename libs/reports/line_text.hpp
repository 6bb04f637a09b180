// The one way code outside the table reader looks at the text fields of a `Line`: as views.
//
// Keys, the stored lines blob and the matcher read a line's texts only through these helpers,
// so that the in-memory form of a text field (a view into the report's TextPool) can change
// without touching them.
#pragma once

#include <optional>
#include <string_view>

namespace tallyhand::reports {

// The text of an optional text field, or nothing when the field is absent. The view lives as
// long as the line does.
template <class Field>
std::optional<std::string_view> text_of(const Field& field) {
  if (!field) return std::nullopt;
  return std::string_view(*field);
}

// The text of an optional text field; an absent field reads as the empty text.
template <class Field>
std::string_view text_or_empty(const Field& field) {
  if (!field) return {};
  return std::string_view(*field);
}

}  // namespace tallyhand::reports
