// How a statement's royalty line is reached from the detail it prints: the detail's exact total
// and the total of its rows as each is printed (to the cent), the profit shares with the figures
// of each pot, the royalties paid to other contracts out of this account's, the corrections of
// earlier statements carried in, and the exchange rate of each currency its lines were in.
//
// One record for the statement document and for the statement page, so that both show the same
// parts of the same figures. Everything comes from what the run computed; nothing is worked out
// again here but sums. Pure: reads nothing and cannot fail (a sum beyond the decimal's range,
// which no statement comes near, keeps the last sum that fitted).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"

namespace tallyhand::statement {

// One profit share of the statement with the figures of its pot for the period: its receipts,
// the costs taken off, the deficit brought in and what was left to share. `pot` is absent when
// the pot's figures are not known (an issued statement whose pot no longer reads the same).
struct PotWorkings {
  std::string id;        // the pot id
  base::Decimal share;   // this account's share of the pot's profit
  base::Decimal amount;  // what that share gave this account
  std::optional<royalty::PotFigures> pot;
};

// The rate a currency of the statement's lines was converted at: 1 `currency` = `rate` in the
// statement's currency.
struct RateUsed {
  std::string currency;
  base::Decimal rate;

  friend bool operator==(const RateUsed&, const RateUsed&) = default;
};

struct StatementWorkings {
  base::Decimal detail;             // the exact sum of the detail's royalties
  base::Decimal detail_as_printed;  // the sum of the same royalties each rounded to the cent
  bool has_detail = false;          // the statement has detail rows
  base::Decimal profit_shares;      // the exact sum of its profit shares
  base::Decimal paid_to_others;     // royalties of contracts paid out of this account's
  std::vector<std::string> paid_to;           // the names of those contracts, in order
  std::optional<base::Decimal> adjusted;      // when corrections of earlier statements are carried
  base::Decimal earned;                       // the royalty line
  std::vector<PotWorkings> pots;              // one per profit share, in order
  std::vector<RateUsed> rates;                // ascending currency

  // The royalty line gathers more than one kind of part (detail rows, profit shares, royalties
  // paid to others, corrections), so the statement shows how they add up to it.
  bool shows_parts() const;
  // The rows as printed, each rounded to the cent, add up to another amount than the exact total
  // printed under them (both rounded to the cent).
  bool rounding_differs() const;
};

// The workings of one account's statement. `pots` are the period's pots (the outcome's); a profit
// share whose pot is not among them has no pot figures. `paid_to` and `rates` are taken as given.
StatementWorkings statement_workings(const royalty::StatementFigures& figures,
                                     std::span<const royalty::PotFigures> pots, std::vector<std::string> paid_to,
                                     std::vector<RateUsed> rates);

// The currencies of each report's lines, by report id.
using ReportCurrencies = std::map<std::string, std::set<std::string>, std::less<>>;
ReportCurrencies report_currencies(std::span<const royalty::RunLine> lines);

// The rates of `period_rates` whose currency is among the lines of the reports the statement's
// figures come from (its provenance), `currency` (the statement's own) left out; in ascending
// currency. A currency the period has no rate for is not listed.
std::vector<RateUsed> statement_rates(const royalty::StatementFigures& figures, const ReportCurrencies& currencies,
                                      std::span<const RateUsed> period_rates, std::string_view currency);

// The entries of a currency-to-rate map as rates, in the map's order.
template <class Map>
std::vector<RateUsed> rates_of(const Map& rates) {
  std::vector<RateUsed> list;
  for (const auto& [currency, rate] : rates) list.push_back({std::string(currency), rate});
  return list;
}

}  // namespace tallyhand::statement
