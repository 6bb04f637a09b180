// The exchange rates the label entered, by month of sale, for the figures that bring amounts of
// several currencies together outside a statement run (the catalogue, the yearly report): an
// amount in another currency is converted at the rate the label gave for its month, and one whose
// month has no rate stays in its own currency, never added to the others.
//
// A month an issued run covers takes the rates that run recorded (its own, then its corrections',
// as the run's recomputation takes them); any other month the rate rows of the table "fx_rate"
// whose months include it and that convert into the label's currency (a row that names no "to"
// does; one without "period_to" spans six months). Of several rows for one currency and month the
// first in row id order counts. Rows that do not read, and rates of zero or below, are passed
// over: a figure shown in its own currency is the worst that comes of them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/error.hpp"
#include "periods/history.hpp"
#include "store/db.hpp"

namespace tallyhand::statement_run {

class LabelRates {
 public:
  // The runs' rates from `history`, and the rate rows of the workspace; fails only when the store
  // does.
  static std::expected<LabelRates, periods::PeriodsError> load(store::WorkspaceDb& db,
                                                               const periods::StatementHistory& history,
                                                               std::string_view label_currency);

  const std::string& label_currency() const { return label_; }

  // The rate of `currency` into the label's currency for a sale of `month`; none for the label's
  // own currency and for a month the label gave no rate for.
  std::optional<base::Decimal> rate(std::string_view currency, const base::YearMonthParts& month) const;

  // `amount` of `currency` sold in `month` in the label's currency: itself for the label's
  // currency, converted at the month's rate, or none when there is no rate (or the product does
  // not fit the decimal).
  std::optional<base::Decimal> convert(const base::Decimal& amount, std::string_view currency,
                                       const base::YearMonthParts& month) const;

 private:
  struct Window {
    base::Period months;
    std::string currency;
    base::Decimal rate;
  };
  std::string label_;
  std::vector<Window> issued_;   // what issued runs recorded, which wins
  std::vector<Window> entered_;  // the rate rows, in row id order
};

}  // namespace tallyhand::statement_run
