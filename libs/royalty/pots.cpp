#include "royalty/pots.hpp"

#include <algorithm>
#include <map>
#include <numeric>

namespace tallyhand::royalty {

using base::Decimal;

std::vector<PotFigures> share_pots(const base::Period& period,
                                   const InputsByTarget& by_target, const DealIndex& deals, RunState& state,
                                   Exact& exact) {
  // The profit-split deals of each pot, in run order.
  std::map<std::string_view, std::vector<std::size_t>> pot_deals;
  const std::span<const terms::Deal> all = deals.deals();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (const terms::ProfitSplit* split = profit_split(all[i])) pot_deals[split->pot].push_back(i);
  }

  const Decimal zero;
  std::vector<PotFigures> pots;
  pots.reserve(state.pot_receipts.size());
  for (const auto& [pot, receipts] : state.pot_receipts) {
    PotFigures figures;
    figures.pot = std::string(pot);
    figures.receipts = receipts;
    const terms::LedgerTarget target = terms::LedgerTarget::pot(figures.pot);

    for (const terms::StoredAdjustment* adjustment : by_target.adjustments(target)) {
      exact.accumulate(figures.adjusted, adjustment->deficit);
    }
    const terms::PotClosing* closing = by_target.pot_closing(pot);
    figures.deficit_open = exact.add(closing ? closing->deficit : zero, figures.adjusted);
    const auto entries = by_target.ledger_entries(target);
    const base::YearMonthParts* through = closing ? &closing->through : nullptr;
    figures.costs = booked_since(entries, period, through, exact);
    figures.cost_entries = bookings_since(by_target, entries, period, through, exact);
    if (const auto lines = state.pot_lines.find(pot); lines != state.pot_lines.end()) {
      const auto& rates = by_target.inputs().fx_rates;
      for (const auto& [key, sums] : lines->second) {
        const auto rate = rates.find(key.second);
        figures.receipt_lines.push_back({std::string(key.first), std::string(key.second), sums.first,
                                         rate == rates.end() ? Decimal::from_int(1) : rate->second, sums.second});
      }
    }
    figures.net = exact.sub(exact.sub(figures.receipts, figures.costs), figures.deficit_open);
    figures.deficit_close = figures.net < zero ? -figures.net : zero;
    const Money pool = zero < figures.net ? figures.net : zero;

    for (std::size_t i : pot_deals[pot]) {
      const terms::Deal& deal = all[i];
      const terms::ProfitSplit& split = *profit_split(deal);
      const Money amount = exact.mul(pool, split.share.value());
      AccountState& account = *state.account_of[i];
      account.profit_shares.push_back({figures.pot, split.share.value(), amount});
      exact.accumulate(account.gross_earned, amount);
      account.deals.insert({deal.id, deal.version});
    }
    pots.push_back(std::move(figures));
  }
  return pots;
}

std::vector<Payout> share_payouts(const Money& amount, const terms::Deal& deal, Exact& exact) {
  const std::vector<terms::Beneficiary>& beneficiaries = deal.beneficiaries;
  std::vector<Payout> payouts;
  if (beneficiaries.empty()) return payouts;

  std::map<std::string_view, Decimal> share_of;  // the last listing of a payee wins
  for (const terms::Beneficiary& beneficiary : beneficiaries) share_of[beneficiary.payee] = beneficiary.share.value();

  std::vector<Decimal> remainders;
  Money leftover = amount;
  for (const terms::Beneficiary& beneficiary : beneficiaries) {
    const Decimal product = exact.mul(amount, beneficiary.share.value());
    const Money due = product.truncate(2);
    remainders.push_back(exact.sub(product, due));
    exact.accumulate(leftover, -due);
    payouts.push_back({beneficiary.payee, share_of[beneficiary.payee], due});
  }

  std::vector<std::size_t> order(beneficiaries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (remainders[a] != remainders[b]) return remainders[b] < remainders[a];
    return beneficiaries[a].payee < beneficiaries[b].payee;
  });

  const Decimal cent = Decimal::from_cents(1);
  for (std::size_t position : order) {
    if (leftover < cent) break;  // also stops at zero and below
    payouts[position].due = exact.add(payouts[position].due, cent);
    leftover = exact.sub(leftover, cent);
  }
  return payouts;
}

}  // namespace tallyhand::royalty
