/*
 * Collects the problems in a run's inputs into one ordered set, so a problem met many times is
 * reported once and the order of discovery does not show. `check_run_inputs` goes through
 * adjustments, period, deals, closings and lines in turn, and a problem found by one check does
 * not stop the next. The line checks remember which tracks, sales and currencies they have
 * examined, so that lines repeating them add little work.
 */
#include "royalty/checks.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "royalty/word_map.hpp"

namespace tallyhand::royalty {

using base::Decimal;

namespace {

using ProblemSet = std::set<RoyaltyProblem>;

bool same_beneficiaries(const std::vector<terms::Beneficiary>& a, const std::vector<terms::Beneficiary>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compared position by position: the same payees and shares in another order count as
    // different.
    if (a[i].payee != b[i].payee || a[i].share.value() != b[i].share.value()) return false;
  }
  return true;
}

bool same_scope(const terms::DealScope& a, const terms::DealScope& b) {
  const auto* tracks_a = std::get_if<terms::TracksScope>(&a);
  const auto* tracks_b = std::get_if<terms::TracksScope>(&b);
  // With at least one side not listing tracks, the pointers are equal only when both are null. So
  // two scopes without a track list are the same, and a list never matches a scope without one.
  if (tracks_a == nullptr || tracks_b == nullptr) return tracks_a == tracks_b;
  return tracks_a->tracks == tracks_b->tracks;
}

bool has_catch_all(const terms::RoyaltyTerms& body) {
  return std::any_of(body.rules.begin(), body.rules.end(), [](const terms::RateRule& rule) {
    // A rule that leaves channels, territories and usages all unset puts no limit on the sale, so
    // no sale falls between the rules.
    return !rule.channels && !rule.territories && !rule.usages;
  });
}

void check_adjustments(std::span<const terms::StoredAdjustment> adjustments, std::span<const terms::Deal> deals,
                       ProblemSet& problems) {
  std::set<std::string_view> accounts;
  // Pairs, not bare deal ids: a counter must name a deal of the very account adjusted, so a deal
  // that exists under another account is still reported.
  std::set<std::pair<std::string_view, std::string_view>> deal_accounts;  // (deal id, account)
  std::set<std::string_view> pots;
  for (const terms::Deal& deal : deals) {
    accounts.insert(deal.account);
    deal_accounts.insert({deal.id, deal.account});
    if (const terms::ProfitSplit* split = profit_split(deal)) pots.insert(split->pot);
  }
  for (const terms::StoredAdjustment& adjustment : adjustments) {
    const std::string& id = adjustment.target.id;
    if (adjustment.target.kind == terms::LedgerTarget::Kind::pot) {
      if (!pots.contains(id)) problems.insert(AdjustmentUnknownPot{id});
      // An adjustment of a pot is checked for the pot alone; its counters are not looked at.
      continue;
    }
    if (!accounts.contains(id)) problems.insert(AdjustmentWithoutDeal{id});
    // For an unknown account every counter is reported as well, since no pair holds that account.
    for (const terms::DealCounter& counter : adjustment.counters) {
      if (!deal_accounts.contains({counter.deal, id})) problems.insert(AdjustmentUnknownDeal{counter.deal});
    }
  }
}

void check_paid_from(const terms::Deal& deal, const DealIndex& index, ProblemSet& problems) {
  const std::string* source_id = paid_from_deal(deal);
  if (source_id == nullptr) return;
  const std::optional<std::size_t> source = index.first_with_id(*source_id);
  const terms::Deal* source_deal = source ? &index.deals()[*source] : nullptr;
  // The null test must stay first, because the later ones read the source deal. Neither side may
  // be a profit split, and a source may not itself be paid from another deal: with C paid from B
  // and B from A, C is reported.
  if (source_deal == nullptr || profit_split(deal) != nullptr || profit_split(*source_deal) != nullptr ||
      paid_from_deal(*source_deal) != nullptr || source_deal == &deal) {
    problems.insert(BadPaidFrom{deal.id});
  }
}

void check_deals(const DealIndex& index, ProblemSet& problems) {
  std::map<std::string_view, const std::vector<terms::Beneficiary>*> beneficiaries;  // by account
  std::map<std::string_view, const terms::DealScope*> pot_scopes;
  std::map<std::string_view, Decimal> pot_shares;
  const Decimal one = Decimal::from_int(1);

  for (const terms::Deal& deal : index.deals()) {
    Decimal total;
    bool overflow = false;
    for (const terms::Beneficiary& beneficiary : deal.beneficiaries) {
      auto sum = total.add(beneficiary.share.value());
      if (!sum) {
        overflow = true;
        break;
      }
      total = *sum;
    }
    // The sum must be exactly one: three shares of 0.3333 make 0.9999 and are reported, and so is
    // a deal without beneficiaries.
    if (overflow || total != one) problems.insert(SharesNotOne{deal.id});

    // The first deal of an account sets the beneficiaries that its later deals are compared with.
    const auto [fixed, first] = beneficiaries.try_emplace(deal.account, &deal.beneficiaries);
    if (!first && !same_beneficiaries(*fixed->second, deal.beneficiaries)) {
      problems.insert(BeneficiariesDiffer{deal.account});
    }

    if (const terms::ProfitSplit* split = profit_split(deal)) {
      const auto [scope, new_pot] = pot_scopes.try_emplace(split->pot, &deal.scope);
      if (!new_pot && !same_scope(*scope->second, deal.scope)) problems.insert(PotScopesDiffer{split->pot});
      Decimal& shares = pot_shares[split->pot];
      // Added up over all deals of the pot: 0.6 and then 0.5 reach 1.1 and are reported, while a
      // total below one passes. A sum that overflows leaves the earlier total in place.
      auto sum = shares.add(split->share.value());
      // A sum beyond the decimal's range is certainly more than one whole share.
      if (!sum || *sum > one) problems.insert(PotOverShared{split->pot});
      if (sum) shares = *sum;
    } else if (const terms::RoyaltyTerms* body = royalty_terms(deal)) {
      if (!has_catch_all(*body)) problems.insert(NoCatchAllRule{deal.id});
      if (body->escalations.size() > 1) problems.insert(TooManyEscalations{deal.id});
    }

    check_paid_from(deal, index, problems);
  }
}

void check_closing(std::string what, base::YearMonthParts through, const base::Period& period,
                   std::set<std::string>& seen, ProblemSet& problems) {
  // A repeated closing is still checked for a gap below.
  if (!seen.insert(what).second) problems.insert(DuplicatePrior{what});
  // The month after December of the last representable year does not exist, so no period can
  // start there: a gap, shown as starting at the closing's own month.
  const base::YearMonthParts expected = base::next_month(through).value_or(through);
  // A closing through December 2023 fits a period from January 2024; a period from February gives
  // a gap starting in January. The first test matters when there is no next month: `expected` is
  // then the closing's own month, which could equal the period's start and pass.
  if (!base::next_month(through) || expected != period.from) {
    problems.insert(GapBeforePeriod{std::move(what), expected});
  }
}

void check_closings(const RunInputs& inputs, const base::Period& period, ProblemSet& problems) {
  std::set<std::string> seen;
  for (const terms::Closing& closing : inputs.closings) {
    // The prefix keeps an account and a pot of the same name from counting as duplicates in
    // `seen`.
    check_closing("account " + closing.account, closing.through, period, seen, problems);
  }
  for (const terms::PotClosing& closing : inputs.pot_closings) {
    check_closing("pot " + closing.pot, closing.through, period, seen, problems);
  }
}

// Two or more deals of one account with the same precedence for the track.
void check_overlap(const DealIndex& index, std::string_view track, ProblemSet& problems) {
  for (const AccountDeals& group : index.covering(track)) {
    std::vector<std::size_t> listing;
    std::vector<std::size_t> catalogue;
    for (std::size_t i : group.deals) (lists_tracks(index.deals()[i]) ? listing : catalogue).push_back(i);
    // Deals that list their tracks come before those that do not, and only the preferred group can
    // clash: one listing deal beside two catalogue deals is no overlap, two listing deals are.
    const std::vector<std::size_t>& preferred = listing.empty() ? catalogue : listing;
    if (preferred.size() < 2) continue;
    OverlappingDeals problem{std::string(group.account), std::string(track), {}};
    for (std::size_t i : preferred) problem.deals.push_back(index.deals()[i].id);
    problems.insert(std::move(problem));
  }
}

void check_paid_from_rates(const AttributedLine& line, const TrackDeals& track_deals, DealIndex& index,
                           ProblemSet& problems) {
  const std::string_view track = track_deals.track;
  const std::vector<DealTaker>& takers = track_deals.takers;
  for (const DealTaker& taker : takers) {
    const std::string* source_id = paid_from_deal(*taker.deal);
    if (source_id == nullptr) continue;
    bool overflow = false;
    const auto rate = deal_rate_for_sale(*taker.deal, track, line.sale_month, line.channel, line.territory,
                                         line.usage, &overflow);
    // A deal without a rate for this sale has nothing to compare.
    if (!rate) continue;
    const std::optional<std::size_t> source = index.first_with_id(*source_id);
    const bool source_takes = source && std::any_of(takers.begin(), takers.end(), [&](const DealTaker& other) {
                                return other.index == *source;
                              });
    std::optional<Decimal> source_rate;
    if (source_takes) {
      source_rate = deal_rate_for_sale(index.deals()[*source], track, line.sale_month, line.channel,
                                       line.territory, line.usage, &overflow);
    }
    // The source must take the same track, have a rate for the same sale, and pay at least as
    // much: 0.05 out of 0.04 is reported, 0.04 out of 0.04 passes.
    if (!source_takes || !source_rate || *rate > *source_rate) {
      problems.insert(PaidFromExceedsSource{taker.deal->id, *source_id});
    }
  }
}

// The paid-from comparison depends only on the track and the kind and month of the sale: it is
// made once for each of them.
WordKey sale_of(const TrackDeals& track, const AttributedLine& line) {
  // The second word holds the year in its upper half and month, channel, territory and usage in
  // one byte each below. Month 3, channel 1, territory 0 and usage 2 give 0x03010002 in the lower
  // half. The unsigned casts keep a negative value from spilling into the other fields.
  return {track.number, std::uint64_t{static_cast<std::uint32_t>(line.sale_month.year)} << 32 |
                            std::uint64_t{line.sale_month.month} << 24 |
                            std::uint64_t{static_cast<std::uint8_t>(line.channel)} << 16 |
                            std::uint64_t{static_cast<std::uint8_t>(line.territory)} << 8 |
                            static_cast<std::uint8_t>(line.usage)};
}

void check_lines(const RunInputs& inputs, std::string_view currency, std::span<const AttributedLine> lines,
                 DealIndex& index, ProblemSet& problems) {
  // Whether any deal is paid from another: only then do lines need the rate comparison.
  const bool any_paid_from = std::any_of(index.deals().begin(), index.deals().end(),
                                         [](const terms::Deal& deal) { return paid_from_deal(deal) != nullptr; });
  std::vector<bool> overlap_checked;
  // By track number: whether a deal paid from another takes the track (only such tracks have
  // rates to compare).
  std::vector<bool> paid_from_taker;
  WordMap<bool> sales_checked;
  std::vector<bool> currency_checked;  // by currency rank

  auto check_track = [&](const AttributedLine& line, const TrackDeals& track) {
    // Both lists are indexed by track number and always resized together, so one test covers both.
    // They grow here because a line can bring a track number beyond their present size.
    if (track.number >= overlap_checked.size()) {
      overlap_checked.resize(index.track_count(), false);
      paid_from_taker.resize(index.track_count(), false);
    }
    if (!overlap_checked[track.number]) {
      overlap_checked[track.number] = true;
      if (track.overlapping) check_overlap(index, track.track, problems);
      paid_from_taker[track.number] = std::any_of(track.takers.begin(), track.takers.end(), [](const DealTaker& taker) {
        return paid_from_deal(*taker.deal) != nullptr;
      });
    }
    // The lookup comes last, so only sales that need the comparison are entered; `second` is true
    // just the first time a sale is seen.
    if (any_paid_from && paid_from_taker[track.number] && sales_checked.find_or_add(sale_of(track, line)).second) {
      check_paid_from_rates(line, track, index, problems);
    }
  };

  for (const AttributedLine& line : lines) {
    // A whole album has each of its tracks checked, and any other line its own track, using the
    // deals already attached when there are some. A report line with neither is unmatched; an
    // income entry with neither is let through.
    if (line.album_role == AlbumRole::whole && line.album) {
      for (const std::string& track : *line.album) check_track(line, index.track_deals(track));
    } else if (line.track) {
      check_track(line, line.deals ? *line.deals : index.track_deals(*line.track));
    } else if (line.line != nullptr) {
      problems.insert(UnmatchedLine{line.line->report, line.row_no});
    }
    // Each currency once: the same currency gives the same answer.
    if (line.currency_rank >= currency_checked.size()) currency_checked.resize(std::size_t{line.currency_rank} + 1);
    if (!currency_checked[line.currency_rank]) {
      currency_checked[line.currency_rank] = true;
      // Amounts already in the run's currency need no exchange rate.
      if (line.currency != currency && !inputs.fx_rates.contains(line.currency)) {
        problems.insert(MissingRate{std::string(line.currency)});
      }
    }
  }
}

}  // namespace

std::vector<RoyaltyProblem> check_run_inputs(const RunInputs& inputs, const base::Period& period,
                                             std::string_view currency, std::span<const AttributedLine> lines,
                                             std::span<const terms::StoredAdjustment> adjustments, DealIndex& deals) {
  ProblemSet problems;
  check_adjustments(adjustments, deals.deals(), problems);
  if (period.to < period.from) problems.insert(BackwardsPeriod{});
  check_deals(deals, problems);
  check_closings(inputs, period, problems);
  check_lines(inputs, currency, lines, deals, problems);
  // The set's order becomes the order of the answer; an empty list means that no check found a
  // problem.
  return {std::make_move_iterator(problems.begin()), std::make_move_iterator(problems.end())};
}

}  // namespace tallyhand::royalty
