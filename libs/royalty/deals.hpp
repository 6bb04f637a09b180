// Which deal of an account takes a track, and how one deal's terms apply to one sale.
//
// A deal covers a track when its scope is the catalogue or its track list holds the id. For
// each account with a covering deal one deal takes the track: a deal that lists tracks is
// preferred to a catalogue deal, and among deals of the same kind the last in run order wins.
// Of a deal's rate rules the one with the most lists given applies, the first among equals; of
// its abatements the one with the lowest multiplier, the first among equals. A present list
// admits only the values it holds (an empty one admits nothing); an absent list admits all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/decimal.hpp"
#include "base/month.hpp"
#include "terms/sale.hpp"
#include "terms/terms.hpp"

namespace tallyhand::royalty {

using terms::Deal;

// The royalty terms of a royalty deal; null for a profit-split deal.
const terms::RoyaltyTerms* royalty_terms(const Deal& deal);
// The pot and share of a profit-split deal; null for a royalty deal.
const terms::ProfitSplit* profit_split(const Deal& deal);
// The id of the deal this deal is paid from; null when the label pays it.
const std::string* paid_from_deal(const Deal& deal);
// Whether the deal's scope is a list of tracks (rather than the catalogue).
bool lists_tracks(const Deal& deal);

// The rule that applies to a sale of this channel, territory and usage, or null.
const terms::RateRule* select_rule(const terms::RoyaltyTerms& body, terms::Channel channel,
                                     terms::Territory territory, terms::Usage usage);

// The abatement that applies to a sale of `track` in `month` on this channel and territory,
// or null.
const terms::Abattement* select_abattement(std::span<const terms::Abattement> abattements,
                                             std::string_view track, base::YearMonthParts month,
                                             terms::Channel channel, terms::Territory territory);

// The deal's first escalation when it concerns sales of this channel, else null.
const terms::Escalation* applicable_escalation(const terms::RoyaltyTerms& body, terms::Channel channel);

// A deal's rate for one sale as the paid-from check sees it (escalations play no part): the
// applicable rule's rate times the applicable abatement's multiplier (1 without one), exact.
// None for a profit-split deal or when no rule applies; an overflow also gives none, with
// `*overflow` set.
std::optional<base::Decimal> deal_rate_for_sale(const Deal& deal, std::string_view track,
                                                base::YearMonthParts month, terms::Channel channel,
                                                terms::Territory territory, terms::Usage usage,
                                                bool* overflow);

// One account's deals that cover a track, in run order (indices into the run's deals).
struct AccountDeals {
  std::string_view account;
  std::vector<std::size_t> deals;
};

// The deal that takes a track for one account.
struct DealTaker {
  std::string_view account;
  const Deal* deal = nullptr;
  std::size_t index = 0;  // in the run's deals
};

// A track with the deals that take it.
struct TrackDeals {
  std::string_view track;  // the index's own copy of the id, the same for every look-up
  std::vector<DealTaker> takers;
  std::uint32_t number = 0;  // the track's place among the tracks looked up, from 0
  // Some account has two or more deals of the kind that takes the track (listing it, or
  // covering the catalogue when none lists it): the checks' overlapping deals.
  bool overlapping = false;
};

// The run's deals indexed by account and by listed track, so that the deals of a track are
// found in logarithmic time; the takers of each distinct track are computed once and then found
// in constant time, as is the rate rule each deal applies to each kind of sale. Views into the
// deals, which must outlive the index.
class DealIndex {
 public:
  explicit DealIndex(std::span<const Deal> deals);
  DealIndex(const DealIndex&) = delete;
  DealIndex& operator=(const DealIndex&) = delete;

  std::span<const Deal> deals() const { return deals_; }

  // The accounts with a deal covering `track`, ascending by account id, each with its covering
  // deals in run order.
  std::vector<AccountDeals> covering(std::string_view track) const;

  // For each account with a covering deal, the deal that takes the track; ascending by account.
  // The reference stays valid for the index's lifetime.
  const std::vector<DealTaker>& takers(std::string_view track) { return track_deals(track).takers; }
  const TrackDeals& track_deals(std::string_view track);
  // How many distinct tracks have been looked up (the numbers of their TrackDeals).
  std::size_t track_count() const { return tracks_.size(); }

  // The index of the first deal of the run with this id.
  std::optional<std::size_t> first_with_id(std::string_view id) const;
  // first_with_id of the deal that deal `deal` is paid from; none when the label pays it or no
  // deal of the run has that id.
  std::optional<std::size_t> paying_deal(std::size_t deal) const { return paying_[deal]; }

  // select_rule of deal `deal` (a royalty deal) for a sale of this kind, found once.
  const terms::RateRule* rule_for(std::size_t deal, terms::Channel channel, terms::Territory territory,
                                  terms::Usage usage);

 private:
  struct Slot {
    const TrackDeals* entry = nullptr;
    std::uint64_t hash = 0;
  };
  void grow_slots();

  std::span<const Deal> deals_;
  std::map<std::string_view, std::vector<std::size_t>> catalogue_;  // account -> deals
  // Every (track, account, deal) of the deals that list tracks, once each, sorted by the
  // track's hash, track, account and deal; and the run of each track, found by its hash.
  struct Listed {
    std::uint64_t hash = 0;
    std::string_view track;
    std::string_view account;
    std::size_t deal = 0;
  };
  struct ListedRun {
    std::uint64_t hash = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // 0: a free slot (a run is never empty)
  };
  std::span<const Listed> listed(std::string_view track) const;
  std::vector<Listed> listed_;
  std::vector<ListedRun> listed_runs_;
  std::map<std::string_view, std::size_t> first_by_id_;
  std::vector<std::optional<std::size_t>> paying_;
  // The tracks looked up, with their own copies of the ids, found by hash.
  std::deque<std::string> track_ids_;
  std::deque<TrackDeals> tracks_;
  std::vector<Slot> slots_;
  // rule_for's answers: per deal, one per (channel, territory, usage); null until found.
  std::vector<const terms::RateRule*> rules_;
  std::vector<bool> rules_known_;
};

// Map account id -> that account's deals covering the track, in run order.
std::map<std::string, std::vector<const Deal*>, std::less<>> deals_covering_track(std::span<const Deal> deals,
                                                                                    std::string_view track);

// For each account with a deal covering the track, ascending by account id, the deal that
// takes it.
std::vector<DealTaker> deals_for_track(std::span<const Deal> deals, std::string_view track);

// What one account's deal does with one track of a sale.
struct Treatment {
  std::string_view account;
  std::string_view deal;
  std::uint32_t version = 0;
  const terms::Abattement* abattement = nullptr;  // none for a profit-split deal

  // Equal accounts, deal ids and versions, and either both without abatement or both with one
  // of equal label bytes and numerically equal multiplier.
  friend bool operator==(const Treatment& a, const Treatment& b);
};

// One treatment per account whose deal takes the track, ascending by account id.
std::vector<Treatment> treatments_for_track(DealIndex& index, std::string_view track,
                                            base::YearMonthParts month, terms::Channel channel,
                                            terms::Territory territory);

}  // namespace tallyhand::royalty
