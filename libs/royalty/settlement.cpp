#include "royalty/settlement.hpp"

#include <algorithm>
#include <tuple>

#include "royalty/pots.hpp"

namespace tallyhand::royalty {

using base::Decimal;

namespace {

template <typename Map>
auto span_of(const Map& map, const typename Map::key_type& key)
    -> std::span<const typename Map::mapped_type::value_type> {
  const auto found = map.find(key);
  if (found == map.end()) return {};
  return found->second;
}


// What the account brings from its prior closing, the ledger amounts booked since, and the
// unrecouped balance they open the period with.
void open_balance(const base::Period& period, const InputsByTarget& by_target, const terms::LedgerTarget& target,
                  StatementFigures& figures, Exact& exact) {
  const terms::Closing* closing = by_target.closing(figures.account);
  if (closing != nullptr) {
    figures.brought_forward = closing->unrecouped;
    figures.carried_open = closing->carried;
  }
  const auto entries = by_target.ledger_entries(target);
  const base::YearMonthParts* through = closing ? &closing->through : nullptr;
  figures.booked = booked_since(entries, period, through, exact);
  figures.bookings = bookings_since(by_target, entries, period, through, exact);
  figures.unrecouped_open = exact.add(figures.brought_forward, figures.booked);
}

// The adjustments carried into the account, and the period's earnings with them.
void add_adjustments(const InputsByTarget& by_target, const terms::LedgerTarget& target, StatementFigures& figures,
                     Exact& exact) {
  for (const terms::StoredAdjustment* adjustment : by_target.adjustments(target)) {
    figures.adjustments.push_back({adjustment->id, adjustment->of_period, adjustment->earned});
    exact.accumulate(figures.adjusted, adjustment->earned);
  }
  figures.earned = exact.add(exact.sub(figures.gross_earned, figures.paid_to_others), figures.adjusted);
}

// What the earnings recoup of the unrecouped balance, what is left of it, and what is payable.
void recoup(StatementFigures& figures, Exact& exact) {
  const Decimal zero;
  if (figures.earned <= zero) {
    figures.recouped = zero;
    figures.unrecouped_close = exact.sub(figures.unrecouped_open, figures.earned);
  } else {
    // A credit (negative balance) makes `recouped` negative: it is paid out with the earnings.
    figures.recouped = std::min(figures.earned, figures.unrecouped_open);
    figures.unrecouped_close = exact.sub(figures.unrecouped_open, figures.recouped);
  }
  const Money left = exact.sub(figures.earned, figures.recouped);
  figures.payable = zero < left ? left.round(2) : zero;
}

// The lowest minimum payout of the account's deals; 0 without deals.
Money minimum_payout(std::span<const terms::Deal* const> deals) {
  if (deals.empty()) return Money();
  Money minimum = deals.front()->min_payout;
  for (const terms::Deal* deal : deals) minimum = std::min(minimum, deal->min_payout);
  return minimum;
}

// The total payable with what was carried: due when it reaches the minimum, carried otherwise.
void apply_minimum(const Money& total, const Money& minimum, StatementFigures& figures) {
  if (total < minimum) {
    figures.due = Money();
    figures.carried = total;
  } else {
    figures.due = total;
    figures.carried = Money();
  }
}

// The settlement against the amount an earlier statement stated for the account.
Settlement settle_against(const Money& stated, const Money& total, const Money& minimum,
                          const StatementFigures& figures, Exact& exact) {
  const Decimal zero;
  const Money difference = exact.sub(total, stated);
  Settlement settlement{stated, zero, zero, zero, figures.unrecouped_close};
  if (difference < zero) {
    settlement.over_stated = -difference;
    // The amount stated too much joins the unrecouped balance, recouped from later earnings.
    settlement.unrecouped_close = exact.sub(figures.unrecouped_close, difference);
  } else if (difference < minimum) {
    settlement.carried = difference;
  } else {
    settlement.due_now = difference;
  }
  return settlement;
}

}  // namespace

InputsByTarget::InputsByTarget(const RunInputs& inputs) : inputs_(inputs) {
  for (const terms::Closing& closing : inputs.closings) closings_.try_emplace(closing.account, &closing);
  for (const terms::PotClosing& closing : inputs.pot_closings) pot_closings_.try_emplace(closing.pot, &closing);
  for (const terms::LedgerEntry& entry : inputs.ledger_entries) {
    ledger_[{entry.target.kind, entry.target.id}].push_back(&entry);
  }
  for (const terms::StoredAdjustment& adjustment : inputs.adjustments) {
    adjustments_[{adjustment.target.kind, adjustment.target.id}].push_back(&adjustment);
  }
  for (const terms::Deal& deal : inputs.deals) deals_[deal.account].push_back(&deal);
}

const terms::Closing* InputsByTarget::closing(std::string_view account) const {
  const auto found = closings_.find(account);
  return found == closings_.end() ? nullptr : found->second;
}

const terms::PotClosing* InputsByTarget::pot_closing(std::string_view pot) const {
  const auto found = pot_closings_.find(pot);
  return found == pot_closings_.end() ? nullptr : found->second;
}

std::span<const terms::LedgerEntry* const> InputsByTarget::ledger_entries(const terms::LedgerTarget& target) const {
  return span_of(ledger_, Key{target.kind, target.id});
}

std::span<const terms::StoredAdjustment* const> InputsByTarget::adjustments(const terms::LedgerTarget& target) const {
  return span_of(adjustments_, Key{target.kind, target.id});
}

std::span<const terms::Deal* const> InputsByTarget::deals(std::string_view account) const {
  return span_of(deals_, account);
}

Money booked_since(std::span<const terms::LedgerEntry* const> entries, const base::Period& period,
                   const base::YearMonthParts* closed_through, Exact& exact) {
  Money booked;
  for (const terms::LedgerEntry* entry : entries) {
    if (period.to < entry->booked) continue;
    if (closed_through != nullptr && !(*closed_through < entry->booked)) continue;
    exact.accumulate(booked, exact.mul(entry->amount, entry->recoupable.value()));
  }
  return booked;
}

Booking InputsByTarget::booking(const terms::LedgerEntry& entry, Exact& exact) const {
  Booking booking{"", "", entry.kind, entry.booked, entry.amount, entry.recoupable.value(),
                  exact.mul(entry.amount, entry.recoupable.value())};
  const std::span<const terms::LedgerEntry> all = inputs_.ledger_entries;
  if (!all.empty() && &entry >= all.data() && &entry < all.data() + all.size()) {
    const auto index = static_cast<std::size_t>(&entry - all.data());
    if (index < inputs_.ledger_notes.size()) {
      booking.id = inputs_.ledger_notes[index].id;
      booking.what = inputs_.ledger_notes[index].what;
    }
  }
  return booking;
}

std::vector<Booking> bookings_since(const InputsByTarget& by_target, std::span<const terms::LedgerEntry* const> entries,
                                    const base::Period& period, const base::YearMonthParts* closed_through,
                                    Exact& exact) {
  std::vector<Booking> bookings;
  for (const terms::LedgerEntry* entry : entries) {
    if (period.to < entry->booked) continue;
    if (closed_through != nullptr && !(*closed_through < entry->booked)) continue;
    bookings.push_back(by_target.booking(*entry, exact));
  }
  std::ranges::stable_sort(bookings, [](const Booking& a, const Booking& b) {
    return std::tie(a.month, a.id) < std::tie(b.month, b.id);
  });
  return bookings;
}

StatementFigures settle_accounts(const RunInputs& inputs, const base::Period& period, const InputsByTarget& by_target,
                                 std::string_view account, AccountState&& state, Exact& exact) {
  StatementFigures figures;
  figures.account = std::string(account);
  figures.gross_earned = state.gross_earned;
  figures.paid_to_others = state.paid_to_others;

  const terms::LedgerTarget target = terms::LedgerTarget::account(std::string(account));
  open_balance(period, by_target, target, figures, exact);
  add_adjustments(by_target, target, figures, exact);
  recoup(figures, exact);

  const Money total = exact.add(figures.payable, figures.carried_open);
  const std::span<const terms::Deal* const> deals = by_target.deals(account);
  const Money minimum = minimum_payout(deals);
  apply_minimum(total, minimum, figures);
  if (const auto stated = inputs.amounts_stated.find(account); stated != inputs.amounts_stated.end()) {
    figures.settlement = settle_against(stated->second, total, minimum, figures, exact);
  }

  if (!deals.empty()) {
    const Money& amount = figures.settlement ? figures.settlement->due_now : figures.due;
    figures.payouts = share_payouts(amount, *deals.front(), exact);
  }
  take_statement_lists(figures, std::move(state));
  return figures;
}

}  // namespace tallyhand::royalty
