// The comparison of the label's own past statements with the statements rebuilt from the same
// reports and contracts: for every stated row, seven figures side by side, whether the account
// matches to the cent, and the likely causes of every difference.
//
// Pure computation over what the caller gathered: no storage, no text. Amounts are rounded to
// the cent (halves to even) before they are compared; rates are compared unrounded within
// 0.0005. The rounding tolerance of an account's net receipts and royalties is one cent per
// breakdown row of its rebuilt statement (at least one cent); that of the other figures one
// cent.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "reports/reconcile_cause.hpp"

namespace tallyhand::reports {

inline constexpr std::array<StatementFigure, 7> kStatementFigures = {
    StatementFigure::gross,           StatementFigure::rate,           StatementFigure::royalty,
    StatementFigure::costs_charged,   StatementFigure::advance_recouped, StatementFigure::balance_carried,
    StatementFigure::amount_paid};

// One optional amount per compared figure, in `kStatementFigures` order.
using FigureValues = std::array<std::optional<base::Decimal>, 7>;

// What the comparison reads of one account's rebuilt statement.
struct RebuiltAccount {
  std::string account;
  std::vector<std::string> deals;      // in the account's order
  std::vector<base::Decimal> bases;    // the `base` of each breakdown row
  base::Decimal earned;
  base::Decimal recouped;
  base::Decimal unrecouped_close;
  base::Decimal due;
};

// One row of the label's statements: the name as written (trimmed) and its figures.
struct StatedRow {
  std::string name;
  FigureValues figures;
};

// What the caller could tie together besides the two sides.
struct ComparisonContext {
  // Stated name (exact text) -> account id.
  std::map<std::string, std::string> names;
  // Deal id -> the deal's contract rate.
  std::map<std::string, base::Decimal> deal_rates;
  // Account id -> the ids of its deals, in deal order: the contract rate of an account whose
  // rebuilt statement names no deal (it earned nothing in the period) or that has none (left
  // empty, such an account has no rate).
  std::map<std::string, std::vector<std::string>> account_deals;
  // (account id, report id) -> what the report brings to the account's gross.
  std::map<std::pair<std::string, std::string>, base::Decimal> report_amounts;
  // Report id -> the report's name.
  std::map<std::string, std::string> report_names;
  // The period's exchange rates as (rate, currency code), in ascending order of rate.
  std::vector<std::pair<base::Decimal, std::string>> fx_rates;
};

struct FigureComparison {
  StatementFigure figure = StatementFigure::gross;
  std::optional<base::Decimal> rebuilt;
  std::optional<base::Decimal> stated;
  std::optional<base::Decimal> difference;  // rebuilt - stated, when both are present

  friend bool operator==(const FigureComparison&, const FigureComparison&) = default;
};

struct AccountComparison {
  std::string name;
  std::optional<std::string> account;  // absent for a name no account carries
  std::array<FigureComparison, 7> figures;
  std::vector<ReconcileCause> causes;  // in the order found
  bool matches = false;
};

struct ComparisonSummary {
  // Stated rows first, in table order, then the rebuilt accounts no row names, in their order.
  std::vector<AccountComparison> accounts;
  std::uint32_t matching = 0;
  // Artists whose every cause is a known one, and artists with a gap left to look at (a cause
  // "unexplained", or none found).
  std::uint32_t explained = 0;
  std::uint32_t unexplained = 0;
  std::uint32_t unknown = 0;
  std::uint32_t missing_theirs = 0;
  // Sum over compared accounts of the absolute difference on amount_paid; an artist without a
  // contract has nothing of ours to compare and is left out.
  base::Decimal total_gap;
  // Handed in by the caller and copied back unchanged.
  std::string currency;
  base::Period period;
};

// The rebuilt value of each compared figure: gross the sum of the breakdown bases, royalty
// `earned`, advance_recouped `recouped`, balance_carried `unrecouped_close`, amount_paid `due`,
// each rounded to the cent; rate the one distinct contract rate of the account's deals found in
// `deal_rates` (none when none or several); costs_charged never has one. Fails only when a sum
// leaves the decimal's range.
std::expected<FigureValues, base::DecimalError> rebuilt_figures(
    const RebuiltAccount& account, const std::map<std::string, base::Decimal>& deal_rates);

// Compares every stated row, then adds the rebuilt accounts that no row names. Fails only when
// an amount, sum, product or quotient leaves the decimal's range: such a comparison is refused
// as a whole rather than answered with a wrong figure.
std::expected<ComparisonSummary, base::DecimalError> sum_figures_by_account(
    const std::vector<RebuiltAccount>& rebuilt, const std::vector<StatedRow>& stated,
    const ComparisonContext& context, std::string currency, base::Period period);

}  // namespace tallyhand::reports
