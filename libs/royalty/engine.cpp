/*
 * Chains the stages of one period's run, each working on what the earlier ones left. Attribution
 * yields lines that point into the inputs and the deal index, so both must outlive them. The
 * checks come before any account state exists. Earnings, pots and settlement then share one
 * `RunState` and one `Exact`, and a failure at any point returns an error in place of a partial
 * outcome.
 */
#include "royalty/engine.hpp"

#include <fmt/core.h>

#include "royalty/arith.hpp"
#include "royalty/checks.hpp"
#include "royalty/deals.hpp"
#include "royalty/earnings.hpp"
#include "royalty/lines.hpp"
#include "royalty/pots.hpp"
#include "royalty/settlement.hpp"

namespace tallyhand::royalty {

std::string RoyaltyError::message() const {
  if (kind_ == Kind::overflow) {
    return "the royalty figures cannot be computed: a figure is too large to compute exactly";
  }
  return fmt::format("the royalty figures cannot be computed: {} {} in the inputs", problems_.size(),
                     problems_.size() == 1 ? "problem" : "problems");
}

namespace {

// Zero counts are dropped and the order is fixed: 4, 0 and 2 give `outside_period` 4, then `split`
// 2.
std::vector<LineCount> counts_of(std::uint64_t outside_period, std::uint64_t not_taken, std::uint64_t split) {
  std::vector<LineCount> counts;
  if (outside_period != 0) counts.push_back({CountKind::outside_period, outside_period});
  if (not_taken != 0) counts.push_back({CountKind::not_taken, not_taken});
  if (split != 0) counts.push_back({CountKind::split, split});
  return counts;
}

}  // namespace

std::expected<RoyaltyOutcome, RoyaltyError> compute_royalties(const base::Period& period, std::string_view currency,
                                                              const RunInputs& inputs) {
  DealIndex deals(inputs.deals);

  // An overflow here, from splitting an album line, returns before the checks, so it is reported
  // without any input problems.
  auto attributed = attribute_period(period, inputs, deals);
  if (!attributed) return std::unexpected(RoyaltyError::overflow());

  std::vector<RoyaltyProblem> problems =
      check_run_inputs(inputs, period, currency, attributed->lines, inputs.adjustments, deals);
  if (!problems.empty()) return std::unexpected(RoyaltyError::from_problems(std::move(problems)));

  Exact exact;
  RunState state = set_up_run(inputs, deals, exact);
  earn_lines(attributed->lines, attributed->order, inputs, currency, deals, state, exact);
  record_escalation_progress(deals, state);

  const InputsByTarget by_target(inputs);
  RoyaltyOutcome outcome;
  // Must precede the loop below, which moves each account's state out of `state`.
  outcome.pots = share_pots(period, by_target, deals, state, exact);
  outcome.statements.reserve(state.accounts.size());
  for (auto& [account, account_state] : state.accounts) {
    outcome.statements.push_back(settle_accounts(inputs, period, by_target, account, std::move(account_state), exact));
  }
  // The single overflow test for every stage given `exact`; the statements and pots built so far
  // are discarded.
  if (exact.overflowed()) return std::unexpected(RoyaltyError::overflow());

  outcome.counts = counts_of(attributed->outside_period, state.not_taken, attributed->split);
  outcome.left_out = std::move(attributed->left_out);
  outcome.period = period;
  return outcome;
}

}  // namespace tallyhand::royalty
