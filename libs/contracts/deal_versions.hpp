// The current deals: of the frozen rows of table "deal_version", the highest version of every
// deal, and what the contract operations ask of them (the deals that are not points deals, the
// tracks they cover, whether an account is a points account).
//
// A deal version is written once and frozen by the action that approves it; rows that are not
// frozen are not terms yet and are passed over everywhere here.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "periods/deal_versions.hpp"
#include "periods/error.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "terms/terms.hpp"

namespace tallyhand::contracts {

// The current version of every deal is read by the period records (periods/deal_versions.hpp).
using periods::load_deal_versions;

// True when the account's identity "kind" is the text "points"; a missing row, group or kind
// gives false.
std::expected<bool, store::StoreError> is_points_account(store::WorkspaceDb& db, std::string_view account);

// The current deals whose account is not a points account, in the order of `load_deal_versions`.
std::expected<std::vector<terms::Deal>, periods::PeriodsError> current_main_deals(store::WorkspaceDb& db);

// The "legal_name" text of the payee's identity, or the payee id when there is none.
std::expected<std::string, store::StoreError> payee_display_name(store::WorkspaceDb& db, std::string_view payee);

// A requested track that a deal already covers, with that deal's account.
struct TakenTrack {
  std::string track;
  std::string account;

  friend bool operator==(const TakenTrack&, const TakenTrack&) = default;
};

// The requested tracks (in request order) that one of `deals` covers: a catalogue deal covers
// every track, a track-list deal those it lists; the first covering deal names the account.
std::vector<TakenTrack> tracks_taken(std::span<const terms::Deal> deals, std::span<const std::string> tracks);

// True when the deal's scope covers every one of `tracks` (a catalogue scope covers all).
bool covers_tracks(const terms::Deal& deal, std::span<const std::string> tracks);

// The scope's track ids as a sorted set without repeats; none for a catalogue scope.
std::optional<std::set<std::string>> scope_track_set(const terms::DealScope& scope);

// The deal's hash, from which the ids of its versions and payees are made: the deal id without
// its leading "d-" (the whole id when it has none).
std::string_view deal_hash_part(std::string_view deal_id);

}  // namespace tallyhand::contracts
