// What earlier runs and corrections carry into a new computation of a period, selected from the
// statement history already loaded: the exchange rates an issued run recorded, the adjustments
// that corrections carry into a later statement, and what a corrected run already stated.
//
// Two modes use them. A plain run of a period takes the pending adjustments
// (`pot_adjustments_for_run`) and no earlier rates. A recomputation of an issued run R takes
// R's rates first (`previous_fx_rates`), exactly the adjustments R carried
// (`pot_adjustments_for_account`) and, for a reissue, what R's statements stated per account
// (`run_account_due`). None of them touches the store or fails: malformed stored values are
// skipped or read as empty.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "periods/history.hpp"
#include "terms/stored_adjustment.hpp"

namespace tallyhand::periods {

// Currency code -> rate into the label's currency.
using FxRates = std::map<std::string, base::Decimal, std::less<>>;

// References into the history, in history order: corrections in order, then each correction's
// adjustments in list order.
using AdjustmentSelection = std::vector<const terms::StoredAdjustment*>;

// The rates recorded for run `run`: its run group's "fx" first, then the "fx" of each of its
// issued corrections in order; the first value met for a currency wins. An entry counts only
// when its key is three capitals A to Z and its value a text holding a decimal (an exponent
// allowed); anything else is skipped.
FxRates previous_fx_rates(const StatementHistory& history, std::string_view run);

// The adjustments still pending for the next run: those of "next_statement" corrections whose
// id is not taken up yet (a pot adjustment by any run's or reissue's "pot_adjustments", an
// account adjustment by the "adjustments" of a current statement).
AdjustmentSelection pot_adjustments_for_run(const StatementHistory& history, const IssuedStatements& issued);

// The adjustments that run `run` carried: those whose id its current statements list, or the
// "pot_adjustments" of its last reissue (or, without one, of its own run group), looked up in
// every correction whatever its route.
AdjustmentSelection pot_adjustments_for_account(const StatementHistory& history, std::string_view run,
                                                const IssuedStatements& issued);

// The ids of the selected adjustments that target a pot, in selection order.
std::vector<std::string> pot_adjustment_ids(const AdjustmentSelection& selection);

// One engine adjustment per selected one, in order.
std::vector<terms::StoredAdjustment> to_run_adjustments(const AdjustmentSelection& selection);

// The exact sum of "due" over every statement of run `run` and account `account`, replaced ones
// included (an unreadable due counts 0); zero when there is none. Saturates at nothing: a sum too
// large for the decimal keeps the last sum that fitted.
base::Decimal run_account_due(const IssuedStatements& issued, std::string_view run, std::string_view account);

}  // namespace tallyhand::periods
