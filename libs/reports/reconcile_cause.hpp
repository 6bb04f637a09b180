// The likely cause of a difference between the label's own past statement and the figures
// rebuilt from the same reports, as the reconciliation finds it, reports it and stores it. Each
// kind is stored under its code ("missing_report", ..., "unexplained").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/decimal.hpp"

namespace tallyhand::reports {

// The seven figures compared, in the order of every artist's lines.
enum class StatementFigure : std::uint8_t {
  gross,
  rate,
  royalty,
  costs_charged,
  advance_recouped,
  balance_carried,
  amount_paid,
};

// "gross", "rate", "royalty", "costs_charged", "advance_recouped", "balance_carried",
// "amount_paid".
constexpr std::string_view figure_code(StatementFigure figure) {
  constexpr std::string_view codes[] = {"gross",           "rate",           "royalty",    "costs_charged",
                                        "advance_recouped", "balance_carried", "amount_paid"};
  return codes[static_cast<std::size_t>(figure)];
}

// A report of ours for the account that the label's statement does not count.
struct MissingReport {
  std::string report;  // report id
  std::string name;    // the report's name, or its id when it has none
  base::Decimal amount;
};
// The label's statement counts this much more in receipts: a report we do not have.
struct ReportNotImported {
  base::Decimal amount;
};
// The label applied another rate than the contract's.
struct RateDiffers {
  base::Decimal theirs;    // fraction
  base::Decimal contract;  // fraction
  std::string deal;
};
// A cost or advance recouped on one side only (may be negative).
struct CostNotCharged {
  base::Decimal amount;
};
// Rounding row by row.
struct Rounding {
  base::Decimal amount;
};
// The label's figure implies another exchange rate than the period's.
struct CurrencyRate {
  std::string currency;
  base::Decimal rate;
};
// A gap on one figure that nothing explains.
struct Unexplained {
  StatementFigure figure = StatementFigure::gross;
  base::Decimal amount;
};

using ReconcileCause =
    std::variant<MissingReport, ReportNotImported, RateDiffers, CostNotCharged, Rounding, CurrencyRate, Unexplained>;

// The stored code of the cause's kind.
constexpr std::string_view cause_code(const ReconcileCause& cause) {
  constexpr std::string_view codes[] = {"missing_report", "report_not_imported", "rate_differs", "cost_not_charged",
                                        "rounding",       "currency_rate",       "unexplained"};
  return codes[cause.index()];
}

}  // namespace tallyhand::reports
