#include "contracts/deal_versions.hpp"

#include <algorithm>
#include <map>

#include "contracts/json_fields.hpp"
#include "periods/account_names.hpp"
#include "store/read.hpp"

namespace tallyhand::contracts {
namespace {

using periods::PeriodsError;

bool scope_covers(const terms::DealScope& scope, std::string_view track) {
  const auto* list = std::get_if<terms::TracksScope>(&scope);
  if (list == nullptr) return true;
  return std::find(list->tracks.begin(), list->tracks.end(), track) != list->tracks.end();
}

}  // namespace

std::expected<bool, store::StoreError> is_points_account(store::WorkspaceDb& db, std::string_view account) {
  auto identity = periods::load_identity(db, "account", account);
  if (!identity) return std::unexpected(std::move(identity.error()));
  const std::string* kind = text_member(*identity, "kind");
  return kind != nullptr && *kind == "points";
}

std::expected<std::vector<terms::Deal>, PeriodsError> current_main_deals(store::WorkspaceDb& db) {
  auto deals = load_deal_versions(db);
  if (!deals) return deals;
  std::vector<terms::Deal> main;
  main.reserve(deals->size());
  for (terms::Deal& deal : *deals) {
    auto points = is_points_account(db, deal.account);
    if (!points) return std::unexpected(PeriodsError::from_store(std::move(points.error())));
    if (!*points) main.push_back(std::move(deal));
  }
  return main;
}

std::expected<std::string, store::StoreError> payee_display_name(store::WorkspaceDb& db, std::string_view payee) {
  auto identity = periods::load_identity(db, "payee", payee);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (const std::string* name = text_member(*identity, "legal_name")) return *name;
  return std::string(payee);
}

std::vector<TakenTrack> tracks_taken(std::span<const terms::Deal> deals, std::span<const std::string> tracks) {
  std::vector<TakenTrack> taken;
  for (const std::string& track : tracks) {
    for (const terms::Deal& deal : deals) {
      if (!scope_covers(deal.scope, track)) continue;
      taken.push_back(TakenTrack{track, deal.account});
      break;
    }
  }
  return taken;
}

bool covers_tracks(const terms::Deal& deal, std::span<const std::string> tracks) {
  return std::all_of(tracks.begin(), tracks.end(),
                     [&](const std::string& track) { return scope_covers(deal.scope, track); });
}

std::optional<std::set<std::string>> scope_track_set(const terms::DealScope& scope) {
  const auto* list = std::get_if<terms::TracksScope>(&scope);
  if (list == nullptr) return std::nullopt;
  return std::set<std::string>(list->tracks.begin(), list->tracks.end());
}

std::string_view deal_hash_part(std::string_view deal_id) {
  if (deal_id.starts_with("d-")) deal_id.remove_prefix(2);
  return deal_id;
}

}  // namespace tallyhand::contracts
