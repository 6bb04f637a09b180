// Settlement: one account's statement from its state and the run inputs: recoupment, payable,
// minimum payout, carry, and the settlement against an amount already stated.
#pragma once

#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/month.hpp"
#include "royalty/accounts.hpp"
#include "royalty/arith.hpp"
#include "royalty/inputs.hpp"
#include "royalty/outcome.hpp"

namespace tallyhand::royalty {

// The run inputs grouped by the account or pot they concern, in input order within a group, so
// that settling every account costs one look-up per account rather than a pass over all
// inputs. Views into the inputs, which must outlive it.
class InputsByTarget {
 public:
  explicit InputsByTarget(const RunInputs& inputs);

  // The first closing of the account or pot, or null.
  const terms::Closing* closing(std::string_view account) const;
  const terms::PotClosing* pot_closing(std::string_view pot) const;
  std::span<const terms::LedgerEntry* const> ledger_entries(const terms::LedgerTarget& target) const;
  std::span<const terms::StoredAdjustment* const> adjustments(const terms::LedgerTarget& target) const;
  // The account's deals in run order.
  std::span<const terms::Deal* const> deals(std::string_view account) const;
  // The inputs grouped here.
  const RunInputs& inputs() const { return inputs_; }
  // The entry as a statement lists it, with its note when the inputs hold one.
  Booking booking(const terms::LedgerEntry& entry, Exact& exact) const;

 private:
  using Key = std::pair<terms::LedgerTarget::Kind, std::string_view>;
  const RunInputs& inputs_;
  std::map<std::string_view, const terms::Closing*> closings_;
  std::map<std::string_view, const terms::PotClosing*> pot_closings_;
  std::map<Key, std::vector<const terms::LedgerEntry*>> ledger_;
  std::map<Key, std::vector<const terms::StoredAdjustment*>> adjustments_;
  std::map<std::string_view, std::vector<const terms::Deal*>> deals_;
};

// The recoupable part (amount × recoupable) of the entries booked no later than `period.to`
// and, with a prior closing, after its month; summed in list order.
Money booked_since(std::span<const terms::LedgerEntry* const> entries, const base::Period& period,
                   const base::YearMonthParts* closed_through, Exact& exact);

// The entries `booked_since` sums, as bookings, by month and then row id.
std::vector<Booking> bookings_since(const InputsByTarget& by_target, std::span<const terms::LedgerEntry* const> entries,
                                    const base::Period& period, const base::YearMonthParts* closed_through,
                                    Exact& exact);

// Settles one account: the figures of the statement, its payouts, and its lists taken over
// from the state (which is consumed). Raises no problem; overflow marks `exact`.
StatementFigures settle_accounts(const RunInputs& inputs, const base::Period& period, const InputsByTarget& by_target,
                                 std::string_view account, AccountState&& state, Exact& exact);

}  // namespace tallyhand::royalty
