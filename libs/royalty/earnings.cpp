#include "royalty/earnings.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "royalty/word_map.hpp"

namespace tallyhand::royalty {

using base::Decimal;

namespace {

// The lines of one source line (same report and row, or the same income entry) form a group;
// the parts of a split line all compare a deal's counter as it stood before the group's first
// part reached it.
class GroupSnapshots {
 public:
  void start(const AttributedLine& line) {
    const Source source{line.from_report(), line.source_rank, line.row_no};
    if (!started_ || !(current_ == source)) {
      current_ = source;
      started_ = true;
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
    bool report = false;
    std::uint32_t rank = 0;  // of the source id
    std::uint32_t row = 0;
    bool operator==(const Source&) const = default;
  };
  // The group of the latest line; a plain value with a flag rather than an optional, which
  // g++ 12 wrongly warns about once this class is a member.
  Source current_;
  bool started_ = false;
  std::vector<std::pair<std::size_t, Decimal>> values_;
};

// The rate into the label's currency of each currency of the lines, by currency rank: none
// for the label's currency itself, found once per currency.
class CurrencyRates {
 public:
  CurrencyRates(const RunInputs& inputs, std::string_view currency) : inputs_(inputs), currency_(currency) {}

  Decimal base_amount(const AttributedLine& line, Exact& exact) {
    const std::uint32_t rank = line.currency_rank;
    if (rank >= rates_.size()) rates_.resize(std::size_t{rank} + 1, {nullptr, false});
    Known& known = rates_[rank];
    if (!known.found) {
      known.found = true;
      if (line.currency != currency_) {
        const auto rate = inputs_.fx_rates.find(line.currency);
        // The checks make a missing rate unreachable; rate 1 keeps the amount as it is.
        if (rate != inputs_.fx_rates.end()) known.rate = &rate->second;
      }
    }
    return known.rate ? exact.mul(line.net, *known.rate) : line.net;
  }

 private:
  struct Known {
    const Decimal* rate;
    bool found;
  };
  const RunInputs& inputs_;
  std::string_view currency_;
  std::vector<Known> rates_;
};

// Whether the deal's choice of abatement can depend on the track or the month of a sale (some
// abatement lists tracks or has a window); otherwise it depends on the channel and territory
// only.
bool abattements_vary_by_track_or_month(const terms::RoyaltyTerms& body) {
  return std::any_of(body.abattements.begin(), body.abattements.end(),
                     [](const terms::Abattement& a) { return a.tracks.has_value() || a.window.has_value(); });
}

// The classes of values that a breakdown key compares numerically or by content, numbered as
// first met: rates (by the rate object they come from), abatements and album track lists.
class BreakdownClasses {
 public:
  // The class of the value of the rate object at `source`.
  std::uint32_t rate(const void* source, const Decimal& value) {
    auto [slot, added] = rate_of_source_.find_or_add({reinterpret_cast<std::uintptr_t>(source), 0});
    if (added) *slot = class_of(rates_, normalised(value));
    return *slot;
  }

  // 0 for none; else the class of (label, multiplier).
  std::uint32_t abattement(const terms::Abattement* abattement) {
    if (abattement == nullptr) return 0;
    auto [slot, added] = abattement_of_.find_or_add({reinterpret_cast<std::uintptr_t>(abattement), 0});
    if (added) *slot = 1 + class_of(abattements_, std::pair{abattement->label, normalised(abattement->multiplier)});
    return *slot;
  }

  // 0 for none; else the class of the track list.
  std::uint32_t album(const std::vector<std::string>* tracks) {
    if (tracks == nullptr) return 0;
    return 1 + class_of(albums_, *tracks);
  }

 private:
  // A decimal without the trailing zeros of its places: numerically equal values give one.
  using Normal = std::tuple<bool, int, base::Decimal::Mantissa>;
  static Normal normalised(const Decimal& value) {
    base::Decimal::Mantissa mantissa = value.mantissa();
    int scale = value.scale();
    while (scale > 0 && mantissa % 10 == 0) {
      mantissa /= 10;
      --scale;
    }
    return {value.is_negative(), scale, mantissa};
  }

  template <typename Map, typename Key>
  static std::uint32_t class_of(Map& classes, const Key& key) {
    return classes.try_emplace(key, static_cast<std::uint32_t>(classes.size())).first->second;
  }

  WordMap<std::uint32_t> rate_of_source_;
  WordMap<std::uint32_t> abattement_of_;
  std::map<Normal, std::uint32_t> rates_;
  std::map<std::pair<std::string, Normal>, std::uint32_t> abattements_;
  std::map<std::vector<std::string>, std::uint32_t> albums_;
};

// Earns the lines one at a time for every deal that takes their track (see earn_lines).
class LineEarner {
 public:
  LineEarner(const RunInputs& inputs, std::string_view currency, DealIndex& deals, RunState& state, Exact& exact)
      : deals_(deals), state_(state), exact_(exact), rates_(inputs, currency) {}

