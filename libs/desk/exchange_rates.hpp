// Exchange rates ("rates.set"): the rate of one foreign currency to the label's currency over a
// window of months, a row of the record table "fx_rate":
//
//   id     "fx-" + the first month "YYYY-MM" + "-" + the currency, e.g. fx-2025-07-USD
//   group  "rate": {"currency": "USD", "rate": "1.25", "period_from": "2025-07",
//                   "period_to": "2025-12", "to": "EUR", "correction": "corr-..."}
//
// Two rates for one currency and one first month share the row: the later write replaces the
// group. A rate for months that no statement has closed is simply stored. A rate reaching into
// closed months is taken only under an open correction of exactly that run, for a currency the
// run did not convert already; it then names the correction. Refusals are the `SettingsRefused`
// periods error with "same_currency", "bad_rate" or "period_issued"; nothing is written on any
// refusal or failure, the one commit being the last step.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/authored.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"
#include "store/read.hpp"
#include "terms/values.hpp"

namespace tallyhand::desk {

// A rate as the operation layer hands it over: a checked currency code, the text the user
// typed, and the window's first and last month.
struct RateRequest {
  terms::CurrencyCode currency;
  std::string rate;
  base::YearMonthParts from;
  base::YearMonthParts to;
};

// The row id the request writes.
std::string fx_rate_row_id(const RateRequest& request);

// The typed rate, read strictly: white space around it is dropped; then only ASCII digits and at
// most one ".", neither first nor last; a value above 0 with at most 6 digits after the point as
// written. Nothing for any other text ("1,25", "-1", "0.000", "1e3", "2.", ".5", "0.0000001").
std::optional<base::Decimal> read_rate_text(std::string_view text);

// The decimal in plain notation without trailing zeros after the point (1.2500 is "1.25", 2.0
// is "2").
std::string plain_rate_text(const base::Decimal& rate);

// Writes the rate and answers its row id.
std::expected<std::string, periods::PeriodsError> set_fx_rate(store::WorkspaceDb& db,
                                                              const periods::Authoring& authoring,
                                                              const RateRequest& request);

// The id of the open correction under which a rate for closed months may be written, or
// nothing when it may not: the window must be exactly an issued run's period, the run must have
// an open correction, its statements must not have converted the currency, and, when the run
// kept no "fx" record of its rates, no stored rate that its statements used may cover the window.
std::expected<std::optional<std::string>, periods::PeriodsError> correction_for_rate(store::WorkspaceDb& db,
                                                                                     const RateRequest& request);

// The "rate" group of a stored exchange-rate row; nothing when the row has none.
std::optional<nlohmann::json> stored_rate_group(const store::RowView& row);

// Whether a stored "rate" group covers the request's window as a rate that issued statements
// used. It covers the window when its "period_to" is the text of the request's last month or,
// without a text "period_to", when the window is six months long; it blocks unless it names a
// "correction" (a rate written under a correction may be replaced under it).
bool stored_rate_blocks(const RateRequest& request, const nlohmann::json& group);

}  // namespace tallyhand::desk
