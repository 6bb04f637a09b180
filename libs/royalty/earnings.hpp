// The earnings stage: every attributed line converted into the label's currency and earned,
// for every account whose deal takes its track, under that deal's rate rules, escalation and
// abatements, or credited to the pot of a profit-split deal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "base/decimal.hpp"
#include "royalty/accounts.hpp"
#include "royalty/arith.hpp"
#include "royalty/deals.hpp"
#include "royalty/inputs.hpp"
#include "royalty/lines.hpp"

namespace tallyhand::royalty {

// The run's accounts, pots and deal counters, set up once the checks pass.
struct RunState {
  // One state per account that has a deal or is the target of an account adjustment.
  std::map<std::string_view, AccountState> accounts;
  // One receipts accumulator per pot named by a profit-split deal.
  std::map<std::string_view, Money> pot_receipts;
  // The same receipts by track and currency: the amount in the currency, and converted.
  std::map<std::string_view, std::map<std::pair<std::string_view, std::string_view>, std::pair<Money, Money>>> pot_lines;
  // Escalation counters, one per distinct deal id; `counter_of[i]` is the counter of deal i.
  std::vector<base::Decimal> counters;
  std::vector<std::size_t> counter_of;
  // The state of each deal's account, by deal index.
  std::vector<AccountState*> account_of;
  // Attributed lines that no deal took.
  std::uint64_t not_taken = 0;
};

// Sets up the accounts (deal accounts in run order, then adjustment targets), the pots and the
// deal counters: a closing's counter sets the deal's counter (a later closing replaces an
// earlier one), then every adjustment's counters are added, whatever its target. Counters of
// deals that are not in the run are ignored.
RunState set_up_run(const RunInputs& inputs, const DealIndex& deals, Exact& exact);

// Earns every attributed line, in the engine's `order` (places in `lines`); see the header
// comment. `currency` is the label's.
void earn_lines(std::span<const AttributedLine> lines, std::span<const std::uint32_t> order, const RunInputs& inputs,
                std::string_view currency,
                DealIndex& deals, RunState& state, Exact& exact);

// Appends, for each royalty deal with escalations, in run order, the progress of its first
// escalation to its account's escalations.
void record_escalation_progress(const DealIndex& deals, RunState& state);

}  // namespace tallyhand::royalty
