// Ledger and income entry rows: the "entry" group of "ledger_entry" and "income_entry" rows as
// the store hands them over. The records themselves and their stored JSON forms are the pure
// ones of terms/ledger.hpp; this file adds what reading them from rows needs.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "periods/error.hpp"
#include "store/read.hpp"
#include "terms/ledger.hpp"

namespace tallyhand::periods {

// Reads the "entry" group of the income entry `row_id` with `terms::read_income_entry`. Any
// failure is the unreadable-row error of `row_id` and "income_entry"; the reader's own message
// is dropped.
std::expected<terms::IncomeEntry, PeriodsError> read_income_entry(std::string_view row_id,
                                                                  const nlohmann::json& value);

// The row's group "entry", taken out of the row; nothing when the row has none.
std::optional<nlohmann::json> row_entry_group(store::RowView row);

// Hands `each` every ledger entry that reads, with its row id, in row id order: rows that are
// gone, have no "entry" group or whose entry does not read are passed over. The store's failure,
// or the first failure `each` answers, ends the walk.
std::expected<void, PeriodsError> for_each_ledger_entry(
    store::WorkspaceDb& db,
    const std::function<std::expected<void, PeriodsError>(const std::string& id, const terms::LedgerEntry& entry)>& each);

// The text of the member "distributor" when `value` is an object and that member is a text.
std::optional<std::string> distributor_of(const nlohmann::json& value);

}  // namespace tallyhand::periods
