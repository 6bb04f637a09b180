#include "royalty/earnings.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tallyhand::royalty {

using base::Decimal;

namespace {

// The lines of one source line (same report and row, or the same income entry) form a group;
// the parts of a split line all compare a deal's counter as it stood before the group's first
// part reached it.
class GroupSnapshots {
 public:
  void start(const AttributedLine& line) {
    const Source source{line.from_report(), line.source_id(), line.row_no};
    if (!current_ || !(*current_ == source)) {
      current_ = source;
      values_.clear();
    }
  }

  // The counter before the group for this counter slot, taken from `counter` on first use.
  const Decimal& before(std::size_t slot, const Decimal& counter) {
    for (const auto& [s, value] : values_) {
      if (s == slot) return value;
    }
    values_.emplace_back(slot, counter);
    return values_.back().second;
  }

 private:
  struct Source {
    bool report;
    std::string_view id;
    std::uint32_t row;
    bool operator==(const Source&) const = default;
  };
  std::optional<Source> current_;
  std::vector<std::pair<std::size_t, Decimal>> values_;
};

Decimal base_amount(const AttributedLine& line, const RunInputs& inputs, std::string_view currency, Exact& exact) {
  if (line.currency == currency) return line.net;
  const auto rate = inputs.fx_rates.find(line.currency);
  // The checks make a missing rate unreachable; rate 1 keeps the amount as it is.
  if (rate == inputs.fx_rates.end()) return line.net;
  return exact.mul(line.net, rate->second);
}

}  // namespace

RunState set_up_run(const RunInputs& inputs, const DealIndex& deals, Exact& exact) {
  RunState state;
  const std::span<const terms::Deal> all = deals.deals();
  for (const terms::Deal& deal : all) state.accounts.try_emplace(deal.account);
  for (const terms::StoredAdjustment& adjustment : inputs.adjustments) {
    if (adjustment.target.kind == terms::LedgerTarget::Kind::account) state.accounts.try_emplace(adjustment.target.id);
  }
  for (const terms::Deal& deal : all) {
    if (const terms::ProfitSplit* split = profit_split(deal)) state.pot_receipts.try_emplace(split->pot);
  }

  std::map<std::string_view, std::size_t> slot_of_id;
  for (const terms::Deal& deal : all) {
    const auto [slot, added] = slot_of_id.try_emplace(deal.id, state.counters.size());
    if (added) state.counters.emplace_back();
    state.counter_of.push_back(slot->second);
    state.account_of.push_back(&state.accounts.find(std::string_view(deal.account))->second);
  }
  for (const terms::Closing& closing : inputs.closings) {
    for (const terms::DealCounter& counter : closing.counters) {
      if (const auto slot = slot_of_id.find(counter.deal); slot != slot_of_id.end()) {
        state.counters[slot->second] = counter.value;
      }
    }
  }
  for (const terms::StoredAdjustment& adjustment : inputs.adjustments) {
    for (const terms::DealCounter& counter : adjustment.counters) {
      if (const auto slot = slot_of_id.find(counter.deal); slot != slot_of_id.end()) {
        exact.accumulate(state.counters[slot->second], counter.value);
      }
    }
  }
  return state;
}

void earn_lines(std::span<const AttributedLine> lines, const RunInputs& inputs, std::string_view currency,
                DealIndex& deals, RunState& state, Exact& exact) {
  GroupSnapshots snapshots;
  std::vector<std::string_view> credited_pots;
  const Decimal one = Decimal::from_int(1);

  for (const AttributedLine& line : lines) {
    if (!line.track) continue;  // rejected by the checks
    const TrackDeals& track_deals = deals.track_deals(*line.track);
    // The index's copy of the id: the same text for every line of the track, so that
    // breakdown keys compare without reading the lines' own texts.
    const std::string_view track = track_deals.track;
    const Decimal base = base_amount(line, inputs, currency, exact);
    snapshots.start(line);
    credited_pots.clear();
    bool taken = false;

    for (const DealTaker& taker : track_deals.takers) {
      const terms::Deal& deal = *taker.deal;
      AccountState& account = *state.account_of[taker.index];

      if (const terms::ProfitSplit* split = profit_split(deal)) {
        if (std::find(credited_pots.begin(), credited_pots.end(), split->pot) == credited_pots.end()) {
          exact.accumulate(state.pot_receipts[split->pot], base);
          credited_pots.push_back(split->pot);
        }
        record_line_for_account(account, deal, line);
        taken = true;
        continue;
      }

      const terms::RoyaltyTerms& body = *royalty_terms(deal);
      const terms::RateRule* rule = select_rule(body, line.channel, line.territory, line.usage);
      if (rule == nullptr) continue;
      Decimal rate = rule->rate.value();

      if (const terms::Escalation* escalation = applicable_escalation(body, line.channel)) {
        Decimal& counter = state.counters[state.counter_of[taker.index]];
        const Decimal before =
            line.album_role == AlbumRole::Part ? snapshots.before(state.counter_of[taker.index], counter) : counter;
        if (before >= escalation->threshold) rate = escalation->rate.value();
        exact.accumulate(counter, escalation->counter == terms::StepCounter::net_revenue ? base : line.quantity);
      }

      const terms::Abattement* abattement =
          select_abattement(body.abattements, track, line.sale_month, line.channel, line.territory);
      const Decimal royalty = exact.mul(exact.mul(base, rate), abattement ? abattement->multiplier : one);

      exact.accumulate(account.gross_earned, royalty);
      const BreakdownKey key{track,      line.channel,    line.territory,
                             rate,       abattement,      line.album_role,
                             line.album_role == AlbumRole::Whole ? line.album : nullptr};
      BreakdownSums& sums = account.breakdown[key];
      exact.accumulate(sums.quantity, line.quantity);
      exact.accumulate(sums.base, base);
      exact.accumulate(sums.royalty, royalty);

      if (const std::string* source_id = paid_from_deal(deal)) {
        if (const auto source = deals.first_with_id(*source_id)) {
          exact.accumulate(state.account_of[*source]->paid_to_others, royalty);
        }
      }
      record_line_for_account(account, deal, line);
      taken = true;
    }
    if (!taken) ++state.not_taken;
  }
}

void record_escalation_progress(const DealIndex& deals, RunState& state) {
  const std::span<const terms::Deal> all = deals.deals();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const terms::RoyaltyTerms* body = royalty_terms(all[i]);
    if (body == nullptr || body->escalations.empty()) continue;
    const terms::Escalation& escalation = body->escalations.front();
    const Decimal& value = state.counters[state.counter_of[i]];
    state.account_of[i]->escalations.push_back(
        {all[i].id, escalation.counter, escalation.threshold, value, value >= escalation.threshold});
  }
}

}  // namespace tallyhand::royalty
