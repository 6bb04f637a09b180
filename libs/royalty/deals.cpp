/*
 * Decides which of a run's deals take a track and which rate rule, abatement and escalation of a
 * deal apply to a sale. The free functions answer for one deal from its terms alone, while
 * DealIndex prepares the whole run. Its constructor files each deal under its account or under its
 * listed tracks. A look-up then flows from listed through covering to track_deals, which picks one
 * taker per account and remembers the result. Results hold views and pointers into the deals
 * rather than copies, so the deals must stay in place while results are used.
 */
#include "royalty/deals.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "base/text_hash.hpp"

namespace tallyhand::royalty {

using base::Decimal;
using terms::Channel;
using terms::Territory;
using terms::Usage;

namespace {

// An absent list admits every value; a present one only the values it holds.
template <typename T>
bool admits(const std::optional<std::vector<T>>& list, const T& value) {
  return !list || std::find(list->begin(), list->end(), value) != list->end();
}

// Compares the view with the stored strings directly, so no string is built per look-up.
bool admits_track(const std::optional<std::vector<std::string>>& list, std::string_view track) {
  return !list || std::find(list->begin(), list->end(), track) != list->end();
}

// Ranges from 0 for a catch-all rule to 3. Only the presence of a list counts, not its length.
int lists_given(const terms::RateRule& rule) {
  return int{rule.channels.has_value()} + int{rule.territories.has_value()} + int{rule.usages.has_value()};
}

}  // namespace

const terms::RoyaltyTerms* royalty_terms(const Deal& deal) { return std::get_if<terms::RoyaltyTerms>(&deal.model); }

const terms::ProfitSplit* profit_split(const Deal& deal) { return std::get_if<terms::ProfitSplit>(&deal.model); }

// The pointer leads into the deal itself and lasts only as long as that deal does.
const std::string* paid_from_deal(const Deal& deal) {
  const auto* source = std::get_if<terms::PaidFromDeal>(&deal.paid_from);
  return source ? &source->deal : nullptr;
}

bool lists_tracks(const Deal& deal) { return std::holds_alternative<terms::TracksScope>(deal.scope); }

const terms::RateRule* select_rule(const terms::RoyaltyTerms& body, Channel channel, Territory territory,
                                     Usage usage) {
  const terms::RateRule* best = nullptr;
  // Starts below the lowest possible count, so that a rule without lists (count 0) can still be
  // chosen.
  int best_given = -1;
  for (const terms::RateRule& rule : body.rules) {
    if (!admits(rule.channels, channel) || !admits(rule.territories, territory) || !admits(rule.usages, usage)) {
      continue;
    }
    const int given = lists_given(rule);
    // The strict comparison keeps the earlier rule on a tie. With matching rules giving 0, 1 and 1
    // lists in that order, the second is chosen.
    if (given > best_given) {
      best = &rule;
      best_given = given;
    }
  }
  return best;
}

const terms::Abattement* select_abattement(std::span<const terms::Abattement> abattements,
                                             std::string_view track, base::YearMonthParts month, Channel channel,
                                             Territory territory) {
  const terms::Abattement* best = nullptr;
  for (const terms::Abattement& abattement : abattements) {
    if (!admits(abattement.channels, channel) || !admits(abattement.territories, territory) ||
        !admits_track(abattement.tracks, track)) {
      continue;
    }
    // Both ends of the window are inclusive: a window from March to May admits sales of March and
    // of May. An abatement without a window applies in every month.
    if (abattement.window && !(abattement.window->from <= month && month <= abattement.window->to)) continue;
    // Strictly lower, so of two matching abatements with equal multipliers the earlier one stays.
    // The caller sees its label, so the choice matters even though the rate is the same.
    if (best == nullptr || abattement.multiplier < best->multiplier) best = &abattement;
  }
  return best;
}

const terms::Escalation* applicable_escalation(const terms::RoyaltyTerms& body, Channel channel) {
  if (body.escalations.empty()) return nullptr;
  // Only the first escalation is consulted; when it does not admit the channel, later ones are not
  // tried.
  const terms::Escalation& first = body.escalations.front();
  return admits(first.channels, channel) ? &first : nullptr;
}

std::optional<Decimal> deal_rate_for_sale(const Deal& deal, std::string_view track, base::YearMonthParts month,
                                          Channel channel, Territory territory, Usage usage, bool* overflow) {
  const terms::RoyaltyTerms* body = royalty_terms(deal);
  if (body == nullptr) return std::nullopt;
  const terms::RateRule* rule = select_rule(*body, channel, territory, usage);
  if (rule == nullptr) return std::nullopt;
  const terms::Abattement* abattement = select_abattement(body->abattements, track, month, channel, territory);
  const Decimal multiplier = abattement ? abattement->multiplier : Decimal::from_int(1);
  auto rate = rule->rate.value().mul(multiplier);
  if (!rate) {
    // The flag is only ever raised here, never cleared, so the caller must set it to false
    // beforehand to tell an overflow from a sale without a rule. One flag can thus gather the
    // outcome of several calls.
    if (overflow) *overflow = true;
    return std::nullopt;
  }
  return *rate;
}

namespace {

// These sizes must cover the numeric values of the three enums. A value beyond its size would make
// two kinds of sale share a cell, or reach into the next deal's cells.
constexpr std::size_t kChannels = 5;
constexpr std::size_t kTerritories = 2;
constexpr std::size_t kUsages = 6;
constexpr std::size_t kSaleKinds = kChannels * kTerritories * kUsages;

// Numbers the 60 kinds of sale from 0 to 59 without gaps, usage varying fastest. Channel 1,
// territory 1 and usage 2 give (1 * 2 + 1) * 6 + 2 = 20.
std::size_t sale_kind(Channel channel, Territory territory, Usage usage) {
  return (static_cast<std::size_t>(channel) * kTerritories + static_cast<std::size_t>(territory)) * kUsages +
         static_cast<std::size_t>(usage);
}

}  // namespace

DealIndex::DealIndex(std::span<const Deal> deals)
    : deals_(deals), rules_(deals.size() * kSaleKinds, nullptr), rules_known_(deals.size() * kSaleKinds, false) {
  for (std::size_t i = 0; i < deals.size(); ++i) {
    const Deal& deal = deals[i];
    // try_emplace leaves an existing entry alone, so the first deal with a repeated id keeps it.
    first_by_id_.try_emplace(deal.id, i);
    if (const auto* scope = std::get_if<terms::TracksScope>(&deal.scope)) {
      for (const std::string& track : scope->tracks) {
        listed_.push_back({base::hash_text(track), track, deal.account, i});
      }
    } else {
      // Deals are visited in run order, so each account's list is ascending, which the merge in
      // covering relies on.
      catalogue_[deal.account].push_back(i);
    }
  }
  // The hash leads for cheap comparisons, and the text follows so that tracks with colliding
  // hashes still form separate runs. Within a track the order by account, then deal, is what
  // covering walks.
  const auto key = [](const Listed& l) { return std::tie(l.hash, l.track, l.account, l.deal); };
  std::sort(listed_.begin(), listed_.end(), [&](const Listed& a, const Listed& b) { return key(a) < key(b); });
  // A track listed twice by one deal is still covered once.
  const auto same = [&](const Listed& a, const Listed& b) { return key(a) == key(b); };
  listed_.erase(std::unique(listed_.begin(), listed_.end(), same), listed_.end());
  // A power of two lets a mask replace the modulo, and at least twice as many slots as entries
  // leaves free ones, which end every probe. Eight entries fit 16 slots; nine need 32.
  std::size_t slots = 16;
  while (slots < 2 * listed_.size()) slots *= 2;
  listed_runs_.resize(slots);
  for (std::size_t begin = 0; begin < listed_.size();) {
    std::size_t end = begin + 1;
    const auto same_track = [&](const Listed& l) {
      return l.hash == listed_[begin].hash && l.track == listed_[begin].track;
    };
    while (end < listed_.size() && same_track(listed_[end])) ++end;
    // Linear probing that wraps at the end of the table; listed must follow the same steps to find
    // the run again.
    std::size_t at = listed_[begin].hash & (slots - 1);
    while (listed_runs_[at].end != 0) at = (at + 1) & (slots - 1);
    listed_runs_[at] = {listed_[begin].hash, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
    begin = end;
  }
  // Needs a pass of its own after first_by_id_ is complete, because a deal may be paid from one
  // that comes later in the run.
  paying_.reserve(deals.size());
  for (const Deal& deal : deals) {
    const std::string* source = paid_from_deal(deal);
    paying_.push_back(source ? first_with_id(*source) : std::nullopt);
  }
}

const terms::RateRule* DealIndex::rule_for(std::size_t deal, Channel channel, Territory territory, Usage usage) {
  const std::size_t at = deal * kSaleKinds + sale_kind(channel, territory, usage);
  // Null is a valid answer, meaning that no rule applies, so a separate flag records whether the
  // search was made. The deal must be a royalty deal, since its terms are dereferenced unchecked.
  if (!rules_known_[at]) {
    rules_[at] = select_rule(*royalty_terms(deals_[deal]), channel, territory, usage);
    rules_known_[at] = true;
  }
  return rules_[at];
}

// Doubling from 256 keeps the size a power of two for the mask. Entries are placed again by their
// stored hashes; the TrackDeals themselves do not move, so references handed out earlier stay
// valid.
void DealIndex::grow_slots() {
  std::vector<Slot> slots(slots_.empty() ? 256 : 2 * slots_.size());
  const std::size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.entry == nullptr) continue;
    std::size_t at = slot.hash & mask;
    while (slots[at].entry != nullptr) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

std::span<const DealIndex::Listed> DealIndex::listed(std::string_view track) const {
  if (listed_.empty()) return {};
  const std::uint64_t hash = base::hash_text(track);
  const std::size_t mask = listed_runs_.size() - 1;
  for (std::size_t at = hash & mask; listed_runs_[at].end != 0; at = (at + 1) & mask) {
    const ListedRun& run = listed_runs_[at];
    // The hash is compared first as a quick filter; the text decides, since different tracks can
    // share a hash.
    if (run.hash == hash && listed_[run.begin].track == track) {
      return std::span<const Listed>(listed_).subspan(run.begin, run.end - run.begin);
    }
  }
  return {};
}

// Walks two sequences in step, both ascending by account: the catalogue map and the track's
// listings. With catalogue accounts A and C and listings for B and C, the result is A, B, C, where
// C combines both kinds.
std::vector<AccountDeals> DealIndex::covering(std::string_view track) const {
  const std::span<const Listed> listed = this->listed(track);  // by account, then deal

  std::vector<AccountDeals> result;
  auto c = catalogue_.begin();
  auto l = listed.begin();
  // The deals of the listing run of one account, from `l` on.
  const auto take_listed = [&](std::vector<std::size_t>& deals) {
    const std::string_view account = l->account;
    for (; l != listed.end() && l->account == account; ++l) deals.push_back(l->deal);
  };
  while (c != catalogue_.end() || l != listed.end()) {
    AccountDeals group;
    if (l == listed.end() || (c != catalogue_.end() && c->first < l->account)) {
      group = {c->first, c->second};
      ++c;
    } else if (c == catalogue_.end() || l->account < c->first) {
      group.account = l->account;
      take_listed(group.deals);
    } else {
      group.account = c->first;
      std::vector<std::size_t> listed_deals;
      take_listed(listed_deals);
      // Both inputs ascend, so merging restores run order: catalogue deals 0 and 3 with listed
      // deal 1 give 0, 1, 3.
      std::merge(c->second.begin(), c->second.end(), listed_deals.begin(), listed_deals.end(),
                 std::back_inserter(group.deals));
      ++c;
    }
    result.push_back(std::move(group));
  }
  return result;
}

const TrackDeals& DealIndex::track_deals(std::string_view track) {
  // Growing comes before the probe because it moves every slot; the position found below must
  // still hold when the new entry is stored there. It also keeps the table at most half full, so
  // the probe ends.
  if (2 * (tracks_.size() + 1) > slots_.size()) grow_slots();
  const std::uint64_t hash = base::hash_text(track);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].entry != nullptr) {
    if (slots_[at].hash == hash && slots_[at].entry->track == track) return *slots_[at].entry;
    at = (at + 1) & mask;
  }

