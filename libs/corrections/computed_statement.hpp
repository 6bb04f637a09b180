// The recomputation of an issued statement run, as the correction preview, issuing and the run
// summary use it: what the accounts and pots of the run would state today, which of them moved,
// the notes that say why, the blockers, and the route a correction of the run takes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "periods/history.hpp"
#include "periods/stored_runs.hpp"
#include "royalty/outcome.hpp"
#include "royalty/problem.hpp"
#include "statement/row_values.hpp"
#include "statement/workings.hpp"
#include "statement_run/correction_lookups.hpp"
#include "terms/closings.hpp"
#include "terms/terms.hpp"

namespace tallyhand::corrections {

// What a counter change adds in the next statement: after - before of one deal's counter.
struct CounterDelta {
  std::string deal;
  base::Decimal delta;

  friend bool operator==(const CounterDelta&, const CounterDelta&) = default;
};

// One account whose statement a correction moves.
struct AccountCorrection {
  std::string account;
  std::string name;
  std::vector<statement::CounterChange> counts;  // in the order of the recomputed escalations
  std::vector<CounterDelta> counter_deltas;      // next statement only, one per entry of `counts`
  std::optional<periods::IssuedStatement> issued;  // the run's statement of the account, if any
  statement::StatedFigures before;                 // zeros without `issued`
  statement::StatedFigures after;
  std::optional<base::Decimal> stated;       // reissue only
  std::optional<base::Decimal> due_now;      // reissue only
  std::optional<base::Decimal> over_stated;  // reissue only
  std::optional<base::Decimal> adjustment;   // next statement only: earned to carry
  std::optional<base::Period> step_crossed;  // next statement only, when counters moved
  bool figures_changed = false;              // false: listed for its counters (or quantities) only
};

// What issuing reads of the period's run inputs besides the outcome.
struct RunInputsView {
  std::vector<terms::Deal> deals;                    // for the statements' contract references
  std::vector<periods::IssuedCorrection> corrections;  // whose stored adjustments the run takes up
  std::map<std::string, std::string> report_names;   // report id -> name
  std::map<std::string, std::string> chained_from;   // account -> the statement its closing comes from
  std::vector<std::string> pot_adjustment_ids;       // the pot adjustments taken up, in order
  std::map<std::string, base::Decimal> fx_rates;     // currency -> the rate the recomputation used
  statement::ReportCurrencies report_currencies;      // the currencies of each report's lines
};

// The recomputed run. `next_statement` is the route: true when a later period was issued, so a
// correction becomes adjustments that the next statement carries; false, the corrected
// statements are issued again.
struct ComputedStatement {
  std::string run;
  nlohmann::json run_group;  // the run's stored "run" group
  base::Period period;
  RunInputsView inputs;
  std::vector<royalty::RoyaltyProblem> problems;  // when the engine gave no outcome
  std::vector<AccountCorrection> accounts;        // in the outcome's order of accounts
  std::vector<statement::PotChange> pot_changes;  // in the outcome's order of pots
  std::vector<std::string> stale_pins;            // ascending deal id
  std::vector<nlohmann::json> changes;            // notes, in the order they were made
  std::vector<nlohmann::json> gate;               // check items, then the blockers
  std::string currency;                           // the label's
  std::optional<periods::OpenCorrection> draft;   // the run's open correction
  std::optional<royalty::RoyaltyOutcome> outcome;  // absent when the engine reported problems
  std::uint64_t unchanged = 0;
  std::uint64_t later_costs = 0;
  terms::TextSet reports;  // the reports whose lines the recomputation used
  terms::TextSet income;   // the income entries of the period it used
  bool next_statement = false;
};

}  // namespace tallyhand::corrections