  void earn(const AttributedLine& line) {
    const TrackDeals& track_deals = line.deals ? *line.deals : deals_.track_deals(*line.track);
    // The index's copy of the id: the same text for every line of the track, so that
    // breakdown keys compare without reading the lines' own texts.
    const Earning earning{line, track_deals, rates_.base_amount(line, exact_),
                          line.album_role == AlbumRole::whole ? classes_.album(line.album) : 0};
    snapshots_.start(line);
    credited_pots_.clear();
    bool taken = false;
    for (const DealTaker& taker : track_deals.takers) taken = take(taker, earning) || taken;
    if (!taken) state_.not_taken += line.line ? line.line->line_count() : 1;
  }

 private:
  // One line as every deal of its track earns it.
  struct Earning {
    const AttributedLine& line;
    const TrackDeals& track;
    Decimal base;            // the net amount in the label's currency
    std::uint32_t album;     // the class of its album tracks for a `whole` line, else 0
  };

  // Whether the deal takes the line: a profit split always does (crediting its pot), a royalty
  // deal when one of its rate rules applies.
  bool take(const DealTaker& taker, const Earning& earning) {
    const terms::Deal& deal = *taker.deal;
    AccountState& account = *state_.account_of[taker.index];
    if (const terms::ProfitSplit* split = profit_split(deal)) {
      credit_pot(*split, earning);
    } else if (!earn_royalty(taker, account, earning)) {
      return false;
    }
    record_line_for_account(account, deal, taker.index, earning.line);
    return true;
  }

  // A pot is credited once with a line, however many of its deals take it.
  void credit_pot(const terms::ProfitSplit& split, const Earning& earning) {
    if (std::find(credited_pots_.begin(), credited_pots_.end(), split.pot) != credited_pots_.end()) return;
    exact_.accumulate(state_.pot_receipts[split.pot], earning.base);
    const AttributedLine& line = earning.line;
    auto& sums = state_.pot_lines[split.pot][{line.track.value_or(std::string_view()), line.currency}];
    exact_.accumulate(sums.first, line.net);
    exact_.accumulate(sums.second, earning.base);
    credited_pots_.push_back(split.pot);
  }

  // The line's royalty under the deal's rule, escalation and abattement, earned by the account
  // and charged to the deal that pays it; false when no rate rule applies.
  bool earn_royalty(const DealTaker& taker, AccountState& account, const Earning& earning) {
    const AttributedLine& line = earning.line;
    const terms::RoyaltyTerms& body = *royalty_terms(*taker.deal);
    const terms::RateRule* rule = deals_.rule_for(taker.index, line.channel, line.territory, line.usage);
    if (rule == nullptr) return false;
    const Rate rate = escalated_rate(taker, body, *rule, earning);
    const terms::Abattement* abattement = abattement_of(taker, body, earning);
    // Multiplying by one changes nothing: without an abatement the product is the royalty.
    Decimal royalty = exact_.mul(earning.base, rate.value);
    if (abattement) royalty = exact_.mul(royalty, abattement->multiplier);
    exact_.accumulate(account.gross_earned, royalty);
    add_to_breakdown(account, earning, rate, abattement, royalty);
    charge_paying_deal(taker, royalty);
    return true;
  }

  // A rate and the rate object it is the value of.
  struct Rate {
    Decimal value;
    const void* source;
  };

  // The escalation's rate once the deal's counter (before the line's group) reached its
  // threshold, else the rule's; the counter counts the line either way.
  Rate escalated_rate(const DealTaker& taker, const terms::RoyaltyTerms& body, const terms::RateRule& rule,
                      const Earning& earning) {
    const AttributedLine& line = earning.line;
    Rate rate{rule.rate.value(), &rule.rate};
    const terms::Escalation* escalation = applicable_escalation(body, line.channel);
    if (escalation == nullptr) return rate;
    const std::size_t slot = state_.counter_of[taker.index];
    Decimal& counter = state_.counters[slot];
    const Decimal before = line.album_role == AlbumRole::part ? snapshots_.before(slot, counter) : counter;
    if (before >= escalation->threshold) rate = {escalation->rate.value(), &escalation->rate};
    exact_.accumulate(counter, escalation->counter == terms::StepCounter::net_revenue ? earning.base : line.quantity);
    return rate;
  }

