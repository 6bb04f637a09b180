// Workspace settings and exchange-rate rows.
//
// A setting is a row of table "setting" whose row id is the setting's key ("label.currency",
// "statements.period", ...) and whose group "value" holds the setting as {"v": <any JSON>}.
// An exchange rate is a row of table "fx_rate" whose group "rate" holds
//
//   {"currency": "USD", "to": "EUR", "period_from": "2024-01", "period_to": "2024-06",
//    "rate": "0.92"}
//
// Which rows apply to a period, and what a missing "to" or month means, is for the run-input
// loading; the two decoders here read "currency" and "rate" and report a row they cannot read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/read.hpp"
#include "terms/dates.hpp"
#include "terms/values.hpp"

namespace tallyhand::periods {

// The setting `key`: nothing when the table has no such row, when the row is deleted (a
// deleted setting is no longer in force, whatever groups the store still keeps for it) or when
// it has no group "value"; JSON null when the group is not an object or has no member "v";
// otherwise a copy of "v", of whatever type. Store errors are returned unchanged. Reads one
// row; never writes.
std::expected<std::optional<nlohmann::json>, store::StoreError> read_setting(store::WorkspaceDb& db,
                                                                             std::string_view key);

// The label's currency: the setting "label.currency" when it is a text, "EUR" when it is absent
// or not a text. A text that is not exactly three capitals A to Z is the unreadable-row error of
// row "label.currency" of table "setting"; a store failure is `Store`.
std::expected<std::string, PeriodsError> label_currency(store::WorkspaceDb& db);

// The column groups of a setting row that holds `value`: {"value": {"v": value}}.
store::Groups setting_groups(nlohmann::json value);

// The "currency" of the exchange-rate row `row_id`, three ASCII capitals; anything else (lower
// case, four letters, null, a number) is the unreadable-row error of `row_id` and "fx_rate".
std::expected<terms::CurrencyCode, PeriodsError> read_fx_rate_currency(std::string_view row_id,
                                                                       const nlohmann::json& value);

// The "rate" of the exchange-rate row `row_id`, a decimal carried in a JSON string; a JSON
// number or a text that is not a decimal is the unreadable-row error of `row_id` and "fx_rate".
std::expected<base::Decimal, PeriodsError> read_fx_rate_value(std::string_view row_id, const nlohmann::json& value);

// The group "rate" of an exchange-rate row: the months as "YYYY-MM", the rate as a decimal text
// keeping its scale.
nlohmann::json fx_rate_to_json(const terms::CurrencyCode& currency, const terms::CurrencyCode& to,
                               terms::YearMonth period_from, terms::YearMonth period_to, const base::Decimal& rate);

}  // namespace tallyhand::periods