  std::vector<DealTaker> takers;
  bool overlapping = false;
  for (const AccountDeals& group : covering(track)) {
    std::optional<std::size_t> listing;
    std::optional<std::size_t> catalogue;
    std::size_t listings = 0;
    std::size_t catalogues = 0;
    // Indices ascend, so the last assignment of each kind leaves the latest deal in run order.
    for (std::size_t index : group.deals) {
      if (lists_tracks(deals_[index])) {
        listing = index;
        ++listings;
      } else {
        catalogue = index;
        ++catalogues;
      }
    }
    // Only the kind that takes the track counts. Two catalogue deals beside one listing deal do
    // not overlap, because the listing deal wins anyway.
    overlapping = overlapping || (listings > 0 ? listings : catalogues) >= 2;
    // covering never yields an empty group, so when there is no listing deal a catalogue deal is
    // set.
    const std::size_t chosen = listing ? *listing : *catalogue;
    takers.push_back({group.account, &deals_[chosen], chosen});
  }
  // The entry views this copy, so the caller's text may go away after the call. Appending to a
  // deque leaves references to its elements valid, which holds for the entry below too.
  const std::string& id = track_ids_.emplace_back(track);
  TrackDeals& entry =
      tracks_.emplace_back(TrackDeals{id, std::move(takers), static_cast<std::uint32_t>(tracks_.size()), overlapping});
  slots_[at] = {&entry, hash};
  return entry;
}

