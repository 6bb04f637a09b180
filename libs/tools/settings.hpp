// The two label settings that the operation layer reads itself: the program level the
// workspace requires, and the label's currency.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "periods/error.hpp"
#include "store/db.hpp"

namespace tallyhand::tools {

// The lowest level: what every workspace requires.
inline constexpr std::uint32_t kBaseLevel = 1;
// The highest level this program accepts; a workspace that requires more refuses every write
// but the two exports.
inline constexpr std::uint32_t kSupportedLevel = 4;

// The number N of a setting id "workspace.needs." followed by N (an optional "+", then decimal
// digits only, fitting 32 bits); nothing for any other id.
std::optional<std::uint32_t> workspace_needs_level(std::string_view row_id) noexcept;

// The program level the workspace requires: the highest N among the ids of table "setting" of
// the form "workspace.needs.N", deleted rows included; 1 when there is none. One query; fails
// only on a database error.
std::expected<std::uint32_t, periods::PeriodsError> workspace_needs(store::WorkspaceDb& db);

// The label's currency: the setting "label.currency" when it is a text, "EUR" when it is absent
// or not a text. A text that is not exactly three capitals A to Z is the unreadable-row error of
// row "label.currency" of table "setting".
std::expected<std::string, periods::PeriodsError> label_currency(store::WorkspaceDb& db);

}  // namespace tallyhand::tools
