// Sharing money out: the pots' results shared among their profit-split deals, and what an
// account is due shared among the payees of its deal, exact to the cent.
#pragma once

#include <span>
#include <vector>

#include "base/month.hpp"
#include "royalty/accounts.hpp"
#include "royalty/arith.hpp"
#include "royalty/deals.hpp"
#include "royalty/earnings.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"
#include "royalty/settlement.hpp"

namespace tallyhand::royalty {

// The pot stage, for every pot in ascending id order: costs booked since its last closing, the
// deficit brought forward plus its adjustments, and the net result; a positive result is
// shared among the pot's profit-split deals (in run order, a row even for 0) and joins the
// gross earnings of each deal's account; a negative one becomes the pot's closing deficit.
std::vector<PotFigures> share_pots(const base::Period& period,
                                   const InputsByTarget& by_target, const DealIndex& deals, RunState& state,
                                   Exact& exact);

// The payouts of `amount` to the beneficiaries of `deal`, in their order: each product cut to
// whole cents toward zero, then the leftover cents handed out one each by largest remainder
// (ties by payee id bytes, then listing order) while at least a cent is left. A payee listed
// more than once shows the share of its last listing. No beneficiaries: no payouts.
std::vector<Payout> share_payouts(const Money& amount, const terms::Deal& deal, Exact& exact);

}  // namespace tallyhand::royalty
