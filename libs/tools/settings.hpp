// The two label settings that the operation layer reads itself: the program level the
// workspace requires, and the label's currency.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "periods/error.hpp"
#include "periods/label_settings.hpp"
#include "periods/settings.hpp"
#include "store/db.hpp"
#include "tools/error.hpp"

namespace tallyhand::tools {

// The levels and the reading of requirement rows belong to the label settings of the period
// layer; a workspace that requires more than kSupportedLevel refuses every write but the two
// exports.
using periods::kBaseLevel;
using periods::kSupportedLevel;
using periods::workspace_needs_level;

// `periods::workspace_needs` with its store failure as the periods error the operation layer
// reports.
std::expected<std::uint32_t, periods::PeriodsError> workspace_needs(store::WorkspaceDb& db);

// The label's currency (periods/settings.hpp): "EUR" when the label has set none; a stored text
// that is not three capitals is the unreadable-row error of the "label.currency" setting.
using periods::label_currency;

// The currency of an operation: without one given, the label's; a given one must be three
// capitals ("bad_input" "a currency is three capitals") and the label's ("currency_changed").
std::expected<std::string, ToolError> operation_currency(store::WorkspaceDb& db, const std::optional<std::string>& given);

}  // namespace tallyhand::tools