  // select_abattement for the deal, found once per deal, channel and territory when no
  // abatement of the deal names tracks or a window, else once per deal, track, month, channel
  // and territory.
  const terms::Abattement* abattement_of(const DealTaker& taker, const terms::RoyaltyTerms& body,
                                         const Earning& earning) {
    if (body.abattements.empty()) return nullptr;
    const AttributedLine& line = earning.line;
    constexpr std::size_t kKinds = 5 * 2;  // channels × territories
    if (by_kind_.size() <= taker.index) by_kind_.resize(taker.index + 1);
    KindAbattements& kinds = by_kind_[taker.index];
    if (!kinds.checked) {
      kinds.checked = true;
      kinds.varies = abattements_vary_by_track_or_month(body);
      if (!kinds.varies) kinds.chosen.assign(kKinds, {nullptr, false});
    }
    if (!kinds.varies) {
      const std::size_t kind = std::size_t{static_cast<std::uint8_t>(line.channel)} * 2 +
                               static_cast<std::uint8_t>(line.territory);
      if (kind < kKinds) {
        auto& [chosen, known] = kinds.chosen[kind];
        if (!known) {
          known = true;
          chosen = select_abattement(body.abattements, earning.track.track, line.sale_month, line.channel,
                                     line.territory);
        }
        return chosen;
      }
    }
    const WordKey key{std::uint64_t{taker.index} << 32 | earning.track.number,
                      std::uint64_t{static_cast<std::uint32_t>(line.sale_month.year)} << 32 |
                          std::uint64_t{line.sale_month.month} << 16 |
                          std::uint64_t{static_cast<std::uint8_t>(line.channel)} << 8 |
                          static_cast<std::uint8_t>(line.territory)};
    auto [found, added] = abattements_.find_or_add(key);
    if (added) {
      *found = select_abattement(body.abattements, earning.track.track, line.sale_month, line.channel, line.territory);
    }
    return *found;
  }

  void add_to_breakdown(AccountState& account, const Earning& earning, const Rate& rate,
                        const terms::Abattement* abattement, const Decimal& royalty) {
    const AttributedLine& line = earning.line;
    const bool whole = line.album_role == AlbumRole::whole;
    const BreakdownCode code{earning.track.number, classes_.rate(rate.source, rate.value), classes_.abattement(abattement),
                             whole ? earning.album : 0, line.channel, line.territory, line.album_role};
    const BreakdownKey key{earning.track.track, line.channel, line.territory, rate.value, abattement, line.album_role,
                           whole ? line.album : nullptr};
    BreakdownSums& sums = account.breakdown.row(code, key);
    exact_.accumulate(sums.quantity, line.quantity);
    exact_.accumulate(sums.base, earning.base);
    exact_.accumulate(sums.royalty, royalty);
  }

  // A deal paid from another deal charges its royalty to the account of that deal.
  void charge_paying_deal(const DealTaker& taker, const Decimal& royalty) {
    if (const auto source = deals_.paying_deal(taker.index)) {
      exact_.accumulate(state_.account_of[*source]->paid_to_others, royalty);
    }
  }

  // Per deal: whether its abatement varies by track or month, and if not its choice per kind
  // of sale.
  struct KindAbattements {
    bool checked = false;
    bool varies = false;
    std::vector<std::pair<const terms::Abattement*, bool>> chosen;
  };

  DealIndex& deals_;
  RunState& state_;
  Exact& exact_;
  CurrencyRates rates_;
  std::vector<KindAbattements> by_kind_;
  GroupSnapshots snapshots_;
  std::vector<std::string_view> credited_pots_;
  BreakdownClasses classes_;
  WordMap<const terms::Abattement*> abattements_;
};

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

void earn_lines(std::span<const AttributedLine> lines, std::span<const std::uint32_t> order, const RunInputs& inputs,
                std::string_view currency, DealIndex& deals, RunState& state, Exact& exact) {
  LineEarner earner{inputs, currency, deals, state, exact};
  // The lines are read through the order, and each leads to its track's deals and their list
  // of takers: three dependent reads of memory that is rarely in cache. They are asked for a
  // few lines ahead, one step of the chain at a time.
  constexpr std::size_t kAhead = 4;
  const std::size_t count = order.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 3 * kAhead < count) __builtin_prefetch(&lines[order[k + 3 * kAhead]]);
    if (k + 2 * kAhead < count) {
      if (const TrackDeals* ahead = lines[order[k + 2 * kAhead]].deals) __builtin_prefetch(ahead);
    }
    if (k + kAhead < count) {
      if (const TrackDeals* ahead = lines[order[k + kAhead]].deals; ahead && !ahead->takers.empty()) {
        __builtin_prefetch(ahead->takers.data());
      }
    }
    const AttributedLine& line = lines[order[k]];
    if (line.track) earner.earn(line);  // a line without a track is rejected by the checks
  }
  for (auto& [account, account_state] : state.accounts) close_lines_for_account(account_state, deals.deals());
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