std::optional<std::size_t> DealIndex::first_with_id(std::string_view id) const {
  const auto found = first_by_id_.find(id);
  if (found == first_by_id_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, std::vector<const Deal*>, std::less<>> deals_covering_track(std::span<const Deal> deals,
                                                                                    std::string_view track) {
  std::map<std::string, std::vector<const Deal*>, std::less<>> result;
  // The groups hold indices and views into the deals, nothing owned by the temporary index, so
  // they do not depend on its lifetime.
  for (const AccountDeals& group : DealIndex(deals).covering(track)) {
    std::vector<const Deal*>& list = result[std::string(group.account)];
    for (std::size_t index : group.deals) list.push_back(&deals[index]);
  }
  return result;
}

std::vector<DealTaker> deals_for_track(std::span<const Deal> deals, std::string_view track) {
  DealIndex index(deals);
  // Returns a copy of the list, as the index ends with the call. Each call indexes all the deals;
  // for many tracks, one shared DealIndex avoids that.
  return index.takers(track);
}

bool operator==(const Treatment& a, const Treatment& b) {
  if (a.account != b.account || a.deal != b.deal || a.version != b.version) return false;
  // Once both are known to be null or both set, testing one of them is enough below. The contents
  // are then compared rather than the pointers, so abatements held by different deal objects can
  // be equal.
  if ((a.abattement == nullptr) != (b.abattement == nullptr)) return false;
  if (a.abattement == nullptr) return true;
  return a.abattement->label == b.abattement->label && a.abattement->multiplier == b.abattement->multiplier;
}

std::vector<Treatment> treatments_for_track(DealIndex& index, std::string_view track, base::YearMonthParts month,
                                            Channel channel, Territory territory) {
  std::vector<Treatment> treatments;
  // Rate rules are not consulted, so an account appears even if its deal has no rule for the sale.
  // A null abatement means either a profit split or a royalty deal where none applies.
  for (const DealTaker& taker : index.takers(track)) {
    const terms::Abattement* abattement = nullptr;
    if (const terms::RoyaltyTerms* body = royalty_terms(*taker.deal)) {
      abattement = select_abattement(body->abattements, track, month, channel, territory);
    }
    treatments.push_back({taker.account, taker.deal->id, taker.deal->version, abattement});
  }
  return treatments;
}

}  // namespace tallyhand::royalty
