/*
 * Gathers the parts a statement's royalty line is made of, and picks the exchange rates worth
 * showing beside them. A caller first groups the run's lines into currencies per report, then
 * narrows the period's rates to one statement, and hands those rates to the function that builds
 * the workings. The two questions the record answers about itself depend on fields filled there.
 */
#include "statement/workings.hpp"

#include <algorithm>

namespace tallyhand::statement {
namespace {

using base::Decimal;

// An amount whose addition fails is skipped, and later ones are still tried.
void accumulate(Decimal& sum, const Decimal& amount) {
  if (auto added = sum.add(amount)) sum = *added;
}

}  // namespace

bool StatementWorkings::shows_parts() const {
  // Kinds are counted, not entries: three profit shares alone make 1 and show no parts, while
  // detail rows with one profit share make 2 and do.
  const int kinds = (has_detail ? 1 : 0) + (pots.empty() ? 0 : 1) + (paid_to_others.is_zero() ? 0 : 1) +
                    (adjusted ? 1 : 0);
  return kinds > 1;
}

// Three rows of 0.004 show the case: the exact 0.012 rounds to 0.01, but the printed rows add up
// to 0.00.
bool StatementWorkings::rounding_differs() const { return has_detail && detail.round(2) != detail_as_printed; }

StatementWorkings statement_workings(const royalty::StatementFigures& figures,
                                     std::span<const royalty::PotFigures> pots, std::vector<std::string> paid_to,
                                     std::vector<RateUsed> rates) {
  StatementWorkings workings;
  workings.has_detail = !figures.breakdown.empty();
  for (const royalty::BreakdownRow& row : figures.breakdown) {
    accumulate(workings.detail, row.royalty);
    accumulate(workings.detail_as_printed, row.royalty.round(2));
  }
  for (const royalty::ProfitShare& share : figures.profit_shares) {
    accumulate(workings.profit_shares, share.amount);
    PotWorkings entry{share.pot, share.share, share.amount, std::nullopt};
    const auto pot = std::ranges::find(pots, share.pot, &royalty::PotFigures::pot);
    // The pot's figures are copied, so the record does not depend on the caller's span.
    if (pot != pots.end()) entry.pot = *pot;
    workings.pots.push_back(std::move(entry));
  }
  workings.paid_to_others = figures.paid_to_others;
  // The names are kept only beside an amount, so a zero total never comes with a list of
  // contracts.
  if (!workings.paid_to_others.is_zero()) workings.paid_to = std::move(paid_to);
  if (!figures.adjustments.empty()) workings.adjusted = figures.adjusted;
  workings.earned = figures.earned;
  // The rates were taken by value, so sorting leaves the caller's list as it was.
  std::ranges::sort(rates, {}, &RateUsed::currency);
  workings.rates = std::move(rates);
  return workings;
}

ReportCurrencies report_currencies(std::span<const royalty::RunLine> lines) {
  ReportCurrencies currencies;
  for (const royalty::RunLine& line : lines) currencies[line.report].insert(line.currency);
  return currencies;
}

std::vector<RateUsed> statement_rates(const royalty::StatementFigures& figures, const ReportCurrencies& currencies,
                                      std::span<const RateUsed> period_rates, std::string_view currency) {
  // The set drops currencies shared by several reports and keeps the rest sorted, which is what
  // puts the result in ascending order.
  std::set<std::string> used;
  for (const royalty::Provenance& report : figures.provenance) {
    const auto found = currencies.find(report.report);
    // A report with no lines in the map adds nothing.
    if (found != currencies.end()) used.insert(found->second.begin(), found->second.end());
  }
  std::vector<RateUsed> rates;
  for (const std::string& code : used) {
    if (code == currency) continue;
    const auto rate = std::ranges::find(period_rates, code, &RateUsed::currency);
    if (rate != period_rates.end()) rates.push_back(*rate);
  }
  return rates;
}

}  // namespace tallyhand::statement
