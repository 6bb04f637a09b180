// The checks of a period's run inputs, made before any money is computed.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/month.hpp"
#include "royalty/deals.hpp"
#include "royalty/inputs.hpp"
#include "royalty/lines.hpp"
#include "royalty/problem.hpp"

namespace tallyhand::royalty {

// Every problem found in the inputs, in the problem order and without duplicates; empty when
// the inputs pass. Checks, in this order: the stored adjustments (unknown pot, account without
// deal, counter of a deal the account does not have), the period's direction, each deal (shares
// adding up to exactly 1, the same beneficiaries within an account, the same scope and at most a
// whole share within a pot, a catch-all rule, at most one escalation, a usable paid-from
// source), the prior closings (one per account and per pot, each ending the month before the
// period), and the attributed lines (a track, no two deals of one account taking a track with
// the same precedence, no paid-from deal earning above its source, an exchange rate for every
// foreign currency). `currency` is the label's currency; `lines` are the period's attributed
// lines in the engine's order.
std::vector<RoyaltyProblem> check_run_inputs(const RunInputs& inputs, const base::Period& period,
                                             std::string_view currency, std::span<const AttributedLine> lines,
                                             std::span<const terms::StoredAdjustment> adjustments, DealIndex& deals);

}  // namespace tallyhand::royalty
